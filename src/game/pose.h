// pose: where each part of a player is this frame. The frames of its torso, arms and held
// item, the angles its legs and spade swing by, and the point its gun ejects casings from,
// read by the hit test (hitbox), the drawing (player_render) and the shell casings
// (particle_casing). The game step poses every connected player once per frame
// (pose_update): as others see it, and the local player also as its own view draws it.
// Display figures of the menus are posed on the spot (pose_player).
//
// The frames are built from an identity model matrix with the same operations as the
// matrix module, so a hit box posed here lands exactly where the drawn part does. Parts
// whose placement depends on their size (the head, the legs) are finished by pose_head and
// pose_leg with the size of the box or of the model.
//
// Pure computation on glm matrices: no OpenGL. Reads players[], local_player_id, the camera
// record, the local counters and view_model_height; main thread only; no locks.
#pragma once

#include "base/coords.h"

#include <glm/glm.hpp>

#include <cstdint>

struct Player;

// Height of the neck above eye y: every player as others see it, and the local player as its
// own view draws it (the camera height), standing and crouching.
constexpr float POSE_NECK_STANDING = 0.85f;
constexpr float POSE_NECK_CROUCHING = 0.8f;
constexpr float POSE_NECK_OWN_STANDING = 1.1f;
constexpr float POSE_NECK_OWN_CROUCHING = 1.05f;

// Half a stride in seconds, sprinting and otherwise; leg swing in degrees per unit of speed.
constexpr float STRIDE_HALF_SPRINT = 0.3846154f;
constexpr float STRIDE_HALF_WALK = 0.5f;
constexpr float LEG_SWING_DEGREES = 45.0f;

// Offset of the hand from the shoulder point, applied before the held item.
constexpr float POSE_HAND_OFFSET[3] = {-0.34f, 0.0f, 1.0f};

struct PlayerPose {
    uint8_t   posed = 0;         // 1: computed (pose_update or pose_player)
    uint8_t   alive = 0;
    uint8_t   crouching = 0;
    uint8_t   sprinting = 0;
    uint8_t   eye_view = 0;      // seen through its own eyes: no head, torso, legs or intel
    uint8_t   first_person = 0;  // the local player in the first-person camera
    uint8_t   body_shown = 0;    // head, torso, legs and intel are drawn
    uint8_t   arms_shown = 0;    // the arms model is drawn (in the eye view only with show_player_arms)
    uint8_t   item_hidden = 0;   // aiming through the sights shows no gun
    uint8_t   spade_turn = 0;    // the spade turns alone about its own pivot (first person)
    float     now = 0.0f;        // the clock it was posed at
    float     eye_y = 0.0f;           // the eye height posed from
    Vec3f     neck = {0, 0, 0};       // the point the body hangs from
    Vec3f     direction = {0, 0, 0};  // facing_smooth, normalised
    float     facing_length = 0.0f;   // |facing|: a longer facing enlarges the head
    float     leg_swing_x = 0.0f;     // degrees, first leg; the second takes them negated
    float     leg_swing_z = 0.0f;
    float     spade_a = 0.0f;         // the spade's swing, degrees about X
    float     spade_b = 0.0f;         // and about Y
    glm::mat4 torso = glm::mat4(1.0f);     // the torso, facing horizontally
    glm::mat4 arms = glm::mat4(1.0f);      // the arms as drawn
    glm::mat4 arms_hit = glm::mat4(1.0f);  // the arms as others see them: the hit boxes
    glm::mat4 hand = glm::mat4(1.0f);      // the held item
    Vec3f     eject_point = {0, 0, 0};     // casings of the next shot start here
    Vec3f     eject_dir = {0, 0, 0};       // and fly this way
};

// The head for a part laid out with this voxel scale and z pivot (its base rises with the
// facing length, which also scales it).
glm::mat4 pose_head(const PlayerPose* pose, float scale, float zpivot);
// One leg (side 0 the first, 1 the second) of a body whose torso is torso_width by
// torso_height voxels and whose leg is leg_width voxels wide, at 0.1 per voxel: it hangs from
// the bottom of the torso and swings with the stride.
glm::mat4 pose_leg(const PlayerPose* pose, int side, int torso_width, int torso_height, int leg_width);

// Poses p (slot id; any other value, such as PLAYERS_MAX for a display figure) at clock now.
// own_view: the local player as its own view draws it (the neck at the camera height); eye_y
// the height of its eye to pose from (the view model's for the own view).
void pose_player(const Player* p, int id, bool own_view, float eye_y, float now, PlayerPose* out);

// The game step, once per frame: every connected player on a team as others see it, the
// local player also as its own view draws it (from view_model_height). Unposed slots are
// marked so.
void pose_update(float now);
// The pose of a slot as others see it (posed is 0 for a free slot or a spectator).
const PlayerPose* pose_of(int slot);
// The local player as its own view draws it.
const PlayerPose* pose_own_view();

// The spade's swing in degrees, a about X and b about Y (both 0 without a swing).
// first_person: p is the local player seen through the first-person camera.
void pose_spade_angles(const Player* p, bool first_person, float now, float* a, float* b);
// The two leg rotations in degrees (about X, then about Z) for the first leg.
void pose_leg_swing(const Player* p, float now, float* about_x, float* about_z);

// Helpers shared with the drawing.
float pose_frac(float x);  // x - floor(x)
float pose_tri(float a);   // 4a - 1 below 0.5, else 3 - 4a
// v / |v|, or v unchanged when its length is 0.
Vec3f pose_normalize(Vec3f v);
