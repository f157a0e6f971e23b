// voxel_map: see voxel_map.h.
#include "world/voxel_map.h"

#include "base/file.h"
#include "base/le.h"
#include "base/log.h"

#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const uint32_t CHUNK_INITIAL_CAPACITY = 512;
// Lists never shrink below this, so an emptied list can still grow by doubling.
static const uint32_t CHUNK_MIN_CAPACITY = 16;

// ===========================================================================
// [SECTION] Bits and chunks
// ===========================================================================
static inline uint32_t chunks_across(const VoxelMap* map) { return (map->width + MAP_CHUNK_SIZE - 1) / MAP_CHUNK_SIZE; }
static inline uint32_t chunks_down(const VoxelMap* map) { return (map->height + MAP_CHUNK_SIZE - 1) / MAP_CHUNK_SIZE; }
static inline size_t   bit_words(uint32_t w, uint32_t h, uint32_t d) { return ((size_t)w * h * d + 31) / 32; }

static inline size_t bit_index(const VoxelMap* map, uint32_t x, uint32_t y, uint32_t z) {
    return z + (size_t)map->depth * (x + (size_t)map->width * y);
}
static inline bool bit_get(const uint32_t* bits, size_t i) { return (bits[i >> 5] >> (i & 31)) & 1u; }
static inline void bit_set(uint32_t* bits, size_t i) { bits[i >> 5] |= 1u << (i & 31); }
static inline void bit_clear(uint32_t* bits, size_t i) { bits[i >> 5] &= ~(1u << (i & 31)); }

// First index in [from, to) whose bit equals want, or to.
static size_t bits_find(const uint32_t* bits, size_t from, size_t to, bool want) {
    while (from < to) {
        uint32_t word = want ? bits[from >> 5] : ~bits[from >> 5];
        word &= ~0u << (from & 31);
        if (word) {
            size_t i = (from & ~(size_t)31) + (size_t)__builtin_ctz(word);
            return i < to ? i : to;
        }
        from = (from & ~(size_t)31) + 32;
    }
    return to;
}

// ===========================================================================
// [SECTION] Bit stream (the decoder's writer)
// ===========================================================================
// Writes a bit array front to back: the decoder produces the bits in array order, so
// nothing is read back and no word is written twice.
struct BitStream {
    uint32_t* bits;
    size_t    word = 0;     // next word to write
    uint64_t  pending = 0;  // bits not yet written, the first in bit 0
    uint32_t  count = 0;    // how many, < 64
};

// Appends the low n bits of v (1 <= n <= 64; bits above n must be 0).
static inline void stream_put(BitStream* s, uint64_t v, uint32_t n) {
    const uint64_t all = s->pending | (v << s->count);
    if (s->count + n < 64) {
        s->pending = all;
        s->count += n;
        return;
    }
    s->bits[s->word] = (uint32_t)all;
    s->bits[s->word + 1] = (uint32_t)(all >> 32);
    s->word += 2;
    s->pending = s->count ? v >> (64 - s->count) : 0;
    s->count = s->count + n - 64;
}

// Sets every bit from the stream's position to the end of the array of words words.
static void stream_fill_solid(BitStream* s, size_t words) {
    while (s->word + 2 <= words)
        stream_put(s, ~0ull, 64);
    if (s->word < words) {
        // One word left; any pending bits belong to it.
        s->bits[s->word] = (uint32_t)(s->pending | (~0ull << s->count));
        s->word++;
    }
}

// Bits of one column, z = 0 first, up to MAP_MAX_DEPTH cells; the decoder uses the first
// (depth + 63) / 64 words.
struct ColumnBits {
    uint64_t w[(MAP_MAX_DEPTH + 63) / 64];
};

// Clears bits [from, to) of a column, from < to.
static inline void column_clear(ColumnBits* c, uint32_t from, uint32_t to) {
    const uint32_t first = from >> 6, last = (to - 1) >> 6;
    const uint64_t head = ~0ull << (from & 63), tail = ~0ull >> (63 - ((to - 1) & 63));
    if (first == last) {
        c->w[first] &= ~(head & tail);
        return;
    }
    c->w[first] &= ~head;
    for (uint32_t i = first + 1; i < last; i++)
        c->w[i] = 0;
    c->w[last] &= ~tail;
}

// Appends the column's depth bits, which fill words words of it.
static inline void stream_put_column(BitStream* s, const ColumnBits* c, uint32_t depth, uint32_t words) {
    for (uint32_t i = 0; i + 1 < words; i++)
        stream_put(s, c->w[i], 64);
    const uint32_t rest = depth - 64 * (words - 1);
    stream_put(s, rest == 64 ? c->w[words - 1] : c->w[words - 1] & ((1ull << rest) - 1), rest);
}

// Proper modulo for neighbours that step off an edge by one (works for any width).
static inline uint32_t wrap(int32_t v, uint32_t n) {
    int64_t m = (int64_t)v % (int64_t)n;
    return (uint32_t)(m < 0 ? m + n : m);
}

// Cell solidity inside the store: x, y already wrapped; z < 0 air, z >= depth solid.
static inline bool cell_solid(const VoxelMap* map, uint32_t x, uint32_t y, int32_t z) {
    if (z < 0)
        return false;
    if ((uint32_t)z >= map->depth)
        return true;
    return bit_get(map->solid, bit_index(map, x, y, (uint32_t)z));
}

static inline MapChunk* chunk_of(const VoxelMap* map, uint32_t x, uint32_t y) {
    return &map->chunks[(y / MAP_CHUNK_SIZE) * chunks_across(map) + x / MAP_CHUNK_SIZE];
}

static void chunk_reserve(MapChunk* c, uint32_t capacity) {
    MapBlock* blocks = (MapBlock*)realloc(c->blocks, (size_t)capacity * sizeof(MapBlock));
    if (!blocks)
        FATAL_OOM();
    c->blocks = blocks;
    c->capacity = capacity;
}

// First index whose key is >= key.
static uint32_t chunk_lower_bound(const MapBlock* blocks, uint32_t count, uint32_t key) {
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (blocks[mid].key < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

static void chunk_insert_or_replace(MapChunk* c, uint32_t key, uint32_t color) {
    uint32_t i = chunk_lower_bound(c->blocks, c->count, key);
    if (i < c->count && c->blocks[i].key == key) {
        c->blocks[i].color = color;
        return;
    }
    if (c->count == c->capacity)
        chunk_reserve(c, c->capacity ? c->capacity * 2 : CHUNK_MIN_CAPACITY);
    memmove(c->blocks + i + 1, c->blocks + i, (size_t)(c->count - i) * sizeof(MapBlock));
    c->blocks[i] = MapBlock{key, color};
    c->count++;
}

// ===========================================================================
// [SECTION] List operations (x, y wrapped into the map)
// ===========================================================================
static bool exposed(const VoxelMap* map, uint32_t x, uint32_t y, int32_t z) {
    if (z < 0)
        return true;
    const uint32_t w = map->width, h = map->height;
    if (!cell_solid(map, x, y + 1 == h ? 0 : y + 1, z) || !cell_solid(map, x, y == 0 ? h - 1 : y - 1, z) ||
        !cell_solid(map, x + 1 == w ? 0 : x + 1, y, z) || !cell_solid(map, x == 0 ? w - 1 : x - 1, y, z))
        return true;
    if ((uint32_t)z + 1 < map->depth && !cell_solid(map, x, y, z + 1))
        return true;
    if (z == 0)
        return true;
    return !cell_solid(map, x, y, z - 1);
}

static void list_remove(VoxelMap* map, uint32_t x, uint32_t y, int32_t z) {
    if (z < 0 || (uint32_t)z >= map->depth || !cell_solid(map, x, y, z))
        return;
    MapChunk* c = chunk_of(map, x, y);
    uint32_t  key = voxel_map_key(x, y, (uint32_t)z);
    uint32_t  i = chunk_lower_bound(c->blocks, c->count, key);
    if (i < c->count && c->blocks[i].key == key) {
        memmove(c->blocks + i, c->blocks + i + 1, (size_t)(c->count - i - 1) * sizeof(MapBlock));
        c->count--;
    }
    if (c->capacity >= 4u * c->count && c->capacity / 2 >= CHUNK_MIN_CAPACITY)
        chunk_reserve(c, c->capacity / 2);
}

static void list_if_exposed(VoxelMap* map, uint32_t x, uint32_t y, int32_t z, uint32_t color) {
    if (z < 0 || (uint32_t)z >= map->depth)
        return;
    if (cell_solid(map, x, y, z) && !exposed(map, x, y, z))
        return;
    chunk_insert_or_replace(chunk_of(map, x, y), voxel_map_key(x, y, (uint32_t)z), color);
}

static void unlist_if_hidden(VoxelMap* map, uint32_t x, uint32_t y, int32_t z) {
    if (!exposed(map, x, y, z))
        list_remove(map, x, y, z);
}

static bool has_entry(const VoxelMap* map, uint32_t x, uint32_t y, uint32_t z) {
    const MapChunk* c = chunk_of(map, x, y);
    uint32_t        key = voxel_map_key(x, y, z);
    uint32_t        i = chunk_lower_bound(c->blocks, c->count, key);
    return i < c->count && c->blocks[i].key == key;
}

// The six neighbours in the order the set and remove rules visit them.
struct Neighbour {
    uint32_t x, y;
    int32_t  z;
};
static void neighbours_of(const VoxelMap* map, uint32_t x, uint32_t y, int32_t z, Neighbour out[6]) {
    const uint32_t w = map->width, h = map->height;
    out[0] = {x, y + 1 == h ? 0 : y + 1, z};
    out[1] = {x, y == 0 ? h - 1 : y - 1, z};
    out[2] = {x + 1 == w ? 0 : x + 1, y, z};
    out[3] = {x == 0 ? w - 1 : x - 1, y, z};
    out[4] = {x, y, z + 1};
    out[5] = {x, y, z - 1};
}

// ===========================================================================
// [SECTION] Create and destroy
// ===========================================================================
// The capacity a list holding count entries has in a freshly created store: the initial
// capacity, doubled as often as count needs.
static uint32_t chunk_fresh_capacity(uint32_t count) {
    uint32_t capacity = CHUNK_INITIAL_CAPACITY;
    while (capacity < count)
        capacity *= 2;
    return capacity;
}

static bool map_allocate(VoxelMap* map, uint32_t width, uint32_t height, uint32_t depth) {
    *map = VoxelMap{};
    if (width == 0 || height == 0 || depth == 0 || width > MAP_MAX_WIDTH || height > MAP_MAX_WIDTH ||
        depth > MAP_MAX_DEPTH)
        return false;
    map->width = width;
    map->height = height;
    map->depth = depth;
    size_t n = (size_t)chunks_across(map) * chunks_down(map);
    map->chunks = (MapChunk*)calloc(n, sizeof(MapChunk));
    map->solid = (uint32_t*)malloc(bit_words(width, height, depth) * sizeof(uint32_t));
    if (!map->chunks || !map->solid)
        FATAL_OOM();
    for (size_t i = 0; i < n; i++)
        chunk_reserve(&map->chunks[i], CHUNK_INITIAL_CAPACITY);
    return true;
}

// Makes room for need more entries after the first used ones, growing the list by doubling,
// and returns the entry after the used ones.
static MapBlock* chunk_room(MapChunk* c, uint32_t used, uint32_t need) {
    c->count = used;
    uint32_t capacity = c->capacity ? c->capacity : CHUNK_MIN_CAPACITY;
    while (capacity < used + need)
        capacity *= 2;
    chunk_reserve(c, capacity);
    return c->blocks + used;
}

// Writes n blocks of one run, z = z0 .. z0 + n - 1, colours read from the file, and returns
// the entry after them.
static inline MapBlock* blocks_put_run(MapBlock* out, uint32_t prefix, uint32_t z0, uint32_t n,
                                       const uint8_t* colors) {
    static_assert(sizeof(MapBlock) == 8 && offsetof(MapBlock, color) == 4 && std::endian::native == std::endian::little,
                  "one 64-bit store per block");
    // One store per block, key in the low half and colour in the high half as the record
    // lays them out on a little-endian machine.
    uint32_t key = prefix | z0;
    for (uint32_t i = 0; i < n; i++, key++) {
        const uint64_t block = key | ((uint64_t)le_u32(colors + 4 * i) << 32);
        memcpy(out + i, &block, sizeof block);
    }
    return out + n;
}

// Decodes the columns in file order, appending each column's solidity bits to bits (which
// then ends after the last column decoded, whole or in part; the caller fills the rest).
// Every field is checked before anything is written, so a malformed span stops the decode
// with all writes inside its own column. words is (depth + 63) / 64, passed as a constant
// for the usual single-word columns so that they need no loops.
//
// As the format's reading rule has it, a span's air run is A .. S - 1 when A < S (none
// otherwise), and its bottom colours belong to the cells just above the next span's air
// start. Careless encoders write runs that reach back over cells an earlier run of the
// column already holds, or past the map's depth: those cells' colours are skipped and the
// decode goes on, so that such a map loads as other readers load it.
__attribute__((always_inline)) static inline bool decode_columns_with(VoxelMap* map, BitStream* out_bits,
                                                                      const uint8_t* data, size_t length,
                                                                      const uint32_t words) {
    const uint32_t depth = map->depth, width = map->width;
    size_t         p = 0;
    // Everything the loop writes besides the lists lives in locals, which nothing else can
    // point at: through pointers, every store into a list could alias them and force
    // reloads. The lists' own fields are written back at the end of each chunk's columns.
    BitStream bits = *out_bits;
    for (uint32_t y = 0; y < map->height; y++) {
        for (uint32_t x0 = 0; x0 < width; x0 += MAP_CHUNK_SIZE) {
            MapChunk*      chunk = chunk_of(map, x0, y);
            MapBlock*      out = chunk->blocks + chunk->count;
            MapBlock*      limit = chunk->blocks + chunk->capacity;
            const uint32_t x_end = width - x0 < MAP_CHUNK_SIZE ? width : x0 + MAP_CHUNK_SIZE;
            for (uint32_t x = x0; x < x_end; x++) {
                const uint32_t prefix = voxel_map_key(x, y, 0);
                ColumnBits     column;
                uint32_t       low = 0;  // cells above this are already written
                bool           ok = false;
                for (uint32_t i = 0; i < words; i++)
                    column.w[i] = ~0ull;
                for (;;) {
                    if (length - p < 4)  // p never passes length
                        break;
                    const uint32_t n = data[p], s = data[p + 1], e = data[p + 2], a = data[p + 3];
                    // One branch for all field checks: a field out of the depth, a run
                    // reaching back above the last one, a count too small for the colours.
                    const uint32_t top = e + 1 - s;
                    if ((s >= depth) | (e >= depth) | (e + 1 < s) | (n != 0 && n - 1 < top))
                        break;
                    const size_t size = n ? 4 * (size_t)n : 4 * ((size_t)top + 1);
                    if (size > length - p)
                        break;
                    // The cells above low are decided: no air and no colour for them.
                    const uint32_t skip = low > s ? (low - s < top ? low - s : top) : 0;
                    if ((size_t)(limit - out) < top - skip) {
                        out = chunk_room(chunk, (uint32_t)(out - chunk->blocks), top - skip);
                        limit = chunk->blocks + chunk->capacity;
                    }
                    const uint32_t air = a > low ? a : low;
                    if (air < s)
                        column_clear(&column, air, s);
                    const uint8_t* colors = data + p + 4;
                    out = blocks_put_run(out, prefix, s + skip, top - skip, colors + 4 * skip);
                    if (s + top > low)
                        low = s + top;
                    if (n == 0) {
                        p += size;
                        ok = true;
                        break;
                    }
                    const size_t q = p + 4 * (size_t)n;
                    if (length - q < 4)
                        break;
                    const uint32_t bottom = n - 1 - top;
                    const uint32_t next_air = data[q + 3];
                    if (bottom >= 1) {
                        // For z = next_air - bottom .. next_air - 1, as far as those cells lie
                        // below the decided ones and inside the map.
                        const int64_t  first = (int64_t)next_air - bottom;
                        const uint32_t from = first > (int64_t)low ? (uint32_t)first : low;
                        const uint32_t to = next_air < depth ? next_air : depth;
                        if (from < to) {
                            if ((size_t)(limit - out) < to - from) {
                                out = chunk_room(chunk, (uint32_t)(out - chunk->blocks), to - from);
                                limit = chunk->blocks + chunk->capacity;
                            }
                            out = blocks_put_run(out, prefix, from, to - from,
                                                 colors + 4 * (top + (uint32_t)(from - first)));
                            low = to;
                        }
                    }
                    p = q;
                }
                stream_put_column(&bits, &column, depth, words);
                if (!ok) {
                    chunk->count = (uint32_t)(out - chunk->blocks);
                    *out_bits = bits;
                    return false;
                }
            }
            chunk->count = (uint32_t)(out - chunk->blocks);
        }
    }
    *out_bits = bits;
    return true;
}

static bool decode_columns(VoxelMap* map, BitStream* bits, const uint8_t* data, size_t length) {
    if (map->depth <= 64)
        return decode_columns_with(map, bits, data, length, 1);
    return decode_columns_with(map, bits, data, length, (map->depth + 63) / 64);
}

// Queries wrap x and y, so a block on one edge shows through the opposite edge; the file
// does not colour those faces.
static void fix_wrapped_edges(VoxelMap* map) {
    const uint32_t w = map->width, h = map->height;
    for (uint32_t z = 0; z < map->depth; z++) {
        for (uint32_t x = 0; x < w; x++) {
            bool a = cell_solid(map, x, 0, z), b = cell_solid(map, x, h - 1, z);
            if (!b && a && !has_entry(map, x, 0, z))
                chunk_insert_or_replace(chunk_of(map, x, 0), voxel_map_key(x, 0, z), MAP_DEFAULT_COLOR);
            else if (!a && b && !has_entry(map, x, h - 1, z))
                chunk_insert_or_replace(chunk_of(map, x, h - 1), voxel_map_key(x, h - 1, z), MAP_DEFAULT_COLOR);
        }
        for (uint32_t y = 0; y < h; y++) {
            bool a = cell_solid(map, 0, y, z), b = cell_solid(map, w - 1, y, z);
            if (!b && a && !has_entry(map, 0, y, z))
                chunk_insert_or_replace(chunk_of(map, 0, y), voxel_map_key(0, y, z), MAP_DEFAULT_COLOR);
            else if (!a && b && !has_entry(map, w - 1, y, z))
                chunk_insert_or_replace(chunk_of(map, w - 1, y), voxel_map_key(w - 1, y, z), MAP_DEFAULT_COLOR);
        }
    }
}

// Gives back list storage beyond what a freshly created store would hold for the same
// entries: a reused store would otherwise keep every list at the most any map ever put in
// it, growing with each map change.
static void chunks_trim(VoxelMap* map) {
    const size_t n = (size_t)chunks_across(map) * chunks_down(map);
    for (size_t i = 0; i < n; i++) {
        MapChunk*      c = &map->chunks[i];
        const uint32_t fresh = chunk_fresh_capacity(c->count);
        if (c->capacity > fresh)
            chunk_reserve(c, fresh);
    }
}

// Fills an allocated map of the given sizes, whose lists are all empty.
static bool map_fill(VoxelMap* map, const uint8_t* data, size_t length) {
    const uint32_t width = map->width, height = map->height, depth = map->depth;
    const size_t   words = bit_words(width, height, depth);
    bool           ok = true;
    if (!data) {
        // The empty map, written straight as its bits and lists (a process reset makes one
        // per fuzz input): air with a floor in the bottom layer, each floor cell listed in
        // MAP_DEFAULT_COLOR, as voxel_map_set lists a block with air above it.
        const uint8_t colour[4] = {(uint8_t)MAP_DEFAULT_COLOR, (uint8_t)(MAP_DEFAULT_COLOR >> 8),
                                   (uint8_t)(MAP_DEFAULT_COLOR >> 16), (uint8_t)(MAP_DEFAULT_COLOR >> 24)};
        ColumnBits floor = {};
        floor.w[(depth - 1) >> 6] = 1ull << ((depth - 1) & 63);
        BitStream bits{map->solid};
        for (uint32_t y = 0; y < height; y++) {
            for (uint32_t x = 0; x < width; x++) {
                stream_put_column(&bits, &floor, depth, (depth + 63) / 64);
                MapChunk* c = chunk_of(map, x, y);
                blocks_put_run(chunk_room(c, c->count, 1), voxel_map_key(x, y, 0), depth - 1, 1, colour);
                c->count++;
            }
        }
        stream_fill_solid(&bits, words);
    } else {
        // Cells the data does not reach stay solid, as does the padding after the last cell.
        BitStream bits{map->solid};
        ok = decode_columns(map, &bits, data, length);
        stream_fill_solid(&bits, words);
        if (ok)
            fix_wrapped_edges(map);
    }
    return ok;
}

bool voxel_map_create(VoxelMap* map, uint32_t width, uint32_t height, uint32_t depth,
                      const uint8_t* data, size_t length) {
    if (!map)
        return false;
    if (!map_allocate(map, width, height, depth))
        return false;
    return map_fill(map, data, length);
}

bool voxel_map_reload(VoxelMap* map, uint32_t width, uint32_t height, uint32_t depth,
                      const uint8_t* data, size_t length) {
    if (!map)
        return false;
    if (!map->solid || !map->chunks || map->width != width || map->height != height || map->depth != depth) {
        voxel_map_destroy(map);
        return voxel_map_create(map, width, height, depth, data, length);
    }
    // The lists keep their storage while the map decodes: the next map needs about as much
    // as the last one. Then each list gives back what a fresh store would not have.
    const size_t n = (size_t)chunks_across(map) * chunks_down(map);
    for (size_t i = 0; i < n; i++)
        map->chunks[i].count = 0;
    const bool ok = map_fill(map, data, length);
    chunks_trim(map);
    return ok;
}

void voxel_map_copy(VoxelMap* dst, const VoxelMap* src) {
    if (!dst || !src || !src->solid || dst == src)
        return;
    if (!dst->solid || !dst->chunks || dst->width != src->width || dst->height != src->height ||
        dst->depth != src->depth) {
        voxel_map_destroy(dst);
        map_allocate(dst, src->width, src->height, src->depth);
    }
    memcpy(dst->solid, src->solid, bit_words(src->width, src->height, src->depth) * sizeof(uint32_t));
    const size_t n = (size_t)chunks_across(src) * chunks_down(src);
    for (size_t i = 0; i < n; i++) {
        const MapChunk& from = src->chunks[i];
        MapBlock*       to = chunk_room(&dst->chunks[i], 0, from.count);
        memcpy(to, from.blocks, (size_t)from.count * sizeof(MapBlock));
        dst->chunks[i].count = from.count;
    }
}

void voxel_map_destroy(VoxelMap* map) {
    if (!map)
        return;
    if (map->chunks) {
        size_t n = (size_t)chunks_across(map) * chunks_down(map);
        for (size_t i = 0; i < n; i++)
            free(map->chunks[i].blocks);
    }
    free(map->chunks);
    free(map->solid);
    *map = VoxelMap{};
}

// ===========================================================================
// [SECTION] Queries and single-block changes
// ===========================================================================
bool voxel_map_is_solid(const VoxelMap* map, int32_t x, int32_t y, int32_t z) {
    if (z < 0)
        return false;
    if (!map || !map->solid)
        return true;
    if ((uint32_t)z >= map->depth)
        return true;
    return bit_get(map->solid, bit_index(map, (uint32_t)x % map->width, (uint32_t)y % map->height, (uint32_t)z));
}

uint32_t voxel_map_color(const VoxelMap* map, int32_t x, int32_t y, int32_t z) {
    if (!map || !map->solid || x < 0 || y < 0 || z < 0)
        return 0;
    if ((uint32_t)x >= map->width || (uint32_t)y >= map->height || (uint32_t)z >= map->depth)
        return 0;
    if (!cell_solid(map, (uint32_t)x, (uint32_t)y, z))
        return 0;
    const MapChunk* c = chunk_of(map, (uint32_t)x, (uint32_t)y);
    uint32_t        key = voxel_map_key((uint32_t)x, (uint32_t)y, (uint32_t)z);
    uint32_t        i = chunk_lower_bound(c->blocks, c->count, key);
    if (i < c->count && c->blocks[i].key == key)
        return c->blocks[i].color;
    return MAP_DEFAULT_COLOR;
}

bool voxel_map_is_exposed(const VoxelMap* map, int32_t x, int32_t y, int32_t z) {
    if (z < 0)
        return true;
    if (!map || !map->solid)
        return false;
    return exposed(map, wrap(x, map->width), wrap(y, map->height), z);
}

void voxel_map_set(VoxelMap* map, int32_t x, int32_t y, int32_t z, uint32_t color) {
    if (!map || !map->solid || x < 0 || y < 0 || z < 0)
        return;
    if ((uint32_t)x >= map->width || (uint32_t)y >= map->height || (uint32_t)z >= map->depth)
        return;
    bit_set(map->solid, bit_index(map, (uint32_t)x, (uint32_t)y, (uint32_t)z));
    list_if_exposed(map, (uint32_t)x, (uint32_t)y, z, color);
    Neighbour n[6];
    neighbours_of(map, (uint32_t)x, (uint32_t)y, z, n);
    for (const Neighbour& c : n)
        unlist_if_hidden(map, c.x, c.y, c.z);
}

void voxel_map_set_air(VoxelMap* map, int32_t x, int32_t y, int32_t z) {
    if (!map || !map->solid || x < 0 || y < 0 || z < 0)
        return;
    if ((uint32_t)x >= map->width || (uint32_t)y >= map->height || (uint32_t)z + 1 >= map->depth)
        return;
    Neighbour n[6];
    neighbours_of(map, (uint32_t)x, (uint32_t)y, z, n);
    const int count = z > 0 ? 6 : 5;
    bool      hidden[6] = {};
    for (int i = 0; i < count; i++)
        hidden[i] = cell_solid(map, n[i].x, n[i].y, n[i].z) && !exposed(map, n[i].x, n[i].y, n[i].z);
    list_remove(map, (uint32_t)x, (uint32_t)y, z);
    bit_clear(map->solid, bit_index(map, (uint32_t)x, (uint32_t)y, (uint32_t)z));
    for (int i = 0; i < count; i++) {
        // On maps one cell wide a horizontal neighbour is the cell itself, now air.
        bool self = n[i].x == (uint32_t)x && n[i].y == (uint32_t)y && n[i].z == z;
        if (hidden[i] && !self && exposed(map, n[i].x, n[i].y, n[i].z))
            list_if_exposed(map, n[i].x, n[i].y, n[i].z, MAP_DEFAULT_COLOR);
    }
}

// ===========================================================================
// [SECTION] Encoding
// ===========================================================================
// Longest encoding of one column: a header per cell and a colour per cell at most.
static size_t column_bytes_max(uint32_t depth) { return 8 * ((size_t)depth + 2); }

static inline void put_u32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// Encodes column (x, y) into out and returns its size. Columns must come in (y, x) order:
// each chunk's cursor walks its sorted list once and consumes every entry of the column.
// Runs are found from the solidity bits, so the output keeps every solid cell even where
// the listed colours do not cover all visible blocks; where they do, the spans are exactly
// those the listed cells describe.
static size_t encode_column(const VoxelMap* map, uint32_t x, uint32_t y, uint32_t* cursors, uint8_t* out) {
    const uint32_t  depth = map->depth;
    const size_t    ci = (y / MAP_CHUNK_SIZE) * chunks_across(map) + x / MAP_CHUNK_SIZE;
    const MapChunk* chunk = &map->chunks[ci];
    uint32_t&       cursor = cursors[ci];
    const uint32_t  t = voxel_map_key(x, y, 0);
    const size_t    column = bit_index(map, x, y, 0);

    auto listed_at = [&](uint32_t i, uint32_t z) { return i < chunk->count && chunk->blocks[i].key == (t | z); };
    auto solid_at = [&](uint32_t z) { return bit_get(map->solid, column + z); };
    auto first_from = [&](uint32_t z, bool want_solid) {
        return (uint32_t)(bits_find(map->solid, column + z, column + depth, want_solid) - column);
    };
    size_t n = 0;
    auto   emit = [&](uint32_t color) {
        put_u32(out + n, (color & 0xFFFFFF) | 0x7F000000);
        n += 4;
    };

    uint32_t h = 0;
    bool     first = true;
    for (uint32_t spans = 0; spans <= depth; spans++) {
        uint32_t s = first_from(h, true);
        if (s >= depth)
            s = depth - 1;  // the bottom layer is always solid
        uint32_t end = s;
        while (end < depth && listed_at(cursor + (end - s), end))
            end++;
        const uint32_t consumed = end - s;
        uint32_t       top_words = consumed;
        // A span cannot say "no colours" at z = 0 (its last-z byte would wrap), so an
        // unlisted top-layer block is written in the default colour.
        const bool default_top = consumed == 0 && s == 0;
        if (default_top) {
            end = 1;
            top_words = 1;
        }
        uint32_t f = depth;
        if (end < depth) {
            if (!solid_at(end)) {
                f = end;
            } else {
                const uint32_t i = cursor + consumed;
                const uint32_t air = first_from(end, false);
                bool           next_listed = i < chunk->count && (chunk->blocks[i].key & ~0xFFu) == t;
                uint32_t       nz = next_listed ? (chunk->blocks[i].key & 0xFF) : depth;
                f = next_listed && nz < air ? nz : air;
            }
        }
        const size_t header = n;
        out[n + 1] = (uint8_t)s;
        out[n + 2] = (uint8_t)(end - 1);
        out[n + 3] = (uint8_t)(first ? 0 : h);
        n += 4;
        for (uint32_t i = 0; i < consumed; i++)
            emit(chunk->blocks[cursor + i].color);
        cursor += consumed;
        if (default_top)
            emit(MAP_DEFAULT_COLOR);
        if (f == depth) {
            out[header] = 0;
            break;
        }
        if (listed_at(cursor, f)) {
            uint32_t h2 = f;
            while (h2 < depth && listed_at(cursor + (h2 - f), h2))
                h2++;
            if (h2 < depth) {
                out[header] = (uint8_t)(1 + top_words + (h2 - f));
                for (uint32_t i = 0; i < h2 - f; i++)
                    emit(chunk->blocks[cursor + i].color);
                cursor += h2 - f;
                h = h2;
            } else {
                out[header] = (uint8_t)(1 + top_words);
                h = f;
            }
        } else {
            out[header] = (uint8_t)(1 + top_words);
            h = f;
        }
        first = false;
    }
    return n;
}

size_t voxel_map_encode(const VoxelMap* map, std::vector<uint8_t>* out) {
    if (!map || !map->solid || !out)
        return 0;
    out->clear();
    uint32_t* cursors = (uint32_t*)calloc((size_t)chunks_across(map) * chunks_down(map), sizeof(uint32_t));
    if (!cursors)
        FATAL_OOM();
    const size_t step = column_bytes_max(map->depth);
    size_t       used = 0;
    out->resize(step * 64);
    for (uint32_t y = 0; y < map->height; y++) {
        for (uint32_t x = 0; x < map->width; x++) {
            if (out->size() - used < step)
                out->resize(out->size() * 2);
            used += encode_column(map, x, y, cursors, out->data() + used);
        }
    }
    free(cursors);
    out->resize(used);
    return used;
}

size_t voxel_map_write_file(const VoxelMap* map, const char* path) {
    if (!map || !map->solid || !path)
        return 0;
    // Encoded whole first (a few MB for the client's map), so that the file is written
    // whole or not at all: a full disk leaves no cut map behind.
    std::vector<uint8_t> bytes;
    const size_t         size = voxel_map_encode(map, &bytes);
    if (!file_write_whole(path, bytes.data(), size))
        return 0;
    return size;
}

// ===========================================================================
// [SECTION] Chunk copies
// ===========================================================================
void voxel_map_copy_chunk(const VoxelMap* map, VoxelChunkCopy* copy, uint32_t x, uint32_t y) {
    if (!map || !map->solid || !copy || x >= map->width || y >= map->height)
        return;
    const size_t    words = bit_words(map->width, map->height, map->depth);
    const MapChunk* c = chunk_of(map, x, y);
    uint32_t*       solid = (uint32_t*)realloc(copy->solid, words * sizeof(uint32_t));
    MapBlock*       blocks = (MapBlock*)realloc(copy->blocks, (c->count ? c->count : 1) * sizeof(MapBlock));
    if (!solid || !blocks)
        FATAL_OOM();
    memcpy(solid, map->solid, words * sizeof(uint32_t));
    memcpy(blocks, c->blocks, (size_t)c->count * sizeof(MapBlock));
    copy->width = map->width;
    copy->height = map->height;
    copy->depth = map->depth;
    copy->solid = solid;
    copy->blocks = blocks;
    copy->count = c->count;
}

bool voxel_chunk_copy_is_solid(const VoxelChunkCopy* copy, uint32_t x, uint32_t y, uint32_t z) {
    if (!copy || !copy->solid || x >= copy->width || y >= copy->height || z >= copy->depth)
        return true;
    return bit_get(copy->solid, z + (size_t)copy->depth * (x + (size_t)copy->width * y));
}

uint32_t voxel_chunk_copy_color(const VoxelChunkCopy* copy, uint32_t x, uint32_t y, uint32_t z) {
    if (!copy || !copy->blocks)
        return 0;
    uint32_t key = (y << 20) | ((x & 0xFFFFFF) << 8) | z;
    uint32_t i = chunk_lower_bound(copy->blocks, copy->count, key);
    if (i < copy->count && copy->blocks[i].key == key)
        return copy->blocks[i].color & 0xFFFFFF;
    return 0;
}

void voxel_chunk_copy_free(VoxelChunkCopy* copy) {
    if (!copy)
        return;
    free(copy->solid);
    free(copy->blocks);
    *copy = VoxelChunkCopy{};
}

// ===========================================================================
// [SECTION] Diagnostics
// ===========================================================================
const MapChunk* voxel_map_chunk(const VoxelMap* map, uint32_t x, uint32_t y) {
    if (!map || !map->chunks || x >= map->width || y >= map->height)
        return nullptr;
    return chunk_of(map, x, y);
}

int64_t voxel_map_entry_index(const VoxelMap* map, uint32_t x, uint32_t y, uint32_t z) {
    const MapChunk* c = voxel_map_chunk(map, x, y);
    if (!c)
        return -1;
    uint32_t key = voxel_map_key(x, y, z);
    uint32_t i = chunk_lower_bound(c->blocks, c->count, key);
    return i < c->count && c->blocks[i].key == key ? (int64_t)i : -1;
}
