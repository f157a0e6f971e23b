// test_wait: polling a condition with a deadline, for tests that wait on other threads
// or other processes.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Calls pred every poll_ms until it holds (true) or seconds have passed (false).
inline bool wait_for(double seconds, const std::function<bool()>& pred, int poll_ms = 20) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (pred())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }
}
