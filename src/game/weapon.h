// weapon: what the local player does with the four tools (spade, block, gun, grenade), the
// weapon table, the hit test of a shot (blocks, then the players' posed body parts), the ray
// cast through the block grid, and the animation of every player's spade strokes and of the
// remote players' shots from their button state.
//
// Main thread only. Map queries take map_lock for reading per query; tracers and particles
// are appended under their lists' mutexes. Packets go out through network_send (dropped when
// not connected). The clock is gameplay_now.
#pragma once

#include "base/coords.h"
#include "game/hitbox.h"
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
// [SECTION] Hit tests
// ===========================================================================
enum { SHOT_NOTHING = 0, SHOT_BLOCK = 1, SHOT_PLAYER = 2 };

struct ShotResult {
    uint8_t kind = SHOT_NOTHING;
    Vec3f   position = {0, 0, 0};  // the block's cell, or the player's position
    float   distance = 0.0f;       // along the ray
    int32_t previous[3] = {0, 0, 0};  // the empty cell before a hit block
    uint8_t player_id = 0;
    uint8_t part = 0;
};

// The nearest part of one player's hits (player_hit_test of hitbox.h): arms first, then the
// legs, torso and head replace it only when strictly nearer. Returns false when nothing was
// hit; part is a HIT_* code.
bool weapon_nearest_part(const PlayerHitResult* hits, uint8_t* part, float* distance);

enum RayMode { RAY_FIRST_SOLID = 0, RAY_BUILD = 1 };

struct RayCell {
    bool    found = false;
    int32_t cell[3] = {0, 0, 0};      // game coordinates
    int32_t previous[3] = {0, 0, 0};  // first-solid: the cell visited before it; build: the solid one
};

// Walks the cells crossed by origin .. origin + 128 * direction (game coordinates).
// First-solid: the first solid cell. Build: the empty cell before a solid one.
RayCell ray_cast_blocks(int mode, Vec3f origin, Vec3f direction);
// Build-mode ray from the camera along its view direction.
RayCell camera_pick_block();

// Blocks first, then the posed body parts (player_hit_test) of every other connected, alive,
// non-spectator player (shooter -1 excludes nobody). Distances are |direction| x the ray
// parameter.
ShotResult shot_test(Vec3f origin, Vec3f direction, float range, int shooter);
// From the slot's eye (raised 1.05 crouched, 1.1 standing) along the camera direction for the
// local player, else along its facing.
ShotResult shot_test_from_player(int slot, float range);

// ===========================================================================
// [SECTION] Local weapon state (reset at start-up by weapon_init)
// ===========================================================================
struct WeaponState {
    bool     block_line_active = false;
    int32_t  block_line_start[3] = {0, 0, 0};  // game coordinates
    uint32_t spread_seed = 1;
    uint8_t  buttons_sent = 0;                 // buttons in the last PacketWeaponButtons
    int      crosshair_player = -1;            // nearest player part under the view ray, or -1
    uint8_t  crosshair_part = 0;
    float    crosshair_distance = 0.0f;
};
extern WeaponState weapon_state;

// Resets the local weapon state and the local player's reload.
void weapon_init();

// The next value 0..32767 of the shot-spread generator.
int weapon_spread_next();

// ===========================================================================
// [SECTION] Tools
// ===========================================================================
// The common effects of a change of the local tool.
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
