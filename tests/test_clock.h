// test_clock: the program's clock in a test's hands. clock_set_source(test_clock) makes
// every reader of clock_now see test_now, which the test sets and advances itself; it is a
// float like clock_now, so a time the test works out compares equal to one the game
// stored. A test that talks to real peers, whose timeouts run on real time, installs
// test_clock_steady instead: the steady clock, moved ahead by test_clock_ahead seconds.
//
// Header-only, for the test programs; set from the test's thread while no worker reads the
// clock (the clock module's own rule for clock_set_source).
#pragma once

#include <chrono>

inline float  test_now = 0.0f;
inline double test_clock() { return test_now; }

inline double test_clock_ahead = 0.0;
inline double test_clock_steady() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() + test_clock_ahead;
}
