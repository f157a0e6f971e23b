// clients: the practice server's player slots and what its parts share per run.
//
// Owns the Client record of every slot (the connection, the map transfer under way, the
// player as the game rules see it), the run's configuration, clock and random generator,
// and the sending: to one client, to every client that has the map, and block changes to
// everyone (those still loading get them after their map).
//
// Threads: the server thread, under the server's state mutex (practice.cpp takes it).
// Locks: none of its own.
#pragma once

#include "base/coords.h"
#include "net/packets.h"
#include "net/wire.h"

#include "maps.h"  // MapBlob
#include "practice.h"

#include <enet/enet.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

struct Client {
    // Connection: valid from the connect event to the disconnect event.
    ENetPeer* peer = nullptr;
    uint8_t   challenge[4] = {};
    bool      handshake_ok = false;
    char      version[PACKET_SYSTEM_SIZE] = {};
    bool      bot = false;  // one of this server's bots (bots.cpp tells them by the version)
    double    connected_at = 0;  // clients_now at the connect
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

// A handler of one client packet: the sending client and the payload after the id.
typedef void (*ClientHandler)(Client* c, const uint8_t* payload, int length);

// Per run: set up by clients_start, cleared by clients_stop.
struct ClientsState {
    PracticeConfig config;  // as practice_start normalised it
    std::chrono::steady_clock::time_point start;
    std::mt19937   rng;     // spawn points and handshake challenges, seeded by the map seed
    Client         slots[PRACTICE_PLAYERS_MAX];
};
extern ClientsState clients;

// Takes the configuration (normalised: name terminated, players 1..PRACTICE_PLAYERS_MAX,
// a known mode, a capture limit of 1 or more), starts the clock and seeds the generator.
void clients_start(const PracticeConfig* config);
// Empties every slot.
void clients_stop();

// Seconds since clients_start.
double clients_now();
int    clients_id(const Client* c);
// Connected, joined, alive and on a team.
bool   clients_playing(const Client* c);
// Connected clients that have joined.
int    clients_joined_count();

// Reliable on channel 0; nothing for a slot without a peer or an empty packet.
void clients_send(const Client* c, const uint8_t* packet, int length);
// To every client that has the map, except one (-1: nobody is left out).
void clients_broadcast(const uint8_t* packet, int length, int except);
// Map changes also go to clients still loading: they get them after their map.
void clients_broadcast_map_change(const uint8_t* packet, int length);
