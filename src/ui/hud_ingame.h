// hud_ingame: the in-game screen (its HudScreen record hud_ingame): the mouse buttons handed
// to the tools and the camera, the keys to the recorded game and hud_keys, the 3-D overlay,
// and the 2-D layer, which draws its parts in a fixed order from the modules that own them:
// the loading screen, network and frame statistics, the capture and demo bars
// (hud_status), the menu prompts, controls help, follow texts, target names, exit question
// and notice (hud_prompts), the scoreboard (hud_scoreboard), the first-person panel
// (hud_first_person), the chat and kill feed (hud_chat) and the two maps (hud_maps). The
// keys and menus themselves are hud_keys.
//
// Owns no state of its own between frames. Main thread only (OpenGL).
#pragma once

struct UiContext;

// The screen's init: hud_keys_init (the program's wiring has given hud_keys the window's
// cursor, the palette and the way back to the server browser).
void hud_ingame_init();
// The exit question's menu choice (HUD_EXIT_SETTINGS or HUD_EXIT_CONTROLS) whose text is at
// the cursor position (x, y: window pixels from the top left), or -1.
int hud_ingame_exit_choice_at(double x, double y);

// The screen's render_2d: sx = width / 800, sy = height / 600 (the UI context is unused).
void hud_ingame_render_2d(UiContext* ui, float sx, float sy);
