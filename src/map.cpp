// map: see map.h.
#include "map.h"

#include "log.h"

#include <mutex>

VoxelMap          map_current;
std::shared_mutex map_lock;

// ===========================================================================
// [SECTION] The map and its queries
// ===========================================================================
void map_init() {
    // One exclusive lock spans destroy and create, so no query that takes map_lock can meet the
    // map between the two.
    std::unique_lock<std::shared_mutex> lock(map_lock);
    voxel_map_destroy(&map_current);
    voxel_map_create(&map_current, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, nullptr, 0);
}

bool map_is_solid(int32_t x, int32_t y, int32_t z) {
    // Pure arithmetic, so it needs no lock. The vertical axis flips: game y 0 becomes map z 63.
    const MapCell c = map_cell_from_game(x, y, z);
    std::shared_lock<std::shared_mutex> lock(map_lock);
    return voxel_map_is_solid(&map_current, c.x, c.y, c.z);
}

uint32_t map_color(int32_t x, int32_t y, int32_t z) {
    const MapCell c = map_cell_from_game(x, y, z);
    uint32_t      color;
    {
        std::shared_lock<std::shared_mutex> lock(map_lock);
        color = voxel_map_color(&map_current, c.x, c.y, c.z);
    }
    // Converted after the lock is released, from a local copy: 0x112233 becomes 0x332211.
    return map_color_to_game(color);
}

bool map_load(const uint8_t* data, size_t length) {
    bool ok;
    {
        std::unique_lock<std::shared_mutex> lock(map_lock);
        // The old map is destroyed before decoding starts, so a failed load cannot bring it back.
        voxel_map_destroy(&map_current);
        ok = voxel_map_create(&map_current, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, data, length);
    }
    if (!ok)
        log_warn("map data is short or malformed (%zu bytes); keeping what was decoded", length);
    return ok;
}

size_t map_save(const char* path) {
    // Held for the whole file write: queries continue meanwhile, but map changes wait.
    std::shared_lock<std::shared_mutex> lock(map_lock);
    return voxel_map_write_file(&map_current, path);
}
