// hud_serverlist: the server browser screen — drawing the page, the news panel, the
// address/filter row and the server table from the data of serverlist, and the notices
// for a new client version and for the last disconnect.
//
// Main thread only. Reading the table takes serverlist.mutex for the time of the rows;
// joining a server happens after it is released.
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
