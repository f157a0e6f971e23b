// chunk: the render chunks' dirty set. A block change marks the 16 x 16-column chunks whose
// mesh it can change; the meshing system drains the set once per main-loop iteration.
//
// Threads: chunk_block_update may be called from any thread that changes blocks (the
// network handlers on the main thread, the falling-structure worker). It takes only the
// dirty set's mutex, and must be called after map_lock has been released.
#pragma once

#include "list.h"

#include <cstdint>
#include <mutex>

constexpr int CHUNK_SIZE = 16;       // columns per chunk side
constexpr int CHUNKS_PER_SIDE = 32;  // chunks per map side

// A re-meshing request for chunk (cx, cy).
struct ChunkJob {
    int32_t cx = 0;
    int32_t cy = 0;
};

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
