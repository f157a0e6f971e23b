// clients: see clients.h.
#include "clients.h"

#include <algorithm>

// The one copy of the run's state, used by the connection code too. Its slots array is never
// resized, so a Client pointer stays usable as a slot's identity.
ClientsState clients;

void clients_start(const PracticeConfig* config) {
    clients = ClientsState();
    clients.config = *config;
    clients.config.name[sizeof(clients.config.name) - 1] = 0;
    // Held to 1..PRACTICE_PLAYERS_MAX because on_connect indexes the slots up to this number: 0
    // becomes 1.
    clients.config.max_players = std::clamp(clients.config.max_players, 1, PRACTICE_PLAYERS_MAX);
    if (clients.config.mode != GAMEMODE_TC)
        clients.config.mode = GAMEMODE_CTF;
    clients.config.capture_limit = std::max<uint8_t>(clients.config.capture_limit, 1);
    clients.config.bot_skill[sizeof(clients.config.bot_skill) - 1] = 0;
    clients.config.bot_program[sizeof(clients.config.bot_program) - 1] = 0;
    clients.config.bots = std::clamp(clients.config.bots, 0, PRACTICE_PLAYERS_MAX - 1);
    clients.config.field_size = std::clamp(clients.config.field_size, PRACTICE_FIELD_MIN, PRACTICE_FIELD_FULL);
    clients.start = std::chrono::steady_clock::now();
    clients.rng.seed(config->seed);
}

void clients_stop() {
    for (Client& c : clients.slots)
        c = Client();
}

double clients_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - clients.start).count();
}

// The slot's index doubles as the player id in packets, so c must point into clients.slots:
// &clients.slots[3] gives 3.
int clients_id(const Client* c) { return (int)(c - clients.slots); }

bool clients_playing(const Client* c) {
    return c->peer && c->joined && c->alive && (c->team == TEAM_1 || c->team == TEAM_2);
}

int clients_joined_count() {
    int n = 0;
    for (const Client& c : clients.slots)
        n += c.peer && c.joined;
    return n;
}

void clients_send(const Client* c, const uint8_t* packet, int length) {
    if (!c->peer || length <= 0)
        return;
    // ENet copies the bytes here, so callers may reuse their buffer at once. A packet that
    // enet_peer_send refuses still belongs to us and must be freed.
    ENetPacket* p = enet_packet_create(packet, (size_t)length, ENET_PACKET_FLAG_RELIABLE);
    if (enet_peer_send(c->peer, 0, p) < 0)
        enet_packet_destroy(p);
}

void clients_broadcast(const uint8_t* packet, int length, int except) {
    for (Client& c : clients.slots)
        if (c.peer && c.in_game && clients_id(&c) != except)
            clients_send(&c, packet, length);
}

void clients_broadcast_map_change(const uint8_t* packet, int length) {
    for (Client& c : clients.slots) {
        if (!c.peer)
            continue;
        if (c.in_game)
            clients_send(&c, packet, length);
        else
            c.backlog.emplace_back(packet, packet + length);
    }
}
