// map: the game's one voxel map, its reader/writer lock, and the conversions between game
// coordinates (y up, 0 = bottom layer) and map coordinates (z down, 0 = top layer), and
// between game colours (red in the low byte) and map colours (blue in the low byte).
//
// Game cell (x, y, z) is map cell (x, z, 63 - y).
//
// Threads: any thread may call the queries and changes here; each takes map_lock around a
// single store call (reading for queries, writing for changes) and no function holds it
// across calls. Code that calls the voxel_map_* store directly on map_current must hold
// map_lock itself.
#pragma once

#include "coords.h"
#include "voxel_map.h"

#include <cstddef>
#include <cstdint>
#include <shared_mutex>

// ---------------------------------------------------------------------------
// State (per run; the map is replaced by map_load, the lock lives for the whole process)
// ---------------------------------------------------------------------------
extern VoxelMap          map_current;  // 512 x 512 x 64 once map_init has run
extern std::shared_mutex map_lock;

// Colour conversion: both directions swap bytes 0 and 2; towards the game the shade byte is
// dropped, towards the map it becomes 0.
inline uint32_t map_color_to_game(uint32_t map_color) {
    return ((map_color & 0xFF) << 16) | (map_color & 0xFF00) | ((map_color >> 16) & 0xFF);
}
inline uint32_t map_color_from_game(uint32_t game_color) {
    return ((game_color & 0xFF) << 16) | (game_color & 0xFF00) | ((game_color >> 16) & 0xFF);
}

// Cell conversion (integers): game (x, y, z) <-> map (x, z, 63 - y), and back.
struct MapCell {
    int32_t x, y, z;
};
inline MapCell map_cell_from_game(int32_t x, int32_t y, int32_t z) { return {x, z, MAP_SIZE_Z - 1 - y}; }
inline MapCell map_cell_to_game(int32_t x, int32_t y, int32_t z) { return {x, MAP_SIZE_Z - 1 - z, y}; }

// Creates the empty map (a floor in the bottom layer). Call once at start-up, before any
// other thread touches the map.
void map_init();

// Game-coordinate queries (read lock).
bool     map_is_solid(int32_t x, int32_t y, int32_t z);
// Game-order colour of a solid cell (MAP_DEFAULT_COLOR converted if unlisted), 0 for air or
// outside the map.
uint32_t map_color(int32_t x, int32_t y, int32_t z);

// Replaces the map with one decoded from VXL data (write lock). Returns false if the data
// was short or malformed; the partly decoded map is kept. The caller then queues every
// render chunk for meshing (chunk_rebuild_all) once the lock is released.
bool   map_load(const uint8_t* data, size_t length);
// Writes the map as VXL (read lock); returns the bytes written, 0 on failure.
size_t map_save(const char* path);
