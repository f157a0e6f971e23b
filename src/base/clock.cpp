/*
 * Reads elapsed seconds from an installed source when the atomic pointer holds one, otherwise from
 * the steady clock; calendar time is read separately and ignores that source.
 */
#include "base/clock.h"

#include <atomic>
#include <chrono>

// ---------------------------------------------------------------------------
// State (per run, never reset)
// ---------------------------------------------------------------------------
static std::atomic<double (*)()> clock_source{nullptr};

static double steady_seconds() {
    using clock = std::chrono::steady_clock;
    // Initialised once, by whichever thread calls first, so readings count from that call and
    // start near 0.
    static const clock::time_point start = clock::now();
    return std::chrono::duration<double>(clock::now() - start).count();
}

double clock_seconds() {
    double (*const source)() = clock_source.load(std::memory_order_acquire);
    return source ? source() : steady_seconds();
}

float clock_now() { return (float)clock_seconds(); }

void clock_set_source(double (*source)()) { clock_source.store(source, std::memory_order_release); }

int64_t clock_unix_seconds() {
    using clock = std::chrono::system_clock;
    return (int64_t)std::chrono::duration_cast<std::chrono::seconds>(clock::now().time_since_epoch()).count();
}
