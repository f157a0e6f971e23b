// mesh_buffer: see mesh_buffer.h.
#include "render/mesh_buffer.h"

#include "base/settings.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// ---------------------------------------------------------------------------
// State (per run, set once the context exists)
// ---------------------------------------------------------------------------
bool use_vertex_buffers = false;

// Quads are drawn as indexed triangles from one element buffer shared by every mesh, made
// once with the context: drawing GL_QUADS made llvmpipe turn the quads into triangles,
// allocating anew, on every draw. Each quad is split as the driver split GL_QUADS (0 1 3,
// 1 2 3), so colours interpolate across the same diagonal and the picture is unchanged. The buffer holds 16-bit indices for
// MESH_BUFFER_PIECE_QUADS quads; a longer mesh is drawn in pieces of that many quads, each
// with its arrays pointed at the piece's first vertex.
static GLuint mesh_index_buffer = 0;

static void mesh_index_buffer_make() {
    static_assert(MESH_BUFFER_PIECE_QUADS * 4 <= 65536, "piece indices fit 16 bits");
    std::vector<uint16_t> indices((size_t)MESH_BUFFER_PIECE_QUADS * 6);
    for (uint32_t q = 0; q < MESH_BUFFER_PIECE_QUADS; q++) {
        const uint16_t v = (uint16_t)(q * 4);
        const uint16_t quad[6] = {v, (uint16_t)(v + 1), (uint16_t)(v + 3),
                                  (uint16_t)(v + 1), (uint16_t)(v + 2), (uint16_t)(v + 3)};
        memcpy(&indices[(size_t)q * 6], quad, sizeof(quad));
    }
    glGenBuffers(1, &mesh_index_buffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh_index_buffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)(indices.size() * sizeof(uint16_t)), indices.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void mesh_buffer_init_mode() {
    const char* version = (const char*)glGetString(GL_VERSION);
    use_vertex_buffers = version && atoi(version) > 1;
    if (use_vertex_buffers && mesh_index_buffer == 0)
        mesh_index_buffer_make();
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

// Where a mesh's arrays start: byte offsets into the bound buffer, or client-memory
// addresses. Kept as integers so that an offset is never pointer arithmetic on null.
struct MeshArrays {
    uintptr_t vertices;
    uintptr_t colors;
    uintptr_t normals;
    bool      has_colors;
    bool      has_normals;
};

static const void* mesh_array_at(uintptr_t start, size_t offset) { return (const void*)(start + offset); }

// Points the enabled arrays at vertex first of the mesh.
static void mesh_point_arrays(const MeshArrays& a, size_t first, int vertex_type) {
    glVertexPointer(3, mesh_buffer_coord_type(vertex_type), 0,
                    mesh_array_at(a.vertices, first * mesh_buffer_stride(vertex_type)));
    if (a.has_colors)
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, mesh_array_at(a.colors, first * 4));
    if (a.has_normals)
        glNormalPointer(GL_BYTE, 0, mesh_array_at(a.normals, first * 3));
}

// Draws n vertices from vertex first on of the arrays starting at a; the vertex array is
// enabled, the colour and normal arrays are enabled where a has them, and for quads the
// caller has bound the shared index buffer when there is one. For quads first and n are
// multiples of 4.
static void mesh_draw_arrays(const MeshArrays& a, uint32_t first, uint32_t n, int vertex_type) {
    // Without buffer objects there is no index buffer: the driver splits the quads.
    if (vertex_type == VERTEX_FLOAT_POINTS || mesh_index_buffer == 0) {
        mesh_point_arrays(a, 0, vertex_type);
        glDrawArrays(mesh_buffer_primitive(vertex_type), (GLint)first, (GLsizei)n);
        return;
    }
    // The index buffer numbers the vertices of one piece from 0, so every piece (and a range
    // starting anywhere in the mesh) has the arrays pointed at its own first vertex.
    const uint32_t start = first / 4, end = start + n / 4;
    for (uint32_t q = start; q < end; q += MESH_BUFFER_PIECE_QUADS) {
        const uint32_t quads = end - q < MESH_BUFFER_PIECE_QUADS ? end - q : MESH_BUFFER_PIECE_QUADS;
        mesh_point_arrays(a, (size_t)q * 4, vertex_type);
        // The range spares the driver a scan of the indices for their smallest and largest.
        glDrawRangeElements(GL_TRIANGLES, 0, quads * 4 - 1, (GLsizei)(quads * 6), GL_UNSIGNED_SHORT, nullptr);
    }
}

// Binds buffer as the element buffer where quads are drawn through the shared index buffer.
static void mesh_bind_indices(int vertex_type, GLuint buffer) {
    if (vertex_type != VERTEX_FLOAT_POINTS && mesh_index_buffer)
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
}

// Draws the vertex ranges [first[i], first[i] + count[i]) of a mesh in its buffer object.
static void mesh_buffer_draw_vertex_ranges(const MeshBuffer* b, int vertex_type, const uint32_t* first,
                                           const uint32_t* count, int ranges) {
    const uint32_t stride = mesh_buffer_stride(vertex_type);
    const uint32_t c = b->has_colors ? 4 : 0;
    // Vertices first, then colours, then normals (see mesh_buffer_update).
    const MeshArrays a = {0, (uintptr_t)b->size * stride, (uintptr_t)b->size * (stride + c), b->has_colors != 0,
                          b->has_normals != 0};
    glEnableClientState(GL_VERTEX_ARRAY);
    if (b->has_colors)
        glEnableClientState(GL_COLOR_ARRAY);
    if (b->has_normals)
        glEnableClientState(GL_NORMAL_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, b->buffer);
    mesh_bind_indices(vertex_type, mesh_index_buffer);
    for (int i = 0; i < ranges; i++)
        mesh_draw_arrays(a, first[i], count[i], vertex_type);
    mesh_bind_indices(vertex_type, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisableClientState(GL_VERTEX_ARRAY);
    if (b->has_colors)
        glDisableClientState(GL_COLOR_ARRAY);
    if (b->has_normals)
        glDisableClientState(GL_NORMAL_ARRAY);
}

void mesh_buffer_draw(const MeshBuffer* b, int vertex_type) {
    if (mesh_buffer_uses_lists()) {
        glCallList(b->list);
        return;
    }
    const uint32_t first = 0;
    mesh_buffer_draw_vertex_ranges(b, vertex_type, &first, &b->size, 1);
}

void mesh_buffer_draw_groups(const MeshBuffer* b, const FaceGroups* groups, uint32_t faces) {
    // A display list holds the whole mesh; the faces it draws in vain are culled.
    if (mesh_buffer_uses_lists()) {
        glCallList(b->list);
        return;
    }
    // The wanted groups as vertex ranges in mesh order, neighbours joined into one draw.
    int order[6] = {0, 1, 2, 3, 4, 5};
    std::sort(order, order + 6, [groups](int l, int r) { return groups->first[l] < groups->first[r]; });
    uint32_t first[6], count[6];
    int      ranges = 0;
    for (const int f : order) {
        const uint32_t start = groups->first[f] * 4, n = groups->count[f] * 4;
        if (!((faces >> f) & 1) || n == 0 || start + n > b->size)
            continue;
        if (ranges && first[ranges - 1] + count[ranges - 1] == start) {
            count[ranges - 1] += n;
            continue;
        }
        first[ranges] = start;
        count[ranges] = n;
        ranges++;
    }
    if (ranges)
        mesh_buffer_draw_vertex_ranges(b, VERTEX_SHORT, first, count, ranges);
}

void mesh_buffer_draw_quads(const MeshBuffer* b, const uint32_t* quads, uint32_t count) {
    if (mesh_buffer_uses_lists() || count == 0)
        return;
    static std::vector<uint32_t> indices;  // main thread only
    indices.clear();
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t v = quads[i] * 4;
        if (v + 3 >= b->size)
            continue;
        const uint32_t quad[6] = {v, v + 1, v + 3, v + 1, v + 2, v + 3};  // as the shared index buffer splits it
        indices.insert(indices.end(), quad, quad + 6);
    }
    const uint32_t stride = mesh_buffer_stride(VERTEX_SHORT), c = b->has_colors ? 4 : 0;
    const MeshArrays a = {0, (uintptr_t)b->size * stride, (uintptr_t)b->size * (stride + c), b->has_colors != 0, false};
    glEnableClientState(GL_VERTEX_ARRAY);
    if (b->has_colors)
        glEnableClientState(GL_COLOR_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, b->buffer);
    mesh_point_arrays(a, 0, VERTEX_SHORT);
    glDrawElements(GL_TRIANGLES, (GLsizei)indices.size(), GL_UNSIGNED_INT, indices.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisableClientState(GL_VERTEX_ARRAY);
    if (b->has_colors)
        glDisableClientState(GL_COLOR_ARRAY);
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
    const MeshArrays a = {(uintptr_t)t->vertices, (uintptr_t)t->colors, (uintptr_t)t->normals, true,
                          t->has_normals != 0};
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    if (a.has_normals)
        glEnableClientState(GL_NORMAL_ARRAY);
    mesh_bind_indices(t->vertex_type, mesh_index_buffer);
    mesh_draw_arrays(a, 0, 4 * t->quad_count, t->vertex_type);
    mesh_bind_indices(t->vertex_type, 0);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    if (a.has_normals)
        glDisableClientState(GL_NORMAL_ARRAY);
}

void tesselator_upload(const Tesselator* t, MeshBuffer* b) {
    mesh_buffer_update(b, 4 * t->quad_count, t->vertex_type, t->colors, t->vertices, t->normals);
}
