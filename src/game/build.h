// build: what the local player does with the block tool: a block every 0.5 s while the
// primary button is held, a line of blocks dragged with the secondary button, the colour it
// builds with (picked from the world, or stepped through the palette), and the outline of
// the cells it would build on.
//
// The palette comes from the program's wiring (build_set_palette), so that this module needs
// no texture. Main thread only. Map queries take map_lock for reading; packets go out through
// the outbox and network_send_block_color. The clock is clock_now (base/clock.h).
#pragma once

#include "base/coords.h"

#include <cstdint>

constexpr int   TARGET_CELLS_MAX = 64;  // longest block line
constexpr float BUILD_REACH_SQUARED = 25.0f;

// Palette steps.
enum { PALETTE_UP = 0, PALETTE_DOWN = 1, PALETTE_LEFT = 2, PALETTE_RIGHT = 3 };

// The cells to outline this frame.
struct TargetOutline {
    int     count = 0;                     // 0: nothing to draw
    int32_t cells[TARGET_CELLS_MAX][3];    // game coordinates
    bool    affordable = false;            // white when true, else red
};

// ===========================================================================
// [SECTION] State (per map: reset by build_reset)
// ===========================================================================
struct BuildState {
    bool          line_active = false;
    int32_t       line_start[3] = {0, 0, 0};  // game coordinates
    TargetOutline outline;                   // of this frame (build_outline_update)
};
extern BuildState build_state;

// No block line is being dragged and nothing is outlined. At every map start (session_reset).
void build_reset();

// The palette's colour of cell (column, row), packed red | green << 8 | blue << 16.
void build_set_palette(uint32_t (*palette)(int column, int row));

// ===========================================================================
// [SECTION] Building
// ===========================================================================
// Per frame in first person with the primary button held and the block tool usable: a block
// on the cell under the crosshair (within reach, above the lowest two layers, not the
// camera's own cell or the one below it).
void build_frame_local(float now);
// The secondary button pressed with the block tool usable: a line starts at the cell under
// the crosshair.
void build_line_begin();
// The secondary button released: the line to the cell under the crosshair is built when the
// blocks suffice (one per cell); either way it ends.
void build_line_end(float now);

// The colour-sample key with the block tool: the colour under the crosshair (a block,
// darkened by its damage; a player's block colour; the fog), told to the server.
void build_pick_color();
// One palette step of the local block colour (wrapping; a colour not in the palette becomes
// grey 111, 111, 111), told to the server.
void build_palette_step(int direction);

// The cells to outline for the local player (follow < 0) or a followed player's build ray.
void build_outline(int follow, TargetOutline* out);
// build_state.outline for the player whose eyes the camera uses, when it holds the block
// tool; nothing otherwise.
void build_outline_update();
