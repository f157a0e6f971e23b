// hud_ingame: the in-game screen (its HudScreen record hud_ingame): the mouse buttons handed
// to the tools and the camera, the 3-D overlay, and the 2-D layer: the loading screen, network
// statistics, the menu prompts, the scoreboard, the first-person panel (sights, crosshair,
// damage direction, health, counters, palette), follow texts and the respawn countdown,
// the controls help, the placement of the chat and the kill feed, the capture bar, the
// small and the big map, target names, the exit question, the centred notice and the
// frame statistics. The keys and menus themselves are hud_keys.
//
// Owns no state of its own between frames (the countdown's last announced second lives
// with the handlers, which reset it at each local death). Main thread only (OpenGL); the
// tracer list is read under its mutex while the map symbols are drawn.
#pragma once

#include <cstdint>

struct UiContext;

// The screen's init: hud_keys_init (the program's wiring has given hud_keys the window's
// cursor, the palette and the way back to the server browser).
void hud_ingame_init();
// The exit question's menu choice (HUD_EXIT_SETTINGS or HUD_EXIT_CONTROLS) whose text is at
// the cursor position (x, y: window pixels from the top left), or -1.
int hud_ingame_exit_choice_at(double x, double y);

// The screen's render_2d: sx = width / 800, sy = height / 600 (the UI context is unused).
void hud_ingame_render_2d(UiContext* ui, float sx, float sy);

// The HUD's texts come from servers and may hold any byte: this copies at most capacity
// bytes of text (stopping at a zero) into out (out_size bytes, always terminated), turning
// control bytes into spaces so that every text stays on its own line. Exposed for tests.
void hud_ingame_clean_text(const char* text, int capacity, char* out, int out_size);

// A filled rectangle in window pixels: left edge, top edge, width and height.
struct HudBar {
    float x, y, w, h;
};

// One scoreboard row: the player, its column (0 team 1, 1 team 2, 2 everyone else) and its
// row within the column. Fills out (PLAYERS_MAX entries) with every connected slot, highest
// score first, and returns the count.
struct HudScoreRow {
    int id;
    int column;
    int row;
};
int hud_ingame_score_rows(HudScoreRow* out);

// Where the scoreboard draws the rows of hud_ingame_score_rows: row r of a team column has
// its top at rows_top - r x row_size and text of row_size pixels (18 x sy, smaller when a
// column holds more rows than fit, never below 12). A translucent dark panel stands behind
// each team's column, from above its score down past its last row (panels 0 and 1), and,
// when there are spectators, a strip above them holds the spectator line (panel 2). The
// local player's row gets a yellow bar across its panel. A column with more than rows_fit
// rows shows rows_fit - 1 of them, then "+N more". Panels leave the small map's corner free.
constexpr float HUD_SCORE_PANEL_ALPHA = 0.55f;
constexpr float HUD_SCORE_MARK_ALPHA = 0.3f;
struct HudScoreLayout {
    float  row_size;
    float  rows_top;
    int    rows_fit;  // rows a column shows; a longer one ends in "+N more"
    HudBar panels[3];
    int    panel_columns[3];  // the column each panel stands behind
    int    panel_count;
    float  clear_left, clear_bottom;  // a panel leaves the corner right of and above these free
};
int hud_ingame_score_layout(float sy, const HudScoreRow* rows, int count, HudScoreLayout* out);

// The bars of a crosshair of style CROSSHAIR_CROSS (four arms around a gap of gap pixels,
// size pixels from end to end) or CROSSHAIR_DOT (one square) centred at (cx, cy); returns
// their count, 0 for the styles drawn otherwise (the image, the circle). Exposed for tests.
int hud_ingame_crosshair_bars(int32_t style, int32_t size, int32_t gap, float cx, float cy, HudBar out[4]);

// The respawn countdown at clock now: the number shown ("INSERT COIN:%i"), or -1 when no
// countdown runs. When the number differs from countdown_last_second it becomes the new one
// and *beep receives the sound to play (SOUND_BEEP1 for 1, SOUND_BEEP2 for 3, 2 and 0);
// otherwise, and above 3, *beep is -1.
int hud_ingame_countdown(float now, int* beep);

// The loading bar's filled fraction: received / expected within 0..1; 0 when nothing is
// expected. Servers may announce only an estimate of the map size.
float hud_ingame_loading_fraction(int32_t received, int32_t expected);

// One prompt of the team or weapon menu as drawn: its text, left edge and width in window
// pixels, and the text size.
struct HudPrompt {
    char  text[48];
    float x;
    float y;  // top of the text, above the health and counter numbers
    float width;
    float size;
};
// The three prompts of the open menu, left to right, laid out by their measured widths so
// that they never overlap (needs the font, hence a GL context); 0 when no menu is open.
int hud_ingame_menu_prompts(float sy, HudPrompt out[3]);

// One gun's card in the weapon menu: its name and its lines of figures from the weapon
// table, and the card's rectangle as drawn (left, top, width, height; window pixels) over
// the column of its prompt.
constexpr int HUD_CARD_LINES = 3;
struct HudWeaponCard {
    char  name[16];
    char  lines[HUD_CARD_LINES][40];
    float left, top, width, height;
};
// The three cards of the weapon menu over the prompts (from hud_ingame_menu_prompts);
// 0 when the weapon menu is not open.
int hud_ingame_weapon_cards(float sy, const HudPrompt prompts[3], HudWeaponCard out[3]);
// The line under the weapon cards ("" before the player has joined: the first choice
// respawns nobody).
const char* hud_ingame_weapon_note();
