// The simulation's per-step costs on a generated map: one movement step for 32 running
// players (budget: 50 us per fixed step), one grenade step, one particle step with 10,000
// particles.
#include "base/clock.h"
#include "game/game_state.h"
#include "game/gameplay.h"
#include "game/grenade.h"
#include "world/map.h"
#include "world/mapgen.h"
#include "game/particle.h"
#include "game/player.h"
#include "game/session.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

static float bench_now = 100.0f;
static double bench_clock() { return bench_now; }

static void load_generated_map() {
    static bool loaded = false;
    if (loaded)
        return;
    MapGen gen;
    mapgen_generate(&gen, 1);
    std::vector<uint8_t> vxl;
    mapgen_write_vxl(&gen, &vxl);
    map_load(vxl.data(), vxl.size());
    loaded = true;
}

// 32 players spread over the map, each standing on the terrain of its column and running in
// its own direction, with jumps now and then; none of them is the local player.
static void place_players(int n) {
    session_reset(SESSION_PROCESS);
    local_player_id = 255;
    for (int i = 0; i < n; i++) {
        Player& pl = players[i];
        pl.connected = pl.alive = 1;
        pl.team = (uint8_t)(i & 1);
        const float x = 40.0f + (float)((i * 97) % 430), z = 40.0f + (float)((i * 61) % 430);
        int top = 63;
        while (top > 0 && !map_is_solid((int)x, top, (int)z))
            top--;
        pl.position = pl.eye = {x + 0.5f, (float)top + 3.5f, z + 0.5f};
        const float a = (float)i * 0.7f;
        pl.facing = pl.facing_smooth = {std::cos(a), 0.0f, std::sin(a)};
        pl.input_keys = INPUT_FORWARD | (i % 3 == 0 ? INPUT_SPRINT : 0) | (i % 4 == 0 ? INPUT_LEFT : 0);
        pl.airborne = 1;
    }
}

static void BM_PlayerMove32(benchmark::State& state) {
    load_generated_map();
    clock_set_source(bench_clock);
    local_player_id = 255;
    place_players(32);
    int steps = 0;
    for (auto _ : state) {
        for (int i = 0; i < 32; i++) {
            if ((steps + i) % 90 == 0 && !players[i].airborne)
                players[i].jump_request = 1;
            benchmark::DoNotOptimize(player_move(i, false));
        }
        bench_now += 1.0f / 60.0f;
        if (++steps == 600) {  // keep them on the map and on their feet
            state.PauseTiming();
            place_players(32);
            steps = 0;
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_PlayerMove32)->Unit(benchmark::kMicrosecond);

// 32 grenades in flight and bouncing over the terrain; each is put back when it settles or
// explodes, so every iteration is one step of 32 live grenades.
static void BM_GrenadeStep32(benchmark::State& state) {
    load_generated_map();
    clock_set_source(bench_clock);
    grenade_init();
    particle_init();
    for (int i = 0; i < 32; i++) {
        PacketGrenade p = {};
        p.fuse = 1e9f;
        p.position = {40.0f + (float)((i * 97) % 430), 62.0f, 40.0f + (float)((i * 61) % 430)};
        p.velocity = {0.3f * std::cos((float)i), 0.2f, 0.3f * std::sin((float)i)};
        grenade_create(&p);
    }
    for (auto _ : state) {
        grenades_update(GRENADE_STEP);
        bench_now += GRENADE_STEP;
    }
    state.counters["grenades"] = (double)entitylist_size(grenade_list);
}
BENCHMARK(BM_GrenadeStep32)->Unit(benchmark::kMicrosecond);

// 10,000 cubes and casings flying, bouncing and resting on the terrain.
static void fill_particles(int n) {
    entitylist_clear(particle_list);
    srand(3);
    for (int i = 0; i < n; i++) {
        Particle p;
        const float x = 40.0f + (float)(rand() % 430), z = 40.0f + (float)(rand() % 430);
        int top = 63;
        while (top > 0 && !map_is_solid((int)x, top, (int)z))
            top--;
        p.position[0] = x + 0.5f;
        p.position[1] = (float)top + 1.0f + (float)(rand() % 100) * 0.05f;
        p.position[2] = z + 0.5f;
        particle_random_direction(p.velocity);
        for (float& v : p.velocity)
            v *= 5.0f;
        p.size = 0.1f + (float)(rand() % 100) * 0.003f;
        p.created = bench_now;
        p.kind = (i % 10 == 0) ? 0 : PARTICLE_CUBE;
        particle_add(p);
    }
}

static void BM_Particles10000(benchmark::State& state) {
    load_generated_map();
    clock_set_source(bench_clock);
    particle_init();
    fill_particles(10000);
    const float start = bench_now;
    for (auto _ : state) {
        particles_update(1.0f / 60.0f);
        bench_now += 1.0f / 60.0f;
        if (bench_now - start > 1.5f) {  // before any shrinks away
            state.PauseTiming();
            bench_now = start;
            fill_particles(10000);
            state.ResumeTiming();
        }
    }
    state.counters["particles"] = (double)entitylist_size(particle_list);
}
BENCHMARK(BM_Particles10000)->Unit(benchmark::kMicrosecond);
