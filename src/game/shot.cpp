// shot: see shot.h.
#include "game/shot.h"

#include "base/coords.h"  // coords_float_to_int
#include "base/clock.h"
#include "game/camera.h"
#include "game/game_state.h"
#include "world/map.h"

#include <algorithm>
#include <cmath>

RayCell ray_cast_blocks(int mode, Vec3f o, Vec3f d) {
    RayCell     r;
    const float origin[3] = {o.x, o.y, o.z};
    const float dir[3] = {d.x, d.y, d.z};
    int32_t     cell[3], step[3];
    float       t_max[3], t_delta[3];
    for (int i = 0; i < 3; i++) {
        cell[i] = coords_float_to_int(std::floor(origin[i]));
        if (dir[i] > 0.0f) {
            step[i] = 1;
            t_delta[i] = 1.0f / dir[i];
            t_max[i] = ((float)cell[i] + 1.0f - origin[i]) / dir[i];
        } else if (dir[i] < 0.0f) {
            step[i] = -1;
            t_delta[i] = -1.0f / dir[i];
            t_max[i] = ((float)cell[i] - origin[i]) / dir[i];
        } else {
            step[i] = 0;
            t_delta[i] = INFINITY;
            t_max[i] = INFINITY;
        }
    }
    int32_t prev[3] = {cell[0], cell[1], cell[2]};
    float   t = 0.0f;
    // The segment ends at t = 128; each iteration crosses one cell boundary.
    for (int guard = 0; guard < 3 * 130 * 4 && t <= 128.0f; guard++) {
        if (cell[0] < 0 || cell[0] >= MAP_SIZE_X || cell[2] < 0 || cell[2] >= MAP_SIZE_Y || cell[1] < 0)
            return r;
        if (map_is_solid(cell[0], cell[1], cell[2])) {
            if (mode == RAY_FIRST_SOLID) {
                r.found = true;
                for (int i = 0; i < 3; i++)
                    r.cell[i] = cell[i], r.previous[i] = prev[i];
                return r;
            }
            // Build mode: the empty cell in front of the face, if there is one.
            const bool at_start = prev[0] == cell[0] && prev[1] == cell[1] && prev[2] == cell[2];
            if (!at_start && !map_is_solid(prev[0], prev[1], prev[2])) {
                r.found = true;
                for (int i = 0; i < 3; i++)
                    r.cell[i] = prev[i], r.previous[i] = cell[i];
                return r;
            }
        }
        const int axis = (t_max[0] < t_max[1]) ? (t_max[0] < t_max[2] ? 0 : 2) : (t_max[1] < t_max[2] ? 1 : 2);
        if (!std::isfinite(t_max[axis]))
            return r;
        for (int i = 0; i < 3; i++)
            prev[i] = cell[i];
        t = t_max[axis];
        cell[axis] += step[axis];
        t_max[axis] += t_delta[axis];
    }
    return r;
}

RayCell camera_pick_block() { return ray_cast_blocks(RAY_BUILD, camera.position, camera_direction()); }

bool weapon_nearest_part(const PlayerHitResult* h, uint8_t* part, float* distance) {
    const struct {
        const PlayerHitPart* entry;
        uint8_t              code;
    } order[] = {{&h->arms, HIT_ARMS}, {&h->leg_1, HIT_LEGS}, {&h->leg_2, HIT_LEGS}, {&h->torso, HIT_TORSO},
                 {&h->head, HIT_HEAD}};
    bool found = false;
    for (const auto& o : order) {
        if (!o.entry->hit)
            continue;
        if (!found || o.entry->distance < *distance) {
            *part = o.code;
            *distance = o.entry->distance;
            found = true;
        }
    }
    return found;
}

bool shot_nearest_part(const Player& pl, const HitRay& ray, float now, uint8_t* part, float* distance) {
    PlayerHitResult hits = {};
    player_hit_test(&pl, &ray, now, &hits);
    return weapon_nearest_part(&hits, part, distance);
}

// Where the ray enters the unit cell, as a ray parameter; false when it misses it.
static bool cell_entry(Vec3f o, Vec3f d, const int32_t cell[3], float* t_enter) {
    const float origin[3] = {o.x, o.y, o.z}, dir[3] = {d.x, d.y, d.z};
    float       lo = -INFINITY, hi = INFINITY;
    for (int i = 0; i < 3; i++) {
        const float a = (float)cell[i], b = (float)cell[i] + 1.0f;
        if (dir[i] == 0.0f) {
            if (origin[i] < a || origin[i] > b)
                return false;
            continue;
        }
        float t0 = (a - origin[i]) / dir[i], t1 = (b - origin[i]) / dir[i];
        if (t0 > t1)
            std::swap(t0, t1);
        lo = std::max(lo, t0);
        hi = std::min(hi, t1);
    }
    *t_enter = lo;
    return lo < hi;
}

ShotResult shot_test(Vec3f o, Vec3f d, float range, int shooter) {
    ShotResult  r;
    const float dlen = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    float       best = INFINITY;
    const RayCell cell = ray_cast_blocks(RAY_FIRST_SOLID, o, d);
    if (cell.found) {
        const float cx = (float)cell.cell[0] - o.x, cy = (float)cell.cell[1] - o.y, cz = (float)cell.cell[2] - o.z;
        float       t;
        if (cx * cx + cy * cy + cz * cz < range * range && cell_entry(o, d, cell.cell, &t)) {
            r.kind = SHOT_BLOCK;
            r.position = {(float)cell.cell[0], (float)cell.cell[1], (float)cell.cell[2]};
            r.distance = dlen * t;
            for (int i = 0; i < 3; i++)
                r.previous[i] = cell.previous[i];
            best = r.distance;
        }
    }
    const HitRay ray = {o, d};
    const float  now = clock_now();
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player& pl = players[i];
        if (!pl.connected || !pl.alive || i == shooter || pl.team == TEAM_SPECTATOR)
            continue;
        const float hx = pl.position.x - o.x, hz = pl.position.z - o.z;
        if (std::sqrt(hx * hx + hz * hz) >= range)
            continue;
        uint8_t part;
        float   distance;
        if (shot_nearest_part(pl, ray, now, &part, &distance) && distance < best) {
            best = distance;
            r.kind = SHOT_PLAYER;
            r.position = pl.position;
            r.distance = distance;
            r.player_id = (uint8_t)i;
            r.part = part;
        }
    }
    return r;
}

Vec3f shot_eye(const Player& pl) {
    const float raise = (pl.input_keys & INPUT_CROUCH) ? CAMERA_EYE_CROUCHED : CAMERA_EYE_STANDING;
    return {pl.eye.x, pl.eye.y + raise, pl.eye.z};
}

ShotResult shot_test_from_player(int slot, float range) {
    const Player& pl = players[slot & 0xFF];
    const Vec3f   dir = (slot == local_player_id) ? camera_direction() : pl.facing;
    return shot_test(shot_eye(pl), dir, range, slot);
}
