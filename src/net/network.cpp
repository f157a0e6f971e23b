// network: connection, dispatch, send path, upload and statistics.
#include "net/network.h"

#include "base/clock.h"
#include "base/log.h"
#include "net/demo.h"
#include "net/packets.h"

#include <enet/enet.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

CentreMessage centre_message = {};

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------
// Per run: set up by network_init, never reset.
static struct {
    bool                                  initialised = false;
    ENetHost*                             host = nullptr;
    PacketHandler                         handlers[256] = {};
    NetworkHooks                          hooks = {};
} run;

// Where the next connections are recorded (network_record_demos), per run: kept until
// changed, since every join names its own server.
static struct {
    char folder[256] = {};  // empty: nothing is recorded
    char server_name[DEMO_TEXT_SIZE] = {};
    char path[512] = {};    // of the recording of the current attempt
} demo_rec;

// Per connection: cleared by every connect attempt.
static struct {
    ENetPeer*     peer = nullptr;
    bool          connected = false;
    bool          joined = false;
    char          custom_reason[CUSTOM_REASON_SIZE] = {};
    TrafficSample traffic[TRAFFIC_SAMPLES] = {};
    float         last_stats_time = 0.0f;
} conn;

// What the server was last told of the local player: the upload and every action packet
// go through this one record, so that the server always knows the trigger, the tool and
// the block colour before it gets a hit or a block made with them. Cleared by every
// connect attempt, since a new server knows nothing of what the previous one was told;
// the block colour is also forgotten at each spawn, which resets it on both sides.
static struct {
    uint8_t keys = 0;
    uint8_t buttons = 0;
    uint8_t tool = 0;
    bool    block_color_known = false;
    Rgb8    block_color = {};
    Vec3f   position = {};
    float   position_time = 0.0f;
    Vec3f   facing = {};
    float   facing_time = 0.0f;
} sent;

// The connect in progress, stepped by network_update: waiting for ENet's connect event,
// then the probation that a server refusing the version ends with a disconnect. Cleared by
// network_connect_begin and network_connect_cancel.
enum ConnectPhase { CONNECT_IDLE, CONNECT_AWAIT, CONNECT_PROBATION };
static struct {
    ConnectPhase   phase = CONNECT_IDLE;
    char           host[NETWORK_HOST_SIZE] = {};
    uint16_t       port = 0;
    uint32_t       version = 0;
    std::chrono::steady_clock::time_point deadline = {};  // end of the wait or the probation
    ConnectOutcome outcome = CONNECT_NONE;  // handed out once by network_connect_poll
    // Why the first version was refused ("Wrong protocol", or the server's own words): the
    // notice keeps it unless the second version is refused for a reason of its own.
    char           version_refusal[sizeof(CentreMessage::text)] = {};
} attempt;

// The wait for ENet's connect event, and the longest probation: a server that sends no game
// packet is taken as accepting once it has not refused for this long. Real time whatever
// clock the program reads (a test may hold that one still).
constexpr auto CONNECT_WAIT = std::chrono::milliseconds(2500);
constexpr auto PROBATION_MAX = std::chrono::seconds(1);

constexpr float   ORIENTATION_MIN_ANGLE = 0.008726389f;  // half a degree

void centre_message_set_titled(const char* title, const char* text, uint32_t color, float duration) {
    snprintf(centre_message.text, sizeof(centre_message.text), "%s", text);
    snprintf(centre_message.title, sizeof(centre_message.title), "%s", title ? title : "");
    centre_message.color = color;
    centre_message.duration = duration;
    centre_message.start = clock_now();
}

void centre_message_set(const char* text, uint32_t color, float duration) {
    centre_message_set_titled(nullptr, text, color, duration);
}

// ---------------------------------------------------------------------------
// Connection-level packets
// ---------------------------------------------------------------------------
static void on_short_player_data(const uint8_t* payload, int length) {
    log_warn("Unexpected ShortPlayerDataPacket");
}

static void on_handshake_challenge(const uint8_t* payload, int length) {
    if (conn.connected)
        network_send(PACKET_HANDSHAKE_REPLY, payload, length);
}

static void on_version_query(const uint8_t* payload, int length) {
    if (!conn.connected)
        return;
    PacketVersionInfo info;
    packet_version_info_local(&info);
    network_send_record(info, write_PacketVersionInfo);
}

static void on_extension_info(const uint8_t* payload, int length) {
    static PacketExtensionInfo server;  // 510 bytes: kept off the stack of the handler
    if (!read_PacketExtensionInfo(payload, length, &server))
        return;
    if (server.count > 0) {
        // One packet's list is bounded: it follows its heading whole, or is dropped with it
        // when the heading is (a server repeating the packet is what the limit holds back).
        if (log_info("Server supports the following extensions:")) {
            for (int i = 0; i < server.count; i++) {
                log_print(LOG_INFO | LOG_EVERY_LINE, __FILE_NAME__, __LINE__, "Extension 0x%02X of version %i",
                          server.entries[i].id, server.entries[i].version);
                if (server.entries[i].id >= EXTENSION_PACKETLESS_FIRST)
                    log_print(LOG_INFO | LOG_EVERY_LINE, __FILE_NAME__, __LINE__, "(which is packetless)");
            }
        }
    } else {
        log_info("Server does not support extensions");
    }
    if (!conn.connected)
        return;
    PacketExtensionInfo own;
    packet_extension_info_local(&own);
    network_send_record(own, write_PacketExtensionInfo);
}

// ---------------------------------------------------------------------------
// Set-up
// ---------------------------------------------------------------------------
// The client's host has one peer and its own UDP port.
static bool open_host() {
    if (run.host)
        enet_host_destroy(run.host);
    run.host = enet_host_create(nullptr, 1, 1, 0, 0);
    if (!run.host) {
        log_error("ENet client host could not be created");
        return false;
    }
    enet_host_compress_with_range_coder(run.host);
    return true;
}

bool network_init(const NetworkHooks* hooks) {
    run.hooks = hooks ? *hooks : NetworkHooks{};
    if (run.initialised)
        return true;
    if (enet_initialize() != 0) {
        log_error("ENet initialisation failed");
        return false;
    }
    if (!open_host())
        return false;
    run.handlers[PACKET_SHORT_PLAYER_DATA] = on_short_player_data;
    run.handlers[PACKET_HANDSHAKE_CHALLENGE] = on_handshake_challenge;
    run.handlers[PACKET_VERSION_QUERY] = on_version_query;
    run.handlers[PACKET_EXTENSION_INFO] = on_extension_info;
    run.initialised = true;
    return true;
}

void network_set_handler(uint8_t id, PacketHandler handler) { run.handlers[id] = handler; }

// ---------------------------------------------------------------------------
// Addresses
// ---------------------------------------------------------------------------
// Leading decimal digits of text; false when there are none (allow_empty aside) or the
// value exceeds max.
static bool parse_decimal(const char* text, uint64_t max, bool allow_empty, uint64_t* out) {
    uint64_t v = 0;
    int      digits = 0;
    for (const char* c = text; *c >= '0' && *c <= '9'; c++, digits++) {
        v = v * 10 + (uint64_t)(*c - '0');
        if (v > max)
            return false;
    }
    if (digits == 0 && !allow_empty)
        return false;
    *out = v;
    return true;
}

bool network_parse_address(const char* text, char* host, uint16_t* port) {
    const char* start = strstr(text, "zel://");
    if (!start)
        return false;
    const char* h = start + 6;
    const char* colon = strchr(h, ':');
    const size_t host_length = colon ? (size_t)(colon - h) : strlen(h);

    uint64_t port_value = DEFAULT_PORT;
    if (colon && !parse_decimal(colon + 1, 65535, false, &port_value)) {
        log_warn("Invalid port in address %s", text);
        return false;
    }

    if (memchr(h, '.', host_length)) {
        if (host_length >= (size_t)NETWORK_HOST_SIZE) {
            log_warn("Host name in address %s is too long", text);
            return false;
        }
        memcpy(host, h, host_length);
        host[host_length] = 0;
    } else {
        // The integer form holds the first octet in its lowest byte.
        uint64_t v;
        if (!parse_decimal(h, 0xFFFFFFFFull, true, &v)) {
            log_warn("Invalid host in address %s", text);
            return false;
        }
        snprintf(host, NETWORK_HOST_SIZE, "%i.%i.%i.%i", (int)(v & 0xFF), (int)((v >> 8) & 0xFF),
                 (int)((v >> 16) & 0xFF), (int)(v >> 24));
    }
    *port = (uint16_t)port_value;
    return true;
}

// ---------------------------------------------------------------------------
// Demo recording: every packet received from a connect attempt to its disconnect
// ---------------------------------------------------------------------------
void network_record_demos(const char* folder, const char* server_name) {
    snprintf(demo_rec.folder, sizeof(demo_rec.folder), "%s", folder ? folder : "");
    snprintf(demo_rec.server_name, sizeof(demo_rec.server_name), "%s", server_name ? server_name : "");
}

// A recording per attempt, so that the file holds the version that was accepted.
static void demo_begin(const char* host, uint16_t port, uint32_t version) {
    demo_record_stop();
    demo_rec.path[0] = 0;
    if (!demo_rec.folder[0])
        return;
    DemoHeader header;
    header.protocol_version = (uint8_t)version;
    header.start_time = (int64_t)time(nullptr);
    snprintf(header.address, sizeof(header.address), "zel://%s:%u", host, (unsigned)port);
    snprintf(header.server_name, sizeof(header.server_name), "%s",
             demo_rec.server_name[0] ? demo_rec.server_name : header.address);
    char name[128];
    // The address's colon and slashes become '_' in the name.
    demo_file_name(name, sizeof(name), header.start_time, header.server_name);
    snprintf(demo_rec.path, sizeof(demo_rec.path), "%s/%s", demo_rec.folder, name);
    // The folder is bounded: an old demo is never removed to make room, the new game is
    // not recorded instead.
    const uint64_t used = demo_folder_bytes(demo_rec.folder);
    if (used >= DEMO_FOLDER_MAX) {
        log_warn("The demos in '%s' take %llu MB, their bound: this game is not recorded", demo_rec.folder,
                 (unsigned long long)(used >> 20));
        demo_rec.path[0] = 0;
        return;
    }
    if (!demo_record_start(demo_rec.path, &header, DEMO_FOLDER_MAX - used))
        demo_rec.path[0] = 0;
}

// The end of a connection; an attempt that never connected leaves no file behind.
static void demo_end(bool keep) {
    if (!demo_recording())
        return;
    demo_record_stop();
    if (!keep && demo_rec.path[0])
        remove(demo_rec.path);
    demo_rec.path[0] = 0;
}

// ---------------------------------------------------------------------------
// Connecting and disconnecting
// ---------------------------------------------------------------------------
static void reset_peer() {
    if (conn.peer)
        enet_peer_reset(conn.peer);
    conn.peer = nullptr;
    conn.connected = false;
    conn.joined = false;
}

static void attempt_finish(ConnectOutcome outcome) {
    if (outcome == CONNECT_SUCCEEDED)
        log_info("Connected to %s at port %i with protocol version %u", attempt.host, attempt.port,
                 (unsigned)attempt.version);
    attempt.phase = CONNECT_IDLE;
    attempt.outcome = outcome;
}

// Sends the connect request with the attempt's version; false when it cannot go out.
static bool attempt_start(uint32_t version) {
    attempt.version = version;
    ENetAddress address;
    if (enet_address_set_host(&address, attempt.host) != 0) {
        log_error("Could not resolve %s", attempt.host);
        return false;
    }
    address.port = attempt.port;
    // Every attempt goes out from a new port. Datagrams of an earlier session may still
    // be on their way (a server that missed our acknowledgement sends its refusal
    // again); on the old port they would reach the new peer, which ENet cannot tell
    // from the old one while it is connecting, and end the attempt.
    if (!open_host())
        return false;
    demo_begin(attempt.host, attempt.port, version);
    conn.peer = enet_host_connect(run.host, &address, 1, version);
    conn.joined = false;
    memset(conn.traffic, 0, sizeof(conn.traffic));
    conn.custom_reason[0] = 0;
    sent = {};
    if (run.hooks.connection_reset)
        run.hooks.connection_reset();
    if (!conn.peer) {
        demo_end(false);
        return false;
    }
    attempt.phase = CONNECT_AWAIT;
    attempt.deadline = std::chrono::steady_clock::now() + CONNECT_WAIT;
    enet_host_flush(run.host);  // the request goes out now, not after the next frame
    return true;
}

// The attempt with the first version failed: the second one starts, or the connect is over.
static void attempt_next() {
    if (attempt.version == PROTOCOL_VERSION_A && attempt_start(PROTOCOL_VERSION_B))
        return;
    reset_peer();
    attempt_finish(CONNECT_FAILED);
}

// One look for the connect event, without waiting; other events before it are dropped.
static void attempt_await_step() {
    ENetEvent event;
    bool      refused = false;  // before the connection was made: as no answer
    while (!refused && enet_host_service(run.host, &event, 0) > 0) {
        if (event.type == ENET_EVENT_TYPE_RECEIVE) {
            demo_record_received(event.packet->data, (int)event.packet->dataLength);
            enet_packet_destroy(event.packet);
        }
        if (event.type == ENET_EVENT_TYPE_CONNECT) {
            conn.connected = true;
            conn.last_stats_time = clock_now();
            attempt.phase = CONNECT_PROBATION;
            attempt.deadline = std::chrono::steady_clock::now() + PROBATION_MAX;
            return;
        }
        refused = event.type == ENET_EVENT_TYPE_DISCONNECT;
    }
    if (refused || std::chrono::steady_clock::now() >= attempt.deadline) {
        // A server that has just refused the first version did answer: its reason stays.
        if (attempt.version_refusal[0])
            centre_message_set(attempt.version_refusal, CENTRE_RED, 10.0f);
        else
            centre_message_set("No response", CENTRE_RED, 3.0f);
        reset_peer();
        demo_end(false);
        attempt_next();
    }
}

bool network_connect_begin(const char* address) {
    char     host[NETWORK_HOST_SIZE];
    uint16_t port;
    if (!run.initialised || !network_parse_address(address, host, &port))
        return false;
    log_info("Connecting to %s at port %i", host, port);
    network_disconnect();  // the connection or the connect before this one
    attempt.outcome = CONNECT_NONE;
    attempt.version_refusal[0] = 0;
    memcpy(attempt.host, host, sizeof(host));
    attempt.port = port;
    if (attempt_start(PROTOCOL_VERSION_A))
        return true;
    attempt_next();
    if (attempt.phase != CONNECT_IDLE)
        return true;
    attempt.outcome = CONNECT_NONE;  // the caller learns of this failure from the result
    return false;
}

bool network_connecting() { return attempt.phase != CONNECT_IDLE; }

ConnectOutcome network_connect_poll() {
    if (attempt.phase != CONNECT_IDLE)
        return CONNECT_PENDING;
    const ConnectOutcome outcome = attempt.outcome;
    attempt.outcome = CONNECT_NONE;
    return outcome;
}

bool network_connect(const char* address) {
    if (!network_connect_begin(address))
        return false;
    while (network_connecting()) {
        network_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return network_connect_poll() == CONNECT_SUCCEEDED;
}

void network_disconnect() {
    if (attempt.phase == CONNECT_AWAIT) {
        reset_peer();  // nothing was connected yet: the request is dropped
        demo_end(false);
        attempt_finish(CONNECT_NONE);
    }
    demo_end(true);
    if (!conn.connected)
        return;
    attempt_finish(CONNECT_NONE);  // a connect left in its probation is given up
    enet_peer_disconnect(conn.peer, 0);
    conn.connected = false;
    conn.joined = false;
    for (;;) {
        ENetEvent event;
        if (enet_host_service(run.host, &event, 3000) <= 0) {
            enet_peer_reset(conn.peer);
            break;
        }
        if (event.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(event.packet);
        if (event.type == ENET_EVENT_TYPE_DISCONNECT)
            break;
    }
    conn.peer = nullptr;
}

const char* network_disconnect_reason(uint32_t data) {
    switch ((DisconnectReason)data) {
    case DisconnectReason::BANNED: return "Banned";
    case DisconnectReason::CONNECTION_LIMIT: return "Connection limit";
    case DisconnectReason::WRONG_PROTOCOL: return "Wrong protocol";
    case DisconnectReason::SERVER_FULL: return "Server full";
    case DisconnectReason::SERVER_SHUTDOWN: return "Server shutdown";
    case DisconnectReason::KICKED: return "Kicked";
    case DisconnectReason::INVALID_NAME: return "Invalid name";
    }
    return "Unknown";
}

// ---------------------------------------------------------------------------
// Per-frame step
// ---------------------------------------------------------------------------
static void on_server_disconnect(uint32_t data) {
    // The connection is over before the browser opens: its init would otherwise try a
    // graceful disconnect of a peer ENet has already reset and wait 3 s for an answer.
    conn.peer = nullptr;
    conn.connected = false;
    conn.joined = false;
    demo_end(attempt.phase != CONNECT_PROBATION);  // a refused attempt leaves no file
    if (run.hooks.server_disconnected)
        run.hooks.server_disconnected();
    const char* reason = conn.custom_reason[0] ? conn.custom_reason : network_disconnect_reason(data);
    log_error("server disconnected! reason: %s", reason);
    const bool probation = attempt.phase == CONNECT_PROBATION;
    const bool version_refused = probation && data == (uint32_t)DisconnectReason::WRONG_PROTOCOL;
    // The second version refused as the first was: the first refusal says why (a server's
    // own words, said before its first refusal, are not lost to the plain table text).
    if (version_refused && attempt.version_refusal[0])
        reason = attempt.version_refusal;
    centre_message_set(reason, CENTRE_RED, 10.0f);
    if (!probation)
        return;
    // Refused while connecting. Only a refused version is worth another: a banned player,
    // a full server or a bad name is refused whatever the version, and the real reason
    // would give way to the second attempt's.
    if (version_refused && !attempt.version_refusal[0]) {
        snprintf(attempt.version_refusal, sizeof(attempt.version_refusal), "%s", reason);
        attempt_next();
        return;
    }
    reset_peer();
    attempt_finish(CONNECT_FAILED);
}

// The connection-level packets come before a server has decided on the version, and so
// may a chat line: a server that refuses the client often says why just before it drops
// it. Any other packet (the map start, mostly) shows that the connection was accepted.
static bool is_game_packet(uint8_t id) {
    return id != PACKET_HANDSHAKE_CHALLENGE && id != PACKET_VERSION_QUERY && id != PACKET_EXTENSION_INFO &&
           id != PACKET_CHAT;
}

// Adds to a traffic count, which stops at INT32_MAX: a replay dispatches without a
// connection, so no statistics step ever starts a new sample, and more than 2 GiB of
// packets in one session would overflow it.
static void traffic_count(int32_t* counter, int bytes) {
    *counter = (int32_t)std::clamp<int64_t>((int64_t)*counter + bytes, 0, INT32_MAX);
}

void network_dispatch(const uint8_t* packet, int length) {
    traffic_count(&conn.traffic[0].bytes_in, length);
    if (length < 1) {
        log_debug("Empty packet ignored");
        return;
    }
    const uint8_t id = packet[0];
    if (attempt.phase == CONNECT_PROBATION && is_game_packet(id))
        attempt_finish(CONNECT_SUCCEEDED);
    if (run.handlers[id]) {
        log_debug("Packet id %i", id);
        run.handlers[id](packet + 1, length - 1);
    } else {
        log_error("Invalid packet id %i, length: %i", id, length - 1);
    }
}

static void update_statistics(float now) {
    if (now - conn.last_stats_time < 1.0f)
        return;
    memmove(&conn.traffic[1], &conn.traffic[0], sizeof(TrafficSample) * (TRAFFIC_SAMPLES - 1));
    conn.traffic[0] = {0, 0, network_round_trip_ms()};
    conn.last_stats_time = now;
}

// One event of the connection; false when it was the server's disconnect.
static bool network_handle_event(ENetEvent* event) {
    if (event->type == ENET_EVENT_TYPE_DISCONNECT) {
        on_server_disconnect(event->data);
        return false;
    }
    if (event->type == ENET_EVENT_TYPE_RECEIVE) {
        demo_record_received(event->packet->data, (int)event->packet->dataLength);
        network_dispatch(event->packet->data, (int)event->packet->dataLength);
        enet_packet_destroy(event->packet);
    }
    return true;
}

bool network_wait(double seconds) {
    if (!conn.connected || attempt.phase == CONNECT_AWAIT)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (conn.connected) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        ENetEvent event;
        // Blocks on the socket: the acknowledgements of what arrives go out at once, so a
        // server's reliable window is not held to one round per frame.
        if (enet_host_service(run.host, &event, (enet_uint32)left.count()) > 0)
            network_handle_event(&event);
    }
    std::this_thread::sleep_until(deadline);  // the part under a millisecond, or after a disconnect
    return true;
}

bool network_update() {
    bool still_connected = true;
    if (attempt.phase == CONNECT_AWAIT)
        attempt_await_step();
    if (conn.connected) {
        const float now = clock_now();
        update_statistics(now);
        ENetEvent event;
        // A handler may disconnect; stop servicing then.
        while (conn.connected && enet_host_service(run.host, &event, 0) > 0)
            still_connected = network_handle_event(&event) && still_connected;
        LocalPlayerUpload player;
        if (conn.connected && conn.joined && run.hooks.local_player && run.hooks.local_player(&player))
            network_upload(&player, now);
    }
    if (attempt.phase == CONNECT_PROBATION && std::chrono::steady_clock::now() >= attempt.deadline)
        attempt_finish(CONNECT_SUCCEEDED);  // no refusal in all that time: accepted
    if (run.hooks.step_end)
        run.hooks.step_end();
    return still_connected;
}

// ---------------------------------------------------------------------------
// Sending
// ---------------------------------------------------------------------------
void network_send(uint8_t id, const uint8_t* payload, int length) {
    if (length < 0)
        return;
    if (!conn.connected || !conn.peer) {
        log_debug("Not connected: packet %i dropped", id);
        return;
    }
    ENetPacket* packet = enet_packet_create(nullptr, (size_t)length + 1, ENET_PACKET_FLAG_RELIABLE);
    if (!packet)
        FATAL_OOM();
    packet->data[0] = id;
    if (length > 0)
        memcpy(packet->data + 1, payload, (size_t)length);
    traffic_count(&conn.traffic[0].bytes_out, length + 1);
    if (enet_peer_send(conn.peer, 0, packet) < 0)
        enet_packet_destroy(packet);
}

void network_send_packet(const uint8_t* packet, int length) {
    if (length >= 1)
        network_send(packet[0], packet + 1, length - 1);
}

uint8_t* network_send_buffer() {
    static uint8_t buffer[PACKET_MAX_WRITE];  // main thread only, as every send
    return buffer;
}

// ---------------------------------------------------------------------------
// Upload of the local player's state
// ---------------------------------------------------------------------------
void network_upload_state(const LocalPlayerUpload* p) {
    if (p->team == TEAM_SPECTATOR || p->alive == 0)
        return;
    if (p->input_keys != sent.keys) {
        network_send_record(PacketInputKeys{p->player_id, p->input_keys}, write_PacketInputKeys);
        sent.keys = p->input_keys;
    }
    // While sprinting the weapon cannot be used, so button changes wait.
    if (p->buttons != sent.buttons && !(p->input_keys & INPUT_SPRINT)) {
        const PacketWeaponButtons buttons = {p->player_id, (uint8_t)(p->buttons & (BUTTON_PRIMARY | BUTTON_SECONDARY))};
        network_send_record(buttons, write_PacketWeaponButtons);
        sent.buttons = p->buttons;
    }
    if (p->tool != sent.tool) {
        network_send_record(PacketToolChange{p->player_id, p->tool}, write_PacketToolChange);
        sent.tool = p->tool;
    }
    network_send_block_color(p->player_id, p->block_color, false);
}

void network_upload_now() {
    LocalPlayerUpload player;
    if (conn.connected && conn.joined && run.hooks.local_player && run.hooks.local_player(&player))
        network_upload_state(&player);
}

void network_send_block_color(uint8_t player_id, Rgb8 color, bool always) {
    const bool same = sent.block_color_known && sent.block_color == color;
    if (same && !always)
        return;
    network_send_record(PacketBlockColor{player_id, color}, write_PacketBlockColor);
    sent.block_color = color;
    sent.block_color_known = conn.connected;
}

void network_send_facing(Vec3f facing) {
    network_send_record(PacketOrientation{facing}, write_PacketOrientation);
    sent.facing = facing;
    sent.facing_time = clock_now();
}

void network_upload(const LocalPlayerUpload* p, float now) {
    if (p->team == TEAM_SPECTATOR || p->alive == 0)
        return;
    network_upload_state(p);
    const float dx = p->position.x - sent.position.x;
    const float dy = p->position.y - sent.position.y;
    const float dz = p->position.z - sent.position.z;
    if (now - sent.position_time > 1.0f && dx * dx + dy * dy + dz * dz > 0.01f) {
        sent.position = p->position;
        sent.position_time = now;
        network_send_record(PacketPosition{p->position}, write_PacketPosition);
    }
    if (now - sent.facing_time > 1.0f / 120.0f) {
        float dot = p->facing.x * sent.facing.x + p->facing.y * sent.facing.y +
                    p->facing.z * sent.facing.z;
        dot = dot > 1.0f ? 1.0f : (dot < -1.0f ? -1.0f : dot);
        if (acosf(dot) > ORIENTATION_MIN_ANGLE) {
            sent.facing = p->facing;
            sent.facing_time = now;
            network_send_record(PacketOrientation{p->facing}, write_PacketOrientation);
        }
    }
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------
bool network_connected() { return conn.connected; }
bool network_joined() { return conn.joined; }
void network_set_joined(bool joined) {
    conn.joined = joined;
    if (joined)
        sent.block_color_known = false;
}

void network_set_custom_reason(const char* text) {
    snprintf(conn.custom_reason, sizeof(conn.custom_reason), "%.16s", text);
}

const TrafficSample* network_traffic() { return conn.traffic; }

int network_round_trip_ms() {
    return conn.connected && conn.peer ? (int)conn.peer->roundTripTime : 0;
}
