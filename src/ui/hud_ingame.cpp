// hud_ingame: see hud_ingame.h.
#include "ui/hud_ingame.h"

#include "game/camera.h"
#include "game/camera_motion.h"
#include "game/chat.h"
#include "base/coords.h"  // coords_float_to_int
#include "game/command.h"
#include "game/demo_playback.h"
#include "base/clock.h"
#include "base/config.h"
#include "render/display.h"
#include "render/font.h"
#include "game/game_state.h"
#include "base/clock.h"
#include "game/handlers.h"
#include "ui/hud.h"
#include "game/hud_keys.h"
#include "base/input.h"
#include "net/map_transfer.h"
#include "net/network.h"
#include "render/overlay.h"
#include "sound/sound.h"
#include "render/texture.h"
#include "render/world.h"
#include "game/tracer.h"
#include "game/shot.h"
#include "game/weapon.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// ===========================================================================
// [SECTION] Constants
// ===========================================================================
static const char* const CONTROLS_HELP[18][2] = {
    {"Movement", "W S A D"}, {"Fire", "L. Mouse"},       {"Gunsight", "R. Mouse"},     {"Weapons", "1-4/Wheel"},
    {"Reload", "R"},         {"Jump", "Space"},          {"Crouch", "CTRL"},           {"Sneak", "V"},
    {"Sprint", "SHIFT"},     {"View Score", "TAB"},      {"Map", "M"},                 {"Change Team", ","},
    {"Change Weapon", "."},  {"Global Chat", "T"},       {"Team Chat", "Y"},           {"Color Select", "Arrow Keys"},
    {"Grab Color", "E"},     {"Quit", "ESC"},
};

static const char* const BODY_PART_NAMES[4] = {"torso", "head", "arms", "legs"};

static const char* const LOADING_CREDITS = "Tolvane - build, dig and fight in a world of blocks";

static const int TEXT_SIZE = 256;  // every HUD text fits (longer ones are cut)

static const float HUD_TEXT_MIN = 12.0f;  // pixels: no HUD or chat text is drawn smaller
// x sy: clear of the 53 x sy health and counter digits; the overview shows none of those,
// and its controls help needs the room above.
static const float MENU_PROMPT_Y = 104.0f;
static const float MENU_PROMPT_Y_OVERVIEW = 61.0f;
static const char* const WEAPON_NAMES[3] = {"Rifle", "SMG", "Shotgun"};
static const char* const WEAPON_NOTE = "Changing weapon respawns you";

void hud_ingame_init() {
    hud_keys_init();
    texture_release(&texture_ui_flags);  // the browser's; loaded again when it shows them
}

// ===========================================================================
// [SECTION] Helpers
// ===========================================================================
void hud_ingame_clean_text(const char* text, int capacity, char* out, int out_size) {
    if (out_size <= 0)
        return;
    int n = 0;
    if (text)
        for (; n < capacity && n < out_size - 1 && text[n]; n++)
            out[n] = (unsigned char)text[n] < 32 ? ' ' : text[n];
    out[n] = '\0';
}

float hud_ingame_loading_fraction(int32_t received, int32_t expected) {
    if (expected <= 0 || received <= 0)
        return 0.0f;
    const float p = (float)received / (float)expected;
    return p < 1.0f ? p : 1.0f;
}

static void hud_color_bytes(uint32_t packed) {
    glColor3ub(packed & 0xFF, (packed >> 8) & 0xFF, (packed >> 16) & 0xFF);
}

// A team colour for team values 0 and 1; false (colour unchanged) for any other team.
static bool hud_team_color(uint8_t team) {
    if (!game_state_team(team))
        return false;
    hud_color_bytes(game_state_team_display_color(team));
    return true;
}

// A text with a dark outline one pixel (at least) around it, in the current colour, so that
// it reads on bright and dark ground alike.
static void hud_shadowed(const char* text, int capacity, float x, float y, float size) {
    char clean[TEXT_SIZE];
    hud_ingame_clean_text(text, capacity, clean, sizeof(clean));
    GLfloat colour[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    const float o = std::max(1.0f, roundf(size / 12.0f));
    glColor4f(0, 0, 0, colour[3]);
    static const float OFFSETS[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (const auto& d : OFFSETS)
        font_draw_text(clean, x + d[0] * o, y + d[1] * o, size);
    glColor4fv(colour);
    font_draw_text(clean, x, y, size);
}

static void hud_shadowed_centred(const char* text, float c, float y, float size, int capacity = TEXT_SIZE) {
    char clean[TEXT_SIZE];
    hud_ingame_clean_text(text, capacity, clean, sizeof(clean));
    hud_shadowed(clean, TEXT_SIZE, c - font_text_width(clean, size) / 2.0f, y, size);
}

// The size of the small texts (chat, kill feed, names): 8 x sy, but never below the
// smallest size that reads.
static float hud_small_size(float sy) { return std::max(HUD_TEXT_MIN, 8.0f * sy); }

static void hud_text_centred(const char* text, float c, float y, float size, int capacity = TEXT_SIZE) {
    char clean[TEXT_SIZE];
    hud_ingame_clean_text(text, capacity, clean, sizeof(clean));
    font_draw_text(clean, c - font_text_width(clean, size) / 2.0f, y, size);
}

static void hud_text_right(const char* text, float c, float y, float size, int capacity = TEXT_SIZE) {
    char clean[TEXT_SIZE];
    hud_ingame_clean_text(text, capacity, clean, sizeof(clean));
    font_draw_text(clean, c - font_text_width(clean, size), y, size);
}

static float hud_text_width(const char* text, float size, int capacity = TEXT_SIZE) {
    char clean[TEXT_SIZE];
    hud_ingame_clean_text(text, capacity, clean, sizeof(clean));
    return font_text_width(clean, size);
}

static void hud_image(const Texture* t, float x, float y, float w, float h) { draw_texture_region(t, x, y, w, h, 0.0f, 0.0f, 1.0f, 1.0f); }

static void hud_image_rotated(const Texture* t, float cx, float cy, float w, float h, float angle) {
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, t->name);
    draw_quad_rotated(cx, cy, w, h, angle);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
}

// Map x and y of the objectives are game x and z on the maps.
struct HudPoint {
    float x, z;
};

// ===========================================================================
// [SECTION] Network statistics
// ===========================================================================
static void hud_network_stats(float sx, float sy, bool loading) {
    const float shade = loading ? 1.0f : 0.0f;
    GLint depth_func = GL_LEQUAL;
    glGetIntegerv(GL_DEPTH_FUNC, &depth_func);
    // The graph area goes into the depth buffer only, so the frame drawn after it leaves
    // the area itself see-through.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    draw_quad(8.0f * sx, 380.0f * sy, 160.0f * sy, 160.0f * sy);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthFunc(GL_NOTEQUAL);
    glColor3f(shade, shade, shade);
    draw_quad(7.0f * sx, 381.0f * sy, 162.0f * sy, 162.0f * sy);
    glDepthFunc((GLenum)depth_func);
    glDisable(GL_DEPTH_TEST);

    const TrafficSample* samples = network_traffic();
    int                  max = 0;
    for (int i = 0; i < TRAFFIC_SAMPLES; i++)
        max = std::max(max, samples[i].bytes_out + samples[i].bytes_in);
    font_type = FONT_TERMINAL;
    if (max > 0)
        for (int i = 0; i < TRAFFIC_SAMPLES; i++) {
            const TrafficSample& s = samples[TRAFFIC_SAMPLES - 1 - i];
            const float          x = 8.0f * sx + 4.0f * i * sy;
            const float          bars[3] = {
                (float)(s.bytes_out + s.bytes_in) / (float)max * 160.0f,
                (float)s.bytes_in / (float)max * 160.0f,
                std::min(160.0f, (float)s.ping / 25.0f),
            };
            const float colours[3][3] = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
            for (int b = 0; b < 3; b++) {
                const float h = std::max(0.0f, bars[b]);
                glColor3fv(colours[b]);
                draw_quad(x, (220.0f + h) * sy, 4.0f * sy, h * sy);
            }
        }
    const TrafficSample& last = samples[1];
    char                 text[64];
    glColor3f(0, 0, 1);
    snprintf(text, sizeof(text), "out: %i b/s", last.bytes_out);
    font_draw_text(text, 8.0f * sx + 80.0f * sy, 212.0f * sy, 8.0f * sy);
    glColor3f(0, 1, 0);
    snprintf(text, sizeof(text), "in: %i b/s", last.bytes_in);
    font_draw_text(text, 8.0f * sx, 212.0f * sy, 8.0f * sy);
    glColor3f(1, 0, 0);
    snprintf(text, sizeof(text), "ping: %i", last.ping);
    font_draw_text(text, 8.0f * sx, 202.0f * sy, 8.0f * sy);
    font_type = FONT_FIXEDSYS;
    glColor3f(1, 1, 1);
}

// ===========================================================================
// [SECTION] Loading screen and progress bars
// ===========================================================================
// The bar of the loading screen and of the capture: the rest in one colour, the filled
// part from the left in another.
static void hud_bar(float sy, float fraction, uint32_t rest, uint32_t filled) {
    const float xres = (float)settings.xres, yres = (float)settings.yres;
    const float w = 440.0f * sy, h = 20.0f * sy, left = (xres - w) / 2.0f, top = yres / 4.0f;
    fraction = std::clamp(fraction, 0.0f, 1.0f);
    hud_color_bytes(rest);
    hud_image(&texture_white, left + fraction * w, top, w - fraction * w, h);
    hud_color_bytes(filled);
    hud_image(&texture_white, left, top, fraction * w, h);
    glColor3f(1, 1, 1);
}

static void hud_loading_screen(float sx, float sy, const MapTransfer* transfer) {
    const float xres = (float)settings.xres, yres = (float)settings.yres;
    glColor3f(1, 1, 1);
    const float h = 0.7f * yres, w = h * 4.0f / 3.0f;
    hud_image(&texture_splash, (xres - w) / 2.0f, 560.0f * sy, w, h);
    hud_bar(sy, hud_ingame_loading_fraction(transfer->received, transfer->expected), 0x444444, 0x32FFFF);
    char text[64];
    // The map stays "loading" until its chunks are meshed as well.
    if (transfer->loading || (world_map_meshing() && !network_connecting()))
        snprintf(text, sizeof(text), "Loading Map %iKB/%iKB", transfer->received / 1024, transfer->expected / 1024);
    else
        snprintf(text, sizeof(text), "Connecting...");  // the server has not sent its map yet
    glColor3ub(69, 69, 69);
    hud_text_centred(text, xres / 2.0f, 130.0f * sy, 27.0f * sy);
    glColor3f(1, 1, 0);
    font_type = FONT_TERMINAL;
    font_draw_text(LOADING_CREDITS, 0.0f, 8.0f * sy, 8.0f * sy);
    font_type = FONT_FIXEDSYS;
    glColor3f(1, 1, 1);
}

// ===========================================================================
// [SECTION] Menu prompts and scoreboard
// ===========================================================================
int hud_ingame_menu_prompts(float sy, HudPrompt out[3]) {
    if (hud_menu != HUD_MENU_TEAM && hud_menu != HUD_MENU_WEAPON)
        return 0;
    const float xres = (float)settings.xres;
    // Left, middle and right prompt; the middle one is option 3 in the team menu.
    if (hud_menu == HUD_MENU_TEAM) {
        snprintf(out[0].text, sizeof(out[0].text), "Press 1 to join %.10s", game_state.team_1.name);
        snprintf(out[1].text, sizeof(out[1].text), "Press 3 to spectate");
        snprintf(out[2].text, sizeof(out[2].text), "Press 2 to join %.10s", game_state.team_2.name);
    } else {
        for (int i = 0; i < 3; i++)
            snprintf(out[i].text, sizeof(out[i].text), "Press %i to select", i + 1);
    }
    // Centred at a quarter, a half and three quarters of the width while they fit there;
    // long names push the side prompts outwards, and a row wider than the window is drawn
    // smaller, so the three never run into each other.
    float size = 18.0f * sy;
    for (int attempt = 0; attempt < 4; attempt++) {
        const float gap = hud_text_width("   ", size);
        float       w[3];
        for (int i = 0; i < 3; i++)
            w[i] = hud_text_width(out[i].text, size);
        const float total = w[0] + w[1] + w[2] + 2.0f * gap;
        if (total > xres && attempt < 3) {
            size *= xres / total * 0.97f;
            continue;
        }
        float x0 = xres / 4.0f - w[0] / 2.0f, x1 = xres / 2.0f - w[1] / 2.0f;
        float x2 = 3.0f * xres / 4.0f - w[2] / 2.0f;
        x0 = std::min(x0, x1 - gap - w[0]);
        x2 = std::max(x2, x1 + w[1] + gap);
        // Pushed past an edge: the row moves back in (it fits, so one pass each way does).
        if (x0 < 0.0f) {
            x0 = 0.0f;
            x1 = std::max(x1, x0 + w[0] + gap);
            x2 = std::max(x2, x1 + w[1] + gap);
        }
        if (x2 + w[2] > xres) {
            x2 = xres - w[2];
            x1 = std::min(x1, x2 - gap - w[1]);
            x0 = std::min(x0, x1 - gap - w[0]);
        }
        out[0].x = x0;
        out[1].x = x1;
        out[2].x = x2;
        for (int i = 0; i < 3; i++) {
            out[i].y = (camera.mode == CAMERA_OVERVIEW ? MENU_PROMPT_Y_OVERVIEW : MENU_PROMPT_Y) * sy;
            out[i].width = w[i];
            out[i].size = size;
        }
        break;
    }
    return 3;
}

const char* hud_ingame_weapon_note() { return network_joined() ? WEAPON_NOTE : ""; }

int hud_ingame_weapon_cards(float sy, const HudPrompt prompts[3], HudWeaponCard out[3]) {
    if (hud_menu != HUD_MENU_WEAPON)
        return 0;
    const float name_size = 27.0f * sy, size = prompts[0].size, pad = 6.0f * sy;
    for (int i = 0; i < 3; i++) {
        const WeaponInfo* info = weapon_info((uint8_t)i);
        HudWeaponCard&    c = out[i];
        snprintf(c.name, sizeof(c.name), "%s", WEAPON_NAMES[i]);
        const int clip = weapon_clip_size((uint8_t)i);
        const float rate = info->delay > 0.0f ? 1.0f / info->delay : 0.0f;
        snprintf(c.lines[0], sizeof(c.lines[0]), "Clip %i", clip);
        snprintf(c.lines[1], sizeof(c.lines[1]), "%g shots/s", rate);
        if (info->pellets > 1)
            snprintf(c.lines[2], sizeof(c.lines[2]), "Block damage %i x%i", info->block_damage, info->pellets);
        else
            snprintf(c.lines[2], sizeof(c.lines[2]), "Block damage %i", info->block_damage);
        float width = std::max(font_text_width(c.name, name_size), prompts[i].width);
        for (const char* line : c.lines)
            width = std::max(width, font_text_width(line, size));
        // The card ends just above its prompt and is never wider than the prompt's share
        // of the window, so that neighbouring cards keep apart.
        const float centre = prompts[i].x + prompts[i].width / 2.0f;
        c.width = width + 2.0f * pad;
        c.height = name_size + HUD_CARD_LINES * size + 2.0f * pad;
        c.left = centre - c.width / 2.0f;
        c.top = prompts[i].y + c.height + 4.0f * sy;
    }
    // Keep the cards inside the window and apart (the prompts are, so a shift suffices).
    const float gap = 6.0f * sy, xres = (float)settings.xres;
    out[0].left = std::max(out[0].left, 0.0f);
    out[2].left = std::min(out[2].left, xres - out[2].width);
    out[1].left = std::clamp(out[1].left, out[0].left + out[0].width + gap, out[2].left - gap - out[1].width);
    return 3;
}

static void hud_weapon_cards(float sy, const HudPrompt prompts[3]) {
    HudWeaponCard cards[3];
    if (hud_ingame_weapon_cards(sy, prompts, cards) == 0)
        return;
    const float name_size = 27.0f * sy, size = prompts[0].size, pad = 6.0f * sy;
    for (const HudWeaponCard& c : cards) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glColor4f(0, 0, 0, 0.55f);
        draw_quad(c.left, c.top, c.width, c.height);
        glDisable(GL_BLEND);
        const float centre = c.left + c.width / 2.0f;
        glColor3f(1, 1, 0);
        hud_text_centred(c.name, centre, c.top - pad, name_size);
        glColor3f(1, 1, 1);
        for (int k = 0; k < HUD_CARD_LINES; k++)
            hud_text_centred(c.lines[k], centre, c.top - pad - name_size - size * (float)k, size);
    }
    const char* note = hud_ingame_weapon_note();
    if (note[0]) {
        const float top = cards[0].top + name_size + 8.0f * sy;
        glColor3f(1, 1, 1);
        hud_shadowed_centred(note, (float)settings.xres / 2.0f, top, size);
    }
}

static void hud_menu_prompts(float sy) {
    HudPrompt prompts[3];
    const int n = hud_ingame_menu_prompts(sy, prompts);
    if (n == 0)
        return;
    hud_weapon_cards(sy, prompts);
    glColor3f(1, 0, 0);
    for (int i = 0; i < n; i++)
        hud_shadowed(prompts[i].text, (int)sizeof(prompts[i].text), prompts[i].x, prompts[i].y, prompts[i].size);
    glColor3f(1, 1, 1);
}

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

int hud_ingame_score_rows(HudScoreRow* out) {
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

static float hud_score_column_centre(int column) {
    const float xres = (float)settings.xres;
    return column == 0 ? xres / 4.0f : column == 1 ? 3.0f * xres / 4.0f : xres / 2.0f;
}

static float hud_score_title_size(float sy) { return std::max(HUD_TEXT_MIN, 10.0f * sy); }

int hud_ingame_score_layout(float sy, const HudScoreRow* rows, int count, HudScoreLayout* out) {
    int per_column[3] = {0, 0, 0};
    for (int k = 0; k < count; k++)
        per_column[rows[k].column]++;
    const int   most = std::max({per_column[0], per_column[1], 1});
    const float room = (SCORE_ROWS_TOP - SCORE_ROWS_BOTTOM) * sy;
    out->row_size = std::max(HUD_TEXT_MIN, std::min(18.0f * sy, room / (float)most));
    out->rows_top = SCORE_ROWS_TOP * sy;
    out->rows_fit = std::max(1, (int)(room / out->row_size + 0.001f));
    int panels = 0;
    for (int column = 0; column < 2; column++) {
        const float c = hud_score_column_centre(column);
        const int   shown = std::clamp(per_column[column], 1, out->rows_fit);
        const float top = SCORE_PANEL_TOP * sy;
        const float bottom = out->rows_top - out->row_size * (float)shown - 4.0f * sy;
        out->panels[panels] = {c - SCORE_PANEL_LEFT * sy, top, (SCORE_PANEL_LEFT + SCORE_PANEL_RIGHT) * sy, top - bottom};
        out->panel_columns[panels++] = column;
    }
    if (per_column[2] > 0) {
        const float xres = (float)settings.xres;
        const float width = std::min(xres - 2.0f * SCORE_SPECTATORS_MARGIN * sy, SCORE_SPECTATORS_WIDTH * sy);
        const float height = hud_score_title_size(sy) + 4.0f * sy;
        out->panels[panels] = {(xres - width) / 2.0f, SCORE_PANEL_TOP * sy + 4.0f * sy + height, width, height};
        out->panel_columns[panels++] = 2;
    }
    out->panel_count = panels;
    // The small map and its sector name keep the top right corner.
    out->clear_left = (float)settings.xres - 146.0f * sy;
    out->clear_bottom = 441.0f * sy;  // above the column titles
    return panels;
}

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
    char line[TEXT_SIZE] = "Spectators:";
    int  shown = 0, total = 0;
    for (int k = 0; k < count; k++)
        total += rows[k].column == 2;
    for (int k = 0; k < count; k++) {
        if (rows[k].column != 2)
            continue;
        char name[PLAYER_NAME_SIZE + 1], more[32];
        hud_ingame_clean_text(players[rows[k].id].name, PLAYER_NAME_SIZE, name, sizeof(name));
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
    hud_text_centred(line, strip.x + strip.w / 2.0f, strip.y - (strip.h - size) / 2.0f, size);
}

static void hud_scoreboard(float sy) {
    const float xres = (float)settings.xres, yres = (float)settings.yres;
    static HudScoreRow rows[PLAYERS_MAX];
    const int          count = hud_ingame_score_rows(rows);
    HudScoreLayout     layout;
    hud_ingame_score_layout(sy, rows, count, &layout);
    for (int k = 0; k < layout.panel_count; k++) {
        HudBar b = layout.panels[k];
        if (b.x + b.w > layout.clear_left && b.y > layout.clear_bottom) {
            // Narrower beside the small map, full width below it.
            const HudBar beside = {b.x, b.y, layout.clear_left - b.x, b.y - layout.clear_bottom};
            hud_score_panel(beside, 0.0f, 0.0f, 0.0f, HUD_SCORE_PANEL_ALPHA);
            b.h -= beside.h;
            b.y = layout.clear_bottom;
        }
        hud_score_panel(b, 0.0f, 0.0f, 0.0f, HUD_SCORE_PANEL_ALPHA);
    }

    // Header: score and team name in the team colour, outlined, with the column titles.
    const Team* teams[2] = {&game_state.team_1, &game_state.team_2};
    const float size = layout.row_size, scale = size / 18.0f, title_size = hud_score_title_size(sy);
    for (int t = 0; t < 2; t++) {
        const float c = hud_score_column_centre(t);
        char        score[32];
        hud_team_score_text(t, score, sizeof(score));
        hud_team_color((uint8_t)t);
        // The score stands a little higher than the classic layout so that the team name
        // under it stays readable (both would otherwise share one baseline).
        if (score[0])
            hud_shadowed_centred(score, c, 507.0f * sy, 53.0f * sy);
        hud_shadowed_centred(teams[t]->name, c, 460.0f * sy, 18.0f * sy, TEAM_NAME_SIZE);
        glColor3f(0.75f, 0.75f, 0.75f);
        const float title_y = layout.rows_top + title_size + 1.0f * sy;
        hud_text_right("Name", c, title_y, title_size);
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
        const float c = hud_score_column_centre(column);
        const float y = layout.rows_top - size * (float)rows[k].row;
        // A column longer than the window ends in a line saying how many more there are.
        const int last = layout.rows_fit - 1;
        if (per_column[column] > layout.rows_fit && rows[k].row >= last) {
            if (rows[k].row == last) {
                char more[32];
                snprintf(more, sizeof(more), "+%i more", per_column[column] - last);
                glColor3f(0.75f, 0.75f, 0.75f);
                hud_text_right(more, c, y, size);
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
            hud_image(&texture_intel, c - hud_text_width(p.name, size, PLAYER_NAME_SIZE) - 27.0f * scale, y, size, size);
        char text[32];
        hud_text_right(p.name, c, y, size, PLAYER_NAME_SIZE);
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
        hud_shadowed_centred(text, xres / 2.0f, 0.92f * yres, hud_small_size(sy));
        font_type = FONT_FIXEDSYS;
    }
    glColor3f(1, 1, 1);
}

// ===========================================================================
// [SECTION] First-person panel
// ===========================================================================
// Asked for on every first-person frame, aimed or not, so that a scope picture is loaded
// when its weapon is first shown rather than on the first aim.
static const Texture* hud_scope_image(uint8_t weapon) {
    static Texture* const IMAGES[3] = {&texture_gun_semi, &texture_gun_smg, &texture_gun_shotgun};
    return weapon <= WEAPON_SHOTGUN ? texture_use(IMAGES[weapon]) : nullptr;
}

static const Texture* hud_ammo_icon(uint8_t weapon) {
    static const Texture* const ICONS[3] = {&texture_ammo_semi, &texture_ammo_smg, &texture_ammo_shotgun};
    return weapon <= WEAPON_SHOTGUN ? ICONS[weapon] : nullptr;
}

// ---------------------------------------------------------------------------
// Crosshair
// ---------------------------------------------------------------------------
int hud_ingame_crosshair_bars(int32_t style, int32_t size, int32_t gap, float cx, float cy, HudBar out[4]) {
    const float length = (float)std::clamp(size, 2, 64), thickness = std::max(2.0f, 2.0f * roundf(length / 16.0f));
    if (style == CROSSHAIR_DOT) {
        const float side = std::max(thickness, roundf(length / 4.0f));
        out[0] = {cx - side / 2.0f, cy + side / 2.0f, side, side};
        return 1;
    }
    if (style != CROSSHAIR_CROSS)
        return 0;
    // Four arms from the gap outwards; a gap wider than the cross leaves arms of 1 pixel.
    const float inner = std::min((float)std::clamp(gap, 0, 32), length / 2.0f - 1.0f);
    const float arm = length / 2.0f - inner, half = thickness / 2.0f;
    out[0] = {cx - length / 2.0f, cy + half, arm, thickness};  // left
    out[1] = {cx + inner, cy + half, arm, thickness};          // right
    out[2] = {cx - half, cy + length / 2.0f, thickness, arm};  // top
    out[3] = {cx - half, cy - inner, thickness, arm};          // bottom
    return 4;
}

// A ring of short rotated bars around (cx, cy), grown by grow pixels on each side.
static void hud_ring(float cx, float cy, float radius, float thickness, float grow) {
    static const int SEGMENTS = 32;
    const float      step = 2.0f * 3.14159265f / (float)SEGMENTS;
    const float      length = 2.0f * radius * tanf(step / 2.0f) + 1.0f + 2.0f * grow;
    for (int k = 0; k < SEGMENTS; k++) {
        const float a = step * (float)k;
        draw_quad_rotated(cx + radius * cosf(a), cy + radius * sinf(a), length, thickness + 2.0f * grow, a + 3.14159265f / 2.0f);
    }
}

// The crosshair of the settings at the centre of the window: the classic image, or bars
// and rings in the chosen colour over a one pixel dark outline, so that it stands out on
// bright sky and sand as on dark ground.
static void hud_crosshair(float xres, float yres) {
    const int32_t style = settings.crosshair_style;
    if (style == CROSSHAIR_IMAGE || style < 0 || style >= CROSSHAIR_STYLE_COUNT) {
        glColor3f(1, 1, 1);
        hud_image(&texture_target, (float)(int)((xres - 16.0f) / 2.0f), (float)(int)((yres + 16.0f) / 2.0f), 16.0f, 16.0f);
        return;
    }
    const float cx = (float)(int)(xres / 2.0f), cy = (float)(int)(yres / 2.0f);
    HudBar      bars[4];
    const int   count = hud_ingame_crosshair_bars(style, settings.crosshair_size, settings.crosshair_gap, cx, cy, bars);
    const float length = (float)std::clamp(settings.crosshair_size, 2, 64);
    const float thickness = std::max(2.0f, 2.0f * roundf(length / 16.0f));
    const uint32_t colour = config_named_colour(settings.crosshair_colour)->packed;
    for (int pass = 0; pass < 2; pass++) {
        const float grow = pass == 0 ? 1.0f : 0.0f;
        if (pass == 0)
            glColor3f(0, 0, 0);
        else
            hud_color_bytes(colour);
        for (int k = 0; k < count; k++)
            draw_quad(bars[k].x - grow, bars[k].y + grow, bars[k].w + 2.0f * grow, bars[k].h + 2.0f * grow);
        if (style == CROSSHAIR_CIRCLE) {
            hud_ring(cx, cy, length / 2.0f, thickness, grow);
            draw_quad(cx - 1.0f - grow, cy + 1.0f + grow, 2.0f + 2.0f * grow, 2.0f + 2.0f * grow);
        }
    }
    glColor3f(1, 1, 1);
}

// The scope image over the window, with its edge columns stretched over the rest.
static bool hud_sight(int s, bool local, float now) {
    const Player&     p = players[s];
    const Texture*    scope = hud_scope_image(p.weapon);
    const WeaponInfo* info = weapon_info(p.weapon);
    if (p.tool != TOOL_GUN || !(p.buttons & BUTTON_SECONDARY) || !p.alive || !scope || !info || scope->height <= 0)
        return false;
    const float xres = (float)settings.xres, yres = (float)settings.yres;
    const float t = now - (local ? local_player.last_shot_time : p.last_shot_time);
    const float zoom = std::max(1.0f + 0.25f * (1.0f - t / info->delay), 1.0f);
    const float a = (float)scope->width / (float)scope->height;
    const float h = yres * zoom, w = a * h, left = (xres - w) / 2.0f, top = yres * (0.5f + 0.5f * zoom);
    const float texel = 1.0f / (float)scope->width;
    glColor3f(1, 1, 1);
    hud_image(scope, left, top, w, h);
    if (left > 0.0f) {
        draw_texture_region(scope, 0.0f, top, left, h, 0.0f, 0.0f, texel, 1.0f);
        draw_texture_region(scope, left + w, top, xres - (left + w), h, (float)(scope->width - 1) * texel, 0.0f, texel,
                            1.0f);
    }
    return true;
}

static void hud_counter(float sy, const char* text, const Texture* icon, float offset) {
    const float xres = (float)settings.xres;
    hud_text_right(text, xres - 44.0f * sy - offset, 53.0f * sy, 53.0f * sy);
    if (icon)
        hud_image(icon, xres - 44.0f * sy - offset, 44.0f * sy, 32.0f * sy, 32.0f * sy);
}

static void hud_first_person(int s, float sy, float now) {
    const float   xres = (float)settings.xres, yres = (float)settings.yres;
    const bool    local = s == local_player_id;
    const Player& p = players[s];

    // 1. Sights or crosshair.
    if (!hud_sight(s, local, now))
        hud_crosshair(xres, yres);

    // 2. Where the last damage came from.
    if (local && now - local_player.damage_time <= 0.5f) {
        const float angle = atan2f(p.facing.z, p.facing.x) -
                            atan2f(camera.position.z - local_player.damage_source[1],
                                   camera.position.x - local_player.damage_source[0]) +
                            3.1415f;
        glColor3f(1, 1, 1);
        hud_image_rotated(&texture_indicator, xres / 2.0f, yres / 2.0f, 200.0f, 200.0f, angle);
    }

    // 3. Health.
    int  health = 0;
    bool healthy = false;
    if (p.alive) {
        health = local ? local_player.health : 100;
        healthy = health > 30;
    }
    char text[32];
    snprintf(text, sizeof(text), "%i", health);
    if (healthy)
        glColor3f(1, 1, 1);
    else
        glColor3f(1, 0, 0);
    hud_text_right(text, xres / 2.0f, 53.0f * sy, 53.0f * sy);
    hud_image(&texture_health, xres / 2.0f, 44.0f * sy, 32.0f * sy, 32.0f * sy);

    // 4. The counter of the held item.
    glColor3f(1, 1, 0);
    switch (p.tool) {
    case TOOL_GUN: {
        const int clip = local ? local_player.ammo : p.ammo;
        const int reserve = local ? local_player.ammo_reserve : p.ammo_reserve;
        if (clip == 0)
            glColor3f(1, 0, 0);
        snprintf(text, sizeof(text), "%i-%i", clip, reserve);
        hud_counter(sy, text, hud_ammo_icon(p.weapon), 0.0f);
        break;
    }
    case TOOL_GRENADE:
        snprintf(text, sizeof(text), "%i", local ? local_player.grenades : 3);
        hud_counter(sy, text, &texture_grenade, 0.0f);
        break;
    default:
        snprintf(text, sizeof(text), "%i", local ? local_player.blocks : 50);
        hud_counter(sy, text, &texture_block, p.tool == TOOL_BLOCK ? (float)(int)(64.0f * sy) : 0.0f);
        break;
    }

    // 5. The palette with the held colour blinking.
    if (p.tool == TOOL_BLOCK) {
        const uint32_t held = coords_color_pack(p.block_color);
        bool           found = false;
        for (int r = 0; r < 8 && !found; r++)
            for (int c = 0; c < 8 && !found; c++)
                if (palette_color(c, r) == held) {
                    found = true;
                    const uint8_t v = ((int)truncf(now * 4.0f)) & 1 ? 255 : 0;
                    glColor3ub(v, v, v);
                    draw_quad(xres + (8.0f * c - 65.0f) * sy, (65.0f - 8.0f * r) * sy, 8.0f * sy, 8.0f * sy);
                }
        glColor3f(1, 1, 1);
        hud_image(&palette_texture, xres - 64.0f * sy, 64.0f * sy, 64.0f * sy, 64.0f * sy);
    }
    glColor3f(1, 1, 1);
}

// ===========================================================================
// [SECTION] Follow texts, countdown and controls help
// ===========================================================================
int hud_ingame_countdown(float now, int* beep) {
    *beep = -1;
    const float since = now - local_player.death_time;
    if (!(since <= (float)local_player.respawn_seconds))
        return -1;
    const int n = (int)((float)local_player.respawn_seconds - since);
    if (n != countdown_last_second) {
        if (n <= 3)
            *beep = n == 1 ? SOUND_BEEP1 : SOUND_BEEP2;
        countdown_last_second = (uint8_t)n;
    }
    return n;
}

static void hud_follow_texts(float sy, float now) {
    const float xres = (float)settings.xres, yres = (float)settings.yres;
    const int   id = camera.follow_id;
    if (id >= 0 && id < PLAYERS_MAX && id != local_player_id) {
        hud_team_color(players[id].team);
        font_type = FONT_TERMINAL;
        hud_shadowed_centred(players[id].name, xres / 2.0f, 0.25f * yres, hud_small_size(sy) * 1.25f, PLAYER_NAME_SIZE);
        font_type = FONT_FIXEDSYS;
    }
    if (camera_follow_has_other()) {
        glColor3f(1, 1, 0);
        hud_text_centred("Click to switch players", xres / 2.0f, yres, 18.0f * sy);
    }

    int       beep = -1;
    const int n = hud_ingame_countdown(now, &beep);
    if (n >= 0) {
        char text[32];
        snprintf(text, sizeof(text), "INSERT COIN:%i", n);
        glColor3f(1, 0, 0);
        hud_text_centred(text, xres / 2.0f, (camera.follow_eye ? 106.0f : 53.0f) * sy, 53.0f * sy);
        if (beep >= 0)
            sound_create_local(&sounds[beep]);
    }
    glColor3f(1, 1, 1);
}

static void hud_controls_help(float sy) {
    const float xres = (float)settings.xres;
    glColor3f(1, 1, 1);
    hud_image(&texture_splash, (xres - 240.0f * sy) / 2.0f, 599.0f * sy, 240.0f * sy, 180.0f * sy);
    glColor3f(1, 1, 0);
    hud_text_centred("CONTROLS", xres / 2.0f, 420.0f * sy, 27.0f * sy);
    const float space = font_text_width(" ", 18.0f * sy);
    for (int i = 0; i < 18; i++) {
        const float y = (393.0f - 18.0f * i) * sy;
        hud_text_right(CONTROLS_HELP[i][0], xres / 2.0f, y, 18.0f * sy);
        font_draw_text(CONTROLS_HELP[i][1], xres / 2.0f + space, y, 18.0f * sy);
    }
    glColor3f(1, 1, 1);
}

// ===========================================================================
// [SECTION] Chat and kill feed
// ===========================================================================
static void hud_chat(float sy, float now) {
    const float yres = (float)settings.yres, size = hud_small_size(sy), x = 11.0f * sy;
    const float line = size * 1.25f;  // one line's step, 10 x sy at the classic size
    // The oldest of the six lines stays above the health and counter digits.
    const float base = std::max(0.15f * yres, 56.0f * sy + (float)(CHAT_LINES_SHOWN - 1) * line + size);
    const bool  open = chat_mode != CHAT_CLOSED;
    font_type = FONT_TERMINAL;
    if (settings.chat_shadow) {
        float width = 0.0f;
        int   last = 0;
        for (int i = 0; i < CHAT_LINES_SHOWN; i++)
            if (chat_line_visible(&chat_lines[i], now, open)) {
                width = std::max(width, hud_text_width(chat_lines[i].text, size, CHAT_LINE_SIZE));
                last = i + 1;
            }
        if (open || last > 0) {
            if (open) {
                last += 2;
                width = std::max(width, (float)settings.xres / 2.0f);
            }
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glColor4f(0, 0, 0, 0.5f);
            const float top = base + (open ? 2.0f * line + 0.6f * line : 0.6f * line);
            draw_quad(3.0f * sy, top, 16.0f * sy + width, 0.6f * line + line * (float)last);
            glDisable(GL_BLEND);
        }
    }
    // Every line has an outline too: team colours must read on sky, snow and water alike.
    glColor3f(1, 1, 1);
    if (open) {
        hud_shadowed(chat_mode == CHAT_TEAM ? "Team:" : "Global:", TEXT_SIZE, x, base + 2.0f * line, size);
        char text[CHAT_INPUT_SIZE + 1];
        hud_ingame_clean_text(chat_input, CHAT_INPUT_SIZE, text, CHAT_INPUT_SIZE);
        const size_t n = strlen(text);
        text[n] = '_';
        text[n + 1] = '\0';
        hud_shadowed(text, (int)sizeof(text), x, base + line, size);
    }
    for (int i = 0; i < CHAT_LINES_SHOWN; i++) {
        if (chat_line_visible(&chat_lines[i], now, open)) {
            hud_color_bytes(chat_lines[i].color);
            hud_shadowed(chat_lines[i].text, CHAT_LINE_SIZE, x, base - line * (float)i, size);
        }
        if (chat_line_visible(&kill_feed[i], now, 0)) {
            hud_color_bytes(kill_feed[i].color);
            hud_shadowed(kill_feed[i].text, CHAT_LINE_SIZE, x, yres - 2.2f * line - line * (float)i, size);
        }
    }
    font_type = FONT_FIXEDSYS;
    glColor3f(1, 1, 1);
}

// ===========================================================================
// [SECTION] Capture bar
// ===========================================================================
static uint32_t hud_team_packed(uint8_t team) { return game_state_team_display_color(team); }

static void hud_capture_bar(float sy, float now) {
    if (game_state.mode != GAMEMODE_TC)
        return;
    const CaptureProgress& cp = capture_progress;
    if (cp.territory >= game_state.tc.territory_count || cp.territory >= TERRITORIES_MAX)
        return;
    const TerritoryWire& t = game_state.tc.territories[cp.territory];
    const float          f = cp.progress + (now - cp.start) * cp.rate * 0.05f;
    if (t.team == cp.team || !(f < 1.0f))
        return;
    const Player&  me = players[local_player_id];
    const MapPoint at = game_state_territory_position(t);
    const float    dx = me.position.x - at.x, dy = me.position.y - (63.0f - at.z), dz = me.position.z - at.y;
    if (dx * dx + dy * dy + dz * dz >= 400.0f)
        return;
    hud_bar(sy, f, hud_team_packed(t.team), hud_team_packed(cp.team));
}

// ===========================================================================
// [SECTION] Maps
// ===========================================================================
// Where the maps put a point: small map with the window's origin, or the big map.
struct HudMapView {
    bool  small;
    float x0, z0;  // small: window origin in the map; big: the square's left and top edges
    float sy;
};

static void hud_map_place(const HudMapView& v, float x, float z, float* px, float* py) {
    const float xres = (float)settings.xres;
    if (v.small) {
        *px = xres - 143.0f * v.sy + (x - v.x0) * v.sy;
        *py = (585.0f - (z - v.z0)) * v.sy;
    } else {
        *px = v.x0 + x * v.sy;
        *py = v.z0 - z * v.sy;
    }
}

static bool hud_map_inside(const HudMapView& v, float x, float z) {
    return !v.small || (x - v.x0 > 0.0f && x - v.x0 < 128.0f && z - v.z0 > 0.0f && z - v.z0 < 128.0f);
}

static void hud_map_symbol(const HudMapView& v, const Texture* t, float x, float z, float size, float angle) {
    float px, py;
    hud_map_place(v, x, z, &px, &py);
    if (t)
        hud_image_rotated(t, px, py, size, size, angle);
    else
        draw_quad_rotated(px, py, size, size, angle);
}

static void hud_map_tracers(const HudMapView& v) {
    std::lock_guard<std::mutex> lock(tracer_list.mutex);
    for (uint32_t i = 0; i < tracer_list.count; i++) {
        const Tracer& t = tracer_list.storage[i];
        if (!hud_map_inside(v, t.position.x, t.position.z))
            continue;
        glColor3f(1, 1, 1);
        hud_map_symbol(v, &texture_tracer, t.position.x, t.position.z, 15.0f * v.sy, -1.57075f - atan2f(t.velocity.z, t.velocity.x));
    }
}

// An objective at map (x, y): clamped into the small map's window.
static void hud_map_objective(const HudMapView& v, const Texture* t, float x, float z) {
    if (v.small) {
        x = std::clamp(x, v.x0, v.x0 + 128.0f);
        z = std::clamp(z, v.z0, v.z0 + 128.0f);
    }
    hud_map_symbol(v, t, x, z, 12.0f * v.sy, 0.0f);
}

static void hud_color_dimmed(uint8_t team) {
    if (!game_state_team(team)) {
        glColor3f(0, 0, 0);
        return;
    }
    const uint32_t c = game_state_team_display_color(team);
    glColor3ub((uint8_t)((c & 0xFF) * 0.94f), (uint8_t)(((c >> 8) & 0xFF) * 0.94f), (uint8_t)(((c >> 16) & 0xFF) * 0.94f));
}

static void hud_map_objectives(const HudMapView& v) {
    if (game_state.mode == GAMEMODE_CTF) {
        const CtfStateWire& ctf = game_state.ctf;
        const MapPoint      bases[2] = {game_state_base_position(ctf, TEAM_1), game_state_base_position(ctf, TEAM_2)};
        const MapPoint      intels[2] = {game_state_intel_position(ctf.team_1_intel),
                                         game_state_intel_position(ctf.team_2_intel)};
        const uint8_t       held[2] = {INTEL_TEAM_1_HELD, INTEL_TEAM_2_HELD};
        for (int t = 0; t < 2; t++) {
            if (bases[t].x > 0.0f || bases[t].y > 0.0f) {
                hud_color_dimmed((uint8_t)t);
                hud_map_objective(v, nullptr, bases[t].x, bases[t].y);
                glColor3f(1, 1, 1);
                hud_map_objective(v, &texture_medical, bases[t].x, bases[t].y);
            }
            if (!(ctf.carried & held[t])) {
                hud_team_color((uint8_t)t);
                hud_map_objective(v, &texture_intel, intels[t].x, intels[t].y);
            }
        }
    } else if (game_state.mode == GAMEMODE_TC) {
        const int count = std::min<int>(game_state.tc.territory_count, TERRITORIES_MAX);
        for (int i = 0; i < count; i++) {
            const TerritoryWire& t = game_state.tc.territories[i];
            const MapPoint       at = game_state_territory_position(t);
            hud_color_dimmed(t.team);
            hud_map_objective(v, &texture_command, at.x, at.y);
        }
    }
    glColor3f(1, 1, 1);
}

static void hud_map_players(const HudMapView& v) {
    const uint8_t my_team = players[local_player_id].team;
    const bool    spectating = camera.mode == CAMERA_SPECTATOR;
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player& p = players[i];
        if (!p.connected || !p.alive)
            continue;
        if (i == local_player_id) {
            if (!v.small)
                continue;  // the big map draws the local marker last, whatever happens
        } else if (p.team == TEAM_SPECTATOR || !(p.team == my_team || spectating)) {
            continue;
        }
        const bool  me = i == local_player_id;
        const float x = me ? camera.position.x : p.position.x, z = me ? camera.position.z : p.position.z;
        if (!hud_map_inside(v, x, z))
            continue;
        if (me)
            glColor3ub(0, 255, 255);
        else if (!hud_team_color(p.team))
            glColor3f(1, 1, 1);
        hud_map_symbol(v, &texture_player, x, z, 12.0f * v.sy,
                       me ? 3.1415f + camera.yaw : -1.57075f - atan2f(p.facing.z, p.facing.x));
    }
    if (!v.small) {
        glColor3f(0, 1, 1);
        hud_map_symbol(v, &texture_player, camera.position.x, camera.position.z, 12.0f * v.sy, 3.1415f + camera.yaw);
    }
    glColor3f(1, 1, 1);
}

static void hud_small_map(float sy) {
    const float xres = (float)settings.xres;
    HudMapView  v = {true, camera.position.x - 64.0f, camera.position.z - 64.0f, sy};

    char sector[3] = {(char)('A' + coords_float_to_int(camera.position.x / 64.0f)),
                      (char)('1' + coords_float_to_int(camera.position.z / 64.0f)), 0};
    const uint8_t my_team = players[local_player_id].team;
    if (!hud_team_color(my_team))
        glColor3f(0, 0, 0);
    hud_text_centred(sector, xres - 79.0f * sy, 456.0f * sy, 20.0f * sy);

    glColor3f(0, 0, 0);
    draw_quad(xres - 144.0f * sy, 586.0f * sy, 130.0f * sy, 130.0f * sy);
    glColor3f(1, 1, 1);
    draw_texture_region(&minimap_texture, xres - 143.0f * sy, 585.0f * sy, 128.0f * sy, 128.0f * sy, v.x0 / 512.0f,
                        v.z0 / 512.0f, 0.25f, 0.25f);
    hud_map_tracers(v);
    hud_map_objectives(v);
    hud_map_players(v);
}

static void hud_big_map(float sy) {
    const float xres = (float)settings.xres;
    HudMapView  v = {false, (xres - 513.0f * sy) / 2.0f, 556.5f * sy, sy};
    glColor3f(1, 1, 1);
    draw_texture_region(&minimap_texture, v.x0, v.z0, 512.0f * sy, 512.0f * sy, 0.0f, 0.0f, 1.0f, 1.0f);
    font_type = FONT_TERMINAL;
    for (int k = 0; k < 8; k++) {
        const char letter[2] = {(char)('A' + k), 0};
        const char digit[2] = {(char)('1' + k), 0};
        hud_text_centred(letter, v.x0 + (32.0f + 64.0f * k) * sy, v.z0 + 8.0f * sy, 8.0f * sy);
        hud_text_centred(digit, v.x0 - 8.0f * sy, v.z0 - (28.0f + 64.0f * k) * sy, 8.0f * sy);
    }
    font_type = FONT_FIXEDSYS;
    hud_map_tracers(v);
    hud_map_objectives(v);
    hud_map_players(v);
}

// ===========================================================================
// [SECTION] Target name, exit question, notice, frame statistics
// ===========================================================================
static void hud_target_name(float sy) {
    const int id = shot_state.crosshair_player;
    if (id < 0 || id >= PLAYERS_MAX || shot_state.crosshair_part > 3)
        return;
    const Player& target = players[id];
    const uint8_t my_team = players[local_player_id].team;
    if (my_team != TEAM_SPECTATOR && target.team != my_team)
        return;
    char text[64];
    snprintf(text, sizeof(text), "%.16s's %s", target.name, BODY_PART_NAMES[shot_state.crosshair_part]);
    if (!hud_team_color(target.team))
        glColor3f(1, 1, 1);
    font_type = FONT_TERMINAL;
    hud_shadowed_centred(text, (float)settings.xres / 2.0f, 0.2f * (float)settings.yres, hud_small_size(sy) * 1.25f);
    font_type = FONT_FIXEDSYS;
    glColor3f(1, 1, 1);
}

// The menus the exit question offers besides leaving, in a row below it; each is its key
// or a click on its text.
static const struct {
    const char* text;
    int         choice;  // HUD_EXIT_*
    float       offset;  // of the text's centre from the middle of the window, in 800 x 600 pixels
} EXIT_MENUS[] = {{"S  Settings", HUD_EXIT_SETTINGS, -120.0f}, {"C  Controls", HUD_EXIT_CONTROLS, 120.0f}};

// Where EXIT_MENUS[i] is drawn: left, top and size, window pixels from the bottom left.
struct ExitMenuPlace {
    float left, top, size;
};

static ExitMenuPlace hud_exit_menu_place(int i) {
    const float sy = (float)settings.yres / 600.0f;
    const float size = 27.0f * sy;
    const float centre = (float)settings.xres / 2.0f + EXIT_MENUS[i].offset * sy;
    return {centre - font_text_width(EXIT_MENUS[i].text, size) / 2.0f, (float)settings.yres / 2.0f - 70.0f * sy,
            size};
}

int hud_ingame_exit_choice_at(double x, double y) {
    const float bottom_up = (float)settings.yres - (float)y;
    for (int i = 0; i < (int)(sizeof(EXIT_MENUS) / sizeof(EXIT_MENUS[0])); i++) {
        const ExitMenuPlace at = hud_exit_menu_place(i);
        const float         w = font_text_width(EXIT_MENUS[i].text, at.size);
        if ((float)x >= at.left && (float)x <= at.left + w && bottom_up <= at.top && bottom_up >= at.top - at.size)
            return EXIT_MENUS[i].choice;
    }
    return -1;
}

static void hud_exit_and_notice(float sy, float now) {
    const float xres = (float)settings.xres, yres = (float)settings.yres;
    if (hud_keys_exit_shown()) {
        glColor3f(1, 0, 0);
        hud_text_centred("EXIT GAME? Y/N", xres / 2.0f, yres / 2.0f + 53.0f * sy, 53.0f * sy);
        glColor3f(1, 1, 0);
        for (int i = 0; i < (int)(sizeof(EXIT_MENUS) / sizeof(EXIT_MENUS[0])); i++) {
            const ExitMenuPlace at = hud_exit_menu_place(i);
            hud_shadowed(EXIT_MENUS[i].text, TEXT_SIZE, at.left, at.top, at.size);
        }
        const int seconds = (int)now;
        char      text[48];
        snprintf(text, sizeof(text), "Playing for %im%is", seconds / 60, seconds % 60);
        // Right-aligned just left of the small map, which would otherwise cover it.
        hud_text_right(text, xres - 150.0f * sy, yres, 27.0f * sy);
    }
    if (now - centre_message.start < centre_message.duration) {
        hud_color_bytes(centre_message.color);
        char clean[TEXT_SIZE];
        hud_ingame_clean_text(centre_message.text, sizeof(centre_message.text), clean, sizeof(clean));
        font_draw_text(clean, xres / 2.0f - font_text_width(clean, 53.0f * sy) / 2.0f, yres / 2.0f, 53.0f * sy);
    }
    glColor3f(1, 1, 1);
}

static void hud_frame_stats(float sy) {
    if (!settings.show_fps)
        return;
    const float yres = (float)settings.yres;
    char        text[32];
    glColor3f(1, 1, 1);
    font_type = FONT_FIXEDSYS;
    snprintf(text, sizeof(text), "%i fps  %i ms", display_fps, network_round_trip_ms());
    hud_shadowed(text, (int)sizeof(text), 11.0f * sy, 0.33f * yres, std::max(HUD_TEXT_MIN, 16.0f * sy));
}

// ===========================================================================
// [SECTION] Demo playback bar
// ===========================================================================
// "m:ss" of whole seconds.
static void demo_bar_time(double seconds, char* out, size_t size) {
    const int s = seconds > 0.0 ? (int)seconds : 0;
    snprintf(out, size, "%i:%02i", s / 60, s % 60);
}

// Along the bottom the part played; at the top left the time and length and the speed.
static void hud_demo_bar(float sy) {
    const DemoPlaybackStatus s = demo_playback_status();
    if (!s.active)
        return;
    const float xres = (float)settings.xres;
    const float h = 6.0f * sy, y = 12.0f * sy, x = 10.0f * sy, w = xres - 20.0f * sy;  // y: the top edge
    const float played = s.length > 0.0 ? (float)(s.time / s.length) : 1.0f;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(0.0f, 0.0f, 0.0f, 0.6f);
    draw_quad(x, y, w, h);
    glColor4f(1.0f, 0.8f, 0.2f, 1.0f);
    draw_quad(x, y, w * std::clamp(played, 0.0f, 1.0f), h);
    glDisable(GL_BLEND);

    char now[16], length[16], text[TEXT_SIZE];
    demo_bar_time(s.time, now, sizeof(now));
    demo_bar_time(s.length, length, sizeof(length));
    snprintf(text, sizeof(text), "DEMO %s / %s %gx%s%s", now, length, s.speed, s.paused ? " PAUSED" : "",
             s.finished ? (s.stop == DEMO_CUT ? " CUT" : " END") : "");
    glColor3f(1, 1, 1);
    font_type = FONT_FIXEDSYS;
    font_draw_text(text, x, (float)settings.yres - 4.0f * sy, 18.0f * sy);
}

// ===========================================================================
// [SECTION] render_2d
// ===========================================================================
void hud_ingame_render_2d(UiContext* ui, float sx, float sy) {
    const float        now = clock_now();
    const Player&      me = players[local_player_id];
    const MapTransfer* transfer = map_transfer_state();
    font_type = FONT_FIXEDSYS;
    glColor3f(1, 1, 1);

    hud_ingame.render_local_player =
        me.team != TEAM_SPECTATOR && (hud_menu == HUD_MENU_NONE || camera.mode != CAMERA_FIRST_PERSON) ? 1 : 0;

    if (input_keys[KEY_NETWORK_STATS])
        hud_network_stats(sx, sy, transfer->loading);

    if (transfer->loading || network_connecting() || world_map_meshing()) {
        hud_loading_screen(sx, sy, transfer);
        hud_frame_stats(sy);
        return;
    }
    if (input_keys[KEY_HIDE_HUD])
        return;

    hud_menu_prompts(sy);
    if (input_keys[KEY_SCORE] || camera.mode == CAMERA_OVERVIEW)
        hud_scoreboard(sy);

    bool chat = true;
    switch (camera.mode) {
    case CAMERA_FIRST_PERSON: hud_first_person(local_player_id, sy, now); break;
    case CAMERA_THIRD_PERSON:
    case CAMERA_SPECTATOR:
        if (camera.mode == CAMERA_SPECTATOR && !camera.follow_eye)
            break;
        hud_follow_texts(sy, now);
        if (camera.follow_eye && camera.follow_id >= 0 && camera.follow_id < PLAYERS_MAX)
            hud_first_person(camera.follow_id, sy, now);
        break;
    case CAMERA_OVERVIEW:
        // The weapon cards take the middle of the window; the help was up with the team menu.
        if (hud_menu != HUD_MENU_WEAPON)
            hud_controls_help(sy);
        chat = false;
        break;
    default: break;
    }
    if (chat)
        hud_chat(sy, now);

    glColor3f(1, 1, 1);
    hud_capture_bar(sy, now);
    if (camera.mode != CAMERA_OVERVIEW) {
        if (input_keys[KEY_MAP])
            hud_big_map(sy);
        else
            hud_small_map(sy);
        glColor3f(1, 1, 1);
    }
    hud_target_name(sy);
    hud_exit_and_notice(sy, now);
    hud_frame_stats(sy);
    hud_demo_bar(sy);
}

// ===========================================================================
// [SECTION] The screen
// ===========================================================================
// A press or a release goes into the frame's command: the held buttons the control step
// samples say nothing of when a grenade's pin was pulled or where a block line starts and
// ends, nor of a click that chooses whom the camera follows.
static void hud_ingame_mouse_click(double x, double y, int button, InputAction action, int mods) {
    // The exit question takes the clicks: on its menus they open them, elsewhere nothing.
    if (hud_keys_exit_shown()) {
        const int choice = hud_ingame_exit_choice_at(x, y);
        if (button == MOUSE_LEFT && action == InputAction::PRESS && choice >= 0)
            hud_keys_exit_choose(choice);
        return;
    }
    if (action == InputAction::PRESS || action == InputAction::RELEASE)
        command_gather(action == InputAction::PRESS ? COMMAND_PRESS : COMMAND_RELEASE, button);
}

// A recorded game's keys come first; the chat line keeps every key while it is open.
static void hud_ingame_keyboard(int id, LibraryKeyAction action, int control, int key) {
    if (chat_mode == CHAT_CLOSED && action == LibraryKeyAction::RELEASE && demo_playback_key(key))
        return;
    hud_keys_keyboard(id, action, control, key);
}

// The models over the world; the team and weapon menus pass their state here once they exist.
static void hud_ingame_render_3d() {
    const int menu = hud_menu == HUD_MENU_TEAM     ? OVERLAY_MENU_TEAM
                     : hud_menu == HUD_MENU_WEAPON ? OVERLAY_MENU_WEAPON
                                                   : OVERLAY_MENU_NONE;
    const OverlayInput input = {menu, pending_team, map_transfer_state()->loading || world_map_meshing() ? 1 : 0};
    overlay_render_3d(&input, clock_now());
}

HudScreen hud_ingame = {
    hud_ingame_init, hud_ingame_render_3d, hud_ingame_render_2d, hud_ingame_keyboard,
    hud_keys_pointer,
    hud_ingame_mouse_click,
    hud_keys_scroll,
    nullptr, nullptr,
    1,  // render_world
    1,  // render_local_player
    nullptr,
};
