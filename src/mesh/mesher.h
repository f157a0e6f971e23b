// mesher: turns one render chunk (16 x 16 columns of the map) into coloured quads, and into
// its 16 x 16 tile of the overview map.
//
// A ChunkSnapshot holds everything the meshers read and nothing more: the solidity of the
// chunk's columns, of a one-column border around them and of the nine rows behind the chunk
// that the diagonal sun shadow reaches (all wrapping at the map edges), plus a copy of the
// chunk's colour list. Taking a snapshot copies a few kilobytes instead of the whole 2 MiB
// bit array, so the map lock is held only for that copy.
//
// Coordinates: map cell (x, y, z) fills the render box [x, x+1] x [63-z, 64-z] x [y, y+1]
// (render Y is up, map z is down). Meshes are VERTEX_SHORT quads without normals.
//
// Threads: taking a snapshot reads the map and needs map_lock held for reading by the
// caller. The meshers are pure functions of their snapshot and write only the tesselator
// and tile they are given, so any thread may run them without a lock.
#pragma once

#include "mesh/tesselator.h"
#include "world/voxel_map.h"

#include <cstdint>
#include <vector>

constexpr int CHUNK_SIZE = 16;       // columns per chunk side
constexpr int CHUNKS_PER_SIDE = 32;  // chunks per map side
constexpr int CHUNK_TILE_BYTES = CHUNK_SIZE * CHUNK_SIZE * 4;

// The snapshot's area, relative to the chunk's corner (16 cx, 16 cy): x from -1 to 16, y from
// -9 (the sun shadow looks up to nine rows towards -y) to 16.
constexpr int SNAPSHOT_X_MIN = -1;
constexpr int SNAPSHOT_Y_MIN = -9;
constexpr int SNAPSHOT_COLUMNS_X = CHUNK_SIZE + 2;
constexpr int SNAPSHOT_COLUMNS_Y = CHUNK_SIZE + 10;

struct ChunkSnapshot {
    int cx = 0;  // chunk column 0..31
    int cy = 0;  // chunk row 0..31
    // Bit z of each word: cell z of that column is solid. [(y - SNAPSHOT_Y_MIN) * 18 + x + 1]
    uint64_t              columns[SNAPSHOT_COLUMNS_Y * SNAPSHOT_COLUMNS_X] = {};
    std::vector<MapBlock> blocks;  // the chunk's colour list, sorted by key
};

// Fills the snapshot of chunk (cx, cy) from a 512 x 512 x 64 map (the caller holds map_lock
// for reading). Reuses the snapshot's list storage. Returns false, leaving an empty
// snapshot, for a map of another depth or a chunk outside it.
bool chunk_snapshot_take(const VoxelMap* map, int cx, int cy, ChunkSnapshot* snapshot);

// Both meshers append their quads to t grouped by face direction, in the order -Z, +Z, -X,
// +X, +Y, -Y (render axes), and when groups is given record there where in t each group
// lies.
//
// Per-block mesh: every exposed face of every listed block, shaded by the diagonal sun
// shadow and its face factor, with per-vertex ambient occlusion when ambient_occlusion is
// non-zero. Returns the chunk's height (1 + the highest render Y of a listed block, 1 for an
// empty list).
int chunk_mesh_blocks(const ChunkSnapshot* snapshot, Tesselator* t, int ambient_occlusion,
                      FaceGroups* groups = nullptr);
// Greedy mesh: the same faces in the same colours as the per-block mesh (sun shadow, face
// factor, corner shading when ambient_occlusion is non-zero), with neighbouring faces of a
// direction merged into rectangles where their four corners all have one colour. The mesh
// is watertight: wherever a rectangle's edge runs past a corner of another face, that corner
// is a vertex of the rectangle too, which is then drawn as triangles between its vertices,
// two to a quad (a lone triangle repeats its last vertex). Never more quads than the
// per-block mesh. Returns 1 + the highest render Y of a listed block (1 for an empty list).
int chunk_mesh_greedy(const ChunkSnapshot* snapshot, Tesselator* t, int ambient_occlusion,
                      FaceGroups* groups = nullptr);
// The overview tile: per column the map colour of its topmost listed block as R, G, B, 255,
// opaque white on the 64-block grid lines (x or y a multiple of 64), zero where a column has
// no listed block. Row-major, row = y - 16 cy.
void chunk_minimap_tile(const ChunkSnapshot* snapshot, uint8_t tile[CHUNK_TILE_BYTES]);

// The same meshers reading every cell straight from a whole-map VoxelChunkCopy of chunk
// (cx, cy) (wrapping at its edges); slow, they exist to check the snapshot against.
int chunk_mesh_blocks_from_copy(const VoxelChunkCopy* copy, int cx, int cy, Tesselator* t, int ambient_occlusion,
                                FaceGroups* groups = nullptr);
int chunk_mesh_greedy_from_copy(const VoxelChunkCopy* copy, int cx, int cy, Tesselator* t, int ambient_occlusion,
                                FaceGroups* groups = nullptr);
