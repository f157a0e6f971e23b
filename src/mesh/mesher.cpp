// mesher: see mesher.h.
#include "mesh/mesher.h"

#include <algorithm>
#include <cstring>
#include <memory>

// ===========================================================================
// [SECTION] Cell sources
// ===========================================================================
// The meshers are written once against a source of 64-bit columns addressed relative to the
// chunk's corner; the snapshot is the fast one, the whole-map copy the one to check it by.
namespace {

struct SnapshotCells {
    const ChunkSnapshot* snapshot;
    uint64_t column(int lx, int ly) const {
        return snapshot->columns[(ly - SNAPSHOT_Y_MIN) * SNAPSHOT_COLUMNS_X + (lx - SNAPSHOT_X_MIN)];
    }
};

struct CopyCells {
    const VoxelChunkCopy* copy;
    int                   x0, y0;
    uint64_t column(int lx, int ly) const {
        const int w = (int)copy->width, h = (int)copy->height;
        const int x = ((x0 + lx) % w + w) % w, y = ((y0 + ly) % h + h) % h;
        // The copy's bit layout: cell z of column (x, y) is bit z + 64 (x + width y).
        const size_t word = 2 * ((size_t)x + (size_t)w * (size_t)y);
        return (uint64_t)copy->solid[word] | ((uint64_t)copy->solid[word + 1] << 32);
    }
};

int wrap(int v, int n) { return ((v % n) + n) % n; }

uint32_t channel_red(uint32_t map_color) { return (map_color >> 16) & 0xFF; }
uint32_t channel_green(uint32_t map_color) { return (map_color >> 8) & 0xFF; }
uint32_t channel_blue(uint32_t map_color) { return map_color & 0xFF; }

}  // namespace

// ===========================================================================
// [SECTION] Faces
// ===========================================================================
// Emission order of the faces of one block.
static const int BLOCK_FACE_ORDER[6] = {FACE_NEG_Z, FACE_POS_Z, FACE_NEG_X, FACE_POS_X, FACE_POS_Y, FACE_NEG_Y};

// Shading by face direction, indexed by CubeFace: the sun is overhead and a little towards -Z.
static const float FACE_FACTOR[6] = {0.75f, 0.75f, 0.5f, 1.0f, 0.875f, 0.625f};

// int(f * c) for every face factor f and channel value c, computed once in the same float
// arithmetic the meshers would use per quad.
namespace {
struct FaceScale {
    uint8_t value[6][256];
};
FaceScale face_scale_table() {
    FaceScale t{};
    for (int face = 0; face < 6; face++)
        for (int c = 0; c < 256; c++)
            t.value[face][c] = (uint8_t)(int)(FACE_FACTOR[face] * (float)c);
    return t;
}
const FaceScale FACE_SCALE = face_scale_table();
}  // namespace

namespace {

struct MapOffset {
    int8_t dx, dy, dz;
};

// A step of d along render axis a (0 X, 1 Y up, 2 Z) in map coordinates (x, y, z down).
constexpr MapOffset render_step(int axis, int d) {
    return axis == 0 ? MapOffset{(int8_t)d, 0, 0} : axis == 1 ? MapOffset{0, 0, (int8_t)-d} : MapOffset{0, (int8_t)d, 0};
}

// For each face: the neighbour it looks at, and for each vertex the two cells beside that
// neighbour that share an edge with it and touch the vertex (the third, diagonal cell is
// their sum).
struct FaceOcclusion {
    MapOffset normal;
    MapOffset side[4][2];
};

constexpr FaceOcclusion face_occlusion(int face) {
    const int     axis = face / 2;
    const int     dir = (face % 2) ? 1 : -1;
    FaceOcclusion o{};
    o.normal = render_step(axis, dir);
    const int t1 = axis == 0 ? 1 : 0, t2 = axis == 2 ? 1 : 2;
    for (int v = 0; v < 4; v++) {
        o.side[v][0] = render_step(t1, FACE_CORNERS[face][v][t1] ? 1 : -1);
        o.side[v][1] = render_step(t2, FACE_CORNERS[face][v][t2] ? 1 : -1);
    }
    return o;
}

const FaceOcclusion FACE_OCCLUSION[6] = {face_occlusion(0), face_occlusion(1), face_occlusion(2),
                                         face_occlusion(3), face_occlusion(4), face_occlusion(5)};

// Records that the quads of t from first on are face's group.
void face_group_end(FaceGroups* groups, int face, uint32_t first, const Tesselator* t) {
    if (!groups)
        return;
    groups->first[face] = first;
    groups->count[face] = t->quad_count - first;
}

}  // namespace

// ===========================================================================
// [SECTION] Per-block mesher
// ===========================================================================
// Sun shadow: 127 less 20 - 2k for each solid cell on the diagonal (x, y - k, z - k), k = 1..9.
template <class Cells> static int block_shade(const Cells& cells, int lx, int ly, int z) {
    int shade = 127;
    const int reach = std::min(9, z);
    for (int k = 1; k <= reach; k++)
        if ((cells.column(lx, ly - k) >> (z - k)) & 1)
            shade -= 20 - 2 * k;
    return shade;
}

template <class Cells>
static int mesh_blocks(const Cells& cells, int cx, int cy, const MapBlock* blocks, uint32_t count, Tesselator* out,
                       int ambient_occlusion, FaceGroups* groups) {
    // The faces go into one scratch tesselator per direction (kept per thread, so their
    // storage is reused from chunk to chunk) and are appended to out direction by direction.
    static thread_local Tesselator faces[6];
    for (Tesselator& f : faces) {
        if (!f.vertices)
            tesselator_create(&f, VERTEX_SHORT, 0);
        tesselator_clear(&f);
    }
    const int x0 = cx * CHUNK_SIZE, y0 = cy * CHUNK_SIZE;
    int       top = 0;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t key = blocks[i].key, color = blocks[i].color;
        const int      z = (int)(key & 0xFF), x = (int)((key >> 8) & 0xFFF), y = (int)(key >> 20);
        const int      lx = x - x0, ly = y - y0;
        top = std::max(top, 63 - z);

        // The 3 x 3 columns around the block; AO and the face tests read nothing else.
        uint64_t near[3][3];
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++)
                near[dy + 1][dx + 1] = cells.column(lx + dx, ly + dy);
        auto solid = [&](int dx, int dy, int zz) -> bool {
            if (zz < 0)
                return false;  // above the map
            if (zz >= 64)
                return true;  // below it
            return (near[dy + 1][dx + 1] >> zz) & 1;
        };

        bool exposed[6];
        exposed[FACE_NEG_Z] = !solid(0, -1, z);
        exposed[FACE_POS_Z] = !solid(0, 1, z);
        exposed[FACE_NEG_X] = !solid(-1, 0, z);
        exposed[FACE_POS_X] = !solid(1, 0, z);
        exposed[FACE_POS_Y] = z == 0 || !solid(0, 0, z - 1);
        exposed[FACE_NEG_Y] = z < 63 && !solid(0, 0, z + 1);
        if (!(exposed[0] | exposed[1] | exposed[2] | exposed[3] | exposed[4] | exposed[5]))
            continue;

        const float s = (float)block_shade(cells, lx, ly, z) / 127.0f;
        const int   r = (int)(s * (float)channel_red(color));
        const int   g = (int)(s * (float)channel_green(color));
        const int   b = (int)(s * (float)channel_blue(color));
        const int   rx = x, ry = 63 - z, rz = y;  // render position of the block

        for (int face : BLOCK_FACE_ORDER) {
            if (!exposed[face])
                continue;
            Tesselator* t = &faces[face];
            const float f = FACE_FACTOR[face];
            if (!ambient_occlusion) {
                const uint8_t* scale = FACE_SCALE.value[face];
                tesselator_set_color(t, rgba(scale[r], scale[g], scale[b], 255));
                tesselator_add_face_short(t, face, rx, ry, rz, 1, 1, 1);
                continue;
            }
            const FaceOcclusion& o = FACE_OCCLUSION[face];
            int16_t              coords[12];
            uint32_t             colors[4];
            for (int v = 0; v < 4; v++) {
                const MapOffset a = o.side[v][0], c = o.side[v][1];
                const int       nx = o.normal.dx, ny = o.normal.dy, nz = z + o.normal.dz;
                const int       s1 = solid(nx + a.dx, ny + a.dy, nz + a.dz);
                const int       s2 = solid(nx + c.dx, ny + c.dy, nz + c.dz);
                const int       corner = solid(nx + a.dx + c.dx, ny + a.dy + c.dy, nz + a.dz + c.dz);
                const float     ao = (s1 && s2) ? 0.25f : 1.0f - 0.25f * (float)(s1 + s2 + corner);
                colors[v] = rgba((uint32_t)(int)((float)r * f * ao), (uint32_t)(int)((float)g * f * ao),
                                 (uint32_t)(int)((float)b * f * ao), 255);
                coords[3 * v + 0] = (int16_t)(rx + FACE_CORNERS[face][v][0]);
                coords[3 * v + 1] = (int16_t)(ry + FACE_CORNERS[face][v][1]);
                coords[3 * v + 2] = (int16_t)(rz + FACE_CORNERS[face][v][2]);
            }
            tesselator_add_quad_colored(t, coords, colors);
        }
    }
    for (int face : BLOCK_FACE_ORDER) {
        const uint32_t first = out->quad_count;
        tesselator_append(out, &faces[face]);
        face_group_end(groups, face, first, out);
    }
    return top + 1;
}

// ===========================================================================
// [SECTION] Greedy mesher
// ===========================================================================
namespace {

// Run of bits lo .. lo + n - 1.
uint64_t bit_run(int lo, int n) { return (n >= 64 ? ~0ull : ((1ull << n) - 1)) << lo; }

struct GreedyChunk {
    uint64_t exposed[6][CHUNK_SIZE * CHUNK_SIZE];  // per face, per column [ly * 16 + lx]: bit z exposed
    uint32_t color[CHUNK_SIZE * CHUNK_SIZE * 64];  // 24-bit colour of listed cells, 0 otherwise
    int      top;                                  // highest render Y of a solid cell, -1 if none
};

uint32_t greedy_color(const GreedyChunk& g, int lx, int ly, int z) { return g.color[(ly * CHUNK_SIZE + lx) * 64 + z]; }

void greedy_set_face_color(Tesselator* t, int face, uint32_t color) {
    const uint8_t* scale = FACE_SCALE.value[face];
    tesselator_set_color(t, rgba(scale[channel_red(color)], scale[channel_green(color)], scale[channel_blue(color)], 255));
}

// Side faces of one slice: columns along the slice are lateral = 0..15, each scanned from
// the bottom (z = 63) up. column(lateral) gives the index of that column in the chunk; bit l
// of cols is set when column l has any exposed face.
template <class ColumnIndex>
void greedy_side_slice(const GreedyChunk& g, int face, ColumnIndex column, uint32_t cols, Tesselator* t, int x0,
                       int y0, bool lateral_is_x) {
    int ci[CHUNK_SIZE];
    for (int l = 0; l < CHUNK_SIZE; l++)
        ci[l] = column(l);
    auto place = [&](int l, int* lx, int* ly) {
        *lx = lateral_is_x ? l : ci[l] % CHUNK_SIZE;
        *ly = lateral_is_x ? ci[l] / CHUNK_SIZE : l;
    };

    // Most slices of a map with per-block colour noise have no two neighbouring faces of one
    // colour. Until the scan meets a face whose upper or next neighbour matches it, every
    // face is its own quad (rectangles only grow forwards in scan order), so those are
    // emitted at once; the merging scan takes over at the first face that matches.
    uint64_t covered[CHUNK_SIZE] = {};
    uint32_t rest = cols;  // columns the merging scan still has to visit
    bool     merges = false;
    for (; rest && !merges; rest &= rest - 1) {
        const int       l = __builtin_ctz(rest);
        const uint64_t  exposed = g.exposed[face][ci[l]];
        const uint64_t  beside = (cols >> (l + 1)) & 1 ? g.exposed[face][ci[l + 1]] : 0;
        const uint32_t* colors = g.color + ci[l] * 64;
        const uint32_t* next = g.color + ci[(l + 1) % CHUNK_SIZE] * 64;
        int             lx, ly;
        place(l, &lx, &ly);
        for (uint64_t open = exposed; open;) {
            const int      z = 63 - __builtin_clzll(open);
            const uint32_t color = colors[z];
            open &= ~(1ull << z);
            if ((z > 0 && ((exposed >> (z - 1)) & 1) && colors[z - 1] == color) ||
                (((beside >> z) & 1) && next[z] == color)) {
                merges = true;
                break;
            }
            covered[l] |= 1ull << z;
            greedy_set_face_color(t, face, color);
            tesselator_add_face_short(t, face, x0 + lx, 63 - z, y0 + ly, 1, 1, 1);
        }
        if (merges)
            break;
    }

    for (uint32_t c = rest; c; c &= c - 1) {
        const int      l = __builtin_ctz(c);
        const uint64_t exposed = g.exposed[face][ci[l]];
        uint64_t       open = exposed & ~covered[l];
        while (open) {
            const int      z = 63 - __builtin_clzll(open);
            const uint32_t color = g.color[ci[l] * 64 + z];
            int            h = 1;
            while (z - h >= 0 && ((open >> (z - h)) & 1) && g.color[ci[l] * 64 + z - h] == color)
                h++;
            const int      lo = z - h + 1;
            const uint64_t run = bit_run(lo, h);
            int            w = 1;
            while (l + w < CHUNK_SIZE) {
                const int cj = ci[l + w];
                if ((g.exposed[face][cj] & ~covered[l + w] & run) != run)
                    break;
                bool same = true;
                for (int zz = lo; zz <= z && same; zz++)
                    same = g.color[cj * 64 + zz] == color;
                if (!same)
                    break;
                w++;
            }
            for (int i = 0; i < w; i++)
                covered[l + i] |= run;
            greedy_set_face_color(t, face, color);
            int lx, ly;
            place(l, &lx, &ly);
            tesselator_add_face_short(t, face, x0 + lx, 63 - z, y0 + ly, lateral_is_x ? w : 1, h,
                                      lateral_is_x ? 1 : w);
            open = exposed & ~covered[l] & (lo ? bit_run(0, lo) : 0);
        }
    }
}

// Top or bottom faces of layer z, from its rows of exposed faces (bit lx of rows[ly]): rows
// ly, grown along +x, then along +y.
void greedy_flat_slice(const GreedyChunk& g, int face, int z, const uint16_t rows[CHUNK_SIZE], Tesselator* t, int x0,
                       int y0) {
    // As for the side faces: single quads in scan order until a face's right or lower
    // neighbour matches it, then the merging scan from that face on.
    uint16_t open[CHUNK_SIZE];  // exposed and not yet covered
    memcpy(open, rows, sizeof open);
    int  ly = 0;
    bool merges = false;
    for (; ly < CHUNK_SIZE && !merges; ly++) {
        const uint32_t below = ly + 1 < CHUNK_SIZE ? rows[ly + 1] : 0;
        for (uint32_t bits = rows[ly]; bits; bits &= bits - 1) {
            const int      lx = __builtin_ctz(bits);
            const uint32_t color = greedy_color(g, lx, ly, z);
            if ((((bits >> (lx + 1)) & 1) && greedy_color(g, lx + 1, ly, z) == color) ||
                (((below >> lx) & 1) && greedy_color(g, lx, ly + 1, z) == color)) {
                merges = true;
                break;
            }
            open[ly] &= (uint16_t)~(1u << lx);
            greedy_set_face_color(t, face, color);
            tesselator_add_face_short(t, face, x0 + lx, 63 - z, y0 + ly, 1, 1, 1);
        }
        if (merges)
            break;
    }

    for (; ly < CHUNK_SIZE; ly++) {
        while (open[ly]) {
            const int      lx = __builtin_ctz(open[ly]);
            const uint32_t color = greedy_color(g, lx, ly, z);
            int            w = 1;
            while (lx + w < CHUNK_SIZE && ((open[ly] >> (lx + w)) & 1) && greedy_color(g, lx + w, ly, z) == color)
                w++;
            const uint16_t bits = (uint16_t)(((1u << w) - 1) << lx);
            int            h = 1;
            while (ly + h < CHUNK_SIZE && (open[ly + h] & bits) == bits) {
                bool row = true;
                for (int i = 0; i < w && row; i++)
                    row = greedy_color(g, lx + i, ly + h, z) == color;
                if (!row)
                    break;
                h++;
            }
            for (int j = 0; j < h; j++)
                open[ly + j] &= (uint16_t)~bits;
            greedy_set_face_color(t, face, color);
            tesselator_add_face_short(t, face, x0 + lx, 63 - z, y0 + ly, w, 1, h);
        }
    }
}

}  // namespace

template <class Cells>
static int mesh_greedy(const Cells& cells, int cx, int cy, const MapBlock* blocks, uint32_t count, Tesselator* t,
                       FaceGroups* groups) {
    // About 76 KiB of scratch, kept per thread rather than in a worker's stack frame. The
    // colour grid is all zero between jobs: each job clears the cells it wrote. Allocated on
    // a thread's first job: a thread-local object itself would be cleared into the memory
    // of every thread the process starts (the driver's too), meshing or not.
    static thread_local std::unique_ptr<GreedyChunk> scratch;
    if (!scratch)
        scratch = std::make_unique<GreedyChunk>();
    GreedyChunk&                    g = *scratch;
    const int                       x0 = cx * CHUNK_SIZE, y0 = cy * CHUNK_SIZE;
    auto                            grid_cell = [&](uint32_t key) -> int {
        const int z = (int)(key & 0xFF), lx = (int)((key >> 8) & 0xFFF) - x0, ly = (int)(key >> 20) - y0;
        return lx >= 0 && lx < CHUNK_SIZE && ly >= 0 && ly < CHUNK_SIZE && z < 64 ? (ly * CHUNK_SIZE + lx) * 64 + z
                                                                                    : -1;
    };
    for (uint32_t i = 0; i < count; i++) {
        const int cell = grid_cell(blocks[i].key);
        if (cell >= 0)
            g.color[cell] = blocks[i].color & 0xFFFFFF;
    }
    g.top = -1;
    // Top and bottom faces by layer: [0] FACE_POS_Y, [1] FACE_NEG_Y; bit lx of [z][ly].
    uint16_t flat_rows[2][64][CHUNK_SIZE] = {};
    uint64_t layers[6] = {};  // per face, the layers in which any column has an exposed face
    // Per side face and slice (row ly for faces along +-y, column lx for faces along +-x), the
    // columns of the slice with any exposed face.
    uint16_t slice_cols[6][CHUNK_SIZE] = {};
    for (int ly = 0; ly < CHUNK_SIZE; ly++) {
        for (int lx = 0; lx < CHUNK_SIZE; lx++) {
            const int      ci = ly * CHUNK_SIZE + lx;
            const uint64_t col = cells.column(lx, ly);
            g.exposed[FACE_NEG_Z][ci] = col & ~cells.column(lx, ly - 1);
            g.exposed[FACE_POS_Z][ci] = col & ~cells.column(lx, ly + 1);
            g.exposed[FACE_NEG_X][ci] = col & ~cells.column(lx - 1, ly);
            g.exposed[FACE_POS_X][ci] = col & ~cells.column(lx + 1, ly);
            g.exposed[FACE_POS_Y][ci] = col & ~(col << 1);                      // z = 0 always
            g.exposed[FACE_NEG_Y][ci] = col & ~(col >> 1) & ~(1ull << 63);     // z = 63 never
            for (int f : {FACE_POS_Y, FACE_NEG_Y})
                layers[f] |= g.exposed[f][ci];
            for (int f : {FACE_NEG_Z, FACE_POS_Z})
                slice_cols[f][ly] |= (uint16_t)((g.exposed[f][ci] != 0) << lx);
            for (int f : {FACE_NEG_X, FACE_POS_X})
                slice_cols[f][lx] |= (uint16_t)((g.exposed[f][ci] != 0) << ly);
            for (int k = 0; k < 2; k++)
                for (uint64_t bits = g.exposed[k ? FACE_NEG_Y : FACE_POS_Y][ci]; bits; bits &= bits - 1)
                    flat_rows[k][__builtin_ctzll(bits)][ly] |= (uint16_t)(1u << lx);
            if (col)
                g.top = std::max(g.top, 63 - __builtin_ctzll(col));
        }
    }

    // Each direction's faces are emitted together, one group per direction. Faces along +-y:
    // one slice per row, lateral axis x. A slice without a single exposed face is skipped whole.
    for (int face : {FACE_NEG_Z, FACE_POS_Z}) {
        const uint32_t first = t->quad_count;
        for (int ly = 0; ly < CHUNK_SIZE; ly++)
            if (slice_cols[face][ly])
                greedy_side_slice(g, face, [ly](int l) { return ly * CHUNK_SIZE + l; }, slice_cols[face][ly], t, x0,
                                  y0, true);
        face_group_end(groups, face, first, t);
    }
    // Faces along +-x: one slice per column, lateral axis y.
    for (int face : {FACE_NEG_X, FACE_POS_X}) {
        const uint32_t first = t->quad_count;
        for (int lx = 0; lx < CHUNK_SIZE; lx++)
            if (slice_cols[face][lx])
                greedy_side_slice(g, face, [lx](int l) { return l * CHUNK_SIZE + lx; }, slice_cols[face][lx], t, x0,
                                  y0, false);
        face_group_end(groups, face, first, t);
    }
    for (int k = 0; k < 2; k++) {
        const int      face = k ? FACE_NEG_Y : FACE_POS_Y;
        const uint32_t first = t->quad_count;
        for (uint64_t bits = layers[face]; bits; bits &= bits - 1) {
            const int z = __builtin_ctzll(bits);
            greedy_flat_slice(g, face, z, flat_rows[k][z], t, x0, y0);
        }
        face_group_end(groups, face, first, t);
    }

    for (uint32_t i = 0; i < count; i++) {
        const int cell = grid_cell(blocks[i].key);
        if (cell >= 0)
            g.color[cell] = 0;
    }
    return g.top + 1;
}

// ===========================================================================
// [SECTION] Snapshot and public entry points
// ===========================================================================
bool chunk_snapshot_take(const VoxelMap* map, int cx, int cy, ChunkSnapshot* snapshot) {
    snapshot->cx = cx;
    snapshot->cy = cy;
    snapshot->blocks.clear();
    memset(snapshot->columns, 0, sizeof snapshot->columns);
    if (!map || !map->solid || !map->chunks || map->depth != 64 || cx < 0 || cy < 0 ||
        (uint32_t)cx * CHUNK_SIZE >= map->width || (uint32_t)cy * CHUNK_SIZE >= map->height)
        return false;
    const int w = (int)map->width, h = (int)map->height;
    for (int iy = 0; iy < SNAPSHOT_COLUMNS_Y; iy++) {
        const size_t    y = (size_t)wrap(cy * CHUNK_SIZE + SNAPSHOT_Y_MIN + iy, h);
        const uint32_t* row = map->solid + 2 * (size_t)w * y;
        uint64_t*       out = snapshot->columns + iy * SNAPSHOT_COLUMNS_X;
        for (int ix = 0; ix < SNAPSHOT_COLUMNS_X; ix++) {
            const size_t x = (size_t)wrap(cx * CHUNK_SIZE + SNAPSHOT_X_MIN + ix, w);
            out[ix] = (uint64_t)row[2 * x] | ((uint64_t)row[2 * x + 1] << 32);
        }
    }
    const MapChunk& c = map->chunks[(size_t)cy * ((map->width + CHUNK_SIZE - 1) / CHUNK_SIZE) + (size_t)cx];
    snapshot->blocks.assign(c.blocks, c.blocks + c.count);
    return true;
}

int chunk_mesh_blocks(const ChunkSnapshot* snapshot, Tesselator* t, int ambient_occlusion, FaceGroups* groups) {
    return mesh_blocks(SnapshotCells{snapshot}, snapshot->cx, snapshot->cy, snapshot->blocks.data(),
                       (uint32_t)snapshot->blocks.size(), t, ambient_occlusion, groups);
}

int chunk_mesh_greedy(const ChunkSnapshot* snapshot, Tesselator* t, FaceGroups* groups) {
    return mesh_greedy(SnapshotCells{snapshot}, snapshot->cx, snapshot->cy, snapshot->blocks.data(),
                       (uint32_t)snapshot->blocks.size(), t, groups);
}

void chunk_minimap_tile(const ChunkSnapshot* snapshot, uint8_t tile[CHUNK_TILE_BYTES]) {
    memset(tile, 0, CHUNK_TILE_BYTES);
    const int x0 = snapshot->cx * CHUNK_SIZE, y0 = snapshot->cy * CHUNK_SIZE;
    // The list runs top to bottom inside a column, so walking it backwards leaves the
    // topmost block's colour in each pixel.
    for (size_t i = snapshot->blocks.size(); i-- > 0;) {
        const uint32_t key = snapshot->blocks[i].key, color = snapshot->blocks[i].color;
        const int      x = (int)((key >> 8) & 0xFFF), y = (int)(key >> 20);
        const int      lx = x - x0, ly = y - y0;
        if (lx < 0 || lx >= CHUNK_SIZE || ly < 0 || ly >= CHUNK_SIZE)
            continue;
        uint8_t* p = tile + (ly * CHUNK_SIZE + lx) * 4;
        if (x % 64 == 0 || y % 64 == 0) {
            p[0] = p[1] = p[2] = p[3] = 255;
        } else {
            p[0] = (uint8_t)channel_red(color);
            p[1] = (uint8_t)channel_green(color);
            p[2] = (uint8_t)channel_blue(color);
            p[3] = 255;
        }
    }
}

int chunk_mesh_blocks_from_copy(const VoxelChunkCopy* copy, int cx, int cy, Tesselator* t, int ambient_occlusion,
                                FaceGroups* groups) {
    if (!copy || !copy->solid || copy->depth != 64)
        return 1;
    return mesh_blocks(CopyCells{copy, cx * CHUNK_SIZE, cy * CHUNK_SIZE}, cx, cy, copy->blocks, copy->count, t,
                       ambient_occlusion, groups);
}

int chunk_mesh_greedy_from_copy(const VoxelChunkCopy* copy, int cx, int cy, Tesselator* t, FaceGroups* groups) {
    if (!copy || !copy->solid || copy->depth != 64)
        return 1;
    return mesh_greedy(CopyCells{copy, cx * CHUNK_SIZE, cy * CHUNK_SIZE}, cx, cy, copy->blocks, copy->count, t,
                       groups);
}
