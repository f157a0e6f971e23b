// Drawing through the tesselator, both mesh-buffer modes, textures and fonts, read back
// from a real framebuffer.
#include "gfx_fixture.h"

#include "render/font.h"
#include "base/log.h"
#include "render/matrix.h"
#include "render/mesh_buffer.h"
#include "mesh/tesselator.h"
#include "render/texture.h"

#include <glm/gtc/matrix_transform.hpp>
#include <lodepng.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const ::testing::Environment* const window_env = ::testing::AddGlobalTestEnvironment(new GfxWindow);

const char* const FONT_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// A red quad over x 100..200, y 50..150 (window pixels), wound counter-clockwise.
void fill_quad(Tesselator* t) {
    tesselator_create(t, VERTEX_SHORT, 1);
    tesselator_set_color(t, rgba(255, 0, 0, 255));
    tesselator_set_normal(t, 0, 0, 127);
    const int16_t coords[12] = {100, 50, 0, 200, 50, 0, 200, 150, 0, 100, 150, 0};
    tesselator_add_quad_short(t, coords);
}

void expect_quad_drawn() {
    EXPECT_EQ(gfx_pixel(150, 100)[0], 255);
    EXPECT_EQ(gfx_pixel(150, 100)[2], 0);
    EXPECT_EQ(gfx_pixel(101, 51)[0], 255);
    EXPECT_EQ(gfx_pixel(198, 148)[0], 255);
    EXPECT_EQ(gfx_pixel(98, 100)[0], 0);
    EXPECT_EQ(gfx_pixel(150, 152)[0], 0);
    EXPECT_EQ(gfx_pixel(202, 100)[0], 0);
}

void reset_state() {
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    gfx_clear(0, 0, 0);
    matrix_projection = glm::ortho(0.0f, (float)GFX_WIDTH, 0.0f, (float)GFX_HEIGHT, -1.0f, 1.0f);
    matrix_load_projection();
    matrix_set_identity(&matrix_view);
    matrix_set_identity(&matrix_model);
    matrix_load_modelview();
}

TEST(Tesselator, DrawnFromClientMemory) {
    reset_state();
    Tesselator t;
    fill_quad(&t);
    tesselator_draw(&t);
    expect_quad_drawn();
    tesselator_free(&t);
}

class MeshBufferMode : public ::testing::TestWithParam<int> {};

TEST_P(MeshBufferMode, QuadLandsWhereExpected) {
    mesh_buffer_init_mode();
    ASSERT_TRUE(use_vertex_buffers);  // Mesa offers a version above 1
    settings.force_displaylist = GetParam();
    EXPECT_EQ(mesh_buffer_uses_lists(), GetParam() != 0);
    reset_state();
    Tesselator t;
    fill_quad(&t);
    MeshBuffer b;
    mesh_buffer_create(&b, 1, 1);
    EXPECT_NE(GetParam() ? b.list : b.buffer, 0u);
    tesselator_upload(&t, &b);
    tesselator_free(&t);  // the GPU copy stands alone
    EXPECT_EQ(b.size, 4u);
    mesh_buffer_draw(&b, VERTEX_SHORT);
    expect_quad_drawn();

    // A mesh that needs a little less (an eighth unused at most) keeps the storage and draws
    // only itself; one that leaves more unused gets storage of its own size.
    Tesselator two;
    tesselator_create(&two, VERTEX_SHORT, 1);
    tesselator_set_color(&two, rgba(0, 0, 255, 255));
    const int16_t a[12] = {10, 10, 0, 20, 10, 0, 20, 20, 0, 10, 20, 0};
    const int16_t c[12] = {30, 10, 0, 40, 10, 0, 40, 20, 0, 30, 20, 0};
    const int16_t far[12] = {100, 100, 0, 110, 100, 0, 110, 110, 0, 100, 110, 0};
    for (int q = 0; q < 8; q++)
        tesselator_add_quad_short(&two, far);
    tesselator_upload(&two, &b);
    EXPECT_EQ(b.capacity, 32u);  // grown
    tesselator_clear(&two);
    for (int q = 0; q < 6; q++)
        tesselator_add_quad_short(&two, far);
    tesselator_add_quad_short(&two, c);
    tesselator_upload(&two, &b);
    EXPECT_EQ(b.capacity, 32u);  // 28 of 32: kept
    EXPECT_EQ(b.size, 28u);
    gfx_clear(0, 0, 0);
    mesh_buffer_draw(&b, VERTEX_SHORT);
    EXPECT_EQ(gfx_pixel(15, 15)[2], 0);
    EXPECT_EQ(gfx_pixel(35, 15)[2], 255);
    EXPECT_EQ(gfx_pixel(105, 105)[2], 255);
    tesselator_clear(&two);
    for (int q = 0; q < 5; q++)
        tesselator_add_quad_short(&two, far);
    tesselator_add_quad_short(&two, a);
    tesselator_upload(&two, &b);
    EXPECT_EQ(b.capacity, 24u);  // 24 of 32: made again
    tesselator_clear(&two);
    tesselator_add_quad_short(&two, a);
    tesselator_add_quad_short(&two, c);
    tesselator_upload(&two, &b);
    EXPECT_EQ(b.capacity, 8u);
    EXPECT_EQ(b.size, 8u);
    gfx_clear(0, 0, 0);
    mesh_buffer_draw(&b, VERTEX_SHORT);
    EXPECT_EQ(gfx_pixel(15, 15)[2], 255);
    EXPECT_EQ(gfx_pixel(35, 15)[2], 255);
    EXPECT_EQ(gfx_pixel(105, 105)[2], 0);
    tesselator_free(&two);
    mesh_buffer_destroy(&b);
    settings.force_displaylist = 0;
}

INSTANTIATE_TEST_SUITE_P(BothModes, MeshBufferMode, ::testing::Values(0, 1));

TEST(MeshBuffer, FloatMeshWithoutNormals) {
    reset_state();
    Tesselator t;
    tesselator_create(&t, VERTEX_FLOAT, 0);
    tesselator_set_color(&t, rgba(0, 255, 0, 255));
    const float coords[12] = {100.5f, 50, 0, 200, 50, 0, 200, 150, 0, 100.5f, 150, 0};
    tesselator_add_quad_float(&t, coords);
    EXPECT_EQ(t.normals, nullptr);
    MeshBuffer b;
    mesh_buffer_create(&b, 1, 0);
    tesselator_upload(&t, &b);
    mesh_buffer_draw(&b, VERTEX_FLOAT);
    EXPECT_EQ(gfx_pixel(150, 100)[1], 255);
    mesh_buffer_destroy(&b);
    tesselator_free(&t);
}

// How a mesh reaches the screen: a vertex buffer, a display list, or client memory.
enum QuadPath { PATH_BUFFER, PATH_LIST, PATH_CLIENT };

void draw_through(const Tesselator* t, int path) {
    if (path == PATH_CLIENT) {
        tesselator_draw(t);
        return;
    }
    settings.force_displaylist = path == PATH_LIST;
    MeshBuffer b;
    mesh_buffer_create(&b, 1, t->has_normals);
    tesselator_upload(t, &b);
    mesh_buffer_draw(&b, t->vertex_type);
    mesh_buffer_destroy(&b);
    settings.force_displaylist = 0;
}

void add_square(Tesselator* t, int x, int y, int size, uint32_t color) {
    tesselator_set_color(t, color);
    const int16_t c[12] = {(int16_t)x,          (int16_t)y, 0, (int16_t)(x + size), (int16_t)y, 0,
                           (int16_t)(x + size), (int16_t)(y + size), 0, (int16_t)x, (int16_t)(y + size), 0};
    tesselator_add_quad_short(t, c);
}

// Quad i sits in cell i % 160 of a 40 x 4 grid of 8-pixel cells, in a colour from i; later
// quads cover earlier ones, so each cell shows the last quad drawn there.
constexpr uint32_t GRID_CELLS = 160;

void add_numbered_squares(Tesselator* t, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t cell = i % GRID_CELLS;
        add_square(t, 8 * (int)(cell % 40), 8 * (int)(cell / 40), 8, rgba(i & 255, (i >> 8) & 255, 255, 255));
    }
}

// The cell's pixel is quad i's colour, or with i < 0 nothing was drawn there.
void expect_cell_shows(uint32_t cell, int64_t i) {
    const auto px = gfx_pixel(8 * (int)(cell % 40) + 4, 8 * (int)(cell / 40) + 4);
    if (i < 0) {
        EXPECT_EQ(px[2], 0) << "cell " << cell;
        return;
    }
    EXPECT_EQ(px[0], i & 255) << "cell " << cell;
    EXPECT_EQ(px[1], (i >> 8) & 255) << "cell " << cell;
    EXPECT_EQ(px[2], 255) << "cell " << cell;
}

// A mesh longer than one indexed draw: the quads on either side of each piece boundary and
// the very last one land where they should, in their own colours.
TEST(MeshBuffer, MeshesLongerThanAPieceDrawEveryQuad) {
    mesh_buffer_init_mode();
    const uint32_t P = MESH_BUFFER_PIECE_QUADS;
    for (const uint32_t count : {P, P + 1, 2 * P + 3}) {
        for (const int path : {PATH_BUFFER, PATH_LIST, PATH_CLIENT}) {
            SCOPED_TRACE("quads " + std::to_string(count) + ", path " + std::to_string(path));
            reset_state();
            Tesselator t;
            tesselator_create(&t, VERTEX_SHORT, 1);
            add_numbered_squares(&t, count);
            draw_through(&t, path);
            // The last 160 quads are the ones shown: for P + 1 and 2P + 3 they straddle a piece boundary.
            for (uint32_t cell = 0; cell < GRID_CELLS; cell++)
                expect_cell_shows(cell, cell + (count - 1 - cell) / GRID_CELLS * GRID_CELLS);
            tesselator_free(&t);
        }
    }
}

// Face groups drawn alone from a mesh longer than a piece, groups starting inside pieces and
// straddling their boundaries: each cell shows the last quad of a drawn group that lies
// there, and nothing of the groups left out. A display list draws the whole mesh.
TEST(MeshBuffer, GroupsDrawOnlyTheirOwnQuads) {
    mesh_buffer_init_mode();
    const uint32_t P = MESH_BUFFER_PIECE_QUADS;
    // Group g is CubeFace face_of[g]: the mesh order is not the faces' order.
    const int      face_of[6] = {FACE_POS_Y, FACE_NEG_X, FACE_NEG_Z, FACE_POS_X, FACE_NEG_Y, FACE_POS_Z};
    const uint32_t bounds[7] = {0, 100, P + 50, P + 60, 2 * P - 5, 2 * P + 1, 2 * P + 3};
    FaceGroups     groups;
    for (int g = 0; g < 6; g++) {
        groups.first[face_of[g]] = bounds[g];
        groups.count[face_of[g]] = bounds[g + 1] - bounds[g];
    }
    Tesselator t;
    tesselator_create(&t, VERTEX_SHORT, 0);
    add_numbered_squares(&t, bounds[6]);
    for (const bool lists : {false, true}) {
        for (const uint32_t groups_drawn : {0x3Fu, 0x01u, 0x06u, 0x15u, 0x2Au, 0x20u, 0x00u}) {
            SCOPED_TRACE("groups " + std::to_string(groups_drawn) + (lists ? ", display list" : ""));
            reset_state();
            settings.force_displaylist = lists;
            MeshBuffer b;
            mesh_buffer_create(&b, 1, 0);
            tesselator_upload(&t, &b);
            uint32_t faces = 0;
            for (int g = 0; g < 6; g++)
                faces |= ((groups_drawn >> g) & 1u) << face_of[g];
            mesh_buffer_draw_groups(&b, &groups, faces);
            mesh_buffer_destroy(&b);
            settings.force_displaylist = 0;
            const uint32_t drawn = lists ? 0x3Fu : groups_drawn;
            for (uint32_t cell = 0; cell < GRID_CELLS; cell++) {
                int64_t last = -1;
                for (int g = 0; g < 6; g++)
                    if ((drawn >> g) & 1)
                        for (uint32_t i = bounds[g]; i < bounds[g + 1]; i++)
                            if (i % GRID_CELLS == cell)
                                last = i;
                expect_cell_shows(cell, last);
            }
        }
    }
    tesselator_free(&t);
}

// Indexed triangles from a buffer show the same picture as the display list's quads:
// overlapping quads with a colour per vertex, so a quad split along the other diagonal
// would show, to within a step of rounding.
TEST(MeshBuffer, IndexedTrianglesMatchTheListsQuads) {
    mesh_buffer_init_mode();
    reset_state();
    Tesselator t;
    tesselator_create(&t, VERTEX_SHORT, 1);
    uint32_t seed = 12345;
    const auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int q = 0; q < 400; q++) {
        const int16_t x = (int16_t)next(GFX_WIDTH), y = (int16_t)next(GFX_HEIGHT), s = (int16_t)(4 + next(40));
        const int16_t z = 0;
        const int16_t c[12] = {x, y, z, (int16_t)(x + s), y, z, (int16_t)(x + s), (int16_t)(y + s), z, x, (int16_t)(y + s), z};
        const uint32_t colors[4] = {rgba(next(256), next(256), next(256), 255), rgba(next(256), next(256), next(256), 255),
                                    rgba(next(256), next(256), next(256), 255), rgba(next(256), next(256), next(256), 255)};
        tesselator_add_quad_colored(&t, c, colors);
    }
    std::vector<uint8_t> pictures[2];
    for (const int path : {PATH_LIST, PATH_BUFFER}) {
        gfx_clear(0, 0, 0);
        draw_through(&t, path);
        std::vector<uint8_t>& p = pictures[path == PATH_BUFFER];
        p.resize((size_t)GFX_WIDTH * GFX_HEIGHT * 4);
        glReadPixels(0, 0, GFX_WIDTH, GFX_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    }
    tesselator_free(&t);
    size_t covered = 0, differing = 0;
    int    largest = 0;
    for (size_t i = 0; i < pictures[0].size(); i += 4) {
        covered += pictures[0][i] | pictures[0][i + 1] | pictures[0][i + 2] ? 1 : 0;
        int d = 0;
        for (int k = 0; k < 3; k++)
            d = std::max(d, std::abs((int)pictures[0][i + k] - (int)pictures[1][i + k]));
        differing += d > 1 ? 1 : 0;
        largest = std::max(largest, d);
    }
    EXPECT_GT(covered, (size_t)GFX_WIDTH * GFX_HEIGHT / 2);  // the picture is mostly quads
    EXPECT_EQ(differing, 0u) << "largest difference " << largest;
}

// ===========================================================================
// Textures
// ===========================================================================
std::string write_png(const char* name, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> px((size_t)w * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
        px[i + 3] = 255;
    }
    std::string path = std::string(testing::TempDir()) + name;
    EXPECT_EQ(lodepng_encode32_file(path.c_str(), px.data(), w, h), 0u);
    return path;
}

TEST(Texture, PngUploadsAndDraws) {
    Texture t;
    std::string path = write_png("tolvane_green.png", 8, 4, 0, 255, 0);
    ASSERT_TRUE(texture_load_png(&t, path.c_str()));
    EXPECT_NE(t.name, 0u);
    EXPECT_EQ(t.width, 8);  // Mesa takes any size
    EXPECT_EQ(t.height, 4);
    EXPECT_EQ(t.pixels, nullptr);  // the decoded image is freed once the driver has it
    reset_state();
    glDisable(GL_CULL_FACE);
    glColor4f(1, 1, 1, 1);
    draw_texture_region(&t, 10, 100, 50, 40, 0, 0, 1, 1);  // top-left (10, 100)
    EXPECT_EQ(gfx_pixel(30, 80)[1], 255);
    EXPECT_EQ(gfx_pixel(30, 80)[0], 0);
    EXPECT_EQ(gfx_pixel(30, 101)[1], 0);
    EXPECT_EQ(gfx_pixel(30, 59)[1], 0);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    remove(path.c_str());
}

TEST(Texture, UndecodablePngWarnsAndStaysUnset) {
    std::string path = std::string(testing::TempDir()) + "tolvane_bad.png";
    FILE* f = fopen(path.c_str(), "wb");
    fputs("\x89PNG but not really", f);
    fclose(f);
    FILE* log = tmpfile();
    log_set_file(log);
    Texture t;
    EXPECT_FALSE(texture_load_png(&t, path.c_str()));
    EXPECT_EQ(t.name, 0u);
    EXPECT_EQ(t.pixels, nullptr);
    log_set_file(nullptr);
    rewind(log);
    char line[256] = {};
    fread(line, 1, sizeof(line) - 1, log);
    EXPECT_NE(strstr(line, "Could not load texture ("), nullptr) << line;
    fclose(log);
    remove(path.c_str());
}

TEST(TextureDeathTest, MissingFileIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Texture t;
    EXPECT_EXIT(texture_load_png(&t, "/nonexistent/png/splash.png"), ::testing::ExitedWithCode(1),
                "ERROR: failed to open '/nonexistent/png/splash.png', exiting");
}

TEST(Texture, StoredInTheSmallestFormatThatSamplesTheSame) {
    static const struct {
        uint8_t     a[4], b[4];  // the image's two pixels
        unsigned    format;
        const char* what;
    } CASES[] = {
        {{0, 0, 0, 255}, {200, 200, 200, 255}, GL_LUMINANCE, "grey, opaque"},
        {{255, 255, 255, 0}, {90, 90, 90, 128}, GL_LUMINANCE_ALPHA, "grey with alpha"},
        {{0, 0, 0, 255}, {200, 200, 201, 255}, GL_RGBA, "one channel apart"},
        {{255, 0, 0, 255}, {0, 0, 255, 40}, GL_RGBA, "colour with alpha"},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.what);
        uint8_t px[8];
        memcpy(px, c.a, 4);
        memcpy(px + 4, c.b, 4);
        EXPECT_EQ(texture_store_format(px, 2, 1), c.format);
    }
    EXPECT_EQ(texture_store_format(nullptr, 512, 512), (unsigned)GL_RGBA);  // written later, in RGBA
}

// The pixels of a w x h block with its bottom-left corner at (x, y), row by row from the bottom.
std::vector<uint8_t> read_block(int x, int y, int w, int h) {
    std::vector<uint8_t> px((size_t)w * h * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
}

// A grey image with alpha, uploaded by texture_from_pixels (packed) and as plain RGBA beside
// it, drawn over the same coloured ground with a colour that tints it: the same pixels.
TEST(Texture, PackedGreyImageDrawsAsItsRgbaCopy) {
    const int            w = 25, h = 7;  // rows not a multiple of four bytes once packed
    std::vector<uint8_t> px((size_t)w * h * 4);
    for (int i = 0; i < w * h; i++) {
        px[4 * i] = px[4 * i + 1] = px[4 * i + 2] = (uint8_t)(i * 7);
        px[4 * i + 3] = (uint8_t)(i * 13);
    }
    Texture packed;
    uint8_t* copy = (uint8_t*)malloc(px.size());
    memcpy(copy, px.data(), px.size());
    texture_from_pixels(&packed, w, h, copy);
    EXPECT_EQ(packed.format, (unsigned)GL_LUMINANCE_ALPHA);
    Texture rgba;
    rgba.width = w;
    rgba.height = h;
    glGenTextures(1, &rgba.name);
    glBindTexture(GL_TEXTURE_2D, rgba.name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);

    reset_state();
    glDisable(GL_CULL_FACE);
    gfx_clear(0.2f, 0.5f, 0.9f);
    glColor4f(1.0f, 0.6f, 0.3f, 0.9f);
    draw_texture_region(&packed, 0, 200, 4 * w, 4 * h, 0, 0, 1, 1);
    draw_texture_region(&rgba, 200, 200, 4 * w, 4 * h, 0, 0, 1, 1);
    glColor4f(1, 1, 1, 1);
    const auto a = read_block(0, 200 - 4 * h, 4 * w, 4 * h), b = read_block(200, 200 - 4 * h, 4 * w, 4 * h);
    EXPECT_TRUE(a == b);
    int drawn = 0;
    for (size_t i = 0; i < a.size(); i += 4)
        drawn += a[i] > 60 ? 1 : 0;  // the ground's red is 51
    EXPECT_GT(drawn, 4 * w * 4 * h / 4);
    glDeleteTextures(1, &packed.name);
    glDeleteTextures(1, &rgba.name);
}

// The shipped pictures that are stored packed (the rifle's scope, the white bar, the browser
// arrows) draw as their RGBA copies, scaled down to the window with filtering.
TEST(Texture, ShippedGreyPicturesDrawAsTheirRgbaCopies) {
    static const char* const FILES[] = {"png/semi.png", "png/white.png", "png/ui/collapsed.png", "png/ui/wait.png"};
    for (const char* file : FILES) {
        SCOPED_TRACE(file);
        const std::string path = std::string(TEST_RUN_DIR) + "/" + file;
        Texture           stored;
        ASSERT_TRUE(texture_load_png(&stored, path.c_str()));
        EXPECT_NE(stored.format, (unsigned)GL_RGBA);
        texture_filter_linear(stored.name);
        unsigned char* px = nullptr;
        unsigned       w = 0, h = 0;
        ASSERT_EQ(lodepng_decode32_file(&px, &w, &h, path.c_str()), 0u);
        Texture rgba;
        rgba.width = (int)w;
        rgba.height = (int)h;
        glGenTextures(1, &rgba.name);
        glBindTexture(GL_TEXTURE_2D, rgba.name);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, (int)w, (int)h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
        free(px);
        texture_filter_linear(rgba.name);
        reset_state();
        glDisable(GL_CULL_FACE);
        gfx_clear(0.3f, 0.6f, 0.2f);
        glColor4f(0.8f, 0.9f, 1.0f, 1.0f);
        draw_texture_region(&stored, 0, 160, 160, 120, 0, 0, 1, 1);
        draw_texture_region(&rgba, 160, 160, 160, 120, 0, 0, 1, 1);
        glColor4f(1, 1, 1, 1);
        const auto a = read_block(0, 40, 160, 120), b = read_block(160, 40, 160, 120);
        EXPECT_TRUE(a == b);
        glDeleteTextures(1, &stored.name);
        glDeleteTextures(1, &rgba.name);
    }
}

// The opaque grey ramp under the blend mode the fog pass uses: the same as its RGBA copy.
TEST(Texture, LuminanceRampBlendsAsItsRgbaCopy) {
    Texture ramp;
    texture_from_pixels(&ramp, 512, 512, texture_fog_gradient_pixels());
    EXPECT_EQ(ramp.format, (unsigned)GL_LUMINANCE);
    uint8_t* px = texture_fog_gradient_pixels();
    Texture  rgba;
    rgba.width = rgba.height = 512;
    glGenTextures(1, &rgba.name);
    glBindTexture(GL_TEXTURE_2D, rgba.name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 512, 512, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    free(px);
    reset_state();
    glDisable(GL_CULL_FACE);
    const float env[4] = {0.1f, 0.8f, 0.4f, 1.0f};
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, env);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_BLEND);
    glColor4f(0.9f, 0.2f, 0.5f, 1.0f);
    draw_texture_region(&ramp, 0, 240, 120, 120, 0, 0, 1, 1);
    draw_texture_region(&rgba, 140, 240, 120, 120, 0, 0, 1, 1);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor4f(1, 1, 1, 1);
    EXPECT_TRUE(read_block(0, 120, 120, 120) == read_block(140, 120, 120, 120));
    EXPECT_NE(gfx_pixel(60, 180), gfx_pixel(2, 122));  // the ramp shows: centre and corner differ
    glDeleteTextures(1, &ramp.name);
    glDeleteTextures(1, &rgba.name);
}

TEST(Texture, LoadedOnFirstUseAndAgainAfterRelease) {
    std::string path = write_png("tolvane_on_demand.png", 6, 5, 0, 255, 0);
    Texture     t;
    t.path = path.c_str();
    EXPECT_EQ(t.name, 0u);
    EXPECT_EQ(texture_use(&t), &t);
    ASSERT_NE(t.name, 0u);
    EXPECT_EQ(t.width, 6);
    EXPECT_EQ(t.format, (unsigned)GL_RGBA);
    const unsigned first = t.name;
    texture_use(&t);  // loaded once
    EXPECT_EQ(t.name, first);
    texture_release(&t);
    EXPECT_EQ(t.name, 0u);
    EXPECT_FALSE(glIsTexture(first));
    texture_use(&t);
    ASSERT_NE(t.name, 0u);
    reset_state();
    glDisable(GL_CULL_FACE);
    glColor4f(1, 1, 1, 1);
    draw_texture_region(&t, 10, 100, 50, 40, 0, 0, 1, 1);
    EXPECT_EQ(gfx_pixel(30, 80)[1], 255);
    texture_release(&t);

    // A texture that was not loaded on first use is neither loaded nor released here.
    Texture fixed;
    texture_use(&fixed);
    EXPECT_EQ(fixed.name, 0u);
    texture_from_pixels(&fixed, 4, 4, nullptr);
    const unsigned name = fixed.name;
    texture_release(&fixed);
    EXPECT_EQ(fixed.name, name);
    EXPECT_TRUE(glIsTexture(name));
    glDeleteTextures(1, &name);
    remove(path.c_str());
}

TEST(Texture, GeneratedTexturesKeepTheirSize) {
    Texture palette;
    texture_from_pixels(&palette, 64, 64, texture_palette_pixels());
    EXPECT_EQ(palette.width, 64);
    EXPECT_NE(palette.name, 0u);
    Texture minimap;
    texture_from_pixels(&minimap, 512, 512, nullptr);
    EXPECT_NE(minimap.name, 0u);
    EXPECT_EQ(minimap.pixels, nullptr);
    free(palette.pixels);
}

TEST(Palette, TableValues) {
    struct Case {
        int c, r;
        uint8_t red, green, blue;
    };
    const Case cases[] = {
        {0, 0, 15, 15, 15},    {3, 0, 111, 111, 111}, {7, 0, 239, 239, 239},  // grey row
        {0, 1, 31, 0, 0},      {2, 1, 159, 0, 0},     {4, 1, 255, 31, 31},    // red row
        {5, 4, 95, 255, 95},   {0, 6, 0, 0, 31},      {7, 6, 223, 223, 255},
        {6, 2, 255, 207, 159}, {1, 5, 0, 95, 95},
    };
    for (const Case& k : cases) {
        uint32_t color = palette_color(k.c, k.r);
        EXPECT_EQ(color & 0xFF, k.red) << k.c << "," << k.r;
        EXPECT_EQ((color >> 8) & 0xFF, k.green) << k.c << "," << k.r;
        EXPECT_EQ((color >> 16) & 0xFF, k.blue) << k.c << "," << k.r;
        EXPECT_EQ(color >> 24, 0u);
    }
}

TEST(Palette, CellsHaveSixBySixTexels) {
    uint8_t* p = texture_palette_pixels();
    auto texel = [&](int x, int y) { return p + 4 * (y * 64 + x); };
    uint32_t c = palette_color(5, 3);
    EXPECT_EQ(texel(5 * 8, 3 * 8)[0], c & 0xFF);
    EXPECT_EQ(texel(5 * 8 + 5, 3 * 8 + 5)[1], (c >> 8) & 0xFF);
    EXPECT_EQ(texel(5 * 8 + 5, 3 * 8 + 5)[3], 255);
    EXPECT_EQ(texel(5 * 8 + 6, 3 * 8)[3], 0);
    EXPECT_EQ(texel(5 * 8, 3 * 8 + 7)[3], 0);
    EXPECT_EQ(texel(5 * 8 + 6, 3 * 8)[0], 0);
    free(p);
}

TEST(FogGradient, RadialRamp) {
    uint8_t* p = texture_fog_gradient_pixels();
    auto texel = [&](int row, int col) { return p + 4 * (row * 512 + col); };
    EXPECT_EQ(texel(256, 256)[0], 0);
    EXPECT_EQ(texel(256, 256 + 128)[0], 127);  // half way: 128 / 512 * 2 * 255
    EXPECT_EQ(texel(256, 511)[0], 254);
    EXPECT_EQ(texel(0, 0)[0], 255);
    EXPECT_EQ(texel(0, 0)[3], 255);
    EXPECT_EQ(texel(256, 256)[3], 255);
    free(p);
}

std::string captured_log(void (*fn)(Texture*), Texture* t) {
    FILE* log = tmpfile();
    log_set_file(log);
    fn(t);
    log_set_file(nullptr);
    rewind(log);
    char text[1024] = {};
    fread(text, 1, sizeof(text) - 1, log);
    fclose(log);
    return text;
}

Texture gradient(int w, int h) {
    Texture t;
    t.width = w;
    t.height = h;
    t.pixels = (uint8_t*)malloc((size_t)w * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t* o = t.pixels + 4 * (y * w + x);
            o[0] = (uint8_t)(x * 2);
            o[1] = (uint8_t)(y * 8);
            o[2] = 7;
            o[3] = 255;
        }
    return t;
}

TEST(Resize, WithoutNonPowerOfTwoSupport) {
    Texture t = gradient(100, 30);
    std::string log = captured_log([](Texture* t) { texture_resize_pow2_with(t, 0, 16384, false); }, &t);
    EXPECT_EQ(t.width, 128);
    EXPECT_EQ(t.height, 32);
    EXPECT_NE(log.find("texture original: 100:30 now: 128:32 limit: 16384"), std::string::npos) << log;
    // Texel (64, 16) samples (50, 15): exactly pixel (50, 15), no blending.
    const uint8_t* o = t.pixels + 4 * (16 * 128 + 64);
    EXPECT_EQ(o[0], 100);
    EXPECT_EQ(o[1], 120);
    EXPECT_EQ(o[2], 7);
    EXPECT_EQ(o[3], 255);
    // Texel (1, 0) samples x = 0.78125: 0.21875 of pixel 0 and 0.78125 of pixel 1 (values 0 and 2).
    EXPECT_EQ(t.pixels[4 * 1], 1);
    free(t.pixels);
}

TEST(Resize, RowEndTakesTheNextRowAndTheLastPixelClamps) {
    // 3 x 2, resized to 4 x 2: texel (3, 1) samples x = 2.25 on the last row, whose
    // right-hand neighbour is past the end and takes the last pixel.
    Texture t;
    t.width = 3;
    t.height = 2;
    t.pixels = (uint8_t*)malloc(24);
    const uint8_t reds[6] = {0, 40, 80, 120, 160, 200};
    for (int i = 0; i < 6; i++) {
        t.pixels[4 * i] = reds[i];
        t.pixels[4 * i + 1] = t.pixels[4 * i + 2] = 0;
        t.pixels[4 * i + 3] = 255;
    }
    texture_resize_pow2_with(&t, 0, 64, false);
    ASSERT_EQ(t.width, 4);
    ASSERT_EQ(t.height, 2);
    // Texel (3, 0): sx = 2.25, pixel 2 (80) and "pixel 3" = first of row 1 (120).
    EXPECT_EQ(t.pixels[4 * 3], (uint8_t)(0.75f * 80 + 0.25f * 120));
    // Texel (3, 1): pixel 5 (200) and the clamped last pixel (200).
    EXPECT_EQ(t.pixels[4 * 7], 200);
    free(t.pixels);
}

TEST(Resize, WithSupportOnlyOverTheLimit) {
    Texture t = gradient(4096, 4);
    texture_resize_pow2_with(&t, 0, 2048, true);
    EXPECT_EQ(t.width, 2048);
    EXPECT_EQ(t.height, 4);
    free(t.pixels);
    Texture small = gradient(100, 30);
    uint8_t* before = small.pixels;
    texture_resize_pow2_with(&small, 0, 2048, true);
    EXPECT_EQ(small.width, 100);
    EXPECT_EQ(small.pixels, before);
    // A generated texture passes its own size so that a small driver limit never shrinks it.
    Texture big = gradient(512, 512);
    texture_resize_pow2_with(&big, 512, 256, true);
    EXPECT_EQ(big.width, 512);
    free(small.pixels);
    free(big.pixels);
}

// ===========================================================================
// Fonts
// ===========================================================================
class Font : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { font_init_files(FONT_PATH, FONT_PATH); }
    void SetUp() override { font_type = FONT_FIXEDSYS; }
};

TEST_F(Font, TextRendersNonEmptyGlyphs) {
    reset_state();
    glColor4f(1, 1, 1, 1);
    font_draw_text("Hello", 20, 200, 32);
    int lit = 0, outside = 0;
    std::vector<uint8_t> px(GFX_WIDTH * GFX_HEIGHT * 4);
    glReadPixels(0, 0, GFX_WIDTH, GFX_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    for (int y = 0; y < GFX_HEIGHT; y++)
        for (int x = 0; x < GFX_WIDTH; x++) {
            if (px[4 * (y * GFX_WIDTH + x)] < 128)
                continue;
            bool inside = x >= 20 && x <= 20 + font_text_width("Hello", 32) && y <= 200 && y >= 200 - 32;
            inside ? lit++ : outside++;
        }
    EXPECT_GT(lit, 100);
    EXPECT_EQ(outside, 0);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST_F(Font, WidthOfTheWidestLinePlusAnEighth) {
    float one = font_text_width("a", 20) - 20 * 0.125f;
    EXPECT_GT(one, 0.0f);
    EXPECT_FLOAT_EQ(font_text_width("abc\nabcde", 20), 5 * one + 2.5f);
    EXPECT_FLOAT_EQ(font_text_width("abcde\nabc", 20), 5 * one + 2.5f);
    EXPECT_FLOAT_EQ(font_text_width("", 20), 2.5f);
    // Bytes of 128 and above are neither measured nor drawn; control bytes neither.
    EXPECT_FLOAT_EQ(font_text_width("a\xe9\x01", 20), one + 2.5f);
}

TEST_F(Font, HighBytesDrawNothing) {
    reset_state();
    glColor4f(1, 1, 1, 1);
    font_draw_text("\xe9\xfe\x80", 20, 200, 32);
    std::vector<uint8_t> px(GFX_WIDTH * GFX_HEIGHT * 4);
    glReadPixels(0, 0, GFX_WIDTH, GFX_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    for (size_t i = 0; i < px.size(); i += 4)
        ASSERT_EQ(px[i], 0);
}

TEST_F(Font, CachePerTypeAndSizeAndClear) {
    font_cache_clear();
    const FontAtlas* a = font_find(16);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(font_find(16), a);
    EXPECT_EQ(font_cache_count(), 1);
    font_type = FONT_TERMINAL;
    const FontAtlas* terminal = font_find(16);
    ASSERT_NE(terminal, nullptr);
    EXPECT_NE(terminal, a);
    font_type = FONT_FIXEDSYS;
    ASSERT_NE(font_find(24), nullptr);
    // Terminal at 16 is baked at 24: the same size key as Fixedsys at 24 but another type.
    EXPECT_EQ(font_cache_count(), 3);
    font_type = 7;
    EXPECT_EQ(font_find(16), nullptr);
    EXPECT_FLOAT_EQ(font_text_width("abc", 16), 0.0f);
    font_type = FONT_FIXEDSYS;
    font_cache_clear();
    EXPECT_EQ(font_cache_count(), 0);
    EXPECT_NE(font_find(16), nullptr);
}

TEST_F(Font, TerminalBakesAtOneAndAHalf) {
    FILE* log = tmpfile();
    log_set_file(log);
    font_cache_clear();
    font_type = FONT_TERMINAL;
    font_find(16);
    log_set_file(nullptr);
    rewind(log);
    char text[512] = {};
    fread(text, 1, sizeof(text) - 1, log);
    EXPECT_NE(strstr(text, "[size 24.000000] type: 1"), nullptr) << text;
    fclose(log);
}

TEST_F(Font, LongTextsDrawInSeveralBatches) {
    reset_state();
    glColor4f(1, 1, 1, 1);
    // 399 spaces then a mark: the mark is beyond the 341 glyphs of one batch. The text starts
    // far left so that the mark lands at x = 100.
    std::string text(399, ' ');
    text += '#';
    float spaces = font_text_width(std::string(399, ' ').c_str(), 16) - 2.0f;
    font_draw_text(text.c_str(), 100.0f - spaces, 100, 16);
    int lit = 0;
    for (int x = 95; x < 120; x++)
        for (int y = 80; y < 101; y++)
            lit += gfx_pixel(x, y)[0] > 0;
    EXPECT_GT(lit, 10);
}

}  // namespace
