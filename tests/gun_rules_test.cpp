// The gun's rules against the literal numbers of the weapon table, driven by commands through
// the game step: the spread generator's sequence and the pellets it turns, the recoil from
// the clock and the stance, the delays between shots, the block damage per hit and the one
// destroy request, the colour pick darkened by damage, the shotgun's reload when the
// reserve runs dry, and the other players' shots from the buttons the server reports.
// What the server hears is read back from a real ENet server on 127.0.0.1.
#include "game/gun.h"

#include "base/clock.h"
#include "base/settings.h"
#include "base/setting_table.h"
#include "game/camera.h"
#include "game/command.h"
#include "game/game_state.h"
#include "game/gameplay.h"
#include "game/handlers.h"
#include "game/particle.h"
#include "game/session.h"
#include "game/shot.h"
#include "game/tracer.h"
#include "game/weapon.h"
#include "net/network.h"
#include "net/packets.h"
#include "test_clock.h"
#include "test_server.h"
#include "test_support.h"
#include "world/map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr float YAW_EAST = 1.5707964f;  // looking along +x
constexpr int   LOCAL = 0;

// The shots of these tests start at a time whose clock reading in milliseconds is 100300:
// 460 past a multiple of 512, with bit 9 set.
constexpr float T_SHOT = 100.3f;

uint32_t particles() { return entitylist_size(particle_list); }

// The velocities of the tracers made at clock t, in the order they were made (older ones
// may have flown their course meanwhile).
std::vector<Vec3f> tracers_made_at(float t) {
    std::vector<Vec3f>          out;
    std::lock_guard<std::mutex> lock(tracer_list.mutex);
    for (uint32_t i = 0; i < tracer_list.count; i++)
        if (tracer_list.storage[i].created == t)
            out.push_back(tracer_list.storage[i].velocity);
    return out;
}

class GunRules : public ::testing::Test {
protected:
    void SetUp() override { start(WEAPON_RIFLE); }

    // A fresh game: the local player stands on the ground at (100.5, 10, 100.5) with the
    // gun of this weapon, its clip and reserve full, looking east, the tools ready.
    static void start(uint8_t weapon) {
        test_world_init();
        map_falling_init();
        clock_set_source(test_clock);
        test_now = T_SHOT - 2.0f;
        config_defaults(&settings);
        settings.hold_down_sights = 1;  // the right button held is the sights raised
        session_reset(SESSION_PROCESS);
        test_ground();
        test_local_gunner(weapon);
        local_player.ammo = (uint8_t)weapon_clip_size(weapon);
        local_player.ammo_reserve = (uint8_t)weapon_reserve_size(weapon);
        for (int i = 0; i < 30; i++)  // settle on the ground
            frame_at(test_now + 1.0f / 60.0f, GameCommand{}, 1);
        ASSERT_EQ(0, players[LOCAL].airborne);
    }

    // One frame at clock t: the command, fixed_steps fixed steps, one variable step, the tools.
    static void frame_at(float t, GameCommand command, int fixed_steps = 0) {
        test_now = t;
        command.time = clock_now();
        const StepPlan plan = {fixed_steps, 1, 1.0 / 60.0};
        gameplay_step(&command, &plan, true);
    }
    static GameCommand holding(uint8_t keys, uint8_t buttons = 0) {
        GameCommand c;
        c.keys = keys;
        c.buttons = buttons;
        return c;
    }
    // The trigger pulled in this frame (and the right button, the sights, held or not).
    static GameCommand pull(uint8_t keys = 0, uint8_t more_buttons = 0) {
        GameCommand c = holding(keys, BUTTON_PRIMARY | more_buttons);
        command_add(&c, COMMAND_PRESS, MOUSE_LEFT);
        return c;
    }
};

// A connected client for the packet tests, with the game-state handlers installed: a real
// ENet server on loopback, shared by the suite (connecting costs the probation second).
class GunRulesNet : public GunRules {
protected:
    static void SetUpTestSuite() {
        ASSERT_NO_FATAL_FAILURE(test_join_loopback(&server));
        static const HandlerHooks hooks = {nullptr};
        handlers_register(&hooks);
    }
    static void TearDownTestSuite() { test_disconnect_loopback(&server); }
    void SetUp() override {
        GunRules::SetUp();
        ASSERT_TRUE(network_connected());
        frame_at(clock_now(), GameCommand{});  // the server is told of the trigger, tool and keys as they are
        network_update();
        drain();
    }

    static std::vector<Bytes> drain() { return test_server_drain(server); }
    static std::vector<Bytes> with_id(const std::vector<Bytes>& all, uint8_t id) {
        return test_packets_with_id(all, id);
    }
    // A packet from the server, as its bytes arrive.
    static void deliver(const Bytes& packet) { network_dispatch(packet.data(), (int)packet.size()); }

    static TestServer* server;
};
TestServer* GunRulesNet::server = nullptr;

}  // namespace

// ---------------------------------------------------------------------------
// Spread and recoil
// ---------------------------------------------------------------------------
// seed = seed x 214013 + 2531011 (32-bit), output (seed >> 16) & 0x7fff, from seed 1.
TEST_F(GunRules, SpreadGeneratorRunsFromSeedOne) {
    EXPECT_EQ(1u, shot_state.spread_seed);
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464, 5705, 28145};
    for (int want : expected)
        EXPECT_EQ(want, shot_spread_next());
    // The sequence starts again with each map.
    session_reset(SESSION_MAP);
    EXPECT_EQ(41, shot_spread_next());
}

// Each pellet adds a x (r1 - r2) / 16383 to x, then y, then z of the facing with six
// successive values of the generator; a is the weapon's spread, halved with the sights
// raised and halved again crouching with a weapon other than the shotgun. The tracer
// carries the pellet's direction x 8.
TEST_F(GunRules, PelletsTurnTheFacingBySixValuesOfTheGenerator) {
    struct Case {
        const char* name;
        uint8_t     weapon;
        uint8_t     keys, buttons;
        uint32_t    pellets;
        Vec3f       first;  // the first tracer's velocity
    };
    // With the generator's first six values: a x (41 - 18467, 6334 - 26500, 19169 - 15724) / 16383.
    const Case cases[] = {
        {"rifle", WEAPON_RIFLE, 0, 0, 1, {7.946014f, -0.05908369f, 0.01009339f}},            // a 0.006
        {"rifle, sights", WEAPON_RIFLE, 0, BUTTON_SECONDARY, 1, {7.973007f, -0.02954184f, 0.005046695f}},  // 0.003
        {"rifle, sights, crouched", WEAPON_RIFLE, INPUT_CROUCH, BUTTON_SECONDARY, 1,
         {7.986504f, -0.01477092f, 0.002523347f}},                                           // 0.0015
        {"SMG", WEAPON_SMG, 0, 0, 1, {7.892028f, -0.1181674f, 0.02018678f}},                 // 0.012
        {"SMG, crouched", WEAPON_SMG, INPUT_CROUCH, 0, 1, {7.946014f, -0.05908369f, 0.01009339f}},  // 0.006
        {"shotgun", WEAPON_SHOTGUN, 0, 0, 8, {7.784057f, -0.2363347f, 0.04037356f}},         // 0.024
        {"shotgun, crouched", WEAPON_SHOTGUN, INPUT_CROUCH, 0, 8, {7.784057f, -0.2363347f, 0.04037356f}},
        {"shotgun, sights", WEAPON_SHOTGUN, 0, BUTTON_SECONDARY, 8, {7.892028f, -0.1181674f, 0.02018678f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.weapon);
        frame_at(T_SHOT - 0.5f, holding(c.keys, c.buttons));  // crouched and aiming before the shot
        frame_at(T_SHOT, pull(c.keys, c.buttons));
        const std::vector<Vec3f> made = tracers_made_at(T_SHOT);
        ASSERT_EQ(c.pellets, made.size());
        EXPECT_NEAR(c.first.x, made[0].x, 2e-5f);
        EXPECT_NEAR(c.first.y, made[0].y, 2e-5f);
        EXPECT_NEAR(c.first.z, made[0].z, 2e-5f);
    }
    // The eighth pellet of a shotgun shot takes the generator's values 43 to 48.
    start(WEAPON_SHOTGUN);
    frame_at(T_SHOT, pull());
    const std::vector<Vec3f> pellets = tracers_made_at(T_SHOT);
    ASSERT_EQ(8u, pellets.size());
    EXPECT_NEAR(8.011591f, pellets[7].x, 2e-5f);
    EXPECT_NEAR(0.1524585f, pellets[7].y, 2e-5f);
    EXPECT_NEAR(0.08707563f, pellets[7].z, 2e-5f);
    // The next rifle shot goes on with values 7 to 12 (from where the first one's recoil
    // turned the facing): 0.006 x (11478 - 29358, 26962 - 24464, 5705 - 28145) / 16383.
    start(WEAPON_RIFLE);
    frame_at(T_SHOT, pull());
    frame_at(T_SHOT + 0.6f, holding(0, BUTTON_PRIMARY));
    const std::vector<Vec3f> second = tracers_made_at(T_SHOT + 0.6f);
    ASSERT_EQ(1u, second.size());
    const Vec3f facing = players[LOCAL].facing;
    EXPECT_NEAR(-0.006548251f, second[0].x / 8.0f - facing.x, 1e-6f);
    EXPECT_NEAR(0.0009148508f, second[0].y / 8.0f - facing.y, 1e-6f);
    EXPECT_NEAR(-0.008218275f, second[0].z / 8.0f - facing.z, 1e-6f);
}

// h = ((the clock in whole milliseconds) mod 512 - 255.5) x the horizontal factor, negated
// when bit 9 of the clock's milliseconds is clear; v = the vertical kick. Both doubled moving
// without the sights, doubled again in the air, else halved crouching. The yaw turns by
// sqrt(1 - facing_y^4) x h, the pitch by -v.
TEST_F(GunRules, RecoilTurnsTheViewByTheTableTheClockAndTheStance) {
    struct Case {
        const char* name;
        uint8_t     weapon;
        float       t;      // the clock at the shot
        uint8_t     keys;   // held from a frame before the shot
        uint8_t     buttons;
        bool        jump;   // in the air at the shot
        float       yaw, pitch;
    };
    const Case cases[] = {
        // 100300 ms: 460 - 255.5 = 204.5, bit 9 set.
        {"rifle", WEAPON_RIFLE, T_SHOT, 0, 0, false, 0.02045f, -0.05f},
        // 99788 ms: 460 again, bit 9 clear: to the other side.
        {"rifle, bit 9 clear", WEAPON_RIFLE, 99.788f, 0, 0, false, -0.02045f, -0.05f},
        // 101000 ms: 136 - 255.5 = -119.5, bit 9 set.
        {"rifle, below the middle", WEAPON_RIFLE, 101.0f, 0, 0, false, -0.01195f, -0.05f},
        {"SMG", WEAPON_SMG, T_SHOT, 0, 0, false, 0.010225f, -0.0125f},
        {"SMG, walking", WEAPON_SMG, T_SHOT, INPUT_FORWARD, 0, false, 0.02045f, -0.025f},
        {"SMG, walking with the sights", WEAPON_SMG, T_SHOT, INPUT_FORWARD, BUTTON_SECONDARY, false, 0.010225f,
         -0.0125f},
        {"shotgun", WEAPON_SHOTGUN, T_SHOT, 0, 0, false, 0.0409f, -0.1f},
        {"shotgun, crouched", WEAPON_SHOTGUN, T_SHOT, INPUT_CROUCH, 0, false, 0.02045f, -0.05f},
        {"shotgun, in the air", WEAPON_SHOTGUN, T_SHOT, 0, 0, true, 0.0818f, -0.2f},
        {"shotgun, walking in the air", WEAPON_SHOTGUN, T_SHOT, INPUT_FORWARD, 0, true, 0.1636f, -0.4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.weapon);
        frame_at(c.t - 0.5f, holding(c.keys, c.buttons), 1);
        GameCommand shot = pull(c.keys, c.buttons);
        if (c.jump) {
            GameCommand jump = holding(c.keys | INPUT_JUMP, c.buttons);
            frame_at(c.t - 1.0f / 60.0f, jump, 1);  // asks for the jump the next step makes
            shot.keys |= INPUT_JUMP;
        }
        const float yaw = camera.yaw, pitch = camera.pitch;
        frame_at(c.t, shot, c.jump ? 1 : 0);
        ASSERT_EQ(c.jump ? 1 : 0, players[LOCAL].airborne);
        ASSERT_EQ(weapon_clip_size(c.weapon) - 1, local_player.ammo) << "one shot";
        EXPECT_NEAR(c.yaw, camera.yaw - yaw, 1e-6f);
        EXPECT_NEAR(c.pitch, camera.pitch - pitch, 1e-6f);
    }
    // Looking up or down the yaw turns less: facing y 0.6 gives sqrt(1 - 0.6^4) = 0.932952.
    start(WEAPON_RIFLE);
    camera_set_angles(YAW_EAST, std::acos(0.6f));
    for (int i = 0; i < 60; i++)  // the facing follows the view
        frame_at(T_SHOT - 1.0f + (float)i / 60.0f, GameCommand{});
    ASSERT_NEAR(0.6f, players[LOCAL].facing.y, 1e-5f);
    const float yaw = camera.yaw;
    frame_at(T_SHOT, pull());
    EXPECT_NEAR(0.02045f * 0.932952f, camera.yaw - yaw, 1e-6f);
}

// ---------------------------------------------------------------------------
// Delays and reloads
// ---------------------------------------------------------------------------
// Held, the trigger fires again once the weapon's delay since the last shot is over.
TEST_F(GunRules, HeldTriggerFiresOncePerDelay) {
    struct Case {
        uint8_t weapon;
        float   delay;
    };
    const Case cases[] = {{WEAPON_RIFLE, 0.5f}, {WEAPON_SMG, 0.1f}, {WEAPON_SHOTGUN, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(weapon_name(c.weapon));
        start(c.weapon);
        const int clip = weapon_clip_size(c.weapon);
        const GameCommand held = holding(0, BUTTON_PRIMARY);
        frame_at(T_SHOT, pull());
        EXPECT_EQ(clip - 1, local_player.ammo);
        frame_at(T_SHOT + c.delay - 0.001f, held);
        EXPECT_EQ(clip - 1, local_player.ammo) << "too soon";
        frame_at(T_SHOT + c.delay + 0.001f, held);
        EXPECT_EQ(clip - 2, local_player.ammo);
        // The delay counts from that shot, not from the first.
        frame_at(T_SHOT + 2.0f * c.delay - 0.0005f, held);
        EXPECT_EQ(clip - 2, local_player.ammo) << "too soon";
        frame_at(T_SHOT + 2.0f * c.delay + 0.002f, held);
        EXPECT_EQ(clip - 3, local_player.ammo);
    }
}

// The shotgun reloads a shell per 0.5 s while there is room in the clip and a shell in the
// reserve: when the reserve runs dry before the clip is full, the reload ends with that
// last shell (and the cock), the reserve at 0 rather than taken below it.
TEST_F(GunRulesNet, ShotgunReloadEndsWhenTheReserveRunsDry) {
    start(WEAPON_SHOTGUN);
    local_player.ammo = 2;
    local_player.ammo_reserve = 2;
    GameCommand reload;
    command_add(&reload, COMMAND_RELOAD, 0);
    frame_at(T_SHOT, reload);
    ASSERT_EQ(1, local_player.reloading);
    frame_at(T_SHOT + 0.51f, GameCommand{});
    EXPECT_EQ(3, local_player.ammo);
    EXPECT_EQ(1, local_player.ammo_reserve);
    EXPECT_EQ(1, local_player.reloading);
    frame_at(T_SHOT + 1.02f, GameCommand{});
    EXPECT_EQ(4, local_player.ammo);
    EXPECT_EQ(0, local_player.ammo_reserve);
    EXPECT_EQ(0, local_player.reloading) << "nothing left to load";
    frame_at(T_SHOT + 1.53f, GameCommand{});
    EXPECT_EQ(4, local_player.ammo);
    EXPECT_EQ(0, local_player.ammo_reserve);

    // The reserve taken away by the server while the reload runs: the next shell time ends
    // it without a shell.
    start(WEAPON_SHOTGUN);
    local_player.ammo = 1;
    local_player.ammo_reserve = 10;
    frame_at(T_SHOT, reload);
    frame_at(T_SHOT + 0.51f, GameCommand{});
    ASSERT_EQ(2, local_player.ammo);
    ASSERT_EQ(9, local_player.ammo_reserve);
    deliver({PACKET_PLAYER_PROPERTIES, 0, LOCAL, 100, 50, 3, 2, 0, 0, 0, 0, 0});  // clip 2, reserve 0
    ASSERT_EQ(0, local_player.ammo_reserve);
    ASSERT_EQ(1, local_player.reloading);
    frame_at(T_SHOT + 1.02f, GameCommand{});
    EXPECT_EQ(2, local_player.ammo);
    EXPECT_EQ(0, local_player.ammo_reserve);
    EXPECT_EQ(0, local_player.reloading);
}

// ---------------------------------------------------------------------------
// What the server hears
// ---------------------------------------------------------------------------
// Each pellet at a block adds the weapon's block damage, up to 100; the hit that reaches 100
// asks the server to destroy the block, once within 5 s, and every other hit chips it
// (4 cubes).
TEST_F(GunRulesNet, BlockDamagePerHitAndOneDestroyRequest) {
    struct Case {
        uint8_t          weapon;
        std::vector<int> damage;  // after each shot
        int              destroying_shot;
        uint32_t         chips;  // particles after every shot, casings included
    };
    const Case cases[] = {
        {WEAPON_RIFLE, {50, 100, 100}, 1, 3 + 4 + 4},
        {WEAPON_SMG, {34, 68, 100, 100}, 2, 4 + 4 + 4 + 4},
        // Eight pellets of 20: the fifth reaches 100; the other seven chip.
        {WEAPON_SHOTGUN, {100}, 0, 1 + 7 * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(weapon_name(c.weapon));
        start(c.weapon);
        // The eye level with the middle of the block, so that every pellet meets it.
        players[LOCAL].position = players[LOCAL].eye = {100.5f, 10.4f, 100.5f};
        test_solid(103, 11, 100);
        frame_at(T_SHOT - 0.5f, GameCommand{});
        network_update();
        drain();
        const float delay = weapon_info(c.weapon)->delay;
        for (size_t i = 0; i < c.damage.size(); i++) {
            frame_at(T_SHOT + (float)i * (delay + 0.01f), i == 0 ? pull() : holding(0, BUTTON_PRIMARY));
            EXPECT_EQ(c.damage[i], block_damage_of(103, 11, 100)) << "shot " << i;
            network_update();
            const std::vector<Bytes> destroy = with_id(drain(), PACKET_BLOCK_ACTION);
            if ((int)i == c.destroying_shot) {
                ASSERT_EQ(1u, destroy.size()) << "shot " << i;
                // Destroy one block at map (103, 100, 63 - 11).
                EXPECT_EQ((Bytes{PACKET_BLOCK_ACTION, LOCAL, 1, 103, 0, 0, 0, 100, 0, 0, 0, 52, 0, 0, 0}), destroy[0]);
            } else {
                EXPECT_EQ(0u, destroy.size()) << "shot " << i;
            }
        }
        EXPECT_EQ(c.chips, particles());
    }
}

// The colour pick takes the block's colour with each channel x ((100 - damage) / 100 x 0.75
// + 0.25), truncated, and tells the server (blue, green, red).
TEST_F(GunRulesNet, ColourPickDarkensByTheBlocksDamage) {
    struct Case {
        uint8_t weapon;
        int     shots;
        Bytes   sent;
    };
    // The block is red 201, green 121, blue 41.
    const Case cases[] = {
        {WEAPON_RIFLE, 0, {PACKET_BLOCK_COLOR, LOCAL, 41, 121, 201}},  // undamaged: x 1
        {WEAPON_RIFLE, 1, {PACKET_BLOCK_COLOR, LOCAL, 25, 75, 125}},   // 50: x 0.625
        {WEAPON_SMG, 1, {PACKET_BLOCK_COLOR, LOCAL, 30, 90, 149}},     // 34: x 0.745
        {WEAPON_RIFLE, 2, {PACKET_BLOCK_COLOR, LOCAL, 10, 30, 50}},    // 100: x 0.25
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << weapon_name(c.weapon) << " x " << c.shots);
        start(c.weapon);
        test_solid(103, 11, 100, 0xC97929);
        network_update();
        drain();  // the fresh game's colour, told by the upload
        const float delay = weapon_info(c.weapon)->delay;
        for (int i = 0; i < c.shots; i++)
            frame_at(T_SHOT + (float)i * (delay + 0.01f), pull());
        GameCommand pick;
        command_add(&pick, COMMAND_TOOL, TOOL_BLOCK);
        command_add(&pick, COMMAND_PICK_COLOR, 0);
        frame_at(T_SHOT + 2.0f, pick);
        network_update();
        const std::vector<Bytes> colours = with_id(drain(), PACKET_BLOCK_COLOR);
        ASSERT_EQ(1u, colours.size());
        EXPECT_EQ(c.sent, colours[0]);
        EXPECT_EQ(c.sent[4], players[LOCAL].block_color.r);
    }
}

// Another player's shots come from the buttons the server reports: while its trigger is
// held, it holds the gun and has a round, one shot each time its weapon's delay is exceeded,
// one pellet with the weapon's whole spread from its facing, its clip counted down here. The
// client makes the effects and sends nothing.
TEST_F(GunRulesNet, OtherPlayersShootFromTheButtonsTheServerReports) {
    // Player 5 spawns with an SMG for team 2 at map (104.5, 100.5, 53), game (104.5, 10,
    // 100.5), four blocks east of the local player, and turns west towards it.
    deliver({PACKET_PLAYER_SPAWN, 5, WEAPON_SMG, TEAM_2, 0x00, 0x00, 0xD1, 0x42, 0x00, 0x00, 0xC9, 0x42, 0x00, 0x00,
             0x54, 0x42, 'F', 'i', 'v', 'e'});
    ASSERT_EQ(1, players[5].alive);
    ASSERT_EQ(30, players[5].ammo);
    players[5].eye = players[5].position;
    deliver({PACKET_PLAYER_STATES, 5,                       // 25-byte form
             0x00, 0x00, 0xD1, 0x42, 0x00, 0x00, 0xC9, 0x42, 0x00, 0x00, 0x54, 0x42,  // where it stands
             0x00, 0x00, 0x80, 0xBF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}); // facing (-1, 0, 0)
    deliver({PACKET_TOOL_CHANGE, 5, TOOL_GUN});
    ASSERT_EQ(-1.0f, players[5].facing.x);

    frame_at(T_SHOT, GameCommand{});
    EXPECT_EQ(0u, tracers_made_at(T_SHOT).size()) << "the trigger is not held";
    deliver({PACKET_WEAPON_BUTTONS, 5, BUTTON_PRIMARY});
    const float first = T_SHOT + 0.01f;
    frame_at(first, GameCommand{});
    EXPECT_EQ(29, players[5].ammo);
    const std::vector<Vec3f> made = tracers_made_at(first);
    ASSERT_EQ(1u, made.size());
    // From its facing with a = 0.012 and the generator's first six values.
    EXPECT_NEAR(-8.107971f, made[0].x, 2e-5f);
    EXPECT_NEAR(-0.1181674f, made[0].y, 2e-5f);
    EXPECT_NEAR(0.02018678f, made[0].z, 2e-5f);
    // The local player is hit: eight blood cubes, and the casing.
    EXPECT_EQ(9u, particles());

    // The delay must be exceeded: 0.1 s for the SMG.
    frame_at(first + 0.099f, GameCommand{});
    EXPECT_EQ(29, players[5].ammo);
    frame_at(first + 0.101f, GameCommand{});
    EXPECT_EQ(28, players[5].ammo);

    // A shotgun shot of another player is one pellet too.
    deliver({PACKET_CHANGE_WEAPON, 5, WEAPON_SHOTGUN});
    ASSERT_EQ(WEAPON_SHOTGUN, players[5].weapon);
    frame_at(T_SHOT + 1.0f, GameCommand{});
    EXPECT_EQ(28, players[5].ammo) << "the shotgun's delay is 1 s";
    frame_at(T_SHOT + 1.2f, GameCommand{});
    EXPECT_EQ(27, players[5].ammo);
    EXPECT_EQ(1u, tracers_made_at(T_SHOT + 1.2f).size());

    // With the clip empty (the server's properties), with another tool, or with the
    // trigger let go: no more shots.
    deliver({PACKET_PLAYER_PROPERTIES, 0, 5, 100, 50, 3, 0, 24, 0, 0, 0, 0});
    ASSERT_EQ(0, players[5].ammo);
    frame_at(T_SHOT + 3.0f, GameCommand{});
    EXPECT_EQ(0u, tracers_made_at(T_SHOT + 3.0f).size());
    deliver({PACKET_PLAYER_PROPERTIES, 0, 5, 100, 50, 3, 6, 24, 0, 0, 0, 0});
    deliver({PACKET_TOOL_CHANGE, 5, TOOL_SPADE});
    frame_at(T_SHOT + 5.0f, GameCommand{});
    EXPECT_EQ(6, players[5].ammo);
    deliver({PACKET_TOOL_CHANGE, 5, TOOL_GUN});
    deliver({PACKET_WEAPON_BUTTONS, 5, 0});
    frame_at(T_SHOT + 7.0f, GameCommand{});
    EXPECT_EQ(6, players[5].ammo);
    EXPECT_EQ(0u, tracers_made_at(T_SHOT + 7.0f).size());

    // Nothing of it went to the server.
    network_update();
    const std::vector<Bytes> sent = drain();
    EXPECT_EQ(0u, with_id(sent, PACKET_HIT).size());
    EXPECT_EQ(0u, with_id(sent, PACKET_BLOCK_ACTION).size());
}
