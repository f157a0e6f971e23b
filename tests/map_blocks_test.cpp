// Block changes on the game map: block actions and lines, the floating worker thread (for
// real, with timeouts), falling groups that bounce and break into debris, damage marks, the
// cells reported to the change sink, and the faces of a falling group's mesh.
#include "world/map.h"

#include "mesh/falling_mesh.h"
#include "test_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// What map_set reported, from any thread (the floating worker reports too).
std::mutex            changed_mutex;
std::set<uint32_t>    changed;  // packed map cells
void record_change(int32_t x, int32_t y, int32_t z) {
    std::lock_guard<std::mutex> lock(changed_mutex);
    changed.insert(map_pack_cell(x, y, z));
}

class MapBlocks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        map_init();
        map_falling_init();
        map_set_change_sink(record_change);
    }
    static void TearDownTestSuite() { map_set_change_sink(nullptr); }
    void SetUp() override {
        map_init();
        drain_groups();
    }
    // Waits for the worker to hand over a group; false after the timeout.
    static bool wait_for_group(FallingGroup* out, double seconds = 10.0) {
        auto until = test_deadline(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (channel_try_take(falling_queue, out))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Waits until the worker has checked every queued cell; returns how many other groups
    // arrived meanwhile (they are freed), and adds their cells to cells if given.
    static int wait_for_worker_idle(std::set<uint32_t>* cells = nullptr) {
        // A detached sentinel block far away: its group arrives after every earlier check.
        map_set(400, 30, 400, 0x00010101);
        channel_put(floating_check_queue, FloatingCell{400, 30, 400});
        FallingGroup g;
        for (int others = 0;; others++) {
            if (!wait_for_group(&g)) {
                ADD_FAILURE() << "the floating worker did not answer";
                return -1;
            }
            bool sentinel = g.block_count == 1 && hashtable_lookup(*g.blocks, map_pack_cell(400, 30, 400));
            if (!sentinel && cells)
                hashtable_for_each(*g.blocks, [&](const uint32_t& c, const uint32_t&) { cells->insert(c); });
            free_group(g);
            if (sentinel)
                return others;
        }
    }
    static void free_group(FallingGroup& g) {
        delete g.blocks;
        g.blocks = nullptr;
    }
    static void drain_groups() {
        FallingGroup g;
        while (channel_try_take(falling_queue, &g))
            free_group(g);
        entitylist_update(falling_groups, [](FallingGroup& f) {
            free_group(f);
            return true;
        });
    }
    static void fill(int x0, int x1, int y0, int y1, int z0, int z1, uint32_t color) {
        for (int x = x0; x <= x1; x++)
            for (int y = y0; y <= y1; y++)
                for (int z = z0; z <= z1; z++)
                    map_set(x, y, z, color);
    }
};

// ---------------------------------------------------------------------------
// block_line_cells
// ---------------------------------------------------------------------------
TEST(BlockLine, CellsOfTheFixedPointWalk) {
    int32_t a[3] = {10, 10, 10}, b[3] = {13, 11, 10}, out[64][3];
    ASSERT_EQ(block_line_cells(a, b, out), 5);
    const int32_t want[5][3] = {{10, 10, 10}, {11, 10, 10}, {11, 11, 10}, {12, 11, 10}, {13, 11, 10}};
    for (int i = 0; i < 5; i++)
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(out[i][k], want[i][k]) << i;
    EXPECT_EQ(block_line_cells(a, b, nullptr), 5);

    struct Case {
        int32_t a[3], b[3];
        int     count;
    } cases[] = {
        {{5, 5, 5}, {5, 5, 5}, 1},
        {{0, 0, 0}, {100, 0, 0}, 64},     // longer than 64 cells: stops after 64
        {{20, 20, 60}, {20, 20, 0}, 61},  // straight up
        {{3, 3, 3}, {0, 0, 0}, 10},       // diagonal, three axes step one by one
        {{510, 5, 5}, {520, 5, 5}, 2},    // leaves the map: cells outside are not returned
        {{5, 5, 62}, {5, 5, 70}, 2},
    };
    for (const Case& c : cases) {
        int n = block_line_cells(c.a, c.b, out);
        EXPECT_EQ(n, c.count) << c.b[0] << "," << c.b[1] << "," << c.b[2];
        EXPECT_EQ(out[0][0], c.a[0]);
        for (int i = 1; i < n; i++) {
            int steps = abs(out[i][0] - out[i - 1][0]) + abs(out[i][1] - out[i - 1][1]) + abs(out[i][2] - out[i - 1][2]);
            EXPECT_EQ(steps, 1);  // each cell shares a face with the one before
        }
    }
}

// ---------------------------------------------------------------------------
// Block actions and lines
// ---------------------------------------------------------------------------
TEST_F(MapBlocks, BuildAndDestroyActions) {
    // Build at map (10, 20, 50) = game (10, 13, 20).
    BlockEffects fx = map_block_build(10, 20, 50, 0x00332211);
    EXPECT_TRUE(map_is_solid(10, 13, 20));
    EXPECT_EQ(map_color(10, 13, 20), 0x00332211u);
    EXPECT_TRUE(fx.build_sound);
    EXPECT_EQ(fx.build_sound_at[1], 13.5f);
    fx = map_block_build(10, 20, 50, 0x00445566);  // already solid: recoloured, no sound
    EXPECT_FALSE(fx.build_sound);
    EXPECT_EQ(map_color(10, 13, 20), 0x00445566u);

    fx = map_block_destroy(10, 20, 50);
    EXPECT_FALSE(map_is_solid(10, 13, 20));
    EXPECT_TRUE(fx.debris);
    EXPECT_EQ(fx.debris_color, 0x00445566u);
    EXPECT_EQ(fx.debris_at[0], 10.5f);
    EXPECT_EQ(fx.debris_at[2], 20.5f);

    // Destroying in the bottom layer does nothing; just above it removes the block.
    fx = map_block_destroy(3, 3, 63);
    EXPECT_FALSE(fx.debris);
    EXPECT_TRUE(map_is_solid(3, 0, 3));
    map_set(3, 1, 3, 0x00ABCDEF);
    map_block_destroy(3, 3, 62);
    EXPECT_FALSE(map_is_solid(3, 1, 3));

    // Outside the map nothing is written, not even through the horizontal wrap.
    for (int32_t x : {-1, 512})
        map_block_build(x, 5, 40, 0x00FFFFFF);
    map_block_build(5, 512, 40, 0x00FFFFFF);
    map_block_build(5, 5, -1, 0x00FFFFFF);
    map_block_build(5, 5, 64, 0x00FFFFFF);
    EXPECT_FALSE(map_is_solid(511, 23, 5));
    EXPECT_FALSE(map_is_solid(0, 23, 5));
    EXPECT_FALSE(map_is_solid(5, 23, 0));
    EXPECT_FALSE(map_is_solid(5, 63, 5));
    EXPECT_EQ(wait_for_worker_idle(), 0);
}

TEST_F(MapBlocks, ThreeStackedAndGrenadeActions) {
    // The worker checks the cells above each removal while the next removals are still to
    // come, so it may cut out a group that includes blocks the action was about to remove.
    // Whatever the interleaving, the cells end up air and everything cut off falls.
    std::set<uint32_t> fell;
    fill(50, 50, 1, 30, 50, 50, 0x00202020);  // a pillar from the floor
    map_block_dig(50, 50, 40);          // game heights 22, 23, 24
    wait_for_worker_idle(&fell);
    for (int h = 1; h <= 30; h++)
        EXPECT_EQ(map_is_solid(50, h, 50), h < 22) << h;
    for (int h = 25; h <= 30; h++)
        EXPECT_EQ(fell.count(map_pack_cell(50, h, 50)), 1u) << h;
    EXPECT_LE(fell.size(), 8u);

    // At map z 62 only the block above goes; the one on top of it then falls.
    fell.clear();
    fill(60, 60, 1, 3, 60, 60, 0x00202020);
    map_block_dig(60, 60, 62);
    EXPECT_TRUE(map_is_solid(60, 1, 60));
    EXPECT_FALSE(map_is_solid(60, 2, 60));
    wait_for_worker_idle(&fell);
    EXPECT_EQ(fell, std::set<uint32_t>{map_pack_cell(60, 3, 60)});

    // A grenade at game height 2 clears heights 2 and 3 in a 3 x 3, never height 1.
    fell.clear();
    fill(99, 101, 1, 4, 99, 101, 0x00303030);
    map_block_blast(100, 100, 61);
    wait_for_worker_idle(&fell);
    for (int x = 99; x <= 101; x++)
        for (int z = 99; z <= 101; z++) {
            EXPECT_TRUE(map_is_solid(x, 1, z));
            for (int h = 2; h <= 4; h++)
                EXPECT_FALSE(map_is_solid(x, h, z));
            EXPECT_EQ(fell.count(map_pack_cell(x, 4, z)), 1u);  // cut off from the ground
        }
    for (uint32_t c : fell)
        EXPECT_GE(map_packed_y(c), 3);
}

TEST_F(MapBlocks, BlockLineBuildsAirCellsOnly) {
    map_set(12, MAP_SIZE_Z - 1 - 10, 11, 0x00999999);  // the cell at map (12, 11, 10) already stands
    int32_t      a[3] = {10, 10, 10}, b[3] = {13, 11, 10};
    BlockEffects fx = map_block_line(a, b, 0x00112233);
    const int    cells[5][2] = {{10, 10}, {11, 10}, {11, 11}, {12, 11}, {13, 11}};
    for (const auto& c : cells)
        EXPECT_TRUE(map_is_solid(c[0], 53, c[1]));
    EXPECT_EQ(map_color(10, 53, 10), 0x00112233u);
    EXPECT_EQ(map_color(12, 53, 11), 0x00999999u);  // not rebuilt
    EXPECT_TRUE(fx.build_sound);
    EXPECT_FLOAT_EQ(fx.build_sound_at[0], 12.0f);
    EXPECT_FLOAT_EQ(fx.build_sound_at[1], 53.5f);
    EXPECT_FLOAT_EQ(fx.build_sound_at[2], 11.0f);

    // A single cell is set even where a block stands; outside the map nothing is.
    int32_t one[3] = {12, 11, 10};
    map_block_line(one, one, 0x00445566);
    EXPECT_EQ(map_color(12, 53, 11), 0x00445566u);
    int32_t out[3] = {-1, 11, 10};
    fx = map_block_line(out, out, 0x00445566);
    EXPECT_TRUE(fx.build_sound);
    EXPECT_FALSE(map_is_solid(511, 53, 11));
    int32_t s[3] = {-3, 40, 20}, e[3] = {2, 40, 20};
    map_block_line(s, e, 0x00445566);
    EXPECT_FALSE(map_is_solid(509, 43, 40));
    EXPECT_FALSE(map_is_solid(511, 43, 40));
}

// ---------------------------------------------------------------------------
// The floating worker and falling groups
// ---------------------------------------------------------------------------
TEST_F(MapBlocks, SearchTellsGroundedFromFloating) {
    HashTable<uint32_t, uint32_t> visited;
    map_set(30, 2, 30, 0x00050505);  // floats one cell above the floor's neighbour layer
    EXPECT_TRUE(floating_search(30, 2, 30, &visited));
    EXPECT_EQ(visited.count, 1u);
    EXPECT_EQ(*hashtable_lookup(visited, map_pack_cell(30, 2, 30)), 0x00050505u);
    hashtable_clear(visited);
    map_set(30, 1, 30, 0x00050505);  // now it touches height 1
    EXPECT_FALSE(floating_search(30, 2, 30, &visited));
    hashtable_clear(visited);
    EXPECT_FALSE(floating_search(30, 1, 30, &visited));  // heights below 2 are never checked
    hashtable_clear(visited);
    EXPECT_FALSE(floating_search(31, 5, 30, &visited));  // air
    hashtable_clear(visited);
    EXPECT_FALSE(floating_search(-1, 5, 30, &visited));  // outside the map
    hashtable_clear(visited);
    EXPECT_TRUE(map_is_solid(30, 2, 30));  // searching changes nothing
}

TEST_F(MapBlocks, DetachedGroupIsCutOutFallsBouncesAndBreaks) {
    // A pillar with a bridge block holding a 3 x 3 x 3 cube in the air.
    fill(100, 100, 1, 10, 100, 100, 0x00101010);
    map_set(101, 10, 100, 0x00202020);
    fill(102, 104, 9, 11, 99, 101, 0x00336699);
    map_set(103, 10, 100, 0x00AA0000);  // a hidden centre in a colour of its own
    {
        std::lock_guard<std::mutex> lock(changed_mutex);
        changed.clear();
    }

    // Destroy the bridge: map (101, 100, 53).
    map_block_destroy(101, 100, 53);
    FallingGroup g;
    ASSERT_TRUE(wait_for_group(&g));
    EXPECT_EQ(g.block_count, 27u);
    for (int x = 102; x <= 104; x++)
        for (int y = 9; y <= 11; y++)
            for (int z = 99; z <= 101; z++) {
                EXPECT_FALSE(map_is_solid(x, y, z));
                uint32_t* c = hashtable_lookup(*g.blocks, map_pack_cell(x, y, z));
                ASSERT_NE(c, nullptr);
                // The hidden centre and the block behind the bridge lost their colours when
                // they were enclosed, so they read as the default colour.
                bool hidden = y == 10 && z == 100 && (x == 103 || x == 102);
                EXPECT_EQ(*c, hidden ? map_color_to_game(MAP_DEFAULT_COLOR) : 0x00336699u) << x << "," << y << "," << z;
            }
    EXPECT_EQ(wait_for_worker_idle(), 0);  // the pillar's own check found it grounded
    for (int y = 1; y <= 10; y++)
        EXPECT_TRUE(map_is_solid(100, y, 100));
    EXPECT_FLOAT_EQ(g.origin[0], 103.5f);
    EXPECT_FLOAT_EQ(g.origin[1], 10.5f);
    EXPECT_FLOAT_EQ(g.origin[2], 100.5f);
    EXPECT_EQ(g.position[1], g.origin[1]);
    EXPECT_LE(g.spin, 3u);
    // Its mesh has only the outer faces: 6 sides x 9.
    Tesselator mesh;
    falling_mesh_build(&g, &mesh);
    ASSERT_EQ(mesh.quad_count, 54u);
    int tops = 0;
    for (uint32_t q = 0; q < mesh.quad_count; q++) {
        const float*   v = tesselator_floats(&mesh) + q * 12;
        const uint8_t* c = mesh.colors + q * 16;
        EXPECT_EQ(c[3], 0xCC);
        if (v[1] == 2.0f - 0.5f + 0.0f && v[4] == v[1] && v[7] == v[1] && v[10] == v[1]) {  // top face at y + 1
            tops++;
            EXPECT_EQ(c[0], 0x99);
            EXPECT_EQ(c[2], 0x33);
        }
        if (v[1] == -1.5f && v[4] == v[1] && v[7] == v[1] && v[10] == v[1]) {  // bottom faces, half as bright
            EXPECT_EQ(c[0], 0x99 / 2);
        }
    }
    EXPECT_EQ(tops, 9);
    tesselator_free(&mesh);
    // Cutting it out reported every cell it took (map coordinates) to the change sink.
    {
        std::lock_guard<std::mutex> lock(changed_mutex);
        for (int x = 102; x <= 104; x++)
            for (int y = 9; y <= 11; y++)
                for (int z = 99; z <= 101; z++) {
                    const MapCell m = map_cell_from_game(x, y, z);
                    EXPECT_TRUE(changed.count(map_pack_cell(m.x, m.y, m.z))) << x << "," << y << "," << z;
                }
    }

    // Hand it back and let it fall onto the floor.
    channel_put(falling_queue, g);
    std::vector<FallingDebris> debris;
    const float    step = 1.0f / 60.0f;
    float          lowest = 100.0f, last_vy = 0.0f;
    int            bounces = 0;
    bool           broke = false;
    for (int i = 0; i < 3000 && !broke; i++) {
        debris = falling_groups_update(step).debris;
        if (entitylist_size(falling_groups) == 0) {
            broke = true;
            break;
        }
        std::lock_guard<std::mutex> lock(falling_groups.mutex);
        const FallingGroup&         f = falling_groups.storage[0];
        lowest = std::min(lowest, f.position[1]);
        if (last_vy < 0.0f && f.velocity[1] > 0.0f) {
            bounces++;
            EXPECT_NEAR(f.velocity[1], -0.85f * (last_vy - step), 1e-4f);
        }
        last_vy = f.velocity[1];
    }
    ASSERT_TRUE(broke);
    EXPECT_GE(bounces, 2);
    EXPECT_LT(lowest, 6.0f);
    EXPECT_GT(lowest, 0.5f);
    // One piece of debris per block, in the block colours, from where the group lay.
    ASSERT_EQ(debris.size(), 27u);
    int centre_colour = 0;
    for (const FallingDebris& d : debris) {
        EXPECT_LT(d.centre[1], 8.0f);
        EXPECT_GT(d.centre[1], 0.0f);
        centre_colour += d.color == map_color_to_game(MAP_DEFAULT_COLOR);
        EXPECT_TRUE(d.color == 0x00336699u || d.color == map_color_to_game(MAP_DEFAULT_COLOR));
    }
    EXPECT_EQ(centre_colour, 2);
}

TEST_F(MapBlocks, GroundedStructuresNeverFall) {
    // An arch: two pillars and a lintel. Cutting one pillar leaves it standing on the other.
    fill(200, 200, 1, 12, 200, 200, 0x00404040);
    fill(206, 206, 1, 12, 200, 200, 0x00404040);
    fill(200, 206, 13, 13, 200, 200, 0x00505050);
    map_block_destroy(200, 200, 63 - 5);  // game (200, 5, 200)
    // A solid mound with a shaft dug under its top and a grenade crater.
    fill(300, 320, 1, 8, 300, 320, 0x00228822);
    for (int h = 2; h <= 7; h++)
        map_block_destroy(310, 310, 63 - h);
    map_block_blast(305, 305, 63 - 8);
    EXPECT_EQ(wait_for_worker_idle(), 0);
    EXPECT_TRUE(map_is_solid(203, 13, 200));
    EXPECT_TRUE(map_is_solid(200, 12, 200));
    EXPECT_TRUE(map_is_solid(206, 12, 200));
    EXPECT_TRUE(map_is_solid(310, 8, 310));
    EXPECT_FALSE(map_is_solid(200, 5, 200));
}

// ---------------------------------------------------------------------------
// Damage marks
// ---------------------------------------------------------------------------
TEST_F(MapBlocks, DamageMarks) {
    map_set(20, 5, 20, 0x00808080);
    BlockDamage* m = block_damage_add(20, 5, 20, 50, 100.0f);
    EXPECT_EQ(m->damage, 50);
    EXPECT_FALSE(block_damage_request_destroy(m, 100.0f));
    m = block_damage_add(20, 5, 20, 50, 101.0f);
    EXPECT_EQ(m->damage, 100);
    m = block_damage_add(20, 5, 20, 50, 102.0f);
    EXPECT_EQ(m->damage, 100);
    EXPECT_TRUE(block_damage_request_destroy(m, 102.0f));
    EXPECT_FALSE(block_damage_request_destroy(m, 106.0f));
    EXPECT_TRUE(block_damage_request_destroy(m, 107.5f));
    EXPECT_FLOAT_EQ(block_damage_alpha(*m), 191.25f);
    EXPECT_FLOAT_EQ(block_damage_pick_factor(50), 0.625f);
    EXPECT_FLOAT_EQ(block_damage_pick_factor(0), 1.0f);

    // Marks expire 10 s after the last hit even if the block stands, and at once when it goes.
    block_damage_add(21, 5, 20, 50, 100.0f);
    map_set(21, 5, 20, 0x00808080);
    block_damage_expire(111.0f);
    EXPECT_NE(hashtable_lookup(block_damage, map_pack_cell(20, 5, 20)), nullptr);
    EXPECT_EQ(hashtable_lookup(block_damage, map_pack_cell(21, 5, 20)), nullptr);
    block_damage_expire(112.5f);
    EXPECT_EQ(hashtable_lookup(block_damage, map_pack_cell(20, 5, 20)), nullptr);
    block_damage_add(20, 5, 20, 50, 200.0f);
    map_set(20, 5, 20, MAP_REMOVE);
    block_damage_expire(200.0f);
    EXPECT_EQ(block_damage.count, 0u);
}
