// bindings: the key bindings, from the program's key identifiers to keyboard keys (GLFW
// key codes): the built-in ones, rebound by config.ini's [controls] section and the
// controls screen. Main thread only.
#pragma once

#include "base/list.h"

#include <cstdint>

struct KeyBinding {
    int32_t id;
    int32_t key;          // GLFW key code in effect, or a mouse button's (BINDING_MOUSE_FIRST + n)
    int32_t def;          // built-in code
    int32_t toggle;       // 1: each press flips the state
    char    name[24];     // config name; empty for fixed bindings
    char    display[24];  // controls menu label
    char    category[24]; // controls menu group
    int32_t menu_order;   // row on the controls screen (play order: movement first); 0 when fixed
};

// The program's key identifiers.
enum {
    KEY_MOVE_FORWARD = 1, KEY_MOVE_BACKWARD = 2, KEY_MOVE_LEFT = 3, KEY_MOVE_RIGHT = 4,
    KEY_SNEAK = 5, KEY_CROUCH = 6, KEY_SPRINT = 7, KEY_JUMP = 8,
    KEY_CUBE_COLOR_UP = 9, KEY_CUBE_COLOR_DOWN = 10, KEY_CUBE_COLOR_LEFT = 11, KEY_CUBE_COLOR_RIGHT = 12,
    KEY_SCORE = 13, KEY_QUIT_GAME = 14, KEY_YES = 15, KEY_NO = 16, KEY_RELOAD = 17,
    KEY_TOOL_SPADE = 18, KEY_TOOL_BLOCK = 19, KEY_TOOL_GUN = 20, KEY_TOOL_GRENADE = 21,
    KEY_CUBE_COLOR_SAMPLE = 22, KEY_CHAT_GLOBAL = 23,
    KEY_F1 = 24, KEY_F2 = 25, KEY_F3 = 26, KEY_F4 = 27,
    KEY_CHANGE_TEAM = 28, KEY_CHANGE_WEAPON = 29, KEY_CHAT_SEND = 30, KEY_CHAT_ERASE = 31,
    KEY_MAP = 32, KEY_VOLUME_UP = 33, KEY_VOLUME_DOWN = 34, KEY_PASTE = 35, KEY_FULLSCREEN = 36,
    KEY_SCREENSHOT = 37, KEY_CHAT_COMMAND = 38, KEY_HIDE_HUD = 39, KEY_LAST_TOOL = 40,
    KEY_NETWORK_STATS = 41, KEY_SHIFT = 42, KEY_SAVE_MAP = 43,
    KEY_DIGIT_1 = 44, KEY_DIGIT_2 = 45, KEY_DIGIT_3 = 46,
    KEY_CHAT_TEAM = 47, KEY_PRIMARY_FIRE = 48, KEY_SECONDARY_FIRE = 49,
    KEY_ID_COUNT = 64
};

// Mouse buttons are bound like keys, under codes above every key code: the window
// library's button n (0 left, 1 right, 2 middle, 3 to 7 the others) is BINDING_MOUSE_FIRST
// + n, so config.ini holds "primary_fire = 1000" as it holds "jump = 32".
constexpr int32_t BINDING_MOUSE_FIRST = 1000;
constexpr int32_t BINDING_MOUSE_COUNT = 8;
constexpr int32_t BINDING_MOUSE_LEFT = BINDING_MOUSE_FIRST + 0;
constexpr int32_t BINDING_MOUSE_RIGHT = BINDING_MOUSE_FIRST + 1;
constexpr int32_t BINDING_MOUSE_MIDDLE = BINDING_MOUSE_FIRST + 2;
inline bool binding_is_mouse(int32_t code) {
    return code >= BINDING_MOUSE_FIRST && code < BINDING_MOUSE_FIRST + BINDING_MOUSE_COUNT;
}

extern List<KeyBinding> config_keys;  // sorted by category, then display name

// Fills config_keys with the built-in bindings, each on its default key, sorted.
void config_build_bindings();
