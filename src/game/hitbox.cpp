// hitbox: see hitbox.h.
#include "game/hitbox.h"

#include "game/pose.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>

// Rows stand in HITBOX_ enum order, because the enum indexes them. Each is px, py, pz, then sx,
// sy, sz, then scale. The head's X extent runs from -0.1 * 2.5 = -0.25 to 0.1 * (6 - 2.5) = 0.35.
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
// [SECTION] Ray tests
// ===========================================================================
int ray_box_test(const HitBox* box, const glm::mat4& pose, const HitRay* ray, float* distance) {
    // Moving the ray into box space makes the box axis-aligned; w = 1 lets the origin take the
    // pose's translation, w = 0 keeps it out of the direction.
    const glm::mat4 inverse = glm::inverse(pose);
    const glm::vec4 o = inverse * glm::vec4(ray->origin.x, ray->origin.y, ray->origin.z, 1.0f);
    const glm::vec4 d = inverse * glm::vec4(ray->direction.x, ray->direction.y, ray->direction.z, 0.0f);
    const float     s = box->scale;
    // Y takes the z members and Z the y members, since the model's height axis is box-local Z.
    const float     lo[3] = {-s * box->px, -s * box->pz, -s * box->py};
    const float     hi[3] = {s * ((float)box->sx - box->px), s * ((float)box->sz - box->pz),
                             s * ((float)box->sy - box->py)};

    // Starting at 0 rejects boxes behind the origin and gives distance 0 from inside.
    float t_near = 0.0f, t_far = INFINITY;
    for (int axis = 0; axis < 3; axis++) {
        // fminf and fmaxf drop a NaN operand, so a singular pose could otherwise pass as a hit.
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
        // A negative direction meets the hi face first, hence the min and max.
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
    // A cleared part holds distance 0, which no hit can beat, so the first hit is taken
    // unconditionally.
    if (!part->hit || distance < part->distance)
        part->distance = distance;
    part->hit = 1;
}

void player_hit_test(const PlayerPose* pose, const HitRay* ray, PlayerHitResult* result) {
    const HitBox* head = &PLAYER_HIT_BOXES[HITBOX_HEAD];
    hit_part(head, pose_head(pose, head->scale, head->pz), ray, &result->head);

    // Torso and leg switch together, as pose_leg is also given the torso's size.
    const HitBox* torso = &PLAYER_HIT_BOXES[pose->crouching ? HITBOX_TORSO_CROUCH : HITBOX_TORSO];
    const HitBox* leg = &PLAYER_HIT_BOXES[pose->crouching ? HITBOX_LEG_CROUCH : HITBOX_LEG];
    hit_part(torso, pose->torso, ray, &result->torso);
    hit_part(leg, pose_leg(pose, 0, torso->sx, torso->sz, leg->sx), ray, &result->leg_1);
    hit_part(leg, pose_leg(pose, 1, torso->sx, torso->sz, leg->sx), ray, &result->leg_2);

    // The second arms box hangs from the first, turned back from the arms' tilt.
    hit_part(&PLAYER_HIT_BOXES[HITBOX_ARMS], pose->arms_hit, ray, &result->arms);
    // glm::rotate multiplies on the right, so the turn is about the arms' own X axis. Both boxes
    // share result->arms, which keeps the nearer hit.
    const glm::mat4 arms_2 = glm::rotate(pose->arms_hit, (float)(-45.0 * 3.141592653589793 / 180.0), glm::vec3(1, 0, 0));
    hit_part(&PLAYER_HIT_BOXES[HITBOX_ARMS_2], arms_2, ray, &result->arms);
}
