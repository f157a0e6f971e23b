// input: see input.h.
#include "base/input.h"

#include <cstring>

// ---------------------------------------------------------------------------
// State (per run)
// ---------------------------------------------------------------------------
int32_t input_keys[KEY_ID_COUNT] = {};
float   input_cursor_x = 0.0f;
float   input_cursor_y = 0.0f;
// UI_MOUSE_* bits of the buttons down now, kept up to date by input_mouse_button.
int     input_mouse_held = 0;

// The window library's gamepad button and axis indices.
enum {
    PAD_A = 0, PAD_B = 1, PAD_X = 2, PAD_Y = 3, PAD_LEFT_BUMPER = 4, PAD_RIGHT_BUMPER = 5,
    PAD_BACK = 6, PAD_START = 7, PAD_GUIDE = 8, PAD_LEFT_THUMB = 9, PAD_RIGHT_THUMB = 10,
    PAD_DPAD_UP = 11, PAD_DPAD_RIGHT = 12, PAD_DPAD_DOWN = 13, PAD_DPAD_LEFT = 14,
};
enum { AXIS_LEFT_X = 0, AXIS_LEFT_Y = 1, AXIS_RIGHT_X = 2, AXIS_RIGHT_Y = 3 };

// Buttons lead to key identifiers, not key codes, so rebinding a keyboard key leaves the gamepad
// layout alone. The number of rows also sets how much room input_gamepad_key_edges needs in its
// output.
static const struct {
    int button;
    int key_id;
} GAMEPAD_KEYS[] = {
    {PAD_DPAD_UP, KEY_TOOL_SPADE},   {PAD_DPAD_DOWN, KEY_TOOL_GUN},  {PAD_DPAD_LEFT, KEY_TOOL_GRENADE},
    {PAD_DPAD_RIGHT, KEY_TOOL_BLOCK}, {PAD_START, KEY_QUIT_GAME},    {PAD_RIGHT_BUMPER, KEY_JUMP},
    {PAD_LEFT_THUMB, KEY_CROUCH},    {PAD_LEFT_BUMPER, KEY_SPRINT},  {PAD_X, KEY_RELOAD},
};

InputAction input_action_from_library(int library_action) {
    switch ((LibraryKeyAction)library_action) {
    case LibraryKeyAction::RELEASE: return InputAction::RELEASE;
    case LibraryKeyAction::PRESS: return InputAction::PRESS;
    case LibraryKeyAction::REPEAT: return InputAction::REPEAT;
    }
    // A value outside the three known actions falls through the switch and becomes NONE, which
    // input_key and the mouse handlers ignore.
    return InputAction::NONE;
}

// One key code may serve several identifiers, so every match is collected, in the order of
// config_keys, until max is reached; further matches are dropped. Zero means the key is unbound.
int input_bindings_for_key(int key_code, int32_t* ids, int max) {
    int n = 0;
    for (int i = 0; i < list_size(config_keys) && n < max; i++)
        if (list_get(config_keys, i)->key == key_code)
            ids[n++] = list_get(config_keys, i)->id;
    return n;
}

const KeyBinding* input_find_binding(int id) {
    for (int i = 0; i < list_size(config_keys); i++)
        if (list_get(config_keys, i)->id == id)
            return list_get(config_keys, i);
    return nullptr;
}

static bool input_id_valid(int id) { return id >= 0 && id < KEY_ID_COUNT; }

// Turns one key event into state and returns the INPUT_EFFECT_* bits left for the caller to carry
// out. ui may be null, in which case the chat keys and paste do nothing for the UI but the
// identifier's state in input_keys is still updated.
int input_key(UiInput* ui, int id, InputAction action, int control, bool chat_open) {
    int effects = 0;
    if (ui && (id == KEY_CHAT_SEND || id == KEY_CHAT_ERASE || id == KEY_SHIFT)) {
        int bit = id == KEY_CHAT_SEND ? UI_KEY_RETURN : id == KEY_CHAT_ERASE ? UI_KEY_BACKSPACE : UI_KEY_SHIFT;
        if (action == InputAction::RELEASE) {
            // Only key_down is cleared. key_pressed keeps its bit, so a key pressed and released
            // before the UI looks is still noticed.
            ui->key_down &= ~bit;
        } else if (action == InputAction::PRESS || action == InputAction::REPEAT) {
            // Repeats set the pressed bit again, so holding backspace goes on erasing. They stop
            // here, while a first press continues to the game state below.
            ui->key_pressed |= bit;
            ui->key_down |= bit;
            if (action == InputAction::REPEAT)
                return 0;
        }
    }
    if (ui && id == KEY_PASTE && action == InputAction::PRESS && control)
        effects |= INPUT_EFFECT_PASTE;

    if (action == InputAction::PRESS) {
        const KeyBinding* b = input_find_binding(id);
        // The identifier indexes input_keys, so it is range-checked first. An identifier without a
        // binding changes no state, yet can still raise an effect below.
        if (b && input_id_valid(id)) {
            // A plain key reads 1 while held. A toggle goes 0, 1, 0 over successive presses, and
            // stays put while the chat is open so that typing does not flip it.
            if (!b->toggle)
                input_keys[id] = 1;
            else if (!chat_open)
                input_keys[id] = !input_keys[id];
        }
        // Effects belong to the press alone, so holding the key does not raise them again through
        // repeats.
        if (id == KEY_FULLSCREEN)
            effects |= INPUT_EFFECT_FULLSCREEN;
        else if (id == KEY_SCREENSHOT)
            effects |= INPUT_EFFECT_SCREENSHOT;
        else if (id == KEY_SAVE_MAP)
            effects |= INPUT_EFFECT_SAVE_MAP;
    } else if (action == InputAction::RELEASE) {
        const KeyBinding* b = input_find_binding(id);
        // Toggles ignore the release, since only the next press may flip them. The chat is not
        // consulted: a plain key held while the chat opens must still come back to 0.
        if (b && !b->toggle && input_id_valid(id))
            input_keys[id] = 0;
    }
    return effects;
}

// Switches off toggled states only; plain keys keep their value until their own release arrives.
void input_clear_toggles() {
    for (int i = 0; i < list_size(config_keys); i++) {
        const KeyBinding* b = list_get(config_keys, i);
        if (b->toggle && input_id_valid(b->id))
            input_keys[b->id] = 0;
    }
}

void input_mouse_button(int button, InputAction action) {
    static const int BITS[3] = {UI_MOUSE_LEFT, UI_MOUSE_MIDDLE, UI_MOUSE_RIGHT};
    // Guards the table index; the library's further buttons leave the held bits unchanged.
    if (button < 0 || button > 2)
        return;
    if (action == InputAction::PRESS)
        input_mouse_held |= BITS[button];
    else if (action == InputAction::RELEASE)
        input_mouse_held &= ~BITS[button];
}

// ===========================================================================
// [SECTION] UI kit input
// ===========================================================================
void ui_input_append_text(UiInput* ui, const char* text) {
    // One byte is set aside for the zero. Text that does not fit is cut, and with a full buffer
    // room is 0, so the call changes nothing.
    size_t used = strnlen(ui->text, UI_TEXT_SIZE - 1);
    size_t room = UI_TEXT_SIZE - 1 - used;
    size_t n = strnlen(text, room);
    memcpy(ui->text + used, text, n);
    ui->text[used + n] = 0;
}

void ui_input_append_char(UiInput* ui, char c) {
    char text[2] = {c, 0};
    ui_input_append_text(ui, text);
}

void ui_input_mouse_button(UiInput* ui, int button, InputAction action, int x, int y) {
    static const int BITS[3] = {UI_MOUSE_LEFT, UI_MOUSE_MIDDLE, UI_MOUSE_RIGHT};
    // The position is stored before the button is checked, so an event from an unhandled button
    // still moves the pointer.
    ui->mouse_x = x;
    ui->mouse_y = y;
    if (button < 0 || button > 2)
        return;
    if (action == InputAction::PRESS) {
        ui->mouse_down |= BITS[button];
        // Pressed bits outlast the release, which clears mouse_down only, so a quick click is not
        // lost.
        ui->mouse_pressed |= BITS[button];
    } else if (action == InputAction::RELEASE) {
        ui->mouse_down &= ~BITS[button];
    }
}

void ui_input_scroll(UiInput* ui, double x_offset, double y_offset) {
    // Adds up until the UI takes it, with the sign reversed: an offset of 1 adds -50. The cast
    // drops fractions per event, so 0.01 gives -0.5 and adds 0.
    ui->scroll_x += (int)(-50.0 * x_offset);
    ui->scroll_y += (int)(-50.0 * y_offset);
}

// ===========================================================================
// [SECTION] Gamepad
// ===========================================================================
static InputAction input_button_edge(const GamepadState* prev, const GamepadState* cur, int button) {
    if (!prev->buttons[button] && cur->buttons[button])
        return InputAction::PRESS;
    if (prev->buttons[button] && !cur->buttons[button])
        return InputAction::RELEASE;
    return InputAction::NONE;
}

// Each table row adds at most one edge, so out must have room for nine.
int input_gamepad_key_edges(const GamepadState* prev, const GamepadState* cur, InputEdge* out) {
    int n = 0;
    for (const auto& m : GAMEPAD_KEYS) {
        const InputAction action = input_button_edge(prev, cur, m.button);
        if (action != InputAction::NONE)
            out[n++] = {m.key_id, action};
    }
    return n;
}

// A acts as the left mouse button and B as the right; out needs room for two.
int input_gamepad_mouse_edges(const GamepadState* prev, const GamepadState* cur, InputEdge* out) {
    int n = 0;
    const InputAction a = input_button_edge(prev, cur, PAD_A);
    if (a != InputAction::NONE)
        out[n++] = {MOUSE_LEFT, a};
    const InputAction b = input_button_edge(prev, cur, PAD_B);
    if (b != InputAction::NONE)
        out[n++] = {MOUSE_RIGHT, b};
    return n;
}

LibraryKeyAction input_gamepad_screen_action(InputAction action) {
    return action == InputAction::PRESS ? LibraryKeyAction::RELEASE : LibraryKeyAction::PRESS;
}

// Assigns all four directions on each call, so a centred stick writes 0 over whatever input_key
// stored there. Beyond a quarter of the travel counts as pressed, exactly 0.25 does not, and
// negative Y is forward: x 0.3 with y -0.5 sets forward and right.
void input_gamepad_stick(const GamepadState* cur) {
    input_keys[KEY_MOVE_FORWARD] = cur->axes[AXIS_LEFT_Y] < -0.25f;
    input_keys[KEY_MOVE_BACKWARD] = cur->axes[AXIS_LEFT_Y] > 0.25f;
    input_keys[KEY_MOVE_LEFT] = cur->axes[AXIS_LEFT_X] < -0.25f;
    input_keys[KEY_MOVE_RIGHT] = cur->axes[AXIS_LEFT_X] > 0.25f;
}

// Moves the cursor by up to 15 units per axis per call, so its speed follows how often this is
// called; half deflection adds 7.5.
void input_gamepad_cursor(const GamepadState* cur) {
    input_cursor_x += cur->axes[AXIS_RIGHT_X] * 15.0f;
    input_cursor_y += cur->axes[AXIS_RIGHT_Y] * 15.0f;
}
