// The effects that movement, tools, grenades and tracers start, through a real OpenAL Soft
// device (its file-writing backend stands in for a sound card): which effect each source
// plays and whether it plays at the listener or at a position. The effect files are short
// tones written by sox into a scratch directory that becomes the working directory.
#include "game/game_state.h"
#include "game/gameplay.h"
#include "game/handlers.h"  // countdown_last_second
#include "game/grenade.h"
#include "world/map.h"
#include "game/particle.h"
#include "game/session.h"
#include "game/player.h"
#include "sound/sound.h"
#include "game/tracer.h"
#include "game/gun.h"
#include "game/shot.h"
#include "game/spade.h"
#include "game/tool.h"

#include "base/clock.h"
#include "game/camera.h"
#include "test_sound.h"
#include "test_clock.h"

#include <al.h>
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test here sets up player 0 and the map, notes how many sound sources exist, runs game code,
// then compares the effects of the sources added since. That note has to be taken right before the
// action, or sounds from the setup would be counted too. Sound, map and entity lists are set up
// again for each test, while the scratch directory lasts for the whole process. Time is a plain
// variable that stands still until a test moves it, so fuses, reloads and tool delays do not
// depend on how fast the machine runs.
fs::path scratch;

// A non-empty scratch path marks the work as done, so later tests reuse the directory and its
// tones. It has to run before sound_init(), which opens the device through the backend chosen
// here.
void setup_once() {
    if (!scratch.empty())
        return;
    ASSERT_NO_FATAL_FAILURE(test_scratch_create("/tmp/tolvane_gameplay_sound_XXXXXX", &scratch));
    ASSERT_NO_FATAL_FAILURE(test_write_tone_effects(scratch, "0.05"));
    ASSERT_NO_FATAL_FAILURE(test_use_wave_backend(scratch, scratch / "out.wav", 22050));
}


class GameplaySounds : public ::testing::Test {
protected:
    void SetUp() override {
        setup_once();
        sound_init();
        ASSERT_TRUE(sound_enabled) << "the wave backend did not open";
        test_world_init();
        map_falling_init();
        clock_set_source(test_clock);
        test_now = 100.0f;
        session_reset(SESSION_PROCESS);
        local_player = {};
        Player& pl = players[0];
        pl.connected = pl.alive = 1;
        pl.facing = {1, 0, 0};
    }
    void TearDown() override { sound_shutdown(); }

    uint32_t mark() { return sound_source_count(); }
    // Returns the effects in the order test_sources_from() gives them. all_local is the AND over
    // all of them: true for an empty list, and false as soon as one source is not local, so
    // callers check the number of effects as well.
    std::vector<int> effects_since(uint32_t first, bool* all_local = nullptr) {
        std::vector<int> out;
        bool             local = true;
        for (const TestPlayed& p : test_sources_from(first)) {
            out.push_back(p.effect);
            local = local && p.local;
        }
        if (all_local)
            *all_local = local;
        return out;
    }
};

}  // namespace

TEST_F(GameplaySounds, FallsLandWithTheirEffect) {
    struct Case {
        float height;
        int   effect;
        bool  local;
    };
    {
        // The exclusive lock ends with this block, before the game code runs; code that takes
        // map_lock itself would otherwise wait forever.
        std::unique_lock<std::shared_mutex> lock(map_lock);
        for (int x = 250; x < 263; x++)
            for (int y = 250; y < 263; y++)
                voxel_map_set(&map_current, x, y, 50, 0x808080);  // ground at game y 13
    }
    // The flag passed to player_move() is also the expected placement: the local player's landing
    // plays at the listener, the other player's at a position.
    for (const Case c : {Case{3.0f, SOUND_LAND, true}, Case{10.0f, SOUND_FALLHURT, false}}) {
        Player& pl = players[0];
        pl.position = pl.eye = {256.5f, 15.9f + c.height, 256.5f};
        pl.velocity = {0, 0, 0};
        pl.airborne = 1;
        const uint32_t first = mark();
        // 120 steps is only a bound. A player still in the air after them has made no landing
        // sound, and the size check below fails.
        for (int i = 0; i < 120 && pl.airborne; i++)
            player_move(0, c.local);
        bool                   local = false;
        const std::vector<int> e = effects_since(first, &local);
        ASSERT_EQ(1u, e.size()) << c.height;
        EXPECT_EQ(c.effect, e[0]);
        EXPECT_EQ(c.local, local);
    }
}

TEST_F(GameplaySounds, SpadeAtTheBottomLayerWhooshes) {
    Player& pl = players[0];
    pl.tool = TOOL_SPADE;
    pl.buttons = BUTTON_PRIMARY;
    pl.position = pl.eye = {50.5f, 1.0f, 50.5f};
    camera.position = {50.5f, 2.1f, 50.5f};
    camera.yaw = 1.5707964f;
    camera.pitch = 3.14f;
    const uint32_t first = mark();
    spade_frame_player(0, clock_now());
    EXPECT_EQ(std::vector<int>{SOUND_WOOSH}, effects_since(first));
    // One layer up the spade hits the ground.
    {
        std::unique_lock<std::shared_mutex> lock(map_lock);
        voxel_map_set(&map_current, 50, 50, 62, 0x808080);
    }
    pl.position = pl.eye = {50.5f, 2.0f, 50.5f};
    camera.position = {50.5f, 3.1f, 50.5f};
    const uint32_t second = mark();
    test_now += 0.3f;
    spade_frame_player(0, clock_now());
    EXPECT_EQ(std::vector<int>{SOUND_HITGROUND}, effects_since(second));
}

TEST_F(GameplaySounds, ShotgunReloadTicksEachShellAndCocksAtTheEnd) {
    Player& pl = players[0];
    pl.tool = TOOL_GUN;
    pl.weapon = WEAPON_SHOTGUN;
    local_player.ammo = 4;
    local_player.ammo_reserve = 10;
    const uint32_t first = mark();
    gun_reload_start();
    for (int i = 0; i < 2; i++) {
        test_now += 0.5f;
        tool_frame_update(clock_now(), false);
    }
    EXPECT_EQ((std::vector<int>{SOUND_SHOTGUNRELOAD, SOUND_SHOTGUNRELOAD, SOUND_COCK}), effects_since(first));
    EXPECT_EQ(6, local_player.ammo);
}

TEST_F(GameplaySounds, OnlyFastGrenadeBouncesAreHeard) {
    {
        std::unique_lock<std::shared_mutex> lock(map_lock);
        voxel_map_set(&map_current, 100, 100, 58, 0x808080);
    }
    struct Case {
        float vz;
        bool  heard;
    };
    for (const Case c : {Case{0.5f, true}, Case{0.05f, false}}) {
        entitylist_clear(grenade_list);
        PacketGrenade p = {};
        p.fuse = 10.0f;
        p.position = {100.5f, 63.0f - 57.99f, 100.5f};
        p.velocity = {0.0f, -c.vz, 0.0f};
        grenade_create(&p);
        const uint32_t first = mark();
        grenades_update(GRENADE_STEP);
        EXPECT_EQ(c.heard ? std::vector<int>{SOUND_GRENADEBOUNCE} : std::vector<int>{}, effects_since(first)) << c.vz;
    }
    // The explosion, on land and in the water layer.
    entitylist_clear(grenade_list);
    PacketGrenade land = {};
    land.position = {30.5f, 20.0f, 30.5f};
    grenade_create(&land);
    PacketGrenade water = {};
    water.position = {40.5f, 0.5f, 40.5f};
    grenade_create(&water);
    test_now += 0.1f;
    const uint32_t first = mark();
    grenades_update(GRENADE_STEP);
    grenades_update(GRENADE_STEP);  // the one moved into a freed slot waits for the next pass
    EXPECT_EQ((std::vector<int>{SOUND_EXPLODE, SOUND_WATEREXPLODE}), effects_since(first));
}

TEST_F(GameplaySounds, TracerImpactOnlyWhenItHitSomething) {
    {
        std::unique_lock<std::shared_mutex> lock(map_lock);
        voxel_map_set(&map_current, 110, 100, 63 - 40, 0x808080);
    }
    tracer_create(0, {100.5f, 40.5f, 100.5f}, {8, 0, 0});  // hits the block
    tracer_create(0, {100.5f, 40.5f, 100.5f}, {0, 0, 8});  // hits nothing
    const uint32_t first = mark();
    for (int i = 0; i < 40; i++) {
        test_now += 1.0f / 60.0f;
        tracers_update(1.0f / 60.0f);
    }
    EXPECT_EQ(0u, entitylist_size(tracer_list));
    EXPECT_EQ(std::vector<int>{SOUND_IMPACT}, effects_since(first));
}

// A block left floating breaks loose with the debris effect, bounces on the floor with the
// bounce effect each time, and all of them play where the block is, not at the listener.
TEST_F(GameplaySounds, FallingBlockCracksAndBouncesWhereItIs) {
    {
        std::unique_lock<std::shared_mutex> lock(map_lock);
        for (int x = 115; x < 126; x++)
            for (int y = 115; y < 126; y++)
                voxel_map_set(&map_current, x, y, 63 - 4, 0x808080);  // floor at game y 4
    }
    map_set(120, 12, 120, 0x00336699);
    ASSERT_TRUE(floating_check(120, 12, 120));
    // Taken after floating_check(), so the debris effect counted below comes from the falling
    // steps.
    const uint32_t first = mark();
    const size_t   particles_before = entitylist_size(particle_list);
    bool           broke = false;
    // At most 50 seconds of falling; the loop normally ends when the group has broken up and left
    // the list.
    for (int i = 0; i < 3000 && !broke; i++) {
        gameplay_falling_step(1.0f / 60.0f);
        broke = entitylist_size(falling_groups) == 0;
    }
    ASSERT_TRUE(broke);
    bool                   local = true;
    const std::vector<int> e = effects_since(first, &local);
    ASSERT_GE(e.size(), 2u);
    EXPECT_EQ(SOUND_DEBRIS, e[0]);
    for (size_t i = 1; i < e.size(); i++)
        EXPECT_EQ(SOUND_BOUNCE, e[i]) << i;
    EXPECT_FALSE(local);
    // The flag above only shows that at least one source was away from the listener; this checks
    // each one, within two blocks of the column's middle in x.
    for (const TestPlayed& p : test_sources_from(first))
        EXPECT_NEAR(120.5f * SOUND_UNIT_SCALE, p.position[0], 2.0f * SOUND_UNIT_SCALE);
    EXPECT_GT(entitylist_size(particle_list), particles_before);
}

// Choosing a tool by key or wheel clicks once; the change back to the last tool and the
// automatic change away from an empty tool are silent.
TEST_F(GameplaySounds, ToolChoiceClicksAndAutomaticChangeDoesNot) {
    Player& pl = players[0];
    local_player_id = 0;
    pl.tool = TOOL_SPADE;
    local_player.blocks = 50;
    local_player.ammo = 10;
    local_player.grenades = 3;
    struct Case {
        const char* what;
        void (*act)();
        size_t clicks;
    };
    // The cases run in order and build on each other: the wheel leaves the gun chosen by key, and
    // the last-tool case goes back from there.
    const Case cases[] = {
        {"key", [] { tool_select(TOOL_GUN); }, 1},
        {"same key again", [] { tool_select(TOOL_GUN); }, 0},
        {"wheel", [] { tool_scroll(-1.0); }, 1},
        {"last tool", [] { tool_last(); }, 0},
        {"empty grenade", [] {
             players[0].tool = TOOL_GRENADE;
             local_player.grenades = 0;
             tool_auto_change();
         }, 0},
    };
    for (const Case& c : cases) {
        const uint32_t first = mark();
        c.act();
        // With parentheses this is c.clicks copies of the effect, so 0 gives an empty list.
        EXPECT_EQ(std::vector<int>(c.clicks, SOUND_SWITCH), effects_since(first)) << c.what;
    }
}

// The respawn countdown is the game step's: the number shown and, once for each of the last
// numbers, its beep at the listener; while the camera does not follow (the death camera
// still flying, first person) it counts nothing and stays silent.
TEST_F(GameplaySounds, RespawnCountdownBeepsEachLastNumberOnce) {
    local_player.death_time = 100.0f;
    local_player.respawn_seconds = 5;
    countdown_last_second = 255;  // as the kill leaves it
    camera.mode = CAMERA_DEATH;
    uint32_t first = mark();
    gameplay_countdown_step(100.5f);
    EXPECT_EQ(-1, gameplay_frame.countdown);
    EXPECT_EQ(255, countdown_last_second);

    camera.mode = CAMERA_THIRD_PERSON;
    std::vector<int> shown;
    for (int step = 0; step <= 60; step++) {
        gameplay_countdown_step(100.0f + (float)step * 0.1f);
        const int n = gameplay_frame.countdown;
        if (n < 0)
            break;
        if (shown.empty() || shown.back() != n)
            shown.push_back(n);
    }
    EXPECT_EQ((std::vector<int>{5, 4, 3, 2, 1, 0}), shown);
    bool local = false;
    EXPECT_EQ((std::vector<int>{SOUND_BEEP2, SOUND_BEEP2, SOUND_BEEP1, SOUND_BEEP2}), effects_since(first, &local));
    EXPECT_TRUE(local);
    gameplay_countdown_step(105.5f);  // over
    EXPECT_EQ(-1, gameplay_frame.countdown);

    // Through a player's eyes as a spectator it counts too; in first person it does not.
    countdown_last_second = 255;
    first = mark();
    camera.mode = CAMERA_SPECTATOR;
    camera.follow_eye = 1;
    gameplay_countdown_step(102.5f);
    EXPECT_EQ(2, gameplay_frame.countdown);
    camera.mode = CAMERA_FIRST_PERSON;
    gameplay_countdown_step(103.5f);
    EXPECT_EQ(-1, gameplay_frame.countdown);
    EXPECT_EQ((std::vector<int>{SOUND_BEEP2}), effects_since(first));
}

// A hit the local player reports is heard at once, a headshot by a sound of its own; the
// pellets of one shotgun shot make one sound (the headshot's when one of them hit the head),
// and each hit marks the HUD's marker with its clock and part.
TEST_F(GameplaySounds, ReportedHitsAreHeardOncePerShot) {
    struct Case {
        const char*          name;
        std::vector<uint8_t> pellets;  // hit types of one shot, in order
        std::vector<int>     heard;
        uint8_t              marked;
    } cases[] = {
        {"body", {HIT_TORSO}, {SOUND_HIT}, HIT_TORSO},
        {"head", {HIT_HEAD}, {SOUND_HEADSHOT}, HIT_HEAD},
        {"spade", {HIT_SPADE}, {SOUND_HIT}, HIT_SPADE},
        {"pellets on the body", {HIT_LEGS, HIT_TORSO, HIT_ARMS}, {SOUND_HIT}, HIT_LEGS},
        {"a pellet in the head", {HIT_TORSO, HIT_HEAD, HIT_LEGS}, {SOUND_HIT, SOUND_HEADSHOT}, HIT_HEAD},
    };
    float now = 200.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        now += 1.0f;
        const uint32_t first = mark();
        for (uint8_t part : c.pellets)
            shot_report_hit(5, part, now);
        bool local = false;
        EXPECT_EQ(c.heard, effects_since(first, &local));
        EXPECT_TRUE(local);
        EXPECT_EQ(now, local_player.hit_time);
        EXPECT_EQ(c.marked, local_player.hit_part);
    }
}
