// hud_scoreboard: the in-game scoreboard (shown while "view_score" is held and over the
// overview): each team's score and name, its players' rows sorted by score on a dark panel,
// the spectator line, and the ping line.
//
// Owns no state between frames (the row buffer is scratch). Main thread only (OpenGL; the
// layout measures texts, so it needs the font too).
#pragma once

#include "ui/hud_draw.h"  // HudBar

// One scoreboard row: the player, its column (0 team 1, 1 team 2, 2 everyone else) and its
// row within the column. Fills out (PLAYERS_MAX entries) with every connected slot, highest
// score first, and returns the count.
struct HudScoreRow {
    int id;
    int column;
    int row;
};
int hud_scoreboard_rows(HudScoreRow* out);

// Where the scoreboard draws the rows of hud_scoreboard_rows: row r of a team column has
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
    // The centre of each column (team 1, team 2, spectators): team 2's stands left of three
    // quarters of the width where its panel would otherwise reach under the small map.
    float  centres[3];
    bool   small_map;                 // the small map is drawn with the board (it is beside it)
    float  clear_left, clear_bottom;  // the small map's corner: left of its column, below it
};
int hud_scoreboard_layout(float sy, const HudScoreRow* rows, int count, HudScoreLayout* out);

// The whole scoreboard for the window of settings.xres x settings.yres.
void hud_scoreboard_draw(float sy);
