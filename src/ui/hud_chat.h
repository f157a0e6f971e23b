// hud_chat: where the in-game HUD puts the chat and the kill feed — the six newest chat
// rows above the bottom left (every kept line that fits while the chat line is open, with
// the line being typed above them), the dark shadow behind them (setting chat_shadow), and
// the six newest kill rows at the top left. A line wider than the room left of the small
// map's column wraps onto the rows below it. The lists, the line being typed and what is
// visible when are the chat module's (game/chat).
//
// Owns no state. Main thread only (OpenGL; the layout measures texts with the font).
#pragma once

// One row of a wrapped line: length bytes from start.
struct HudChatRow {
    int start, length;
};

// Breaks text (control bytes already cleaned) into rows at most width pixels wide at text
// size size: after a space where one falls in the row, inside a word only where a word is
// wider than a row; the spaces a row was broken at are dropped. Returns the count of rows
// (at most max_rows).
int hud_chat_wrap(const char* text, float size, float width, HudChatRow* rows, int max_rows);
// The widest a chat or kill-feed row may be: from the lines' left edge to the small map's
// column.
float hud_chat_row_width(float sy);

// Where the chat goes for rows_wanted rows (window pixels, y up): the text size and row
// step, the left edge, the top row's top (base; row k stands a row step lower each), the
// lowest foot a row may have, and how many rows fit (six with the chat line closed; open,
// as many as reach up to where the typed line stays clear of the kill feed).
struct HudChatLayout {
    float size = 0.0f, line = 0.0f, x = 0.0f, base = 0.0f, foot = 0.0f;
    int   rows_max = 0;
};
HudChatLayout hud_chat_layout(float sy, int rows_wanted, bool open);

// Both lists at clock now; not drawn over the overview. With a team or weapon menu open
// (menu_open) the closed chat's rows give their room to the menu's cards and prompts.
void hud_chat_draw(float sy, float now, bool menu_open);
