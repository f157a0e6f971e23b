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
// x sy: the lines' left edge, and how far above the bottom the lowest row's foot stays
// (clear of the health and counter digits); the base, the top row's top, is also at least
// CHAT_BASE of the window height up.
static const float CHAT_LEFT = 11.0f, CHAT_ABOVE_DIGITS = 56.0f, CHAT_BASE = 0.15f;
static const float LINE_STEP = 1.25f;  // of the text size: 10 x sy at the classic 8 x sy
// The shadow: from SHADOW_LEFT (x sy), SHADOW_EXTRA wider than the widest row, reaching
// SHADOW_MARGIN of a row above the top row and below the bottom one.
static const float SHADOW_LEFT = 3.0f, SHADOW_EXTRA = 16.0f, SHADOW_MARGIN = 0.6f;
static const float KILL_FEED_TOP = 2.2f;  // rows from the top of the window to the newest kill
// x sy: the rows end this far left of the right edge, so that no row runs under the small
// map's column (the map and its sector name, 146 x sy wide, and a gap).
static const float CHAT_RIGHT_CLEAR = 154.0f;

float hud_chat_row_width(float sy) {
    return std::max(1.0f, (float)settings.xres - CHAT_RIGHT_CLEAR * sy - CHAT_LEFT * sy);
}

// The width of the first n bytes of text.
static float hud_chat_prefix_width(const char* text, int n, float size) {
    char part[HUD_TEXT_SIZE];
    n = std::min(n, HUD_TEXT_SIZE - 1);
    memcpy(part, text, (size_t)n);
    part[n] = '\0';
    return font_text_width(part, size);
}

int hud_chat_wrap(const char* text, float size, float width, HudChatRow* rows, int max_rows) {
    const int length = (int)strnlen(text, HUD_TEXT_SIZE - 1);
    int       count = 0, at = 0;
    while (at < length && count < max_rows) {
        const char* rest = text + at;
        int         n = length - at;
        if (hud_chat_prefix_width(rest, n, size) > width) {
            // The longest prefix that fits (at least one byte, so that every row moves on),
            // then back to the last space in it, so that words stay whole where they can.
            int lo = 1, hi = n;
            while (lo < hi) {
                const int mid = (lo + hi + 1) / 2;
                if (hud_chat_prefix_width(rest, mid, size) <= width)
                    lo = mid;
                else
                    hi = mid - 1;
            }
            n = lo;
            for (int k = n; k > 0; k--)
                if (rest[k] == ' ' || rest[k - 1] == ' ') {
                    n = k;
                    break;
                }
        }
        rows[count++] = {at, n};
        at += n;
        while (at < length && text[at] == ' ')
            at++;  // a row never starts with the space it was broken at
    }
    return count;
}

// The rows of one list, newest line first and each line's rows top down, at most max_rows;
// a line that no longer fits whole is left out with all older ones (the newest one is cut).
struct HudChatRowOf {
    int        line;
    HudChatRow row;
};
static int hud_chat_list_rows(const ChatLine* list, int lines, float now, int keep_open, float size, float width,
                              char clean[][HUD_TEXT_SIZE], HudChatRowOf* out, int max_rows) {
    int count = 0;
    for (int i = 0; i < lines && count < max_rows; i++) {
        if (!chat_line_visible(&list[i], now, keep_open))
            continue;
        hud_draw_clean_text(list[i].text, CHAT_LINE_SIZE, clean[i], HUD_TEXT_SIZE);
        HudChatRow rows[CHAT_LINE_SIZE];
        const int  n = hud_chat_wrap(clean[i], size, width, rows, CHAT_LINE_SIZE);
        if (count > 0 && count + n > max_rows)
            break;
        for (int k = 0; k < n && count < max_rows; k++)
            out[count++] = {i, rows[k]};
    }
    return count;
}

static void hud_chat_draw_row(const char* text, const HudChatRow& row, float x, float y, float size) {
    char part[HUD_TEXT_SIZE];
    const int n = std::min(row.length, HUD_TEXT_SIZE - 1);
    memcpy(part, text + row.start, (size_t)n);
    part[n] = '\0';
    hud_draw_shadowed(part, HUD_TEXT_SIZE, x, y, size);
}

HudChatLayout hud_chat_layout(float sy, int rows_wanted, bool open) {
    HudChatLayout l;
    const float   yres = (float)settings.yres;
    l.size = hud_draw_small_size(sy);
    l.line = l.size * LINE_STEP;
    l.x = CHAT_LEFT * sy;
    l.foot = CHAT_ABOVE_DIGITS * sy;
    // Closed, six rows above the digits; open, the base rises with the rows shown, up to
    // where the typed line and the prompt above it stay clear of the kill feed's six rows.
    const float closed = std::max(CHAT_BASE * yres, l.foot + (float)(CHAT_LINES_SHOWN - 1) * l.line + l.size);
    const float highest = yres - (KILL_FEED_TOP + (float)CHAT_LINES_SHOWN + SHADOW_MARGIN) * l.line - l.size - 2.0f * l.line;
    l.rows_max = open ? std::max(CHAT_LINES_SHOWN, (int)((highest - l.size - l.foot) / l.line) + 1) : CHAT_LINES_SHOWN;
    const int rows = std::clamp(rows_wanted, 0, l.rows_max);
    l.base = std::max(closed, std::min(highest, l.foot + (float)(rows - 1) * l.line + l.size));
    return l;
}

// ===========================================================================
// [SECTION] Chat and kill feed
// ===========================================================================
void hud_chat_draw(float sy, float now, bool menu_open) {
    const float yres = (float)settings.yres;
    const bool  open = chat_mode != CHAT_CLOSED;
    const float width = hud_chat_row_width(sy);
    font_type = FONT_TERMINAL;

    static char         chat_clean[CHAT_LINE_COUNT][HUD_TEXT_SIZE];
    static char         feed_clean[KILL_FEED_COUNT][HUD_TEXT_SIZE];
    static HudChatRowOf chat_rows[CHAT_LINE_COUNT * 4], feed_rows[CHAT_LINES_SHOWN];
    // Closed, the six newest lines of the last ten seconds; open, every kept line that fits.
    const HudChatLayout most = hud_chat_layout(sy, CHAT_LINE_COUNT * 4, open);
    const int chat_count = menu_open && !open ? 0
                           : hud_chat_list_rows(chat_lines, open ? CHAT_LINE_COUNT : CHAT_LINES_SHOWN, now, open,
                                                most.size, width, chat_clean, chat_rows,
                                                std::min(most.rows_max, CHAT_LINE_COUNT * 4));
    const HudChatLayout l = hud_chat_layout(sy, chat_count, open);

    if (settings.chat_shadow && (open || chat_count > 0)) {
        float row_width = 0.0f;
        for (int k = 0; k < chat_count; k++) {
            const HudChatRowOf& r = chat_rows[k];
            row_width = std::max(row_width, hud_chat_prefix_width(chat_clean[r.line] + r.row.start, r.row.length, l.size));
        }
        int rows = chat_count;
        if (open) {
            rows += 2;
            row_width = std::max(row_width, std::min(width, (float)settings.xres / 2.0f));
        }
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glColor4f(0, 0, 0, 0.5f);
        const float top = l.base + (open ? 2.0f * l.line : 0.0f) + SHADOW_MARGIN * l.line;
        draw_quad(SHADOW_LEFT * sy, top, SHADOW_EXTRA * sy + row_width, SHADOW_MARGIN * l.line + l.line * (float)rows);
        glDisable(GL_BLEND);
    }
    // Every line has an outline too: team colours must read on sky, snow and water alike.
    glColor3f(1, 1, 1);
    if (open) {
        hud_draw_shadowed(chat_mode == CHAT_TEAM ? "Team:" : "Global:", HUD_TEXT_SIZE, l.x, l.base + 2.0f * l.line, l.size);
        char text[CHAT_INPUT_SIZE + 1];
        hud_draw_clean_text(chat_input, CHAT_INPUT_SIZE, text, CHAT_INPUT_SIZE);
        const size_t n = strlen(text);
        text[n] = '_';
        text[n + 1] = '\0';
        hud_draw_shadowed(text, (int)sizeof(text), l.x, l.base + l.line, l.size);
    }
    for (int k = 0; k < chat_count; k++) {
        const HudChatRowOf& r = chat_rows[k];
        hud_draw_color_bytes(chat_lines[r.line].color);
        hud_chat_draw_row(chat_clean[r.line], r.row, l.x, l.base - l.line * (float)k, l.size);
    }
    const int feed_count = hud_chat_list_rows(kill_feed, CHAT_LINES_SHOWN, now, 0, l.size, width, feed_clean, feed_rows,
                                              CHAT_LINES_SHOWN);
    for (int k = 0; k < feed_count; k++) {
        const HudChatRowOf& r = feed_rows[k];
        hud_draw_color_bytes(kill_feed[r.line].color);
        hud_chat_draw_row(feed_clean[r.line], r.row, l.x, yres - KILL_FEED_TOP * l.line - l.line * (float)k, l.size);
    }
    font_type = FONT_FIXEDSYS;
    glColor3f(1, 1, 1);
}
