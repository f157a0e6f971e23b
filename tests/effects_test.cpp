// Grenades, tracers and particles: flight, the bounce rules (straight and diagonal), the
// explosion's smoke, tracer lifetimes and impacts, particle gravity, collision, damping and
// expiry, and the main loop's two simulation steps.
#include "game/game_state.h"
#include "base/clock.h"
#include "game/gameplay.h"
#include "game/grenade.h"
#include "world/map.h"
#include "game/particle.h"
#include "game/pose.h"
#include "game/session.h"
#include "game/shot.h"
#include "game/tracer.h"
#include "test_clock.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace {


// Map coordinates (z down).
void solid_map(int x, int y, int z, uint32_t map_color = 0x808080) {
    std::unique_lock<std::shared_mutex> lock(map_lock);
    voxel_map_set(&map_current, x, y, z, map_color);
}

class Effects : public ::testing::Test {
protected:
    void SetUp() override {
        test_world_init();
        clock_set_source(test_clock);
        test_now = 50.0f;
        srand(7);
        session_reset(SESSION_PROCESS);
    }
    // A grenade given in map coordinates.
    Grenade* add_grenade(Vec3f map_p, Vec3f map_v, float fuse = 10.0f) {
        PacketGrenade p = {};
        p.player_id = 3;
        p.fuse = fuse;
        p.position = {map_p.x, 63.0f - map_p.z, map_p.y};
        p.velocity = {map_v.x, -map_v.z, map_v.y};
        grenade_create(&p);
        return &grenade_list.storage[grenade_list.count - 1];
    }
    Particle* add_particle(float x, float y, float z, float vx, float vy, float vz, float size = 0.2f) {
        Particle p;
        p.position[0] = x, p.position[1] = y, p.position[2] = z;
        p.velocity[0] = vx, p.velocity[1] = vy, p.velocity[2] = vz;
        p.size = size;
        p.created = test_now;
        particle_add(p);
        return &particle_list.storage[particle_list.count - 1];
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Grenades
// ---------------------------------------------------------------------------
TEST_F(Effects, GrenadeTakesThrowerTeamAndFallsWithGravity) {
    players[3].team = TEAM_2;
    Grenade*    g = add_grenade({100.5f, 100.5f, 20.5f}, {0.2f, 0.0f, 0.0f});
    EXPECT_EQ(TEAM_2, g->team);
    EXPECT_EQ(test_now, g->created);
    EXPECT_FALSE(grenade_update(g, GRENADE_STEP));
    // v.z += 1/60 toward larger map z, then p += v * s * 32.
    const float vz = 0.0f + GRENADE_STEP;
    EXPECT_FLOAT_EQ(100.5f + 0.2f * GRENADE_STEP * 32.0f, grenade_position(g).x);
    EXPECT_FLOAT_EQ(63.0f - (20.5f + vz * GRENADE_STEP * 32.0f), grenade_position(g).y);
    EXPECT_FLOAT_EQ(-vz, grenade_velocity(g).y);
}

TEST_F(Effects, StraightFallOntoFloorReversesOnlyVerticalSpeed) {
    solid_map(100, 100, 58);
    Grenade*    g = add_grenade({100.5f, 100.5f, 57.9f}, {0.05f, 0.0f, 0.5f});
    const Vec3f before = grenade_position(g);
    EXPECT_FALSE(grenade_update(g, GRENADE_STEP));
    EXPECT_EQ(before.x, grenade_position(g).x);  // stays where it was this step
    EXPECT_EQ(before.y, grenade_position(g).y);
    const float vz = 0.5f + GRENADE_STEP;
    EXPECT_FLOAT_EQ(vz * 0.36f, grenade_velocity(g).y);  // map z reversed: upward in game y
    EXPECT_FLOAT_EQ(0.05f * 0.36f, grenade_velocity(g).x);
}

TEST_F(Effects, DiagonalBounceReversalRules) {
    struct Case {
        bool  y_side_blocked;  // (d.x, c.y, c.z): the cell reached by the y movement alone
        bool  x_side_blocked;  // (c.x, d.y, c.z): reached by the x movement alone
        float want_vx, want_vy;  // signs after the bounce (map x and y)
    };
    const Case cases[] = {
        {false, false, -1, 1},
        {false, true, -1, 1},
        {true, false, 1, -1},
        {true, true, 1, 1},
    };
    for (const Case& c : cases) {
        map_init();
        entitylist_clear(grenade_list);
        solid_map(101, 101, 30);
        if (c.y_side_blocked)
            solid_map(100, 101, 30);
        if (c.x_side_blocked)
            solid_map(101, 100, 30);
        Grenade*    g = add_grenade({100.9f, 100.9f, 30.5f}, {0.5f, 0.5f, 0.0f});
        const Vec3f before = grenade_position(g);
        grenade_update(g, GRENADE_STEP);
        EXPECT_EQ(before.x, grenade_position(g).x);
        EXPECT_EQ(before.z, grenade_position(g).z);
        EXPECT_FLOAT_EQ(c.want_vx * 0.5f * 0.36f, grenade_velocity(g).x) << c.y_side_blocked << c.x_side_blocked;
        EXPECT_FLOAT_EQ(c.want_vy * 0.5f * 0.36f, grenade_velocity(g).z) << c.y_side_blocked << c.x_side_blocked;
        EXPECT_FLOAT_EQ(-GRENADE_STEP * 0.36f, grenade_velocity(g).y);  // the vertical part is not reversed
    }
}

TEST_F(Effects, ClipCellEdgesOfTheWorld) {
    EXPECT_FALSE(grenade_clip_cell(10, 10, -1));
    EXPECT_TRUE(grenade_clip_cell(10, 10, 64));
    EXPECT_FALSE(grenade_clip_cell(10, 10, 63));  // the water layer reads as 62
    solid_map(511, 0, 40);
    EXPECT_TRUE(grenade_clip_cell(-1, 512, 40));  // wraps around the map edges
    EXPECT_FALSE(grenade_clip_cell(-1, 511, 40));
}

// The shared flight (the practice server's too) on a map of its own: the client's grenade,
// given the same start, flies the same steps bit for bit; far outside the map the cell test
// wraps as near it does.
TEST_F(Effects, SharedFlightIsTheClientsGrenadeStepForStep) {
    for (int x = 90; x < 120; x++)
        for (int y = 90; y < 120; y++)
            solid_map(x, y, 58);  // the floor it lands on
    Grenade* g = add_grenade({100.5f, 100.5f, 50.5f}, {0.05f, 0.02f, 0.4f});
    static VoxelMap* map = &map_current;
    GrenadeFlight flight = g->flight;
    for (int i = 0; i < 120; i++) {
        grenade_update(g, GRENADE_STEP);
        grenade_flight_step(&flight, GRENADE_STEP,
                            [](int32_t x, int32_t y, int32_t z) { return grenade_flight_blocked(map, x, y, z); });
        ASSERT_EQ(0, memcmp(&flight, &g->flight, sizeof(flight))) << "step " << i;
    }
    EXPECT_GT(flight.position.z, 57.0f);  // down on the floor
    EXPECT_LT(flight.position.z, 58.0f);
    solid_map(424, 20, 40);
    EXPECT_TRUE(grenade_flight_blocked(&map_current, 424 - 2 * 512, 20 + 3 * 512, 40));
    EXPECT_FALSE(grenade_flight_blocked(&map_current, 423 - 2 * 512, 20, 40));
}

TEST_F(Effects, FuseZeroExplodesAtFirstStepAfterCreation) {
    add_grenade({100.5f, 100.5f, 30.5f}, {0, 0, 0}, 0.0f);
    grenades_update(GRENADE_STEP);  // the clock has not moved: 0 is not past 0
    EXPECT_EQ(1u, entitylist_size(grenade_list));
    const float y = grenade_position(&grenade_list.storage[0]).y;
    test_now += 0.001f;
    grenades_update(GRENADE_STEP);
    EXPECT_EQ(0u, entitylist_size(grenade_list));
    ASSERT_EQ(64u, entitylist_size(particle_list));
    for (uint32_t i = 0; i < particle_list.count; i++) {
        const Particle& p = particle_list.storage[i];
        EXPECT_EQ(0x00505050u, p.colour);
        EXPECT_EQ(PARTICLE_CUBE, p.kind);
        EXPECT_GE(p.size, 0.1f);
        EXPECT_LE(p.size, 0.5f);
        EXPECT_FLOAT_EQ(y + 1.5f, p.position[1]);
        // A random direction scaled by 20, 30, 20.
        const float x = p.velocity[0] / 20.0f, y = p.velocity[1] / 30.0f, z = p.velocity[2] / 20.0f;
        EXPECT_NEAR(1.0f, x * x + y * y + z * z, 1e-4f);
    }
}

TEST_F(Effects, WaterExplosionThrowsTheColumnsWaterColour) {
    solid_map(100, 100, 63, 0x00FF2010);  // map order: blue 0x10, green 0x20, red 0xFF
    add_grenade({100.5f, 100.5f, 62.5f}, {0, 0, 0}, 0.0f);
    test_now += 0.01f;
    grenades_update(GRENADE_STEP);
    ASSERT_EQ(64u, entitylist_size(particle_list));
    EXPECT_EQ(0x001020FFu, particle_list.storage[0].colour);
}

// ---------------------------------------------------------------------------
// Tracers
// ---------------------------------------------------------------------------
TEST_F(Effects, TracerWithoutTargetVanishesAfterHalfSecond) {
    tracer_create(0, {100.5f, 40.5f, 100.5f}, {0, 0, 8});
    ASSERT_EQ(1u, entitylist_size(tracer_list));
    const Tracer t = tracer_list.storage[0];
    EXPECT_EQ(SHOT_NOTHING, t.path.kind);
    EXPECT_FLOAT_EQ(102.5f, t.start.z);  // two blocks ahead
    for (int i = 0; i < 30; i++) {
        test_now += 1.0f / 60.0f;
        tracers_update(1.0f / 60.0f);
    }
    EXPECT_EQ(1u, entitylist_size(tracer_list));
    test_now += 1.0f / 60.0f;
    tracers_update(1.0f / 60.0f);
    EXPECT_EQ(0u, entitylist_size(tracer_list));
}

TEST_F(Effects, TracerEndsWhenItPassesWhatItHit) {
    for (int y = 39; y <= 42; y++)
        solid_map(122, 100, 63 - y);  // a wall across x = 122, game y 39..42
    tracer_create(1, {100.5f, 40.5f, 100.5f}, {8, 0, 0});
    ASSERT_EQ(1u, entitylist_size(tracer_list));
    EXPECT_EQ(SHOT_BLOCK, tracer_list.storage[0].path.kind);
    EXPECT_FLOAT_EQ(19.5f, tracer_list.storage[0].path.distance);
    // 256 blocks per second: 4.27 per step; past 19.5 after the fifth move.
    for (int i = 0; i < 5; i++)
        tracers_update(1.0f / 60.0f);
    EXPECT_EQ(1u, entitylist_size(tracer_list));
    tracers_update(1.0f / 60.0f);
    EXPECT_EQ(0u, entitylist_size(tracer_list));
}

// ---------------------------------------------------------------------------
// Particles
// ---------------------------------------------------------------------------
// Particles first .. first + count - 1 are cubes made now at from, flying at speed, with
// edges in min_size .. max_size and the colour.
static void expect_cubes(uint32_t first, uint32_t count, const float from[3], float speed, float min_size, float max_size,
                         uint32_t colour) {
    for (uint32_t i = first; i < first + count; i++) {
        const Particle& p = particle_list.storage[i];
        EXPECT_NEAR(speed, std::sqrt(p.velocity[0] * p.velocity[0] + p.velocity[1] * p.velocity[1] + p.velocity[2] * p.velocity[2]),
                    1e-4f) << i;
        EXPECT_GE(p.size, min_size) << i;
        EXPECT_LE(p.size, max_size) << i;
        EXPECT_EQ(PARTICLE_CUBE, p.kind) << i;
        EXPECT_EQ(colour, p.colour) << i;
        EXPECT_EQ(test_now, p.created) << i;
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(from[k], p.position[k]) << i;
    }
}

TEST_F(Effects, BurstsAndChipsHaveTheirCountsSpeedsAndSizes) {
    const float at[3] = {10.5f, 5.5f, 10.5f};
    particle_burst(PARTICLE_BLOOD_COLOR, at, 3.5f, 0.4f);
    particle_block_hit(0x00123456, at);
    ASSERT_EQ(12u, entitylist_size(particle_list));
    expect_cubes(0, 8, at, 3.5f, 0.1f, 0.4f, PARTICLE_BLOOD_COLOR);
    expect_cubes(8, 4, at, 2.5f, 0.1f, 0.25f, 0x00123456u);
}

TEST_F(Effects, EachBlockOfABrokenGroupBecomesTwoDebrisCubes) {
    const float at[3] = {10.5f, 5.5f, 10.5f};
    particle_debris(0x00336699, at);
    ASSERT_EQ(2u, entitylist_size(particle_list));
    expect_cubes(0, 2, at, 2.5f, 0.25f, 0.4f, 0x00336699u);
}

TEST_F(Effects, CasingLeavesTheGunAlongItsEjectDirection) {
    Player& pl = players[4];
    pl.connected = pl.alive = 1;
    pl.weapon = WEAPON_SHOTGUN;
    pl.tool = TOOL_GUN;
    pl.position = pl.eye = {1, 2, 3};
    pl.facing = pl.facing_smooth = {0, 0, 1};
    pose_update(clock_now());  // where the gun is this frame
    const PlayerPose* gun = pose_of(4);
    particle_casing(4);
    ASSERT_EQ(1u, entitylist_size(particle_list));
    const Particle& p = particle_list.storage[0];
    EXPECT_EQ(WEAPON_SHOTGUN, p.kind);
    EXPECT_EQ(gun->eject_point.y, p.position[1]);
    EXPECT_EQ(gun->eject_dir.y * 3.5f, p.velocity[1]);
    EXPECT_EQ(1.0f, p.orientation[2]);
    EXPECT_EQ(0.1f, p.size);
    EXPECT_EQ(PARTICLE_CASING_COLOR, p.colour);
}

TEST_F(Effects, ParticleOnSolidGetsNoGravityAndFreeOneFalls) {
    add_particle(10.5f, 1.05f, 10.5f, 0, 0, 0, 0.1f);  // resting on the floor (y 0)
    add_particle(20.5f, 30.5f, 20.5f, 0, 0, 0, 0.1f);  // in the air
    const float s = 1.0f / 60.0f;
    particles_update(s);
    EXPECT_EQ(1.05f, particle_list.storage[0].position[1]);
    EXPECT_EQ(0.0f, particle_list.storage[0].velocity[1]);
    // Air: velocity y += -32 s, then the air damping; the move uses the undamped value.
    const float g = -32.0f * s;
    const float k = s * (0.413432f * s - 0.916185f) + 1.0f;
    EXPECT_FLOAT_EQ(30.5f + g * s, particle_list.storage[1].position[1]);
    EXPECT_FLOAT_EQ(g * k, particle_list.storage[1].velocity[1]);
}

// Particles born where a hostile server put a player or a grenade, or sped beyond any
// map: they step without an undefined conversion, fall or rest as the map's edge makes
// them, and go when their time is up.
TEST_F(Effects, ParticlesAtNumbersNoCellHoldsStepAndExpire) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float wild[] = {nan, inf, -inf, 1e30f, -1e30f, -2147483904.0f, 2147483648.0f};
    for (float w : wild) {
        add_particle(w, 30.5f, 20.5f, 0, 0, 0);
        add_particle(20.5f, w, 20.5f, 0, 0, 0);
        add_particle(20.5f, 30.5f, w, 0, 0, 0);
        add_particle(20.5f, 30.5f, 20.5f, w, w, w);
    }
    const size_t count = entitylist_size(particle_list);
    const float  s = 1.0f / 60.0f;
    for (int i = 0; i < 30; i++) {
        test_now += s;
        particles_update(s);
    }
    EXPECT_EQ(count, entitylist_size(particle_list));
    for (int i = 0; i < 120; i++) {
        test_now += s;
        particles_update(s);
    }
    EXPECT_EQ(0u, entitylist_size(particle_list));
}

TEST_F(Effects, CollisionBouncesTheAxisAndStopsSlowComponents) {
    solid_map(31, 40, 63 - 20);  // a wall cell at game (31, 20, 40)
    add_particle(30.9f, 20.5f, 40.5f, 6.0f, 0.0f, 0.05f, 0.3f);
    const float s = 1.0f / 60.0f;
    particles_update(s);
    const Particle& p = particle_list.storage[0];
    const float     k = s * (2.55114f * s - 2.30093f) + 0.999991f;
    EXPECT_EQ(30.9f, p.position[0]);                 // the colliding axis does not move
    EXPECT_FLOAT_EQ(6.0f * -0.6f * k, p.velocity[0]);
    EXPECT_EQ(0.0f, p.velocity[2]);                  // 0.05 * k is below 0.1: stopped
}

TEST_F(Effects, CubeSettlingOnTheGroundComesToRest) {
    // Just above the floor, sinking slowly and creeping sideways.
    add_particle(60.5f, 1.001f, 60.5f, 0.05f, -0.1f, 0.08f, 0.3f);
    const float s = 1.0f / 60.0f;
    particles_update(s);
    ASSERT_EQ(1u, entitylist_size(particle_list));
    const Particle rest = particle_list.storage[0];
    EXPECT_EQ(0.0f, rest.velocity[0]);
    EXPECT_EQ(0.0f, rest.velocity[1]);
    EXPECT_EQ(0.0f, rest.velocity[2]);
    EXPECT_EQ(1.001f, rest.position[1]);  // the colliding axis did not move
    for (int i = 0; i < 60; i++) {
        test_now += s;
        particles_update(s);
    }
    const Particle later = particle_list.storage[0];
    EXPECT_EQ(rest.position[0], later.position[0]);
    EXPECT_EQ(rest.position[1], later.position[1]);
    EXPECT_EQ(rest.position[2], later.position[2]);
    EXPECT_EQ(0.0f, later.velocity[1]);
}

TEST_F(Effects, ParticlesShrinkAwayWithinTwoSeconds) {
    add_particle(20.5f, 30.5f, 20.5f, 0, 0, 0, 0.1f);  // a casing-sized cube: 1.8 s
    add_particle(25.5f, 30.5f, 25.5f, 0, 0, 0, 0.5f);  // the largest: about 1.96 s
    test_now += 1.79f;
    particles_update(0.001f);
    EXPECT_EQ(2u, entitylist_size(particle_list));
    test_now += 0.02f;
    particles_update(0.001f);
    EXPECT_EQ(1u, entitylist_size(particle_list));
    test_now += 0.17f;
    particles_update(0.001f);
    EXPECT_EQ(0u, entitylist_size(particle_list));
}

// ---------------------------------------------------------------------------
// Main-loop steps
// ---------------------------------------------------------------------------
TEST_F(Effects, FixedStepMovesPlayersAndGrenadesVariableStepMovesEffects) {
    Player& pl = players[2];
    pl.connected = pl.alive = 1;
    pl.position = pl.eye = {200.5f, 30.0f, 200.5f};
    pl.facing = {1, 0, 0};
    pl.airborne = 1;
    Player& dead = players[8];
    dead.connected = 1;
    dead.position = {210.5f, 30.0f, 210.5f};
    add_grenade({100.5f, 100.5f, 20.5f}, {0, 0, 0});
    add_particle(20.5f, 30.5f, 20.5f, 0, 0, 0, 0.2f);
    tracer_create(0, {100.5f, 40.5f, 100.5f}, {0, 0, 8});
    const float tracer_z = tracer_list.storage[0].position.z;

    gameplay_fixed_step();
    EXPECT_LT(pl.position.y, 30.0f);
    EXPECT_LT(dead.position.y, 30.0f);
    EXPECT_LT(grenade_position(&grenade_list.storage[0]).y, 63.0f - 20.5f);
    EXPECT_EQ(30.5f, particle_list.storage[0].position[1]);

    gameplay_variable_step(1.0f / 60.0f);
    EXPECT_LT(particle_list.storage[0].position[1], 30.5f);
    EXPECT_GT(tracer_list.storage[0].position.z, tracer_z);
}
