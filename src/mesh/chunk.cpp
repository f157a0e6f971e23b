// chunk: see chunk.h.
#include "mesh/chunk.h"

#include "base/settings.h"
#include "base/log.h"
#include "world/map.h"
#include "mesh/mesher.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <shared_mutex>
#include <thread>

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

// ===========================================================================
// [SECTION] Facing
// ===========================================================================
uint32_t chunk_facing_groups(const ChunkBounds& box, int ox, int oz, float eye_x, float eye_y, float eye_z) {
    const float span = (float)(CHUNK_SIZE * CHUNKS_PER_SIDE);
    // The eye in the copy's own coordinates, where the mesh's vertices are.
    const float x = eye_x - (float)ox * span, z = eye_z - (float)oz * span;
    // A +X face lies in a plane lo.x .. hi.x and shows only to an eye beyond its plane, and
    // likewise for the other directions.
    uint32_t mask = 0;
    if (x < (float)box.hi[0])
        mask |= 1u << FACE_NEG_X;
    if (x > (float)box.lo[0])
        mask |= 1u << FACE_POS_X;
    if (eye_y < (float)box.hi[1])
        mask |= 1u << FACE_NEG_Y;
    if (eye_y > (float)box.lo[1])
        mask |= 1u << FACE_POS_Y;
    if (z < (float)box.hi[2])
        mask |= 1u << FACE_NEG_Z;
    if (z > (float)box.lo[2])
        mask |= 1u << FACE_POS_Z;
    return mask;
}

// ===========================================================================
// [SECTION] Parts and column runs
// ===========================================================================
void chunk_column_runs(const ChunkSnapshot* snapshot, ChunkColumnRuns out[CHUNK_SIZE * CHUNK_SIZE]) {
    for (int ly = 0; ly < CHUNK_SIZE; ly++)
        for (int lx = 0; lx < CHUNK_SIZE; lx++) {
            // Bit z: cell z solid; z = 63 is render Y 0, the map's floor.
            const uint64_t  column = snapshot->columns[(ly - SNAPSHOT_Y_MIN) * SNAPSHOT_COLUMNS_X + (lx - SNAPSHOT_X_MIN)];
            ChunkColumnRuns r;
            r.floor = (uint8_t)std::countl_one(column);
            if (column) {
                const int top = std::countr_zero(column);  // the highest solid cell's z
                const int length = std::countr_one(column >> top);
                r.top_hi = (uint8_t)(64 - top);
                r.top_lo = (uint8_t)(64 - top - length);
            }
            out[ly * CHUNK_SIZE + lx] = r;
        }
}

static int quad_part(const int16_t* v) {
    const int y = std::min({v[1], v[4], v[7], v[10]});
    return std::clamp(y / CHUNK_PART_HEIGHT, 0, CHUNK_PARTS - 1);
}

void chunk_split_parts(const Tesselator* mesh, const FaceGroups* groups, Tesselator* out,
                       ChunkPart parts[CHUNK_PARTS]) {
    tesselator_create_copy(out, mesh);
    for (int p = 0; p < CHUNK_PARTS; p++)
        parts[p] = ChunkPart{};
    // The mesher's order of the face groups, kept inside every part.
    int order[6] = {0, 1, 2, 3, 4, 5};
    std::sort(order, order + 6, [groups](int l, int r) { return groups->first[l] < groups->first[r]; });
    const int16_t* v = (const int16_t*)mesh->vertices;
    uint32_t       count[CHUNK_PARTS][6] = {};
    for (int f = 0; f < 6; f++)
        for (uint32_t q = groups->first[f]; q < groups->first[f] + groups->count[f] && q < mesh->quad_count; q++)
            count[quad_part(v + 12 * q)][f]++;
    uint32_t next[CHUNK_PARTS][6], at = 0;
    for (int p = 0; p < CHUNK_PARTS; p++)
        for (const int f : order) {
            parts[p].groups.first[f] = next[p][f] = at;
            parts[p].groups.count[f] = count[p][f];
            parts[p].quads += count[p][f];
            at += count[p][f];
        }
    for (int p = 0; p < CHUNK_PARTS; p++)
        for (int a = 0; a < 3; a++)
            parts[p].bounds.lo[a] = INT16_MAX, parts[p].bounds.hi[a] = INT16_MIN;
    int16_t* ov = (int16_t*)out->vertices;
    for (int f = 0; f < 6; f++)
        for (uint32_t q = groups->first[f]; q < groups->first[f] + groups->count[f] && q < mesh->quad_count; q++) {
            const int      p = quad_part(v + 12 * q);
            const uint32_t to = next[p][f]++;
            memcpy(ov + 12 * to, v + 12 * q, 24);
            memcpy(out->colors + 16 * to, mesh->colors + 16 * q, 16);
            ChunkBounds& b = parts[p].bounds;
            for (int k = 0; k < 4; k++)
                for (int a = 0; a < 3; a++) {
                    b.lo[a] = std::min(b.lo[a], v[12 * q + 3 * k + a]);
                    b.hi[a] = std::max(b.hi[a], v[12 * q + 3 * k + a]);
                }
        }
    for (int p = 0; p < CHUNK_PARTS; p++)
        if (parts[p].quads == 0)
            parts[p].bounds = ChunkBounds{};
    out->quad_count = at;
}

// ===========================================================================
// [SECTION] Chunk records and queues
// ===========================================================================
Chunk chunks[CHUNKS_PER_SIDE * CHUNKS_PER_SIDE];

// Never destroyed: detached workers wait on the job queue until the process ends.
ChunkQueues& chunk_queues = *new ChunkQueues();

static const uint32_t QUEUE_CAPACITY = 1024;
static const int      WORKERS_MAX = 16;

int chunk_worker_count(int processors) { return processors > 3 ? std::min(processors / 2, WORKERS_MAX) : 1; }

void chunk_system_start(int workers) {
    for (int cy = 0; cy < CHUNKS_PER_SIDE; cy++)
        for (int cx = 0; cx < CHUNKS_PER_SIDE; cx++) {
            Chunk& c = chunks[cy * CHUNKS_PER_SIDE + cx];
            c.cx = cx;
            c.cy = cy;
            c.height = 1;
            for (ChunkPart& p : c.parts)
                p = ChunkPart{};
            c.uploaded = 0;
            c.created = 0;
        }
    channel_create(chunk_queues.jobs, QUEUE_CAPACITY);
    channel_create(chunk_queues.results, QUEUE_CAPACITY);
    {
        std::lock_guard<std::mutex> lock(chunk_dirty.mutex);
        dirty_init_locked();
    }
    map_set_change_sink(chunk_block_update);
    chunk_queues.workers = workers;
    for (int i = 0; i < workers; i++)
        std::thread(chunk_worker_main).detach();
}

void chunk_system_init() {
    const int workers = chunk_worker_count((int)std::thread::hardware_concurrency());
    log_info("%i cores enabled for chunk generation", workers);
    chunk_system_start(workers);
}

// ===========================================================================
// [SECTION] Queueing
// ===========================================================================
void chunk_rebuild_order(ChunkJob out[CHUNK_REBUILD_JOBS]) {
    int n = 0;
    for (int k = 0; k < CHUNKS_PER_SIDE / 2; k++) {
        const int lo = CHUNKS_PER_SIDE / 2 - 1 - k, hi = CHUNKS_PER_SIDE / 2 + k;
        for (int t = 0; t <= 2 * k + 1; t++) {
            out[n++] = ChunkJob{lo + t, lo};
            out[n++] = ChunkJob{lo + t, hi};
            out[n++] = ChunkJob{lo, lo + t};
            out[n++] = ChunkJob{hi, lo + t};
        }
    }
}

void chunk_rebuild_all() {
    {
        std::lock_guard<std::mutex> lock(chunk_queues.jobs.mutex);
        chunk_queues.jobs.count = chunk_queues.jobs.head = chunk_queues.jobs.tail = 0;
        chunk_queues.jobs.signal.notify_all();
    }
    static ChunkJob order[CHUNK_REBUILD_JOBS];  // main thread only
    chunk_rebuild_order(order);
    for (const ChunkJob& job : order)
        channel_put(chunk_queues.jobs, job);
    chunk_queues.trim_pending = true;
}

void chunk_queue_dirty() {
    std::lock_guard<std::mutex> lock(chunk_dirty.mutex);
    dirty_init_locked();
    if (chunk_dirty.jobs.count == 0)
        return;
    hashtable_for_each(chunk_dirty.jobs, [](const uint32_t&, const ChunkJob& job) { channel_put(chunk_queues.jobs, job); });
    hashtable_clear(chunk_dirty.jobs);
    hashtable_rehash(chunk_dirty.jobs, 8);
}

// ===========================================================================
// [SECTION] Workers and results
// ===========================================================================
ChunkResult chunk_build(const ChunkJob& job) {
    // Each worker keeps its snapshot and its scratch tesselator, so their storage is reused
    // from job to job and a result owns no more memory than its mesh needs.
    static thread_local ChunkSnapshot snapshot;
    static thread_local Tesselator    scratch;
    if (!scratch.vertices)
        tesselator_create(&scratch, VERTEX_SHORT, 0);
    tesselator_clear(&scratch);
    ChunkResult r;
    r.chunk = &chunks[job.cy * CHUNKS_PER_SIDE + job.cx];
    r.tile = (uint8_t*)malloc(CHUNK_TILE_BYTES);
    if (!r.tile)
        FATAL_OOM();
    {
        std::shared_lock<std::shared_mutex> lock(map_lock);
        chunk_snapshot_take(&map_current, job.cx, job.cy, &snapshot);
    }
    // Read without a lock: a change applies to the jobs that start after it.
    FaceGroups groups;
    if (settings.greedy_meshing)
        r.height = chunk_mesh_greedy(&snapshot, &scratch, settings.ambient_occlusion, &groups);
    else
        r.height = chunk_mesh_blocks(&snapshot, &scratch, settings.ambient_occlusion, &groups);
    chunk_split_parts(&scratch, &groups, &r.mesh, r.parts);
    chunk_column_runs(&snapshot, r.runs);
    chunk_minimap_tile(&snapshot, r.tile);
    return r;
}

void chunk_worker_main() {
    for (;;) {
        ChunkJob job;
        channel_await(chunk_queues.jobs, &job);
        if (job.cx < 0 || job.cy < 0 || job.cx >= CHUNKS_PER_SIDE || job.cy >= CHUNKS_PER_SIDE)
            continue;
        {
            std::unique_lock<std::mutex> lock(chunk_queues.room_mutex);
            chunk_queues.room.wait(lock, [] { return chunk_queues.in_flight < CHUNK_RESULTS_IN_FLIGHT; });
            chunk_queues.in_flight++;
        }
        channel_put(chunk_queues.results, chunk_build(job));
    }
}

uint32_t chunk_take_results(std::vector<ChunkResult>* out) {
    out->clear();
    const uint32_t n = channel_size(chunk_queues.results);
    ChunkResult    r;
    for (uint32_t i = 0; i < n && channel_try_take(chunk_queues.results, &r); i++)
        out->push_back(r);
    bool drained;
    {
        std::lock_guard<std::mutex> lock(chunk_queues.room_mutex);
        chunk_queues.in_flight -= std::min(chunk_queues.in_flight, (uint32_t)out->size());
        drained = chunk_queues.in_flight == 0;
    }
    chunk_queues.room.notify_all();
    // The meshes were built on the workers' malloc arenas and freed here; what they leave
    // free in those arenas would stay with the process until it ends.
    if (out->empty() && drained && chunk_queues.trim_pending && channel_size(chunk_queues.jobs) == 0) {
        chunk_queues.trim_pending = false;
        malloc_trim(0);
    }
    return (uint32_t)out->size();
}

bool chunk_meshing_pending() {
    if (channel_size(chunk_queues.jobs) > 0)
        return true;
    std::lock_guard<std::mutex> lock(chunk_queues.room_mutex);
    return chunk_queues.in_flight > 0;
}

void chunk_result_free(ChunkResult* result) {
    tesselator_free(&result->mesh);
    free(result->tile);
    result->tile = nullptr;
}
