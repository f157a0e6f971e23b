// hud_chat: see hud_chat.h.
#include "ui/hud_chat.h"

#include "base/settings.h"
#include "game/chat.h"
#include "render/font.h"
#include "render/texture.h"  // draw_quad
#include "ui/hud_draw.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>

// ===========================================================================
// [SECTION] Layout
// ===========================================================================
// x sy: the lines' left edge, and how far above the bottom the oldest line's foot stays
// (clear of the health and counter digits); the base, the newest line's top, is also at
// least CHAT_BASE of the window height up.
static const float CHAT_LEFT = 11.0f, CHAT_ABOVE_DIGITS = 56.0f, CHAT_BASE = 0.15f;
static const float LINE_STEP = 1.25f;  // of the text size: 10 x sy at the classic 8 x sy
// The shadow: from SHADOW_LEFT (x sy), SHADOW_EXTRA wider than the widest line, reaching
// SHADOW_MARGIN of a line above the top line and below the bottom one.
static const float SHADOW_LEFT = 3.0f, SHADOW_EXTRA = 16.0f, SHADOW_MARGIN = 0.6f;
static const float KILL_FEED_TOP = 2.2f;  // lines from the top of the window to the newest kill

// ===========================================================================
// [SECTION] Chat and kill feed
// ===========================================================================
void hud_chat_draw(float sy, float now) {
    const float yres = (float)settings.yres, size = hud_draw_small_size(sy), x = CHAT_LEFT * sy;
    const float line = size * LINE_STEP;
    // The oldest of the six lines stays above the health and counter digits.
    const float base = std::max(CHAT_BASE * yres, CHAT_ABOVE_DIGITS * sy + (float)(CHAT_LINES_SHOWN - 1) * line + size);
    const bool  open = chat_mode != CHAT_CLOSED;
    font_type = FONT_TERMINAL;
    if (settings.chat_shadow) {
        float width = 0.0f;
        int   last = 0;
        for (int i = 0; i < CHAT_LINES_SHOWN; i++)
            if (chat_line_visible(&chat_lines[i], now, open)) {
                width = std::max(width, hud_draw_text_width(chat_lines[i].text, size, CHAT_LINE_SIZE));
                last = i + 1;
            }
        if (open || last > 0) {
            if (open) {
                last += 2;
                width = std::max(width, (float)settings.xres / 2.0f);
            }
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glColor4f(0, 0, 0, 0.5f);
            const float top = base + (open ? 2.0f * line + SHADOW_MARGIN * line : SHADOW_MARGIN * line);
            draw_quad(SHADOW_LEFT * sy, top, SHADOW_EXTRA * sy + width, SHADOW_MARGIN * line + line * (float)last);
            glDisable(GL_BLEND);
        }
    }
    // Every line has an outline too: team colours must read on sky, snow and water alike.
    glColor3f(1, 1, 1);
    if (open) {
        hud_draw_shadowed(chat_mode == CHAT_TEAM ? "Team:" : "Global:", HUD_TEXT_SIZE, x, base + 2.0f * line, size);
        char text[CHAT_INPUT_SIZE + 1];
        hud_draw_clean_text(chat_input, CHAT_INPUT_SIZE, text, CHAT_INPUT_SIZE);
        const size_t n = strlen(text);
        text[n] = '_';
        text[n + 1] = '\0';
        hud_draw_shadowed(text, (int)sizeof(text), x, base + line, size);
    }
    for (int i = 0; i < CHAT_LINES_SHOWN; i++) {
        if (chat_line_visible(&chat_lines[i], now, open)) {
            hud_draw_color_bytes(chat_lines[i].color);
            hud_draw_shadowed(chat_lines[i].text, CHAT_LINE_SIZE, x, base - line * (float)i, size);
        }
        if (chat_line_visible(&kill_feed[i], now, 0)) {
            hud_draw_color_bytes(kill_feed[i].color);
            hud_draw_shadowed(kill_feed[i].text, CHAT_LINE_SIZE, x, yres - KILL_FEED_TOP * line - line * (float)i, size);
        }
    }
    font_type = FONT_FIXEDSYS;
    glColor3f(1, 1, 1);
}
