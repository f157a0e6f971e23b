// The chunk meshers on small hand-built maps (face exposure, sun shadow, ambient occlusion,
// greedy merging, the overview tile) and, over a whole generated map, the small snapshot
// against a copy of the whole bit array. The greedy mesh is checked against the per-block
// one: the same faces in the same colours, never more quads, and no T-junctions, within a
// chunk and across chunk borders.
#include "mesh_check.h"
#include "world/mapgen.h"
#include "mesh/mesher.h"
#include "world/voxel_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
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

enum MeshKind { BLOCKS, BLOCKS_AO, GREEDY, GREEDY_AO };

bool is_greedy(MeshKind kind) { return kind == GREEDY || kind == GREEDY_AO; }
bool has_ao(MeshKind kind) { return kind == BLOCKS_AO || kind == GREEDY_AO; }

// Meshes s into t (appending) by kind; returns the height.
int mesh_into(const ChunkSnapshot& s, MeshKind kind, Tesselator* t, FaceGroups* groups = nullptr) {
    return is_greedy(kind) ? chunk_mesh_greedy(&s, t, has_ao(kind), groups)
                           : chunk_mesh_blocks(&s, t, has_ao(kind), groups);
}

Mesh mesh_of(const ChunkSnapshot& s, MeshKind kind) {
    Tesselator t;
    tesselator_create(&t, VERTEX_SHORT, 0);
    Mesh m;
    m.height = mesh_into(s, kind, &t);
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

// The direction a quad faces, from the winding of the triangles it is drawn as (0 1 3 and
// 1 2 3; a greedy quad may have three vertices in a line, or repeat its last one):
// (b - a) x (c - a) points outwards. -1 if neither triangle has an area.
int quad_face(const int16_t* v) {
    static const int SPLIT[2][3] = {{0, 1, 3}, {1, 2, 3}};
    for (const auto& tri : SPLIT) {
        const int16_t* a = v + 3 * tri[0];
        const int16_t* b = v + 3 * tri[1];
        const int16_t* c = v + 3 * tri[2];
        const int      e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const int      e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const int n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        for (int axis = 0; axis < 3; axis++)
            if (n[axis] != 0)
                return 2 * axis + (n[axis] > 0 ? 1 : 0);
    }
    return -1;
}

int mesh_with_groups(const ChunkSnapshot& s, MeshKind kind, Tesselator* t, FaceGroups* groups) {
    return mesh_into(s, kind, t, groups);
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
        // Greedy: the floor's tops in one rectangle, cut at every block of the chunk's
        // border (64 vertices: 62 triangles, 31 quads), the bar's faces merged along x.
        {GREEDY, {2, 2, 2, 33, 2, 2}},
        {GREEDY_AO, {2, 2, 2, 33, 2, 2}},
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
namespace {

// The greedy mesh of snapshot s (with occlusion or not) against the per-block one: the same
// faces in the same colours, no more quads; returns the greedy mesh's quad count.
uint32_t expect_greedy_like_blocks(const ChunkSnapshot& s, bool ao, const std::string& what) {
    Tesselator blocks, greedy;
    tesselator_create(&blocks, VERTEX_SHORT, 0);
    tesselator_create(&greedy, VERTEX_SHORT, 0);
    const int hb = chunk_mesh_blocks(&s, &blocks, ao);
    const int hg = chunk_mesh_greedy(&s, &greedy, ao);
    const std::string where = what + (ao ? " with occlusion" : "") + ", chunk " + std::to_string(s.cx) + "," +
                              std::to_string(s.cy);
    EXPECT_EQ(hg, hb) << where;
    EXPECT_EQ(mesh_check_same_surface(blocks, greedy), "") << where;
    EXPECT_EQ(mesh_check_watertight({&greedy}), "") << where;
    EXPECT_LE(greedy.quad_count, blocks.quad_count) << where;
    const uint32_t quads = greedy.quad_count;
    tesselator_free(&blocks);
    tesselator_free(&greedy);
    return quads;
}

// The greedy meshes of the chunks cx0 .. cx0 + n - 1 by cy0 .. cy0 + n - 1 of map, side by
// side: no T-junction across their borders either.
void expect_greedy_watertight_across(const VoxelMap& map, int cx0, int cy0, int n, bool ao, const std::string& what) {
    std::vector<Tesselator>        meshes((size_t)(n * n));
    std::vector<const Tesselator*> all;
    ChunkSnapshot                  s;
    for (int i = 0; i < n * n; i++) {
        tesselator_create(&meshes[i], VERTEX_SHORT, 0);
        ASSERT_TRUE(chunk_snapshot_take(&map, cx0 + i % n, cy0 + i / n, &s));
        chunk_mesh_greedy(&s, &meshes[i], ao);
        all.push_back(&meshes[i]);
    }
    EXPECT_EQ(mesh_check_watertight(all), "") << what << (ao ? " with occlusion" : "");
    for (Tesselator& t : meshes)
        tesselator_free(&t);
}

// Quads of m whose four corners lie in the plane of render axis `axis` at `at`.
int quads_in_plane(const Mesh& m, int axis, int at) {
    int n = 0;
    for (const Quad& q : m.quads)
        n += q.v[axis] == at && q.v[3 + axis] == at && q.v[6 + axis] == at && q.v[9 + axis] == at;
    return n;
}

}  // namespace

TEST_F(MesherMap, GreedyMergesAFlatAreaIntoOneQuad) {
    const uint32_t color = map_rgb(40, 200, 120);
    for (int y = 4; y < 8; y++)
        for (int x = 4; x < 8; x++)
            voxel_map_set(&map, x, y, 62, color);
    const Mesh m = mesh(0, 0, GREEDY);
    EXPECT_EQ(m.height, 2);
    // The platform's top: one quad (nothing else has a corner on its edges).
    const std::vector<int16_t> top = face_coords(FACE_POS_Y, 4, 1, 4, 4, 1, 4);
    int                        found = 0;
    for (const Quad& q : m.quads)
        if (memcmp(q.v, top.data(), sizeof q.v) == 0) {
            found++;
            EXPECT_EQ(q.color(0), rgba(40, 200, 120, 255));
        }
    EXPECT_EQ(found, 1);
    // Each side is a rectangle 4 x 1 whose foot meets the corners of the floor's rectangles
    // at the platform's corners only: one quad each.
    for (const auto& [face, x, z] : {std::tuple{FACE_NEG_Z, 4, 4}, std::tuple{FACE_POS_Z, 4, 7},
                                     std::tuple{FACE_NEG_X, 4, 4}, std::tuple{FACE_POS_X, 7, 4}}) {
        const bool along_x = face == FACE_NEG_Z || face == FACE_POS_Z;
        const std::vector<int16_t> side = face_coords(face, x, 1, z, along_x ? 4 : 1, 1, along_x ? 1 : 4);
        int                        n = 0;
        for (const Quad& q : m.quads)
            n += memcmp(q.v, side.data(), sizeof q.v) == 0;
        EXPECT_EQ(n, 1) << face;
    }
    expect_greedy_like_blocks(snap, false, "a platform");
    EXPECT_LT(m.quads.size(), mesh(0, 0, BLOCKS).quads.size());
}

TEST_F(MesherMap, GreedySplitsByColourAndMergesUpwards) {
    // A wall 3 wide along x at y = 100, 5 high, with one differently coloured cell.
    const uint32_t stone = map_rgb(120, 120, 120);
    for (int x = 100; x < 103; x++)
        for (int z = 62; z >= 58; z--)
            voxel_map_set(&map, x, 100, z, stone);
    voxel_map_set(&map, 101, 100, 60, map_rgb(255, 0, 0));
    // Column 100 merges up (5 high) but cannot take column 101 (red in the middle); the
    // stone above and below the red cell spans columns 101-102, the red cell and the stone
    // beside it in column 102 stay single: 5 rectangles. The corners of the red cell and of
    // the rectangles beside it lie on the edges of the larger rectangles: column 100's right
    // edge takes two (render Y 3 and 4), the edges of the 2 x 2 rectangles above and below
    // the red cell one each (x 102): two quads each, 8 quads where the per-block mesh has 15.
    EXPECT_EQ(quads_in_plane(mesh(6, 6, BLOCKS), 2, 100), 15);
    EXPECT_EQ(quads_in_plane(mesh(6, 6, GREEDY), 2, 100), 8);
    expect_greedy_like_blocks(snap, false, "a wall");
    expect_greedy_like_blocks(snap, true, "a wall");
}

TEST_F(MesherMap, GreedyOfAFloorCutsItAtTheChunkBorder) {
    // One rectangle, with a vertex at every block of its edges (the faces of the next chunk
    // may have a corner at any of them): 64 vertices, 62 triangles, 31 quads.
    const Mesh m = mesh(9, 9, GREEDY);
    EXPECT_EQ(m.height, 1);
    ASSERT_EQ(m.quads.size(), 31u);
    for (const Quad& q : m.quads)
        for (int v = 0; v < 4; v++)
            EXPECT_EQ(q.color(v), rgba(103, 64, 40, 255));
    expect_greedy_like_blocks(snap, false, "the floor");
}

// Small maps that make T-junctions: their greedy meshes, alone and side by side across the
// chunk borders they straddle.
struct TJunctionScene {
    const char* name;
    void (*build)(VoxelMap* map);
};

class MesherTJunction : public MesherMap, public ::testing::WithParamInterface<TJunctionScene> {};

TEST_P(MesherTJunction, GreedyIsWatertightAndLooksLikePerBlock) {
    GetParam().build(&map);
    for (bool ao : {false, true}) {
        uint32_t blocks = 0, greedy = 0;
        for (int cy = 5; cy <= 6; cy++)
            for (int cx = 5; cx <= 6; cx++) {
                ASSERT_TRUE(chunk_snapshot_take(&map, cx, cy, &snap));
                greedy += expect_greedy_like_blocks(snap, ao, GetParam().name);
                blocks += (uint32_t)mesh_of(snap, ao ? BLOCKS_AO : BLOCKS).quads.size();
            }
        expect_greedy_watertight_across(map, 5, 5, 2, ao, GetParam().name);
        EXPECT_LT(greedy, blocks) << GetParam().name << (ao ? " with occlusion" : "");
    }
}

// All around the corner of chunks (5, 5) to (6, 6), x and y 96.
INSTANTIATE_TEST_SUITE_P(
    Scenes, MesherTJunction,
    ::testing::Values(
        // A long flat top meeting a stepped edge: a platform 20 long at z 55 across the chunk
        // border, a staircase of one colour climbing beside it along x.
        TJunctionScene{"a long top beside steps",
                       [](VoxelMap* m) {
                           for (int x = 86; x < 106; x++)
                               for (int y = 90; y < 94; y++)
                                   for (int z = 55; z < 63; z++)
                                       voxel_map_set(m, x, y, z, map_rgb(90, 140, 60));
                           for (int x = 86; x < 106; x++)
                               for (int z = 62; z >= 62 - (x - 86) / 3 && z >= 55; z--)
                                   voxel_map_set(m, x, 94, z, map_rgb(150, 150, 150));
                       }},
        // A long wall next to short columns of other colours, either side of it.
        TJunctionScene{"a long wall beside short columns",
                       [](VoxelMap* m) {
                           for (int x = 88; x < 104; x++)
                               for (int z = 54; z < 63; z++)
                                   voxel_map_set(m, x, 98, z, map_rgb(170, 160, 150));
                           for (int x = 88; x < 104; x += 2)
                               for (int z = 62; z >= 62 - (x / 2) % 4; z--) {
                                   voxel_map_set(m, x, 97, z, map_rgb(40 + x, 60, 60));
                                   voxel_map_set(m, x + 1, 99, z, map_rgb(60, 40 + x, 60));
                               }
                       }},
        // Overhangs: a roof slab on pillars over the border, a ledge under it and a lower slab
        // whose bottom faces meet the pillars.
        TJunctionScene{"overhangs",
                       [](VoxelMap* m) {
                           for (int x = 88; x < 104; x++)
                               for (int y = 88; y < 104; y++) {
                                   voxel_map_set(m, x, y, 50, map_rgb(120, 100, 80));
                                   if (x < 96 && y >= 92 && y < 100)
                                       voxel_map_set(m, x, y, 56, map_rgb(120, 100, 80));
                               }
                           for (int x : {90, 95, 96, 101})
                               for (int y : {90, 97, 101})
                                   for (int z = 51; z < 63; z++)
                                       voxel_map_set(m, x, y, z, map_rgb(80, 80, 90));
                       }}),
    [](const ::testing::TestParamInfo<TJunctionScene>& i) {
        std::string n = i.param.name;
        for (char& c : n)
            c = isalnum((unsigned char)c) ? c : '_';
        return n;
    });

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
    uint64_t quads[4] = {};
    for (int cy = 0; cy < CHUNKS_PER_SIDE; cy++)
        for (int cx = 0; cx < CHUNKS_PER_SIDE; cx++) {
            ASSERT_TRUE(chunk_snapshot_take(&map, cx, cy, &snap));
            voxel_map_copy_chunk(&map, &copy, cx * 16, cy * 16);
            for (MeshKind kind : {BLOCKS, BLOCKS_AO, GREEDY, GREEDY_AO}) {
                tesselator_clear(&a);
                tesselator_clear(&b);
                int        ha, hb;
                FaceGroups ga, gb;
                if (is_greedy(kind)) {
                    ha = chunk_mesh_greedy(&snap, &a, has_ao(kind), &ga);
                    hb = chunk_mesh_greedy_from_copy(&copy, cx, cy, &b, has_ao(kind), &gb);
                } else {
                    ha = chunk_mesh_blocks(&snap, &a, has_ao(kind), &ga);
                    hb = chunk_mesh_blocks_from_copy(&copy, cx, cy, &b, has_ao(kind), &gb);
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
    EXPECT_LE(quads[GREEDY_AO], quads[BLOCKS_AO]);
    tesselator_free(&a);
    tesselator_free(&b);
    voxel_chunk_copy_free(&copy);
    voxel_map_destroy(&map);
}

// ---------------------------------------------------------------------------
// Greedy mesher against the per-block one
// ---------------------------------------------------------------------------
namespace {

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
    auto solid = [&](int lx, int ly, int z) {
        return z < 0 ? false : z >= 64 ? true
                                       : (s.columns[(ly - SNAPSHOT_Y_MIN) * SNAPSHOT_COLUMNS_X + (lx - SNAPSHOT_X_MIN)] >> z) & 1;
    };
    for (int ly = 0; ly < 16; ly++)
        for (int lx = 0; lx < 16; lx++)
            for (int z = 0; z < 64; z++) {
                const bool shows = solid(lx, ly, z) && (z == 0 || !solid(lx, ly, z - 1) || !solid(lx, ly, z + 1) ||
                                                        !solid(lx - 1, ly, z) || !solid(lx + 1, ly, z) ||
                                                        !solid(lx, ly - 1, z) || !solid(lx, ly + 1, z));
                if (shows)
                    s.blocks.push_back(MapBlock{voxel_map_key(cx * 16 + lx, cy * 16 + ly, z),
                                                0x7F000000u | (0x203040u * (1 + next() % palette_size))});
            }
    std::sort(s.blocks.begin(), s.blocks.end(), [](const MapBlock& a, const MapBlock& b) { return a.key < b.key; });
    return s;
}

}  // namespace

TEST(MesherGreedy, GeneratedMapWithNoisyAndFlattenedColours) {
    VoxelMap map;
    ASSERT_TRUE(generated_map(3, &map));
    ChunkSnapshot snap;
    // Every third chunk as generated (colour noise on every block: next to nothing merges),
    // then the same chunk with the noise cut off the colours (many areas merge).
    uint32_t noisy = 0, flattened = 0, blocks = 0;
    for (int i = 0; i < CHUNKS_PER_SIDE * CHUNKS_PER_SIDE; i += 3) {
        ASSERT_TRUE(chunk_snapshot_take(&map, i % CHUNKS_PER_SIDE, i / CHUNKS_PER_SIDE, &snap));
        blocks += (uint32_t)mesh_of(snap, BLOCKS).quads.size();
        for (bool ao : {false, true})
            noisy += expect_greedy_like_blocks(snap, ao, "noisy") * !ao;
        for (MapBlock& b : snap.blocks)
            b.color &= 0xFFC0C0C0;
        for (bool ao : {false, true})
            flattened += expect_greedy_like_blocks(snap, ao, "flattened") * !ao;
        if (HasFailure())
            break;
    }
    EXPECT_LE(noisy, blocks);
    EXPECT_LT(flattened, blocks * 9 / 10);
    voxel_map_destroy(&map);
}

// Windows of chunks of the generated map, side by side: watertight across their borders.
TEST(MesherGreedy, GeneratedMapIsWatertightAcrossChunks) {
    VoxelMap map;
    ASSERT_TRUE(generated_map(3, &map));
    for (bool ao : {false, true}) {
        expect_greedy_watertight_across(map, 14, 14, 3, ao, "noisy");
        expect_greedy_watertight_across(map, 3, 25, 2, ao, "noisy");
    }
    mapgen_flatten_colors(&map);
    for (bool ao : {false, true}) {
        expect_greedy_watertight_across(map, 14, 14, 3, ao, "flattened");
        expect_greedy_watertight_across(map, 3, 25, 2, ao, "flattened");
    }
    voxel_map_destroy(&map);
}

struct GreedyRandomCase {
    const char* what;
    int         solid_percent;
    int         palette_size;  // 0: no colour list at all
};

class MesherGreedyRandom : public ::testing::TestWithParam<GreedyRandomCase> {};

TEST_P(MesherGreedyRandom, LooksLikePerBlock) {
    const GreedyRandomCase c = GetParam();
    for (uint32_t seed = 1; seed <= 12; seed++)
        for (bool ao : {false, true})
            expect_greedy_like_blocks(random_snapshot(seed, (int)seed % 32, 7, c.solid_percent, c.palette_size), ao,
                                      c.what);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, MesherGreedyRandom,
    ::testing::Values(GreedyRandomCase{"two colours, half solid", 50, 2},   // runs everywhere
                      GreedyRandomCase{"one colour, mostly solid", 85, 1},  // large rectangles
                      GreedyRandomCase{"many colours", 50, 4000},           // slices with no run
                      GreedyRandomCase{"sparse, three colours", 10, 3},     // slices with no face
                      GreedyRandomCase{"uncoloured", 50, 0}));              // nothing listed, nothing drawn

TEST(MesherGreedy, SliceWithoutRunsGivesOneQuadPerFace) {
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
    // The floor shows 15 x 16 tops, the wall 16 tops and 16 x 7 faces on each of its two
    // long sides and 7 on each end: as many quads as the per-block mesh.
    EXPECT_EQ(expect_greedy_like_blocks(s, false, "checkerboard"), 15u * 16u + 16u + 2u * 16u * 7u + 2u * 7u);
}

TEST(MesherGreedy, ColoursOfAnEarlierChunkDoNotLeakIntoTheNext) {
    // The mesher keeps its colour grid from job to job. A chunk full of colours, then the same
    // solid cells with fewer listed: the second mesh must show only what is listed, in its
    // own colours, not what the first chunk left behind.
    const ChunkSnapshot full = random_snapshot(99, 4, 4, 60, 5);
    expect_greedy_like_blocks(full, false, "full");
    ChunkSnapshot partly = full;
    partly.blocks.resize(partly.blocks.size() / 7);
    expect_greedy_like_blocks(partly, false, "partly listed");
    ChunkSnapshot none = full;
    none.blocks.clear();
    EXPECT_EQ(expect_greedy_like_blocks(none, false, "unlisted"), 0u);
    expect_greedy_like_blocks(full, false, "full again");
}
