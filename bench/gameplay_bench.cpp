// The simulation's per-step costs on a generated map: one movement step for 32 running
// players (budget: 50 us per fixed step).
#include "game_state.h"
#include "gameplay.h"
#include "map.h"
#include "mapgen.h"
#include "player.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

static float bench_now = 100.0f;
static float bench_clock() { return bench_now; }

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
// its own direction, with jumps now and then.
static void place_players(int n) {
    for (int i = 0; i < PLAYERS_MAX; i++)
        players[i].connected = 0;
    for (int i = 0; i < n; i++) {
        Player& pl = players[i];
        pl = Player{};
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
    gameplay_clock = bench_clock;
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
