// overlay: see overlay.h.
#include "render/overlay.h"

#include "game/camera.h"
#include "base/settings.h"
#include "game/game_state.h"
#include "render/matrix.h"
#include "render/model.h"
#include "net/network.h"
#include "render/player_render.h"
#include "render/world_light.h"

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

// Draws voxel models over the world: overlay_render_3d sets a narrow depth range, its own
// projection, an identity view and a neutral light, then runs the helpers that the menu, the
// raised tool and the objective call for. Each helper restarts matrix_model from identity, places
// its model and ends in kv6_draw, directly or through player_draw_figure. Transforms reach the
// model in reverse order of the calls, so centring is written after the spin. View and depth range
// are put back at the end; the projection stays as set here.
static const float OVERLAY_FOV = 1.2217305f;  // 70 degrees
static const float OVERLAY_RAD_TO_DEG = 57.29577951f;
static const float OVERLAY_OBJECTIVE_RANGE_SQUARED = 400.0f;

// Moves the middle of the model's box to the origin.
static void overlay_centre(const Kv6Model* m) {
    // Height is z in a model's own axes but y in the matrix, hence the swapped terms. Sizes and
    // pivots count voxels; the scale turns them into world units.
    matrix_translate(&matrix_model, m->scale * (m->xpivot - m->xsiz * 0.5f), m->scale * (m->zpivot - m->zsiz * 0.5f),
                     m->scale * (m->ypivot - m->ysiz * 0.5f));
}

static void overlay_draw(Kv6Model* m, uint8_t team) {
    matrix_load_modelview();
    kv6_draw(m, team);
}

static void overlay_tool_bar(const Player* local, float now) {
    // The slot index is compared with the tool number below, so this order must match the tool
    // values. A null slot leaves a gap and the others keep their places.
    Kv6Model* slots[4] = {&model_spade, nullptr, nullptr, nullptr};
    if (local_player.blocks > 0)
        slots[1] = model_block_in(local->block_color);
    // A gun with only reserve ammunition still shows. The fallback argument turns an unknown
    // weapon value into the rifle.
    if (local_player.ammo + local_player.ammo_reserve > 0)
        slots[2] = model_weapon(local->weapon, 1);
    if (local_player.grenades > 0)
        slots[3] = &model_grenade;
    for (int k = 0; k < 4; k++) {
        if (!slots[k])
            continue;
        const bool held = local->tool == k;
        matrix_set_identity(&matrix_model);
        // Slots lie 1.5 apart around the middle: x is -2.25, -0.75, 0.75 and 2.25.
        matrix_translate(&matrix_model, -2.25f + 1.5f * (float)k, held ? -2.0f : -1.5f, -6.0f);
        matrix_rotate_degrees(&matrix_model, now * 57.4f, 0.0f, 1.0f, 0.0f);
        overlay_centre(slots[k]);
        if (held)
            matrix_scale_uniform(&matrix_model, 1.5f);
        overlay_draw(slots[k], local->team);
    }
}

static void overlay_team_figures(float now) {
    static const float X[2] = {-1.4f, 1.4f};
    static const float TURN[2] = {-1.1780972f, -1.9634954f};
    for (int team = 0; team < 2; team++) {
        // A throwaway player lets the menu reuse the normal figure drawing. Its zeroed position
        // leaves the placing to matrix_model.
        Player figure;
        memset(&figure, 0, sizeof(figure));
        figure.alive = 1;
        figure.team = (uint8_t)team;
        figure.facing = {1.0f, 0.0f, 0.0f};
        figure.facing_smooth = {1.0f, 0.0f, 0.0f};
        figure.dig_time = FLT_MAX;
        matrix_set_identity(&matrix_model);
        matrix_translate(&matrix_model, X[team], -2.0f, -3.0f);
        matrix_rotate_degrees(&matrix_model, TURN[team] * OVERLAY_RAD_TO_DEG, 0.0f, 1.0f, 0.0f);
        // PLAYERS_MAX lies outside the ids player_draw_body accepts as intel carriers, so a menu
        // figure never wears an intel.
        player_draw_figure(&figure, PLAYERS_MAX, now);
    }
}

static Kv6Model* const OVERLAY_GUNS[3] = {&model_semi, &model_smg, &model_shotgun};

void overlay_weapon_layout(int w, int h, OverlayWeaponSlot out[3]) {
    const float aspect = h > 0 ? (float)w / (float)h : 1.0f;
    const float half_height = tanf(OVERLAY_FOV * 0.5f);  // per unit of depth
    float       sweep = 0.0f, tall = 0.0f;
    for (const Kv6Model* m : OVERLAY_GUNS) {
        // Spinning about its vertical axis, a box sweeps a circle as wide as the diagonal of its
        // base. The largest gun sets the limit for all three.
        sweep = std::max(sweep, m->scale * sqrtf((float)(m->xsiz * m->xsiz + m->ysiz * m->ysiz)));
        tall = std::max(tall, m->scale * (float)m->zsiz);
    }
    // The columns are a quarter of the window width apart, half_height * aspect / 2 per
    // unit of depth; the classic distance unless the guns would crowd each other there.
    const float spacing_per_depth = half_height * aspect * 0.5f;
    // Each term solves a size limit for depth: sweep within 85 percent of a column gap, height
    // within a quarter of the window. At 800 x 600 half_height is about 0.70 and spacing_per_depth
    // 0.467, so at depth 3.25 the outer guns stand at x -1.52 and 1.52; a sweep above 1.29 or a
    // height above 1.14 pushes all three back.
    const float depth = std::max({3.25f, sweep / (0.85f * spacing_per_depth), tall / (0.5f * half_height)});
    for (int i = 0; i < 3; i++) {
        out[i].x = (float)(i - 1) * spacing_per_depth * depth;
        out[i].y = 0.05f * half_height * depth;
        out[i].z = -depth;
        out[i].sweep = sweep;
    }
}

static void overlay_weapons(uint8_t team, float now) {
    OverlayWeaponSlot slots[3];
    overlay_weapon_layout(settings.xres, settings.yres, slots);
    for (int i = 0; i < 3; i++) {
        matrix_set_identity(&matrix_model);
        matrix_translate(&matrix_model, slots[i].x, slots[i].y, slots[i].z);
        matrix_rotate_degrees(&matrix_model, now * 90.0f, 0.0f, 1.0f, 0.0f);
        overlay_centre(OVERLAY_GUNS[i]);
        overlay_draw(OVERLAY_GUNS[i], team);
    }
}

// The objective the local player carries (the enemy intel) or stands at (a territory).
static void overlay_objective(const Player* local, float now) {
    Kv6Model* m = nullptr;
    uint8_t   team = 0;
    if (game_state.mode == GAMEMODE_CTF) {
        const CtfStateWire& ctf = game_state.ctf;
        // The carrier id counts only while the held bit is set. The intel keeps its own team's
        // colour, not the carrier's.
        if (local->team == TEAM_1 && (ctf.carried & INTEL_TEAM_2_HELD) && ctf.team_2_intel.carrier_id == local_player_id) {
            m = &model_intel;
            team = TEAM_2;
        } else if (local->team == TEAM_2 && (ctf.carried & INTEL_TEAM_1_HELD) &&
                   ctf.team_1_intel.carrier_id == local_player_id) {
            m = &model_intel;
            team = TEAM_1;
        }
    } else if (game_state.mode == GAMEMODE_TC) {
        const int count = game_state.tc.territory_count < TERRITORIES_MAX ? game_state.tc.territory_count
                                                                          : TERRITORIES_MAX;
        // The first territory in range wins, even when a later one is nearer.
        for (int i = 0; i < count && !m; i++) {
            const TerritoryWire& t = game_state.tc.territories[i];
            const MapPoint       at = game_state_territory_position(t);
            // Map z grows downwards and map y is the world's z: map z 60 is compared at height 3.
            const float dx = at.x - local->position.x, dy = (63.0f - at.z) - local->position.y, dz = at.y - local->position.z;
            if (dx * dx + dy * dy + dz * dz <= OVERLAY_OBJECTIVE_RANGE_SQUARED) {
                m = &model_cp;
                team = t.team;
            }
        }
    }
    if (!m)
        return;
    const int w = settings.xres, h = settings.yres;
    matrix_set_identity(&matrix_model);
    matrix_translate(&matrix_model, 0.0f, -(m->zsiz * 0.5f + m->zpivot) * m->scale, -10.0f);
    matrix_rotate_degrees(&matrix_model, now * 90.0f, 0.0f, 1.0f, 0.0f);
    // Shifting a full-size viewport moves the picture without changing its aspect. At 800 x 600
    // the offset is (-320, 120), so the spin axis lands at pixel column 80.
    glViewport((GLint)(-0.4f * (float)w), (GLint)(0.2f * (float)h), w, h);
    overlay_draw(m, team);
    glViewport(0, 0, w, h);
}

void overlay_render_3d(const OverlayInput* input, float now) {
    if (input->map_loading)
        return;
    const int       w = settings.xres, h = settings.yres;
    const glm::mat4 saved_view = matrix_view;
    // Until the reset below, depths land in the nearest twentieth of the buffer: world surfaces
    // deeper than 0.05 cannot hide the models, which still sort among themselves.
    glDepthRange(0.0, 0.05);
    matrix_projection = glm::perspective(OVERLAY_FOV, h > 0 ? (float)w / (float)h : 1.0f, 0.1f, 128.0f);
    matrix_load_projection();
    matrix_set_identity(&matrix_view);
    world_set_model_light(-1, -1, -1);  // the neutral level: these models are not in the world

    const Player* local = &players[local_player_id];
    if (camera.mode == CAMERA_FIRST_PERSON && local->raising)
        overlay_tool_bar(local, now);
    if (input->menu == OVERLAY_MENU_TEAM)
        overlay_team_figures(now);
    if (input->menu == OVERLAY_MENU_WEAPON)
        overlay_weapons(network_joined() ? local->team : input->pending_team, now);
    overlay_objective(local, now);

    matrix_set_identity(&matrix_model);
    matrix_view = saved_view;
    glDepthRange(0.0, 1.0);
}
