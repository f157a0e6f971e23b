// bot_aim: what a bot does in a fight. It notices enemies it can see (within its view's
// angle, or close, or the one that just hurt it; a line of sight through the map to the
// head or the body), reacts after its reaction time, picks the nearest (the carrier of its
// own intel first; the target it has kept unless another is much nearer), turns towards it
// at a limited rate, aims with an error that grows with the distance and with how fast the
// target and the bot move across the line of sight and shrinks with skill, leads a moving
// target, and fires by the weapon's rules (the trigger only while the facing the shots use
// is on the aim, the gun ready and the delay over; a reload when the clip is empty), takes
// the spade to a target close by, and cooks and throws a grenade into a group or behind the
// cover a target went behind.
//
// A skill level is one row of parameters (BOT_SKILLS). The error is a smooth random offset
// (each axis a unit random process with a time constant of a third of a second) scaled by
// the error of the moment, so the aim wanders rather than jitters. Deterministic for a
// given generator.
//
// Per life: an AimState is emptied by aim_reset (a spawn, a new map). Main thread; reads
// players[], their poses of this frame (pose.h), the local counters, the camera and the map
// (reader lock per query).
#pragma once

#include "bot/bot_body.h"
#include "net/wire.h"  // PLAYERS_MAX

#include <cstdint>
#include <random>

enum BotSkill : uint8_t {
    BOT_SKILL_EASY = 0,
    BOT_SKILL_NORMAL,
    BOT_SKILL_HARD,
    BOT_SKILL_EXPERT,
    BOT_SKILL_COUNT,
};

struct BotSkillRow {
    const char* name;
    float reaction;        // seconds a target must be in sight before the bot acts on it
    float turn_rate;       // radians a second the view turns at most
    float error_base;      // radians: the aim's error (standard deviation) at rest up close
    float error_distance;  // radians more per 100 blocks away
    float error_motion;    // radians more per block a second of motion across the line of sight
    float lead;            // share of the target's motion it leads (0..1)
    float sight;           // half-angle of the view in which it notices a target (radians)
    float grenades;        // grenades a minute it throws at most
};
extern const BotSkillRow BOT_SKILLS[BOT_SKILL_COUNT];

// BOT_SKILL_* by name ("easy", "normal", "hard", "expert"); -1 for another name.
int aim_skill_by_name(const char* name);

// A grenade under way, from choosing the tool to the release.
enum AimGrenadeStage : uint8_t { AIM_GRENADE_NONE, AIM_GRENADE_SELECT, AIM_GRENADE_COOK };

struct AimState {
    int     skill = BOT_SKILL_NORMAL;
    int     target = -1;             // the slot fought, -1: none
    double  target_since = 0;        // when it became the target
    float   error_u[2] = {0, 0};     // the unit random offsets (yaw, pitch)
    // Per slot: in sight since (-1: not in sight), last seen, and where.
    double  seen_since[PLAYERS_MAX] = {};
    double  last_seen[PLAYERS_MAX] = {};
    Vec3f   last_seen_at[PLAYERS_MAX] = {};
    double  next_sight_check = 0;
    // Grenades
    AimGrenadeStage grenade = AIM_GRENADE_NONE;
    double  grenade_next = 0;        // no grenade before then
    double  grenade_press = 0;       // when the pin was pulled
    float   grenade_cook = 0;        // seconds to hold it before the throw
    float   grenade_yaw = 0, grenade_pitch = 0;
};

// What the fight wants of the frame (the brain merges it with the drive's).
struct AimOutput {
    bool    fighting = false;   // a target is being fought: the look and the tool are the aim's
    int     target = -1;
    bool    look = false;
    float   yaw = 0.0f, pitch = 0.0f;
    int     tool = -1;          // TOOL_* wanted, -1: no wish
    bool    primary = false;    // hold the primary button
    bool    press = false;      // the primary button goes down this frame (a grenade's pin)
    bool    release = false;    // and up (the throw)
    bool    reload = false;     // ask for a reload
    bool    hold_still = false; // stand for a long shot
    bool    no_sprint = false;
};

void aim_reset(AimState* a, int skill);

// One frame at clock now, dt since the last: sight, target, aim and trigger. own_intel_carrier:
// the slot carrying the bot's own intel (-1: none), fought first.
void aim_update(AimState* a, const BotBody* body, double now, float dt, int own_intel_carrier, std::mt19937* rng,
                AimOutput* out);

// Where a player's head is this frame (game coordinates), from its pose; its position raised
// by a standing player's head height when it is not posed.
Vec3f aim_head_centre(int slot);
