// Floating-structure checks on the game map loaded from a generated 512 x 512 x 64 map: the
// search from the top of the highest hill (grounded), and from a detached 10 x 10 x 10 group
// hanging in the air (1,000 blocks), alone and with cutting out; and the mesh the renderer
// builds for such a group when it first draws it.
#include "mesh/chunk.h"
#include "mesh/falling_mesh.h"
#include "world/map.h"
#include "world/mapgen.h"

#include <benchmark/benchmark.h>

#include <vector>

struct Hill {
    int32_t x, y, z;  // game coordinates of the top block
};

// Loads the generated map once and finds its highest column.
static Hill setup_map() {
    static bool done = false;
    static Hill hill;
    if (!done) {
        MapGen gen;
        mapgen_generate(&gen, 1);
        std::vector<uint8_t> data;
        mapgen_write_vxl(&gen, &data);
        map_init();
        map_load(data.data(), data.size());
        map_falling_init();
        map_set_change_sink(chunk_block_update);  // the marking the program does on every change
        int best = -1;
        for (int y = 0; y < MAP_SIZE_Y; y++)
            for (int x = 0; x < MAP_SIZE_X; x++) {
                int z = 0;  // map z of the column's top block
                while (!mapgen_is_solid(&gen, x, y, z))
                    z++;
                if (MAP_SIZE_Z - 1 - z > best) {
                    best = MAP_SIZE_Z - 1 - z;
                    hill = {x, best, y};
                }
            }
        done = true;
    }
    return hill;
}

// A 10 x 10 x 10 cube at game heights 50..59 over the lowest ground (game x, z from 20).
static void build_cube() {
    for (int x = 20; x < 30; x++)
        for (int y = 50; y < 60; y++)
            for (int z = 20; z < 30; z++)
                map_set(x, y, z, 0x00406080);
}

static void drain() {
    FallingGroup g;
    while (channel_try_take(falling_queue, &g)) {
        delete g.blocks;
    }
    ChunkJob jobs[CHUNKS_PER_SIDE * CHUNKS_PER_SIDE];
    chunk_take_dirty(jobs, CHUNKS_PER_SIDE * CHUNKS_PER_SIDE);
}

static void BM_FloatingSearchGroundedHill(benchmark::State& state) {
    const Hill hill = setup_map();
    size_t     visited_cells = 0;
    for (auto _ : state) {
        HashTable<uint32_t, uint32_t> visited;
        bool floating = floating_search(hill.x, hill.y, hill.z, &visited);
        benchmark::DoNotOptimize(floating);
        visited_cells = visited.count;
    }
    state.counters["hill_height"] = hill.y;
    state.counters["cells_visited"] = (double)visited_cells;
}
BENCHMARK(BM_FloatingSearchGroundedHill)->Unit(benchmark::kMicrosecond);

static void BM_FloatingSearchDetached1000(benchmark::State& state) {
    setup_map();
    build_cube();
    size_t visited_cells = 0;
    for (auto _ : state) {
        HashTable<uint32_t, uint32_t> visited;
        bool floating = floating_search(25, 55, 25, &visited);
        benchmark::DoNotOptimize(floating);
        visited_cells = visited.count;
    }
    state.counters["cells_visited"] = (double)visited_cells;
    for (int x = 20; x < 30; x++)
        for (int y = 50; y < 60; y++)
            for (int z = 20; z < 30; z++)
                map_set(x, y, z, MAP_REMOVE);
    drain();
}
BENCHMARK(BM_FloatingSearchDetached1000)->Unit(benchmark::kMicrosecond);

// The worker's whole job for the same group: search and cut out of the map.
static void BM_FloatingCheckDetached1000(benchmark::State& state) {
    setup_map();
    for (auto _ : state) {
        state.PauseTiming();
        build_cube();
        drain();
        state.ResumeTiming();
        bool cut = floating_check(25, 55, 25);
        benchmark::DoNotOptimize(cut);
    }
    drain();
}
BENCHMARK(BM_FloatingCheckDetached1000)->Unit(benchmark::kMicrosecond);

// The faces of the same group, built on the main thread the first time it is drawn.
static void BM_FallingMeshDetached1000(benchmark::State& state) {
    setup_map();
    build_cube();
    drain();
    if (!floating_check(25, 55, 25)) {
        state.SkipWithError("the cube did not come loose");
        return;
    }
    FallingGroup g;
    channel_try_take(falling_queue, &g);
    uint32_t quads = 0;
    for (auto _ : state) {
        Tesselator t;
        falling_mesh_build(&g, &t);
        quads = t.quad_count;
        tesselator_free(&t);
    }
    state.counters["quads"] = quads;
    delete g.blocks;
    drain();
}
BENCHMARK(BM_FallingMeshDetached1000)->Unit(benchmark::kMicrosecond);
