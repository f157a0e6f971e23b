// build: see build.h.
#include "game/build.h"

#include "base/clock.h"
#include "base/coords.h"  // coords_float_to_int
#include "game/camera.h"
#include "game/camera_motion.h"  // camera_eye_player
#include "game/game_state.h"
#include "game/outbox.h"
#include "game/shot.h"
#include "net/network.h"
#include "world/map.h"

#include <cmath>

// Per map: reset by build_reset (session_reset(SESSION_MAP)).
BuildState build_state;

// Per run: installed by the program's wiring (or a test).
static uint32_t (*build_palette)(int column, int row) = nullptr;

// build_outline passes its cells array to the line rule without a length, so the array has to hold
// the longest line that rule can return.
static_assert(TARGET_CELLS_MAX == BLOCK_LINE_MAX, "an outlined line holds every cell of a block line");

// Assigning a fresh BuildState also drops a half-dragged line. The palette pointer lives outside
// the struct and therefore survives a map change.
void build_reset() { build_state = BuildState{}; }

void build_set_palette(uint32_t (*palette)(int column, int row)) { build_palette = palette; }

static Player& build_local() { return players[local_player_id]; }

// Measured from the camera to the centre of the cell, with 5 units itself excluded. From a camera
// at (10.5, 10.5, 10.5), cell (14, 10, 10) gives 16 and passes, while (15, 10, 10) gives 25 and
// fails.
static bool build_within_reach(const int32_t cell[3]) {
    const float dx = (float)cell[0] + 0.5f - camera.position.x;
    const float dy = (float)cell[1] + 0.5f - camera.position.y;
    const float dz = (float)cell[2] + 0.5f - camera.position.z;
    return cell[1] >= 2 && dx * dx + dy * dy + dz * dz < BUILD_REACH_SQUARED;
}

// The block-tool target: a build-mode cell within reach and above the lowest two layers.
static bool build_pick_cell(int32_t out[3]) {
    const RayCell r = camera_pick_block();
    // On failure out stays unwritten, so callers may read their cell only after a true result.
    if (!r.found || !build_within_reach(r.cell))
        return false;
    for (int i = 0; i < 3; i++)
        out[i] = r.cell[i];
    return true;
}

// The cells of the line between two game cells (the line rule works in map coordinates);
// out may be null.
static int build_line_cells(const int32_t a[3], const int32_t b[3], int32_t (*out)[3]) {
    const MapCell ma = map_cell_from_game(a[0], a[1], a[2]);
    const MapCell mb = map_cell_from_game(b[0], b[1], b[2]);
    const int32_t sa[3] = {ma.x, ma.y, ma.z}, sb[3] = {mb.x, mb.y, mb.z};
    const int     n = block_line_cells(sa, sb, out);
    // The cells are converted back in place. g holds the whole converted cell before the first
    // write, so no coordinate is overwritten while it is still needed.
    if (out)
        for (int i = 0; i < n; i++) {
            const MapCell g = map_cell_to_game(out[i][0], out[i][1], out[i][2]);
            out[i][0] = g.x;
            out[i][1] = g.y;
            out[i][2] = g.z;
        }
    return n;
}

// ===========================================================================
// [SECTION] Building
// ===========================================================================
void build_frame_local(float now) {
    Player& pl = build_local();
    // tool_switch_time serves as the time of the last placement too, which gives both the delay
    // after a tool change and the 0.5 s rhythm while the button is held.
    if (!(pl.buttons & BUTTON_PRIMARY) || pl.tool != TOOL_BLOCK || now - pl.tool_switch_time < 0.5f ||
        local_player.blocks == 0)
        return;
    int32_t cell[3];
    if (!build_pick_cell(cell))
        return;
    const int32_t cx = coords_float_to_int(std::floor(camera.position.x)),
                  cy = coords_float_to_int(std::floor(camera.position.y)),
                  cz = coords_float_to_int(std::floor(camera.position.z));
    // With the camera at (10.3, 5.1, 7.9), cells (10, 5, 7) and (10, 4, 7) are refused, so that
    // players do not build into the space they occupy.
    const bool    own = cell[0] == cx && cell[2] == cz && (cell[1] == cy || cell[1] == cy - 1);
    if (own)
        return;
    // Reached after every check has passed, so a refused cell costs no block and does not restart
    // the delay. The test for zero blocks above keeps the decrement from wrapping.
    pl.tool_switch_time = now;
    local_player.blocks--;
    outbox_block_action(BlockAction::BUILD, cell);
}

void build_line_begin() {
    int32_t cell[3];
    // Without a target the drag state stays as it was. The tool is not tested here; build_line_end
    // tests it before anything is sent.
    if (!build_pick_cell(cell))
        return;
    build_state.line_active = true;
    for (int i = 0; i < 3; i++)
        build_state.line_start[i] = cell[i];
}

void build_line_end(float now) {
    int32_t end[3];
    if (build_state.line_active && build_local().tool == TOOL_BLOCK && build_pick_cell(end)) {
        // A null output asks for the length alone, since the price must be known before the line
        // is sent.
        const int count = build_line_cells(build_state.line_start, end, nullptr);
        // All or nothing: with 50 blocks a line of 12 leaves 38, and with 11 blocks nothing is
        // sent. The test also keeps the subtraction from going below zero.
        if (local_player.blocks >= count) {
            outbox_block_line(build_state.line_start, end);
            local_player.blocks = (uint8_t)(local_player.blocks - count);
        }
        build_local().tool_switch_time = now;
    }
    // Cleared on every path, so a release without a target or with another tool in hand abandons
    // the line.
    build_state.line_active = false;
}

// ===========================================================================
// [SECTION] Colour
// ===========================================================================
void build_pick_color() {
    Player& pl = build_local();
    if (pl.tool != TOOL_BLOCK)
        return;
    const float now = clock_now();
    pl.gun_ready_time = pl.raise_start_time = now;
    pl.raising = 1;
    const ShotResult hit = shot_test_from_player(local_player_id, SHOT_RANGE);
    Rgb8             c;
    if (hit.kind == SHOT_BLOCK) {
        int32_t cell[3];
        shot_cell(hit, cell);
        const Rgb8  rgb = coords_color_unpack(map_color(cell[0], cell[1], cell[2]));
        // The damage factor scales the three channels alike, so the hue stays about the same. A
        // red of 200 with a factor of 0.5 becomes 100; the casts drop fractions.
        const float k = block_damage_pick_factor(block_damage_of(cell[0], cell[1], cell[2]));
        c = {(uint8_t)((float)rgb.r * k), (uint8_t)((float)rgb.g * k), (uint8_t)((float)rgb.b * k)};
    } else if (hit.kind == SHOT_PLAYER) {
        c = players[hit.player_id].block_color;
    } else {
        // Anything that is neither a block nor a player counts as fog. Its channels are scaled
        // from 0..1 to bytes, so 0.5 gives 127.
        c = {(uint8_t)(fog_color[0] * 255.0f), (uint8_t)(fog_color[1] * 255.0f), (uint8_t)(fog_color[2] * 255.0f)};
    }
    pl.block_color = c;
    network_send_block_color(local_player_id, c, true);
}

static const uint8_t PALETTE_MISSING = 111;

// With no palette installed every cell reads as 0, so a step still works without the program's
// wiring.
static uint32_t build_palette_at(int c, int r) { return build_palette ? build_palette(c, r) : 0; }

void build_palette_step(int direction) {
    Player&        p = build_local();
    const uint32_t current = coords_color_pack(p.block_color);
    int            found_c = -1, found_r = -1;
    // The break leaves just the inner loop; the found_c test ends the outer one. If a colour
    // occurs twice, the first cell in row order is the one stepped from.
    for (int r = 0; r < 8 && found_c < 0; r++)
        for (int c = 0; c < 8; c++)
            if (build_palette_at(c, r) == current) {
                found_c = c;
                found_r = r;
                break;
            }
    if (found_c < 0) {
        p.block_color = {PALETTE_MISSING, PALETTE_MISSING, PALETTE_MISSING};
    } else {
        int c = found_c, r = found_r;
        // Adding 7 modulo 8 steps back by one without a negative remainder: row 0 goes to 7, row 3
        // to 2. An unknown direction keeps the cell.
        switch (direction) {
        case PALETTE_UP: r = (r + 7) % 8; break;
        case PALETTE_DOWN: r = (r + 1) % 8; break;
        case PALETTE_LEFT: c = (c + 7) % 8; break;
        case PALETTE_RIGHT: c = (c + 1) % 8; break;
        default: break;
        }
        p.block_color = coords_color_unpack(build_palette_at(c, r));
    }
    network_send_block_color(local_player_id, p.block_color, true);
}

// ===========================================================================
// [SECTION] Outline
// ===========================================================================
void build_outline(int follow, TargetOutline* out) {
    // Cleared first, so that each early return below means nothing to draw. Entries of cells
    // beyond count are not reset and must not be read.
    out->count = 0;
    out->affordable = false;
    RayCell r;
    if (follow < 0) {
        r = camera_pick_block();
    } else {
        const Player& f = players[follow & 0xFF];
        r = ray_cast_blocks(RAY_BUILD, camera.position, f.facing_smooth);
    }
    if (!r.found || !build_within_reach(r.cell))
        return;
    // The start of a drag is known for the local player alone, so a followed player is shown a
    // single cell.
    if (follow < 0 && build_state.line_active) {
        out->count = build_line_cells(build_state.line_start, r.cell, out->cells);
    } else {
        out->count = 1;
        for (int i = 0; i < 3; i++)
            out->cells[0][i] = r.cell[i];
    }
    // A followed player's stock is not looked up; a full one is assumed. For the local player, 0
    // blocks against one cell gives false, hence the red outline.
    const int blocks = follow < 0 ? local_player.blocks : LOCAL_BLOCKS_FULL;
    out->affordable = blocks >= out->count;
}

void build_outline_update() {
    // Cleared before the tests, so the previous frame's outline disappears once the tool is put
    // away or the camera leaves the player's eyes.
    build_state.outline.count = 0;
    const Player* eye = camera_eye_player();
    if (!eye || eye->tool != TOOL_BLOCK)
        return;
    // In the other modes camera_eye_player has already checked that follow_id is a legal slot, so
    // it cannot be mistaken for the negative local case.
    build_outline(camera.mode == CAMERA_FIRST_PERSON ? -1 : camera.follow_id, &build_state.outline);
}
