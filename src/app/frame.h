// frame: the frame driver, which draws one frame through the current screen: the 3-D world
// when the screen shows it, the screen's 3-D layer, then its 2-D layer (through the UI kit
// for screens that use it). It draws from the game's records (the camera's view, the poses,
// the block outline, the effect lists) and changes none of them: what changes in the game
// this frame has changed in the game step before. Main thread only.
#pragma once

// No world to draw yet, or not all of it: a map is received, the connect is on probation, or
// the chunks of a new map are being meshed.
bool frame_world_loading();

// Draws one frame into the back buffer (the main loop swaps).
void frame_display();
