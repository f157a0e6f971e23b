// Chunk meshing on the generated 512 x 512 x 64 map: taking a snapshot, the per-block mesher
// without and with ambient occlusion and the greedy mesher on a typical chunk (the one with
// the median number of listed blocks), quads per chunk over the whole map, and a full
// rebuild of all 1,088 jobs through the worker pool.
//
// The generated map puts colour noise on every block, so greedy merging finds next to
// nothing there; the whole-map runs are also made on a copy with flattened colours
// (mapgen_flatten_colors), where large areas merge as on hand-built maps.
//
// BM_GreedyAgainstBlocks compares the two meshers map by map: the practice server's
// rotation (the generator's seeds 1 to 11), the same maps flattened, and the VXL files
// named in the environment variable TOLVANE_BENCH_MAPS (paths separated by ':', maps saved
// in game with F9 for instance).
#include "mesh/chunk.h"
#include "world/map.h"
#include "world/mapgen.h"
#include "mesh/mesher.h"
#include "world/voxel_map.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

static void generate_map(VoxelMap* map) {
    MapGen gen;
    mapgen_generate(&gen, 1);
    std::vector<uint8_t> data;
    mapgen_write_vxl(&gen, &data);
    voxel_map_create(map, 512, 512, 64, data.data(), data.size());
}

static const VoxelMap& generated_map() {
    static VoxelMap map;
    if (!map.solid)
        generate_map(&map);
    return map;
}

// The generated map with flattened colours (mapgen_flatten_colors).
static const VoxelMap& flattened_map() {
    static VoxelMap map;
    if (!map.solid) {
        generate_map(&map);
        mapgen_flatten_colors(&map);
    }
    return map;
}

// The chunk with the median count of listed blocks.
static void typical_chunk(int* cx, int* cy) {
    const VoxelMap&                            map = generated_map();
    std::vector<std::pair<uint32_t, int>> counts;
    for (int i = 0; i < CHUNKS_PER_SIDE * CHUNKS_PER_SIDE; i++)
        counts.push_back({map.chunks[i].count, i});
    std::nth_element(counts.begin(), counts.begin() + counts.size() / 2, counts.end());
    const int i = counts[counts.size() / 2].second;
    *cx = i % CHUNKS_PER_SIDE;
    *cy = i / CHUNKS_PER_SIDE;
}

static void BM_SnapshotTake(benchmark::State& state) {
    int cx, cy;
    typical_chunk(&cx, &cy);
    ChunkSnapshot snap;
    for (auto _ : state) {
        chunk_snapshot_take(&generated_map(), cx, cy, &snap);
        benchmark::DoNotOptimize(snap.columns);
    }
}
BENCHMARK(BM_SnapshotTake)->Unit(benchmark::kMicrosecond);

// Arg 0: per block without ambient occlusion; 1: with it; 2: greedy.
static void BM_MeshTypicalChunk(benchmark::State& state) {
    int cx, cy;
    typical_chunk(&cx, &cy);
    ChunkSnapshot snap;
    chunk_snapshot_take(&generated_map(), cx, cy, &snap);
    const int kind = (int)state.range(0);
    uint32_t  quads = 0;
    for (auto _ : state) {
        // A fresh tesselator per job, as a worker makes one.
        Tesselator t;
        tesselator_create(&t, VERTEX_SHORT, 0);
        int h = kind == 2 ? chunk_mesh_greedy(&snap, &t, 0) : chunk_mesh_blocks(&snap, &t, kind);
        benchmark::DoNotOptimize(h);
        quads = t.quad_count;
        tesselator_free(&t);
    }
    state.counters["quads"] = quads;
    state.counters["blocks"] = (double)snap.blocks.size();
}
BENCHMARK(BM_MeshTypicalChunk)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Every chunk of a map meshed once per iteration (the snapshots taken beforehand, so only
// meshing is timed), with quads per chunk. Arg 0: per block; 1: per block with ambient
// occlusion; 2: greedy; 3: greedy with ambient occlusion. The time per chunk is the figure
// to compare between meshers.
static void mesh_whole_map(benchmark::State& state, const VoxelMap& map) {
    const int                  kind = (int)state.range(0);
    std::vector<ChunkSnapshot> snaps(CHUNKS_PER_SIDE * CHUNKS_PER_SIDE);
    for (int i = 0; i < CHUNKS_PER_SIDE * CHUNKS_PER_SIDE; i++)
        chunk_snapshot_take(&map, i % CHUNKS_PER_SIDE, i / CHUNKS_PER_SIDE, &snaps[i]);
    Tesselator t;
    tesselator_create(&t, VERTEX_SHORT, 0);
    uint64_t quads = 0;
    uint32_t most = 0;
    for (auto _ : state) {
        quads = 0;
        for (const ChunkSnapshot& snap : snaps) {
            tesselator_clear(&t);
            kind >= 2 ? chunk_mesh_greedy(&snap, &t, kind - 2) : chunk_mesh_blocks(&snap, &t, kind);
            quads += t.quad_count;
            most = std::max(most, t.quad_count);
        }
    }
    tesselator_free(&t);
    state.counters["quads_per_chunk"] = (double)quads / (CHUNKS_PER_SIDE * CHUNKS_PER_SIDE);
    state.counters["most_quads"] = most;
    state.counters["us_per_chunk"] = benchmark::Counter((double)state.iterations() * CHUNKS_PER_SIDE * CHUNKS_PER_SIDE,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                        benchmark::Counter::kIs1000);
}

static void BM_MeshWholeMap(benchmark::State& state) { mesh_whole_map(state, generated_map()); }
BENCHMARK(BM_MeshWholeMap)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

static void BM_MeshWholeFlattenedMap(benchmark::State& state) { mesh_whole_map(state, flattened_map()); }
BENCHMARK(BM_MeshWholeFlattenedMap)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// One map's chunks meshed per block and greedy in turn in every iteration, so that both are
// timed under the same load: per chunk the time of each and greedy's share of per-block's
// (ratio), per map the quads of each. Arg: ambient occlusion.
struct MapSource {
    uint32_t    seed = 0;  // the generator's, when path is empty
    bool        flat = false;
    std::string path;
};

// The snapshots of every chunk of a map; the last map's are kept, for its next benchmark.
static const std::vector<ChunkSnapshot>* map_snapshots(const MapSource& source) {
    static std::string                last;
    static std::vector<ChunkSnapshot> snaps;
    const std::string                 name = source.path.empty() ? std::to_string(source.seed) + (source.flat ? "f" : "")
                                                                 : source.path;
    if (name == last)
        return &snaps;
    last = name;
    // The generated map as it is and flattened come one after the other: generated once.
    static uint32_t             generated_seed = 0;
    static std::vector<uint8_t> generated;
    std::vector<uint8_t>        data;
    if (source.path.empty()) {
        if (generated_seed != source.seed) {
            MapGen gen;
            mapgen_generate(&gen, source.seed);
            mapgen_write_vxl(&gen, &generated);
            generated_seed = source.seed;
        }
        data = generated;
    } else if (FILE* f = fopen(source.path.c_str(), "rb")) {
        for (int c; (c = fgetc(f)) != EOF;)
            data.push_back((uint8_t)c);
        fclose(f);
    }
    VoxelMap   map;
    const bool ok = voxel_map_create(&map, 512, 512, 64, data.data(), data.size());
    if (ok && source.flat)
        mapgen_flatten_colors(&map);
    snaps.assign(ok ? CHUNKS_PER_SIDE * CHUNKS_PER_SIDE : 0, ChunkSnapshot{});
    for (size_t i = 0; i < snaps.size(); i++)
        chunk_snapshot_take(&map, (int)i % CHUNKS_PER_SIDE, (int)i / CHUNKS_PER_SIDE, &snaps[i]);
    voxel_map_destroy(&map);
    return &snaps;
}

static void BM_GreedyAgainstBlocks(benchmark::State& state, const MapSource& source) {
    const std::vector<ChunkSnapshot>& snaps = *map_snapshots(source);
    if (snaps.empty()) {
        state.SkipWithError("the map does not decode");
        return;
    }
    const int  ao = (int)state.range(0);
    Tesselator t;
    tesselator_create(&t, VERTEX_SHORT, 0);
    double   seconds[2] = {0, 0};
    uint64_t quads[2] = {0, 0};
    for (auto _ : state)
        for (int greedy = 0; greedy < 2; greedy++) {
            quads[greedy] = 0;
            const auto start = std::chrono::steady_clock::now();
            for (const ChunkSnapshot& snap : snaps) {
                tesselator_clear(&t);
                greedy ? chunk_mesh_greedy(&snap, &t, ao) : chunk_mesh_blocks(&snap, &t, ao);
                quads[greedy] += t.quad_count;
            }
            seconds[greedy] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    tesselator_free(&t);
    const double chunks = (double)state.iterations() * CHUNKS_PER_SIDE * CHUNKS_PER_SIDE;
    state.counters["blocks_us"] = seconds[0] * 1e6 / chunks;
    state.counters["greedy_us"] = seconds[1] * 1e6 / chunks;
    state.counters["ratio"] = seconds[1] / seconds[0];
    state.counters["blocks_quads"] = (double)quads[0];
    state.counters["greedy_quads"] = (double)quads[1];
}

// The maps: each of the rotation as it is and flattened, then the files.
static const bool greedy_against_blocks_registered = [] {
    std::vector<std::pair<std::string, MapSource>> maps;
    for (uint32_t seed = 1; seed <= 11; seed++) {
        maps.push_back({"seed" + std::to_string(seed), MapSource{seed, false, ""}});
        maps.push_back({"flat" + std::to_string(seed), MapSource{seed, true, ""}});
    }
    const char* files = getenv("TOLVANE_BENCH_MAPS");
    for (std::string rest = files ? files : ""; !rest.empty();) {
        const size_t      colon = rest.find(':');
        const std::string path = rest.substr(0, colon);
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
        if (!path.empty())
            maps.push_back({path.substr(path.find_last_of('/') + 1), MapSource{0, false, path}});
    }
    for (const auto& [name, source] : maps)
        benchmark::RegisterBenchmark(("BM_GreedyAgainstBlocks/" + name).c_str(), BM_GreedyAgainstBlocks, source)
            ->Arg(0)
            ->Arg(1)
            ->Unit(benchmark::kMillisecond);
    return true;
}();

// chunk_rebuild_all on the generated map with the default worker count: from queueing the
// 1,088 jobs until the last result has arrived (results are freed as they come, as the
// main thread's upload would).
static void BM_RebuildAll(benchmark::State& state) {
    static bool started = false;
    if (!started) {
        MapGen gen;
        mapgen_generate(&gen, 1);
        std::vector<uint8_t> data;
        mapgen_write_vxl(&gen, &data);
        map_init();
        map_load(data.data(), data.size());
        chunk_system_init();
        started = true;
    }
    std::vector<ChunkResult> batch;
    for (auto _ : state) {
        chunk_rebuild_all();
        uint32_t done = 0;
        while (done < (uint32_t)CHUNK_REBUILD_JOBS) {
            done += chunk_take_results(&batch);
            for (ChunkResult& r : batch)
                chunk_result_free(&r);
        }
    }
    state.counters["workers"] = chunk_queues.workers;
}
BENCHMARK(BM_RebuildAll)->Unit(benchmark::kMillisecond)->UseRealTime();
