// The camera's movement against a real map: mouse look clamps, the spectator sliding along
// walls, the third-person camera at a wall, the death camera settling, following players,
// and the frustum test.
#include "game/camera.h"
#include "game/camera_motion.h"
#include "game/chat.h"
#include "base/bindings.h"
#include "base/settings.h"
#include "game/command.h"
#include "game/gameplay.h"
#include "game/hud_keys.h"
#include "game/game_state.h"
#include "base/input.h"
#include "game/session.h"
#include "world/map.h"
#include "base/setting_table.h"

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <cstring>
#include <mutex>

namespace {

const float PI = 3.14159265f;

// A menu over the game: the in-game screen hands the game no input.
bool input_off = false;

// One camera step with the frame's command, made from the held keys as the main loop makes it.
void camera_step(float step) {
    const GameCommand command = command_take(!input_off, 0.0f);
    camera_update(step, &command);
}

// The pointer at (x, y) on the in-game screen, then the frame's command.
void pointer(double x, double y) {
    hud_keys_pointer(x, y);
    const GameCommand command = command_take(true, 0.0f);
    gameplay_command(&command);
}

// A mouse button pressed on the in-game screen, then the frame's command.
void press(int button) {
    command_gather(COMMAND_PRESS, button);
    const GameCommand command = command_take(true, 0.0f);
    gameplay_command(&command);
}

void solid(int x, int y, int z) {
    MapCell c = map_cell_from_game(x, y, z);
    std::unique_lock<std::shared_mutex> lock(map_lock);
    voxel_map_set(&map_current, c.x, c.y, c.z, 0x808080);
}

// A wall x = wx, y 0..30, z 0..250.
void wall_x(int wx) {
    for (int y = 0; y < 30; y++)
        for (int z = 0; z < 250; z++)
            solid(wx, y, z);
}

class Camera : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { map_init(); }
    void SetUp() override {
        map_init();  // a fresh empty map with its floor at y = 0
        session_reset(SESSION_PROCESS);
        memset(input_keys, 0, sizeof(input_keys));
        config_defaults(&settings);
        local_player_id = 3;
        players[3].connected = 1;
        players[3].team = TEAM_1;
    }
    // Looking level along +x.
    void face_plus_x() { camera_set_angles(PI / 2, PI / 2); }
};

TEST_F(Camera, MouseLookClampsPitchAndWrapsYaw) {
    settings.mouse_sensitivity = 5.0f;  // 0.002 radians per pixel
    pointer(0, 0);
    for (int i = 1; i <= 50; i++)
        pointer(0, i * 1000.0);
    EXPECT_FLOAT_EQ(camera.pitch, CAMERA_PITCH_MAX);
    for (int i = 49; i >= -50; i--)
        pointer(0, i * 1000.0);
    EXPECT_FLOAT_EQ(camera.pitch, CAMERA_PITCH_MIN);
    for (int i = 1; i <= 500; i++) {
        pointer(i * 1234.0, -50000.0);
        ASSERT_GE(camera.yaw, 0.0f);
        ASSERT_LE(camera.yaw, CAMERA_YAW_MAX);
    }
    for (int i = 499; i >= -500; i--) {
        pointer(i * 1234.0, -50000.0);
        ASSERT_GE(camera.yaw, 0.0f);
        ASSERT_LE(camera.yaw, CAMERA_YAW_MAX);
    }
}

TEST_F(Camera, MouseLookOffOnlyRecordsTheCursor) {
    pointer(100, 100);
    float yaw = camera.yaw, pitch = camera.pitch;
    hud_keys_exit_toggle();  // the exit question owns the cursor
    pointer(400, 300);
    EXPECT_EQ(camera.yaw, yaw);
    EXPECT_EQ(camera.pitch, pitch);
    hud_keys_exit_toggle();
    pointer(401, 300);  // no jump: one pixel from the recorded position
    EXPECT_NEAR(camera.yaw, yaw - settings.mouse_sensitivity / 5.0f * 0.002f, 1e-6f);
    settings.inverty = 1;
    pointer(401, 310);
    EXPECT_LT(camera.pitch, pitch);
}

// Where the window says the pointer is when the game takes the mouse.
double cursor_x = 0.0, cursor_y = 0.0;
bool   cursor_known = true;
int    cursor_mode = HUD_CURSOR_NORMAL;
bool test_cursor_position(double* x, double* y) {
    *x = cursor_x;
    *y = cursor_y;
    return cursor_known;
}
int  test_cursor_mode() { return cursor_mode; }
void test_set_cursor_mode(int mode) { cursor_mode = mode; }

// The first move after the game takes the mouse turns the view by that move alone: after a
// join (the pointer never seen by the game before), after a menu over the game (seen by
// another screen meanwhile) and after the exit question.
TEST_F(Camera, FirstMoveAfterTakingTheMouseTurnsByThatMoveOnly) {
    static const HudKeysHooks hooks = {test_cursor_mode, test_set_cursor_mode, nullptr, nullptr,
                                       test_cursor_position};
    hud_keys_set_hooks(&hooks);
    settings.mouse_sensitivity = 5.0f;  // 0.002 radians per pixel
    const float per_pixel = 0.002f;
    struct Case {
        const char* name;
        void (*before)();  // what happened before the game took the mouse
        void (*take)();    // how it took it
    };
    static const Case cases[] = {
        {"join", [] {}, hud_keys_init},
        {"menu over the game", [] { pointer(30, 40); }, hud_keys_init},  // then another screen had it
        {"exit question", [] { hud_keys_exit_toggle(); }, hud_keys_exit_toggle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cursor_mode = HUD_CURSOR_NORMAL;
        c.before();
        cursor_x = 523.0;  // where the window's cursor stands when the game captures it
        cursor_y = 349.0;
        c.take();
        EXPECT_EQ(HUD_CURSOR_DISABLED, cursor_mode);
        camera_set_angles(2.0f, 1.5f);
        pointer(533.0, 345.0);  // 10 pixels right, 4 up
        EXPECT_NEAR(2.0f - 10.0f * per_pixel, camera.yaw, 1e-5f);
        EXPECT_NEAR(1.5f - 4.0f * per_pixel, camera.pitch, 1e-5f);
    }

    // A window that cannot tell: the first position after another screen had the pointer
    // only records where it is; the next move turns.
    cursor_known = false;
    pointer(10, 10);
    hud_keys_init();
    camera_set_angles(2.0f, 1.5f);
    pointer(700.0, 500.0);
    EXPECT_FLOAT_EQ(2.0f, camera.yaw);
    EXPECT_FLOAT_EQ(1.5f, camera.pitch);
    pointer(705.0, 500.0);
    EXPECT_NEAR(2.0f - 5.0f * per_pixel, camera.yaw, 1e-5f);
    cursor_known = true;
    hud_keys_set_hooks(nullptr);
}

TEST_F(Camera, BoxCollisionUsesBlockBounds) {
    solid(10, 5, 10);
    EXPECT_TRUE(map_box_collides(10.2f, 5.2f, 10.2f, 10.8f, 5.8f, 10.8f));
    EXPECT_TRUE(map_box_collides(11.0f, 5.5f, 10.5f, 11.5f, 5.9f, 10.9f));  // touching counts
    EXPECT_FALSE(map_box_collides(11.05f, 5.2f, 10.2f, 11.5f, 5.8f, 10.8f));
    EXPECT_FALSE(map_box_collides(10.2f, 6.05f, 10.2f, 10.8f, 7.0f, 10.8f));
    EXPECT_TRUE(map_box_collides(100.0f, -0.5f, 100.0f, 100.5f, 0.5f, 100.5f));  // the floor
    EXPECT_FALSE(map_box_collides(-5.0f, 30.0f, -5.0f, -4.0f, 31.0f, -4.0f));   // outside the map
}

TEST_F(Camera, SpectatorSlidesAlongAWall) {
    wall_x(102);
    face_plus_x();
    camera.mode = CAMERA_SPECTATOR;
    camera_set_position(100.5f, 10.5f, 100.5f);
    input_keys[KEY_MOVE_FORWARD] = 1;
    input_keys[KEY_MOVE_LEFT] = 1;  // left of +x is -z
    for (int i = 0; i < 120; i++)
        camera_step(1.0f / 60.0f);
    EXPECT_LT(camera.position.x, 101.7f);
    EXPECT_GT(camera.position.x, 101.0f);
    EXPECT_LT(camera.position.z, 90.0f);  // slid along the wall
    EXPECT_NEAR(camera.position.y, 10.5f, 0.01f);
    EXPECT_EQ(camera.fly_step.x, 0.0f);
    EXPECT_EQ(camera.velocity.z, camera.fly_step.z);
}

TEST_F(Camera, SpectatorBlockedBelowZeroButNotAboveTheMap) {
    camera.mode = CAMERA_SPECTATOR;
    face_plus_x();
    camera_set_position(300.5f, 62.0f, 300.5f);
    input_keys[KEY_JUMP] = 1;
    for (int i = 0; i < 60; i++)
        camera_step(1.0f / 60.0f);
    EXPECT_GT(camera.position.y, 70.0f);
    input_keys[KEY_JUMP] = 0;
    input_keys[KEY_CROUCH] = 1;
    for (int i = 0; i < 600; i++)
        camera_step(1.0f / 60.0f);
    EXPECT_GT(camera.position.y, 1.0f);  // stopped above the floor
    EXPECT_LT(camera.position.y, 2.0f);
}

TEST_F(Camera, SpectatorKeepsStillWhileChatIsOpen) {
    camera.mode = CAMERA_SPECTATOR;
    camera_set_position(300.5f, 30.0f, 300.5f);
    input_keys[KEY_MOVE_FORWARD] = 1;
    chat_mode = 1;
    for (int i = 0; i < 10; i++)
        camera_step(1.0f / 60.0f);
    chat_mode = 0;
    EXPECT_FLOAT_EQ(camera.position.x, 300.5f);
    EXPECT_FLOAT_EQ(camera.position.z, 300.5f);
}

TEST_F(Camera, ThirdPersonBacksOutThenStopsAtWalls) {
    face_plus_x();
    camera.mode = CAMERA_THIRD_PERSON;
    camera.follow_id = 5;
    players[5] = Player{};
    players[5].connected = 1;
    players[5].alive = 1;
    players[5].team = TEAM_1;
    players[5].position = {200.5f, 20.0f, 100.5f};
    camera_step(0.1f);
    EXPECT_NEAR(camera.orbit_distance, 0.8f, 1e-5f);  // 8 blocks per second
    for (int i = 0; i < 20; i++)
        camera_step(0.1f);
    EXPECT_FLOAT_EQ(camera.orbit_distance, 5.0f);
    EXPECT_NEAR(camera.position.x, 195.5f, 1e-4f);

    // A wall 3 blocks behind: the camera snaps in front of it at once.
    wall_x(196);
    camera_step(0.1f);
    EXPECT_LT(camera.orbit_distance, 3.7f);
    EXPECT_GT(camera.orbit_distance, 3.0f);
    EXPECT_GT(camera.position.x, 197.0f);
}

TEST_F(Camera, ThirdPersonInFrontOfTheTargetAtAWall) {
    face_plus_x();
    wall_x(100);  // the block 100..101; the target's box reaches into it
    camera.mode = CAMERA_THIRD_PERSON;
    camera.follow_id = 5;
    players[5] = Player{};
    players[5].connected = 1;
    players[5].alive = 1;
    players[5].team = TEAM_1;
    players[5].position = {101.3f, 10.0f, 100.5f};
    camera.orbit_distance = 2.0f;
    camera_step(1.0f / 60.0f);
    EXPECT_LT(camera.orbit_distance, 0.0f);
    EXPECT_GT(camera.position.x, 101.3f);  // in front, not in the wall
    glm::mat4 view;
    camera_apply(&view);
    EXPECT_TRUE(std::isfinite(view[3][0]));
}

TEST_F(Camera, DeathCameraBouncesAndSettles) {
    camera_set_position(300.5f, 3.0f, 300.5f);
    camera_start_death(3, 0.0f, -1.0f, 0.0f);
    ASSERT_EQ(camera.mode, CAMERA_DEATH);
    int bounces = 0;
    for (int i = 0; i < 6000 && camera.mode == CAMERA_DEATH; i++) {
        float vy = camera.throw_velocity.y;
        camera_step(1.0f / 60.0f);
        if (vy < 0.0f && camera.throw_velocity.y > 0.0f) {  // a bounce halves the speed
            EXPECT_NEAR(camera.throw_velocity.y, -vy * 0.5f, 1e-5f);
            bounces++;
        }
        ASSERT_GT(camera.position.y, 1.0f);  // never into the floor
    }
    EXPECT_EQ(camera.mode, CAMERA_THIRD_PERSON);
    EXPECT_GE(bounces, 2);
}

TEST_F(Camera, FollowingPicksValidSlots) {
    for (int id : {7, 9, 200}) {
        players[id].connected = 1;
        players[id].alive = 1;
    }
    players[7].team = TEAM_2;
    players[9].team = TEAM_1;
    players[200].team = TEAM_1;
    camera.follow_id = 4;
    camera_follow_validate();
    EXPECT_EQ(camera.follow_id, 9);
    camera_follow_next();
    EXPECT_EQ(camera.follow_id, 200);
    camera_follow_next();
    EXPECT_EQ(camera.follow_id, 3);  // wraps at 256; the local player is on the team too
    camera_follow_prev();
    EXPECT_EQ(camera.follow_id, 200);

    players[3].team = TEAM_SPECTATOR;  // a spectator may follow either team
    camera.follow_id = 4;
    camera_follow_validate();
    EXPECT_EQ(camera.follow_id, 7);

    players[3].alive = 0;
    players[9].position = {10, 10, 10};
    players[200].position = {250, 60, 250};
    camera_set_position(256, 60, 256);
    camera_follow_closest();
    EXPECT_EQ(camera.follow_id, 200);
}

TEST_F(Camera, MouseButtonsFollowInSpectatorMode) {
    players[9].connected = 1;
    players[9].team = TEAM_1;
    camera.mode = CAMERA_SPECTATOR;
    camera.follow_id = 3;
    camera.orbit_distance = 2.0f;
    press(MOUSE_RIGHT);
    EXPECT_EQ(camera.follow_eye, 1);
    EXPECT_EQ(camera.follow_id, 9);
    EXPECT_EQ(camera.orbit_distance, 0.0f);
    camera.mode = CAMERA_FIRST_PERSON;
    press(MOUSE_RIGHT);
    EXPECT_EQ(camera.follow_id, 9);
}

TEST_F(Camera, FrustumSaysOutsideIntersectingInside) {
    camera_set_position(0, 0, 0);
    camera_set_angles(PI, PI / 2);  // along -z
    camera.mode = CAMERA_FIRST_PERSON;
    glm::mat4 view;
    camera_apply(&view);
    glm::mat4 projection = glm::perspective(70.0f * PI / 180.0f, 4.0f / 3.0f, 0.1f, 192.0f);
    camera_set_frustum(projection * view);
    EXPECT_EQ(camera_box_visible(0, 0, -10, 1, 2), 2);
    EXPECT_EQ(camera_box_visible(0, 0, 10, 1, 2), 0);     // behind
    EXPECT_EQ(camera_box_visible(0, 0, -300, 1, 2), 0);   // beyond the far plane
    EXPECT_EQ(camera_box_visible(0, 0, -191.5f, 1, 2), 1);  // across the far plane
    EXPECT_EQ(camera_box_visible(0, 0, 0, 1, 2), 1);      // around the eye
}

TEST_F(Camera, OverviewLooksStraightDown) {
    camera.mode = CAMERA_OVERVIEW;
    camera_step(0.1f);
    EXPECT_FLOAT_EQ(camera.position.y, 79.0f);
    glm::mat4 view;
    camera_apply(&view);
    glm::vec4 below = view * glm::vec4(256.0f, 0.0f, 256.0f, 1.0f);
    EXPECT_NEAR(below.x, 0.0f, 1e-3f);
    EXPECT_NEAR(below.y, 0.0f, 1e-3f);
    EXPECT_NEAR(below.z, -79.0f, 1e-3f);  // straight ahead of the eye
}

// Looking through a followed player's eyes puts the camera at its head, crouch-aware, in
// both modes that can follow; the body is then drawn as the eye view, never around the camera.
TEST_F(Camera, FollowedEyeIsTheHeadPosition) {
    static const struct {
        const char* name;
        int         mode;
        bool        crouching;
        float       raise;
    } CASES[] = {
        {"spectator, standing", CAMERA_SPECTATOR, false, 1.1f},
        {"spectator, crouching", CAMERA_SPECTATOR, true, 1.05f},
        {"third person, standing", CAMERA_THIRD_PERSON, false, 1.1f},
        {"third person, crouching", CAMERA_THIRD_PERSON, true, 1.05f},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        players[3].team = TEAM_SPECTATOR;
        Player& p = players[5];
        p.connected = 1;
        p.alive = 1;
        p.team = TEAM_2;
        p.position = {100.0f, 30.0f, 120.0f};
        p.eye = {100.0f, 29.5f, 120.0f};
        p.input_keys = c.crouching ? INPUT_CROUCH : 0;
        camera_set_mode(c.mode);
        camera.follow_id = 5;
        camera.follow_eye = 1;
        camera_step(0.016f);
        EXPECT_FLOAT_EQ(camera.position.x, 100.0f);
        EXPECT_FLOAT_EQ(camera.position.y, 29.5f + c.raise);
        EXPECT_FLOAT_EQ(camera.position.z, 120.0f);
        const Vec3f eye = camera_eye_position(5);
        EXPECT_FLOAT_EQ(eye.y, camera.position.y);
        EXPECT_FALSE(camera_inside_body(5));
    }
}

// The third-person camera backs out of the body it starts in; until it is out, the body is not drawn.
TEST_F(Camera, ThirdPersonCameraInsideTheBodyUntilBackedOut) {
    Player& p = players[5];
    p.connected = 1;
    p.alive = 1;
    p.team = TEAM_1;
    p.position = {100.0f, 30.0f, 120.0f};
    p.eye = p.position;
    camera_set_mode(CAMERA_THIRD_PERSON);
    camera.follow_id = 5;
    camera.follow_eye = 0;
    camera.orbit_distance = 0.0f;
    EXPECT_TRUE(camera_inside_body(5));
    EXPECT_FALSE(camera_inside_body(3));
    for (int i = 0; i < 60; i++)
        camera_step(0.016f);  // backs out at 8 blocks a second, to 5 in the open
    EXPECT_GT(camera.orbit_distance, 1.0f);
    EXPECT_FALSE(camera_inside_body(5));
    camera.follow_eye = 1;
    camera.orbit_distance = 0.0f;
    EXPECT_FALSE(camera_inside_body(5));  // the eye view draws no body at all
}

// "Someone to switch to": another live player the camera may follow.
TEST_F(Camera, FollowHasOtherOnlyWithAnotherLivePlayer) {
    static const struct {
        const char* name;
        uint8_t     local_team;
        int         other;  // -1 none
        uint8_t     other_team;
        bool        other_alive;
        bool        expected;
    } CASES[] = {
        {"nobody else", TEAM_SPECTATOR, -1, TEAM_1, true, false},
        {"one other on a team", TEAM_SPECTATOR, 9, TEAM_1, true, true},
        {"the other is dead", TEAM_SPECTATOR, 9, TEAM_1, false, false},
        {"the other spectates", TEAM_SPECTATOR, 9, TEAM_SPECTATOR, true, false},
        {"the other is an enemy", TEAM_1, 9, TEAM_2, true, false},
        {"the other is a team mate", TEAM_1, 9, TEAM_1, true, true},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        game_state_reset_map();
        players[3].connected = 1;
        players[3].alive = c.local_team != TEAM_SPECTATOR;
        players[3].team = c.local_team;
        players[5].connected = 1;
        players[5].alive = 1;
        players[5].team = c.local_team == TEAM_SPECTATOR ? TEAM_1 : c.local_team;
        camera_set_mode(CAMERA_SPECTATOR);
        camera.follow_id = 5;
        if (c.other >= 0) {
            players[c.other].connected = 1;
            players[c.other].alive = c.other_alive;
            players[c.other].team = c.other_team;
        }
        if (c.local_team != TEAM_SPECTATOR)
            players[3].alive = 0;  // the local player waiting to respawn is nobody to switch to
        EXPECT_EQ(c.expected, camera_follow_has_other());
    }
}

// With a menu over the game the free camera takes no keys.
TEST_F(Camera, InputOffKeepsTheSpectatorStill) {
    camera_set_mode(CAMERA_SPECTATOR);
    camera_set_position(100.0f, 40.0f, 100.0f);
    face_plus_x();
    input_keys[KEY_MOVE_FORWARD] = 1;
    input_off = true;
    for (int i = 0; i < 10; i++)
        camera_step(0.016f);
    EXPECT_FLOAT_EQ(camera.position.x, 100.0f);
    input_off = false;
    camera_step(0.016f);
    EXPECT_GT(camera.position.x, 100.0f);
}

// A held view (the measurement views) stays put whatever the mode's step and the mouse do,
// until it is let go; text of another form holds nothing.
TEST_F(Camera, FixedViewHoldsInEveryMode) {
    const struct {
        const char* text;
        bool        valid;
    } forms[] = {
        {"100 40.5 200 1.5 1.6", true}, {"100 40.5 200 1.5", false}, {"100 40.5 200 1.5 1.6 7", false},
        {"a b c d e", false},           {"nan 1 2 3 4", false},      {"", false},
    };
    for (const auto& f : forms) {
        EXPECT_EQ(camera_fixed_view_set(f.text), f.valid) << f.text;
        EXPECT_EQ(camera_fixed_view_held(), f.valid) << f.text;
    }
    ASSERT_TRUE(camera_fixed_view_set("100 40.5 200 9 -1"));  // angles clamped into range
    for (const int mode : {CAMERA_SPECTATOR, CAMERA_OVERVIEW, CAMERA_DEATH}) {
        camera_set_mode(mode);
        input_keys[KEY_MOVE_FORWARD] = 1;
        camera.throw_velocity = {5.0f, 0.0f, 0.0f};
        for (int i = 0; i < 5; i++) {
            pointer(i * 300.0, i * 200.0);
            camera_step(0.016f);
        }
        EXPECT_FLOAT_EQ(camera.position.x, 100.0f) << mode;
        EXPECT_FLOAT_EQ(camera.position.y, 40.5f) << mode;
        EXPECT_FLOAT_EQ(camera.position.z, 200.0f) << mode;
        EXPECT_FLOAT_EQ(camera.yaw, CAMERA_YAW_MAX) << mode;
        EXPECT_FLOAT_EQ(camera.pitch, CAMERA_PITCH_MIN) << mode;
    }
    ASSERT_TRUE(camera_fixed_view_set(nullptr));
    camera_set_mode(CAMERA_SPECTATOR);
    face_plus_x();
    camera_step(0.016f);
    EXPECT_GT(camera.position.x, 100.0f);  // flies again
}

}  // namespace
