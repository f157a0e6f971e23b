// What each map of the practice server's rotation holds: the generator's maps for seeds 1
// to 11 (the first map and the ten changes of bench/game_figures.sh), each decoded into the
// voxel store and greedy-meshed chunk by chunk as the client does. Counters per seed: the
// VXL size, the store's colour lists (entries and the bytes allocated for them) and the
// chunk meshes' quads and bytes in client memory (24 bytes of positions and 16 of colours a
// quad). The client's resident memory across map changes follows these, so they are the
// figures to set beside that run's.
#include "mesh/chunk.h"
#include "mesh/mesher.h"
#include "world/mapgen.h"
#include "world/voxel_map.h"

#include <benchmark/benchmark.h>

#include <vector>

static void BM_MapOfSeed(benchmark::State& state) {
    const uint32_t       seed = (uint32_t)state.range(0);
    MapGen               gen;
    std::vector<uint8_t> vxl;
    mapgen_generate(&gen, seed);
    mapgen_write_vxl(&gen, &vxl);
    VoxelMap      map;
    ChunkSnapshot snapshot;
    Tesselator    t;
    tesselator_create(&t, VERTEX_SHORT, 0);
    size_t quads = 0;
    for (auto _ : state) {
        voxel_map_destroy(&map);
        voxel_map_create(&map, 512, 512, 64, vxl.data(), vxl.size());
        quads = 0;
        for (int cy = 0; cy < CHUNKS_PER_SIDE; cy++)
            for (int cx = 0; cx < CHUNKS_PER_SIDE; cx++) {
                chunk_snapshot_take(&map, cx, cy, &snapshot);
                tesselator_clear(&t);
                chunk_mesh_greedy(&snapshot, &t, 0);
                quads += t.quad_count;
            }
    }
    size_t entries = 0, allocated = 0;
    for (uint32_t i = 0; i < CHUNKS_PER_SIDE * CHUNKS_PER_SIDE; i++) {
        entries += map.chunks[i].count;
        allocated += map.chunks[i].capacity;
    }
    const double mb = 1024.0 * 1024.0;
    state.counters["vxl_MB"] = (double)vxl.size() / mb;
    state.counters["list_entries"] = (double)entries;
    state.counters["list_MB"] = (double)(allocated * sizeof(MapBlock)) / mb;
    state.counters["quads"] = (double)quads;
    state.counters["mesh_MB"] = (double)quads * (tesselator_quad_vertex_bytes(VERTEX_SHORT) + 16) / mb;
    tesselator_free(&t);
    voxel_map_destroy(&map);
}
BENCHMARK(BM_MapOfSeed)->DenseRange(1, 11)->Iterations(1)->Unit(benchmark::kMillisecond);
