// hud: the table through which the program talks to a screen, the four screens and the
// switch between them. Each screen's record is defined by the module that draws it; this
// module includes none of them, so every screen can name the others through this header.
//
// Exactly one HudScreen is current at any time. The input layer forwards every event to
// it, the frame driver draws it, and the main loop runs the simulation only while it shows
// the world. Every caller reads hud_current directly and tests a slot before calling it.
// Main thread only.
#pragma once

#include "base/input.h"  // InputAction, LibraryKeyAction

#include <cstdint>

struct Texture;
struct UiContext;

// The table through which the program talks to a screen. Every slot may be absent.
struct HudScreen {
    void (*init)();       // after the screen became current
    void (*render_3d)();  // after the 3-D world, before the 2-D layer
    // The 2-D layer; scale x = window width / 800, scale y = window height / 600.
    void (*render_2d)(UiContext* ui, float scale_x, float scale_y);
    // A key: binding id (0 when unbound), the window library's action, control held, the
    // window library's key code.
    void (*keyboard)(int id, LibraryKeyAction action, int control, int key);
    void (*mouse_position)(double x, double y);
    // Button 0 left, 1 middle, 2 right; action PRESS or RELEASE.
    void (*mouse_click)(double x, double y, int button, InputAction action, int mods);
    void (*mouse_scroll)(double y_offset);
    void (*touch)();  // reserved for touch input; nothing calls it
    // The image for a UI icon id below 63; sets *own_size to draw it at its own size.
    const Texture* (*ui_image)(int icon, bool* own_size);
    uint8_t    render_world;         // 1: the simulation runs and the world is drawn
    uint8_t    render_local_player;  // 1: the first-person view model is drawn
    UiContext* ui_context;           // the screen's UI kit context, or none
};

// ---------------------------------------------------------------------------
// State (per run; hud_current is never absent after start-up)
// ---------------------------------------------------------------------------
// Defined by hud_ingame, hud_serverlist and hud_settings (settings and controls, from the
// browser and over the game).
extern HudScreen  hud_ingame;
extern HudScreen  hud_serverlist;
extern HudScreen  hud_settings;
extern HudScreen  hud_controls;
extern HudScreen  hud_game_settings;  // the settings drawn over the running game
extern HudScreen  hud_game_controls;  // the controls drawn over the running game
extern HudScreen* hud_current;

// Creates the UI contexts of the server browser, settings and controls screens.
void hud_create_ui_contexts();

// Clears the toggle key states, makes screen current, resets its UI context and calls its
// init. Switching to the current screen does all of this again.
void hud_change(HudScreen* screen);
