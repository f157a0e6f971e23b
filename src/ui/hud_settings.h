// hud_settings: the settings and controls screens, and the page frame (drifting
// background, the window "Main" with the tabs "Servers", "Settings", "Controls") that they
// share with the server browser.
//
// Drawn with the UI kit inside the screen's frame (ui_frame_begin / ui_frame_end run by the
// frame driver). Main thread only.
#pragma once

#include "base/input.h"  // LibraryKeyAction

#include <cstddef>
#include <cstdint>

struct HudScreen;
struct Texture;

// ---------------------------------------------------------------------------
// Page frame (shared with the server browser)
// ---------------------------------------------------------------------------

// Draws the background and opens the window "Main" with its tab row; current is drawn as
// the yellow label, the others as buttons. right_text (or none) is drawn right-aligned in
// the rest of the row; where it does not fit whole, right_short is drawn instead (or
// nothing), never a text cut short. Returns the screen a tab asks for, or null; the caller
// switches to it with hud_change after hud_page_end.
HudScreen* hud_page_begin(const HudScreen* current, const char* right_text, const char* right_short = nullptr);
void       hud_page_end();

// A frameless, clickable text the width of w (0: the text's own), aligned by align_x
// (0 left, 0.5 centre, 1 right), in colour (RGBA, 0: the default text colour).
bool hud_frameless_button(const char* label, float w, float align_x, uint32_t colour);

// The help button "?": its text shows while the pointer is on it, and a click pins it in a box
// that takes no input, until the next click elsewhere (call inside an ID scope).
void hud_help_button(const char* text, float w);

// A collapsible header the width of the panel, drawn with the collapsed / expanded icons;
// the kit remembers its state until the context is reset. Returns true while expanded.
bool hud_header(const char* label);

// The menus' icons: 2 check mark, 3 collapsed, 4 expanded.
const Texture* hud_menu_icon(int icon, bool* own_size);

// ---------------------------------------------------------------------------
// Screen callbacks
// ---------------------------------------------------------------------------
void hud_settings_init();  // settings_tmp = settings
void hud_settings_render(struct UiContext* ui, float scale_x, float scale_y);
void hud_controls_init();  // no binding being edited
void hud_controls_render(struct UiContext* ui, float scale_x, float scale_y);
void hud_controls_keyboard(int id, LibraryKeyAction action, int control, int key);
// The name the controls screen shows for a window-library key code: the platform's name
// for the key (a single letter in capitals), or a readable fallback. Needs glfwInit.
void hud_controls_key_name(int key, char* out, size_t size);

// What "Apply changes" does: settings_tmp becomes settings and the window, the swap
// interval, the sound volume and config.ini follow it. Refused (false, nothing changes)
// while a value could not be saved as it is; the screen then says why.
bool hud_settings_apply();
