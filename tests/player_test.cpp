// Player movement against reference trajectories that tests/player_physics_ref.py works out
// from the movement rules alone (every operation rounded to a 32-bit float), compared step by
// step to the bit; plus the corpse fall, the clip rules and the facing smoothing.
#include "game/player.h"

#include "game/gameplay.h"

#include "base/clock.h"
#include "game/camera.h"
#include "game/game_state.h"
#include "world/map.h"
#include "game/weapon.h"
#include "test_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {


// A block of map cells filled solid for a scenario. Both corners belong to it, so x 230 to 290 is
// 61 cells. The third axis is the map's z, which grows downward, unlike game y: a larger z is a
// lower cell.
struct Box {
    int x0, y0, z0, x1, y1, z1;  // map cells, inclusive
};

// Input held during one 1/60 second tick. Only the four direction keys travel in keys; the other
// actions are separate flags, which simulate folds into the command's key bits.
struct Step {
    uint8_t keys = 0;  // bits 0-3
    bool    crouch = false, jump = false, sneak = false, sprint = false;
};

// Everything both sides need to start from the same state: to_json hands it to the script and
// simulate to the game. With airborne at 1 by default, a scenario starts with a fall, so most
// tests put 20 idle steps first to let the player settle.
struct Scenario {
    std::vector<Box>  boxes;
    Vec3f             position;  // game coordinates
    Vec3f             velocity = {0, 0, 0};
    Vec3f             facing = {1, 0, 0};
    uint8_t           airborne = 1;
    std::vector<Step> steps;
};

// State after one step. Floats are kept as raw bits so that equality means the same bit pattern,
// which also tells 0.0 from -0.0. Index 1 is position y, 4 is eye y and 6 is velocity x; the tests
// use these numbers with row_f.
struct Row {
    uint32_t bits[9];  // position, eye, velocity
    int      airborne, in_water, events, crouched;
};

// Copying the bytes avoids the undefined behaviour of reading a float through an integer pointer.
uint32_t float_bits(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}
float bits_float(uint32_t u) {
    float f;
    memcpy(&f, &u, 4);
    return f;
}

void add_steps(std::vector<Step>* steps, int n, Step s) { steps->insert(steps->end(), n, s); }

std::string to_json(const Scenario& s) {
    char        buf[256];
    std::string j = "{\"boxes\": [";
    for (size_t i = 0; i < s.boxes.size(); i++) {
        const Box& b = s.boxes[i];
        snprintf(buf, sizeof(buf), "%s[%d,%d,%d,%d,%d,%d]", i ? "," : "", b.x0, b.y0, b.z0, b.x1, b.y1, b.z1);
        j += buf;
    }
    // Nine significant digits are enough for a 32-bit float to survive the trip through decimal
    // text unchanged; fewer would start the script from a slightly different state and break the
    // bitwise comparison. The t0 of 10.0 must match the start time in simulate.
    snprintf(buf, sizeof(buf),
             "], \"start\": {\"position\": [%.9g,%.9g,%.9g], \"velocity\": [%.9g,%.9g,%.9g], "
             "\"facing\": [%.9g,%.9g,%.9g], \"airborne\": %d}, \"t0\": 10.0, \"steps\": [",
             s.position.x, s.position.y, s.position.z, s.velocity.x, s.velocity.y, s.velocity.z, s.facing.x,
             s.facing.y, s.facing.z, s.airborne);
    j += buf;
    for (size_t i = 0; i < s.steps.size(); i++) {
        const Step& t = s.steps[i];
        snprintf(buf, sizeof(buf), "%s{\"keys\":%d,\"crouch\":%d,\"jump\":%d,\"sneak\":%d,\"sprint\":%d}", i ? "," : "",
                 t.keys, t.crouch, t.jump, t.sneak, t.sprint);
        j += buf;
    }
    return j + "]}";
}

// Works by writing the scenario to a temporary file, feeding that to the Python script's standard
// input and parsing one output line of 13 fields per step: nine hexadecimal float patterns, then
// four integers. The checks are EXPECTs, so a failure is recorded and the rows read so far are
// still returned; expect_same then stops on the size mismatch.
std::vector<Row> reference(const Scenario& s) {
    // Must be a writable array, because mkstemp replaces the X characters in place with the name
    // it chose.
    char path[] = "/tmp/player_scenario_XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    const std::string json = to_json(s);
    EXPECT_EQ((ssize_t)json.size(), write(fd, json.data(), json.size()));
    close(fd);
    const std::string cmd = std::string("python3 ") + TEST_SOURCE_DIR "/tests/player_physics_ref.py < " + path;
    FILE*             p = popen(cmd.c_str(), "r");
    std::vector<Row>  rows;
    char              line[512];
    while (p && fgets(line, sizeof(line), p)) {
        Row r;
        const int n = sscanf(line, "%x %x %x %x %x %x %x %x %x %d %d %d %d", &r.bits[0], &r.bits[1], &r.bits[2],
                             &r.bits[3], &r.bits[4], &r.bits[5], &r.bits[6], &r.bits[7], &r.bits[8], &r.airborne,
                             &r.in_water, &r.events, &r.crouched);
        EXPECT_EQ(13, n) << line;
        rows.push_back(r);
    }
    // pclose waits for the script and yields its exit status, so a script that prints rows and
    // then fails is caught too. A failed popen counts as -1. The file is removed only after this,
    // when the script no longer needs it.
    EXPECT_EQ(0, p ? pclose(p) : -1);
    unlink(path);
    EXPECT_EQ(s.steps.size(), rows.size()) << "the reference script failed";
    return rows;
}

// Starts from what map_init leaves, so no blocks carry over from an earlier scenario. The
// exclusive lock covers all the writes; boxes may overlap, since every cell gets the same colour.
void map_fill(const std::vector<Box>& boxes) {
    map_init();
    std::unique_lock<std::shared_mutex> lock(map_lock);
    for (const Box& b : boxes)
        for (int x = b.x0; x <= b.x1; x++)
            for (int y = b.y0; y <= b.y1; y++)
                for (int z = b.z0; z <= b.z1; z++)
                    voxel_map_set(&map_current, x, y, z, 0x808080);
}

// Runs the scenario through the local control step and player_move as the game step does at
// 60 frames per second. The local control also blends the camera's direction into facing;
// that is a drawing concern, so the scenario's facing is put back before each move.
std::vector<Row> simulate(const Scenario& s) {
    map_fill(s.boxes);
    clock_set_source(test_clock);
    local_player_id = 3;
    // The players array and local_player are globals shared by all tests in the process, so both
    // are reset here before the scenario's start state is written.
    local_player = {};
    local_player.blocks = 50;
    local_player.ammo = 10;
    Player& pl = players[3];
    pl = Player{};
    pl.connected = pl.alive = 1;
    pl.tool = TOOL_SPADE;
    pl.position = pl.eye = s.position;
    pl.velocity = s.velocity;
    pl.facing = pl.facing_smooth = s.facing;
    pl.airborne = s.airborne;
    camera.mode = CAMERA_FIRST_PERSON;

    std::vector<Row> rows;
    for (size_t i = 0; i < s.steps.size(); i++) {
        // Computed from the step index instead of adding 1/60 each time, so rounding does not pile
        // up: step 30 is 10.5. The clock is set before the control step and the move, so both see
        // the same time.
        test_now = (float)(10.0 + (double)i / 60.0);
        const Step&        t = s.steps[i];
        GameCommand in;
        // The mask keeps stray bits in keys from acting as crouch, jump, sneak or sprint; those
        // come from their own flags alone.
        in.keys = (uint8_t)((t.keys & (INPUT_FORWARD | INPUT_BACKWARD | INPUT_LEFT | INPUT_RIGHT)) |
                            (t.crouch ? INPUT_CROUCH : 0) | (t.jump ? INPUT_JUMP : 0) | (t.sneak ? INPUT_SNEAK : 0) |
                            (t.sprint ? INPUT_SPRINT : 0));
        // Has to come before player_move: this call turns the command into the player's input_keys
        // and jump request, which the move of the same step works with.
        gameplay_control_step((float)PHYSICS_TICK, &in);
        pl.facing = s.facing;
        const PlayerMoveResult res = player_move(3, true);
        Row                    r;
        const Vec3f v[3] = {pl.position, pl.eye, pl.velocity};
        for (int k = 0; k < 3; k++) {
            r.bits[k * 3 + 0] = float_bits(v[k].x);
            r.bits[k * 3 + 1] = float_bits(v[k].y);
            r.bits[k * 3 + 2] = float_bits(v[k].z);
        }
        r.airborne = pl.airborne;
        r.in_water = pl.in_water;
        r.events = (int)res.events;
        // Read back from the player after the move, not from the step's input: under a low ceiling
        // the bit stays set although the key has been released.
        r.crouched = (pl.input_keys & INPUT_CROUCH) ? 1 : 0;
        rows.push_back(r);
    }
    return rows;
}

// Stops at the first difference, because each step builds on the one before and later mismatches
// would only repeat the first. ASSERT leaves this function only, so the calling test still goes on
// to its own checks.
void expect_same(const std::vector<Row>& want, const std::vector<Row>& got) {
    ASSERT_EQ(want.size(), got.size());
    static const char* const NAMES[9] = {"pos.x", "pos.y", "pos.z", "eye.x", "eye.y", "eye.z", "vel.x", "vel.y", "vel.z"};
    for (size_t i = 0; i < want.size(); i++) {
        for (int k = 0; k < 9; k++)
            ASSERT_EQ(want[i].bits[k], got[i].bits[k])
                << "step " << i << " " << NAMES[k] << ": want " << bits_float(want[i].bits[k]) << " got "
                << bits_float(got[i].bits[k]);
        ASSERT_EQ(want[i].airborne, got[i].airborne) << "step " << i;
        ASSERT_EQ(want[i].in_water, got[i].in_water) << "step " << i;
        ASSERT_EQ(want[i].events, got[i].events) << "step " << i;
        ASSERT_EQ(want[i].crouched, got[i].crouched) << "step " << i;
    }
}

float row_f(const Row& r, int k) { return bits_float(r.bits[k]); }

// Ground: the single layer at map z = 50 (game y = 13) around the start.
const Box GROUND = {230, 230, 50, 290, 290, 50};
// Standing at rest on it the feet probe reaches z + 2.25; start a little above and settle.
const Vec3f ON_GROUND = {256.5f, 15.9f, 256.5f};

// Returns the reference rows, not the game's. The checks in the tests therefore confirm that the
// reference itself behaves as expected, while expect_same ties the game to it.
std::vector<Row> run_both(const Scenario& s) {
    const std::vector<Row> want = reference(s);
    const std::vector<Row> got = simulate(s);
    expect_same(want, got);
    return want;
}

}  // namespace

// Rows 0 to 19 are the settling, row 20 is the jump and rows 21 to 80 the flight and landing.
TEST(PlayerMove, StandingJumpApexAndLanding) {
    Scenario s;
    s.boxes = {GROUND};
    s.position = ON_GROUND;
    add_steps(&s.steps, 20, {});
    Step jump;
    jump.jump = true;
    s.steps.push_back(jump);
    add_steps(&s.steps, 60, {});
    const std::vector<Row> rows = run_both(s);

    // Settled on the ground before the jump.
    ASSERT_EQ(0, rows[19].airborne);
    const float ground_y = row_f(rows[19], 1);
    EXPECT_TRUE(rows[20].events & PLAYER_EVENT_JUMP);
    // Apex and the landing step from the reference.
    float apex = ground_y;
    int   landing = -1;
    // The jump step itself is excluded from the landing search, so only a later return to airborne
    // 0 counts.
    for (size_t i = 20; i < rows.size(); i++) {
        apex = std::max(apex, row_f(rows[i], 1));
        if (landing < 0 && i > 20 && rows[i].airborne == 0)
            landing = (int)i;
    }
    // High enough to get onto one block, too low for two.
    EXPECT_GT(apex - ground_y, 1.2f);
    EXPECT_LT(apex - ground_y, 2.0f);
    // Together the bounds allow 21 to 49 steps in the air, about 0.35 to 0.82 seconds.
    EXPECT_GT(landing - 20, 20);
    EXPECT_LT(landing - 20, 50);
    // Back on the ground at the starting height, falling at about the jump's speed: the landing
    // sound plays (not the hurt one) at the landing step and at no other.
    EXPECT_NEAR(ground_y, row_f(rows[landing], 1), 0.3f);
    // Starts at row 0, so the short drop while settling must make no landing sound either.
    for (size_t i = 0; i < rows.size(); i++)
        EXPECT_EQ((int)i == landing ? (uint32_t)PLAYER_EVENT_LAND : 0u,
                  rows[i].events & (PLAYER_EVENT_LAND | PLAYER_EVENT_FALLHURT)) << i;
}

TEST(PlayerMove, WalkingClimbsOneBlockStepWithEyeRisingOverQuarterSecond) {
    Scenario s;
    // The second box lies one cell above the ground from x 259 on. The player starts at x 256.5
    // facing +x, so walking forward runs into its edge.
    s.boxes = {GROUND, {259, 230, 49, 290, 290, 49}};
    s.position = ON_GROUND;
    add_steps(&s.steps, 20, {});
    Step walk;
    walk.keys = INPUT_FORWARD;
    add_steps(&s.steps, 90, walk);
    const std::vector<Row> rows = run_both(s);

    int climb = -1;
    for (size_t i = 0; i < rows.size(); i++)
        if (rows[i].events & PLAYER_EVENT_CLIMB) {
            EXPECT_EQ(-1, climb) << "one climb only";
            climb = (int)i;
        }
    ASSERT_GT(climb, 20);
    const Row& before = rows[climb - 1];
    const Row& at = rows[climb];
    // The body goes up a whole block within a single step; only the eye is smoothed.
    EXPECT_FLOAT_EQ(row_f(before, 1) + 1.0f, row_f(at, 1));
    EXPECT_NEAR(row_f(before, 6) * 0.5f, row_f(at, 6), 0.02f);  // horizontal speed halves
    // The eye starts at the old height and catches up over 15 steps.
    EXPECT_NEAR(row_f(at, 1) - 1.0f, row_f(at, 4), 1e-4f);
    // 15 steps at 60 per second are the quarter second. The eye must stay below the body
    // throughout and may dip by at most 0.02 between steps. Equality is checked at step 16, just
    // past the end.
    for (int k = 1; k < 15; k++) {
        const Row& r = rows[climb + k];
        EXPECT_LT(row_f(r, 4), row_f(r, 1)) << k;
        EXPECT_GT(row_f(r, 4), row_f(rows[climb + k - 1], 4) - 0.02f) << k;
    }
    EXPECT_FLOAT_EQ(row_f(rows[climb + 16], 1), row_f(rows[climb + 16], 4));
}

TEST(PlayerMove, SprintingIntoStepStopsWithoutClimbing) {
    Scenario s;
    // Same map as the walking test, so sprint is the only difference that can prevent the climb.
    s.boxes = {GROUND, {259, 230, 49, 290, 290, 49}};
    s.position = ON_GROUND;
    add_steps(&s.steps, 20, {});
    Step run;
    run.keys = INPUT_FORWARD;
    run.sprint = true;
    add_steps(&s.steps, 60, run);
    const std::vector<Row> rows = run_both(s);
    for (const Row& r : rows)
        EXPECT_FALSE(r.events & PLAYER_EVENT_CLIMB);
    const Row& last = rows.back();
    // Compares the bit pattern, so the velocity has to be exactly +0.0; a tiny remainder or -0.0
    // would fail.
    EXPECT_EQ(0u, last.bits[6]);                       // x velocity 0 against the step
    // The body reaches 0.45 to each side of its centre, so against a wall at 259 the centre can
    // come no further than about 258.55.
    EXPECT_LT(row_f(last, 0), 259.0f - 0.45f + 0.01f);  // the box stops at the wall
    EXPECT_GT(row_f(last, 0), 258.0f);
}

TEST(PlayerMove, FallsOfThreeAndTenBlocksLandWithTheirSounds) {
    struct Case {
        float    height;
        uint32_t sound;
    };
    for (const Case c : {Case{3.0f, PLAYER_EVENT_LAND}, Case{10.0f, PLAYER_EVENT_FALLHURT}}) {
        Scenario s;
        s.boxes = {GROUND};
        // The height is added to a start that is already slightly above rest, so the real drop is
        // a little longer than 3 or 10 blocks.
        s.position = {ON_GROUND.x, ON_GROUND.y + c.height, ON_GROUND.z};
        add_steps(&s.steps, 90, {});
        const std::vector<Row> rows = run_both(s);
        int landed = -1;
        // Landing in water is in the mask as well, so such a landing is not overlooked: it would
        // then fail the comparison with the expected sound.
        for (size_t i = 0; i < rows.size(); i++)
            if (rows[i].events & (PLAYER_EVENT_LAND | PLAYER_EVENT_FALLHURT | PLAYER_EVENT_WATERLAND)) {
                EXPECT_EQ(-1, landed);
                landed = (int)i;
                // Comparing both bits at once demands the expected sound and also rules out the
                // other one.
                EXPECT_EQ(c.sound, rows[i].events & (PLAYER_EVENT_LAND | PLAYER_EVENT_FALLHURT)) << c.height;
                EXPECT_EQ(0, rows[i].airborne);
            }
        EXPECT_GT(landed, 0) << c.height;
    }
}

// No boxes are given, so the player falls through the empty map to its bottom layer. The 60 idle
// steps leave time to land before the jump in row 60.
TEST(PlayerMove, LandingInTheWaterLayerSetsInWaterAndJumpsSplash) {
    Scenario s;
    s.position = {256.5f, 8.0f, 256.5f};
    add_steps(&s.steps, 60, {});
    Step jump;
    jump.jump = true;
    s.steps.push_back(jump);
    add_steps(&s.steps, 5, {});
    const std::vector<Row> rows = run_both(s);
    EXPECT_EQ(1, rows[59].in_water);
    EXPECT_EQ(0, rows[59].airborne);
    // Map z is 63 minus game y, so y below 2 means the body is deeper than map z 61.
    EXPECT_LT(row_f(rows[59], 1), 63.0f - 61.0f);
    bool splash = false;
    for (const Row& r : rows)
        splash |= (r.events & PLAYER_EVENT_WATERLAND) != 0;
    EXPECT_TRUE(splash);
    EXPECT_TRUE(rows[60].events & PLAYER_EVENT_WATERJUMP);
}

// Rows 20 to 24 crouch on the spot, rows 25 to 84 move forward crouched, and from row 85 the
// crouch key is released while walking on.
TEST(PlayerMove, CrouchedUnderCeilingStaysCrouchedUntilFree) {
    Scenario s;
    // Two free cells (map z 48 and 49) under a ceiling at z 47 from x 258 to 262.
    s.boxes = {GROUND, {258, 230, 47, 262, 290, 47}};
    s.position = ON_GROUND;
    add_steps(&s.steps, 20, {});
    Step crouch;
    crouch.crouch = true;
    add_steps(&s.steps, 5, crouch);
    crouch.keys = INPUT_FORWARD;
    add_steps(&s.steps, 60, crouch);
    Step walk;
    walk.keys = INPUT_FORWARD;
    add_steps(&s.steps, 200, walk);
    const std::vector<Row> rows = run_both(s);

    EXPECT_EQ(0, rows[19].crouched);
    EXPECT_EQ(1, rows[20].crouched);
    // On the ground, crouching lowers the position by 0.9 in the very step the key goes down;
    // standing up gives the same 0.9 back.
    EXPECT_NEAR(row_f(rows[19], 1) - 0.9f, row_f(rows[20], 1), 1e-4f);
    // Released under the ceiling: still crouched there.
    ASSERT_GT(row_f(rows[85], 0) + 0.45f, 258.0f);
    EXPECT_EQ(1, rows[85].crouched);
    int stood = -1;
    for (size_t i = 85; i < rows.size(); i++)
        if (!rows[i].crouched) {
            stood = (int)i;
            break;
        }
    ASSERT_GT(stood, 85);
    // It stands only once the whole box has left the ceiling.
    EXPECT_GE(row_f(rows[stood], 0) - 0.45f, 263.0f);
    // One step earlier the trailing edge was still at or near the ceiling's end, so standing up is
    // not delayed either. The ceiling's last cell is 262, which ends at 263.
    EXPECT_LT(row_f(rows[stood - 1], 0) - 0.45f, 263.0f + 0.1f);
    EXPECT_NEAR(row_f(rows[stood - 1], 1) + 0.9f, row_f(rows[stood], 1), 0.01f);
}

TEST(PlayerMove, DiagonalStrafeAndSneakFollowReference) {
    Scenario s;
    s.boxes = {GROUND};
    s.position = ON_GROUND;
    // Points between the axes and downward, so both horizontal components and the pitch enter the
    // movement. There are no checks of its own here: the bitwise comparison in run_both is the
    // whole test.
    s.facing = {0.6f, -0.28f, 0.75f};
    add_steps(&s.steps, 20, {});
    Step a;
    a.keys = INPUT_FORWARD | INPUT_LEFT;
    add_steps(&s.steps, 30, a);
    a.keys = INPUT_BACKWARD | INPUT_RIGHT;
    a.sneak = true;
    add_steps(&s.steps, 30, a);
    Step r;
    r.keys = INPUT_RIGHT;
    r.sprint = true;
    add_steps(&s.steps, 30, r);
    run_both(s);
}

// The arguments are map coordinates with z downward. Beyond the sides counts as solid, above the
// top as open, and z 64 and below as solid.
TEST(PlayerClipPoint, EdgesOfTheWorld) {
    map_init();
    EXPECT_TRUE(player_clip_point(-0.01f, 10, 10));
    EXPECT_TRUE(player_clip_point(512.0f, 10, 10));
    EXPECT_TRUE(player_clip_point(10, 512.0f, 10));
    EXPECT_FALSE(player_clip_point(10, 10, -0.5f));
    EXPECT_FALSE(player_clip_point(10, 10, 30));
    EXPECT_FALSE(player_clip_point(10, 10, 63.5f));  // the water layer reads as the one above
    EXPECT_TRUE(player_clip_point(10, 10, 64.0f));
    {
        // The inner block releases the lock before the next probes run. Filling the cell at z 62
        // makes z 63.2 solid as well, since that layer takes its answer from the one above.
        std::unique_lock<std::shared_mutex> lock(map_lock);
        voxel_map_set(&map_current, 10, 10, 62, 0x808080);
    }
    EXPECT_TRUE(player_clip_point(10.5f, 10.5f, 63.2f));
    EXPECT_TRUE(player_clip_point(10.5f, 10.5f, 62.0f));
}

TEST(PlayerCorpse, FallsAndBouncesWithReversedVerticalSpeed) {
    map_init();
    clock_set_source(test_clock);
    Player& pl = players[7];
    pl = Player{};
    pl.connected = 1;
    pl.position = {100.5f, 2.0f, 100.5f};
    pl.velocity = {0.1f, 0.0f, 0.0f};
    // Falls freely: velocity y -= 1/60 each step, position += velocity * 0.53333336.
    player_corpse_step(7);
    EXPECT_FLOAT_EQ(-0.016666668f, pl.velocity.y);
    // The position moves with the velocity already changed in this step: 2 - 0.016667 * 0.53333 is
    // about 1.99111.
    EXPECT_FLOAT_EQ(2.0f + -0.016666668f * 0.53333336f, pl.position.y);
    EXPECT_FLOAT_EQ(100.5f + 0.1f * 0.53333336f, pl.position.x);
    int bounced = 0;
    for (int i = 0; i < 200; i++) {
        const Vec3f v = pl.velocity;
        const Vec3f p = pl.position;
        player_corpse_step(7);
        // A step that hits something changes the velocity but leaves the position alone. With x
        // speed 0.1 a free step would move x, so an unchanged position identifies the bounce. By
        // these numbers step 15 would take y from about 1.067 to 0.933, so the vertical speed goes
        // from -0.25, this step's gravity included, to 0.09.
        if (pl.position.x == p.x && pl.position.y == p.y) {
            // Hit the floor (game y 0 .. 1): speed * 0.36, vertical part reversed.
            EXPECT_FLOAT_EQ((v.y - 0.016666668f) * -0.36f, pl.velocity.y);
            EXPECT_FLOAT_EQ(v.x * 0.36f, pl.velocity.x);
            bounced++;
            break;
        }
    }
    EXPECT_EQ(1, bounced);
    EXPECT_GT(pl.position.y, 1.0f);
}

// Old and new direction lie on different axes, so each component of the result shows one weight by
// itself. The weights are 0.9 and 0.1 raised to the step length times 60: a 1/120 second step
// gives about 0.949 and 0.316. They do not add up to 1, and the result is not normalized.
TEST(PlayerSmoothFacing, WeightsFollowTheStepLength) {
    local_player_id = 0;
    Player& pl = players[9];
    pl = Player{};
    pl.connected = 1;
    pl.facing = {0, 0, 1};
    pl.facing_smooth = {1, 0, 0};
    player_smooth_facing(1.0f / 120.0f);
    EXPECT_FLOAT_EQ((float)std::pow(0.9, 0.5), pl.facing_smooth.x);
    EXPECT_FLOAT_EQ((float)std::pow(0.1, 0.5), pl.facing_smooth.z);
    // The local player in first person (its own step smooths it) and free slots are left
    // alone; seen from outside, the local player is smoothed like the others.
    const int mode = camera.mode;
    camera.mode = CAMERA_FIRST_PERSON;
    players[0].connected = 1;
    players[0].facing_smooth = {1, 0, 0};
    players[0].facing = {0, 1, 0};
    player_smooth_facing(1.0f / 60.0f);
    EXPECT_EQ(1.0f, players[0].facing_smooth.x);
    camera.mode = CAMERA_SPECTATOR;
    player_smooth_facing(1.0f / 60.0f);
    EXPECT_FLOAT_EQ(0.9f, players[0].facing_smooth.x);
    camera.mode = mode;
}

TEST(PlayerLocalControl, KeysCameraFacingAndChatCapture) {
    map_init();
    clock_set_source(test_clock);
    test_now = 10.0f;
    local_player_id = 4;
    local_player = {};
    local_player.ammo = 10;
    Player& pl = players[4];
    pl = Player{};
    pl.tool = TOOL_GUN;
    pl.position = pl.eye = {100.5f, 20.0f, 100.5f};
    pl.velocity = {0.0f, -0.1f, 0.0f};
    pl.facing = pl.facing_smooth = {0, 0, 1};
    pl.airborne = 0;
    camera.yaw = 1.5707964f;  // looking along +x
    camera.pitch = 1.5707964f;
    camera.mode = CAMERA_FIRST_PERSON;  // the camera whose step is the local player's control

    GameCommand in;
    in.keys = INPUT_FORWARD | INPUT_RIGHT | INPUT_JUMP | INPUT_SPRINT;
    in.buttons = BUTTON_PRIMARY;
    gameplay_control_step(1.0f / 60.0f, &in);
    // The test never sets these two on the slot it reset, yet both must be 1 after the control
    // step.
    EXPECT_EQ(1, pl.alive);
    EXPECT_EQ(1, pl.connected);
    EXPECT_EQ(INPUT_FORWARD | INPUT_RIGHT | INPUT_JUMP | INPUT_SPRINT, pl.input_keys);
    EXPECT_EQ(1, pl.jump_request);
    EXPECT_EQ(BUTTON_PRIMARY, pl.buttons);
    EXPECT_FLOAT_EQ(20.0f + 0.1f * 0.4f, view_model_height);
    EXPECT_FLOAT_EQ(21.1f, camera.position.y);
    EXPECT_FLOAT_EQ(-0.1f, camera.velocity.y);
    // One step at 60 frames per second keeps 0.7 of the old direction.
    const Vec3f d = camera_direction();
    // The camera looks along +x and the old facing was +z, so the blend comes to about 0.3 in x
    // and 0.7 in z. The smoothed vector keeps that shorter length, while facing is checked to have
    // length 1.
    const float sx = d.x * 0.3f, sz = d.z * 0.3f + 0.7f;
    EXPECT_NEAR(sx, pl.facing_smooth.x, 1e-5f);
    EXPECT_NEAR(sz, pl.facing_smooth.z, 1e-5f);
    EXPECT_NEAR(1.0f, std::sqrt(pl.facing.x * pl.facing.x + pl.facing.z * pl.facing.z + pl.facing.y * pl.facing.y), 1e-5f);

    // Airborne: no jump request; crouching in the air does not lower the body.
    pl.jump_request = 0;
    pl.airborne = 1;
    in = {};
    in.keys = INPUT_JUMP | INPUT_CROUCH;
    gameplay_control_step(1.0f / 60.0f, &in);
    EXPECT_EQ(0, pl.jump_request);
    EXPECT_TRUE(pl.input_keys & INPUT_CROUCH);
    EXPECT_FLOAT_EQ(20.0f, pl.position.y);
    EXPECT_FLOAT_EQ(21.05f, camera.position.y);

    // The chat line captures the keyboard: keys are not read and everything is released.
    in = {};
    // A movement key is set on purpose, to show that the capture flag overrides it.
    in.keys = INPUT_FORWARD;
    in.keys_captured = true;
    gameplay_control_step(1.0f / 60.0f, &in);
    EXPECT_EQ(0, pl.input_keys);
    EXPECT_EQ(0, pl.buttons);
}
