// camera: the camera record and its setters.
#include "game/camera.h"

#include <cmath>

// ---------------------------------------------------------------------------
// State (per run: never wiped, only moved by the events listed in the header)
// ---------------------------------------------------------------------------
static constexpr Camera CAMERA_START = {
    CAMERA_SPECTATOR,
    {CAMERA_START_X, CAMERA_START_Y, CAMERA_START_Z},
    CAMERA_START_YAW,
    CAMERA_START_PITCH,
    {0.0f, 0.0f, 0.0f},
    0,
    0,
    0.0f,
    {0.0f, 0.0f, 0.0f},
    {0.0f, 0.0f, 0.0f},
};

Camera camera = CAMERA_START;

bool camera_follow_any = false;

void camera_reset() {
    camera = CAMERA_START;
}

void camera_set_mode(int mode) {
    camera.mode = mode;
}

void camera_set_angles(float yaw, float pitch) {
    camera.yaw = yaw;
    camera.pitch = pitch;
}

void camera_set_position(float x, float y, float z) {
    camera.position = {x, y, z};
}

void camera_start_death(int follower, float dx, float dy, float dz) {
    camera.mode = CAMERA_DEATH;
    camera.follow_id = follower;
    camera.orbit_distance = 0.0f;
    const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    // A killer standing exactly at the camera gives no direction: drop the camera straight.
    if (!(length > 0.0f) || !std::isfinite(length)) {
        camera.throw_velocity = {0.0f, 0.0f, 0.0f};
        return;
    }
    const float k = CAMERA_DEATH_THROW_SPEED / length;
    camera.throw_velocity = {dx * k, dy * k, dz * k};
}

Vec3f camera_direction() {
    return {sinf(camera.yaw) * sinf(camera.pitch), cosf(camera.pitch), cosf(camera.yaw) * sinf(camera.pitch)};
}
