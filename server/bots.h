// bots: the practice server's own players. Each bot is a process of the bot program
// (tools/bot.cpp, installed as tolvane-bot) that joins this server over loopback like any
// client; this part starts them, tells them from people, keeps the teams balanced around
// the people who join, starts again a bot that died, and ends them all when the server
// stops.
//
// Telling bots from people: every bot is started with a token of its own, 128 random bits
// in its environment (only its user can read that), which it answers the server's version
// query with after BOT_VERSION_PREFIX. A client counts as a bot only with the token of a
// bot this server started; a person cannot take a bot's place by its name, and one who
// copied a token from this machine would only be balanced like a bot.
//
// Balance: with N bots and people P1 and P2 on the two teams, team 1 gets
// (P2 - P1 + N) / 2 of the bots (held to 0..N) and team 2 the rest, so the teams differ by
// one at most where the bots can make up the difference; a bot is moved by the server
// changing its team (it dies for it, as a person who changes team does). Bots may fill the
// server: a person who connects to a full one takes the place of a bot, which leaves.
//
// Threads: the server thread, under the server's state mutex (practice.cpp takes it).
// Processes: started with posix_spawn (stdin and stdout to /dev/null, stderr shared), reaped
// with waitpid; each bot also ends when this process dies (it watches its parent).
#pragma once

#include "clients.h"

// Takes the run's configuration (the bot count, skill, program); starts nothing yet.
void bots_start();
// Once per step: bots that ended are reaped (and started again after a pause), the ones
// missing are started (a few per second), clients are told apart, the teams balanced.
void bots_update();
// Ends every bot: they were told "Server shutdown" with everyone; those still running get
// SIGTERM, then SIGKILL after a few seconds. Logs how they ended.
void bots_stop();

// A person connects and every slot is taken: a bot leaves (its connection dropped, its
// process told to end) and its slot is returned, emptied. Null when no bot plays.
Client* bots_make_room();

// Whether the client is one of this server's bots.
bool bots_is_bot(const Client* c);

// The bots for the queries: up to max into out, the number returned.
int bots_list(PracticeBotView* out, int max);
