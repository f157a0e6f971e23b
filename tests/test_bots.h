// test_bots: the bot of this process (bot_client) played frame by frame at the game's rate,
// and the bot program of the build run as a child process, for the tests of bots.
//
// Header-only, for the test programs, called from the test's thread.
#pragma once

#include "bot/bot_client.h"
#include "test_wait.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>

// Frames of this process's bot at 60 a second until done() holds (true) or the scaled limit
// for seconds has passed or the bot stopped playing (false).
inline bool test_bot_play_until(double seconds, const std::function<bool()>& done) {
    const auto until = test_deadline(seconds);
    auto       next = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < until) {
        if (bot_client_frame() != BOT_CLIENT_PLAYING)
            return false;
        if (done())
            return true;
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
        if (next < std::chrono::steady_clock::now() - std::chrono::milliseconds(250))
            next = std::chrono::steady_clock::now();  // far behind on a busy machine: no burst
    }
    return false;
}

// The bot program of this build.
inline std::string test_bot_program() { return std::string(TEST_RUN_DIR) + "/../tools/bot"; }
