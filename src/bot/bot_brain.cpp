// bot_brain: see bot_brain.h.
//
// [SECTION] State
// [SECTION] Joining
// [SECTION] Objectives
// [SECTION] The frame's command
// [SECTION] Interface
#include "bot/bot_brain.h"

#include "base/clock.h"
#include "bot/bot_body.h"
#include "bot/bot_drive.h"
#include "game/camera.h"
#include "game/command.h"
#include "game/game_state.h"
#include "game/hud_keys.h"
#include "game/weapon.h"
#include "net/network.h"
#include "world/map.h"

#include <algorithm>
#include <cmath>
#include <mutex>

// ===========================================================================
// [SECTION] State
// ===========================================================================
namespace {

constexpr double THINK_INTERVAL = 0.5;   // the objective is chosen again this often
constexpr double MENU_DELAY = 0.3;       // after the team menu opens: the players already here are known
constexpr float  EDIT_TURN_RATE = 8.0f;  // radians a second for walking and the tools
constexpr float  CHASE_REPLAN = 4.0f;    // a moving goal is followed once it moved this far
constexpr float  CARRIER_FIGHT_RANGE = 12.0f;  // blocks: what a carrier stops to fight

enum Objective : uint8_t {
    OBJECTIVE_NONE,
    OBJECTIVE_GO_TO,        // the configuration's cell
    OBJECTIVE_ENEMY_INTEL,  // fetch it
    OBJECTIVE_CAPTURE,      // carrying it: home
    OBJECTIVE_CHASE,        // own intel carried off
    OBJECTIVE_RETURN,       // own intel dropped
    OBJECTIVE_DEFEND,       // stay by the own intel
    OBJECTIVE_ESCORT,       // a team mate carries the enemy intel: home with it
    OBJECTIVE_TERRITORY,    // capture or hold a territory
};

// Per run: the configuration and the generator (brain_start).
struct BrainRun {
    BotBrainConfig config;
    std::mt19937   rng;
    bool           started = false;
    uint8_t        last_team = BOT_TEAM_AUTO;  // played on last: joined again after a map change
    uint8_t        weapon = BOT_WEAPON_AUTO;   // chosen once
};

// Per map: the planner's copy (brain_map_replaced), the own intel's home as first seen.
struct BrainMap {
    NavMap nav;
    bool   ready = false;
    bool   home_known = false;
    Vec3f  own_home = {};
    bool   changed = false;  // cells changed since the path was last checked
};

// Per life: emptied at every spawn (and at a new map).
struct BrainLife {
    bool       alive = false;
    DriveState drive;
    AimState   aim;
    Objective  objective = OBJECTIVE_NONE;
    Vec3f      goal_point = {};   // map coordinates
    bool       has_goal = false;
    double     next_think = 0;
    double     arrived_since = -1;
    int        own_intel_carrier = -1;
    double     last_frame = 0;
    bool       primary_down = false;  // the left button as the last command left it
    double     last_reload = -10;
    double     menu_seen = -1;
};

BrainRun  run;
BrainMap  map_state;
BrainLife life;

}  // namespace

static void brain_life_reset(double now) {
    const DriveState keep_figures = life.drive;
    life = BrainLife();
    life.drive = keep_figures;
    drive_reset(&life.drive);
    aim_reset(&life.aim, run.config.skill);
    life.next_think = now;
    life.last_frame = now;
}

// ===========================================================================
// [SECTION] Joining
// ===========================================================================
static int brain_team_count(uint8_t team) {
    int n = 0;
    for (int i = 0; i < PLAYERS_MAX; i++)
        n += i != local_player_id && players[i].connected && players[i].team == team;
    return n;
}

// The team and weapon menus, answered with the keys a person presses.
static void brain_join(double now) {
    if (hud_menu == HUD_MENU_NONE) {
        life.menu_seen = -1;
        return;
    }
    if (life.menu_seen < 0)
        life.menu_seen = now;
    if (now - life.menu_seen < MENU_DELAY)
        return;
    int choice = 0;
    if (hud_menu == HUD_MENU_TEAM) {
        uint8_t team = run.last_team == TEAM_1 || run.last_team == TEAM_2 ? run.last_team : run.config.team;
        if (team != TEAM_1 && team != TEAM_2)
            team = brain_team_count(TEAM_1) <= brain_team_count(TEAM_2) ? TEAM_1 : TEAM_2;
        choice = team == TEAM_1 ? 0 : 1;
    } else {
        if (run.weapon > WEAPON_SHOTGUN) {
            run.weapon = run.config.weapon;
            if (run.weapon > WEAPON_SHOTGUN) {
                // Half rifles, a third SMGs, the rest shotguns.
                const uint32_t r = run.rng() % 6;
                run.weapon = r < 3 ? WEAPON_RIFLE : r < 5 ? WEAPON_SMG : WEAPON_SHOTGUN;
            }
        }
        choice = run.weapon;
    }
    hud_keys_keyboard(KEY_DIGIT_1 + choice, LibraryKeyAction::RELEASE, 0, 0);
    life.menu_seen = now;
}

// ===========================================================================
// [SECTION] Objectives
// ===========================================================================
static float distance_2d(Vec3f a, Vec3f b) {
    const float dx = a.x - b.x, dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

static Vec3f map_point(MapPoint p) { return {p.x, p.y, p.z}; }

static Vec3f player_map_position(int slot) {
    const Vec3f p = players[slot].position;
    return coords_position_to_map(p.x, p.y, p.z);
}

// Every team mate, and this bot's rank among them by slot: the role comes from it.
static int brain_rank(int* team_size) {
    const uint8_t team = players[local_player_id].team;
    int           rank = 0, n = 0;
    for (int i = 0; i < PLAYERS_MAX; i++) {
        if (!players[i].connected || players[i].team != team)
            continue;
        if (i < local_player_id)
            rank++;
        n++;
    }
    *team_size = n;
    return rank;
}

static bool brain_defender() {
    int       n = 0;
    const int rank = brain_rank(&n);
    return n >= 3 && rank % 3 == 2;
}

// The ground position of an objective (the top of its column at that point) as a point a
// player stands at: the goal cell is found from it.
static void brain_aim_for(Objective objective, Vec3f point) {
    life.objective = objective;
    life.goal_point = point;
    life.has_goal = true;
}

static void brain_think_ctf() {
    const CtfStateWire& ctf = game_state.ctf;
    const uint8_t       team = players[local_player_id].team;
    const bool          first = team == TEAM_1;
    const uint8_t       own_bit = first ? INTEL_TEAM_1_HELD : INTEL_TEAM_2_HELD;
    const uint8_t       enemy_bit = first ? INTEL_TEAM_2_HELD : INTEL_TEAM_1_HELD;
    const IntelWire&    own = first ? ctf.team_1_intel : ctf.team_2_intel;
    const IntelWire&    enemy = first ? ctf.team_2_intel : ctf.team_1_intel;
    const Vec3f         base = map_point(game_state_base_position(ctf, team));
    life.own_intel_carrier = -1;
    if (!(ctf.carried & own_bit) && !map_state.home_known) {
        map_state.own_home = map_point(game_state_intel_position(own));
        map_state.home_known = true;
    }
    if ((ctf.carried & enemy_bit) && enemy.carrier_id == local_player_id) {
        brain_aim_for(OBJECTIVE_CAPTURE, base);
        return;
    }
    if (ctf.carried & own_bit) {
        life.own_intel_carrier = own.carrier_id;
        if (players[own.carrier_id].connected) {
            brain_aim_for(OBJECTIVE_CHASE, player_map_position(own.carrier_id));
            return;
        }
    }
    const Vec3f own_at = map_point(game_state_intel_position(own));
    if (!(ctf.carried & own_bit) && map_state.home_known && distance_2d(own_at, map_state.own_home) > 3.0f) {
        brain_aim_for(OBJECTIVE_RETURN, own_at);
        return;
    }
    if (ctf.carried & enemy_bit) {
        brain_aim_for(OBJECTIVE_ESCORT, base);
        return;
    }
    if (brain_defender()) {
        brain_aim_for(OBJECTIVE_DEFEND, own_at);
        return;
    }
    brain_aim_for(OBJECTIVE_ENEMY_INTEL, map_point(game_state_intel_position(enemy)));
}

// The territory to go for: the nearest the team does not hold, or, for a defender, the
// team's own nearest to one the enemy holds. -1: none.
static int brain_tc_pick(bool defend) {
    const TcStateWire& tc = game_state.tc;
    const uint8_t      team = players[local_player_id].team;
    const Vec3f        here = player_map_position(local_player_id);
    const int          count = std::min<int>(tc.territory_count, TERRITORIES_MAX);
    int                best = -1;
    float              best_d = 1e9f;
    for (int i = 0; i < count; i++) {
        const Vec3f p = map_point(game_state_territory_position(tc.territories[i]));
        const bool  ours = tc.territories[i].team == team;
        if (ours != defend)
            continue;
        float d = distance_2d(here, p);
        if (defend) {
            d = 1e9f;
            for (int j = 0; j < count; j++)
                if (tc.territories[j].team != team)
                    d = std::min(d, distance_2d(p, map_point(game_state_territory_position(tc.territories[j]))));
        }
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

static void brain_think_tc() {
    const TcStateWire& tc = game_state.tc;
    const uint8_t      team = players[local_player_id].team;
    const Vec3f        here = player_map_position(local_player_id);
    const int          count = std::min<int>(tc.territory_count, TERRITORIES_MAX);
    // Standing on one the team does not hold yet: stay until it does.
    if (life.objective == OBJECTIVE_TERRITORY && life.has_goal && distance_2d(here, life.goal_point) < 12.0f) {
        for (int i = 0; i < count; i++) {
            const Vec3f p = map_point(game_state_territory_position(tc.territories[i]));
            if (distance_2d(p, life.goal_point) < 0.5f && tc.territories[i].team != team)
                return;
        }
    }
    int pick = brain_tc_pick(brain_defender());
    if (pick < 0)
        pick = brain_tc_pick(false);
    if (pick >= 0)
        brain_aim_for(OBJECTIVE_TERRITORY, map_point(game_state_territory_position(tc.territories[pick])));
}

static void brain_think(double now) {
    if (run.config.go_to) {
        life.objective = OBJECTIVE_GO_TO;
        drive_set_goal(&life.drive, &map_state.nav, run.config.go_to_cell);
        return;
    }
    const Vec3f before = life.goal_point;
    const bool  had = life.has_goal;
    if (game_state.mode == GAMEMODE_CTF)
        brain_think_ctf();
    else if (game_state.mode == GAMEMODE_TC)
        brain_think_tc();
    if (!life.has_goal)
        return;
    const bool moving = life.objective == OBJECTIVE_CHASE;
    if (had && moving && distance_2d(before, life.goal_point) < CHASE_REPLAN)
        return;
    // The objective stands on the top of its column: a player stands there with its feet
    // on it.
    const Vec3f g = life.goal_point;
    NavCell     cell;
    if (nav_locate(&map_state.nav, {g.x, g.y, g.z - 2.25f}, false, &cell))
        drive_set_goal(&life.drive, &map_state.nav, cell);
    (void)now;
}

// At the objective and nothing happened for a while (the server learns where a player is
// at most once a second, and only after it moved): a step aside makes it look again.
static void brain_arrival(double now) {
    if (life.drive.mode != DRIVE_ARRIVED) {
        life.arrived_since = -1;
        return;
    }
    if (life.arrived_since < 0)
        life.arrived_since = now;
    if (now - life.arrived_since > 3.0 && life.has_goal && life.objective != OBJECTIVE_DEFEND) {
        life.arrived_since = now;
        NavCell here;
        if (brain_cell(&here)) {
            // Set directly: the drive keeps a goal this near to the one it has.
            std::uniform_int_distribution<int> step(-1, 1);
            const NavCell aside = {(int16_t)(here.x + step(run.rng)), (int16_t)(here.y + step(run.rng)), here.z};
            if (nav_standable(&map_state.nav, aside)) {
                life.drive.goal = aside;
                life.drive.replan = true;
                life.drive.mode = DRIVE_PLANNING;
            }
        }
    }
}

// ===========================================================================
// [SECTION] The frame's command
// ===========================================================================
// A tool key for the tool wanted, unless it is held already or has nothing left (the game
// would change away from it again at once).
static void brain_tool(GameCommand* c, int want) {
    const Player& me = players[local_player_id];
    if (want < 0 || want == me.tool)
        return;
    if ((want == TOOL_BLOCK && local_player.blocks == 0) ||
        (want == TOOL_GUN && local_player.ammo + local_player.ammo_reserve == 0) ||
        (want == TOOL_GRENADE && local_player.grenades == 0))
        return;
    command_add(c, COMMAND_TOOL, want);
}

// The left button as a mouse gives it: held in the command, and its press or release as
// an event of the frame.
static void brain_button(GameCommand* c, bool primary) {
    if (primary != life.primary_down)
        command_add(c, primary ? COMMAND_PRESS : COMMAND_RELEASE, MOUSE_LEFT);
    life.primary_down = primary;
    c->buttons = primary ? BUTTON_PRIMARY : 0;
}

static void brain_reload(GameCommand* c, double now) {
    if (now - life.last_reload < 1.0 || local_player.reloading)
        return;
    command_add(c, COMMAND_RELOAD, 0);
    life.last_reload = now;
}

static void brain_play(GameCommand* c, double now, float dt) {
    const Player& me = players[local_player_id];
    BotBody       body;
    body_read(&body);
    if (now >= life.next_think) {
        brain_think(now);
        life.next_think = now + THINK_INTERVAL;
    }
    brain_arrival(now);

    AimOutput fight;
    if (run.config.fight)
        aim_update(&life.aim, &body, now, dt, life.own_intel_carrier, &run.rng, &fight);
    // A carrier runs for home: it fights only what stands close in its way.
    if (fight.fighting && fight.target >= 0 && life.objective == OBJECTIVE_CAPTURE &&
        distance_2d(player_map_position(fight.target), body.position) > CARRIER_FIGHT_RANGE)
        fight = AimOutput();
    DriveOutput way;
    drive_update(&life.drive, &map_state.nav, &body, now, dt, local_player.blocks, &run.rng, &way);

    uint8_t keys = way.keys;
    bool    primary = way.editing && way.primary;
    int     tool = way.editing ? way.tool : -1;
    bool    look = way.look;
    float   yaw = way.yaw, pitch = way.pitch;
    float   rate = std::max(EDIT_TURN_RATE, BOT_SKILLS[life.aim.skill].turn_rate);
    if (fight.fighting) {
        primary = fight.primary;
        if (fight.tool >= 0)
            tool = fight.tool;
        if (fight.look) {
            look = true;
            yaw = fight.yaw;
            pitch = fight.pitch;
            rate = BOT_SKILLS[life.aim.skill].turn_rate;
        }
        if (fight.no_sprint)
            keys &= (uint8_t)~INPUT_SPRINT;
        if (fight.hold_still)
            keys = drive_keys_for({0, 0, 0}, body.velocity, body.facing);
        if (fight.reload)
            brain_reload(c, now);
    } else if (!way.editing && me.tool == TOOL_GUN && local_player.ammo < weapon_clip_size(me.weapon) &&
               local_player.ammo_reserve > 0) {
        brain_reload(c, now);  // a quiet moment: the clip is filled
    } else if (!way.editing && me.tool != TOOL_GUN && local_player.ammo + local_player.ammo_reserve > 0) {
        tool = TOOL_GUN;  // done digging or building: the gun again
    }
    brain_tool(c, tool);
    if (fight.release)
        primary = false;
    brain_button(c, primary);
    c->keys = keys;
    if (look)
        body_turn_towards(c, yaw, pitch, rate, dt);
}

// ===========================================================================
// [SECTION] Interface
// ===========================================================================
void brain_start(const BotBrainConfig* config) {
    run.config = *config;
    run.config.name[PLAYER_NAME_SIZE - 1] = 0;
    run.rng.seed(config->seed);
    run.started = true;
    run.last_team = BOT_TEAM_AUTO;
    run.weapon = BOT_WEAPON_AUTO;
    brain_life_reset(clock_seconds());
}

void brain_map_replaced() {
    {
        std::shared_lock<std::shared_mutex> lock(map_lock);
        nav_build(&map_state.nav, &map_current);
    }
    map_state.ready = true;
    map_state.home_known = false;
    map_state.changed = false;
    brain_life_reset(clock_seconds());
}

void brain_block_changed(int32_t x, int32_t y, int32_t z) {
    if (!map_state.ready)
        return;
    std::shared_lock<std::shared_mutex> lock(map_lock);
    nav_block_changed(&map_state.nav, &map_current, x, y, z);
    map_state.changed = true;
}

void brain_frame(GameCommand* c) {
    const double now = clock_seconds();
    const float  dt = (float)std::clamp(now - life.last_frame, 0.0, 0.1);
    life.last_frame = now;
    if (!run.started || !network_connected())
        return;
    if (!network_joined()) {
        life.alive = false;
        brain_button(c, false);
        brain_join(now);
        return;
    }
    const Player& me = players[local_player_id];
    if (!me.alive || !map_state.ready || camera.mode != CAMERA_FIRST_PERSON) {
        life.alive = false;
        brain_button(c, false);
        return;
    }
    if (!life.alive) {
        brain_life_reset(now);
        life.alive = true;
    }
    run.last_team = me.team;
    if (map_state.changed) {
        drive_map_changed(&life.drive, &map_state.nav);
        map_state.changed = false;
    }
    brain_play(c, now, dt);
}

bool brain_cell(NavCell* out) {
    if (!map_state.ready || !players[local_player_id].alive)
        return false;
    BotBody body;
    body_read(&body);
    return drive_locate(&map_state.nav, &body, out);
}

bool brain_arrived() { return life.drive.mode == DRIVE_ARRIVED; }

const NavMap* brain_nav() { return &map_state.nav; }

void brain_figures(BotBrainFigures* out) {
    out->searches = life.drive.searches;
    out->search_seconds = life.drive.search_seconds;
    out->search_worst = life.drive.search_worst;
    out->search_times = &life.drive.search_times;
}

void brain_describe(char* out, size_t size) {
    static const char* const OBJECTIVES[] = {"none",   "go to",  "enemy intel", "capture",  "chase",
                                             "return", "defend", "escort",      "territory"};
    static const char* const MODES[] = {"idle", "planning", "moving", "arrived"};
    NavCell    here = {};
    const bool located = brain_cell(&here);
    const DriveState& d = life.drive;
    const int  steps = d.has_path ? (int)d.path.steps.size() : 0;
    const int  action = d.has_path && d.next < steps ? (int)d.path.steps[(size_t)d.next].action : -1;
    snprintf(out, size, "%s, %s, at %s(%d, %d, %d), goal (%d, %d, %d), step %d/%d (action %d), target %d, stuck %d",
             OBJECTIVES[life.objective], MODES[d.mode], located ? "" : "~", here.x, here.y, here.z, d.goal.x, d.goal.y,
             d.goal.z, d.next, steps, action, life.aim.target, d.stuck_count);
}
