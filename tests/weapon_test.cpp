// Tools and weapons of the local player: reloads, firing, building, block lines, grenades,
// tool switching, the ray cast and the shot test; shots and digs checked as the packets a
// real ENet server on 127.0.0.1 receives.
#include "game/build.h"
#include "game/gun.h"
#include "game/shot.h"
#include "game/spade.h"
#include "game/tool.h"
#include "game/weapon.h"

#include "base/clock.h"
#include "game/camera.h"
#include "game/command.h"
#include "game/game_state.h"
#include "game/gameplay.h"
#include "game/grenade.h"
#include "game/handlers.h"
#include "world/map.h"
#include "net/network.h"
#include "net/packets.h"
#include "game/particle.h"
#include "game/session.h"
#include "game/shot.h"
#include "game/player.h"
#include "game/pose.h"
#include "test_server.h"
#include "test_support.h"
#include "game/tracer.h"
#include "test_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;


void solid(int x, int y, int z) {
    const MapCell c = map_cell_from_game(x, y, z);
    std::unique_lock<std::shared_mutex> lock(map_lock);
    voxel_map_set(&map_current, c.x, c.y, c.z, 0x336699);
}

// Looking along +x: yaw pi/2, pitch pi/2.
constexpr float YAW_EAST = 1.5707964f;
constexpr float LEVEL = 1.5707964f;

class Weapon : public ::testing::Test {
protected:
    void SetUp() override {
        map_init();
        particle_init();
        tracer_init();
        grenade_init();
        map_falling_init();  // the damage table (once per process)
        clock_set_source(test_clock);
        test_now = 100.0f;
        // Free slots, and the local counters full: 50 blocks, 3 grenades, a rifle's 10 + 50.
        session_reset(SESSION_PROCESS);
        Player& pl = players[0];
        pl.connected = pl.alive = 1;
        pl.team = TEAM_1;
        pl.weapon = WEAPON_RIFLE;
        pl.tool = TOOL_GUN;
        place(100.5f, 10.0f, 100.5f);
        pl.facing = pl.facing_smooth = {1, 0, 0};
        look(YAW_EAST, LEVEL);
        camera.mode = CAMERA_FIRST_PERSON;
    }

    // Feet and eye at (x, y, z); the camera 1.1 above the eye.
    void place(float x, float y, float z) {
        players[0].position = players[0].eye = {x, y, z};
        camera.position = {x, y + 1.1f, z};
    }
    void look(float yaw, float pitch) {
        camera.yaw = yaw;
        camera.pitch = pitch;
    }
    // One frame of the game step with this command: no fixed step, one variable step.
    static void frame(GameCommand* command) {
        command->time = clock_now();
        const StepPlan plan = {0, 1, 1.0 / 60.0};
        gameplay_step(command, &plan, true);
    }
    // Time passes and the local tool can be used at once.
    void ready() {
        players[0].tool_switch_time = test_now - 10.0f;
        players[0].gun_ready_time = test_now - 10.0f;
        players[0].raising = 0;
    }
};

// A connected client for the packet tests: a real ENet server on loopback, shared by the
// tests of the suite (connecting costs the probation second).
class WeaponNet : public Weapon {
protected:
    // The program's own record of the local player, so that shots find the server told of
    // the trigger as they do in game.
    static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(test_join_loopback(&server)); }
    static void TearDownTestSuite() { test_disconnect_loopback(&server); }
    void SetUp() override {
        Weapon::SetUp();
        ASSERT_TRUE(network_connected());
        drain();
    }

    // Every packet that arrives within the timeout.
    static std::vector<Bytes> drain(double timeout = 0.3) { return test_server_drain(server, timeout); }
    static std::vector<Bytes> with_id(const std::vector<Bytes>& all, uint8_t id) {
        return test_packets_with_id(all, id);
    }

    static TestServer* server;
};
TestServer* WeaponNet::server = nullptr;

PacketBlockAction block_action(const Bytes& b) {
    PacketBlockAction p = {};
    EXPECT_TRUE(read_PacketBlockAction(b.data() + 1, (int)b.size() - 1, &p));
    return p;
}

}  // namespace

// ---------------------------------------------------------------------------
// Ray cast, lines, shot test
// ---------------------------------------------------------------------------
TEST_F(Weapon, RayCastFindsFirstSolidAndBuildCell) {
    solid(105, 11, 100);
    const RayCell s = ray_cast_blocks(RAY_FIRST_SOLID, {100.5f, 11.5f, 100.5f}, {1, 0, 0});
    ASSERT_TRUE(s.found);
    EXPECT_EQ(105, s.cell[0]);
    EXPECT_EQ(104, s.previous[0]);
    const RayCell b = ray_cast_blocks(RAY_BUILD, {100.5f, 11.5f, 100.5f}, {1, 0, 0});
    ASSERT_TRUE(b.found);
    EXPECT_EQ(104, b.cell[0]);
    EXPECT_EQ(11, b.cell[1]);
    EXPECT_EQ(100, b.cell[2]);
    // Nothing within 128 blocks, and a ray leaving the map sideways.
    EXPECT_FALSE(ray_cast_blocks(RAY_FIRST_SOLID, {100.5f, 11.5f, 100.5f}, {0, 0, 1}).found);
    EXPECT_FALSE(ray_cast_blocks(RAY_FIRST_SOLID, {2.5f, 11.5f, 100.5f}, {-1, 0, 0}).found);
    // Straight down onto the floor of the empty map (y 0).
    const RayCell f = ray_cast_blocks(RAY_FIRST_SOLID, {10.5f, 20.5f, 10.5f}, {0, -1, 0});
    ASSERT_TRUE(f.found);
    EXPECT_EQ(0, f.cell[1]);
    EXPECT_EQ(1, f.previous[1]);
    // A diagonal ray visits face-connected cells only.
    const RayCell d = ray_cast_blocks(RAY_BUILD, {10.2f, 1.5f, 10.7f}, {0.6f, -0.3f, 0.74f});
    ASSERT_TRUE(d.found);
    EXPECT_EQ(1, std::abs(d.cell[0] - d.previous[0]) + std::abs(d.cell[1] - d.previous[1]) +
                     std::abs(d.cell[2] - d.previous[2]));
}

TEST_F(Weapon, NearestPartPrefersArmsThenLegsOnTies) {
    PlayerHitResult h = {};
    uint8_t         part = 255;
    float           distance = 0.0f;
    EXPECT_FALSE(shot_nearest_hit(&h, &part, &distance));
    h.arms = {1, 5.0f};
    h.torso = {1, 5.0f};  // not strictly nearer: the arms stay
    h.leg_2 = {1, 6.0f};
    ASSERT_TRUE(shot_nearest_hit(&h, &part, &distance));
    EXPECT_EQ(HIT_ARMS, part);
    h.head = {1, 4.5f};
    ASSERT_TRUE(shot_nearest_hit(&h, &part, &distance));
    EXPECT_EQ(HIT_HEAD, part);
    EXPECT_EQ(4.5f, distance);
    h = {};
    h.leg_1 = {1, 3.0f};
    h.torso = {1, 3.5f};
    ASSERT_TRUE(shot_nearest_hit(&h, &part, &distance));
    EXPECT_EQ(HIT_LEGS, part);
}

TEST_F(Weapon, ShotTestTakesTheNearerOfBlockAndPosedPlayer) {
    players[0].connected = 0;  // the ray starts inside the local player's head
    solid(110, 11, 100);
    Player& other = players[5];
    other.connected = other.alive = 1;
    other.team = TEAM_2;
    other.weapon = WEAPON_RIFLE;
    other.tool = TOOL_GUN;
    other.position = other.eye = {105.5f, 10.0f, 100.5f};
    other.facing = other.facing_smooth = {-1, 0, 0};
    pose_update(clock_now());  // the bodies of this frame
    const Vec3f origin = {100.5f, 11.1f, 100.5f};
    ShotResult  r = shot_test(origin, {1, 0, 0}, 128, 0);
    ASSERT_EQ(SHOT_PLAYER, r.kind);
    EXPECT_EQ(5, r.player_id);
    EXPECT_LE(r.part, HIT_LEGS);
    EXPECT_GT(r.distance, 4.0f);
    EXPECT_LT(r.distance, 5.5f);
    EXPECT_EQ(105.5f, r.position.x);
    // A block in front of the player is nearer.
    solid(103, 11, 100);
    r = shot_test(origin, {1, 0, 0}, 128, 0);
    EXPECT_EQ(SHOT_BLOCK, r.kind);
    EXPECT_FLOAT_EQ(2.5f, r.distance);
    EXPECT_EQ(102, r.previous[0]);
    map_init();
    // The shooter, spectators and the dead are never hit; the far block is.
    solid(110, 11, 100);
    EXPECT_EQ(SHOT_BLOCK, shot_test(origin, {1, 0, 0}, 128, 5).kind);
    other.team = TEAM_SPECTATOR;
    EXPECT_EQ(SHOT_BLOCK, shot_test(origin, {1, 0, 0}, 128, 0).kind);
    other.team = TEAM_2;
    other.alive = 0;
    r = shot_test(origin, {1, 0, 0}, 128, 0);
    EXPECT_EQ(SHOT_BLOCK, r.kind);
    EXPECT_FLOAT_EQ(9.5f, r.distance);
    // Out of range: nothing.
    EXPECT_EQ(SHOT_NOTHING, shot_test(origin, {1, 0, 0}, 9.0f, 0).kind);
}

// Following a player from its eyes, the view ray starts inside that player's head: the
// target is whoever stands in front of it, never the followed player itself. Without the
// eye view the followed body is an ordinary target.
TEST_F(Weapon, CrosshairSkipsThePlayerSeenFromItsOwnEyes) {
    players[0].team = TEAM_SPECTATOR;
    auto stand = [](int id, float x) {
        Player& p = players[id];
        p.connected = p.alive = 1;
        p.team = TEAM_2;
        p.weapon = WEAPON_RIFLE;
        p.tool = TOOL_GUN;
        p.position = p.eye = {x, 10.0f, 100.5f};
        p.facing = p.facing_smooth = {1, 0, 0};
    };
    stand(5, 100.5f);
    stand(6, 106.5f);
    camera.position = {100.5f, 11.1f, 100.5f};  // player 5's eye view
    camera.follow_id = 5;
    struct Case {
        int  mode;
        int  follow_eye;
        int  expected;
    };
    const Case cases[] = {
        {CAMERA_SPECTATOR, 1, 6},
        {CAMERA_THIRD_PERSON, 1, 6},
        {CAMERA_SPECTATOR, 0, 5},
    };
    pose_update(clock_now());  // the bodies of this frame
    for (const Case& c : cases) {
        camera.mode = c.mode;
        camera.follow_eye = c.follow_eye;
        shot_crosshair_update(nullptr);
        EXPECT_EQ(c.expected, shot_state.crosshair_player) << "mode " << c.mode << ", eye " << c.follow_eye;
    }
    // With nobody in front, the eye view has no target at all.
    players[6].connected = 0;
    camera.mode = CAMERA_SPECTATOR;
    camera.follow_eye = 1;
    shot_crosshair_update(nullptr);
    EXPECT_EQ(-1, shot_state.crosshair_player);
}

// ---------------------------------------------------------------------------
// Reloads
// ---------------------------------------------------------------------------
TEST_F(Weapon, ShotgunReloadsShellByShellAndStopsAtSix) {
    players[0].weapon = WEAPON_SHOTGUN;
    local_player.ammo = 3;
    local_player.ammo_reserve = 10;
    gun_reload_start();
    ASSERT_EQ(1, local_player.reloading);
    const int want[] = {3, 4, 5, 6};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(want[i], local_player.ammo) << i;
        test_now += 0.25f;
        tool_frame_update(clock_now(), false);
        EXPECT_EQ(want[i], local_player.ammo) << "half a shell time: nothing yet";
        test_now += 0.26f;
        tool_frame_update(clock_now(), false);
    }
    EXPECT_EQ(6, local_player.ammo);
    EXPECT_EQ(7, local_player.ammo_reserve);
    EXPECT_EQ(0, local_player.reloading);
}

TEST_F(Weapon, FiringCancelsShotgunReloadAndShootsAtOnce) {
    players[0].weapon = WEAPON_SHOTGUN;
    local_player.ammo = 3;
    local_player.ammo_reserve = 10;
    ready();
    gun_reload_start();
    test_now += 0.6f;
    tool_frame_update(clock_now(), false);
    ASSERT_EQ(4, local_player.ammo);
    ASSERT_EQ(1, local_player.reloading);
    tool_button(0, true);
    EXPECT_EQ(0, local_player.reloading);
    players[0].buttons |= BUTTON_PRIMARY;
    tool_frame_update(clock_now(), false);
    EXPECT_EQ(3, local_player.ammo);
    EXPECT_EQ(8u, entitylist_size(tracer_list));  // eight pellets
    EXPECT_EQ(1u, entitylist_size(particle_list));  // the casing
}

TEST_F(Weapon, RifleWithSevenAndReserveTwoReloadsTwo) {
    local_player.ammo = 7;
    local_player.ammo_reserve = 2;
    gun_reload_start();
    test_now += 2.4f;
    tool_frame_update(clock_now(), false);
    EXPECT_EQ(7, local_player.ammo);
    EXPECT_EQ(1, local_player.reloading);
    test_now += 0.11f;
    tool_frame_update(clock_now(), false);
    EXPECT_EQ(9, local_player.ammo);
    EXPECT_EQ(0, local_player.ammo_reserve);
    EXPECT_EQ(0, local_player.reloading);
    // Nothing left to reload with.
    gun_reload_start();
    EXPECT_EQ(0, local_player.reloading);
}

TEST_F(Weapon, FullClipOrEmptyReserveDoesNotReload) {
    gun_reload_start();
    EXPECT_EQ(0, local_player.reloading);
    local_player.ammo = 2;
    local_player.ammo_reserve = 0;
    gun_reload_start();
    EXPECT_EQ(0, local_player.reloading);
    players[0].tool = TOOL_SPADE;
    local_player.ammo_reserve = 5;
    gun_reload_start();
    EXPECT_EQ(0, local_player.reloading);
}

// ---------------------------------------------------------------------------
// Grenades
// ---------------------------------------------------------------------------
TEST_F(Weapon, CookingPastThreeSecondsDropsFuseZeroGrenade) {
    players[0].tool = TOOL_GRENADE;
    ready();
    tool_button(0, true);
    players[0].buttons |= BUTTON_PRIMARY;
    test_now += 2.9f;
    tool_frame_update(clock_now(), false);
    EXPECT_EQ(0u, entitylist_size(grenade_list));
    test_now += 0.2f;
    tool_frame_update(clock_now(), false);
    ASSERT_EQ(1u, entitylist_size(grenade_list));
    const Grenade g = grenade_list.storage[0];
    EXPECT_EQ(0.0f, g.fuse);
    EXPECT_EQ(0.0f, grenade_velocity(&g).x);
    EXPECT_EQ(0.0f, grenade_velocity(&g).y);
    EXPECT_FLOAT_EQ(players[0].position.y, grenade_position(&g).y);
    EXPECT_EQ(2, local_player.grenades);
}

TEST_F(Weapon, ReleasingAfterOneSecondThrowsFuseTwo) {
    players[0].tool = TOOL_GRENADE;
    players[0].velocity = {0.1f, 0.0f, 0.0f};
    ready();
    tool_button(0, true);
    test_now += 1.0f;
    tool_button(0, false);
    ASSERT_EQ(1u, entitylist_size(grenade_list));
    const Grenade g = grenade_list.storage[0];
    EXPECT_FLOAT_EQ(2.0f, g.fuse);
    EXPECT_FLOAT_EQ(1.1f, grenade_velocity(&g).x);  // facing + the thrower's velocity
    EXPECT_EQ(2, local_player.grenades);
    EXPECT_EQ(test_now, players[0].tool_switch_time);
}

// ---------------------------------------------------------------------------
// Tool switching
// ---------------------------------------------------------------------------
TEST_F(Weapon, WheelUpWithoutGrenadesSelectsGunThenMovesOn) {
    players[0].tool = TOOL_SPADE;
    local_player.grenades = 0;
    local_player.ammo = local_player.ammo_reserve = 0;
    local_player.blocks = 10;
    tool_scroll(1.0);
    EXPECT_EQ(TOOL_GUN, players[0].tool);
    EXPECT_EQ(TOOL_SPADE, local_player.previous_tool);
    EXPECT_EQ(1, players[0].raising);
    tool_auto_change();
    EXPECT_EQ(TOOL_BLOCK, players[0].tool);
    EXPECT_EQ(TOOL_GUN, local_player.previous_tool);
    local_player.blocks = 0;
    tool_auto_change();
    EXPECT_EQ(TOOL_SPADE, players[0].tool);
}

TEST_F(Weapon, WheelTableAndLastTool) {
    struct Case {
        uint8_t held;
        double  offset;
        uint8_t grenades, blocks, rounds;
        uint8_t want;
    };
    const Case cases[] = {
        {TOOL_SPADE, -1, 3, 50, 10, TOOL_BLOCK},   {TOOL_SPADE, -1, 3, 0, 10, TOOL_GUN},
        {TOOL_SPADE, -1, 3, 0, 0, TOOL_GRENADE},   {TOOL_SPADE, -1, 0, 0, 0, TOOL_SPADE},
        {TOOL_BLOCK, -1, 3, 50, 0, TOOL_GRENADE},  {TOOL_BLOCK, 1, 3, 50, 10, TOOL_SPADE},
        {TOOL_GUN, -1, 0, 50, 10, TOOL_SPADE},     {TOOL_GUN, 1, 3, 0, 10, TOOL_SPADE},
        {TOOL_GRENADE, -1, 3, 50, 10, TOOL_SPADE}, {TOOL_GRENADE, 1, 3, 50, 0, TOOL_BLOCK},
        {TOOL_SPADE, 1, 3, 50, 10, TOOL_GRENADE},
    };
    for (const Case& c : cases) {
        players[0].tool = c.held;
        players[0].raising = 0;
        local_player.grenades = c.grenades;
        local_player.blocks = c.blocks;
        local_player.ammo = c.rounds;
        local_player.ammo_reserve = 0;
        tool_scroll(c.offset);
        EXPECT_EQ(c.want, players[0].tool) << (int)c.held << " " << c.offset;
    }
    players[0].tool = TOOL_GUN;
    tool_select(TOOL_SPADE);
    EXPECT_EQ(TOOL_GUN, local_player.previous_tool);
    EXPECT_FLOAT_EQ(test_now + 0.3f, players[0].tool_switch_time);
    tool_last();
    EXPECT_EQ(TOOL_GUN, players[0].tool);
    EXPECT_EQ(TOOL_SPADE, local_player.previous_tool);
}

TEST_F(Weapon, SprintLowersGunAndSecondaryTogglesWithoutHoldSetting) {
    players[0].tool = TOOL_GUN;
    ready();
    tool_control_step(true, false, false);
    EXPECT_EQ(test_now, players[0].gun_ready_time);
    test_now += 0.1f;
    tool_control_step(false, true, true);
    EXPECT_EQ(1, players[0].raising);  // raised again after the sprint
    EXPECT_TRUE(players[0].buttons & BUTTON_PRIMARY);
    EXPECT_FALSE(players[0].buttons & BUTTON_SECONDARY);  // toggled by clicks, not held
    players[0].raising = 0;
    tool_button(2, true);
    EXPECT_TRUE(players[0].buttons & BUTTON_SECONDARY);
    tool_button(2, true);
    EXPECT_FALSE(players[0].buttons & BUTTON_SECONDARY);
}

// ---------------------------------------------------------------------------
// Packets on a real server
// ---------------------------------------------------------------------------
TEST_F(WeaponNet, SixRifleHitsSendOneDestroyRequest) {
    solid(103, 11, 100);
    players[0].buttons = BUTTON_PRIMARY;
    ready();
    for (int i = 0; i < 6; i++) {
        tool_frame_update(clock_now(), false);
        test_now += 0.6f;
    }
    EXPECT_EQ(4, local_player.ammo);
    const std::vector<Bytes> all = drain();
    const std::vector<Bytes> destroy = with_id(all, PACKET_BLOCK_ACTION);
    ASSERT_EQ(1u, destroy.size());
    const PacketBlockAction a = block_action(destroy[0]);
    EXPECT_EQ(BlockAction::DESTROY, a.action);
    EXPECT_EQ(103, a.x);
    EXPECT_EQ(100, a.y);
    EXPECT_EQ(63 - 11, a.z);
    EXPECT_EQ(6u, with_id(all, PACKET_ORIENTATION).size());
    const std::vector<Bytes> buttons = with_id(all, PACKET_WEAPON_BUTTONS);
    ASSERT_EQ(1u, buttons.size());
    EXPECT_EQ((Bytes{PACKET_WEAPON_BUTTONS, 0, BUTTON_PRIMARY}), buttons[0]);
    // After 5 s the block may be requested again.
    test_now += 5.0f;
    tool_frame_update(clock_now(), false);
    EXPECT_EQ(1u, with_id(drain(), PACKET_BLOCK_ACTION).size());
}

TEST_F(WeaponNet, PlayerHitSendsHitAndSpraysBlood) {
    Player& other = players[5];
    other.connected = other.alive = 1;
    other.team = TEAM_2;
    other.weapon = WEAPON_SMG;
    other.tool = TOOL_GUN;
    other.position = other.eye = {104.5f, 10.0f, 100.5f};
    other.facing = other.facing_smooth = {-1, 0, 0};
    pose_update(clock_now());  // the bodies of this frame
    const ShotResult aim = shot_test({100.5f, 11.1f, 100.5f}, {1, 0, 0}, 128, 0);
    ASSERT_EQ(SHOT_PLAYER, aim.kind);
    players[0].buttons = BUTTON_PRIMARY;
    ready();
    tool_frame_update(clock_now(), false);
    const std::vector<Bytes> hits = with_id(drain(), PACKET_HIT);
    ASSERT_EQ(1u, hits.size());
    EXPECT_EQ((Bytes{PACKET_HIT, 5, aim.part}), hits[0]);
    // 8 blood cubes and one casing.
    EXPECT_EQ(9u, entitylist_size(particle_list));
    int red = 0;
    for (uint32_t i = 0; i < particle_list.count; i++)
        red += particle_list.storage[i].colour == PARTICLE_BLOOD_COLOR;
    EXPECT_EQ(8, red);
}

// Tapping: each press reaches the server before the hit of its shot and the release after
// it, whether or not the end-of-frame upload has sent a release in between.
TEST_F(WeaponNet, TappedShotsSendEachPressBeforeItsHit) {
    Player& other = players[5];
    other.connected = other.alive = 1;
    other.team = TEAM_2;
    other.tool = TOOL_GUN;
    other.position = other.eye = {104.5f, 10.0f, 100.5f};
    other.facing = other.facing_smooth = {-1, 0, 0};
    ready();
    network_update();  // the server knows the released trigger
    drain();
    for (int tap = 0; tap < 3; tap++) {
        GameCommand press;
        press.buttons = BUTTON_PRIMARY;
        command_add(&press, COMMAND_PRESS, MOUSE_LEFT);
        frame(&press);     // fires in the frame of the press
        network_update();  // the end-of-frame upload
        GameCommand release;
        command_add(&release, COMMAND_RELEASE, MOUSE_LEFT);
        frame(&release);
        network_update();
        test_now += 0.6f;
    }
    std::vector<Bytes> order;
    for (const Bytes& b : drain())
        if (b[0] == PACKET_WEAPON_BUTTONS || b[0] == PACKET_HIT)
            order.push_back(b);
    const Bytes press = {PACKET_WEAPON_BUTTONS, 0, BUTTON_PRIMARY}, release = {PACKET_WEAPON_BUTTONS, 0, 0};
    ASSERT_EQ(9u, order.size());
    for (int tap = 0; tap < 3; tap++) {
        SCOPED_TRACE(tap);
        EXPECT_EQ(press, order[(size_t)tap * 3]);
        EXPECT_EQ(PACKET_HIT, order[(size_t)tap * 3 + 1][0]);
        EXPECT_EQ(release, order[(size_t)tap * 3 + 2]);
    }
}

TEST_F(WeaponNet, SpadeStrokesDigAndBottomLayerWhooshes) {
    solid(102, 11, 100);
    players[0].tool = TOOL_SPADE;
    players[0].buttons = BUTTON_PRIMARY;
    local_player.blocks = 10;
    ready();
    spade_frame_player(0, clock_now());  // 50 damage: four chips
    EXPECT_EQ(4u, entitylist_size(particle_list));
    EXPECT_EQ(DIG_KIND_HIT, players[0].dig_kind);
    test_now += 0.1f;
    spade_frame_player(0, clock_now());  // too soon for a second stroke
    test_now += 0.15f;
    spade_frame_player(0, clock_now());  // 100: the destroy request
    EXPECT_EQ(11, local_player.blocks);
    std::vector<Bytes> actions = with_id(drain(), PACKET_BLOCK_ACTION);
    ASSERT_EQ(1u, actions.size());
    EXPECT_EQ(BlockAction::DESTROY, block_action(actions[0]).action);
    EXPECT_EQ(102, block_action(actions[0]).x);

    // Looking down at the bottom layer from just above it: nothing is hit.
    place(50.5f, 1.0f, 50.5f);
    look(YAW_EAST, 3.14f);
    const uint32_t before = entitylist_size(particle_list);
    test_now += 0.3f;
    spade_frame_player(0, clock_now());
    EXPECT_EQ(before, entitylist_size(particle_list));
    EXPECT_EQ(0u, with_id(drain(), PACKET_BLOCK_ACTION).size());
    EXPECT_EQ(DIG_KIND_HIT, players[0].dig_kind);

    // Secondary: the first second only arms the dig, then a three-high dig is requested.
    place(100.5f, 10.0f, 100.5f);
    look(YAW_EAST, LEVEL);
    solid(102, 11, 100);
    players[0].buttons = 0;
    spade_frame_player(0, clock_now());
    players[0].buttons = BUTTON_SECONDARY;
    test_now += 1.1f;
    spade_frame_player(0, clock_now());
    EXPECT_EQ(0u, with_id(drain(0.1), PACKET_BLOCK_ACTION).size());
    test_now += 1.1f;
    spade_frame_player(0, clock_now());
    actions = with_id(drain(), PACKET_BLOCK_ACTION);
    ASSERT_EQ(1u, actions.size());
    EXPECT_EQ(BlockAction::DIG, block_action(actions[0]).action);
    // Letting go ends the stroke.
    players[0].buttons = 0;
    spade_frame_player(0, clock_now());
    EXPECT_EQ(0, players[0].dig_active);
    EXPECT_EQ(0.0f, players[0].dig_time);
}

TEST_F(WeaponNet, BuildingSkipsOwnCellsAndTheLowestLayers) {
    struct Case {
        float camera_y;  // the eye is 1.1 lower
        int   block_y;   // solid cell straight below the camera
        bool  builds;
    };
    const Case cases[] = {
        {11.1f, 10, false},  // the build cell would be the camera's own
        {11.1f, 9, false},   // the cell just below the camera
        {11.1f, 8, true},
        {4.1f, 1, true},     // builds at y 2
        {4.1f, -1, false},   // only the floor: y 1 is too low
    };
    players[0].tool = TOOL_BLOCK;
    for (const Case& c : cases) {
        map_init();
        if (c.block_y >= 0)
            solid(60, c.block_y, 60);
        place(60.5f, c.camera_y - 1.1f, 60.5f);
        look(YAW_EAST, 3.14f);
        players[0].buttons = BUTTON_PRIMARY;
        ready();
        local_player.blocks = 50;
        tool_frame_update(clock_now(), false);
        const std::vector<Bytes> built = with_id(drain(0.15), PACKET_BLOCK_ACTION);
        ASSERT_EQ(c.builds ? 1u : 0u, built.size()) << c.camera_y << " " << c.block_y;
        EXPECT_EQ(c.builds ? 49 : 50, local_player.blocks);
        if (c.builds) {
            const PacketBlockAction a = block_action(built[0]);
            EXPECT_EQ(BlockAction::BUILD, a.action);
            EXPECT_EQ(63 - (c.block_y + 1), a.z);
        }
    }
    // A held button builds one block every 0.5 s.
    map_init();
    solid(60, 8, 60);
    place(60.5f, 10.0f, 60.5f);
    ready();
    tool_frame_update(clock_now(), false);
    test_now += 0.3f;
    tool_frame_update(clock_now(), false);
    test_now += 0.25f;
    tool_frame_update(clock_now(), false);
    EXPECT_EQ(2u, with_id(drain(), PACKET_BLOCK_ACTION).size());
}

TEST_F(WeaponNet, BlockLineCostsOneBlockPerCell) {
    for (int z = 94; z <= 106; z++)
        for (int y = 5; y <= 15; y++)
            solid(103, y, z);
    players[0].tool = TOOL_BLOCK;
    ready();
    for (const int blocks : {4, 5}) {
        local_player.blocks = (uint8_t)blocks;
        build_state.line_active = true;
        build_state.line_start[0] = 102;
        build_state.line_start[1] = 11;
        build_state.line_start[2] = 96;
        TargetOutline outline;
        build_outline(-1, &outline);
        EXPECT_EQ(5, outline.count);
        EXPECT_EQ(blocks >= 5, outline.affordable);
        tool_button(2, false);  // the end under the crosshair: (102, 11, 100)
        EXPECT_FALSE(build_state.line_active);
        const std::vector<Bytes> lines = with_id(drain(0.2), PACKET_BLOCK_LINE);
        if (blocks < 5) {
            EXPECT_EQ(0u, lines.size());
            EXPECT_EQ(4, local_player.blocks);
        } else {
            ASSERT_EQ(1u, lines.size());
            PacketBlockLine l = {};
            ASSERT_TRUE(read_PacketBlockLine(lines[0].data() + 1, (int)lines[0].size() - 1, &l));
            EXPECT_EQ(102, l.start[0]);
            EXPECT_EQ(96, l.start[1]);
            EXPECT_EQ(52, l.start[2]);
            EXPECT_EQ(100, l.end[1]);
            EXPECT_EQ(0, local_player.blocks);
        }
    }
    // A right press starts a line only within reach.
    ready();
    tool_button(2, true);
    EXPECT_TRUE(build_state.line_active);
    EXPECT_EQ(102, build_state.line_start[0]);
    EXPECT_EQ(100, build_state.line_start[2]);
}

TEST_F(WeaponNet, ReloadGrenadeAndColourPacketsCarryTheState) {
    local_player.ammo = 4;
    local_player.ammo_reserve = 20;
    gun_reload_start();
    std::vector<Bytes> all = drain();
    const std::vector<Bytes> reload = with_id(all, PACKET_RELOAD);
    ASSERT_EQ(1u, reload.size());
    EXPECT_EQ((Bytes{PACKET_RELOAD, 0, 4, 20}), reload[0]);

    players[0].tool = TOOL_GRENADE;
    ready();
    tool_button(0, true);
    test_now += 0.5f;
    tool_button(0, false);
    const std::vector<Bytes> grenades = with_id(drain(), PACKET_GRENADE);
    ASSERT_EQ(1u, grenades.size());
    PacketGrenade g = {};
    ASSERT_TRUE(read_PacketGrenade(grenades[0].data() + 1, (int)grenades[0].size() - 1, &g));
    EXPECT_FLOAT_EQ(2.5f, g.fuse);
    EXPECT_FLOAT_EQ(100.5f, g.position.x);
    EXPECT_FLOAT_EQ(10.0f, g.position.y);

    solid(103, 11, 100);
    players[0].tool = TOOL_BLOCK;
    build_pick_color();
    const std::vector<Bytes> colours = with_id(drain(), PACKET_BLOCK_COLOR);
    ASSERT_EQ(1u, colours.size());
    // 0x336699 in the map is red 0x33, green 0x66, blue 0x99; sent blue first.
    EXPECT_EQ((Bytes{PACKET_BLOCK_COLOR, 0, 0x99, 0x66, 0x33}), colours[0]);
    EXPECT_EQ(0x33, players[0].block_color.r);
}
