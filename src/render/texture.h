// texture: the interface images from png/, the generated textures, resampling for drivers
// that cannot take an image as it is, and the 2-D drawing helpers.
//
// Most textures are created once by texture_init and never deleted; the decoded RGBA pixels
// are freed once uploaded (the driver keeps the texture's memory). Each is stored in the
// smallest format that samples the same in the texture modes used here (modulate, blend,
// combine): grey opaque images as luminance, grey images with alpha as luminance-alpha,
// the rest as RGBA. The large images only some moments need (the scope pictures, the
// browser's flags) are loaded on first use through texture_use, and may be released again.
// 2-D drawing is in window pixels, origin bottom left, y up.
// Main thread only (OpenGL).
#pragma once

#include <cstdint>

struct Texture {
    int         width = 0;
    int         height = 0;
    unsigned    name = 0;          // OpenGL texture name; 0 when the image did not decode
    uint8_t*    pixels = nullptr;  // width * height RGBA pixels (malloc'd) until uploaded, then null
    unsigned    format = 0;        // stored format: GL_RGBA, GL_LUMINANCE_ALPHA or GL_LUMINANCE
    const char* path = nullptr;    // the PNG of an image loaded on first use, else null
    bool        linear = false;    // linear filtering (applied when loaded on first use)
};

// ---------------------------------------------------------------------------
// State (per run, filled by texture_init)
// ---------------------------------------------------------------------------
extern Texture texture_splash, texture_health, texture_block, texture_grenade;
extern Texture texture_ammo_semi, texture_ammo_smg, texture_ammo_shotgun;
extern Texture texture_gun_semi, texture_gun_smg, texture_gun_shotgun;
extern Texture texture_white, texture_target, texture_indicator, texture_player, texture_medical;
extern Texture texture_intel, texture_command, texture_tracer;
extern Texture texture_ui_wait, texture_ui_join, texture_ui_reload, texture_ui_bg, texture_ui_input;
extern Texture texture_ui_box_empty, texture_ui_box_check, texture_ui_collapsed, texture_ui_expanded;
extern Texture texture_ui_flags, texture_ui_alert;

extern Texture palette_texture;       // 8 x 8 cells of palette_color, 64 x 64
extern Texture minimap_texture;       // 512 x 512, tiles written by the chunk code
extern Texture fog_gradient_texture;  // 512 x 512 radial grey ramp
extern Texture placeholder_texture;   // 1 x 1, keeps a texture stage active

// Loads every image needed from the start, checks that the others are there (a missing
// file is fatal) and builds the generated textures.
void texture_init();
// An image loaded on first use: loads it when it has no texture yet (a texture of any
// other kind is returned as it is). Returns t.
const Texture* texture_use(Texture* t);
// Deletes the texture of an image loaded on first use; the next texture_use loads it
// again. Does nothing to any other texture.
void texture_release(Texture* t);
// The smallest format that samples as these RGBA pixels do (see above).
unsigned texture_store_format(const uint8_t* pixels, int width, int height);

// Decodes and uploads one PNG. An image that does not decode is logged at WARN and leaves
// the texture without a name. Returns true when the texture was created.
bool texture_load_png(Texture* t, const char* path);
// Takes ownership of pixels (or none: undefined content) and creates the texture.
void texture_from_pixels(Texture* t, int width, int height, uint8_t* pixels);
// Resamples the pixels to what the driver takes; m is a lower bound for the size limit.
void texture_resize_pow2(Texture* t, int m);
// The same with the driver's answers given: its maximum size and non-power-of-two support.
void texture_resize_pow2_with(Texture* t, int m, int max_texture_size, bool npot_supported);
void texture_filter_linear(unsigned name);

// The palette colour of column c and row r (0..7), as R | G << 8 | B << 16.
uint32_t palette_color(int c, int r);
// The generated pixels (malloc'd, the caller owns them).
uint8_t* texture_palette_pixels();
uint8_t* texture_fog_gradient_pixels();

// (x, y) is the top-left corner; texturing and blending are switched on and off here.
void draw_texture_region(const Texture* t, float x, float y, float w, float h, float u, float v, float uw, float vh);
// Texture coordinates 0..1 with the current texture and colour state.
void draw_quad(float x, float y, float w, float h);
// Rotated counter-clockwise by angle radians about (cx, cy).
void draw_quad_rotated(float cx, float cy, float w, float h, float angle);
