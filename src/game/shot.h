// shot: the hit test of a shot (the blocks first, then the posed body parts of the players),
// the ray cast through the block grid that it and the building tools share, the spread of a
// pellet, the player nearest along a ray (a shot's victim, the crosshair's target) and the
// effects a hit makes (blood, chips of a block).
//
// The queries change nothing. Main thread only (reads players[], the camera record and this
// frame's poses, pose.h); every block query takes map_lock for reading. The spread
// generator and the crosshair are this module's state (per map); the effects append
// particles under their list's mutex and start sounds, and a hit the local player reports
// marks local_player for the HUD.
#pragma once

#include "base/coords.h"
#include "game/hitbox.h"
#include "net/wire.h"  // HIT_* body-part codes (the hit type of PacketHit)

#include <cstdint>

struct Player;
struct PlayerPose;

enum { SHOT_NOTHING = 0, SHOT_BLOCK = 1, SHOT_PLAYER = 2 };

constexpr float SHOT_RANGE = 128.0f;

struct ShotResult {
    uint8_t kind = SHOT_NOTHING;
    Vec3f   position = {0, 0, 0};  // the block's cell, or the player's position
    float   distance = 0.0f;       // along the ray
    int32_t previous[3] = {0, 0, 0};  // the empty cell before a hit block
    uint8_t player_id = 0;
    uint8_t part = 0;
};

// ===========================================================================
// [SECTION] State (per map: reset by shot_reset)
// ===========================================================================
struct ShotState {
    uint32_t spread_seed = 1;
    int      crosshair_player = -1;  // nearest player part under the view ray, or -1
    uint8_t  crosshair_part = 0;
    float    crosshair_distance = 0.0f;
};
extern ShotState shot_state;

// The spread sequence starts again and nobody is under the crosshair. At every map start
// (session_reset).
void shot_reset();

// ===========================================================================
// [SECTION] Block grid
// ===========================================================================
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

// The game cell a block hit names (its position, truncated).
void shot_cell(const ShotResult& hit, int32_t out[3]);

// ===========================================================================
// [SECTION] Shots
// ===========================================================================
// The next value 0..32767 of the spread generator.
int shot_spread_next();
// One pellet's direction: facing with the spread a added to x, y and z in turn, each from two
// values of the spread generator.
Vec3f shot_spread(Vec3f facing, float a);

// The nearest part of one player's hits (player_hit_test of hitbox.h): arms first, then the
// legs, torso and head replace it only when strictly nearer. Returns false when nothing was
// hit; part is a HIT_* code.
bool shot_nearest_hit(const PlayerHitResult* hits, uint8_t* part, float* distance);
// The part of a posed player the ray meets first, and how far along the ray; false when it
// misses.
bool shot_nearest_part(const PlayerPose* pose, const HitRay& ray, uint8_t* part, float* distance);

// Blocks first, then the body parts, as this frame's poses place them, of every other
// connected, alive, non-spectator player within range horizontally (shooter -1 excludes nobody). Distances are |direction|
// x the ray parameter.
ShotResult shot_test(Vec3f origin, Vec3f direction, float range, int shooter);
// From the slot's eye along the camera direction for the local player, else along its facing.
ShotResult shot_test_from_player(int slot, float range);

// The eye a player's shots start from: its eye raised CAMERA_EYE_CROUCHED or
// CAMERA_EYE_STANDING.
Vec3f shot_eye(const Player& pl);

// The nearest remote player part under the camera's view ray into shot_state's crosshair
// (visible(slot) says which players count; null: all). A player followed from its own eyes
// is never the target.
void shot_crosshair_update(bool (*visible)(int slot));

// ===========================================================================
// [SECTION] Effects of a hit
// ===========================================================================
// Height of a blood spray above the victim's eye, by body part.
float shot_blood_offset(uint8_t part);
// Eight blood cubes at the victim's eye, raised for the part hit.
void shot_blood(uint8_t victim, uint8_t part);
// The chips of a block that a hit leaves standing, in its colour at its centre.
void shot_chips(const int32_t cell[3]);
// The local player hit victim at clock now (hit_type: a body part HIT_* or HIT_SPADE): the
// server is told (outbox_hit), the HUD's hit marker starts (local_player.hit_time and
// hit_part) and the player hears it at the listener, a headshot by a sound of its own
// (SOUND_HEADSHOT, else SOUND_HIT), so that a hit is felt before any kill confirms it.
void shot_report_hit(uint8_t victim, uint8_t hit_type, float now);
