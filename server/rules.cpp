// rules: see rules.h.
//
// [SECTION] Spawns, the gun, deaths, intel, territories
// [SECTION] Block changes and grenades
// [SECTION] Client packets
// [SECTION] State data, world updates, timers
// [SECTION] Interface
#include "rules.h"

#include "base/coords.h"  // coords_float_to_int
#include "base/log.h"
#include "maps.h"
#include "net/packets.h"
#include "net/wire.h"
#include "world/grenade_flight.h"
#include "world/map.h"     // block_line_cells, MAP_SIZE_*
#include "world/voxel_map.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Length of one flight step in seconds. grenades_update advances in whole steps of this size, so a
// flight does not depend on how often the server runs.
constexpr double GRENADE_STEP = 1.0 / 60.0;
constexpr float  BASE_RADIUS = 3.0f;        // pick-up, capture and restock reach
constexpr float  TERRITORY_RADIUS = 20.0f;  // on the whole map; a smaller field has less
// Seconds between two restocks of the same player, measured from Client::restock_time.
constexpr double RESTOCK_INTERVAL = 2.0;
// A player that holds no movement key for this long has reported where it stopped (the
// client uploads a move of more than 0.1 block at most once a second).
constexpr double SETTLE_SECONDS = 1.5;
// The keys that can move a player. A change among them restarts the settle time in on_input_keys;
// other keys leave it alone.
constexpr uint8_t MOVEMENT_KEYS = INPUT_FORWARD | INPUT_BACKWARD | INPUT_LEFT | INPUT_RIGHT | INPUT_JUMP;
// Eight places 64 blocks apart span the 512-block map from x 32.5 to 480.5, see rules_setup.
constexpr int    TERRITORY_COUNT = 8;

// Damage per hit by weapon and body part (torso, head, arms, legs); the spade does 80.
constexpr uint8_t HIT_DAMAGE[3][4] = {
    {49, 100, 33, 33},  // rifle
    {29, 75, 18, 18},   // SMG
    {27, 37, 16, 16},   // shotgun, per pellet
};
constexpr uint8_t SPADE_DAMAGE = 80;

// What a hit is judged by, per weapon (rifle, SMG, shotgun).
struct GunRule {
    uint8_t clip, reserve;
    double  delay;    // seconds between shots
    int     pellets;  // hits one shot may make
};
// Indexed by Client::weapon; gun_rule guards the index. The shotgun's 8 pellets let one shot
// account for up to eight hits.
constexpr GunRule GUN_RULES[3] = {{10, 50, 0.5, 1}, {30, 120, 0.1, 1}, {6, 48, 1.0, 8}};
// Packets reach us with some jitter: a shot may come up to this share of a delay early.
constexpr double TIMING_SLACK = 0.25;
// Compared with the horizontal distance after POSITION_SLACK is added, so a gun hit is refused
// beyond 136 blocks and a spade hit beyond 12.
constexpr float  GUN_RANGE = 128.0f;
constexpr float  SPADE_RANGE = 4.0f;
// Positions are reported at most once a second, so both ends of a hit may have moved on.
constexpr float  POSITION_SLACK = 8.0f;
constexpr int    BLOCKS_MAX = 50;

// The thrower is kept as a slot number, so rules_player_left has to remove a leaving player's
// grenades before the slot can serve someone else.
struct Grenade {
    uint8_t thrower;
    double  created;
    double  simulated;  // time up to which the flight has been stepped
    float   fuse;
    Vec3f   position;   // map coordinates
    Vec3f   velocity;   // map coordinates, blocks per 1/32 s
};

// One per team, at the index of the team it belongs to, not the team that carries it. While
// carried is true, carrier is the valid field and position is left over from before the pick-up;
// while it is false, the reverse holds.
struct Intel {
    bool    carried = false;
    uint8_t carrier = 0;
    Vec3f   position = {};
    Vec3f   home = {};
};

// progress runs from 0 to 1 for the team in capturing, and rate is the number of visitors that
// counts, 0 to 4. initial_owner is what the territory returns to once one team has held them all.
struct TerritoryState {
    Vec3f   position;
    uint8_t owner;
    uint8_t initial_owner;
    uint8_t capturing;   // team making progress, TEAM_SPECTATOR for none
    int8_t  rate;
    float   progress;
};

// Per run: reset by practice_start (rules_setup), the round again at every map change.
struct RulesState {
    std::vector<Grenade> grenades;
    // Time of the next world update on the clients_now clock. A map change leaves it alone, so the
    // update rhythm runs on through a new round.
    double         next_world_update = 0;
    // Capture the intel
    Intel          intel[2];
    Vec3f          base[2] = {};
    uint8_t        team_score[2] = {};
    // Territory control
    TerritoryState territories[TERRITORY_COUNT] = {};
};

RulesState rules_state;

}  // namespace

static bool finite3(Vec3f v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Packs a colour as the map stores it, blue in the low byte: {44, 117, 179} becomes 0x2C75B3.
static uint32_t map_word(Rgb8 c) { return (uint32_t)c.b | (uint32_t)c.g << 8 | (uint32_t)c.r << 16; }

// ===========================================================================
// [SECTION] Spawns, the gun, deaths, intel, territories
// ===========================================================================
// The layout is made for the whole map; a smaller field (PracticeConfig::field_size) draws
// every place of it towards the centre.
static float field_scale() { return (float)clients.config.field_size / (float)PRACTICE_FIELD_FULL; }
static float field(float v) { return 256.0f + (v - 256.0f) * field_scale(); }

// Spectators start 20 blocks above the ground at the map's centre. Players get a random column in
// their team's strip: on the full map x 32 to 127 or 384 to 479, and y 192 to 319.
static Vec3f spawn_point(uint8_t team) {
    if (team != TEAM_1 && team != TEAM_2) {
        const int g = maps_surface_z(256, 256);
        return {256.5f, 256.5f, (float)std::max(0, g - 20)};
    }
    // Team 1 starts in the west, team 2 in the east; dry land if there is any nearby.
    const int x0 = team == TEAM_1 ? 32 : 384;
    std::uniform_int_distribution<int> dx(0, 95), dy(192, 319);
    int x = (int)field((float)(x0 + 48)), y = 256;
    for (int tries = 0; tries < 32; tries++) {
        x = (int)field((float)(x0 + dx(clients.rng)));
        y = (int)field((float)dy(clients.rng));
        // A surface at 62 or 63 counts as water or bottom and is tried again. After 32 failures
        // the last column tried is used as it is, so the search cannot hang on a flooded map.
        if (maps_surface_z(x, y) < MAP_SIZE_Z - 2)
            break;
    }
    // The half block centres the player in the column, and 2.4 is the height of a standing
    // player's position above the ground. Smaller z is higher, hence the subtraction.
    return {x + 0.5f, y + 0.5f, maps_surface_z(x, y) - 2.4f};
}

// ---------------------------------------------------------------------------
// The gun as the server counts it
// ---------------------------------------------------------------------------
static const GunRule* gun_rule(const Client* c) { return c->weapon <= WEAPON_SHOTGUN ? &GUN_RULES[c->weapon] : nullptr; }

// Shots the hold allows by time t (plus early seconds of slack), at most the clip it had.
static int hold_shots_due(const Client* c, double t, double early) {
    const GunRule* w = gun_rule(c);
    // A negative hold_start means that the trigger is not held. Before the first shot may fall,
    // nothing is due either.
    if (!w || c->hold_start < 0 || t + early < c->hold_first_shot)
        return 0;
    // The first shot falls at hold_first_shot and the others follow one delay apart. A rifle whose
    // first shot was at 10.0 has 1 + floor(1.2 / 0.5) = 3 shots due at 11.2. The cap by hold_clip
    // stops the count when the clip is spent.
    const int n = 1 + (int)std::floor((t + early - c->hold_first_shot) / w->delay);
    return std::min(n, c->hold_clip);
}

// Takes from the clip the rounds the hold has used by t (a hitting shot uses one too).
static void hold_count(Client* c, double t) {
    const GunRule* w = gun_rule(c);
    if (!w || c->hold_start < 0)
        return;
    // A hit accepted slightly early has used a round that the clock does not show yet, so the
    // larger of the two counts applies.
    const int due = std::max(hold_shots_due(c, t, 0.0), c->hold_hit_shots);
    if (due <= c->hold_shots)
        return;
    // Takes off only the shots not yet counted in hold_shots, so calling this repeatedly at the
    // same time costs nothing more.
    c->clip = (uint8_t)std::max(0, c->clip - (due - c->hold_shots));
    // This is when the shot was scheduled, not when it was counted. trigger_update spaces the next
    // hold from it.
    c->last_shot = c->hold_first_shot + (due - 1) * w->delay;
    c->hold_shots = due;
}

// Follows the trigger: held means the primary button down with the gun in hand.
static void trigger_update(Client* c, double t) {
    const GunRule* w = gun_rule(c);
    const bool     held = w && c->alive && c->tool == TOOL_GUN && (c->buttons & BUTTON_PRIMARY);
    // Acts only when the trigger state flips; repeated packets during a hold must not restart its
    // count.
    if (held == (c->hold_start >= 0))
        return;
    if (!held) {
        // The rounds must be counted while hold_start is still set, since hold_count does nothing
        // once it is negative.
        hold_count(c, t);
        c->hold_start = -1;
        return;
    }
    c->hold_start = t;
    // Releasing and pressing again does not beat the fire rate. With a rifle shot at 10.0 and a
    // new press at 10.1, the first shot of this hold is due at 10.0 + 0.5 * 0.75 = 10.375.
    c->hold_first_shot = std::max(t, c->last_shot + w->delay * (1.0 - TIMING_SLACK));
    // The clip size at the start of the hold is kept apart from clip, which shrinks as shots are
    // counted; hold_shots_due numbers the shots against this fixed value.
    c->hold_clip = c->clip;
    c->hold_shots = c->hold_hit_shots = 0;
}

// Fills clip and reserve and forgets the firing history. The times far in the past let the next
// shot and hit come at once. Any hold is ended, so a caller that wants it to go on must start it
// again, as restock does. An unknown weapon gets no rounds.
static void gun_fill(Client* c) {
    const GunRule* w = gun_rule(c);
    c->clip = w ? w->clip : 0;
    c->reserve = w ? w->reserve : 0;
    c->hold_start = -1;
    c->last_shot = -1e9;
    c->hit_shot_time = -1e9;
    c->hit_pellets = 0;
}

// A reload refills the clip from the reserve; a hold goes on with the new clip.
static void gun_reload(Client* c, double t) {
    const GunRule* w = gun_rule(c);
    if (!w)
        return;
    // The shots already fired are taken off first, otherwise the reload would fill up from a clip
    // that looks too full.
    hold_count(c, t);
    // Moves what is missing, or what the reserve still has. A rifle with 4 in the clip and 50 in
    // reserve ends with 10 and 44; with 3 in reserve it ends with 7 and 0.
    const int n = std::min((int)c->reserve, w->clip - c->clip);
    c->clip = (uint8_t)(c->clip + n);
    c->reserve = (uint8_t)(c->reserve - n);
    if (c->hold_start >= 0) {
        // Clearing the hold makes trigger_update see a fresh press, which takes the new clip as
        // hold_clip and restarts the shot numbers.
        c->hold_start = -1;
        trigger_update(c, t);
    }
}

static float horizontal_distance(Vec3f a, Vec3f b) {
    const float dx = a.x - b.x, dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

// Why a gun hit at t cannot count, or null when it counts (it then uses its shot).
static const char* gun_hit_refusal(Client* c, const Client* victim, double t) {
    const GunRule* w = gun_rule(c);
    if (c->tool != TOOL_GUN || !w)
        return "not holding the gun";
    if (c->hold_start < 0)
        return "trigger not held";
    // Height is ignored, and the slack makes up for both positions being some time old.
    if (horizontal_distance(c->position, victim->position) > GUN_RANGE + POSITION_SLACK)
        return "out of range";
    if (t - c->hit_shot_time < w->delay * (1.0 - TIMING_SLACK)) {
        // Another pellet of the last shot, or a shot faster than the weapon fires.
        if (c->hit_pellets >= w->pellets)
            return "faster than the weapon fires";
        // The first hit of a shot sets hit_pellets to 1, so a shotgun gets seven more within 0.75
        // s of it, while the rifle and SMG get none.
        c->hit_pellets++;
        return nullptr;
    }
    // Brings clip and hold_shots up to date before this hit is matched with a shot of the hold.
    hold_count(c, t);
    const int shot = hold_shots_due(c, t, w->delay * TIMING_SLACK);  // the latest shot by now
    const double shot_time = c->hold_first_shot + (shot - 1) * w->delay;
    // Once the latest shot is the clip's last one, hits are still taken for 1.25 delays after it.
    // A full rifle clip that starts at 10.0 fires its tenth round at 14.5, so a hit after 15.125
    // is refused.
    if (c->hold_clip == 0 || (shot == c->hold_clip && t - shot_time > w->delay * (1.0 + TIMING_SLACK)))
        return "clip empty";
    // Each shot of a hold can start one hit. This also refuses a hit before the first shot is due,
    // when shot is 0.
    if (c->hold_hit_shots >= shot)
        return "faster than the weapon fires";
    c->hold_hit_shots++;
    // Counted again after hold_hit_shots has grown, so a hit that came early within the slack
    // still costs its round.
    hold_count(c, t);
    c->hit_shot_time = t;
    c->hit_pellets = 1;
    return nullptr;
}

static void spawn(Client* c) {
    // Team and weapon requests wait in next_team and next_weapon and take effect here, so spawn
    // must run after they are set.
    c->team = c->next_team;
    c->weapon = c->next_weapon;
    c->alive = true;
    c->health = 100;
    c->tool = TOOL_GUN;
    // Input from the previous life is dropped; the player counts as standing still until new
    // packets arrive. tool was set just above, so the gun is in hand with the trigger up.
    c->keys = c->buttons = 0;
    c->color = {111, 111, 111};
    gun_fill(c);
    c->blocks = BLOCKS_MAX;
    c->position = spawn_point(c->team);
    c->facing = {c->team == TEAM_1 ? 1.0f : -1.0f, 0, 0};
    // Equal times make the player count as settled at once, so turning on the spot after a spawn
    // is passed on by world_update.
    c->position_time = c->keys_time = clients_now();
    PacketPlayerSpawn p = {};
    p.player_id = (uint8_t)clients_id(c);
    p.weapon = c->weapon;
    p.team = c->team;
    p.position = coords_position_from_map(c->position.x, c->position.y, c->position.z);
    memcpy(p.name, c->name, sizeof(p.name));
    uint8_t buf[64];
    // The -1 leaves nobody out: the spawning client gets this packet too. relay passes the
    // sender's id there instead.
    clients_broadcast(buf, write_PacketPlayerSpawn(&p, buf, sizeof(buf)), -1);
    log_info("%s spawned for team %i at (%.1f, %.1f, %.1f)", c->name, c->team, c->position.x,
             c->position.y, c->position.z);
}

// z grows downwards, so dz is positive for a target below the player. A player standing on the
// same ground is 2.4 above it and falls well inside the range of -1 to 5.
static bool near(Vec3f player, Vec3f target) {
    const float dx = player.x - target.x, dy = player.y - target.y, dz = target.z - player.z;
    return dx * dx + dy * dy < BASE_RADIUS * BASE_RADIUS && dz > -1.0f && dz < 5.0f;
}

// The id is either one of the intel objects or, in territory control, the territory's index.
static void send_object_move(uint8_t id, uint8_t team, Vec3f position) {
    PacketObjectMove m = {id, team, position};
    uint8_t buf[32];
    clients_broadcast(buf, write_PacketObjectMove(&m, buf, sizeof(buf)), -1);
}

// The intel a carrier holds falls where the carrier stands.
static void intel_drop_by(const Client* c) {
    for (Intel& in : rules_state.intel) {
        if (!in.carried || in.carrier != clients_id(c))
            continue;
        in.carried = false;
        // The column index is clamped so that the ground search stays inside the map, while the
        // packet keeps the player's exact x and y.
        const int gx = std::clamp((int)c->position.x, 0, MAP_SIZE_X - 1);
        const int gy = std::clamp((int)c->position.y, 0, MAP_SIZE_Y - 1);
        in.position = {c->position.x, c->position.y, (float)maps_ground_below(gx, gy, c->position.z)};
        PacketIntelDrop d = {(uint8_t)clients_id(c), in.position};
        uint8_t buf[32];
        clients_broadcast(buf, write_PacketIntelDrop(&d, buf, sizeof(buf)), -1);
    }
}

static void kill(Client* victim, const Client* killer, KillType type) {
    victim->alive = false;
    victim->keys = victim->buttons = 0;
    // The hold ends without its last shots being counted, which is harmless because spawn fills
    // the gun anew.
    victim->hold_start = -1;
    victim->health = 0;
    // A death by one's own grenade or a team or weapon change has killer equal to victim and earns
    // no point. The score is raised through the slot table because killer is const here.
    if (killer != victim)
        clients.slots[clients_id(killer)].score++;
    intel_drop_by(victim);
    // The packet carries the delay in one byte, so it is limited to 255 s. The byte is rounded up:
    // a delay of 2.3 s is sent as 3, while respawn_time keeps 2.3.
    const float delay = std::clamp(clients.config.respawn_seconds, 0.0f, 255.0f);
    victim->respawn_time = clients_now() + delay;
    PacketKill k = {(uint8_t)clients_id(victim), (uint8_t)clients_id(killer), type,
                    (uint8_t)std::ceil(delay)};
    uint8_t buf[8];
    clients_broadcast(buf, write_PacketKill(&k, buf, sizeof(buf)), -1);
    log_info("%s killed %s (type %i)", killer->name, victim->name, (int)type);
}

// Damage from another player (or the victim's own grenade); type 1 makes the client show it
// as a hit from the source's position.
static void damage(Client* victim, const Client* source, int amount, KillType kill_type) {
    // Damage equal to the remaining health kills, so the subtraction below cannot wrap and a
    // surviving player has at least 1.
    if (amount >= victim->health) {
        kill(victim, source, kill_type);
        return;
    }
    victim->health = (uint8_t)(victim->health - amount);
    PacketHealth h = {victim->health, DamageType::FROM_PLAYER, source->position.x, source->position.y};
    uint8_t buf[16];
    clients_send(victim, buf, write_PacketHealth(&h, buf, sizeof(buf)));
}

static void restock(Client* c) {
    const double t = clients_now();
    // ctf_check calls this for every position report at the base and tc_update ten times a second,
    // so without the interval a player there would be refilled and sent a packet each time.
    if (t - c->restock_time < RESTOCK_INTERVAL)
        return;
    c->restock_time = t;
    c->health = 100;
    hold_count(c, t);
    // gun_fill ends the hold, so remember whether the trigger was down and start a new hold on the
    // full clip; otherwise the hits of a player who keeps firing would be refused.
    const bool held = c->hold_start >= 0;
    gun_fill(c);
    if (held)
        trigger_update(c, t);
    c->blocks = BLOCKS_MAX;
    uint8_t buf[4];
    clients_send(c, buf, write_PacketRestock(nullptr, buf, sizeof(buf)));
}

// Capture the intel, run after each position report of a playing client.
static void ctf_check(Client* c) {
    // Relies on the two teams being numbered 0 and 1, which the caller ensures by passing playing
    // clients only.
    const int own = c->team, other = 1 - own;
    Intel&    enemy = rules_state.intel[other];
    const uint8_t id = (uint8_t)clients_id(c);
    if (!enemy.carried && near(c->position, enemy.position)) {
        enemy.carried = true;
        enemy.carrier = id;
        PacketIntelPickup p = {id};
        uint8_t buf[4];
        clients_broadcast(buf, write_PacketIntelPickup(&p, buf, sizeof(buf)), -1);
        log_info("%s has the intel of team %i", c->name, other);
    }
    // The team's own intel, dropped away from home, goes back when one of the team touches it.
    Intel& mine = rules_state.intel[own];
    // More than one block from home counts as dropped away. Without this test a player standing at
    // the team's own intel would announce a return with every report.
    const float ax = mine.position.x - mine.home.x, ay = mine.position.y - mine.home.y;
    if (!mine.carried && ax * ax + ay * ay > 1.0f && near(c->position, mine.position)) {
        mine.position = mine.home;
        send_object_move(own == TEAM_1 ? OBJECT_TEAM_1_INTEL : OBJECT_TEAM_2_INTEL, (uint8_t)own, mine.home);
        log_info("%s returned the intel of team %i", c->name, own);
    }
    // Everything below needs the base: first the restock, then the capture if this player brings
    // the enemy intel.
    if (!near(c->position, rules_state.base[own]))
        return;
    restock(c);
    if (!enemy.carried || enemy.carrier != id)
        return;
    rules_state.team_score[own]++;
    // Decided before the scores are cleared, since the packet and the log line below still need
    // the final result.
    const bool winning = rules_state.team_score[own] >= clients.config.capture_limit;
    c->score += 10;
    PacketIntelCapture cap = {id, (uint8_t)winning};
    uint8_t buf[8];
    clients_broadcast(buf, write_PacketIntelCapture(&cap, buf, sizeof(buf)), -1);
    log_info("%s captured the intel of team %i (%i:%i)", c->name, other, rules_state.team_score[0],
             rules_state.team_score[1]);
    // A win starts the scores again at zero on the same map. Just the captured intel goes home;
    // the team's own stays wherever it is.
    if (winning)
        rules_state.team_score[0] = rules_state.team_score[1] = 0;
    enemy.carried = false;
    enemy.position = enemy.home;
    send_object_move(other == TEAM_1 ? OBJECT_TEAM_1_INTEL : OBJECT_TEAM_2_INTEL, (uint8_t)other,
                     enemy.home);
}

static float distance_sq(Vec3f a, Vec3f b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// Territory control, once per world update: a territory held by one team and visited only
// by the other moves towards it at 5 % per second per visitor (at most four).
static void tc_update(double dt) {
    // The radius shrinks with the field but not below 3 blocks: a field of 128 gives 5, and a
    // field of 48 would give 1.875 and gets 3.
    const float r = std::max(3.0f, TERRITORY_RADIUS * field_scale());
    const float radius_sq = r * r;
    for (int i = 0; i < TERRITORY_COUNT; i++) {
        TerritoryState& t = rules_state.territories[i];
        int present[2] = {0, 0};
        // The team is used as an index into two counters, so clients_playing has to let through
        // members of the two teams only.
        for (Client& c : clients.slots)
            if (clients_playing(&c) && distance_sq(c.position, t.position) < radius_sq)
                present[c.team]++;
        // TEAM_SPECTATOR stands for nobody here and remains when the territory is empty or both
        // teams are in it.
        uint8_t team = TEAM_SPECTATOR;
        if (present[0] > 0 && present[1] == 0)
            team = TEAM_1;
        else if (present[1] > 0 && present[0] == 0)
            team = TEAM_2;
        // The owners have nothing to gain in their own territory, so their presence alone makes no
        // progress.
        if (team == t.owner)
            team = TEAM_SPECTATOR;
        // Owners inside are restocked even while the territory is contested; restock itself limits
        // how often.
        for (Client& c : clients.slots)
            if (clients_playing(&c) && c.team == t.owner && distance_sq(c.position, t.position) < radius_sq)
                restock(&c);
        const int8_t rate = team == TEAM_SPECTATOR ? 0 : (int8_t)std::min(present[team], 4);
        // The clients are told when the capturing team or its rate changes, not at each step of
        // progress.
        if (team != t.capturing || rate != t.rate) {
            // A team starts from zero whenever it begins, even if it was the last one here,
            // because capturing went back to nobody in between.
            if (team != t.capturing && team != TEAM_SPECTATOR)
                t.progress = 0;
            t.capturing = team;
            t.rate = rate;
            PacketCaptureProgress p = {(uint8_t)i, team, rate, t.progress};
            uint8_t buf[16];
            clients_broadcast(buf, write_PacketCaptureProgress(&p, buf, sizeof(buf)), -1);
        }
        if (team == TEAM_SPECTATOR)
            continue;
        // One visitor adds 0.1 * 1 * 0.05 = 0.005 per update and needs about 20 seconds; four need
        // about 5.
        t.progress += (float)(dt * rate * 0.05);
        if (t.progress < 1.0f)
            continue;
        t.owner = team;
        t.capturing = TEAM_SPECTATOR;
        t.rate = 0;
        t.progress = 0;
        bool all = true;
        for (const TerritoryState& o : rules_state.territories)
            all = all && o.owner == team;
        log_info("team %i captured territory %i%s", team, i, all ? ": it holds every one" : "");
        PacketTerritoryCapture cap = {(uint8_t)i, (uint8_t)all, team};
        uint8_t buf[8];
        clients_broadcast(buf, write_PacketTerritoryCapture(&cap, buf, sizeof(buf)), -1);
        // Holding every territory wins the round. Ownership goes back to the starting halves, and
        // each territory is announced again with its owner. The scores of the other mode are not
        // involved.
        if (all) {
            for (int k = 0; k < TERRITORY_COUNT; k++) {
                rules_state.territories[k].owner = rules_state.territories[k].initial_owner;
                send_object_move((uint8_t)k, rules_state.territories[k].owner, rules_state.territories[k].position);
            }
        }
    }
}

// Lays out both modes whichever is played. It reads the map's surface and the configured field
// size, so the map and the config must be in place first. Grenades are not touched;
// rules_round_reset clears those.
void rules_setup() {
    auto ground = [](float x, float y) -> Vec3f {
        // Scaling can land anywhere in a cell, so the place is moved to the cell's centre: 80.5 on
        // a field of 128 scales to 212.125 and becomes 212.5.
        x = std::floor(field(x)) + 0.5f;
        y = std::floor(field(y)) + 0.5f;
        return {x, y, (float)maps_surface_z((int)x, (int)y)};
    };
    rules_state.intel[TEAM_1].home = ground(80.5f, 224.5f);
    rules_state.intel[TEAM_2].home = ground(432.5f, 288.5f);
    for (Intel& in : rules_state.intel) {
        in.carried = false;
        in.position = in.home;
    }
    rules_state.base[TEAM_1] = ground(48.5f, 288.5f);
    rules_state.base[TEAM_2] = ground(464.5f, 224.5f);
    rules_state.team_score[0] = rules_state.team_score[1] = 0;
    for (int i = 0; i < TERRITORY_COUNT; i++) {
        TerritoryState& t = rules_state.territories[i];
        t.position = ground(32.5f + 64.0f * (float)i, 256.5f);
        // The four western territories start with team 1 and the four eastern ones with team 2,
        // matching the sides of the spawns.
        t.owner = t.initial_owner = i < TERRITORY_COUNT / 2 ? TEAM_1 : TEAM_2;
        t.capturing = TEAM_SPECTATOR;
        t.rate = 0;
        t.progress = 0;
    }
}

// ===========================================================================
// [SECTION] Block changes and grenades
// ===========================================================================
// Block changes are in map coordinates.
// Removes a cell unless it is in the two bottom layers (which nobody may break).
static void remove_cell(int32_t x, int32_t y, int32_t z) {
    // Layers 62 and 63 stay. The bounds test matters for digging and explosions, whose
    // neighbouring cells may lie outside the map even when the centre does not.
    if (maps_in_map(x, y, z) && z < MAP_SIZE_Z - 2)
        voxel_map_set_air(&maps.map, x, y, z);
}

static void apply_block_action(const PacketBlockAction* a, Rgb8 color) {
    switch (a->action) {
    case BlockAction::BUILD:
        // Building has no test for the bottom layers here; on_block_action has already refused
        // them.
        if (maps_in_map(a->x, a->y, a->z))
            voxel_map_set(&maps.map, a->x, a->y, a->z, map_word(color));
        break;
    case BlockAction::DESTROY:
        remove_cell(a->x, a->y, a->z);
        break;
    case BlockAction::DIG:
        // Digging takes the cell with the ones directly above and below it.
        for (int dz = -1; dz <= 1; dz++)
            remove_cell(a->x, a->y, a->z + dz);
        break;
    case BlockAction::GRENADE:
        // An explosion clears the 3 x 3 x 3 cube around the cell it is in.
        for (int dz = -1; dz <= 1; dz++)
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++)
                    remove_cell(a->x + dx, a->y + dy, a->z + dz);
        break;
    }
    // The cached blob is dropped even when no cell changed, which costs at most one needless
    // compression.
    maps_changed();
}

// --- Grenades ---------------------------------------------------------------------------
// The flight is the server's own, step for step the client's bounce rule.
static bool grenade_blocked(int32_t x, int32_t y, int32_t z) { return grenade_flight_blocked(&maps.map, x, y, z); }

// One 1/60 s step of flight by the client's own rule, so both see it land alike.
static void grenade_step(Grenade* g) {
    GrenadeFlight f = {g->position, g->velocity};
    grenade_flight_step(&f, (float)GRENADE_STEP, grenade_blocked);
    g->position = f.position;
    g->velocity = f.velocity;
}

static void grenade_explode(const Grenade* g) {
    Client*     thrower = &clients.slots[g->thrower];
    // Rounds down before converting, since plain truncation would move a grenade at -0.5 into cell
    // 0 instead of -1.
    PacketBlockAction a = {g->thrower, BlockAction::GRENADE, coords_float_to_int(std::floor(g->position.x)),
                           coords_float_to_int(std::floor(g->position.y)), coords_float_to_int(std::floor(g->position.z))};
    // The blocks go before the harm is dealt, so the changed map is in place when a victim's intel
    // drops and looks for ground.
    apply_block_action(&a, thrower->color);
    uint8_t buf[16];
    clients_broadcast_map_change(buf, write_PacketBlockAction(&a, buf, sizeof(buf)));
    // Harm falls off with the square of the distance: 100 within 6.4 blocks, none beyond 16.
    for (Client& c : clients.slots) {
        // Teammates of the thrower are spared, but the thrower is not.
        if (!clients_playing(&c) || (c.team == thrower->team && &c != thrower))
            continue;
        const float d2 = distance_sq(c.position, g->position);
        if (d2 >= 256.0f)
            continue;
        // At 10 blocks the harm is 4096 / 100, cut to 40. Below one block the formula is skipped,
        // which avoids dividing by zero at the very centre.
        const int amount = d2 < 1.0f ? 100 : std::min(100, (int)(4096.0f / d2));
        if (amount > 0)
            damage(&c, thrower, amount, KillType::GRENADE);
    }
}

static void grenades_update(double t) {
    for (size_t i = 0; i < rules_state.grenades.size();) {
        Grenade& g = rules_state.grenades[i];
        // Catches up in whole steps and leaves the remainder for the next call: after 0.04 s it
        // makes two steps and about 0.007 s stays open.
        while (g.simulated + GRENADE_STEP <= t && t - g.created <= g.fuse) {
            grenade_step(&g);
            g.simulated += GRENADE_STEP;
        }
        if (t - g.created > g.fuse) {
            // Copied because erasing invalidates g. The list is already consistent when the
            // explosion runs, and i stays put because the next grenade has moved into its place.
            const Grenade done = g;
            rules_state.grenades.erase(rules_state.grenades.begin() + (long)i);
            grenade_explode(&done);
        } else {
            i++;
        }
    }
}


// ===========================================================================
// [SECTION] Client packets
// ===========================================================================
// Relays a packet of the form (player id, ...) to the other players with the sender's id.
static void relay(const Client* c, const uint8_t* payload, int length, uint8_t id) {
    // The buffer holds the packet id and at most 255 payload bytes.
    if (length < 1 || length > 255)
        return;
    uint8_t buf[256];
    buf[0] = id;
    memcpy(buf + 1, payload, (size_t)length);
    // The first payload byte is replaced with the sender's slot, whatever id the client wrote
    // there.
    buf[1] = (uint8_t)clients_id(c);
    clients_broadcast(buf, length + 1, clients_id(c));
}

static void on_position(Client* c, const uint8_t* payload, int length) {
    PacketPosition p;
    if (!c->joined || !read_PacketPosition(payload, length, &p))
        return;
    const Vec3f m = coords_position_to_map(p.position.x, p.position.y, p.position.z);
    // Up to 64 blocks above the top are accepted, since players may be over the map. The finite
    // test comes first because comparisons with NaN are false and would let it pass.
    if (!finite3(m) || m.x < 0 || m.x >= MAP_SIZE_X || m.y < 0 || m.y >= MAP_SIZE_Y || m.z < -64 ||
        m.z >= MAP_SIZE_Z)
        return;
    c->position = m;
    c->position_time = clients_now();
    // Marks the report for the next world_update, which clears the flag again.
    c->position_fresh = true;
    if (clients_playing(c) && clients.config.mode == GAMEMODE_CTF)
        ctf_check(c);
}

static void on_orientation(Client* c, const uint8_t* payload, int length) {
    PacketOrientation o;
    if (!c->joined || !read_PacketOrientation(payload, length, &o))
        return;
    const Vec3f m = coords_direction_to_map(o.facing.x, o.facing.y, o.facing.z);
    if (!finite3(m))
        return;
    c->facing = m;
    c->facing_fresh = true;
}

static void on_input_keys(Client* c, const uint8_t* payload, int length) {
    PacketInputKeys k;
    if (!clients_playing(c) || !read_PacketInputKeys(payload, length, &k))
        return;
    // Only a change among the movement keys moves keys_time. Otherwise pressing an unrelated key
    // would make a standing player seem unsettled.
    if ((k.keys & MOVEMENT_KEYS) != (c->keys & MOVEMENT_KEYS))
        c->keys_time = clients_now();
    c->keys = k.keys;
    relay(c, payload, 2, PACKET_INPUT_KEYS);
}

static void on_weapon_buttons(Client* c, const uint8_t* payload, int length) {
    PacketWeaponButtons b;
    if (!clients_playing(c) || !read_PacketWeaponButtons(payload, length, &b))
        return;
    // Other bits are dropped, and the relayed packet is rebuilt from the masked value. Its first
    // byte is a placeholder that relay fills with the sender's id.
    c->buttons = b.buttons & (BUTTON_PRIMARY | BUTTON_SECONDARY);
    trigger_update(c, clients_now());
    const uint8_t out[2] = {0, c->buttons};
    relay(c, out, 2, PACKET_WEAPON_BUTTONS);
}

static void refuse_hit(const Client* c, uint8_t victim, const char* reason) {
    log_info("hit refused: %s on player %i: %s", c->name, victim, reason);
}

static void on_hit(Client* c, const uint8_t* payload, int length) {
    PacketHit h;
    if (!c->joined || !read_PacketHit(payload, length, &h))
        return;
    if (!clients_playing(c)) {
        refuse_hit(c, h.player_id, "the shooter is not alive");
        return;
    }
    // Both values are used as table indexes below, so they are checked before either lookup.
    if (h.player_id >= PRACTICE_PLAYERS_MAX || h.hit_type > HIT_SPADE) {
        refuse_hit(c, h.player_id, "no such player or body part");
        return;
    }
    Client* victim = &clients.slots[h.player_id];
    if (!clients_playing(victim) || victim == c || victim->team == c->team)
        return;  // nothing to harm: no fault of the shooter's
    const double t = clients_now();
    const char*  reason = nullptr;
    if (h.hit_type == HIT_SPADE) {
        if (c->tool != TOOL_SPADE)
            reason = "not holding the spade";
        else if (!(c->buttons & BUTTON_PRIMARY))
            reason = "trigger not held";
        else if (horizontal_distance(c->position, victim->position) > SPADE_RANGE + POSITION_SLACK)
            reason = "out of range";
    } else {
        // Must run after the other checks, because accepting a gun hit uses up one of the hold's
        // shots or pellets.
        reason = gun_hit_refusal(c, victim, t);
    }
    if (reason) {
        refuse_hit(c, h.player_id, reason);
        return;
    }
    // The damage lookup by weapon is within its table here: gun_hit_refusal has turned away a
    // weapon without a gun rule.
    if (h.hit_type == HIT_SPADE)
        damage(victim, c, SPADE_DAMAGE, KillType::SPADE);
    else
        damage(victim, c, HIT_DAMAGE[c->weapon][h.hit_type], h.hit_type == HIT_HEAD ? KillType::HEADSHOT : KillType::WEAPON);
}

static void on_grenade(Client* c, const uint8_t* payload, int length) {
    PacketGrenade g;
    if (!clients_playing(c) || !read_PacketGrenade(payload, length, &g))
        return;
    const Vec3f p = coords_position_to_map(g.position.x, g.position.y, g.position.z);
    const Vec3f v = coords_direction_to_map(g.velocity.x, g.velocity.y, g.velocity.z);
    // A position or speed that is not finite would stay so through every step of the flight.
    if (!finite3(p) || !finite3(v) || !std::isfinite(g.fuse))
        return;
    const double t = clients_now();
    // Created and simulated start together, so the flight begins at the moment of arrival. The
    // fuse is limited to 0 to 5 seconds, while the relayed packet keeps the client's own bytes.
    rules_state.grenades.push_back({(uint8_t)clients_id(c), t, t, std::clamp(g.fuse, 0.0f, 5.0f), p, v});
    relay(c, payload, length, PACKET_GRENADE);
}

static void on_tool_change(Client* c, const uint8_t* payload, int length) {
    PacketToolChange t;
    if (!clients_playing(c) || !read_PacketToolChange(payload, length, &t) || t.tool > TOOL_GRENADE)
        return;
    c->tool = t.tool;
    // Putting the gun away ends the hold and counts its rounds; taking it out with the button
    // still down begins a new one.
    trigger_update(c, clients_now());
    relay(c, payload, 2, PACKET_TOOL_CHANGE);
}

static void on_block_color(Client* c, const uint8_t* payload, int length) {
    PacketBlockColor b;
    if (!c->joined || !read_PacketBlockColor(payload, length, &b))
        return;
    // Used for the cells this player builds from now on. spawn sets it back to grey.
    c->color = b.color;
    relay(c, payload, 4, PACKET_BLOCK_COLOR);
}

// The join request: team and weapon as chosen in the menu, the player's colour and name.
static void on_player_info(Client* c, const uint8_t* payload, int length) {
    PacketPlayerInfo info;
    // Taken once per join: joined is set below, and later changes of team or weapon come through
    // their own packets.
    if (!c->in_game || c->joined || !read_PacketPlayerInfo(payload, length, &info))
        return;
    // Any unknown team becomes spectator, and any unknown weapon the rifle, so that spawn gets
    // values it can use.
    if (info.team != TEAM_1 && info.team != TEAM_2)
        info.team = TEAM_SPECTATOR;
    c->next_team = info.team;
    c->next_weapon = info.weapon <= WEAPON_SHOTGUN ? info.weapon : WEAPON_RIFLE;
    char name[PLAYER_NAME_SIZE] = {};
    int  n = 0;
    // Control characters are replaced by '?' and the name is cut to 16 characters, leaving the
    // last byte as its terminator. An empty name becomes "Player" with the slot number.
    for (const char* s = info.name; *s && n < 16; s++)
        name[n++] = (unsigned char)*s < 0x20 || *s == 0x7F ? '?' : *s;
    if (n == 0)
        snprintf(name, sizeof(name), "Player%i", clients_id(c));
    memcpy(c->name, name, sizeof(name));
    c->joined = true;
    spawn(c);
}

static void on_block_action(Client* c, const uint8_t* payload, int length) {
    PacketBlockAction a;
    // Clients may ask for actions up to DIG; explosions are made by grenade_explode on the
    // server's own flight.
    if (!clients_playing(c) || !read_PacketBlockAction(payload, length, &a) || a.action > BlockAction::DIG)
        return;
    // Applies to building as well as breaking, so no cell in layers 62 and 63 changes through this
    // packet.
    if (!maps_in_map(a.x, a.y, a.z) || a.z >= MAP_SIZE_Z - 2)
        return;
    if (a.action == BlockAction::BUILD) {
        if (c->blocks == 0) {
            log_info("block refused: %s has no blocks left", c->name);
            return;
        }
        c->blocks--;
    } else if (a.action == BlockAction::DESTROY && c->tool == TOOL_SPADE && c->blocks < BLOCKS_MAX) {
        c->blocks++;  // a block dug out with the spade is gained
    }
    // The packet is sent on with the sender's slot as its player id, not the id the client put in.
    a.player_id = (uint8_t)clients_id(c);
    apply_block_action(&a, c->color);
    uint8_t buf[16];
    clients_broadcast_map_change(buf, write_PacketBlockAction(&a, buf, sizeof(buf)));
}

static void on_block_line(Client* c, const uint8_t* payload, int length) {
    PacketBlockLine l;
    if (!clients_playing(c) || !read_PacketBlockLine(payload, length, &l))
        return;
    if (!maps_in_map(l.start[0], l.start[1], l.start[2]) || !maps_in_map(l.end[0], l.end[1], l.end[2]) ||
        l.start[2] >= MAP_SIZE_Z - 2 || l.end[2] >= MAP_SIZE_Z - 2)
        return;
    int32_t   cells[BLOCK_LINE_MAX][3];
    const int n = block_line_cells(l.start, l.end, cells);
    // The line is built whole or not at all. Passing this test also means that the subtraction
    // below cannot wrap.
    if (n > c->blocks) {
        log_info("block line refused: %s has %i blocks for %i cells", c->name, c->blocks, n);
        return;
    }
    c->blocks = (uint8_t)(c->blocks - n);
    // Cells that are already solid keep their colour.
    for (int i = n - 1; i >= 0; i--)
        if (!voxel_map_is_solid(&maps.map, cells[i][0], cells[i][1], cells[i][2]))
            voxel_map_set(&maps.map, cells[i][0], cells[i][1], cells[i][2], map_word(c->color));
    // voxel_map_set was called directly here, so the cached blob has to be dropped by hand.
    maps_changed();
    l.player_id = (uint8_t)clients_id(c);
    uint8_t buf[32];
    clients_broadcast_map_change(buf, write_PacketBlockLine(&l, buf, sizeof(buf)));
}

static void on_chat(Client* c, const uint8_t* payload, int length) {
    PacketChat chat;
    if (!c->in_game || !read_PacketChat(payload, length, &chat) || chat.type > ChatType::TEAM)
        return;
    chat.player_id = (uint8_t)clients_id(c);
    log_info("chat %s: %s", c->name, chat.text);
    uint8_t   buf[PACKET_CHAT_SIZE + 8];
    const int n = write_PacketChat(&chat, buf, sizeof(buf));
    // The sender gets its own line back as well. Team chat goes by the current team and to joined
    // clients; chat to all also reaches those still in the menu.
    for (Client& o : clients.slots)
        if (o.peer && o.in_game && (chat.type == ChatType::ALL || (o.joined && o.team == c->team)))
            clients_send(&o, buf, n);
}

static void on_reload(Client* c, const uint8_t* payload, int length) {
    PacketReload r;
    if (!clients_playing(c) || !read_PacketReload(payload, length, &r))
        return;
    gun_reload(c, clients_now());
    relay(c, payload, 3, PACKET_RELOAD);
}

// Team and weapon changes take effect at the next spawn; a living player dies for them.
static void change_loadout(Client* c, uint8_t team, uint8_t weapon, KillType kill_type) {
    c->next_team = team;
    c->next_weapon = weapon;
    // A dead player matches neither branch: the new choice simply waits for the respawn timer.
    // Someone who switches to spectator dies first and comes back as one.
    if (c->alive && c->team != TEAM_SPECTATOR)
        kill(c, c, kill_type);
    else if (c->alive)
        spawn(c);  // a spectator joins a team at once
}

static void on_team_change(Client* c, const uint8_t* payload, int length) {
    PacketTeamChange t;
    if (!c->joined || !read_PacketTeamChange(payload, length, &t))
        return;
    // Compared with the pending team, not the current one, so repeating a request while waiting to
    // respawn changes nothing.
    if ((t.team != TEAM_1 && t.team != TEAM_2 && t.team != TEAM_SPECTATOR) || t.team == c->next_team)
        return;
    // Hands on the pending weapon, so a weapon chosen earlier in the same wait is not lost.
    change_loadout(c, t.team, c->next_weapon, KillType::TEAM_CHANGE);
}

static void on_change_weapon(Client* c, const uint8_t* payload, int length) {
    PacketChangeWeapon w;
    if (!c->joined || !read_PacketChangeWeapon(payload, length, &w) || w.weapon > WEAPON_SHOTGUN ||
        w.weapon == c->next_weapon)
        return;
    change_loadout(c, c->next_team, w.weapon, KillType::WEAPON_CHANGE);
}

// ===========================================================================
// [SECTION] State data, world updates, timers
// ===========================================================================
static Rgb8 team_rgb(uint8_t team) { return team == TEAM_1 ? Rgb8{44, 117, 179} : Rgb8{51, 150, 62}; }

void rules_fill_state_data(uint8_t local_id, PacketStateData* s) {
    // Cleared first because the carried flags are added with |= and fields that do not apply stay
    // zero.
    memset(s, 0, sizeof(*s));
    s->local_player_id = local_id;
    s->fog_color = {128, 232, 255};
    s->team_1_color = team_rgb(TEAM_1);
    s->team_2_color = team_rgb(TEAM_2);
    snprintf(s->team_1_name, sizeof(s->team_1_name), "Blue");
    snprintf(s->team_2_name, sizeof(s->team_2_name), "Green");
    s->mode = clients.config.mode;
    if (s->mode == GAMEMODE_CTF) {
        CtfStateWire& w = s->ctf;
        w.team_1_score = rules_state.team_score[0];
        w.team_2_score = rules_state.team_score[1];
        w.capture_limit = clients.config.capture_limit;
        IntelWire* wire[2] = {&w.team_1_intel, &w.team_2_intel};
        for (int t = 0; t < 2; t++) {
            // A held intel is described by its carrier and a lying one by its position; the other
            // part stays zero.
            if (rules_state.intel[t].carried) {
                w.carried |= t == TEAM_1 ? INTEL_TEAM_1_HELD : INTEL_TEAM_2_HELD;
                wire[t]->carrier_id = rules_state.intel[t].carrier;
            } else {
                const Vec3f p = rules_state.intel[t].position;
                const float f[3] = {p.x, p.y, p.z};
                memcpy(wire[t]->position, f, sizeof(f));
            }
        }
        const float b1[3] = {rules_state.base[0].x, rules_state.base[0].y, rules_state.base[0].z};
        const float b2[3] = {rules_state.base[1].x, rules_state.base[1].y, rules_state.base[1].z};
        memcpy(w.team_1_base, b1, sizeof(b1));
        memcpy(w.team_2_base, b2, sizeof(b2));
    } else {
        s->tc.territory_count = TERRITORY_COUNT;
        for (int i = 0; i < TERRITORY_COUNT; i++) {
            const TerritoryState& t = rules_state.territories[i];
            const float f[3] = {t.position.x, t.position.y, t.position.z};
            memcpy(s->tc.territories[i].position, f, sizeof(f));
            s->tc.territories[i].team = t.owner;
        }
    }
}

// Only positions the server believes current go out: a fresh report, or, for a player that
// has stopped and settled, its last report with a new direction. A stale position would
// pull the others' view of a walking player back.
static void world_update() {
    const double t = clients_now();
    PacketPlayerStates states = {};
    states.with_ids = true;
    for (Client& c : clients.slots) {
        if (!clients_playing(&c))
            continue;
        // With the keys released at 20.0, a report at 20.2 settles the player at once. If the last
        // report was at 19.8, the player counts as settled from 21.5.
        const bool settled = (c.keys & MOVEMENT_KEYS) == 0 &&
                             (c.position_time >= c.keys_time || t - c.keys_time >= SETTLE_SECONDS);
        if (c.position_fresh || (c.facing_fresh && settled)) {
            PlayerStateEntry& e = states.entries[states.count++];
            e.player_id = (uint8_t)clients_id(&c);
            e.position = coords_position_from_map(c.position.x, c.position.y, c.position.z);
            e.facing = coords_direction_from_map(c.facing.x, c.facing.y, c.facing.z);
        }
        // Cleared even for a player that was left out. A new direction held back because the
        // position was stale is dropped, not sent late.
        c.position_fresh = c.facing_fresh = false;
    }
    if (states.count == 0)
        return;
    static uint8_t buf[PACKET_MAX_WRITE];
    // 24 entries of 25 bytes would read as 25 entries of the id-less form: split them.
    if (states.count % 24 == 0) {
        // 24 * 25 is 600 bytes, which is also 25 * 24. Sending the first entry alone leaves 23
        // entries or 575 bytes, which 24 does not divide. With at most 32 players, 24 is the one
        // count that gets here.
        PacketPlayerStates first = {};
        first.with_ids = true;
        first.count = 1;
        first.entries[0] = states.entries[0];
        clients_broadcast(buf, write_PacketPlayerStates(&first, buf, sizeof(buf)), -1);
        memmove(states.entries, states.entries + 1, sizeof(PlayerStateEntry) * (size_t)(states.count - 1));
        states.count--;
    }
    clients_broadcast(buf, write_PacketPlayerStates(&states, buf, sizeof(buf)), -1);
}

void rules_timers_update() {
    const double t = clients_now();
    // Respawns come before grenades and the world update, so a player who returns now can already
    // be hit and is part of this round's checks.
    for (Client& c : clients.slots)
        if (c.peer && c.joined && !c.alive && t >= c.respawn_time)
            spawn(&c);
    grenades_update(t);
    if (t >= rules_state.next_world_update) {
        const double dt = 1.0 / PRACTICE_UPDATES_PER_SECOND;
        // Keeps the rhythm after a small delay but does not make up for a long one: an update due
        // at 10.0 and run at 10.03 sets 10.1, while one run at 12.0 sets 12.0 and not a backlog of
        // twenty.
        rules_state.next_world_update = std::max(rules_state.next_world_update + dt, t);
        world_update();
        // Progress uses the nominal interval, so a stall of the server does not bring a sudden
        // jump in a capture.
        if (clients.config.mode == GAMEMODE_TC)
            tc_update(dt);
    }
}

// ===========================================================================
// [SECTION] Interface
// ===========================================================================
void rules_handlers_fill(ClientHandler* table) {
    // The table is indexed by packet id. Each handler checks for itself that the client is far
    // enough in the join, or playing, and that the payload can be read, so the dispatcher need not
    // know these rules.
    table[PACKET_POSITION] = on_position;
    table[PACKET_ORIENTATION] = on_orientation;
    table[PACKET_INPUT_KEYS] = on_input_keys;
    table[PACKET_WEAPON_BUTTONS] = on_weapon_buttons;
    table[PACKET_HIT] = on_hit;
    table[PACKET_GRENADE] = on_grenade;
    table[PACKET_TOOL_CHANGE] = on_tool_change;
    table[PACKET_BLOCK_COLOR] = on_block_color;
    table[PACKET_PLAYER_INFO] = on_player_info;
    table[PACKET_BLOCK_ACTION] = on_block_action;
    table[PACKET_BLOCK_LINE] = on_block_line;
    table[PACKET_CHAT] = on_chat;
    table[PACKET_RELOAD] = on_reload;
    table[PACKET_TEAM_CHANGE] = on_team_change;
    table[PACKET_CHANGE_WEAPON] = on_change_weapon;
}

void rules_round_reset() {
    // Cleared before the new layout, as these grenades would otherwise explode on the new ground.
    rules_state.grenades.clear();
    rules_setup();
}

void rules_stop() { rules_state = RulesState(); }

void rules_player_left(const Client* c) {
    // Uses the client's slot and last position, so it must run before the slot is cleared.
    intel_drop_by(c);
    const uint8_t id = (uint8_t)clients_id(c);
    // Removed without exploding; otherwise a new player in the same slot would be credited with
    // the kills.
    rules_state.grenades.erase(std::remove_if(rules_state.grenades.begin(), rules_state.grenades.end(),
                                              [id](const Grenade& g) { return g.thrower == id; }),
                               rules_state.grenades.end());
}

// The same path as a client's own request, but restricted to the two teams: a player can't be made
// a spectator this way.
void rules_change_team(Client* c, uint8_t team) {
    if (c->joined && (team == TEAM_1 || team == TEAM_2) && team != c->next_team)
        change_loadout(c, team, c->next_weapon, KillType::TEAM_CHANGE);
}

bool rules_carries_intel(const Client* c) {
    const uint8_t id = (uint8_t)clients_id(c);
    for (const Intel& in : rules_state.intel)
        if (in.carried && in.carrier == id)
            return true;
    return false;
}

// Negative when an update is overdue; practice_step limits it to zero before waiting.
double rules_until_world_update() { return rules_state.next_world_update - clients_now(); }

// While this is true, practice_step waits 2 ms at most, so that flights and fuses are followed
// closely.
bool rules_grenades_flying() { return !rules_state.grenades.empty(); }

void rules_scores(uint8_t* team_1, uint8_t* team_2) {
    *team_1 = rules_state.team_score[0];
    *team_2 = rules_state.team_score[1];
}

bool rules_player_move(Client* c, Vec3f position) {
    if (!clients_playing(c) || !finite3(position))
        return false;
    c->position = position;
    c->position_time = clients_now();
    // The others see the move through the next world update, just as with a reported position. No
    // ctf_check runs here, so intel and base are judged at the client's next own report.
    c->position_fresh = true;
    const PacketPosition p = {coords_position_from_map(position.x, position.y, position.z)};
    uint8_t buf[16];
    clients_send(c, buf, write_PacketPosition(&p, buf, sizeof(buf)));
    return true;
}
