// hitbox: the ray test against a player's body parts: seven fixed boxes placed by the
// player's pose (pose.h), the same frames the drawing places the models by, so what is hit
// is what is seen.
//
// Pure computation on glm matrices: no OpenGL and no matrix stack, so the shooting code and
// the tests use it without a window. Any thread; no state.
#pragma once

#include "base/coords.h"

#include <glm/glm.hpp>

#include <cstdint>

struct PlayerPose;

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

// The seven boxes placed by pose (the player as others see it) against the ray; sets the
// entries of result for every part the ray meets.
void player_hit_test(const PlayerPose* pose, const HitRay* ray, PlayerHitResult* result);
