// fuzz_game_checks: what the game-state fuzz targets check after every step. Header-only,
// for the fuzz targets.
#pragma once

#include "game/chat.h"
#include "game/game_state.h"

#include <cstdlib>
#include <cstring>

// A failed check ends the run the way the fuzzer reports it: as a crash.
inline void fuzz_check(bool ok) {
    if (!ok)
        abort();
}

// Every text the server's bytes can fill stays terminated inside its buffer: player and
// team names, the chat lists and the kill feed.
inline void fuzz_check_game_texts() {
    for (const Player& p : players)
        fuzz_check(p.name[PLAYER_NAME_SIZE - 1] == '\0');
    fuzz_check(game_state.team_1.name[TEAM_NAME_SIZE - 1] == '\0');
    fuzz_check(game_state.team_2.name[TEAM_NAME_SIZE - 1] == '\0');
    for (const ChatLine& line : chat_lines)
        fuzz_check(memchr(line.text, 0, CHAT_LINE_SIZE) != nullptr);
    for (const ChatLine& line : kill_feed)
        fuzz_check(memchr(line.text, 0, CHAT_LINE_SIZE) != nullptr);
}
