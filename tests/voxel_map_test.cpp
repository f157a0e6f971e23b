// The voxel map store: list rules, queries, the VXL decoder on hand-written data (good and
// malformed), encoder round trips, the file writer and chunk copies.
#include "world/voxel_map.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------
static void put_color(std::vector<uint8_t>& v, uint32_t c) {
    for (int i = 0; i < 4; i++)
        v.push_back((uint8_t)(c >> (8 * i)));
}
static void put_span(std::vector<uint8_t>& v, int n, int s, int e, int a) {
    v.push_back((uint8_t)n);
    v.push_back((uint8_t)s);
    v.push_back((uint8_t)e);
    v.push_back((uint8_t)a);
}

// Every solid exposed cell is listed and every listed cell is solid and exposed.
static void expect_list_invariant(const VoxelMap& m) {
    for (uint32_t y = 0; y < m.height; y++)
        for (uint32_t x = 0; x < m.width; x++)
            for (uint32_t z = 0; z < m.depth; z++) {
                bool solid = voxel_map_is_solid(&m, x, y, z);
                bool listed = voxel_map_entry_index(&m, x, y, z) >= 0;
                bool want = solid && voxel_map_is_exposed(&m, x, y, z);
                ASSERT_EQ(listed, want) << x << "," << y << "," << z;
            }
}

// Same solidity everywhere, same listed cells, listed colours equal up to the shade byte,
// which the copy must have as 0x7F.
static void expect_same_map(const VoxelMap& a, const VoxelMap& b) {
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    ASSERT_EQ(a.depth, b.depth);
    for (uint32_t y = 0; y < a.height; y++)
        for (uint32_t x = 0; x < a.width; x++)
            for (uint32_t z = 0; z < a.depth; z++) {
                ASSERT_EQ(voxel_map_is_solid(&a, x, y, z), voxel_map_is_solid(&b, x, y, z)) << x << "," << y << "," << z;
                bool la = voxel_map_entry_index(&a, x, y, z) >= 0;
                bool lb = voxel_map_entry_index(&b, x, y, z) >= 0;
                ASSERT_EQ(la, lb) << x << "," << y << "," << z;
                if (la) {
                    ASSERT_EQ((voxel_map_color(&a, x, y, z) & 0xFFFFFF) | 0x7F000000u, voxel_map_color(&b, x, y, z));
                }
            }
}

// A map changed by random builds and digs: towers, overhangs, holes and floating pieces.
static void build_random_map(VoxelMap& m, uint32_t w, uint32_t h, uint32_t d, uint32_t seed, int steps) {
    ASSERT_TRUE(voxel_map_create(&m, w, h, d, nullptr, 0));
    std::mt19937 rng(seed);
    for (int i = 0; i < steps; i++) {
        int x = (int)(rng() % w), y = (int)(rng() % h), z = (int)(rng() % d);
        if (rng() % 3)
            voxel_map_set(&m, x, y, z, rng() & 0xFFFFFFFF);
        else
            voxel_map_set_air(&m, x, y, z);
    }
    // A few solid boxes so that hidden interiors exist.
    for (int b = 0; b < 4; b++) {
        int x0 = (int)(rng() % w), y0 = (int)(rng() % h), z0 = (int)(rng() % (d - 4));
        for (int x = x0; x < x0 + 4; x++)
            for (int y = y0; y < y0 + 4; y++)
                for (int z = z0; z < z0 + 4; z++)
                    voxel_map_set(&m, x % (int)w, y % (int)h, z, 0x00112233u + (uint32_t)(x + y + z));
    }
}

static std::string temp_path(const char* name) {
    return std::string(TEST_RUN_DIR) + "/" + name + "_" + std::to_string(getpid());
}

// ---------------------------------------------------------------------------
// Empty map and single-block rules
// ---------------------------------------------------------------------------
TEST(VoxelMap, EmptyMapIsAListedFloor) {
    VoxelMap m;
    ASSERT_TRUE(voxel_map_create(&m, 512, 512, 64, nullptr, 0));
    uint32_t listed = 0;
    for (uint32_t i = 0; i < 32 * 32; i++)
        listed += m.chunks[i].count;
    EXPECT_EQ(listed, 512u * 512u);
    for (int x : {0, 7, 255, 511})
        for (int y : {0, 100, 511}) {
            EXPECT_TRUE(voxel_map_is_solid(&m, x, y, 63));
            EXPECT_EQ(voxel_map_color(&m, x, y, 63), MAP_DEFAULT_COLOR);
            EXPECT_GE(voxel_map_entry_index(&m, x, y, 63), 0);
            EXPECT_FALSE(voxel_map_is_solid(&m, x, y, 62));
            EXPECT_FALSE(voxel_map_is_solid(&m, x, y, 0));
            EXPECT_EQ(voxel_map_color(&m, x, y, 62), 0u);
        }
    voxel_map_destroy(&m);
}

TEST(VoxelMap, BottomLayerCannotBeRemoved) {
    VoxelMap m;
    ASSERT_TRUE(voxel_map_create(&m, 32, 32, 64, nullptr, 0));
    voxel_map_set(&m, 3, 4, 63, 0x123456);
    voxel_map_set_air(&m, 3, 4, 63);
    EXPECT_TRUE(voxel_map_is_solid(&m, 3, 4, 63));
    EXPECT_EQ(voxel_map_color(&m, 3, 4, 63), 0x123456u);
    voxel_map_destroy(&m);
}

TEST(VoxelMap, DiggingIntoACubeShowsItsInsideInDefaultColour) {
    VoxelMap m;
    ASSERT_TRUE(voxel_map_create(&m, 32, 32, 64, nullptr, 0));
    // A 3 x 3 x 3 cube with z 58..60 standing in the air above the floor; its centre is hidden.
    for (int x = 9; x <= 11; x++)
        for (int y = 9; y <= 11; y++)
            for (int z = 58; z <= 60; z++)
                voxel_map_set(&m, x, y, z, 0x00AABBCC);
    EXPECT_LT(voxel_map_entry_index(&m, 10, 10, 59), 0);
    EXPECT_EQ(voxel_map_color(&m, 10, 10, 59), MAP_DEFAULT_COLOR);
    EXPECT_EQ(voxel_map_color(&m, 10, 10, 58), 0x00AABBCCu);
    voxel_map_set_air(&m, 10, 10, 58);
    EXPECT_GE(voxel_map_entry_index(&m, 10, 10, 59), 0);
    EXPECT_EQ(voxel_map_color(&m, 10, 10, 59), MAP_DEFAULT_COLOR);
    voxel_map_set_air(&m, 10, 10, 59);
    EXPECT_EQ(voxel_map_color(&m, 10, 10, 60), 0x00AABBCCu);  // was visible from below all along
    expect_list_invariant(m);
    voxel_map_destroy(&m);
}

TEST(VoxelMap, DiggingExposesHiddenSideNeighbours) {
    VoxelMap m;
    ASSERT_TRUE(voxel_map_create(&m, 16, 16, 8, nullptr, 0));
    // Fill layers 4..6 completely: only layer 4 (under air) and nothing else is visible.
    for (int x = 0; x < 16; x++)
        for (int y = 0; y < 16; y++)
            for (int z = 4; z <= 6; z++)
                voxel_map_set(&m, x, y, z, 0x00010203);
    EXPECT_LT(voxel_map_entry_index(&m, 5, 6, 5), 0);
    EXPECT_LT(voxel_map_entry_index(&m, 6, 5, 5), 0);
    voxel_map_set_air(&m, 5, 5, 4);  // uncovers (5, 5, 5) from above
    voxel_map_set_air(&m, 5, 5, 5);  // uncovers its four side neighbours and (5, 5, 6)
    for (auto [x, y, z] : {std::array<int, 3>{5, 6, 5}, {5, 4, 5}, {6, 5, 5}, {4, 5, 5}, {5, 5, 6}}) {
        EXPECT_GE(voxel_map_entry_index(&m, x, y, z), 0) << x << "," << y << "," << z;
        EXPECT_EQ(voxel_map_color(&m, x, y, z), MAP_DEFAULT_COLOR);
    }
    EXPECT_EQ(voxel_map_color(&m, 6, 5, 4), 0x00010203u);  // kept its own colour
    expect_list_invariant(m);
    voxel_map_destroy(&m);
}

TEST(VoxelMap, EnclosedBlockIsNotListedAndNeighboursForgetTheirColour) {
    VoxelMap m;
    ASSERT_TRUE(voxel_map_create(&m, 16, 16, 8, nullptr, 0));
    // Six neighbours around (8, 8, 3), each in its own colour.
    const int nb[6][3] = {{8, 9, 3}, {8, 7, 3}, {9, 8, 3}, {7, 8, 3}, {8, 8, 4}, {8, 8, 2}};
    for (int i = 0; i < 6; i++)
        voxel_map_set(&m, nb[i][0], nb[i][1], nb[i][2], 0x100 + i);
    voxel_map_set(&m, 8, 8, 3, 0x00FF00FF);
    EXPECT_LT(voxel_map_entry_index(&m, 8, 8, 3), 0);
    EXPECT_EQ(voxel_map_color(&m, 8, 8, 3), MAP_DEFAULT_COLOR);
    // The neighbours are all still exposed on their other sides.
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(voxel_map_color(&m, nb[i][0], nb[i][1], nb[i][2]), 0x100u + i);
    voxel_map_destroy(&m);

    // A block that fills the last hole of a hidden neighbour takes that neighbour's colour away.
    ASSERT_TRUE(voxel_map_create(&m, 16, 16, 8, nullptr, 0));
    for (int x = 0; x < 16; x++)
        for (int y = 0; y < 16; y++)
            for (int z = 5; z <= 7; z++)
                voxel_map_set(&m, x, y, z, 0x00303030);
    voxel_map_set_air(&m, 4, 4, 5);
    voxel_map_set(&m, 4, 4, 6, 0x00ABCDEF);  // re-colour the block at the bottom of the hole
    EXPECT_EQ(voxel_map_color(&m, 4, 4, 6), 0x00ABCDEFu);
    voxel_map_set(&m, 4, 4, 5, 0x00000011);  // filling the hole hides it
    EXPECT_LT(voxel_map_entry_index(&m, 4, 4, 6), 0);
    voxel_map_set_air(&m, 4, 4, 5);  // uncovering it again gives the default colour
    EXPECT_EQ(voxel_map_color(&m, 4, 4, 6), MAP_DEFAULT_COLOR);
    expect_list_invariant(m);
    voxel_map_destroy(&m);
}

TEST(VoxelMap, RandomChangesKeepTheListInvariant) {
    VoxelMap m;
    build_random_map(m, 32, 16, 16, 7, 6000);
    expect_list_invariant(m);
    for (uint32_t i = 0; i < 2; i++) {
        const MapChunk& c = m.chunks[i];
        for (uint32_t k = 1; k < c.count; k++)
            ASSERT_LT(c.blocks[k - 1].key, c.blocks[k].key);
    }
    voxel_map_destroy(&m);
}

TEST(VoxelMap, ListShrinksAndGrowsAgain) {
    VoxelMap m;
    ASSERT_TRUE(voxel_map_create(&m, 16, 16, 4, nullptr, 0));
    // Cover the floor with a full layer: the floor entries go, so the chunk list shrinks.
    for (int x = 0; x < 16; x++)
        for (int y = 0; y < 16; y++)
            voxel_map_set(&m, x, y, 2, 0x42);
    for (int x = 0; x < 16; x++)
        for (int y = 0; y < 16; y++)
            voxel_map_set(&m, x, y, 1, 0x43);
    for (int x = 0; x < 16; x++)
        for (int y = 0; y < 16; y++)
            voxel_map_set(&m, x, y, 0, 0x44);
    EXPECT_EQ(m.chunks[0].count, 256u);
    EXPECT_GE(m.chunks[0].capacity, m.chunks[0].count);
    for (int x = 0; x < 16; x++)
        for (int y = 0; y < 16; y++)
            voxel_map_set_air(&m, x, y, 0);
    for (int x = 0; x < 16; x++)
        for (int y = 0; y < 16; y++)
            voxel_map_set_air(&m, x, y, 1);
    expect_list_invariant(m);
    voxel_map_destroy(&m);
}

// ---------------------------------------------------------------------------
// Queries at and beyond the edges
// ---------------------------------------------------------------------------
TEST(VoxelMap, QueriesOutsideTheMap) {
    VoxelMap m;
    ASSERT_TRUE(voxel_map_create(&m, 512, 512, 64, nullptr, 0));
    voxel_map_set(&m, 511, 0, 40, 0x00777777);
    struct Case {
        int      x, y, z;
        bool     solid;
        uint32_t color;
    } cases[] = {
        {511, 0, 40, true, 0x00777777}, {-1, 0, 40, true, 0},     {511, 512, 40, true, 0},
        {511, -512, 40, true, 0},       {0, 0, -1, false, 0},     {0, 0, 64, true, 0},
        {5, 5, 1000, true, 0},          {5, 5, 63, true, MAP_DEFAULT_COLOR}, {5, 5, 62, false, 0},
        {512, 0, 63, true, 0},          {0, -1, 63, true, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(voxel_map_is_solid(&m, c.x, c.y, c.z), c.solid) << c.x << "," << c.y << "," << c.z;
        EXPECT_EQ(voxel_map_color(&m, c.x, c.y, c.z), c.color) << c.x << "," << c.y << "," << c.z;
    }
    EXPECT_FALSE(voxel_map_is_solid(nullptr, 0, 0, -1));
    EXPECT_TRUE(voxel_map_is_solid(nullptr, 0, 0, 3));
    EXPECT_EQ(voxel_map_color(nullptr, 0, 0, 3), 0u);
    // Changes outside the map are ignored (no wrap).
    voxel_map_set(&m, -1, 0, 40, 0x1);
    voxel_map_set(&m, 512, 0, 40, 0x1);
    voxel_map_set(&m, 0, 0, 64, 0x1);
    voxel_map_set_air(&m, -1, 0, 40);
    voxel_map_set_air(&m, 0, 512, 63);
    EXPECT_TRUE(voxel_map_is_solid(&m, 511, 0, 40));
    EXPECT_FALSE(voxel_map_is_solid(&m, 0, 0, 40));
    voxel_map_destroy(&m);
    voxel_map_destroy(nullptr);
}

TEST(VoxelMap, HorizontalNeighboursWrapForExposure) {
    VoxelMap m;
    ASSERT_TRUE(voxel_map_create(&m, 16, 16, 4, nullptr, 0));
    for (int x = 0; x < 16; x++)
        for (int y = 0; y < 16; y++)
            for (int z = 0; z < 4; z++)
                voxel_map_set(&m, x, y, z, 0x5);
    voxel_map_set_air(&m, 0, 0, 1);
    // The hole at x = 0 uncovers (15, 0, 1) across the edge, and (0, 15, 1).
    EXPECT_EQ(voxel_map_color(&m, 15, 0, 1), MAP_DEFAULT_COLOR);
    EXPECT_GE(voxel_map_entry_index(&m, 15, 0, 1), 0);
    EXPECT_GE(voxel_map_entry_index(&m, 0, 15, 1), 0);
    expect_list_invariant(m);
    voxel_map_destroy(&m);
}

// ---------------------------------------------------------------------------
// Decoding hand-written data
// ---------------------------------------------------------------------------
// One 1 x 1 x 8 column: air 0-1, c(2) top colour, 3 solid uncoloured, air 4, 5-6 coloured, 7 solid.
static std::vector<uint8_t> column_with_gap() {
    std::vector<uint8_t> v;
    put_span(v, 2, 2, 2, 0);
    put_color(v, 0x01000002);
    put_span(v, 0, 5, 6, 4);
    put_color(v, 0x02000005);
    put_color(v, 0x03000006);
    return v;
}

TEST(VoxelMapDecode, SpansTopAndBottomColours) {
    VoxelMap m;
    std::vector<uint8_t> v = column_with_gap();
    ASSERT_TRUE(voxel_map_create(&m, 1, 1, 8, v.data(), v.size()));
    const bool     solid[8] = {false, false, true, true, false, true, true, true};
    const uint32_t color[8] = {0, 0, 0x01000002, MAP_DEFAULT_COLOR, 0, 0x02000005, 0x03000006, MAP_DEFAULT_COLOR};
    for (int z = 0; z < 8; z++) {
        EXPECT_EQ(voxel_map_is_solid(&m, 0, 0, z), solid[z]) << z;
        EXPECT_EQ(voxel_map_color(&m, 0, 0, z), color[z]) << z;
    }
    voxel_map_destroy(&m);

    // Bottom colours: the second and third colour of the first span belong just above the
    // next span's air start (5), at z 3 and 4.
    v.clear();
    put_span(v, 4, 0, 0, 0);
    put_color(v, 0xA0);
    put_color(v, 0xA3);
    put_color(v, 0xA4);
    put_span(v, 0, 6, 6, 5);
    put_color(v, 0xA6);
    ASSERT_TRUE(voxel_map_create(&m, 1, 1, 8, v.data(), v.size()));
    const uint32_t color2[8] = {0xA0, MAP_DEFAULT_COLOR, MAP_DEFAULT_COLOR, 0xA3, 0xA4, 0, 0xA6, MAP_DEFAULT_COLOR};
    for (int z = 0; z < 8; z++)
        EXPECT_EQ(voxel_map_color(&m, 0, 0, z), color2[z]) << z;
    EXPECT_FALSE(voxel_map_is_solid(&m, 0, 0, 5));
    voxel_map_destroy(&m);
}

TEST(VoxelMapDecode, WrapAroundEdgesGetTheDefaultColour) {
    // 2 x 2 x 4: column (0, 0) solid from z = 1, the others solid from z = 3; nothing coloured
    // except each column's top. (0, 0, 1..2) face air across both edges.
    std::vector<uint8_t> v;
    put_span(v, 0, 1, 1, 0);
    put_color(v, 0x11);
    for (int i = 0; i < 3; i++) {
        put_span(v, 0, 3, 3, 0);
        put_color(v, 0x22);
    }
    VoxelMap m;
    ASSERT_TRUE(voxel_map_create(&m, 2, 2, 4, v.data(), v.size()));
    EXPECT_EQ(voxel_map_color(&m, 0, 0, 1), 0x11u);
    EXPECT_GE(voxel_map_entry_index(&m, 0, 0, 2), 0);
    EXPECT_EQ(voxel_map_color(&m, 0, 0, 2), MAP_DEFAULT_COLOR);
    EXPECT_LT(voxel_map_entry_index(&m, 0, 0, 3), 0);  // beside solid cells only
    voxel_map_destroy(&m);

    // A block at y = 0 whose neighbour at y = 511 is air is listed; one the file coloured
    // keeps its colour.
    const uint32_t W = 512, H = 512, D = 64;
    v.clear();
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) {
            if (y == 0 && (x == 10 || x == 11)) {
                put_span(v, 0, 40, 40, 0);  // solid from 40, coloured only at 40
                put_color(v, x == 10 ? 0x7F123456 : 0x7F654321);
            } else {
                put_span(v, 0, 63, 63, 0);
                put_color(v, 0x7F000001);
            }
        }
    ASSERT_TRUE(voxel_map_create(&m, W, H, D, v.data(), v.size()));
    EXPECT_EQ(voxel_map_color(&m, 10, 0, 40), 0x7F123456u);
    EXPECT_EQ(voxel_map_color(&m, 10, 0, 41), MAP_DEFAULT_COLOR);
    EXPECT_GE(voxel_map_entry_index(&m, 10, 0, 41), 0);
    EXPECT_GE(voxel_map_entry_index(&m, 10, 0, 62), 0);
    // Only the fix-up lists the cells below the top: the file coloured none of them.
    EXPECT_GE(voxel_map_entry_index(&m, 11, 0, 50), 0);
    EXPECT_EQ(voxel_map_color(&m, 11, 0, 50), MAP_DEFAULT_COLOR);
    // Inner columns get no such help.
    EXPECT_TRUE(voxel_map_is_solid(&m, 10, 1, 63));
    EXPECT_EQ(m.chunks[0].count, 16u * 16u + 2u * 22u);
    voxel_map_destroy(&m);
}

TEST(VoxelMapDecode, MalformedDataFailsInsideTheMap) {
    struct Case {
        const char*          name;
        std::vector<uint8_t> data;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, std::vector<uint8_t> d) { cases.push_back({name, std::move(d)}); };
    std::vector<uint8_t> good = column_with_gap();
    add("empty", {});
    add("three header bytes", {0, 1, 1});
    add("one byte early", std::vector<uint8_t>(good.begin(), good.end() - 1));
    add("second span missing", std::vector<uint8_t>(good.begin(), good.begin() + 8));
    {
        std::vector<uint8_t> v;
        put_span(v, 0, 8, 8, 0);  // top colour below the depth
        put_color(v, 1);
        add("S at depth", v);
    }
    {
        std::vector<uint8_t> v;
        put_span(v, 0, 2, 9, 0);
        for (int i = 0; i < 8; i++)
            put_color(v, 1);
        add("E past depth", v);
    }
    {
        std::vector<uint8_t> v;
        put_span(v, 0, 5, 2, 0);  // negative colour count
        add("E far above S", v);
    }
    {
        std::vector<uint8_t> v;
        put_span(v, 2, 2, 3, 0);  // two top colours but room for one
        put_color(v, 1);
        put_span(v, 0, 6, 6, 5);
        put_color(v, 1);
        add("N too small", v);
    }
    for (const Case& c : cases) {
        VoxelMap m;
        EXPECT_FALSE(voxel_map_create(&m, 1, 1, 8, c.data.empty() ? (const uint8_t*)"" : c.data.data(), c.data.size()))
            << c.name;
        EXPECT_TRUE(voxel_map_is_solid(&m, 0, 0, 7)) << c.name;
        voxel_map_destroy(&m);
    }
    // Sizes the store cannot key.
    VoxelMap m;
    EXPECT_FALSE(voxel_map_create(&m, 0, 4, 4, nullptr, 0));
    EXPECT_FALSE(voxel_map_create(&m, 4097, 4, 4, nullptr, 0));
    EXPECT_FALSE(voxel_map_create(&m, 4, 4, 256, nullptr, 0));
    voxel_map_destroy(&m);
}

// Span forms of careless encoders that the format's reading rule takes: an air start past
// the top run (no air), runs reaching back over cells an earlier run holds, bottom colours
// reaching above the top run or below the map. The colours that do not fit are skipped
// and the rest decodes; each column reads, from z 0 down, as air ('.'), a colour's number,
// or solid without one ('#'), and encodes to data that decodes the same.
TEST(VoxelMapDecode, CarelessSpanFormsDecodeAsTheReadingRuleHasIt) {
    struct Case {
        const char*          name;
        std::vector<uint8_t> data;
        const char*          column;  // z 0 .. 7
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, std::initializer_list<std::initializer_list<int>> spans, const char* column) {
        std::vector<uint8_t> v;
        int                  colour = 1;
        for (const auto& span : spans) {
            const int* f = span.begin();
            put_span(v, f[0], f[1], f[2], f[3]);
            const int words = f[0] ? f[0] - 1 : f[2] - f[1] + 1;
            for (int i = 0; i < words; i++)
                put_color(v, colour++);
        }
        cases.push_back({name, v, column});
    };
    add("air start past the top run", {{0, 2, 2, 4}}, "##1#####");
    add("air start above the previous span", {{2, 4, 4, 0}, {0, 6, 6, 3}}, "....1.2#");
    add("top run above the previous span", {{2, 4, 4, 0}, {0, 3, 3, 3}}, "....1###");
    add("bottom colour inside the top run", {{4, 2, 3, 0}, {0, 6, 6, 4}}, "..12..4#");
    add("bottom colours partly above the top run", {{5, 1, 1, 0}, {0, 5, 5, 4}}, ".134.5##");
    add("bottom colours above the column's top", {{4, 1, 0, 0}, {0, 5, 5, 2}}, ".3...4##");
    add("next air start past the depth", {{3, 1, 1, 0}, {0, 7, 7, 200}}, ".1#####3");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoxelMap m;
        ASSERT_TRUE(voxel_map_create(&m, 1, 1, 8, c.data.data(), c.data.size()));
        std::string column;
        for (int z = 0; z < 8; z++) {
            const uint32_t colour = voxel_map_color(&m, 0, 0, z);
            if (!voxel_map_is_solid(&m, 0, 0, z))
                column += '.';
            else if (colour == MAP_DEFAULT_COLOR)
                column += '#';
            else
                column += (char)('0' + (colour & 0xFF));
        }
        EXPECT_EQ(column, c.column);
        std::vector<uint8_t> again;
        voxel_map_encode(&m, &again);
        VoxelMap r;
        ASSERT_TRUE(voxel_map_create(&r, 1, 1, 8, again.data(), again.size()));
        for (int z = 0; z < 8; z++) {
            EXPECT_EQ(voxel_map_is_solid(&r, 0, 0, z), voxel_map_is_solid(&m, 0, 0, z)) << z;
            EXPECT_EQ(voxel_map_color(&r, 0, 0, z) & 0xFFFFFF, voxel_map_color(&m, 0, 0, z) & 0xFFFFFF) << z;
        }
        voxel_map_destroy(&r);
        voxel_map_destroy(&m);
    }
}

TEST(VoxelMapDecode, ShortDataKeepsWhatWasDecoded) {
    // Two columns on a 2 x 1 x 8 map; the second is cut short.
    std::vector<uint8_t> v = column_with_gap();
    std::vector<uint8_t> second = column_with_gap();
    v.insert(v.end(), second.begin(), second.end() - 4);
    VoxelMap m;
    EXPECT_FALSE(voxel_map_create(&m, 2, 1, 8, v.data(), v.size()));
    EXPECT_FALSE(voxel_map_is_solid(&m, 0, 0, 0));
    EXPECT_EQ(voxel_map_color(&m, 0, 0, 2), 0x01000002u);
    // The broken column stays solid from the top (its first span had been applied).
    EXPECT_TRUE(voxel_map_is_solid(&m, 1, 0, 3));
    voxel_map_destroy(&m);
}

// Reloading a map into the store of the previous one gives the map a fresh store would.
struct ReloadCase {
    const char* what;
    uint32_t    before_width;  // size of the map held before (0: none)
    int         data;          // 0: encoded random map, 1: that map cut short, 2: none (empty floor)
};

class VoxelMapReload : public ::testing::TestWithParam<ReloadCase> {};

TEST_P(VoxelMapReload, GivesTheMapOfAFreshStore) {
    const ReloadCase c = GetParam();
    VoxelMap         source;
    build_random_map(source, 48, 32, 24, 7, 3000);
    std::vector<uint8_t> vxl;
    voxel_map_encode(&source, &vxl);
    voxel_map_destroy(&source);
    if (c.data == 1)
        vxl.resize(vxl.size() * 2 / 3);
    const uint8_t* data = c.data == 2 ? nullptr : vxl.data();
    const size_t   length = c.data == 2 ? 0 : vxl.size();

    VoxelMap fresh;
    const bool fresh_ok = voxel_map_create(&fresh, 48, 32, 24, data, length);
    VoxelMap held;
    if (c.before_width)
        build_random_map(held, c.before_width, 32, 24, 11, 6000);  // more blocks than the next map
    EXPECT_EQ(voxel_map_reload(&held, 48, 32, 24, data, length), fresh_ok) << c.what;
    ASSERT_EQ(held.width, 48u);
    ASSERT_EQ(memcmp(held.solid, fresh.solid, (48 * 32 * 24 + 31) / 32 * 4), 0) << c.what;
    for (uint32_t i = 0; i < 3 * 2; i++) {
        ASSERT_EQ(held.chunks[i].count, fresh.chunks[i].count) << c.what << " chunk " << i;
        EXPECT_EQ(memcmp(held.chunks[i].blocks, fresh.chunks[i].blocks, fresh.chunks[i].count * sizeof(MapBlock)), 0)
            << c.what << " chunk " << i;
        // No list keeps room the earlier map needed: across map changes the store stays the
        // size of a fresh one.
        EXPECT_LE(held.chunks[i].capacity, fresh.chunks[i].capacity) << c.what << " chunk " << i;
    }
    if (fresh_ok)
        expect_list_invariant(held);
    voxel_map_destroy(&held);
    voxel_map_destroy(&fresh);
}

INSTANTIATE_TEST_SUITE_P(Cases, VoxelMapReload,
                         ::testing::Values(ReloadCase{"same size", 48, 0}, ReloadCase{"other size", 64, 0},
                                           ReloadCase{"nothing held", 0, 0}, ReloadCase{"short data", 48, 1},
                                           ReloadCase{"empty floor", 48, 2}));

// ---------------------------------------------------------------------------
// Encoding
// ---------------------------------------------------------------------------
TEST(VoxelMapEncode, RoundTripOfChangedMaps) {
    struct Case {
        uint32_t w, h, d, seed;
        int      steps;
    } cases[] = {{32, 32, 64, 1, 30000}, {16, 48, 64, 2, 20000}, {16, 16, 8, 3, 3000}, {48, 16, 64, 4, 200}};
    for (const Case& c : cases) {
        VoxelMap a;
        build_random_map(a, c.w, c.h, c.d, c.seed, c.steps);
        std::vector<uint8_t> data;
        ASSERT_GT(voxel_map_encode(&a, &data), 0u);
        VoxelMap b;
        ASSERT_TRUE(voxel_map_create(&b, c.w, c.h, c.d, data.data(), data.size())) << c.seed;
        expect_same_map(a, b);
        // Encoding the copy gives the same bytes.
        std::vector<uint8_t> again;
        voxel_map_encode(&b, &again);
        EXPECT_EQ(data, again);
        voxel_map_destroy(&a);
        voxel_map_destroy(&b);
    }
}

TEST(VoxelMapEncode, FirstSpanOfEveryColumnStartsAtAirZero) {
    VoxelMap a;
    build_random_map(a, 16, 16, 64, 9, 5000);
    std::vector<uint8_t> data;
    voxel_map_encode(&a, &data);
    size_t p = 0;
    for (int col = 0; col < 16 * 16; col++) {
        ASSERT_LT(p + 3, data.size());
        EXPECT_EQ(data[p + 3], 0) << col;
        while (data[p] != 0)
            p += 4 * data[p];
        p += 4 * (data[p + 2] - data[p + 1] + 2);
    }
    EXPECT_EQ(p, data.size());
    voxel_map_destroy(&a);
}

TEST(VoxelMapEncode, HandWrittenColumnsEncodeToTheSameBytes) {
    std::vector<uint8_t> v;
    // The bottom-colour column of the decoder test, with shade bytes 0x7F.
    put_span(v, 4, 0, 0, 0);
    put_color(v, 0x7F0000A0);
    put_color(v, 0x7F0000A3);
    put_color(v, 0x7F0000A4);
    put_span(v, 0, 6, 6, 5);
    put_color(v, 0x7F0000A6);
    VoxelMap m;
    ASSERT_TRUE(voxel_map_create(&m, 1, 1, 8, v.data(), v.size()));
    std::vector<uint8_t> out;
    voxel_map_encode(&m, &out);
    EXPECT_EQ(out, v);
    voxel_map_destroy(&m);
}

TEST(VoxelMapEncode, UncolouredVisibleBlocksStillRoundTrip) {
    // A file may leave visible blocks without colour. Column 0: its first span starts its
    // air at 2, so 0..1 stay solid and uncoloured; air 2..3; coloured 4; solid to the bottom.
    // Column 1: coloured top at 0, solid below.
    std::vector<uint8_t> v;
    put_span(v, 0, 4, 4, 2);
    put_color(v, 0x7F000004);
    put_span(v, 0, 0, 0, 0);
    put_color(v, 0x7F000010);
    VoxelMap m;
    ASSERT_TRUE(voxel_map_create(&m, 2, 1, 8, v.data(), v.size()));
    EXPECT_TRUE(voxel_map_is_solid(&m, 0, 0, 0));
    EXPECT_FALSE(voxel_map_is_solid(&m, 0, 0, 2));
    std::vector<uint8_t> out;
    voxel_map_encode(&m, &out);
    VoxelMap b;
    ASSERT_TRUE(voxel_map_create(&b, 2, 1, 8, out.data(), out.size()));
    for (int x = 0; x < 2; x++)
        for (int z = 0; z < 8; z++) {
            EXPECT_EQ(voxel_map_is_solid(&m, x, 0, z), voxel_map_is_solid(&b, x, 0, z)) << x << "," << z;
            if (voxel_map_entry_index(&m, x, 0, z) >= 0) {
                EXPECT_EQ(voxel_map_color(&b, x, 0, z), (voxel_map_color(&m, x, 0, z) & 0xFFFFFF) | 0x7F000000u);
            }
        }
    // The uncoloured top-layer block is written in the default colour.
    EXPECT_EQ(voxel_map_color(&b, 0, 0, 0), 0x7F000000u | MAP_DEFAULT_COLOR);
    voxel_map_destroy(&m);
    voxel_map_destroy(&b);
}

TEST(VoxelMapEncode, WriteFileMatchesEncodeAndFailsCleanly) {
    VoxelMap a;
    build_random_map(a, 64, 64, 64, 5, 40000);
    std::vector<uint8_t> data;
    voxel_map_encode(&a, &data);
    ASSERT_GT(data.size(), 2048u);
    std::string path = temp_path("voxel_map_write.vxl");
    EXPECT_EQ(voxel_map_write_file(&a, path.c_str()), data.size());
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> file(data.size() + 16);
    size_t               n = fread(file.data(), 1, file.size(), f);
    fclose(f);
    file.resize(n);
    EXPECT_EQ(file, data);
    unlink(path.c_str());

    std::string bad = std::string(TEST_RUN_DIR) + "/no_such_dir/x.vxl";
    EXPECT_EQ(voxel_map_write_file(&a, bad.c_str()), 0u);
    EXPECT_FALSE(fopen(bad.c_str(), "rb"));
    EXPECT_EQ(voxel_map_write_file(&a, nullptr), 0u);
    EXPECT_EQ(voxel_map_write_file(nullptr, path.c_str()), 0u);
    voxel_map_destroy(&a);
}

// ---------------------------------------------------------------------------
// Chunk copies
// ---------------------------------------------------------------------------
TEST(VoxelChunkCopy, CopiesBitsAndOneChunkList) {
    VoxelMap m;
    ASSERT_TRUE(voxel_map_create(&m, 64, 64, 64, nullptr, 0));
    voxel_map_set(&m, 17, 33, 10, 0x7F112233);
    voxel_map_set(&m, 2, 2, 10, 0x00445566);
    VoxelChunkCopy c;
    voxel_map_copy_chunk(&m, &c, 64, 0);  // outside: untouched
    EXPECT_EQ(c.solid, nullptr);
    voxel_map_copy_chunk(&m, &c, 16, 32);
    EXPECT_EQ(c.width, 64u);
    EXPECT_EQ(c.count, 16u * 16u + 1u);
    EXPECT_EQ(voxel_chunk_copy_color(&c, 17, 33, 10), 0x112233u);
    EXPECT_EQ(voxel_chunk_copy_color(&c, 2, 2, 10), 0u);  // other chunk: not in the list
    EXPECT_TRUE(voxel_chunk_copy_is_solid(&c, 2, 2, 10));  // but its bits are copied
    EXPECT_FALSE(voxel_chunk_copy_is_solid(&c, 2, 2, 9));
    EXPECT_EQ(voxel_chunk_copy_color(&c, 20, 40, 63), MAP_DEFAULT_COLOR);
    EXPECT_EQ(voxel_chunk_copy_color(&c, 20, 40, 62), 0u);  // no default colour here
    // Outside in every direction counts as solid, with no wrap.
    const uint32_t outside[][3] = {{(uint32_t)-1, 0, 5}, {64, 0, 5}, {0, (uint32_t)-1, 5},
                                   {0, 64, 5},          {0, 0, 64}, {0, 0, (uint32_t)-1}};
    for (const auto& o : outside)
        EXPECT_TRUE(voxel_chunk_copy_is_solid(&c, o[0], o[1], o[2]));
    EXPECT_FALSE(voxel_chunk_copy_is_solid(&c, 63, 0, 5));
    // The copy does not follow later changes.
    voxel_map_set_air(&m, 17, 33, 10);
    EXPECT_TRUE(voxel_chunk_copy_is_solid(&c, 17, 33, 10));
    voxel_map_copy_chunk(&m, &c, 0, 0);  // refill reuses the arrays
    EXPECT_EQ(voxel_chunk_copy_color(&c, 2, 2, 10), 0x445566u);
    voxel_chunk_copy_free(&c);
    EXPECT_EQ(c.solid, nullptr);
    EXPECT_TRUE(voxel_chunk_copy_is_solid(nullptr, 0, 0, 0));
    EXPECT_EQ(voxel_chunk_copy_color(nullptr, 0, 0, 0), 0u);
    voxel_map_destroy(&m);
}

// The empty map is written straight as bits and lists; it must be the map that decoding
// the same floor gives, for any size (chunks cut at the edges, two-word columns).
TEST(VoxelMapEmpty, EqualsTheFloorSetBlockByBlock) {
    const struct {
        uint32_t w, h, d;
    } sizes[] = {{512, 512, 64}, {40, 24, 70}, {17, 1, 1}};
    for (const auto& sz : sizes) {
        SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h) + "x" + std::to_string(sz.d));
        VoxelMap empty, built;
        ASSERT_TRUE(voxel_map_create(&empty, sz.w, sz.h, sz.d, nullptr, 0));
        // The same floor decoded from VXL data: one span per column, air down to the floor.
        std::vector<uint8_t> vxl;
        for (uint32_t i = 0; i < sz.w * sz.h; i++) {
            put_span(vxl, 0, (int)sz.d - 1, (int)sz.d - 1, 0);
            put_color(vxl, MAP_DEFAULT_COLOR);
        }
        ASSERT_TRUE(voxel_map_create(&built, sz.w, sz.h, sz.d, vxl.data(), vxl.size()));
        for (uint32_t y = 0; y < sz.h; y++)
            for (uint32_t x = 0; x < sz.w; x++)
                for (uint32_t z = 0; z < sz.d; z++) {
                    ASSERT_EQ(voxel_map_is_solid(&empty, x, y, z), z == sz.d - 1) << x << " " << y << " " << z;
                    ASSERT_EQ(voxel_map_color(&empty, x, y, z), voxel_map_color(&built, x, y, z));
                }
        std::vector<uint8_t> a, b;
        voxel_map_encode(&empty, &a);
        voxel_map_encode(&built, &b);
        EXPECT_EQ(a, b);
        voxel_map_destroy(&empty);
        voxel_map_destroy(&built);
    }
}

// A copy holds what the original holds, into a store of the same sizes that held another
// map (its storage reused) or of other sizes (made anew); changing it leaves the original.
TEST(VoxelMapCopy, HoldsWhatTheOriginalHolds) {
    VoxelMap original, same, other;
    ASSERT_TRUE(voxel_map_create(&original, 32, 32, 64, nullptr, 0));
    for (int i = 0; i < 200; i++)
        voxel_map_set(&original, (i * 7) % 32, (i * 13) % 32, 20 + i % 40, 0x010203u * (uint32_t)i);
    ASSERT_TRUE(voxel_map_create(&same, 32, 32, 64, nullptr, 0));
    for (int x = 0; x < 32; x++)
        voxel_map_set(&same, x, 5, 10, 0xABCDEFu);
    ASSERT_TRUE(voxel_map_create(&other, 16, 48, 8, nullptr, 0));
    for (VoxelMap* copy : {&same, &other}) {
        voxel_map_copy(copy, &original);
        std::vector<uint8_t> a, b;
        voxel_map_encode(&original, &a);
        voxel_map_encode(copy, &b);
        EXPECT_EQ(a, b);
        EXPECT_EQ(copy->width, 32u);
        voxel_map_set_air(copy, 0, 0, 63 - 1);
        voxel_map_set(copy, 1, 1, 3, 0x112233u);
        EXPECT_EQ(voxel_map_color(&original, 1, 1, 3), 0u);
    }
    voxel_map_destroy(&original);
    voxel_map_destroy(&same);
    voxel_map_destroy(&other);
}
