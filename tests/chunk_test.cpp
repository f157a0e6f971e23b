// The chunk dirty set: which chunks a block change marks; the face groups that can face an
// eye; the mesh split into 16-high parts; the solid runs of a chunk's columns.
#include "mesh/chunk.h"
#include "base/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <utility>

// Returns the chunks marked by one block change at height 40. The first take throws away marks
// left by earlier calls, and the array has room for every chunk of the map, so neither take can be
// cut short. The set drops order and duplicates. The ambient occlusion setting stays changed
// afterwards, so the caller has to put it back.
static std::set<std::pair<int, int>> marked_by(int x, int y, int ambient_occlusion) {
    settings.ambient_occlusion = ambient_occlusion;
    ChunkJob jobs[CHUNKS_PER_SIDE * CHUNKS_PER_SIDE];
    chunk_take_dirty(jobs, CHUNKS_PER_SIDE * CHUNKS_PER_SIDE);  // start empty
    chunk_block_update(x, y, 40);
    uint32_t                      n = chunk_take_dirty(jobs, CHUNKS_PER_SIDE * CHUNKS_PER_SIDE);
    std::set<std::pair<int, int>> out;
    for (uint32_t i = 0; i < n; i++)
        out.insert({jobs[i].cx, jobs[i].cy});
    return out;
}

TEST(ChunkDirty, BlockChangesMarkTheChunksTheyTouch) {
    using S = std::set<std::pair<int, int>>;
    // A chunk is 16 blocks wide, and a block on its edge also marks the neighbour it touches.
    // Block (16, 32) is the low corner of chunk (1, 2), so it marks (0, 2) and (1, 1), and with
    // ambient occlusion the diagonal (0, 1) too. Neighbours wrap round the map: x = 511 lies in
    // chunk 31 and also marks chunk 0.
    struct Case {
        int x, y, ao;
        S   want;
    } cases[] = {
        {5, 5, 0, {{0, 0}}},
        {5, 5, 1, {{0, 0}}},
        {0, 5, 0, {{0, 0}, {31, 0}}},              // the opposite edge of the map
        {5, 0, 0, {{0, 0}, {0, 31}}},
        {0, 0, 1, {{0, 0}, {31, 0}, {0, 31}}},     // wrap cases take no diagonal
        {15, 15, 1, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {15, 15, 0, {{0, 0}, {1, 0}, {0, 1}}},
        {16, 32, 1, {{1, 2}, {0, 2}, {1, 1}, {0, 1}}},
        {511, 511, 1, {{31, 31}, {0, 31}, {31, 0}}},
        {511, 100, 0, {{31, 6}, {0, 6}}},
        {496, 20, 0, {{31, 1}, {30, 1}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(marked_by(c.x, c.y, c.ao), c.want) << c.x << "," << c.y << " ao " << c.ao;
    // Only neighbours wrap. A block outside the map marks nothing, so -1 is not taken for 511.
    EXPECT_TRUE(marked_by(-1, 5, 0).empty());
    EXPECT_TRUE(marked_by(5, 512, 0).empty());
    settings.ambient_occlusion = 0;
}

TEST(ChunkDirty, MarksAreKeptOncePerChunkUntilTaken) {
    ChunkJob jobs[CHUNKS_PER_SIDE * CHUNKS_PER_SIDE];
    chunk_take_dirty(jobs, CHUNKS_PER_SIDE * CHUNKS_PER_SIDE);
    // x runs from 40 to 44 with y at 40, all inside chunk (2, 2) and off its edges, so a hundred
    // changes leave one mark. Block (200, 300) adds chunk (12, 18), which makes two.
    for (int i = 0; i < 100; i++)
        chunk_block_update(40 + i % 5, 40, i % 64);
    chunk_block_update(200, 300, 0);
    EXPECT_EQ(chunk_take_dirty(jobs, CHUNKS_PER_SIDE * CHUNKS_PER_SIDE), 2u);
    EXPECT_EQ(chunk_take_dirty(jobs, CHUNKS_PER_SIDE * CHUNKS_PER_SIDE), 0u);
}

// Which face groups of a chunk can face the eye: chunk (2, 3) spans render x 32 .. 48 and
// z 48 .. 64, 20 high; a copy drawn one map width away (ox, oz) spans 512 more.
TEST(ChunkFacing, GroupsThatCanFaceTheEye) {
    const uint32_t NX = 1u << FACE_NEG_X, PX = 1u << FACE_POS_X, NY = 1u << FACE_NEG_Y, PY = 1u << FACE_POS_Y;
    const uint32_t NZ = 1u << FACE_NEG_Z, PZ = 1u << FACE_POS_Z, ALL = 0x3F;
    const struct {
        const char* name;
        int         ox, oz;
        float       x, y, z;
        uint32_t    want;
    } cases[] = {
        {"inside the span, below the top", 0, 0, 40.0f, 10.0f, 56.0f, ALL},
        {"inside the span, above the top", 0, 0, 40.0f, 30.0f, 56.0f, ALL & ~NY},
        {"at the top exactly", 0, 0, 40.0f, 20.0f, 56.0f, ALL & ~NY},
        {"just below the top", 0, 0, 40.0f, 19.9f, 56.0f, ALL},
        {"left of it (-x)", 0, 0, 10.0f, 10.0f, 56.0f, ALL & ~PX},
        {"on its -x edge", 0, 0, 32.0f, 10.0f, 56.0f, ALL & ~PX},
        {"just inside its -x edge", 0, 0, 32.01f, 10.0f, 56.0f, ALL},
        {"right of it (+x)", 0, 0, 60.0f, 10.0f, 56.0f, ALL & ~NX},
        {"on its +x edge", 0, 0, 48.0f, 10.0f, 56.0f, ALL & ~NX},
        {"before it (-z)", 0, 0, 40.0f, 10.0f, 20.0f, ALL & ~PZ},
        {"behind it (+z)", 0, 0, 40.0f, 10.0f, 70.0f, ALL & ~NZ},
        {"diagonal, above", 0, 0, 0.0f, 40.0f, 0.0f, NX | PY | NZ},
        {"below the map", 0, 0, 40.0f, -1.0f, 56.0f, NX | PX | NY | NZ | PZ},
        {"on the map's floor", 0, 0, 40.0f, 0.0f, 56.0f, NX | PX | NY | NZ | PZ},
        // The copy one width to the +x side spans x 544 .. 560; one to -x, -480 .. -464.
        {"copy at +x, eye left of it", 1, 0, 500.0f, 10.0f, 56.0f, ALL & ~PX},
        {"copy at +x, eye in its span", 1, 0, 550.0f, 10.0f, 56.0f, ALL},
        {"copy at -x, eye right of it", -1, 0, 10.0f, 10.0f, 56.0f, ALL & ~NX},
        {"copy at +z, eye before it", 0, 1, 40.0f, 10.0f, 500.0f, ALL & ~PZ},
        {"copy at -z, eye behind it", 0, -1, 40.0f, 10.0f, 10.0f, ALL & ~NZ},
        {"copy at -x -z, eye past both", -1, -1, 10.0f, 30.0f, 10.0f, PX | PY | PZ},
        // Without the offset the same eye would be inside the chunk's own span in x.
        {"copy at +x, eye in the original's span", 1, 0, 40.0f, 10.0f, 56.0f, ALL & ~PX},
    };
    // The box of chunk (2, 3) with blocks up to render height 20.
    ChunkBounds box;
    box.lo[0] = 32, box.lo[1] = 0, box.lo[2] = 48;
    box.hi[0] = 48, box.hi[1] = 20, box.hi[2] = 64;
    for (const auto& c : cases)
        EXPECT_EQ(chunk_facing_groups(box, c.ox, c.oz, c.x, c.y, c.z), c.want) << c.name;
}

// Quads of every face direction at heights in every part (and one spanning two parts): each
// lands in the part of its lowest corner, the parts' groups lie one after the other in the
// mesher's order of directions, nothing is lost or changed, the bounds hold every vertex.
TEST(ChunkParts, QuadsGoToThePartOfTheirLowestCorner) {
    Tesselator mesh;
    tesselator_create(&mesh, VERTEX_SHORT, 0);
    FaceGroups groups;
    const int  order[6] = {FACE_NEG_Z, FACE_POS_Z, FACE_NEG_X, FACE_POS_X, FACE_POS_Y, FACE_NEG_Y};
    const int  heights[] = {0, 15, 16, 40, 63, 14};
    for (const int f : order) {
        groups.first[f] = mesh.quad_count;
        for (const int y : heights) {
            tesselator_set_color(&mesh, rgba((uint32_t)f, (uint32_t)y, 7, 255));
            tesselator_add_face_short(&mesh, f, 32 + y % 16, y, 48 + f, 1, y == 14 ? 5 : 1, 1);  // 14..19 spans two
        }
        groups.count[f] = mesh.quad_count - groups.first[f];
    }
    Tesselator out;
    ChunkPart  parts[CHUNK_PARTS];
    chunk_split_parts(&mesh, &groups, &out, parts);
    ASSERT_EQ(out.quad_count, mesh.quad_count);
    // Every quad of the input is in the output once, vertices and colours alike.
    std::multiset<std::array<uint8_t, 40>> in_quads, out_quads;
    for (uint32_t q = 0; q < mesh.quad_count; q++) {
        std::array<uint8_t, 40> a{}, b{};
        memcpy(a.data(), (const int16_t*)mesh.vertices + 12 * q, 24);
        memcpy(a.data() + 24, mesh.colors + 16 * q, 16);
        memcpy(b.data(), (const int16_t*)out.vertices + 12 * q, 24);
        memcpy(b.data() + 24, out.colors + 16 * q, 16);
        in_quads.insert(a);
        out_quads.insert(b);
    }
    EXPECT_EQ(in_quads, out_quads);
    const int16_t* v = (const int16_t*)out.vertices;
    uint32_t       next = 0;
    for (int p = 0; p < CHUNK_PARTS; p++) {
        uint32_t quads = 0;
        for (const int f : order) {
            EXPECT_EQ(parts[p].groups.first[f], next) << p << " " << f;
            for (uint32_t q = parts[p].groups.first[f]; q < parts[p].groups.first[f] + parts[p].groups.count[f]; q++) {
                const int16_t* c = v + 12 * q;
                EXPECT_EQ(std::min(std::min({c[1], c[4], c[7], c[10]}) / CHUNK_PART_HEIGHT, CHUNK_PARTS - 1), p);
                EXPECT_EQ(out.colors[16 * q], f) << "a quad keeps its direction's group";
                for (int k = 0; k < 4; k++)
                    for (int a = 0; a < 3; a++) {
                        EXPECT_GE(c[3 * k + a], parts[p].bounds.lo[a]);
                        EXPECT_LE(c[3 * k + a], parts[p].bounds.hi[a]);
                    }
            }
            next += parts[p].groups.count[f];
            quads += parts[p].groups.count[f];
        }
        EXPECT_EQ(parts[p].quads, quads);
    }
    // Blocks at 0, 15 and 14 (up to 19) in the first part, 16 in the second, 40 in the third,
    // 63 in the last: three, one, one and one quads of each direction, but the top faces of
    // the blocks at 15 and 14 lie at 16 and 19, in the second part.
    EXPECT_EQ(parts[0].quads, 16u);
    EXPECT_EQ(parts[1].quads, 8u);
    EXPECT_EQ(parts[2].quads, 6u);
    EXPECT_EQ(parts[3].quads, 6u);
    EXPECT_EQ(parts[0].bounds.hi[1], 19) << "the quad from 14 to 19 stretches its part's box";
    EXPECT_EQ(parts[3].bounds.lo[1], 63);
    tesselator_free(&mesh);
    tesselator_free(&out);
    // An empty mesh gives empty parts.
    Tesselator empty, empty_out;
    tesselator_create(&empty, VERTEX_SHORT, 0);
    chunk_split_parts(&empty, &groups, &empty_out, parts);
    for (const ChunkPart& p : parts) {
        EXPECT_EQ(p.quads, 0u);
        EXPECT_GT(p.bounds.lo[0], p.bounds.hi[0]);
    }
    tesselator_free(&empty);
    tesselator_free(&empty_out);
}

// Column runs in render Y: the run on the floor and the topmost one.
TEST(ChunkParts, ColumnRunsFromTheSnapshot) {
    ChunkSnapshot snapshot;
    auto column = [&](int lx, int ly) -> uint64_t& {
        return snapshot.columns[(ly - SNAPSHOT_Y_MIN) * SNAPSHOT_COLUMNS_X + (lx - SNAPSHOT_X_MIN)];
    };
    auto cells = [](int from, int to) {  // map z from .. to, inclusive
        uint64_t bits = 0;
        for (int z = from; z <= to; z++)
            bits |= 1ull << z;
        return bits;
    };
    column(0, 0) = cells(40, 63);                   // solid from the floor to render Y 23
    column(1, 0) = cells(60, 63) | cells(45, 49);   // a cave: floor run 4 high, roof Y 14..18
    column(2, 0) = cells(10, 12);                   // floating: no floor run
    column(3, 0) = cells(0, 63);                    // solid to the top of the map
    column(4, 0) = cells(63, 63) | cells(30, 31) | cells(20, 22);  // three runs: the top one counts
    ChunkColumnRuns runs[CHUNK_SIZE * CHUNK_SIZE];
    chunk_column_runs(&snapshot, runs);
    const std::tuple<int, int, int> want[] = {{24, 0, 24}, {4, 14, 19}, {0, 51, 54}, {64, 0, 64}, {1, 41, 44}, {0, 0, 0}};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(std::make_tuple((int)runs[i].floor, (int)runs[i].top_lo, (int)runs[i].top_hi), want[i]) << i;
}
