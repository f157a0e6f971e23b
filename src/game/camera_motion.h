// camera_motion: what moves the camera (camera_update in each mode, mouse look, the choice
// of the followed player), its view matrix (camera_apply) and the frustum of the current
// frame. The record itself is camera's.
//
// No OpenGL (the frame driver loads the matrices). The first-person update is the local
// player's control step (player_local_control); the others collide a small box with the map
// (map_box_collides, which takes the map's reader lock once per block). Main thread only.
#pragma once

#include "base/coords.h"
#include "base/input.h"  // InputAction

#include <glm/glm.hpp>

// Per run, never reset. Set while a menu owns the cursor: mouse look then only records the
// cursor position.
extern bool mouse_look_off;
// Per connection (hud_keys_reset and the in-game screen's init clear it). Set while a menu
// is drawn over the game: the camera's step reads no keys or buttons, so the local player
// stands still and sends no moving keys, and the free spectator camera drifts to a stop.
extern bool camera_input_off;

// Advances the camera by step seconds in its mode (the main loop's variable step), then puts
// back a held fixed view.
void camera_update(float step);
// A fixed view for measurements: "X Y Z YAW PITCH" (game coordinates, radians; yaw and
// pitch clamped to their ranges) is held by every camera step from now on, in every mode;
// null lets the camera go. False, holding nothing, for text of another form. The first
// camera step takes it from the environment variable TOLVANE_VIEW unless set before.
bool camera_fixed_view_set(const char* text);
bool camera_fixed_view_held();
// The first-person placement: the local player's eye plus 1.05 (crouching) or 1.1, and its
// velocity. (In the game the local control step, player_local_control, places it.)
void camera_place_first_person();
// Writes the view matrix for the camera's mode into view.
void camera_apply(glm::mat4* view);

// Extracts the six frustum planes (right, left, bottom, top, far, near) from
// projection * view * model, each normalised.
void camera_set_frustum(const glm::mat4& clip);
// The box [x - r, x + r] x [y - r, y + h] x [z - r, z + r] against the frustum:
// 0 outside, 1 intersecting, 2 fully inside.
int  camera_box_visible(float x, float y, float z, float r, float h);

// The in-game screen's mouse_position callback.
void camera_mouse_look(double x, double y);

// The followed player: a connected slot on the local player's team, or on either playing
// team while the local player spectates.
bool camera_follow_valid(int id);
// Moves follow_id to the first valid slot from follow_id upwards (wrapping).
void camera_follow_validate();
void camera_follow_next();
void camera_follow_prev();
// Whether a click would switch to someone: a live, valid slot other than the followed one.
bool camera_follow_has_other();
// Where the camera sits to look through a player's eyes: its eye raised by 1.05 while it
// crouches, else by 1.1 (the top of its head model is above that, its face in front).
Vec3f camera_eye_position(int id);
// Whether the camera is so close to player id's body that drawing it would put the camera
// inside it: third person without the eye view, the orbit not yet backed out of the body.
bool camera_inside_body(int id);
// The connected, alive, valid slot other than the current one nearest to the camera.
void camera_follow_closest();
// The spectator and third-person mouse buttons: left previous, right next (both looking
// through the eye in the spectator mode), middle the closest (third person only).
void camera_mouse_click(int button, InputAction action);
