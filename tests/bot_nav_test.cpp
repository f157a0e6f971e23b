// The bots' navigation on small prepared worlds: a flat 512 x 512 map with its ground at
// z = 60 (three blocks of earth over the water layer), and in each test the few walls,
// steps, pits, pools and gaps that make the point. Every edit reaches the planner through
// nav_block_changed, as the map's change sink reports it in a game.
#include "bot/bot_nav.h"

#include "world/voxel_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int G = 60;  // the floor of the flat ground

// A 512 x 512 x 64 VXL map whose every column is solid from z = top down.
std::vector<uint8_t> flat_vxl(int top) {
    std::vector<uint8_t> v;
    v.reserve((size_t)NAV_SIZE_X * NAV_SIZE_Y * 8);
    for (int i = 0; i < NAV_SIZE_X * NAV_SIZE_Y; i++) {
        const uint8_t span[8] = {0, (uint8_t)top, (uint8_t)top, 0, 0x28, 0x40, 0x67, 0x7F};
        v.insert(v.end(), span, span + 8);
    }
    return v;
}

int count(const NavPath& p, NavAction a) {
    int n = 0;
    for (const NavStep& s : p.steps)
        n += s.action == a;
    return n;
}

bool visits_water(const NavPath& p) {
    for (const NavStep& s : p.steps)
        if (nav_step_moves(s) && s.cell.z == NAV_WATER_FLOOR)
            return true;
    return false;
}

std::string describe(const NavPath& p) {
    static const char* names[] = {"start", "walk", "crouch", "climb", "jump", "drop", "dig", "build"};
    std::string out;
    for (const NavStep& s : p.steps)
        out += std::string(names[s.action]) + "(" + std::to_string(s.cell.x) + "," + std::to_string(s.cell.y) + "," +
               std::to_string(s.cell.z) + ") ";
    return out;
}

class NavWorld : public testing::Test {
protected:
    VoxelMap  map;
    NavMap    nav;
    NavConfig config;

    void SetUp() override {
        const std::vector<uint8_t> vxl = flat_vxl(G);
        ASSERT_TRUE(voxel_map_create(&map, NAV_SIZE_X, NAV_SIZE_Y, NAV_DEPTH, vxl.data(), vxl.size()));
        ASSERT_TRUE(nav_build(&nav, &map));
    }
    void TearDown() override {
        nav_destroy(&nav);
        voxel_map_destroy(&map);
    }
    // Cells z0..z1 of a column made solid or air, each change told to the planner.
    void fill(int x, int y, int z0, int z1) {
        for (int z = z0; z <= z1; z++) {
            voxel_map_set(&map, x, y, z, 0x808080);
            nav_block_changed(&nav, &map, x, y, z);
        }
    }
    void dig(int x, int y, int z0, int z1) {
        for (int z = z0; z <= z1; z++) {
            voxel_map_set_air(&map, x, y, z);
            nav_block_changed(&nav, &map, x, y, z);
        }
    }
    // A wall of height blocks on the ground along x = wall_x, for y in y0..y1.
    void wall_x(int wall_x, int y0, int y1, int height) {
        for (int y = y0; y <= y1; y++)
            fill(wall_x, y, G - height, G - 1);
    }
    NavPath plan(NavCell a, NavCell b, NavResult expect = NAV_FOUND) {
        NavPath p;
        EXPECT_EQ(nav_find_path(&nav, a, b, &config, &p), expect) << describe(p);
        return p;
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Standing
// ---------------------------------------------------------------------------
TEST_F(NavWorld, StandableCellsFollowThePlayersBox) {
    EXPECT_TRUE(nav_standable(&nav, {10, 10, G}));
    EXPECT_TRUE(nav_upright(&nav, {10, 10, G}));
    EXPECT_FALSE(nav_standable(&nav, {10, 10, G - 1}));  // air
    EXPECT_FALSE(nav_standable(&nav, {10, 10, G + 1}));  // under the ground
    // Two cells of room: crouched only; one: not at all.
    fill(20, 20, G - 3, G - 3);
    EXPECT_TRUE(nav_standable(&nav, {20, 20, G}));
    EXPECT_FALSE(nav_upright(&nav, {20, 20, G}));
    fill(21, 20, G - 2, G - 2);
    EXPECT_FALSE(nav_standable(&nav, {21, 20, G}));
    EXPECT_TRUE(nav_standable(&nav, {21, 20, G - 2}));  // on top of the block instead
    // A dug pool: the player sinks to the map's bottom, wading.
    dig(30, 30, G, 62);
    EXPECT_TRUE(nav_standable(&nav, {30, 30, NAV_WATER_FLOOR}));
    EXPECT_FALSE(nav_standable(&nav, {30, 30, 63}));
    // The edge of the map is no wall: the column is there, the next is not.
    EXPECT_TRUE(nav_standable(&nav, {0, 0, G}));
    EXPECT_TRUE(nav_standable(&nav, {511, 511, G}));
    EXPECT_FALSE(nav_standable(&nav, {-1, 0, G}));
    EXPECT_FALSE(nav_standable(&nav, {512, 0, G}));
}

TEST_F(NavWorld, LocatesThePlayerOnTheFloorBelowIt) {
    NavCell c;
    ASSERT_TRUE(nav_locate(&nav, nav_cell_position({40, 41, G}, false), false, &c));
    EXPECT_TRUE(nav_cell_equal(c, {40, 41, G}));
    // At the top of a jump, and crouched.
    ASSERT_TRUE(nav_locate(&nav, {40.2f, 41.9f, G - 2.25f - 1.6f}, false, &c));
    EXPECT_TRUE(nav_cell_equal(c, {40, 41, G}));
    ASSERT_TRUE(nav_locate(&nav, nav_cell_position({40, 41, G}, true), true, &c));
    EXPECT_TRUE(nav_cell_equal(c, {40, 41, G}));
    // Under an overhang it finds the floor it stands on, not the roof.
    fill(40, 41, G - 6, G - 4);
    ASSERT_TRUE(nav_locate(&nav, nav_cell_position({40, 41, G}, false), false, &c));
    EXPECT_TRUE(nav_cell_equal(c, {40, 41, G}));
    ASSERT_TRUE(nav_locate(&nav, nav_cell_position({40, 41, G - 6}, false), false, &c));
    EXPECT_TRUE(nav_cell_equal(c, {40, 41, G - 6}));
    // Wading, and falling into the water from high above: the map's bottom, never 63.
    dig(45, 41, G, 62);
    ASSERT_TRUE(nav_locate(&nav, nav_cell_position({45, 41, NAV_WATER_FLOOR}, false), false, &c));
    EXPECT_TRUE(nav_cell_equal(c, {45, 41, NAV_WATER_FLOOR}));
    ASSERT_TRUE(nav_locate(&nav, {45.5f, 41.5f, 20.0f}, false, &c));
    EXPECT_TRUE(nav_cell_equal(c, {45, 41, NAV_WATER_FLOOR}));
    ASSERT_TRUE(nav_locate(&nav, {45.5f, 41.5f, 62.9f}, false, &c));
    EXPECT_TRUE(nav_cell_equal(c, {45, 41, NAV_WATER_FLOOR}));
    EXPECT_FALSE(nav_locate(&nav, {-0.5f, 10, G}, false, &c));
    EXPECT_FALSE(nav_locate(&nav, {512.0f, 10, G}, false, &c));
}

// ---------------------------------------------------------------------------
// Moves
// ---------------------------------------------------------------------------
TEST_F(NavWorld, WalksStraightAndDiagonally) {
    NavPath p = plan({100, 100, G}, {110, 100, G});
    EXPECT_EQ(p.steps.size(), 11u);
    EXPECT_EQ(count(p, NAV_WALK), 10);
    EXPECT_FLOAT_EQ(p.cost, 10.0f);
    p = plan({100, 100, G}, {110, 110, G});
    EXPECT_EQ(count(p, NAV_WALK), 10);
    EXPECT_NEAR(p.cost, 10 * 1.41421356f, 1e-3f);
    // A corner with a post beside it is not cut.
    fill(101, 100, G - 1, G - 1);
    p = plan({100, 100, G}, {101, 101, G});
    EXPECT_EQ(p.steps.size(), 3u) << describe(p);
}

// A wall across the whole map (no way round), by height: what crosses it.
TEST_F(NavWorld, StepsJumpsAndClimbsByTheHeightToGetUp) {
    struct Case {
        int       height;
        NavAction up;  // how the plateau beyond is reached
    } cases[] = {{1, NAV_CLIMB}, {2, NAV_JUMP}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        for (int x = 200; x < 220; x++)
            for (int y = 0; y < NAV_SIZE_Y; y++)
                fill(x, y, G - c.height, G - 1);
        const NavPath p = plan({195, 50, G}, {210, 50, (int16_t)(G - c.height)});
        EXPECT_EQ(count(p, c.up), 1) << describe(p);
        EXPECT_EQ(count(p, NAV_DIG) + count(p, NAV_BUILD), 0) << describe(p);
        for (int x = 200; x < 220; x++)
            for (int y = 0; y < NAV_SIZE_Y; y++)
                dig(x, y, G - c.height, G - 1);
    }
}

TEST_F(NavWorld, AThreeBlockLedgeTakesABuiltStepOrNothing) {
    for (int x = 200; x < 220; x++)
        for (int y = 0; y < NAV_SIZE_Y; y++)
            fill(x, y, G - 3, G - 1);
    NavPath p = plan({195, 50, G}, {210, 50, G - 3});
    ASSERT_EQ(count(p, NAV_BUILD), 1) << describe(p);
    // The step: a block on the floor beside the ledge, climbed, then the jump.
    size_t b = 0;
    while (p.steps[b].action != NAV_BUILD)
        b++;
    const NavStep& build = p.steps[b];
    EXPECT_EQ(build.cell.x, 199);
    EXPECT_EQ(build.cell.z, G - 1);
    EXPECT_EQ(p.steps[b + 1].action, NAV_CLIMB);
    EXPECT_EQ(p.steps[b + 2].action, NAV_JUMP);
    EXPECT_EQ(p.steps[b + 2].cell.z, G - 3);
    // Without blocks there is no way up.
    config.blocks = 0;
    p = plan({195, 50, G}, {210, 50, G - 3}, NAV_PARTIAL);
    EXPECT_EQ(p.steps.back().cell.z, G);
}

TEST_F(NavWorld, HigherThanAStepTakesAPillarUnderTheFeet) {
    // A plateau 6 high and 20 wide across the map: no tunnel comes out on top of it.
    for (int x = 200; x < 220; x++)
        for (int y = 0; y < NAV_SIZE_Y; y++)
            fill(x, y, G - 6, G - 1);
    NavPath p = plan({195, 50, G}, {210, 50, G - 6});
    ASSERT_EQ(count(p, NAV_PILLAR), 4) << describe(p);
    int z = G;
    for (const NavStep& s : p.steps)
        if (s.action == NAV_PILLAR) {
            EXPECT_EQ(s.cell.x, 199);  // against the cliff
            EXPECT_EQ(s.cell.z, --z);  // one block higher each time, under the feet
        }
    EXPECT_EQ(count(p, NAV_JUMP), 1) << describe(p);  // off the top, two up to the plateau
    // Three blocks are not enough.
    config.blocks = 3;
    plan({195, 50, G}, {210, 50, G - 6}, NAV_PARTIAL);
}

TEST_F(NavWorld, CrouchesThroughALowGap) {
    // A wall 5 high across the map with one hole two cells high.
    wall_x(200, 0, NAV_SIZE_Y - 1, 5);
    dig(200, 50, G - 2, G - 1);
    NavPath p = plan({195, 50, G}, {205, 50, G});
    EXPECT_EQ(count(p, NAV_DIG), 0);
    bool crouched_in_hole = false;
    for (const NavStep& s : p.steps)
        crouched_in_hole |= s.action == NAV_CROUCH && s.cell.x == 200 && s.cell.y == 50;
    EXPECT_TRUE(crouched_in_hole) << describe(p);
}

TEST_F(NavWorld, NeverFallsFurtherThanIsSafe) {
    // A tower: 10 blocks above the ground is too high to drop from, 8 is not.
    for (int height : {8, 10}) {
        SCOPED_TRACE(height);
        for (int x = 300; x < 303; x++)
            for (int y = 300; y < 303; y++)
                fill(x, y, G - height, G - 1);
        config.blocks = 0;
        config.max_dig_run = 0;
        const int16_t top = (int16_t)(G - height);
        NavPath       p = plan({301, 301, top}, {310, 301, G}, height <= NAV_SAFE_DROP ? NAV_FOUND : NAV_PARTIAL);
        if (height <= NAV_SAFE_DROP) {
            EXPECT_EQ(count(p, NAV_DROP), 1) << describe(p);
        } else {
            EXPECT_EQ(p.steps.back().cell.z, G - height) << describe(p);  // still on top
            // A stair down one side is the way, every drop safe.
            for (int i = 1; i <= 4; i++)
                for (int y = 300; y < 303; y++)
                    fill(302 + i, y, G - height + 2 * i, G - 1);
            p = plan({301, 301, top}, {310, 301, G});
            for (size_t s = 1; s < p.steps.size(); s++) {
                if (p.steps[s].action == NAV_DROP) {
                    EXPECT_LE(p.steps[s].cell.z - p.steps[s - 1].cell.z, NAV_SAFE_DROP) << describe(p);
                }
            }
            for (int i = 1; i <= 4; i++)
                for (int y = 300; y < 303; y++)
                    dig(302 + i, y, G - height + 2 * i, G - 1);
        }
        for (int x = 300; x < 303; x++)
            for (int y = 300; y < 303; y++)
                dig(x, y, G - height, G - 1);
    }
}

// A pool in a beach two blocks down: the bank is a drop in and a jump out.
TEST_F(NavWorld, WadesOnlyWhereGoingRoundIsMuchLonger) {
    for (int x = 105; x <= 135; x++)
        for (int y = 75; y <= 125; y++)
            dig(x, y, G, 61);                 // the beach, floor 62
    for (int x = 110; x <= 130; x++)
        for (int y = 80; y <= 120; y++)
            dig(x, y, 62, 62);                // the pool
    EXPECT_TRUE(nav_standable(&nav, {120, 100, NAV_WATER_FLOOR}));
    NavPath p = plan({100, 100, G}, {140, 100, G});
    EXPECT_FALSE(visits_water(p)) << describe(p);
    // Wading costs what walking does: straight through.
    config.water_factor = 1.0f;
    p = plan({100, 100, G}, {140, 100, G});
    EXPECT_TRUE(visits_water(p)) << describe(p);
    EXPECT_GE(count(p, NAV_JUMP), 1) << describe(p);  // out of the water
    // Never into water: a river across the map cannot be crossed (too wide to bridge), but
    // a bot standing in it wades out.
    for (int x = 110; x <= 130; x++)
        for (int y = 0; y < NAV_SIZE_Y; y++) {
            dig(x, y, G, 61);
            dig(x, y, 62, 62);
        }
    config.water_factor = 0;
    p = plan({100, 100, G}, {140, 100, G}, NAV_PARTIAL);
    EXPECT_FALSE(visits_water(p)) << describe(p);
    p = plan({120, 100, NAV_WATER_FLOOR}, {140, 100, G});
    EXPECT_GE(count(p, NAV_JUMP), 1) << describe(p);
}

// A wall 10 high (no jump, no built step, a pillar of 8 blocks to get over it) across the
// map but for a gate at gate_y.
TEST_F(NavWorld, DigsThroughWhereTheWayRoundIsMuchLonger) {
    struct Case {
        int  gate_y;
        bool digs;
    } cases[] = {{53, false}, {90, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gate_y);
        for (int x = 200; x <= 201; x++)  // two columns thick
            for (int y = 0; y < NAV_SIZE_Y; y++)
                if (y != c.gate_y)
                    fill(x, y, G - 10, G - 1);
        const NavPath p = plan({195, 50, G}, {206, 50, G});
        if (c.digs) {
            // The body cells of both wall columns on the line, and nothing else.
            ASSERT_EQ(count(p, NAV_DIG), 6) << describe(p);
            for (const NavStep& s : p.steps)
                if (s.action == NAV_DIG) {
                    EXPECT_TRUE(s.cell.x == 200 || s.cell.x == 201);
                    EXPECT_GE(s.cell.z, G - 3);
                    EXPECT_LE(s.cell.z, G - 1);
                }
        } else {
            EXPECT_EQ(count(p, NAV_DIG), 0) << describe(p);
        }
        for (int x = 200; x <= 201; x++)
            for (int y = 0; y < NAV_SIZE_Y; y++)
                dig(x, y, G - 10, G - 1);
    }
    // Without the spade the far gate is the way.
    for (int y = 0; y < NAV_SIZE_Y; y++)
        if (y != 90)
            fill(200, y, G - 10, G - 1);
    config.max_dig_run = 0;
    const NavPath p = plan({195, 50, G}, {206, 50, G});
    EXPECT_EQ(count(p, NAV_DIG), 0);
    EXPECT_GT(p.cost, 70.0f);
}

// A trench two columns wide down to the water, across the map but for a causeway.
TEST_F(NavWorld, BridgesAGapOrGoesRound) {
    struct Case {
        int  causeway_y;
        bool builds;
    } cases[] = {{54, false}, {120, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.causeway_y);
        for (int x = 200; x <= 201; x++)
            for (int y = 0; y < NAV_SIZE_Y; y++)
                if (y != c.causeway_y)
                    dig(x, y, G, 62);
        const NavPath p = plan({195, 50, G}, {206, 50, G});
        EXPECT_FALSE(visits_water(p)) << describe(p);
        if (c.builds) {
            ASSERT_EQ(count(p, NAV_BUILD), 2) << describe(p);
            for (const NavStep& s : p.steps)
                if (s.action == NAV_BUILD) {
                    EXPECT_TRUE(s.cell.x == 200 || s.cell.x == 201);
                    EXPECT_EQ(s.cell.z, G);  // level with the ground: walked on
                }
        } else {
            EXPECT_EQ(count(p, NAV_BUILD), 0) << describe(p);
        }
        for (int x = 200; x <= 201; x++)
            for (int y = 0; y < NAV_SIZE_Y; y++)
                fill(x, y, G, 62);
    }
    // One column wide: a jump.
    for (int y = 0; y < NAV_SIZE_Y; y++)
        dig(200, y, G, 62);
    const NavPath p = plan({195, 50, G}, {206, 50, G});
    EXPECT_EQ(count(p, NAV_JUMP), 1) << describe(p);
    EXPECT_EQ(count(p, NAV_BUILD), 0);
}

// A bot on a prepared course: a jump, a climb and a dig on the way to the goal.
TEST_F(NavWorld, ACourseNeedsAJumpAClimbAndADig) {
    // Everything is walled in: a long box, its walls 8 high.
    for (int x = 50; x <= 90; x++) {
        fill(x, 48, G - 8, G - 1);
        fill(x, 52, G - 8, G - 1);
    }
    for (int y = 48; y <= 52; y++) {
        fill(50, y, G - 8, G - 1);
        fill(90, y, G - 8, G - 1);
    }
    for (int y = 49; y <= 51; y++) {
        fill(60, y, G - 2, G - 1);                  // up two: a jump
        for (int x = 61; x <= 89; x++)
            fill(x, y, G - 2, G - 1);               // the raised floor beyond it
        for (int x = 70; x <= 89; x++)
            fill(x, y, G - 3, G - 3);               // up one more: a climb
        fill(80, y, G - 9, G - 4);                  // a wall to the roof
    }
    const NavPath p = plan({55, 50, G}, {85, 50, G - 3});
    EXPECT_GE(count(p, NAV_JUMP), 1) << describe(p);
    EXPECT_GE(count(p, NAV_CLIMB), 1) << describe(p);
    EXPECT_EQ(count(p, NAV_DIG), 3) << describe(p);
}

// ---------------------------------------------------------------------------
// Changes
// ---------------------------------------------------------------------------
TEST_F(NavWorld, AChangeOnThePathBreaksTheMoveThatNeedsItAndTheRepairKeepsTheRest) {
    NavPath p = plan({100, 100, G}, {130, 100, G});
    ASSERT_EQ(p.steps.size(), 31u);
    // Far from the path: nothing breaks.
    fill(100, 140, G - 3, G - 1);
    EXPECT_EQ(nav_path_check(&nav, &p, 0), -1);
    // A post where step 20 stands breaks the walk to it, and nothing before it.
    ASSERT_EQ(p.steps[20].cell.x, 120);
    fill(120, 100, G - 8, G - 1);
    EXPECT_EQ(nav_path_check(&nav, &p, 0), 20);
    EXPECT_EQ(nav_path_check(&nav, &p, 25), -1);  // behind the bot: its business no more
    const std::vector<NavStep> before(p.steps.begin(), p.steps.begin() + 20);
    EXPECT_EQ(nav_path_repair(&nav, &config, &p, 3), NAV_FOUND);
    for (size_t i = 0; i < before.size(); i++)
        EXPECT_TRUE(nav_cell_equal(p.steps[i].cell, before[i].cell)) << i;
    EXPECT_TRUE(nav_cell_equal(p.steps.back().cell, {130, 100, G}));
    for (const NavStep& s : p.steps)
        EXPECT_FALSE(s.cell.x == 120 && s.cell.y == 100) << describe(p);
    EXPECT_EQ(nav_path_check(&nav, &p, 0), -1);
    // A hole under the path (the floor count of the column changes): the same.
    ASSERT_EQ(p.steps[10].cell.x, 110);
    dig(110, 100, G, 62);
    EXPECT_EQ(nav_path_check(&nav, &p, 0), 10);
    EXPECT_EQ(nav_path_repair(&nav, &config, &p, 0), NAV_FOUND);
    EXPECT_EQ(nav_path_check(&nav, &p, 0), -1);
    EXPECT_TRUE(nav_cell_equal(p.steps.back().cell, {130, 100, G}));
}

TEST_F(NavWorld, ThePathsOwnDigsAndBuildsDoNotBreakIt) {
    wall_x(200, 0, NAV_SIZE_Y - 1, 6);
    NavPath p = plan({195, 50, G}, {205, 50, G});
    ASSERT_EQ(count(p, NAV_DIG), 3) << describe(p);
    for (const NavStep& s : p.steps)
        if (s.action == NAV_DIG)
            dig(s.cell.x, s.cell.y, s.cell.z, s.cell.z);
    EXPECT_EQ(nav_path_check(&nav, &p, 0), -1);
    // Someone else's dig does: the tunnel's floor taken away.
    dig(200, 50, G, 62);
    EXPECT_GE(nav_path_check(&nav, &p, 0), 0);
}

TEST_F(NavWorld, IncrementalChangesPlanAsAFreshBuild) {
    wall_x(200, 0, 300, 6);
    dig(150, 40, G, 62);
    fill(170, 60, G - 3, G - 3);
    NavPath a = plan({100, 100, G}, {250, 20, G});
    NavMap  fresh;
    ASSERT_TRUE(nav_build(&fresh, &map));
    NavPath b;
    ASSERT_EQ(nav_find_path(&fresh, {100, 100, G}, {250, 20, G}, &config, &b), NAV_FOUND);
    EXPECT_FLOAT_EQ(a.cost, b.cost);
    EXPECT_EQ(a.steps.size(), b.steps.size());
    nav_destroy(&fresh);
}

TEST_F(NavWorld, ASearchInSlicesPlansOnOneMapAndTellsOfChangesAfterwards) {
    wall_x(200, 0, 400, 10);
    NavPath whole = plan({150, 300, G}, {250, 300, G});
    ASSERT_EQ(nav_search_begin(&nav, {150, 300, G}, {250, 300, G}, &config), NAV_SEARCHING);
    NavPath   sliced;
    NavResult r = NAV_SEARCHING;
    int       slices = 0;
    for (; r == NAV_SEARCHING; slices++) {
        r = nav_search_run(&nav, 200, &sliced);
        if (slices == 1)
            fill(160, 300, G - 8, G - 1);  // on the way, while the search runs
    }
    EXPECT_EQ(r, NAV_FOUND);
    EXPECT_GT(slices, 2);
    // Planned on the map it began with: the same path, through the post's column.
    ASSERT_EQ(sliced.steps.size(), whole.steps.size());
    for (size_t i = 0; i < whole.steps.size(); i++)
        EXPECT_TRUE(nav_cell_equal(sliced.steps[i].cell, whole.steps[i].cell)) << i;
    // The change was kept for after it: the check sees it now.
    EXPECT_FALSE(nav_standable(&nav, {160, 300, G}));
    EXPECT_EQ(nav_path_check(&nav, &sliced, 0), 10);
    EXPECT_EQ(nav_path_repair(&nav, &config, &sliced, 0), NAV_FOUND);
    EXPECT_EQ(nav_path_check(&nav, &sliced, 0), -1);
}

TEST_F(NavWorld, TheMapDoesNotRepeatForThePlayer) {
    // Across the whole map from one edge to the other, not three blocks over the edge.
    NavPath p = plan({1, 5, G}, {510, 5, G});
    EXPECT_FLOAT_EQ(p.cost, 509.0f);
    EXPECT_EQ(nav_find_path(&nav, {1, 5, G}, {512, 5, G}, &config, &p), NAV_NO_GOAL);
    // On top of the map at its edge, where everything above and beyond reads as air or
    // solid alike: the way stays on the map.
    for (int x = 505; x <= 511; x++)
        for (int y = 0; y <= 9; y++)
            fill(x, y, 0, G - 1);
    p = plan({511, 0, 0}, {505, 9, 0});
    for (const NavStep& s : p.steps) {
        EXPECT_LE(s.cell.x, 511) << describe(p);
        EXPECT_GE(s.cell.y, 0) << describe(p);
    }
}

TEST_F(NavWorld, BadEndsAndLimits) {
    NavPath p;
    EXPECT_EQ(nav_find_path(&nav, {10, 10, G - 1}, {20, 10, G}, &config, &p), NAV_NO_START);
    EXPECT_TRUE(p.steps.empty());
    EXPECT_EQ(nav_find_path(&nav, {10, 10, G}, {20, 10, G + 1}, &config, &p), NAV_NO_GOAL);
    // A goal walled in on every side and above: the nearest cell is as far as it goes.
    for (int x = 299; x <= 301; x++)
        for (int y = 299; y <= 301; y++)
            if (x != 300 || y != 300)
                fill(x, y, G - 10, G - 1);
    fill(300, 300, G - 10, G - 4);
    config.max_dig_run = 0;
    config.blocks = 0;
    EXPECT_EQ(nav_find_path(&nav, {280, 300, G}, {300, 300, G}, &config, &p), NAV_PARTIAL);
    EXPECT_EQ(p.steps.back().cell.x, 298);
    // An expansion limit stops the search early, with a path towards the goal.
    config.max_expansions = 50;
    EXPECT_EQ(nav_find_path(&nav, {10, 10, G}, {400, 10, G}, &config, &p), NAV_PARTIAL);
    EXPECT_LE(p.expanded, 50u);
    EXPECT_GT(p.steps.back().cell.x, 10);
}

TEST(NavProgress, StuckAfterPatienceWithoutProgress) {
    NavProgress pr;
    struct Tick {
        int    step;
        float  distance;
        double now;
        bool   stuck;
    } ticks[] = {
        {1, 5.0f, 0.0, false},  {1, 4.0f, 1.0, false},  // coming closer
        {1, 4.0f, 2.0, false},  {1, 3.9f, 3.9, false},  // not enough closer, not yet 3 s
        {1, 3.9f, 4.1, true},                           // 3 s since 4.0 at t = 1
        {1, 3.9f, 5.0, false},  {1, 3.9f, 7.2, true},   // told again after another 3 s
        {2, 6.0f, 7.5, false},  {2, 6.0f, 10.0, false}, // a new step starts over
    };
    for (const Tick& t : ticks)
        EXPECT_EQ(nav_progress_stuck(&pr, t.step, t.distance, t.now, 3.0), t.stuck) << t.now;
}

TEST(NavBuild, RefusesOtherSizes) {
    VoxelMap small;
    ASSERT_TRUE(voxel_map_create(&small, 64, 64, 64, nullptr, 0));
    NavMap nav;
    EXPECT_FALSE(nav_build(&nav, &small));
    EXPECT_FALSE(nav_standable(&nav, {1, 1, 63}));
    NavPath   p;
    NavConfig c;
    EXPECT_EQ(nav_find_path(&nav, {1, 1, 63}, {2, 2, 63}, &c, &p), NAV_NO_START);
    voxel_map_destroy(&small);
}
