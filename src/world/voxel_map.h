// voxel_map: the voxel map store and its VXL codec.
//
// A VoxelMap keeps one solidity bit per cell and, per 16 x 16-column chunk, a sorted list
// of the colours of the solid blocks that can be seen (those with an air neighbour).
// Blocks that become hidden lose their colour; a solid block without a list entry reads
// as MAP_DEFAULT_COLOR. Coordinates are map coordinates: x, y horizontal, z counted
// downwards (z = 0 is the top layer, z = depth - 1 the bottom layer, which is always solid).
//
// The store has no lock of its own and allocates with malloc (allocation failure is fatal).
// Callers serialise access; the game does so with map_lock (see map.h). A VoxelChunkCopy
// holds no reference to its map and can be read by its owner without any lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Colour of a solid block that has no list entry, and of blocks the store itself makes
// visible. Colour words are blue in bits 0-7, green 8-15, red 16-23, a shade byte 24-31.
constexpr uint32_t MAP_DEFAULT_COLOR = 0x674028;
constexpr uint32_t MAP_CHUNK_SIZE = 16;      // columns per chunk side
constexpr uint32_t MAP_MAX_WIDTH = 4096;     // x and y must fit the 12-bit key fields
constexpr uint32_t MAP_MAX_DEPTH = 255;      // z fits the key's low byte and a span's length byte

// key = (y << 20) | (x << 8) | z, so a sorted list runs by y, then x, then z.
struct MapBlock {
    uint32_t key;
    uint32_t color;
};

// Colour list of one 16 x 16-column area; blocks is owned (malloc).
struct MapChunk {
    MapBlock* blocks = nullptr;
    uint32_t  capacity = 0;  // entries allocated
    uint32_t  count = 0;     // entries used
};

struct VoxelMap {
    uint32_t  width = 0;
    uint32_t  height = 0;
    uint32_t  depth = 0;
    MapChunk* chunks = nullptr;  // ceil(width/16) x ceil(height/16), owned
    uint32_t* solid = nullptr;   // bit z + depth * (x + width * y), least significant bit first, owned
};

// A self-contained copy of the whole bit array and one chunk's list (both owned).
struct VoxelChunkCopy {
    uint32_t  width = 0;
    uint32_t  height = 0;
    uint32_t  depth = 0;
    uint32_t* solid = nullptr;
    MapBlock* blocks = nullptr;
    uint32_t  count = 0;
};

inline uint32_t voxel_map_key(uint32_t x, uint32_t y, uint32_t z) { return (y << 20) | (x << 8) | z; }

// Allocates the map and decodes VXL data into it, or builds an empty map (a floor in the
// bottom layer) when data is null. Returns false for sizes the store cannot hold (the map
// is left empty then), or when the data runs short or is malformed: a span whose fields
// reach past the depth, whose runs overlap, or that runs past the end. The map then keeps
// what was decoded so far (the remaining columns stay solid and uncoloured) and must
// still be destroyed. The map must not hold a previous map (destroy it first).
bool voxel_map_create(VoxelMap* map, uint32_t width, uint32_t height, uint32_t depth,
                      const uint8_t* data, size_t length);
// voxel_map_create into a map that may hold one already: a map of the same sizes keeps its
// bit array and list storage (no fresh pages to fault in, nothing freed and allocated
// again); any other map is destroyed and created anew. Same results as voxel_map_create.
bool voxel_map_reload(VoxelMap* map, uint32_t width, uint32_t height, uint32_t depth,
                      const uint8_t* data, size_t length);
void voxel_map_destroy(VoxelMap* map);
// Makes dst hold what src holds, reusing dst's storage when the sizes agree (a few memory
// copies: no decoding).
void voxel_map_copy(VoxelMap* dst, const VoxelMap* src);

// Air above the map (z < 0), solid below it (z >= depth) and for a missing map;
// x and y are taken as unsigned and wrap around the edges.
bool     voxel_map_is_solid(const VoxelMap* map, int32_t x, int32_t y, int32_t z);
// Colour word of a solid cell (MAP_DEFAULT_COLOR if unlisted); 0 for air, a missing map or
// any coordinate outside the map (no wrap).
uint32_t voxel_map_color(const VoxelMap* map, int32_t x, int32_t y, int32_t z);
// True if the cell would show: an air neighbour beside it (wrapping), below it (not below
// the bottom layer) or above it, or it lies in the top layer. Looks only at neighbours.
bool     voxel_map_is_exposed(const VoxelMap* map, int32_t x, int32_t y, int32_t z);

// Makes the cell solid in this colour (listed only if exposed) and forgets the colours of
// neighbours it hides. Coordinates outside the map are ignored.
void voxel_map_set(VoxelMap* map, int32_t x, int32_t y, int32_t z, uint32_t color);
// Removes the cell; neighbours it uncovers show MAP_DEFAULT_COLOR. Ignored outside the map
// and in the bottom layer.
void voxel_map_set_air(VoxelMap* map, int32_t x, int32_t y, int32_t z);

// Encodes the whole map as VXL into out (replacing its contents). Every shade byte
// becomes 0x7F. Returns the number of bytes.
size_t voxel_map_encode(const VoxelMap* map, std::vector<uint8_t>* out);
// Writes the whole map as VXL to path, whole or not at all (file_write_whole: the old file
// stays when the disk is full). Returns the bytes written, or 0 if the map or path is
// missing or the file cannot be written (with a WARN line).
size_t voxel_map_write_file(const VoxelMap* map, const char* path);

// Fills copy with the map's sizes, the bit array and the list of the chunk holding (x, y);
// leaves it untouched when (x, y) is outside the map. Reuses the copy's arrays, so a copy
// must start zeroed (as constructed) and be released with voxel_chunk_copy_free.
void     voxel_map_copy_chunk(const VoxelMap* map, VoxelChunkCopy* copy, uint32_t x, uint32_t y);
// Solid for a missing copy and for anything outside the map in any direction (no wrap).
bool     voxel_chunk_copy_is_solid(const VoxelChunkCopy* copy, uint32_t x, uint32_t y, uint32_t z);
// Colour of a listed block without its shade byte; 0 if the copied list has no entry.
uint32_t voxel_chunk_copy_color(const VoxelChunkCopy* copy, uint32_t x, uint32_t y, uint32_t z);
void     voxel_chunk_copy_free(VoxelChunkCopy* copy);

// Chunk list holding cell (x, y) (both inside the map); for tests and diagnostics.
const MapChunk* voxel_map_chunk(const VoxelMap* map, uint32_t x, uint32_t y);
// Index of the list entry of (x, y, z), or -1; for tests and diagnostics.
int64_t voxel_map_entry_index(const VoxelMap* map, uint32_t x, uint32_t y, uint32_t z);
