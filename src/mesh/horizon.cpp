// horizon: see horizon.h.
#include "mesh/horizon.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// ===========================================================================
// [SECTION] State
// ===========================================================================
namespace {

constexpr int MAP_COLUMNS = CHUNK_SIZE * CHUNKS_PER_SIDE;  // 512
constexpr int LEVELS = 4;                                  // cells of 1, 2, 4, 8 columns
constexpr int LEVEL_OUTER[LEVELS - 1] = {16, 32, 64};      // columns (Chebyshev) each level reaches
constexpr int BINS = 1024;                                 // azimuth bins of the full turn
constexpr int BIN_RUNS = 4;                                // blocked slope intervals kept per bin
constexpr float INF = 1e30f;
constexpr float SPLIT_NEAR = 48.0f;                        // boxes nearer are tested in quarters

struct Interval {
    float lo, hi;  // open: slopes strictly between are blocked
};

struct Bin {
    Interval run[BIN_RUNS];
    int      count;
};

// A cell of columns on its way into the bins: sorted by its farthest distance.
struct Cell {
    float    far;
    int      bin_first, bin_last;  // bins it covers whole (bin_last may pass BINS: taken mod)
    Interval run[2];
    int      runs;
};

// A box (or a quarter of one) as the eye sees it.
struct BoxView {
    float near;
    int   bin_first, bin_last;
    float slope_lo, slope_hi;  // the steepest and the flattest ray into it
    int   id;                  // the box's index in the caller's list
};

}  // namespace

// Per run (main thread). The levels are replaced chunk by chunk as meshes go up: level k
// holds the runs all columns of each 2^k x 2^k cell share, [(z >> k) * (512 >> k) + (x >> k)].
// The rest is the scratch of one horizon_cull, kept so that its storage is reused.
static struct {
    std::vector<ChunkColumnRuns> level[LEVELS];
    Bin                          bins[BINS];
    std::vector<Cell>            cells, sorted;
    std::vector<uint32_t>        bucket_start;
    std::vector<BoxView>         views;
    std::vector<uint8_t>         wanted;    // per bin: some view looks through it
    std::vector<int>             views_of;  // per box: its views not yet found blocked
    float                        view_lo[BINS], view_hi[BINS];
} horizon;

static void horizon_alloc() {
    if (!horizon.level[0].empty())
        return;
    for (int k = 0; k < LEVELS; k++)
        horizon.level[k].assign((size_t)(MAP_COLUMNS >> k) * (size_t)(MAP_COLUMNS >> k), ChunkColumnRuns{});
}

void horizon_reset() {
    horizon_alloc();
    for (int k = 0; k < LEVELS; k++)
        std::fill(horizon.level[k].begin(), horizon.level[k].end(), ChunkColumnRuns{});
}

// What the columns a and b both hold solid.
static ChunkColumnRuns runs_common(const ChunkColumnRuns& a, const ChunkColumnRuns& b) {
    ChunkColumnRuns r;
    r.floor = std::min(a.floor, b.floor);
    r.top_lo = std::max(a.top_lo, b.top_lo);
    r.top_hi = std::min(a.top_hi, b.top_hi);
    if (r.top_lo >= r.top_hi)
        r.top_lo = r.top_hi = 0;
    return r;
}

void horizon_set_chunk_runs(int cx, int cy, const ChunkColumnRuns runs[CHUNK_SIZE * CHUNK_SIZE]) {
    horizon_alloc();
    if (cx < 0 || cy < 0 || cx >= CHUNKS_PER_SIDE || cy >= CHUNKS_PER_SIDE)
        return;
    const int x0 = cx * CHUNK_SIZE, z0 = cy * CHUNK_SIZE;
    for (int lz = 0; lz < CHUNK_SIZE; lz++)
        for (int lx = 0; lx < CHUNK_SIZE; lx++)
            horizon.level[0][(size_t)(z0 + lz) * MAP_COLUMNS + (size_t)(x0 + lx)] = runs[lz * CHUNK_SIZE + lx];
    for (int k = 1; k < LEVELS; k++) {
        const int width = MAP_COLUMNS >> k, fine = MAP_COLUMNS >> (k - 1), n = CHUNK_SIZE >> k;
        const std::vector<ChunkColumnRuns>& f = horizon.level[k - 1];
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++) {
                const int x = (x0 >> k) + i, z = (z0 >> k) + j;
                const size_t a = (size_t)(2 * z) * fine + (size_t)(2 * x);
                horizon.level[k][(size_t)z * width + x] =
                    runs_common(runs_common(f[a], f[a + 1]), runs_common(f[a + fine], f[a + fine + 1]));
            }
    }
}

// ===========================================================================
// [SECTION] Geometry seen from the eye
// ===========================================================================
// A monotonic stand-in for the angle of (dx, dz), 0 .. 4 for a full turn from +X towards +Z.
static float pseudo_angle(float dx, float dz) {
    if (dz >= 0.0f)
        return dx >= 0.0f ? dz / (dx + dz) : 1.0f + (-dx) / (-dx + dz);
    return dx < 0.0f ? 2.0f + (-dz) / (-dx - dz) : 3.0f + dx / (dx - dz);
}

// The rectangle [x0, x1] x [z0, z1] relative to the eye: false when it holds the eye (no
// azimuth range); otherwise its range of pseudo-angles (the end may pass 4, then the range
// wraps) and its nearest and farthest horizontal distances.
static bool rect_view(float x0, float x1, float z0, float z1, float* a0, float* a1, float* near, float* far) {
    if (x0 <= 0.0f && x1 >= 0.0f && z0 <= 0.0f && z1 >= 0.0f)
        return false;
    // Straddling the +X axis, the corners lie on both sides of angle 0: count those at the
    // start of the turn once more at its end.
    const bool wraps = x0 > 0.0f && z0 < 0.0f && z1 >= 0.0f;
    float lo = 8.0f, hi = -1.0f;
    const float xs[2] = {x0, x1}, zs[2] = {z0, z1};
    for (const float x : xs)
        for (const float z : zs) {
            float a = pseudo_angle(x, z);
            if (wraps && a < 2.0f)
                a += 4.0f;
            lo = std::min(lo, a);
            hi = std::max(hi, a);
        }
    *a0 = lo;
    *a1 = hi;
    const float nx = x0 > 0.0f ? x0 : x1 < 0.0f ? -x1 : 0.0f;
    const float nz = z0 > 0.0f ? z0 : z1 < 0.0f ? -z1 : 0.0f;
    const float fx = std::max(std::fabs(x0), std::fabs(x1)), fz = std::max(std::fabs(z0), std::fabs(z1));
    *near = std::sqrt(nx * nx + nz * nz);
    *far = std::sqrt(fx * fx + fz * fz);
    return true;
}

static constexpr float BIN_SCALE = (float)BINS / 4.0f;

// The slopes a solid run [lo, hi) blocks at every distance from near to far (open; empty
// when lo >= hi after rounding). lo <= 0 blocks all the way down: no ray between the eye and
// a box goes below the map's floor.
static Interval run_slopes(int lo, int hi, float eye_y, float near, float far) {
    const float below = (float)lo - eye_y, above = (float)hi - eye_y;
    Interval    r;
    r.lo = lo <= 0 ? -INF : below < 0.0f ? below / far : below / near;
    r.hi = above > 0.0f ? above / far : above / near;
    return r;
}

// ===========================================================================
// [SECTION] Bins
// ===========================================================================
static void bin_add(Bin& bin, Interval v) {
    for (int i = 0; i < bin.count; i++) {
        Interval& r = bin.run[i];
        if (r.lo < v.hi && v.lo < r.hi) {  // overlapping: merged, then merged with the rest
            v.lo = std::min(v.lo, r.lo);
            v.hi = std::max(v.hi, r.hi);
            r = bin.run[--bin.count];
            i = -1;
        }
    }
    if (bin.count < BIN_RUNS) {
        bin.run[bin.count++] = v;
        return;
    }
    // Full: the narrowest interval goes (blocking less only shows more).
    int narrow = 0;
    for (int i = 1; i < BIN_RUNS; i++)
        if (bin.run[i].hi - bin.run[i].lo < bin.run[narrow].hi - bin.run[narrow].lo)
            narrow = i;
    if (bin.run[narrow].hi - bin.run[narrow].lo < v.hi - v.lo)
        bin.run[narrow] = v;
}

// A little room on both sides, for the rounding of the slopes.
static constexpr float SLOPE_MARGIN = 1e-4f;

static bool bin_blocks(const Bin& bin, float lo, float hi) {
    for (int i = 0; i < bin.count; i++)
        if (bin.run[i].lo < lo - SLOPE_MARGIN && hi + SLOPE_MARGIN < bin.run[i].hi)
            return true;
    return false;
}

// ===========================================================================
// [SECTION] Culling
// ===========================================================================
// The cells of level k around the eye's column (ecx, ecz) out to outer columns, leaving out
// those wholly inside inner (a finer level's square); only cells covering a wanted bin.
static void cells_of_level(int k, int ecx, int ecz, int inner, int outer, float ex, float ey, float ez,
                           const std::vector<uint8_t>& wanted) {
    const int size = 1 << k, width = MAP_COLUMNS >> k;
    const std::vector<ChunkColumnRuns>& level = horizon.level[k];
    const int i0 = (int)std::floor((float)(ecx - outer) / (float)size), i1 = (ecx + outer) >> k;
    const int j0 = (int)std::floor((float)(ecz - outer) / (float)size), j1 = (ecz + outer) >> k;
    for (int j = j0; j <= j1; j++)
        for (int i = i0; i <= i1; i++) {
            const int x0 = i * size, z0 = j * size;
            if (k > 0 && x0 >= ecx - inner && x0 + size <= ecx + inner && z0 >= ecz - inner && z0 + size <= ecz + inner)
                continue;
            const ChunkColumnRuns& r = level[(size_t)(((j % width) + width) % width) * width + ((i % width) + width) % width];
            if (r.floor == 0 && r.top_lo == r.top_hi)
                continue;
            float a0, a1, near, far;
            if (!rect_view((float)x0 - ex, (float)(x0 + size) - ex, (float)z0 - ez, (float)(z0 + size) - ez, &a0, &a1,
                           &near, &far) ||
                near < 0.01f)
                continue;
            Cell c;
            c.far = far;
            c.bin_first = (int)std::ceil(a0 * BIN_SCALE);
            c.bin_last = (int)std::floor(a1 * BIN_SCALE) - 1;
            if (c.bin_last < c.bin_first)
                continue;
            bool any = false;
            for (int b = c.bin_first; b <= c.bin_last && !any; b++)
                any = wanted[b % BINS] != 0;
            if (!any)
                continue;
            c.runs = 0;
            if (r.floor > 0)
                c.run[c.runs++] = run_slopes(0, r.floor, ey, near, far);
            if (r.top_lo < r.top_hi && r.top_lo > 0) {  // a top run apart from the floor run
                const Interval t = run_slopes(r.top_lo, r.top_hi, ey, near, far);
                if (t.lo < t.hi)
                    c.run[c.runs++] = t;
            }
            if (c.runs)
                horizon.cells.push_back(c);
        }
}

// The cells by their farthest distance, in buckets of a quarter block (counting sort): a
// cell then only waits a little longer than it must, which hides a little less.
static void horizon_sort_cells() {
    std::vector<Cell>&     sorted = horizon.sorted;
    std::vector<uint32_t>& start = horizon.bucket_start;
    std::vector<Cell>&     cells = horizon.cells;
    uint32_t                     buckets = 1;
    for (const Cell& c : cells)
        buckets = std::max(buckets, (uint32_t)(c.far * 4.0f) + 2);
    start.assign(buckets + 1, 0);
    for (const Cell& c : cells)
        start[(uint32_t)(c.far * 4.0f) + 1]++;
    for (uint32_t b = 1; b <= buckets; b++)
        start[b] += start[b - 1];
    sorted.resize(cells.size());
    for (const Cell& c : cells) {
        Cell& to = sorted[start[(uint32_t)(c.far * 4.0f)]++];
        to = c;
        to.far = std::ceil(c.far * 4.0f) * 0.25f;  // the bucket's end: the order stays true
    }
    cells.swap(sorted);
}


// The horizontal direction at pseudo-angle p (0 .. 4), not normalised.
static void pseudo_direction(float p, float* dx, float* dz) {
    if (p < 1.0f)
        *dx = 1.0f - p, *dz = p;
    else if (p < 2.0f)
        *dx = 1.0f - p, *dz = 2.0f - p;
    else if (p < 3.0f)
        *dx = p - 3.0f, *dz = 2.0f - p;
    else
        *dx = p - 3.0f, *dz = p - 4.0f;
}

// Per bin, the slopes of the rays the view's side planes let through: a box is only tested
// with the part of its slopes inside them (the rest shows nothing). Each plane (a, b, c, d),
// inside where a x + b y + c z + d >= 0, passes through the eye, so a ray of horizontal
// direction u and slope s is inside when a ux + c uz + b s |u| >= 0. Taken at both edges of
// the bin and its middle, widened a little: within a bin the bound barely moves.
static void view_slopes(const float* planes, int count, float* lo, float* hi) {
    for (int bin = 0; bin < BINS; bin++) {
        float l = -INF, h = INF;
        for (int i = 0; i < count; i++) {
            const float* p = planes + 4 * i;
            float        bound_lo = INF, bound_hi = -INF;  // the widest over the bin
            bool         open = false;                     // some direction of the bin lets rays in
            for (const float at : {0.0f, 0.5f, 1.0f}) {
                float ux, uz;
                pseudo_direction(((float)bin + at) / BIN_SCALE, &ux, &uz);
                const float length = std::sqrt(ux * ux + uz * uz), side = p[0] * ux + p[2] * uz;
                if (std::fabs(p[1]) < 1e-6f) {
                    open |= side >= 0.0f;
                    bound_lo = -INF, bound_hi = INF;
                    continue;
                }
                const float s = -side / (p[1] * length);
                bound_lo = std::min(bound_lo, s);
                bound_hi = std::max(bound_hi, s);
                open = true;
            }
            if (!open) {
                l = INF, h = -INF;
                break;
            }
            if (std::fabs(p[1]) < 1e-6f)
                continue;
            const float margin = 0.01f + 0.01f * (bound_hi - bound_lo);
            if (p[1] > 0.0f)
                l = std::max(l, bound_lo - margin);  // s >= bound
            else
                h = std::min(h, bound_hi + margin);  // s <= bound
        }
        lo[bin] = l;
        hi[bin] = h;
    }
}

void horizon_cull(float eye_x, float eye_y, float eye_z, float reach, const std::vector<HorizonBox>& boxes,
                  std::vector<uint8_t>* hidden, const float* view_planes, int view_plane_count) {
    horizon_alloc();
    if (!(eye_y >= 0.0f) || !std::isfinite(eye_x) || !std::isfinite(eye_z))
        return;
    // The boxes as the eye sees them; those around the eye cannot be hidden by nearer cells.
    std::vector<BoxView>& views = horizon.views;
    std::vector<uint8_t>& wanted = horizon.wanted;
    views.clear();
    wanted.assign(BINS, 0);
    // A near box spans a wide fan of azimuths, most of them entering it farther out than its
    // nearest point: split in four, each quarter waits only for the cells nearer than itself.
    // A box is hidden when all its quarters are.
    std::vector<int>& views_of = horizon.views_of;
    views_of.assign(boxes.size(), 0);
    for (size_t i = 0; i < boxes.size(); i++) {
        const HorizonBox& b = boxes[i];
        const float       mx = 0.5f * (b.lo[0] + b.hi[0]), mz = 0.5f * (b.lo[2] + b.hi[2]);
        float             a0, a1, near, far;
        if (!rect_view(b.lo[0] - eye_x, b.hi[0] - eye_x, b.lo[2] - eye_z, b.hi[2] - eye_z, &a0, &a1, &near, &far))
            continue;
        const int   split = near < SPLIT_NEAR ? 2 : 1;
        const float xs[3] = {b.lo[0], split == 2 ? mx : b.hi[0], b.hi[0]};
        const float zs[3] = {b.lo[2], split == 2 ? mz : b.hi[2], b.hi[2]};
        bool        testable = true;
        const size_t first_view = views.size();
        for (int qx = 0; qx < split && testable; qx++)
            for (int qz = 0; qz < split && testable; qz++) {
                if (!rect_view(xs[qx] - eye_x, xs[qx + 1] - eye_x, zs[qz] - eye_z, zs[qz + 1] - eye_z, &a0, &a1, &near,
                               &far) ||
                    near < 0.5f) {
                    testable = false;  // around the eye: no nearer cells to hide it
                    break;
                }
                BoxView v;
                v.near = near;
                v.bin_first = (int)std::floor(a0 * BIN_SCALE);
                v.bin_last = (int)std::floor(a1 * BIN_SCALE);
                // The steepest and the flattest ray into the quarter, over all its distances.
                const float top = b.hi[1] - eye_y, bottom = b.lo[1] - eye_y;
                v.slope_hi = top > 0.0f ? top / near : top / far;
                v.slope_lo = bottom < 0.0f ? bottom / near : bottom / far;
                v.id = (int)i;
                views.push_back(v);
            }
        if (!testable) {
            views.resize(first_view);
            continue;
        }
        views_of[i] = (int)(views.size() - first_view);
        for (size_t k = first_view; k < views.size(); k++)
            for (int bin = views[k].bin_first; bin <= views[k].bin_last; bin++)
                wanted[bin % BINS] = 1;
    }
    if (views.empty())
        return;
    std::sort(views.begin(), views.end(), [](const BoxView& l, const BoxView& r) { return l.near < r.near; });

    float* const view_lo = horizon.view_lo;
    float* const view_hi = horizon.view_hi;
    if (view_planes && view_plane_count > 0) {
        view_slopes(view_planes, view_plane_count, view_lo, view_hi);
    } else {
        std::fill(view_lo, view_lo + BINS, -INF);
        std::fill(view_hi, view_hi + BINS, INF);
    }

    horizon.cells.clear();
    const int ecx = (int)std::floor(eye_x), ecz = (int)std::floor(eye_z);
    // A cell farther out than the farthest box's near side never comes before a box.
    const int last = std::min((int)reach, (int)views.back().near + 2);
    int       inner = 0;
    for (int k = 0; k < LEVELS && inner < last; k++) {
        const int outer = std::min(last, k < LEVELS - 1 ? LEVEL_OUTER[k] : std::max((int)reach, LEVEL_OUTER[LEVELS - 2]));
        cells_of_level(k, ecx, ecz, inner, outer, eye_x, eye_y, eye_z, wanted);
        inner = outer;
    }
    horizon_sort_cells();

    for (Bin& b : horizon.bins)
        b.count = 0;
    size_t next = 0;
    for (const BoxView& v : views) {
        // Only cells wholly nearer than the box: each ray meets them before it meets the box.
        for (; next < horizon.cells.size() && horizon.cells[next].far <= v.near; next++) {
            const Cell& c = horizon.cells[next];
            for (int b = c.bin_first; b <= c.bin_last; b++)
                for (int r = 0; r < c.runs; r++)
                    bin_add(horizon.bins[b % BINS], c.run[r]);
        }
        bool blocked = true;
        for (int b = v.bin_first; b <= v.bin_last && blocked; b++) {
            const int   k = b % BINS;
            const float lo = std::max(v.slope_lo, view_lo[k]), hi = std::min(v.slope_hi, view_hi[k]);
            blocked = lo > hi || bin_blocks(horizon.bins[k], lo, hi);
        }
        // The last of a box's views to be blocked hides it.
        if (blocked && --views_of[v.id] == 0) {
            const int id = boxes[v.id].id;
            if (id >= 0 && (size_t)id < hidden->size())
                (*hidden)[id] = 1;
        }
    }
}
