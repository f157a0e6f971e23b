// mapgen: a deterministic generator of realistic 512 x 512 x 64 maps for tests, benchmarks
// and the practice server: wrapping hills and plains, water in the bottom layer where the
// land is low, caves that break out of hillsides as overhangs, and a few buildings with
// doors, windows and roofs standing on levelled foundations.
//
// The same seed gives the same map on every run. A MapGen is plain memory (one material
// byte per cell, 16 MiB); any thread may use its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum MapMaterial : uint8_t {
    MATERIAL_AIR = 0,
    MATERIAL_WATER,
    MATERIAL_SAND,
    MATERIAL_GRASS,
    MATERIAL_DIRT,
    MATERIAL_STONE,
    MATERIAL_WALL,
    MATERIAL_ROOF,
    MATERIAL_FLOOR,
};

struct MapGen {
    uint32_t             seed = 0;
    std::vector<uint8_t> material;  // MapMaterial of cell z + 64 * (x + 512 * y), map coordinates
    std::vector<uint8_t> height;    // terrain cells per column, before caves and buildings: [y * 512 + x]
};

void mapgen_generate(MapGen* gen, uint32_t seed);

// Map coordinates; x and y wrap, z < 0 is air and z >= 64 solid, as in the store.
bool     mapgen_is_solid(const MapGen* gen, int32_t x, int32_t y, int32_t z);
// Colour word (blue in the low byte, shade byte 0x7F) of a solid cell, 0 for air.
uint32_t mapgen_color(const MapGen* gen, int32_t x, int32_t y, int32_t z);
// The store's visibility rule on the generated cells.
bool     mapgen_is_exposed(const MapGen* gen, int32_t x, int32_t y, int32_t z);

// Writes the map as VXL with a colour for every visible block and for no other. Returns the
// number of bytes.
size_t mapgen_write_vxl(const MapGen* gen, std::vector<uint8_t>* out);

struct VoxelMap;
// Rounds every colour channel of a decoded map's listed blocks down to a multiple of 32, so
// that large areas share one colour, as on maps built by hand (the generator gives every
// block a colour of its own): for the tests and figures of greedy meshing.
void mapgen_flatten_colors(VoxelMap* map);
