// connections: see connections.h.
//
// [SECTION] State
// [SECTION] Map transfer
// [SECTION] Connect, disconnect, dispatch
// [SECTION] Connection-level packets
// [SECTION] Server browser datagrams
// [SECTION] Interface
#include "connections.h"

#include "base/log.h"
#include "bots.h"
#include "maps.h"
#include "net/packets.h"
#include "net/wire.h"
#include "rules.h"

#include <enet/enet.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// ===========================================================================
// [SECTION] State
// ===========================================================================
namespace {

constexpr int CHUNKS_PER_STEP = 8;  // map chunks a transfer sends per step

// Per run: the host from connections_open to connections_close; the table is filled at
// every open.
struct ConnectionsState {
    // Null until connections_open succeeds and again after connections_close. connections_wait,
    // connections_service and connections_flush need it set; connections_listening tells whether
    // it is.
    ENetHost*     host = nullptr;
    ClientHandler handlers[256] = {};  // by packet id; null: not ours to handle
};

ConnectionsState connections_state;

}  // namespace

static void connections_forget(Client* c);
static void on_map_cached(Client* c, const uint8_t* payload, int length);
static void on_handshake_reply(Client* c, const uint8_t* payload, int length);
static void on_version_info(Client* c, const uint8_t* payload, int length);
static void on_extension_info(Client* c, const uint8_t* payload, int length);

// The rules fill the table first, so for the four ids below the handlers of this part win whatever
// was entered before.
static void handlers_fill() {
    rules_handlers_fill(connections_state.handlers);
    connections_state.handlers[PACKET_MAP_CACHED] = on_map_cached;
    connections_state.handlers[PACKET_HANDSHAKE_REPLY] = on_handshake_reply;
    connections_state.handlers[PACKET_VERSION_INFO] = on_version_info;
    connections_state.handlers[PACKET_EXTENSION_INFO] = on_extension_info;
}

// ===========================================================================
// [SECTION] Map transfer
// ===========================================================================
// The end of the map transfer: state data, the players already here, then the block
// changes made while the map was on its way.
static void send_state_data(Client* c) {
    PacketStateData s;
    rules_fill_state_data((uint8_t)clients_id(c), &s);
    // One buffer serves every packet below, because clients_send hands ENet a copy each time.
    uint8_t buf[512];
    clients_send(c, buf, write_PacketStateData(&s, buf, sizeof(buf)));
    for (const Client& o : clients.slots) {
        // Slots that are connected but have not joined have no player to show yet, and the client
        // itself is not told about its own slot.
        if (!o.peer || !o.joined || &o == c)
            continue;
        PacketPlayerInfo info = {};
        info.player_id = (uint8_t)clients_id(&o);
        info.team = o.team;
        info.weapon = o.weapon;
        info.tool = o.tool;
        info.score = o.score;
        info.color = o.color;
        memcpy(info.name, o.name, sizeof(info.name));
        clients_send(c, buf, write_PacketPlayerInfo(&info, buf, sizeof(buf)));
    }
    // These changes were made after the snapshot in blob was taken, so they must follow it, oldest
    // first: a block built and then removed has to end up removed.
    for (const std::vector<uint8_t>& p : c->backlog)
        clients_send(c, p.data(), (int)p.size());
    c->backlog.clear();
    c->blob.reset();
    // Set last: from here on, broadcasts go straight to this client, behind the backlog already
    // queued on the same reliable channel.
    c->in_game = true;
    log_info("client %i has the map", clients_id(c));
}

// Moves each open transfer on by one step. The chunks are spread over steps so that a large map is
// not queued on a connection all at once.
void connections_transfers_update() {
    // One byte more than a chunk, for the packet id in front of the data. Being static, the buffer
    // relies on a single thread calling this.
    static uint8_t buf[PRACTICE_CHUNK_SIZE + 1];
    for (Client& c : clients.slots) {
        if (!c.peer || c.in_game || !c.blob)
            continue;
        const std::vector<uint8_t>& z = c.blob->zlib;
        // A map of 20 and a half chunks takes three steps: 8 chunks, 8 more, then 4 full ones and
        // the half. The min below cuts the last chunk to what is left.
        for (int i = 0; i < CHUNKS_PER_STEP && c.sent < z.size(); i++) {
            PacketMapChunk chunk = {z.data() + c.sent, (int)std::min<size_t>(PRACTICE_CHUNK_SIZE, z.size() - c.sent)};
            clients_send(&c, buf, write_PacketMapChunk(&chunk, buf, sizeof(buf)));
            c.sent += (size_t)chunk.length;
        }
        // Checked in the same step as the last chunk, so the state data follows it directly. An
        // empty blob would come here without any chunk.
        if (c.sent >= z.size())
            send_state_data(&c);
    }
}

// True while a connected client has not yet had its state data, whether its chunks have begun or
// not.
bool connections_transfers_pending() {
    for (const Client& c : clients.slots)
        if (c.peer && !c.in_game)
            return true;
    return false;
}

// Opens the transfer of the current map to a client; the chunks follow from
// connections_transfers_update unless the client answers that it has the map cached.
static void send_map_start(Client* c) {
    // The shared pointer keeps this snapshot alive and unchanged for the whole transfer, even if
    // the server's current map moves on meanwhile.
    c->blob = maps_blob();
    c->sent = 0;
    c->in_game = false;
    // Changes queued for an earlier map or snapshot must not be replayed on this one, which starts
    // a backlog of its own.
    c->backlog.clear();
    PacketMapStart start = {};
    start.size = (uint32_t)c->blob->zlib.size();
    start.has_crc = true;
    start.crc = c->blob->crc;
    memcpy(start.name, maps.name, sizeof(start.name));
    uint8_t buf[128];
    clients_send(c, buf, write_PacketMapStart(&start, buf, sizeof(buf)));
}

// ===========================================================================
// [SECTION] Connect, disconnect, dispatch
// ===========================================================================
static void on_connect(ENetPeer* peer, uint32_t version) {
    // The version is the number the client passed with its ENet connect request. A refused peer
    // gets no slot and its data stays null, so on_receive and on_disconnect ignore it.
    if (version != PROTOCOL_VERSION_A && version != PROTOCOL_VERSION_B) {
        log_info("refusing protocol version %u", version);
        enet_peer_disconnect(peer, (uint32_t)DisconnectReason::WRONG_PROTOCOL);
        return;
    }
    Client* c = nullptr;
    // Takes the lowest free slot below max_players; slots above that limit stay empty even though
    // the array is longer.
    for (int i = 0; i < clients.config.max_players && !c; i++)
        if (!clients.slots[i].peer)
            c = &clients.slots[i];
    if (!c)
        c = bots_make_room();  // a person takes a bot's place
    if (!c) {
        enet_peer_disconnect(peer, (uint32_t)DisconnectReason::SERVER_FULL);
        return;
    }
    *c = Client();
    c->peer = peer;
    c->connected_at = clients_now();
    // This link is how later events find the slot. It must be cleared whenever the slot is given
    // up, because ENet reuses its peers for new connections.
    peer->data = c;
    // Each byte keeps the low 8 bits of one generator draw. on_handshake_reply expects the same
    // four bytes back.
    for (uint8_t& b : c->challenge)
        b = (uint8_t)clients.rng();
    log_info("client %i connected with protocol version %u", clients_id(c), version);

    uint8_t buf[128];
    PacketHandshakeChallenge ch = {c->challenge, (int)sizeof(c->challenge)};
    clients_send(c, buf, write_PacketHandshakeChallenge(&ch, buf, sizeof(buf)));
    clients_send(c, buf, write_PacketVersionQuery(nullptr, buf, sizeof(buf)));
    PacketExtensionInfo ext = {};
    clients_send(c, buf, write_PacketExtensionInfo(&ext, buf, sizeof(buf)));
    send_map_start(c);
}

static void on_disconnect(ENetPeer* peer) {
    Client* c = (Client*)peer->data;
    // Null for a peer that was refused in on_connect: it never had a slot, so there is no player
    // to remove.
    if (!c)
        return;
    peer->data = nullptr;
    connections_forget(c);
}

// The player of a connection that is gone leaves the game.
static void connections_forget(Client* c) {
    // The rules come first, while the record still holds the player. The joined flag and the id
    // are then saved, because the reset of the slot wipes what the log and the broadcast need.
    rules_player_left(c);
    const bool joined = c->joined;
    const uint8_t id = (uint8_t)clients_id(c);
    if (joined)
        log_info("client %i (%s) left", id, c->name);
    else
        log_info("client %i left", id);
    *c = Client();
    // Sent after the slot is emptied, so the broadcast passes over the one who left. A client that
    // never joined goes without a packet, as send_state_data never listed it as a player.
    if (joined) {
        PacketPlayerLeft left = {id};
        uint8_t buf[4];
        clients_broadcast(buf, write_PacketPlayerLeft(&left, buf, sizeof(buf)), -1);
    }
}

static void on_receive(ENetPeer* peer, const ENetPacket* packet) {
    Client* c = (Client*)peer->data;
    // The first byte must exist before it can serve as the packet id. A packet of just the id is
    // valid and reaches its handler with length 0.
    if (!c || packet->dataLength < 1 || packet->dataLength > 65536)
        return;
    // The table has 256 entries, one for every value of a byte, so the id needs no range check.
    const ClientHandler h = connections_state.handlers[packet->data[0]];
    if (h)
        h(c, packet->data + 1, (int)packet->dataLength - 1);
    else
        log_debug("client %i sent unknown packet %i", clients_id(c), packet->data[0]);
}

// ===========================================================================
// [SECTION] Connection-level packets
// ===========================================================================
static void on_map_cached(Client* c, const uint8_t* payload, int length) {
    PacketMapCached m;
    // An answer that comes after the state data has gone out is ignored; otherwise the client
    // would get the state and player list twice.
    if (c->in_game || !c->blob || !read_PacketMapCached(payload, length, &m))
        return;
    if (m.cached) {
        log_info("client %i has the map in its cache", clients_id(c));
        // Skips whatever is left of the blob. Some chunks may already have been sent before this
        // answer came, and the state data then follows them at once.
        c->sent = c->blob->zlib.size();
        send_state_data(c);
    }
}

static void on_handshake_reply(Client* c, const uint8_t* payload, int length) {
    // The length is compared first, so memcmp reads four bytes only when the payload has them. A
    // wrong answer is recorded and logged here; the connection stays.
    c->handshake_ok = length == (int)sizeof(c->challenge) &&
                      memcmp(payload, c->challenge, sizeof(c->challenge)) == 0;
    if (!c->handshake_ok)
        log_warn("client %i answered the handshake wrongly", clients_id(c));
}

static void on_version_info(Client* c, const uint8_t* payload, int length) {
    PacketVersionInfo v;
    if (!read_PacketVersionInfo(payload, length, &v))
        return;
    // Kept in the slot because bots are told from people by this text, so connections_rejoin_all
    // has to carry it over.
    memcpy(c->version, v.system, sizeof(c->version));
    log_info("client %i: version %u.%u.%u (0x%02X) \"%s\"", clients_id(c), v.major, v.minor,
                 v.revision, v.client_id, v.system);
}

static void on_extension_info(Client* c, const uint8_t* payload, int length) {
    PacketExtensionInfo e;
    if (read_PacketExtensionInfo(payload, length, &e))
        log_info("client %i lists %i extensions", clients_id(c), e.count);
}

// ===========================================================================
// [SECTION] Server browser datagrams
// ===========================================================================
static void datagram_send(ENetHost* host, const void* data, size_t length) {
    ENetBuffer b;
    b.data = const_cast<void*>(data);
    b.dataLength = length;
    enet_socket_send(host->socket, &host->receivedAddress, &b, 1);
}

// Runs before ENet looks at a datagram: "HELLO" and "HELLOLAN" are not ENet traffic.
static int ENET_CALLBACK intercept(ENetHost* host, ENetEvent* event) {
    // The received bytes have no terminator, so the length is matched before the text. Returning 1
    // tells ENet the datagram is dealt with; 0 lets ENet process it as usual.
    const size_t   n = host->receivedDataLength;
    const uint8_t* d = host->receivedData;
    if (n == 5 && memcmp(d, "HELLO", 5) == 0) {
        datagram_send(host, "HI", 2);
        return 1;
    }
    if (n == 8 && memcmp(d, "HELLOLAN", 8) == 0) {
        const nlohmann::json j = {
            {"name", clients.config.name},
            {"game_mode", clients.config.mode == GAMEMODE_TC ? "tc" : "ctf"},
            {"map", maps.name},
            {"players_current", clients_joined_count()},
            {"players_max", clients.config.max_players},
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
bool connections_open() {
    connections_state = ConnectionsState();
    handlers_fill();
    if (enet_initialize() != 0) {
        log_error("ENet cannot be initialised");
        return false;
    }
    ENetAddress address;
    if (enet_address_set_host(&address, clients.config.bind_host) != 0) {
        log_error("cannot resolve '%s'", clients.config.bind_host);
        return false;
    }
    address.port = clients.config.port;
    // A few peers more than players, so that a full server can still say so.
    connections_state.host = enet_host_create(&address, (size_t)clients.config.max_players + 4, 1, 0, 0);
    if (!connections_state.host) {
        log_error("cannot listen on %s port %u", clients.config.bind_host, clients.config.port);
        return false;
    }
    // Both ends must use the same compressor: a client without ENet's range coder could not read
    // what this host compresses.
    enet_host_compress_with_range_coder(connections_state.host);
    connections_state.host->intercept = intercept;
    return true;
}

void connections_close() {
    if (!connections_state.host)
        return;
    bool any = false;
    for (Client& c : clients.slots) {
        if (c.peer) {
            // Only asks for the disconnect; the loop below has to run the host for the request to
            // go out and be acknowledged.
            enet_peer_disconnect(c.peer, (uint32_t)DisconnectReason::SERVER_SHUTDOWN);
            any = true;
        }
    }
    // Give the disconnects a moment to reach the clients.
    const double until = clients_now() + 0.5;
    ENetEvent    event;
    // Ends early once no peer is left connected, or after half a second if some do not answer.
    // With no clients it is skipped. Events are not dispatched here, so the slots stay as they are
    // until clients_stop.
    while (any && clients_now() < until) {
        const int r = enet_host_service(connections_state.host, &event, 10);
        if (r < 0)
            break;
        // A received packet belongs to whoever took the event, so it is freed even though nobody
        // reads it any more.
        if (r > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(event.packet);
        any = false;
        // Looks at all peers of the host, not only those with a slot, so a refused one still
        // disconnecting is waited for too.
        for (int i = 0; i < (int)connections_state.host->peerCount; i++)
            any = any || connections_state.host->peers[i].state != ENET_PEER_STATE_DISCONNECTED;
    }
    enet_host_destroy(connections_state.host);
    connections_state.host = nullptr;
}

bool connections_listening() { return connections_state.host != nullptr; }

uint16_t connections_port() {
    if (!connections_state.host)
        return 0;
    ENetAddress bound;
    // Asks the socket itself, since with a configured port of 0 the system picks the real one. If
    // that fails, the port given at the open is returned.
    if (enet_socket_get_address(connections_state.host->socket, &bound) != 0)
        return connections_state.host->address.port;
    return bound.port;
}

// Sleeps until a datagram arrives or the time is up, and reads nothing: connections_service does
// that. A negative timeout counts as 0, as the cast to unsigned would turn it into a very long
// wait.
void connections_wait(int timeout_ms) {
    enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
    enet_socket_wait(connections_state.host->socket, &condition, (enet_uint32)std::max(0, timeout_ms));
}

void connections_service() {
    ENetEvent event;
    // A timeout of 0 never blocks. The loop runs until no event is left, so one call handles
    // everything that has arrived.
    while (enet_host_service(connections_state.host, &event, 0) > 0) {
        switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT:
            on_connect(event.peer, event.data);
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            on_receive(event.peer, event.packet);
            // Freed as soon as the handler returns, so a handler must copy any part of the payload
            // it wants to keep.
            enet_packet_destroy(event.packet);
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            on_disconnect(event.peer);
            break;
        case ENET_EVENT_TYPE_NONE:
            break;
        }
    }
}

// Sends what is queued now instead of at the next enet_host_service call.
void connections_flush() { enet_host_flush(connections_state.host); }

void connections_drop(Client* c) {
    if (!c->peer)
        return;
    ENetPeer* peer = c->peer;
    // enet_peer_disconnect_now raises no disconnect event on this side, so on_disconnect will not
    // run. The link is cut and the slot emptied here instead, and the slot is free on return.
    peer->data = nullptr;
    enet_peer_disconnect_now(peer, (uint32_t)DisconnectReason::KICKED);
    connections_forget(c);
}

// Puts every connected client back to the start of a map transfer without reconnecting, and
// returns how many there were.
int connections_rejoin_all() {
    int count = 0;
    for (Client& c : clients.slots) {
        if (!c.peer)
            continue;
        // Only what belongs to the connection is carried over. Name, team, score and the joined
        // flag go back to their defaults, so each player has to join again after the map.
        Client fresh;
        fresh.peer = c.peer;
        // The challenge stays the same, so a reply still on its way is checked against the bytes
        // that client was sent.
        memcpy(fresh.challenge, c.challenge, sizeof(fresh.challenge));
        fresh.handshake_ok = c.handshake_ok;
        memcpy(fresh.version, c.version, sizeof(fresh.version));
        fresh.bot = c.bot;
        fresh.connected_at = c.connected_at;
        c = std::move(fresh);
        send_map_start(&c);
        count++;
    }
    return count;
}
