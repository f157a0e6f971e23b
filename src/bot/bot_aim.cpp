// bot_aim: see bot_aim.h.
//
// [SECTION] Skills
// [SECTION] Sight
// [SECTION] The target
// [SECTION] Grenades
// [SECTION] Interface
#include "bot/bot_aim.h"

#include "base/log.h"
#include "game/camera.h"
#include "game/game_state.h"
#include "game/hitbox.h"
#include "game/pose.h"
#include "game/shot.h"
#include "game/weapon.h"
#include "world/grenade_flight.h"
#include "world/map.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

// ===========================================================================
// [SECTION] Skills
// ===========================================================================
// Errors in radians: a head is 0.6 blocks across, 0.03 radians at 20 blocks, a body about
// three times that.
const BotSkillRow BOT_SKILLS[BOT_SKILL_COUNT] = {
    //  name      react  turn   base    dist   motion  lead  sight grenades
    {"easy",     0.70f, 2.5f,  0.070f, 0.060f, 0.016f, 0.2f, 0.8f, 1.0f},
    {"normal",   0.45f, 4.5f,  0.040f, 0.035f, 0.009f, 0.5f, 0.9f, 2.0f},
    {"hard",     0.28f, 7.0f,  0.020f, 0.018f, 0.005f, 0.8f, 1.0f, 3.0f},
    {"expert",   0.16f, 10.0f, 0.008f, 0.008f, 0.002f, 1.0f, 1.1f, 4.0f},
};

int aim_skill_by_name(const char* name) {
    for (int i = 0; i < BOT_SKILL_COUNT; i++)
        if (!strcmp(name, BOT_SKILLS[i].name))
            return i;
    return -1;
}

namespace {

constexpr double SIGHT_INTERVAL = 0.1;    // each enemy's line of sight is checked this often
constexpr float  NOTICE_NEAR = 8.0f;      // blocks: noticed whatever the view
constexpr double FORGET_SECONDS = 2.0;    // a target out of sight this long is given up
constexpr float  ERROR_TIME = 0.33f;      // seconds: how fast the aim's error wanders
constexpr float  LEAD_SECONDS = 0.07f;    // the facing's lag behind the view, which a lead covers
constexpr float  SPADE_REACH = 2.6f;      // blocks, horizontally: the spade's reach to a body
constexpr float  STILL_SPEED = 0.09f;     // blocks per 1/32 s (3 a second): counts as still
constexpr float  GRENADE_MIN = 14.0f, GRENADE_MAX = 30.0f;  // distances it throws over (one hurts
                                                           // within 16 blocks, the thrower too)
constexpr double TAP_SECONDS = 0.15;      // the SMG's shots, a little slower than it fires

inline float length3(Vec3f v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
inline Vec3f sub(Vec3f a, Vec3f b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

bool enemy(int slot) {
    const Player& me = players[local_player_id];
    const Player& p = players[slot];
    return slot != local_player_id && p.connected && p.alive && (p.team == TEAM_1 || p.team == TEAM_2) &&
           p.team != me.team;
}

}  // namespace

Vec3f aim_head_centre(int slot) {
    const PlayerPose* pose = pose_of(slot);
    const Player&     p = players[slot & 0xFF];
    if (!pose || !pose->posed)
        return {p.position.x, p.position.y + 1.1f, p.position.z};
    const HitBox*   head = &PLAYER_HIT_BOXES[HITBOX_HEAD];
    const glm::mat4 m = pose_head(pose, head->scale, head->pz);
    // The box's centre in its own frame (x across, y up, z along), as the hit test lays it out.
    const float     s = head->scale;
    const glm::vec4 c = m * glm::vec4(s * ((float)head->sx * 0.5f - head->px), s * ((float)head->sz * 0.5f - head->pz),
                                      s * ((float)head->sy * 0.5f - head->py), 1.0f);
    return {c.x, c.y, c.z};
}

// ===========================================================================
// [SECTION] Sight
// ===========================================================================
// A clear line from the camera to a point (game coordinates): no solid cell before it.
static bool aim_clear_line(Vec3f to) {
    const Vec3f   d = sub(to, camera.position);
    const float   dist = length3(d);
    if (dist < 1e-3f)
        return true;
    const RayCell r = ray_cast_blocks(RAY_FIRST_SOLID, camera.position, {d.x / dist, d.y / dist, d.z / dist});
    if (!r.found)
        return true;
    const Vec3f c = {(float)r.cell[0] + 0.5f, (float)r.cell[1] + 0.5f, (float)r.cell[2] + 0.5f};
    return length3(sub(c, camera.position)) > dist - 0.6f;
}

static bool aim_sees(const AimState* a, int slot, double now) {
    const Vec3f head = aim_head_centre(slot);
    const Vec3f d = sub(head, camera.position);
    const float dist = length3(d);
    if (dist > SHOT_RANGE)
        return false;
    const Vec3f view = camera_direction();
    const bool  in_view = body_angle_between(view, d) < BOT_SKILLS[a->skill].sight;
    // Hurt a moment ago from about where this one stands: it is looked for.
    const float sx = local_player.damage_source[0] - players[slot].position.x;
    const float sz = local_player.damage_source[1] - players[slot].position.z;
    const bool  hurt_by = now - local_player.damage_time < 1.5 && sx * sx + sz * sz < 9.0f;
    if (!in_view && dist > NOTICE_NEAR && !hurt_by)
        return false;
    const Player& p = players[slot];
    return aim_clear_line(head) || aim_clear_line({p.position.x, p.position.y + 0.4f, p.position.z});
}

static void aim_sight_update(AimState* a, double now) {
    if (now < a->next_sight_check)
        return;
    a->next_sight_check = now + SIGHT_INTERVAL;
    for (int i = 0; i < PLAYERS_MAX; i++) {
        if (!enemy(i)) {
            a->seen_since[i] = -1;
            continue;
        }
        if (aim_sees(a, i, now)) {
            if (a->seen_since[i] < 0)
                a->seen_since[i] = now;
            a->last_seen[i] = now;
            a->last_seen_at[i] = players[i].position;
        } else {
            a->seen_since[i] = -1;
        }
    }
}

// ===========================================================================
// [SECTION] The target
// ===========================================================================
static void aim_choose(AimState* a, double now, int own_intel_carrier) {
    const float reaction = BOT_SKILLS[a->skill].reaction;
    if (a->target >= 0 && (!enemy(a->target) || now - a->last_seen[a->target] > FORGET_SECONDS))
        a->target = -1;
    int   best = -1;
    float best_score = 1e9f;
    for (int i = 0; i < PLAYERS_MAX; i++) {
        if (!enemy(i) || a->seen_since[i] < 0 || now - a->seen_since[i] < reaction)
            continue;
        float score = length3(sub(players[i].position, camera.position));
        if (i == own_intel_carrier)
            score -= 60.0f;
        if (i == a->target)
            score -= 8.0f;  // keeps its target unless another is much nearer
        if (score < best_score) {
            best_score = score;
            best = i;
        }
    }
    if (best >= 0 && best != a->target) {
        a->target = best;
        a->target_since = now;
    }
}

// The unit random offsets wander towards new values over ERROR_TIME.
static void aim_error_step(AimState* a, float dt, std::mt19937* rng) {
    std::normal_distribution<float> n(0.0f, 1.0f);
    const float k = std::min(1.0f, dt / ERROR_TIME);
    const float s = std::sqrt(2.0f * k);
    for (float& u : a->error_u)
        u += -u * k + s * n(*rng);
}

// The error of the moment: base, distance, and motion across the line of sight (the
// target's and the bot's own, in blocks a second).
static float aim_error(const AimState* a, const BotBody* body, int slot, Vec3f to_target) {
    const BotSkillRow& k = BOT_SKILLS[a->skill];
    const float        dist = length3(to_target);
    const Player&      p = players[slot];
    const Vec3f        mine = coords_direction_from_map(body->velocity.x, body->velocity.y, body->velocity.z);
    const Vec3f        rel = {(p.velocity.x - mine.x) * 32.0f, (p.velocity.y - mine.y) * 32.0f,
                              (p.velocity.z - mine.z) * 32.0f};
    float across = length3(rel);
    if (dist > 1e-3f) {
        const float along = (rel.x * to_target.x + rel.y * to_target.y + rel.z * to_target.z) / dist;
        across = std::sqrt(std::max(0.0f, across * across - along * along));
    }
    return k.error_base + k.error_distance * dist / 100.0f + k.error_motion * across;
}

// Shots of the gun wanted now: the facing on the aim, the gun able to fire this frame.
static bool aim_gun_fires(double now, float off_aim, float tolerance) {
    const Player&     p = players[local_player_id];
    const WeaponInfo* w = weapon_info(p.weapon);
    if (!w || p.tool != TOOL_GUN || local_player.reloading || local_player.ammo == 0)
        return false;
    if (now - p.gun_ready_time < 0.5 || now - p.tool_switch_time < 0.5 || off_aim > tolerance)
        return false;
    // The trigger is pressed for each shot the delay allows and let go after it: the server
    // counts rounds by the time the trigger is held, and a held trigger would count a round
    // for every delay where the game's 60 frames a second fire a little slower. The SMG taps
    // at TAP_SECONDS, a little slower than it can fire, so that hits reaching the server
    // bunched together by a busy machine are not taken for a faster gun.
    const double delay = p.weapon == WEAPON_SMG ? std::max((double)w->delay, TAP_SECONDS) : (double)w->delay;
    return now - local_player.last_shot_time >= delay;
}

// ===========================================================================
// [SECTION] Grenades
// ===========================================================================
static bool grenade_cell_blocked(int32_t x, int32_t y, int32_t z) { return grenade_flight_blocked(&map_current, x, y, z); }

// The throw (view angles and seconds to cook) that brings a grenade nearest to target (map
// coordinates) when it goes off, from the bot's position with its velocity; false when
// none comes within 3.5 blocks.
static bool aim_grenade_plan(const BotBody* body, Vec3f target, float* yaw, float* pitch, float* cook) {
    const Vec3f to = sub(target, body->position);
    float       base_yaw, unused;
    body_angles(to, &base_yaw, &unused);
    float best = 3.5f, best_pitch = 0, best_time = 0;
    std::shared_lock<std::shared_mutex> lock(map_lock);
    for (float pt = 0.55f; pt <= 1.95f; pt += 0.05f) {
        const Vec3f   d = body_direction(base_yaw, pt);
        GrenadeFlight f = {body->position, {d.x + body->velocity.x, d.y + body->velocity.y, d.z + body->velocity.z}};
        for (int step = 1; step <= 174; step++) {
            grenade_flight_step(&f, 1.0f / 60.0f, grenade_cell_blocked);
            const float t = (float)step / 60.0f;
            const float miss = length3(sub(f.position, target));
            if (t > 0.4f && miss < best) {
                best = miss;
                best_pitch = pt;
                best_time = t;
            }
        }
    }
    if (best >= 3.5f)
        return false;
    *yaw = base_yaw;
    *pitch = best_pitch;
    *cook = std::clamp(3.0f - (best_time + 0.15f), 0.0f, 2.5f);
    return true;
}

// Whether a grenade is worth it now at the target: a group around it, or the cover it
// just went behind. at receives where to throw (map coordinates).
static bool aim_grenade_wanted(const AimState* a, const BotBody* body, double now, Vec3f* at) {
    if (a->target < 0 || now < a->grenade_next || local_player.grenades == 0)
        return false;
    const int    t = a->target;
    const Player& p = players[t];
    const bool   in_sight = a->seen_since[t] >= 0;
    const Vec3f  where = in_sight ? p.position : a->last_seen_at[t];
    const Vec3f  m = coords_position_to_map(where.x, where.y, where.z);
    const float  dist = length3(sub(m, body->position));
    if (dist < GRENADE_MIN || dist > GRENADE_MAX)
        return false;
    int group = 0;
    for (int i = 0; i < PLAYERS_MAX; i++)
        if (enemy(i) && length3(sub(players[i].position, where)) < 5.0f)
            group++;
    const bool behind_cover = !in_sight && now - a->last_seen[t] > 0.4 && now - a->last_seen[t] < 3.0;
    if (group < 2 && !behind_cover)
        return false;
    *at = {m.x, m.y, m.z + 1.5f};  // at the body, above the feet
    return true;
}

static void aim_grenade(AimState* a, const BotBody* body, double now, AimOutput* out) {
    const Player& p = players[local_player_id];
    out->fighting = true;
    out->tool = TOOL_GRENADE;
    out->look = true;
    out->yaw = a->grenade_yaw;
    out->pitch = a->grenade_pitch;
    out->no_sprint = true;
    out->hold_still = true;  // the throw was planned from here
    if (local_player.grenades == 0) {
        a->grenade = AIM_GRENADE_NONE;
        return;
    }
    if (a->grenade == AIM_GRENADE_SELECT) {
        if (p.tool == TOOL_GRENADE && now - p.tool_switch_time >= 0.5 && !(p.buttons & BUTTON_PRIMARY)) {
            out->press = true;
            out->primary = true;
            a->grenade_press = now;
            a->grenade = AIM_GRENADE_COOK;
        } else if (now - a->grenade_press > 3.0) {
            a->grenade = AIM_GRENADE_NONE;  // the tool never came: give up
        }
        return;
    }
    out->primary = true;
    const Vec3f want = body_direction(a->grenade_yaw, a->grenade_pitch);
    const bool  aimed = body_angle_between(body->facing, want) < 0.03f;
    if (now - a->grenade_press >= a->grenade_cook && (aimed || now - a->grenade_press > 2.6)) {
        out->primary = false;
        out->release = true;
        log_info("grenade thrown after %.2f s, facing off by %.3f", now - a->grenade_press, body_angle_between(body->facing, want));
        a->grenade = AIM_GRENADE_NONE;
        a->grenade_next = now + 60.0 / BOT_SKILLS[a->skill].grenades;
    }
}

// ===========================================================================
// [SECTION] Interface
// ===========================================================================
void aim_reset(AimState* a, int skill) {
    *a = AimState();
    a->skill = std::clamp(skill, 0, BOT_SKILL_COUNT - 1);
    for (double& s : a->seen_since)
        s = -1;
    for (double& s : a->last_seen)
        s = -1e9;
}

void aim_update(AimState* a, const BotBody* body, double now, float dt, int own_intel_carrier, std::mt19937* rng,
                AimOutput* out) {
    *out = AimOutput();
    aim_error_step(a, dt, rng);
    aim_sight_update(a, now);
    if (a->grenade != AIM_GRENADE_NONE) {
        aim_grenade(a, body, now, out);
        return;
    }
    aim_choose(a, now, own_intel_carrier);
    const int t = a->target;
    if (t < 0)
        return;
    out->fighting = true;
    out->target = t;
    out->no_sprint = true;
    const Player& me = players[local_player_id];
    const Player& p = players[t];
    const BotSkillRow& k = BOT_SKILLS[a->skill];

    Vec3f at;
    if (aim_grenade_wanted(a, body, now, &at) &&
        aim_grenade_plan(body, at, &a->grenade_yaw, &a->grenade_pitch, &a->grenade_cook)) {
        a->grenade = AIM_GRENADE_SELECT;
        a->grenade_press = now;
        log_info("grenade at (%.1f %.1f %.1f) from (%.1f %.1f %.1f) pitch %.2f cook %.2f", at.x, at.y, at.z,
                 body->position.x, body->position.y, body->position.z, a->grenade_pitch, a->grenade_cook);
        aim_grenade(a, body, now, out);
        return;
    }
    const bool in_sight = a->seen_since[t] >= 0;
    // Where to aim: the head, led by the share of its motion the skill leads, or where it
    // was last seen.
    Vec3f head = aim_head_centre(t);
    if (!in_sight) {
        const Vec3f last = a->last_seen_at[t];
        head = {last.x, last.y + 1.1f, last.z};
    }
    const float lead = k.lead * LEAD_SECONDS * 32.0f;
    head = {head.x + p.velocity.x * lead, head.y + p.velocity.y * lead, head.z + p.velocity.z * lead};
    const Vec3f to = sub(head, camera.position);
    const float dist = length3(to);
    const float error = aim_error(a, body, t, to);
    float yaw, pitch;
    body_angles(coords_direction_to_map(to.x, to.y, to.z), &yaw, &pitch);
    yaw += a->error_u[0] * error;
    pitch = std::clamp(pitch + a->error_u[1] * error * 0.7f, CAMERA_PITCH_MIN, CAMERA_PITCH_MAX);
    out->look = true;
    out->yaw = yaw;
    out->pitch = pitch;

    // Up close and both nearly still (the server judges a stroke by where each was last
    // reported, at most a second ago): the spade.
    const float hx = p.position.x - me.position.x, hz = p.position.z - me.position.z;
    const float flat = std::sqrt(hx * hx + hz * hz);
    const float mv = std::sqrt(me.velocity.x * me.velocity.x + me.velocity.z * me.velocity.z);
    const float tv = std::sqrt(p.velocity.x * p.velocity.x + p.velocity.z * p.velocity.z);
    const bool  empty = local_player.ammo == 0 && local_player.ammo_reserve == 0;
    if (in_sight && flat < SPADE_REACH && std::fabs(p.position.y - me.position.y) < 1.5f &&
        ((mv < STILL_SPEED && tv < STILL_SPEED) || empty)) {
        out->tool = TOOL_SPADE;
        const Vec3f torso = sub({p.position.x, p.position.y + 0.6f, p.position.z}, camera.position);
        body_angles(coords_direction_to_map(torso.x, torso.y, torso.z), &out->yaw, &out->pitch);
        const Vec3f view = camera_direction();
        out->primary = me.tool == TOOL_SPADE && now - me.tool_switch_time >= 0.5 && body_angle_between(view, torso) < 0.2f;
        return;
    }
    if (empty)
        return;  // nothing to fire: the fight goes on only up close
    out->tool = TOOL_GUN;
    if (me.tool == TOOL_GUN && local_player.ammo == 0 && !local_player.reloading) {
        out->reload = true;
        return;
    }
    // The facing (which the shots follow) against the aim, within the body's half-size.
    const Vec3f want = body_direction(yaw, pitch);
    const float off = body_angle_between(body->facing, want);
    const float tolerance = std::max(0.01f, 0.3f / std::max(dist, 1.0f));
    out->primary = in_sight && aim_gun_fires(now, off, tolerance);
}
