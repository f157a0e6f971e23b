// tesselator: see tesselator.h.
#include "mesh/tesselator.h"

#include "base/log.h"

#include <cstdlib>
#include <cstring>

// Stores quads in parallel arrays, with coordinates, colours and optional normals of quad i at the
// same index i. The current colour and normal are state kept in the tesselator, so they must be
// set before the adds that use them. Each add makes room, writes at index quad_count and only then
// raises the count. Growth goes through realloc, so a pointer returned by an add holds only until
// the arrays next grow or are freed.
static const uint32_t TESSELATOR_INITIAL_QUADS = 128;

void tesselator_create(Tesselator* t, int vertex_type, int has_normals) {
    t->quad_count = 0;
    t->capacity = TESSELATOR_INITIAL_QUADS;
    t->vertex_type = vertex_type;
    t->has_normals = has_normals;
    t->vertices = malloc(TESSELATOR_INITIAL_QUADS * tesselator_quad_vertex_bytes(vertex_type));
    t->colors = (uint8_t*)malloc(TESSELATOR_INITIAL_QUADS * 16);
    t->normals = has_normals ? (int8_t*)malloc(TESSELATOR_INITIAL_QUADS * 12) : nullptr;
    if (!t->vertices || !t->colors || (has_normals && !t->normals))
        FATAL_OOM();
}

// Overwrites t without freeing arrays it already holds. The current colour and normal carry over
// with the struct copy, whose borrowed array pointers are replaced just below.
void tesselator_create_copy(Tesselator* t, const Tesselator* source) {
    // An empty source still gets room for one quad, since malloc(0) may return null, which the
    // check below would take for lack of memory.
    const uint32_t quads = source->quad_count ? source->quad_count : 1;
    *t = *source;
    t->capacity = quads;
    t->vertices = malloc((size_t)quads * tesselator_quad_vertex_bytes(source->vertex_type));
    t->colors = (uint8_t*)malloc((size_t)quads * 16);
    t->normals = source->has_normals ? (int8_t*)malloc((size_t)quads * 12) : nullptr;
    if (!t->vertices || !t->colors || (source->has_normals && !t->normals))
        FATAL_OOM();
    // An empty source may have null arrays, which must not reach memcpy.
    if (source->quad_count == 0)
        return;
    memcpy(t->vertices, source->vertices, (size_t)source->quad_count * tesselator_quad_vertex_bytes(source->vertex_type));
    memcpy(t->colors, source->colors, (size_t)source->quad_count * 16);
    if (source->has_normals)
        memcpy(t->normals, source->normals, (size_t)source->quad_count * 12);
}

// Keeps the arrays, capacity, current colour and normal, so a rebuild reuses the storage.
void tesselator_clear(Tesselator* t) { t->quad_count = 0; }

void tesselator_free(Tesselator* t) {
    free(t->vertices);
    free(t->colors);
    free(t->normals);
    t->vertices = nullptr;
    t->colors = nullptr;
    t->normals = nullptr;
    t->quad_count = t->capacity = 0;
}

void tesselator_set_color(Tesselator* t, uint32_t color) { t->color = color; }

// Affects later adds only, and is stored in the arrays only when the tesselator has normals.
void tesselator_set_normal(Tesselator* t, int8_t x, int8_t y, int8_t z) {
    t->normal[0] = x;
    t->normal[1] = y;
    t->normal[2] = z;
}

// Makes the arrays hold t->capacity quads.
static void tesselator_resize(Tesselator* t) {
    void* v = realloc(t->vertices, (size_t)t->capacity * tesselator_quad_vertex_bytes(t->vertex_type));
    if (!v)
        FATAL_OOM();
    // Each result is stored at once because realloc may have moved the block and freed the old
    // one.
    t->vertices = v;
    uint8_t* c = (uint8_t*)realloc(t->colors, (size_t)t->capacity * 16);
    if (!c)
        FATAL_OOM();
    t->colors = c;
    if (t->has_normals) {
        int8_t* n = (int8_t*)realloc(t->normals, (size_t)t->capacity * 12);
        if (!n)
            FATAL_OOM();
        t->normals = n;
    }
}

// Makes room for one more quad: with capacity 128, the 129th add grows the arrays to 256.
static void tesselator_check_space(Tesselator* t) {
    if (t->quad_count < t->capacity)
        return;
    t->capacity *= 2;
    tesselator_resize(t);
}

// Colour and normal of a new quad from the current ones.
static void tesselator_fill_attributes(Tesselator* t) {
    // Writes at index quad_count, so it must run after the space check and before the count is
    // raised.
    uint32_t* c = (uint32_t*)(t->colors + t->quad_count * 16);
    for (int i = 0; i < 4; i++)
        memcpy(c + i, &t->color, 4);
    if (t->has_normals) {
        int8_t* n = t->normals + t->quad_count * 12;
        for (int i = 0; i < 4; i++)
            memcpy(n + 3 * i, t->normal, 3);
    }
}

int16_t* tesselator_add_quad_short(Tesselator* t, const int16_t coords[12]) {
    tesselator_check_space(t);
    tesselator_fill_attributes(t);
    int16_t* v = tesselator_shorts(t) + t->quad_count * 12;
    memcpy(v, coords, 12 * sizeof(int16_t));
    t->quad_count++;
    return v;
}

float* tesselator_add_quad_float(Tesselator* t, const float coords[12]) {
    tesselator_check_space(t);
    tesselator_fill_attributes(t);
    float* v = tesselator_floats(t) + t->quad_count * 12;
    memcpy(v, coords, 12 * sizeof(float));
    t->quad_count++;
    return v;
}

// Takes one packed colour per vertex and ignores the current colour, while the normal is still the
// current one.
int16_t* tesselator_add_quad_colored(Tesselator* t, const int16_t coords[12], const uint32_t colors[4]) {
    tesselator_check_space(t);
    memcpy(t->colors + t->quad_count * 16, colors, 16);
    if (t->has_normals) {
        int8_t* n = t->normals + t->quad_count * 12;
        for (int i = 0; i < 4; i++)
            memcpy(n + 3 * i, t->normal, 3);
    }
    int16_t* v = tesselator_shorts(t) + t->quad_count * 12;
    memcpy(v, coords, 12 * sizeof(int16_t));
    t->quad_count++;
    return v;
}

void tesselator_reserve(Tesselator* t, uint32_t quads) {
    const uint32_t need = t->quad_count + quads;
    if (need <= t->capacity)
        return;
    // Doubles until the need fits: 100 quads held, 200 more and capacity 128 give 256, then 512. A
    // capacity of 0, as after tesselator_free, starts at 128, and realloc of the null arrays then
    // allocates them.
    while (t->capacity < need)
        t->capacity = t->capacity ? 2 * t->capacity : TESSELATOR_INITIAL_QUADS;
    tesselator_resize(t);
}

void tesselator_append(Tesselator* t, const Tesselator* source) {
    if (source->quad_count == 0)
        return;
    const uint32_t need = t->quad_count + source->quad_count;
    tesselator_reserve(t, source->quad_count);
    // The stride comes from t's vertex type and is used for both arrays, so source must match: 24
    // bytes per quad for shorts, 48 for floats.
    const size_t vb = (size_t)tesselator_quad_vertex_bytes(t->vertex_type);
    memcpy((uint8_t*)t->vertices + t->quad_count * vb, source->vertices, source->quad_count * vb);
    memcpy(t->colors + (size_t)t->quad_count * 16, source->colors, (size_t)source->quad_count * 16);
    if (t->has_normals)
        memcpy(t->normals + (size_t)t->quad_count * 12, source->normals, (size_t)source->quad_count * 12);
    t->quad_count = need;
}

int16_t* tesselator_add_face_short(Tesselator* t, int face, int x, int y, int z, int sx, int sy, int sz) {
    // An unknown face becomes FACE_NEG_X, keeping the table index below in range.
    if (face < 0 || face > 5)
        face = FACE_NEG_X;
    int16_t c[12];
    for (int i = 0; i < 4; i++) {
        // A corner multiple of 0 keeps the box origin and 1 adds the size: FACE_POS_Y of a unit
        // box at (2, 5, 3) starts at (2, 6, 3), then (2, 6, 4).
        c[3 * i + 0] = (int16_t)(x + FACE_CORNERS[face][i][0] * sx);
        c[3 * i + 1] = (int16_t)(y + FACE_CORNERS[face][i][1] * sy);
        c[3 * i + 2] = (int16_t)(z + FACE_CORNERS[face][i][2] * sz);
    }
    return tesselator_add_quad_short(t, c);
}

// Works like the short version, but for a cube, with one size for all three axes.
float* tesselator_add_face_float(Tesselator* t, int face, float x, float y, float z, float size) {
    if (face < 0 || face > 5)
        face = FACE_NEG_X;
    float c[12];
    for (int i = 0; i < 4; i++) {
        c[3 * i + 0] = x + FACE_CORNERS[face][i][0] * size;
        c[3 * i + 1] = y + FACE_CORNERS[face][i][1] * size;
        c[3 * i + 2] = z + FACE_CORNERS[face][i][2] * size;
    }
    return tesselator_add_quad_float(t, c);
}
