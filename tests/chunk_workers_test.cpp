// The chunk queues and workers: pool size, the rebuild order, moving dirty chunks into the
// job queue, and real workers meshing the global map.
#include "mesh/chunk.h"
#include "base/settings.h"
#include "world/map.h"
#include "mesh/mesher.h"
#include "test_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace {

// Queues without workers, created once per process.
void queues_only() {
    static bool started = false;
    if (!started) {
        chunk_system_start(0);
        started = true;
    }
}

std::vector<ChunkJob> drain_jobs() {
    std::vector<ChunkJob> jobs;
    ChunkJob              job;
    while (channel_try_take(chunk_queues.jobs, &job))
        jobs.push_back(job);
    return jobs;
}

}  // namespace

TEST(ChunkWorkers, PoolSizeFromTheProcessorCount) {
    const int cases[][2] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {8, 4}, {15, 7}, {32, 16}, {33, 16}, {128, 16}};
    for (const auto& c : cases)
        EXPECT_EQ(chunk_worker_count(c[0]), c[1]) << c[0];
}

TEST(ChunkQueues, RecordsStartWithoutMesh) {
    queues_only();
    for (int i = 0; i < CHUNKS_PER_SIDE * CHUNKS_PER_SIDE; i++) {
        EXPECT_EQ(chunks[i].cx, i % CHUNKS_PER_SIDE);
        EXPECT_EQ(chunks[i].cy, i / CHUNKS_PER_SIDE);
        EXPECT_EQ(chunks[i].height, 1);
        EXPECT_EQ(chunks[i].created, 0);
    }
}

TEST(ChunkQueues, RebuildQueuesRingsFromTheCentre) {
    queues_only();
    channel_put(chunk_queues.jobs, ChunkJob{3, 3});  // dropped by the rebuild
    chunk_rebuild_all();
    const std::vector<ChunkJob> jobs = drain_jobs();
    ASSERT_EQ(jobs.size(), (size_t)CHUNK_REBUILD_JOBS);
    const int first[][2] = {{15, 15}, {15, 16}, {15, 15}, {16, 15}, {16, 15}, {16, 16}, {15, 16}, {16, 16}};
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(jobs[i].cx, first[i][0]) << i;
        EXPECT_EQ(jobs[i].cy, first[i][1]) << i;
    }
    // Every chunk once, the four corners of every ring twice; rings never move inwards.
    std::map<std::pair<int, int>, int> seen;
    int                                ring = 0;
    for (const ChunkJob& j : jobs) {
        seen[{j.cx, j.cy}]++;
        const int r = std::max(std::max(15 - j.cx, j.cx - 16), std::max(15 - j.cy, j.cy - 16));
        EXPECT_GE(r, ring);
        ring = r;
    }
    EXPECT_EQ(seen.size(), 1024u);
    int twice = 0;
    for (const auto& [chunk, n] : seen) {
        EXPECT_LE(n, 2);
        twice += n == 2;
    }
    EXPECT_EQ(twice, 64);
    EXPECT_EQ(seen[std::make_pair(0, 0)], 2);
    EXPECT_EQ(seen[std::make_pair(31, 31)], 2);
}

TEST(ChunkQueues, DirtyChunksMoveToTheJobQueueOnce) {
    queues_only();
    drain_jobs();
    settings.ambient_occlusion = 1;
    chunk_block_update(15, 15, 10);  // four chunks
    chunk_block_update(3, 3, 20);    // chunk (0, 0) again
    chunk_queue_dirty();
    settings.ambient_occlusion = 0;
    std::vector<ChunkJob> jobs = drain_jobs();
    std::map<std::pair<int, int>, int> seen;
    for (const ChunkJob& j : jobs)
        seen[{j.cx, j.cy}]++;
    const std::map<std::pair<int, int>, int> want = {{{0, 0}, 1}, {{1, 0}, 1}, {{0, 1}, 1}, {{1, 1}, 1}};
    EXPECT_EQ(seen, want);
    chunk_queue_dirty();  // the set is empty now
    EXPECT_TRUE(drain_jobs().empty());
}

TEST(ChunkQueues, BlockChangesOnTheMapMarkTheirChunk) {
    map_init();
    queues_only();  // installs the map's change sink
    ChunkJob jobs[CHUNKS_PER_SIDE * CHUNKS_PER_SIDE];
    chunk_take_dirty(jobs, CHUNKS_PER_SIDE * CHUNKS_PER_SIDE);
    map_set(100, 30, 200, 0x00112233);  // map (100, 200, 33): chunk (6, 12), inside it
    ASSERT_EQ(chunk_take_dirty(jobs, CHUNKS_PER_SIDE * CHUNKS_PER_SIDE), 1u);
    EXPECT_EQ(jobs[0].cx, 6);
    EXPECT_EQ(jobs[0].cy, 12);
    map_set(100, 30, 200, MAP_REMOVE);
    EXPECT_EQ(chunk_take_dirty(jobs, CHUNKS_PER_SIDE * CHUNKS_PER_SIDE), 1u);
}

TEST(ChunkQueues, BuildMeshesTheChunkFromTheGlobalMap) {
    queues_only();
    map_init();
    {
        std::unique_lock<std::shared_mutex> lock(map_lock);
        voxel_map_set(&map_current, 20, 20, 30, 0x00FF0000);
    }
    for (int greedy = 0; greedy <= 1; greedy++) {
        settings.greedy_meshing = greedy;
        ChunkResult r = chunk_build(ChunkJob{1, 1});
        EXPECT_EQ(r.chunk, &chunks[1 * CHUNKS_PER_SIDE + 1]);
        EXPECT_EQ(r.height, 34);
        // Per block the floor is one quad per column; greedy, one rectangle cut at every block
        // of the chunk's border (31 quads). The block adds its six faces.
        EXPECT_EQ(r.mesh.quad_count, greedy ? 31u + 6u : 256u + 6u);
        const uint8_t* p = r.tile + (4 * 16 + 4) * 4;  // column (20, 20)
        EXPECT_EQ(p[0], 255);
        EXPECT_EQ(p[1], 0);
        chunk_result_free(&r);
    }
    settings.greedy_meshing = 0;
}

// Last in the file: the workers it starts keep running for the rest of the process.
TEST(ChunkWorkersLive, RebuildReturnsEveryJob) {
    map_init();
    chunk_system_start(2);
    chunk_rebuild_all();
    EXPECT_TRUE(chunk_meshing_pending());
    std::vector<ChunkResult> all, batch;
    const auto               deadline = test_deadline(60);
    while (all.size() < (size_t)CHUNK_REBUILD_JOBS && std::chrono::steady_clock::now() < deadline) {
        chunk_take_results(&batch);
        all.insert(all.end(), batch.begin(), batch.end());
        if (batch.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(all.size(), (size_t)CHUNK_REBUILD_JOBS);
    std::map<const Chunk*, int> per_chunk;
    for (ChunkResult& r : all) {
        per_chunk[r.chunk]++;
        EXPECT_EQ(r.height, 1);
        EXPECT_EQ(r.mesh.quad_count, 256u);  // the empty map's floor
        chunk_result_free(&r);
    }
    EXPECT_EQ(per_chunk.size(), 1024u);
    EXPECT_EQ(channel_size(chunk_queues.jobs), 0u);
    EXPECT_FALSE(chunk_meshing_pending()) << "every result taken";
}

// Also starts workers that keep running for the rest of the process.
TEST(ChunkWorkersLive, WorkersWaitWhileTheMainThreadHoldsBackResults) {
    map_init();
    chunk_system_start(2);
    chunk_rebuild_all();
    // Nobody takes results: the workers fill the queue up to the bound and stop there, with
    // the rest of the rebuild still queued.
    ASSERT_TRUE(wait_for(60, [] { return channel_size(chunk_queues.results) >= CHUNK_RESULTS_IN_FLIGHT; }));
    EXPECT_EQ(channel_size(chunk_queues.results), CHUNK_RESULTS_IN_FLIGHT);
    // Each worker waiting for room holds the job it took: the two of this test and the two
    // the test before left running.
    EXPECT_GE(channel_size(chunk_queues.jobs), (uint32_t)CHUNK_REBUILD_JOBS - CHUNK_RESULTS_IN_FLIGHT - 4);
    EXPECT_TRUE(chunk_meshing_pending());
    // Taking them lets the rest through, never more than the bound at a time.
    std::vector<ChunkResult> batch;
    uint32_t                 taken = 0;
    ASSERT_TRUE(wait_for(60, [&] {
        const uint32_t n = chunk_take_results(&batch);
        EXPECT_LE(n, CHUNK_RESULTS_IN_FLIGHT);
        for (ChunkResult& r : batch) {
            EXPECT_EQ(r.mesh.quad_count, 256u);
            EXPECT_EQ(r.mesh.capacity, 256u);  // exactly the mesh, no growth slack
            chunk_result_free(&r);
        }
        taken += n;
        return taken == (uint32_t)CHUNK_REBUILD_JOBS;
    }, 1));
    EXPECT_EQ(channel_size(chunk_queues.jobs), 0u);
    std::lock_guard<std::mutex> lock(chunk_queues.room_mutex);
    EXPECT_EQ(chunk_queues.in_flight, 0u);
}
