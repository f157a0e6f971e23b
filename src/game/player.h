// player: movement of every player the client knows, with the server's own deterministic
// rules (fixed 60 Hz step, block collision, climbing one-block steps, crouching, water drag,
// falls), the fall of dead bodies, the local player's per-frame control step and the
// smoothing of the other players' view directions.
//
// All movement arithmetic is 32-bit float in a fixed order: changing a constant's type or
// the order of operations breaks the agreement with the server.
//
// Main thread only. Every solidity query takes map_lock for reading for that one query; the
// map may change between the queries of a step. The step's sounds start here (sound.h, which
// takes its source list's mutex); every step also reports what it caused (PlayerMoveResult).
#pragma once

#include "base/coords.h"
#include "game/command.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------
constexpr double PHYSICS_TICK = 1.0 / 60.0;
constexpr float  PHYSICS_TICK_F = 0.016666668f;
constexpr float  PLAYER_HALF_WIDTH = 0.45f;
constexpr float  PLAYER_JUMP_VELOCITY = -0.36f;  // map coordinates: upward
constexpr float  PLAYER_SPEED_FACTOR = 0.53333336f;  // velocity to displacement per step
constexpr float  PLAYER_WATER_DEPTH = 61.0f;     // map z below which landing means water
constexpr float  PLAYER_CROUCH_DROP = 0.9f;

// What one movement step caused (bits of PlayerMoveResult::events).
enum {
    PLAYER_EVENT_JUMP       = 1 << 0,  // "wav/jump.wav"
    PLAYER_EVENT_WATERJUMP  = 1 << 1,  // "wav/waterjump.wav"
    PLAYER_EVENT_LAND       = 1 << 2,  // "wav/land.wav"
    PLAYER_EVENT_WATERLAND  = 1 << 3,  // "wav/waterland.wav"
    PLAYER_EVENT_FALLHURT   = 1 << 4,  // "wav/fallhurt.wav"
    PLAYER_EVENT_FOOTSTEP   = 1 << 5,  // "wav/footstep<n>.wav", n = footstep + 1
    PLAYER_EVENT_WADE       = 1 << 6,  // "wav/wade<n>.wav", n = footstep + 1
    PLAYER_EVENT_CLIMB      = 1 << 7,  // stepped up onto a block
    PLAYER_EVENT_STRIDE     = 1 << 8,  // stride_phase toggled
};

struct PlayerMoveResult {
    uint32_t events = 0;    // PLAYER_EVENT_* bits
    int      footstep = -1; // 0..3 with FOOTSTEP or WADE
};

// ---------------------------------------------------------------------------
// State (per run, never reset)
// ---------------------------------------------------------------------------
// Height (game y) at which the first-person view model is drawn; lags the eye vertically.
extern float view_model_height;

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------
// One movement step of a connected player. local: the local player in first person (its
// sounds are not positioned).
PlayerMoveResult player_move(int slot, bool local);

// One step of a dead player's body: gravity, and a bounce off blocks with 0.36 of its speed
// (the vertical part reversed).
void player_corpse_step(int slot);

// The local player's control step from the frame's command (first person, every variable
// step): the slot counts as alive and connected, the view model height follows the eye, and
// unless the chat line captures the keyboard the held keys become input_keys, with crouching,
// standing up and the jump request. The game step places the camera and samples the tools'
// buttons after it, then runs player_local_settle.
void player_local_control(const GameCommand* command);
// The end of the local control step: while the chat line captures the keyboard the player
// holds no key and no button; facing follows the camera's view direction (smoothed over
// step seconds).
void player_local_settle(float step, const GameCommand* command);

// Stands the slot up from a crouch when there is room (the body does not move while in
// the air). Returns false when there is no room. local: also raises view_model_height.
bool player_stand_up(int slot, bool local);

// Moves the players' facing_smooth towards their facing: every other player's, and the local
// player's too unless the camera is its first-person eye (that step smooths its own).
void player_smooth_facing(float step);

// Whether a point in map coordinates counts as blocked for movement: outside the map
// sideways or below the bottom blocked, above the top free, the water layer tested one up.
bool player_clip_point(float x, float y, float z);
