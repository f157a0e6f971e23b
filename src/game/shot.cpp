// shot: see shot.h.
#include "game/shot.h"

#include "base/coords.h"  // coords_float_to_int
#include "game/camera.h"
#include "game/game_state.h"
#include "game/outbox.h"
#include "game/particle.h"
#include "game/pose.h"
#include "sound/sound.h"
#include "world/map.h"

#include <algorithm>
#include <cmath>

// Per map: reset by shot_reset (session_reset(SESSION_MAP)).
ShotState shot_state;

// The spread seed goes back to its initial value with the rest, so each map starts the same spread
// sequence.
void shot_reset() { shot_state = ShotState{}; }

// ===========================================================================
// [SECTION] Block grid
// ===========================================================================
RayCell ray_cast_blocks(int mode, Vec3f o, Vec3f d) {
    RayCell     r;
    const float origin[3] = {o.x, o.y, o.z};
    const float dir[3] = {d.x, d.y, d.z};
    int32_t     cell[3], step[3];
    float       t_max[3], t_delta[3];
    for (int i = 0; i < 3; i++) {
        // Floor rounds towards negative infinity, so -0.5 falls in cell -1 and is refused by the
        // bounds test instead of landing in cell 0.
        cell[i] = coords_float_to_int(std::floor(origin[i]));
        // t_max is the ray parameter at the next boundary on this axis, t_delta the parameter
        // needed to cross a whole cell. From 2.25 with a direction of 0.5, the first boundary is
        // at 1.5 and the others follow every 2.
        if (dir[i] > 0.0f) {
            step[i] = 1;
            t_delta[i] = 1.0f / dir[i];
            t_max[i] = ((float)cell[i] + 1.0f - origin[i]) / dir[i];
        } else if (dir[i] < 0.0f) {
            step[i] = -1;
            t_delta[i] = -1.0f / dir[i];
            t_max[i] = ((float)cell[i] - origin[i]) / dir[i];
        } else {
            // An infinite t_max keeps an axis the ray does not move along from being chosen while
            // another one is finite.
            step[i] = 0;
            t_delta[i] = INFINITY;
            t_max[i] = INFINITY;
        }
    }
    // Equal to cell until the first step; the build mode uses that to tell that the ray is still
    // in its starting cell.
    int32_t prev[3] = {cell[0], cell[1], cell[2]};
    float   t = 0.0f;
    // The segment ends at t = 128; each iteration crosses one cell boundary.
    for (int guard = 0; guard < 3 * 130 * 4 && t <= 128.0f; guard++) {
        // Nothing is found once the ray leaves the sides or the bottom. There is no upper limit,
        // so a ray from above the map can still come down into it.
        if (cell[0] < 0 || cell[0] >= MAP_SIZE_X || cell[2] < 0 || cell[2] >= MAP_SIZE_Y || cell[1] < 0)
            return r;
        if (map_is_solid(cell[0], cell[1], cell[2])) {
            // The starting cell counts here: a ray that begins inside a block returns that block,
            // with previous equal to cell.
            if (mode == RAY_FIRST_SOLID) {
                r.found = true;
                for (int i = 0; i < 3; i++)
                    r.cell[i] = cell[i], r.previous[i] = prev[i];
                return r;
            }
            // Build mode: the empty cell in front of the face, if there is one.
            const bool at_start = prev[0] == cell[0] && prev[1] == cell[1] && prev[2] == cell[2];
            // A ray that starts inside solid ground goes on until it meets a block with an empty
            // cell before it.
            if (!at_start && !map_is_solid(prev[0], prev[1], prev[2])) {
                r.found = true;
                // The roles are swapped compared with RAY_FIRST_SOLID: cell is the empty cell to
                // build in, previous the solid one behind it.
                for (int i = 0; i < 3; i++)
                    r.cell[i] = prev[i], r.previous[i] = cell[i];
                return r;
            }
        }
        // Takes the axis whose boundary comes first; ties go to the later axis, so a ray through a
        // corner still steps one axis at a time.
        const int axis = (t_max[0] < t_max[1]) ? (t_max[0] < t_max[2] ? 0 : 2) : (t_max[1] < t_max[2] ? 1 : 2);
        // With a zero direction all three are infinite: the starting cell has been tested and
        // there is nowhere to go.
        if (!std::isfinite(t_max[axis]))
            return r;
        // Copied before the step, so prev and cell differ by one on a single axis, which
        // identifies the face that was crossed.
        for (int i = 0; i < 3; i++)
            prev[i] = cell[i];
        t = t_max[axis];
        cell[axis] += step[axis];
        t_max[axis] += t_delta[axis];
    }
    return r;
}

RayCell camera_pick_block() { return ray_cast_blocks(RAY_BUILD, camera.position, camera_direction()); }

void shot_cell(const ShotResult& s, int32_t out[3]) {
    out[0] = coords_float_to_int(s.position.x);
    out[1] = coords_float_to_int(s.position.y);
    out[2] = coords_float_to_int(s.position.z);
}

// ===========================================================================
// [SECTION] Shots
// ===========================================================================
int shot_spread_next() {
    // A linear congruential generator: unsigned arithmetic wraps, and bits 16 to 30 give 0 to
    // 32767, as the low bits of such a generator repeat quickly.
    shot_state.spread_seed = shot_state.spread_seed * 214013u + 2531011u;
    return (int)((shot_state.spread_seed >> 16) & 0x7FFF);
}

Vec3f shot_spread(Vec3f facing, float a) {
    Vec3f     dir = facing;
    // The difference of two draws favours small offsets; a difference of 16383 moves x by exactly
    // a, and the extremes are about twice that. The draws are taken in a fixed order, so the same
    // seed repeats the same spread. The result is not normalised again.
    const int r1 = shot_spread_next(), r2 = shot_spread_next();
    dir.x += a * (float)(r1 - r2) / 16383.0f;
    const int r3 = shot_spread_next(), r4 = shot_spread_next();
    dir.y += a * (float)(r3 - r4) / 16383.0f;
    const int r5 = shot_spread_next(), r6 = shot_spread_next();
    dir.z += a * (float)(r5 - r6) / 16383.0f;
    return dir;
}

bool shot_nearest_hit(const PlayerHitResult* h, uint8_t* part, float* distance) {
    const struct {
        const PlayerHitPart* entry;
        uint8_t              code;
    } order[] = {{&h->arms, HIT_ARMS}, {&h->leg_1, HIT_LEGS}, {&h->leg_2, HIT_LEGS}, {&h->torso, HIT_TORSO},
                 {&h->head, HIT_HEAD}};
    bool found = false;
    for (const auto& o : order) {
        if (!o.entry->hit)
            continue;
        // found is tested first because *distance may be unset until a part is hit. The strict
        // comparison lets the earlier entry in order win a tie, so the head yields to every other
        // part at equal distance.
        if (!found || o.entry->distance < *distance) {
            *part = o.code;
            *distance = o.entry->distance;
            found = true;
        }
    }
    return found;
}

bool shot_nearest_part(const PlayerPose* pose, const HitRay& ray, uint8_t* part, float* distance) {
    PlayerHitResult hits = {};
    player_hit_test(pose, &ray, &hits);
    return shot_nearest_hit(&hits, part, distance);
}

// The slot whose nearest part the ray meets first, nearer than best, among the connected,
// alive, non-spectator players that counts(slot) lets in; -1 for none. The bodies are where
// this frame's poses put them.
template <typename F>
static int nearest_player(const HitRay& ray, float best, F&& counts, uint8_t* part, float* distance) {
    int found = -1;
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player& pl = players[i];
        if (!pl.connected || !pl.alive || pl.team == TEAM_SPECTATOR || !counts(i) || !pose_of(i)->posed)
            continue;
        uint8_t p;
        float   d;
        // d is read only after a hit has set it. At equal distance the lower slot keeps the hit,
        // and a block passed in as best wins over a player.
        if (shot_nearest_part(pose_of(i), ray, &p, &d) && d < best) {
            best = d;
            found = i;
            *part = p;
            *distance = d;
        }
    }
    return found;
}

// Where the ray enters the unit cell, as a ray parameter; false when it misses it.
static bool cell_entry(Vec3f o, Vec3f d, const int32_t cell[3], float* t_enter) {
    const float origin[3] = {o.x, o.y, o.z}, dir[3] = {d.x, d.y, d.z};
    // lo and hi bound the stretch of the ray inside the slabs of all axes handled so far. From (0,
    // 0.5, 0.5) along (2, 0, 0), cell (3, 0, 0) gives 1.5 to 2.
    float       lo = -INFINITY, hi = INFINITY;
    for (int i = 0; i < 3; i++) {
        const float a = (float)cell[i], b = (float)cell[i] + 1.0f;
        // Parallel to this pair of faces the ray is either between them for its whole length or
        // never; dividing by zero is avoided.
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
    // A ray that only touches an edge or corner has lo equal to hi and counts as a miss.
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
        // The range is measured to the cell's lowest corner, not to the point of entry, and
        // compared as squares.
        if (cx * cx + cy * cy + cz * cz < range * range && cell_entry(o, d, cell.cell, &t)) {
            r.kind = SHOT_BLOCK;
            r.position = {(float)cell.cell[0], (float)cell.cell[1], (float)cell.cell[2]};
            // t counts in lengths of d, so dlen turns it into a distance that can be compared with
            // the players': t = 1.5 with a d of length 2 is 3.
            r.distance = dlen * t;
            for (int i = 0; i < 3; i++)
                r.previous[i] = cell.previous[i];
            // The block's distance becomes the limit for the player search, so a player behind it
            // is not hit.
            best = r.distance;
        }
    }
    const HitRay ray = {o, d};
    uint8_t      part = 0;
    float        distance = 0.0f;
    const int    victim = nearest_player(ray, best, [&](int i) {
        const float hx = players[i].position.x - o.x, hz = players[i].position.z - o.z;
        // The range to a player is horizontal only; height does not count.
        return i != shooter && std::sqrt(hx * hx + hz * hz) < range;
    }, &part, &distance);
    if (victim >= 0) {
        r.kind = SHOT_PLAYER;
        // The victim's own position, not the point that was hit. previous may still hold values
        // from a block behind the victim, so it applies to SHOT_BLOCK only.
        r.position = players[victim].position;
        r.distance = distance;
        r.player_id = (uint8_t)victim;
        r.part = part;
    }
    return r;
}

Vec3f shot_eye(const Player& pl) {
    const float raise = (pl.input_keys & INPUT_CROUCH) ? CAMERA_EYE_CROUCHED : CAMERA_EYE_STANDING;
    return {pl.eye.x, pl.eye.y + raise, pl.eye.z};
}

ShotResult shot_test_from_player(int slot, float range) {
    const Player& pl = players[slot & 0xFF];
    // The local player shoots where the camera looks, everyone else along their replicated facing.
    const Vec3f   dir = (slot == local_player_id) ? camera_direction() : pl.facing;
    return shot_test(shot_eye(pl), dir, range, slot);
}

void shot_crosshair_update(bool (*visible)(int slot)) {
    // Cleared first, so that finding nobody leaves -1. The part and distance then keep their old
    // values and count only with a player set.
    shot_state.crosshair_player = -1;
    const HitRay ray = {camera.position, camera_direction()};
    // A followed player seen from its own eyes has the view ray start inside its head: it
    // would always be the target.
    const bool eye_view = (camera.mode == CAMERA_SPECTATOR || camera.mode == CAMERA_THIRD_PERSON) && camera.follow_eye;
    uint8_t    part = 0;
    float      distance = 0.0f;
    const int  target = nearest_player(ray, INFINITY, [&](int i) {
        // Blocks do not take part in this search, so hiding a player behind one is up to visible;
        // a null visible lets everyone through.
        return i != local_player_id && (!visible || visible(i)) && !(eye_view && i == camera.follow_id);
    }, &part, &distance);
    if (target < 0)
        return;
    shot_state.crosshair_player = target;
    shot_state.crosshair_part = part;
    shot_state.crosshair_distance = distance;
}

// ===========================================================================
// [SECTION] Effects of a hit
// ===========================================================================
float shot_blood_offset(uint8_t part) {
    switch (part) {
    case HIT_HEAD: return 1.0f;
    case HIT_ARMS: return 0.25f;
    case HIT_LEGS: return -1.0f;
    default: return 0.0f;
    }
}

void shot_blood(uint8_t victim, uint8_t part) {
    const Player& v = players[victim];
    const float   at[3] = {v.eye.x, v.eye.y + shot_blood_offset(part), v.eye.z};
    particle_burst(PARTICLE_BLOOD_COLOR, at, 3.5f, 0.4f);
}

void shot_report_hit(uint8_t victim, uint8_t hit_type, float now) {
    // Sent for every hit, before the test below, which limits only the marker and the sound.
    outbox_hit(victim, hit_type);
    // The pellets of one shot share its clock: they make one marker and one sound, a
    // headshot among them the headshot's.
    const bool same_shot = local_player.hit_time == now;
    // With torso, head, torso in one shot, the first plays the hit sound, the head replaces it as
    // the headshot, and the last returns here.
    if (same_shot && (hit_type != HIT_HEAD || local_player.hit_part == HIT_HEAD))
        return;
    local_player.hit_time = now;
    local_player.hit_part = hit_type;
    sound_play_local(hit_type == HIT_HEAD ? SOUND_HEADSHOT : SOUND_HIT);
}

void shot_chips(const int32_t cell[3]) {
    // The middle of the cell: (3, 4, 5) gives (3.5, 4.5, 5.5).
    const float centre[3] = {(float)cell[0] + 0.5f, (float)cell[1] + 0.5f, (float)cell[2] + 0.5f};
    particle_block_hit(map_color(cell[0], cell[1], cell[2]), centre);
}
