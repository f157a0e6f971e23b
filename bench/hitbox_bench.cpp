// The shot's body test: posing a player (as the game step does once per frame) and one ray
// against its seven boxes, and the same for a full server of 32 players (the most one shot
// ever tests).
#include "game/game_state.h"
#include "game/hitbox.h"
#include "game/pose.h"

#include <benchmark/benchmark.h>

#include <cstring>

// Times player_hit_test on zeroed players that share one pose and differ only in x and z. Both
// benchmarks fire the same ray, fill a fresh result per test and hand it, or a sum of its hit
// flags, to DoNotOptimize, so the compiler cannot drop the calls.
static Player bench_player(float x, float z) {
    Player p;
    std::memset(&p, 0, sizeof(p));
    p.alive = p.connected = 1;
    p.eye = {x, 20.0f, z};
    p.facing = p.facing_smooth = {0.6f, 0.0f, 0.8f};
    p.velocity = {0.1f, 0.0f, 0.15f};
    p.tool = TOOL_SPADE;
    p.buttons = BUTTON_PRIMARY;
    return p;
}

static void BM_HitTestOnePlayer(benchmark::State& state) {
    const Player p = bench_player(100.0f, 100.0f);
    const HitRay ray = {{90.0f, 21.0f, 95.0f}, {1.0f, -0.01f, 0.5f}};
    for (auto _ : state) {
        PlayerPose pose;
        pose_player(&p, PLAYERS_MAX, false, p.eye.y, 1.25f, &pose);
        PlayerHitResult r = {};
        player_hit_test(&pose, &ray, &r);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_HitTestOnePlayer);

static void BM_HitTestThirtyTwoPlayers(benchmark::State& state) {
    Player ps[32];
    for (int i = 0; i < 32; i++)
        ps[i] = bench_player(100.0f + 2.0f * (float)(i % 8), 100.0f + 2.0f * (float)(i / 8));
    const HitRay ray = {{90.0f, 21.0f, 95.0f}, {1.0f, -0.01f, 0.5f}};
    for (auto _ : state) {
        int hits = 0;
        for (const Player& p : ps) {
            PlayerPose pose;
            pose_player(&p, PLAYERS_MAX, false, p.eye.y, 1.25f, &pose);
            PlayerHitResult r = {};
            player_hit_test(&pose, &ray, &r);
            hits += r.head.hit + r.torso.hit + r.arms.hit + r.leg_1.hit + r.leg_2.hit;
        }
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_HitTestThirtyTwoPlayers);
