// texture: see texture.h.
#include "render/texture.h"

#include "base/file.h"
#include "base/log.h"
#include "base/paths.h"

#include <GL/glew.h>
#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// State (per run)
// ---------------------------------------------------------------------------
Texture texture_splash, texture_health, texture_block, texture_grenade;
Texture texture_ammo_semi, texture_ammo_smg, texture_ammo_shotgun;
Texture texture_gun_semi, texture_gun_smg, texture_gun_shotgun;
Texture texture_white, texture_target, texture_indicator, texture_player, texture_medical;
Texture texture_intel, texture_command, texture_tracer;
Texture texture_ui_wait, texture_ui_join, texture_ui_reload, texture_ui_bg, texture_ui_input;
Texture texture_ui_box_empty, texture_ui_box_check, texture_ui_collapsed, texture_ui_expanded;
Texture texture_ui_flags, texture_ui_alert;
Texture palette_texture, minimap_texture, fog_gradient_texture, placeholder_texture;

// on_demand: loaded by texture_use when first drawn rather than at start.
static const struct {
    Texture*    texture;
    const char* path;
    // Applied after a successful load, because texture_upload sets nearest filtering on whatever
    // it creates.
    bool        linear;
    bool        on_demand;
} TEXTURE_FILES[] = {
    {&texture_splash, "png/splash.png", false, false},
    {&texture_health, "png/health.png", false, false},
    {&texture_block, "png/block.png", false, false},
    {&texture_grenade, "png/grenade.png", false, false},
    {&texture_ammo_semi, "png/semiammo.png", false, false},
    {&texture_ammo_smg, "png/smgammo.png", false, false},
    {&texture_ammo_shotgun, "png/shotgunammo.png", false, false},
    {&texture_gun_semi, "png/semi.png", false, true},
    {&texture_gun_smg, "png/smg.png", false, true},
    {&texture_gun_shotgun, "png/shotgun.png", false, true},
    {&texture_white, "png/white.png", false, false},
    {&texture_target, "png/target.png", false, false},
    {&texture_indicator, "png/indicator.png", false, false},
    {&texture_player, "png/player.png", false, false},
    {&texture_medical, "png/medical.png", false, false},
    {&texture_intel, "png/intel.png", false, false},
    {&texture_command, "png/command.png", false, false},
    {&texture_tracer, "png/tracer.png", false, false},
    {&texture_ui_wait, "png/ui/wait.png", true, false},
    {&texture_ui_join, "png/ui/join.png", false, false},
    {&texture_ui_reload, "png/ui/reload.png", false, false},
    {&texture_ui_bg, "png/ui/bg.png", false, false},
    {&texture_ui_input, "png/ui/input.png", false, false},
    {&texture_ui_box_empty, "png/ui/box_empty.png", false, false},
    {&texture_ui_box_check, "png/ui/box_check.png", false, false},
    {&texture_ui_collapsed, "png/ui/collapsed.png", false, false},
    {&texture_ui_expanded, "png/ui/expanded.png", false, false},
    {&texture_ui_flags, "png/ui/flags.png", true, true},
    {&texture_ui_alert, "png/ui/alert.png", true, false},
};

// ===========================================================================
// [SECTION] Loading and resampling
// ===========================================================================
unsigned texture_store_format(const uint8_t* pixels, int width, int height) {
    if (!pixels)
        return GL_RGBA;  // content written later, in RGBA
    bool opaque = true;
    for (size_t i = 0, n = (size_t)width * (size_t)height; i < n; i++) {
        const uint8_t* p = pixels + 4 * i;
        // One coloured texel settles the format: (10, 10, 11, 255) returns GL_RGBA at once,
        // whatever its alpha. The loop must reach the end before either grey format can be chosen.
        if (p[0] != p[1] || p[1] != p[2])
            return GL_RGBA;
        // Stays false once cleared, so a single grey texel with alpha 254 makes the whole image
        // luminance-alpha.
        opaque = opaque && p[3] == 255;
    }
    // A luminance texel samples as (L, L, L, 1) and a luminance-alpha one as (L, L, L, A):
    // the same as the RGBA texel in every mode but replace and decal, which nothing uses.
    return opaque ? GL_LUMINANCE : GL_LUMINANCE_ALPHA;
}

// The RGBA pixels packed down to format's channels: L, or L and A (malloc'd).
static uint8_t* texture_pack(const uint8_t* pixels, size_t count, unsigned format) {
    const size_t channels = format == GL_LUMINANCE ? 1 : 2;
    uint8_t*     out = (uint8_t*)malloc(count * channels);
    if (!out)
        FATAL_OOM();
    for (size_t i = 0; i < count; i++) {
        // Red stands for all three colour channels; texture_store_format picks a grey format only
        // after finding them equal in every texel.
        out[channels * i] = pixels[4 * i];
        if (channels == 2)
            out[2 * i + 1] = pixels[4 * i + 3];
    }
    return out;
}

// Turns the RAM pixels into a GL texture. Width, height and pixels must be final, so resampling
// comes before this. Null pixels reserve RGBA storage with undefined content, which is how the
// minimap starts.
static void texture_upload(Texture* t) {
    glGenTextures(1, &t->name);
    glBindTexture(GL_TEXTURE_2D, t->name);
    t->format = texture_store_format(t->pixels, t->width, t->height);
    if (t->format == GL_RGBA) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, t->width, t->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, t->pixels);
    } else {
        uint8_t* packed = texture_pack(t->pixels, (size_t)t->width * (size_t)t->height, t->format);
        // Packed rows have no padding. A luminance image 5 texels wide has 5 bytes a row, and with
        // an alignment of 4 GL would step 8 bytes and read every row after the first from the
        // wrong place.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, (GLint)t->format, t->width, t->height, 0, t->format, GL_UNSIGNED_BYTE, packed);
        // Pixel store state belongs to the context, not the texture, so GL's default goes back for
        // later uploads.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        free(packed);
    }
    // GL's default minifying filter expects mipmaps. None are made here, so without this line the
    // texture would be incomplete and not sample as an image.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Coordinates outside 0..1 tile the image. world_fog_begin switches the fog gradient to
    // clamping when it binds it.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The driver holds its own copy now; nothing draws from the RAM pixels.
    free(t->pixels);
    // Null marks the pixels as gone: the resize functions then return early, and the free in
    // texture_load_png does nothing on a later reload.
    t->pixels = nullptr;
}

// Decodes, resamples, then uploads. A decoding error returns before t is touched, so its earlier
// name and size stay as they were. The path goes to file_load as given; callers resolve it with
// paths_data first.
bool texture_load_png(Texture* t, const char* path) {
    size_t size = 0;
    char* data = file_load(path, &size);
    unsigned char* pixels = nullptr;
    unsigned w = 0, h = 0;
    // Yields 8-bit RGBA whatever colour type the PNG has, the layout that the resampling and
    // format choice expect. Zero means success.
    unsigned error = lodepng_decode32(&pixels, &w, &h, (const unsigned char*)data, size);
    free(data);
    if (error) {
        free(pixels);
        log_warn("Could not load texture (%u): %s", error, lodepng_error_text(error));
        return false;
    }
    free(t->pixels);
    t->pixels = pixels;
    t->width = (int)w;
    t->height = (int)h;
    // A lower bound of 0 leaves the driver's maximum size as the only limit.
    texture_resize_pow2(t, 0);
    texture_upload(t);
    return true;
}

void texture_from_pixels(Texture* t, int width, int height, uint8_t* pixels) {
    t->width = width;
    t->height = height;
    t->pixels = pixels;
    // Passing the longer side as the lower bound keeps a generated image from being shrunk: 512 x
    // 512 with a driver maximum of 256 still gets a limit of 512.
    texture_resize_pow2(t, std::max(width, height));
    texture_upload(t);
}

// The smallest power of two not below n: 5 gives 8, 64 stays 64, and 0 or less gives 1.
static int texture_next_pow2(int n) {
    int p = 1;
    while (p < n)
        p *= 2;
    return p;
}

void texture_resize_pow2(Texture* t, int m) {
    if (!t->pixels)
        return;
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    const char* extensions = (const char*)glGetString(GL_EXTENSIONS);
    bool npot = extensions && strstr(extensions, "ARB_texture_non_power_of_two");
    texture_resize_pow2_with(t, m, max_size, npot);
}

// Makes no GL call itself. Each side is fitted on its own, so proportions may change: without
// non-power-of-two support and with a limit of 2048, 300 x 100 becomes 512 x 128. Texture
// coordinates 0..1 still span the whole image.
void texture_resize_pow2_with(Texture* t, int m, int max_texture_size, bool npot_supported) {
    if (!t->pixels)
        return;
    int limit = std::max(max_texture_size, m);
    int w = t->width, h = t->height;
    int nw, nh;
    if (npot_supported) {
        if (w <= limit && h <= limit)
            return;
        // Only a side over the limit shrinks: 3000 x 100 with a limit of 2048 becomes 2048 x 100.
        nw = std::min(w, limit);
        nh = std::min(h, limit);
    } else {
        nw = std::min(texture_next_pow2(w), limit);
        nh = std::min(texture_next_pow2(h), limit);
    }
    if (nw == w && nh == h)
        return;
    log_info("texture original: %i:%i now: %i:%i limit: %i", w, h, nw, nh, limit);

    uint8_t* out = (uint8_t*)malloc((size_t)nw * nh * 4);
    if (!out)
        FATAL_OOM();
    const uint8_t* in = t->pixels;
    const long last = (long)w * h - 1;
    for (int j = 0; j < nh; j++) {
        for (int i = 0; i < nw; i++) {
            // Maps the target pixel back into the source, corner to corner. Going from width 3 to
            // 4, i = 3 gives sx = 2.25, so x0 = 2 and fx = 0.25.
            float sx = (float)i / (float)nw * (float)w;
            float sy = (float)j / (float)nh * (float)h;
            int x0 = (int)sx, y0 = (int)sy;
            float fx = sx - (float)x0, fy = sy - (float)y0;
            long k = (long)y0 * w + x0;
            // The next pixel in memory wraps to the next row; indices past the end take the last pixel.
            const uint8_t* p00 = in + 4 * std::min(k, last);
            const uint8_t* p10 = in + 4 * std::min(k + 1, last);
            const uint8_t* p01 = in + 4 * std::min(k + w, last);
            const uint8_t* p11 = in + 4 * std::min(k + w + 1, last);
            uint8_t* o = out + 4 * ((size_t)j * nw + i);
            // Bilinear mix whose four weights add up to 1, so the result stays within a byte. With
            // fx = 0.25 and fy = 0, neighbours 100 and 200 give 125; fractions are cut off.
            for (int c = 0; c < 4; c++)
                o[c] = (uint8_t)((1 - fx) * (1 - fy) * p00[c] + fx * (1 - fy) * p10[c] + fx * fy * p11[c] +
                                 (1 - fx) * fy * p01[c]);
        }
    }
    // The old pixels can go only now that the last target pixel has been read. Pixels, width and
    // height then change together, as texture_upload relies on them matching.
    free(t->pixels);
    t->pixels = out;
    t->width = nw;
    t->height = nh;
}

void texture_filter_linear(unsigned name) {
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// ===========================================================================
// [SECTION] Generated textures
// ===========================================================================
static int palette_channel(int v, int c) {
    // A lit channel climbs with the column until it saturates: 31 gives 31, 95, 159, 223, then 255
    // from column 4 on. The grey row's 15 climbs by 32 a column and ends at 239.
    if (v > 0)
        return std::min(v + 2 * c * (v + 1), 255);
    if (c <= 3)
        return 0;
    // An unlit channel stays 0 through column 3, then rises 31, 95, 159, 223. The right half of a
    // coloured row therefore fades towards white instead of stopping at the pure colour.
    return std::min(c * 64 - 225, 255);
}

// Both indices must be 0..7, as r reads the tables unchecked. Row 1, column 4 gives red 255, green
// 31 and blue 31, packed as 0x1F1FFF.
uint32_t palette_color(int c, int r) {
    static const int RED[8] = {15, 31, 31, 31, 0, 0, 0, 31};
    static const int GREEN[8] = {15, 0, 15, 31, 31, 31, 0, 0};
    static const int BLUE[8] = {15, 0, 0, 0, 0, 31, 31, 31};
    return (uint32_t)palette_channel(RED[r], c) | (uint32_t)palette_channel(GREEN[r], c) << 8 |
           (uint32_t)palette_channel(BLUE[r], c) << 16;
}

uint8_t* texture_palette_pixels() {
    // Zeroed memory matters: the pixels between the cells are never written and stay transparent
    // black.
    uint8_t* p = (uint8_t*)calloc(64 * 64, 4);
    if (!p)
        FATAL_OOM();
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) {
            uint32_t rgb = palette_color(c, r);
            // Paints 6 of each cell's 8 pixels both ways, leaving a 2-pixel gap to the right and
            // below.
            for (int y = 0; y < 6; y++)
                for (int x = 0; x < 6; x++) {
                    uint8_t* o = p + 4 * ((r * 8 + y) * 64 + c * 8 + x);
                    o[0] = rgb & 0xFF;
                    o[1] = (rgb >> 8) & 0xFF;
                    o[2] = (rgb >> 16) & 0xFF;
                    o[3] = 255;
                }
        }
    return p;
}

uint8_t* texture_fog_gradient_pixels() {
    uint8_t* p = (uint8_t*)malloc(512 * 512 * 4);
    if (!p)
        FATAL_OOM();
    for (int i = 0; i < 512; i++)
        for (int j = 0; j < 512; j++) {
            // Distance from texel (256, 256) scaled to reach 255 at radius 256: 128 texels away
            // gives 127.5, cut to 127. The chunk fog shader in world.cpp computes the same ramp,
            // so the two must change together.
            int v = (int)(sqrtf((float)((i - 256) * (i - 256) + (j - 256) * (j - 256))) / 512.0f * 2.0f * 255.0f);
            // Corners lie beyond the radius, where v reaches about 360 and would wrap in a byte
            // without this clamp.
            uint8_t g = v < 255 ? (uint8_t)v : 255;
            uint8_t* o = p + 4 * (i * 512 + j);
            o[0] = o[1] = o[2] = g;
            o[3] = 255;
        }
    return p;
}

const Texture* texture_use(Texture* t) {
    // The order of the tests carries the logic: only on-demand images have a path, a nonzero name
    // means already loaded, and filtering needs the name a successful load creates. After a failed
    // decode the name stays 0, so the next call tries again.
    if (t->path && !t->name && texture_load_png(t, paths_data(t->path).c_str()) && t->linear)
        texture_filter_linear(t->name);
    return t;
}

void texture_release(Texture* t) {
    if (!t->path || !t->name)
        return;
    glDeleteTextures(1, &t->name);
    // Clearing the name while keeping the path is what lets texture_use load the image again.
    t->name = 0;
}

void texture_init() {
    for (const auto& f : TEXTURE_FILES) {
        f.texture->linear = f.linear;
        if (f.on_demand) {
            // Decoded when first drawn; a missing file still stops the start.
            free(file_load(paths_data(f.path).c_str()));
            // A non-null path is what makes texture_use and texture_release act on a texture.
            f.texture->path = f.path;
        } else if (texture_load_png(f.texture, paths_data(f.path).c_str()) && f.linear) {
            texture_filter_linear(f.texture->name);
        }
    }

    texture_from_pixels(&palette_texture, 64, 64, texture_palette_pixels());
    // Storage only; chunk_upload_results fills it tile by tile in RGBA, the format chosen for null
    // pixels.
    texture_from_pixels(&minimap_texture, 512, 512, nullptr);
    texture_from_pixels(&fog_gradient_texture, 512, 512, texture_fog_gradient_pixels());
    texture_filter_linear(fog_gradient_texture.name);
    uint8_t* zero = (uint8_t*)calloc(1, 4);
    if (!zero)
        FATAL_OOM();
    texture_from_pixels(&placeholder_texture, 1, 1, zero);
}

// ===========================================================================
// [SECTION] 2-D drawing
// ===========================================================================
static void draw_triangles(const float* vertices, const float* uv) {
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // Both arrays are read from client memory during glDrawArrays, so callers may pass locals.
    // Each must hold six x, y pairs, and no vertex buffer may be bound, or the pointers would
    // count as offsets.
    glVertexPointer(2, GL_FLOAT, 0, vertices);
    glTexCoordPointer(2, GL_FLOAT, 0, uv);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

void draw_texture_region(const Texture* t, float x, float y, float w, float h, float u, float v, float uw, float vh) {
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, t->name);
    // Two triangles sharing the diagonal from top left to bottom right. Screen y falls by h while
    // v grows by vh, because the image's first row is uploaded at v = 0.
    const float vertices[12] = {x, y, x, y - h, x + w, y - h, x, y, x + w, y - h, x + w, y};
    const float uv[12] = {u, v, u, v + vh, u + uw, v + vh, u, v, u + uw, v + vh, u + uw, v};
    draw_triangles(vertices, uv);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
}

// Corner order is top left, bottom left, bottom right, then top left, bottom right, top right.
// Vertices drawn with it must follow the same order.
static const float QUAD_UV[12] = {0, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0};

void draw_quad(float x, float y, float w, float h) {
    const float vertices[12] = {x, y, x, y - h, x + w, y - h, x, y, x + w, y - h, x + w, y};
    draw_triangles(vertices, QUAD_UV);
}

void draw_quad_rotated(float cx, float cy, float w, float h, float angle) {
    float s = sinf(angle), c = cosf(angle);
    const float local[4][2] = {{-w / 2, h / 2}, {-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}};
    float corner[4][2];
    for (int i = 0; i < 4; i++) {
        // Rotates the offset from the centre, then moves it into place. For w = 4, h = 2 and a
        // quarter turn, the top-left offset (-2, 1) becomes (-1, -2).
        corner[i][0] = cx + c * local[i][0] - s * local[i][1];
        corner[i][1] = cy + s * local[i][0] + c * local[i][1];
    }
    // Expands the four corners into the vertex order of QUAD_UV, so the image turns with the quad.
    const int order[6] = {0, 1, 2, 0, 2, 3};
    float vertices[12];
    for (int i = 0; i < 6; i++) {
        vertices[2 * i] = corner[order[i]][0];
        vertices[2 * i + 1] = corner[order[i]][1];
    }
    draw_triangles(vertices, QUAD_UV);
}
