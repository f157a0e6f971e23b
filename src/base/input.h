// input: the program's own input model, free of the window library, so that it can be
// driven by the window callbacks, by the gamepad poll and by tests alike.
//
// Owns the 64 key states (indexed by key identifier) that the game reads every frame, the
// translation of key codes through the bindings, the toggle rules, the UI kit's input record
// and the gamepad edge detection. Main thread only; no locks.
#pragma once

#include "base/bindings.h"

#include <cstdint>

// What happened to a key or a mouse button, in the program's own codes: the window layer
// translates the window library's codes once, and everything it calls takes these.
enum class InputAction : int8_t { NONE = -1, PRESS = 0, RELEASE = 1, REPEAT = 2 };

// The window library's own key codes (its release 0, press 1, repeat 2), which the
// screens' keyboard callbacks receive as the library reported them.
enum class LibraryKeyAction : int { RELEASE = 0, PRESS = 1, REPEAT = 2 };

// Mouse button identifiers as the screens see them.
enum { MOUSE_LEFT = 0, MOUSE_MIDDLE = 1, MOUSE_RIGHT = 2 };

// Bits of the UI kit's mouse and key sets.
enum { UI_MOUSE_LEFT = 1, UI_MOUSE_RIGHT = 2, UI_MOUSE_MIDDLE = 4 };
enum { UI_KEY_SHIFT = 1, UI_KEY_BACKSPACE = 8, UI_KEY_RETURN = 16 };

constexpr int UI_TEXT_SIZE = 32;  // text input buffer, terminating zero included

// What the input layer writes into a screen's UI context. The UI kit consumes the pressed
// sets, the scroll delta and the text once per frame.
struct UiInput {
    int  mouse_x = 0, mouse_y = 0;
    int  mouse_down = 0, mouse_pressed = 0;
    int  scroll_x = 0, scroll_y = 0;
    int  key_down = 0, key_pressed = 0;
    char text[UI_TEXT_SIZE] = {};
};

// Work that input_key leaves to the window layer (bit set).
enum {
    INPUT_EFFECT_PASTE = 1,       // append the clipboard to the UI text input
    INPUT_EFFECT_FULLSCREEN = 2,  // switch between window and fullscreen
    INPUT_EFFECT_SCREENSHOT = 4,
    INPUT_EFFECT_SAVE_MAP = 8,
};

// The window library's gamepad layout: 15 button bytes (1 = down) and 6 axes.
struct GamepadState {
    uint8_t buttons[15];
    float   axes[6];
};

// One edge found by the gamepad poll: a key identifier or a mouse button identifier, with
// the program's action code.
struct InputEdge {
    int         id;
    InputAction action;
};

// ---------------------------------------------------------------------------
// State (per run; toggle states are cleared at every screen switch)
// ---------------------------------------------------------------------------
extern int32_t input_keys[KEY_ID_COUNT];  // 1: held (ordinary binding) or on (toggle binding)
extern float   input_cursor_x, input_cursor_y;  // the right stick's virtual cursor
extern int     input_mouse_held;  // UI_MOUSE_* bits of the buttons held now

// Records a mouse button identifier's press or release in input_mouse_held.
void input_mouse_button(int button, InputAction action);

// The window library's key action code as the program's (NONE for anything unknown).
InputAction input_action_from_library(int library_action);

// Identifiers of every binding whose current key is key_code, in binding-list order.
// Writes at most max identifiers and returns how many it wrote.
int input_bindings_for_key(int key_code, int32_t* ids, int max);
// The first binding of identifier id in binding-list order (a fixed binding before a named
// one), or null.
const KeyBinding* input_find_binding(int id);

// The key handler's own rules for one identifier: UI keys, toggles and held states. ui is
// the current screen's UI input (null without a UI context); chat_open freezes toggles.
// Returns the INPUT_EFFECT_ bits the caller must carry out.
int input_key(UiInput* ui, int id, InputAction action, int control, bool chat_open);

// Clears the held state of every toggle binding (a screen switch).
void input_clear_toggles();

// Appends text to the UI text input as far as it fits.
void ui_input_append_text(UiInput* ui, const char* text);
// Appends one byte when it fits.
void ui_input_append_char(UiInput* ui, char c);
// A mouse button identifier and program action at integer cursor position (x, y).
void ui_input_mouse_button(UiInput* ui, int button, InputAction action, int x, int y);
// Scroll offsets as the window library reports them.
void ui_input_scroll(UiInput* ui, double x_offset, double y_offset);

// The gamepad buttons that act as keys, as edges between prev and cur, in mapping order.
// out must hold 9 entries; returns the number written.
int input_gamepad_key_edges(const GamepadState* prev, const GamepadState* cur, InputEdge* out);
// The buttons A and B as left and right mouse button edges. out must hold 2 entries.
int input_gamepad_mouse_edges(const GamepadState* prev, const GamepadState* cur, InputEdge* out);
// What a gamepad edge hands the screen's keyboard callback: the program's code read as the
// window library's, so a press arrives as the library's release and a release as its press.
// The in-game keys, which act on a release, therefore act as soon as a pad button goes down.
LibraryKeyAction input_gamepad_screen_action(InputAction action);
// Writes the four movement key states from the left stick.
void input_gamepad_stick(const GamepadState* cur);
// Moves the virtual cursor by the right stick (15 units per poll at full deflection).
void input_gamepad_cursor(const GamepadState* cur);
