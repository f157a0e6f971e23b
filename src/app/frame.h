// frame: the frame driver, which draws one frame through the current screen: the 3-D world
// when the screen shows it, the screen's 3-D layer, then its 2-D layer (through the UI kit
// for screens that use it). Main thread only.
#pragma once

// Draws one frame into the back buffer (the main loop swaps).
void frame_display();
