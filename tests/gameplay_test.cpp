// The game driven by commands alone, as a test, a replayed script or a bot drives it: no
// window, no input layer. Each frame is one GameCommand through gameplay_step; what the
// server hears is read back from a real ENet server on 127.0.0.1.
#include "game/gameplay.h"

#include "base/clock.h"
#include "base/settings.h"
#include "base/setting_table.h"
#include "game/camera.h"
#include "game/build.h"
#include "game/command.h"
#include "game/game_state.h"
#include "game/grenade.h"
#include "game/handlers.h"
#include "game/particle.h"
#include "game/player.h"
#include "game/pose.h"
#include "game/session.h"
#include "game/shot.h"
#include "game/tracer.h"
#include "net/network.h"
#include "net/packets.h"
#include "test_server.h"
#include "test_support.h"
#include "world/map.h"

#include "test_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr float YAW_EAST = 1.5707964f;  // looking along +x
constexpr float LEVEL = 1.5707964f;
constexpr int   LOCAL = 0;

class Gameplay : public ::testing::Test {
protected:
    void SetUp() override {
        test_game_start(100.0f);
        test_ground();
        test_local_gunner(WEAPON_RIFLE);
    }

    // One frame of 1/60 s: a fixed and a variable step, the world shown.
    static void frame(GameCommand command) {
        test_now += 1.0f / 60.0f;
        command.time = clock_now();
        const StepPlan plan = {1, 1, 1.0 / 60.0};
        gameplay_step(&command, &plan, true);
    }
    static void frames(int n, const GameCommand& command) {
        for (int i = 0; i < n; i++)
            frame(command);
    }
    static GameCommand holding(uint8_t keys, uint8_t buttons = 0) {
        GameCommand c;
        c.keys = keys;
        c.buttons = buttons;
        return c;
    }
    static GameCommand event(CommandEventKind kind, int value, uint8_t buttons = 0) {
        GameCommand c;
        c.buttons = buttons;
        command_add(&c, kind, value);
        return c;
    }
};

// A connected client for the packet tests: a real ENet server on loopback, shared by the
// suite (connecting costs the probation second).
class GameplayNet : public Gameplay {
protected:
    static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(test_join_loopback(&server)); }
    static void TearDownTestSuite() { test_disconnect_loopback(&server); }
    void SetUp() override {
        Gameplay::SetUp();
        ASSERT_TRUE(network_connected());
        frame(GameCommand{});  // the server is told of the trigger, tool and keys as they are
        network_update();
        drain();
    }

    static std::vector<Bytes> drain() { return test_server_drain(server); }
    // The ids of the packets, in the order they arrived, that are one of ids.
    static std::vector<uint8_t> ids_of(const std::vector<Bytes>& all, std::initializer_list<uint8_t> ids) {
        std::vector<uint8_t> out;
        for (const Bytes& b : all)
            for (uint8_t id : ids)
                if (!b.empty() && b[0] == id)
                    out.push_back(id);
        return out;
    }
    // The first packet of this id, which the test needs there.
    static Bytes first(const std::vector<Bytes>& all, uint8_t id) {
        const std::vector<Bytes> of_id = test_packets_with_id(all, id);
        EXPECT_FALSE(of_id.empty()) << "no packet " << (int)id;
        return of_id.empty() ? Bytes{} : of_id[0];
    }

    static TestServer* server;
};
TestServer* GameplayNet::server = nullptr;

}  // namespace

// ---------------------------------------------------------------------------
// Without a server
// ---------------------------------------------------------------------------
// The held keys walk the local player; the chat line's capture stops it; the camera stays
// at its eye.
TEST_F(Gameplay, HeldKeysWalkAndTheChatLineStopsThem) {
    frames(30, GameCommand{});  // settle on the ground
    const float x0 = players[LOCAL].position.x;
    frames(30, holding(INPUT_FORWARD));
    const float x1 = players[LOCAL].position.x;
    EXPECT_GT(x1 - x0, 1.0f) << "half a second forward along +x";
    EXPECT_NEAR(100.5f, players[LOCAL].position.z, 1e-3f);
    EXPECT_EQ(INPUT_FORWARD, players[LOCAL].input_keys);
    EXPECT_FLOAT_EQ(players[LOCAL].eye.y + 1.1f, camera.position.y);

    GameCommand typing = holding(INPUT_FORWARD);
    typing.keys_captured = true;
    frames(60, typing);
    EXPECT_EQ(0, players[LOCAL].input_keys);
    const float x2 = players[LOCAL].position.x;
    frames(30, typing);
    EXPECT_LT(players[LOCAL].position.x - x2, (x1 - x0) / 20.0f) << "the drag brings the player to a stop";
}

// The look turns the camera (half as fast through the sights) and the facing follows it.
TEST_F(Gameplay, LookTurnsTheViewAndTheFacingFollows) {
    settings.mouse_sensitivity = 5.0f;  // 0.002 radians per pixel
    GameCommand look;
    look.look_x = -100.0f;
    frame(look);
    EXPECT_NEAR(YAW_EAST + 0.2f, camera.yaw, 1e-5f);
    players[LOCAL].buttons = BUTTON_SECONDARY;  // aiming
    settings.hold_down_sights = 0;
    frame(look);
    EXPECT_NEAR(YAW_EAST + 0.3f, camera.yaw, 1e-5f);
    frames(60, GameCommand{});
    const Vec3f d = camera_direction();
    EXPECT_NEAR(d.x, players[LOCAL].facing.x, 1e-3f);
    EXPECT_NEAR(d.z, players[LOCAL].facing.z, 1e-3f);
}

// The look in angles turns the view by exactly that much whatever the sensitivity, and half
// as far through the sights, as the pointer's look does.
TEST_F(Gameplay, TurnInRadiansTurnsTheViewAndHalvesThroughTheSights) {
    settings.mouse_sensitivity = 9.0f;
    settings.inverty = 1;
    GameCommand turn;
    turn.turn_yaw = 0.25f;
    turn.turn_pitch = 0.125f;
    frame(turn);
    EXPECT_NEAR(YAW_EAST + 0.25f, camera.yaw, 1e-6f);
    EXPECT_NEAR(LEVEL + 0.125f, camera.pitch, 1e-6f);
    players[LOCAL].buttons = BUTTON_SECONDARY;  // aiming
    settings.hold_down_sights = 0;
    frame(turn);
    EXPECT_NEAR(YAW_EAST + 0.375f, camera.yaw, 1e-6f);
    EXPECT_NEAR(LEVEL + 0.1875f, camera.pitch, 1e-6f);
}

// Tool keys, the last-tool key and the wheel, in the order they came within one frame.
TEST_F(Gameplay, ToolEventsApplyInTheirOrder) {
    GameCommand keys;
    command_add(&keys, COMMAND_TOOL, TOOL_SPADE);
    command_add(&keys, COMMAND_TOOL, TOOL_BLOCK);
    command_add(&keys, COMMAND_LAST_TOOL, 0);
    frame(keys);
    EXPECT_EQ(TOOL_SPADE, players[LOCAL].tool);
    EXPECT_EQ(TOOL_BLOCK, local_player.previous_tool);
    players[LOCAL].raising = 0;
    frame(event(COMMAND_SCROLL, -1));  // down from the spade: the blocks
    EXPECT_EQ(TOOL_BLOCK, players[LOCAL].tool);
}

// In the spectator camera a press chooses whom the camera follows and leaves the tools
// alone; in first person it is the tools'.
TEST_F(Gameplay, PressesFollowPlayersInTheSpectatorCamera) {
    players[LOCAL].team = TEAM_SPECTATOR;
    test_add_player(7, "Seven", TEAM_2, WEAPON_RIFLE, {110.5f, 10.0f, 100.5f});
    camera.mode = CAMERA_SPECTATOR;
    camera.follow_id = 0;
    players[LOCAL].tool = TOOL_GRENADE;
    frame(event(COMMAND_PRESS, MOUSE_RIGHT));
    EXPECT_EQ(7, camera.follow_id);
    EXPECT_EQ(1, camera.follow_eye);
    frame(event(COMMAND_PRESS, MOUSE_LEFT, BUTTON_PRIMARY));
    test_now += 1.0f;
    frame(event(COMMAND_RELEASE, MOUSE_LEFT));
    EXPECT_EQ(0u, entitylist_size(grenade_list));
    frame(event(COMMAND_FOLLOW_EYE, 0));
    EXPECT_EQ(0, camera.follow_eye);
}

// The drawing's records come from the step: the poses of every player, the local view at
// the view model's height, and the block outline.
TEST_F(Gameplay, TheStepPosesEveryPlayerAndOutlinesTheBlock) {
    test_add_player(7, "Seven", TEAM_2, WEAPON_RIFLE, {104.5f, 10.0f, 100.5f});
    players[7].eye = players[7].position;
    players[LOCAL].tool = TOOL_BLOCK;
    test_solid(103, 11, 100);
    frame(GameCommand{});
    EXPECT_EQ(1, pose_of(7)->posed);
    EXPECT_EQ(1, pose_of(LOCAL)->posed);
    EXPECT_EQ(0, pose_of(8)->posed);
    EXPECT_FLOAT_EQ(players[7].eye.y + POSE_NECK_STANDING, pose_of(7)->neck.y);
    EXPECT_FLOAT_EQ(view_model_height + POSE_NECK_OWN_STANDING, pose_own_view()->neck.y);
    EXPECT_EQ(1, pose_own_view()->eye_view);
    ASSERT_EQ(1, build_state.outline.count);
    EXPECT_EQ(102, build_state.outline.cells[0][0]);
    // While a map loads the tools wait: no outline is made.
    build_state.outline.count = 0;
    GameCommand c;
    c.time = clock_now();
    const StepPlan plan = {0, 1, 1.0 / 60.0};
    gameplay_step(&c, &plan, false);
    EXPECT_EQ(0, build_state.outline.count);
}

// ---------------------------------------------------------------------------
// What the server hears
// ---------------------------------------------------------------------------
// A tap: the press reaches the server before the hit of its shot, the release after it.
TEST_F(GameplayNet, ATapSendsPressHitRelease) {
    test_add_player(5, "Five", TEAM_2, WEAPON_RIFLE, {104.5f, 10.0f, 100.5f});
    players[5].eye = players[5].position;
    players[5].facing = players[5].facing_smooth = {-1, 0, 0};
    players[5].tool = TOOL_GUN;
    frame(event(COMMAND_PRESS, MOUSE_LEFT, BUTTON_PRIMARY));
    frame(event(COMMAND_RELEASE, MOUSE_LEFT));
    network_update();
    const std::vector<uint8_t> order = ids_of(drain(), {PACKET_WEAPON_BUTTONS, PACKET_HIT});
    EXPECT_EQ((std::vector<uint8_t>{PACKET_WEAPON_BUTTONS, PACKET_HIT, PACKET_WEAPON_BUTTONS}), order);
    EXPECT_EQ(9, local_player.ammo);
}

// A tool key and the reload key in one frame: the server hears of the gun before the reload
// it is judged by.
TEST_F(GameplayNet, AToolChosenBeforeAReloadReachesTheServerFirst) {
    players[LOCAL].tool = TOOL_SPADE;
    frame(GameCommand{});
    network_update();
    drain();
    local_player.ammo = 4;
    GameCommand keys;
    command_add(&keys, COMMAND_TOOL, TOOL_GUN);
    command_add(&keys, COMMAND_RELOAD, 0);
    frame(keys);
    network_update();
    const std::vector<uint8_t> order = ids_of(drain(), {PACKET_TOOL_CHANGE, PACKET_RELOAD});
    EXPECT_EQ((std::vector<uint8_t>{PACKET_TOOL_CHANGE, PACKET_RELOAD}), order);
}

// A dig with the spade: held secondary, the first second arms it, then the three-high dig is
// asked of the server at the block in front.
TEST_F(GameplayNet, HoldingTheSpadeDigsTheBlockInFront) {
    players[LOCAL].tool = TOOL_SPADE;
    test_solid(102, 11, 100);
    frames(70, holding(0, BUTTON_SECONDARY));
    frames(70, holding(0, BUTTON_SECONDARY));
    network_update();
    const Bytes       dig = first(drain(), PACKET_BLOCK_ACTION);
    PacketBlockAction a = {};
    ASSERT_TRUE(read_PacketBlockAction(dig.data() + 1, (int)dig.size() - 1, &a));
    EXPECT_EQ(BlockAction::DIG, a.action);
    EXPECT_EQ(102, a.x);
    EXPECT_EQ(100, a.y);
    EXPECT_EQ(63 - 11, a.z);
}

// The grenade leaves on the release: cooked for a second, its fuse is two.
TEST_F(GameplayNet, PressAndReleaseThrowAGrenade) {
    players[LOCAL].tool = TOOL_GRENADE;
    frame(event(COMMAND_PRESS, MOUSE_LEFT, BUTTON_PRIMARY));
    const float pressed = clock_now();
    frames(59, holding(0, BUTTON_PRIMARY));
    test_now = pressed + 1.0f - 1.0f / 60.0f;
    frame(event(COMMAND_RELEASE, MOUSE_LEFT));
    network_update();
    const Bytes   g = first(drain(), PACKET_GRENADE);
    PacketGrenade p = {};
    ASSERT_TRUE(read_PacketGrenade(g.data() + 1, (int)g.size() - 1, &p));
    EXPECT_NEAR(2.0f, p.fuse, 1e-4f);
    EXPECT_EQ(2, local_player.grenades);
    EXPECT_EQ(1u, entitylist_size(grenade_list));
}
