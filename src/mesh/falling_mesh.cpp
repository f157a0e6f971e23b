// falling_mesh: see falling_mesh.h.
#include "mesh/falling_mesh.h"

#include "world/map.h"

// A neighbour outside the map is outside the group (and would not pack into a cell key).
static bool group_has(HashTable<uint32_t, uint32_t>& set, int32_t x, int32_t y, int32_t z) {
    // The cell is in render axes, where y is the height, so z is held against MAP_SIZE_Y and y
    // against MAP_SIZE_Z.
    if (x < 0 || x >= MAP_SIZE_X || z < 0 || z >= MAP_SIZE_Y || y < 0 || y >= MAP_SIZE_Z)
        return false;
    return hashtable_lookup(set, map_pack_cell(x, y, z)) != nullptr;
}

void falling_mesh_build(const FallingGroup* g, Tesselator* out) {
    struct FaceRule {
        int   face;
        int   dx, dy, dz;
        float shade;
    };
    static const FaceRule FACES[6] = {
        {FACE_NEG_Y, 0, -1, 0, 0.5f}, {FACE_POS_Y, 0, 1, 0, 1.0f}, {FACE_NEG_Z, 0, 0, -1, 0.7f},
        {FACE_POS_Z, 0, 0, 1, 0.6f},  {FACE_NEG_X, -1, 0, 0, 0.9f}, {FACE_POS_X, 1, 0, 0, 0.8f},
    };
    tesselator_create(out, VERTEX_FLOAT, 0);
    // The tesselator is created before this test, so a group without blocks still yields an empty
    // one that the caller can free.
    if (!g->blocks)
        return;
    hashtable_for_each(*g->blocks, [&](const uint32_t& cell, const uint32_t& color) {
        const int32_t x = map_packed_x(cell), y = map_packed_y(cell), z = map_packed_z(cell);
        for (const FaceRule& f : FACES) {
            // A face between two blocks of the group is skipped, so two touching blocks give ten
            // faces instead of twelve.
            if (group_has(*g->blocks, x + f.dx, y + f.dy, z + f.dz))
                continue;
            // Each channel is scaled on its own and the fraction is cut off: 201 at shade 0.5
            // becomes 100.
            const uint32_t r = (uint32_t)((float)(color & 0xFF) * f.shade);
            const uint32_t gr = (uint32_t)((float)((color >> 8) & 0xFF) * f.shade);
            const uint32_t b = (uint32_t)((float)((color >> 16) & 0xFF) * f.shade);
            tesselator_set_color(out, rgba(r, gr, b, 0xCC));
            // Subtracting the origin makes the vertices relative to the group.
            tesselator_add_face_float(out, f.face, (float)x - g->origin[0], (float)y - g->origin[1],
                                      (float)z - g->origin[2], 1.0f);
        }
    });
}
