// mesh_buffer: see mesh_buffer.h.
#include "render/mesh_buffer.h"

#include "base/config.h"

#include <GL/glew.h>

#include <cstdint>
#include <cstdlib>

// ---------------------------------------------------------------------------
// State (per run, set once the context exists)
// ---------------------------------------------------------------------------
bool use_vertex_buffers = false;

void mesh_buffer_init_mode() {
    const char* version = (const char*)glGetString(GL_VERSION);
    use_vertex_buffers = version && atoi(version) > 1;
}

bool mesh_buffer_uses_lists() { return !use_vertex_buffers || settings.force_displaylist; }

static GLenum mesh_buffer_primitive(int vertex_type) { return vertex_type == VERTEX_FLOAT_POINTS ? GL_POINTS : GL_QUADS; }
static GLenum mesh_buffer_coord_type(int vertex_type) { return vertex_type == VERTEX_SHORT ? GL_SHORT : GL_FLOAT; }
static uint32_t mesh_buffer_stride(int vertex_type) { return vertex_type == VERTEX_SHORT ? 6 : 12; }

void mesh_buffer_create(MeshBuffer* b, int has_colors, int has_normals) {
    b->has_colors = has_colors ? 1 : 0;
    b->has_normals = has_normals ? 1 : 0;
    b->capacity = 0;
    b->size = 0;
    if (mesh_buffer_uses_lists())
        b->list = glGenLists(1);
    else
        glGenBuffers(1, &b->buffer);
}

void mesh_buffer_update(MeshBuffer* b, uint32_t n, int vertex_type, const void* colors, const void* vertices,
                        const void* normals) {
    // The storage is made again when the mesh outgrows it, or when a rebuilt mesh leaves
    // more than an eighth of it unused (a dug-out chunk, the next map), so chunks do not keep
    // the largest mesh they ever had: across map changes the storage stays within 8/7 of
    // the meshes, while a block dug out of a chunk seldom makes it again.
    const bool reallocate = n > b->capacity || n < b->capacity - b->capacity / 8;
    b->size = n;
    if (reallocate)
        b->capacity = n;

    if (mesh_buffer_uses_lists()) {
        glEnableClientState(GL_VERTEX_ARRAY);
        if (b->has_colors)
            glEnableClientState(GL_COLOR_ARRAY);
        if (b->has_normals)
            glEnableClientState(GL_NORMAL_ARRAY);
        glNewList(b->list, GL_COMPILE);
        if (n) {
            if (b->has_colors)
                glColorPointer(4, GL_UNSIGNED_BYTE, 0, colors);
            glVertexPointer(3, mesh_buffer_coord_type(vertex_type), 0, vertices);
            if (b->has_normals)
                glNormalPointer(GL_BYTE, 0, normals);
            glDrawArrays(mesh_buffer_primitive(vertex_type), 0, (GLsizei)n);
        }
        glEndList();
        glDisableClientState(GL_VERTEX_ARRAY);
        if (b->has_colors)
            glDisableClientState(GL_COLOR_ARRAY);
        if (b->has_normals)
            glDisableClientState(GL_NORMAL_ARRAY);
        return;
    }

    glBindBuffer(GL_ARRAY_BUFFER, b->buffer);
    uint32_t stride = mesh_buffer_stride(vertex_type);
    uint32_t c = b->has_colors ? 4 : 0;
    uint32_t k = b->has_normals ? 3 : 0;
    if (reallocate)
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)n * (stride + c + k), nullptr, GL_STATIC_DRAW);
    glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)n * stride, vertices);
    if (b->has_colors)
        glBufferSubData(GL_ARRAY_BUFFER, (GLintptr)n * stride, (GLsizeiptr)n * 4, colors);
    if (b->has_normals)
        glBufferSubData(GL_ARRAY_BUFFER, (GLintptr)n * (stride + c), (GLsizeiptr)n * 3, normals);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void mesh_buffer_draw(const MeshBuffer* b, int vertex_type) {
    if (mesh_buffer_uses_lists()) {
        glCallList(b->list);
        return;
    }
    uint32_t stride = mesh_buffer_stride(vertex_type);
    uint32_t c = b->has_colors ? 4 : 0;
    glEnableClientState(GL_VERTEX_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, b->buffer);
    glVertexPointer(3, mesh_buffer_coord_type(vertex_type), 0, (const void*)0);
    if (b->has_colors) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, (const void*)(uintptr_t)(b->size * stride));
    }
    if (b->has_normals) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_BYTE, 0, (const void*)(uintptr_t)(b->size * (stride + c)));
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDrawArrays(mesh_buffer_primitive(vertex_type), 0, (GLsizei)b->size);
    glDisableClientState(GL_VERTEX_ARRAY);
    if (b->has_colors)
        glDisableClientState(GL_COLOR_ARRAY);
    if (b->has_normals)
        glDisableClientState(GL_NORMAL_ARRAY);
}

void mesh_buffer_destroy(MeshBuffer* b) {
    if (mesh_buffer_uses_lists()) {
        glDeleteLists(b->list, 1);
        b->list = 0;
    } else {
        glDeleteBuffers(1, &b->buffer);
        b->buffer = 0;
    }
}

void tesselator_draw(const Tesselator* t) {
    glEnableClientState(GL_VERTEX_ARRAY);
    if (t->has_normals) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_BYTE, 0, t->normals);
    }
    glVertexPointer(3, t->vertex_type == VERTEX_SHORT ? GL_SHORT : GL_FLOAT, 0, t->vertices);
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, t->colors);
    glDrawArrays(GL_QUADS, 0, (GLsizei)(4 * t->quad_count));
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    if (t->has_normals)
        glDisableClientState(GL_NORMAL_ARRAY);
}

void tesselator_upload(const Tesselator* t, MeshBuffer* b) {
    mesh_buffer_update(b, 4 * t->quad_count, t->vertex_type, t->colors, t->vertices, t->normals);
}
