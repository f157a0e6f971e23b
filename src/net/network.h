// network: the connection to one game server over ENet.
//
// Owns the ENet client host (1 peer, 1 channel, range-coder compression), the address
// parser, connecting with protocol version 3 then 4, the graceful disconnect, the per-frame
// step that receives packets and dispatches them by their first byte through a 256-entry
// handler table, the single send path, the rate-limited upload of the local player's
// state, the per-second traffic samples, and the connection-level packets (handshake
// challenge, version query, extension list). Also owns the CentreMessage notice.
//
// Main thread only, no locks. Handlers run inside network_update, which also steps a
// connect in progress (network_connect_begin): the main loop goes on drawing meanwhile.
//
// What the rest of the program plugs in: packet handlers (network_set_handler) and the
// hooks below (the switch to the server browser, the end-of-step work, and the local
// player's state for the upload). Time is the program's clock (clock_now).
#pragma once

#include "base/coords.h"
#include "net/packets.h"  // the records network_send_record lays out with their writers
#include "net/wire.h"     // protocol versions, disconnect reasons, team and key values

#include <cstdint>

constexpr uint16_t DEFAULT_PORT         = 32887;
constexpr int      TRAFFIC_SAMPLES      = 40;
constexpr int      NETWORK_HOST_SIZE    = 32;  // 31 characters and a zero
constexpr int      CUSTOM_REASON_SIZE   = 20;  // 16 characters used

// Colours of CentreMessage: red in the low byte.
constexpr uint32_t CENTRE_RED    = 0x0000FF;
constexpr uint32_t CENTRE_YELLOW = 0x00FFFF;
constexpr uint32_t CENTRE_WHITE  = 0xFFFFFF;

struct TrafficSample {
    int32_t bytes_out;  // every packet sent, id byte included (stops at INT32_MAX)
    int32_t bytes_in;   // every packet received, id byte included (stops at INT32_MAX)
    int32_t ping;       // round-trip time in ms when the sample was started
};

// The large centred notice: shown by the HUD, and by the server browser as the reason of
// the last disconnect, while now < start + duration.
struct CentreMessage {
    char     text[256];
    uint32_t color;
    float    duration;
    float    start;
    char     title[48];  // the browser's heading for it; empty: "Disconnected from server"
};

extern CentreMessage centre_message;

// Sets the notice, starting now: the reason of a disconnect (no title of its own).
void centre_message_set(const char* text, uint32_t color, float duration);
// The same with the browser's heading for a notice that is not about a disconnect.
void centre_message_set_titled(const char* title, const char* text, uint32_t color, float duration);

// A packet handler gets the bytes after the id and their count (0 or more). The bytes
// belong to the received packet and are gone when the handler returns.
typedef void (*PacketHandler)(const uint8_t* payload, int length);

// What the upload reads of the local player each frame (game coordinates).
struct LocalPlayerUpload {
    uint8_t player_id;
    uint8_t team;        // TEAM_SPECTATOR: nothing is uploaded
    uint8_t alive;       // 0: nothing is uploaded
    uint8_t input_keys;  // INPUT_* bits
    uint8_t buttons;     // BUTTON_* bits
    uint8_t tool;
    Vec3f   position;
    Vec3f   facing;
    Rgb8    block_color;
};

// Seams to the modules the network module may not depend on. Any slot may be null.
struct NetworkHooks {
    void (*server_disconnected)(); // the server dropped us: show the server browser
    void (*step_end)();            // end of every network_update: queue the marked chunks
    bool (*local_player)(LocalPlayerUpload* out);  // fills the upload record; false: skip
    // Every connect attempt, before the new server's first packet is dispatched: the rest of
    // the program forgets what the previous connection left (session_reset).
    void (*connection_reset)();
};

// ENet, the host and the handler table (the connection-level packets and the warning for
// id 10 are registered here). Returns false when ENet or the host cannot be created.
bool network_init(const NetworkHooks* hooks);

// Installs handler for a packet id (null removes it). Later modules register their
// packets after network_init.
void network_set_handler(uint8_t id, PacketHandler handler);

// Parses "zel://<host>[:<port>]" anywhere in text. host receives NETWORK_HOST_SIZE bytes.
// A host longer than 31 characters, a port above 65535 or an integer host above 32 bits
// is rejected.
bool network_parse_address(const char* text, char* host, uint16_t* port);

// How a connect ended, as network_connect_poll reports it.
enum ConnectOutcome {
    CONNECT_NONE,       // no connect, or its end was already reported
    CONNECT_PENDING,    // still trying
    CONNECT_SUCCEEDED,  // connected (network_connected)
    CONNECT_FAILED,     // both versions failed; the CentreMessage says why
};

// Starts a connect that network_update steps, after disconnecting from any server: version
// 3, and version 4 when the server does not answer version 3 within 2.5 s or refuses it as
// the wrong protocol. Any other refusal ends the connect: the CentreMessage shows its
// reason, which a second version refused the same way does not replace.
// The connection is taken as accepted at the server's first game packet (not one of the
// connection-level ones), or when it has not been refused for 1 s. Packets are dispatched
// from the connect event on, as on any connection. False, with nothing started, when the
// address cannot be parsed or resolved.
bool network_connect_begin(const char* address);
// True from network_connect_begin until the connect succeeds, fails or is given up.
bool network_connecting();
// CONNECT_PENDING while connecting; then the outcome, once; then CONNECT_NONE.
ConnectOutcome network_connect_poll();
// network_connect_begin, then network_update until the outcome, which it returns as true
// for success. Blocks (for tools and tests; the program steps the connect in its loop).
bool network_connect(const char* address);

// Records every later connection into folder (null or empty: none), from the connect attempt
// to the disconnect: each packet received, with its arrival time (net/demo.h). The file is
// "<local date-time> <server_name>.demo", the address when server_name is null or empty.
// An attempt that does not connect leaves no file.
void network_record_demos(const char* folder, const char* server_name);

// Graceful disconnect (waits up to 3 s for the server's acknowledgement); also gives up a
// connect in progress. Nothing when neither.
void network_disconnect();

// Spends seconds receiving and dispatching packets as they arrive, as network_update does
// (a frame cap's wait). False, without waiting, when there is no connection to serve.
bool network_wait(double seconds);

// Receives and dispatches every pending packet, uploads the local player's state, then
// runs the step_end hook. Never blocks. False: the server disconnected us in this step.
bool network_update();

// Counts one received packet as traffic and hands its payload to the handler of its first
// byte; unknown ids are logged and dropped. network_update calls it for every packet.
void network_dispatch(const uint8_t* packet, int length);

// Sends id + payload reliably on channel 0 and counts it as traffic; dropped when no
// server is connected.
void network_send(uint8_t id, const uint8_t* payload, int length);

// Sends a whole packet as produced by a write_Packet* function (id in byte 0).
void network_send_packet(const uint8_t* packet, int length);

// The shared send buffer (PACKET_MAX_WRITE bytes) that network_send_record writes into.
uint8_t* network_send_buffer();

// The one way a packet record leaves: its writer lays it out in the send buffer and
// network_send_packet sends it (nothing when it does not fit, or when no server is connected).
template <typename P> void network_send_record(const P& packet, int (*write)(const P* packet, uint8_t* out, int capacity)) {
    uint8_t* const buffer = network_send_buffer();
    const int      length = write(&packet, buffer, PACKET_MAX_WRITE);
    if (length > 0)
        network_send_packet(buffer, length);
}

// ---------------------------------------------------------------------------
// What the server was last told of the local player
// ---------------------------------------------------------------------------
// One record, shared by the upload and the action packets, says what the server knows of
// the local player's keys, trigger, tool, block colour and facing; each operation below
// sends only what differs from it and updates it.

// Sends the changed keys, buttons, tool and block colour at once (the unthrottled part of
// the upload). The game step calls it at its fixed points, before the actions the server
// judges by them (a hit, a block action, a line, a grenade), so that a press reaches the
// server before its shot.
void network_upload_now();
// The same with a given record (nothing for a spectator or a dead player).
void network_upload_state(const LocalPlayerUpload* player);
// Sends PacketBlockColor when the colour differs from the last one sent (always: even
// then), and remembers it.
void network_send_block_color(uint8_t player_id, Rgb8 color, bool always);
// Sends PacketOrientation now and remembers it as the last facing uploaded.
void network_send_facing(Vec3f facing);

bool network_connected();
bool network_joined();
// Set by the local player's spawn (which forgets the block colour sent: a spawn resets it
// on both sides), cleared by a map start.
void network_set_joined(bool joined);
// The next disconnect shows this text (first 16 characters) instead of the reason table.
void network_set_custom_reason(const char* text);
// Entry 0 is the current second, entry TRAFFIC_SAMPLES - 1 the oldest.
const TrafficSample* network_traffic();
// The peer's round-trip time in ms, 0 when not connected.
int network_round_trip_ms();

// "Banned", "Connection limit", ... for ENet's disconnect data; "Unknown" for the rest.
const char* network_disconnect_reason(uint32_t data);

// One frame of the upload with the given state and clock: network_upload_state, then the
// rate-limited position and facing (network_update calls it when joined, with the
// local_player hook's record). Exposed for tests.
void network_upload(const LocalPlayerUpload* player, float now);
