// bindings: see bindings.h.
#include "base/bindings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// State (per run: built by config_reload, rebound by config.ini and the controls screen)
List<KeyBinding> config_keys;

// ===========================================================================
// [SECTION] Key bindings
// ===========================================================================
struct BuiltinBinding {
    // Not unique in the table: KEY_YES has two rows, for codes 89 and 90, so a search by id can
    // meet more than one entry.
    int32_t     id;
    const char* name;
    // Key code, or a mouse button's code such as BINDING_MOUSE_LEFT. Several rows may share one:
    // 340 serves both KEY_SPRINT and KEY_SHIFT, and 86 both KEY_SNEAK and KEY_PASTE, so a code
    // does not identify a single binding.
    int32_t     key;
    int32_t     toggle;
    const char* display;
    // First sort key of the finished list, with the display text second; renaming either one moves
    // the entry in config_keys.
    const char* category;
    // Independent of the sort below, and ties occur: "Chat" and "Team chat" both hold 40.
    int32_t     menu_order;  // place on the controls screen, in the order a player learns them
};

// In the order they are added; fixed bindings have no name.
static const BuiltinBinding BUILTIN_BINDINGS[] = {
    {KEY_MOVE_FORWARD, "move_forward", 87, 0, "Forward", "Movement", 1},
    {KEY_MOVE_BACKWARD, "move_backward", 83, 0, "Backward", "Movement", 2},
    {KEY_MOVE_LEFT, "move_left", 65, 0, "Left", "Movement", 3},
    {KEY_MOVE_RIGHT, "move_right", 68, 0, "Right", "Movement", 4},
    {KEY_JUMP, "jump", 32, 0, "Jump", "Movement", 5},
    {KEY_SPRINT, "sprint", 340, 0, "Sprint", "Movement", 7},
    {KEY_SHIFT, "", 340, 0, "", "", 0},
    {KEY_CUBE_COLOR_UP, "cube_color_up", 265, 0, "Color up", "Block", 21},
    {KEY_CUBE_COLOR_DOWN, "cube_color_down", 264, 0, "Color down", "Block", 22},
    {KEY_CUBE_COLOR_LEFT, "cube_color_left", 263, 0, "Color left", "Block", 23},
    {KEY_CUBE_COLOR_RIGHT, "cube_color_right", 262, 0, "Color right", "Block", 24},
    {KEY_CHAT_ERASE, "", 259, 0, "", "", 0},
    {KEY_TOOL_SPADE, "tool_spade", 49, 0, "Select spade", "Tools & Weapons", 10},
    {KEY_TOOL_BLOCK, "tool_block", 50, 0, "Select block", "Tools & Weapons", 11},
    {KEY_TOOL_GUN, "tool_gun", 51, 0, "Select gun", "Tools & Weapons", 12},
    {KEY_TOOL_GRENADE, "tool_grenade", 52, 0, "Select grenade", "Tools & Weapons", 13},
    {KEY_SCORE, "view_score", 258, 0, "Score", "Information", 30},
    {KEY_QUIT_GAME, "quit_game", 256, 0, "Quit", "Game", 49},
    {KEY_MAP, "view_map", 77, 1, "Map", "Information", 31},
    {KEY_CROUCH, "crouch", 341, 0, "Crouch", "Movement", 6},
    {KEY_SNEAK, "sneak", 86, 0, "Sneak", "Movement", 8},
    {KEY_CHAT_SEND, "", 257, 0, "", "", 0},
    {KEY_F1, "", 290, 0, "", "", 0},
    {KEY_F2, "", 291, 0, "", "", 0},
    {KEY_F3, "", 292, 0, "", "", 0},
    {KEY_F4, "", 293, 0, "", "", 0},
    {KEY_YES, "", 89, 0, "", "", 0},  // the exit question's yes, on either key of a QWERTZ swap
    {KEY_YES, "", 90, 0, "", "", 0},
    {KEY_NO, "", 78, 0, "", "", 0},
    {KEY_VOLUME_UP, "volume_up", 334, 0, "Volume up", "Game", 43},
    {KEY_VOLUME_DOWN, "volume_down", 333, 0, "Volume down", "Game", 44},
    {KEY_PASTE, "", 86, 0, "", "", 0},
    {KEY_RELOAD, "reload", 82, 0, "Reload", "Tools & Weapons", 15},
    {KEY_CHAT_GLOBAL, "chat_global", 84, 0, "Chat", "Game", 40},
    {KEY_FULLSCREEN, "fullscreen", 300, 0, "Fullscreen", "Game", 47},
    {KEY_SCREENSHOT, "screenshot", 294, 0, "Screenshot", "Game", 45},
    {KEY_CHANGE_TEAM, "change_team", 44, 0, "Team select", "Game", 42},
    {KEY_CHANGE_WEAPON, "change_weapon", 46, 0, "Gun select", "Tools & Weapons", 16},
    {KEY_CUBE_COLOR_SAMPLE, "cube_color_sample", 69, 0, "Pick color", "Block", 20},
    {KEY_CHAT_COMMAND, "chat_command", 47, 0, "Command", "Game", 41},
    {KEY_HIDE_HUD, "hide_hud", 295, 1, "Hide HUD", "Game", 48},
    {KEY_LAST_TOOL, "last_tool", 81, 0, "Last tool", "Tools & Weapons", 14},
    {KEY_NETWORK_STATS, "network_stats", 301, 1, "Network stats", "Information", 32},
    {KEY_SAVE_MAP, "save_map", 298, 0, "Save map", "Game", 46},
    {KEY_DIGIT_1, "", 49, 0, "", "", 0},
    {KEY_DIGIT_2, "", 50, 0, "", "", 0},
    {KEY_DIGIT_3, "", 51, 0, "", "", 0},
    {KEY_CHAT_TEAM, "chat_team", 89, 0, "Team chat", "Game", 40},
    {KEY_PRIMARY_FIRE, "primary_fire", BINDING_MOUSE_LEFT, 0, "Primary fire", "Tools & Weapons", 17},
    {KEY_SECONDARY_FIRE, "secondary_fire", BINDING_MOUSE_RIGHT, 0, "Secondary fire", "Tools & Weapons", 18},
};

// Rebuilds config_keys from the table alone, so bindings changed since the last build return to
// their defaults. Changes from config.ini must therefore be applied after this call. Positions in
// the list mean nothing until the sort at the end has run.
void config_build_bindings() {
    // Without this, a second call would append every built-in binding again and each key would act
    // twice.
    list_clear(config_keys);
    for (const BuiltinBinding& b : BUILTIN_BINDINGS) {
        KeyBinding k{};
        k.id = b.id;
        // Both start from the built-in code; def keeps it when key is later rebound. Jump starts
        // with 32 in each.
        k.key = k.def = b.key;
        k.toggle = b.toggle;
        // The copy is bounded by the destination array: a text too long for it is cut silently but
        // stays terminated, so new table texts must fit their fields.
        snprintf(k.name, sizeof(k.name), "%s", b.name);
        snprintf(k.display, sizeof(k.display), "%s", b.display);
        snprintf(k.category, sizeof(k.category), "%s", b.category);
        k.menu_order = b.menu_order;
        list_add(config_keys, k);
    }
    // Fixed bindings (empty texts) sort first. A stable sort keeps equal entries in the
    // order they were added.
    std::stable_sort(config_keys.elements.begin(), config_keys.elements.end(),
                     [](const KeyBinding& a, const KeyBinding& b) {
                         // Byte order, so capitals come before small letters and "Block" precedes
                         // "Game". Within "Movement", "Backward" lands before "Forward", although
                         // their menu_order values are 2 and 1.
                         int c = strcmp(a.category, b.category);
                         if (c == 0)
                             c = strcmp(a.display, b.display);
                         // Must stay a strict less-than: std::stable_sort needs false for equal
                         // entries. The two KEY_YES rows compare equal, so 89 stays ahead of 90.
                         return c < 0;
                     });
}
