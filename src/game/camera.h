// camera: the one camera of the program as a record, its five modes and the setters that
// other modules use to place it (the local player's spawn, the kill that throws the death
// camera). Its movement, view matrix, frustum and mouse look are camera_motion's.
//
// The view direction is d = (sin(yaw) sin(pitch), cos(pitch), cos(yaw) sin(pitch)), up is
// (0, 1, 0). Depends on nothing but base/coords. Main thread only; no locks.
#pragma once

#include "base/coords.h"

enum CameraMode {
    CAMERA_OVERVIEW = 0,      // straight down over the map
    CAMERA_FIRST_PERSON = 1,  // the local player's eye
    CAMERA_SPECTATOR = 2,     // free flight with collision, or a followed player's eye
    CAMERA_THIRD_PERSON = 3,  // orbit around a followed player
    CAMERA_DEATH = 4,         // thrown away from the killer, settles into third person
};

constexpr float CAMERA_START_X = 256.0f;
constexpr float CAMERA_START_Y = 60.0f;
constexpr float CAMERA_START_Z = 256.0f;
constexpr float CAMERA_START_YAW = 2.04f;
constexpr float CAMERA_START_PITCH = 1.79f;
constexpr float CAMERA_YAW_MAX = 6.283f;     // yaw is kept in 0..6.283
constexpr float CAMERA_PITCH_MIN = 0.005f;   // pitch is the angle from straight up,
constexpr float CAMERA_PITCH_MAX = 3.14f;    // never exactly vertical
constexpr float CAMERA_DEATH_THROW_SPEED = 3.0f;
// Height of a player's view (where the camera sits and its shots start) above Player::eye,
// standing and crouching.
constexpr float CAMERA_EYE_STANDING = 1.1f;
constexpr float CAMERA_EYE_CROUCHED = 1.05f;

// Farthest distance drawn (no setting changes it).
constexpr float render_distance = 128.0f;

struct Camera {
    int   mode;            // CameraMode
    Vec3f position;        // eye, game coordinates
    float yaw;             // horizontal angle, radians, 0..6.283
    float pitch;           // angle from straight up, radians, 0.005..3.14 (1.5707 is level)
    Vec3f velocity;        // reported to the sound listener
    int   follow_id;       // followed player in the spectator and third-person modes
    int   follow_eye;      // view from the followed player's eye
    float orbit_distance;  // third person: current distance from the target
    Vec3f fly_step;        // last displacement of the free spectator camera
    Vec3f throw_velocity;  // death camera
};

// Exists from start-up with the initial values; changes mode only through the listed events
// (map start, state data, spawn, death, the death camera settling, local map, debug keys).
extern Camera camera;

// Per run, set by the demo playback: any player of either team may be followed (live, a
// player on a team follows only its team mates).
extern bool camera_follow_any;

// Puts the camera back to its start-up values.
void camera_reset();

void camera_set_mode(int mode);
void camera_set_angles(float yaw, float pitch);
void camera_set_position(float x, float y, float z);

// Starts the death camera for the local player: mode CAMERA_DEATH, follow_id = follower,
// orbit_distance 0 and throw_velocity = 3 x the unit vector of (dx, dy, dz) (zero when that
// vector has no length).
void camera_start_death(int follower, float dx, float dy, float dz);

// The view direction d of the current angles.
Vec3f camera_direction();
