// hud_maps: see hud_maps.h.
#include "ui/hud_maps.h"

#include "base/settings.h"
#include "base/coords.h"      // coords_float_to_int
#include "game/camera.h"
#include "game/game_state.h"  // players, the objectives
#include "game/tracer.h"
#include "render/font.h"
#include "render/texture.h"
#include "ui/hud_draw.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <mutex>

// ===========================================================================
// [SECTION] Layout (x sy, from the right edge and the bottom of the window)
// ===========================================================================
// The small map: the window's image, SMALL_SIDE square with its top left corner
// SMALL_RIGHT left of the right edge and at SMALL_TOP, on a black square one pixel wider
// all round; the sector name centred under it.
static const float SMALL_RIGHT = 143.0f, SMALL_TOP = 585.0f, SMALL_SIDE = 128.0f;
static const float SMALL_SECTOR_RIGHT = 79.0f, SMALL_SECTOR_Y = 456.0f, SMALL_SECTOR_SIZE = 20.0f;
static const float SMALL_WINDOW = 128.0f;  // blocks of the map it shows on each side
// The big map: the whole map MAP_SIDE square (one pixel a block at 800 x 600), top edge at
// BIG_TOP, the grid labels BIG_LABEL_SIZE high.
static const float MAP_SIDE = 512.0f, BIG_TOP = 556.5f, BIG_LABEL_SIZE = 8.0f;
static const float SYMBOL_SIZE = 12.0f, TRACER_SIZE = 15.0f;
static const float SECTOR = 64.0f;  // blocks: the grid of the sector names ("A1" to "H8")

// ===========================================================================
// [SECTION] Placing points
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
        *px = xres - SMALL_RIGHT * v.sy + (x - v.x0) * v.sy;
        *py = (SMALL_TOP - (z - v.z0)) * v.sy;
    } else {
        *px = v.x0 + x * v.sy;
        *py = v.z0 - z * v.sy;
    }
}

static bool hud_map_inside(const HudMapView& v, float x, float z) {
    return !v.small ||
           (x - v.x0 > 0.0f && x - v.x0 < SMALL_WINDOW && z - v.z0 > 0.0f && z - v.z0 < SMALL_WINDOW);
}

static void hud_map_symbol(const HudMapView& v, const Texture* t, float x, float z, float size, float angle) {
    float px, py;
    hud_map_place(v, x, z, &px, &py);
    if (t)
        hud_draw_image_rotated(t, px, py, size, size, angle);
    else
        draw_quad_rotated(px, py, size, size, angle);
}

// ===========================================================================
// [SECTION] Symbols: tracers, objectives, players
// ===========================================================================
static void hud_map_tracers(const HudMapView& v) {
    std::lock_guard<std::mutex> lock(tracer_list.mutex);
    for (uint32_t i = 0; i < tracer_list.count; i++) {
        const Tracer& t = tracer_list.storage[i];
        if (!hud_map_inside(v, t.position.x, t.position.z))
            continue;
        glColor3f(1, 1, 1);
        hud_map_symbol(v, &texture_tracer, t.position.x, t.position.z, TRACER_SIZE * v.sy, -1.57075f - atan2f(t.velocity.z, t.velocity.x));
    }
}

// An objective at map (x, y): clamped into the small map's window.
static void hud_map_objective(const HudMapView& v, const Texture* t, float x, float z) {
    if (v.small) {
        x = std::clamp(x, v.x0, v.x0 + SMALL_WINDOW);
        z = std::clamp(z, v.z0, v.z0 + SMALL_WINDOW);
    }
    hud_map_symbol(v, t, x, z, SYMBOL_SIZE * v.sy, 0.0f);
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
                hud_draw_team_color((uint8_t)t);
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
        else if (!hud_draw_team_color(p.team))
            glColor3f(1, 1, 1);
        hud_map_symbol(v, &texture_player, x, z, SYMBOL_SIZE * v.sy,
                       me ? 3.1415f + camera.yaw : -1.57075f - atan2f(p.facing.z, p.facing.x));
    }
    if (!v.small) {
        glColor3f(0, 1, 1);
        hud_map_symbol(v, &texture_player, camera.position.x, camera.position.z, SYMBOL_SIZE * v.sy, 3.1415f + camera.yaw);
    }
    glColor3f(1, 1, 1);
}

// ===========================================================================
// [SECTION] The two maps
// ===========================================================================
void hud_maps_draw_small(float sy) {
    const float xres = (float)settings.xres;
    HudMapView  v = {true, camera.position.x - SMALL_WINDOW / 2.0f, camera.position.z - SMALL_WINDOW / 2.0f, sy};

    char sector[3] = {(char)('A' + coords_float_to_int(camera.position.x / SECTOR)),
                      (char)('1' + coords_float_to_int(camera.position.z / SECTOR)), 0};
    const uint8_t my_team = players[local_player_id].team;
    if (!hud_draw_team_color(my_team))
        glColor3f(0, 0, 0);
    hud_draw_text_centred(sector, xres - SMALL_SECTOR_RIGHT * sy, SMALL_SECTOR_Y * sy, SMALL_SECTOR_SIZE * sy);

    glColor3f(0, 0, 0);
    draw_quad(xres - (SMALL_RIGHT + 1.0f) * sy, (SMALL_TOP + 1.0f) * sy, (SMALL_SIDE + 2.0f) * sy,
              (SMALL_SIDE + 2.0f) * sy);
    glColor3f(1, 1, 1);
    draw_texture_region(&minimap_texture, xres - SMALL_RIGHT * sy, SMALL_TOP * sy, SMALL_SIDE * sy, SMALL_SIDE * sy,
                        v.x0 / 512.0f, v.z0 / 512.0f, 0.25f, 0.25f);
    hud_map_tracers(v);
    hud_map_objectives(v);
    hud_map_players(v);
}

void hud_maps_draw_big(float sy) {
    const float xres = (float)settings.xres;
    HudMapView  v = {false, (xres - (MAP_SIDE + 1.0f) * sy) / 2.0f, BIG_TOP * sy, sy};
    glColor3f(1, 1, 1);
    draw_texture_region(&minimap_texture, v.x0, v.z0, MAP_SIDE * sy, MAP_SIDE * sy, 0.0f, 0.0f, 1.0f, 1.0f);
    font_type = FONT_TERMINAL;
    for (int k = 0; k < 8; k++) {
        const char letter[2] = {(char)('A' + k), 0};
        const char digit[2] = {(char)('1' + k), 0};
        hud_draw_text_centred(letter, v.x0 + (32.0f + SECTOR * k) * sy, v.z0 + BIG_LABEL_SIZE * sy, BIG_LABEL_SIZE * sy);
        hud_draw_text_centred(digit, v.x0 - 8.0f * sy, v.z0 - (28.0f + SECTOR * k) * sy, BIG_LABEL_SIZE * sy);
    }
    font_type = FONT_FIXEDSYS;
    hud_map_tracers(v);
    hud_map_objectives(v);
    hud_map_players(v);
}
