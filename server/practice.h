// practice: a small local game server to practise on and to test the client against.
//
// It listens with ENet (range-coder compression, as the client) on one UDP port, accepts
// protocol versions 3 and 4 as connect data, serves a map from this project's generator
// (or a VXL file) as a zlib stream announced with its CRC-32, and runs capture the intel or
// territory control: join requests, spawns at the team's side, relaying of what each player
// does to the others, world updates at a steady rate, hits, kills and respawns, grenades,
// intel pick-up and capture, restocking at the base. The same UDP port answers the
// server browser's "HELLO" with "HI" and "HELLOLAN" with a JSON description.
//
// What it does not do: simulate player movement. It keeps the last position each client
// reported and only passes on positions it believes current (see rules.cpp). It judges
// the clients' hit reports as a public server does: a hit counts only from a living
// shooter holding the weapon's trigger (by its last weapon input), within range, no faster
// than the weapon fires and while the clip (counted down by the time the trigger is held,
// refilled by a reload) has rounds; a block is built only with blocks left. Each refused
// hit or block is logged at INFO with its reason.
//
// One server per process. practice_start, practice_run / practice_step, practice_change_map
// and practice_stop belong to one thread (the server thread); the practice_map_* and
// practice_player_* queries may be called from any thread while it runs: they take the
// server's state mutex, which each step holds while it handles events (never while it waits
// for the socket), and a map change while it swaps the map in.
#pragma once

#include "base/coords.h"
#include "net/wire.h"  // GAMEMODE_*

#include <atomic>
#include <cstdint>

constexpr uint16_t PRACTICE_DEFAULT_PORT      = 32887;
constexpr int      PRACTICE_PLAYERS_MAX       = 32;
constexpr int      PRACTICE_UPDATES_PER_SECOND = 10;   // world updates
constexpr int      PRACTICE_CHUNK_SIZE        = 8192;  // bytes of compressed map per packet
constexpr int      PRACTICE_FIELD_FULL        = 512;   // the field across the whole map
constexpr int      PRACTICE_FIELD_MIN         = 48;

struct PracticeConfig {
    char     bind_host[64] = "127.0.0.1";
    uint16_t port = PRACTICE_DEFAULT_PORT;  // 0: any free port (see practice_port)
    uint32_t seed = 1;                      // generated map
    char     map_file[256] = "";            // a VXL map to serve instead of a generated one
    char     cache_dir[256] = "";           // if set, the served map is also written there
                                            // as "%02X%02X%02X%02X.vxl" (the client's cache name)
    uint8_t  mode = GAMEMODE_CTF;           // or GAMEMODE_TC
    int      max_players = PRACTICE_PLAYERS_MAX;
    float    respawn_seconds = 5.0f;
    uint8_t  capture_limit = 10;
    char     name[32] = "Tolvane practice";
    // Map rotation: every map_cycle_seconds (0: never) practice_step serves the generator's
    // map for the next seed, seed + 1 each time, or going round cycle_maps maps (seed to
    // seed + cycle_maps - 1; 1 serves the same map again; 0: a new seed each time).
    int      map_cycle_seconds = 0;
    int      cycle_maps = 0;
    // Bots (bots.cpp): this many play besides the people, balanced between the teams around
    // them (0: none). Each is a process of bot_program ("": tolvane-bot or bot beside this
    // program) joined over loopback at the skill named by bot_skill.
    int      bots = 0;
    char     bot_skill[16] = "normal";
    char     bot_program[256] = "";
    // The game's places (spawns, intel, bases, territories) are laid out for the whole
    // map; a field of N blocks draws them into the N x N blocks around the map's centre, for
    // a short game (PRACTICE_FIELD_MIN..PRACTICE_FIELD_FULL).
    int      field_size = PRACTICE_FIELD_FULL;
};

// Builds or loads the map, binds the host and prepares the game. False (logged) when the
// map cannot be read or decoded or the address cannot be bound; nothing is left open then.
bool practice_start(const PracticeConfig* config);

// The port actually bound (useful with port 0).
uint16_t practice_port();

// One round: waits up to timeout_ms for traffic (less when a timer is due), then handles
// every pending event and the timers (map transfers, respawns, grenades, world updates);
// last, the map change of the rotation when one is due (see practice_change_map).
void practice_step(int timeout_ms);

// Steps until stop becomes true.
void practice_run(const std::atomic<bool>* stop);

// Disconnects every client with the "Server shutdown" reason, destroys the host and frees
// the map. practice_start may be called again afterwards.
void practice_stop();

// Map rotation: serves the generator's map for seed from now on (named "practice-<seed>")
// and starts the round over (intel, bases, territories, scores; grenades in flight are
// dropped). Every connected client gets a new map start, the map and state data, and
// joins again from the team menu as after connecting. Server thread, between steps; false
// (logged, the old map stays) when the server is not running or the map does not decode.
bool practice_change_map(uint32_t seed);

// ---------------------------------------------------------------------------
// Queries (any thread; take the state mutex)
// ---------------------------------------------------------------------------
// The server's map, in map coordinates.
bool     practice_map_is_solid(int32_t x, int32_t y, int32_t z);
// Colour word of a solid cell (blue in the low byte), 0 for air.
uint32_t practice_map_color(int32_t x, int32_t y, int32_t z);
// The z of the highest solid cell of a column (63 for a column of water only).
int      practice_map_surface(int32_t x, int32_t y);
// CRC-32 of the map (as VXL) that the next joining client will receive.
uint32_t practice_map_crc();

struct PracticePlayerView {
    bool     connected;
    bool     joined;   // has chosen a team
    bool     alive;
    uint8_t  team;
    uint8_t  weapon;
    uint8_t  health;
    uint32_t score;
    Vec3f    position;  // last known, map coordinates
    char     name[17];
    bool     handshake_ok;   // answered the handshake challenge with its bytes
    char     version[64];    // the system text of its version info, "" until it answers
    bool     bot;            // one of this server's bots
};
// False when the id names no connected client.
bool practice_player(uint8_t id, PracticePlayerView* out);
// Team scores of capture the intel.
void practice_scores(uint8_t* team_1, uint8_t* team_2);

struct PracticeBotView {
    long    pid;       // its process, -1 while it waits to be started again
    int     client;    // its player slot, -1 until it has answered the version query
    uint8_t team;      // the team it plays on (or was started for)
    int     restarts;  // times it ended and was started again
    char    name[17];
};
// The bots of the server (running, or waiting to start again): up to max, the count
// returned.
int practice_bots(PracticeBotView* out, int max);

// ---------------------------------------------------------------------------
// Staging (any thread; takes the state mutex)
// ---------------------------------------------------------------------------
// Moves a playing client to a position (map coordinates, as the client reports it: a
// standing player is 2.4 blocks above the top of the ground it stands on). The client is
// told with a position packet and the others see it at the next world update; all of it
// leaves with the next step, which sends only under the same mutex. False when the id
// names no living player on a team.
bool practice_player_move(uint8_t id, Vec3f position);
