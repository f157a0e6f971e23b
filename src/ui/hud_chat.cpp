// hud_chat: see hud_chat.h.
#include "ui/hud_chat.h"

#include "base/config.h"     // settings: chat_shadow, the window size
#include "game/chat.h"
#include "render/font.h"
#include "render/texture.h"  // draw_quad
#include "ui/hud_draw.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>

void hud_chat_draw(float sy, float now) {
    const float yres = (float)settings.yres, size = hud_draw_small_size(sy), x = 11.0f * sy;
    const float line = size * 1.25f;  // one line's step, 10 x sy at the classic size
    // The oldest of the six lines stays above the health and counter digits.
    const float base = std::max(0.15f * yres, 56.0f * sy + (float)(CHAT_LINES_SHOWN - 1) * line + size);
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
            const float top = base + (open ? 2.0f * line + 0.6f * line : 0.6f * line);
            draw_quad(3.0f * sy, top, 16.0f * sy + width, 0.6f * line + line * (float)last);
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
            hud_draw_shadowed(kill_feed[i].text, CHAT_LINE_SIZE, x, yres - 2.2f * line - line * (float)i, size);
        }
    }
    font_type = FONT_FIXEDSYS;
    glColor3f(1, 1, 1);
}
