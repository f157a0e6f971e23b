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
