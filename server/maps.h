// maps: the map the practice server serves, and the rotation that replaces it.
//
// Owns the served VoxelMap (a VXL file, or the project generator's map for a seed), its
// name, the compressed copy a joining client receives with its CRC-32 (MapBlob, built again
// after the map changed), the copy written under the client's cache name, the surface
// queries the game rules place things with, and the rotation schedule of --map-cycle /
// --cycle-maps. Knows nothing of clients: the server's interface (practice.cpp) swaps the
// map in and tells the other modules.
//
// Threads: the server thread, under the server's state mutex (practice.cpp takes it), with
// one exception: maps_generate fills a map of the caller's and touches no state, so a map
// change runs it before taking the mutex. Locks: none of its own.
#pragma once

#include "net/packets.h"  // PACKET_MAP_NAME_SIZE
#include "world/voxel_map.h"

#include "practice.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

struct MapBlob {
    std::vector<uint8_t> zlib;     // the zlib stream of the VXL file
    uint32_t             crc = 0;  // CRC-32 of the VXL file (names the client's cache file)
};

// Per run: filled by maps_prepare, emptied by maps_unload.
struct MapsState {
    VoxelMap map;
    bool     loaded = false;  // map holds storage that maps_unload must free
    char     name[PACKET_MAP_NAME_SIZE] = {};
    std::shared_ptr<const MapBlob> blob;  // null when the map changed since it was built
    // The rotation: every cycle_seconds (0: never) the next seed, going round cycle_maps
    // maps (0: a new seed each time) from first_seed.
    int      cycle_seconds = 0;
    int      cycle_maps = 0;
    uint32_t first_seed = 0;
    uint32_t changes = 0;
    std::chrono::steady_clock::time_point next_change;
};
extern MapsState maps;

// Reads the config's map file, or generates the map of its seed, and decodes it. False
// (logged) when the file cannot be read or is no 512 x 512 x 64 VXL map; the map must then
// still be unloaded.
bool maps_prepare(const PracticeConfig* config);
// Decodes the generator's map for seed into next (which must hold no map). Any thread; false
// (logged) when it does not decode, next then still to be destroyed.
bool maps_generate(uint32_t seed, VoxelMap* next);
// Serves next (taken over) from now on as "practice-<seed>"; the old map is freed.
void maps_replace(VoxelMap* next, uint32_t seed);
// Frees the map and the blob.
void maps_unload();

// Call after every change of the map: the next joining client gets it as it is now.
void maps_changed();
// The compressed map as it is now (built once per change).
std::shared_ptr<const MapBlob> maps_blob();
// Writes the served map to dir under the client's cache name for crc.
void maps_write_cache(const char* dir, uint32_t crc);

// A cell inside the map (no wrap).
bool maps_in_map(int32_t x, int32_t y, int32_t z);
// The z of the highest solid cell of a column (63 for a column of water only).
int  maps_surface_z(int32_t x, int32_t y);
// The first solid cell at or below z in a column.
int  maps_ground_below(int32_t x, int32_t y, float z);

// Starts the rotation clock of config (map_cycle_seconds, cycle_maps, seed).
void maps_rotation_start(const PracticeConfig* config);
// True, with the seed to serve, when the rotation says the map changes now.
bool maps_rotation_due(uint32_t* seed);
// Times the next change from now: call once the change is made (a map takes a while to
// generate, and the cycle counts from when the new one is served).
void maps_rotation_restart();
