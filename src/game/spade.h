// spade: the strokes of every player's spade, seen from its buttons: a hit with the primary
// button (one every 0.2 s) and, once the secondary button has been held for a second, a dig
// of three blocks (one a second). What the local player's strokes do reaches the server as
// block actions and hits; the other players' are only seen and heard.
//
// Main thread only. Map queries take map_lock for reading; particles and sounds as their
// modules say.
#pragma once

#include <cstdint>

constexpr float SPADE_RANGE = 4.0f;

// The strokes of one connected, non-spectator slot this frame at clock now. Letting go of
// both buttons ends the stroke; a stroke needs the spade held, the player alive and the
// spade usable (0.5 s after a tool change).
void spade_frame_player(int slot, float now);
