// The bots' path planner on whole maps: building its copy of a map (time and memory), and
// its time per query for many start and goal pairs, drawn with a fixed seed from the dry
// standable surface cells (the places bots walk between), across the whole map.
//
// Maps: the generator's map for seed 1 (the practice server's first), and two saved maps:
// the first two VXL files named in NAV_BENCH_MAPS (colon-separated, 512 x 512 x 64), or
// without it two the bench saves and reads back as the client reads a saved map: the
// generator's seed 2 as it is, and seed 3 after a game (grenade craters, dug tunnels, block
// lines and pillars all over it). NAV_BENCH_QUERIES sets the pairs per map (default 300).
//
// Queries run with the planner's default weight of the heuristic (1.5: paths a few percent
// longer than the cheapest, found many times faster), and on the generated map also with 1
// (the cheapest paths).
// Counters per map: median, 90th percentile and worst milliseconds per query, the worst of
// those that found the goal, the cells the search expanded (mean and most), how many found
// the goal (the rest end nearest to it: a goal nothing leads to, a roof in the water, is
// found out only by searching everything that can be reached), and the build's MiB.
#include "bot/bot_nav.h"

#include "world/mapgen.h"
#include "world/voxel_map.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct BenchMap {
    std::string name;
    VoxelMap    map;
};

void load_generated(BenchMap* m, uint32_t seed) {
    MapGen               gen;
    std::vector<uint8_t> vxl;
    mapgen_generate(&gen, seed);
    mapgen_write_vxl(&gen, &vxl);
    voxel_map_create(&m->map, NAV_SIZE_X, NAV_SIZE_Y, NAV_DEPTH, vxl.data(), vxl.size());
}

bool load_file(BenchMap* m, const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f)
        return false;
    std::vector<uint8_t> vxl;
    uint8_t              buf[65536];
    size_t               n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        vxl.insert(vxl.end(), buf, buf + n);
    fclose(f);
    return voxel_map_create(&m->map, NAV_SIZE_X, NAV_SIZE_Y, NAV_DEPTH, vxl.data(), vxl.size());
}

int surface(const VoxelMap* map, int x, int y) {
    for (int z = 0; z < NAV_DEPTH; z++)
        if (voxel_map_is_solid(map, x, y, z))
            return z;
    return NAV_DEPTH - 1;
}

// What a game leaves on a map: craters, tunnels, lines of blocks and pillars.
void play_a_game(VoxelMap* map, uint32_t seed) {
    std::mt19937 rng(seed);
    auto         coord = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int i = 0; i < 600; i++) {  // grenades
        const int x = coord(1, 510), y = coord(1, 510), z = std::min(surface(map, x, y), 61);
        for (int dz = -1; dz <= 1; dz++)
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++)
                    if (z + dz < 62)
                        voxel_map_set_air(map, x + dx, y + dy, z + dz);
    }
    for (int i = 0; i < 150; i++) {  // tunnels into hillsides
        const int x0 = coord(0, 500), y0 = coord(0, 511), z = std::min(surface(map, x0, y0), 61);
        for (int k = 0; k < 10; k++)
            for (int dz = 0; dz < 3; dz++)
                if (z - dz >= 0)
                    voxel_map_set_air(map, x0 + k, y0, z - dz);
    }
    for (int i = 0; i < 300; i++) {  // walls and pillars
        const int x0 = coord(0, 500), y0 = coord(0, 500), len = coord(1, 10), h = coord(1, 5);
        const bool along_x = coord(0, 1);
        for (int k = 0; k < len; k++) {
            const int x = along_x ? x0 + k : x0, y = along_x ? y0 : y0 + k, z = surface(map, x, y);
            for (int dz = 1; dz <= h && z - dz >= 0; dz++)
                voxel_map_set(map, x, y, z - dz, 0x505050);
        }
    }
}

// The maps, made at the first use and freed when the program ends.
struct BenchMaps {
    std::vector<BenchMap> maps;
    ~BenchMaps() {
        for (BenchMap& m : maps)
            voxel_map_destroy(&m.map);
    }
};

std::vector<BenchMap>& bench_maps() {
    static BenchMaps held;
    std::vector<BenchMap>& maps = held.maps;
    if (!maps.empty())
        return maps;
    maps.push_back({"generated seed 1", {}});
    load_generated(&maps.back(), 1);
    if (const char* list = getenv("NAV_BENCH_MAPS")) {
        std::string all = list;
        for (size_t at = 0; at <= all.size() && maps.size() < 3;) {
            const size_t      end = std::min(all.find(':', at), all.size());
            const std::string path = all.substr(at, end - at);
            at = end + 1;
            if (path.empty())
                continue;
            BenchMap m = {"saved " + path, {}};
            if (load_file(&m, path.c_str()))
                maps.push_back(m);
            else
                fprintf(stderr, "bot_nav_bench: cannot read %s as a 512 x 512 x 64 map\n", path.c_str());
        }
        return maps;
    }
    // Saved maps of our own: written and read back through the VXL codec.
    const char* names[2] = {"saved seed 2", "saved seed 3 after a game"};
    for (int i = 0; i < 2; i++) {
        BenchMap m = {names[i], {}};
        load_generated(&m, 2 + (uint32_t)i);
        if (i == 1)
            play_a_game(&m.map, 3);
        char path[] = "/tmp/bot_nav_bench_XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0)
            continue;
        close(fd);
        voxel_map_write_file(&m.map, path);
        voxel_map_destroy(&m.map);
        m.map = VoxelMap();
        if (load_file(&m, path))
            maps.push_back(m);
        remove(path);
    }
    return maps;
}

size_t nav_bytes(const NavMap& nav) {
    return nav.blocked.capacity() * sizeof(uint64_t) + nav.first.capacity() * sizeof(uint32_t) +
           nav.scratch.capacity() * sizeof(NavScratch) + nav.open.capacity() * sizeof(NavOpen);
}

// Dry standable surface cells, drawn with a fixed seed.
std::vector<NavCell> surface_cells(const NavMap* nav, const VoxelMap* map, int count, uint32_t seed) {
    std::mt19937         rng(seed);
    std::vector<NavCell> out;
    while ((int)out.size() < count) {
        const int x = (int)(rng() % NAV_SIZE_X), y = (int)(rng() % NAV_SIZE_Y);
        NavCell   c;
        if (nav_locate(nav, {x + 0.5f, y + 0.5f, (float)surface(map, x, y) - 2.25f}, false, &c) &&
            c.z < NAV_WATER_FLOOR)
            out.push_back(c);
    }
    return out;
}

int query_count() {
    const char* q = getenv("NAV_BENCH_QUERIES");
    return q && atoi(q) > 0 ? atoi(q) : 300;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, (size_t)(p * (double)(v.size() - 1) + 0.5))];
}

// The map of the benchmark's first argument, null (and the benchmark skipped) when there is
// none of that number.
const BenchMap* map_of(benchmark::State& state) {
    std::vector<BenchMap>& maps = bench_maps();
    if ((size_t)state.range(0) < maps.size())
        return &maps[(size_t)state.range(0)];
    state.SkipWithError("no such map");
    return nullptr;
}

void BM_NavBuild(benchmark::State& state) {
    const BenchMap* mp = map_of(state);
    if (!mp)
        return;
    const BenchMap& m = *mp;
    NavMap          nav;
    for (auto _ : state)
        nav_build(&nav, &m.map);
    state.SetLabel(m.name);
    state.counters["cells"] = (double)nav.first.back();
    state.counters["MiB"] = (double)nav_bytes(nav) / (1024.0 * 1024.0);
    nav_destroy(&nav);
}
BENCHMARK(BM_NavBuild)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_NavQueries(benchmark::State& state) {
    const BenchMap* mp = map_of(state);
    if (!mp)
        return;
    const BenchMap& m = *mp;
    NavMap          nav;
    nav_build(&nav, &m.map);
    const int                  n = query_count();
    const std::vector<NavCell> starts = surface_cells(&nav, &m.map, n, 11);
    const std::vector<NavCell> goals = surface_cells(&nav, &m.map, n, 23);
    NavConfig config;
    config.heuristic_weight = (float)state.range(1) / 10.0f;
    std::vector<double>        ms, found_ms;
    double                     expanded_sum = 0, expanded_max = 0, length_sum = 0;
    int                        found = 0;
    for (auto _ : state) {
        ms.clear();
        found_ms.clear();
        expanded_sum = expanded_max = length_sum = 0;
        found = 0;
        NavPath path;
        for (int i = 0; i < n; i++) {
            const auto t0 = std::chrono::steady_clock::now();
            const NavResult r = nav_find_path(&nav, starts[(size_t)i], goals[(size_t)i], &config, &path);
            const auto t1 = std::chrono::steady_clock::now();
            ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            expanded_sum += path.expanded;
            expanded_max = std::max(expanded_max, (double)path.expanded);
            length_sum += path.cost;
            found += r == NAV_FOUND;
            if (r == NAV_FOUND)
                found_ms.push_back(ms.back());
        }
    }
    state.SetLabel(m.name);
    state.counters["queries"] = n;
    state.counters["found"] = found;
    state.counters["median_ms"] = percentile(ms, 0.5);
    state.counters["p90_ms"] = percentile(ms, 0.9);
    state.counters["worst_ms"] = percentile(ms, 1.0);
    state.counters["worst_found_ms"] = percentile(found_ms, 1.0);  // the goal reachable
    state.counters["expanded_mean"] = expanded_sum / n;
    state.counters["expanded_max"] = expanded_max;
    state.counters["cost_mean"] = length_sum / n;
    state.counters["MiB"] = (double)nav_bytes(nav) / (1024.0 * 1024.0);
    nav_destroy(&nav);
}
// Second argument: the heuristic's weight x 10 (15: the default; 10: the cheapest paths, on
// the generated map only, for the comparison).
BENCHMARK(BM_NavQueries)->Args({0, 15})->Args({1, 15})->Args({2, 15})->Args({0, 10})->Iterations(1)->Unit(benchmark::kMillisecond);

// A block built three above a floor (a new floor on top of it) and dug away again, each
// told to the planner, and the next query (start and goal the same cell, so that what
// counts is the index rebuilt after the count of floors changed).
void BM_NavBlockChange(benchmark::State& state) {
    BenchMap&                  m = bench_maps()[0];
    NavMap                     nav;
    nav_build(&nav, &m.map);
    const std::vector<NavCell> cells = surface_cells(&nav, &m.map, 64, 5);
    const NavConfig            config;
    NavPath                    path;
    size_t                     i = 0;
    for (auto _ : state) {
        const NavCell c = cells[i++ % cells.size()];
        voxel_map_set(&m.map, c.x, c.y, c.z - 3, 0x505050);
        nav_block_changed(&nav, &m.map, c.x, c.y, c.z - 3);
        nav_find_path(&nav, c, c, &config, &path);
        voxel_map_set_air(&m.map, c.x, c.y, c.z - 3);
        nav_block_changed(&nav, &m.map, c.x, c.y, c.z - 3);
        nav_find_path(&nav, c, c, &config, &path);
    }
    nav_destroy(&nav);
}
BENCHMARK(BM_NavBlockChange)->Unit(benchmark::kMicrosecond);

}  // namespace
