// tesselator: a growable client-memory list of quads (4 vertices each) with one colour per
// vertex and optionally one normal per vertex.
//
// Building uses no OpenGL and no globals, so chunk workers fill their own tesselators on
// worker threads; a tesselator is never shared by two threads at a time. Drawing and
// uploading (tesselator_draw, tesselator_upload) live with the mesh buffers in the
// graphics library. The tesselator owns its three arrays (RAM).
//
// Also the MeshBuffer record, the names of a mesh's GPU copy, which chunks and models embed;
// its operations (OpenGL) are render/mesh_buffer's.
#pragma once

#include <cstdint>

enum VertexType {
    VERTEX_SHORT = 0,         // 3 x int16 per vertex, drawn as quads
    VERTEX_FLOAT = 1,         // 3 x float per vertex, drawn as quads
    VERTEX_FLOAT_POINTS = 2,  // 3 x float per vertex, drawn as points (mesh buffers only)
};

enum CubeFace {
    FACE_NEG_X = 0,
    FACE_POS_X = 1,
    FACE_NEG_Y = 2,  // bottom
    FACE_POS_Y = 3,  // top
    FACE_NEG_Z = 4,
    FACE_POS_Z = 5,
};

// Where each face direction's quads lie in a mesh built face by face: quads first[f] ..
// first[f] + count[f] - 1 all face direction f (CubeFace). The groups do not overlap; the
// order they lie in is the mesher's.
struct FaceGroups {
    uint32_t first[6] = {0, 0, 0, 0, 0, 0};
    uint32_t count[6] = {0, 0, 0, 0, 0, 0};
};

// Corners of vertex 0..3 of each face, as 0/1 multiples of the box size along render X, Y
// and Z: the one face winding every quad of a box is built with.
inline constexpr int8_t FACE_CORNERS[6][4][3] = {
    {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}},  // FACE_NEG_X
    {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}},  // FACE_POS_X
    {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}},  // FACE_NEG_Y
    {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}},  // FACE_POS_Y
    {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}},  // FACE_NEG_Z
    {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},  // FACE_POS_Z
};

struct Tesselator {
    void*    vertices = nullptr;  // 12 coordinates per quad, int16 or float by vertex_type
    int8_t*  normals = nullptr;   // 12 bytes per quad, or null
    uint8_t* colors = nullptr;    // 16 bytes per quad: R, G, B, A per vertex
    uint32_t quad_count = 0;
    uint32_t capacity = 0;        // quads the arrays hold
    int      has_normals = 0;
    uint32_t color = 0;           // R | G << 8 | B << 16 | A << 24
    int8_t   normal[3] = {0, 0, 0};
    int      vertex_type = VERTEX_SHORT;
};

// Packs a colour so that its bytes in memory are R, G, B, A.
constexpr uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

void tesselator_create(Tesselator* t, int vertex_type, int has_normals);
// A new tesselator holding a copy of source's quads in arrays of exactly that size (RAM),
// for meshes that are kept or handed on rather than grown further.
void tesselator_create_copy(Tesselator* t, const Tesselator* source);
void tesselator_clear(Tesselator* t);
void tesselator_free(Tesselator* t);
void tesselator_set_color(Tesselator* t, uint32_t color);
void tesselator_set_normal(Tesselator* t, int8_t x, int8_t y, int8_t z);

// Each add returns the stored coordinates of the new quad.
int16_t* tesselator_add_quad_short(Tesselator* t, const int16_t coords[12]);
float*   tesselator_add_quad_float(Tesselator* t, const float coords[12]);
int16_t* tesselator_add_quad_colored(Tesselator* t, const int16_t coords[12], const uint32_t colors[4]);

// Appends source's quads (of the same vertex type and normals) to t.
void tesselator_append(Tesselator* t, const Tesselator* source);
// Makes room for quads more quads (capacity doubling as the adds do), so that a builder
// writing many quads straight into the arrays checks for space once.
void tesselator_reserve(Tesselator* t, uint32_t quads);

// One face of the box [x, x+sx] x [y, y+sy] x [z, z+sz], wound counter-clockwise seen from outside.
int16_t* tesselator_add_face_short(Tesselator* t, int face, int x, int y, int z, int sx, int sy, int sz);
float*   tesselator_add_face_float(Tesselator* t, int face, float x, float y, float z, float size);

inline int16_t* tesselator_shorts(Tesselator* t) { return (int16_t*)t->vertices; }
inline float*   tesselator_floats(Tesselator* t) { return (float*)t->vertices; }

// Bytes of vertex coordinates per quad for a vertex type.
inline int tesselator_quad_vertex_bytes(int vertex_type) { return vertex_type == VERTEX_SHORT ? 24 : 48; }

// ---------------------------------------------------------------------------
// The GPU copy of a mesh (created, drawn and destroyed by render/mesh_buffer, main thread)
// ---------------------------------------------------------------------------
struct MeshBuffer {
    uint32_t list = 0;      // display list name (display-list mode)
    uint32_t buffer = 0;    // buffer object name (buffer mode), VRAM
    uint32_t size = 0;      // vertices in the mesh
    uint32_t capacity = 0;  // vertices the buffer storage holds (made again when over 1/8 unused)
    uint8_t  has_normals = 0;
    uint8_t  has_colors = 0;
};
