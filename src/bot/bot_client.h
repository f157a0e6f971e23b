// bot_client: one bot as a player of the protocol. The game of the core library without a
// window, OpenGL or sound: the network connection with its packet handlers and map transfer
// (game_wiring), the map with its falling structures, the player slots and the effect lists;
// every frame the brain (bot_brain) makes the frame's GameCommand and the one game step
// (gameplay_step) plays it, exactly as the program plays a person's.
//
// Bots are for practice and tests: bot_client_start refuses every server that is not on this
// machine (net/address: 127.0.0.0/8 and ::1; names through the hosts file only, never DNS),
// and connects to the numeric address it checked.
//
// Usage (tools/bot.cpp; tests drive the frames themselves):
//   BotClientConfig config;                       // name, team, weapon, skill, seed, address
//   if (!bot_client_start(&config, why, sizeof(why))) ... refused or not startable
//   while (bot_client_frame() == BOT_CLIENT_PLAYING) wait for the next 1/60 s
//   bot_client_stop();
//
// The core keeps one instance of each module, so a process holds one bot. Main thread only;
// the map's change sink (called on the main thread and the falling-structure worker) queues
// the changed cells under this module's own mutex, and bot_client_frame hands them to the
// brain. The clock is clock_now.
#pragma once

#include "bot/bot_brain.h"  // BotBrainConfig

#include <cstddef>
#include <cstdint>

constexpr int BOT_ADDRESS_SIZE = 128;

struct BotClientConfig {
    char           address[BOT_ADDRESS_SIZE] = "zel://127.0.0.1:32887";
    char           token[BOT_TOKEN_SIZE] = "";  // answered to the version query after
                                                // BOT_VERSION_PREFIX ("": the prefix alone)
    BotBrainConfig brain;
};

enum BotClientStatus {
    BOT_CLIENT_PLAYING,   // connecting, loading or playing
    BOT_CLIENT_GONE,      // the server closed the connection (or stopped): the bot is done
    BOT_CLIENT_FAILED,    // the connect failed
};

// Checks the address (false with why filled: not loopback, unknown name, not an address),
// starts the game's modules once per process and begins the connect.
bool bot_client_start(const BotClientConfig* config, char* why, size_t why_size);

// One frame at clock_now: the network (packets in, the rate-limited upload), the block
// changes for the planner, the brain's command and the game step with the frame's time.
BotClientStatus bot_client_frame();

// Leaves the server (the graceful disconnect) and forgets the brain's map.
void bot_client_stop();

// Whether the bot has its map and plays on it (the state data came, no transfer under way).
bool bot_client_in_game();
