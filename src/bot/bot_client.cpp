// bot_client: see bot_client.h.
#include "bot/bot_client.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/setting_table.h"  // config_defaults
#include "base/settings.h"
#include "base/timestep.h"
#include "game/command.h"
#include "game/game_state.h"
#include "game/game_wiring.h"
#include "game/gameplay.h"
#include "game/grenade.h"
#include "game/gun.h"
#include "game/particle.h"
#include "game/session.h"
#include "game/tracer.h"
#include "net/address.h"
#include "net/map_transfer.h"
#include "net/network.h"
#include "net/packets.h"
#include "world/map.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------
// Per process: the game's modules are started once.
static bool started_once = false;

// Per run (bot_client_start to bot_client_stop).
static struct {
    BotClientConfig config;
    StepClock       clock;
    double          last_frame = 0;
    bool            connected_once = false;  // the connect succeeded at some point
    bool            gone = false;            // the server dropped us
    bool            failed = false;
    bool            have_map = false;        // a map arrived since the connect
} client;

// Cells the map changed, from the change sink (the main thread or the falling-structure
// worker), until the next frame hands them to the brain. Guarded by changes_mutex.
static std::mutex           changes_mutex;
static std::vector<int32_t> changes;  // x, y, z triples

static void bot_client_on_change(int32_t x, int32_t y, int32_t z) {
    std::lock_guard<std::mutex> lock(changes_mutex);
    changes.insert(changes.end(), {x, y, z});
}

static void bot_client_on_disconnect() { client.gone = true; }

static void bot_client_on_map_replaced() {
    {
        std::lock_guard<std::mutex> lock(changes_mutex);
        changes.clear();  // the new map holds them, or they were the old map's
    }
    brain_map_replaced();
    client.have_map = true;
}

// The version query is answered as the client answers it, with the bot's own text.
static void bot_client_on_version_query(const uint8_t* payload, int length) {
    if (!network_connected())
        return;
    PacketVersionInfo info;
    packet_version_info_local(&info);
    snprintf(info.system, sizeof(info.system), "%s%s", BOT_VERSION_PREFIX, client.config.token);
    network_send_record(info, write_PacketVersionInfo);
}

// The game's modules as the program starts them, less the window, the drawing and the sound.
static void bot_client_start_once() {
    if (started_once)
        return;
    started_once = true;
    config_defaults(&settings);
    map_init();
    map_falling_init();
    game_state_reset_map();
    particle_init();
    tracer_init();
    grenade_init();
    gun_reset();
    session_reset(SESSION_PROCESS);
    const GameWiringHooks hooks = {bot_client_on_disconnect, nullptr, bot_client_on_map_replaced};
    if (!game_wiring_install(&hooks))
        log_error("Could not create the network host");
    network_set_handler(PACKET_VERSION_QUERY, bot_client_on_version_query);
    map_set_change_sink(bot_client_on_change);
}

// ---------------------------------------------------------------------------
// Interface
// ---------------------------------------------------------------------------
bool bot_client_start(const BotClientConfig* config, char* why, size_t why_size) {
    char     host[NETWORK_HOST_SIZE];
    uint16_t port = 0;
    if (!network_parse_address(config->address, host, &port)) {
        snprintf(why, why_size, "not a server address: %s (zel://<host>:<port>)", config->address);
        return false;
    }
    char               numeric[ADDRESS_TEXT_SIZE] = "";
    const AddressScope scope = address_resolve_loopback(host, ADDRESS_HOSTS_FILE, numeric);
    if (scope != ADDRESS_LOOPBACK) {
        snprintf(why, why_size, "refusing %s: bots join servers on this machine only (127.0.0.0/8, ::1)%s", host,
                 scope == ADDRESS_UNKNOWN ? "; the name is not in the hosts file" : "");
        return false;
    }
    bot_client_start_once();
    client = {};
    client.config = *config;
    client.last_frame = clock_seconds();
    // The settings keep a name of up to 16 characters without its zero (as the join sends it).
    memset(settings.name, 0, sizeof(settings.name));
    memcpy(settings.name, config->brain.name, strnlen(config->brain.name, sizeof(settings.name)));
    brain_start(&config->brain);
    char address[BOT_ADDRESS_SIZE];
    snprintf(address, sizeof(address), "zel://%s:%u", numeric, (unsigned)port);
    if (!network_connect_begin(address)) {
        snprintf(why, why_size, "cannot connect to %s", address);
        return false;
    }
    return true;
}

BotClientStatus bot_client_frame() {
    const double now = clock_seconds();
    const double dt = std::max(0.0, now - client.last_frame);
    client.last_frame = now;
    network_update();
    switch (network_connect_poll()) {
    case CONNECT_SUCCEEDED: client.connected_once = true; break;
    case CONNECT_FAILED: client.failed = true; break;
    default: break;
    }
    if (client.failed)
        return BOT_CLIENT_FAILED;
    if (client.gone && !network_connecting())
        return BOT_CLIENT_GONE;
    std::vector<int32_t> changed;
    {
        std::lock_guard<std::mutex> lock(changes_mutex);
        changed.swap(changes);
    }
    for (size_t i = 0; i + 2 < changed.size(); i += 3)
        brain_block_changed(changed[i], changed[i + 1], changed[i + 2]);
    GameCommand command;
    command.time = clock_now();
    const bool in_game = bot_client_in_game();
    if (in_game)
        brain_frame(&command);
    const StepPlan plan = timestep_advance(&client.clock, dt);
    gameplay_step(&command, &plan, in_game);
    return BOT_CLIENT_PLAYING;
}

void bot_client_stop() {
    network_disconnect();
    client.have_map = false;
}

bool bot_client_in_game() { return network_connected() && client.have_map && !map_transfer_state()->loading; }
