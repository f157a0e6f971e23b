// The input model: key translation through the bindings, toggles, UI keys and text, and
// gamepad edges.
#include "base/input.h"
#include "base/settings.h"
#include "base/bindings.h"
#include "base/config.h"
#include "base/setting_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Builds the default bindings from an empty config.ini in a scratch directory.
class Input : public ::testing::Test {
  protected:
    // The directory the process was in before SetUp, kept so that TearDown can return there.
    std::filesystem::path old_dir, dir;
    void SetUp() override {
        old_dir = std::filesystem::current_path();
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        dir = std::filesystem::temp_directory_path() / ("tolvane_input_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        // config_reload is called without a path, so the scratch directory is made current before
        // it runs.
        std::filesystem::current_path(dir);
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before config_reload runs.
        std::ofstream(dir / "config.ini") << "[client]\n";
        config_defaults(&settings);
        config_reload();
        // input_keys is shared by all tests in the process; without this, a key left at 1 by one
        // test would show up in the next.
        memset(input_keys, 0, sizeof(input_keys));
    }
    // Leaves the scratch directory before deleting it, so the process is never left in a directory
    // that is gone.
    void TearDown() override {
        std::filesystem::current_path(old_dir);
        std::filesystem::remove_all(dir);
    }
};

// Key codes as GLFW numbers them, written out here. Including GLFW's own header as well would
// break this line, since it defines these names as macros.
const int GLFW_KEY_LEFT_SHIFT = 340, GLFW_KEY_V = 86, GLFW_KEY_M = 77, GLFW_KEY_F5 = 294, GLFW_KEY_F11 = 300;

// One physical key can stand for several ids: the lookup fills ids and returns their count, and
// the caller then sends the event once for each id.
TEST_F(Input, LeftShiftGivesSprintAndShift) {
    int32_t ids[8];
    int n = input_bindings_for_key(GLFW_KEY_LEFT_SHIFT, ids, 8);
    ASSERT_EQ(n, 2);
    // Either order is accepted, so the order of the bindings may change freely.
    EXPECT_TRUE((ids[0] == KEY_SPRINT && ids[1] == KEY_SHIFT) || (ids[0] == KEY_SHIFT && ids[1] == KEY_SPRINT));
    for (int i = 0; i < n; i++)
        input_key(nullptr, ids[i], InputAction::PRESS, 0, false);
    EXPECT_EQ(input_keys[KEY_SPRINT], 1);
    EXPECT_EQ(input_keys[KEY_SHIFT], 1);
    for (int i = 0; i < n; i++)
        input_key(nullptr, ids[i], InputAction::RELEASE, 0, false);
    EXPECT_EQ(input_keys[KEY_SPRINT], 0);
    EXPECT_EQ(input_keys[KEY_SHIFT], 0);
}

TEST_F(Input, VGivesSneakAndPaste) {
    int32_t ids[8];
    int n = input_bindings_for_key(GLFW_KEY_V, ids, 8);
    ASSERT_EQ(n, 2);
    // The search ends at ids + n, because the entries past the returned count were never set.
    EXPECT_NE(std::find(ids, ids + n, KEY_SNEAK), ids + n);
    EXPECT_NE(std::find(ids, ids + n, KEY_PASTE), ids + n);
    EXPECT_EQ(input_bindings_for_key(12345, ids, 8), 0);
}

TEST_F(Input, LibraryActionsTranslate) {
    EXPECT_EQ(input_action_from_library(0), InputAction::RELEASE);
    EXPECT_EQ(input_action_from_library(1), InputAction::PRESS);
    EXPECT_EQ(input_action_from_library(2), InputAction::REPEAT);
    EXPECT_EQ(input_action_from_library(7), InputAction::NONE);
}

// Traced on KEY_MAP: the first press gives 1, the release, the repeat and the press with the last
// argument true leave it at 1, and the final press gives 0.
TEST_F(Input, ToggleFlipsOnPressIgnoresReleaseAndChat) {
    int32_t ids[4];
    ASSERT_EQ(input_bindings_for_key(GLFW_KEY_M, ids, 4), 1);
    ASSERT_EQ(ids[0], KEY_MAP);
    input_key(nullptr, KEY_MAP, InputAction::PRESS, 0, false);
    EXPECT_EQ(input_keys[KEY_MAP], 1);
    input_key(nullptr, KEY_MAP, InputAction::RELEASE, 0, false);
    EXPECT_EQ(input_keys[KEY_MAP], 1);
    input_key(nullptr, KEY_MAP, InputAction::REPEAT, 0, false);
    EXPECT_EQ(input_keys[KEY_MAP], 1);
    input_key(nullptr, KEY_MAP, InputAction::PRESS, 0, true);  // chat line open
    EXPECT_EQ(input_keys[KEY_MAP], 1);
    input_key(nullptr, KEY_MAP, InputAction::PRESS, 0, false);
    EXPECT_EQ(input_keys[KEY_MAP], 0);
}

// Unlike a toggle, an ordinary key is set even when the chat argument is true.
TEST_F(Input, OrdinaryKeyHeldEvenWithChatOpenAndRepeatChangesNothing) {
    input_key(nullptr, KEY_JUMP, InputAction::PRESS, 0, true);
    EXPECT_EQ(input_keys[KEY_JUMP], 1);
    // Cleared by hand, so that a repeat that wrote 1 would be noticed.
    input_keys[KEY_JUMP] = 0;
    input_key(nullptr, KEY_JUMP, InputAction::REPEAT, 0, false);
    EXPECT_EQ(input_keys[KEY_JUMP], 0);
}

TEST_F(Input, ClearTogglesLeavesHeldKeys) {
    input_key(nullptr, KEY_MAP, InputAction::PRESS, 0, false);
    input_key(nullptr, KEY_HIDE_HUD, InputAction::PRESS, 0, false);
    input_key(nullptr, KEY_JUMP, InputAction::PRESS, 0, false);
    input_clear_toggles();
    EXPECT_EQ(input_keys[KEY_MAP], 0);
    EXPECT_EQ(input_keys[KEY_HIDE_HUD], 0);
    EXPECT_EQ(input_keys[KEY_JUMP], 1);
}

// The effect comes back as the return value of input_key, and a release asks for none.
TEST_F(Input, SpecialKeysAskForTheirEffects) {
    EXPECT_EQ(input_key(nullptr, KEY_SCREENSHOT, InputAction::PRESS, 0, false), INPUT_EFFECT_SCREENSHOT);
    EXPECT_EQ(input_key(nullptr, KEY_SCREENSHOT, InputAction::RELEASE, 0, false), 0);
    EXPECT_EQ(input_key(nullptr, KEY_FULLSCREEN, InputAction::PRESS, 0, false), INPUT_EFFECT_FULLSCREEN);
    EXPECT_EQ(input_key(nullptr, KEY_SAVE_MAP, InputAction::PRESS, 0, false), INPUT_EFFECT_SAVE_MAP);
    int32_t ids[2];
    ASSERT_EQ(input_bindings_for_key(GLFW_KEY_F5, ids, 2), 1);
    EXPECT_EQ(ids[0], KEY_SCREENSHOT);
    ASSERT_EQ(input_bindings_for_key(GLFW_KEY_F11, ids, 2), 1);
    EXPECT_EQ(ids[0], KEY_FULLSCREEN);
}

// The first call meets all three conditions; each later one breaks just one of them: no modifier,
// a repeat in place of a press, no UI context. The 2 is GLFW's bit for Control.
TEST_F(Input, PasteNeedsUiContextPressAndControl) {
    UiInput ui;
    EXPECT_EQ(input_key(&ui, KEY_PASTE, InputAction::PRESS, 2, false), INPUT_EFFECT_PASTE);
    EXPECT_EQ(input_key(&ui, KEY_PASTE, InputAction::PRESS, 0, false), 0);
    EXPECT_EQ(input_key(&ui, KEY_PASTE, InputAction::REPEAT, 2, false), 0);
    EXPECT_EQ(input_key(nullptr, KEY_PASTE, InputAction::PRESS, 2, false), 0);
}

TEST_F(Input, UiKeysSetPressedAndDown) {
    UiInput ui;
    input_key(&ui, KEY_CHAT_ERASE, InputAction::PRESS, 0, false);
    EXPECT_EQ(ui.key_down, UI_KEY_BACKSPACE);
    EXPECT_EQ(ui.key_pressed, UI_KEY_BACKSPACE);
    // Emptied so that the next check sees only what the repeat adds.
    ui.key_pressed = 0;
    // For the UI a repeat counts as pressed and down, although it changes nothing in input_keys.
    input_key(&ui, KEY_CHAT_SEND, InputAction::REPEAT, 0, false);
    EXPECT_EQ(ui.key_pressed, UI_KEY_RETURN);
    EXPECT_EQ(ui.key_down, UI_KEY_BACKSPACE | UI_KEY_RETURN);
    input_key(&ui, KEY_CHAT_ERASE, InputAction::RELEASE, 0, false);
    input_key(&ui, KEY_SHIFT, InputAction::PRESS, 0, false);
    EXPECT_EQ(ui.key_down, UI_KEY_RETURN | UI_KEY_SHIFT);
    EXPECT_EQ(input_keys[KEY_SHIFT], 1);  // the key state is kept as well
}

TEST_F(Input, UiTextStopsAtItsBuffer) {
    UiInput ui;
    ui_input_append_text(&ui, "0123456789012345678901234567");  // 28
    // Only three of the eight characters fit: 28 + 3 = 31, and the terminator takes the last byte.
    ui_input_append_text(&ui, "abcdefgh");
    EXPECT_STREQ(ui.text, "0123456789012345678901234567abc");
    ui_input_append_char(&ui, 'z');
    EXPECT_EQ(strlen(ui.text), (size_t)UI_TEXT_SIZE - 1);
}

TEST_F(Input, UiMouseButtonsAndScroll) {
    UiInput ui;
    ui_input_mouse_button(&ui, MOUSE_MIDDLE, InputAction::PRESS, 10, 20);
    ui_input_mouse_button(&ui, MOUSE_RIGHT, InputAction::PRESS, 11, 21);
    EXPECT_EQ(ui.mouse_down, UI_MOUSE_MIDDLE | UI_MOUSE_RIGHT);
    ui_input_mouse_button(&ui, MOUSE_MIDDLE, InputAction::RELEASE, 12, 22);
    EXPECT_EQ(ui.mouse_down, UI_MOUSE_RIGHT);
    // The pressed bits outlast the release that cleared the middle button from mouse_down, so a
    // quick click is not lost.
    EXPECT_EQ(ui.mouse_pressed, UI_MOUSE_MIDDLE | UI_MOUSE_RIGHT);
    EXPECT_EQ(ui.mouse_x, 12);
    EXPECT_EQ(ui.mouse_y, 22);
    ui_input_scroll(&ui, 0.5, -1.0);
    // Scroll adds up at -50 a step: 0.5 gives -25 across, while -1.0 and -0.03 give 50 + 1.5 down,
    // of which the fraction is dropped.
    ui_input_scroll(&ui, 0.0, -0.03);
    EXPECT_EQ(ui.scroll_x, -25);
    EXPECT_EQ(ui.scroll_y, 51);
}

// The window library's indices.
const int PAD_A = 0, PAD_B = 1, PAD_X = 2, PAD_LB = 4, PAD_START = 7, PAD_DPAD_UP = 11, PAD_DPAD_LEFT = 14;

TEST(Gamepad, ButtonEdgesInMappingOrder) {
    GamepadState prev{}, cur{};
    cur.buttons[PAD_X] = 1;
    cur.buttons[PAD_DPAD_UP] = 1;
    cur.buttons[PAD_LB] = 1;
    prev.buttons[PAD_START] = 1;
    // The function is given no size, so the array must have room for every edge it can report.
    InputEdge edges[9];
    int n = input_gamepad_key_edges(&prev, &cur, edges);
    ASSERT_EQ(n, 4);
    // The order is not that of the button indices: START's release would then come third, after X
    // and LB, but it is second here.
    EXPECT_EQ(edges[0].id, KEY_TOOL_SPADE);
    EXPECT_EQ(edges[0].action, InputAction::PRESS);
    EXPECT_EQ(edges[1].id, KEY_QUIT_GAME);
    EXPECT_EQ(edges[1].action, InputAction::RELEASE);
    EXPECT_EQ(edges[2].id, KEY_SPRINT);
    EXPECT_EQ(edges[3].id, KEY_RELOAD);
    // No change, no edge.
    EXPECT_EQ(input_gamepad_key_edges(&cur, &cur, edges), 0);
    cur.buttons[PAD_DPAD_LEFT] = 1;
    n = input_gamepad_key_edges(&prev, &cur, edges);
    ASSERT_EQ(n, 5);
    // The new button has the highest index of the five, yet its edge lands second and moves the
    // release of KEY_QUIT_GAME to third.
    EXPECT_EQ(edges[1].id, KEY_TOOL_GRENADE);
    EXPECT_EQ(edges[2].id, KEY_QUIT_GAME);
}

TEST(Gamepad, AAndBActAsMouseButtons) {
    GamepadState prev{}, cur{};
    cur.buttons[PAD_A] = 1;
    // Held before and not now, so B yields a release.
    prev.buttons[PAD_B] = 1;
    InputEdge edges[2];
    ASSERT_EQ(input_gamepad_mouse_edges(&prev, &cur, edges), 2);
    EXPECT_EQ(edges[0].id, MOUSE_LEFT);
    EXPECT_EQ(edges[0].action, InputAction::PRESS);
    EXPECT_EQ(edges[1].id, MOUSE_RIGHT);
    EXPECT_EQ(edges[1].action, InputAction::RELEASE);
}

TEST(Gamepad, SticksMoveKeysAndCursor) {
    GamepadState cur{};
    cur.axes[0] = -0.3f;  // left x
    cur.axes[1] = 0.2f;   // left y: inside the dead zone
    cur.axes[2] = 1.0f;   // right x
    cur.axes[3] = -0.5f;
    // Set beforehand to show that a stick inside the dead zone writes 0 and does not just leave
    // the key alone.
    input_keys[KEY_MOVE_BACKWARD] = 1;
    input_gamepad_stick(&cur);
    EXPECT_EQ(input_keys[KEY_MOVE_LEFT], 1);
    EXPECT_EQ(input_keys[KEY_MOVE_RIGHT], 0);
    EXPECT_EQ(input_keys[KEY_MOVE_FORWARD], 0);
    EXPECT_EQ(input_keys[KEY_MOVE_BACKWARD], 0);
    // The cursor position is global and may not start at zero, so only the distance moved is
    // checked.
    float x = input_cursor_x, y = input_cursor_y;
    input_gamepad_cursor(&cur);
    // Each call moves the cursor by 15 times the stick's value: 2 * 15 * 1.0 = 30 and 2 * 15 *
    // -0.5 = -15.
    input_gamepad_cursor(&cur);
    EXPECT_FLOAT_EQ(input_cursor_x - x, 30.0f);
    EXPECT_FLOAT_EQ(input_cursor_y - y, -15.0f);
}

}  // namespace
