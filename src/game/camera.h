// camera: the one camera of the program, its five modes and the setters that other modules
// use to place it (the local player's spawn, the kill that throws the death camera).
//
// The view direction is d = (sin(yaw) sin(pitch), cos(pitch), cos(yaw) sin(pitch)), up is
// (0, 1, 0). Main thread only; no locks.
//
// The camera's movement (camera_update), its view matrix (camera_apply), the frustum of the
// current frame, mouse look and the choice of the followed player live here too; they use
// no OpenGL (the frame driver loads the matrices). Map queries take the map's reader lock
// once per block (map_is_solid).
#pragma once

#include "base/coords.h"
#include "base/input.h"  // InputAction

#include <glm/glm.hpp>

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

// Puts the camera back to its start-up values.
void camera_reset();

void camera_set_mode(int mode);
void camera_set_angles(float yaw, float pitch);
void camera_set_position(float x, float y, float z);

// Starts the death camera for the local player: mode CAMERA_DEATH, follow_id = follower,
// orbit_distance 0 and throw_velocity = 3 x the unit vector of (dx, dy, dz) (zero when that
// vector has no length).
void camera_start_death(int follower, float dx, float dy, float dz);

// ---------------------------------------------------------------------------
// Movement, view and culling (per run)
// ---------------------------------------------------------------------------
// Set while a menu owns the cursor: mouse look then only records the cursor position.
extern bool mouse_look_off;

// Advances the camera by step seconds in its mode (the main loop's variable step).
void camera_update(float step);
// The first-person placement: the local player's eye plus 1.05 (crouching) or 1.1, and its
// velocity. (In the game the local control step, player_local_control, places it.)
void camera_place_first_person();
// Writes the view matrix for the camera's mode into view.
void camera_apply(glm::mat4* view);
// The view direction d of the current angles.
Vec3f camera_direction();

// Extracts the six frustum planes (right, left, bottom, top, far, near) from
// projection * view * model, each normalised.
void camera_set_frustum(const glm::mat4& clip);
// The box [x - r, x + r] x [y - r, y + h] x [z - r, z + r] against the frustum:
// 0 outside, 1 intersecting, 2 fully inside.
int  camera_box_visible(float x, float y, float z, float r, float h);

// True when a solid block overlaps the box (game coordinates, min and max corners).
bool map_box_collides(float min_x, float min_y, float min_z, float max_x, float max_y, float max_z);

// The in-game screen's mouse_position callback.
void camera_mouse_look(double x, double y);

// The followed player: a connected slot on the local player's team, or on either playing
// team while the local player spectates.
bool camera_follow_valid(int id);
// Moves follow_id to the first valid slot from follow_id upwards (wrapping).
void camera_follow_validate();
void camera_follow_next();
void camera_follow_prev();
// The connected, alive, valid slot other than the current one nearest to the camera.
void camera_follow_closest();
// The spectator and third-person mouse buttons: left previous, right next (both looking
// through the eye in the spectator mode), middle the closest (third person only).
void camera_mouse_click(int button, InputAction action);
