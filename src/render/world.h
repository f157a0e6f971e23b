// world: drawing the voxel world for one frame — the chunk meshes around the camera
// (repeated across the map edges, culled by distance and frustum, front to back), the fog
// that fades them into the sky colour at the render distance, the darkening of damaged
// blocks, the particles, tracers and grenades, and the falling block groups (the light the
// models take from the sun shadow is world_light's). Also the main thread's half of the
// chunk system: uploading finished meshes and overview tiles.
//
// The frame driver calls, inside the 3-D part of a frame and only while no map is being
// received: world_fog_begin, world_draw, the players, falling_group_draw for each group,
// world_fog_end. chunk_upload_results runs once per frame before the screen is cleared.
//
// Main thread only (OpenGL). Solidity tests take map_lock for reading; the particle, tracer
// and grenade lists' mutexes are each held while that list is drawn.
#pragma once

#include <cstdint>

struct FallingGroup;
struct MeshBuffer;

// Creates the particle and damage tesselators. Call once after the OpenGL context exists,
// before the first frame; later calls do nothing.
void world_init();

// Frees a breaking falling group's mesh (VRAM) and its record, which falling_group_draw
// created: the map's falling_mesh_destroy.
void world_release_falling_mesh(MeshBuffer* buffer);

// Uploads the meshes and overview tiles finished since the last frame: for each chunk only
// the newest of this frame's results; every result is freed.
uint32_t chunk_upload_results();  // returns the results taken (uploaded or not)
// How many distinct chunks got a mesh uploaded since the last reset (the map is fully
// meshed at CHUNKS_PER_SIDE^2). Reset when a new map is queued for meshing.
int  world_chunks_meshed();
void world_chunks_meshed_reset();
// From that reset until every chunk of the new map has a mesh: the frame shows the loading
// screen meanwhile rather than a world with holes, and spends its time on the uploads.
bool world_map_meshing();

// Also sets model_world_pass (model.h) until world_fog_end: point models fade into the fog.
void world_fog_begin();
void world_draw();
void world_fog_end();

// Draws the chunk meshes around the camera; of each chunk only the face groups that can
// face the eye (chunk_facing_groups), unless world_set_draw_all_faces(true) (for tests: the
// picture must be the same either way).
void chunk_draw_visible();
void world_set_draw_all_faces(bool all);
// Whether chunk_draw_visible leaves out the parts of chunks that cannot show a pixel: wholly
// outside the view, wholly in the fog's colour, or hidden by the map's columns (horizon.h).
// On unless a test turns it off to compare the pictures.
void world_set_culling(bool on);
// The chunks' fog, computed per fragment, while the texture fog is on: bound around the
// chunk draws (nothing with smooth_fog, or without shaders), told each copy's shift.
void world_chunk_fog_begin();
void world_chunk_fog_shift(float shift_x, float shift_z);
bool world_chunk_fog_bound();  // between begin and end: whether the program is in use
void world_chunk_fog_end();
// Tests draw the chunks' fog through the texture to compare (on by default).
void world_set_computed_fog(bool on);
void block_damage_overlay_draw();
// Every falling group under its list's lock, with blending on and the model matrix saved.
void falling_groups_draw_all();
// The frame driver's world steps in one call: uploads, fog, the world pass, the falling
// groups, fog tear-down. (Players belong between the world pass and the falling groups.)
void world_frame();
// One falling group; the caller enables blending and pushes the model matrix around the
// whole loop.
void falling_group_draw(FallingGroup* group);

// Candidates chunk_draw_visible drew in the last frame, in drawing order (for tests and the
// debug overlay): chunk index and the repeat offsets in chunks.
struct WorldDrawnChunk {
    int chunk;
    int ox, oz;
};
int                    world_drawn_count();
// Chunk quads those draws sent to the driver.
uint32_t               world_drawn_quad_count();
const WorldDrawnChunk* world_drawn_chunks();
