// maps: see maps.h.
//
// [SECTION] Preparing and replacing the map
// [SECTION] Map blob (the compressed map a joining client receives)
// [SECTION] Surface queries
// [SECTION] Rotation
#include "maps.h"

#include "base/coords.h"  // coords_float_to_int
#include "base/log.h"
#include "world/map.h"     // MAP_SIZE_*
#include "world/mapgen.h"

#include <libdeflate.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// Keeps the one map being served in a global state and derives from it what the rest of the server
// asks for. The map comes from a VXL file or a seed at start, and later from a VoxelMap that was
// generated outside this state and is then swapped in. Block edits go straight to the map, so the
// code that makes them must call maps_changed, which drops the compressed copy; the next maps_blob
// call encodes and compresses the map afresh. The surface queries scan columns with z growing
// downwards, and the rotation turns a steady clock and a change counter into the next seed.
MapsState maps;

// ===========================================================================
// [SECTION] Preparing and replacing the map
// ===========================================================================
static void generated_vxl(uint32_t seed, std::vector<uint8_t>* vxl) {
    MapGen gen;
    mapgen_generate(&gen, seed);
    mapgen_write_vxl(&gen, vxl);
}

bool maps_prepare(const PracticeConfig* cfg) {
    std::vector<uint8_t> vxl;
    if (cfg->map_file[0]) {
        FILE* f = fopen(cfg->map_file, "rb");
        if (!f) {
            log_error("cannot open map '%s'", cfg->map_file);
            return false;
        }
        uint8_t buf[65536];
        size_t  n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
            vxl.insert(vxl.end(), buf, buf + n);
        fclose(f);
        // The served name is the part after the last slash, cut to 63 characters: "maps/hill.vxl"
        // is served as "hill.vxl".
        const char* base = strrchr(cfg->map_file, '/');
        snprintf(maps.name, sizeof(maps.name), "%.63s", base ? base + 1 : cfg->map_file);
    } else {
        generated_vxl(cfg->seed, &vxl);
        snprintf(maps.name, sizeof(maps.name), "practice-%u", cfg->seed);
    }
    // Set before decoding, because a failed voxel_map_create still leaves a map to destroy; the
    // caller's maps_unload frees it only when loaded is true.
    maps.loaded = true;
    if (!voxel_map_create(&maps.map, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, vxl.data(), vxl.size())) {
        log_error("map '%s' is not a 512 x 512 x 64 VXL map", maps.name);
        return false;
    }
    return true;
}

bool maps_generate(uint32_t seed, VoxelMap* next) {
    std::vector<uint8_t> vxl;
    generated_vxl(seed, &vxl);
    if (!voxel_map_create(next, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, vxl.data(), vxl.size())) {
        log_error("the generated map for seed %u does not decode", seed);
        return false;
    }
    return true;
}

void maps_replace(VoxelMap* next, uint32_t seed) {
    voxel_map_destroy(&maps.map);
    // Ownership passes from next to maps.map, so next is emptied afterwards and its holder keeps
    // no claim on the storage.
    maps.map = *next;
    *next = VoxelMap();
    maps.loaded = true;
    snprintf(maps.name, sizeof(maps.name), "practice-%u", seed);
    maps_changed();
}

void maps_unload() {
    // Also called before a first map exists, as practice_start does, hence the test.
    if (maps.loaded)
        voxel_map_destroy(&maps.map);
    maps.loaded = false;
    // This gives up the server's reference; a holder of the shared pointer keeps its blob until it
    // lets go.
    maps.blob.reset();
}

// ===========================================================================
// [SECTION] Map blob
// ===========================================================================
void maps_changed() { maps.blob.reset(); }

std::shared_ptr<const MapBlob> maps_blob() {
    if (maps.blob)
        return maps.blob;
    std::vector<uint8_t> vxl;
    voxel_map_encode(&maps.map, &vxl);
    auto blob = std::make_shared<MapBlob>();
    // The checksum covers the uncompressed VXL bytes, not the zlib stream that is sent.
    blob->crc = (uint32_t)libdeflate_crc32(0, vxl.data(), vxl.size());
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    if (!compressor)
        FATAL_OOM();
    // The bound is the worst case for this input size, so the output fits; the vector is cut to
    // the real length afterwards.
    blob->zlib.resize(libdeflate_zlib_compress_bound(compressor, vxl.size()));
    const size_t n = libdeflate_zlib_compress(compressor, vxl.data(), vxl.size(), blob->zlib.data(),
                                              blob->zlib.size());
    libdeflate_free_compressor(compressor);
    blob->zlib.resize(n);
    log_info("map %s: %zu bytes, %zu compressed, crc32 0x%08X", maps.name, vxl.size(), n,
             blob->crc);
    maps.blob = blob;
    return blob;
}

// The served map under the client's cache name, so that a client run from that directory
// loads it from its cache.
void maps_write_cache(const char* dir, uint32_t crc) {
    char path[512];
    // The bytes are written lowest first: crc 0x12345678 gives "78563412.vxl".
    snprintf(path, sizeof(path), "%s/%02X%02X%02X%02X.vxl", dir, crc & 0xFF, (crc >> 8) & 0xFF,
             (crc >> 16) & 0xFF, crc >> 24);
    if (voxel_map_write_file(&maps.map, path) == 0)
        log_warn("cannot write the map to '%s'", path);
    else
        log_info("map written to '%s'", path);
}

// ===========================================================================
// [SECTION] Surface queries
// ===========================================================================
bool maps_in_map(int32_t x, int32_t y, int32_t z) {
    return x >= 0 && x < MAP_SIZE_X && y >= 0 && y < MAP_SIZE_Y && z >= 0 && z < MAP_SIZE_Z;
}

int maps_surface_z(int32_t x, int32_t y) {
    // z 0 is the top of the map, so the first solid cell met is the highest one.
    for (int z = 0; z < MAP_SIZE_Z; z++)
        if (voxel_map_is_solid(&maps.map, x, y, z))
            return z;
    return MAP_SIZE_Z - 1;
}

int maps_ground_below(int32_t x, int32_t y, float z) {
    // Heights outside the map are clamped first: -3.5 starts the search at 0 and 70.2 at 63. The
    // bottom layer ends the search whether it is solid or not.
    int k = std::clamp((int)coords_float_to_int(std::floor(z)), 0, MAP_SIZE_Z - 1);
    while (k < MAP_SIZE_Z - 1 && !voxel_map_is_solid(&maps.map, x, y, k))
        k++;
    return k;
}

// ===========================================================================
// [SECTION] Rotation
// ===========================================================================
void maps_rotation_start(const PracticeConfig* config) {
    maps.cycle_seconds = std::max(0, config->map_cycle_seconds);
    maps.cycle_maps = std::max(0, config->cycle_maps);
    maps.first_seed = config->seed;
    maps.changes = 0;
    maps_rotation_restart();
}

bool maps_rotation_due(uint32_t* seed) {
    using Clock = std::chrono::steady_clock;
    // With no cycle set, next_change means nothing, so cycle_seconds is tested first.
    if (maps.cycle_seconds <= 0 || Clock::now() < maps.next_change)
        return false;
    // Counted before use, as first_seed itself is already being served. With first_seed 5 and
    // cycle_maps 3 the seeds that follow are 6, 7, 5, 6; with cycle_maps 1 the remainder stays 0
    // and seed 5 comes again.
    maps.changes++;
    *seed = maps.first_seed + (maps.cycle_maps > 0 ? maps.changes % (uint32_t)maps.cycle_maps : maps.changes);
    return true;
}

void maps_rotation_restart() {
    maps.next_change = std::chrono::steady_clock::now() + std::chrono::seconds(maps.cycle_seconds);
}
