// chunk: see chunk.h.
#include "chunk.h"

#include "config.h"

// Never destroyed: block writers on other threads may mark chunks while the exit handlers run.
ChunkDirtySet& chunk_dirty = *new ChunkDirtySet();

static const uint32_t DIRTY_BUCKETS = 64;

// With the mutex held. The set is created on first use, so any thread may mark first.
static void dirty_init_locked() {
    if (!chunk_dirty.jobs.buckets.empty())
        return;
    hashtable_create(chunk_dirty.jobs, DIRTY_BUCKETS);
    chunk_dirty.jobs.hash = hash_int;
    chunk_dirty.jobs.equal = int_key_equal;
}

static void dirty_mark_locked(int32_t cx, int32_t cy) {
    dirty_init_locked();
    const uint32_t key = (uint32_t)(cy * CHUNKS_PER_SIDE + cx);
    hashtable_insert(chunk_dirty.jobs, key, ChunkJob{cx, cy});
}

void chunk_block_update(int32_t x, int32_t y, int32_t z) {
    const int32_t last = CHUNK_SIZE * CHUNKS_PER_SIDE - 1;
    if (x < 0 || y < 0 || x > last || y > last)
        return;
    const int32_t cx = x / CHUNK_SIZE, cy = y / CHUNK_SIZE;
    // The neighbour across an edge in x and y: -1 or +1 for inner chunk borders (these
    // count for the diagonal), wrap targets otherwise.
    int32_t side_x = cx, side_y = cy, inner_dx = 0, inner_dy = 0;
    if (x > 0 && x % CHUNK_SIZE == 0)
        side_x = cx - 1, inner_dx = -1;
    else if (x % CHUNK_SIZE == CHUNK_SIZE - 1 && x < last)
        side_x = cx + 1, inner_dx = 1;
    else if (x == 0)
        side_x = CHUNKS_PER_SIDE - 1;
    else if (x == last)
        side_x = 0;
    if (y > 0 && y % CHUNK_SIZE == 0)
        side_y = cy - 1, inner_dy = -1;
    else if (y % CHUNK_SIZE == CHUNK_SIZE - 1 && y < last)
        side_y = cy + 1, inner_dy = 1;
    else if (y == 0)
        side_y = CHUNKS_PER_SIDE - 1;
    else if (y == last)
        side_y = 0;

    std::lock_guard<std::mutex> lock(chunk_dirty.mutex);
    dirty_mark_locked(cx, cy);
    if (side_x != cx)
        dirty_mark_locked(side_x, cy);
    if (side_y != cy)
        dirty_mark_locked(cx, side_y);
    if (settings.ambient_occlusion && inner_dx && inner_dy)
        dirty_mark_locked(cx + inner_dx, cy + inner_dy);
}

uint32_t chunk_take_dirty(ChunkJob* out, uint32_t max) {
    std::lock_guard<std::mutex> lock(chunk_dirty.mutex);
    dirty_init_locked();
    uint32_t                    n = 0;
    hashtable_for_each(chunk_dirty.jobs, [&](const uint32_t&, const ChunkJob& job) {
        if (n < max)
            out[n++] = job;
    });
    hashtable_clear(chunk_dirty.jobs);
    hashtable_rehash(chunk_dirty.jobs, 8);
    return n;
}
