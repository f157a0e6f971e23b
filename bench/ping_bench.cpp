// Server browser: how long the report of one LAN discovery reply takes (parsing it, then
// holding the server-list mutex, the wait the main thread's drawing can meet) with a full
// list: the listed servers and the bound of LAN rows. A repeat that changes nothing, a repeat that changes the player count (re-sorted),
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

// The pinger's report of a LAN reply announcing e (its name and player count) from the
// address e's identifier names.
struct BenchReply {
    std::string json;
    PingReport  report;
};
static BenchReply bench_reply(const ServerEntry& e) {
    BenchReply r;
    r.json = std::string("{\"name\":\"") + e.name + "\",\"players_current\":" + std::to_string(e.players_current) +
             ",\"players_max\":32}";
    unsigned port = 0;
    sscanf(e.identifier, "zel://16777343:%u", &port);
    r.report.seconds = 0.5f;
    r.report.host = 16777343u;  // 127.0.0.1 in network byte order
    r.report.port = (uint16_t)port;
    return r;
}
static void bench_report(BenchReply& r) {
    r.report.data = r.json.data();
    r.report.length = r.json.size();
    serverlist_ping_report(&r.report);
}

// state.range(0): listed servers besides the LAN rows.
static void bench_fill(size_t listed) {
    std::lock_guard<std::mutex> lock(serverlist.mutex);
    serverlist.entries.clear();
    for (size_t i = 0; i < listed; i++)
        serverlist.entries.push_back(bench_entry("US", (int)(i + SERVERLIST_LAN_ROWS_MAX), (int)(i % 33)));
    for (size_t i = 0; i < SERVERLIST_LAN_ROWS_MAX; i++)
        serverlist.entries.push_back(bench_entry("LAN", (int)i, (int)(i % 9)));
    serverlist_sort_default_locked();
}

static void BM_LanReplyRepeat(benchmark::State& state) {
    bench_fill((size_t)state.range(0));
    BenchReply repeat = bench_reply(bench_entry("LAN", (int)SERVERLIST_LAN_ROWS_MAX - 1, (int)((SERVERLIST_LAN_ROWS_MAX - 1) % 9)));
    for (auto _ : state)
        bench_report(repeat);
}
BENCHMARK(BM_LanReplyRepeat)->Arg(0)->Arg(SERVERLIST_MAX_ENTRIES)->Unit(benchmark::kMicrosecond);

static void BM_LanReplyRepeatNewPlayers(benchmark::State& state) {
    bench_fill((size_t)state.range(0));
    ServerEntry entry = bench_entry("LAN", 7, 0);
    BenchReply  replies[32];
    for (int players = 0; players < 32; players++) {
        entry.players_current = players;
        replies[players] = bench_reply(entry);
    }
    int players = 0;
    for (auto _ : state)
        bench_report(replies[players++ % 32]);
}
BENCHMARK(BM_LanReplyRepeatNewPlayers)->Arg(0)->Arg(SERVERLIST_MAX_ENTRIES)->Unit(benchmark::kMicrosecond);

static void BM_LanReplyNewAddressWhenFull(benchmark::State& state) {
    bench_fill((size_t)state.range(0));
    BenchReply stranger = bench_reply(bench_entry("LAN", 60000, 5));
    for (auto _ : state)
        bench_report(stranger);
    std::lock_guard<std::mutex> lock(serverlist.mutex);
    state.counters["rows"] = (double)serverlist.entries.size();
}
BENCHMARK(BM_LanReplyNewAddressWhenFull)->Arg(0)->Arg(SERVERLIST_MAX_ENTRIES)->Unit(benchmark::kMicrosecond);
