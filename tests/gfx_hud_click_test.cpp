// The in-game screen's click callback: through the frame's command, in first person the
// press and the release reach the local player's tools (a grenade leaves on the release, a right click raises the
// sights); in the spectator view they only choose whom the camera follows.
#include "base/clock.h"
#include "game/camera.h"
#include "base/settings.h"
#include "game/game_state.h"
#include "game/grenade.h"
#include "ui/hud.h"
#include "base/input.h"
#include "world/map.h"
#include "game/particle.h"
#include "game/session.h"
#include "game/tracer.h"
#include "game/command.h"
#include "game/gameplay.h"
#include "game/weapon.h"
#include "test_clock.h"

#include "test_support.h"

#include <gtest/gtest.h>

namespace {


class HudClick : public ::testing::Test {
protected:
    void SetUp() override {
        test_world_init();
        clock_set_source(test_clock);
        test_now = 100.0f;
        session_reset(SESSION_PROCESS);
        Player& pl = players[0];
        pl.connected = pl.alive = 1;
        pl.team = TEAM_1;
        pl.weapon = WEAPON_RIFLE;
        pl.position = pl.eye = {100.5f, 10.0f, 100.5f};
        pl.facing = pl.facing_smooth = {1, 0, 0};
        // Long since the last tool change: the tool can be used at once.
        pl.tool_switch_time = pl.gun_ready_time = test_now - 10.0f;
        local_player = {};
        local_player.grenades = 3;
        local_player.ammo = 10;
        local_player.ammo_reserve = 50;
        settings.hold_down_sights = 0;
        camera.mode = CAMERA_FIRST_PERSON;
    }
    // A click on the in-game screen, then the frame's command that carries it to the game.
    static void click(int button, InputAction action) {
        hud_ingame.mouse_click(400.0, 300.0, button, action, 0);
        const GameCommand command = command_take(true, clock_now());
        gameplay_command(&command);
    }
};

}  // namespace

TEST_F(HudClick, FirstPersonReleaseThrowsTheGrenade) {
    players[0].tool = TOOL_GRENADE;
    click(MOUSE_LEFT, InputAction::PRESS);
    EXPECT_EQ(0u, entitylist_size(grenade_list));
    test_now += 1.0f;
    click(MOUSE_LEFT, InputAction::RELEASE);
    ASSERT_EQ(1u, entitylist_size(grenade_list));
    EXPECT_FLOAT_EQ(2.0f, grenade_list.storage[0].fuse);  // the pin was pulled a second ago
    EXPECT_EQ(2, local_player.grenades);
}

TEST_F(HudClick, FirstPersonRightClickTogglesTheSights) {
    players[0].tool = TOOL_GUN;
    click(MOUSE_RIGHT, InputAction::PRESS);
    EXPECT_TRUE(players[0].buttons & BUTTON_SECONDARY);
    click(MOUSE_RIGHT, InputAction::RELEASE);
    EXPECT_TRUE(players[0].buttons & BUTTON_SECONDARY);
    click(MOUSE_RIGHT, InputAction::PRESS);
    EXPECT_FALSE(players[0].buttons & BUTTON_SECONDARY);
}

TEST_F(HudClick, SpectatorClicksLeaveTheToolsAlone) {
    camera.mode = CAMERA_SPECTATOR;
    players[0].tool = TOOL_GRENADE;
    click(MOUSE_LEFT, InputAction::PRESS);
    test_now += 1.0f;
    click(MOUSE_LEFT, InputAction::RELEASE);
    EXPECT_EQ(0u, entitylist_size(grenade_list));
    EXPECT_EQ(3, local_player.grenades);
}
