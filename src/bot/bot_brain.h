// bot_brain: a bot's mind over one game. It joins a team from the team and weapon menus as
// a person does, chooses what to do by the game mode, and each frame makes the frame's
// GameCommand from what its drive (bot_drive: the way there) and its fight (bot_aim) want.
//
// Capture the intel: a bot that carries the enemy intel takes it home; its own intel carried
// off is chased (its carrier is fought first), a dropped one returned; otherwise two in
// three of a team's bots go for the enemy intel and the rest defend their own. Territory
// control: the nearest territory the team does not hold is captured and held until it is;
// one in three holds the team's territory nearest the enemy. Where the objective is, the
// bot stays until the server says it happened (it is told of where a player is at most
// once a second). In a fight the aim takes the view and the tool, and the drive keeps
// walking.
//
// One brain per process (the core's one game). State: per run (the configuration and the
// random generator, seeded), per map (the planner's NavMap: built by brain_map_replaced,
// kept current by brain_block_changed), per life (the drive and the fight, emptied at
// every spawn). Main thread; reads players[], game_state, local_player, the camera and the
// map. Deterministic for a seed given the same game.
#pragma once

#include "bot/bot_aim.h"
#include "bot/bot_nav.h"
#include "net/wire.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct GameCommand;

constexpr uint8_t BOT_TEAM_AUTO = 2;    // the team with fewer players
constexpr uint8_t BOT_WEAPON_AUTO = 3;  // chosen by the seed

struct BotBrainConfig {
    char     name[PLAYER_NAME_SIZE] = "Bot";
    uint8_t  team = BOT_TEAM_AUTO;      // TEAM_1, TEAM_2 or BOT_TEAM_AUTO
    uint8_t  weapon = BOT_WEAPON_AUTO;  // WEAPON_* or BOT_WEAPON_AUTO
    int      skill = BOT_SKILL_NORMAL;
    uint32_t seed = 1;
    bool     go_to = false;             // no objectives: walk to go_to_cell and stay
    NavCell  go_to_cell;
    bool     fight = true;              // false: never fights (walk tests)
};

// What the brain measured (per run).
struct BotBrainFigures {
    int    searches = 0;       // path searches finished
    double search_seconds = 0; // their time, summed
    double search_worst = 0;   // the longest
    const std::vector<float>* search_times = nullptr;  // the last ones, seconds
};

void brain_start(const BotBrainConfig* config);
// The map was replaced (a download or the cache): the planner reads it again.
void brain_map_replaced();
// A map cell changed (map coordinates): the planner's copy follows it.
void brain_block_changed(int32_t x, int32_t y, int32_t z);
// One frame: command->time is the frame's clock (set by the caller); keys, buttons, look
// and events are filled in.
void brain_frame(GameCommand* command);

// Tests and tools: where the bot stands (false: not playing), and whether the drive has come
// to the end of its way.
bool brain_cell(NavCell* out);
bool brain_arrived();
const NavMap* brain_nav();
void brain_figures(BotBrainFigures* out);
// One line on what the bot is doing (for the log).
void brain_describe(char* out, size_t size);
