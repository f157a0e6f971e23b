// Tesselator growth, attributes and face corners.
#include "mesh/tesselator.h"
#include "base/coords.h"

#include <gtest/gtest.h>

#include <cstring>

// Fills tesselators with quads whose values derive from the quad index, then reads the raw arrays
// back, so a lost, shifted or overwritten quad shows up as a wrong number. The cases cover growth
// past the starting capacity, exact-size copies, appending and face corner order; the last part
// checks the conversions between game and map coordinates. Colour and normal are set before a quad
// is added and end up on all four of its vertices. Every tesselator created is freed by its own
// test.
TEST(Tesselator, GrowthKeepsQuadsColoursAndNormals) {
    Tesselator t;
    tesselator_create(&t, VERTEX_SHORT, 1);
    EXPECT_EQ(t.capacity, 128u);
    // 129 quads is one more than the starting capacity of 128, so the last add forces a growth to
    // 256 with 128 quads to preserve.
    for (int q = 0; q < 129; q++) {
        tesselator_set_color(&t, rgba(q, 255 - q, 7, 255));
        // q - 64 runs from -64 to 64, so it covers both signs and fits int8_t.
        tesselator_set_normal(&t, (int8_t)(q - 64), 1, -2);
        int16_t c[12];
        for (int i = 0; i < 12; i++)
            c[i] = (int16_t)(q * 12 + i);
        tesselator_add_quad_short(&t, c);
    }
    EXPECT_EQ(t.capacity, 256u);
    ASSERT_EQ(t.quad_count, 129u);
    for (int q = 0; q < 129; q++) {
        for (int i = 0; i < 12; i++)
            ASSERT_EQ(tesselator_shorts(&t)[q * 12 + i], q * 12 + i);
        for (int v = 0; v < 4; v++) {
            // A quad takes 16 colour bytes (4 vertices of 4) and 12 normal bytes (4 of 3), so quad
            // 2, vertex 1 has its colour at byte 36 and its normal at 27.
            const uint8_t* c = t.colors + q * 16 + v * 4;
            ASSERT_EQ(c[0], q);
            ASSERT_EQ(c[1], 255 - q);
            ASSERT_EQ(c[2], 7);
            ASSERT_EQ(c[3], 255);
            ASSERT_EQ(t.normals[q * 12 + v * 3], q - 64);
            ASSERT_EQ(t.normals[q * 12 + v * 3 + 2], -2);
        }
    }
    tesselator_free(&t);
}

TEST(Tesselator, NoNormalsStaysNull) {
    Tesselator t;
    tesselator_create(&t, VERTEX_FLOAT, 0);
    tesselator_set_color(&t, rgba(1, 2, 3, 4));
    for (int q = 0; q < 300; q++)
        tesselator_add_face_float(&t, q % 6, 0.5f, 1.0f, 2.0f, 0.25f);
    EXPECT_EQ(t.normals, nullptr);
    // 300 quads need two doublings, 128 to 256 to 512.
    EXPECT_EQ(t.capacity, 512u);
    tesselator_free(&t);
}

// An exact-size copy holds the same quads and grows on like any tesselator.
struct CopyCase {
    int      vertex_type;
    int      has_normals;
    uint32_t quads;
};

class TesselatorCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(TesselatorCopy, HoldsTheQuadsInExactlyTheirSize) {
    const CopyCase c = GetParam();
    Tesselator     source;
    tesselator_create(&source, c.vertex_type, c.has_normals);
    for (uint32_t q = 0; q < c.quads; q++) {
        // Red and blue together hold the whole index: quad 299 gets 43 and 1, so it differs from
        // quad 43.
        tesselator_set_color(&source, rgba(q & 0xFF, 3, q >> 8, 255));
        tesselator_set_normal(&source, 1, (int8_t)(q & 0x7F), -1);
        if (c.vertex_type == VERTEX_SHORT)
            tesselator_add_face_short(&source, (int)(q % 6), (int)q, 2, 3, 1, 1, 1);
        else
            tesselator_add_face_float(&source, (int)(q % 6), (float)q, 2.0f, 3.0f, 0.5f);
    }
    Tesselator copy;
    tesselator_create_copy(&copy, &source);
    EXPECT_EQ(copy.quad_count, c.quads);
    // An empty source still yields room for one quad rather than a zero capacity.
    EXPECT_EQ(copy.capacity, c.quads ? c.quads : 1u);
    EXPECT_EQ(copy.vertex_type, c.vertex_type);
    const size_t vertex_bytes = (size_t)c.quads * tesselator_quad_vertex_bytes(c.vertex_type);
    EXPECT_EQ(memcmp(copy.vertices, source.vertices, vertex_bytes), 0);
    EXPECT_EQ(memcmp(copy.colors, source.colors, (size_t)c.quads * 16), 0);
    if (c.has_normals)
        EXPECT_EQ(memcmp(copy.normals, source.normals, (size_t)c.quads * 12), 0);
    else
        EXPECT_EQ(copy.normals, nullptr);
    tesselator_free(&source);  // the copy stands alone
    // The copy has no spare room when it holds quads, so the first of these adds already has to
    // grow it; the empty copy, with room for one, grows at the second.
    for (int q = 0; q < 3; q++)
        if (c.vertex_type == VERTEX_SHORT)
            tesselator_add_face_short(&copy, FACE_POS_Y, q, 0, 0, 1, 1, 1);
        else
            tesselator_add_face_float(&copy, FACE_POS_Y, (float)q, 0.0f, 0.0f, 1.0f);
    EXPECT_EQ(copy.quad_count, c.quads + 3);
    tesselator_free(&copy);
}

// The sizes are empty, a single quad, 300 after repeated growth, and 129, just past the first
// growth, as floats with normals.
INSTANTIATE_TEST_SUITE_P(Sizes, TesselatorCopy,
                         ::testing::Values(CopyCase{VERTEX_SHORT, 0, 0}, CopyCase{VERTEX_SHORT, 0, 1},
                                           CopyCase{VERTEX_SHORT, 0, 300}, CopyCase{VERTEX_FLOAT, 1, 129}));

TEST(Tesselator, FaceCornersWindOutward) {
    // For each face the cross product of (v1 - v0) and (v3 - v0)... counter-clockwise seen from
    // outside means (v1 - v0) x (v2 - v0) points along the face's outward normal.
    const int normals[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    Tesselator t;
    tesselator_create(&t, VERTEX_SHORT, 0);
    for (int f = 0; f < 6; f++) {
        // The result points at the new quad's 12 shorts, three for each corner in winding order.
        int16_t* v = tesselator_add_face_short(&t, f, 10, 20, 30, 2, 3, 4);
        int a[3], b[3];
        for (int i = 0; i < 3; i++) {
            a[i] = v[3 + i] - v[i];
            b[i] = v[6 + i] - v[i];
        }
        // For the top face a = (0, 0, 4) and b = (2, 0, 4), which gives n = (0, 8, 0), pointing
        // up.
        int n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        // The length of n depends on the box's size, so only the signs are compared.
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(n[i] > 0 ? 1 : (n[i] < 0 ? -1 : 0), normals[f][i]) << "face " << f;
    }
    // Out-of-range faces become FACE_NEG_X.
    int16_t* v = tesselator_add_face_short(&t, 9, 0, 0, 0, 1, 1, 1);
    const int16_t expect[12] = {0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0};
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(v[i], expect[i]);
    // The top face spans the box's size.
    v = tesselator_add_face_short(&t, FACE_POS_Y, 1, 2, 3, 4, 5, 6);
    // The top lies at y = 2 + 5 = 7, with x from 1 to 1 + 4 = 5 and z from 3 to 3 + 6 = 9.
    const int16_t top[12] = {1, 7, 3, 1, 7, 9, 5, 7, 9, 5, 7, 3};
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(v[i], top[i]);
    tesselator_free(&t);
}

TEST(Coords, Conversions) {
    Vec3f g = coords_position_from_map(10, 33, 20);  // stored (10, 63 - 20, 33)
    EXPECT_FLOAT_EQ(g.x, 10);
    EXPECT_FLOAT_EQ(g.y, 43);
    EXPECT_FLOAT_EQ(g.z, 33);
    // The opposite way swaps the axes back: map y is the game's z, 30, and map z is 63 - 20 = 43.
    Vec3f m = coords_position_to_map(10, 20, 30);
    EXPECT_FLOAT_EQ(m.x, 10);
    EXPECT_FLOAT_EQ(m.y, 30);
    EXPECT_FLOAT_EQ(m.z, 43);
    Vec3f back = coords_position_from_map(m.x, m.y, m.z);
    EXPECT_FLOAT_EQ(back.y, 20);
    // Directions are checked by a round trip, which must return all three components unchanged.
    Vec3f d = coords_direction_to_map(0.5f, 0.25f, -1);
    Vec3f d2 = coords_direction_from_map(d.x, d.y, d.z);
    EXPECT_FLOAT_EQ(d2.x, 0.5f);
    EXPECT_FLOAT_EQ(d2.y, 0.25f);
    EXPECT_FLOAT_EQ(d2.z, -1);
    // The arguments come in blue, green, red order, so the first one ends up in b.
    Rgb8 c = coords_color_from_bgr(1, 2, 3);
    EXPECT_EQ(c.r, 3);
    EXPECT_EQ(c.b, 1);
}

// Appending copies quads, colours and normals behind the ones there, growing as it must.
TEST(Tesselator, AppendKeepsBothInOrder) {
    // The destination starts empty, partly filled, or one short of 128; the last case ends at 327
    // quads, beyond 256 as well.
    for (const uint32_t first : {0u, 5u, 127u}) {
        Tesselator a, b;
        tesselator_create(&a, VERTEX_SHORT, 1);
        tesselator_create(&b, VERTEX_SHORT, 1);
        for (uint32_t q = 0; q < first + 200; q++) {
            // q counts on across both tesselators, so after the append each quad's index in a
            // equals the q it was built from.
            Tesselator* t = q < first ? &a : &b;
            tesselator_set_color(t, rgba(q & 255, q >> 8, 1, 255));
            tesselator_set_normal(t, (int8_t)(q & 127), 0, 1);
            tesselator_add_face_short(t, (int)(q % 6), (int)q, 0, 0, 1, 1, 1);
        }
        tesselator_append(&a, &b);
        ASSERT_EQ(a.quad_count, first + 200);
        EXPECT_GE(a.capacity, a.quad_count);
        for (uint32_t q = 0; q < a.quad_count; q++) {
            // The box has size 1, so the first corner's x is q plus that corner's unit offset.
            ASSERT_EQ(tesselator_shorts(&a)[q * 12], (int16_t)(q + FACE_CORNERS[q % 6][0][0])) << q;
            // Byte 12 is the red of the quad's fourth vertex, as element 9 below is its normal's
            // x, so the check reaches the end of each quad's data.
            ASSERT_EQ(a.colors[q * 16 + 12], q & 255) << q;
            ASSERT_EQ(a.colors[q * 16 + 13], q >> 8) << q;
            ASSERT_EQ(a.normals[q * 12 + 9], (int8_t)(q & 127)) << q;
        }
        tesselator_free(&a);
        tesselator_free(&b);
    }
}
