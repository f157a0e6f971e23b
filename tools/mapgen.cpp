// mapgen: writes a generated 512 x 512 x 64 map as a VXL file.
//
//   mapgen OUT.vxl [SEED]
//
// The same seed always gives the same file.
#include "world/mapgen.h"
#include "world/voxel_map.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    // "--help" (or any option) is not a file name to write to.
    if (argc < 2 || argc > 3 || argv[1][0] == '-') {
        fprintf(stderr, "usage: %s OUT.vxl [SEED]\n", argv[0]);
        return 2;
    }
    uint32_t seed = argc == 3 ? (uint32_t)strtoul(argv[2], nullptr, 0) : 1;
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
    voxel_map_destroy(&map);
    FILE* f = fopen(argv[1], "wb");
    if (!f || fwrite(data.data(), 1, data.size(), f) != data.size() || fclose(f) != 0) {
        fprintf(stderr, "mapgen: cannot write '%s'\n", argv[1]);
        return 1;
    }
    printf("%s: %zu bytes, seed %u\n", argv[1], data.size(), seed);
    return 0;
}
