// hitbox: see hitbox.h.
#include "game/hitbox.h"

#include "game/camera.h"
#include "game/game_state.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>

// Finds where a ray strikes a player's head, torso, legs and arms. player_hit_test builds a matrix
// for each part from the player's eye, facing, keys, stride and spade state, and ray_box_test
// carries the ray into that part's space to compare it with a box of this table. Hits accumulate
// in the caller's result, which is not cleared here, so its hit flags must be zero on entry.
const HitBox PLAYER_HIT_BOXES[HITBOX_COUNT] = {
    {2.5f, 2.5f, 0.5f, 6, 6, 6, 0.1f},      // head
    {3.5f, 1.5f, 9.5f, 8, 4, 9, 0.1f},      // torso
    {3.5f, 6.5f, 6.5f, 8, 8, 7, 0.1f},      // torso, crouching
    {1.0f, 1.5f, 12.0f, 3, 5, 12, 0.1f},    // leg
    {1.0f, 1.5f, 7.0f, 3, 7, 8, 0.1f},      // leg, crouching
    {5.5f, -0.5f, 5.5f, 2, 9, 6, 0.1f},     // arms
    {-3.5f, 4.25f, 1.5f, 3, 14, 2, 0.1f},   // arms, second box
};

// ===========================================================================
// [SECTION] Pose operations
// ===========================================================================
// The same arithmetic as the matrix module's operations on matrix_model, so that a posed box
// lands exactly where the drawn part does.
static const double HITBOX_PI = 3.141592653589793;

// Each pose operation multiplies on the right, so it acts in the frame left by the calls before
// it; reordering calls moves the box.
static void pose_translate(glm::mat4* m, float x, float y, float z) { *m = glm::translate(*m, glm::vec3(x, y, z)); }

static void pose_rotate(glm::mat4* m, float angle, float ax, float ay, float az) {
    *m = glm::rotate(*m, (float)(angle * HITBOX_PI / 180.0), glm::vec3(ax, ay, az));
}

// Scales the three axis columns and leaves the translation column alone, so the part grows about
// its current origin.
static void pose_scale(glm::mat4* m, float s) {
    for (int c = 0; c < 3; c++)
        (*m)[c] *= s;
}

// Turns the local x axis onto the direction: yaw about y first, then pitch about the already
// turned z. A zero vector skips the division and leaves the pose unrotated.
static void pose_point_to(glm::mat4* m, float dx, float dy, float dz) {
    float len = sqrtf(dx * dx + dy * dy + dz * dz);
    if (len != 0.0f) {
        dx /= len;
        dy /= len;
        dz /= len;
    }
    pose_rotate(m, (float)(-atan2f(dz, dx) * 180.0 / HITBOX_PI), 0.0f, 1.0f, 0.0f);
    if (dy != 0.0f)
        pose_rotate(m, (float)(asinf(dy) * 180.0 / HITBOX_PI), 0.0f, 0.0f, 1.0f);
}

// ===========================================================================
// [SECTION] Shared pose angles
// ===========================================================================
float hitbox_frac(float x) { return x - floorf(x); }

// Triangle wave for a in 0..1: -1 at 0, 0 at 0.25, 1 at 0.5, and back to -1 at 1.
float hitbox_tri(float a) { return a < 0.5f ? 4.0f * a - 1.0f : 3.0f - 4.0f * a; }

// A zero vector comes back unchanged instead of as NaN, so callers may get a length of 0 rather
// than 1.
Vec3f hitbox_normalize(Vec3f v) {
    float len = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
    if (len == 0.0f)
        return v;
    return {v.x / len, v.y / len, v.z / len};
}

void spade_swing_angles(const Player* p, int first_person, float now, float* a, float* b) {
    *a = 0.0f;
    *b = 0.0f;
    const float t = now - p->dig_time;
    // A hit swing lasts 0.2 s and a dig 1 s; past that both angles stay at the zeros set above, in
    // either view.
    if ((p->dig_kind == DIG_KIND_HIT && t > 0.2f) || (p->dig_kind == DIG_KIND_DIG && t > 1.0f))
        return;
    if (first_person) {
        if (p->dig_kind == DIG_KIND_HIT) {
            *a = (1.0f - hitbox_frac(5.0f * t)) * 90.0f;
        } else if (p->dig_kind == DIG_KIND_DIG) {
            // Down-stroke, hold, then return. At t = 0.2 the fraction is 0.5, giving a = 30 and b
            // = -11.25; from 0.4 to 0.7 both hold at 60 and -22.5.
            if (t <= 0.4f) {
                *a = 60.0f - (1.0f - hitbox_frac(2.5f * t)) * 60.0f;
                *b = -t / 0.4f * 22.5f;
            } else if (t <= 0.7f) {
                *a = 60.0f;
                *b = -22.5f;
            } else {
                *a = (1.0f - hitbox_frac((t - 0.7f) / 0.3f)) * 60.0f;
                *b = (t - 0.7f) / 0.4f * 22.5f - 22.5f;
            }
        }
        return;
    }
    // Outside first person the held button sets the rate in cycles per second, and a swings
    // between 0 and 60 while b stays 0. With primary, t = 0.1 is a quarter cycle, so a = 30.
    float c;
    if (p->buttons & BUTTON_PRIMARY)
        c = 2.5f;
    else if (p->buttons & BUTTON_SECONDARY)
        c = 0.5f;
    else
        return;
    *a = (hitbox_tri(hitbox_frac(t * c)) + 1.0f) * 0.5f * 60.0f;
}

void player_leg_swing(const Player* p, float now, float* about_x, float* about_z) {
    const bool  sprinting = (p->input_keys & INPUT_SPRINT) != 0;
    const float k = (now - p->stride_time) / (sprinting ? STRIDE_HALF_SPRINT : STRIDE_HALF_WALK);
    // Runs from -1 to 1 in one phase and from 1 to -1 in the other, so the legs do not jump when
    // the phase flips at k = 1. k is not clamped: w stays in that range only within one half
    // stride of stride_time.
    const float w = p->stride_phase ? 2.0f * k - 1.0f : -(2.0f * k - 1.0f);
    const Vec3f u = hitbox_normalize({p->facing.x, 0.0f, p->facing.z});
    // Velocity split along and across the horizontal facing. Standing still, or facing straight up
    // or down, gives no swing.
    const float forward = u.x * p->velocity.x + u.z * p->velocity.z;
    const float sideways = p->velocity.z * u.x - p->velocity.x * u.z;
    *about_x = 4.0f * forward * w * LEG_SWING_DEGREES;
    *about_z = 4.0f * sideways * w * LEG_SWING_DEGREES;
}

// ===========================================================================
// [SECTION] Ray tests
// ===========================================================================
int ray_box_test(const HitBox* box, const glm::mat4& pose, const HitRay* ray, float* distance) {
    const glm::mat4 inverse = glm::inverse(pose);
    const glm::vec4 o = inverse * glm::vec4(ray->origin.x, ray->origin.y, ray->origin.z, 1.0f);
    // The w of 0 keeps the pose's translation out of the direction. It is not normalized again, so
    // t means the same along both rays.
    const glm::vec4 d = inverse * glm::vec4(ray->direction.x, ray->direction.y, ray->direction.z, 0.0f);
    const float     s = box->scale;
    // The box's z is the pose's vertical y axis and its y is the pose's z, hence the swapped
    // order. The standing torso spans -0.95 to -0.05 vertically.
    const float     lo[3] = {-s * box->px, -s * box->pz, -s * box->py};
    const float     hi[3] = {s * ((float)box->sx - box->px), s * ((float)box->sz - box->pz),
                             s * ((float)box->sy - box->py)};

    // Starting at 0 discards boxes behind the origin; a ray that starts inside a box reports
    // distance 0.
    float t_near = 0.0f, t_far = INFINITY;
    for (int axis = 0; axis < 3; axis++) {
        // A facing of length zero scales the head pose to nothing, and its inverse is not finite;
        // that counts as a miss.
        if (!std::isfinite(o[axis]) || !std::isfinite(d[axis]))
            return 0;
        if (d[axis] == 0.0f) {
            // Parallel to this slab: inside it for every t, or never.
            if (o[axis] < lo[axis] || o[axis] > hi[axis])
                return 0;
            continue;
        }
        const float t0 = (lo[axis] - o[axis]) / d[axis];
        const float t1 = (hi[axis] - o[axis]) / d[axis];
        t_near = fmaxf(t_near, fminf(t0, t1));
        t_far = fminf(t_far, fmaxf(t0, t1));
    }
    if (!(t_near < t_far))
        return 0;
    *distance = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z) * t_near;
    return 1;
}

static void hit_part(const HitBox* box, const glm::mat4& pose, const HitRay* ray, PlayerHitPart* part) {
    float distance = 0.0f;
    if (!ray_box_test(box, pose, ray, &distance))
        return;
    // Keeps the nearest hit when several boxes share one part, as the two arm boxes do.
    if (!part->hit || distance < part->distance)
        part->distance = distance;
    part->hit = 1;
}

void player_hit_test(const Player* p, const HitRay* ray, float now, PlayerHitResult* result) {
    const bool crouching = (p->input_keys & INPUT_CROUCH) != 0;
    const bool sprinting = (p->input_keys & INPUT_SPRINT) != 0;
    const Vec3f d = hitbox_normalize(p->facing_smooth);
    const float facing_length =
        sqrtf(p->facing.x * p->facing.x + p->facing.y * p->facing.y + p->facing.z * p->facing.z);
    const float neck = crouching ? HITBOX_NECK_CROUCHING : HITBOX_NECK_STANDING;
    const glm::vec3 n(p->eye.x, p->eye.y + neck, p->eye.z);

    // Head: a facing longer than 1 enlarges the head about its base.
    glm::mat4 m(1.0f);
    pose_translate(&m, n.x, n.y, n.z);
    // Offsets the growth so the base of a level head stays 0.05 below the neck: at length 2 the
    // box reaches down 0.1 and this lifts it 0.05. It must precede the scaling, or it would be
    // scaled too.
    pose_translate(&m, 0.0f, (facing_length * 0.1f - 0.1f) * 0.5f, 0.0f);
    pose_scale(&m, facing_length);
    pose_point_to(&m, d.x, d.y, d.z);
    // pose_point_to aims the x axis; this quarter turn puts the model's z axis on the facing
    // instead.
    pose_rotate(&m, 90.0f, 0.0f, 1.0f, 0.0f);
    hit_part(&PLAYER_HIT_BOXES[HITBOX_HEAD], m, ray, &result->head);

    // Torso, facing horizontally.
    const HitBox* torso = &PLAYER_HIT_BOXES[crouching ? HITBOX_TORSO_CROUCH : HITBOX_TORSO];
    const HitBox* leg = &PLAYER_HIT_BOXES[crouching ? HITBOX_LEG_CROUCH : HITBOX_LEG];
    glm::mat4 torso_pose(1.0f);
    pose_translate(&torso_pose, n.x, n.y, n.z);
    pose_point_to(&torso_pose, d.x, 0.0f, d.z);
    pose_rotate(&torso_pose, 90.0f, 0.0f, 1.0f, 0.0f);
    hit_part(torso, torso_pose, ray, &result->torso);

    // Legs hang from the bottom of the torso and swing with the stride.
    const float y0 = crouching ? -(float)torso->sz * 0.1f * 0.6f : -(float)torso->sz * 0.1f;
    // Crouching legs attach higher and behind: with a torso size of 7, y0 is -0.42 and z0 is
    // -0.525, against -0.9 and 0 standing.
    const float z0 = crouching ? -(float)torso->sz * 0.1f * 0.75f : 0.0f;
    float swing_x = 0.0f, swing_z = 0.0f;
    player_leg_swing(p, now, &swing_x, &swing_z);
    for (int side = 0; side < 2; side++) {
        const float sigma = side == 0 ? 1.0f : -1.0f;
        glm::mat4   leg_pose = torso_pose;
        // Half the width difference, (8 - 3) * 0.1 * 0.5 = 0.25 to each side, sets the legs' outer
        // faces flush with the torso's.
        pose_translate(&leg_pose, sigma * (float)(torso->sx - leg->sx) * 0.1f * 0.5f, y0, z0);
        pose_rotate(&leg_pose, sigma * swing_x, 1.0f, 0.0f, 0.0f);
        pose_rotate(&leg_pose, sigma * swing_z, 0.0f, 0.0f, 1.0f);
        hit_part(leg, leg_pose, ray, side == 0 ? &result->leg_1 : &result->leg_2);
    }

    // Arms, lowered while sprinting and swung with the spade.
    m = glm::mat4(1.0f);
    pose_translate(&m, n.x, n.y, n.z);
    pose_translate(&m, 0.0f, 0.1f * (crouching ? 1.0f : 0.0f) - 0.2f, 0.0f);
    pose_point_to(&m, d.x, d.y, d.z);
    pose_rotate(&m, 90.0f, 0.0f, 1.0f, 0.0f);
    if (sprinting && !crouching)
        pose_rotate(&m, 45.0f, 1.0f, 0.0f, 0.0f);
    if (p->tool == TOOL_SPADE) {
        // Only the local player seen through the first-person camera uses the timed swing;
        // everyone else's follows their buttons.
        const bool first_person = p == &players[local_player_id] && camera.mode == CAMERA_FIRST_PERSON;
        float      a = 0.0f, b = 0.0f;
        spade_swing_angles(p, first_person, now, &a, &b);
        pose_rotate(&m, a, 1.0f, 0.0f, 0.0f);
        pose_rotate(&m, b, 0.0f, 1.0f, 0.0f);
    }
    hit_part(&PLAYER_HIT_BOXES[HITBOX_ARMS], m, ray, &result->arms);
    // Continues from the first arm box's pose, so the second box inherits the sprint and spade
    // rotations.
    pose_rotate(&m, -45.0f, 1.0f, 0.0f, 0.0f);
    hit_part(&PLAYER_HIT_BOXES[HITBOX_ARMS_2], m, ray, &result->arms);
}

