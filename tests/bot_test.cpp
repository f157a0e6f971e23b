// Bots driven in this process: the bot's game (bot_client: the core library's modules, the
// brain, the game step) against the practice server on a thread of the test, on a small
// prepared course; the skill table from real shots of the game's own gun; the refusal of
// servers beyond this machine.
#include "bot/bot_aim.h"
#include "bot/bot_brain.h"
#include "bot/bot_body.h"
#include "bot/bot_client.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/setting_table.h"
#include "base/settings.h"
#include "game/camera.h"
#include "game/command.h"
#include "game/game_state.h"
#include "game/gameplay.h"
#include "game/pose.h"
#include "game/session.h"
#include "game/shot.h"
#include "net/network.h"
#include "practice.h"
#include "test_clock.h"
#include "test_support.h"
#include "test_bots.h"
#include "test_wait.h"
#include "world/map.h"
#include "world/voxel_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <functional>
#include <memory>
#include <thread>

namespace {

// ---------------------------------------------------------------------------
// The course: a trench cut into a block of rock on flat ground (floor 50), whose only way
// on is a step up, a ledge two up, and a wall to dig through.
// ---------------------------------------------------------------------------
constexpr int GROUND = 50;
constexpr int ROCK_TOP = 20;                  // the rock around the trench: 27 blocks up
constexpr int TRENCH_Y0 = 99, TRENCH_Y1 = 101;
constexpr int START_X = 100, STEP_X = 104, LEDGE_X = 108, WALL_X = 112, WALL_END = 113, GOAL_X = 120;
constexpr int TRENCH_X0 = 96, TRENCH_X1 = 124;

int course_floor(int x) {
    if (x < STEP_X)
        return GROUND;
    if (x < LEDGE_X)
        return GROUND - 1;
    return GROUND - 3;
}

void set_column(VoxelMap* map, int x, int y, int top) {
    for (int z = MAP_SIZE_Z - 2; z >= top; z--)
        voxel_map_set(map, x, y, z, 0x557744);
}

// The second course: in the same kind of trench, a pit two columns wide too deep to climb
// out of (a bridge), then a ledge three blocks up (a step built below it).
constexpr int PIT_X0 = 104, PIT_X1 = 105, HIGH_X = 110, HIGH_GOAL_X = 116;

int building_floor(int x) {
    if (x >= PIT_X0 && x <= PIT_X1)
        return MAP_SIZE_Z - 2;  // the pit's bottom, 12 blocks down
    return x >= HIGH_X ? GROUND - 3 : GROUND;
}

// The third: a ledge six blocks up, more than a jump from any step: a pillar built under
// the feet, one block a jump.
int pillar_floor(int x) { return x >= HIGH_X ? GROUND - 6 : GROUND; }

std::string course_file(int (*floor_of)(int x), bool wall) {
    VoxelMap map;
    EXPECT_TRUE(voxel_map_create(&map, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, nullptr, 0));
    for (int y = 0; y < MAP_SIZE_Y; y++)
        for (int x = 0; x < MAP_SIZE_X; x++) {
            const bool rock = x >= 90 && x <= 130 && y >= 90 && y <= 110;
            const bool trench = x >= TRENCH_X0 && x <= TRENCH_X1 && y >= TRENCH_Y0 && y <= TRENCH_Y1;
            int        top = rock ? ROCK_TOP : GROUND;
            if (trench && !(wall && x >= WALL_X && x <= WALL_END))
                top = floor_of(x);
            set_column(&map, x, y, top);
        }
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("bot_course_" + std::to_string(getpid()) + ".vxl");
    EXPECT_GT(voxel_map_write_file(&map, path.c_str()), 0u);
    voxel_map_destroy(&map);
    return path.string();
}

}  // namespace

// ---------------------------------------------------------------------------
// Refusals
// ---------------------------------------------------------------------------
// Every server beyond this machine is refused before anything is sent: an outside address,
// a name that would need DNS, an IPv4-mapped outside address, and a text that is no address.
TEST(BotClient, RefusesEveryAddressBeyondThisMachine) {
    const char* const outside[] = {"zel://8.8.8.8:32887", "zel://192.168.1.20", "zel://example.com:32887",
                                   "zel://0.0.0.0:32887", "zel://134744072", "zel://::ffff:8.8.8.8",
                                   "127.0.0.1:32887"};
    // 134744072 is the integer form of 8.8.8.8 (the first octet in the lowest byte).
    for (const char* address : outside) {
        BotClientConfig config;
        snprintf(config.address, sizeof(config.address), "%s", address);
        char why[256] = "";
        EXPECT_FALSE(bot_client_start(&config, why, sizeof(why))) << address;
        EXPECT_NE(why[0], 0) << address;
        EXPECT_FALSE(network_connected());
        EXPECT_FALSE(network_connecting()) << address << ": nothing may be sent";
    }
}

// ---------------------------------------------------------------------------
// Moving
// ---------------------------------------------------------------------------
// A course served by the practice server on a thread of the test, and this process's bot
// put at its start with a goal: the test walks it there and looks at what it did. No hit or
// block of the bot's may be refused on the way.
class BotCourse : public ::testing::Test {
protected:
    // Serves the course, joins the bot to team 1 and puts it into the trench; then plays
    // until it stands on the goal (reached) or the time is up. each(cell) sees every frame's
    // standable cell.
    void walk(int (*floor_of)(int x), bool wall, int goal_x, const std::function<void(NavCell)>& each = nullptr) {
        map = course_file(floor_of, wall);
        PracticeConfig course;
        snprintf(course.map_file, sizeof(course.map_file), "%s", map.c_str());
        server = std::make_unique<TestPracticeServer>(course);
        ASSERT_TRUE(wait_for(60, [&] { return server->port != 0 || server->failed; }));
        ASSERT_FALSE(server->failed);
        BotClientConfig config;
        snprintf(config.address, sizeof(config.address), "zel://127.0.0.1:%u", (unsigned)server->port.load());
        config.brain.team = TEAM_1;
        config.brain.go_to = true;
        const NavCell goal = {(int16_t)goal_x, 100, (int16_t)floor_of(goal_x)};
        config.brain.go_to_cell = goal;
        config.brain.fight = false;
        char why[256];
        ASSERT_TRUE(bot_client_start(&config, why, sizeof(why))) << why;
        ASSERT_TRUE(test_bot_play_until(30, [] { return network_joined() && players[local_player_id].alive; }));
        const uint8_t id = local_player_id;
        const Vec3f   start = {START_X + 0.5f, 100.5f, GROUND - 2.4f};
        ASSERT_TRUE(practice_player_move(id, start));
        ASSERT_TRUE(test_bot_play_until(10, [&] {
            const Vec3f p = players[id].position;
            return std::fabs(p.x - start.x) < 0.5f && std::fabs(p.z - start.y) < 0.5f;
        }));
        reached = test_bot_play_until(90, [&] {
            NavCell here;
            if (!brain_cell(&here))
                return false;
            if (each)
                each(here);
            return nav_cell_equal(here, goal);
        });
        char line[256];
        brain_describe(line, sizeof(line));
        EXPECT_TRUE(reached) << line;
    }
    void TearDown() override {
        bot_client_stop();
        server.reset();
        const std::string text = log.text();
        EXPECT_EQ(std::string::npos, text.find("refused")) << text;
        if (!map.empty())
            std::filesystem::remove(map);
    }
    // Solid cells of the server's map in a box (map coordinates, inclusive).
    static int solid_cells(int x0, int x1, int y0, int y1, int z0, int z1) {
        int n = 0;
        for (int x = x0; x <= x1; x++)
            for (int y = y0; y <= y1; y++)
                for (int z = z0; z <= z1; z++)
                    n += practice_map_is_solid(x, y, z);
        return n;
    }

    TestLogCapture                      log;
    std::string                         map;
    std::unique_ptr<TestPracticeServer> server;
    bool                                reached = false;
};

// A bot put into the trench walks to the goal beyond: it climbs the step, jumps to the
// ledge two blocks up and digs through the wall with the spade (the server makes the
// digs), by the game's own movement.
TEST_F(BotCourse, ReachesAGoalThatNeedsAClimbAJumpAndADig) {
    bool climbed = false, jumped = false;
    walk(course_floor, true, GOAL_X, [&](NavCell here) {
        climbed = climbed || (here.x >= STEP_X && here.z == GROUND - 1);
        jumped = jumped || (here.x >= LEDGE_X && here.z == GROUND - 3);
    });
    EXPECT_TRUE(climbed);
    EXPECT_TRUE(jumped);
    // The way through the wall is open at the body's height, as the server has it.
    EXPECT_EQ(0, solid_cells(WALL_X, WALL_END, 100, 100, GROUND - 6, GROUND - 4));
}

// The same bot bridges a pit it cannot jump and builds the step that makes a ledge three
// blocks up a climb and a jump, with the block tool, by the server's rules.
TEST_F(BotCourse, BuildsABridgeAndAStepWhereThatIsTheShortWay) {
    walk(building_floor, false, HIGH_GOAL_X);
    EXPECT_GE(solid_cells(PIT_X0, PIT_X1, TRENCH_Y0, TRENCH_Y1, GROUND, GROUND), 2);  // the bridge
    EXPECT_GE(solid_cells(HIGH_X - 1, HIGH_X - 1, TRENCH_Y0, TRENCH_Y1, GROUND - 1, GROUND - 1), 1);  // the step
}

// Where nothing but a climb of six blocks leads on, the bot rises on a pillar of blocks it
// builds under its feet at the top of each jump.
TEST_F(BotCourse, RisesOnAPillarWhereTheWayIsTooHighToJump) {
    walk(pillar_floor, false, HIGH_GOAL_X);
    // Four high below the ledge: the last two blocks are a jump off its top.
    EXPECT_GE(solid_cells(PIT_X1 + 1, HIGH_X - 1, TRENCH_Y0, TRENCH_Y1, GROUND - 6, GROUND - 1), 4);
}

// ---------------------------------------------------------------------------
// Fighting
// ---------------------------------------------------------------------------
namespace {

// The measured aim of one skill level: the mean and the spread of the angle between the
// facing a shot leaves along and the true direction to the target's head, over the shots.
struct AimFigures {
    int   shots = 0;
    float mean = 0.0f;
};

// A rifle bot standing still against an enemy 25 blocks away that strafes across its line
// of sight, for a minute of game time, without a server: the game's own gun fires the shots.
AimFigures measure_aim(int skill) {
    test_game_start(100.0f);
    for (int x = 60; x < 180; x++)
        for (int z = 60; z < 140; z++)
            test_solid(x, 8, z);
    local_player_id = 0;
    test_local_gunner(WEAPON_RIFLE);
    const Player& me = players[0];
    test_add_player(5, "Target", TEAM_2, WEAPON_RIFLE, {125.5f, 10.0f, 100.5f});
    players[5].facing = players[5].facing_smooth = {-1, 0, 0};

    AimState aim;
    aim_reset(&aim, skill);
    std::mt19937 rng(11);
    bool         primary = false;
    float        last_shot = local_player.last_shot_time;
    AimFigures   f;
    double       sum = 0;
    for (int frame = 0; frame < 60 * 60; frame++) {
        test_now += 1.0f / 60.0f;
        // The target strafes one way, then the other, a second and a half each.
        players[5].input_keys = (frame / 90) % 2 ? INPUT_LEFT : INPUT_RIGHT;
        local_player.ammo_reserve = 50;  // reloads, never an empty gun
        BotBody body;
        body_read(&body);
        AimOutput out;
        aim_update(&aim, &body, test_now, 1.0f / 60.0f, -1, &rng, &out);
        GameCommand c;
        c.time = test_now;
        if (out.tool >= 0 && out.tool != me.tool)
            command_add(&c, COMMAND_TOOL, out.tool);
        if (out.reload)
            command_add(&c, COMMAND_RELOAD, 0);
        if (out.primary != primary)
            command_add(&c, out.primary ? COMMAND_PRESS : COMMAND_RELEASE, MOUSE_LEFT);
        primary = out.primary;
        c.buttons = primary ? BUTTON_PRIMARY : 0;
        if (out.look)
            body_turn_towards(&c, out.yaw, out.pitch, BOT_SKILLS[skill].turn_rate, 1.0f / 60.0f);
        const StepPlan plan = {1, 1, 1.0 / 60.0};
        gameplay_step(&c, &plan, true);
        if (local_player.last_shot_time != last_shot) {
            last_shot = local_player.last_shot_time;
            const Vec3f eye = shot_eye(me);
            const Vec3f head = aim_head_centre(5);
            const Vec3f to = {head.x - eye.x, head.y - eye.y, head.z - eye.z};
            sum += body_angle_between(me.facing, to);
            f.shots++;
        }
    }
    f.mean = f.shots ? (float)(sum / f.shots) : 0.0f;
    clock_set_source(nullptr);
    return f;
}

}  // namespace

// The skill levels as a table of measured aim: the error of the real shots at a moving
// target falls as the skill rises, from a miss of a body's width at easy to within a head's
// at expert.
TEST(BotAim, TheMeasuredAimErrorFallsAsTheSkillRises) {
    AimFigures f[BOT_SKILL_COUNT];
    printf("skill     shots  mean error (radians)\n");
    for (int s = 0; s < BOT_SKILL_COUNT; s++) {
        f[s] = measure_aim(s);
        printf("%-8s  %5d  %.4f\n", BOT_SKILLS[s].name, f[s].shots, f[s].mean);
        EXPECT_GE(f[s].shots, 20) << BOT_SKILLS[s].name << " hardly fired";
    }
    for (int s = 1; s < BOT_SKILL_COUNT; s++)
        EXPECT_LT(f[s].mean, f[s - 1].mean * 0.8f) << BOT_SKILLS[s].name << " against " << BOT_SKILLS[s - 1].name;
    // A head 25 blocks away is 0.024 radians across, a body about three times that.
    EXPECT_LT(f[BOT_SKILL_EXPERT].mean, 0.024f);
    EXPECT_GT(f[BOT_SKILL_EASY].mean, 0.06f);
}
