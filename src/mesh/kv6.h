// kv6: the voxel models of players, weapons, tools and game objects, as stored in KV6 files.
//
// This part is CPU-side only: reading a KV6 file into a Kv6Model (dimensions, pivots and
// the voxel list in RAM), the size guard, the shared normal table and the writer that the
// data generator and the tests use. Drawing belongs to the model renderer (model.h),
// which builds and owns the two meshes (VRAM) in the record.
//
// Threads: any thread may load, check or write a model it owns; nothing here touches shared
// state except the logger (which takes its own mutex).
#pragma once

#include "mesh/tesselator.h"  // MeshBuffer

#include <cstddef>
#include <cstdint>
#include <vector>

// Visible-face bits of a voxel, in KV6 axes (z grows downwards in the file).
enum Kv6Face : uint8_t {
    KV6_FACE_NEG_X = 0x01,
    KV6_FACE_POS_X = 0x02,
    KV6_FACE_NEG_Y = 0x04,
    KV6_FACE_POS_Y = 0x08,
    KV6_FACE_TOP   = 0x10,  // -z in the file
    KV6_FACE_BOTTOM = 0x20, // +z in the file
};

struct Kv6Voxel {
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t z = 0;         // zsiz - 1 - file z: height counted upwards
    uint8_t  visfaces = 0;  // Kv6Face bits
    uint32_t color = 0;     // blue + green << 8 + red << 16 + normal index << 24
};

// One model; the records live in static storage for the whole run (loaded once at start-up).
struct Kv6Model {
    uint16_t  xsiz = 0, ysiz = 0, zsiz = 0;
    float     xpivot = 0.0f, ypivot = 0.0f;
    float     zpivot = 0.0f;     // zsiz - file zpivot: pivot height measured upwards
    uint8_t   built = 0;         // the renderer's meshes exist
    uint8_t   colorize = 0;      // draw every voxel in tint instead of its own colour
    MeshBuffer mesh;             // VRAM: every voxel whose colour is not 0 (model drawing)
    MeshBuffer team_mesh;        // VRAM: the voxels of colour 0, drawn in the team colour
    Kv6Voxel* voxels = nullptr;  // malloc'd (RAM), in file order; owned by the model
    unsigned  count = 0;         // 0 for an empty or rejected model
    float     scale = 1.0f;      // world units per voxel
    float     tint[3] = {1.0f, 1.0f, 1.0f};
};

// 256 unit vectors (x, y, z) in KV6 axes, indexed by a voxel's normal index.
extern const float KV6_NORMALS[256][3];

// Reads path (fatal when missing) into model, replacing what it held. A file that is not a
// well-formed KV6 file leaves an empty model (count 0) and logs an ERROR line.
void kv6_load(Kv6Model* model, const char* path, float scale);

// The same from memory; returns 1 on success, 0 (empty model, ERROR logged) otherwise.
// data need not be zero-terminated; nothing beyond data + size is read.
int kv6_load_memory(Kv6Model* model, const uint8_t* data, size_t size, float scale);

// Empties the model (ERROR "Model dimensions too large") when its largest dimension times
// its scale exceeds limit.
void kv6_check_size(Kv6Model* model, float limit);

// Frees the voxel list (RAM) and clears the record's model data.
void kv6_free(Kv6Model* model);

// Serialises a model as a KV6 file. Voxels may be in any order (they are written column by
// column); each must lie inside the dimensions and no column may hold more than 65535.
// Returns 1 and fills out, or 0 when the model cannot be represented.
int kv6_write_memory(const Kv6Model* model, std::vector<uint8_t>* out);

// kv6_write_memory into a file; returns 1 on success.
int kv6_save(const Kv6Model* model, const char* path);

// Index of the KV6_NORMALS entry closest in direction to (x, y, z) (KV6 axes; need not be
// unit length). A zero vector gives 255.
uint8_t kv6_normal_index(float x, float y, float z);

// A normal index as the renderer's three signed bytes in render axes (x, up, y).
void kv6_render_normal(uint8_t index, int8_t out[3]);

// Packs a colour word from its parts.
constexpr uint32_t kv6_color(uint8_t r, uint8_t g, uint8_t b, uint8_t normal_index) {
    return (uint32_t)b | (uint32_t)g << 8 | (uint32_t)r << 16 | (uint32_t)normal_index << 24;
}
