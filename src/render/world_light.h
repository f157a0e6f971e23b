// world_light: the light a voxel model takes from where it stands in the map: the solid
// cells on the diagonal above it towards -z (the sun's direction) shade it, the nearer ones
// more.
//
// Sets OpenGL light 0 and reads the map under map_lock (through map_is_solid). Main thread
// only (OpenGL).
#pragma once

// Light 0 for the next model at render cell (x, y, z), from the sun shadow there.
void world_set_model_light(int x, int y, int z);
// The light level world_set_model_light gives (0.5 outside the map, else 0..0.5).
float world_model_light_level(int x, int y, int z);
