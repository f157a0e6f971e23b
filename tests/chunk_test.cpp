// The chunk dirty set: which chunks a block change marks.
#include "mesh/chunk.h"
#include "base/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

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
    EXPECT_TRUE(marked_by(-1, 5, 0).empty());
    EXPECT_TRUE(marked_by(5, 512, 0).empty());
    settings.ambient_occlusion = 0;
}

TEST(ChunkDirty, MarksAreKeptOncePerChunkUntilTaken) {
    ChunkJob jobs[CHUNKS_PER_SIDE * CHUNKS_PER_SIDE];
    chunk_take_dirty(jobs, CHUNKS_PER_SIDE * CHUNKS_PER_SIDE);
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
