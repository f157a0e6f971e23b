// Full-size world fuzz target. A generated 512 x 512 x 64 map (made once per process) is
// decoded afresh for every input, which is then read as up to 64 block actions of six bytes:
// the action (build, destroy, dig, blast or a line to the next action's cell), x and y (two
// bytes each, a little beyond the map on every side), z (one byte, likewise). Then the
// floating checks the actions queued run here, without the worker thread, falling groups
// are cut out and flown a few steps, and every group is meshed. Every render chunk the
// changes touched is meshed by each mesher from its small snapshot and from a whole-map
// copy: the meshes must be identical, quad for quad; and the greedy mesh must show the same
// faces in the same colours as the per-block one, without a T-junction.
#include "../tests/mesh_check.h"
#include "mesh/falling_mesh.h"
#include "mesh/mesher.h"
#include "world/map.h"
#include "world/mapgen.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

static std::set<std::pair<int, int>> touched;  // render chunks a change reached

static void note_change(int32_t x, int32_t y, int32_t z) {
    if (x >= 0 && y >= 0 && x < MAP_SIZE_X && y < MAP_SIZE_Y)
        touched.insert({x / CHUNK_SIZE, y / CHUNK_SIZE});
}

static const std::vector<uint8_t>& map_vxl() {
    static const std::vector<uint8_t> vxl = [] {
        MapGen gen;
        mapgen_generate(&gen, 3);
        std::vector<uint8_t> out;
        mapgen_write_vxl(&gen, &out);
        map_init();
        map_falling_start(false);
        map_set_change_sink(note_change);
        return out;
    }();
    return vxl;
}

static void fail(const char* what, int cx, int cy) {
    fprintf(stderr, "%s differs between the snapshot and the whole copy at chunk %i,%i\n", what, cx, cy);
    abort();
}

static void compare(const char* what, const Tesselator& a, int ha, const Tesselator& b, int hb, int cx, int cy) {
    if (ha != hb || a.quad_count != b.quad_count ||
        memcmp(a.vertices, b.vertices, (size_t)a.quad_count * 24) != 0 ||
        memcmp(a.colors, b.colors, (size_t)a.quad_count * 16) != 0)
        fail(what, cx, cy);
}

static void mesh_touched() {
    static ChunkSnapshot  snap;
    static VoxelChunkCopy copy;
    static Tesselator     a, b;
    static bool           made = [] {
        tesselator_create(&a, VERTEX_SHORT, 0);
        tesselator_create(&b, VERTEX_SHORT, 0);
        return true;
    }();
    (void)made;
    std::shared_lock<std::shared_mutex> lock(map_lock);
    for (const auto& [cx, cy] : touched) {
        if (!chunk_snapshot_take(&map_current, cx, cy, &snap))
            fail("the snapshot", cx, cy);
        voxel_map_copy_chunk(&map_current, &copy, (uint32_t)(cx * CHUNK_SIZE), (uint32_t)(cy * CHUNK_SIZE));
        static const char* const MESHES[4] = {"the per-block mesh", "the per-block mesh with occlusion",
                                              "the greedy mesh", "the greedy mesh with occlusion"};
        for (int kind = 0; kind < 4; kind++) {
            const int  ao = kind & 1;
            const bool greedy = kind >= 2;
            tesselator_clear(&a);
            tesselator_clear(&b);
            const int ha = greedy ? chunk_mesh_greedy(&snap, &a, ao) : chunk_mesh_blocks(&snap, &a, ao);
            const int hb = greedy ? chunk_mesh_greedy_from_copy(&copy, cx, cy, &b, ao)
                                  : chunk_mesh_blocks_from_copy(&copy, cx, cy, &b, ao);
            compare(MESHES[kind], a, ha, b, hb, cx, cy);
        }
        tesselator_clear(&a);
        tesselator_clear(&b);
        chunk_mesh_blocks(&snap, &a, 1);
        chunk_mesh_greedy(&snap, &b, 1);
        std::string fault = mesh_check_same_surface(a, b);
        if (fault.empty())
            fault = mesh_check_watertight({&b});
        if (!fault.empty()) {
            fprintf(stderr, "the greedy mesh of chunk %i,%i: %s\n", cx, cy, fault.c_str());
            abort();
        }
        uint8_t tile[CHUNK_TILE_BYTES];
        chunk_minimap_tile(&snap, tile);
    }
}

// Runs the queued floating checks as the worker would, then flies the groups.
static void settle() {
    FloatingCell c;
    for (int n = 0; n < 4096 && channel_try_take(floating_check_queue, &c); n++)
        floating_check(c.x, c.y, c.z);
    for (int step = 0; step < 8; step++)
        falling_groups_update(1.0f / 60.0f);
    entitylist_update(falling_groups, [](FallingGroup& g) {
        Tesselator t;
        falling_mesh_build(&g, &t);
        // Every face lies between a block of the group and a cell outside it.
        if (t.quad_count > 6 * g.block_count || (g.block_count > 0 && t.quad_count == 0)) {
            fprintf(stderr, "a group of %u blocks meshed to %u quads\n", g.block_count, t.quad_count);
            abort();
        }
        tesselator_free(&t);
        return false;
    });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t>& vxl = map_vxl();
    map_falling_reset();
    map_load(vxl.data(), vxl.size());
    touched.clear();

    constexpr size_t RECORD = 6;
    for (size_t i = 0; i + RECORD <= size && i < 64 * RECORD; i += RECORD) {
        const uint8_t* r = data + i;
        const int32_t  x = (int32_t)((r[1] | r[2] << 8) % (MAP_SIZE_X + 16)) - 8;
        const int32_t  y = (int32_t)((r[3] | r[4] << 8) % (MAP_SIZE_Y + 16)) - 8;
        const int32_t  z = (int32_t)(r[5] % (MAP_SIZE_Z + 8)) - 4;
        const uint32_t color = (uint32_t)r[1] * 0x010305u & 0xFFFFFFu;
        switch (r[0] % 5) {
        case 0: map_block_build(x, y, z, color); break;
        case 1: map_block_destroy(x, y, z); break;
        case 2: map_block_dig(x, y, z); break;
        case 3: map_block_blast(x, y, z); break;
        default: {
            // A line to the next record's cell, or to itself at the end.
            const uint8_t* n = i + 2 * RECORD <= size ? r + RECORD : r;
            const int32_t  a[3] = {x, y, z};
            const int32_t  b[3] = {(int32_t)((n[1] | n[2] << 8) % (MAP_SIZE_X + 16)) - 8,
                                   (int32_t)((n[3] | n[4] << 8) % (MAP_SIZE_Y + 16)) - 8,
                                   (int32_t)(n[5] % (MAP_SIZE_Z + 8)) - 4};
            map_block_line(a, b, color);
            break;
        }
        }
    }
    settle();
    mesh_touched();
    return 0;
}
