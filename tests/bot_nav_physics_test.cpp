// The planner's moves against the movement rules: for each kind of move a small scene,
// what the planner makes of it, and what tests/player_physics_ref.py (an independent model
// of the rules, the one the movement tests check against) does with the keys that move
// takes: forward all the way, crouch held where the move crouches, and a jump where it
// jumps, pressed as the player comes to the edge (found by a first run that only walks).
// A move the planner takes must work in the model; one it refuses must fail (or hurt).
#include "bot/bot_nav.h"

#include "world/voxel_map.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Box {
    int x0, y0, z0, x1, y1, z1;  // map cells, inclusive
};

struct Scene {
    const char*      name;
    std::vector<Box> boxes;      // beside the water layer, which every map has
    NavCell          start, goal;
    float            jump_at;    // x where the jump is pressed (0: no jump)
    bool             crouch;     // held with forward
    NavAction        move;       // the planner's move into the goal's column; NAV_START: none
    bool             reached;    // the model stands on the goal's floor at the end
    bool             hurts;      // the model lands hard on the way
};

constexpr int EV_FALLHURT = 1 << 4;  // the model's event bit for a landing that hurts

// What the model ends with: the floor it stands on (map coordinates) and every event seen.
struct Outcome {
    float x = 0, y = 0, z = 0;  // map coordinates
    bool  airborne = true;
    int   events = 0;
    int   reached_jump = -1;    // the first step at which x >= the scene's jump_at
};

constexpr int STEPS = 180;  // three seconds

float from_bits(unsigned b) {
    float f;
    memcpy(&f, &b, sizeof(f));
    return f;
}

// The keys: forward and the scene's crouch throughout, jump for the five steps from jump_step
// (-1: none).
Outcome run_model(const Scene& s, int jump_step) {
    std::string json = "{\"boxes\": [";
    char        buf[256];
    for (size_t i = 0; i < s.boxes.size(); i++) {
        const Box& b = s.boxes[i];
        snprintf(buf, sizeof(buf), "%s[%d,%d,%d,%d,%d,%d]", i ? "," : "", b.x0, b.y0, b.z0, b.x1, b.y1, b.z1);
        json += buf;
    }
    // Just above the start's floor, facing +x (game coordinates: y up); it lands at once.
    Vec3f p = nav_cell_position(s.start, false);
    p.z -= 0.05f;
    snprintf(buf, sizeof(buf),
             "], \"start\": {\"position\": [%.9g,%.9g,%.9g], \"velocity\": [0,0,0], \"facing\": [1,0,0], "
             "\"airborne\": 0, \"in_water\": %d}, \"t0\": 10.0, \"steps\": [",
             p.x, 63.0f - p.z, p.y, s.start.z == NAV_WATER_FLOOR ? 1 : 0);
    json += buf;
    for (int i = 0; i < STEPS; i++) {
        const bool jump = jump_step >= 0 && i >= jump_step && i < jump_step + 5;
        json += std::string(i ? "," : "") + "{\"keys\":1,\"jump\":" + (jump ? "1" : "0") +
                ",\"crouch\":" + (s.crouch ? "1" : "0") + "}";
    }
    json += "]}";
    char      path[] = "/tmp/bot_nav_scene_XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ((ssize_t)json.size(), write(fd, json.data(), json.size()));
    close(fd);
    const std::string cmd = std::string("python3 ") + TEST_SOURCE_DIR "/tests/player_physics_ref.py < " + path;
    FILE*             pipe = popen(cmd.c_str(), "r");
    Outcome           out;
    char              line[512];
    int               rows = 0;
    while (pipe && fgets(line, sizeof(line), pipe)) {
        unsigned v[9];
        int      airborne, in_water, events, crouched;
        if (sscanf(line, "%x %x %x %x %x %x %x %x %x %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                   &v[6], &v[7], &v[8], &airborne, &in_water, &events, &crouched) != 13)
            continue;
        out.x = from_bits(v[0]);
        out.y = from_bits(v[2]);
        out.z = 63.0f - from_bits(v[1]);
        out.airborne = airborne != 0;
        out.events |= events;
        if (out.reached_jump < 0 && s.jump_at > 0 && out.x >= s.jump_at)
            out.reached_jump = rows;
        rows++;
    }
    EXPECT_EQ(0, pipe ? pclose(pipe) : -1);
    unlink(path);
    EXPECT_EQ(rows, STEPS) << "the model failed on " << s.name;
    return out;
}

// The ground of every scene but the water ones: floor 60 over x 0..40, y 0..20.
const Box GROUND = {0, 0, 60, 40, 20, 62};

}  // namespace

TEST(NavPhysics, MovesThePlannerTakesAreMovesThePlayerCanMake) {
    const Scene scenes[] = {
        {"a step one block up", {GROUND, {10, 0, 59, 40, 20, 59}}, {5, 10, 60}, {15, 10, 59},
         0, false, NAV_CLIMB, true, false},
        {"two blocks up", {GROUND, {10, 0, 58, 40, 20, 59}}, {5, 10, 60}, {15, 10, 58},
         9.3f, false, NAV_JUMP, true, false},
        {"three blocks up", {GROUND, {10, 0, 57, 40, 20, 59}}, {5, 10, 60}, {15, 10, 57},
         9.3f, false, NAV_START, false, false},
        {"a gap one column wide", {{0, 0, 60, 9, 20, 62}, {11, 0, 60, 40, 20, 62}}, {5, 10, 60}, {15, 10, 60},
         9.6f, false, NAV_JUMP, true, false},
        {"eight blocks down", {GROUND, {0, 0, 52, 9, 20, 59}}, {5, 10, 52}, {15, 10, 60},
         0, false, NAV_DROP, true, false},
        {"ten blocks down", {GROUND, {0, 0, 50, 9, 20, 59}}, {5, 10, 50}, {15, 10, 60},
         0, false, NAV_START, true, true},
        {"a gap two high", {GROUND, {10, 0, 57, 14, 20, 57}}, {5, 10, 60}, {17, 10, 60},
         0, true, NAV_CROUCH, true, false},
        {"out of the water two up", {{10, 0, 62, 40, 20, 62}}, {5, 10, NAV_WATER_FLOOR}, {15, 10, 62},
         9.3f, false, NAV_JUMP, true, false},
        {"out of the water three up", {{10, 0, 61, 40, 20, 62}}, {5, 10, NAV_WATER_FLOOR}, {15, 10, 61},
         9.3f, false, NAV_START, false, false},
    };
    for (const Scene& s : scenes) {
        SCOPED_TRACE(s.name);
        VoxelMap map;
        ASSERT_TRUE(voxel_map_create(&map, NAV_SIZE_X, NAV_SIZE_Y, NAV_DEPTH, nullptr, 0));
        for (const Box& b : s.boxes)
            for (int x = b.x0; x <= b.x1; x++)
                for (int y = b.y0; y <= b.y1; y++)
                    for (int z = b.z0; z <= b.z1; z++)
                        voxel_map_set(&map, x, y, z, 0x808080);
        NavMap nav;
        ASSERT_TRUE(nav_build(&nav, &map));
        // Walking, jumping, dropping and crouching only: the model cannot dig or build.
        NavConfig config;
        config.max_dig_run = 0;
        config.blocks = 0;
        NavPath         path;
        const NavResult r = nav_find_path(&nav, s.start, s.goal, &config, &path);
        if (s.move == NAV_START) {
            EXPECT_EQ(r, NAV_PARTIAL);
        } else {
            ASSERT_EQ(r, NAV_FOUND);
            bool used = false;
            for (const NavStep& step : path.steps)
                used |= step.action == s.move;
            EXPECT_TRUE(used);
        }
        Outcome o = run_model(s, -1);
        if (s.jump_at > 0) {
            ASSERT_GE(o.reached_jump, 0) << "never came to the edge";
            o = run_model(s, o.reached_jump);
        }
        NavCell       at;
        const bool    located = nav_locate(&nav, {o.x, o.y, o.z}, s.crouch, &at);
        EXPECT_FALSE(o.airborne);
        EXPECT_EQ(located && at.x >= 10 && at.z == s.goal.z, s.reached)
            << "the model ends at (" << o.x << ", " << o.y << ", " << o.z << ")";
        EXPECT_EQ((o.events & EV_FALLHURT) != 0, s.hurts);
        nav_destroy(&nav);
        voxel_map_destroy(&map);
    }
}
