// The chunk meshers on small hand-built maps (face exposure, sun shadow, ambient occlusion,
// greedy merging, the overview tile) and, over a whole generated map, the small snapshot
// against a copy of the whole bit array.
#include "world/mapgen.h"
#include "mesh/mesher.h"
#include "world/voxel_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Quad {
    int16_t  v[12];
    uint8_t  c[16];
    uint32_t color(int vertex) const {
        return (uint32_t)c[4 * vertex] | ((uint32_t)c[4 * vertex + 1] << 8) | ((uint32_t)c[4 * vertex + 2] << 16) |
               ((uint32_t)c[4 * vertex + 3] << 24);
    }
};

struct Mesh {
    std::vector<Quad> quads;
    int               height = 0;
};

enum MeshKind { BLOCKS, BLOCKS_AO, GREEDY };

Mesh mesh_of(const ChunkSnapshot& s, MeshKind kind) {
    Tesselator t;
    tesselator_create(&t, VERTEX_SHORT, 0);
    Mesh m;
    m.height = kind == GREEDY ? chunk_mesh_greedy(&s, &t) : chunk_mesh_blocks(&s, &t, kind == BLOCKS_AO);
    for (uint32_t q = 0; q < t.quad_count; q++) {
        Quad quad;
        memcpy(quad.v, tesselator_shorts(&t) + 12 * q, sizeof quad.v);
        memcpy(quad.c, t.colors + 16 * q, sizeof quad.c);
        m.quads.push_back(quad);
    }
    tesselator_free(&t);
    return m;
}

// Corners of one face of the render box at (x, y, z) of size (sx, sy, sz).
std::vector<int16_t> face_coords(int face, int x, int y, int z, int sx = 1, int sy = 1, int sz = 1) {
    Tesselator t;
    tesselator_create(&t, VERTEX_SHORT, 0);
    tesselator_add_face_short(&t, face, x, y, z, sx, sy, sz);
    std::vector<int16_t> v(tesselator_shorts(&t), tesselator_shorts(&t) + 12);
    tesselator_free(&t);
    return v;
}

// The quad of face `face` of map block (x, y, z), if the mesh has it.
std::optional<Quad> find_face(const Mesh& m, int face, int x, int y, int z) {
    const std::vector<int16_t> want = face_coords(face, x, 63 - z, y);
    for (const Quad& q : m.quads)
        if (memcmp(q.v, want.data(), sizeof q.v) == 0)
            return q;
    return std::nullopt;
}

uint32_t map_rgb(int r, int g, int b) { return ((uint32_t)r << 16) | ((uint32_t)g << 8) | (uint32_t)b; }

// An empty 512 x 512 x 64 map: a floor in the bottom layer, air above.
class MesherMap : public ::testing::Test {
  protected:
    VoxelMap      map;
    ChunkSnapshot snap;
    void          SetUp() override { ASSERT_TRUE(voxel_map_create(&map, 512, 512, 64, nullptr, 0)); }
    void          TearDown() override { voxel_map_destroy(&map); }
    Mesh          mesh(int cx, int cy, MeshKind kind) {
        EXPECT_TRUE(chunk_snapshot_take(&map, cx, cy, &snap));
        return mesh_of(snap, kind);
    }
    // A pillar of one colour from the floor up to and including layer z_top.
    void pillar(int x, int y, int z_top, uint32_t color) {
        for (int z = 62; z >= z_top; z--)
            voxel_map_set(&map, x, y, z, color);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Snapshot
// ---------------------------------------------------------------------------
TEST_F(MesherMap, SnapshotRejectsChunksOutsideTheMap) {
    EXPECT_FALSE(chunk_snapshot_take(&map, 32, 0, &snap));
    EXPECT_FALSE(chunk_snapshot_take(&map, 0, -1, &snap));
    EXPECT_TRUE(snap.blocks.empty());
    EXPECT_FALSE(chunk_snapshot_take(nullptr, 0, 0, &snap));
    EXPECT_TRUE(chunk_snapshot_take(&map, 31, 31, &snap));
    EXPECT_EQ(snap.blocks.size(), 256u);  // the listed floor
}

// ---------------------------------------------------------------------------
// Face exposure
// ---------------------------------------------------------------------------
TEST_F(MesherMap, FloorShowsOnlyItsTopFaces) {
    for (MeshKind kind : {BLOCKS, BLOCKS_AO}) {
        const Mesh m = mesh(3, 7, kind);
        ASSERT_EQ(m.quads.size(), 256u);
        EXPECT_EQ(m.height, 1);
        for (int y = 112; y < 128; y++)
            for (int x = 48; x < 64; x++) {
                EXPECT_NE(find_face(m, FACE_POS_Y, x, y, 63), std::nullopt);
                EXPECT_EQ(find_face(m, FACE_NEG_Y, x, y, 63), std::nullopt);  // layer 63 never shows its bottom
            }
    }
}

TEST_F(MesherMap, TopLayerAlwaysShowsItsTopFace) {
    pillar(20, 20, 0, map_rgb(200, 100, 50));
    for (MeshKind kind : {BLOCKS, BLOCKS_AO, GREEDY}) {
        const Mesh m = mesh(1, 1, kind);
        EXPECT_EQ(m.height, 64);
        if (kind != GREEDY) {
            EXPECT_NE(find_face(m, FACE_POS_Y, 20, 20, 0), std::nullopt);
        }
    }
    // The greedy top face of the pillar: one unit quad at render Y 64.
    const Mesh                 g = mesh(1, 1, GREEDY);
    const std::vector<int16_t> want = face_coords(FACE_POS_Y, 20, 63, 20);
    bool                       found = false;
    for (const Quad& q : g.quads)
        found |= memcmp(q.v, want.data(), sizeof q.v) == 0;
    EXPECT_TRUE(found);
}

TEST_F(MesherMap, ShowsBottomFaceOverAir) {
    // An overhang: a block at z = 40 over air at z = 41.
    voxel_map_set(&map, 100, 100, 40, map_rgb(10, 20, 30));
    const Mesh m = mesh(6, 6, BLOCKS);
    EXPECT_NE(find_face(m, FACE_NEG_Y, 100, 100, 40), std::nullopt);
    EXPECT_EQ(m.quads.size(), 256u + 6u);
}

// Side faces across the map edges: the neighbour of x = 511 is x = 0 and of y = 511 is y = 0.
struct EdgeCase {
    int bx, by;  // the block
    int nx, ny;  // its neighbour across the edge
    int face;    // the face between them
};

class MesherEdge : public MesherMap, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(MesherEdge, NeighbourAcrossTheEdgeHidesTheFace) {
    const EdgeCase e = GetParam();
    voxel_map_set(&map, e.bx, e.by, 40, map_rgb(90, 90, 90));
    EXPECT_NE(find_face(mesh(e.bx / 16, e.by / 16, BLOCKS), e.face, e.bx, e.by, 40), std::nullopt);
    voxel_map_set(&map, e.nx, e.ny, 40, map_rgb(90, 90, 90));
    for (MeshKind kind : {BLOCKS, BLOCKS_AO})
        EXPECT_EQ(find_face(mesh(e.bx / 16, e.by / 16, kind), e.face, e.bx, e.by, 40), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Wrap, MesherEdge,
                         ::testing::Values(EdgeCase{511, 200, 0, 200, FACE_POS_X}, EdgeCase{0, 200, 511, 200, FACE_NEG_X},
                                           EdgeCase{200, 511, 200, 0, FACE_POS_Z},
                                           EdgeCase{200, 0, 200, 511, FACE_NEG_Z},
                                           EdgeCase{15, 40, 16, 40, FACE_POS_X}));

// ---------------------------------------------------------------------------
// Sun shadow and face factors
// ---------------------------------------------------------------------------
TEST_F(MesherMap, FaceFactorsWithoutShadow) {
    voxel_map_set(&map, 100, 100, 40, map_rgb(200, 160, 80));
    const Mesh m = mesh(6, 6, BLOCKS);
    const struct {
        int   face;
        float f;
    } faces[] = {{FACE_POS_Y, 1.0f},    {FACE_NEG_Y, 0.5f},  {FACE_NEG_Z, 0.875f},
                 {FACE_POS_Z, 0.625f}, {FACE_NEG_X, 0.75f}, {FACE_POS_X, 0.75f}};
    for (const auto& fc : faces) {
        const std::optional<Quad> q = find_face(m, fc.face, 100, 100, 40);
        ASSERT_NE(q, std::nullopt) << fc.face;
        const uint32_t want = rgba((int)(fc.f * 200), (int)(fc.f * 160), (int)(fc.f * 80), 255);
        for (int v = 0; v < 4; v++)
            EXPECT_EQ(q->color(v), want) << fc.face;
    }
    // The faces go by direction, -Z, +Z, -X, +X, top (with the floor's 256 tops), bottom.
    const int order[] = {FACE_NEG_Z, FACE_POS_Z, FACE_NEG_X, FACE_POS_X, FACE_POS_Y, FACE_NEG_Y};
    const int at[] = {0, 1, 2, 3, -1, 261};  // -1: somewhere among the 257 tops, 4 .. 260
    ASSERT_EQ(m.quads.size(), 262u);
    for (int i = 0; i < 6; i++) {
        const std::vector<int16_t> want = face_coords(order[i], 100, 63 - 40, 100);
        size_t                     index = 0;
        while (index < m.quads.size() && memcmp(m.quads[index].v, want.data(), 24) != 0)
            index++;
        if (at[i] >= 0)
            EXPECT_EQ(index, (size_t)at[i]) << i;
        else
            EXPECT_TRUE(index >= 4 && index < 261) << index;
    }
}

// ---------------------------------------------------------------------------
// Face groups
// ---------------------------------------------------------------------------
namespace {

// The direction a quad faces, from its winding: (v1 - v0) x (v2 - v0) points outwards.
int quad_face(const int16_t* v) {
    const int e1[3] = {v[3] - v[0], v[4] - v[1], v[5] - v[2]};
    const int e2[3] = {v[6] - v[0], v[7] - v[1], v[8] - v[2]};
    const int n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    for (int axis = 0; axis < 3; axis++)
        if (n[axis] != 0)
            return 2 * axis + (n[axis] > 0 ? 1 : 0);
    return -1;
}

int mesh_with_groups(const ChunkSnapshot& s, MeshKind kind, Tesselator* t, FaceGroups* groups) {
    return kind == GREEDY ? chunk_mesh_greedy(&s, t, groups) : chunk_mesh_blocks(&s, t, kind == BLOCKS_AO, groups);
}

// The groups lie in the order -Z, +Z, -X, +X, +Y, -Y, one after another from quad `start`
// to the end of t, and every quad of a group faces the group's direction.
void expect_grouped(const Tesselator& t, const FaceGroups& g, uint32_t start, const std::string& where) {
    const int order[] = {FACE_NEG_Z, FACE_POS_Z, FACE_NEG_X, FACE_POS_X, FACE_POS_Y, FACE_NEG_Y};
    uint32_t  next = start;
    for (const int face : order) {
        EXPECT_EQ(g.first[face], next) << where << " face " << face;
        next = g.first[face] + g.count[face];
        for (uint32_t q = g.first[face]; q < next && q < t.quad_count; q++)
            if (quad_face((const int16_t*)t.vertices + 12 * q) != face) {
                ADD_FAILURE() << where << ": quad " << q << " in group " << face << " faces "
                              << quad_face((const int16_t*)t.vertices + 12 * q);
                return;
            }
    }
    EXPECT_EQ(next, t.quad_count) << where;
}

}  // namespace

// A block in the air and a bar of two blocks of one colour above the floor of chunk (6, 6):
// the quads of each direction, per mesher.
TEST_F(MesherMap, FacesAreGroupedByDirection) {
    voxel_map_set(&map, 100, 100, 40, map_rgb(200, 160, 80));
    voxel_map_set(&map, 102, 100, 50, map_rgb(20, 160, 80));
    voxel_map_set(&map, 103, 100, 50, map_rgb(20, 160, 80));
    ASSERT_TRUE(chunk_snapshot_take(&map, 6, 6, &snap));
    const struct {
        MeshKind kind;
        uint32_t count[6];  // by CubeFace: -X, +X, -Y, +Y, -Z, +Z
    } cases[] = {
        // Per block: the floor's 256 tops, one face of the block each way, the bar's two.
        {BLOCKS, {2, 2, 3, 259, 3, 3}},
        {BLOCKS_AO, {2, 2, 3, 259, 3, 3}},
        // Greedy: the floor's tops in one quad, the bar's faces merged along x.
        {GREEDY, {2, 2, 2, 3, 2, 2}},
    };
    for (const auto& c : cases) {
        Tesselator t;
        tesselator_create(&t, VERTEX_SHORT, 0);
        // A quad already in t stays in front of the groups.
        tesselator_add_face_short(&t, FACE_POS_X, 0, 0, 0, 1, 1, 1);
        FaceGroups g;
        mesh_with_groups(snap, c.kind, &t, &g);
        const std::string where = "kind " + std::to_string(c.kind);
        expect_grouped(t, g, 1, where);
        for (int face = 0; face < 6; face++)
            EXPECT_EQ(g.count[face], c.count[face]) << where << " face " << face;
        tesselator_free(&t);
    }
}

// The shade of a block from the solid cells on its diagonal (x, y - k, z - k).
struct ShadowCase {
    int              z;
    std::vector<int> ks;  // diagonal steps made solid
    int              shade;
};

class MesherShadow : public MesherMap, public ::testing::WithParamInterface<ShadowCase> {};

TEST_P(MesherShadow, DiagonalCellsDarkenTheBlock) {
    const ShadowCase c = GetParam();
    const int        x = 200, y = 200;
    voxel_map_set(&map, x, y, c.z, map_rgb(254, 127, 64));
    for (int k : c.ks)
        if (c.z - k >= 0)
            voxel_map_set(&map, x, y - k, c.z - k, map_rgb(1, 1, 1));
    const Mesh  m = mesh(x / 16, y / 16, BLOCKS);
    const std::optional<Quad> top = find_face(m, FACE_POS_Y, x, y, c.z);
    ASSERT_NE(top, std::nullopt);
    const float s = (float)c.shade / 127.0f;
    EXPECT_EQ(top->color(0), rgba((int)(s * 254), (int)(s * 127), (int)(s * 64), 255));
}

INSTANTIATE_TEST_SUITE_P(
    Diagonal, MesherShadow,
    ::testing::Values(ShadowCase{40, {}, 127}, ShadowCase{40, {1}, 109}, ShadowCase{40, {9}, 125},
                      ShadowCase{40, {10, 11}, 127},                               // beyond nine steps
                      ShadowCase{40, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 37},             // the darkest base
                      ShadowCase{3, {1, 2, 3}, 79},                                // z = 3 reaches k = 3
                      ShadowCase{3, {3}, 113},
                      ShadowCase{3, {}, 127},  // nothing above the map darkens it
                      ShadowCase{0, {}, 127}));

TEST_F(MesherMap, ShadowReachesAcrossTheMapEdge) {
    // Block at y = 2; its diagonal k = 5 lies at y = -3, that is row 509.
    voxel_map_set(&map, 300, 2, 30, map_rgb(127, 127, 127));
    voxel_map_set(&map, 300, 509, 25, map_rgb(5, 5, 5));
    const std::optional<Quad> top = find_face(mesh(300 / 16, 0, BLOCKS), FACE_POS_Y, 300, 2, 30);
    ASSERT_NE(top, std::nullopt);
    const float s = 117.0f / 127.0f;
    EXPECT_EQ(top->color(0), rgba((int)(s * 127), (int)(s * 127), (int)(s * 127), 255));
}

// ---------------------------------------------------------------------------
// Ambient occlusion
// ---------------------------------------------------------------------------
// Top face of a block at (100, 100, 40); cells in the layer above (z = 39) around it.
// Vertex 0..3 of the top face sit at render corners (x, z) = (0,0), (0,1), (1,1), (1,0), that
// is at map (x, y) offsets (-,-), (-,+), (+,+), (+,-).
struct OcclusionCase {
    std::vector<std::pair<int, int>> cells;  // (dx, dy) solid in the layer above
    float                            a[4];   // corner factors of vertex 0..3
};

class MesherOcclusion : public MesherMap, public ::testing::WithParamInterface<OcclusionCase> {};

TEST_P(MesherOcclusion, CornerFactors) {
    const OcclusionCase c = GetParam();
    voxel_map_set(&map, 100, 100, 40, map_rgb(200, 100, 40));
    int shade = 127;
    for (auto [dx, dy] : c.cells) {
        voxel_map_set(&map, 100 + dx, 100 + dy, 39, map_rgb(1, 1, 1));
        if (dx == 0 && dy == -1)
            shade -= 18;  // that cell is also the first step of the sun shadow
    }
    const float s = (float)shade / 127.0f;
    const int   r = (int)(s * 200), g = (int)(s * 100), b = (int)(s * 40);
    const Mesh  m = mesh(6, 6, BLOCKS_AO);
    const std::optional<Quad> top = find_face(m, FACE_POS_Y, 100, 100, 40);
    ASSERT_NE(top, std::nullopt);
    for (int v = 0; v < 4; v++)
        EXPECT_EQ(top->color(v), rgba((int)((float)r * 1.0f * c.a[v]), (int)((float)g * 1.0f * c.a[v]),
                                      (int)((float)b * 1.0f * c.a[v]), 255))
            << "vertex " << v;
}

INSTANTIATE_TEST_SUITE_P(
    TopFace, MesherOcclusion,
    ::testing::Values(OcclusionCase{{}, {1, 1, 1, 1}},
                      OcclusionCase{{{-1, 0}}, {0.75f, 0.75f, 1, 1}},             // one side
                      OcclusionCase{{{-1, -1}}, {0.75f, 1, 1, 1}},                // one diagonal
                      OcclusionCase{{{-1, -1}, {-1, 0}}, {0.5f, 0.75f, 1, 1}},    // side and diagonal
                      OcclusionCase{{{-1, 0}, {0, -1}}, {0.25f, 0.75f, 1, 0.75f}}, // both sides
                      OcclusionCase{{{-1, 0}, {0, -1}, {-1, -1}}, {0.25f, 0.75f, 1, 0.75f}},
                      OcclusionCase{{{1, 1}, {1, 0}, {0, 1}, {-1, -1}}, {0.75f, 0.75f, 0.25f, 0.75f}}));

TEST_F(MesherMap, OcclusionOfTopLayerAndSideFaces) {
    // The top face of a block in layer 0 looks above the map: air at every corner.
    pillar(50, 50, 0, map_rgb(100, 100, 100));
    const std::optional<Quad> top = find_face(mesh(3, 3, BLOCKS_AO), FACE_POS_Y, 50, 50, 0);
    ASSERT_NE(top, std::nullopt);
    for (int v = 0; v < 4; v++)
        EXPECT_EQ(top->color(v), rgba(100, 100, 100, 255));

    // The -Z face (towards y - 1) of a block standing on the floor: the floor in front of it
    // occludes both lower corners by one side each.
    voxel_map_set(&map, 70, 70, 62, map_rgb(160, 160, 160));
    const std::optional<Quad> side = find_face(mesh(4, 4, BLOCKS_AO), FACE_NEG_Z, 70, 70, 62);
    ASSERT_NE(side, std::nullopt);
    // FACE_NEG_Z corners (render x, y): (0,0), (0,1), (1,1), (1,0); the lower ones touch the
    // floor's row in front (side) and the floor beside it (diagonal): 1 - 0.5 = 0.5.
    const float f = 0.875f;
    const float a[4] = {0.5f, 1.0f, 1.0f, 0.5f};
    for (int v = 0; v < 4; v++)
        EXPECT_EQ(side->color(v), rgba((int)(160.0f * f * a[v]), (int)(160.0f * f * a[v]),
                                       (int)(160.0f * f * a[v]), 255))
            << v;
}

TEST_F(MesherMap, OcclusionKeepsTheQuadsOfThePlainMesh) {
    pillar(40, 40, 30, map_rgb(30, 60, 90));
    voxel_map_set(&map, 41, 41, 45, map_rgb(90, 60, 30));
    const Mesh plain = mesh(2, 2, BLOCKS), ao = mesh(2, 2, BLOCKS_AO);
    ASSERT_EQ(plain.quads.size(), ao.quads.size());
    for (size_t i = 0; i < plain.quads.size(); i++)
        EXPECT_EQ(memcmp(plain.quads[i].v, ao.quads[i].v, sizeof plain.quads[i].v), 0) << i;
}

// ---------------------------------------------------------------------------
// Greedy mesher
// ---------------------------------------------------------------------------
TEST_F(MesherMap, GreedyMergesAFlatAreaIntoOneQuad) {
    const uint32_t color = map_rgb(40, 200, 120);
    for (int y = 4; y < 8; y++)
        for (int x = 4; x < 8; x++)
            voxel_map_set(&map, x, y, 62, color);
    const Mesh m = mesh(0, 0, GREEDY);
    EXPECT_EQ(m.height, 2);
    int platform = 0, floor = 0;
    for (const Quad& q : m.quads)
        (q.color(0) == rgba(103, 64, 40, 255) ? floor : platform)++;
    // The platform: one top quad and one 4 x 1 quad per side.
    EXPECT_EQ(platform, 5);
    const std::vector<int16_t> top = face_coords(FACE_POS_Y, 4, 1, 4, 4, 1, 4);
    bool                       found = false;
    for (const Quad& q : m.quads)
        if (memcmp(q.v, top.data(), sizeof q.v) == 0) {
            found = true;
            EXPECT_EQ(q.color(0), rgba(40, 200, 120, 255));
        }
    EXPECT_TRUE(found);
    // The floor around it: four rectangles (rows 0-3 across the chunk, the columns on either
    // side of the platform down to the last row, and the piece below it).
    EXPECT_EQ(floor, 4);
    const std::vector<int16_t> side = face_coords(FACE_NEG_Z, 4, 1, 4, 4, 1, 1);
    found = false;
    for (const Quad& q : m.quads)
        found |= memcmp(q.v, side.data(), sizeof q.v) == 0;
    EXPECT_TRUE(found);
}

TEST_F(MesherMap, GreedySplitsByColourAndMergesUpwards) {
    // A wall 3 wide along x at y = 100, 5 high, with one differently coloured cell.
    const uint32_t stone = map_rgb(120, 120, 120);
    for (int x = 100; x < 103; x++)
        for (int z = 62; z >= 58; z--)
            voxel_map_set(&map, x, 100, z, stone);
    voxel_map_set(&map, 101, 100, 60, map_rgb(255, 0, 0));
    const Mesh m = mesh(6, 6, GREEDY);
    int        neg_z = 0;
    for (const Quad& q : m.quads) {
        // -Z faces lie in the plane Z = 100.
        if (q.v[2] == 100 && q.v[5] == 100 && q.v[8] == 100 && q.v[11] == 100)
            neg_z++;
    }
    // Column 100 merges up (5 high) but cannot take column 101 (red in the middle); the
    // stone above and below the red cell spans columns 101-102, the red cell and the stone
    // beside it in column 102 stay single: 5 rectangles.
    EXPECT_EQ(neg_z, 5);
    const std::vector<int16_t> left = face_coords(FACE_NEG_Z, 100, 1, 100, 1, 5, 1);
    bool                       found = false;
    for (const Quad& q : m.quads)
        found |= memcmp(q.v, left.data(), sizeof q.v) == 0;
    EXPECT_TRUE(found);
}

TEST_F(MesherMap, GreedyOfAnEmptyChunkListStillGivesTheFloorHeight) {
    const Mesh m = mesh(9, 9, GREEDY);
    EXPECT_EQ(m.height, 1);
    ASSERT_EQ(m.quads.size(), 1u);  // the whole floor of one colour
    const float f = 1.0f;
    EXPECT_EQ(m.quads[0].color(0), rgba((int)(f * 103), 64, 40, 255));
}

// ---------------------------------------------------------------------------
// Overview tile
// ---------------------------------------------------------------------------
TEST_F(MesherMap, MinimapTileHasTheGridAndTopColours) {
    voxel_map_set(&map, 70, 5, 50, map_rgb(250, 10, 20));  // chunk (4, 0)
    pillar(75, 10, 30, map_rgb(11, 22, 33));
    uint8_t tile[CHUNK_TILE_BYTES];
    ASSERT_TRUE(chunk_snapshot_take(&map, 4, 0, &snap));
    chunk_minimap_tile(&snap, tile);
    for (int ly = 0; ly < 16; ly++)
        for (int lx = 0; lx < 16; lx++) {
            const uint8_t* p = tile + (ly * 16 + lx) * 4;
            const int      x = 64 + lx, y = ly;
            uint8_t        want[4] = {103, 64, 40, 255};
            if (x % 64 == 0 || y % 64 == 0)
                want[0] = want[1] = want[2] = 255;
            else if (x == 70 && y == 5)
                want[0] = 250, want[1] = 10, want[2] = 20;
            else if (x == 75 && y == 10)
                want[0] = 11, want[1] = 22, want[2] = 33;
            EXPECT_EQ(memcmp(p, want, 4), 0) << lx << "," << ly;
        }
    // A chunk away from the grid lines has no white pixel.
    ASSERT_TRUE(chunk_snapshot_take(&map, 5, 5, &snap));
    chunk_minimap_tile(&snap, tile);
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(tile[4 * i], 103);
}

// ---------------------------------------------------------------------------
// Snapshot against the whole-map copy
// ---------------------------------------------------------------------------
static void expect_same_mesh(const Tesselator& a, int ha, const Tesselator& b, int hb, int cx, int cy) {
    ASSERT_EQ(ha, hb) << cx << "," << cy;
    ASSERT_EQ(a.quad_count, b.quad_count) << cx << "," << cy;
    ASSERT_EQ(memcmp(a.vertices, b.vertices, (size_t)a.quad_count * 24), 0) << cx << "," << cy;
    ASSERT_EQ(memcmp(a.colors, b.colors, (size_t)a.quad_count * 16), 0) << cx << "," << cy;
}

// The generator's map of a seed, decoded into map.
static bool generated_map(uint32_t seed, VoxelMap* map) {
    MapGen gen;
    mapgen_generate(&gen, seed);
    std::vector<uint8_t> vxl;
    mapgen_write_vxl(&gen, &vxl);
    return voxel_map_create(map, 512, 512, 64, vxl.data(), vxl.size());
}

TEST(MesherGeneratedMap, SnapshotMeshesEqualWholeCopyMeshes) {
    VoxelMap map;
    ASSERT_TRUE(generated_map(1, &map));
    ChunkSnapshot  snap;
    VoxelChunkCopy copy;
    Tesselator     a, b;
    tesselator_create(&a, VERTEX_SHORT, 0);
    tesselator_create(&b, VERTEX_SHORT, 0);
    uint64_t quads[3] = {};
    for (int cy = 0; cy < CHUNKS_PER_SIDE; cy++)
        for (int cx = 0; cx < CHUNKS_PER_SIDE; cx++) {
            ASSERT_TRUE(chunk_snapshot_take(&map, cx, cy, &snap));
            voxel_map_copy_chunk(&map, &copy, cx * 16, cy * 16);
            for (int kind = 0; kind < 3; kind++) {
                tesselator_clear(&a);
                tesselator_clear(&b);
                int        ha, hb;
                FaceGroups ga, gb;
                if (kind == GREEDY) {
                    ha = chunk_mesh_greedy(&snap, &a, &ga);
                    hb = chunk_mesh_greedy_from_copy(&copy, cx, cy, &b, &gb);
                } else {
                    ha = chunk_mesh_blocks(&snap, &a, kind == BLOCKS_AO, &ga);
                    hb = chunk_mesh_blocks_from_copy(&copy, cx, cy, &b, kind == BLOCKS_AO, &gb);
                }
                expect_same_mesh(a, ha, b, hb, cx, cy);
                ASSERT_EQ(memcmp(&ga, &gb, sizeof ga), 0) << cx << "," << cy;
                expect_grouped(a, ga, 0, std::to_string(cx) + "," + std::to_string(cy));
                if (HasFailure())
                    return;
                quads[kind] += a.quad_count;
            }
        }
    // The map has real surfaces. Its colours vary from block to block, so greedy merging
    // finds little to merge, but never adds quads.
    EXPECT_GT(quads[BLOCKS], 500000u);
    EXPECT_EQ(quads[BLOCKS], quads[BLOCKS_AO]);
    EXPECT_LE(quads[GREEDY], quads[BLOCKS]);
    tesselator_free(&a);
    tesselator_free(&b);
    voxel_chunk_copy_free(&copy);
    voxel_map_destroy(&map);
}

// ---------------------------------------------------------------------------
// Greedy mesher against a plain reference
// ---------------------------------------------------------------------------
// The greedy mesher written the slow, obvious way: every cell of every slice tested one by
// one, colours looked up in the snapshot's list. The real mesher takes short cuts (slices
// with nothing to merge, a colour grid cleared cell by cell); its mesh must stay this one,
// quad for quad and in the same order.
namespace {

struct ReferenceGreedy {
    const ChunkSnapshot&         s;
    std::map<uint32_t, uint32_t> colors;  // key -> 24-bit colour

    explicit ReferenceGreedy(const ChunkSnapshot& snapshot) : s(snapshot) {
        for (const MapBlock& b : s.blocks)
            colors[b.key] = b.color & 0xFFFFFF;
    }
    bool solid(int lx, int ly, int z) const {
        if (z < 0)
            return false;
        if (z >= 64)
            return true;
        return (s.columns[(ly - SNAPSHOT_Y_MIN) * SNAPSHOT_COLUMNS_X + (lx - SNAPSHOT_X_MIN)] >> z) & 1;
    }
    uint32_t color(int lx, int ly, int z) const {
        const auto it = colors.find(voxel_map_key((uint32_t)(s.cx * 16 + lx), (uint32_t)(s.cy * 16 + ly), (uint32_t)z));
        return it == colors.end() ? 0 : it->second;
    }
    bool exposed(int face, int lx, int ly, int z) const {
        if (!solid(lx, ly, z))
            return false;
        switch (face) {
        case FACE_POS_Y: return z == 0 || !solid(lx, ly, z - 1);
        case FACE_NEG_Y: return z < 63 && !solid(lx, ly, z + 1);
        case FACE_NEG_Z: return !solid(lx, ly - 1, z);
        case FACE_POS_Z: return !solid(lx, ly + 1, z);
        case FACE_NEG_X: return !solid(lx - 1, ly, z);
        default: return !solid(lx + 1, ly, z);
        }
    }
    void emit(Tesselator* t, int face, uint32_t c, int lx, int ly, int z, int sx, int sy, int sz) const {
        const float f = face == FACE_POS_Y ? 1.0f : face == FACE_NEG_Y ? 0.5f : face == FACE_NEG_Z ? 0.875f
                      : face == FACE_POS_Z ? 0.625f : 0.75f;
        tesselator_set_color(t, rgba((int)(f * (float)((c >> 16) & 0xFF)), (int)(f * (float)((c >> 8) & 0xFF)),
                                     (int)(f * (float)(c & 0xFF)), 255));
        tesselator_add_face_short(t, face, s.cx * 16 + lx, 63 - z, s.cy * 16 + ly, sx, sy, sz);
    }

    int mesh(Tesselator* t) const {
        // Side faces: (slice, lateral) -> (lx, ly); columns scanned from z = 63 upwards.
        const int sides[4] = {FACE_NEG_Z, FACE_POS_Z, FACE_NEG_X, FACE_POS_X};
        for (int face : sides) {
            const bool along_x = face == FACE_NEG_Z || face == FACE_POS_Z;
            for (int slice = 0; slice < 16; slice++) {
                bool covered[16][64] = {};
                auto at = [&](int l, int* lx, int* ly) { *lx = along_x ? l : slice, *ly = along_x ? slice : l; };
                auto open = [&](int l, int z, uint32_t c) {
                    int lx, ly;
                    at(l, &lx, &ly);
                    return !covered[l][z] && exposed(face, lx, ly, z) && color(lx, ly, z) == c;
                };
                for (int l = 0; l < 16; l++)
                    for (int z = 63; z >= 0; z--) {
                        int lx, ly;
                        at(l, &lx, &ly);
                        if (covered[l][z] || !exposed(face, lx, ly, z))
                            continue;
                        const uint32_t c = color(lx, ly, z);
                        int            h = 1;
                        while (z - h >= 0 && open(l, z - h, c))
                            h++;
                        int w = 1;
                        for (; l + w < 16; w++) {
                            bool line = true;
                            for (int k = 0; k < h && line; k++)
                                line = open(l + w, z - k, c);
                            if (!line)
                                break;
                        }
                        for (int i = 0; i < w; i++)
                            for (int k = 0; k < h; k++)
                                covered[l + i][z - k] = true;
                        emit(t, face, c, lx, ly, z, along_x ? w : 1, h, along_x ? 1 : w);
                    }
            }
        }
        for (int face : {FACE_POS_Y, FACE_NEG_Y})
            for (int z = 0; z < 64; z++) {
                bool covered[16][16] = {};
                auto open = [&](int lx, int ly, uint32_t c) {
                    return !covered[ly][lx] && exposed(face, lx, ly, z) && color(lx, ly, z) == c;
                };
                for (int ly = 0; ly < 16; ly++)
                    for (int lx = 0; lx < 16; lx++) {
                        if (covered[ly][lx] || !exposed(face, lx, ly, z))
                            continue;
                        const uint32_t c = color(lx, ly, z);
                        int            w = 1;
                        while (lx + w < 16 && open(lx + w, ly, c))
                            w++;
                        int h = 1;
                        for (; ly + h < 16; h++) {
                            bool row = true;
                            for (int i = 0; i < w && row; i++)
                                row = open(lx + i, ly + h, c);
                            if (!row)
                                break;
                        }
                        for (int j = 0; j < h; j++)
                            for (int i = 0; i < w; i++)
                                covered[ly + j][lx + i] = true;
                        emit(t, face, c, lx, ly, z, w, 1, h);
                    }
            }
        int top = -1;
        for (int ly = 0; ly < 16; ly++)
            for (int lx = 0; lx < 16; lx++)
                for (int z = 0; z < 64; z++)
                    if (solid(lx, ly, z))
                        top = std::max(top, 63 - z);
        return top + 1;
    }
};

// The real greedy mesh of the snapshot equals the reference's, quad for quad.
void expect_greedy_matches_reference(const ChunkSnapshot& s, const char* what) {
    Tesselator a, b;
    tesselator_create(&a, VERTEX_SHORT, 0);
    tesselator_create(&b, VERTEX_SHORT, 0);
    const int ha = chunk_mesh_greedy(&s, &a);
    const int hb = ReferenceGreedy(s).mesh(&b);
    EXPECT_EQ(ha, hb) << what << " chunk " << s.cx << "," << s.cy;
    EXPECT_EQ(a.quad_count, b.quad_count) << what << " chunk " << s.cx << "," << s.cy;
    if (a.quad_count == b.quad_count) {
        EXPECT_EQ(memcmp(a.vertices, b.vertices, (size_t)a.quad_count * 24), 0) << what << " " << s.cx << "," << s.cy;
        EXPECT_EQ(memcmp(a.colors, b.colors, (size_t)a.quad_count * 16), 0) << what << " " << s.cx << "," << s.cy;
    }
    tesselator_free(&a);
    tesselator_free(&b);
}

// Snapshot of chunk (cx, cy) with random solid columns (each cell solid with probability
// solid_percent, the bottom layer always) and a colour from a palette of palette_size for
// every exposed cell inside the chunk (none when palette_size is 0).
ChunkSnapshot random_snapshot(uint32_t seed, int cx, int cy, int solid_percent, int palette_size) {
    ChunkSnapshot s;
    s.cx = cx;
    s.cy = cy;
    uint32_t state = seed * 2654435761u + 1;
    auto     next = [&]() { return state = state * 1664525u + 1013904223u, state >> 8; };
    for (uint64_t& column : s.columns) {
        column = 1ull << 63;
        for (int z = 0; z < 63; z++)
            if ((int)(next() % 100) < solid_percent)
                column |= 1ull << z;
    }
    if (palette_size == 0)
        return s;
    const ReferenceGreedy cells(s);
    for (int ly = 0; ly < 16; ly++)
        for (int lx = 0; lx < 16; lx++)
            for (int z = 0; z < 64; z++) {
                bool shows = false;
                for (int face = 0; face < 6; face++)
                    shows |= cells.exposed(face, lx, ly, z);
                if (shows)
                    s.blocks.push_back(MapBlock{voxel_map_key(cx * 16 + lx, cy * 16 + ly, z),
                                                0x7F000000u | (0x203040u * (1 + next() % palette_size))});
            }
    std::sort(s.blocks.begin(), s.blocks.end(), [](const MapBlock& a, const MapBlock& b) { return a.key < b.key; });
    return s;
}

}  // namespace

TEST(MesherGreedyReference, GeneratedMapWithNoisyAndFlattenedColours) {
    VoxelMap map;
    ASSERT_TRUE(generated_map(3, &map));
    ChunkSnapshot snap;
    // Every chunk as generated (colour noise on every block: next to nothing merges), then
    // the same chunk with the noise cut off the colours (large flat areas merge).
    for (int i = 0; i < CHUNKS_PER_SIDE * CHUNKS_PER_SIDE; i += 3) {
        ASSERT_TRUE(chunk_snapshot_take(&map, i % CHUNKS_PER_SIDE, i / CHUNKS_PER_SIDE, &snap));
        expect_greedy_matches_reference(snap, "noisy");
        for (MapBlock& b : snap.blocks)
            b.color &= 0xFFC0C0C0;
        expect_greedy_matches_reference(snap, "flattened");
    }
    voxel_map_destroy(&map);
}

struct GreedyRandomCase {
    const char* what;
    int         solid_percent;
    int         palette_size;  // 0: no colour list at all
};

class MesherGreedyRandom : public ::testing::TestWithParam<GreedyRandomCase> {};

TEST_P(MesherGreedyRandom, MatchesTheReference) {
    const GreedyRandomCase c = GetParam();
    for (uint32_t seed = 1; seed <= 12; seed++)
        expect_greedy_matches_reference(random_snapshot(seed, (int)seed % 32, 7, c.solid_percent, c.palette_size),
                                        c.what);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, MesherGreedyRandom,
    ::testing::Values(GreedyRandomCase{"two colours, half solid", 50, 2},   // runs everywhere
                      GreedyRandomCase{"one colour, mostly solid", 85, 1},  // large rectangles
                      GreedyRandomCase{"many colours", 50, 4000},           // slices with no run
                      GreedyRandomCase{"sparse, three colours", 10, 3},     // slices with no face
                      GreedyRandomCase{"uncoloured", 50, 0}));

TEST(MesherGreedyReference, SliceWithoutRunsGivesOneQuadPerFace) {
    // A wall along x whose neighbouring cells all differ (a checkerboard of two colours) and
    // a checkerboard floor: no two neighbouring faces share a colour in any slice.
    ChunkSnapshot s;
    s.cx = 2;
    s.cy = 2;
    for (uint64_t& column : s.columns)
        column = 1ull << 63;
    for (int lx = 0; lx < 16; lx++)
        s.columns[(5 - SNAPSHOT_Y_MIN) * SNAPSHOT_COLUMNS_X + (lx - SNAPSHOT_X_MIN)] |= 0x7Full << 56;
    for (int ly = 0; ly < 16; ly++)
        for (int lx = 0; lx < 16; lx++)
            for (int z = 56; z < 64; z++)
                if (ly == 5 || z == 63)
                    s.blocks.push_back(MapBlock{voxel_map_key(32 + lx, 32 + ly, z),
                                                (lx + ly + z) % 2 ? 0x7F102030u : 0x7F302010u});
    std::sort(s.blocks.begin(), s.blocks.end(), [](const MapBlock& a, const MapBlock& b) { return a.key < b.key; });
    expect_greedy_matches_reference(s, "checkerboard");
    Tesselator t;
    tesselator_create(&t, VERTEX_SHORT, 0);
    chunk_mesh_greedy(&s, &t);
    // The floor shows 15 x 16 tops, the wall 16 tops and 16 x 7 faces on each of its two
    // long sides and 7 on each end.
    EXPECT_EQ(t.quad_count, 15u * 16u + 16u + 2u * 16u * 7u + 2u * 7u);
    tesselator_free(&t);
}

TEST(MesherGreedyReference, ColoursOfAnEarlierChunkDoNotLeakIntoTheNext) {
    // The mesher keeps its colour grid from job to job. A chunk full of colours, then the same
    // solid cells with hardly any listed: the second mesh must show colour 0 where nothing is
    // listed, not what the first chunk left behind.
    const ChunkSnapshot full = random_snapshot(99, 4, 4, 60, 5);
    expect_greedy_matches_reference(full, "full");
    ChunkSnapshot partly = full;
    partly.blocks.resize(partly.blocks.size() / 7);
    expect_greedy_matches_reference(partly, "partly listed");
    ChunkSnapshot none = full;
    none.blocks.clear();
    expect_greedy_matches_reference(none, "unlisted");
    expect_greedy_matches_reference(full, "full again");
}
