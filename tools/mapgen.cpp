// mapgen: writes a generated 512 x 512 x 64 map as a VXL file.
//
//   mapgen OUT.vxl [SEED] [--flat]
//
// The same seed always gives the same file. --flat rounds every colour channel down to a
// multiple of 32, so that large areas share one colour, as on maps built by hand (the
// generator gives every block a colour of its own).
#include "world/mapgen.h"
#include "world/voxel_map.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const bool flat = argc > 2 && strcmp(argv[argc - 1], "--flat") == 0;
    const int  args = argc - (flat ? 1 : 0);
    // "--help" (or any other option) is not a file name to write to.
    if (args < 2 || args > 3 || argv[1][0] == '-' || (args == 3 && argv[2][0] == '-')) {
        fprintf(stderr, "usage: %s OUT.vxl [SEED] [--flat]\n", argv[0]);
        return 2;
    }
    uint32_t seed = args == 3 ? (uint32_t)strtoul(argv[2], nullptr, 0) : 1;
    MapGen   gen;
    mapgen_generate(&gen, seed);
    std::vector<uint8_t> data;
    mapgen_write_vxl(&gen, &data);
    // Check the file decodes before writing it.
    VoxelMap map;
    if (!voxel_map_create(&map, 512, 512, 64, data.data(), data.size())) {
        fprintf(stderr, "mapgen: generated data does not decode\n");
        voxel_map_destroy(&map);
        return 1;
    }
    if (flat) {
        mapgen_flatten_colors(&map);
        voxel_map_encode(&map, &data);
    }
    voxel_map_destroy(&map);
    FILE* f = fopen(argv[1], "wb");
    if (!f || fwrite(data.data(), 1, data.size(), f) != data.size() || fclose(f) != 0) {
        fprintf(stderr, "mapgen: cannot write '%s'\n", argv[1]);
        return 1;
    }
    printf("%s: %zu bytes, seed %u%s\n", argv[1], data.size(), seed, flat ? ", flat colours" : "");
    return 0;
}
