// The game-side map layer (coordinates, colours, load and save) and the generated maps
// that tests and benchmarks share.
#include "world/map.h"
#include "world/mapgen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

// One generated map for the whole program: generation takes a moment under the sanitizers.
static const MapGen& generated() {
    static MapGen gen;
    static bool   done = false;
    if (!done) {
        mapgen_generate(&gen, 1);
        done = true;
    }
    return gen;
}
static const std::vector<uint8_t>& generated_vxl() {
    static std::vector<uint8_t> data;
    if (data.empty())
        mapgen_write_vxl(&generated(), &data);
    return data;
}

static size_t bit_words(const VoxelMap& m) { return ((size_t)m.width * m.height * m.depth + 31) / 32; }

// Same bits, same listed cells, colours equal up to the shade byte, which b has as 0x7F.
static void expect_same_lists(const VoxelMap& a, const VoxelMap& b) {
    ASSERT_EQ(memcmp(a.solid, b.solid, bit_words(a) * 4), 0);
    size_t chunks = (size_t)((a.width + 15) / 16) * ((a.height + 15) / 16);
    for (size_t i = 0; i < chunks; i++) {
        const MapChunk &ca = a.chunks[i], &cb = b.chunks[i];
        ASSERT_EQ(ca.count, cb.count) << "chunk " << i;
        for (uint32_t k = 0; k < ca.count; k++) {
            ASSERT_EQ(ca.blocks[k].key, cb.blocks[k].key);
            ASSERT_EQ((ca.blocks[k].color & 0xFFFFFF) | 0x7F000000u, cb.blocks[k].color);
        }
    }
}

// ---------------------------------------------------------------------------
// Generated maps
// ---------------------------------------------------------------------------
TEST(MapGen, DecodesToExactlyTheGeneratedWorld) {
    const MapGen& gen = generated();
    VoxelMap      m;
    ASSERT_TRUE(voxel_map_create(&m, 512, 512, 64, generated_vxl().data(), generated_vxl().size()));
    size_t visible = 0, solid = 0, water = 0;
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++)
            for (int z = 0; z < 64; z++) {
                bool s = mapgen_is_solid(&gen, x, y, z);
                ASSERT_EQ(voxel_map_is_solid(&m, x, y, z), s) << x << "," << y << "," << z;
                if (s) {
                    solid++;
                    visible += mapgen_is_exposed(&gen, x, y, z);
                    water += gen.material[z + 64 * (x + 512 * y)] == MATERIAL_WATER;
                }
            }
    size_t listed = 0;
    for (int i = 0; i < 32 * 32; i++) {
        const MapChunk& c = m.chunks[i];
        listed += c.count;
        for (uint32_t k = 0; k < c.count; k++) {
            uint32_t key = c.blocks[k].key, x = (key >> 8) & 0xFFF, y = key >> 20, z = key & 0xFF;
            ASSERT_TRUE(mapgen_is_exposed(&gen, x, y, z));
            ASSERT_EQ(c.blocks[k].color, mapgen_color(&gen, x, y, z));
        }
    }
    EXPECT_EQ(listed, visible);
    // The map has land, water, hills and overhangs.
    EXPECT_GT(water, 20000u);
    EXPECT_GT(solid, 2000000u);
    int overhangs = 0, high = 0;
    for (int y = 0; y < 512; y += 2)
        for (int x = 0; x < 512; x += 2) {
            int top = 0;
            while (!mapgen_is_solid(&gen, x, y, top))
                top++;
            high += top < 30;
            for (int z = top + 1; z < 63; z++)
                if (!mapgen_is_solid(&gen, x, y, z)) {
                    overhangs++;
                    break;
                }
        }
    EXPECT_GT(high, 1000);
    EXPECT_GT(overhangs, 500);
    voxel_map_destroy(&m);
}

TEST(MapGen, RoundTripKeepsSolidityAndEveryListedColour) {
    VoxelMap a;
    ASSERT_TRUE(voxel_map_create(&a, 512, 512, 64, generated_vxl().data(), generated_vxl().size()));
    // Dig and build a little so that the map holds default colours and changed lists too.
    for (int i = 0; i < 2000; i++) {
        int x = (i * 37) % 512, y = (i * 91) % 512, z = 20 + (i % 40);
        if (i % 3)
            voxel_map_set_air(&a, x, y, z);
        else
            voxel_map_set(&a, x, y, z, 0x00102030u + (uint32_t)i);
    }
    std::vector<uint8_t> data;
    voxel_map_encode(&a, &data);
    VoxelMap b;
    ASSERT_TRUE(voxel_map_create(&b, 512, 512, 64, data.data(), data.size()));
    expect_same_lists(a, b);
    voxel_map_destroy(&a);
    voxel_map_destroy(&b);
}

TEST(MapGen, FlattenedColoursKeepTheBlocksAndShareColours) {
    VoxelMap a, b;
    ASSERT_TRUE(voxel_map_create(&a, 512, 512, 64, generated_vxl().data(), generated_vxl().size()));
    ASSERT_TRUE(voxel_map_create(&b, 512, 512, 64, generated_vxl().data(), generated_vxl().size()));
    mapgen_flatten_colors(&b);
    // The same blocks listed, each colour channel rounded down to a multiple of 32, the shade
    // byte kept; the generated colours become a few hundred.
    std::set<uint32_t> before, after;
    for (uint32_t i = 0; i < 32 * 32; i++) {
        ASSERT_EQ(a.chunks[i].count, b.chunks[i].count);
        for (uint32_t k = 0; k < a.chunks[i].count; k++) {
            const MapBlock &x = a.chunks[i].blocks[k], &y = b.chunks[i].blocks[k];
            ASSERT_EQ(x.key, y.key);
            ASSERT_EQ(y.color, x.color & 0xFFE0E0E0u);
            before.insert(x.color);
            after.insert(y.color);
        }
    }
    EXPECT_EQ(memcmp(a.solid, b.solid, 512 * 512 * 64 / 8), 0);
    EXPECT_GT(before.size(), 10000u);
    EXPECT_LT(after.size(), 300u);
    voxel_map_destroy(&a);
    voxel_map_destroy(&b);
}

TEST(MapGen, SameSeedSameMap) {
    MapGen other;
    mapgen_generate(&other, 1);
    EXPECT_TRUE(other.material == generated().material);
    MapGen different;
    mapgen_generate(&different, 2);
    EXPECT_FALSE(different.material == generated().material);
}

// ---------------------------------------------------------------------------
// The game-side layer
// ---------------------------------------------------------------------------
TEST(Map, CoordinateConversions) {
    // A position received as (10, 20, 30) is stored as (10, 33, 20) and goes out unchanged.
    Vec3f g = coords_position_from_map(10, 20, 30);
    EXPECT_EQ(g.x, 10.0f);
    EXPECT_EQ(g.y, 33.0f);
    EXPECT_EQ(g.z, 20.0f);
    Vec3f back = coords_position_to_map(g.x, g.y, g.z);
    EXPECT_EQ(back.x, 10.0f);
    EXPECT_EQ(back.y, 20.0f);
    EXPECT_EQ(back.z, 30.0f);
    Vec3f d = coords_direction_from_map(0.5f, 0.25f, -1.0f);
    EXPECT_EQ(d.y, 1.0f);
    EXPECT_EQ(d.z, 0.25f);
    // Cells: game (x, y, z) is map (x, z, 63 - y).
    MapCell c = map_cell_from_game(10, 33, 20);
    EXPECT_EQ(c.x, 10);
    EXPECT_EQ(c.y, 20);
    EXPECT_EQ(c.z, 30);
    MapCell r = map_cell_to_game(10, 20, 30);
    EXPECT_EQ(r.x, 10);
    EXPECT_EQ(r.y, 33);
    EXPECT_EQ(r.z, 20);
}

TEST(Map, ColourConversion) {
    EXPECT_EQ(map_color_to_game(0x7F112233u), 0x00332211u);
    EXPECT_EQ(map_color_from_game(0x00332211u), 0x00112233u);
    EXPECT_EQ(map_color_to_game(MAP_DEFAULT_COLOR), 0x00284067u);  // red 103 in the low byte
    EXPECT_EQ(map_color_to_game(map_color_from_game(0x00ABCDEFu)), 0x00ABCDEFu);
}

TEST(Map, QueriesUseGameCoordinates) {
    map_init();
    EXPECT_TRUE(map_is_solid(5, 0, 7));   // the floor is game height 0
    EXPECT_FALSE(map_is_solid(5, 1, 7));
    EXPECT_FALSE(map_is_solid(5, 64, 7));  // above the map
    EXPECT_TRUE(map_is_solid(5, -1, 7));   // below the map
    EXPECT_EQ(map_color(5, 0, 7), 0x00284067u);
    {
        std::unique_lock<std::shared_mutex> lock(map_lock);
        voxel_map_set(&map_current, 5, 7, 62, 0x00112233);  // map (5, 7, 62) = game (5, 1, 7)
    }
    EXPECT_TRUE(map_is_solid(5, 1, 7));
    EXPECT_EQ(map_color(5, 1, 7), 0x00332211u);
    EXPECT_EQ(map_color(5, 2, 7), 0u);
    EXPECT_EQ(map_color(-1, 1, 7), 0u);
    // Points from wild network positions, as far out as an int goes (UBSan aborts on an
    // overflow in the conversion).
    EXPECT_TRUE(map_is_solid(5, INT32_MIN, 7));
    EXPECT_FALSE(map_is_solid(5, INT32_MAX, 7));
    EXPECT_TRUE(map_is_solid(INT32_MIN, INT32_MIN, INT32_MIN));
    EXPECT_EQ(map_cell_to_game(0, 0, INT32_MIN).y, INT32_MAX);
}

// A float point is the cell it lies in, truncated toward 0; numbers no int holds (NaN as 0,
// the rest held far off the map) answer as that far cell does, without undefined casts.
TEST(Map, PointQueriesTakeAnyFloat) {
    map_init();
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        float x, y, z;
        bool  solid;
    };
    const Case cases[] = {
        {5.9f, 0.9f, 7.9f, true},     // the floor cell
        {5.5f, 1.5f, 7.5f, false},    // just above it
        {5.5f, -0.5f, 7.5f, true},    // truncated toward 0: still the floor
        {5.5f, -1.5f, 7.5f, true},    // below the map
        {5.5f, nan, 7.5f, true},      // NaN is 0: the floor
        {nan, nan, nan, true},
        {5.5f, inf, 7.5f, false},     // above the map
        {5.5f, -inf, 7.5f, true},     // below it
        {5.5f, 1e30f, 7.5f, false},
        {5.5f, -1e30f, 7.5f, true},
        {5.5f, -2147483904.0f, 7.5f, true},
        {5.5f, 2147483648.0f, 7.5f, false},
        // Held horizontally to a multiple of the map's size: column (0, 0), where one
        // block sits at game height 30.
        {inf, 30.5f, -inf, true},
        {-1e30f, 30.5f, 1e30f, true},
        {nan, 30.5f, nan, true},
        {1.5f, 30.5f, 0.5f, false},
    };
    {
        std::unique_lock<std::shared_mutex> lock(map_lock);
        voxel_map_set(&map_current, 0, 0, 63 - 30, 0x00112233);
    }
    for (const Case& c : cases)
        EXPECT_EQ(map_is_solid_at(c.x, c.y, c.z), c.solid) << c.x << ", " << c.y << ", " << c.z;
}

TEST(Map, SaveAndLoad) {
    ASSERT_TRUE(map_load(generated_vxl().data(), generated_vxl().size()));
    const std::string path = std::string(TEST_RUN_DIR) + "/map_save_" + std::to_string(getpid()) + ".vxl";
    size_t written = map_save(path.c_str());
    ASSERT_GT(written, 1000000u);
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> data(written);
    ASSERT_EQ(fread(data.data(), 1, written, f), written);
    fclose(f);
    unlink(path.c_str());
    VoxelMap original;
    ASSERT_TRUE(voxel_map_create(&original, 512, 512, 64, generated_vxl().data(), generated_vxl().size()));
    ASSERT_TRUE(map_load(data.data(), data.size()));
    expect_same_lists(original, map_current);

    // Short data: the load reports it and keeps what was decoded.
    EXPECT_FALSE(map_load(data.data(), data.size() / 2));
    for (int h = 0; h < 64; h++)  // the first column was decoded, the last was not
        EXPECT_EQ(map_is_solid(3, h, 0), voxel_map_is_solid(&original, 3, 0, 63 - h)) << h;
    EXPECT_TRUE(map_is_solid(511, 63, 511));
    EXPECT_EQ(map_save((std::string(TEST_RUN_DIR) + "/missing_dir/x.vxl").c_str()), 0u);
    voxel_map_destroy(&original);
    map_init();
}
