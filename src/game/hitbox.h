// hitbox: the ray test against a player's body parts, and the pose angles that drawing and
// the hit test share (spade swing, leg swing).
//
// Seven fixed boxes are posed with the same transforms as the drawn body, so what is hit is
// what is seen. Pure computation on glm matrices: no OpenGL and no matrix stack, so the
// shooting code and the tests use it without a window. Reads players[], local_player_id and
// the camera mode (main thread only); no locks.
#pragma once

#include "base/coords.h"

#include <glm/glm.hpp>

#include <cstdint>

struct Player;

// A box laid out like a model header: pivot (x, y, z' counted upwards), size in voxels and
// the voxel scale. Box-local extent: X from -scale px to scale (sx - px), Y from -scale pz
// to scale (sz - pz), Z from -scale py to scale (sy - py).
struct HitBox {
    float px, py, pz;
    int   sx, sy, sz;
    float scale;
};

enum {
    HITBOX_HEAD = 0,
    HITBOX_TORSO = 1,
    HITBOX_TORSO_CROUCH = 2,
    HITBOX_LEG = 3,
    HITBOX_LEG_CROUCH = 4,
    HITBOX_ARMS = 5,
    HITBOX_ARMS_2 = 6,
    HITBOX_COUNT = 7,
};

extern const HitBox PLAYER_HIT_BOXES[HITBOX_COUNT];

// Neck height above eye y used by the hit test (every player), standing and crouching.
constexpr float HITBOX_NECK_STANDING = 0.85f;
constexpr float HITBOX_NECK_CROUCHING = 0.8f;

// Half a stride in seconds, sprinting and otherwise; leg swing in degrees per unit of speed.
constexpr float STRIDE_HALF_SPRINT = 0.3846154f;
constexpr float STRIDE_HALF_WALK = 0.5f;
constexpr float LEG_SWING_DEGREES = 45.0f;

struct HitRay {
    Vec3f origin;
    Vec3f direction;  // need not be unit length
};

struct PlayerHitPart {
    uint8_t hit;
    float   distance;  // |direction in box space| x the ray parameter at entry
};

// The caller clears it (= {}) before the test.
struct PlayerHitResult {
    PlayerHitPart head;
    PlayerHitPart torso;
    PlayerHitPart leg_1;
    PlayerHitPart leg_2;
    PlayerHitPart arms;
};

// The ray against box posed by pose (box space to world). Returns 1 on a hit and writes the
// distance; a ray starting inside the box hits at distance 0. A singular pose never hits.
int ray_box_test(const HitBox* box, const glm::mat4& pose, const HitRay* ray, float* distance);

// Poses the seven boxes as player_draw poses the body (neck 0.85 / 0.8 above eye y) at
// clock now and sets the entries of result for every part the ray meets.
void player_hit_test(const Player* p, const HitRay* ray, float now, PlayerHitResult* result);


// The spade's swing in degrees, a about X and b about Y (both 0 without a swing).
// first_person: p is the local player seen through the first-person camera.
void spade_swing_angles(const Player* p, int first_person, float now, float* a, float* b);

// The two leg rotations in degrees (about X, then about Z) for the first leg; the second
// leg takes the negated angles.
void player_leg_swing(const Player* p, float now, float* about_x, float* about_z);

// Helpers shared with the drawing code.
float hitbox_frac(float x);  // x - floor(x)
float hitbox_tri(float a);   // 4a - 1 below 0.5, else 3 - 4a
// v / |v|, or v unchanged when its length is 0.
Vec3f hitbox_normalize(Vec3f v);
