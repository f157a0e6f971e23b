/*
 * Feeds game events such as spawns, kills, intel captures and territory moves straight into the
 * game state functions, without a network or a window, and checks what they leave behind. An event
 * changes the shared globals (game_state, players, local_player) and writes what it asks of the
 * screen, such as chat, kill feed and camera, into a GameStateEffects record that the caller
 * passes in. The fixture resets those globals before each test, and tests that loop over cases
 * call SetUp again so that one case cannot leak into the next. Fields are often filled with odd
 * values first, so that a reset which skips one shows. The territory tests build on the same
 * fixture and load a territory control block on top of it.
 */
#include "game/camera.h"
#include "game/game_state.h"
#include "game/session.h"
#include "base/setting_table.h"
#include "base/settings.h"
#include "game/weapon.h"
#include "base/log.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

namespace {

// Every test starts from a process-start state: free slots, full rifle counters, the start
// camera, no effects asked for, and two named teams in capture the intel.
class GameStateTest : public ::testing::Test {
protected:
    // The order matters: the session reset comes first and the teams and mode are laid over it.
    // Some tests set local_player_id or scores themselves, and in a loop they must do so after
    // calling this again.
    void SetUp() override {
        session_reset(SESSION_PROCESS);
        fx = GameStateEffects{};
        // The length is passed apart from the text. These bytes pack to 0xFF1000 for team 1 and
        // 0x00C020 for team 2, the values that the colour tests below compare with.
        game_state_team_set(TEAM_1, "Blue", 4, {0x00, 0x10, 0xFF});   // red, green, blue
        game_state_team_set(TEAM_2, "Green", 5, {0x20, 0xC0, 0x00});
        game_state.mode = GAMEMODE_CTF;
    }

    // Puts a player in a slot at one fixed map position, with a rifle unless told otherwise. It
    // overwrites fx, so the join line of the last spawn stands there until the next event.
    void spawn(uint8_t id, uint8_t team, const char* name, uint8_t weapon = WEAPON_RIFLE) {
        game_state_player_spawn(id, weapon, team, coords_position_from_map(100.0f, 200.0f, 30.0f), name, strlen(name), &fx);
    }

    // Pickup, drop and a winning capture by player id: each refused, asking for no line.
    void expect_intel_refused(uint8_t id, char* notice) {
        // An earlier spawn may have left its join line in fx, so the empty chat after a refused
        // event also shows that the event clears the record before it gives up.
        EXPECT_EQ(game_state_intel_pickup(id, &fx), 0);
        EXPECT_STREQ(fx.chat, "");
        EXPECT_EQ(game_state_intel_drop(id, {1, 2, 3}, &fx), 0);
        EXPECT_STREQ(fx.chat, "");
        EXPECT_EQ(game_state_intel_capture(id, 1, notice, &fx), 0);
        EXPECT_STREQ(fx.chat, "");
    }

    GameStateEffects fx;  // what the last event asked for
};

// ---------------------------------------------------------------------------
// The mode blocks, copied byte for byte from the state-data packet: each field is read
// from its offset on the wire.
// ---------------------------------------------------------------------------
static void put_float(uint8_t* out, float v) {
    // Copied as bytes because the offsets are not all multiples of four: the territories start at
    // byte 1 and follow each other every 13 bytes. The float goes in with the byte order of the
    // host.
    memcpy(out, &v, 4);
}

// The 52 bytes are two scores, the limit and the held bits (0 to 3), the two intels (4 to 15 and
// 16 to 27) and the two bases (28 to 39 and 40 to 51). An intel has only 12 bytes for either three
// floats or a carrier id, so the two share storage and the held bit tells which one is meant.
TEST_F(GameStateTest, CtfBlockFieldsReadFromWireOffsets) {
    uint8_t block[52] = {3, 4, 5, INTEL_TEAM_2_HELD};
    put_float(block + 4, 11.0f);
    put_float(block + 8, 12.0f);
    put_float(block + 12, 13.0f);
    block[16] = 42;  // team 2's intel carried by player 42
    put_float(block + 28, 1.5f);
    put_float(block + 32, 2.5f);
    put_float(block + 36, 3.5f);
    put_float(block + 40, 4.5f);
    put_float(block + 44, 5.5f);
    put_float(block + 48, 6.5f);
    ASSERT_EQ(game_state_set_mode(GAMEMODE_CTF, block, sizeof(block)), 1);
    const CtfStateWire& ctf = game_state.ctf;
    EXPECT_EQ(ctf.team_1_score, 3);
    EXPECT_EQ(ctf.team_2_score, 4);
    EXPECT_EQ(ctf.capture_limit, 5);
    EXPECT_EQ(ctf.carried, INTEL_TEAM_2_HELD);
    // The unary plus makes a temporary float. EXPECT_EQ takes its arguments by reference, and a
    // reference to a float inside a byte-exact wire struct may be unaligned.
    EXPECT_EQ(+ctf.team_1_intel.position[0], 11.0f);
    EXPECT_EQ(+ctf.team_1_intel.position[1], 12.0f);
    EXPECT_EQ(+ctf.team_1_intel.position[2], 13.0f);
    EXPECT_EQ(ctf.team_2_intel.carrier_id, 42);
    EXPECT_EQ(+ctf.team_1_base[0], 1.5f);
    EXPECT_EQ(+ctf.team_1_base[1], 2.5f);
    EXPECT_EQ(+ctf.team_1_base[2], 3.5f);
    EXPECT_EQ(+ctf.team_2_base[0], 4.5f);
    EXPECT_EQ(+ctf.team_2_base[1], 5.5f);
    EXPECT_EQ(+ctf.team_2_base[2], 6.5f);
}

// One count byte and 16 territories of 13 bytes make 1 + 16 * 13 = 209. The count says 2, yet the
// whole table is filled and read back, so an entry past the count is copied as well.
TEST_F(GameStateTest, TcBlockFieldsReadFromWireOffsets) {
    uint8_t block[209] = {2};
    for (int i = 0; i < TERRITORIES_MAX; i++) {
        put_float(block + 1 + 13 * i, 64.0f * i);
        put_float(block + 5 + 13 * i, 7.0f);
        put_float(block + 9 + 13 * i, 8.0f);
        // The owner is the last byte of an entry. For entry 15 that is 13 + 13 * 15 = 208, the
        // final byte of the block, and its owner is 15 % 3 = 0.
        block[13 + 13 * i] = (uint8_t)(i % 3);
    }
    ASSERT_EQ(game_state_set_mode(GAMEMODE_TC, block, sizeof(block)), 1);
    EXPECT_EQ(game_state.mode, GAMEMODE_TC);
    EXPECT_EQ(game_state.tc.territory_count, 2);
    EXPECT_EQ(+game_state.tc.territories[15].position[0], 64.0f * 15);
    EXPECT_EQ(+game_state.tc.territories[15].position[1], 7.0f);
    EXPECT_EQ(+game_state.tc.territories[15].position[2], 8.0f);
    EXPECT_EQ(game_state.tc.territories[15].team, 0);
    EXPECT_EQ(game_state.tc.territories[1].team, 1);
}

// Both lengths are one byte short, 208 for 209 and 51 for 52. The leading 9 would turn up as team
// 1's score if any of the block were copied before the length check.
TEST_F(GameStateTest, ModeBlockTooShortChangesNothing) {
    uint8_t block[208] = {9};
    EXPECT_EQ(game_state_set_mode(GAMEMODE_TC, block, sizeof(block)), 0);
    EXPECT_EQ(game_state_set_mode(GAMEMODE_CTF, block, 51), 0);
    EXPECT_EQ(game_state.mode, GAMEMODE_CTF);
    EXPECT_EQ(game_state.ctf.team_1_score, 0);
}

// A mode that is neither of the two known ones still returns 1 and is stored, but its block is not
// copied: the score stays 7 and does not become the 1 at the start of the block.
TEST_F(GameStateTest, UnknownModeIsLoggedAndKeptAsReceived) {
    FILE* log = tmpfile();
    ASSERT_NE(log, nullptr);
    log_set_file(log);
    game_state.ctf.team_1_score = 7;
    uint8_t block[4] = {1, 2, 3, 4};
    EXPECT_EQ(game_state_set_mode(5, block, sizeof(block)), 1);
    // The log lets go of the file before fclose below, otherwise a later log line would be written
    // to a closed stream.
    log_set_file(nullptr);
    EXPECT_EQ(game_state.mode, 5);
    EXPECT_EQ(game_state.ctf.team_1_score, 7);
    const std::string logged = test_read_all(log);
    const char*       text = logged.c_str();
    fclose(log);
    EXPECT_NE(strstr(text, "Unknown gamemode!"), nullptr) << text;
    EXPECT_NE(strstr(text, "ERROR"), nullptr) << text;
    // Neither mode's events apply.
    spawn(3, TEAM_1, "Ann");
    // With mode 5 in force, events of both known modes are refused, so the handlers must compare
    // with their own mode and not merely rule out the other one.
    EXPECT_EQ(game_state_intel_pickup(3, &fx), 0);
    EXPECT_EQ(game_state_territory_capture(0, 0, TEAM_1, nullptr, &fx), 0);
    EXPECT_EQ(game_state_object_move(0, 0, {1, 2, 3}), 0);
}

// ---------------------------------------------------------------------------
// Tables and names
// ---------------------------------------------------------------------------
// Each gun as the game uses it: a spawn with it fills the clip and the reserve, and a kill
// with it names it in the kill feed.
TEST_F(GameStateTest, EachGunFillsItsCountersAndNamesItselfInTheFeed) {
    struct Case {
        uint8_t     weapon;
        int         clip, reserve;
        const char* feed;
    } cases[] = {
        {WEAPON_RIFLE, 10, 50, "Kim killed Lee (Rifle)"},
        {WEAPON_SMG, 30, 120, "Kim killed Lee (SMG)"},
        {WEAPON_SHOTGUN, 6, 48, "Kim killed Lee (Shotgun)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.feed);
        SetUp();
        // No spawned player has id 200, so the kill counts as one between other players.
        local_player_id = 200;
        spawn(1, TEAM_1, "Kim", c.weapon);
        EXPECT_EQ(players[1].ammo, c.clip);
        EXPECT_EQ(players[1].ammo_reserve, c.reserve);
        // The victim carries the default rifle in every case, so the SMG and shotgun lines can
        // only come from the killer's weapon.
        spawn(2, TEAM_2, "Lee");
        EXPECT_EQ(game_state_player_kill(2, 1, KillType::WEAPON, 5, 1.0f, &fx), 1);
        EXPECT_STREQ(fx.kill_feed, c.feed);
    }
}

TEST_F(GameStateTest, TeamNamesAndColours) {
    EXPECT_STREQ(game_state_team_name(TEAM_1), "Blue");
    EXPECT_STREQ(game_state_team_name(TEAM_2), "Green");
    EXPECT_STREQ(game_state_team_name(TEAM_SPECTATOR), "Spectator");
    EXPECT_STREQ(game_state_team_name(7), "");
    // Wire bytes were blue, green, red: stored as red, green, blue and packed r | g<<8 | b<<16.
    EXPECT_EQ(game_state.team_1.color.r, 0x00);
    EXPECT_EQ(game_state.team_1.color.b, 0xFF);
    // Red sits in the low byte: 0x00 | 0x10 << 8 | 0xFF << 16 is 0xFF1000. Any team other than the
    // two gives 0, as the spectators show.
    EXPECT_EQ(game_state_team_color(TEAM_1), 0xFF1000u);
    EXPECT_EQ(game_state_team_color(TEAM_2), 0x00C020u);
    EXPECT_EQ(game_state_team_color(TEAM_SPECTATOR), 0u);
}

// The colour shown for a team follows the local choice; the server's colour stays as sent.
TEST_F(GameStateTest, TeamDisplayColourFollowsTheLocalChoice) {
    // The settings are global to the process, so they are saved here and put back on the last
    // line. Only EXPECT checks stand in between, because a failed ASSERT would return before the
    // restore and change the colours seen by later tests.
    const Settings before = settings;
    struct Case {
        int32_t  choice, custom_1, custom_2;
        uint8_t  team;
        uint32_t shown;
    } cases[] = {
        {TEAM_COLOURS_SERVER, 0, 0, TEAM_1, 0xFF1000u},
        {TEAM_COLOURS_SERVER, 0, 0, TEAM_2, 0x00C020u},
        {TEAM_COLOURS_COLOUR_BLIND, 0, 0, TEAM_1, 0xB27200u},  // blue 0, 114, 178
        {TEAM_COLOURS_COLOUR_BLIND, 0, 0, TEAM_2, 0x009FE6u},  // orange 230, 159, 0
        {TEAM_COLOURS_CUSTOM, 4, 5, TEAM_1, config_named_colour(4)->packed},
        {TEAM_COLOURS_CUSTOM, 4, 5, TEAM_2, config_named_colour(5)->packed},
        {TEAM_COLOURS_CUSTOM, 99, -3, TEAM_1, config_named_colour(0)->packed},  // a hand-edited file
        {TEAM_COLOURS_CUSTOM, 99, -3, TEAM_2, config_named_colour(0)->packed},
        {TEAM_COLOURS_COLOUR_BLIND, 0, 0, TEAM_SPECTATOR, 0u},
        {TEAM_COLOURS_CUSTOM, 4, 5, 7, 0u},
        {42, 0, 0, TEAM_2, 0x00C020u},  // an unknown choice shows the server's colours
    };
    for (const Case& c : cases) {
        settings.team_colours = c.choice;
        settings.team_1_colour = c.custom_1;
        settings.team_2_colour = c.custom_2;
        // Custom colours are looked up by index. The choices 99 and -3 lie outside the list and
        // both fall back to entry 0, so a bad number in the settings never reads past the table.
        EXPECT_EQ(game_state_team_display_color(c.team), c.shown) << c.choice << " team " << (int)c.team;
        EXPECT_EQ(game_state_team_color(TEAM_1), 0xFF1000u);
    }
    // Guards the table above: if entries 4 and 5 had the same colour, the custom rows would pass
    // even with the two teams swapped.
    EXPECT_NE(config_named_colour(4)->packed, config_named_colour(5)->packed);

    // A kill between other players is pushed in the colour shown for the killer's team.
    settings.team_colours = TEAM_COLOURS_COLOUR_BLIND;
    local_player_id = 200;
    spawn(1, TEAM_2, "Kim", WEAPON_SMG);
    spawn(2, TEAM_1, "Lee");
    EXPECT_EQ(game_state_player_kill(2, 1, KillType::WEAPON, 5, 1.0f, &fx), 1);
    EXPECT_EQ(fx.kill_feed_color, 0x009FE6u);
    settings = before;
}

TEST_F(GameStateTest, TeamNameKeepsTenCharacters) {
    // Sixteen bytes are offered and ten are kept, which leaves index 10 for the terminator.
    game_state_team_set(TEAM_1, "ABCDEFGHIJKLMNOP", 16, {0, 0, 0});
    EXPECT_STREQ(game_state.team_1.name, "ABCDEFGHIJ");
    EXPECT_EQ(game_state.team_1.name[10], '\0');
}

TEST_F(GameStateTest, PlayerNameBounds) {
    struct Case {
        const char* bytes;
        size_t length;
        const char* stored;
    } cases[] = {
        {"0123456789ABCDEF", 16, "0123456789ABCDEF"},   // 16 characters kept whole
        {"0123456789ABCDEFG", 17, "0123456789ABCDEF"},  // a 17th dropped
        {"0123456789ABCDEFGHIJKLMN", 24, "0123456789ABCDEF"},
        {"Bob\0garbage", 11, "Bob"},                    // stops at a zero
        {"Bobby", 3, "Bob"},                            // never past the bytes given
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        char out[PLAYER_NAME_SIZE];
        // Filling the buffer with 'x' makes sure that any terminator found comes from the copy and
        // not from memory that happened to be zero.
        memset(out, 'x', sizeof(out));
        game_state_copy_name(out, c.bytes, c.length);
        EXPECT_STREQ(out, c.stored);
        // Checked for short names too: "Bob" already ends at index 3, but the last byte must be
        // zero whatever the length.
        EXPECT_EQ(out[16], '\0');
    }
}

// ---------------------------------------------------------------------------
// Player slots
// ---------------------------------------------------------------------------
TEST_F(GameStateTest, ResetAllFreesEverySlotAndKeepsTheRest) {
    // Gives every slot a value that differs from the reset one, so that a slot or a field left out
    // of the reset is caught. The fields checked last are those the reset must leave as they are.
    for (int i = 0; i < PLAYERS_MAX; i++) {
        Player& p = players[i];
        snprintf(p.name, sizeof(p.name), "p%d", i);
        p.connected = p.alive = 1;
        p.tool = TOOL_SPADE;
        p.velocity = {1, 2, 3};
        p.block_color.r = 9;
        p.jump_request = p.airborne = p.in_water = 1;
        p.input_keys = 0xFF;
        p.buttons = 3;
        p.score = 12;
        p.position = {5, 6, 7};
        p.weapon = WEAPON_SMG;
        p.team = TEAM_2;
    }
    game_state_reset_map();
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player& p = players[i];
        EXPECT_EQ(p.connected, 0);
        EXPECT_EQ(p.alive, 0);
        EXPECT_EQ(p.tool, TOOL_GUN);
        EXPECT_EQ(p.velocity.x, 0.0f);
        EXPECT_EQ(p.velocity.z, 0.0f);
        EXPECT_EQ(p.block_color.r, 111);
        EXPECT_EQ(p.block_color.b, 111);
        EXPECT_EQ(p.jump_request + p.airborne + p.in_water + p.input_keys + p.buttons, 0);
        EXPECT_EQ(p.score, 0);
        // Kept until the slot is filled again.
        EXPECT_EQ(std::string(p.name), "p" + std::to_string(i));
        EXPECT_EQ(p.position.y, 6.0f);
        EXPECT_EQ(p.weapon, WEAPON_SMG);
        EXPECT_EQ(p.team, TEAM_2);
    }
}

TEST_F(GameStateTest, SpawnFillsTheSlot) {
    Player& p = players[5];
    // The slot is left dirty on purpose, as if its former player had been moving with keys held.
    // The spawn has to clear all of this, or the new player would start with the old motion.
    p.velocity = {1, 1, 1};
    p.airborne = p.jump_request = p.in_water = 1;
    p.input_keys = 0x21;
    p.buttons = 2;
    p.tool = TOOL_BLOCK;
    p.block_color.g = 3;
    // The result tells whether the spawn was the local player's. Slot 5 is not, hence 0; the
    // facing test below spawns its own slot and gets 1.
    EXPECT_EQ(game_state_player_spawn(5, WEAPON_SMG, TEAM_2, coords_position_from_map(10.0f, 20.0f, 30.0f), "Eve", 3, &fx), 0);
    EXPECT_EQ(p.connected, 1);
    EXPECT_EQ(p.alive, 1);
    EXPECT_EQ(p.tool, TOOL_GUN);
    EXPECT_EQ(p.team, TEAM_2);
    EXPECT_EQ(p.weapon, WEAPON_SMG);
    EXPECT_STREQ(p.name, "Eve");
    // Map (10, 20, 30) is game (10, 33, 20).
    EXPECT_EQ(p.position.x, 10.0f);
    // Map height counts downwards and game height upwards, so 63 - 30 = 33. Map y becomes game z.
    EXPECT_EQ(p.position.y, 33.0f);
    EXPECT_EQ(p.position.z, 20.0f);
    EXPECT_EQ(p.velocity.x + p.velocity.y + p.velocity.z, 0.0f);
    EXPECT_EQ(p.airborne + p.jump_request + p.in_water + p.input_keys + p.buttons, 0);
    EXPECT_EQ(p.block_color.r, 111);
    EXPECT_EQ(p.block_color.g, 111);
    EXPECT_EQ(p.ammo, 30);
    EXPECT_EQ(p.ammo_reserve, 120);
}

TEST_F(GameStateTest, SpawnFacingAndCameraByTeam) {
    // Team 1 looks along positive x and everyone else along negative x, spectators included. The
    // yaws match: 1.57075 is a quarter turn and 4.71225 is three times that.
    struct Case {
        uint8_t team;
        float facing_x;
        int camera;
        float yaw;
    } cases[] = {
        {TEAM_1, 1.0f, GAME_STATE_CAMERA_FIRST_PERSON, 1.57075f},
        {TEAM_2, -1.0f, GAME_STATE_CAMERA_FIRST_PERSON, 4.71225f},
        {TEAM_SPECTATOR, -1.0f, GAME_STATE_CAMERA_SPECTATOR, 4.71225f},
    };
    for (const Case& c : cases) {
        SetUp();
        local_player_id = 9;
        // The overview mode and the low counters are markers. The mode must still be there after
        // the spawn, while the counters must have been refilled.
        camera.mode = CAMERA_OVERVIEW;
        camera.pitch = 0.3f;
        local_player.health = 1;
        local_player.previous_tool = TOOL_SPADE;
        local_player.reloading = 1;
        EXPECT_EQ(game_state_player_spawn(9, WEAPON_SHOTGUN, c.team, coords_position_from_map(100, 200, 13), "Me", 2, &fx), 1);
        const Player& p = players[9];
        EXPECT_EQ(p.facing.x, c.facing_x);
        EXPECT_EQ(p.facing.y, 0.0f);
        EXPECT_EQ(p.facing_smooth.x, c.facing_x);
        EXPECT_EQ(fx.camera, c.camera);
        EXPECT_EQ(fx.camera_yaw, c.yaw);
        EXPECT_EQ(fx.camera_pitch, 1.57075f);
        // The free camera starts at the spawn point (game coordinates).
        EXPECT_EQ(fx.camera_at.x, 100.0f);
        // The height is converted as for the player, 63 - 13 = 50.
        EXPECT_EQ(fx.camera_at.y, 50.0f);
        EXPECT_EQ(fx.camera_at.z, 200.0f);
        EXPECT_EQ(camera.mode, CAMERA_OVERVIEW) << "the handler moves the camera, not the record";
        EXPECT_EQ(local_player.health, 100);
        EXPECT_EQ(local_player.blocks, 50);
        EXPECT_EQ(local_player.grenades, 3);
        // The local counters take the shotgun's 6 and 48, so the weapon from the spawn is used and
        // not one left over from before.
        EXPECT_EQ(local_player.ammo, 6);
        EXPECT_EQ(local_player.ammo_reserve, 48);
        EXPECT_EQ(local_player.previous_tool, TOOL_GUN);
        EXPECT_EQ(local_player.reloading, 0);
    }
}

TEST_F(GameStateTest, SpawnOfAnotherPlayerLeavesCameraAndCounters) {
    local_player_id = 1;
    local_player.health = 20;
    // A spectator spawn would ask for the free camera if it were the local player's. As id 2 is
    // somebody else, no camera is asked for and the local health stays at 20.
    EXPECT_EQ(game_state_player_spawn(2, WEAPON_RIFLE, TEAM_SPECTATOR, coords_position_from_map(1, 2, 3), "Bo", 2, &fx), 0);
    EXPECT_EQ(fx.camera, GAME_STATE_CAMERA_NONE);
    EXPECT_EQ(local_player.health, 20);
}

TEST_F(GameStateTest, JoinLineOnlyForAFreeSlot) {
    struct Case {
        uint8_t team;
        const char* line;
    } cases[] = {
        {TEAM_1, "Ann joined the Blue team"},
        {TEAM_2, "Ann joined the Green team"},
        {TEAM_SPECTATOR, "Ann joined the Spectator team"},
    };
    for (const Case& c : cases) {
        // The slot has to be freed again for each case, because a spawn into a taken slot gives no
        // join line.
        SetUp();
        spawn(4, c.team, "Ann");
        EXPECT_STREQ(fx.chat, c.line);
        // With red in the low byte, 0x0000FF is pure red.
        EXPECT_EQ(fx.chat_color, 0x0000FFu);
    }
}

TEST_F(GameStateTest, RespawnAddsNoJoinLineAndRefillsAmmo) {
    spawn(4, TEAM_1, "Ann", WEAPON_SMG);
    players[4].ammo = 2;
    players[4].ammo_reserve = 7;
    // Only alive is cleared, as a death does, while connected stays set. The join line therefore
    // depends on connected; if it hung on alive, every respawn would announce the player again.
    players[4].alive = 0;
    spawn(4, TEAM_1, "Ann", WEAPON_SMG);
    EXPECT_STREQ(fx.chat, "");
    EXPECT_EQ(players[4].ammo, 30);
    EXPECT_EQ(players[4].ammo_reserve, 120);
    EXPECT_EQ(players[4].alive, 1);
}

TEST_F(GameStateTest, SpawnWithUnknownWeaponHasNoAmmunition) {
    // Weapon 9 is not in the weapon table. The spawn still goes through and keeps the number as
    // sent, but both counters are 0, so code that uses a player's weapon as an index must check it
    // first.
    spawn(4, TEAM_1, "Ann", 9);
    EXPECT_EQ(players[4].ammo, 0);
    EXPECT_EQ(players[4].ammo_reserve, 0);
    EXPECT_EQ(players[4].weapon, 9);
}

TEST_F(GameStateTest, ExistingPlayerFillsTheSlotAndKeepsPosition) {
    Player& p = players[7];
    // The info event has no position or facing among its arguments, so these two must survive it.
    // The velocity and input set next are stale and must be cleared.
    p.position = {1, 2, 3};
    p.facing = {0, 0, 1};
    p.velocity = {4, 4, 4};
    p.input_keys = 1;
    p.jump_request = 1;
    game_state_player_info(7, TEAM_2, WEAPON_SHOTGUN, TOOL_SPADE, 41, {0x10, 0x20, 0x30}, "Zed", 3, &fx);
    EXPECT_EQ(p.connected, 1);
    EXPECT_EQ(p.alive, 1);
    EXPECT_EQ(p.team, TEAM_2);
    EXPECT_EQ(p.weapon, WEAPON_SHOTGUN);
    EXPECT_EQ(p.tool, TOOL_SPADE);
    EXPECT_EQ(p.score, 41);
    EXPECT_EQ(p.block_color.r, 0x10);  // red
    EXPECT_EQ(p.block_color.g, 0x20);
    EXPECT_EQ(p.block_color.b, 0x30);  // blue
    EXPECT_STREQ(p.name, "Zed");
    EXPECT_EQ(p.ammo, 6);
    EXPECT_EQ(p.ammo_reserve, 48);
    EXPECT_EQ(p.velocity.x, 0.0f);
    EXPECT_EQ(p.input_keys + p.jump_request, 0);
    EXPECT_EQ(p.position.y, 2.0f);
    EXPECT_EQ(p.facing.z, 1.0f);
    EXPECT_STREQ(fx.chat, "Zed joined the Green team");
    // The same event again finds the slot connected and so stays silent.
    game_state_player_info(7, TEAM_2, WEAPON_SHOTGUN, TOOL_SPADE, 41, {0, 0, 0}, "Zed", 3, &fx);
    EXPECT_STREQ(fx.chat, "");
}

TEST_F(GameStateTest, PlayerLeftFreesTheSlot) {
    spawn(3, TEAM_1, "Ann");
    players[3].score = 5;
    // The slot is freed but the name stays in it; connected, not the name, tells whether a slot is
    // in use.
    game_state_player_left(3, &fx);
    EXPECT_EQ(players[3].connected, 0);
    EXPECT_EQ(players[3].alive, 0);
    EXPECT_EQ(players[3].score, 0);
    EXPECT_STREQ(players[3].name, "Ann");
    EXPECT_STREQ(fx.chat, "Ann disconnected");
    EXPECT_EQ(fx.chat_color, 0x0000FFu);
    // A later spawn in the freed slot announces the join again.
    spawn(3, TEAM_1, "Ann");
    EXPECT_STREQ(fx.chat, "Ann joined the Blue team");
}

// ---------------------------------------------------------------------------
// Kills
// ---------------------------------------------------------------------------
TEST_F(GameStateTest, KillFeedTextByType) {
    struct Case {
        KillType type;
        const char* text;
    } cases[] = {
        {KillType::WEAPON, "Kim killed Lee (SMG)"},   {KillType::HEADSHOT, "Kim killed Lee (Headshot)"},
        {KillType::SPADE, "Kim killed Lee (Spade)"},  {KillType::GRENADE, "Kim killed Lee (Grenade)"},
        {KillType::FALL, "Lee fell too far"},         {KillType::TEAM_CHANGE, "Lee changed teams"},
        {KillType::WEAPON_CHANGE, "Lee changed weapons"},
    };
    for (const Case& c : cases) {
        SetUp();
        local_player_id = 200;
        spawn(1, TEAM_1, "Kim", WEAPON_SMG);
        spawn(2, TEAM_2, "Lee");
        // The victim dies with every key held. Without clearing them, the dead player would still
        // count as walking and firing.
        players[2].input_keys = 0xFF;
        players[2].buttons = 3;
        // Player 1 is passed as the killer for every type. A fall or a change of team or weapon
        // leaves the killer out of the text, yet the score below still goes up by one, because
        // only the ids are compared.
        EXPECT_EQ(game_state_player_kill(2, 1, c.type, 5, 1.0f, &fx), 1);
        EXPECT_STREQ(fx.kill_feed, c.text);
        EXPECT_EQ(fx.kill_feed_color, game_state_team_color(TEAM_1));
        EXPECT_EQ(players[2].alive, 0);
        EXPECT_EQ(players[2].input_keys + players[2].buttons, 0);
        EXPECT_EQ(players[1].score, 1);
    }
}

// The local player's death says who killed it and with what, in the kill feed's words;
// a kill of someone else leaves the last message alone.
TEST_F(GameStateTest, LocalDeathMessageNamesKillerAndWeapon) {
    // Killer 2 is the local player itself. That turns the grenade line into a suicide, while a
    // change of team or weapon gives no message at all.
    struct Case {
        KillType    type;
        uint8_t     killer;
        const char* text;
    } cases[] = {
        {KillType::WEAPON, 1, "You were killed by Kim (SMG)"},
        {KillType::HEADSHOT, 1, "You were killed by Kim (Headshot)"},
        {KillType::SPADE, 1, "You were killed by Kim (Spade)"},
        {KillType::GRENADE, 1, "You were killed by Kim (Grenade)"},
        {KillType::GRENADE, 2, "You killed yourself (Grenade)"},
        {KillType::FALL, 2, "You fell too far"},
        {KillType::TEAM_CHANGE, 2, ""},
        {KillType::WEAPON_CHANGE, 2, ""},
    };
    for (const Case& c : cases) {
        SetUp();
        local_player_id = 2;
        spawn(1, TEAM_1, "Kim", WEAPON_SMG);
        spawn(2, TEAM_2, "Lee", WEAPON_RIFLE);
        // Old text is put in so that the two empty cases prove the message is cleared and not just
        // left unwritten.
        snprintf(local_player.death_text, sizeof(local_player.death_text), "stale");
        EXPECT_EQ(game_state_player_kill(2, c.killer, c.type, 5, 1.0f, &fx), 1);
        EXPECT_STREQ(c.text, local_player.death_text) << (int)c.type;
    }
    SetUp();
    // Neither the killer nor the victim is the local player now, so the message from its own last
    // death must stay.
    local_player_id = 3;
    spawn(1, TEAM_1, "Kim");
    spawn(2, TEAM_2, "Lee");
    snprintf(local_player.death_text, sizeof(local_player.death_text), "You fell too far");
    game_state_player_kill(2, 1, KillType::WEAPON, 5, 1.0f, &fx);
    EXPECT_STREQ("You fell too far", local_player.death_text);
}

TEST_F(GameStateTest, KillTypeAboveSixIsIgnored) {
    spawn(1, TEAM_1, "Kim");
    spawn(2, TEAM_2, "Lee");
    // The known types run from 0 to 6. An unknown one is refused before anything changes: the
    // victim lives, the killer gains nothing and no line is made.
    EXPECT_EQ(game_state_player_kill(2, 1, (KillType)7, 5, 1.0f, &fx), 0);
    EXPECT_EQ(players[2].alive, 1);
    EXPECT_EQ(players[1].score, 0);
    EXPECT_EQ(fx.kill_feed[0], '\0');
}

TEST_F(GameStateTest, SelfKillKeepsTheScore) {
    local_player_id = 200;
    spawn(1, TEAM_1, "Kim");
    players[1].score = 4;
    // The killer and the victim are the same id, so the score stays 4 where a kill of another
    // player would make it 5. The death itself still counts.
    game_state_player_kill(1, 1, KillType::FALL, 5, 1.0f, &fx);
    EXPECT_EQ(players[1].score, 4);
    EXPECT_EQ(players[1].alive, 0);
    EXPECT_STREQ(fx.kill_feed, "Kim fell too far");
}

TEST_F(GameStateTest, KillFeedColour) {
    // The fourth row shows the order of the checks: a spectator as killer normally gives no line,
    // but when that killer is the local player the line appears, in red. Local involvement is
    // decided before the team.
    struct Case {
        uint8_t killer_team;
        uint8_t local;  // local_player_id
        bool line;
        uint32_t color;
    } cases[] = {
        {TEAM_1, 200, true, 0xFF1000u},
        {TEAM_2, 200, true, 0x00C020u},
        {TEAM_SPECTATOR, 200, false, 0},  // killer on neither team: no line
        {TEAM_SPECTATOR, 1, true, 0x0000FFu},  // the local player is involved: always red
        {TEAM_1, 2, true, 0x0000FFu},
    };
    for (const Case& c : cases) {
        SetUp();
        local_player_id = c.local;
        spawn(1, c.killer_team, "Kim");
        spawn(2, TEAM_2, "Lee");
        game_state_player_kill(2, 1, KillType::SPADE, 5, 1.0f, &fx);
        EXPECT_EQ(fx.kill_feed[0] != '\0', c.line) << (int)c.killer_team << " " << (int)c.local;
        // The colour means nothing without a line, so it is compared only when one is expected.
        if (c.line) {
            EXPECT_EQ(fx.kill_feed_color, c.color);
        }
    }
}

TEST_F(GameStateTest, LocalDeathThrowsTheCameraAwayFromTheKiller) {
    local_player_id = 2;
    spawn(1, TEAM_1, "Kim");
    spawn(2, TEAM_2, "Lee");
    // Set after the spawns, which would overwrite it. The numbers differ on each axis so that a
    // swapped coordinate shows.
    players[1].position = {10.0f, 20.0f, 30.0f};
    EXPECT_EQ(game_state_player_kill(2, 1, KillType::WEAPON, 8, 42.5f, &fx), 1);
    EXPECT_EQ(local_player.death_time, 42.5f);
    EXPECT_EQ(local_player.respawn_seconds, 8);
    EXPECT_EQ(local_player.damage_time, 42.5f);
    EXPECT_EQ(local_player.damage_source[0], 10.0f);
    // The damage source is a point on the ground plane, x and z. The killer's height of 20 is
    // dropped here but kept in the camera record below.
    EXPECT_EQ(local_player.damage_source[1], 30.0f);
    EXPECT_EQ(fx.camera, GAME_STATE_CAMERA_DEATH);
    EXPECT_EQ(fx.camera_at.x, 10.0f);
    EXPECT_EQ(fx.camera_at.y, 20.0f);
    EXPECT_EQ(fx.camera_at.z, 30.0f);
    EXPECT_STREQ(fx.kill_feed, "Kim killed Lee (Rifle)");
    EXPECT_EQ(fx.kill_feed_color, 0x0000FFu);
}

TEST_F(GameStateTest, LocalSuicideThrowsAlongTheCameraPosition) {
    local_player_id = 2;
    spawn(2, TEAM_2, "Lee");
    // A marker: the time of 9.0 must reach death_time but not damage_time, since there is no
    // attacker to point at.
    local_player.damage_time = 1.0f;
    game_state_player_kill(2, 2, KillType::FALL, 3, 9.0f, &fx);
    EXPECT_EQ(fx.camera, GAME_STATE_CAMERA_DEATH);
    EXPECT_EQ(fx.camera_at.x, 0.0f);
    EXPECT_EQ(fx.camera_at.y, 0.0f);
    EXPECT_EQ(fx.camera_at.z, 0.0f);
    EXPECT_EQ(local_player.damage_time, 1.0f);  // no damage source for a suicide
    EXPECT_EQ(local_player.death_time, 9.0f);
}

TEST_F(GameStateTest, DeathCameraIsThrownAtThreeBlocksPerSecond) {
    // A leftover orbit distance, which the start of the death camera must set back to 0.
    camera.orbit_distance = 3.0f;
    // The direction is scaled to length one and then to speed 3: (3, 4, 0) has length 5, which
    // gives (0.6, 0.8, 0) and a throw of (1.8, 2.4, 0).
    camera_start_death(2, 3.0f, 4.0f, 0.0f);  // 5 blocks from the killer
    EXPECT_EQ(camera.mode, CAMERA_DEATH);
    EXPECT_EQ(camera.follow_id, 2);
    EXPECT_EQ(camera.orbit_distance, 0.0f);
    EXPECT_FLOAT_EQ(camera.throw_velocity.x, 3.0f * 0.6f);
    EXPECT_FLOAT_EQ(camera.throw_velocity.y, 3.0f * 0.8f);
    EXPECT_FLOAT_EQ(camera.throw_velocity.z, 0.0f);
}

TEST_F(GameStateTest, DeathCameraWithoutDirectionIsNotThrown) {
    // A zero vector has no direction, and dividing by its length would give NaN, which would
    // spread into the camera position. This is the input that a suicide's all-zero camera record
    // stands for.
    camera_start_death(3, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(camera.mode, CAMERA_DEATH);
    EXPECT_EQ(camera.throw_velocity.x, 0.0f);
    EXPECT_FALSE(std::isnan(camera.throw_velocity.y));
}

// ---------------------------------------------------------------------------
// Local counters and fog
// ---------------------------------------------------------------------------
TEST_F(GameStateTest, RefillAndRestock) {
    local_player_id = 3;
    players[3].weapon = WEAPON_SMG;
    // The values go in by the order in which the fields are declared, so a new field in the middle
    // would shift them. The 4 is the clip, which the restock must keep, and the spade must survive
    // both calls.
    local_player = {1, 2, 0, 4, 5, TOOL_SPADE, 1};
    game_state_local_restock();
    EXPECT_EQ(local_player.health, 100);
    EXPECT_EQ(local_player.blocks, 50);
    EXPECT_EQ(local_player.grenades, 3);
    EXPECT_EQ(local_player.ammo, 4);  // the clip keeps its rounds
    EXPECT_EQ(local_player.ammo_reserve, 120);
    EXPECT_EQ(local_player.reloading, 0);
    local_player.ammo = 4;
    local_player.reloading = 1;
    // Unlike the restock, the refill also fills the clip: 4 rounds become the SMG's 30. Both calls
    // end a reload in progress.
    game_state_local_refill();
    EXPECT_EQ(local_player.ammo, 30);
    EXPECT_EQ(local_player.reloading, 0);
    EXPECT_EQ(local_player.previous_tool, TOOL_SPADE);
    // An unknown weapon empties both counters instead of leaving those of the last weapon.
    players[3].weapon = 200;
    game_state_local_refill();
    EXPECT_EQ(local_player.ammo, 0);
    EXPECT_EQ(local_player.ammo_reserve, 0);
}

TEST_F(GameStateTest, StateDataAssignsTheLocalSlot) {
    players[12].weapon = WEAPON_SHOTGUN;
    players[12].block_color.r = 1;
    local_player.health = 5;
    local_player.ammo = 1;
    local_player.reloading = 1;
    // Taking over slot 12 refills the local counters from the weapon already stored in that slot,
    // here the shotgun's 6 and 48, so the weapon has to be set before this call.
    game_state_local_assign(12);
    EXPECT_EQ(local_player_id, 12);
    EXPECT_EQ(local_player.health, 100);
    EXPECT_EQ(local_player.ammo, 6);
    EXPECT_EQ(local_player.ammo_reserve, 48);
    EXPECT_EQ(local_player.reloading, 0);
    EXPECT_EQ(players[12].block_color.r, 111);
}

TEST_F(GameStateTest, FogFromWireBytes) {
    game_state_fog_set({51, 0, 255});  // blue, green, red
    // Each byte is divided by 255 and keeps its place, so 51 becomes 0.2 and 255 becomes 1. The
    // fourth component does not come from the packet and is set to 1.
    EXPECT_FLOAT_EQ(fog_color[0], 0.2f);
    EXPECT_FLOAT_EQ(fog_color[1], 0.0f);
    EXPECT_FLOAT_EQ(fog_color[2], 1.0f);
    EXPECT_EQ(fog_color[3], 1.0f);
}

// ---------------------------------------------------------------------------
// Capture the intel
// ---------------------------------------------------------------------------
TEST_F(GameStateTest, IntelPickupTakesTheOtherTeamsIntel) {
    // The held bit names the team whose intel is taken, not the team of the carrier, so a player
    // of team 1 sets team 2's bit.
    struct Case {
        uint8_t team;
        uint8_t bit;
        const char* line;
    } cases[] = {
        {TEAM_1, INTEL_TEAM_2_HELD, "Ann has the Green Intel"},
        {TEAM_2, INTEL_TEAM_1_HELD, "Ann has the Blue Intel"},
    };
    for (const Case& c : cases) {
        SetUp();
        spawn(6, c.team, "Ann");
        EXPECT_EQ(game_state_intel_pickup(6, &fx), 1);
        EXPECT_EQ(game_state.ctf.carried, c.bit);
        const IntelWire& intel =
            c.team == TEAM_1 ? game_state.ctf.team_2_intel : game_state.ctf.team_1_intel;
        EXPECT_EQ(intel.carrier_id, 6);
        EXPECT_STREQ(fx.chat, c.line);
        EXPECT_EQ(fx.chat_color, 0x0000FFu);

        // A drop clears the held bit and stores the position where the carrier id was. The bit and
        // the bytes must change together, or a coordinate would be read as a player id.
        EXPECT_EQ(game_state_intel_drop(6, {7.0f, 8.0f, 9.0f}, &fx), 1);
        EXPECT_EQ(game_state.ctf.carried, 0);
        EXPECT_EQ(+intel.position[0], 7.0f);
        EXPECT_EQ(+intel.position[1], 8.0f);
        EXPECT_EQ(+intel.position[2], 9.0f);
        EXPECT_EQ(std::string(fx.chat),
                  std::string("Ann has dropped the ") + (c.team == TEAM_1 ? "Green" : "Blue") +
                      " Intel");
    }
}

TEST_F(GameStateTest, IntelEventsOfASpectatorChangeNothing) {
    spawn(6, TEAM_SPECTATOR, "Ann");
    expect_intel_refused(6, nullptr);
    EXPECT_EQ(game_state.ctf.carried, 0);
}

TEST_F(GameStateTest, IntelCaptureScores) {
    spawn(6, TEAM_2, "Ann");
    players[6].score = 1;
    char notice[GAME_STATE_NOTICE_SIZE] = "stale";
    // The second argument says whether this capture wins the game. No pickup comes first, so the
    // capture does not look at the held bits; it adds one to the team and ten to the player, 1 +
    // 10 = 11.
    EXPECT_EQ(game_state_intel_capture(6, 0, notice, &fx), 1);
    EXPECT_EQ(game_state.ctf.team_2_score, 1);
    EXPECT_EQ(game_state.ctf.team_1_score, 0);
    EXPECT_EQ(players[6].score, 11);
    EXPECT_STREQ(fx.chat, "Ann has captured the Blue Intel");
    // A capture that does not win must empty the notice, or the caller would show the old text.
    EXPECT_STREQ(notice, "");
}

TEST_F(GameStateTest, WinningCaptureResetsScoresAfterTheNotice) {
    spawn(6, TEAM_1, "Ann");
    game_state.ctf.team_1_score = 4;
    game_state.ctf.team_2_score = 2;
    char notice[GAME_STATE_NOTICE_SIZE] = "";
    // The fifth capture reaches the end of a game: the notice names the winner and both scores go
    // back to 0, also the loser's 2. The player's own ten points stay.
    EXPECT_EQ(game_state_intel_capture(6, 1, notice, &fx), 1);
    EXPECT_STREQ(notice, "Blue Team Wins!");
    EXPECT_EQ(game_state.ctf.team_1_score, 0);
    EXPECT_EQ(game_state.ctf.team_2_score, 0);
    EXPECT_EQ(players[6].score, 10);
    EXPECT_STREQ(fx.chat, "Ann has captured the Green Intel");
}

TEST_F(GameStateTest, CtfEventWhileInTcChangesNothing) {
    spawn(6, TEAM_1, "Ann");
    uint8_t block[209] = {3};
    ASSERT_EQ(game_state_set_mode(GAMEMODE_TC, block, sizeof(block)), 1);
    GameState before;
    // Copied with memcpy because memcmp below compares every byte, and a plain assignment need not
    // copy the padding between fields.
    memcpy(&before, &game_state, sizeof(before));
    const int score = players[6].score;
    char notice[GAME_STATE_NOTICE_SIZE] = "x";
    expect_intel_refused(6, notice);
    EXPECT_EQ(memcmp(&before, &game_state, sizeof(before)), 0);
    EXPECT_EQ(players[6].score, score);
    // The notice is emptied even when the event is refused, so a caller can read it without
    // looking at the result first.
    EXPECT_STREQ(notice, "");
}

TEST_F(GameStateTest, MoveObjectInCtf) {
    // Both intels start as held, so that moving one shows that only its own bit is cleared. A
    // moved intel lies on the ground and has no carrier.
    game_state.ctf.carried = INTEL_TEAM_1_HELD | INTEL_TEAM_2_HELD;
    // The second argument is a team and 9 is none. In capture the intel it plays no part; in
    // territory control it becomes the owner.
    EXPECT_EQ(game_state_object_move(OBJECT_TEAM_1_INTEL, 9, {1, 2, 3}), 1);
    EXPECT_EQ(game_state.ctf.carried, INTEL_TEAM_2_HELD);
    EXPECT_EQ(+game_state.ctf.team_1_intel.position[2], 3.0f);
    EXPECT_EQ(game_state_object_move(OBJECT_TEAM_2_INTEL, 9, {4, 5, 6}), 1);
    EXPECT_EQ(game_state.ctf.carried, 0);
    EXPECT_EQ(+game_state.ctf.team_2_intel.position[0], 4.0f);
    EXPECT_EQ(game_state_object_move(OBJECT_TEAM_1_BASE, 9, {7, 8, 9}), 1);
    EXPECT_EQ(+game_state.ctf.team_1_base[1], 8.0f);
    EXPECT_EQ(game_state_object_move(OBJECT_TEAM_2_BASE, 9, {10, 11, 12}), 1);
    EXPECT_EQ(+game_state.ctf.team_2_base[2], 12.0f);
    GameState before;
    memcpy(&before, &game_state, sizeof(before));
    // There are four objects in this mode, so 4 is the first number past them and must change
    // nothing.
    EXPECT_EQ(game_state_object_move(4, 0, {1, 1, 1}), 0);
    EXPECT_EQ(memcmp(&before, &game_state, sizeof(before)), 0);
}

// ---------------------------------------------------------------------------
// Territory control
// ---------------------------------------------------------------------------
class TerritoryTest : public GameStateTest {
protected:
    void SetUp() override {
        // The base comes first because it sets the mode to capture the intel, which the block
        // below then replaces.
        GameStateTest::SetUp();
        uint8_t block[209] = {2};
        put_float(block + 1, 130.0f);  // territory 0 at x 130, y 200: "C4"
        put_float(block + 5, 200.0f);
        put_float(block + 9, 40.0f);
        block[13] = 2;
        // Territory 1 starts at byte 1 + 13 = 14 and has its owner at byte 26. At x 511, y 0 it
        // lies in the last column and first row, "H1".
        put_float(block + 14, 511.0f);
        put_float(block + 18, 0.0f);
        block[26] = 0;
        // A failed ASSERT in SetUp makes the test framework skip the test body, so no territory
        // test runs on a wrong mode.
        ASSERT_EQ(game_state_set_mode(GAMEMODE_TC, block, sizeof(block)), 1);
    }
};

TEST_F(TerritoryTest, GridNames) {
    // The map is cut into squares of 64 blocks, a letter for x and a digit for y: 130 / 64 is 2,
    // so C, and 200 / 64 is 3, so 4. Values outside are held to the edge: 600 gives 8, and NaN
    // gives A. The limit must be applied before the conversion to an integer, which is undefined
    // for NaN or 1e30.
    struct Case {
        float x, y;
        const char* name;
    } cases[] = {
        {130, 200, "C4"}, {0, 0, "A1"},   {63.9f, 64, "A2"}, {511.9f, 511, "H8"},
        {-3, 600, "A8"},  {NAN, 1e30f, "A8"},
    };
    for (const Case& c : cases) {
        // Room for exactly the letter, the digit and the terminator.
        char name[3] = "??";
        game_state_territory_name(c.x, c.y, name);
        EXPECT_STREQ(name, c.name) << c.x << "," << c.y;
    }
}

TEST_F(TerritoryTest, CaptureByATeamAddsTheLine) {
    char notice[GAME_STATE_NOTICE_SIZE] = "stale";
    // The arguments are the territory, the winning flag and the new owner. The name in the line is
    // worked out from the stored position, 130 and 200.
    EXPECT_EQ(game_state_territory_capture(0, 0, TEAM_2, notice, &fx), 1);
    EXPECT_EQ(game_state.tc.territories[0].team, TEAM_2);
    EXPECT_STREQ(fx.chat, "Green have captured C4");
    EXPECT_EQ(fx.chat_color, 0x0000FFu);
    EXPECT_STREQ(notice, "");
    EXPECT_EQ(game_state_territory_capture(1, 1, TEAM_1, notice, &fx), 1);
    EXPECT_STREQ(fx.chat, "Blue have captured H1");
    EXPECT_STREQ(notice, "Blue Team Wins!");
}

TEST_F(TerritoryTest, CaptureByNeitherTeamSetsOwnerOnly) {
    char notice[GAME_STATE_NOTICE_SIZE] = "stale";
    // The winning flag is set here, yet without a team there is nobody to name, so both the line
    // and the notice stay empty. The result is still 1 because the owner did change.
    EXPECT_EQ(game_state_territory_capture(0, 1, TEAM_SPECTATOR, notice, &fx), 1);
    EXPECT_EQ(game_state.tc.territories[0].team, TEAM_SPECTATOR);
    EXPECT_STREQ(fx.chat, "");
    EXPECT_STREQ(notice, "");
}

TEST_F(TerritoryTest, IndexAtOrAboveCountIsIgnored) {
    GameState before;
    memcpy(&before, &game_state, sizeof(before));
    // With a count of 2 the valid indexes are 0 and 1, so 2 tests the edge itself.
    EXPECT_EQ(game_state_territory_capture(2, 0, TEAM_1, nullptr, &fx), 0);
    EXPECT_STREQ(fx.chat, "");
    EXPECT_EQ(game_state_object_move(2, TEAM_1, {1, 2, 3}), 0);
    // A count beyond the table from a hostile server still never reaches past it.
    game_state.tc.territory_count = 200;
    // Taken after the count is changed, so the comparison sees only what the two events do. Index
    // 16 is the first past the table and 100 is far past it, and both are below the false count,
    // so only a check against the table size stops them.
    memcpy(&before, &game_state, sizeof(before));
    EXPECT_EQ(game_state_territory_capture(16, 0, TEAM_1, nullptr, &fx), 0);
    EXPECT_EQ(game_state_object_move(100, TEAM_1, {1, 2, 3}), 0);
    EXPECT_EQ(memcmp(&before, &game_state, sizeof(before)), 0);
    EXPECT_STREQ(fx.chat, "");
}

TEST_F(TerritoryTest, MoveObjectSetsPositionAndOwner) {
    // Here the second argument does matter: the move also hands the territory to that team,
    // without a capture line.
    EXPECT_EQ(game_state_object_move(1, TEAM_2, {64, 65, 66}), 1);
    const TerritoryWire& t = game_state.tc.territories[1];
    EXPECT_EQ(+t.position[0], 64.0f);
    EXPECT_EQ(+t.position[1], 65.0f);
    EXPECT_EQ(+t.position[2], 66.0f);
    EXPECT_EQ(t.team, TEAM_2);
}

TEST_F(TerritoryTest, TcEventWhileInCtfChangesNothing) {
    // Only the mode is switched and the territory data stays in place, so a handler that failed to
    // check the mode would find a valid territory 0 and change its owner from 2.
    game_state.mode = GAMEMODE_CTF;
    EXPECT_EQ(game_state_territory_capture(0, 0, TEAM_1, nullptr, &fx), 0);
    EXPECT_EQ(game_state.tc.territories[0].team, 2);
}

}  // namespace
