// Server browser: how long one LAN discovery reply holds the server-list mutex (the wait the
// main thread's drawing can meet) with a full list: the listed servers and the bound of LAN
// rows. A repeat that changes nothing, a repeat that changes the player count (re-sorted),
// and a new address once the LAN rows are full (dropped).
#include "net/ping.h"
#include "net/serverlist.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

static ServerEntry bench_entry(const char* country, int i, int players) {
    ServerEntry e{};
    snprintf(e.name, sizeof(e.name), "server %i", i);
    snprintf(e.identifier, sizeof(e.identifier), "zel://16777343:%i", 1000 + i);
    snprintf(e.country, sizeof(e.country), "%s", country);
    e.players_current = players;
    e.players_max = 32;
    e.ping = i % 300;
    return e;
}

// state.range(0): listed servers besides the LAN rows.
static void bench_fill(size_t listed) {
    std::lock_guard<std::mutex> lock(serverlist.mutex);
    serverlist.entries.clear();
    for (size_t i = 0; i < listed; i++)
        serverlist.entries.push_back(bench_entry("US", (int)(i + PING_LAN_ROWS_MAX), (int)(i % 33)));
    for (size_t i = 0; i < PING_LAN_ROWS_MAX; i++)
        serverlist.entries.push_back(bench_entry("LAN", (int)i, (int)(i % 9)));
    serverlist_sort_default_locked();
}

static void BM_LanReplyRepeat(benchmark::State& state) {
    bench_fill((size_t)state.range(0));
    const ServerEntry repeat = bench_entry("LAN", (int)PING_LAN_ROWS_MAX - 1, (int)((PING_LAN_ROWS_MAX - 1) % 9));
    for (auto _ : state)
        ping_result(&repeat, 0.5f, nullptr);
}
BENCHMARK(BM_LanReplyRepeat)->Arg(0)->Arg(SERVERLIST_MAX_ENTRIES)->Unit(benchmark::kMicrosecond);

static void BM_LanReplyRepeatNewPlayers(benchmark::State& state) {
    bench_fill((size_t)state.range(0));
    ServerEntry repeat = bench_entry("LAN", 7, 0);
    int players = 0;
    for (auto _ : state) {
        repeat.players_current = players++ % 32;
        ping_result(&repeat, 0.5f, nullptr);
    }
}
BENCHMARK(BM_LanReplyRepeatNewPlayers)->Arg(0)->Arg(SERVERLIST_MAX_ENTRIES)->Unit(benchmark::kMicrosecond);

static void BM_LanReplyNewAddressWhenFull(benchmark::State& state) {
    bench_fill((size_t)state.range(0));
    const ServerEntry stranger = bench_entry("LAN", 60000, 5);
    for (auto _ : state)
        ping_result(&stranger, 0.5f, nullptr);
    std::lock_guard<std::mutex> lock(serverlist.mutex);
    state.counters["rows"] = (double)serverlist.entries.size();
}
BENCHMARK(BM_LanReplyNewAddressWhenFull)->Arg(0)->Arg(SERVERLIST_MAX_ENTRIES)->Unit(benchmark::kMicrosecond);
