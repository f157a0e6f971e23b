// hud_maps: the in-game HUD's two maps. The small map is a 128 x 128 block window of the
// minimap around the camera at the top right, with the sector name under it; the big map
// (while "view_map" is on) shows the whole 512 x 512 map in the middle with its grid
// labels. Both carry the tracers in flight, the mode's objectives (bases and intels, or
// territories) and the players the local player may see.
//
// Owns no state. Main thread only (OpenGL); the tracer list is read under its mutex.
#pragma once

void hud_maps_draw_small(float sy);
void hud_maps_draw_big(float sy);
