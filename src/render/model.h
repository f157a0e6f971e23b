// model: the program's 21 KV6 models and their drawing, as lit cubes (faces merged when
// greedy_meshing is set) or as screen-scaled points (voxlap_models), each with a second mesh
// for its team-coloured voxels.
//
// The models are loaded once by model_init and live for the whole run (voxels in RAM). Their
// two meshes (VRAM) are built at the first kv6_draw and thrown away by kv6_release whenever
// the settings are applied, so a change of style takes effect at the next frame. The point
// shader program is created at the first point-style draw with buffer objects and kept.
// Main thread only (OpenGL); no locks.
#pragma once

#include "base/coords.h"  // Rgb8

#include "mesh/kv6.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// State (per run: loaded by model_init, meshes rebuilt after every settings change)
// ---------------------------------------------------------------------------
extern Kv6Model model_playerdead;
extern Kv6Model model_playerhead;
extern Kv6Model model_playertorso;
extern Kv6Model model_playertorsoc;   // crouching
extern Kv6Model model_playerarms;
extern Kv6Model model_playerleg;
extern Kv6Model model_playerlegc;     // crouching
extern Kv6Model model_intel;
extern Kv6Model model_cp;             // tent and territory
extern Kv6Model model_semi;
extern Kv6Model model_smg;
extern Kv6Model model_shotgun;
extern Kv6Model model_spade;
extern Kv6Model model_block;          // colorize: drawn in its tint
extern Kv6Model model_grenade;
extern Kv6Model model_semitracer;
extern Kv6Model model_smgtracer;
extern Kv6Model model_shotguntracer;
extern Kv6Model model_semicasing;
extern Kv6Model model_smgcasing;
extern Kv6Model model_shotguncasing;

// Set by the world pass (world_fog_begin / world_fog_end): while it is set, point-style
// models fade into the fog colour with their horizontal distance from the camera.
extern uint8_t model_world_pass;

// Loads every model from kv6/ in the fixed order with its scale and size limit (a missing
// file is fatal) and marks the block model as colorized. Call once from main_init, after the
// OpenGL context exists.
void model_init();

// kv6_release for every model whose meshes are built (config_on_save).
void model_release_all();

// The model of a weapon value (rifle for any value but WEAPON_SMG and WEAPON_SHOTGUN when
// fallback_rifle is set, else null above WEAPON_SHOTGUN); its tracer and casing.
Kv6Model* model_weapon(uint8_t weapon, int fallback_rifle);
Kv6Model* model_tracer(uint8_t weapon);
Kv6Model* model_casing(uint8_t weapon);

// The block model in a block colour (its tint, which every draw of it uses until the next).
Kv6Model* model_block_in(Rgb8 color);

// Draws model (null: nothing) at the current matrix_model in the style of the settings;
// team 0 or 1 colours the team voxels in that team's colour x 0.75, any other value (by
// convention TEAM_NONE) draws them black. The caller has set light 0 (world_set_model_light).
void kv6_draw(Kv6Model* model, uint8_t team);

// mesh_buffer_destroy on both meshes; built := 0.
void kv6_release(Kv6Model* model);

// Greedy merge of one voxel face: the rectangle of equal-coloured, unmarked faces with the
// face bit that starts at voxel index start. Returns 0 when the start face is already part of
// an earlier quad; otherwise 1, with *rows along the row axis (+x, or -z' for the x faces) and
// *run along the run axis (+y, or -z' for the y faces). marks holds one byte per voxel.
// Without greedy_meshing every face is its own 1 x 1 quad and nothing is marked.
int kv6_merge_face(const Kv6Model* model, unsigned start, uint8_t* marks, uint8_t face_bit, int* rows, int* run);

constexpr uint8_t TEAM_NONE = 255;
