// shot: the hit test of a shot (the blocks first, then the posed body parts of the players)
// and the ray cast through the block grid that it and the building tools share.
//
// Pure queries: nothing is changed. Main thread only (reads players[], the camera record
// and the clock for the body poses); every block query takes map_lock for reading.
#pragma once

#include "base/coords.h"
#include "game/hitbox.h"
#include "net/wire.h"  // HIT_* body-part codes (the hit type of PacketHit)

#include <cstdint>

enum { SHOT_NOTHING = 0, SHOT_BLOCK = 1, SHOT_PLAYER = 2 };

struct ShotResult {
    uint8_t kind = SHOT_NOTHING;
    Vec3f   position = {0, 0, 0};  // the block's cell, or the player's position
    float   distance = 0.0f;       // along the ray
    int32_t previous[3] = {0, 0, 0};  // the empty cell before a hit block
    uint8_t player_id = 0;
    uint8_t part = 0;
};

// The nearest part of one player's hits (player_hit_test of hitbox.h): arms first, then the
// legs, torso and head replace it only when strictly nearer. Returns false when nothing was
// hit; part is a HIT_* code.
bool weapon_nearest_part(const PlayerHitResult* hits, uint8_t* part, float* distance);

enum RayMode { RAY_FIRST_SOLID = 0, RAY_BUILD = 1 };

struct RayCell {
    bool    found = false;
    int32_t cell[3] = {0, 0, 0};      // game coordinates
    int32_t previous[3] = {0, 0, 0};  // first-solid: the cell visited before it; build: the solid one
};

// Walks the cells crossed by origin .. origin + 128 * direction (game coordinates).
// First-solid: the first solid cell. Build: the empty cell before a solid one.
RayCell ray_cast_blocks(int mode, Vec3f origin, Vec3f direction);
// Build-mode ray from the camera along its view direction.
RayCell camera_pick_block();

// Blocks first, then the posed body parts (player_hit_test) of every other connected, alive,
// non-spectator player (shooter -1 excludes nobody). Distances are |direction| x the ray
// parameter.
ShotResult shot_test(Vec3f origin, Vec3f direction, float range, int shooter);
// From the slot's eye (raised 1.05 crouched, 1.1 standing) along the camera direction for the
// local player, else along its facing.
ShotResult shot_test_from_player(int slot, float range);

// The eye a player's shots start from: its eye raised 1.05 crouched, 1.1 standing.
Vec3f shot_eye(const Player& pl);
// The part of pl the ray meets first at clock now (weapon_nearest_part of its
// player_hit_test), and how far along the ray; false when it misses.
bool  shot_nearest_part(const Player& pl, const HitRay& ray, float now, uint8_t* part, float* distance);
