// chat: message lists, the chat line and word completion.
#include "game/chat.h"

#include "base/clock.h"
#include "base/bindings.h"
#include "game/game_state.h"
#include "base/log.h"

#include <cctype>
#include <cstdio>
#include <cstring>

const char* const CHAT_COMMANDS[CHAT_COMMAND_COUNT] = {
    "/help", "/medkit", "/squad",  "/votekick", "/login", "/airstrike",
    "/streak", "/ratio", "/intel", "/time",     "/admin", "/ping",
};

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------
// Per run: the lists are never cleared, lines of an earlier server stay until pushed out.
ChatLine chat_lines[CHAT_LINE_COUNT];
ChatLine kill_feed[KILL_FEED_COUNT];

// The chat line: closed whenever the in-game screen becomes current.
int  chat_mode = CHAT_CLOSED;
char chat_input[CHAT_INPUT_SIZE];

// Lines of an earlier server are meant to stay, so only a whole new session of the
// program's state (session_reset(SESSION_PROCESS), the tests' fresh start) calls this.
void chat_reset() {
    memset(chat_lines, 0, sizeof(chat_lines));
    memset(kill_feed, 0, sizeof(kill_feed));
    chat_mode = CHAT_CLOSED;
    memset(chat_input, 0, sizeof(chat_input));
}

// Installed by the program's wiring (the core library has no window).
const char* (*chat_clipboard)() = nullptr;

// ---------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------
static void chat_list_push(ChatLine* list, int count, const char* text, uint32_t color) {
    // Copied first: the text may be one of the list's own lines.
    char copy[CHAT_LINE_SIZE];
    snprintf(copy, sizeof(copy), "%s", text ? text : "");
    memmove(&list[1], &list[0], sizeof(ChatLine) * (size_t)(count - 1));
    ChatLine* line = &list[0];
    memcpy(line->text, copy, sizeof(line->text));
    line->color = color;
    line->time = clock_now();
}

void chat_push(const char* text, uint32_t color) {
    chat_list_push(chat_lines, CHAT_LINE_COUNT, text, color);
    log_info("%s", chat_lines[0].text);
}

void chat_notice(const char* text, uint32_t color) {
    chat_list_push(chat_lines, CHAT_LINE_COUNT, text, color);
    log_print(LOG_INFO | LOG_EVERY_LINE, __FILE_NAME__, __LINE__, "%s", chat_lines[0].text);
}

void kill_feed_push(const char* text, uint32_t color) {
    chat_list_push(kill_feed, KILL_FEED_COUNT, text, color);
}

bool chat_line_visible(const ChatLine* line, float now, int keep_open) {
    if (line->text[0] == '\0')
        return false;
    return keep_open || now - line->time < CHAT_LINE_LIFETIME;
}

// ---------------------------------------------------------------------------
// The chat line
// ---------------------------------------------------------------------------
static int chat_input_length() {
    return (int)strnlen(chat_input, CHAT_INPUT_SIZE - 1);
}

// Appends text while the line stays within limit characters.
static void chat_append(const char* text, int limit) {
    int length = chat_input_length();
    for (const char* c = text; *c != '\0' && length < limit; c++)
        chat_input[length++] = *c;
    chat_input[length] = '\0';
}

void chat_open(int mode, const char* initial) {
    chat_mode = mode;
    chat_input[0] = '\0';
    if (initial)
        chat_append(initial, CHAT_TYPED_MAX);
}

void chat_close() {
    chat_mode = CHAT_CLOSED;
}

void chat_type_char(unsigned int codepoint) {
    const char byte = (char)(codepoint & 0xFF);
    if (chat_mode == CHAT_CLOSED || byte == '\0')
        return;
    const int length = chat_input_length();
    if (length >= CHAT_TYPED_MAX)
        return;
    chat_input[length] = byte;
    chat_input[length + 1] = '\0';
}

int chat_outgoing(ChatOutgoing* out) {
    if (chat_mode == CHAT_CLOSED || chat_input[0] == '\0')
        return 0;
    out->type = chat_mode == CHAT_TEAM ? ChatType::TEAM : ChatType::ALL;
    out->length = chat_input_length();
    memcpy(out->text, chat_input, (size_t)out->length);
    out->text[out->length] = '\0';
    return 1;
}

// Tab: replaces the last word by its completion when the line stays within bounds.
static void chat_complete_line() {
    const int length = chat_input_length();
    if (length == 0)
        return;
    char* space = strrchr(chat_input, ' ');
    char* word = space ? space + 1 : chat_input;
    const char* completion = chat_complete(word);
    if (!completion)
        return;
    if ((int)strlen(completion) + length > CHAT_EDIT_MAX)
        return;
    *word = '\0';
    chat_append(completion, CHAT_EDIT_MAX);
}

int chat_keyboard(int key_id, LibraryKeyAction action, int control, ChatOutgoing* out) {
    if (chat_mode == CHAT_CLOSED)
        return 0;
    if (key_id == KEY_SCORE) {
        if (action == LibraryKeyAction::RELEASE)
            chat_complete_line();
        return 0;
    }
    if (action == LibraryKeyAction::PRESS)
        return 0;
    switch (key_id) {
    case KEY_PASTE:
        if (control && chat_clipboard) {
            const char* text = chat_clipboard();
            if (text)
                chat_append(text, CHAT_EDIT_MAX);
        }
        return 0;
    case KEY_CHAT_SEND: {
        const int send = chat_outgoing(out);
        chat_close();
        return send;
    }
    case KEY_QUIT_GAME:
        chat_close();
        return 0;
    case KEY_CHAT_ERASE: {
        const int length = chat_input_length();
        if (length > 0)
            chat_input[length - 1] = '\0';
        return 0;
    }
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------
// Completion
// ---------------------------------------------------------------------------
int chat_complete_score(const char* candidate, const char* word) {
    int score = 0;
    for (size_t j = 0; candidate[j] != '\0' && word[j] != '\0'; j++) {
        const unsigned char c = (unsigned char)candidate[j];
        const unsigned char w = (unsigned char)word[j];
        if (c == w)
            score += 2;
        else if (w == '*' || tolower(c) == tolower(w))
            score += 1;
        else
            return 0;
    }
    return score;
}

// Keeps the better of the best so far and candidate; among equal scores the earlier one.
static void chat_consider(const char* candidate, const char* word, const char** best,
                          int* best_score) {
    const int score = chat_complete_score(candidate, word);
    if (score > *best_score) {
        *best = candidate;
        *best_score = score;
    }
}

const char* chat_complete(const char* word) {
    const char* best = nullptr;
    int best_score = 0;
    for (const Player& p : players)
        if (p.connected)
            chat_consider(p.name, word, &best, &best_score);
    chat_consider(game_state.team_1.name, word, &best, &best_score);
    chat_consider(game_state.team_2.name, word, &best, &best_score);
    for (const char* command : CHAT_COMMANDS)
        chat_consider(command, word, &best, &best_score);
    return best && best[0] != '\0' ? best : nullptr;
}

// ---------------------------------------------------------------------------
// Received chat
// ---------------------------------------------------------------------------
void chat_build_received(uint8_t sender, ChatType type, const char* text, size_t text_length,
                         char* out, uint32_t* color) {
    const Player* p = &players[sender];
    int length = 0;
    // A text whose sender is no player (the server's own announcements come from ids no
    // one holds) is shown as it stands.
    if ((type == ChatType::ALL || type == ChatType::TEAM) && p->connected) {
        char tag[PLAYER_NAME_SIZE + TEAM_NAME_SIZE + 8] = "";
        if (p->team == TEAM_1 || p->team == TEAM_2)
            snprintf(tag, sizeof(tag), "%s (%s)", p->name, game_state_team_name(p->team));
        else if (p->team == TEAM_SPECTATOR)
            snprintf(tag, sizeof(tag), "%s (Spectator)", p->name);
        length = snprintf(out, CHAT_LINE_SIZE, "%s: ", tag);
    }
    out[length] = '\0';
    for (size_t i = 0; text && i < text_length && text[i] != '\0' && length < CHAT_LINE_SIZE - 1;
         i++)
        out[length++] = text[i];
    out[length] = '\0';

    if (type == ChatType::TEAM) {
        const uint8_t team = p->connected ? p->team : players[local_player_id].team;
        *color = game_state_team_display_color(team);
    } else if (type == ChatType::SYSTEM) {
        *color = CHAT_COLOR_RED;
    } else {
        *color = CHAT_COLOR_WHITE;
    }
}
