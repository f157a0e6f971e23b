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

// The sun shade for each set of solid cells on the diagonal (bit k - 1 for (x, y - k, z - k)),
// and int(shade / 127 * c) for each channel value c in the per-block mesher's float
// arithmetic, for the greedy mesher. The shade is odd, 37 to 127: row (127 - shade) / 2.
namespace {
struct SunShade {
    uint8_t row[512];
    uint8_t scale[46][256];
};
SunShade sun_shade_table() {
    SunShade t{};
    for (int diagonal = 0; diagonal < 512; diagonal++) {
        int shade = 127;
        for (int k = 1; k <= 9; k++)
            if ((diagonal >> (k - 1)) & 1)
                shade -= 20 - 2 * k;
        t.row[diagonal] = (uint8_t)((127 - shade) / 2);
    }
    for (int row = 0; row < 46; row++) {
        const float s = (float)(127 - 2 * row) / 127.0f;
        for (int c = 0; c < 256; c++)
            t.scale[row][c] = (uint8_t)(int)(s * (float)c);
    }
    return t;
}
const SunShade SUN_SHADE = sun_shade_table();
}  // namespace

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
// The greedy mesh shows what the per-block mesh shows. Every face takes its per-block
// colours (sun shadow, face factor and, with ambient occlusion, one shade per corner), and
// faces merge into a rectangle only with neighbours of the same direction whose four
// corners all have the same single colour, so that no pixel of the rectangle changes.
//
// A rectangle's long edge can run past the corners of smaller faces beside it (a
// T-junction). The rasteriser rounds the long edge and the short ones apart, and the sky
// shows through the pixel-wide cracks between them. So every corner of another face that
// lies inside a rectangle's edge is a vertex of the rectangle too, and the rectangle is
// drawn as triangles between its vertices, two to a quad. A chunk cannot see where the
// faces of the chunk beside it have their corners: edges in its border planes take a
// vertex at every block, as the neighbour's do.
namespace {

// Run of bits lo .. lo + n - 1.
uint64_t bit_run(int lo, int n) { return (n >= 64 ? ~0ull : ((1ull << n) - 1)) << lo; }

// The eight cells around a face's front neighbour, in the layer in front of the face:
// cell i lies RING_STEPS[i] steps along the face's two in-plane axes (those of
// FaceOcclusion), and bit i of a ring pattern is set when it is solid.
constexpr int8_t RING_STEPS[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};

constexpr int ring_index(int d1, int d2) {
    for (int i = 0; i < 8; i++)
        if (RING_STEPS[i][0] == d1 && RING_STEPS[i][1] == d2)
            return i;
    return -1;
}

struct FaceRing {
    MapOffset cell[8];  // from the face's own block, map axes
};

constexpr FaceRing face_ring(int face) {
    const int       axis = face / 2;
    const int       t1 = axis == 0 ? 1 : 0, t2 = axis == 2 ? 1 : 2;
    const MapOffset n = render_step(axis, (face % 2) ? 1 : -1);
    FaceRing        r{};
    for (int i = 0; i < 8; i++) {
        const MapOffset a = render_step(t1, RING_STEPS[i][0]), b = render_step(t2, RING_STEPS[i][1]);
        r.cell[i] = MapOffset{(int8_t)(n.dx + a.dx + b.dx), (int8_t)(n.dy + a.dy + b.dy), (int8_t)(n.dz + a.dz + b.dz)};
    }
    return r;
}

constexpr FaceRing FACE_RING[6] = {face_ring(0), face_ring(1), face_ring(2), face_ring(3), face_ring(4), face_ring(5)};

// Corner levels: 0 to 3 cells of the ring darken a corner (3: both cells beside it), the
// corner factor 1 - level / 4. CORNERS_EVEN marks a face whose corners share one colour.
constexpr uint8_t CORNERS_EVEN = 0xFF;

struct CornerTables {
    uint8_t levels[6][256];    // per ring pattern, the level of vertex v in bits 2v, 2v + 1
    uint8_t scale[6][4][256];  // int(c * face factor * corner factor), as the per-block mesher
};

CornerTables corner_tables() {
    CornerTables t{};
    for (int face = 0; face < 6; face++) {
        const int axis = face / 2, t1 = axis == 0 ? 1 : 0, t2 = axis == 2 ? 1 : 2;
        for (int pattern = 0; pattern < 256; pattern++) {
            uint8_t code = 0;
            for (int v = 0; v < 4; v++) {
                const int d1 = FACE_CORNERS[face][v][t1] ? 1 : -1, d2 = FACE_CORNERS[face][v][t2] ? 1 : -1;
                const int s1 = (pattern >> ring_index(d1, 0)) & 1, s2 = (pattern >> ring_index(0, d2)) & 1;
                const int corner = (pattern >> ring_index(d1, d2)) & 1;
                code |= (uint8_t)((s1 && s2 ? 3 : s1 + s2 + corner) << (2 * v));
            }
            t.levels[face][pattern] = code;
        }
        for (int level = 0; level < 4; level++) {
            const float a = level == 3 ? 0.25f : 1.0f - 0.25f * (float)level;
            for (int c = 0; c < 256; c++)
                t.scale[face][level][c] = (uint8_t)(int)((float)c * FACE_FACTOR[face] * a);
        }
    }
    return t;
}
const CornerTables CORNER = corner_tables();

bool corners_even(uint8_t levels) { return levels == (levels & 3) * 0x55; }

// A rectangle of more than one face: the box [x, x + sx] x [y, y + sy] x [z, z + sz]
// (render axes, relative to the chunk's corner) whose face of its direction it is.
struct GreedyRect {
    uint32_t color;  // RGBA
    uint8_t  x, y, z;
    uint8_t  sx, sy, sz;
};

constexpr int LATTICE = CHUNK_SIZE + 1;  // lattice points per chunk side
// The points of one column of the lattice that are corners: render Y 1 .. 64 in bit 64 - Y
// of tops (so that bit z is the top of cell z, bit z + 1 its foot), Y 0 (the foot of the
// bottom layer, where only side faces of that layer reach) in floor.
struct LatticeColumn {
    uint64_t tops;
    bool     floor;
};

constexpr LatticeColumn LATTICE_ALL = {~0ull, true};

bool lattice_has(const LatticeColumn& c, int y) { return y == 0 ? c.floor : (c.tops >> (64 - y)) & 1; }
void lattice_mark(LatticeColumn* c, int y) {
    if (y == 0)
        c->floor = true;
    else
        c->tops |= 1ull << (64 - y);
}
// Marks the corners of side faces (bits z: the faces of cells z) and of top and bottom faces.
void lattice_mark_faces(LatticeColumn* c, uint64_t sides, uint64_t tops, uint64_t bottoms) {
    c->tops |= sides | (sides << 1) | tops | (bottoms << 1);
    c->floor |= ((sides | bottoms) >> 63) != 0;
}

struct GreedyChunk {
    uint64_t exposed[6][CHUNK_SIZE * CHUNK_SIZE];  // per face, per column [ly * 16 + lx]: bit z exposed
    uint64_t merged[6][CHUNK_SIZE * CHUNK_SIZE];   // the exposed faces that lie in a GreedyRect
    uint32_t color[CHUNK_SIZE * CHUNK_SIZE * 64];  // shaded colour R | G << 8 | B << 16 of this job's listed cells
    std::vector<GreedyRect> rects[6];
    Tesselator              single[6];  // the faces that merged with none, per direction
    // Lattice points (relative to the chunk, [Z * 17 + X]) that are a corner of a face or
    // rectangle, or lie in a border plane; a column is worked out when first asked for.
    LatticeColumn rect_corner[LATTICE * LATTICE];  // the rectangles' corners
    LatticeColumn corner[LATTICE * LATTICE];
    bool          corner_known[LATTICE * LATTICE];

    GreedyChunk() {
        for (Tesselator& t : single)
            tesselator_create(&t, VERTEX_SHORT, 0);
    }
    ~GreedyChunk() {
        for (Tesselator& t : single)
            tesselator_free(&t);
    }
    GreedyChunk(const GreedyChunk&) = delete;
    GreedyChunk& operator=(const GreedyChunk&) = delete;
};

// The corner points of lattice column (x, z): border planes whole, else the rectangles'
// corners and those of the single faces of the (up to four) columns of cells around it.
LatticeColumn greedy_corners_of(const GreedyChunk& g, int x, int z) {
    if (x == 0 || x == CHUNK_SIZE || z == 0 || z == CHUNK_SIZE)
        return LATTICE_ALL;
    LatticeColumn c = g.rect_corner[z * LATTICE + x];
    for (int ly = z - 1; ly <= z; ly++)
        for (int lx = x - 1; lx <= x; lx++) {
            const int ci = ly * CHUNK_SIZE + lx;
            auto      single = [&](int face) { return g.exposed[face][ci] & ~g.merged[face][ci]; };
            lattice_mark_faces(&c, single(lx == x ? FACE_NEG_X : FACE_POS_X) | single(ly == z ? FACE_NEG_Z : FACE_POS_Z),
                               single(FACE_POS_Y), single(FACE_NEG_Y));
        }
    return c;
}

// The same, worked out when first asked for: a chunk with few rectangles asks for few.
[[gnu::always_inline]] inline const LatticeColumn& greedy_corners(GreedyChunk& g, int x, int z) {
    const int i = z * LATTICE + x;
    if (__builtin_expect(!g.corner_known[i], 0)) {
        g.corner[i] = greedy_corners_of(g, x, z);
        g.corner_known[i] = true;
    }
    return g.corner[i];
}

// Every column at once, a column of cells at a time, for a chunk with many rectangles.
void greedy_corners_all(GreedyChunk& g) {
    for (int z = 0; z < LATTICE; z++)
        for (int x = 0; x < LATTICE; x++) {
            const bool border = x == 0 || x == CHUNK_SIZE || z == 0 || z == CHUNK_SIZE;
            g.corner[z * LATTICE + x] = border ? LATTICE_ALL : g.rect_corner[z * LATTICE + x];
        }
    for (int ly = 0; ly < CHUNK_SIZE; ly++)
        for (int lx = 0; lx < CHUNK_SIZE; lx++) {
            const int      ci = ly * CHUNK_SIZE + lx;
            LatticeColumn* c = &g.corner[ly * LATTICE + lx];  // lattice column (lx, ly); +1: x + 1, +LATTICE: y + 1
            auto           single = [&](int face) { return g.exposed[face][ci] & ~g.merged[face][ci]; };
            const uint64_t up = single(FACE_POS_Y), down = single(FACE_NEG_Y);
            const uint64_t nx = single(FACE_NEG_X), px = single(FACE_POS_X);
            const uint64_t nz = single(FACE_NEG_Z), pz = single(FACE_POS_Z);
            lattice_mark_faces(&c[0], nx | nz, up, down);
            lattice_mark_faces(&c[1], px | nz, up, down);
            lattice_mark_faces(&c[LATTICE], nx | pz, up, down);
            lattice_mark_faces(&c[LATTICE + 1], px | pz, up, down);
        }
    for (int i = 0; i < LATTICE * LATTICE; i++)
        g.corner_known[i] = true;
}

// Merges one slice of faces of a direction into rectangles: lanes side by side, in each a
// mask of exposed faces (bit b). next[l] has bit b set when faces b and b + 1 of lane l
// share a key, beside[l] when face b of lane l and face b of lane l + 1 do. A rectangle
// starts at the lowest open bit of the first lane that has one, grows along its lane's
// bits while the key holds, then across the following lanes while each holds the whole
// run with it. single (lane, bit) takes a rectangle of one face, rect (lane, bit, bits,
// lanes) the others. The rectangles of one lane cover disjoint bits of the lanes after it,
// so the order they are taken in changes nothing: the single faces (most of them) go first,
// found for the whole lane at once.
template <class Single, class Rect>
inline void greedy_merge(const uint64_t exposed[CHUNK_SIZE], const uint64_t next[CHUNK_SIZE],
                         const uint64_t beside[CHUNK_SIZE], uint32_t lanes, Single&& single, Rect&& rect) {
    uint64_t covered[CHUNK_SIZE + 1] = {};
    for (; lanes; lanes &= lanes - 1) {
        const int      l = __builtin_ctz(lanes);
        const uint64_t open = exposed[l] & ~covered[l];
        // Bit i: a run may go on from face i to face i + 1; bit b: face b starts a run; the
        // next lane may take face b.
        const uint64_t grows = next[l] & open & (open >> 1);
        const uint64_t starts = open & ~(grows << 1);
        const uint64_t across = l + 1 < CHUNK_SIZE ? beside[l] & exposed[l + 1] & ~covered[l + 1] : 0;
        const uint64_t alone = starts & ~grows & ~across;
        for (uint64_t bits = alone; bits; bits &= bits - 1)
            single(l, __builtin_ctzll(bits));
        for (uint64_t bits = starts & ~alone; bits; bits &= bits - 1) {
            const int      b = __builtin_ctzll(bits);
            const int      h = 1 + __builtin_ctzll(~(grows >> b));
            const uint64_t run = bit_run(b, h);
            int            w = 1;
            while (l + w < CHUNK_SIZE && (beside[l + w - 1] & exposed[l + w] & ~covered[l + w] & run) == run) {
                covered[l + w] |= run;
                w++;
            }
            if (h * w == 1)
                single(l, b);
            else
                rect(l, b, h, w);
        }
    }
}

// A face's merge key: its RGBA when its corners share one colour (alpha 255), otherwise a
// value no other face of the slice has (alpha 0, the face's place in the slice), with its
// corner levels in *levels (CORNERS_EVEN for the first kind).
template <int FACE, bool AO, class Cells>
inline uint32_t greedy_face_key(const Cells& cells, uint32_t color, int lx, int ly, int z, uint32_t place,
                                uint8_t* levels) {
    int level = 0;
    if (AO) {
        unsigned pattern = 0;
        for (int i = 0; i < 8; i++) {
            const MapOffset o = FACE_RING[FACE].cell[i];
            const int       zz = z + o.dz;
            const bool      solid = zz < 0 ? false : zz >= 64 ? true : (cells.column(lx + o.dx, ly + o.dy) >> zz) & 1;
            pattern |= (unsigned)solid << i;
        }
        const uint8_t code = CORNER.levels[FACE][pattern];
        *levels = corners_even(code) ? CORNERS_EVEN : code;
        if (*levels != CORNERS_EVEN)
            return place;
        level = code & 3;
    }
    const uint8_t* scale = CORNER.scale[FACE][level];
    return rgba(scale[color & 0xFF], scale[(color >> 8) & 0xFF], scale[(color >> 16) & 0xFF], 255);
}

// Writes one face of the unit box at (x, y, z) (render axes) with its corner colours into
// t, which has room for it.
template <int FACE>
inline void greedy_put_face(Tesselator* t, int x, int y, int z, const uint32_t colors[4]) {
    int16_t*  v = tesselator_shorts(t) + 12 * (size_t)t->quad_count;
    uint32_t* c = (uint32_t*)(t->colors + 16 * (size_t)t->quad_count);
    for (int k = 0; k < 4; k++) {
        v[3 * k + 0] = (int16_t)(x + FACE_CORNERS[FACE][k][0]);
        v[3 * k + 1] = (int16_t)(y + FACE_CORNERS[FACE][k][1]);
        v[3 * k + 2] = (int16_t)(z + FACE_CORNERS[FACE][k][2]);
        c[k] = colors[k];
    }
    t->quad_count++;
}

// One slice of faces of direction FACE: 16 lanes of up to 64 faces. For faces along +-Z a
// slice is row ly of the chunk, its lane l the cells (l, ly, z) over bits z; along +-X
// column lx, lanes (lx, l, z); top and bottom faces layer z, lanes (b, l, z) over bits b.
template <int FACE>
struct SliceAxes {
    static constexpr bool flat = FACE == FACE_POS_Y || FACE == FACE_NEG_Y;
    static constexpr bool along_x = FACE == FACE_NEG_Z || FACE == FACE_POS_Z;
    static int            lx(int slice, int l, int b) { return flat ? b : along_x ? l : slice; }
    static int            ly(int slice, int l) { return flat || !along_x ? l : slice; }
    static int            z(int slice, int b) { return flat ? slice : b; }
};

// The faces of one slice, as single faces in the direction's scratch mesh and rectangles
// in its list (their faces marked merged); returns whether any merged. With `speculate`,
// each face is keyed and written as a single face at once: most slices of a map whose
// every block has a colour of its own have no face with a neighbour of its key, and are
// done then; a slice with one takes its single faces back and is merged (greedy_merge).
template <int FACE, bool AO, class Cells>
bool greedy_slice(const Cells& cells, GreedyChunk& g, int slice, const uint64_t exposed[CHUNK_SIZE], uint32_t lanes,
                  bool speculate, int x0, int y0) {
    using A = SliceAxes<FACE>;
    uint32_t    keys[CHUNK_SIZE][64];
    uint8_t     levels[CHUNK_SIZE][64];
    Tesselator* t = &g.single[FACE];
    const auto  first = t->quad_count;
    auto        single = [&](int l, int b) {
        const int      lx = A::lx(slice, l, b), ly = A::ly(slice, l), z = A::z(slice, b);
        const uint32_t key = keys[l][b];
        uint32_t       colors[4] = {key, key, key, key};
        if (AO && levels[l][b] != CORNERS_EVEN) {
            const uint32_t color = g.color[(ly * CHUNK_SIZE + lx) * 64 + z];
            for (int v = 0; v < 4; v++) {
                const uint8_t* scale = CORNER.scale[FACE][(levels[l][b] >> (2 * v)) & 3];
                colors[v] = rgba(scale[color & 0xFF], scale[(color >> 8) & 0xFF], scale[(color >> 16) & 0xFF], 255);
            }
        }
        greedy_put_face<FACE>(t, x0 + lx, 63 - z, y0 + ly, colors);
    };
    uint64_t next[CHUNK_SIZE], beside[CHUNK_SIZE];  // see greedy_merge; set for the lanes with faces
    uint64_t merges = 0;
    uint32_t faces = 0;
    for (uint32_t ls = lanes; ls; ls &= ls - 1) {
        const int      l = __builtin_ctz(ls);
        const uint64_t left = l > 0 ? exposed[l - 1] : 0;
        if (speculate)
            tesselator_reserve(t, 64);
        int      previous = -2;  // the lane's last face so far
        uint32_t previous_key = 0;
        next[l] = beside[l] = 0;
        for (uint64_t bits = exposed[l]; bits; bits &= bits - 1) {
            const int      b = __builtin_ctzll(bits);
            const int      lx = A::lx(slice, l, b), ly = A::ly(slice, l), z = A::z(slice, b);
            const uint32_t key = greedy_face_key<FACE, AO>(cells, g.color[(ly * CHUNK_SIZE + lx) * 64 + z], lx, ly, z,
                                                           (uint32_t)(l * 64 + b), &levels[l][b]);
            keys[l][b] = key;
            const uint32_t left_key = ((left >> b) & 1) ? keys[l - 1][b] : ~key;
            next[l] |= (uint64_t)((previous == b - 1) & (previous_key == key)) << ((b - 1) & 63);
            if (left)
                beside[l - 1] |= (uint64_t)(left_key == key) << b;
            previous = b;
            previous_key = key;
            faces++;
            if (speculate)
                single(l, b);
        }
        merges |= next[l] | (left ? beside[l - 1] : 0);
    }
    t->quad_count = first;
    tesselator_reserve(t, faces);  // at most one quad a face, so the single faces fit
    t->quad_count = first + (speculate ? faces : 0);
    if (!merges && !speculate)
        for (uint32_t ls = lanes; ls; ls &= ls - 1) {
            const int l = __builtin_ctz(ls);
            for (uint64_t bits = exposed[l]; bits; bits &= bits - 1)
                single(l, __builtin_ctzll(bits));
        }
    if (!merges)
        return false;

    t->quad_count = first;
    greedy_merge(exposed, next, beside, lanes, single, [&](int l, int b, int h, int w) {
        const int  lx = A::lx(slice, l, b), ly = A::ly(slice, l), z = A::z(slice, b);
        GreedyRect r{keys[l][b], (uint8_t)lx, (uint8_t)(63 - z), (uint8_t)ly, 1, 1, 1};
        if (A::flat) {
            r.sx = (uint8_t)h, r.sz = (uint8_t)w;
            for (int j = 0; j < w; j++)
                for (int i = 0; i < h; i++)
                    g.merged[FACE][(ly + j) * CHUNK_SIZE + lx + i] |= 1ull << z;
        } else {
            r.y = (uint8_t)(64 - b - h), r.sy = (uint8_t)h;
            (A::along_x ? r.sx : r.sz) = (uint8_t)w;
            for (int i = 0; i < w; i++)
                g.merged[FACE][A::along_x ? ly * CHUNK_SIZE + lx + i : (ly + i) * CHUNK_SIZE + lx] |= bit_run(b, h);
        }
        g.rects[FACE].push_back(r);
    });
    return true;
}

// Every slice of direction FACE. Slices that merge come together (built areas, flat
// colours): after one that merged, the next does not write its faces before it knows.
template <int FACE, bool AO, class Cells>
void greedy_direction(const Cells& cells, GreedyChunk& g, const uint16_t flat_rows[64][CHUNK_SIZE], uint64_t layers,
                      int x0, int y0) {
    uint64_t exposed[CHUNK_SIZE];
    bool     speculate = true;
    if (SliceAxes<FACE>::flat) {
        for (; layers; layers &= layers - 1) {
            const int z = __builtin_ctzll(layers);
            uint32_t  lanes = 0;
            for (int l = 0; l < CHUNK_SIZE; l++) {
                exposed[l] = flat_rows[z][l];
                lanes |= (uint32_t)(exposed[l] != 0) << l;
            }
            speculate = !greedy_slice<FACE, AO>(cells, g, z, exposed, lanes, speculate, x0, y0);
        }
        return;
    }
    for (int slice = 0; slice < CHUNK_SIZE; slice++) {
        uint32_t lanes = 0;
        for (int l = 0; l < CHUNK_SIZE; l++) {
            const int lx = SliceAxes<FACE>::lx(slice, l, 0), ly = SliceAxes<FACE>::ly(slice, l);
            exposed[l] = g.exposed[FACE][ly * CHUNK_SIZE + lx];
            lanes |= (uint32_t)(exposed[l] != 0) << l;
        }
        if (lanes)
            speculate = !greedy_slice<FACE, AO>(cells, g, slice, exposed, lanes, speculate, x0, y0);
    }
}

template <bool AO, class Cells>
void greedy_all_directions(const Cells& cells, GreedyChunk& g, const uint16_t flat_rows[2][64][CHUNK_SIZE],
                           const uint64_t layers[2], int x0, int y0) {
    greedy_direction<FACE_NEG_Z, AO>(cells, g, flat_rows[0], 0, x0, y0);
    greedy_direction<FACE_POS_Z, AO>(cells, g, flat_rows[0], 0, x0, y0);
    greedy_direction<FACE_NEG_X, AO>(cells, g, flat_rows[0], 0, x0, y0);
    greedy_direction<FACE_POS_X, AO>(cells, g, flat_rows[0], 0, x0, y0);
    greedy_direction<FACE_POS_Y, AO>(cells, g, flat_rows[0], layers[0], x0, y0);
    greedy_direction<FACE_NEG_Y, AO>(cells, g, flat_rows[1], layers[1], x0, y0);
}

// A face's own plane: u runs along corner 0 -> 1 of the face (axis U), v along corner
// 0 -> 3 (axis V), so that counter-clockwise in (u, v) is counter-clockwise seen from
// outside; corner 0 lies at the box's origin plus its size along the axes in at_far.
struct FacePlane {
    int  u, v;
    bool at_far[3];
};

constexpr FacePlane face_plane(int face) {
    FacePlane p{};
    for (int a = 0; a < 3; a++) {
        if (FACE_CORNERS[face][1][a] != FACE_CORNERS[face][0][a])
            p.u = a;
        if (FACE_CORNERS[face][3][a] != FACE_CORNERS[face][0][a])
            p.v = a;
        p.at_far[a] = FACE_CORNERS[face][0][a] != 0;
    }
    return p;
}

constexpr FacePlane FACE_PLANE[6] = {face_plane(0), face_plane(1), face_plane(2),
                                     face_plane(3), face_plane(4), face_plane(5)};

// A vertex of a rectangle in its plane, with how far along its chain (see greedy_emit_rect)
// it lies.
struct ChainPoint {
    int8_t u, v;
    int8_t along;
};

// Appends to chain the corners of other faces strictly inside the edge from `from` (render
// axes, relative to the chunk), n blocks along axis `axis`: the chain point of a corner k
// blocks along is make(k). Nearest to `from` first if forward, else farthest first.
template <int AXIS, bool FORWARD, class Make>
inline void greedy_edge_points(GreedyChunk& g, const int from[3], int n, Make make, ChainPoint* chain, int* count) {
    constexpr int  axis = AXIS;
    constexpr bool forward = FORWARD;
    if (n < 2)
        return;
    if constexpr (axis == 1) {
        // One lattice column: bit j of ks is bit 64 - y of the column for y = from + n - 1 - j,
        // a corner n - 1 - j blocks along.
        const uint64_t ks = (greedy_corners(g, from[0], from[2]).tops >> (64 - from[1] - (n - 1))) &
                            ((1ull << (n - 1)) - 1);
        if (forward)
            for (uint64_t left = ks; left; left &= ~(1ull << (63 - __builtin_clzll(left))))
                chain[(*count)++] = make(n - 1 - (63 - __builtin_clzll(left)));
        else
            for (uint64_t left = ks; left; left &= left - 1)
                chain[(*count)++] = make(n - 1 - __builtin_ctzll(left));
        return;
    }
    int p[3] = {from[0], from[1], from[2]};
    for (int i = 1; i < n; i++) {
        const int k = forward ? i : n - i;
        p[axis] = from[axis] + k;
        if (lattice_has(greedy_corners(g, p[0], p[2]), p[1]))
            chain[(*count)++] = make(k);
    }
}

// A rectangle with the corners of other faces on its edges, as triangles between its
// vertices. They are walked as two chains from the top-left corner (u 0, v top) to the
// bottom-right one: A down the left edge and along the bottom, B along the top and down the
// right edge. The first triangle joins the corner to the next vertex of each chain; each
// further one joins the edge between the chains' current vertices (the rung) to the next
// vertex of one chain, the one less far along. Three vertices on one edge of the rectangle
// would make a triangle of no area, so a chain steps onto the last corner only when the
// other is one vertex short of it.
//
// Two triangles in a row share the rung between them: the first, (P, X, Y) with X -> Y its
// rung, and the vertex Q the second one adds make the quad (P, X, Q, Y), whose diagonal 1-3
// (the one quads are split along for drawing) is the shared rung. A lone last triangle
// is the quad (P, X, Y, Y).
template <int FACE>
void greedy_emit_rect(GreedyChunk& g, const GreedyRect& r, int x0, int y0, Tesselator* t) {
    constexpr int       face = FACE;
    constexpr FacePlane plane = FACE_PLANE[FACE];
    const int        size[3] = {r.sx, r.sy, r.sz};
    const int        origin[3] = {r.x + plane.at_far[0] * size[0], r.y + plane.at_far[1] * size[1],
                                  r.z + plane.at_far[2] * size[2]};  // corner 0
    const int        su = size[plane.u], sv = size[plane.v];
    int              top_left[3] = {origin[0], origin[1], origin[2]}, bottom_right[3] = {origin[0], origin[1], origin[2]};
    top_left[plane.v] += sv;
    bottom_right[plane.u] += su;

    ChainPoint a[64 + CHUNK_SIZE + 1], b[64 + CHUNK_SIZE + 1];
    int        na = 0, nb = 0;
    a[na++] = {0, (int8_t)sv, 0};
    greedy_edge_points<plane.v, false>(g, origin, sv, [&](int k) { return ChainPoint{0, (int8_t)k, (int8_t)(sv - k)}; },
                                       a, &na);
    a[na++] = {0, 0, (int8_t)sv};
    greedy_edge_points<plane.u, true>(g, origin, su, [&](int k) { return ChainPoint{(int8_t)k, 0, (int8_t)(sv + k)}; },
                                      a, &na);
    a[na++] = {(int8_t)su, 0, (int8_t)(su + sv)};
    b[nb++] = {0, (int8_t)sv, 0};
    greedy_edge_points<plane.u, true>(g, top_left, su, [&](int k) { return ChainPoint{(int8_t)k, (int8_t)sv, (int8_t)k}; },
                                      b, &nb);
    b[nb++] = {(int8_t)su, (int8_t)sv, (int8_t)su};
    greedy_edge_points<plane.v, false>(
        g, bottom_right, sv, [&](int k) { return ChainPoint{(int8_t)su, (int8_t)k, (int8_t)(su + sv - k)}; }, b, &nb);
    b[nb++] = {(int8_t)su, 0, (int8_t)(su + sv)};

    tesselator_set_color(t, r.color);
    if (na == 3 && nb == 3) {  // no other corner on its edges
        tesselator_add_face_short(t, face, x0 + r.x, r.y, y0 + r.z, r.sx, r.sy, r.sz);
        return;
    }
    tesselator_reserve(t, (uint32_t)(na + nb) / 2);
    auto put = [&](ChainPoint p, ChainPoint x, ChainPoint q, ChainPoint y) {
        const ChainPoint q4[4] = {p, x, q, y};
        int16_t*         v = tesselator_shorts(t) + 12 * (size_t)t->quad_count;
        uint32_t*        c = (uint32_t*)(t->colors + 16 * (size_t)t->quad_count);
        for (int k = 0; k < 4; k++) {
            int at[3] = {origin[0], origin[1], origin[2]};
            at[plane.u] += q4[k].u;
            at[plane.v] += q4[k].v;
            v[3 * k + 0] = (int16_t)(x0 + at[0]);
            v[3 * k + 1] = (int16_t)at[1];
            v[3 * k + 2] = (int16_t)(y0 + at[2]);
            c[k] = r.color;
        }
        t->quad_count++;
    };
    // The first triangle (corner, A's next, B's next) is held with its rung A -> B.
    ChainPoint held[3] = {a[0], a[1], b[1]};
    bool       holding = true;
    int        i = 1, j = 1;
    while (!(i == na - 1 && j == nb - 2) && !(i == na - 2 && j == nb - 1)) {
        const bool can_a = i + 1 < na - 1 || j == nb - 2;
        const bool can_b = j + 1 < nb - 1 || i == na - 2;
        const bool step_a = can_a && (!can_b || a[i + 1].along <= b[j + 1].along);
        // This step's triangle as (P, X, Y) with X -> Y its new rung: (A_i, A_i+1, B_j) or
        // (B_j, A_i, B_j+1); the vertex it adds is A_i+1 or B_j+1.
        const ChainPoint added = step_a ? a[i + 1] : b[j + 1];
        if (holding) {
            put(held[0], held[1], added, held[2]);
        } else {
            held[0] = step_a ? a[i] : b[j];
            held[1] = step_a ? added : a[i];
            held[2] = step_a ? b[j] : added;
        }
        holding = !holding;
        (step_a ? i : j)++;
    }
    if (holding)
        put(held[0], held[1], held[2], held[2]);
}

}  // namespace

template <class Cells>
static int mesh_greedy(const Cells& cells, int cx, int cy, const MapBlock* blocks, uint32_t count, Tesselator* out,
                       int ambient_occlusion, FaceGroups* groups) {
    // About 130 KiB of scratch, kept per thread rather than in a worker's stack frame. Only
    // the colours of listed cells are read, so the grid keeps the last job's. Allocated on
    // a thread's first job: a thread-local object itself would be cleared into the memory
    // of every thread the process starts (the driver's too), meshing or not.
    static thread_local std::unique_ptr<GreedyChunk> scratch;
    if (!scratch)
        scratch = std::make_unique<GreedyChunk>();
    GreedyChunk& g = *scratch;
    const int    x0 = cx * CHUNK_SIZE, y0 = cy * CHUNK_SIZE;
    auto         grid_cell = [&](uint32_t key) -> int {
        const int z = (int)(key & 0xFF), lx = (int)((key >> 8) & 0xFFF) - x0, ly = (int)(key >> 20) - y0;
        return lx >= 0 && lx < CHUNK_SIZE && ly >= 0 && ly < CHUNK_SIZE && z < 64 ? (ly * CHUNK_SIZE + lx) * 64 + z
                                                                                    : -1;
    };

    // The listed blocks, in their colours shaded as the per-block mesher shades them. Only
    // they show faces: a solid cell without a colour is drawn by neither mesher.
    uint64_t listed[CHUNK_SIZE * CHUNK_SIZE] = {};
    int      top = 0;
    int      column = -1;  // the column whose diagonal is in behind (the list runs column by column)
    uint64_t behind[9] = {};  // bit z of [k - 1]: cell (x, y - k, z - k) is solid
    for (uint32_t i = 0; i < count; i++) {
        const int cell = grid_cell(blocks[i].key);
        if (cell < 0)
            continue;
        const int      z = cell % 64, ci = cell / 64;
        const uint32_t color = blocks[i].color;
        listed[ci] |= 1ull << z;
        top = std::max(top, 63 - z);
        if (ci != column) {
            column = ci;
            for (int k = 1; k <= 9; k++)
                behind[k - 1] = cells.column(ci % CHUNK_SIZE, ci / CHUNK_SIZE - k) << k;
        }
        unsigned diagonal = 0;
        for (int k = 0; k < 9; k++)
            diagonal |= (unsigned)((behind[k] >> z) & 1) << k;
        const uint8_t* shaded = SUN_SHADE.scale[SUN_SHADE.row[diagonal]];
        g.color[cell] = (uint32_t)shaded[channel_red(color)] | ((uint32_t)shaded[channel_green(color)] << 8) |
                        ((uint32_t)shaded[channel_blue(color)] << 16);
    }

    // Top and bottom faces by layer: [0] FACE_POS_Y, [1] FACE_NEG_Y; bit lx of [z][ly].
    uint16_t flat_rows[2][64][CHUNK_SIZE] = {};
    uint64_t layers[2] = {};  // the layers in which any column has an exposed top, bottom face
    for (int ly = 0; ly < CHUNK_SIZE; ly++) {
        for (int lx = 0; lx < CHUNK_SIZE; lx++) {
            const int      ci = ly * CHUNK_SIZE + lx;
            const uint64_t whole = cells.column(lx, ly), col = whole & listed[ci];
            g.exposed[FACE_NEG_Z][ci] = col & ~cells.column(lx, ly - 1);
            g.exposed[FACE_POS_Z][ci] = col & ~cells.column(lx, ly + 1);
            g.exposed[FACE_NEG_X][ci] = col & ~cells.column(lx - 1, ly);
            g.exposed[FACE_POS_X][ci] = col & ~cells.column(lx + 1, ly);
            const uint64_t up = col & ~(whole << 1);                     // z = 0 always
            const uint64_t down = col & ~(whole >> 1) & ~(1ull << 63);  // z = 63 never
            g.exposed[FACE_POS_Y][ci] = up;
            g.exposed[FACE_NEG_Y][ci] = down;
            for (int f = 0; f < 6; f++)
                g.merged[f][ci] = 0;
            layers[0] |= up;
            layers[1] |= down;
            for (uint64_t bits = up; bits; bits &= bits - 1)
                flat_rows[0][__builtin_ctzll(bits)][ly] |= (uint16_t)(1u << lx);
            for (uint64_t bits = down; bits; bits &= bits - 1)
                flat_rows[1][__builtin_ctzll(bits)][ly] |= (uint16_t)(1u << lx);
        }
    }

    for (int f = 0; f < 6; f++) {
        tesselator_clear(&g.single[f]);
        g.rects[f].clear();
    }
    if (ambient_occlusion)
        greedy_all_directions<true>(cells, g, flat_rows, layers, x0, y0);
    else
        greedy_all_directions<false>(cells, g, flat_rows, layers, x0, y0);

    // The rectangles need the corners of every face, now that all are known.
    size_t rects = 0;
    for (const std::vector<GreedyRect>& r : g.rects)
        rects += r.size();
    if (rects) {
        memset(g.rect_corner, 0, sizeof g.rect_corner);
        for (int face = 0; face < 6; face++)
            for (const GreedyRect& r : g.rects[face]) {
                const int size[3] = {r.sx, r.sy, r.sz};
                for (int v = 0; v < 4; v++) {
                    const int x = r.x + FACE_CORNERS[face][v][0] * size[0], y = r.y + FACE_CORNERS[face][v][1] * size[1];
                    const int z = r.z + FACE_CORNERS[face][v][2] * size[2];
                    lattice_mark(&g.rect_corner[z * LATTICE + x], y);
                }
            }
        // A rectangle asks for some 10 to 40 lattice columns.
        if (rects > 8)
            greedy_corners_all(g);
        else
            memset(g.corner_known, 0, sizeof g.corner_known);
    }
    // Each direction's quads together, one group per direction: the single faces, then the
    // rectangles.
    static void (*const EMIT_RECT[6])(GreedyChunk&, const GreedyRect&, int, int, Tesselator*) = {
        greedy_emit_rect<0>, greedy_emit_rect<1>, greedy_emit_rect<2>,
        greedy_emit_rect<3>, greedy_emit_rect<4>, greedy_emit_rect<5>};
    for (int face : BLOCK_FACE_ORDER) {
        const uint32_t first = out->quad_count;
        tesselator_append(out, &g.single[face]);
        for (const GreedyRect& r : g.rects[face])
            EMIT_RECT[face](g, r, x0, y0, out);
        face_group_end(groups, face, first, out);
    }

    return top + 1;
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

int chunk_mesh_greedy(const ChunkSnapshot* snapshot, Tesselator* t, int ambient_occlusion, FaceGroups* groups) {
    return mesh_greedy(SnapshotCells{snapshot}, snapshot->cx, snapshot->cy, snapshot->blocks.data(),
                       (uint32_t)snapshot->blocks.size(), t, ambient_occlusion, groups);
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

int chunk_mesh_greedy_from_copy(const VoxelChunkCopy* copy, int cx, int cy, Tesselator* t, int ambient_occlusion,
                                FaceGroups* groups) {
    if (!copy || !copy->solid || copy->depth != 64)
        return 1;
    return mesh_greedy(CopyCells{copy, cx * CHUNK_SIZE, cy * CHUNK_SIZE}, cx, cy, copy->blocks, copy->count, t,
                       ambient_occlusion, groups);
}
