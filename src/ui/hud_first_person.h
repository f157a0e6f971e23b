// hud_first_person: the panel drawn from a player's own eyes (the local player, or the
// player a spectator follows with follow_eye): the scope picture while aiming or else the
// crosshair of the settings, the marker of a hit the local player just made, the direction
// of the last damage, health, the counter of the
// held item with its icon, and the palette while the block is held.
//
// Owns no state. Main thread only (OpenGL); asking for a scope picture loads it on first
// use (texture_use).
#pragma once

#include "ui/hud_draw.h"  // HudBar

#include <cstdint>

// The bars of a crosshair of style CROSSHAIR_CROSS (four arms around a gap of gap pixels,
// size pixels from end to end) or CROSSHAIR_DOT (one square) centred at (cx, cy); returns
// their count, 0 for the styles drawn otherwise (the image, the circle). Exposed for tests.
int hud_first_person_crosshair_bars(int32_t style, int32_t size, int32_t gap, float cx, float cy, HudBar out[4]);

// How long the marker of a hit the local player reported stays (seconds).
constexpr float HUD_HIT_MARKER_SECONDS = 0.3f;
// The middles of the hit marker's four strokes (window pixels, origin bottom left), up-left,
// up-right, down-right, down-left of the window's centre. Exposed for tests.
void hud_first_person_hit_marker_at(float sy, float xres, float yres, float out[4][2]);

// The panel of player slot s at clock now; the local player's counters come from
// local_player, another player's from its slot.
void hud_first_person_draw(int s, float sy, float now);
