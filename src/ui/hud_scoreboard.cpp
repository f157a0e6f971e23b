// hud_scoreboard: see hud_scoreboard.h.
#include "ui/hud_scoreboard.h"

#include "base/bindings.h"  // KEY_MAP: the big map hides the small one
#include "base/input.h"     // input_keys
#include "base/settings.h"
#include "game/camera.h"    // the overview shows no small map
#include "game/game_state.h"  // players, teams, the mode's scores
#include "net/network.h"      // connected, joined, round trip
#include "render/font.h"
#include "render/texture.h"   // draw_quad, texture_intel

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

// ===========================================================================
// [SECTION] Intel carriers and territories
// ===========================================================================
static bool hud_carries_intel(int id) {
    if (game_state.mode != GAMEMODE_CTF)
        return false;
    const CtfStateWire& ctf = game_state.ctf;
    return ((ctf.carried & INTEL_TEAM_1_HELD) && ctf.team_1_intel.carrier_id == id) ||
           ((ctf.carried & INTEL_TEAM_2_HELD) && ctf.team_2_intel.carrier_id == id);
}

static int hud_territories_owned(uint8_t team) {
    const int count = std::min<int>(game_state.tc.territory_count, TERRITORIES_MAX);
    int       owned = 0;
    for (int i = 0; i < count; i++)
        owned += game_state.tc.territories[i].team == team;
    return owned;
}

// ===========================================================================
// [SECTION] Rows and layout
// ===========================================================================
int hud_scoreboard_rows(HudScoreRow* out) {
    int count = 0;
    for (int i = 0; i < PLAYERS_MAX; i++)
        if (players[i].connected)
            out[count++] = {i, players[i].team == TEAM_1 ? 0 : players[i].team == TEAM_2 ? 1 : 2, 0};
    std::sort(out, out + count, [](const HudScoreRow& a, const HudScoreRow& b) { return players[a.id].score > players[b.id].score; });
    int next_row[3] = {0, 0, 0};
    for (int k = 0; k < count; k++)
        out[k].row = next_row[out[k].column]++;
    return count;
}

// Rows stand from SCORE_ROWS_TOP down to SCORE_ROWS_BOTTOM (x sy); a column with more rows
// than fit at the full 18 x sy gets smaller rows, never below HUD_TEXT_MIN. The columns of
// a row, right of the team column's centre, in 18 x sy units: id, kills, ping.
static const float SCORE_ROWS_TOP = 427.0f, SCORE_ROWS_BOTTOM = 14.0f;
static const float SCORE_PANEL_LEFT = 165.0f, SCORE_PANEL_RIGHT = 128.0f, SCORE_PANEL_TOP = 515.0f;
static const float SCORE_ID_X = 8.82f, SCORE_KILLS_X = 52.0f, SCORE_PING_X = 88.0f;
// The spectator line above the panels: clear of the small map at the top right.
static const float SCORE_SPECTATORS_MARGIN = 150.0f, SCORE_SPECTATORS_WIDTH = 560.0f;
// The full row size (x sy), which the columns' offsets above are given in units of.
static const float SCORE_ROW_SIZE = 18.0f;
// Each team's header (x sy): the score's top and size, then the name's.
static const float SCORE_TEAM_SCORE_Y = 507.0f, SCORE_TEAM_SCORE_SIZE = 53.0f;
static const float SCORE_TEAM_NAME_Y = 460.0f, SCORE_TEAM_NAME_SIZE = 18.0f;
// The intel icon ends this far (in row units) left of the carrier's name.
static const float SCORE_INTEL_X = 27.0f;

// A gap (x sy) between team 2's panel and the small map's column, where the symbols of objectives
// outside the map's window stick out by half their size.
static const float SCORE_MAP_GAP = 8.0f;

static float hud_score_title_size(float sy) { return std::max(HUD_TEXT_MIN, 10.0f * sy); }

int hud_scoreboard_layout(float sy, const HudScoreRow* rows, int count, HudScoreLayout* out) {
    int per_column[3] = {0, 0, 0};
    for (int k = 0; k < count; k++)
        per_column[rows[k].column]++;
    const int   most = std::max({per_column[0], per_column[1], 1});
    const float room = (SCORE_ROWS_TOP - SCORE_ROWS_BOTTOM) * sy;
    out->row_size = std::max(HUD_TEXT_MIN, std::min(SCORE_ROW_SIZE * sy, room / (float)most));
    out->rows_top = SCORE_ROWS_TOP * sy;
    out->rows_fit = std::max(1, (int)(room / out->row_size + 0.001f));
    const float xres = (float)settings.xres;
    // The small map and its sector name keep the top right corner whenever they are drawn:
    // team 2's panel moves left of them, whole, rather than leaving a step in its edge.
    out->small_map = camera.mode != CAMERA_OVERVIEW && !input_keys[KEY_MAP];
    out->clear_left = xres - 146.0f * sy;
    out->clear_bottom = 436.0f * sy;  // under the sector name
    out->centres[0] = xres / 4.0f;
    out->centres[1] = 3.0f * xres / 4.0f;
    out->centres[2] = xres / 2.0f;
    if (out->small_map) {
        out->centres[1] = std::min(out->centres[1], out->clear_left - SCORE_MAP_GAP * sy - SCORE_PANEL_RIGHT * sy);
        // In a window narrower than 4:3 team 1's panel gives way too, as far as the left edge.
        const float overlap = (out->centres[0] + SCORE_PANEL_RIGHT * sy) - (out->centres[1] - SCORE_PANEL_LEFT * sy) +
                              SCORE_MAP_GAP * sy;
        if (overlap > 0.0f)
            out->centres[0] -= std::clamp(out->centres[0] - (SCORE_PANEL_LEFT + SCORE_MAP_GAP) * sy, 0.0f, overlap);
    }
    int panels = 0;
    for (int column = 0; column < 2; column++) {
        const float c = out->centres[column];
        const int   shown = std::clamp(per_column[column], 1, out->rows_fit);
        const float top = SCORE_PANEL_TOP * sy;
        const float bottom = out->rows_top - out->row_size * (float)shown - 4.0f * sy;
        out->panels[panels] = {c - SCORE_PANEL_LEFT * sy, top, (SCORE_PANEL_LEFT + SCORE_PANEL_RIGHT) * sy, top - bottom};
        out->panel_columns[panels++] = column;
    }
    if (per_column[2] > 0) {
        const float width = std::min(xres - 2.0f * SCORE_SPECTATORS_MARGIN * sy, SCORE_SPECTATORS_WIDTH * sy);
        const float height = hud_score_title_size(sy) + 4.0f * sy;
        out->panels[panels] = {(xres - width) / 2.0f, SCORE_PANEL_TOP * sy + 4.0f * sy + height, width, height};
        out->panel_columns[panels++] = 2;
    }
    out->panel_count = panels;
    return panels;
}

// ===========================================================================
// [SECTION] Drawing
// ===========================================================================
static void hud_score_panel(const HudBar& b, float r, float g, float bl, float a) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(r, g, bl, a);
    draw_quad(b.x, b.y, b.w, b.h);
    glDisable(GL_BLEND);
}

// Score text of team column t, "" in a mode without scores.
static void hud_team_score_text(int t, char* out, size_t size) {
    out[0] = 0;
    if (game_state.mode == GAMEMODE_CTF)
        snprintf(out, size, "%i-%i", t == 0 ? game_state.ctf.team_1_score : game_state.ctf.team_2_score,
                 game_state.ctf.capture_limit);
    else if (game_state.mode == GAMEMODE_TC)
        snprintf(out, size, "%i-%i", hud_territories_owned((uint8_t)t), game_state.tc.territory_count);
}

// Spectators on one line ("Spectators: name #id, ..."), cut to the strip with the count of
// those left out.
static void hud_score_spectators(const HudScoreRow* rows, int count, const HudBar& strip, float size) {
    char line[HUD_TEXT_SIZE] = "Spectators:";
    int  shown = 0, total = 0;
    for (int k = 0; k < count; k++)
        total += rows[k].column == 2;
    for (int k = 0; k < count; k++) {
        if (rows[k].column != 2)
            continue;
        char name[PLAYER_NAME_SIZE + 1], more[32];
        hud_draw_clean_text(players[rows[k].id].name, PLAYER_NAME_SIZE, name, sizeof(name));
        const size_t n = strlen(line);
        snprintf(line + n, sizeof(line) - n, "%s %s #%i", shown ? "," : "", name, rows[k].id);
        snprintf(more, sizeof(more), " +%i", total - shown - 1);
        const float tail = shown + 1 < total ? font_text_width(more, size) : 0.0f;
        if (font_text_width(line, size) + tail > strip.w - 8.0f) {
            line[n] = 0;
            break;
        }
        shown++;
    }
    if (shown < total) {
        const size_t n = strlen(line);
        snprintf(line + n, sizeof(line) - n, " +%i", total - shown);
    }
    glColor3f(1, 1, 1);
    hud_draw_text_centred(line, strip.x + strip.w / 2.0f, strip.y - (strip.h - size) / 2.0f, size);
}

void hud_scoreboard_draw(float sy) {
    const float xres = (float)settings.xres, yres = (float)settings.yres;
    static HudScoreRow rows[PLAYERS_MAX];
    const int          count = hud_scoreboard_rows(rows);
    HudScoreLayout     layout;
    hud_scoreboard_layout(sy, rows, count, &layout);
    for (int k = 0; k < layout.panel_count; k++)
        hud_score_panel(layout.panels[k], 0.0f, 0.0f, 0.0f, HUD_SCORE_PANEL_ALPHA);

    // Header: score and team name in the team colour, outlined, with the column titles.
    const Team* teams[2] = {&game_state.team_1, &game_state.team_2};
    const float size = layout.row_size, scale = size / SCORE_ROW_SIZE, title_size = hud_score_title_size(sy);
    for (int t = 0; t < 2; t++) {
        const float c = layout.centres[t];
        char        score[32];
        hud_team_score_text(t, score, sizeof(score));
        hud_draw_team_color((uint8_t)t);
        // The score stands a little higher than the classic layout so that the team name
        // under it stays readable (both would otherwise share one baseline).
        if (score[0])
            hud_draw_shadowed_centred(score, c, SCORE_TEAM_SCORE_Y * sy, SCORE_TEAM_SCORE_SIZE * sy);
        hud_draw_shadowed_centred(teams[t]->name, c, SCORE_TEAM_NAME_Y * sy, SCORE_TEAM_NAME_SIZE * sy, TEAM_NAME_SIZE);
        glColor3f(0.75f, 0.75f, 0.75f);
        const float title_y = layout.rows_top + title_size + 1.0f * sy;
        hud_draw_text_right("Name", c, title_y, title_size);
        font_draw_text("Kills", c + SCORE_KILLS_X * scale, title_y, title_size);
        font_draw_text("Ping", c + SCORE_PING_X * scale, title_y, title_size);
    }

    int per_column[3] = {0, 0, 0};
    for (int k = 0; k < count; k++)
        per_column[rows[k].column]++;
    for (int k = 0; k < count; k++) {
        const Player& p = players[rows[k].id];
        const int     column = rows[k].column;
        if (column == 2)
            continue;  // the spectator line below
        const float c = layout.centres[column];
        const float y = layout.rows_top - size * (float)rows[k].row;
        // A column longer than the window ends in a line saying how many more there are.
        const int last = layout.rows_fit - 1;
        if (per_column[column] > layout.rows_fit && rows[k].row >= last) {
            if (rows[k].row == last) {
                char more[32];
                snprintf(more, sizeof(more), "+%i more", per_column[column] - last);
                glColor3f(0.75f, 0.75f, 0.75f);
                hud_draw_text_right(more, c, y, size);
            }
            continue;
        }
        const bool local = rows[k].id == local_player_id;
        if (local) {
            const HudBar& panel = layout.panels[column];
            hud_score_panel({panel.x, y, panel.w, size}, 1.0f, 1.0f, 0.0f, HUD_SCORE_MARK_ALPHA);
            glColor3f(1, 1, 0);
        } else if (p.alive) {
            glColor3f(1, 1, 1);
        } else {
            glColor3f(0.6f, 0.6f, 0.6f);
        }
        if (hud_carries_intel(rows[k].id))
            hud_draw_image(&texture_intel, c - hud_draw_text_width(p.name, size, PLAYER_NAME_SIZE) - SCORE_INTEL_X * scale, y, size, size);
        char text[32];
        hud_draw_text_right(p.name, c, y, size, PLAYER_NAME_SIZE);
        snprintf(text, sizeof(text), "#%i", rows[k].id);
        font_draw_text(text, c + SCORE_ID_X * scale, y, size);
        snprintf(text, sizeof(text), "%i", p.score);
        font_draw_text(text, c + SCORE_KILLS_X * scale, y, size);
        // The protocol tells only this client's own round trip.
        if (local && network_connected())
            snprintf(text, sizeof(text), "%i", network_round_trip_ms());
        else
            snprintf(text, sizeof(text), "-");
        font_draw_text(text, c + SCORE_PING_X * scale, y, size);
    }
    if (layout.panel_count > 2)
        hud_score_spectators(rows, count, layout.panels[2], title_size);

    if (network_connected() && network_joined()) {
        char text[32];
        snprintf(text, sizeof(text), "PING: %ims", network_round_trip_ms());
        glColor3f(1, 0, 0);
        font_type = FONT_TERMINAL;
        hud_draw_shadowed_centred(text, xres / 2.0f, 0.92f * yres, hud_draw_small_size(sy));
        font_type = FONT_FIXEDSYS;
    }
    glColor3f(1, 1, 1);
}
