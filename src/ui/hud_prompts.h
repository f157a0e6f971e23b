// hud_prompts: the in-game HUD's prompts and notices — the team and weapon menus' prompts
// with the weapon cards, the controls help over the overview (built from the key bindings
// in effect), the follow texts and the respawn countdown, the name of the team mate under
// the crosshair, who killed the local player, the exit question with its menus, and the
// centred notice.
//
// Owns no state between frames and changes none: the countdown's number and its beeps are
// the game step's (gameplay_frame.countdown). Main thread only (OpenGL; the layouts
// measure texts with the font, the controls help asks the window library for key names).
#pragma once

#include "ui/hud_draw.h"  // HudBar

#include <cstdint>

// ---------------------------------------------------------------------------
// Team and weapon menus
// ---------------------------------------------------------------------------
// One prompt of the team or weapon menu as drawn: its text, left edge and width in window
// pixels, and the text size.
struct HudPrompt {
    char  text[48];
    float x;
    float y;  // top of the text, above the health and counter numbers
    float width;
    float size;
};
// The three prompts of the open menu, left to right, laid out by their measured widths so
// that they never overlap; 0 when no menu is open.
int hud_prompts_menu(float sy, HudPrompt out[3]);

// One gun's card in the weapon menu: its name and its lines of figures from the weapon
// table, and the card's rectangle as drawn (left, top, width, height; window pixels) over
// the column of its prompt.
constexpr int HUD_CARD_LINES = 3;
struct HudWeaponCard {
    char  name[16];
    char  lines[HUD_CARD_LINES][40];
    float left, top, width, height;
};
// The three cards of the weapon menu over the prompts (from hud_prompts_menu); 0 when the
// weapon menu is not open.
int hud_prompts_weapon_cards(float sy, const HudPrompt prompts[3], HudWeaponCard out[3]);
// The line under the weapon cards ("" before the player has joined: the first choice
// respawns nobody).
const char* hud_prompts_weapon_note();

// The prompts in red, and the weapon cards under the weapon menu's.
void hud_prompts_draw_menus(float sy);

// ---------------------------------------------------------------------------
// Controls help
// ---------------------------------------------------------------------------
// One row of the controls help: what it does, and the names of the keys bound to it now,
// as the controls screen names them ("W S A D"); the mouse buttons and the wheel, which no
// binding holds, by their own words.
constexpr int HUD_HELP_ROWS = 18;
struct HudHelpLine {
    const char* label;
    char        keys[64];
};
void hud_prompts_controls_help(HudHelpLine out[HUD_HELP_ROWS]);
// Where the splash picture over the controls help goes: its shape kept, at most 240 x 180
// x sy, at the top between the scoreboard's two team panels (which the overview shows).
HudBar hud_prompts_splash(float sy);
// The splash picture, "CONTROLS" and the rows, in the middle of the window.
void hud_prompts_draw_controls_help(float sy);

// ---------------------------------------------------------------------------
// Following another player, the respawn countdown, the crosshair's target
// ---------------------------------------------------------------------------
// The followed player's name, "Click to switch players" and the countdown the game step
// counted.
void hud_prompts_draw_follow(float sy);
// Who killed the local player and with what (local_player.death_text) while it is dead and
// waits to respawn (at least a few seconds), or null when nothing is to be said.
const char* hud_prompts_death_message(float now);
// That message, above the middle of the window.
void hud_prompts_draw_death(float sy, float now);
// The top of the target name: just under the crosshair.
float hud_prompts_target_name_top(float sy);
// "name's part" of the player under the crosshair, for team mates (and for spectators).
void hud_prompts_draw_target_name(float sy);

// ---------------------------------------------------------------------------
// Exit question and notice
// ---------------------------------------------------------------------------
// The menus the exit question offers besides leaving, in a row below it; each is its key or
// a click on its text.
constexpr int HUD_EXIT_MENU_COUNT = 2;
struct HudExitMenu {
    const char* text;
    int         choice;           // HUD_EXIT_*
    float       left, top, size;  // as drawn: window pixels from the bottom left
};
HudExitMenu hud_prompts_exit_menu(int i);
// "EXIT GAME? Y/N" with its menus and the time played while the question is on; the
// centred notice while it lasts.
void hud_prompts_draw_exit_and_notice(float sy, float now);
