// hud_serverlist: the server browser screen — drawing the page, the news panel, the
// address/filter row and the server table (serverlist_table: each server once) from the
// data of serverlist, and the notices for a new client version (once per run) and for the
// last disconnect or a demo that cannot play.
//
// Main thread only. The table's rows are a copy taken under serverlist.mutex; they are
// drawn, and a server joined, without it.
#pragma once

struct Texture;
struct UiContext;

// Screen callbacks.
void hud_serverlist_init();  // disconnects, resets the window title and cursor, refreshes
void hud_serverlist_render(UiContext* ui, float scale_x, float scale_y);
// Icons 2, 3, 4, 16, 17 and the news images from 32 on.
const Texture* hud_serverlist_image(int icon, bool* own_size);

// The flag atlas cell of a flag icon id (63 unknown, 64 + country index): its top-left
// texture coordinate and size. The unknown flag is taken from the free cell 251, which
// holds a copy of it, because the atlas's own unknown cell overlaps a country's cell.
void hud_serverlist_flag_cell(int icon, float* u, float* v, float* uw, float* vh);
