// hud_draw: see hud_draw.h.
#include "ui/hud_draw.h"

#include "game/game_state.h"  // team_get, team_display_color
#include "render/texture.h"   // draw_quad_rotated, draw_texture_region
#include "render/font.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

// The result is always terminated once out_size is at least 1; with no room at all, out is left
// untouched. A null text gives an empty string.
void hud_draw_clean_text(const char* text, int capacity, char* out, int out_size) {
    if (out_size <= 0)
        return;
    int n = 0;
    // Both limits are tested before text[n] is read, so a fixed-size field without a terminator is
    // not read past capacity. With capacity 10 and out_size 4, at most 3 bytes are copied and the
    // zero goes to out[3]. The unsigned cast keeps bytes from 128 up from counting as negative and
    // turning into spaces.
    if (text)
        for (; n < capacity && n < out_size - 1 && text[n]; n++)
            out[n] = (unsigned char)text[n] < 32 ? ' ' : text[n];
    out[n] = '\0';
}

// ===========================================================================
// [SECTION] Colours
// ===========================================================================
void hud_draw_color_bytes(uint32_t packed) {
    // The top byte is ignored and alpha becomes 1: 0x00FF8000 gives red 0, green 128, blue 255.
    glColor3ub(packed & 0xFF, (packed >> 8) & 0xFF, (packed >> 16) & 0xFF);
}

bool hud_draw_team_color(uint8_t team) {
    if (!game_state_team(team))
        return false;
    hud_draw_color_bytes(game_state_team_display_color(team));
    return true;
}

// ===========================================================================
// [SECTION] Texts
// ===========================================================================
float hud_draw_small_size(float sy) { return std::max(HUD_TEXT_MIN, 8.0f * sy); }

void hud_draw_shadowed(const char* text, int capacity, float x, float y, float size) {
    char clean[HUD_TEXT_SIZE];
    hud_draw_clean_text(text, capacity, clean, sizeof(clean));
    // The colour must be read before black replaces it; its alpha carries over, so the outline
    // fades with the text.
    GLfloat colour[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    // The outline grows with the text: size 12 gives 1 pixel, size 30 gives 2.5, rounded to 3.
    const float o = std::max(1.0f, roundf(size / 12.0f));
    glColor4f(0, 0, 0, colour[3]);
    static const float OFFSETS[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (const auto& d : OFFSETS)
        font_draw_text(clean, x + d[0] * o, y + d[1] * o, size);
    // The text itself comes last, so that it covers the four black copies.
    glColor4fv(colour);
    font_draw_text(clean, x, y, size);
}

void hud_draw_shadowed_centred(const char* text, float c, float y, float size, int capacity) {
    char clean[HUD_TEXT_SIZE];
    // Cleaned before measuring, so that the width belongs to the text drawn; the second cleaning
    // in hud_draw_shadowed changes nothing.
    hud_draw_clean_text(text, capacity, clean, sizeof(clean));
    hud_draw_shadowed(clean, HUD_TEXT_SIZE, c - font_text_width(clean, size) / 2.0f, y, size);
}

void hud_draw_text_centred(const char* text, float c, float y, float size, int capacity) {
    char clean[HUD_TEXT_SIZE];
    hud_draw_clean_text(text, capacity, clean, sizeof(clean));
    font_draw_text(clean, c - font_text_width(clean, size) / 2.0f, y, size);
}

void hud_draw_text_right(const char* text, float c, float y, float size, int capacity) {
    char clean[HUD_TEXT_SIZE];
    hud_draw_clean_text(text, capacity, clean, sizeof(clean));
    // Here c is the right edge, so the whole width is subtracted.
    font_draw_text(clean, c - font_text_width(clean, size), y, size);
}

float hud_draw_text_width(const char* text, float size, int capacity) {
    char clean[HUD_TEXT_SIZE];
    hud_draw_clean_text(text, capacity, clean, sizeof(clean));
    return font_text_width(clean, size);
}

// ===========================================================================
// [SECTION] Images
// ===========================================================================
void hud_draw_image(const Texture* t, float x, float y, float w, float h) {
    draw_texture_region(t, x, y, w, h, 0.0f, 0.0f, 1.0f, 1.0f);
}

void hud_draw_image_rotated(const Texture* t, float cx, float cy, float w, float h, float angle) {
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, t->name);
    draw_quad_rotated(cx, cy, w, h, angle);
    // Blending and texturing end up off whatever their state was before the call.
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
}
