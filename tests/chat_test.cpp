/*
 * Tests chat state directly through its functions: the two message lists, word completion, the
 * input line and the text built from received messages. A fixture resets the session before each
 * test and puts a settable clock and clipboard in place of the real ones, so line times and pasted
 * text are exact. Keys go through chat_keyboard as press, repeat and release events, and its
 * return value tells whether a line was sent. Tests that need players or teams fill the shared
 * game state first, because completion candidates and message prefixes are taken from it.
 */
#include "game/chat.h"
#include "base/clock.h"
#include "base/bindings.h"
#include "game/game_state.h"
#include "game/session.h"
#include "base/log.h"
#include "test_support.h"
#include "test_clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {


// What the next paste will read; null stands for a clipboard with nothing on it. The pointer owns
// no text, so a string placed here has to outlive the paste.
const char* test_clipboard_text = nullptr;
const char* test_clipboard() { return test_clipboard_text; }

class ChatTest : public ::testing::Test {
protected:
    // The session reset comes first, so each test starts from a closed, empty input line. The team
    // names and colours set last are what the completion and prefix tests expect to find. Clearing
    // the clipboard pointer drops one that an earlier test left aimed at its own local string.
    void SetUp() override {
        session_reset(SESSION_PROCESS);
        test_now = 0.0f;
        test_clipboard_text = nullptr;
        clock_set_source(test_clock);
        chat_clipboard = test_clipboard;
        game_state_team_set(TEAM_1, "Blue", 4, {0x00, 0x00, 0xFF});
        game_state_team_set(TEAM_2, "Green", 5, {0x00, 0xFF, 0x00});
    }
    // Both hooks are global, so they are taken out again; otherwise code running after this
    // fixture would still read the test's clock and clipboard.
    void TearDown() override {
        clock_set_source(nullptr);
        chat_clipboard = nullptr;
    }

    // Fills just the slot fields these tests rely on: name, connected and team. An id used twice
    // overwrites the earlier player.
    static void connect(uint8_t id, const char* name, uint8_t team) {
        game_state_copy_name(players[id].name, name, strlen(name));
        players[id].connected = 1;
        players[id].team = team;
    }

    // One key tapped: press then release.
    static int tap(int key, ChatOutgoing* out, int control = 0) {
        // The returns of both events are added, so the result is 1 if either event sent the line
        // and 0 if neither did. Keys that act on release, such as send, erase and completion,
        // therefore act once per tap.
        int sent = chat_keyboard(key, LibraryKeyAction::PRESS, control, out);
        sent += chat_keyboard(key, LibraryKeyAction::RELEASE, control, out);
        return sent;
    }

    static void type(const char* text) {
        for (const char* c = text; *c; c++)
            chat_type_char((unsigned char)*c);
    }
};

// ---------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------
// 32 chat lines are kept, so that the open chat line can show a server's long answer; the
// kill feed keeps 9.
TEST_F(ChatTest, PushPutsTheNewestLineFirstAndDropsTheOldest) {
    // The kept counts are written as plain numbers here, and the checks after the loop tie them to
    // the constants, so changing a list's size has to be done knowingly in both places.
    const struct {
        ChatLine* list;
        void (*push)(const char*, uint32_t);
        int kept;
    } lists[] = {{chat_lines, chat_push, 32}, {kill_feed, kill_feed_push, 9}};
    for (const auto& l : lists) {
        SCOPED_TRACE(l.kept);
        const int pushed = l.kept + 1;
        for (int i = 1; i <= pushed; i++) {
            // Text, colour and time all carry the same number, so a shift that moved one field of
            // a line without the others would show up as a mismatch.
            test_now = (float)i;
            l.push(("line " + std::to_string(i)).c_str(), (uint32_t)i);
        }
        for (int k = 0; k < l.kept; k++) {
            EXPECT_EQ(std::string(l.list[k].text), "line " + std::to_string(pushed - k));
            EXPECT_EQ(l.list[k].color, (uint32_t)(pushed - k));
            EXPECT_EQ(l.list[k].time, (float)(pushed - k));
        }
        // The first line has been pushed out.
        for (int k = 0; k < l.kept; k++)
            EXPECT_STRNE(l.list[k].text, "line 1");
    }
    EXPECT_EQ(32, CHAT_LINE_COUNT);
    EXPECT_EQ(9, KILL_FEED_COUNT);
}

TEST_F(ChatTest, PushLogsTheLineAndKillFeedDoesNot) {
    FILE* log = tmpfile();
    ASSERT_NE(log, nullptr);
    log_set_file(log);
    chat_push("Saved map as vxl/1.vxl", CHAT_COLOR_RED);
    kill_feed_push("Kim killed Lee (Spade)", CHAT_COLOR_RED);
    // The log lets go of the file before it is read and closed; a later chat_push would otherwise
    // write to a closed file.
    log_set_file(nullptr);
    const std::string logged = test_read_all(log);
    const char*       text = logged.c_str();
    fclose(log);
    EXPECT_NE(strstr(text, "INFO"), nullptr) << text;
    EXPECT_NE(strstr(text, "Saved map as vxl/1.vxl"), nullptr) << text;
    EXPECT_EQ(strstr(text, "Kim killed"), nullptr) << text;
    EXPECT_STREQ(kill_feed[0].text, "Kim killed Lee (Spade)");
}

TEST_F(ChatTest, PushKeepsAtMost255Characters) {
    std::string big(400, 'x');
    chat_push(big.c_str(), 0);
    EXPECT_EQ(strlen(chat_lines[0].text), 255u);
    // Pushing one of the list's own lines copies it before shifting.
    chat_push("second", 0);
    // At this point index 1 holds the long line and index 0 holds "second". If the list shifted
    // before copying, index 1 would already have become "second" and the long text would be lost.
    chat_push(chat_lines[1].text, 0);
    EXPECT_EQ(strlen(chat_lines[0].text), 255u);
    EXPECT_STREQ(chat_lines[1].text, "second");
}

TEST_F(ChatTest, LineVisibility) {
    test_now = 100.0f;
    chat_push("hello", 0);
    // Its time is 0 and it is tested at time 0, so age cannot hide it: a line without text is not
    // shown even while the chat is open.
    ChatLine empty = {};
    struct Case {
        const ChatLine* line;
        float now;
        int open;
        bool visible;
    } cases[] = {
        {&chat_lines[0], 100.0f, 0, true},  {&chat_lines[0], 109.9f, 0, true},
        {&chat_lines[0], 110.0f, 0, false}, {&chat_lines[0], 500.0f, 1, true},
        {&empty, 0.0f, 1, false},
    };
    // With the chat closed a line shows for less than 10 seconds: pushed at 100, it is visible at
    // 109.9 and gone at 110.0. An open chat ignores the age, as the case at 500 shows.
    for (const Case& c : cases)
        EXPECT_EQ(chat_line_visible(c.line, c.now, c.open), c.visible) << c.now << " " << c.open;
}

// ---------------------------------------------------------------------------
// Completion
// ---------------------------------------------------------------------------
TEST_F(ChatTest, CompletionScores) {
    // The scores fit 2 for each exactly matching character and 1 for a match in another case or a
    // '*' in the word. So "Bob" against "bo" is 1 + 2 = 3, and against "*ob" it is 1 + 2 + 2 = 5.
    // Comparing ends with the shorter text, giving "Bobby" 6, while a differing character before
    // that makes the whole score 0.
    struct Case {
        const char* candidate;
        const char* word;
        int score;
    } cases[] = {
        {"bo", "bo", 4},   {"Bob", "bo", 3},     {"Bob", "*ob", 5},  {"Bob", "Bobby", 6},
        {"Bob", "x", 0},   {"Bob", "Box", 0},    {"BOB", "bob", 3},  {"", "bob", 0},
        {"Bob", "", 0},    {"/votekick", "/vo", 6},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chat_complete_score(c.candidate, c.word), c.score) << c.candidate << " " << c.word;
}

// Case decides between the two similar names: for "bo" the player "bo" scores 4 and "Bob" 3, and
// for "Bo" it is the other way round. Commands and team names are candidates beside the players.
TEST_F(ChatTest, CompletePicksTheBestCandidate) {
    connect(3, "Bob", TEAM_1);
    connect(9, "bo", TEAM_2);
    EXPECT_STREQ(chat_complete("bo"), "bo");
    EXPECT_STREQ(chat_complete("Bo"), "Bob");
    EXPECT_STREQ(chat_complete("/vo"), "/votekick");
    EXPECT_STREQ(chat_complete("gr"), "Green");
    EXPECT_EQ(chat_complete("qq"), nullptr);
    players[3].connected = 0;
    EXPECT_STREQ(chat_complete("Bo"), "bo");  // a free slot is no candidate
}

TEST_F(ChatTest, TabReleaseCompletesTheLastWord) {
    connect(3, "Bob", TEAM_1);
    ChatOutgoing out = {};
    chat_open(CHAT_ALL, "/");
    type("vo");
    EXPECT_EQ(chat_keyboard(KEY_SCORE, LibraryKeyAction::PRESS, 0, &out), 0);
    EXPECT_STREQ(chat_input, "/vo");  // press does nothing
    EXPECT_EQ(chat_keyboard(KEY_SCORE, LibraryKeyAction::RELEASE, 0, &out), 0);
    EXPECT_STREQ(chat_input, "/votekick");
    type(" bo");
    tap(KEY_SCORE, &out);
    EXPECT_STREQ(chat_input, "/votekick Bob");
    EXPECT_EQ(chat_mode, CHAT_ALL);
}

TEST_F(ChatTest, CompletionThatWouldPassTheLimitLeavesTheLine) {
    ChatOutgoing out = {};
    chat_open(CHAT_ALL, "");
    // The limit check adds the whole candidate to the current length without taking off the word
    // it replaces. That is why the second line, at 118 + 9 = 127, is accepted although it ends up
    // only 114 + 1 + 9 = 124 long.
    std::string text(115, 'a');
    text += " /vo";  // 119 characters + "/votekick" (9) = 128 > 127
    type(text.c_str());
    tap(KEY_SCORE, &out);
    EXPECT_EQ(std::string(chat_input), text);
    chat_open(CHAT_ALL, "");
    std::string shorter(114, 'a');
    shorter += " /vo";  // 118 + 9 = 127 fits
    type(shorter.c_str());
    tap(KEY_SCORE, &out);
    EXPECT_EQ(strlen(chat_input), 124u);
    EXPECT_NE(strstr(chat_input, "/votekick"), nullptr);
}

// Completion needs both a word and a candidate scoring above 0; lacking either, the line stays
// exactly as typed.
TEST_F(ChatTest, TabOnAnEmptyLineOrWithoutMatchDoesNothing) {
    ChatOutgoing out = {};
    chat_open(CHAT_TEAM, "");
    tap(KEY_SCORE, &out);
    EXPECT_STREQ(chat_input, "");
    type("zz");
    tap(KEY_SCORE, &out);
    EXPECT_STREQ(chat_input, "zz");
}

// ---------------------------------------------------------------------------
// Editing and sending
// ---------------------------------------------------------------------------
TEST_F(ChatTest, TypedCharactersStopAt128) {
    chat_type_char('a');
    EXPECT_STREQ(chat_input, "");  // closed: nothing typed
    chat_open(CHAT_ALL, "");
    // Typing may fill all 128 places, one more than pasting or completing allows, so the limits
    // must not be assumed equal.
    for (int i = 0; i < 200; i++)
        chat_type_char('a' + i % 26);
    EXPECT_EQ(strlen(chat_input), 128u);
    chat_open(CHAT_ALL, "");
    chat_type_char(0x1E9); // only the low byte counts
    EXPECT_EQ((unsigned char)chat_input[0], 0xE9);
}

TEST_F(ChatTest, EnterSendsAndCloses) {
    struct Case {
        int mode;
        ChatType type;
    } cases[] = {{CHAT_ALL, ChatType::ALL}, {CHAT_TEAM, ChatType::TEAM}};
    for (const Case& c : cases) {
        ChatOutgoing out = {};
        chat_open(c.mode, "");
        type("hi all");
        EXPECT_EQ(chat_keyboard(KEY_CHAT_SEND, LibraryKeyAction::PRESS, 0, &out), 0);
        EXPECT_EQ(chat_mode, c.mode);
        EXPECT_EQ(chat_keyboard(KEY_CHAT_SEND, LibraryKeyAction::RELEASE, 0, &out), 1);
        EXPECT_EQ(out.type, c.type);
        EXPECT_STREQ(out.text, "hi all");
        EXPECT_EQ(out.length, 6);
        EXPECT_EQ(chat_mode, CHAT_CLOSED);
        // Closing changes the mode but leaves the buffer, so text in chat_input does not mean the
        // line is open; chat_mode tells that.
        EXPECT_STREQ(chat_input, "hi all");  // stays until the line is opened again
    }
}

TEST_F(ChatTest, EnterOnAnEmptyLineClosesWithoutSending) {
    ChatOutgoing out = {};
    chat_open(CHAT_ALL, "");
    EXPECT_EQ(tap(KEY_CHAT_SEND, &out), 0);
    EXPECT_EQ(chat_mode, CHAT_CLOSED);
}

TEST_F(ChatTest, HoldingEnterSendsOnce) {
    ChatOutgoing out = {};
    chat_open(CHAT_ALL, "");
    type("gg");
    // Adding up every event checks that the line goes out once without fixing which event sends
    // it. Once sent, the line is closed and the remaining events find nothing to do.
    int sent = chat_keyboard(KEY_CHAT_SEND, LibraryKeyAction::PRESS, 0, &out);
    sent += chat_keyboard(KEY_CHAT_SEND, LibraryKeyAction::REPEAT, 0, &out);
    sent += chat_keyboard(KEY_CHAT_SEND, LibraryKeyAction::REPEAT, 0, &out);
    sent += chat_keyboard(KEY_CHAT_SEND, LibraryKeyAction::RELEASE, 0, &out);
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(chat_mode, CHAT_CLOSED);
}

TEST_F(ChatTest, EscapeClosesWithoutSending) {
    ChatOutgoing out = {};
    chat_open(CHAT_TEAM, "");
    type("secret");
    EXPECT_EQ(tap(KEY_QUIT_GAME, &out), 0);
    EXPECT_EQ(chat_mode, CHAT_CLOSED);
    // Asking for the outgoing line directly must give nothing either, so an abandoned message
    // cannot be sent after the close.
    EXPECT_EQ(chat_outgoing(&out), 0);
}

TEST_F(ChatTest, BackspaceErasesOnReleaseAndRepeats) {
    ChatOutgoing out = {};
    chat_open(CHAT_ALL, "/");
    type("abcdef");
    chat_keyboard(KEY_CHAT_ERASE, LibraryKeyAction::PRESS, 0, &out);
    EXPECT_STREQ(chat_input, "/abcdef");
    // Seven characters less two repeats leave five, and the release takes one more. A plain tap
    // thus erases one character, since the press itself erases none.
    chat_keyboard(KEY_CHAT_ERASE, LibraryKeyAction::REPEAT, 0, &out);
    chat_keyboard(KEY_CHAT_ERASE, LibraryKeyAction::REPEAT, 0, &out);
    EXPECT_STREQ(chat_input, "/abcd");
    chat_keyboard(KEY_CHAT_ERASE, LibraryKeyAction::RELEASE, 0, &out);
    EXPECT_STREQ(chat_input, "/abc");
    // More repeats than the four characters left, so the extra ones meet an empty line and must
    // leave it empty.
    for (int i = 0; i < 10; i++)
        chat_keyboard(KEY_CHAT_ERASE, LibraryKeyAction::REPEAT, 0, &out);
    EXPECT_STREQ(chat_input, "");
}

TEST_F(ChatTest, PasteNeedsControlAndStopsAt127) {
    ChatOutgoing out = {};
    chat_open(CHAT_ALL, "");
    type("x");
    test_clipboard_text = "pasted";
    tap(KEY_PASTE, &out, 0);
    EXPECT_STREQ(chat_input, "x");
    tap(KEY_PASTE, &out, 1);
    EXPECT_STREQ(chat_input, "xpasted");
    std::string big(1000, 'p');
    test_clipboard_text = big.c_str();
    // A paste that is too long is cut to fit rather than refused: 7 characters are there already,
    // so 120 of the 1000 are taken.
    tap(KEY_PASTE, &out, 1);
    EXPECT_EQ(strlen(chat_input), 127u);
    test_clipboard_text = nullptr;  // nothing on the clipboard
    // Erasing one character first makes room, so the unchanged 126 afterwards shows that the null
    // clipboard added nothing, not that the line was full.
    chat_keyboard(KEY_CHAT_ERASE, LibraryKeyAction::RELEASE, 0, &out);
    tap(KEY_PASTE, &out, 1);
    EXPECT_EQ(strlen(chat_input), 126u);
}

TEST_F(ChatTest, KeysOnAClosedLineDoNothing) {
    ChatOutgoing out = {};
    // Written straight into the buffer because chat_type_char ignores a closed line.
    strcpy(chat_input, "old");
    EXPECT_EQ(tap(KEY_CHAT_SEND, &out), 0);
    tap(KEY_CHAT_ERASE, &out);
    EXPECT_STREQ(chat_input, "old");
    chat_open(CHAT_ALL, "");
    EXPECT_STREQ(chat_input, "");  // opening empties the line
}

// ---------------------------------------------------------------------------
// Received chat
// ---------------------------------------------------------------------------
TEST_F(ChatTest, ReceivedPrefixAndColour) {
    connect(1, "Ann", TEAM_1);
    connect(2, "Bea", TEAM_2);
    connect(3, "Cid", TEAM_SPECTATOR);
    // Team 7 is neither a playing team nor the spectators. The sender's name is then left out
    // along with the team, and only ": " stands before the text.
    connect(4, "Dan", 7);
    connect(0, "Me", TEAM_2);  // the local player
    // For team chat the third colour byte lands in bits 16 to 23, so {0x00, 0x00, 0xFF} becomes
    // 0xFF0000. System messages and unknown types get no prefix even from a connected sender.
    struct Case {
        uint8_t sender;
        ChatType type;
        const char* line;
        uint32_t color;
    } cases[] = {
        {1, ChatType::ALL, "Ann (Blue): hello", CHAT_COLOR_WHITE},
        {2, ChatType::ALL, "Bea (Green): hello", CHAT_COLOR_WHITE},
        {3, ChatType::ALL, "Cid (Spectator): hello", CHAT_COLOR_WHITE},
        {4, ChatType::ALL, ": hello", CHAT_COLOR_WHITE},
        // From no player (the server's own texts): as they stand.
        {50, ChatType::ALL, "hello", CHAT_COLOR_WHITE},
        {255, ChatType::ALL, "hello", CHAT_COLOR_WHITE},
        {1, ChatType::TEAM, "Ann (Blue): hello", 0xFF0000u},
        {2, ChatType::TEAM, "Bea (Green): hello", 0x00FF00u},
        {3, ChatType::TEAM, "Cid (Spectator): hello", 0u},
        // Not connected: no prefix, and the local player's team colour.
        {50, ChatType::TEAM, "hello", 0x00FF00u},
        {1, ChatType::SYSTEM, "hello", CHAT_COLOR_RED},
        {1, (ChatType)9, "hello", CHAT_COLOR_WHITE},
    };
    for (const Case& c : cases) {
        char line[CHAT_LINE_SIZE];
        // A start value that no case expects, so a colour left unwritten fails, also where 0 is
        // the right answer.
        uint32_t color = 0xDEAD;
        chat_build_received(c.sender, c.type, "hello", 5, line, &color);
        EXPECT_STREQ(line, c.line) << (int)c.sender << " " << (int)c.type;
        EXPECT_EQ(color, c.color) << (int)c.sender << " " << (int)c.type;
    }
}

TEST_F(ChatTest, ReceivedTextIsBounded) {
    connect(1, "0123456789ABCDEF", TEAM_1);
    game_state_team_set(TEAM_1, "0123456789", 10, {0, 0, 0});
    // The 16 extra bytes hold '#' as a guard: a write past CHAT_LINE_SIZE would change them
    // instead of going unnoticed.
    char line[CHAT_LINE_SIZE + 16];
    memset(line, '#', sizeof(line));
    uint32_t color = 0;
    std::string big(1000, 'z');
    chat_build_received(1, ChatType::ALL, big.data(), big.size(), line, &color);
    EXPECT_EQ(strlen(line), 255u);
    // The longest prefix here is 16 + 2 + 10 + 3 = 31 characters, which leaves 224 of the 255 for
    // the message. The text is cut, not the prefix.
    EXPECT_EQ(std::string(line, 31), "0123456789ABCDEF (0123456789): ");
    EXPECT_EQ(line[256], '#');  // nothing written past the line
    // Only text_length bytes, and never past a zero byte.
    chat_build_received(1, ChatType::SYSTEM, "abcdef", 3, line, &color);
    EXPECT_STREQ(line, "abc");
    const char with_zero[] = {'a', 'b', '\0', 'c', 'd'};
    chat_build_received(1, ChatType::SYSTEM, with_zero, sizeof(with_zero), line, &color);
    EXPECT_STREQ(line, "ab");
    // This array has no closing zero, so the length alone bounds the read. Control bytes and bytes
    // above 127 must come through unchanged.
    const char high[] = {'\xff', '\x01', '\x80'};
    chat_build_received(1, ChatType::SYSTEM, high, sizeof(high), line, &color);
    EXPECT_EQ(std::string(line), std::string(high, 3));
}

}  // namespace
