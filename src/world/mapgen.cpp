// mapgen: see mapgen.h.
#include "world/mapgen.h"

#include "base/coords.h"
#include "world/voxel_map.h"

#include <algorithm>
#include <cmath>

// Builds a voxel map from a seed in passes over one material array, then answers queries about it
// and encodes it as VXL. mapgen_generate clears the arrays, lays terrain from layered value noise,
// cuts caves and stamps buildings, the later passes reading what the earlier ones left in material
// and height. The queries and the writer only read a MapGen, so generation must come first. The
// passes count cells upwards from the bottom as g, while storage and queries count z downwards: z
// = D - 1 - g. mapgen_flatten_colors stands apart and edits a decoded VoxelMap.
static const int W = MAP_SIZE_X, H = MAP_SIZE_Y, D = MAP_SIZE_Z;
static const int BUILDINGS = 7;

// z runs fastest, so a column is D consecutive bytes and (1, 0, 0) is index 64. Arguments must
// already be in range.
static inline size_t cell(int x, int y, int z) { return (size_t)z + (size_t)D * ((size_t)x + (size_t)W * y); }
// The remainder keeps the sign of v, hence the second step: for n = 512, -1 gives -1, then 511.
static inline int    wrap(int v, int n) { return ((v % n) + n) % n; }

// ===========================================================================
// [SECTION] Noise (integer hash, so every compiler gives the same map)
// ===========================================================================
static uint32_t hash3(uint32_t seed, int32_t x, int32_t y, int32_t z) {
    uint32_t h = seed * 0x9E3779B9u ^ (uint32_t)x * 0x85EBCA6Bu ^ (uint32_t)y * 0xC2B2AE35u ^ (uint32_t)z * 0x27D4EB2Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}
static inline float unit(uint32_t h) { return (float)(h >> 8) * (1.0f / 16777216.0f); }
static inline float smooth(float t) { return t * t * (3.0f - 2.0f * t); }
static inline float lerp(float a, float b, float t) { return a + (b - a) * t; }

// Value noise in [0, 1) on a lattice of the given cell size; repeats every 512 cells so the
// terrain wraps like the map.
static float noise2(uint32_t seed, int x, int y, int size) {
    // With size 128 the period is 4: x = 511 lies in lattice cell 3, whose right corner 4 wraps to
    // 0, where x = 0 starts. This needs size to divide W, and x and y not negative.
    const int period = W / size;
    int       cx = x / size, cy = y / size;
    float     tx = smooth((float)(x % size) / (float)size), ty = smooth((float)(y % size) / (float)size);
    // size enters the hash as the third coordinate, so the layers do not repeat each other's
    // corners.
    auto      at = [&](int i, int j) { return unit(hash3(seed, wrap(i, period), wrap(j, period), size)); };
    float     a = lerp(at(cx, cy), at(cx + 1, cy), tx);
    float     b = lerp(at(cx, cy + 1), at(cx + 1, cy + 1), tx);
    return lerp(a, b, ty);
}

static float noise3(uint32_t seed, int x, int y, int z, int size) {
    const int period = W / size;
    int       cx = x / size, cy = y / size, cz = z / size;
    float     tx = smooth((float)(x % size) / size), ty = smooth((float)(y % size) / size), tz = smooth((float)(z % size) / size);
    // Only i and j wrap, because the map does not repeat vertically.
    auto      at = [&](int i, int j, int k) { return unit(hash3(seed ^ 0xC0FFEEu, wrap(i, period), wrap(j, period), k)); };
    float     v[2];
    for (int k = 0; k < 2; k++) {
        float a = lerp(at(cx, cy, cz + k), at(cx + 1, cy, cz + k), tx);
        float b = lerp(at(cx, cy + 1, cz + k), at(cx + 1, cy + 1, cz + k), tx);
        v[k] = lerp(a, b, ty);
    }
    return lerp(v[0], v[1], tz);
}

// ===========================================================================
// [SECTION] Terrain, caves, buildings
// ===========================================================================
static int terrain_height(uint32_t seed, int x, int y) {
    // Five layers, each half as strong as the last; dividing by their sum of 0.96875 brings f back
    // to [0, 1).
    float f = 0.0f, amp = 0.5f, total = 0.0f;
    for (int size = 128; size >= 8; size /= 2) {
        f += amp * noise2(seed, x, y, size);
        total += amp;
        amp *= 0.5f;
    }
    f /= total;
    // Broad valleys become water; above them the land rises faster and faster into hills.
    float above = std::max(0.0f, f - 0.38f);
    // f = 0.5 leaves above = 0.12, giving 8.4 + 5.76 and so h = 14.
    int   h = (int)(above * 70.0f + above * above * 400.0f);
    // The minimum of 1 keeps the bottom layer solid, which the VXL writer relies on.
    return std::clamp(h, 1, 46);
}

static void place_terrain(MapGen* gen) {
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            int h = terrain_height(gen->seed, x, y);
            gen->height[(size_t)y * W + x] = (uint8_t)h;
            for (int g = 0; g < h; g++) {
                uint8_t m;
                // For h = 10, g = 9 is grass, 6 to 8 dirt and 0 to 5 stone.
                if (h <= 1)
                    m = MATERIAL_WATER;
                else if (g == h - 1)
                    m = h <= 3 ? MATERIAL_SAND : MATERIAL_GRASS;
                else if (g >= h - 4)
                    m = MATERIAL_DIRT;
                else
                    m = MATERIAL_STONE;
                gen->material[cell(x, y, D - 1 - g)] = m;
            }
        }
}

// Caves in a band below the surface of the hills; where a hillside cuts through one, the
// ground above it hangs over.
static void carve_caves(MapGen* gen) {
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            int h = gen->height[(size_t)y * W + x];
            if (h < 12)
                continue;
            // Spares the four lowest and the two topmost cells: h = 12 can be hollowed only at g =
            // 4 to 9.
            for (int g = 4; g < h - 2; g++) {
                if (noise3(gen->seed, x, y, g, 16) * 0.7f + noise3(gen->seed, x, y, g, 8) * 0.3f > 0.66f)
                    gen->material[cell(x, y, D - 1 - g)] = MATERIAL_AIR;
            }
        }
}

static void place_building(MapGen* gen, int x0, int y0, int sx, int sy, int wall_height) {
    // The highest terrain under the footprint sets the floor, so no bump pokes through. The
    // footprint may cross the map edge; each access wraps.
    int ground = 0;
    for (int y = y0; y < y0 + sy; y++)
        for (int x = x0; x < x0 + sx; x++)
            ground = std::max(ground, (int)gen->height[(size_t)wrap(y, H) * W + wrap(x, W)]);
    // Keeps the roof, at ground + wall_height + 1, inside the map. Walls of at most 10 make the
    // bound at least 51, above the terrain's 46.
    ground = std::min(ground, D - wall_height - 3);
    const int door = x0 + sx / 2;
    for (int y = y0; y < y0 + sy; y++)
        for (int x = x0; x < x0 + sx; x++) {
            const int  cx = wrap(x, W), cy = wrap(y, H);
            const bool edge = x == x0 || x == x0 + sx - 1 || y == y0 || y == y0 + sy - 1;
            for (int g = 0; g < ground; g++)  // a levelled foundation down to the terrain
                if (gen->material[cell(cx, cy, D - 1 - g)] == MATERIAL_AIR)
                    gen->material[cell(cx, cy, D - 1 - g)] = MATERIAL_STONE;
            gen->material[cell(cx, cy, D - 1 - ground)] = MATERIAL_FLOOR;
            for (int g = ground + 1; g <= ground + wall_height; g++) {
                const int  k = g - ground;
                // k is the height above the floor. Along the y0 wall of a building with sx = 10,
                // windows fall at x offsets 2 and 6.
                const bool window = (k == 3 || k == 4) && ((x - x0) % 4 == 2 || (y - y0) % 4 == 2);
                const bool doorway = y == y0 && (x == door || x == door + 1) && k <= 3;
                uint8_t    m = edge && !window && !doorway ? MATERIAL_WALL : MATERIAL_AIR;
                gen->material[cell(cx, cy, D - 1 - g)] = m;
            }
            gen->material[cell(cx, cy, D - 1 - (ground + wall_height + 1))] = MATERIAL_ROOF;
        }
}

static void place_buildings(MapGen* gen) {
    for (int i = 0; i < BUILDINGS; i++) {
        uint32_t r = hash3(gen->seed, i, 77, 5);
        int      x0 = (int)(r % W), y0 = (int)((r >> 9) % H);
        // Gives 10 to 17 by 8 to 15 columns. Nothing keeps buildings apart; where two overlap, the
        // later one writes last.
        int      sx = 10 + (int)(hash3(gen->seed, i, 1, 2) % 8), sy = 8 + (int)(hash3(gen->seed, i, 3, 4) % 8);
        int      wall = 6 + (int)(hash3(gen->seed, i, 5, 6) % 5);
        place_building(gen, x0, y0, sx, sy, wall);
    }
}

void mapgen_generate(MapGen* gen, uint32_t seed) {
    gen->seed = seed;
    // Resets every cell, so a MapGen can be reused. Caves need the terrain's heights, and
    // buildings come last so that their foundations plug caves and no cave cuts their walls.
    gen->material.assign((size_t)W * H * D, MATERIAL_AIR);
    gen->height.assign((size_t)W * H, 0);
    place_terrain(gen);
    carve_caves(gen);
    place_buildings(gen);
}

// ===========================================================================
// [SECTION] Queries
// ===========================================================================
bool mapgen_is_solid(const MapGen* gen, int32_t x, int32_t y, int32_t z) {
    if (z < 0)
        return false;
    if (z >= D)
        return true;
    return gen->material[cell(wrap(x, W), wrap(y, H), z)] != MATERIAL_AIR;
}

uint32_t mapgen_color(const MapGen* gen, int32_t x, int32_t y, int32_t z) {
    // Indexed by material, so the rows must stay in the order of MapMaterial.
    static const uint8_t RGB[][3] = {
        {0, 0, 0},       {40, 90, 150},  {200, 185, 130}, {70, 140, 50}, {110, 80, 50},
        {120, 120, 115}, {170, 160, 150}, {150, 50, 40},  {90, 70, 50},
    };
    if (z < 0 || z >= D)
        return 0;
    x = wrap(x, W);
    y = wrap(y, H);
    uint8_t m = gen->material[cell(x, y, z)];
    if (m == MATERIAL_AIR)
        return 0;
    // Shifts each channel by -8 to 8, clamped so that it cannot spill into its neighbour.
    uint32_t j = hash3(gen->seed, x, y, z);
    int      c[3];
    for (int i = 0; i < 3; i++)
        c[i] = std::clamp((int)RGB[m][i] + (int)((j >> (8 * i)) % 17) - 8, 0, 255);
    if (m == MATERIAL_GRASS)  // higher grass is lighter
        c[1] = std::min(255, c[1] + (D - z) / 2);
    return 0x7F000000u | ((uint32_t)c[0] << 16) | ((uint32_t)c[1] << 8) | (uint32_t)c[2];
}

bool mapgen_is_exposed(const MapGen* gen, int32_t x, int32_t y, int32_t z) {
    if (z < 0)
        return true;
    if (!mapgen_is_solid(gen, x, y + 1, z) || !mapgen_is_solid(gen, x, y - 1, z) || !mapgen_is_solid(gen, x + 1, y, z) ||
        !mapgen_is_solid(gen, x - 1, y, z))
        return true;
    if (z + 1 < D && !mapgen_is_solid(gen, x, y, z + 1))
        return true;
    return z == 0 || !mapgen_is_solid(gen, x, y, z - 1);
}

// ===========================================================================
// [SECTION] VXL writer
// ===========================================================================
// Each solid run of a column opens a span at its top (its top block is always visible).
// Further visible groups inside the run become spans of their own with an empty air run,
// except a group that ends the run just above air, which is stored as the bottom colours.
size_t mapgen_write_vxl(const MapGen* gen, std::vector<uint8_t>* out) {
    out->clear();
    // Least significant byte first, so the header word below lands as length, first coloured z,
    // last coloured z, air start.
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; i++)
            out->push_back((uint8_t)(v >> (8 * i)));
    };
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            bool listed[D];
            bool solid[D];
            for (int z = 0; z < D; z++) {
                solid[z] = mapgen_is_solid(gen, x, y, z);
                listed[z] = solid[z] && mapgen_is_exposed(gen, x, y, z);
            }
            size_t open = 0;      // header of the span being written
            int    air = 0;       // air start of the next span
            bool   any = false;
            int    z = 0;
            while (z < D) {
                // The bottom cell is solid in each generated column, so this stops on a solid cell
                // before D.
                while (z < D && !solid[z])
                    z++;
                int e = z;  // the run is z .. e
                while (e + 1 < D && solid[e + 1])
                    e++;
                int g = z;
                while (g <= e) {
                    while (g <= e && !listed[g])
                        g++;
                    if (g > e)
                        break;
                    int ge = g;
                    while (ge + 1 <= e && listed[ge + 1])
                        ge++;
                    const bool run_top = g == z;
                    // A reader counts bottom colours from the span's length, and a column's last
                    // span has length 0, so a run that reaches the bottom layer cannot use them.
                    const bool bottom = !run_top && ge == e && e < D - 1;
                    if (bottom) {
                        // For a run 10 to 20 with 10-12 and 19-20 listed, the span opens with
                        // three colours and gains two here; its length becomes 1 + 3 + 2 = 6
                        // words.
                        for (int k = g; k <= ge; k++)
                            put(mapgen_color(gen, x, y, k));
                        (*out)[open] = (uint8_t)((out->size() - open) / 4);
                    } else {
                        // Closes the previous span now that its end is known; after bottom colours
                        // this writes the same length again.
                        if (any)
                            (*out)[open] = (uint8_t)((out->size() - open) / 4);
                        open = out->size();
                        // Starting the air at g itself makes an empty air run, so the hidden cells
                        // between two groups stay solid.
                        put((uint32_t)(run_top ? air : g) << 24 | (uint32_t)ge << 16 | (uint32_t)g << 8);
                        for (int k = g; k <= ge; k++)
                            put(mapgen_color(gen, x, y, k));
                        any = true;
                    }
                    g = ge + 1;
                }
                air = e + 1;
                z = e + 1;
            }
            (*out)[open] = 0;  // the last span
        }
    return out->size();
}

void mapgen_flatten_colors(VoxelMap* map) {
    const uint32_t chunks = ((map->width + MAP_CHUNK_SIZE - 1) / MAP_CHUNK_SIZE) *
                            ((map->height + MAP_CHUNK_SIZE - 1) / MAP_CHUNK_SIZE);
    for (uint32_t i = 0; i < chunks && map->chunks; i++)
        for (uint32_t k = 0; k < map->chunks[i].count; k++)
            map->chunks[i].blocks[k].color &= 0xFFE0E0E0;
}
