// test_wait: polling a condition with a deadline, for tests that wait on other threads
// or other processes.
//
// Every limit a test gives is what the wait may take on an idle machine with a few cores
// to spare. The limits actually used are that times test_time_scale(): the factor from the
// environment variable TEST_TIME_SCALE when it is set, otherwise one measured once per test
// program, at its first wait, from the cores it may use and the load on the machine. The scale
// only lengthens how long a wait may take before the test gives up; a wait still ends as
// soon as its condition holds.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

// The factor every time limit is multiplied with, at least 1.
inline double test_time_scale() {
    static const double scale = [] {
        if (const char* text = getenv("TEST_TIME_SCALE")) {
            char*        end = nullptr;
            const double v = strtod(text, &end);
            if (end != text && v >= 1.0 && v <= 100.0)
                return v;
            fprintf(stderr, "TEST_TIME_SCALE=%s is no factor from 1 to 100: measuring the machine\n", text);
        }
        // Machines with few cores run the client program, its rendering and the test more
        // slowly, and a loaded machine more slowly still: the load per usable core counts.
        cpu_set_t set;
        int       cores = 0;
        if (sched_getaffinity(0, sizeof(set), &set) == 0)
            cores = CPU_COUNT(&set);
        if (cores <= 0)
            cores = (int)std::max(1u, std::thread::hardware_concurrency());
        double load = 0.0;
        if (getloadavg(&load, 1) != 1)
            load = 0.0;
        const double few_cores = std::max(1.0, 4.0 / cores);
        const double loaded = std::max(1.0, load / cores);
        return std::min(8.0, few_cores * loaded);
    }();
    return scale;
}

// The limit for a wait that takes up to seconds on an idle machine. Never more than five
// minutes unless the limit asked for is already longer: CTest ends a test after ten.
inline double test_seconds(double seconds) {
    return std::max(seconds, std::min(seconds * test_time_scale(), 300.0));
}

// The moment a wait of up to seconds (scaled as test_seconds) gives up.
inline std::chrono::steady_clock::time_point test_deadline(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(test_seconds(seconds)));
}

// Calls pred every poll_ms until it holds (true) or exactly seconds have passed (false): for
// the few waits whose limit is itself what is checked.
inline bool wait_within(double seconds, const std::function<bool()>& pred, int poll_ms = 20) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (pred())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }
}

// Calls pred every poll_ms until it holds (true) or the scaled limit for seconds has passed
// (false).
inline bool wait_for(double seconds, const std::function<bool()>& pred, int poll_ms = 20) {
    return wait_within(test_seconds(seconds), pred, poll_ms);
}

// Waits for the child process pid to end within the scaled limit for seconds. One that does
// not (it hangs) is killed, and the result is false. status receives its wait status.
inline bool wait_for_child(pid_t pid, double seconds, int* status) {
    const bool ended = wait_for(seconds, [&] { return waitpid(pid, status, WNOHANG) == pid; });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, status, 0);
    }
    return ended;
}
