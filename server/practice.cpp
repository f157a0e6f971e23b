// practice: see practice.h.
//
// The interface over the server's parts, each owning what it names (see server/README.md):
// clients (the slots, the run's clock and sending), maps (the served map and its rotation),
// rules (the game and its judging) and connections (the ENet host, joins and the map
// transfer). This file holds the state mutex and the order in which a step runs them.
//
// [SECTION] Start, step, stop
// [SECTION] Map change
// [SECTION] Queries and staging
#include "practice.h"

#include "base/log.h"
#include "bots.h"
#include "clients.h"
#include "connections.h"
#include "maps.h"
#include "rules.h"
#include "world/voxel_map.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

// Guards every part's state while a step handles events, during a map change's swap, and
// for the queries.
static std::mutex state_mutex;

// ===========================================================================
// [SECTION] Start, step, stop
// ===========================================================================
bool practice_start(const PracticeConfig* config) {
    std::lock_guard<std::mutex> lock(state_mutex);
    clients_start(config);
    maps_unload();
    maps = MapsState();
    rules_stop();
    const PracticeConfig* cfg = &clients.config;
    if (!maps_prepare(cfg)) {
        maps_unload();
        return false;
    }
    rules_setup();
    const std::shared_ptr<const MapBlob> blob = maps_blob();
    if (cfg->cache_dir[0])
        maps_write_cache(cfg->cache_dir, blob->crc);
    if (!connections_open()) {
        maps_unload();
        return false;
    }
    maps_rotation_start(cfg);
    bots_start();
    log_info("practice server \"%s\" on %s port %u, map %s, %s", cfg->name, cfg->bind_host,
             practice_port(), maps.name, cfg->mode == GAMEMODE_TC ? "territory control" : "capture the intel");
    return true;
}

uint16_t practice_port() { return connections_port(); }

void practice_step(int timeout_ms) {
    if (!connections_listening())
        return;
    // Wait for traffic without the lock, so that queries are answered meanwhile.
    int wait = std::max(0, timeout_ms);
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        const int until_update = (int)std::ceil(rules_until_world_update() * 1000.0);
        wait = std::clamp(until_update, 0, wait);
        if (connections_transfers_pending() || rules_grenades_flying())
            wait = std::min(wait, 2);
    }
    connections_wait(wait);
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        connections_service();
        connections_transfers_update();
        rules_timers_update();
        bots_update();
        connections_flush();
    }
    // The rotation changes the map between steps, as a caller's practice_change_map would.
    uint32_t seed = 0;
    if (maps_rotation_due(&seed)) {
        practice_change_map(seed);
        maps_rotation_restart();
    }
}

void practice_run(const std::atomic<bool>* stop) {
    // The short timeout limits how long a stop request goes unnoticed while there is no traffic.
    while (!stop->load())
        practice_step(5);
}

void practice_stop() {
    std::lock_guard<std::mutex> lock(state_mutex);
    connections_close();
    bots_stop();  // after the disconnects: they leave with everyone
    maps_unload();
    rules_stop();
    clients_stop();
}

// ===========================================================================
// [SECTION] Map change
// ===========================================================================
bool practice_change_map(uint32_t seed) {
    if (!connections_listening())
        return false;
    // Generating takes a while: the queries are answered meanwhile from the old map, which
    // only this thread changes.
    VoxelMap next;
    if (!maps_generate(seed, &next)) {
        voxel_map_destroy(&next);
        return false;
    }

    std::lock_guard<std::mutex> lock(state_mutex);
    maps_replace(&next, seed);
    clients.config.seed = seed;
    clients.config.map_file[0] = 0;
    // The round starts over on the new ground; grenades in flight belong to the old one.
    rules_round_reset();
    const std::shared_ptr<const MapBlob> blob = maps_blob();
    if (clients.config.cache_dir[0])
        maps_write_cache(clients.config.cache_dir, blob->crc);
    // Everyone stays connected and goes through the join again: map, state data, team menu.
    const int count = connections_rejoin_all();
    connections_flush();
    log_info("map changed to %s for %i client(s)", maps.name, count);
    return true;
}

// ===========================================================================
// [SECTION] Queries and staging
// ===========================================================================
bool practice_map_is_solid(int32_t x, int32_t y, int32_t z) {
    std::lock_guard<std::mutex> lock(state_mutex);
    return maps.loaded && voxel_map_is_solid(&maps.map, x, y, z);
}

uint32_t practice_map_color(int32_t x, int32_t y, int32_t z) {
    std::lock_guard<std::mutex> lock(state_mutex);
    return maps.loaded ? voxel_map_color(&maps.map, x, y, z) & 0xFFFFFF : 0;
}

int practice_map_surface(int32_t x, int32_t y) {
    std::lock_guard<std::mutex> lock(state_mutex);
    return maps.loaded ? maps_surface_z(x, y) : MAP_SIZE_Z - 1;
}

uint32_t practice_map_crc() {
    std::lock_guard<std::mutex> lock(state_mutex);
    return maps.loaded ? maps_blob()->crc : 0;
}

bool practice_player(uint8_t id, PracticePlayerView* out) {
    std::lock_guard<std::mutex> lock(state_mutex);
    if (id >= PRACTICE_PLAYERS_MAX || !clients.slots[id].peer)
        return false;
    const Client& c = clients.slots[id];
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
    out->bot = bots_is_bot(&c);
    return true;
}

int practice_bots(PracticeBotView* out, int max) {
    std::lock_guard<std::mutex> lock(state_mutex);
    return bots_list(out, max);
}

void practice_scores(uint8_t* team_1, uint8_t* team_2) {
    std::lock_guard<std::mutex> lock(state_mutex);
    rules_scores(team_1, team_2);
}

bool practice_player_move(uint8_t id, Vec3f position) {
    std::lock_guard<std::mutex> lock(state_mutex);
    if (id >= PRACTICE_PLAYERS_MAX)
        return false;
    return rules_player_move(&clients.slots[id], position);
}
