// In-game keys and menus through the screen's own callbacks (hud_keys_init and
// hud_keys_keyboard are what the in-game screen installs), with the window's cursor, the
// palette and the way back to the server browser replaced by recording hooks. The online
// tests send to a scripted ENet server on loopback and read what it received.
#include "game/hud_keys.h"

#include "base/clock.h"
#include "game/camera.h"
#include "game/build.h"
#include "game/camera_motion.h"
#include "game/command.h"
#include "game/gameplay.h"
#include "game/chat.h"
#include "base/bindings.h"
#include "base/settings.h"
#include "game/game_state.h"
#include "game/handlers.h"
#include "game/session.h"
#include "net/network.h"
#include "net/packets.h"
#include "test_server.h"
#include "test_support.h"
#include "test_clock.h"
#include "base/setting_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A palette of our own: distinct colours that show which cell was chosen.
uint32_t test_palette(int c, int r) { return 0x010000u | (uint32_t)r << 8 | (uint32_t)c; }

// A case may assign this directly to fake a starting mode; only calls through test_set_cursor_mode
// raise cursor_sets.
int  cursor = HUD_CURSOR_NORMAL;
// Counts calls, not changes, so a test can tell a cursor that was left alone from one that was set
// again to the mode it already had.
int  cursor_sets = 0;
int  left_game = 0;
int  test_cursor_mode() { return cursor; }
void test_set_cursor_mode(int mode) {
    cursor = mode;
    cursor_sets++;
}
void test_leave_game() { left_game++; }
// -1 stands for no menu opened; SetUp and the exit question tests put it back before they press
// anything.
int  menu_opened = -1;
void test_open_menu(int menu) { menu_opened = menu; }


// Looked up on each call, so it follows local_player_id; SetUp therefore assigns the id before it
// touches the player.
Player& me() { return players[local_player_id]; }

// Unpacks a colour with red in the low byte and blue in the third: 0x0A141E gives r 30, g 20, b
// 10.
void set_color(uint32_t c) {
    me().block_color.r = c & 0xFF;
    me().block_color.g = (c >> 8) & 0xFF;
    me().block_color.b = (c >> 16) & 0xFF;
}

// The inverse of set_color. The top byte is always zero, so the result can be compared directly
// with a test_palette value.
uint32_t color() {
    return (uint32_t)me().block_color.r | (uint32_t)me().block_color.g << 8 | (uint32_t)me().block_color.b << 16;
}

// What the keys asked of the game goes through the frame's command.
void run_command() {
    // SetUp has made test_clock the clock's source, so the time handed over here comes from the
    // test and not from the machine.
    const GameCommand command = command_take(true, clock_now());
    gameplay_command(&command);
}

// The key as the window delivers it: press, then release; then the frame that follows.
void tap(int id) {
    // Only the binding's id is given. The last argument, the window library's key code, stays 0,
    // so the tests for the S and C letters call hud_keys_keyboard themselves instead of using tap.
    hud_keys_keyboard(id, LibraryKeyAction::PRESS, 0, 0);
    hud_keys_keyboard(id, LibraryKeyAction::RELEASE, 0, 0);
    run_command();
}

// Shared starting point: a living TEAM_1 player in slot 3 with a captured cursor, not joined. The
// table test also calls SetUp by hand between its rows, so whatever a row changes and a later row
// relies on has to be restored here.
class HudKeys : public ::testing::Test {
protected:
    void SetUp() override {
        // Static, because hud_keys_set_hooks is handed the address and the table has to outlive
        // this call. It is installed anew each time since one test takes the hooks away.
        static const HudKeysHooks hooks = {test_cursor_mode, test_set_cursor_mode, test_leave_game, test_open_menu};
        hud_keys_set_hooks(&hooks);
        test_now = 5.0f;
        build_set_palette(test_palette);
        clock_set_source(test_clock);
        // The defaults go in before the name, so the name that remains is the "Tester" that the
        // join packets are compared with.
        config_defaults(&settings);
        snprintf(settings.name, sizeof(settings.name), "Tester");
        // The player's fields are filled in after the reset, so the reset cannot undo them.
        session_reset(SESSION_PROCESS);
        // This id comes back as the 3 in the packets that the online tests expect.
        local_player_id = 3;
        me().connected = 1;
        me().alive = 1;
        me().team = TEAM_1;
        // Assigned directly and followed by a zeroed counter, so a test sees only the cursor
        // changes made by its own keys.
        cursor = HUD_CURSOR_DISABLED;
        cursor_sets = 0;
        left_game = 0;
        menu_opened = -1;
        // Joined and merely connected players get different menu behaviour, so a test that joins
        // must not pass that state on to the next one.
        network_set_joined(false);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Offline: a table of key, state and expected effect
// ---------------------------------------------------------------------------
TEST_F(HudKeys, TableOfKeysStatesAndEffects) {
    // One row of the table: state runs on a fresh SetUp, then id is pressed and released, then
    // check looks at the result. The text in what names the row when an expectation fails.
    struct Case {
        const char*           what;
        std::function<void()> state;
        int                   id;
        std::function<void()> check;
    };
    // The lambdas capture nothing and work on the game's globals, so a row sets up only what
    // differs from SetUp. The palette rows name cells as test_palette(column, row) on a grid of 8
    // by 8: right from (7, 4) gives (0, 4) and up from (6, 0) gives (6, 7), so a step wraps within
    // its own row or column and leaves the other coordinate alone.
    const Case cases[] = {
        {"F1 overview", [] {}, KEY_F1, [] { EXPECT_EQ(CAMERA_OVERVIEW, camera.mode); }},
        {"F2 first person", [] {}, KEY_F2, [] { EXPECT_EQ(CAMERA_FIRST_PERSON, camera.mode); }},
        {"F3 spectator", [] {}, KEY_F3, [] { EXPECT_EQ(CAMERA_SPECTATOR, camera.mode); }},
        {"F4 third person", [] {}, KEY_F4, [] { EXPECT_EQ(CAMERA_THIRD_PERSON, camera.mode); }},
        {"sneak moves the player to the centre", [] { me().position = {1, 2, 3}; }, KEY_SNEAK,
         [] {
             // Each expected coordinate differs from the {1, 2, 3} the row starts with, so a
             // missed axis would show.
             EXPECT_EQ(256.0f, me().position.x);
             EXPECT_EQ(63.0f, me().position.y);
             EXPECT_EQ(256.0f, me().position.z);
         }},
        {"crouch toggles alive", [] {}, KEY_CROUCH, [] { EXPECT_EQ(0, me().alive); }},
        {"last tool", [] { me().tool = TOOL_SPADE; local_player.previous_tool = TOOL_GRENADE; }, KEY_LAST_TOOL,
         [] { EXPECT_EQ(TOOL_GRENADE, me().tool); }},
        {"volume up", [] { settings.volume = 3; }, KEY_VOLUME_UP,
         [] {
             // One step from 3 to 4, and the new value is announced on the chat line at index 0.
             EXPECT_EQ(4, settings.volume);
             EXPECT_STREQ("Volume: 4", chat_lines[0].text);
             EXPECT_EQ(CHAT_COLOR_RED, chat_lines[0].color);
         }},
        {"volume up at 10", [] { settings.volume = 10; }, KEY_VOLUME_UP,
         [] {
             // At the upper end the value stays, but the key still answers with a chat line.
             EXPECT_EQ(10, settings.volume);
             EXPECT_STREQ("Volume: 10", chat_lines[0].text);
         }},
        {"volume down at 0", [] { settings.volume = 0; }, KEY_VOLUME_DOWN,
         [] {
             // The lower end behaves the same way: no step below 0, and the line is still written.
             EXPECT_EQ(0, settings.volume);
             EXPECT_STREQ("Volume: 0", chat_lines[0].text);
         }},
        {"volume above the range comes back into it", [] { settings.volume = 40; }, KEY_VOLUME_DOWN,
         [] { EXPECT_EQ(39, settings.volume); }},
        {"slash opens the chat with a slash", [] {}, KEY_CHAT_COMMAND,
         [] {
             EXPECT_EQ(CHAT_ALL, chat_mode);
             EXPECT_STREQ("/", chat_input);
         }},
        {"T opens the global chat", [] { strcpy(chat_input, "old"); }, KEY_CHAT_GLOBAL,
         [] {
             // The state left "old" in the buffer; opening the line must empty it, or the player
             // would send leftovers.
             EXPECT_EQ(CHAT_ALL, chat_mode);
             EXPECT_STREQ("", chat_input);
         }},
        {"team chat (Y) opens the team chat", [] {}, KEY_CHAT_TEAM,
         [] {
             // Team chat and the exit question's yes are separate bindings that can sit on the
             // same letter. Team chat must therefore never count as a yes, which is what the
             // second check is for.
             EXPECT_EQ(CHAT_TEAM, chat_mode);
             EXPECT_EQ(0, left_game);
         }},
        {"Y as the exit question's yes opens no chat", [] {}, KEY_YES,
         [] {
             // The other half of that separation: without the question, yes neither leaves nor
             // opens a chat.
             EXPECT_EQ(CHAT_CLOSED, chat_mode);
             EXPECT_EQ(0, left_game);
         }},
        {"team chat on the exit question opens no chat", [] { hud_keys_exit_toggle(); }, KEY_CHAT_TEAM,
         [] {
             // The question holds back the chat and stays up, so the key is not taken for an
             // answer either.
             EXPECT_EQ(CHAT_CLOSED, chat_mode);
             EXPECT_TRUE(hud_keys_exit_shown());
         }},
        {"Y on the exit question leaves", [] { hud_keys_exit_toggle(); }, KEY_YES,
         [] {
             EXPECT_EQ(1, left_game);
             EXPECT_EQ(CHAT_CLOSED, chat_mode);
         }},
        {"N on the exit question", [] { hud_keys_exit_toggle(); cursor = HUD_CURSOR_NORMAL; }, KEY_NO,
         [] {
             // Taking the question back also captures the cursor again, from NORMAL to DISABLED,
             // so that the mouse steers the view as before.
             EXPECT_FALSE(hud_keys_exit_shown());
             EXPECT_EQ(HUD_CURSOR_DISABLED, cursor);
         }},
        {"N without the question", [] {}, KEY_NO, [] { EXPECT_EQ(0, cursor_sets); }},
        {"escape asks and frees the cursor", [] {}, KEY_QUIT_GAME,
         [] {
             EXPECT_TRUE(hud_keys_exit_shown());
             EXPECT_EQ(HUD_CURSOR_NORMAL, cursor);
         }},
        {"escape again takes the question back", [] { hud_keys_exit_toggle(); cursor = HUD_CURSOR_NORMAL; },
         KEY_QUIT_GAME,
         [] {
             // The same end state as answering no: the question is gone and the cursor is
             // captured.
             EXPECT_FALSE(hud_keys_exit_shown());
             EXPECT_EQ(HUD_CURSOR_DISABLED, cursor);
         }},
        {"escape leaves a hidden cursor alone", [] { cursor = HUD_CURSOR_HIDDEN; }, KEY_QUIT_GAME,
         [] {
             // Only a captured cursor is freed for the question. The counter shows that the hidden
             // one was not even set to its own mode.
             EXPECT_TRUE(hud_keys_exit_shown());
             EXPECT_EQ(0, cursor_sets);
         }},
        {"palette right", [] { camera.mode = CAMERA_FIRST_PERSON; me().tool = TOOL_BLOCK; set_color(test_palette(2, 5)); },
         KEY_CUBE_COLOR_RIGHT, [] { EXPECT_EQ(test_palette(3, 5), color()); }},
        {"palette right wraps", [] { camera.mode = CAMERA_FIRST_PERSON; me().tool = TOOL_BLOCK; set_color(test_palette(7, 4)); },
         KEY_CUBE_COLOR_RIGHT, [] { EXPECT_EQ(test_palette(0, 4), color()); }},
        {"palette left wraps", [] { camera.mode = CAMERA_FIRST_PERSON; me().tool = TOOL_BLOCK; set_color(test_palette(0, 4)); },
         KEY_CUBE_COLOR_LEFT, [] { EXPECT_EQ(test_palette(7, 4), color()); }},
        {"palette up wraps", [] { camera.mode = CAMERA_FIRST_PERSON; me().tool = TOOL_BLOCK; set_color(test_palette(6, 0)); },
         KEY_CUBE_COLOR_UP, [] { EXPECT_EQ(test_palette(6, 7), color()); }},
        {"palette down wraps", [] { camera.mode = CAMERA_FIRST_PERSON; me().tool = TOOL_BLOCK; set_color(test_palette(1, 7)); },
         KEY_CUBE_COLOR_DOWN, [] { EXPECT_EQ(test_palette(1, 0), color()); }},
        {"a colour not in the palette becomes grey", [] { camera.mode = CAMERA_FIRST_PERSON; me().tool = TOOL_BLOCK; set_color(0x123456); },
         KEY_CUBE_COLOR_RIGHT, [] { EXPECT_EQ(0x6F6F6Fu, color()); }},
        {"no palette step without the block", [] { camera.mode = CAMERA_FIRST_PERSON; me().tool = TOOL_GUN; set_color(test_palette(2, 2)); },
         KEY_CUBE_COLOR_RIGHT, [] { EXPECT_EQ(test_palette(2, 2), color()); }},
        {"no palette step outside first person", [] { camera.mode = CAMERA_SPECTATOR; me().tool = TOOL_BLOCK; set_color(test_palette(2, 2)); },
         KEY_CUBE_COLOR_RIGHT, [] { EXPECT_EQ(test_palette(2, 2), color()); }},
        {"reload in first person",
         [] {
             // Three rounds loaded and 20 in reserve give the reload something to do.
             camera.mode = CAMERA_FIRST_PERSON;
             me().tool = TOOL_GUN;
             me().weapon = WEAPON_RIFLE;
             local_player.ammo = 3;
             local_player.ammo_reserve = 20;
         },
         KEY_RELOAD, [] { EXPECT_EQ(1, local_player.reloading); }},
        {"no reload outside first person",
         [] {
             // The same tool and ammunition as in the row before, under a camera mode in which the
             // reload must not start.
             camera.mode = CAMERA_OVERVIEW;
             me().tool = TOOL_GUN;
             local_player.ammo = 3;
             local_player.ammo_reserve = 20;
         },
         KEY_RELOAD, [] { EXPECT_EQ(0, local_player.reloading); }},
        {"tool key in first person", [] { camera.mode = CAMERA_FIRST_PERSON; me().tool = TOOL_GUN; }, KEY_TOOL_SPADE,
         [] { EXPECT_EQ(TOOL_SPADE, me().tool); }},
        {"grenade key in first person", [] { camera.mode = CAMERA_FIRST_PERSON; me().tool = TOOL_GUN; }, KEY_TOOL_GRENADE,
         [] { EXPECT_EQ(TOOL_GRENADE, me().tool); }},
        {"tool key outside first person", [] { camera.mode = CAMERA_SPECTATOR; me().tool = TOOL_GUN; }, KEY_TOOL_BLOCK,
         [] { EXPECT_EQ(TOOL_GUN, me().tool); }},
        {"tool key with a menu open", [] { camera.mode = CAMERA_FIRST_PERSON; me().tool = TOOL_GUN; hud_menu = HUD_MENU_TEAM; },
         KEY_TOOL_BLOCK, [] { EXPECT_EQ(TOOL_GUN, me().tool); }},
        {"comma opens the team menu", [] {}, KEY_CHANGE_TEAM, [] { EXPECT_EQ(HUD_MENU_TEAM, hud_menu); }},
        {"period opens the weapon menu", [] {}, KEY_CHANGE_WEAPON, [] { EXPECT_EQ(HUD_MENU_WEAPON, hud_menu); }},
        {"offline, comma closes the team menu", [] { hud_menu = HUD_MENU_TEAM; }, KEY_CHANGE_TEAM,
         [] { EXPECT_EQ(HUD_MENU_NONE, hud_menu); }},
        {"offline, period leaves the team menu open", [] { hud_menu = HUD_MENU_TEAM; }, KEY_CHANGE_WEAPON,
         [] { EXPECT_EQ(HUD_MENU_TEAM, hud_menu); }},
        {"offline, escape closes a menu without asking", [] { hud_menu = HUD_MENU_WEAPON; }, KEY_QUIT_GAME,
         [] {
             // One escape does one thing: the key that closes the menu must not go on to raise the
             // question as well.
             EXPECT_EQ(HUD_MENU_NONE, hud_menu);
             EXPECT_FALSE(hud_keys_exit_shown());
         }},
        {"team menu 1 asks for the weapon", [] { hud_menu = HUD_MENU_TEAM; }, KEY_DIGIT_1,
         [] {
             // The team is only remembered in pending_team at this point; the choice is complete
             // once the weapon menu has been answered too.
             EXPECT_EQ(HUD_MENU_WEAPON, hud_menu);
             EXPECT_EQ(TEAM_1, pending_team);
         }},
        {"team menu 2 asks for the weapon", [] { hud_menu = HUD_MENU_TEAM; }, KEY_DIGIT_2,
         [] {
             EXPECT_EQ(HUD_MENU_WEAPON, hud_menu);
             EXPECT_EQ(TEAM_2, pending_team);
         }},
        {"team menu 3 spectates", [] { hud_menu = HUD_MENU_TEAM; }, KEY_DIGIT_3,
         [] {
             // Spectators carry no weapon, so the weapon menu is skipped and the choice is
             // complete at once.
             EXPECT_EQ(HUD_MENU_NONE, hud_menu);
             EXPECT_EQ(TEAM_SPECTATOR, pending_team);
         }},
        {"weapon menu closes on a choice", [] { hud_menu = HUD_MENU_WEAPON; }, KEY_DIGIT_2,
         [] { EXPECT_EQ(HUD_MENU_NONE, hud_menu); }},
        {"digits without a menu", [] {}, KEY_DIGIT_1, [] { EXPECT_EQ(HUD_MENU_NONE, hud_menu); }},
        {"menu keys reach the volume row first", [] { hud_menu = HUD_MENU_TEAM; settings.volume = 5; }, KEY_VOLUME_UP,
         [] {
             // The volume keys work over an open menu and leave it open, from 5 to 6 here.
             EXPECT_EQ(6, settings.volume);
             EXPECT_EQ(HUD_MENU_TEAM, hud_menu);
         }},
        {"keys go to the open chat line only", [] { chat_open(CHAT_ALL, "hi"); }, KEY_CHANGE_TEAM,
         [] {
             // With the line open, the key must reach neither the menus nor the line's own state.
             EXPECT_EQ(HUD_MENU_NONE, hud_menu);
             EXPECT_EQ(CHAT_ALL, chat_mode);
         }},
        {"escape closes the chat line, not the game", [] { chat_open(CHAT_ALL, "hi"); }, KEY_QUIT_GAME,
         [] {
             // Escape goes to the innermost open thing, the chat line, and stops there.
             EXPECT_EQ(CHAT_CLOSED, chat_mode);
             EXPECT_FALSE(hud_keys_exit_shown());
         }},
        {"F1 with the chat open does nothing", [] { chat_open(CHAT_TEAM, ""); camera.mode = CAMERA_SPECTATOR; }, KEY_F1,
         [] { EXPECT_EQ(CAMERA_SPECTATOR, camera.mode); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // gtest runs SetUp once per test, not per row. Without this call a menu, chat line or
        // question left by one row would change the meaning of the next.
        SetUp();
        c.state();
        tap(c.id);
        c.check();
    }
}

TEST_F(HudKeys, PressesAndRepeatsDoNothingTheReleaseActsOnce) {
    // The sequence of a key being held down. The three keys cover a menu, a setting and the chat,
    // and none may act before the key is let go.
    for (LibraryKeyAction action : {LibraryKeyAction::PRESS, LibraryKeyAction::REPEAT, LibraryKeyAction::REPEAT}) {
        hud_keys_keyboard(KEY_CHANGE_TEAM, action, 0, 0);
        hud_keys_keyboard(KEY_VOLUME_UP, action, 0, 0);
        hud_keys_keyboard(KEY_CHAT_GLOBAL, action, 0, 0);
    }
    EXPECT_EQ(HUD_MENU_NONE, hud_menu);
    EXPECT_EQ(CHAT_CLOSED, chat_mode);
    // A volume step announces itself in the chat, so an empty first line also shows that the
    // volume key stayed quiet.
    EXPECT_STREQ("", chat_lines[0].text);
    settings.volume = 5;
    hud_keys_keyboard(KEY_VOLUME_UP, LibraryKeyAction::RELEASE, 0, 0);
    EXPECT_EQ(6, settings.volume);
    EXPECT_STREQ("", chat_lines[1].text);  // one line for one release
}

TEST_F(HudKeys, AGamepadButtonActsWhenItGoesDown) {
    settings.volume = 5;
    // The screen acts on a key's release, so input_gamepad_screen_action has to turn a button
    // going down into the action that the screen answers to. Passing the raw press through would
    // do nothing.
    hud_keys_keyboard(KEY_VOLUME_UP, input_gamepad_screen_action(InputAction::PRESS), 0, 0);
    EXPECT_EQ(6, settings.volume);
    hud_keys_keyboard(KEY_VOLUME_UP, input_gamepad_screen_action(InputAction::RELEASE), 0, 0);
    EXPECT_EQ(6, settings.volume);  // letting go does nothing more
}

TEST_F(HudKeys, HoldingTTypesNoT) {
    // The window delivers the press, the character, repeats with more characters, then the
    // release: the line opens only at the release, so nothing typed before it lands there.
    hud_keys_keyboard(KEY_CHAT_GLOBAL, LibraryKeyAction::PRESS, 0, 0);
    // The line is still closed here, so this character must be dropped and not kept for when it
    // opens.
    chat_type_char('t');
    hud_keys_keyboard(KEY_CHAT_GLOBAL, LibraryKeyAction::REPEAT, 0, 0);
    chat_type_char('t');
    EXPECT_EQ(CHAT_CLOSED, chat_mode);
    hud_keys_keyboard(KEY_CHAT_GLOBAL, LibraryKeyAction::RELEASE, 0, 0);
    EXPECT_EQ(CHAT_ALL, chat_mode);
    EXPECT_STREQ("", chat_input);
    // Once open, a T goes into the line as a character and the key itself does nothing more.
    hud_keys_keyboard(KEY_CHAT_GLOBAL, LibraryKeyAction::PRESS, 0, 0);
    chat_type_char('t');
    hud_keys_keyboard(KEY_CHAT_GLOBAL, LibraryKeyAction::RELEASE, 0, 0);
    // Opening the line empties it, so the surviving "t" also proves that the second release did
    // not open it again.
    EXPECT_STREQ("t", chat_input);
}

TEST_F(HudKeys, InitClosesTheChatAndTheQuestionAndCapturesTheCursor) {
    // Chat and question are both left open on purpose, as a previous game might leave them; init
    // has to clear what it finds.
    chat_open(CHAT_TEAM, "x");
    hud_keys_exit_toggle();
    cursor = HUD_CURSOR_NORMAL;
    hud_keys_init();
    EXPECT_EQ(CHAT_CLOSED, chat_mode);
    EXPECT_FALSE(hud_keys_exit_shown());
    EXPECT_EQ(HUD_CURSOR_DISABLED, cursor);

    // The second round checks the exception: init captures a free cursor but leaves a hidden one
    // alone, without a single call to the hook.
    cursor = HUD_CURSOR_HIDDEN;
    cursor_sets = 0;
    hud_keys_init();
    EXPECT_EQ(HUD_CURSOR_HIDDEN, cursor);
    EXPECT_EQ(0, cursor_sets);
}

TEST_F(HudKeys, StateDataOpensTheTeamMenu) {
    hud_keys_team_menu_open();
    EXPECT_EQ(HUD_MENU_TEAM, hud_menu);
}

TEST_F(HudKeys, WithoutHooksNothingBreaks) {
    // A null table removes all four hooks at once; the next SetUp puts them back.
    hud_keys_set_hooks(nullptr);
    build_set_palette(nullptr);
    hud_keys_init();
    camera.mode = CAMERA_FIRST_PERSON;
    me().tool = TOOL_BLOCK;
    set_color(0x010203);
    tap(KEY_CUBE_COLOR_UP);
    // With no palette no cell can match, so the step ends in the same grey as for a colour that
    // the palette lacks.
    EXPECT_EQ(0x6F6F6Fu, color());
    hud_keys_exit_toggle();
    tap(KEY_YES);  // no way out installed: stays
    EXPECT_TRUE(hud_keys_exit_shown());
}

// ---------------------------------------------------------------------------
// Online: what reaches the server
// ---------------------------------------------------------------------------
namespace {

// Passed to test_server_next_packet, so that the client's side of the connection keeps being
// serviced while the test waits for the server to receive something.
bool pump() { return network_update(); }

// Adds one loopback connection, shared by the whole suite, to the offline starting point. Its
// tests begin connected but not joined, because the base SetUp clears the joined flag.
class HudKeysOnline : public HudKeys {
protected:
    static void SetUpTestSuite() {
        static const NetworkHooks hooks = {nullptr, nullptr, nullptr};
        // A fatal failure inside the helper only returns from the helper; this wrapper makes it
        // end the suite's setup as well.
        ASSERT_NO_FATAL_FAILURE(test_connect_loopback(&hooks, &server));
    }
    static void TearDownTestSuite() { test_disconnect_loopback(&server); }
    void SetUp() override {
        HudKeys::SetUp();
        // Clearing comes after the base SetUp, so that next() starts with what the test itself
        // sends and not with packets left from the test before.
        test_server_clear(server);
    }
    // The next packet the server received; empty on timeout.
    Bytes next() {
        // Returning empty bytes on a timeout makes the comparison in the caller fail with a
        // readable difference, since every expected packet has content.
        Bytes got;
        if (!test_server_next_packet(server, &got, 2.0, pump))
            got.clear();
        return got;
    }
    // Sends a marker packet and checks that it is the next one the server sees: nothing
    // else was sent before it.
    void expect_nothing_sent() {
        // Packets arrive in the order they were sent, so anything sent earlier would come out of
        // next() in place of the marker. This proves silence without waiting for a timeout. No key
        // test expects this type of packet, so the two cannot be confused.
        const uint8_t marker[] = {PACKET_VERSION_INFO, 'm'};
        network_send_packet(marker, sizeof(marker));
        EXPECT_EQ((Bytes{PACKET_VERSION_INFO, 'm'}), next());
    }
    // Filled in by SetUpTestSuite and shared by every test of the suite; static because the
    // suite's setup and teardown run without a fixture object.
    static TestServer* server;
};
TestServer* HudKeysOnline::server = nullptr;

// Builds the join request that the server should receive, byte for byte. The colour goes out blue
// first, so {30, 20, 10} is written as 10, 20, 30.
Bytes player_info(uint8_t id, uint8_t team, uint8_t weapon, Rgb8 c, const char* name) {
    Bytes b = {PACKET_PLAYER_INFO, id, team, weapon, TOOL_GUN, 0, 0, 0, 0, c.b, c.g, c.r};
    for (const char* p = name; *p; p++)
        b.push_back((uint8_t)*p);
    // The terminating zero is part of the packet, so an empty name would still add one byte.
    b.push_back(0);
    return b;
}

}  // namespace

TEST_F(HudKeysOnline, ConnectedButNotJoinedTheMenuStaysAndEscapeAsks) {
    ASSERT_TRUE(network_connected());
    // Before joining, the player still has to choose, so escape must raise the question over the
    // menu and not close it as it does offline.
    hud_menu = HUD_MENU_TEAM;
    tap(KEY_QUIT_GAME);
    EXPECT_EQ(HUD_MENU_TEAM, hud_menu);
    EXPECT_TRUE(hud_keys_exit_shown());
    // With the question up, the menu's own key must not close the menu underneath.
    tap(KEY_CHANGE_TEAM);
    EXPECT_EQ(HUD_MENU_TEAM, hud_menu);
    // No removes only the question; the menu below it is still waiting for its answer.
    tap(KEY_NO);
    EXPECT_FALSE(hud_keys_exit_shown());
    EXPECT_EQ(HUD_MENU_TEAM, hud_menu);
    hud_menu = HUD_MENU_WEAPON;
    tap(KEY_CHANGE_WEAPON);
    EXPECT_EQ(HUD_MENU_WEAPON, hud_menu);
    // The debugging keys need no server.
    camera.mode = CAMERA_SPECTATOR;
    // Offline this key switches to the overview. On a connection the camera has to keep its mode.
    tap(KEY_F1);
    EXPECT_EQ(CAMERA_SPECTATOR, camera.mode);
    me().alive = 1;
    // Offline this key toggles alive. Here the field must stay 1, as a client may not change it on
    // its own.
    tap(KEY_CROUCH);
    EXPECT_EQ(1, me().alive);
    // One check at the end covers the whole test: none of the keys above may have sent a packet.
    expect_nothing_sent();
}

TEST_F(HudKeysOnline, TeamThenWeaponSendsTheJoinRequest) {
    hud_menu = HUD_MENU_TEAM;
    set_color(0x0A141E);  // r 30, g 20, b 10
    tap(KEY_DIGIT_2);
    EXPECT_EQ(HUD_MENU_WEAPON, hud_menu);
    EXPECT_EQ(TEAM_2, pending_team);
    // The open menu gives the digit its meaning: 3 is the shotgun here, while in the team menu it
    // is the spectators.
    tap(KEY_DIGIT_3);
    EXPECT_EQ(HUD_MENU_NONE, hud_menu);
    // next() returns the first packet since the clear, so this also shows that choosing the team
    // alone sent nothing. Team and weapon go out together.
    EXPECT_EQ(player_info(3, TEAM_2, WEAPON_SHOTGUN, {30, 20, 10}, "Tester"), next());
}

TEST_F(HudKeysOnline, SpectatorsJoinAtOnceWithWeaponZero) {
    hud_menu = HUD_MENU_TEAM;
    set_color(0x6F6F6F);
    tap(KEY_DIGIT_3);
    EXPECT_EQ(HUD_MENU_NONE, hud_menu);
    // The grey 0x6F6F6F is 111 in each channel. The weapon byte is a fixed 0, as no weapon was
    // asked for.
    EXPECT_EQ(player_info(3, TEAM_SPECTATOR, 0, {111, 111, 111}, "Tester"), next());
}

TEST_F(HudKeysOnline, JoinedPlayersChangeTeamAndWeapon) {
    network_set_joined(true);
    hud_menu = HUD_MENU_TEAM;
    tap(KEY_DIGIT_3);
    EXPECT_EQ(HUD_MENU_NONE, hud_menu);
    // Once joined, a choice goes out as a short change packet and not as a second full join
    // request.
    EXPECT_EQ((Bytes{PACKET_TEAM_CHANGE, 3, TEAM_SPECTATOR}), next());
    tap(KEY_CHANGE_WEAPON);
    tap(KEY_DIGIT_2);
    EXPECT_EQ(HUD_MENU_NONE, hud_menu);
    // Weapon menu 2 is the SMG; this packet carries only the player's id and the new weapon.
    EXPECT_EQ((Bytes{PACKET_CHANGE_WEAPON, 3, WEAPON_SMG}), next());
    // Joined, the menu's own key and escape close it again.
    tap(KEY_CHANGE_TEAM);
    tap(KEY_CHANGE_TEAM);
    EXPECT_EQ(HUD_MENU_NONE, hud_menu);
    tap(KEY_CHANGE_WEAPON);
    tap(KEY_QUIT_GAME);
    EXPECT_EQ(HUD_MENU_NONE, hud_menu);
    EXPECT_FALSE(hud_keys_exit_shown());
    // Opening a menu and closing it without a choice must not reach the server.
    expect_nothing_sent();
}

TEST_F(HudKeysOnline, PaletteStepSendsTheBlockColour) {
    camera.mode = CAMERA_FIRST_PERSON;
    me().tool = TOOL_BLOCK;
    // Column 7 is the last one, so the step wraps to column 0 and the test covers the wrap on the
    // way to the server too.
    set_color(test_palette(7, 2));
    tap(KEY_CUBE_COLOR_RIGHT);
    const uint32_t c = test_palette(0, 2);  // r 0, g 2, b 1
    // The shifts put the channels in the packet's order of blue, green, red: 0x010200 becomes 1,
    // 2, 0.
    EXPECT_EQ((Bytes{PACKET_BLOCK_COLOR, 3, (uint8_t)(c >> 16), (uint8_t)(c >> 8), (uint8_t)c}), next());
}

TEST_F(HudKeysOnline, SneakTogglesTheFollowedEyeOnlyWhileFollowing) {
    camera.mode = CAMERA_SPECTATOR;
    // Starting from 0, the spectator's tap gives 1 and the third person's tap gives 0 again, so
    // both modes are seen to toggle.
    camera.follow_eye = 0;
    me().position = {1, 2, 3};
    tap(KEY_SNEAK);
    EXPECT_EQ(1, camera.follow_eye);
    EXPECT_EQ(1.0f, me().position.x);  // no debugging teleport on a server
    camera.mode = CAMERA_THIRD_PERSON;
    tap(KEY_SNEAK);
    EXPECT_EQ(0, camera.follow_eye);
    camera.mode = CAMERA_FIRST_PERSON;
    tap(KEY_SNEAK);
    // A toggle in first person would have made this 1, so the unchanged 0 shows that the key was
    // ignored.
    EXPECT_EQ(0, camera.follow_eye);
}

TEST_F(HudKeysOnline, TypedLineIsSentOnEnterOnce) {
    tap(KEY_CHAT_GLOBAL);
    // Characters reach the line through their own call, separate from the key events, as they do
    // from the window.
    for (char ch : std::string("gg"))
        chat_type_char((unsigned)ch);
    hud_keys_keyboard(KEY_CHAT_SEND, LibraryKeyAction::PRESS, 0, 0);
    hud_keys_keyboard(KEY_CHAT_SEND, LibraryKeyAction::REPEAT, 0, 0);  // sends and closes
    hud_keys_keyboard(KEY_CHAT_SEND, LibraryKeyAction::RELEASE, 0, 0); // meets a closed line
    EXPECT_EQ(CHAT_CLOSED, chat_mode);
    EXPECT_EQ((Bytes{PACKET_CHAT, 3, (uint8_t)ChatType::ALL, 'g', 'g', 0}), next());
    // A second send from the remaining key events would arrive here ahead of the marker.
    expect_nothing_sent();
}

// The wheel changes tools where the tool keys do: in first person with no menu open.
TEST_F(HudKeys, WheelChangesToolsOnlyInFirstPersonWithoutAMenu) {
    struct Case {
        int  mode;
        int  menu;
        bool changes;
    };
    // Only the first row meets both conditions. The others break one at a time, so each menu and
    // each other camera mode is shown to block the wheel by itself.
    const Case cases[] = {{CAMERA_FIRST_PERSON, HUD_MENU_NONE, true},   {CAMERA_FIRST_PERSON, HUD_MENU_WEAPON, false},
                          {CAMERA_FIRST_PERSON, HUD_MENU_TEAM, false},  {CAMERA_SPECTATOR, HUD_MENU_NONE, false},
                          {CAMERA_THIRD_PERSON, HUD_MENU_NONE, false},  {CAMERA_OVERVIEW, HUD_MENU_NONE, false},
                          {CAMERA_DEATH, HUD_MENU_NONE, false}};
    for (const Case& c : cases) {
        camera.mode = c.mode;
        hud_menu = c.menu;
        // SetUp is not called between these rows, and the first one moves the tool to TOOL_BLOCK,
        // so the tool has to be put back each time.
        me().tool = TOOL_SPADE;
        me().raising = 0;
        local_player.blocks = 50;
        // One notch down from the spade selects the block, if the wheel is let through.
        hud_keys_scroll(-1.0);
        run_command();
        EXPECT_EQ(c.changes ? TOOL_BLOCK : TOOL_SPADE, me().tool) << c.mode << " " << c.menu;
    }
    hud_menu = HUD_MENU_NONE;
}

// The exit question's menus by their letters, whatever those are bound to; without the
// question the letters keep their own actions.
TEST_F(HudKeys, ExitQuestionOpensTheMenusByTheirLetters) {
    // S arrives with the id of the movement key bound to it and C with id 0, so both menus can
    // only be found through the letter in key.
    static const struct {
        const char* name;
        bool        asked;
        int         id, key;  // the binding of the key, and the window library's code
        int         menu;     // what opens, -1 none
    } CASES[] = {
        {"S on the question", true, KEY_MOVE_BACKWARD, 'S', HUD_EXIT_SETTINGS},
        {"C on the question", true, 0, 'C', HUD_EXIT_CONTROLS},
        {"S while playing", false, KEY_MOVE_BACKWARD, 'S', -1},
        {"C while playing", false, 0, 'C', -1},
        {"another letter on the question", true, 0, 'X', -1},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        // There is only a toggle, no call that sets the question, and its state carries over from
        // the row before. It is flipped only when it differs from what the row needs.
        if (c.asked != hud_keys_exit_shown())
            hud_keys_exit_toggle();
        menu_opened = -1;
        hud_keys_keyboard(c.id, LibraryKeyAction::PRESS, 0, c.key);
        EXPECT_EQ(-1, menu_opened) << "a menu opens when its key is let go";
        hud_keys_keyboard(c.id, LibraryKeyAction::RELEASE, 0, c.key);
        EXPECT_EQ(c.menu, menu_opened);
        // Opening a menu from the question must not count as leaving the game.
        EXPECT_EQ(0, left_game);
    }
}

TEST_F(HudKeys, ExitChoicesDoNothingWithoutTheQuestion) {
    if (hud_keys_exit_shown())
        hud_keys_exit_toggle();
    // Every choice is tried, including staying, which would capture the cursor if it were not
    // refused.
    for (int choice : {HUD_EXIT_LEAVE, HUD_EXIT_STAY, HUD_EXIT_SETTINGS, HUD_EXIT_CONTROLS})
        hud_keys_exit_choose(choice);
    EXPECT_EQ(0, left_game);
    EXPECT_EQ(-1, menu_opened);
    EXPECT_EQ(0, cursor_sets);
    // The same leave choice now works, so the zeros above come from the missing question and not
    // from a hook that never fires.
    hud_keys_exit_toggle();
    hud_keys_exit_choose(HUD_EXIT_LEAVE);
    EXPECT_EQ(1, left_game);
}
