// camera_motion: what moves the camera (camera_update in each mode, mouse look, recoil, the
// choice of the followed player), what it sees this frame (camera_view: the projection and
// view matrices, the frustum) and which players are in view. The record itself is camera's.
//
// No OpenGL (the frame driver loads the matrices). In first person the camera sits at the
// local player's eye, whose control step the game step runs first; the other modes collide
// a small box with the map (map_box_collides, which takes the map's reader lock once per
// block). Main thread only.
#pragma once

#include "base/coords.h"
#include "game/command.h"

#include <glm/glm.hpp>

struct Player;

// The matrices of the frame: what the camera sees (camera_view_update), which the frame
// driver loads and draws with. Per run; rebuilt by the game step every frame.
struct CameraView {
    glm::mat4 projection = glm::mat4(1.0f);
    glm::mat4 view = glm::mat4(1.0f);
};
extern CameraView camera_view;

// Advances the camera by step seconds in its mode from the frame's command (the variable
// step): the free spectator camera flies with the held movement keys (none while the chat
// line captures them), the others follow their target. In first person it sits at the local
// player's eye (camera_place_first_person); the game step runs the local control before.
// Afterwards a held fixed view (camera_fixed_view_set) is put back.
void camera_update(float step, const GameCommand* command);
// A fixed view for measurements: "X Y Z YAW PITCH" (game coordinates, radians; yaw and
// pitch clamped to their ranges) is held by every camera step from now on, in every mode;
// null lets the camera go. False, holding nothing, for text of another form. The first
// camera step takes it from the environment variable TOLVANE_VIEW unless set before.
bool camera_fixed_view_set(const char* text);
bool camera_fixed_view_held();
// The first-person placement: the local player's eye plus 1.05 (crouching) or 1.1, and its
// velocity.
void camera_place_first_person();
// Writes the view matrix for the camera's mode into view.
void camera_apply(glm::mat4* view);
// Whether the player whose eyes the camera uses aims through the sights (gun, secondary
// button, not sprinting, alive): the view then narrows.
bool camera_aiming();
// camera_view for a window of width x height pixels (perspective with the field of view of
// the settings, narrower while aiming; the camera's view matrix), and the frustum of both.
void camera_view_update(int width, int height);

// Extracts the six frustum planes (right, left, bottom, top, far, near) from
// projection * view * model, each normalised.
void camera_set_frustum(const glm::mat4& clip);
// The box [x - r, x + r] x [y - r, y + h] x [z - r, z + r] against the frustum:
// 0 outside, 1 intersecting, 2 fully inside.
int  camera_box_visible(float x, float y, float z, float r, float h);

// Mouse look: the pointer moved by (dx, dy) pixels, turned into angles by the sensitivity
// (inverty turns the vertical round), then camera_look_turn.
void camera_look(float dx, float dy);
// The look in angles: the view turns by yaw and pitch (radians), half as far while the local
// player aims in first person (a rule of the game, whoever looks).
void camera_look_turn(float yaw, float pitch);
// Turns the view by yaw and pitch (radians): pitch held to 0.005..3.14, yaw wrapped into
// 0..6.283 (mouse look, a shot's recoil).
void camera_turn(float yaw, float pitch);

// The player whose eyes the camera uses (the local player in first person, a player followed
// through its eyes), or null.
const Player* camera_eye_player();
// Whether a player slot is worth drawing this frame: its box meets the frustum and it stands
// within the render distance (horizontally) of the camera.
bool camera_player_visible(int slot);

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
// A mouse button pressed in the spectator and third-person cameras: left previous, right next
// (both looking through the eye in the spectator mode), middle the closest (third person
// only).
void camera_button(int button);
