// hud_keys: the in-game screen's keys and menus. The team and weapon menus through which
// the player joins a game and later changes team or weapon, the exit question, the volume
// keys, the keys that open the chat line, palette steps, a few debugging keys that work
// only without a server, and the keys that ask something of the game (tools, reload, the
// block colour, the followed player's eyes), which go into the frame's command (command.h).
//
// Owns hud_menu, pending_team and the exit question. Knows nothing of the window library:
// the cursor mode and the way back to the server browser come through HudKeysHooks, which
// the program's wiring installs (and tests install their own). Main thread only; no locks.
// Packets go out through network_send (dropped when not connected).
#pragma once

#include "base/input.h"  // LibraryKeyAction

#include <cstdint>

enum { HUD_MENU_NONE = 0, HUD_MENU_TEAM = 1, HUD_MENU_WEAPON = 2 };

// The window's cursor modes as this module sees them.
enum { HUD_CURSOR_NORMAL = 0, HUD_CURSOR_HIDDEN = 1, HUD_CURSOR_DISABLED = 2 };

// What the exit question offers: leave, stay, or one of the menus opened over the game.
enum { HUD_EXIT_LEAVE = 0, HUD_EXIT_STAY = 1, HUD_EXIT_SETTINGS = 2, HUD_EXIT_CONTROLS = 3 };

// Seams to the window and the other screens. Any slot may be null (then: cursor mode
// normal and never set, no way out).
struct HudKeysHooks {
    int (*cursor_mode)();              // HUD_CURSOR_*
    void (*set_cursor_mode)(int mode); // HUD_CURSOR_*
    void (*leave_game)();              // the server browser becomes current (it disconnects)
    // HUD_EXIT_SETTINGS or HUD_EXIT_CONTROLS: that menu becomes current over the game, which
    // stays connected.
    void (*open_menu)(int menu);
    // Where the pointer is now, in the units of the screen's mouse position callback; false
    // when that cannot be told.
    bool (*cursor_position)(double* x, double* y);
};

// ---------------------------------------------------------------------------
// State (per connection; within one the state data opens the team menu)
// ---------------------------------------------------------------------------
extern int     hud_menu;      // HUD_MENU_*; firing is blocked while it is not NONE
extern uint8_t pending_team;  // chosen before joining, sent with the weapon choice

// No menu open, no team chosen, exit question off. Called at every connect attempt and
// disconnect (session_reset), so a menu left open on one server neither blocks firing on
// a saved map walked afterwards nor shows on the next server before its state data.
void hud_keys_reset();

void hud_keys_set_hooks(const HudKeysHooks* hooks);

// A replay counts as a game on a server: the debugging keys of a map walked alone are off.
void hud_keys_set_replay(bool replay);

// The state data's hook: the team selection opens.
void hud_keys_team_menu_open();
// The join's hook: the server created the local player (after a state data sent in the
// middle of a game it does so by itself), so the team or weapon menu closes.
void hud_keys_joined();

// The screen's init: chat line closed, exit question off, cursor captured, and the mouse
// look counted from where the pointer is now (positions sent to other screens meanwhile
// never reached this one).
void hud_keys_init();

// The screen's keyboard callback: binding id (0 unbound), window-library action, control
// held, key code.
void hud_keys_keyboard(int id, LibraryKeyAction action, int control, int key);
// The screen's scroll callback: the wheel changes tools as the tool keys do, in first
// person with no menu open; otherwise it does nothing.
void hud_keys_scroll(double offset);

// The screen's mouse position callback: mouse look, except while the exit question owns the
// cursor.
void hud_keys_pointer(double x, double y);

// Whether the exit question is shown.
bool hud_keys_exit_shown();
// Flips the exit question and moves the cursor between captured and free with it.
void hud_keys_exit_toggle();
// One of the exit question's choices (HUD_EXIT_*), by key or by click; nothing while the
// question is not shown.
void hud_keys_exit_choose(int choice);

