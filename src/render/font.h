// font: TrueType fonts baked into glyph atlases on demand, cached per (font, size), and
// text measured and drawn with them.
//
// Both font files are read whole at start-up and kept for the run (RAM); each atlas is an
// alpha texture (VRAM) plus 224 glyph records (RAM) living until font_cache_clear, which the
// window layer calls when the framebuffer size changes. Callers set font_type before
// measuring or drawing. Main thread only (OpenGL).
#pragma once

#include <cstddef>

enum { FONT_FIXEDSYS = 0, FONT_TERMINAL = 1, FONT_COUNT = 2 };

constexpr int FONT_FIRST_GLYPH = 31;   // glyph index = code - 31
constexpr int FONT_GLYPH_COUNT = 224;  // codes 31..254

struct FontGlyph {  // the layout of stb_truetype's baked-character record
    unsigned short x0, y0, x1, y1;
    float          xoff, yoff, xadvance;
};

struct FontAtlas {
    FontGlyph* glyphs = nullptr;  // FONT_GLYPH_COUNT records
    unsigned   texture = 0;
    int        width = 0;
    int        height = 0;
};

// ---------------------------------------------------------------------------
// State (per run)
// ---------------------------------------------------------------------------
extern int font_type;  // FONT_FIXEDSYS or FONT_TERMINAL; other values have no font

// Reads "fonts/Fixedsys.ttf" and "fonts/Terminal.ttf" (fatal when missing), creates the cache.
void font_init();
// The same with other files.
void font_init_files(const char* fixedsys_path, const char* terminal_path);
// The whole file of a font type, or null.
const unsigned char* font_file_data(int type, size_t* size);
// True when the file of a font type was read and holds a TrueType font.
bool font_usable(int type);

// The atlas for (font_type, size), baked when missing; null for an unknown type or a file
// that is not a font.
const FontAtlas* font_find(float size);
float font_text_width(const char* text, float size);
// (x, y) is the top-left of the first line; drawn in the current colour.
void  font_draw_text(const char* text, float x, float y, float size);
// Deletes every cached atlas.
void  font_cache_clear();
// Atlases in the cache.
int   font_cache_count();
