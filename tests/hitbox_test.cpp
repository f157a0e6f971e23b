// The body hit boxes: rays through posed parts, rays from inside, crouching boxes, and the
// pose angles the drawing shares (pose.h).
#include "game/camera.h"
#include "game/game_state.h"
#include "game/hitbox.h"
#include "game/pose.h"
#include "game/weapon.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A player standing with its eye at (10, 5, 10), facing +x, not moving.
Player standing_player() {
    // Zeroed first, so velocity, input keys, buttons and dig state start at rest and a test sets
    // only the fields its case depends on.
    Player p;
    std::memset(&p, 0, sizeof(p));
    p.alive = 1;
    p.connected = 1;
    p.eye = {10.0f, 5.0f, 10.0f};
    p.position = {10.0f, 3.0f, 10.0f};
    p.facing = {1.0f, 0.0f, 0.0f};
    p.facing_smooth = {1.0f, 0.0f, 0.0f};
    p.tool = TOOL_GUN;
    return p;
}

// The ray against the boxes of p posed as others see it at clock 0 (a slot of nobody's).
PlayerHitResult shoot(const Player& p, Vec3f origin, Vec3f direction) {
    PlayerPose pose;
    pose_player(&p, PLAYERS_MAX, false, p.eye.y, 0.0f, &pose);
    PlayerHitResult r = {};
    HitRay          ray = {origin, direction};
    player_hit_test(&pose, &ray, &r);
    return r;
}

}  // namespace

TEST(HitboxTest, RayThroughTheHeadHitsOnlyTheHead) {
    const Player p = standing_player();
    // The head spans x 9.75 .. 10.35 and y 5.8 .. 6.4 (neck at eye + 0.85).
    const PlayerHitResult r = shoot(p, {0.0f, 6.1f, 10.0f}, {1.0f, 0.0f, 0.0f});
    EXPECT_TRUE(r.head.hit);
    // The ray starts at x 0 and meets the near face of the head at x 9.75, hence that distance.
    EXPECT_NEAR(r.head.distance, 9.75f, 1e-4f);
    EXPECT_FALSE(r.torso.hit);
    EXPECT_FALSE(r.leg_1.hit);
    EXPECT_FALSE(r.leg_2.hit);
    EXPECT_FALSE(r.arms.hit);
}

TEST(HitboxTest, RayThroughTheBellyHitsTheTorsoFirst) {
    const Player          p = standing_player();
    // Height 5.4 lies below the head's lower edge at 5.8, so the head must stay unhit. The near
    // side of the torso is at z 9.55; with a width of 0.8 it ends at 10.35, which puts its middle
    // at 9.95 and not exactly at 10.
    const PlayerHitResult r = shoot(p, {10.0f, 5.4f, 0.0f}, {0.0f, 0.0f, 1.0f});
    EXPECT_TRUE(r.torso.hit);
    EXPECT_FALSE(r.head.hit);
    // The torso is 0.8 wide across z, centred near z = 10.
    EXPECT_NEAR(r.torso.distance, 10.0f - 0.45f, 1e-4f);
}

TEST(HitboxTest, RayStartingInsideABoxReportsZero) {
    const Player          p = standing_player();
    // The origin is inside the head, whose entry face is 0.25 behind it. The distance must be
    // exactly 0 and not -0.25, so the comparison has no tolerance.
    const PlayerHitResult r = shoot(p, {10.0f, 6.1f, 10.0f}, {1.0f, 0.0f, 0.0f});
    EXPECT_TRUE(r.head.hit);
    EXPECT_EQ(r.head.distance, 0.0f);
}

TEST(HitboxTest, RaysThatMissEveryPart) {
    const Player p = standing_player();
    struct Case {
        const char* what;
        Vec3f       origin, direction;
    } cases[] = {
        {"pointing away", {0.0f, 6.1f, 10.0f}, {-1.0f, 0.0f, 0.0f}},
        {"parallel above the head", {0.0f, 7.0f, 10.0f}, {1.0f, 0.0f, 0.0f}},
        {"beside the body", {0.0f, 5.0f, 12.0f}, {1.0f, 0.0f, 0.0f}},
        {"zero direction outside", {0.0f, 6.1f, 10.0f}, {0.0f, 0.0f, 0.0f}},
    };
    // The first and last cases start where the head-hitting ray of the first test starts, so the
    // direction alone makes them miss: boxes behind the origin don't count, and a ray that goes
    // nowhere hits nothing outside itself.
    for (const Case& c : cases) {
        const PlayerHitResult r = shoot(p, c.origin, c.direction);
        EXPECT_FALSE(r.head.hit || r.torso.hit || r.leg_1.hit || r.leg_2.hit || r.arms.hit) << c.what;
    }
}

TEST(HitboxTest, CrouchingUsesTheCrouchingBoxes) {
    // Straight down just behind the back: the standing torso (0.15 deep behind the neck)
    // is missed, the bent crouching torso (0.65 deep) is hit.
    Player p = standing_player();
    // The player faces +x, so x 9.5 is 0.5 behind the eye: past the standing depth of 0.15 and
    // within the crouching depth of 0.65.
    const Vec3f origin = {9.5f, 10.0f, 10.0f}, down = {0.0f, -1.0f, 0.0f};
    EXPECT_FALSE(shoot(p, origin, down).torso.hit);
    // The eye stays where it was, so the key alone selects the other pose and boxes.
    p.input_keys = INPUT_CROUCH;
    const PlayerHitResult r = shoot(p, origin, down);
    EXPECT_TRUE(r.torso.hit);
    // Neck at eye + 0.8, the crouching torso reaches 0.05 above it.
    EXPECT_NEAR(r.torso.distance, 10.0f - (5.0f + 0.8f + 0.05f), 1e-4f);
}

TEST(HitboxTest, LegsHangBelowTheTorsoOnBothSides) {
    const Player p = standing_player();
    // Legs: 0.25 to either side of the middle, from 0.9 to 2.1 below the neck.
    const PlayerHitResult right = shoot(p, {10.05f, 4.0f, 0.0f}, {0.0f, 0.0f, 1.0f});
    // With the neck at 5.85 the legs span y 4.95 down to 3.75, so a ray at y 4 passes through
    // both.
    EXPECT_TRUE(right.leg_1.hit && right.leg_2.hit);  // the ray crosses both legs
    // The ray travels towards +z, so the leg at the smaller z, leg_1, is met first.
    EXPECT_LT(right.leg_1.distance, right.leg_2.distance);
    // Along x at z 10.25 the ray runs down the middle of one leg and passes beside the other, so
    // exactly one may be hit.
    const PlayerHitResult along = shoot(p, {0.0f, 4.0f, 10.25f}, {1.0f, 0.0f, 0.0f});
    EXPECT_TRUE(along.leg_1.hit != along.leg_2.hit);
}

TEST(HitboxTest, ABiggerFacingEnlargesTheHead) {
    Player p = standing_player();
    const Vec3f origin = {0.0f, 6.6f, 10.0f}, dir = {1.0f, 0.0f, 0.0f};
    EXPECT_FALSE(shoot(p, origin, dir).head.hit);
    // The length of the facing scales the head. At length 1 its top is at 6.4, under the ray at
    // 6.6; at length 2 it reaches past the ray.
    p.facing = {2.0f, 0.0f, 0.0f};
    EXPECT_TRUE(shoot(p, origin, dir).head.hit);
}

TEST(HitboxTest, RunningStraightAheadHasNoSidewaysSwing) {
    Player p = standing_player();
    p.facing = {0.0f, 0.0f, 1.0f};
    p.velocity = {0.0f, 0.0f, 0.2f};
    p.stride_time = 0.0f;
    float about_x = 0.0f, about_z = 0.0f;
    pose_leg_swing(&p, 0.1f, &about_x, &about_z);
    EXPECT_EQ(about_z, 0.0f);
    // w = -(2 * 0.2 - 1) = 0.6: 4 * 0.2 * 0.6 * 45 degrees.
    EXPECT_NEAR(about_x, 21.6f, 1e-3f);
}

TEST(HitboxTest, SpadeSwingAngles) {
    struct Case {
        uint8_t dig_kind, buttons;
        int     first_person;
        float   t, a, b;
    } cases[] = {
        {DIG_KIND_HIT, 0, 1, 0.1f, 45.0f, 0.0f},          // (1 - frac(0.5)) * 90
        {DIG_KIND_HIT, 0, 1, 0.3f, 0.0f, 0.0f},           // stroke over
        {DIG_KIND_DIG, 0, 1, 0.2f, 30.0f, -11.25f},       // 60 - 0.5 * 60, -0.2 / 0.4 * 22.5
        {DIG_KIND_DIG, 0, 1, 0.5f, 60.0f, -22.5f},
        {DIG_KIND_DIG, 0, 1, 0.85f, 30.0f, -14.0625f},
        {DIG_KIND_DIG, 0, 1, 1.5f, 0.0f, 0.0f},
        {DIG_KIND_NONE, BUTTON_PRIMARY, 0, 0.1f, 30.0f, 0.0f},   // g = 0.25: tri 0, a = 30
        {DIG_KIND_NONE, 0, 0, 0.1f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        Player p = standing_player();
        p.dig_kind = c.dig_kind;
        p.buttons = c.buttons;
        p.dig_time = 10.0f;
        float a = -1.0f, b = -1.0f;
        pose_spade_angles(&p, c.first_person, 10.0f + c.t, &a, &b);
        EXPECT_NEAR(a, c.a, 1e-3f) << "kind " << (int)c.dig_kind << " t " << c.t;
        EXPECT_NEAR(b, c.b, 1e-3f) << "kind " << (int)c.dig_kind << " t " << c.t;
    }
}

TEST(HitboxTest, SingularPoseNeverHits) {
    const HitRay ray = {{0.0f, 0.0f, -5.0f}, {0.0f, 0.0f, 1.0f}};
    float        distance = -1.0f;
    // The identity pose is the control: the near face of the head is at z -0.25, so a ray from z
    // -5 hits at 4.75. The all-zero matrix below has no inverse to bring the ray into the box's
    // space, and has to count as a miss.
    EXPECT_TRUE(ray_box_test(&PLAYER_HIT_BOXES[HITBOX_HEAD], glm::mat4(1.0f), &ray, &distance));
    EXPECT_NEAR(distance, 5.0f - 0.25f, 1e-4f);
    EXPECT_FALSE(ray_box_test(&PLAYER_HIT_BOXES[HITBOX_HEAD], glm::mat4(0.0f), &ray, &distance));
}

