// chat: the chat list and the kill feed of the in-game screen, the chat line the player
// types into, and word completion over player names, team names and server commands.
//
// Lines reach the lists from the network handlers, the screenshot and map-save keys, the
// volume keys and the game-state events. The chat line is edited by the in-game keyboard
// (chat_keyboard) and the character callback (chat_type_char); when the player sends it,
// chat_keyboard hands back the text and the chat type and the network layer sends them.
//
// Texts from a server may hold any byte: every copy into the fixed buffers is bounded.
// Main thread only; no locks, no allocation.
#pragma once

#include "base/input.h"  // LibraryKeyAction
#include "net/wire.h"    // ChatType

#include <cstddef>
#include <cstdint>

// ===========================================================================
// [SECTION] Constants
// ===========================================================================
// Chat lines kept (line 0 is the newest): the open chat line shows them, so that a server's
// long answer (a /help of a dozen lines) can be read whole.
constexpr int CHAT_LINE_COUNT = 32;
constexpr int KILL_FEED_COUNT = 9;       // kill-feed lines kept
constexpr int CHAT_LINES_SHOWN = 6;      // with the chat line closed the HUD shows lines 0..5
constexpr int CHAT_LINE_SIZE = 256;      // 255 characters and a zero
constexpr float CHAT_LINE_LIFETIME = 10.0f;  // seconds a line stays on screen
constexpr int CHAT_INPUT_SIZE = 256;
constexpr int CHAT_TYPED_MAX = 128;      // typed characters stop here
constexpr int CHAT_EDIT_MAX = 127;       // completion and paste never grow the line past this
constexpr int CHAT_COMMAND_COUNT = 12;

// Colours packed as red | green << 8 | blue << 16.
constexpr uint32_t CHAT_COLOR_RED = 0x0000FF;
constexpr uint32_t CHAT_COLOR_WHITE = 0xFFFFFF;
constexpr uint32_t CHAT_COLOR_YELLOW = 0x00FFFF;

enum ChatMode {
    CHAT_CLOSED = 0,
    CHAT_ALL = 1,   // text goes to all players
    CHAT_TEAM = 2,  // text goes to the team
};

extern const char* const CHAT_COMMANDS[CHAT_COMMAND_COUNT];

// ===========================================================================
// [SECTION] Records
// ===========================================================================
struct ChatLine {
    char     text[CHAT_LINE_SIZE];
    uint32_t color;
    float    time;  // clock_now at arrival
};

// The lists live for the whole run; nothing clears them.
extern ChatLine chat_lines[CHAT_LINE_COUNT];
extern ChatLine kill_feed[KILL_FEED_COUNT];

// The chat line: closed at start, when the in-game screen becomes current, after sending
// and after escape. The text stays in chat_input until the line is opened again.
extern int  chat_mode;  // ChatMode
extern char chat_input[CHAT_INPUT_SIZE];

// Both lists empty and the chat line closed and empty, as at process start. Per run: no
// connect or map change calls it (session_reset(SESSION_PROCESS) only).
void chat_reset();

// What the player sends: type ChatType::ALL or ChatType::TEAM and the text. The packet is
// the local player id, the type, the text and a zero byte (length + 3 bytes of payload).
struct ChatOutgoing {
    ChatType type;
    int      length;  // of text, without the zero
    char     text[CHAT_INPUT_SIZE];
};

// The clipboard read by the paste key (the program's wiring reads the window's). Until
// installed: no clipboard. New lines are stamped with clock_now.
extern const char* (*chat_clipboard)();

// ===========================================================================
// [SECTION] Lists
// ===========================================================================
// Adds a line at the top of chat_lines (the oldest kept line is lost) and logs it.
void chat_push(const char* text, uint32_t color);
// The same for a line the client writes about the player's own action (a saved
// screenshot, the volume): it is always logged, however many chat lines a server floods.
void chat_notice(const char* text, uint32_t color);

// The same on kill_feed, without logging.
void kill_feed_push(const char* text, uint32_t color);

// Whether the HUD shows a line now: not empty, and younger than CHAT_LINE_LIFETIME or
// keep_open set (the chat list while the chat line is open; the kill feed passes 0).
bool chat_line_visible(const ChatLine* line, float now, int keep_open);

// ===========================================================================
// [SECTION] The chat line
// ===========================================================================
// Opens the line in CHAT_ALL or CHAT_TEAM mode with initial text ("" or "/").
void chat_open(int mode, const char* initial);
void chat_close();

// The character callback: the low 8 bits of the code point, appended while the line is
// open and holds fewer than CHAT_TYPED_MAX characters.
void chat_type_char(unsigned int codepoint);

// A key event while the line is open (binding id of config.h, window-library action,
// control held). KEY_SCORE (tab) completes on release; on release or repeat KEY_PASTE with
// control pastes, KEY_CHAT_SEND sends, KEY_QUIT_GAME closes, KEY_CHAT_ERASE erases.
// Returns 1 when the player sent the line: out holds the text and type, the line is closed,
// and the caller sends it when connected (and only closes the line otherwise).
int chat_keyboard(int key_id, LibraryKeyAction action, int control, ChatOutgoing* out);

// Builds what enter would send from the current line: returns 0 when the line is closed or
// empty.
int chat_outgoing(ChatOutgoing* out);

// ===========================================================================
// [SECTION] Completion
// ===========================================================================
// The score of candidate against word: 2 per exactly equal character, 1 per character
// equal ignoring case or matched by "*" in the word, compared over the shorter length; a
// mismatch makes it 0.
int chat_complete_score(const char* candidate, const char* word);

// The best completion of word among connected players' names, both team names and
// CHAT_COMMANDS; nullptr when no candidate scores above 0. The text lives in its owner's
// record (valid until that changes).
const char* chat_complete(const char* word);

// ===========================================================================
// [SECTION] Received chat
// ===========================================================================
// Builds the chat-list line of a received chat message and its colour: ALL and TEAM get the
// sender's prefix ("name (team): ", "name (Spectator): ", "name: " for an unknown team, ": "
// when the sender's slot is free), other types none. At most text_length bytes of text are
// taken (stopping at a zero byte) and the line holds at most 255 characters. Colour: team
// chat in the sender's team colour (the local player's when the sender is not connected, 0
// for neither team), system chat red, every other type white.
// The caller handles system chat from CHAT_SENDER_SERVER (disconnect reason) and the notice
// types itself; every other type is then pushed with chat_push.
void chat_build_received(uint8_t sender, ChatType type, const char* text, size_t text_length,
                         char* out, uint32_t* color);
