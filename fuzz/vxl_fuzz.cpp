// VXL decoder fuzz target. The first three bytes choose a small map size (width and height
// 1..16, depth 1..64); the rest is decoded. Whatever the data, the decoder must stay inside
// the map and the data. When it succeeds, the map is encoded and decoded again, and the
// second map must have the same solidity and, for every listed block, the same colour with
// shade byte 0x7F. The encoder may add a default colour only for an uncoloured top-layer
// block, which the format cannot leave without one.
#include "world/voxel_map.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

static void fail(const char* what, uint32_t x, uint32_t y, uint32_t z) {
    fprintf(stderr, "round trip broke %s at %u,%u,%u\n", what, x, y, z);
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const uint32_t w = 1 + data[0] % 16, h = 1 + data[1] % 16, d = 1 + data[2] % 64;
    VoxelMap       a;
    if (!voxel_map_create(&a, w, h, d, data + 3, size - 3)) {
        // A failed decode still leaves a valid map behind.
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++)
                if (!voxel_map_is_solid(&a, x, y, d - 1))
                    fail("bottom layer", x, y, d - 1);
        voxel_map_destroy(&a);
        return 0;
    }
    std::vector<uint8_t> encoded;
    voxel_map_encode(&a, &encoded);
    VoxelMap b;
    if (!voxel_map_create(&b, w, h, d, encoded.data(), encoded.size()))
        fail("decoding", 0, 0, 0);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            for (uint32_t z = 0; z < d; z++) {
                if (voxel_map_is_solid(&a, x, y, z) != voxel_map_is_solid(&b, x, y, z))
                    fail("solidity", x, y, z);
                bool la = voxel_map_entry_index(&a, x, y, z) >= 0, lb = voxel_map_entry_index(&b, x, y, z) >= 0;
                if (la) {
                    if (!lb || voxel_map_color(&b, x, y, z) != ((voxel_map_color(&a, x, y, z) & 0xFFFFFF) | 0x7F000000u))
                        fail("colour", x, y, z);
                } else if (lb && !(z == 0 && voxel_map_color(&b, x, y, z) == (0x7F000000u | MAP_DEFAULT_COLOR))) {
                    fail("extra colour", x, y, z);
                }
            }
    // Encoding is stable once the map has been through the format.
    std::vector<uint8_t> again;
    voxel_map_encode(&b, &again);
    VoxelMap c;
    if (!voxel_map_create(&c, w, h, d, again.data(), again.size()))
        fail("second decoding", 0, 0, 0);
    std::vector<uint8_t> third;
    voxel_map_encode(&c, &third);
    if (third != again)
        fail("stable encoding", 0, 0, 0);
    voxel_map_destroy(&a);
    voxel_map_destroy(&b);
    voxel_map_destroy(&c);
    return 0;
}
