// weapon: what the local player does with the four tools (spade, block, gun, grenade), the
// weapon table, and the animation of every player's spade strokes and of the remote
// players' shots from their button state. The hit test of a shot and the ray cast through
// the block grid are shot's.
//
// Main thread only. Map queries take map_lock for reading per query; tracers and particles
// are appended under their lists' mutexes. Packets go out through network_send (dropped when
// not connected). The clock is clock_now (base/clock.h).
#pragma once

#include "base/coords.h"
#include "game/shot.h"
#include "net/wire.h"  // HIT_* body-part codes, BlockAction

#include <cstdint>

// ===========================================================================
// [SECTION] Tables
// ===========================================================================
struct WeaponInfo {
    float       delay;          // seconds between shots
    int         pellets;        // per shot
    float       spread;
    int         block_damage;   // per hit
    float       recoil_horizontal;
    float       recoil_vertical;
    float       reload_time;    // whole clip, or one shell
    bool        shell_by_shell;
};

// The row of a weapon value; nullptr above WEAPON_SHOTGUN (no weapon).
const WeaponInfo* weapon_info(uint8_t weapon);

constexpr int   TARGET_CELLS_MAX = 64;   // longest block line
constexpr float BUILD_REACH_SQUARED = 25.0f;
constexpr float SHOT_RANGE = 128.0f;
constexpr float SPADE_RANGE = 4.0f;

// Height of a blood spray above the victim's eye, by body part.
float weapon_blood_offset(uint8_t part);

// ===========================================================================
// [SECTION] Local weapon state (per map: reset by weapon_reset)
// ===========================================================================
struct WeaponState {
    bool     block_line_active = false;
    int32_t  block_line_start[3] = {0, 0, 0};  // game coordinates
    uint32_t spread_seed = 1;
    int      crosshair_player = -1;            // nearest player part under the view ray, or -1
    uint8_t  crosshair_part = 0;
    float    crosshair_distance = 0.0f;
};
extern WeaponState weapon_state;

// Resets the local weapon state and the local player's reload (weapon_reset).
void weapon_init();
// Per map: no block line is being dragged, nobody is under the crosshair, no reload or shot
// is under way, and the spread sequence starts again. At every map start (session_reset).
void weapon_reset();

// The next value 0..32767 of the shot-spread generator.
int weapon_spread_next();

// ===========================================================================
// [SECTION] Tools
// ===========================================================================
// The common effects of a change of the local tool; with_sound plays the switch effect
// (a choice by key or wheel: the automatic change and the last-tool key are silent).
void tool_switch_effects(bool with_sound);
// Tool keys and the wheel (first person).
void tool_select(uint8_t tool);
void tool_last();
void tool_scroll(double offset);
// Called by player_local_control: the automatic change away from an empty tool.
void tool_auto_change();
// Called by player_local_control: the sprint rule and the button sampling.
void tool_control_step(bool sprint_held, bool mouse_left, bool mouse_right);
// The first-person part of the in-game mouse callback: button 0 left, 2 right; press true
// for a press, false for a release.
void tool_mouse_button(int button, bool press);

// Per frame in first person: raise animation, reloads, firing, building, cooking.
// menu_open: the team and weapon menu is shown (no firing).
void tool_frame_update(bool menu_open);
// Per frame for one connected non-spectator slot: its spade strokes and, for a remote
// player, its shots.
void tool_frame_player(int slot);
// The nearest remote player part under the camera's view ray into weapon_state's crosshair
// fields (visible(slot) says which players count; null: all). A player followed from its own
// eyes is never the target.
void tool_frame_crosshair(bool (*visible)(int slot));
// tool_frame_player for every connected non-spectator slot, then tool_frame_crosshair.
void tool_frame_all_players(bool (*visible)(int slot));

void weapon_reload_start();
void weapon_fire_local();
// The colour-sample key with the block tool: the colour under the crosshair.
void block_color_pick();

// Adds damage to the game cell's mark in the map's block_damage table (created at 0 when
// absent, capped at 100, hit time now) and returns true when the mark is at 100 and its
// last destroy request is more than 5 s old (the request time becomes now): the caller
// sends the destroy request then.
bool weapon_damage_block(int32_t x, int32_t y, int32_t z, int amount, float now);
// The damage of a game cell's mark, 0 without one.
int weapon_block_damage(int32_t x, int32_t y, int32_t z);

// ===========================================================================
// [SECTION] Target outline
// ===========================================================================
struct TargetOutline {
    int     count = 0;  // 0: nothing to draw
    int32_t cells[TARGET_CELLS_MAX][3];  // game coordinates
    bool    affordable = false;          // white when true, else red
};

// The cells to outline for the local player (follow < 0) or a followed player's build ray.
void target_outline(int follow, TargetOutline* out);
