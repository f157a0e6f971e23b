// bot_body: see bot_body.h.
#include "bot/bot_body.h"

#include "game/camera.h"
#include "game/command.h"
#include "game/game_state.h"
#include "game/shot.h"  // shot_eye
#include "net/wire.h"
#include "world/map.h"

#include <algorithm>
#include <cmath>

void body_read(BotBody* out) {
    const Player& p = players[local_player_id];
    out->position = coords_position_to_map(p.position.x, p.position.y, p.position.z);
    out->velocity = coords_direction_to_map(p.velocity.x, p.velocity.y, p.velocity.z);
    const Vec3f eye = shot_eye(p);
    out->eye = coords_position_to_map(eye.x, eye.y, eye.z);
    out->facing = coords_direction_to_map(p.facing.x, p.facing.y, p.facing.z);
    out->crouched = (p.input_keys & INPUT_CROUCH) != 0;
    out->airborne = p.airborne != 0;
    out->in_water = p.in_water != 0;
    out->tool = p.tool;
}

// The camera's direction d = (sin yaw sin pitch, cos pitch, cos yaw sin pitch) in game
// coordinates is (sin yaw sin pitch, cos yaw sin pitch, -cos pitch) on the map.
Vec3f body_direction(float yaw, float pitch) {
    return {std::sin(yaw) * std::sin(pitch), std::cos(yaw) * std::sin(pitch), -std::cos(pitch)};
}

void body_angles(Vec3f d, float* yaw, float* pitch) {
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (length <= 0.0f) {
        *yaw = camera.yaw;
        *pitch = camera.pitch;
        return;
    }
    float y = std::atan2(d.x, d.y);
    if (y < 0.0f)
        y += CAMERA_YAW_MAX;
    *yaw = y;
    *pitch = std::clamp(std::acos(std::clamp(-d.z / length, -1.0f, 1.0f)), CAMERA_PITCH_MIN, CAMERA_PITCH_MAX);
}

// The camera wraps its yaw at 6.283, a hair short of two pi: the turn is measured the same
// way, so asking for the difference lands on the angle asked for.
float body_turn_between(float a, float b) {
    float d = std::fmod(b - a, CAMERA_YAW_MAX);
    if (d > CAMERA_YAW_MAX / 2.0f)
        d -= CAMERA_YAW_MAX;
    if (d <= -CAMERA_YAW_MAX / 2.0f)
        d += CAMERA_YAW_MAX;
    return d;
}

float body_angle_between(Vec3f a, Vec3f b) {
    const float la = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    const float lb = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
    if (la <= 0.0f || lb <= 0.0f)
        return 0.0f;
    const float c = (a.x * b.x + a.y * b.y + a.z * b.z) / (la * lb);
    return std::acos(std::clamp(c, -1.0f, 1.0f));
}

float body_turn_towards(GameCommand* command, float yaw, float pitch, float rate, float dt) {
    const float dyaw = body_turn_between(camera.yaw, yaw);
    const float dpitch = pitch - camera.pitch;
    const float limit = std::max(0.0f, rate * dt);
    const float ty = std::clamp(dyaw, -limit, limit);
    const float tp = std::clamp(dpitch, -limit, limit);
    const Player& p = players[local_player_id];
    const bool  sights = camera.mode == CAMERA_FIRST_PERSON && p.tool == TOOL_GUN && (p.buttons & BUTTON_SECONDARY);
    const float factor = sights ? 2.0f : 1.0f;
    command->turn_yaw = ty * factor;
    command->turn_pitch = tp * factor;
    const float ly = dyaw - ty, lp = dpitch - tp;
    return std::sqrt(ly * ly + lp * lp);
}

bool body_cell_solid(int32_t x, int32_t y, int32_t z) {
    const MapCell g = map_cell_to_game(x, y, z);
    return map_is_solid(g.x, g.y, g.z);
}
