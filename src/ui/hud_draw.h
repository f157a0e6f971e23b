// hud_draw: the in-game HUD's drawing helpers, shared by its parts (hud_status, hud_prompts,
// hud_scoreboard, hud_first_person, hud_chat, hud_maps): texts cleaned of control bytes and
// drawn plain, outlined, centred or right-aligned; the team colours as the current colour;
// images plain and rotated; the rectangle record the layouts hand back.
//
// Owns no state. Main thread only (OpenGL); each call leaves the colour it was asked for
// (an outlined text restores the colour it found) and the font type unchanged.
#pragma once

#include <cstdint>

struct Texture;

// Every HUD text fits in this many bytes with its terminator; longer ones are cut.
constexpr int HUD_TEXT_SIZE = 256;
// Pixels: no HUD or chat text is drawn smaller.
constexpr float HUD_TEXT_MIN = 12.0f;

// A filled rectangle in window pixels: left edge, top edge, width and height.
struct HudBar {
    float x, y, w, h;
};

// The HUD's texts come from servers and may hold any byte: this copies at most capacity
// bytes of text (stopping at a zero) into out (out_size bytes, always terminated), turning
// control bytes into spaces so that every text stays on its own line.
void hud_draw_clean_text(const char* text, int capacity, char* out, int out_size);

// ---------------------------------------------------------------------------
// Colours
// ---------------------------------------------------------------------------
// The current colour from a colour packed red | green << 8 | blue << 16.
void hud_draw_color_bytes(uint32_t packed);
// The team colour for team values 0 and 1 as the current colour; false (colour unchanged)
// for any other team.
bool hud_draw_team_color(uint8_t team);

// ---------------------------------------------------------------------------
// Texts (at most capacity bytes of text; position is the top left corner, window pixels)
// ---------------------------------------------------------------------------
// The size of the small texts (chat, kill feed, names): 8 x sy, never below HUD_TEXT_MIN.
float hud_draw_small_size(float sy);
// A text with a dark outline one pixel (at least) around it, in the current colour, so
// that it reads on bright and dark ground alike.
void  hud_draw_shadowed(const char* text, int capacity, float x, float y, float size);
// The same outlined text centred at c.
void  hud_draw_shadowed_centred(const char* text, float c, float y, float size, int capacity = HUD_TEXT_SIZE);
void  hud_draw_text_centred(const char* text, float c, float y, float size, int capacity = HUD_TEXT_SIZE);
void  hud_draw_text_right(const char* text, float c, float y, float size, int capacity = HUD_TEXT_SIZE);
float hud_draw_text_width(const char* text, float size, int capacity = HUD_TEXT_SIZE);

// ---------------------------------------------------------------------------
// Images
// ---------------------------------------------------------------------------
// The whole texture over the rectangle (left, top, width, height), in the current colour.
void hud_draw_image(const Texture* t, float x, float y, float w, float h);
// The texture as a w x h rectangle centred at (cx, cy), turned by angle radians.
void hud_draw_image_rotated(const Texture* t, float cx, float cy, float w, float h, float angle);
