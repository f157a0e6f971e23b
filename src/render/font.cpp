// font: see font.h.
#include "render/font.h"

#include "base/file.h"
#include "base/list.h"
#include "base/log.h"
#include "base/paths.h"

#include <GL/glew.h>
#include <stb_truetype.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Turns text into textured quads, baking one glyph atlas per font type and pixel size the first
// time that pair is needed. Font files are loaded once at start-up and stay in memory, since each
// new size is baked from them again. Measuring and drawing both go through font_find, which reads
// the global font_type, so the type must be the same for both calls. Atlases live in the cache
// until font_cache_clear, and baking, drawing and clearing need a current GL context. The glyph
// records must match stb's layout because baking writes straight into them.
static_assert(sizeof(FontGlyph) == sizeof(stbtt_bakedchar), "glyph record layout");

// Two 4-byte fields leave no padding to hash, and sizes match only when their bits are equal.
struct FontKey {  // hashed as its 8 bytes
    int32_t type;
    float   size;
};

constexpr int FONT_ARRAY_BYTES = 8192;
// A glyph takes 6 vertices of 2 shorts, 24 bytes, so 8192 / 24 gives 341.
constexpr int FONT_GLYPHS_PER_DRAW = FONT_ARRAY_BYTES / (6 * 2 * (int)sizeof(int16_t));  // 341

// ---------------------------------------------------------------------------
// State (per run; the cache is emptied at every framebuffer resize)
// ---------------------------------------------------------------------------
int font_type = FONT_FIXEDSYS;

static struct {
    unsigned char*               data[FONT_COUNT] = {};
    size_t                       size[FONT_COUNT] = {};
    bool                         bad_reported[FONT_COUNT] = {};
    int16_t*                     positions = nullptr;  // FONT_ARRAY_BYTES
    int16_t*                     texcoords = nullptr;  // FONT_ARRAY_BYTES
    // On the heap so that the atlases stay reachable until the process ends.
    HashTable<FontKey, FontAtlas>* cache = nullptr;
} fonts;

void font_init_files(const char* fixedsys_path, const char* terminal_path) {
    fonts.positions = (int16_t*)malloc(FONT_ARRAY_BYTES);
    fonts.texcoords = (int16_t*)malloc(FONT_ARRAY_BYTES);
    if (!fonts.positions || !fonts.texcoords)
        FATAL_OOM();
    fonts.data[FONT_FIXEDSYS] = (unsigned char*)file_load(fixedsys_path, &fonts.size[FONT_FIXEDSYS]);
    fonts.data[FONT_TERMINAL] = (unsigned char*)file_load(terminal_path, &fonts.size[FONT_TERMINAL]);
    if (!fonts.cache)
        fonts.cache = new HashTable<FontKey, FontAtlas>();
    hashtable_create(*fonts.cache, 8);
}

void font_init() { font_init_files(paths_data("fonts/Fixedsys.ttf").c_str(), paths_data("fonts/Terminal.ttf").c_str()); }

// The memory stays owned here, and size is left untouched when null is returned.
const unsigned char* font_file_data(int type, size_t* size) {
    if (type < 0 || type >= FONT_COUNT || !fonts.data[type])
        return nullptr;
    if (size)
        *size = fonts.size[type];
    return fonts.data[type];
}

// A file too short or without a font header bakes nothing.
bool font_usable(int type) {
    if (type < 0 || type >= FONT_COUNT)
        return false;
    const unsigned char* data = fonts.data[type];
    // 12 bytes is the length of the TrueType header. Baking starts at offset 0, so a font
    // collection, whose first font lies further in, is refused along with data that is no font.
    if (!data || fonts.size[type] < 12 || stbtt_GetFontOffsetForIndex(data, 0) != 0)
        return false;
    stbtt_fontinfo info;
    return stbtt_InitFont(&info, data, 0) != 0;
}

const FontAtlas* font_find(float size) {
    // The scaled size goes into the key: Terminal at 16 is baked and cached as 24.
    if (font_type == FONT_TERMINAL)
        size *= 1.5f;
    // The type is checked before it indexes the per-font arrays below.
    if ((font_type != FONT_FIXEDSYS && font_type != FONT_TERMINAL) || !fonts.cache)
        return nullptr;
    FontKey key{font_type, size};
    if (FontAtlas* hit = hashtable_lookup(*fonts.cache, key))
        return hit;
    if (!font_usable(font_type)) {
        // A bad font is retried on each call but logged once per type.
        if (!fonts.bad_reported[font_type])
            log_warn("Font %i is not a usable TrueType file", font_type);
        fonts.bad_reported[font_type] = true;
        return nullptr;
    }

    FontGlyph* glyphs = (FontGlyph*)calloc(FONT_GLYPH_COUNT, sizeof(FontGlyph));
    if (!glyphs)
        FATAL_OOM();
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    // Keeps the limit no smaller than the starting atlas, even if the query yields nothing.
    if (max_size < 64)
        max_size = 64;
    int w = 64, h = 64;
    unsigned char* bitmap = nullptr;
    // Doubles the shorter side, height first on a tie: 64x64, 64x128, 128x128. A positive result
    // means every glyph fitted; at the texture limit a partial atlas is kept, where glyphs that
    // did not fit stay zeroed and have no area.
    for (;;) {
        unsigned char* grown = (unsigned char*)realloc(bitmap, (size_t)w * h);
        if (!grown)
            FATAL_OOM();
        bitmap = grown;
        int result = stbtt_BakeFontBitmap(fonts.data[font_type], 0, size, bitmap, w, h, FONT_FIRST_GLYPH,
                                          FONT_GLYPH_COUNT, (stbtt_bakedchar*)glyphs);
        if (result > 0 || (w >= max_size && h >= max_size))
            break;
        if (w < h)
            w *= 2;
        else
            h *= 2;
    }
    log_info("font texsize: %i:%ipx [size %f] type: %i", w, h, size, font_type);

    FontAtlas atlas;
    atlas.glyphs = glyphs;
    atlas.width = w;
    atlas.height = h;
    glGenTextures(1, &atlas.texture);
    glBindTexture(GL_TEXTURE_2D, atlas.texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, w, h, 0, GL_ALPHA, GL_UNSIGNED_BYTE, bitmap);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // GL's default minifying filter expects mipmaps, and this texture has none.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    free(bitmap);
    hashtable_insert(*fonts.cache, key, atlas);
    // Returns the table's entry, not the local copy. The entry now owns the glyphs and texture,
    // and the pointer must not be used after font_cache_clear.
    return hashtable_lookup(*fonts.cache, key);
}

float font_text_width(const char* text, float size) {
    const FontAtlas* atlas = font_find(size);
    if (!atlas)
        return 0.0f;
    float pen = 0.0f, widest = 0.0f;
    for (const char* p = text; *p; p++) {
        // Signed, so bytes from 128 up turn negative and are skipped like control characters, here
        // and when drawing.
        signed char c = (signed char)*p;
        if (c == '\n') {
            widest = fmaxf(widest, pen);
            pen = 0.0f;
        } else if (c > 30) {
            pen += atlas->glyphs[c - FONT_FIRST_GLYPH].xadvance;
        }
    }
    // The margin uses the caller's size, so empty text at 16 measures 2.
    return fmaxf(widest, pen) + size * 0.125f;
}

static void font_flush(const FontAtlas* atlas, int glyph_count) {
    if (glyph_count == 0)
        return;
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    // Texture coordinates are stored as shorts times 8192, and this scales them back: pixel 32 of
    // a 128-wide atlas is 0.25, stored as 2048.
    glScalef(1.0f / 8192.0f, 1.0f / 8192.0f, 1.0f);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, atlas->texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_SHORT, 0, fonts.positions);
    glTexCoordPointer(2, GL_SHORT, 0, fonts.texcoords);
    glDrawArrays(GL_TRIANGLES, 0, glyph_count * 6);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
}

void font_draw_text(const char* text, float x, float y, float size) {
    const FontAtlas* atlas = font_find(size);
    if (!atlas)
        return;
    float pen = x;
    // At size 16 the first baseline lies 12 below y and the next 28.
    float baseline = 0.75f * size;  // below y
    int count = 0;
    for (const char* p = text; *p; p++) {
        signed char c = (signed char)*p;
        if (c == '\n') {
            pen = x;
            baseline += size;
            continue;
        }
        if (c <= 30)
            continue;
        const FontGlyph* g = &atlas->glyphs[c - FONT_FIRST_GLYPH];
        // Only the quad snaps to whole pixels; the pen keeps its fraction, so rounding does not
        // add up along a line.
        float x0 = floorf(pen + g->xoff + 0.5f);
        float y0 = floorf(baseline + g->yoff + 0.5f);
        float x1 = x0 + (float)(g->x1 - g->x0);
        float y1 = y0 + (float)(g->y1 - g->y0);
        float s0 = (float)g->x0 / (float)atlas->width, t0 = (float)g->y0 / (float)atlas->height;
        float s1 = (float)g->x1 / (float)atlas->width, t1 = (float)g->y1 / (float)atlas->height;
        pen += g->xadvance;

        // Two triangles. Glyph offsets grow downwards while screen y grows upwards, hence the
        // subtraction. Results must fit a 16-bit short.
        const float pos[12] = {x0, y - y1, x1, y - y1, x1, y - y0, x0, y - y1, x1, y - y0, x0, y - y0};
        const float uv[12] = {s0, t1, s1, t1, s1, t0, s0, t1, s1, t0, s0, t0};
        for (int i = 0; i < 12; i++) {
            fonts.positions[count * 12 + i] = (int16_t)pos[i];
            fonts.texcoords[count * 12 + i] = (int16_t)(uv[i] * 8192.0f);
        }
        // Longer texts go out in several draws of what the arrays hold.
        if (++count == FONT_GLYPHS_PER_DRAW) {
            font_flush(atlas, count);
            count = 0;
        }
    }
    font_flush(atlas, count);
}

// Frees what font_find allocated; later lookups bake again.
void font_cache_clear() {
    if (!fonts.cache)
        return;
    uint32_t removed = fonts.cache->count;
    hashtable_for_each(*fonts.cache, [](const FontKey&, FontAtlas& atlas) {
        glDeleteTextures(1, &atlas.texture);
        free(atlas.glyphs);
    });
    hashtable_clear(*fonts.cache);
    if (removed)
        hashtable_rehash(*fonts.cache, 0);
}

int font_cache_count() { return fonts.cache ? (int)fonts.cache->count : 0; }
