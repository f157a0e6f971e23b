// practice: see practice.h.
//
// [SECTION] State
// [SECTION] Helpers: clock, map, sending
// [SECTION] Map blob (the compressed map a joining client receives)
// [SECTION] Game rules: spawns, kills, intel, territories, grenades
// [SECTION] Client packets
// [SECTION] Connections, map transfer, world updates
// [SECTION] Server browser datagrams
// [SECTION] Interface
#include "practice.h"

#include "base/coords.h"  // coords_float_to_int
#include "base/log.h"
#include "net/packets.h"
#include "net/wire.h"
#include "world/map.h"
#include "world/mapgen.h"
#include "world/voxel_map.h"

#include <enet/enet.h>
#include <libdeflate.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

// ===========================================================================
// [SECTION] State
// ===========================================================================
namespace {

constexpr double GRENADE_STEP = 1.0 / 60.0;
constexpr float  BASE_RADIUS = 3.0f;        // pick-up, capture and restock reach
constexpr float  TERRITORY_RADIUS_SQ = 400.0f;
constexpr double RESTOCK_INTERVAL = 2.0;
// A player that holds no movement key for this long has reported where it stopped (the
// client uploads a move of more than 0.1 block at most once a second).
constexpr double SETTLE_SECONDS = 1.5;
constexpr uint8_t MOVEMENT_KEYS = INPUT_FORWARD | INPUT_BACKWARD | INPUT_LEFT | INPUT_RIGHT | INPUT_JUMP;
constexpr int    CHUNKS_PER_STEP = 8;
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
constexpr GunRule GUN_RULES[3] = {{10, 50, 0.5, 1}, {30, 120, 0.1, 1}, {6, 48, 1.0, 8}};
// Packets reach us with some jitter: a shot may come up to this share of a delay early.
constexpr double TIMING_SLACK = 0.25;
constexpr float  GUN_RANGE = 128.0f;
constexpr float  SPADE_RANGE = 4.0f;
// Positions are reported at most once a second, so both ends of a hit may have moved on.
constexpr float  POSITION_SLACK = 8.0f;
constexpr int    BLOCKS_MAX = 50;

struct MapBlob {
    std::vector<uint8_t> zlib;  // the zlib stream of the VXL file
    uint32_t             crc = 0;  // CRC-32 of the VXL file (names the client's cache file)
};

struct Client {
    // Connection: valid from the connect event to the disconnect event.
    ENetPeer* peer = nullptr;
    uint8_t   challenge[4] = {};
    bool      handshake_ok = false;
    char      version[PACKET_SYSTEM_SIZE] = {};
    // Map transfer: the snapshot being sent, how far, and the block changes made meanwhile.
    std::shared_ptr<const MapBlob>    blob;
    size_t                            sent = 0;
    bool                              in_game = false;  // state data sent
    std::vector<std::vector<uint8_t>> backlog;
    // Player: set by the join request, kept across deaths.
    bool     joined = false;
    bool     alive = false;
    char     name[PLAYER_NAME_SIZE] = {};
    uint8_t  team = TEAM_SPECTATOR, weapon = WEAPON_RIFLE, tool = TOOL_GUN;
    uint8_t  next_team = TEAM_SPECTATOR, next_weapon = WEAPON_RIFLE;  // taken at the next spawn
    uint8_t  keys = 0, buttons = 0, health = 100;
    Rgb8     color = {111, 111, 111};
    uint32_t score = 0;
    Vec3f    position = {};  // map coordinates
    Vec3f    facing = {1, 0, 0};
    double   position_time = 0, keys_time = 0, respawn_time = 0, restock_time = -1e9;
    bool     position_fresh = false, facing_fresh = false;  // since the last world update
    // Ammunition and blocks as the server counts them: filled at each spawn and restock.
    uint8_t  clip = 0, reserve = 0, blocks = 0;
    // The trigger, held with the gun since hold_start (< 0: not held). The rounds it uses
    // are counted by the time it is held: one at once, then one per weapon delay.
    double   hold_start = -1, hold_first_shot = 0, last_shot = -1e9;
    int      hold_clip = 0;        // rounds in the clip when the hold began
    int      hold_shots = 0;       // rounds the hold has used so far
    int      hold_hit_shots = 0;   // shots of the hold that hit someone
    double   hit_shot_time = -1e9; // when the last hitting shot came
    int      hit_pellets = 0;      // hits of that shot so far
};

struct Grenade {
    uint8_t thrower;
    double  created;
    double  simulated;  // time up to which the flight has been stepped
    float   fuse;
    Vec3f   position;   // map coordinates
    Vec3f   velocity;   // map coordinates, blocks per 1/32 s
};

struct Intel {
    bool    carried = false;
    uint8_t carrier = 0;
    Vec3f   position = {};
    Vec3f   home = {};
};

struct TerritoryState {
    Vec3f   position;
    uint8_t owner;
    uint8_t initial_owner;
    uint8_t capturing;   // team making progress, TEAM_SPECTATOR for none
    int8_t  rate;
    float   progress;
};

// Everything the server holds between practice_start and practice_stop.
struct Run {
    PracticeConfig config;
    ENetHost*      host = nullptr;
    VoxelMap       map;
    bool           map_loaded = false;
    char           map_name[PACKET_MAP_NAME_SIZE] = {};
    std::shared_ptr<const MapBlob> blob;  // null when the map changed since it was built
    std::chrono::steady_clock::time_point start;
    std::mt19937   rng;
    Client         clients[PRACTICE_PLAYERS_MAX];
    std::vector<Grenade> grenades;
    double         next_world_update = 0;
    // Capture the intel
    Intel          intel[2];
    Vec3f          base[2] = {};
    uint8_t        team_score[2] = {};
    // Territory control
    TerritoryState territories[TERRITORY_COUNT] = {};
};

Run        run;
std::mutex state_mutex;  // guards run while a step handles events, and the queries

}  // namespace

// ===========================================================================
// [SECTION] Helpers: clock, map, sending
// ===========================================================================
static double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - run.start).count();
}

static int client_id(const Client* c) { return (int)(c - run.clients); }

static bool in_map(int32_t x, int32_t y, int32_t z) {
    return x >= 0 && x < MAP_SIZE_X && y >= 0 && y < MAP_SIZE_Y && z >= 0 && z < MAP_SIZE_Z;
}

static bool finite3(Vec3f v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

static int surface_z(int32_t x, int32_t y) {
    for (int z = 0; z < MAP_SIZE_Z; z++)
        if (voxel_map_is_solid(&run.map, x, y, z))
            return z;
    return MAP_SIZE_Z - 1;
}

// The first solid cell at or below z in a column.
static int ground_below(int32_t x, int32_t y, float z) {
    int k = std::clamp((int)coords_float_to_int(std::floor(z)), 0, MAP_SIZE_Z - 1);
    while (k < MAP_SIZE_Z - 1 && !voxel_map_is_solid(&run.map, x, y, k))
        k++;
    return k;
}

static uint32_t map_word(Rgb8 c) { return (uint32_t)c.b | (uint32_t)c.g << 8 | (uint32_t)c.r << 16; }

static void map_changed() { run.blob.reset(); }

static void send_to(const Client* c, const uint8_t* packet, int length) {
    if (!c->peer || length <= 0)
        return;
    ENetPacket* p = enet_packet_create(packet, (size_t)length, ENET_PACKET_FLAG_RELIABLE);
    if (enet_peer_send(c->peer, 0, p) < 0)
        enet_packet_destroy(p);
}

// To every client that has the map, except one (-1: nobody is left out).
static void broadcast(const uint8_t* packet, int length, int except) {
    for (Client& c : run.clients)
        if (c.peer && c.in_game && client_id(&c) != except)
            send_to(&c, packet, length);
}

// Map changes also go to clients still loading: they get them after their map.
static void broadcast_map_change(const uint8_t* packet, int length) {
    for (Client& c : run.clients) {
        if (!c.peer)
            continue;
        if (c.in_game)
            send_to(&c, packet, length);
        else
            c.backlog.emplace_back(packet, packet + length);
    }
}

// ===========================================================================
// [SECTION] Map blob
// ===========================================================================
static std::shared_ptr<const MapBlob> map_blob() {
    if (run.blob)
        return run.blob;
    std::vector<uint8_t> vxl;
    voxel_map_encode(&run.map, &vxl);
    auto blob = std::make_shared<MapBlob>();
    blob->crc = (uint32_t)libdeflate_crc32(0, vxl.data(), vxl.size());
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    if (!compressor)
        FATAL_OOM();
    blob->zlib.resize(libdeflate_zlib_compress_bound(compressor, vxl.size()));
    const size_t n = libdeflate_zlib_compress(compressor, vxl.data(), vxl.size(), blob->zlib.data(),
                                              blob->zlib.size());
    libdeflate_free_compressor(compressor);
    blob->zlib.resize(n);
    log_info("map %s: %zu bytes, %zu compressed, crc32 0x%08X", run.map_name, vxl.size(), n,
             blob->crc);
    run.blob = blob;
    return blob;
}

// The served map under the client's cache name, so that a client run from that directory
// loads it from its cache.
static void write_cache_file(const char* dir, uint32_t crc) {
    char path[512];
    snprintf(path, sizeof(path), "%s/%02X%02X%02X%02X.vxl", dir, crc & 0xFF, (crc >> 8) & 0xFF,
             (crc >> 16) & 0xFF, crc >> 24);
    if (voxel_map_write_file(&run.map, path) == 0)
        log_warn("cannot write the map to '%s'", path);
    else
        log_info("map written to '%s'", path);
}

static void generated_vxl(uint32_t seed, std::vector<uint8_t>* vxl) {
    MapGen gen;
    mapgen_generate(&gen, seed);
    mapgen_write_vxl(&gen, vxl);
}

static bool map_prepare(const PracticeConfig* cfg) {
    std::vector<uint8_t> vxl;
    if (cfg->map_file[0]) {
        FILE* f = fopen(cfg->map_file, "rb");
        if (!f) {
            log_error("cannot open map '%s'", cfg->map_file);
            return false;
        }
        uint8_t buf[65536];
        size_t  n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
            vxl.insert(vxl.end(), buf, buf + n);
        fclose(f);
        const char* base = strrchr(cfg->map_file, '/');
        snprintf(run.map_name, sizeof(run.map_name), "%.63s", base ? base + 1 : cfg->map_file);
    } else {
        generated_vxl(cfg->seed, &vxl);
        snprintf(run.map_name, sizeof(run.map_name), "practice-%u", cfg->seed);
    }
    run.map_loaded = true;
    if (!voxel_map_create(&run.map, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, vxl.data(), vxl.size())) {
        log_error("map '%s' is not a 512 x 512 x 64 VXL map", run.map_name);
        return false;
    }
    return true;
}

// ===========================================================================
// [SECTION] Game rules
// ===========================================================================
static Vec3f spawn_point(uint8_t team) {
    if (team != TEAM_1 && team != TEAM_2) {
        const int g = surface_z(256, 256);
        return {256.5f, 256.5f, (float)std::max(0, g - 20)};
    }
    // Team 1 starts in the west, team 2 in the east; dry land if there is any nearby.
    const int x0 = team == TEAM_1 ? 32 : 384;
    std::uniform_int_distribution<int> dx(0, 95), dy(192, 319);
    int x = x0 + 48, y = 256;
    for (int tries = 0; tries < 32; tries++) {
        x = x0 + dx(run.rng);
        y = dy(run.rng);
        if (surface_z(x, y) < MAP_SIZE_Z - 2)
            break;
    }
    return {x + 0.5f, y + 0.5f, surface_z(x, y) - 2.4f};
}

// ---------------------------------------------------------------------------
// The gun as the server counts it
// ---------------------------------------------------------------------------
static const GunRule* gun_rule(const Client* c) { return c->weapon <= WEAPON_SHOTGUN ? &GUN_RULES[c->weapon] : nullptr; }

// Shots the hold allows by time t (plus early seconds of slack), at most the clip it had.
static int hold_shots_due(const Client* c, double t, double early) {
    const GunRule* w = gun_rule(c);
    if (!w || c->hold_start < 0 || t + early < c->hold_first_shot)
        return 0;
    const int n = 1 + (int)std::floor((t + early - c->hold_first_shot) / w->delay);
    return std::min(n, c->hold_clip);
}

// Takes from the clip the rounds the hold has used by t (a hitting shot uses one too).
static void hold_count(Client* c, double t) {
    const GunRule* w = gun_rule(c);
    if (!w || c->hold_start < 0)
        return;
    const int due = std::max(hold_shots_due(c, t, 0.0), c->hold_hit_shots);
    if (due <= c->hold_shots)
        return;
    c->clip = (uint8_t)std::max(0, c->clip - (due - c->hold_shots));
    c->last_shot = c->hold_first_shot + (due - 1) * w->delay;
    c->hold_shots = due;
}

// Follows the trigger: held means the primary button down with the gun in hand.
static void trigger_update(Client* c, double t) {
    const GunRule* w = gun_rule(c);
    const bool     held = w && c->alive && c->tool == TOOL_GUN && (c->buttons & BUTTON_PRIMARY);
    if (held == (c->hold_start >= 0))
        return;
    if (!held) {
        hold_count(c, t);
        c->hold_start = -1;
        return;
    }
    c->hold_start = t;
    c->hold_first_shot = std::max(t, c->last_shot + w->delay * (1.0 - TIMING_SLACK));
    c->hold_clip = c->clip;
    c->hold_shots = c->hold_hit_shots = 0;
}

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
    hold_count(c, t);
    const int n = std::min((int)c->reserve, w->clip - c->clip);
    c->clip = (uint8_t)(c->clip + n);
    c->reserve = (uint8_t)(c->reserve - n);
    if (c->hold_start >= 0) {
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
    if (horizontal_distance(c->position, victim->position) > GUN_RANGE + POSITION_SLACK)
        return "out of range";
    if (t - c->hit_shot_time < w->delay * (1.0 - TIMING_SLACK)) {
        // Another pellet of the last shot, or a shot faster than the weapon fires.
        if (c->hit_pellets >= w->pellets)
            return "faster than the weapon fires";
        c->hit_pellets++;
        return nullptr;
    }
    hold_count(c, t);
    const int shot = hold_shots_due(c, t, w->delay * TIMING_SLACK);  // the latest shot by now
    const double shot_time = c->hold_first_shot + (shot - 1) * w->delay;
    if (c->hold_clip == 0 || (shot == c->hold_clip && t - shot_time > w->delay * (1.0 + TIMING_SLACK)))
        return "clip empty";
    if (c->hold_hit_shots >= shot)
        return "faster than the weapon fires";
    c->hold_hit_shots++;
    hold_count(c, t);
    c->hit_shot_time = t;
    c->hit_pellets = 1;
    return nullptr;
}

static void spawn(Client* c) {
    c->team = c->next_team;
    c->weapon = c->next_weapon;
    c->alive = true;
    c->health = 100;
    c->tool = TOOL_GUN;
    c->keys = c->buttons = 0;
    c->color = {111, 111, 111};
    gun_fill(c);
    c->blocks = BLOCKS_MAX;
    c->position = spawn_point(c->team);
    c->facing = {c->team == TEAM_1 ? 1.0f : -1.0f, 0, 0};
    c->position_time = c->keys_time = now();
    PacketPlayerSpawn p = {};
    p.player_id = (uint8_t)client_id(c);
    p.weapon = c->weapon;
    p.team = c->team;
    p.position = coords_position_from_map(c->position.x, c->position.y, c->position.z);
    memcpy(p.name, c->name, sizeof(p.name));
    uint8_t buf[64];
    broadcast(buf, write_PacketPlayerSpawn(&p, buf, sizeof(buf)), -1);
    log_info("%s spawned for team %i at (%.1f, %.1f, %.1f)", c->name, c->team, c->position.x,
             c->position.y, c->position.z);
}

static bool near(Vec3f player, Vec3f target) {
    const float dx = player.x - target.x, dy = player.y - target.y, dz = target.z - player.z;
    return dx * dx + dy * dy < BASE_RADIUS * BASE_RADIUS && dz > -1.0f && dz < 5.0f;
}

static void send_object_move(uint8_t id, uint8_t team, Vec3f position) {
    PacketObjectMove m = {id, team, position};
    uint8_t buf[32];
    broadcast(buf, write_PacketObjectMove(&m, buf, sizeof(buf)), -1);
}

// The intel a carrier holds falls where the carrier stands.
static void intel_drop_by(const Client* c) {
    for (Intel& in : run.intel) {
        if (!in.carried || in.carrier != client_id(c))
            continue;
        in.carried = false;
        const int gx = std::clamp((int)c->position.x, 0, MAP_SIZE_X - 1);
        const int gy = std::clamp((int)c->position.y, 0, MAP_SIZE_Y - 1);
        in.position = {c->position.x, c->position.y, (float)ground_below(gx, gy, c->position.z)};
        PacketIntelDrop d = {(uint8_t)client_id(c), in.position};
        uint8_t buf[32];
        broadcast(buf, write_PacketIntelDrop(&d, buf, sizeof(buf)), -1);
    }
}

static void kill(Client* victim, const Client* killer, KillType type) {
    victim->alive = false;
    victim->keys = victim->buttons = 0;
    victim->hold_start = -1;
    victim->health = 0;
    if (killer != victim)
        run.clients[client_id(killer)].score++;
    intel_drop_by(victim);
    const float delay = std::clamp(run.config.respawn_seconds, 0.0f, 255.0f);
    victim->respawn_time = now() + delay;
    PacketKill k = {(uint8_t)client_id(victim), (uint8_t)client_id(killer), type,
                    (uint8_t)std::ceil(delay)};
    uint8_t buf[8];
    broadcast(buf, write_PacketKill(&k, buf, sizeof(buf)), -1);
    log_info("%s killed %s (type %i)", killer->name, victim->name, (int)type);
}

// Damage from another player (or the victim's own grenade); type 1 makes the client show it
// as a hit from the source's position.
static void damage(Client* victim, const Client* source, int amount, KillType kill_type) {
    if (amount >= victim->health) {
        kill(victim, source, kill_type);
        return;
    }
    victim->health = (uint8_t)(victim->health - amount);
    PacketHealth h = {victim->health, DamageType::FROM_PLAYER, source->position.x, source->position.y};
    uint8_t buf[16];
    send_to(victim, buf, write_PacketHealth(&h, buf, sizeof(buf)));
}

static bool playing(const Client* c) {
    return c->peer && c->joined && c->alive && (c->team == TEAM_1 || c->team == TEAM_2);
}

static void restock(Client* c) {
    const double t = now();
    if (t - c->restock_time < RESTOCK_INTERVAL)
        return;
    c->restock_time = t;
    c->health = 100;
    hold_count(c, t);
    const bool held = c->hold_start >= 0;
    gun_fill(c);
    if (held)
        trigger_update(c, t);
    c->blocks = BLOCKS_MAX;
    uint8_t buf[4];
    send_to(c, buf, write_PacketRestock(nullptr, buf, sizeof(buf)));
}

// Capture the intel, run after each position report of a playing client.
static void ctf_check(Client* c) {
    const int own = c->team, other = 1 - own;
    Intel&    enemy = run.intel[other];
    const uint8_t id = (uint8_t)client_id(c);
    if (!enemy.carried && near(c->position, enemy.position)) {
        enemy.carried = true;
        enemy.carrier = id;
        PacketIntelPickup p = {id};
        uint8_t buf[4];
        broadcast(buf, write_PacketIntelPickup(&p, buf, sizeof(buf)), -1);
        log_info("%s has the intel of team %i", c->name, other);
    }
    if (!near(c->position, run.base[own]))
        return;
    restock(c);
    if (!enemy.carried || enemy.carrier != id)
        return;
    run.team_score[own]++;
    const bool winning = run.team_score[own] >= run.config.capture_limit;
    c->score += 10;
    PacketIntelCapture cap = {id, (uint8_t)winning};
    uint8_t buf[8];
    broadcast(buf, write_PacketIntelCapture(&cap, buf, sizeof(buf)), -1);
    log_info("%s captured the intel of team %i (%i:%i)", c->name, other, run.team_score[0],
             run.team_score[1]);
    if (winning)
        run.team_score[0] = run.team_score[1] = 0;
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
    for (int i = 0; i < TERRITORY_COUNT; i++) {
        TerritoryState& t = run.territories[i];
        int present[2] = {0, 0};
        for (Client& c : run.clients)
            if (playing(&c) && distance_sq(c.position, t.position) < TERRITORY_RADIUS_SQ)
                present[c.team]++;
        uint8_t team = TEAM_SPECTATOR;
        if (present[0] > 0 && present[1] == 0)
            team = TEAM_1;
        else if (present[1] > 0 && present[0] == 0)
            team = TEAM_2;
        if (team == t.owner)
            team = TEAM_SPECTATOR;
        for (Client& c : run.clients)
            if (playing(&c) && c.team == t.owner && distance_sq(c.position, t.position) < TERRITORY_RADIUS_SQ)
                restock(&c);
        const int8_t rate = team == TEAM_SPECTATOR ? 0 : (int8_t)std::min(present[team], 4);
        if (team != t.capturing || rate != t.rate) {
            if (team != t.capturing && team != TEAM_SPECTATOR)
                t.progress = 0;
            t.capturing = team;
            t.rate = rate;
            PacketCaptureProgress p = {(uint8_t)i, team, rate, t.progress};
            uint8_t buf[16];
            broadcast(buf, write_PacketCaptureProgress(&p, buf, sizeof(buf)), -1);
        }
        if (team == TEAM_SPECTATOR)
            continue;
        t.progress += (float)(dt * rate * 0.05);
        if (t.progress < 1.0f)
            continue;
        t.owner = team;
        t.capturing = TEAM_SPECTATOR;
        t.rate = 0;
        t.progress = 0;
        bool all = true;
        for (const TerritoryState& o : run.territories)
            all = all && o.owner == team;
        PacketTerritoryCapture cap = {(uint8_t)i, (uint8_t)all, team};
        uint8_t buf[8];
        broadcast(buf, write_PacketTerritoryCapture(&cap, buf, sizeof(buf)), -1);
        if (all) {
            for (int k = 0; k < TERRITORY_COUNT; k++) {
                run.territories[k].owner = run.territories[k].initial_owner;
                send_object_move((uint8_t)k, run.territories[k].owner, run.territories[k].position);
            }
        }
    }
}

static void game_setup() {
    auto ground = [](float x, float y) -> Vec3f { return {x, y, (float)surface_z((int)x, (int)y)}; };
    run.intel[TEAM_1].home = ground(80.5f, 224.5f);
    run.intel[TEAM_2].home = ground(432.5f, 288.5f);
    for (Intel& in : run.intel) {
        in.carried = false;
        in.position = in.home;
    }
    run.base[TEAM_1] = ground(48.5f, 288.5f);
    run.base[TEAM_2] = ground(464.5f, 224.5f);
    run.team_score[0] = run.team_score[1] = 0;
    for (int i = 0; i < TERRITORY_COUNT; i++) {
        TerritoryState& t = run.territories[i];
        t.position = ground(32.5f + 64.0f * (float)i, 256.5f);
        t.owner = t.initial_owner = i < TERRITORY_COUNT / 2 ? TEAM_1 : TEAM_2;
        t.capturing = TEAM_SPECTATOR;
        t.rate = 0;
        t.progress = 0;
    }
}

// --- Block changes (map coordinates) ---------------------------------------------------
// Removes a cell unless it is in the two bottom layers (which nobody may break).
static void remove_cell(int32_t x, int32_t y, int32_t z) {
    if (in_map(x, y, z) && z < MAP_SIZE_Z - 2)
        voxel_map_set_air(&run.map, x, y, z);
}

static void apply_block_action(const PacketBlockAction* a, Rgb8 color) {
    switch (a->action) {
    case BlockAction::BUILD:
        if (in_map(a->x, a->y, a->z))
            voxel_map_set(&run.map, a->x, a->y, a->z, map_word(color));
        break;
    case BlockAction::DESTROY:
        remove_cell(a->x, a->y, a->z);
        break;
    case BlockAction::DIG:
        for (int dz = -1; dz <= 1; dz++)
            remove_cell(a->x, a->y, a->z + dz);
        break;
    case BlockAction::GRENADE:
        for (int dz = -1; dz <= 1; dz++)
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++)
                    remove_cell(a->x + dx, a->y + dy, a->z + dz);
        break;
    }
    map_changed();
}

// --- Grenades ---------------------------------------------------------------------------
static bool grenade_blocked(int32_t x, int32_t y, int32_t z) {
    if (z < 0)
        return false;
    if (z == MAP_SIZE_Z - 1)
        z = MAP_SIZE_Z - 2;
    if (z >= MAP_SIZE_Z)
        return true;
    x = ((x % MAP_SIZE_X) + MAP_SIZE_X) % MAP_SIZE_X;
    y = ((y % MAP_SIZE_Y) + MAP_SIZE_Y) % MAP_SIZE_Y;
    return voxel_map_is_solid(&run.map, x, y, z);
}

// One 1/60 s step of flight with the client's bounce rule, so both see it land alike.
static void grenade_step(Grenade* g) {
    const float s = (float)GRENADE_STEP;
    Vec3f       v = g->velocity;
    const Vec3f o = g->position;
    v.z += s;
    Vec3f p = {o.x + v.x * s * 32.0f, o.y + v.y * s * 32.0f, o.z + v.z * s * 32.0f};
    const int32_t cx = coords_float_to_int(std::floor(p.x)), cy = coords_float_to_int(std::floor(p.y)), cz = coords_float_to_int(std::floor(p.z));
    const int32_t dx = coords_float_to_int(std::floor(o.x)), dy = coords_float_to_int(std::floor(o.y)), dz = coords_float_to_int(std::floor(o.z));
    if (grenade_blocked(cx, cy, cz)) {
        if (cz != dz && ((cx == dx && cy == dy) || !grenade_blocked(cx, cy, dz)))
            v.z = -v.z;
        else if (cx != dx && ((cy == dy && cz == dz) || !grenade_blocked(dx, cy, cz)))
            v.x = -v.x;
        else if (cy != dy && ((cx == dx && cz == dz) || !grenade_blocked(cx, dy, cz)))
            v.y = -v.y;
        p = o;
        v = {v.x * 0.36f, v.y * 0.36f, v.z * 0.36f};
    }
    g->position = p;
    g->velocity = v;
}

static void grenade_explode(const Grenade* g) {
    Client*     thrower = &run.clients[g->thrower];
    PacketBlockAction a = {g->thrower, BlockAction::GRENADE, coords_float_to_int(std::floor(g->position.x)),
                           coords_float_to_int(std::floor(g->position.y)), coords_float_to_int(std::floor(g->position.z))};
    apply_block_action(&a, thrower->color);
    uint8_t buf[16];
    broadcast_map_change(buf, write_PacketBlockAction(&a, buf, sizeof(buf)));
    // Harm falls off with the square of the distance: 100 within 6.4 blocks, none beyond 16.
    for (Client& c : run.clients) {
        if (!playing(&c) || (c.team == thrower->team && &c != thrower))
            continue;
        const float d2 = distance_sq(c.position, g->position);
        if (d2 >= 256.0f)
            continue;
        const int amount = d2 < 1.0f ? 100 : std::min(100, (int)(4096.0f / d2));
        if (amount > 0)
            damage(&c, thrower, amount, KillType::GRENADE);
    }
}

static void grenades_update(double t) {
    for (size_t i = 0; i < run.grenades.size();) {
        Grenade& g = run.grenades[i];
        while (g.simulated + GRENADE_STEP <= t && t - g.created <= g.fuse) {
            grenade_step(&g);
            g.simulated += GRENADE_STEP;
        }
        if (t - g.created > g.fuse) {
            const Grenade done = g;
            run.grenades.erase(run.grenades.begin() + (long)i);
            grenade_explode(&done);
        } else {
            i++;
        }
    }
}

// ===========================================================================
// [SECTION] Client packets
// ===========================================================================
// A handler gets the sending client and the payload after the id.
typedef void (*ClientHandler)(Client* c, const uint8_t* payload, int length);

// Relays a packet of the form (player id, ...) to the other players with the sender's id.
static void relay(const Client* c, const uint8_t* payload, int length, uint8_t id) {
    if (length < 1 || length > 255)
        return;
    uint8_t buf[256];
    buf[0] = id;
    memcpy(buf + 1, payload, (size_t)length);
    buf[1] = (uint8_t)client_id(c);
    broadcast(buf, length + 1, client_id(c));
}

static void on_position(Client* c, const uint8_t* payload, int length) {
    PacketPosition p;
    if (!c->joined || !read_PacketPosition(payload, length, &p))
        return;
    const Vec3f m = coords_position_to_map(p.position.x, p.position.y, p.position.z);
    if (!finite3(m) || m.x < 0 || m.x >= MAP_SIZE_X || m.y < 0 || m.y >= MAP_SIZE_Y || m.z < -64 ||
        m.z >= MAP_SIZE_Z)
        return;
    c->position = m;
    c->position_time = now();
    c->position_fresh = true;
    if (playing(c) && run.config.mode == GAMEMODE_CTF)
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
    if (!playing(c) || !read_PacketInputKeys(payload, length, &k))
        return;
    if ((k.keys & MOVEMENT_KEYS) != (c->keys & MOVEMENT_KEYS))
        c->keys_time = now();
    c->keys = k.keys;
    relay(c, payload, 2, PACKET_INPUT_KEYS);
}

static void on_weapon_buttons(Client* c, const uint8_t* payload, int length) {
    PacketWeaponButtons b;
    if (!playing(c) || !read_PacketWeaponButtons(payload, length, &b))
        return;
    c->buttons = b.buttons & (BUTTON_PRIMARY | BUTTON_SECONDARY);
    trigger_update(c, now());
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
    if (!playing(c)) {
        refuse_hit(c, h.player_id, "the shooter is not alive");
        return;
    }
    if (h.player_id >= PRACTICE_PLAYERS_MAX || h.hit_type > HIT_SPADE) {
        refuse_hit(c, h.player_id, "no such player or body part");
        return;
    }
    Client* victim = &run.clients[h.player_id];
    if (!playing(victim) || victim == c || victim->team == c->team)
        return;  // nothing to harm: no fault of the shooter's
    const double t = now();
    const char*  reason = nullptr;
    if (h.hit_type == HIT_SPADE) {
        if (c->tool != TOOL_SPADE)
            reason = "not holding the spade";
        else if (!(c->buttons & BUTTON_PRIMARY))
            reason = "trigger not held";
        else if (horizontal_distance(c->position, victim->position) > SPADE_RANGE + POSITION_SLACK)
            reason = "out of range";
    } else {
        reason = gun_hit_refusal(c, victim, t);
    }
    if (reason) {
        refuse_hit(c, h.player_id, reason);
        return;
    }
    if (h.hit_type == HIT_SPADE)
        damage(victim, c, SPADE_DAMAGE, KillType::SPADE);
    else
        damage(victim, c, HIT_DAMAGE[c->weapon][h.hit_type], h.hit_type == HIT_HEAD ? KillType::HEADSHOT : KillType::WEAPON);
}

static void on_grenade(Client* c, const uint8_t* payload, int length) {
    PacketGrenade g;
    if (!playing(c) || !read_PacketGrenade(payload, length, &g))
        return;
    const Vec3f p = coords_position_to_map(g.position.x, g.position.y, g.position.z);
    const Vec3f v = coords_direction_to_map(g.velocity.x, g.velocity.y, g.velocity.z);
    if (!finite3(p) || !finite3(v) || !std::isfinite(g.fuse))
        return;
    const double t = now();
    run.grenades.push_back({(uint8_t)client_id(c), t, t, std::clamp(g.fuse, 0.0f, 5.0f), p, v});
    relay(c, payload, length, PACKET_GRENADE);
}

static void on_tool_change(Client* c, const uint8_t* payload, int length) {
    PacketToolChange t;
    if (!playing(c) || !read_PacketToolChange(payload, length, &t) || t.tool > TOOL_GRENADE)
        return;
    c->tool = t.tool;
    trigger_update(c, now());
    relay(c, payload, 2, PACKET_TOOL_CHANGE);
}

static void on_block_color(Client* c, const uint8_t* payload, int length) {
    PacketBlockColor b;
    if (!c->joined || !read_PacketBlockColor(payload, length, &b))
        return;
    c->color = b.color;
    relay(c, payload, 4, PACKET_BLOCK_COLOR);
}

// The join request: team and weapon as chosen in the menu, the player's colour and name.
static void on_player_info(Client* c, const uint8_t* payload, int length) {
    PacketPlayerInfo info;
    if (!c->in_game || c->joined || !read_PacketPlayerInfo(payload, length, &info))
        return;
    if (info.team != TEAM_1 && info.team != TEAM_2)
        info.team = TEAM_SPECTATOR;
    c->next_team = info.team;
    c->next_weapon = info.weapon <= WEAPON_SHOTGUN ? info.weapon : WEAPON_RIFLE;
    char name[PLAYER_NAME_SIZE] = {};
    int  n = 0;
    for (const char* s = info.name; *s && n < 16; s++)
        name[n++] = (unsigned char)*s < 0x20 || *s == 0x7F ? '?' : *s;
    if (n == 0)
        snprintf(name, sizeof(name), "Player%i", client_id(c));
    memcpy(c->name, name, sizeof(name));
    c->joined = true;
    spawn(c);
}

static void on_block_action(Client* c, const uint8_t* payload, int length) {
    PacketBlockAction a;
    if (!playing(c) || !read_PacketBlockAction(payload, length, &a) || a.action > BlockAction::DIG)
        return;
    if (!in_map(a.x, a.y, a.z) || a.z >= MAP_SIZE_Z - 2)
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
    a.player_id = (uint8_t)client_id(c);
    apply_block_action(&a, c->color);
    uint8_t buf[16];
    broadcast_map_change(buf, write_PacketBlockAction(&a, buf, sizeof(buf)));
}

static void on_block_line(Client* c, const uint8_t* payload, int length) {
    PacketBlockLine l;
    if (!playing(c) || !read_PacketBlockLine(payload, length, &l))
        return;
    if (!in_map(l.start[0], l.start[1], l.start[2]) || !in_map(l.end[0], l.end[1], l.end[2]) ||
        l.start[2] >= MAP_SIZE_Z - 2 || l.end[2] >= MAP_SIZE_Z - 2)
        return;
    int32_t   cells[BLOCK_LINE_MAX][3];
    const int n = block_line_cells(l.start, l.end, cells);
    if (n > c->blocks) {
        log_info("block line refused: %s has %i blocks for %i cells", c->name, c->blocks, n);
        return;
    }
    c->blocks = (uint8_t)(c->blocks - n);
    for (int i = n - 1; i >= 0; i--)
        if (!voxel_map_is_solid(&run.map, cells[i][0], cells[i][1], cells[i][2]))
            voxel_map_set(&run.map, cells[i][0], cells[i][1], cells[i][2], map_word(c->color));
    map_changed();
    l.player_id = (uint8_t)client_id(c);
    uint8_t buf[32];
    broadcast_map_change(buf, write_PacketBlockLine(&l, buf, sizeof(buf)));
}

static void on_chat(Client* c, const uint8_t* payload, int length) {
    PacketChat chat;
    if (!c->in_game || !read_PacketChat(payload, length, &chat) || chat.type > ChatType::TEAM)
        return;
    chat.player_id = (uint8_t)client_id(c);
    log_info("chat %s: %s", c->name, chat.text);
    uint8_t   buf[PACKET_CHAT_SIZE + 8];
    const int n = write_PacketChat(&chat, buf, sizeof(buf));
    for (Client& o : run.clients)
        if (o.peer && o.in_game && (chat.type == ChatType::ALL || (o.joined && o.team == c->team)))
            send_to(&o, buf, n);
}

static void on_reload(Client* c, const uint8_t* payload, int length) {
    PacketReload r;
    if (!playing(c) || !read_PacketReload(payload, length, &r))
        return;
    gun_reload(c, now());
    relay(c, payload, 3, PACKET_RELOAD);
}

// Team and weapon changes take effect at the next spawn; a living player dies for them.
static void change_loadout(Client* c, uint8_t team, uint8_t weapon, KillType kill_type) {
    c->next_team = team;
    c->next_weapon = weapon;
    if (c->alive && c->team != TEAM_SPECTATOR)
        kill(c, c, kill_type);
    else if (c->alive)
        spawn(c);  // a spectator joins a team at once
}

static void on_team_change(Client* c, const uint8_t* payload, int length) {
    PacketTeamChange t;
    if (!c->joined || !read_PacketTeamChange(payload, length, &t))
        return;
    if ((t.team != TEAM_1 && t.team != TEAM_2 && t.team != TEAM_SPECTATOR) || t.team == c->next_team)
        return;
    change_loadout(c, t.team, c->next_weapon, KillType::TEAM_CHANGE);
}

static void on_change_weapon(Client* c, const uint8_t* payload, int length) {
    PacketChangeWeapon w;
    if (!c->joined || !read_PacketChangeWeapon(payload, length, &w) || w.weapon > WEAPON_SHOTGUN ||
        w.weapon == c->next_weapon)
        return;
    change_loadout(c, c->next_team, w.weapon, KillType::WEAPON_CHANGE);
}

static void send_state_data(Client* c);

static void on_map_cached(Client* c, const uint8_t* payload, int length) {
    PacketMapCached m;
    if (c->in_game || !c->blob || !read_PacketMapCached(payload, length, &m))
        return;
    if (m.cached) {
        log_info("client %i has the map in its cache", client_id(c));
        c->sent = c->blob->zlib.size();
        send_state_data(c);
    }
}

static void on_handshake_reply(Client* c, const uint8_t* payload, int length) {
    c->handshake_ok = length == (int)sizeof(c->challenge) &&
                      memcmp(payload, c->challenge, sizeof(c->challenge)) == 0;
    if (!c->handshake_ok)
        log_warn("client %i answered the handshake wrongly", client_id(c));
}

static void on_version_info(Client* c, const uint8_t* payload, int length) {
    PacketVersionInfo v;
    if (!read_PacketVersionInfo(payload, length, &v))
        return;
    memcpy(c->version, v.system, sizeof(c->version));
    log_info("client %i: version %u.%u.%u (0x%02X) \"%s\"", client_id(c), v.major, v.minor,
                 v.revision, v.client_id, v.system);
}

static void on_extension_info(Client* c, const uint8_t* payload, int length) {
    PacketExtensionInfo e;
    if (read_PacketExtensionInfo(payload, length, &e))
        log_info("client %i lists %i extensions", client_id(c), e.count);
}

static ClientHandler client_handlers[256];

static void handlers_fill() {
    client_handlers[PACKET_POSITION] = on_position;
    client_handlers[PACKET_ORIENTATION] = on_orientation;
    client_handlers[PACKET_INPUT_KEYS] = on_input_keys;
    client_handlers[PACKET_WEAPON_BUTTONS] = on_weapon_buttons;
    client_handlers[PACKET_HIT] = on_hit;
    client_handlers[PACKET_GRENADE] = on_grenade;
    client_handlers[PACKET_TOOL_CHANGE] = on_tool_change;
    client_handlers[PACKET_BLOCK_COLOR] = on_block_color;
    client_handlers[PACKET_PLAYER_INFO] = on_player_info;
    client_handlers[PACKET_BLOCK_ACTION] = on_block_action;
    client_handlers[PACKET_BLOCK_LINE] = on_block_line;
    client_handlers[PACKET_CHAT] = on_chat;
    client_handlers[PACKET_RELOAD] = on_reload;
    client_handlers[PACKET_TEAM_CHANGE] = on_team_change;
    client_handlers[PACKET_CHANGE_WEAPON] = on_change_weapon;
    client_handlers[PACKET_MAP_CACHED] = on_map_cached;
    client_handlers[PACKET_HANDSHAKE_REPLY] = on_handshake_reply;
    client_handlers[PACKET_VERSION_INFO] = on_version_info;
    client_handlers[PACKET_EXTENSION_INFO] = on_extension_info;
}

// ===========================================================================
// [SECTION] Connections, map transfer, world updates
// ===========================================================================
static Rgb8 team_rgb(uint8_t team) { return team == TEAM_1 ? Rgb8{44, 117, 179} : Rgb8{51, 150, 62}; }

static void fill_state_data(uint8_t local_id, PacketStateData* s) {
    memset(s, 0, sizeof(*s));
    s->local_player_id = local_id;
    s->fog_color = {128, 232, 255};
    s->team_1_color = team_rgb(TEAM_1);
    s->team_2_color = team_rgb(TEAM_2);
    snprintf(s->team_1_name, sizeof(s->team_1_name), "Blue");
    snprintf(s->team_2_name, sizeof(s->team_2_name), "Green");
    s->mode = run.config.mode;
    if (s->mode == GAMEMODE_CTF) {
        CtfStateWire& w = s->ctf;
        w.team_1_score = run.team_score[0];
        w.team_2_score = run.team_score[1];
        w.capture_limit = run.config.capture_limit;
        IntelWire* wire[2] = {&w.team_1_intel, &w.team_2_intel};
        for (int t = 0; t < 2; t++) {
            if (run.intel[t].carried) {
                w.carried |= t == TEAM_1 ? INTEL_TEAM_1_HELD : INTEL_TEAM_2_HELD;
                wire[t]->carrier_id = run.intel[t].carrier;
            } else {
                const Vec3f p = run.intel[t].position;
                const float f[3] = {p.x, p.y, p.z};
                memcpy(wire[t]->position, f, sizeof(f));
            }
        }
        const float b1[3] = {run.base[0].x, run.base[0].y, run.base[0].z};
        const float b2[3] = {run.base[1].x, run.base[1].y, run.base[1].z};
        memcpy(w.team_1_base, b1, sizeof(b1));
        memcpy(w.team_2_base, b2, sizeof(b2));
    } else {
        s->tc.territory_count = TERRITORY_COUNT;
        for (int i = 0; i < TERRITORY_COUNT; i++) {
            const TerritoryState& t = run.territories[i];
            const float f[3] = {t.position.x, t.position.y, t.position.z};
            memcpy(s->tc.territories[i].position, f, sizeof(f));
            s->tc.territories[i].team = t.owner;
        }
    }
}

// The end of the map transfer: state data, the players already here, then the block
// changes made while the map was on its way.
static void send_state_data(Client* c) {
    PacketStateData s;
    fill_state_data((uint8_t)client_id(c), &s);
    uint8_t buf[512];
    send_to(c, buf, write_PacketStateData(&s, buf, sizeof(buf)));
    for (const Client& o : run.clients) {
        if (!o.peer || !o.joined || &o == c)
            continue;
        PacketPlayerInfo info = {};
        info.player_id = (uint8_t)client_id(&o);
        info.team = o.team;
        info.weapon = o.weapon;
        info.tool = o.tool;
        info.score = o.score;
        info.color = o.color;
        memcpy(info.name, o.name, sizeof(info.name));
        send_to(c, buf, write_PacketPlayerInfo(&info, buf, sizeof(buf)));
    }
    for (const std::vector<uint8_t>& p : c->backlog)
        send_to(c, p.data(), (int)p.size());
    c->backlog.clear();
    c->blob.reset();
    c->in_game = true;
    log_info("client %i has the map", client_id(c));
}

static void transfers_update() {
    static uint8_t buf[PRACTICE_CHUNK_SIZE + 1];
    for (Client& c : run.clients) {
        if (!c.peer || c.in_game || !c.blob)
            continue;
        const std::vector<uint8_t>& z = c.blob->zlib;
        for (int i = 0; i < CHUNKS_PER_STEP && c.sent < z.size(); i++) {
            PacketMapChunk chunk = {z.data() + c.sent, (int)std::min<size_t>(PRACTICE_CHUNK_SIZE, z.size() - c.sent)};
            send_to(&c, buf, write_PacketMapChunk(&chunk, buf, sizeof(buf)));
            c.sent += (size_t)chunk.length;
        }
        if (c.sent >= z.size())
            send_state_data(&c);
    }
}

static bool transfers_pending() {
    for (const Client& c : run.clients)
        if (c.peer && !c.in_game)
            return true;
    return false;
}

// Opens the transfer of the current map to a client; the chunks follow from
// transfers_update unless the client answers that it has the map cached.
static void send_map_start(Client* c) {
    c->blob = map_blob();
    c->sent = 0;
    c->in_game = false;
    c->backlog.clear();
    PacketMapStart start = {};
    start.size = (uint32_t)c->blob->zlib.size();
    start.has_crc = true;
    start.crc = c->blob->crc;
    memcpy(start.name, run.map_name, sizeof(start.name));
    uint8_t buf[128];
    send_to(c, buf, write_PacketMapStart(&start, buf, sizeof(buf)));
}

static void on_connect(ENetPeer* peer, uint32_t version) {
    if (version != PROTOCOL_VERSION_A && version != PROTOCOL_VERSION_B) {
        log_info("refusing protocol version %u", version);
        enet_peer_disconnect(peer, (uint32_t)DisconnectReason::WRONG_PROTOCOL);
        return;
    }
    Client* c = nullptr;
    for (int i = 0; i < run.config.max_players && !c; i++)
        if (!run.clients[i].peer)
            c = &run.clients[i];
    if (!c) {
        enet_peer_disconnect(peer, (uint32_t)DisconnectReason::SERVER_FULL);
        return;
    }
    *c = Client();
    c->peer = peer;
    peer->data = c;
    for (uint8_t& b : c->challenge)
        b = (uint8_t)run.rng();
    log_info("client %i connected with protocol version %u", client_id(c), version);

    uint8_t buf[128];
    PacketHandshakeChallenge ch = {c->challenge, (int)sizeof(c->challenge)};
    send_to(c, buf, write_PacketHandshakeChallenge(&ch, buf, sizeof(buf)));
    send_to(c, buf, write_PacketVersionQuery(nullptr, buf, sizeof(buf)));
    PacketExtensionInfo ext = {};
    send_to(c, buf, write_PacketExtensionInfo(&ext, buf, sizeof(buf)));
    send_map_start(c);
}

static void on_disconnect(ENetPeer* peer) {
    Client* c = (Client*)peer->data;
    if (!c)
        return;
    peer->data = nullptr;
    intel_drop_by(c);
    const bool joined = c->joined;
    const uint8_t id = (uint8_t)client_id(c);
    if (joined)
        log_info("client %i (%s) left", id, c->name);
    else
        log_info("client %i left", id);
    // Its grenades go with it: the slot may soon belong to someone else.
    run.grenades.erase(std::remove_if(run.grenades.begin(), run.grenades.end(),
                                      [id](const Grenade& g) { return g.thrower == id; }),
                       run.grenades.end());
    *c = Client();
    if (joined) {
        PacketPlayerLeft left = {id};
        uint8_t buf[4];
        broadcast(buf, write_PacketPlayerLeft(&left, buf, sizeof(buf)), -1);
    }
}

static void on_receive(ENetPeer* peer, const ENetPacket* packet) {
    Client* c = (Client*)peer->data;
    if (!c || packet->dataLength < 1 || packet->dataLength > 65536)
        return;
    const ClientHandler h = client_handlers[packet->data[0]];
    if (h)
        h(c, packet->data + 1, (int)packet->dataLength - 1);
    else
        log_debug("client %i sent unknown packet %i", client_id(c), packet->data[0]);
}

// Only positions the server believes current go out: a fresh report, or, for a player that
// has stopped and settled, its last report with a new direction. A stale position would
// pull the others' view of a walking player back.
static void world_update() {
    const double t = now();
    PacketPlayerStates states = {};
    states.with_ids = true;
    for (Client& c : run.clients) {
        if (!playing(&c))
            continue;
        const bool settled = (c.keys & MOVEMENT_KEYS) == 0 &&
                             (c.position_time >= c.keys_time || t - c.keys_time >= SETTLE_SECONDS);
        if (c.position_fresh || (c.facing_fresh && settled)) {
            PlayerStateEntry& e = states.entries[states.count++];
            e.player_id = (uint8_t)client_id(&c);
            e.position = coords_position_from_map(c.position.x, c.position.y, c.position.z);
            e.facing = coords_direction_from_map(c.facing.x, c.facing.y, c.facing.z);
        }
        c.position_fresh = c.facing_fresh = false;
    }
    if (states.count == 0)
        return;
    static uint8_t buf[PACKET_MAX_WRITE];
    // 24 entries of 25 bytes would read as 25 entries of the id-less form: split them.
    if (states.count % 24 == 0) {
        PacketPlayerStates first = {};
        first.with_ids = true;
        first.count = 1;
        first.entries[0] = states.entries[0];
        broadcast(buf, write_PacketPlayerStates(&first, buf, sizeof(buf)), -1);
        memmove(states.entries, states.entries + 1, sizeof(PlayerStateEntry) * (size_t)(states.count - 1));
        states.count--;
    }
    broadcast(buf, write_PacketPlayerStates(&states, buf, sizeof(buf)), -1);
}

static void timers_update() {
    const double t = now();
    for (Client& c : run.clients)
        if (c.peer && c.joined && !c.alive && t >= c.respawn_time)
            spawn(&c);
    grenades_update(t);
    if (t >= run.next_world_update) {
        const double dt = 1.0 / PRACTICE_UPDATES_PER_SECOND;
        run.next_world_update = std::max(run.next_world_update + dt, t);
        world_update();
        if (run.config.mode == GAMEMODE_TC)
            tc_update(dt);
    }
}

// ===========================================================================
// [SECTION] Server browser datagrams
// ===========================================================================
static int joined_count() {
    int n = 0;
    for (const Client& c : run.clients)
        n += c.peer && c.joined;
    return n;
}

static void datagram_send(ENetHost* host, const void* data, size_t length) {
    ENetBuffer b;
    b.data = const_cast<void*>(data);
    b.dataLength = length;
    enet_socket_send(host->socket, &host->receivedAddress, &b, 1);
}

// Runs before ENet looks at a datagram: "HELLO" and "HELLOLAN" are not ENet traffic.
static int ENET_CALLBACK intercept(ENetHost* host, ENetEvent* event) {
    const size_t   n = host->receivedDataLength;
    const uint8_t* d = host->receivedData;
    if (n == 5 && memcmp(d, "HELLO", 5) == 0) {
        datagram_send(host, "HI", 2);
        return 1;
    }
    if (n == 8 && memcmp(d, "HELLOLAN", 8) == 0) {
        const nlohmann::json j = {
            {"name", run.config.name},
            {"game_mode", run.config.mode == GAMEMODE_TC ? "tc" : "ctf"},
            {"map", run.map_name},
            {"players_current", joined_count()},
            {"players_max", run.config.max_players},
        };
        const std::string text = j.dump();
        datagram_send(host, text.data(), text.size());
        return 1;
    }
    return 0;
}

// ===========================================================================
// [SECTION] Interface
// ===========================================================================
bool practice_start(const PracticeConfig* config) {
    std::lock_guard<std::mutex> lock(state_mutex);
    run = Run();
    run.config = *config;
    run.config.name[sizeof(run.config.name) - 1] = 0;
    run.config.max_players = std::clamp(run.config.max_players, 1, PRACTICE_PLAYERS_MAX);
    if (run.config.mode != GAMEMODE_TC)
        run.config.mode = GAMEMODE_CTF;
    run.config.capture_limit = std::max<uint8_t>(run.config.capture_limit, 1);
    run.start = std::chrono::steady_clock::now();
    run.rng.seed(config->seed);
    handlers_fill();
    if (!map_prepare(&run.config)) {
        voxel_map_destroy(&run.map);
        run.map_loaded = false;
        return false;
    }
    game_setup();
    const std::shared_ptr<const MapBlob> blob = map_blob();
    if (run.config.cache_dir[0])
        write_cache_file(run.config.cache_dir, blob->crc);

    if (enet_initialize() != 0) {
        log_error("ENet cannot be initialised");
        voxel_map_destroy(&run.map);
        run.map_loaded = false;
        return false;
    }
    ENetAddress address;
    if (enet_address_set_host(&address, run.config.bind_host) != 0) {
        log_error("cannot resolve '%s'", run.config.bind_host);
        voxel_map_destroy(&run.map);
        run.map_loaded = false;
        return false;
    }
    address.port = run.config.port;
    // A few peers more than players, so that a full server can still say so.
    run.host = enet_host_create(&address, (size_t)run.config.max_players + 4, 1, 0, 0);
    if (!run.host) {
        log_error("cannot listen on %s port %u", run.config.bind_host, run.config.port);
        voxel_map_destroy(&run.map);
        run.map_loaded = false;
        return false;
    }
    enet_host_compress_with_range_coder(run.host);
    run.host->intercept = intercept;
    log_info("practice server \"%s\" on %s port %u, map %s, %s", run.config.name, run.config.bind_host,
             practice_port(), run.map_name, run.config.mode == GAMEMODE_TC ? "territory control" : "capture the intel");
    return true;
}

uint16_t practice_port() {
    if (!run.host)
        return 0;
    ENetAddress bound;
    if (enet_socket_get_address(run.host->socket, &bound) != 0)
        return run.host->address.port;
    return bound.port;
}

void practice_step(int timeout_ms) {
    if (!run.host)
        return;
    // Wait for traffic without the lock, so that queries are answered meanwhile.
    int wait = std::max(0, timeout_ms);
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        const int until_update = (int)std::ceil((run.next_world_update - now()) * 1000.0);
        wait = std::clamp(until_update, 0, wait);
        if (transfers_pending() || !run.grenades.empty())
            wait = std::min(wait, 2);
    }
    enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
    enet_socket_wait(run.host->socket, &condition, (enet_uint32)wait);

    std::lock_guard<std::mutex> lock(state_mutex);
    ENetEvent event;
    while (enet_host_service(run.host, &event, 0) > 0) {
        switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT:
            on_connect(event.peer, event.data);
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            on_receive(event.peer, event.packet);
            enet_packet_destroy(event.packet);
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            on_disconnect(event.peer);
            break;
        case ENET_EVENT_TYPE_NONE:
            break;
        }
    }
    transfers_update();
    timers_update();
    enet_host_flush(run.host);
}

void practice_run(const std::atomic<bool>* stop) {
    while (!stop->load())
        practice_step(5);
}

void practice_stop() {
    std::lock_guard<std::mutex> lock(state_mutex);
    if (run.host) {
        bool any = false;
        for (Client& c : run.clients) {
            if (c.peer) {
                enet_peer_disconnect(c.peer, (uint32_t)DisconnectReason::SERVER_SHUTDOWN);
                any = true;
            }
        }
        // Give the disconnects a moment to reach the clients.
        const double until = now() + 0.5;
        ENetEvent    event;
        while (any && now() < until) {
            const int r = enet_host_service(run.host, &event, 10);
            if (r < 0)
                break;
            if (r > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(event.packet);
            any = false;
            for (int i = 0; i < (int)run.host->peerCount; i++)
                any = any || run.host->peers[i].state != ENET_PEER_STATE_DISCONNECTED;
        }
        enet_host_destroy(run.host);
        run.host = nullptr;
    }
    if (run.map_loaded)
        voxel_map_destroy(&run.map);
    run.map_loaded = false;
    run.blob.reset();
    run.grenades.clear();
    for (Client& c : run.clients)
        c = Client();
}

bool practice_change_map(uint32_t seed) {
    if (!run.host)
        return false;
    // Generating takes a while: the queries are answered meanwhile from the old map, which
    // only this thread changes.
    std::vector<uint8_t> vxl;
    generated_vxl(seed, &vxl);
    VoxelMap next;
    if (!voxel_map_create(&next, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, vxl.data(), vxl.size())) {
        log_error("the generated map for seed %u does not decode", seed);
        voxel_map_destroy(&next);
        return false;
    }

    std::lock_guard<std::mutex> lock(state_mutex);
    voxel_map_destroy(&run.map);
    run.map = next;
    run.config.seed = seed;
    run.config.map_file[0] = 0;
    snprintf(run.map_name, sizeof(run.map_name), "practice-%u", seed);
    map_changed();
    // The round starts over on the new ground; grenades in flight belong to the old one.
    run.grenades.clear();
    game_setup();
    const std::shared_ptr<const MapBlob> blob = map_blob();
    if (run.config.cache_dir[0])
        write_cache_file(run.config.cache_dir, blob->crc);
    // Everyone stays connected and goes through the join again: map, state data, team menu.
    int count = 0;
    for (Client& c : run.clients) {
        if (!c.peer)
            continue;
        Client fresh;
        fresh.peer = c.peer;
        memcpy(fresh.challenge, c.challenge, sizeof(fresh.challenge));
        fresh.handshake_ok = c.handshake_ok;
        memcpy(fresh.version, c.version, sizeof(fresh.version));
        c = std::move(fresh);
        send_map_start(&c);
        count++;
    }
    enet_host_flush(run.host);
    log_info("map changed to %s for %i client(s)", run.map_name, count);
    return true;
}

bool practice_map_is_solid(int32_t x, int32_t y, int32_t z) {
    std::lock_guard<std::mutex> lock(state_mutex);
    return run.map_loaded && voxel_map_is_solid(&run.map, x, y, z);
}

uint32_t practice_map_color(int32_t x, int32_t y, int32_t z) {
    std::lock_guard<std::mutex> lock(state_mutex);
    return run.map_loaded ? voxel_map_color(&run.map, x, y, z) & 0xFFFFFF : 0;
}

int practice_map_surface(int32_t x, int32_t y) {
    std::lock_guard<std::mutex> lock(state_mutex);
    return run.map_loaded ? surface_z(x, y) : MAP_SIZE_Z - 1;
}

uint32_t practice_map_crc() {
    std::lock_guard<std::mutex> lock(state_mutex);
    return run.map_loaded ? map_blob()->crc : 0;
}

bool practice_player(uint8_t id, PracticePlayerView* out) {
    std::lock_guard<std::mutex> lock(state_mutex);
    if (id >= PRACTICE_PLAYERS_MAX || !run.clients[id].peer)
        return false;
    const Client& c = run.clients[id];
    out->connected = true;
    out->joined = c.joined;
    out->alive = c.alive;
    out->team = c.team;
    out->weapon = c.weapon;
    out->health = c.health;
    out->score = c.score;
    out->position = c.position;
    memcpy(out->name, c.name, sizeof(out->name));
    out->handshake_ok = c.handshake_ok;
    memcpy(out->version, c.version, sizeof(out->version));
    return true;
}

void practice_scores(uint8_t* team_1, uint8_t* team_2) {
    std::lock_guard<std::mutex> lock(state_mutex);
    *team_1 = run.team_score[0];
    *team_2 = run.team_score[1];
}

bool practice_player_move(uint8_t id, Vec3f position) {
    std::lock_guard<std::mutex> lock(state_mutex);
    if (id >= PRACTICE_PLAYERS_MAX || !playing(&run.clients[id]) || !finite3(position))
        return false;
    Client* c = &run.clients[id];
    c->position = position;
    c->position_time = now();
    c->position_fresh = true;
    const PacketPosition p = {coords_position_from_map(position.x, position.y, position.z)};
    uint8_t buf[16];
    send_to(c, buf, write_PacketPosition(&p, buf, sizeof(buf)));
    return true;
}
