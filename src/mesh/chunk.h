// chunk: the 32 x 32 render chunks of the map, the pool of meshing workers, the job and
// result queues between them and the main thread, and the dirty set of chunks whose mesh a
// block change can alter.
//
// The map is meshed chunk by chunk on worker threads (see mesher.h for the meshers); the
// main thread uploads the results (chunk_upload_results, in the graphics module world).
//
// Threads:
//   - chunk_block_update: the map's change sink (chunk_system_start installs it), so any
//     thread that changes blocks (the network handlers on the main thread, the
//     falling-structure worker) calls it after map_lock has been released. Takes only the
//     dirty set's mutex.
//   - chunk_system_init, chunk_rebuild_all, chunk_queue_dirty, chunk_take_results: the main
//     thread. chunk_queue_dirty holds the dirty set's mutex while it takes the job queue's
//     (lock order: dirty set, then job queue).
//   - the workers hold map_lock for reading only while they copy their chunk's snapshot.
//   - the Chunk records (and their MeshBuffers, VRAM) belong to the main thread.
#pragma once

#include "base/list.h"
#include "mesh/mesher.h"  // CHUNK_SIZE, CHUNKS_PER_SIDE
#include "mesh/tesselator.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>


// A chunk's mesh is kept in parts of CHUNK_PART_HEIGHT render layers (a quad belongs to the
// part of its lowest corner), each with its own face groups and bounds, so that the world
// pass can cull the layers of a chunk one by one.
constexpr int CHUNK_PART_HEIGHT = 16;
constexpr int CHUNK_PARTS = 64 / CHUNK_PART_HEIGHT;

// An axis-aligned box in render coordinates of the chunk's own copy (no repeat offset).
struct ChunkBounds {
    int16_t lo[3] = {0, 0, 0};
    int16_t hi[3] = {-1, -1, -1};  // lo > hi: empty
};

struct ChunkPart {
    FaceGroups  groups;  // the part's quads by face direction, indices into the chunk's mesh
    ChunkBounds bounds;  // of every vertex of those quads
    uint32_t    quads = 0;
};

// The solid cells of one column that hide what lies behind them, in render Y: the run that
// rests on the map's floor, [0, floor), and the topmost run, [top_lo, top_hi) (the same run
// when the column has no air below its top; top_lo = top_hi for an empty column).
struct ChunkColumnRuns {
    uint8_t floor = 0;
    uint8_t top_lo = 0;
    uint8_t top_hi = 0;
};

// The column runs of a whole chunk from its snapshot's bits: [ly * CHUNK_SIZE + lx].
struct ChunkSnapshot;
void chunk_column_runs(const ChunkSnapshot* snapshot, ChunkColumnRuns out[CHUNK_SIZE * CHUNK_SIZE]);
// Reorders mesh (quads grouped by face direction as groups says) part by part, each part's
// quads still grouped by face direction in the same order, into out (exactly the mesh's
// size, RAM), and fills parts.
void chunk_split_parts(const Tesselator* mesh, const FaceGroups* groups, Tesselator* out,
                       ChunkPart parts[CHUNK_PARTS]);

// A re-meshing request for chunk (cx, cy).
struct ChunkJob {
    int32_t cx = 0;
    int32_t cy = 0;
};

// One render chunk: 16 x 16 columns, x = 16 cx .. 16 cx + 15, y = 16 cy .. 16 cy + 15.
struct Chunk {
    MeshBuffer mesh;          // colours, no normals, VERTEX_SHORT; GPU memory once created
    ChunkPart  parts[CHUNK_PARTS];  // where each layer's quads lie in mesh, by face direction
    int        height = 1;    // 1 + the highest render Y of any block; for culling
    uint8_t    uploaded = 0;  // scratch flag of the upload step
    uint8_t    created = 0;   // mesh_buffer_create has run
    int        cx = 0;
    int        cy = 0;
};

// [cy * CHUNKS_PER_SIDE + cx]; filled by chunk_system_init (per run).
extern Chunk chunks[CHUNKS_PER_SIDE * CHUNKS_PER_SIDE];

// A finished mesh on its way to the main thread; the receiver frees it with
// chunk_result_free.
struct ChunkResult {
    Chunk*     chunk = nullptr;
    int        height = 1;
    Tesselator mesh;            // client memory, arrays of exactly the mesh's size
    ChunkPart  parts[CHUNK_PARTS];  // mesh's quads by layer and face direction
    uint8_t*   tile = nullptr;  // 16 x 16 RGBA overview pixels (malloc'd), row = y - 16 cy
    ChunkColumnRuns runs[CHUNK_SIZE * CHUNK_SIZE];  // [ly * 16 + lx], of the same snapshot
};

// Results the workers may have built and the main thread not yet taken: a worker waits
// before it starts a job while this many are waiting, so a slow main thread (a map arriving
// while frames are slow) holds a quarter of a map's meshes at most (about 7 MB on a noisy
// generated map) instead of all of them. The main thread takes every waiting result each
// frame, so a new map goes up in four frames even where each frame waits for the display.
constexpr uint32_t CHUNK_RESULTS_IN_FLIGHT = 256;

// The queues between the main thread and the workers (per run; never destroyed, since the
// workers are never joined and wait on them until the process ends).
struct ChunkQueues {
    Channel<ChunkJob>    jobs;     // main thread -> workers, blocking take
    Channel<ChunkResult> results;  // workers -> main thread
    int                  workers = 0;
    // Results being built or waiting in the queue; guarded by room_mutex, workers wait on room.
    std::mutex              room_mutex;
    std::condition_variable room;
    uint32_t                in_flight = 0;
    // Set by chunk_rebuild_all; once every job has been handed over, chunk_take_results gives
    // the memory the meshes of the map used back to the system (main thread only).
    bool                    trim_pending = false;
};
extern ChunkQueues& chunk_queues;

constexpr int CHUNK_REBUILD_JOBS = 1088;  // ring corners are queued twice

// Fills the chunk records, creates both queues and the dirty set, installs
// chunk_block_update as the map's change sink and starts the workers (count from the
// processor count, logged). Call once at start-up.
void chunk_system_init();
// The same with a given worker count (0 starts none: the queues alone, for tests).
void chunk_system_start(int workers);
// The pool size for n processors: min(n / 2, 16) if n > 3, else 1.
int  chunk_worker_count(int processors);

// Drops every queued job and queues every chunk, ring by ring from the map centre.
void chunk_rebuild_all();
// The 1088 jobs of chunk_rebuild_all in queueing order.
void chunk_rebuild_order(ChunkJob out[CHUNK_REBUILD_JOBS]);
// Moves every marked chunk's job into the job queue and empties the dirty set.
void chunk_queue_dirty();

// Takes the results waiting now (counted once, in arrival order) into out, replacing its
// contents, and lets the workers build as many again. Returns how many. When a rebuild has
// been handed over completely and its results freed (this is called again with nothing
// queued or in flight), gives the freed memory back to the system.
uint32_t chunk_take_results(std::vector<ChunkResult>* out);
// Whether jobs are queued, being built or waiting to be taken: the main thread may take the
// results as they come instead of once a frame.
bool     chunk_meshing_pending();
void     chunk_result_free(ChunkResult* result);

// One job as a worker runs it: snapshot under map_lock (read), mesh by the current
// greedy_meshing and ambient_occlusion settings into the thread's scratch tesselator, copied
// into an exact-size one for the result with its face groups, overview tile.
ChunkResult chunk_build(const ChunkJob& job);
// Each worker thread's endless loop; it waits for room (CHUNK_RESULTS_IN_FLIGHT) before
// each job.
void chunk_worker_main();

// The face directions (bit f for CubeFace f) in which quads lying within box, drawn repeated
// ox, oz map widths away along render X and Z, may show a face to an eye at render (eye_x,
// eye_y, eye_z): a face shows only its front, so a direction is left out when the eye is on
// the back side of every plane the box's faces of that direction can lie in.
uint32_t chunk_facing_groups(const ChunkBounds& box, int ox, int oz, float eye_x, float eye_y, float eye_z);

// Keyed by the chunk index cy * CHUNKS_PER_SIDE + cx; lock mutex around every use.
// Lives for the whole process and is never destroyed.
struct ChunkDirtySet {
    std::mutex                    mutex;
    HashTable<uint32_t, ChunkJob> jobs;
};
extern ChunkDirtySet& chunk_dirty;

// Marks the chunks whose mesh can change when map cell (x, y, z) changes (map coordinates):
// its own chunk, the chunk across a chunk edge it lies on (wrapping at the map edges), and
// with ambient occlusion on, the diagonal chunk at an inner chunk corner. z does not matter.
void chunk_block_update(int32_t x, int32_t y, int32_t z);

// Copies every marked chunk into out (room for max; CHUNKS_PER_SIDE^2 always suffices) and
// empties the set (back to 8 buckets); returns the count. For the meshing system's
// queueing step and for tests.
uint32_t chunk_take_dirty(ChunkJob* out, uint32_t max);
