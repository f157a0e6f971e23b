// Voxel map store on a generated 512 x 512 x 64 map: VXL decoding and encoding against a
// plain memcpy of the same bytes, single block changes, colour lookups and chunk copies.
#include "world/mapgen.h"
#include "world/voxel_map.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

static const std::vector<uint8_t>& generated_vxl() {
    static std::vector<uint8_t> data;
    if (data.empty()) {
        MapGen gen;
        mapgen_generate(&gen, 1);
        mapgen_write_vxl(&gen, &data);
    }
    return data;
}

// Cells in the band where the terrain lives, solid or not, in a fixed random order.
static std::vector<int32_t> random_cells(size_t n) {
    std::mt19937         rng(12345);
    std::vector<int32_t> cells;
    for (size_t i = 0; i < n; i++) {
        cells.push_back((int32_t)(rng() % 512));
        cells.push_back((int32_t)(rng() % 512));
        cells.push_back(20 + (int32_t)(rng() % 43));
    }
    return cells;
}

// By default glibc raises its mmap and trim thresholds once a large block is freed, so a
// freed map stays resident and the next allocation reuses its pages. Fixing both at their
// defaults gives each allocation fresh pages, as a process's first map gets.
static void give_back_freed_pages() {
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

// Decoding into a freshly created store, which faults in every page it writes.
static void BM_Decode(benchmark::State& state) {
    const std::vector<uint8_t>& data = generated_vxl();
    give_back_freed_pages();
    for (auto _ : state) {
        VoxelMap map;
        bool     ok = voxel_map_create(&map, 512, 512, 64, data.data(), data.size());
        benchmark::DoNotOptimize(ok);
        state.PauseTiming();
        voxel_map_destroy(&map);
        state.ResumeTiming();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

// Decoding into the store of the previous map, as a map change does: no fresh pages.
static void BM_DecodeReused(benchmark::State& state) {
    const std::vector<uint8_t>& data = generated_vxl();
    VoxelMap                    map;
    voxel_map_create(&map, 512, 512, 64, data.data(), data.size());
    for (auto _ : state) {
        bool ok = voxel_map_reload(&map, 512, 512, 64, data.data(), data.size());
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
    voxel_map_destroy(&map);
}
BENCHMARK(BM_DecodeReused)->Unit(benchmark::kMillisecond);

static void BM_Encode(benchmark::State& state) {
    const std::vector<uint8_t>& data = generated_vxl();
    VoxelMap                    map;
    voxel_map_create(&map, 512, 512, 64, data.data(), data.size());
    std::vector<uint8_t> out;
    out.reserve(data.size() * 2);
    size_t n = 0;
    for (auto _ : state) {
        n = voxel_map_encode(&map, &out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
    voxel_map_destroy(&map);
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

// The yardstick for the reused decode and the encode: copying the map file's bytes once,
// from and into buffers that stay allocated (both cache-warm after the first pass).
static void BM_MemcpyMapBytes(benchmark::State& state) {
    const std::vector<uint8_t>& data = generated_vxl();
    std::vector<uint8_t>        copy(data.size());
    for (auto _ : state) {
        memcpy(copy.data(), data.data(), data.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_MemcpyMapBytes)->Unit(benchmark::kMillisecond);

// The yardstick for the fresh decode: the same copy into a destination just allocated, so
// it pays for first touching its pages as voxel_map_create does.
static void BM_MemcpyMapBytesFresh(benchmark::State& state) {
    const std::vector<uint8_t>& data = generated_vxl();
    give_back_freed_pages();
    for (auto _ : state) {
        uint8_t* copy = (uint8_t*)malloc(data.size());
        memcpy(copy, data.data(), data.size());
        benchmark::DoNotOptimize(copy);
        benchmark::ClobberMemory();
        state.PauseTiming();
        free(copy);
        state.ResumeTiming();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_MemcpyMapBytesFresh)->Unit(benchmark::kMillisecond);

// One block change per iteration, alternating digging and building on random cells.
static void BM_SetAndSetAir(benchmark::State& state) {
    const std::vector<uint8_t>& data = generated_vxl();
    VoxelMap                    map;
    voxel_map_create(&map, 512, 512, 64, data.data(), data.size());
    const std::vector<int32_t> cells = random_cells(1 << 16);
    size_t                     i = 0;
    bool                       dig = true;
    for (auto _ : state) {
        const int32_t* c = &cells[3 * i];
        if (dig)
            voxel_map_set_air(&map, c[0], c[1], c[2]);
        else
            voxel_map_set(&map, c[0], c[1], c[2], 0x00336699);
        if (++i == cells.size() / 3) {
            i = 0;
            dig = !dig;
        }
    }
    state.SetItemsProcessed(state.iterations());
    voxel_map_destroy(&map);
}
BENCHMARK(BM_SetAndSetAir)->Unit(benchmark::kNanosecond);

static void BM_SetAir(benchmark::State& state) {
    const std::vector<uint8_t>& data = generated_vxl();
    VoxelMap                    map;
    voxel_map_create(&map, 512, 512, 64, data.data(), data.size());
    const std::vector<int32_t> cells = random_cells(1 << 16);
    size_t                     i = 0;
    for (auto _ : state) {
        const int32_t* c = &cells[3 * i];
        voxel_map_set_air(&map, c[0], c[1], c[2]);
        if (++i == cells.size() / 3) {
            state.PauseTiming();
            i = 0;
            voxel_map_destroy(&map);
            voxel_map_create(&map, 512, 512, 64, data.data(), data.size());
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    voxel_map_destroy(&map);
}
BENCHMARK(BM_SetAir)->Unit(benchmark::kNanosecond);

static void BM_Set(benchmark::State& state) {
    const std::vector<uint8_t>& data = generated_vxl();
    VoxelMap                    map;
    voxel_map_create(&map, 512, 512, 64, data.data(), data.size());
    const std::vector<int32_t> cells = random_cells(1 << 16);
    size_t                     i = 0;
    for (auto _ : state) {
        const int32_t* c = &cells[3 * i];
        voxel_map_set(&map, c[0], c[1], c[2], 0x00336699);
        if (++i == cells.size() / 3) {
            state.PauseTiming();
            i = 0;
            voxel_map_destroy(&map);
            voxel_map_create(&map, 512, 512, 64, data.data(), data.size());
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    voxel_map_destroy(&map);
}
BENCHMARK(BM_Set)->Unit(benchmark::kNanosecond);

static void BM_Color(benchmark::State& state) {
    const std::vector<uint8_t>& data = generated_vxl();
    VoxelMap                    map;
    voxel_map_create(&map, 512, 512, 64, data.data(), data.size());
    const std::vector<int32_t> cells = random_cells(1 << 16);
    size_t                     i = 0;
    uint32_t                   sum = 0;
    for (auto _ : state) {
        const int32_t* c = &cells[3 * i];
        sum += voxel_map_color(&map, c[0], c[1], c[2]);
        i = (i + 1) & ((1 << 16) - 1);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
    voxel_map_destroy(&map);
}
BENCHMARK(BM_Color)->Unit(benchmark::kNanosecond);

static void BM_CopyChunk(benchmark::State& state) {
    const std::vector<uint8_t>& data = generated_vxl();
    VoxelMap                    map;
    voxel_map_create(&map, 512, 512, 64, data.data(), data.size());
    VoxelChunkCopy copy;
    uint32_t       k = 0;
    for (auto _ : state) {
        voxel_map_copy_chunk(&map, &copy, (k % 32) * 16, (k / 32 % 32) * 16);
        benchmark::DoNotOptimize(copy.solid);
        k++;
    }
    voxel_chunk_copy_free(&copy);
    voxel_map_destroy(&map);
}
BENCHMARK(BM_CopyChunk)->Unit(benchmark::kMicrosecond);
