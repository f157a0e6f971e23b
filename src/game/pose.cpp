// pose: see pose.h.
#include "game/pose.h"

#include "base/settings.h"
#include "game/camera.h"
#include "game/camera_motion.h"  // camera_inside_body
#include "game/game_state.h"
#include "game/player.h"  // view_model_height
#include "game/weapon.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>

// ---------------------------------------------------------------------------
// State (per frame: every pose_update writes all of it)
// ---------------------------------------------------------------------------
static struct {
    // A slot without a player on a team only has posed cleared by pose_update and keeps the rest
    // of its last pose, so posed has to be tested before anything else in it is read.
    PlayerPose players[PLAYERS_MAX];  // as others see them
    PlayerPose own;                   // the local player as its own view draws it
} poses;

// ===========================================================================
// [SECTION] Matrix operations
// ===========================================================================
// The same arithmetic as the matrix module's operations on matrix_model, so that a posed part
// lands exactly where the drawing of the same operations puts it.
static const double POSE_PI = 3.141592653589793;

// glm multiplies the new operation on the right, so it acts in the frame m has already reached. In
// a run of these calls the last one is applied to the part first, and swapping two of them moves
// the part.
static void pose_translate(glm::mat4* m, float x, float y, float z) { *m = glm::translate(*m, glm::vec3(x, y, z)); }

static void pose_rotate(glm::mat4* m, float angle, float ax, float ay, float az) {
    *m = glm::rotate(*m, (float)(angle * POSE_PI / 180.0), glm::vec3(ax, ay, az));
}

// Scales the three axis columns and leaves the fourth, the translation, alone: the part grows
// about its own origin, which stays where it is.
static void pose_scale(glm::mat4* m, float s) {
    for (int c = 0; c < 3; c++)
        (*m)[c] *= s;
}

// Turns m so that its +X axis points along (dx, dy, dz).
static void pose_point_to(glm::mat4* m, float dx, float dy, float dz) {
    // Unit length keeps dy within the -1 to 1 that asinf accepts. A zero vector skips the
    // division, and both angles then come out as 0.
    float len = sqrtf(dx * dx + dy * dy + dz * dz);
    if (len != 0.0f) {
        dx /= len;
        dy /= len;
        dz /= len;
    }
    // A positive turn about +Y carries +X towards -Z, hence the minus sign: for (0, 0, 1) atan2f
    // gives 90 degrees, and the turn by -90 takes +X to +Z.
    pose_rotate(m, (float)(-atan2f(dz, dx) * 180.0 / POSE_PI), 0.0f, 1.0f, 0.0f);
    // The pitch is about the Z axis already turned by the yaw, so it has to come second. A dy of
    // 0.5 raises +X by 30 degrees.
    if (dy != 0.0f)
        pose_rotate(m, (float)(asinf(dy) * 180.0 / POSE_PI), 0.0f, 0.0f, 1.0f);
}

// ===========================================================================
// [SECTION] Angles
// ===========================================================================
float pose_frac(float x) { return x - floorf(x); }

// As a goes from 0 to 1 the result climbs from -1 to 1 at 0.5 and falls back to -1, so feeding it
// pose_frac gives a wave without a jump at the wrap.
float pose_tri(float a) { return a < 0.5f ? 4.0f * a - 1.0f : 3.0f - 4.0f * a; }

Vec3f pose_normalize(Vec3f v) {
    float len = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
    // Dividing by a zero length would give NaN, which would spread into every matrix built from
    // the vector.
    if (len == 0.0f)
        return v;
    return {v.x / len, v.y / len, v.z / len};
}

void pose_spade_angles(const Player* p, bool first_person, float now, float* a, float* b) {
    *a = 0.0f;
    *b = 0.0f;
    const float t = now - p->dig_time;
    // A hit swings for 0.2 s and a dig for 1 s; after that both angles stay at the 0 written
    // above.
    if ((p->dig_kind == DIG_KIND_HIT && t > 0.2f) || (p->dig_kind == DIG_KIND_DIG && t > 1.0f))
        return;
    if (first_person) {
        // 5t covers 0 to 1 in the 0.2 s of a hit, so the spade starts at 90 degrees and falls
        // towards 0, passing 45 at t = 0.1.
        if (p->dig_kind == DIG_KIND_HIT) {
            *a = (1.0f - pose_frac(5.0f * t)) * 90.0f;
        } else if (p->dig_kind == DIG_KIND_DIG) {
            // A dig has three phases: wind up until 0.4 s, hold until 0.7 s, swing back until 1 s.
            // Halfway through the first, at t = 0.2, a is 30 and b is -11.25. The thrust in
            // pose_view_model_motion runs on the same times, so change them together.
            if (t <= 0.4f) {
                *a = 60.0f - (1.0f - pose_frac(2.5f * t)) * 60.0f;
                *b = -t / 0.4f * 22.5f;
            } else if (t <= 0.7f) {
                *a = 60.0f;
                *b = -22.5f;
            } else {
                *a = (1.0f - pose_frac((t - 0.7f) / 0.3f)) * 60.0f;
                *b = (t - 0.7f) / 0.4f * 22.5f - 22.5f;
            }
        }
        return;
    }
    // For other views the held button, not dig_kind, sets the pace: c is waves per second, and the
    // wave's -1 to 1 becomes 0 to 60 degrees. With the primary button at t = 0.1 the wave is at a
    // quarter, its value 0 and a 30. The primary button wins when both are held, and b stays 0.
    float c;
    if (p->buttons & BUTTON_PRIMARY)
        c = 2.5f;
    else if (p->buttons & BUTTON_SECONDARY)
        c = 0.5f;
    else
        return;
    *a = (pose_tri(pose_frac(t * c)) + 1.0f) * 0.5f * 60.0f;
}

void pose_leg_swing(const Player* p, float now, float* about_x, float* about_z) {
    const bool  sprinting = (p->input_keys & INPUT_SPRINT) != 0;
    // k is the share of the half stride that has passed, and w runs from -1 to 1 or back depending
    // on stride_phase. Walking, 0.125 s after stride_time, k is 0.25 and w is -0.5 with the phase
    // set, 0.5 without. k is not clamped, but a standing player's zero velocity keeps both angles
    // at 0.
    const float k = (now - p->stride_time) / (sprinting ? STRIDE_HALF_SPRINT : STRIDE_HALF_WALK);
    const float w = p->stride_phase ? 2.0f * k - 1.0f : -(2.0f * k - 1.0f);
    // Only the horizontal part of the facing counts, so looking up or down does not shorten the
    // stride. A vertical facing leaves u at zero and the legs still.
    const Vec3f u = pose_normalize({p->facing.x, 0.0f, p->facing.z});
    const float forward = u.x * p->velocity.x + u.z * p->velocity.z;
    // The velocity's component across the facing. Facing +X and moving at 0.25 along +Z gives
    // 0.25, so the swing about Z reaches 45 degrees when w is 1.
    const float sideways = p->velocity.z * u.x - p->velocity.x * u.z;
    *about_x = 4.0f * forward * w * LEG_SWING_DEGREES;
    *about_z = 4.0f * sideways * w * LEG_SWING_DEGREES;
}

// ===========================================================================
// [SECTION] Parts
// ===========================================================================
glm::mat4 pose_head(const PlayerPose* pose, float scale, float zpivot) {
    const Vec3f n = pose->neck, d = pose->direction;
    const float fl = pose->facing_length;
    glm::mat4   m(1.0f);
    pose_translate(&m, n.x, n.y, n.z);
    // The rise is 0 for a facing of length 1. With fl 1.2, scale 0.1 and zpivot 5 it is 0.1. It
    // comes before the scaling, which would otherwise enlarge it too, and before the turn, so that
    // it goes straight up.
    pose_translate(&m, 0.0f, (fl * scale - scale) * zpivot, 0.0f);
    pose_scale(&m, fl);
    pose_point_to(&m, d.x, d.y, d.z);
    // pose_point_to aims +X, while the parts face along +Z; this quarter turn brings +Z onto the
    // aimed axis. The torso and arms end with the same step.
    pose_rotate(&m, 90.0f, 0.0f, 1.0f, 0.0f);
    return m;
}

glm::mat4 pose_leg(const PlayerPose* pose, int side, int torso_width, int torso_height, int leg_width) {
    const float sigma = side == 0 ? 1.0f : -1.0f;
    // The hip sits a full torso height below the neck when standing. Crouching raises it to 0.6 of
    // that and moves it back, towards -Z: for 10 voxels, from 1.0 below to 0.6 below and 0.75
    // behind.
    const float y0 = pose->crouching ? -(float)torso_height * 0.1f * 0.6f : -(float)torso_height * 0.1f;
    const float z0 = pose->crouching ? -(float)torso_height * 0.1f * 0.75f : 0.0f;
    glm::mat4   m = pose->torso;
    // Half the difference in width lines the leg's outer edge up with the torso's when both are
    // centred: 8 and 3 voxels give 0.25 to either side.
    pose_translate(&m, sigma * (float)(torso_width - leg_width) * 0.1f * 0.5f, y0, z0);
    // sigma turns the two legs opposite ways. The rotations follow the translation so that each
    // leg pivots at its hip.
    pose_rotate(&m, sigma * pose->leg_swing_x, 1.0f, 0.0f, 0.0f);
    pose_rotate(&m, sigma * pose->leg_swing_z, 0.0f, 0.0f, 1.0f);
    return m;
}

// The first-person gun kick, spade thrust and grenade pull (the local player's own view in
// the first-person camera, the item usable), then the walking bob.
static void pose_view_model_motion(glm::mat4* m, const Player* p, bool first_person, float now) {
    const float sp = 4.0f * sqrtf(p->velocity.x * p->velocity.x + p->velocity.z * p->velocity.z);
    float       ux = 0.0f, uy = 0.0f, uz = 0.0f;
    // For half a second after a tool change only the bob is left, while pose_arms_eye raises the
    // arms. The branches below read local_player, so they hold only for the local player, which
    // first_person ensures.
    if (first_person && now - p->tool_switch_time >= 0.5f) {
        const WeaponInfo* w = weapon_info(p->weapon);
        if (p->tool == TOOL_GUN && w) {
            // The kick fades over one delay between shots.
            const float since = now - local_player.last_shot_time;
            // The kick is full at the shot and falls linearly: with a delay of 0.5 s, 0.125 s
            // later 75% of view_kick is left. Without ammo there is none.
            if (since < w->delay && local_player.ammo > 0)
                uz = -w->view_kick * (1.0f - since / w->delay);
        } else if (p->tool == TOOL_SPADE && p->dig_kind == DIG_KIND_DIG) {
            const float s = now - p->dig_time;
            // Pushes the spade out to 0.8 by 0.7 s and draws it back by 1 s; at s = 0.55 it is 0.4
            // out.
            if (s > 0.4f && s <= 0.7f)
                uz = (s - 0.4f) / 0.3f * 0.8f;
            else if (s > 0.7f && s <= 1.0f)
                uz = (0.3f - (s - 0.7f)) / 0.3f * 0.8f;
        } else if (p->tool == TOOL_GRENADE && (p->buttons & BUTTON_PRIMARY)) {
            uy = (now - p->primary_press_time) * 1.3f;
            ux = -uy;
        }
    }
    // The bob repeats once a second and grows with horizontal speed, so it vanishes at a
    // standstill. It adds to the kick or thrust along the same axis.
    pose_translate(m, ux, uy, uz + sp * pose_tri(pose_frac(now)) * 0.1f);
}

// The arms as others see them: lowered while sprinting, swung with the spade.
static glm::mat4 pose_arms_outside(const PlayerPose* pose, uint8_t tool) {
    const Vec3f n = pose->neck, d = pose->direction;
    glm::mat4   m(1.0f);
    pose_translate(&m, n.x, n.y, n.z);
    // Shifted before the turn, so the arms drop straight down whatever the facing: 0.2 standing,
    // 0.1 crouching. pose_arms_eye shifts after the turn, so there the offset follows the view.
    pose_translate(&m, 0.0f, 0.1f * (pose->crouching ? 1.0f : 0.0f) - 0.2f, 0.0f);
    pose_point_to(&m, d.x, d.y, d.z);
    pose_rotate(&m, 90.0f, 0.0f, 1.0f, 0.0f);
    if (pose->sprinting && !pose->crouching)
        pose_rotate(&m, 45.0f, 1.0f, 0.0f, 0.0f);
    if (tool == TOOL_SPADE) {
        pose_rotate(&m, pose->spade_a, 1.0f, 0.0f, 0.0f);
        pose_rotate(&m, pose->spade_b, 0.0f, 1.0f, 0.0f);
    }
    return m;
}

// The arms seen through the player's own eyes: in front of the eye with the view model's
// motion, lowered while sprinting, raised after a tool change; the spade of the first-person
// view turns alone (spade_turn), anyone else's with the arms.
static glm::mat4 pose_arms_eye(const PlayerPose* pose, const Player* p, float now) {
    const Vec3f n = pose->neck, d = pose->direction;
    glm::mat4   m(1.0f);
    pose_translate(&m, n.x, n.y, n.z);
    pose_point_to(&m, d.x, d.y, d.z);
    pose_rotate(&m, 90.0f, 0.0f, 1.0f, 0.0f);
    pose_translate(&m, 0.0f, -0.2f, -0.2f);
    // The motion comes before the tilts below, so the kick runs along the view even while the arms
    // are lowered.
    pose_view_model_motion(&m, p, pose->first_person, now);
    if (pose->sprinting && !pose->crouching)
        pose_rotate(&m, 45.0f, 1.0f, 0.0f, 0.0f);  // lowered
    // A positive angle about X dips the arms: they start 45 degrees down, are at 22.5 after 0.25 s
    // and level at 0.5 s. While sprinting this adds to the tilt above.
    if (now - p->tool_switch_time < 0.5f)
        pose_rotate(&m, 45.0f - (now - p->tool_switch_time) * 90.0f, 1.0f, 0.0f, 0.0f);  // raised
    if (p->tool == TOOL_SPADE && !pose->first_person) {
        pose_rotate(&m, pose->spade_a, 1.0f, 0.0f, 0.0f);
        pose_rotate(&m, pose->spade_b, 0.0f, 1.0f, 0.0f);
    }
    return m;
}

// ===========================================================================
// [SECTION] Posing
// ===========================================================================
void pose_player(const Player* p, int id, bool own_view, float eye_y, float now, PlayerPose* out) {
    PlayerPose& pose = *out;
    // Starting from the defaults gives the torso its identity matrix and leaves the spade angles
    // at 0 for other tools.
    pose = PlayerPose{};
    pose.posed = 1;
    pose.now = now;
    pose.alive = p->alive;
    pose.crouching = (p->input_keys & INPUT_CROUCH) != 0;
    pose.sprinting = (p->input_keys & INPUT_SPRINT) != 0;
    pose.direction = pose_normalize(p->facing_smooth);
    // Taken from the raw facing, since direction has been normalised and no longer carries a
    // length.
    pose.facing_length = sqrtf(p->facing.x * p->facing.x + p->facing.y * p->facing.y + p->facing.z * p->facing.z);
    const float neck = own_view ? (pose.crouching ? POSE_NECK_OWN_CROUCHING : POSE_NECK_OWN_STANDING)
                                : (pose.crouching ? POSE_NECK_CROUCHING : POSE_NECK_STANDING);
    pose.eye_y = eye_y;
    pose.neck = {p->eye.x, eye_y + neck, p->eye.z};
    pose.first_person = id == (int)local_player_id && camera.mode == CAMERA_FIRST_PERSON;
    pose.eye_view = pose.first_person || ((camera.mode == CAMERA_SPECTATOR || camera.mode == CAMERA_THIRD_PERSON) &&
                                          camera.follow_eye && id == camera.follow_id);
    pose.body_shown = !pose.eye_view && !camera_inside_body(id);
    pose.arms_shown = !pose.eye_view || settings.show_player_arms;
    pose.item_hidden = pose.eye_view && p->tool == TOOL_GUN && (p->buttons & BUTTON_SECONDARY);
    pose.spade_turn = pose.first_person && p->tool == TOOL_SPADE && now - p->tool_switch_time >= 0.5f;
    pose_leg_swing(p, now, &pose.leg_swing_x, &pose.leg_swing_z);
    // first_person has to be settled before this, and the angles before the arms are built,
    // because both arm frames read them.
    if (p->tool == TOOL_SPADE)
        pose_spade_angles(p, pose.first_person, now, &pose.spade_a, &pose.spade_b);

    const Vec3f n = pose.neck, d = pose.direction;
    pose_translate(&pose.torso, n.x, n.y, n.z);
    // The vertical part is passed as 0, so the torso turns with the facing but never leans.
    pose_point_to(&pose.torso, d.x, 0.0f, d.z);
    pose_rotate(&pose.torso, 90.0f, 0.0f, 1.0f, 0.0f);

    // Built for every pose, so the hit boxes do not take on the view model's motion even when arms
    // shows it.
    pose.arms_hit = pose_arms_outside(&pose, p->tool);
    pose.arms = pose.eye_view ? pose_arms_eye(&pose, p, now) : pose.arms_hit;
    pose.hand = pose.arms;
    pose_translate(&pose.hand, POSE_HAND_OFFSET[0], POSE_HAND_OFFSET[1], POSE_HAND_OFFSET[2]);

    // Casings of the next shot leave from here.
    glm::vec4 near_end = pose.hand * glm::vec4(0.1f, 0.0f, -0.3f, 1.0f);
    // The two points lie 1 apart along the hand's X axis. The hand's matrix only moves and turns,
    // so eject_dir, near minus far, has length 1 and points along the hand's -X.
    glm::vec4 far_end = pose.hand * glm::vec4(1.1f, 0.0f, -0.3f, 1.0f);
    if (near_end.w != 0.0f)
        near_end /= near_end.w;
    if (far_end.w != 0.0f)
        far_end /= far_end.w;
    pose.eject_point = {near_end.x, near_end.y, near_end.z};
    pose.eject_dir = {near_end.x - far_end.x, near_end.y - far_end.y, near_end.z - far_end.z};
}

void pose_update(float now) {
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player& p = players[i];
        // Dead players are posed too, with alive cleared, so a reader that wants living ones has
        // to test alive as well as posed.
        if (p.connected && p.team != TEAM_SPECTATOR)
            pose_player(&p, i, false, p.eye.y, now, &poses.players[i]);
        else
            poses.players[i].posed = 0;
    }
    const Player& local = players[local_player_id];
    pose_player(&local, local_player_id, true, view_model_height, now, &poses.own);
}

const PlayerPose* pose_of(int slot) { return &poses.players[slot & 0xFF]; }

const PlayerPose* pose_own_view() { return &poses.own; }
