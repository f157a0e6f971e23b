// bot_body: the bot's own player as its brain reads it, in the planner's map coordinates
// (x, y horizontal, z counted down), and the view as angles: where the body stands and
// how it moves, where its eye and its facing point, the direction of a yaw and pitch and
// back, and the command's turn towards a wanted view at a limited rate.
//
// The game keeps positions in game coordinates (y up); the planner and the server's
// objects use map coordinates. Everything the bots' modules reason about goes through here,
// so each value is converted once.
//
// Reads players[local_player_id] and the camera record; no state of its own. Main thread.
#pragma once

#include "base/coords.h"

#include <cstdint>

struct GameCommand;

// The local player this frame, in map coordinates.
struct BotBody {
    Vec3f   position;     // the player's position (at rest 2.25 above its floor, crouched 1.35)
    Vec3f   velocity;     // blocks per 1/32 s
    Vec3f   eye;          // where its shots and strokes start (the camera in first person)
    Vec3f   facing;       // the facing the movement and the shots use (it lags the view)
    bool    crouched;
    bool    airborne;
    bool    in_water;
    uint8_t tool;
};
void body_read(BotBody* out);

// Map direction <-> camera angles (yaw 0..6.283 about the vertical; pitch from straight up,
// 1.5708 level, larger looking down). body_direction of a zero vector is straight ahead.
Vec3f body_direction(float yaw, float pitch);
void  body_angles(Vec3f direction, float* yaw, float* pitch);
// The signed shortest turn from a to b, radians in (-pi, pi].
float body_turn_between(float a, float b);
// The angle between two directions (0..pi), 0 when either has no length.
float body_angle_between(Vec3f a, Vec3f b);

// The command's turn from the camera's view towards (yaw, pitch), by at most rate x dt
// radians in each axis (the turn the game halves through the sights is asked twice as far).
// Returns the angle still left after this turn.
float body_turn_towards(GameCommand* command, float yaw, float pitch, float rate, float dt);

// Map cell (x, y, z) solid, through the game's map (reader lock).
bool body_cell_solid(int32_t x, int32_t y, int32_t z);
