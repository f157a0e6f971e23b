// mesh_buffer: the GPU copy of a mesh (an OpenGL display list or a vertex buffer object),
// and drawing or uploading a Tesselator.
//
// A MeshBuffer is embedded in its owner, which passes the same vertex type to every update
// and draw. Quads are drawn as indexed triangles, points as points. The mode is chosen afresh at every operation: display lists when buffer objects
// are unavailable or the force_displaylist setting is on. Buffer storage (VRAM) holds all
// vertices, then all colours, then all normals; it grows to fit a larger mesh and is made
// anew at the mesh's size when an update leaves over an eighth of it unused. Main thread only.
#pragma once

#include "mesh/tesselator.h"

#include <cstdint>

// The MeshBuffer record itself is declared with the tesselator (mesh/tesselator.h), so that
// the records that embed one need no OpenGL.

// Quads per indexed draw: meshes with more are drawn in pieces of this many quads.
constexpr uint32_t MESH_BUFFER_PIECE_QUADS = 16384;

// True when the context's major version is above 1; set by mesh_buffer_init_mode.
extern bool use_vertex_buffers;

// Reads GL_VERSION once the context exists and, with buffer objects, makes the shared
// index buffer quads are drawn through (VRAM, kept for the run).
void mesh_buffer_init_mode();
// True when the next operation uses display lists.
bool mesh_buffer_uses_lists();

void mesh_buffer_create(MeshBuffer* b, int has_colors, int has_normals);
// Replaces the mesh with n vertices; the arrays may be freed by the caller afterwards.
void mesh_buffer_update(MeshBuffer* b, uint32_t n, int vertex_type, const void* colors, const void* vertices,
                        const void* normals);
void mesh_buffer_draw(const MeshBuffer* b, int vertex_type);
// Draws, of a VERTEX_SHORT mesh uploaded face group by face group, the groups whose bit
// (1 << CubeFace) is set in faces; a group reaching past the mesh is left out. Display lists
// draw the whole mesh.
void mesh_buffer_draw_groups(const MeshBuffer* b, const FaceGroups* groups, uint32_t faces);
// Draws the listed quads (indices into the mesh) of a VERTEX_SHORT mesh in its buffer
// object, through an index list made for the call (for measurements; nothing in display-list
// mode).
void mesh_buffer_draw_quads(const MeshBuffer* b, const uint32_t* quads, uint32_t count);
void mesh_buffer_destroy(MeshBuffer* b);

// Draws the tesselator's quads straight from client memory.
void tesselator_draw(const Tesselator* t);
// mesh_buffer_update with the tesselator's quads.
void tesselator_upload(const Tesselator* t, MeshBuffer* b);
