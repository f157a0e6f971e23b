// The in-game HUD drawn for real: a practice server runs in-process on its own thread, the
// client connects to it over loopback, receives the map, joins a team with the menu keys
// and spawns. Each state of the screen is drawn by frame_display into an offscreen buffer
// at 800 x 600 and 1920 x 1080, checked through its pixels, and saved as a PNG under
// build/gfx_hud_ingame/ for a look.
#include "gfx_fixture.h"
#include "test_wait.h"

#include "base/clock.h"
#include "base/config.h"
#include "base/settings.h"
#include "base/setting_table.h"
#include "base/bindings.h"
#include "base/menu.h"
#include "game/camera.h"
#include "game/camera_motion.h"
#include "game/chat.h"
#include "render/font.h"
#include "render/model.h"
#include "render/overlay.h"
#include "app/frame.h"
#include "game/game_state.h"
#include "game/game_wiring.h"
#include "game/gameplay.h"
#include "game/handlers.h"
#include "ui/hud.h"
#include "ui/hud_chat.h"
#include "ui/hud_draw.h"
#include "ui/hud_first_person.h"
#include "ui/hud_ingame.h"
#include "ui/hud_prompts.h"
#include "ui/hud_scoreboard.h"
#include "ui/hud_status.h"
#include "game/hud_keys.h"
#include "base/input.h"
#include "world/map.h"
#include "net/map_transfer.h"
#include "net/network.h"
#include "net/packets.h"
#include "practice.h"
#include "sound/sound.h"
#include "game/session.h"
#include "render/texture.h"
#include "game/tracer.h"
#include "game/gun.h"
#include "game/shot.h"
#include "game/weapon.h"
#include "app/wiring.h"
#include "render/world.h"
#include "test_support.h"
#include "base/settings.h"
#include "base/setting_table.h"
#include "base/bindings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <string>
#include <thread>

namespace {

const ::testing::Environment* const window_env = ::testing::AddGlobalTestEnvironment(new GfxWindow);

std::string shot_dir() { return std::string(TEST_RUN_DIR) + "/../gfx_hud_ingame"; }

GfxOffscreen offscreen;

struct Size {
    int w, h;
};
const Size SIZES[] = {{800, 600}, {1920, 1080}};

// Every pixel of the current frame, bottom row first.
std::vector<uint8_t> read_frame() { return offscreen.read(); }

// Pixels in the rectangle (window pixels, origin bottom left) that satisfy pred.
template <typename F> int count_pixels(const std::vector<uint8_t>& rgba, int x0, int y0, int x1, int y1, F pred) {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(offscreen.height, y1); y++)
        for (int x = std::max(0, x0); x < std::min(offscreen.width, x1); x++)
            n += pred(&rgba[4 * ((size_t)y * offscreen.width + x)]);
    return n;
}

bool is_red(const uint8_t* p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; }
bool is_white(const uint8_t* p) { return p[0] > 215 && p[1] > 215 && p[2] > 215; }
bool is_yellow_text(const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] < 80; }
bool is_dark(const uint8_t* p) { return p[0] + p[1] + p[2] < 40; }
// Near the colour packed red | green << 8 | blue << 16.
auto near_colour(uint32_t c, int tolerance) {
    return [c, tolerance](const uint8_t* p) {
        return abs(p[0] - (int)(c & 255)) <= tolerance && abs(p[1] - (int)((c >> 8) & 255)) <= tolerance &&
               abs(p[2] - (int)((c >> 16) & 255)) <= tolerance;
    };
}
bool is_yellow_bar(const uint8_t* p) { return p[0] > 240 && p[1] > 240 && p[2] > 30 && p[2] < 70; }

// Draws the frame at one size, saves it and returns its pixels.
std::vector<uint8_t> draw(const char* name, Size size) {
    offscreen.create(size.w, size.h);
    frame_display();
    glFinish();
    char path[512];
    snprintf(path, sizeof(path), "%s/%s_%dx%d.png", shot_dir().c_str(), name, size.w, size.h);
    window_write_screenshot(path, size.w, size.h);
    return read_frame();
}

void tap(int id) {
    hud_ingame.keyboard(id, LibraryKeyAction::PRESS, 0, 0);
    hud_ingame.keyboard(id, LibraryKeyAction::RELEASE, 0, 0);
}

// The practice server on its own thread.
std::atomic<bool> server_stop{false};
std::thread       server_thread;

// Pumps the client until done() or timeout (scaled for the machine as every test wait);
// false on timeout.
template <typename F> bool pump_until(F done, double seconds) {
    const float until = clock_now() + (float)test_seconds(seconds);
    while (clock_now() < until) {
        network_update();
        if (done())
            return true;
        usleep(2000);
    }
    return false;
}

// The key bindings as config_reload builds them, from a config.ini of a scratch directory
// (the run directory's would also switch on demo recording).
void load_bindings() {
    const std::string old_dir = std::filesystem::current_path().string();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tolvane_hud_bindings_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "config.ini", std::ios::binary) << "[client]\nname = tester\n";
    std::filesystem::current_path(dir);
    config_reload();
    std::filesystem::current_path(old_dir);
    std::filesystem::remove_all(dir);
}

class HudIngame : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(0, chdir(TEST_RUN_DIR));
        load_bindings();  // the controls help names the keys
        mkdir(shot_dir().c_str(), 0755);
        map_init();
        font_init();
        texture_init();
        world_init();
        model_init();
        session_reset(SESSION_PROCESS);
        gun_reset();
        tracer_init();
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Pieces that need no server
// ---------------------------------------------------------------------------
TEST(HudIngameText, CleanTextStopsAtTheBufferAndKeepsOneLine) {
    char       out[8];
    const char raw[4] = {'a', '\n', 'b', 'c'};  // no zero inside the buffer
    hud_draw_clean_text(raw, 4, out, sizeof(out));
    EXPECT_STREQ("a bc", out);
    const char full[12] = "abcdefghijk";
    hud_draw_clean_text(full, 12, out, sizeof(out));  // cut at the output's size
    EXPECT_STREQ("abcdefg", out);
    hud_draw_clean_text(nullptr, 8, out, sizeof(out));
    EXPECT_STREQ("", out);
    const char high[3] = {(char)0xE9, 0x7F, 0};
    hud_draw_clean_text(high, 3, out, sizeof(out));
    EXPECT_EQ((char)0xE9, out[0]);
}

// The controls help names the keys the bindings hold now, as the controls screen names
// them: a key rebound there shows in the help at once, and "Reset" brings the old one back.
TEST(HudIngameText, ControlsHelpShowsTheKeysInEffect) {
    load_bindings();
    auto keys = [](const char* label) -> std::string {
        HudHelpLine lines[HUD_HELP_ROWS];
        hud_prompts_controls_help(lines);
        for (const HudHelpLine& l : lines)
            if (!strcmp(l.label, label))
                return l.keys;
        return "(no row " + std::string(label) + ")";
    };
    auto binding = [](const char* name) {
        for (int i = 0; i < list_size(config_keys); i++)
            if (!strcmp(list_get(config_keys, i)->name, name))
                return list_get(config_keys, i);
        return (KeyBinding*)nullptr;
    };
    static const struct {
        const char* label;
        const char* keys;
    } DEFAULTS[] = {{"Movement", "W S A D"},   {"Fire", "Left Mouse"}, {"Gunsight", "Right Mouse"},
                    {"Weapons", "1 2 3 4/Wheel"},
                    {"Reload", "R"},           {"Jump", "Space"},    {"Crouch", "Left Control"},
                    {"View Score", "Tab"},     {"Change Team", ","}, {"Team Chat", "Y"},
                    {"Color Select", "Up Down Left Right"},           {"Quit", "Escape"}};
    for (const auto& d : DEFAULTS)
        EXPECT_EQ(d.keys, keys(d.label)) << d.label;

    KeyBinding* reload = binding("reload");
    KeyBinding* forward = binding("move_forward");
    ASSERT_NE(nullptr, reload);
    ASSERT_NE(nullptr, forward);
    menu_binding_click(reload);  // a click on the row, then the key, as on the controls screen
    ASSERT_TRUE(menu_binding_key(GLFW_KEY_F3));
    menu_binding_click(forward);
    ASSERT_TRUE(menu_binding_key(GLFW_KEY_UP));
    EXPECT_EQ("F3", keys("Reload"));
    EXPECT_EQ("Up S A D", keys("Movement"));
    // Team chat and the buttons are bindings like the others.
    KeyBinding* team = binding("chat_team");
    KeyBinding* fire = binding("primary_fire");
    ASSERT_NE(nullptr, team);
    ASSERT_NE(nullptr, fire);
    menu_binding_click(team);
    ASSERT_TRUE(menu_binding_key(GLFW_KEY_U));
    menu_binding_click(fire);
    ASSERT_TRUE(menu_binding_key(BINDING_MOUSE_FIRST + 3));
    EXPECT_EQ("U", keys("Team Chat"));
    EXPECT_EQ("Mouse 4", keys("Fire"));
    EXPECT_TRUE(menu_binding_reset(team));
    EXPECT_TRUE(menu_binding_reset(fire));
    EXPECT_TRUE(menu_binding_reset(reload));
    EXPECT_TRUE(menu_binding_reset(forward));
    EXPECT_EQ("R", keys("Reload"));
    EXPECT_EQ("W S A D", keys("Movement"));
}

TEST(HudIngameText, LoadingFractionStaysWithinTheBar) {
    EXPECT_EQ(0.0f, hud_status_loading_fraction(0, 0));
    EXPECT_EQ(0.0f, hud_status_loading_fraction(5000, 0));  // nothing announced
    EXPECT_EQ(0.0f, hud_status_loading_fraction(5000, -3));
    EXPECT_FLOAT_EQ(0.25f, hud_status_loading_fraction(250, 1000));
    EXPECT_EQ(1.0f, hud_status_loading_fraction(3000, 1000));  // an estimate below the truth
}

TEST(HudIngameText, ScoreRowsSortedPerColumn) {
    session_reset(SESSION_PROCESS);
    const struct {
        int     id;
        uint8_t team;
        int32_t score;
    } SLOTS[] = {{4, TEAM_1, 3}, {9, TEAM_2, 7}, {2, TEAM_1, 12}, {30, TEAM_SPECTATOR, 50}, {5, TEAM_1, 0}, {7, TEAM_2, 9}};
    for (const auto& s : SLOTS) {
        players[s.id].connected = 1;
        players[s.id].team = s.team;
        players[s.id].score = s.score;
    }
    players[60].score = 99;  // a free slot is not on the board
    HudScoreRow rows[PLAYERS_MAX];
    ASSERT_EQ(6, hud_scoreboard_rows(rows));
    auto find = [&](int id) {
        for (const HudScoreRow& r : rows)
            if (r.id == id)
                return r;
        return HudScoreRow{-1, -1, -1};
    };
    const struct {
        int id, column, row;
    } WANT[] = {{2, 0, 0}, {4, 0, 1}, {5, 0, 2}, {7, 1, 0}, {9, 1, 1}, {30, 2, 0}};
    for (const auto& w : WANT) {
        SCOPED_TRACE(w.id);
        const HudScoreRow r = find(w.id);
        EXPECT_EQ(w.column, r.column);
        EXPECT_EQ(w.row, r.row);
    }
    session_reset(SESSION_PROCESS);
}

// ---------------------------------------------------------------------------
// A whole visit to a server
// ---------------------------------------------------------------------------
// The three menu prompts with long team names: laid out by their measured widths, they keep
// apart and inside the window at every size, and on screen they are three separate runs
// of red.
// Rows shrink to fit a long column, never below 12 pixels; what still does not fit is
// counted in the last row, and the panels stay inside the window.
TEST(HudIngameText, ScoreLayoutFitsLongColumns) {
    const Settings before = settings;
    static const struct {
        int   w, h, rows, spectators;
        float size;
        bool  all_shown;
    } CASES[] = {
        {800, 600, 1, 0, 18.0f, true},       {800, 600, 16, 1, 18.0f, true},   {800, 600, 32, 0, 12.9f, true},
        {1920, 1080, 32, 2, 23.2f, true},    {800, 600, 200, 0, 12.0f, false}, {640, 480, 32, 0, 12.0f, false},
    };
    static HudScoreRow rows[PLAYERS_MAX];
    for (const auto& c : CASES) {
        SCOPED_TRACE(std::to_string(c.w) + " rows " + std::to_string(c.rows));
        settings.xres = c.w;
        settings.yres = c.h;
        const float sy = (float)c.h / 600.0f;
        int         n = 0;
        for (int r = 0; r < c.rows; r++)
            rows[n++] = {r, 0, r};
        for (int r = 0; r < c.spectators; r++)
            rows[n++] = {c.rows + r, 2, r};
        HudScoreLayout layout;
        EXPECT_EQ(c.spectators ? 3 : 2, hud_scoreboard_layout(sy, rows, n, &layout));
        EXPECT_NEAR(c.size, layout.row_size, 0.1f);
        EXPECT_EQ(c.all_shown, layout.rows_fit >= c.rows);
        EXPECT_GE(layout.rows_top - layout.row_size * (float)layout.rows_fit, 0.0f);
        for (int k = 0; k < layout.panel_count; k++) {
            const HudBar& b = layout.panels[k];
            EXPECT_GE(b.x, 0.0f);
            EXPECT_LE(b.x + b.w, (float)c.w);
            EXPECT_GE(b.y - b.h, 0.0f);
            EXPECT_LE(b.y, (float)c.h);
        }
        // The two team panels keep apart.
        EXPECT_LT(layout.panels[0].x + layout.panels[0].w, layout.panels[1].x);
    }
    settings = before;
}

// Cross arms keep the gap free and meet the size end to end; the dot is one square.
TEST(HudIngameText, CrosshairBars) {
    HudBar bars[4];
    ASSERT_EQ(4, hud_first_person_crosshair_bars(CROSSHAIR_CROSS, 16, 3, 100.0f, 50.0f, bars));
    EXPECT_FLOAT_EQ(92.0f, bars[0].x);  // left arm from the cross's left end
    EXPECT_FLOAT_EQ(5.0f, bars[0].w);   // to the gap
    EXPECT_FLOAT_EQ(103.0f, bars[1].x);
    EXPECT_FLOAT_EQ(108.0f, bars[1].x + bars[1].w);
    EXPECT_FLOAT_EQ(58.0f, bars[2].y);
    EXPECT_FLOAT_EQ(47.0f, bars[3].y);
    EXPECT_FLOAT_EQ(2.0f, bars[0].h);  // 2 pixels thick at 16
    ASSERT_EQ(4, hud_first_person_crosshair_bars(CROSSHAIR_CROSS, 8, 30, 100.0f, 50.0f, bars));
    EXPECT_FLOAT_EQ(1.0f, bars[1].w);  // a gap wider than the cross still leaves arms
    ASSERT_EQ(4, hud_first_person_crosshair_bars(CROSSHAIR_CROSS, 1000, 0, 100.0f, 50.0f, bars));
    EXPECT_FLOAT_EQ(68.0f, bars[0].x);  // size held to 64
    ASSERT_EQ(1, hud_first_person_crosshair_bars(CROSSHAIR_DOT, 16, 3, 100.0f, 50.0f, bars));
    EXPECT_FLOAT_EQ(4.0f, bars[0].w);
    EXPECT_FLOAT_EQ(98.0f, bars[0].x);
    EXPECT_EQ(0, hud_first_person_crosshair_bars(CROSSHAIR_CIRCLE, 16, 3, 100.0f, 50.0f, bars));
    EXPECT_EQ(0, hud_first_person_crosshair_bars(CROSSHAIR_IMAGE, 16, 3, 100.0f, 50.0f, bars));
}

// A chat line wider than the room left of the small map wraps at a space onto the next
// rows; a word wider than a row is cut inside.
TEST_F(HudIngame, ChatLinesWrapAtSpacesWithinTheirRoom) {
    offscreen.create(800, 600);
    font_type = FONT_TERMINAL;
    const float size = hud_draw_small_size(1.0f), width = hud_chat_row_width(1.0f);
    EXPECT_FLOAT_EQ(800.0f - 154.0f - 11.0f, width);
    std::string words;
    while (font_text_width(words.c_str(), size) < 2.5f * width)
        words += "chatter ";
    HudChatRow rows[8];
    const int  n = hud_chat_wrap(words.c_str(), size, width, rows, 8);
    ASSERT_EQ(3, n);
    int covered = 0;
    for (int k = 0; k < n; k++) {
        const std::string row = words.substr((size_t)rows[k].start, (size_t)rows[k].length);
        EXPECT_LE(font_text_width(row.c_str(), size), width) << row;
        EXPECT_NE(' ', row.front()) << "row " << k << " starts with the space it broke at";
        EXPECT_EQ(0u, row.rfind("chatter", 0)) << "whole words: " << row;
        covered = rows[k].start + rows[k].length;
    }
    EXPECT_GE(covered, (int)words.size() - 1);
    const std::string word(300, 'x');  // a chat line holds 255 bytes of it: cut inside
    const int         cut = hud_chat_wrap(word.c_str(), size, width, rows, 8);
    ASSERT_GE(cut, 3);
    int total = 0;
    for (int k = 0; k < cut; k++) {
        EXPECT_EQ(total, rows[k].start);
        EXPECT_LE(font_text_width(word.substr(0, (size_t)rows[k].length).c_str(), size), width);
        total += rows[k].length;
    }
    EXPECT_EQ(255, total);
    EXPECT_EQ(1, hud_chat_wrap("short", size, width, rows, 8));
    EXPECT_EQ(0, hud_chat_wrap("", size, width, rows, 8));
    font_type = FONT_FIXEDSYS;
    offscreen.destroy();
}

// By default the chat has its dark backdrop; the open chat line shows the kept history, so
// a server's 13-line /help reads whole, while the closed chat shows six rows.
TEST_F(HudIngame, OpenChatShowsTheHistoryOverItsBackdrop) {
    config_defaults(&settings);
    EXPECT_EQ(1, settings.chat_shadow);
    session_reset(SESSION_PROCESS);
    hud_change(&hud_ingame);
    camera.mode = CAMERA_FIRST_PERSON;
    for (Size s : SIZES) {
        SCOPED_TRACE(s.w);
        chat_reset();
        const auto  bare = draw("chat_none", s);
        const float sy = s.h / 600.0f;
        for (int i = 1; i <= 13; i++)
            chat_push(("/help line " + std::to_string(i) + " of the server's answer").c_str(), CHAT_COLOR_WHITE);
        // Row k of the chat stands at base - k x line; the oldest line is row 12.
        auto row_text = [&](const std::vector<uint8_t>& px, const HudChatLayout& l, int k) {
            const float top = l.base - l.line * (float)k;
            return count_pixels(px, (int)l.x, (int)(top - l.size), (int)(l.x + 200.0f * sy), (int)top, is_white);
        };
        const HudChatLayout closed = hud_chat_layout(sy, 13, false);
        EXPECT_EQ(6, closed.rows_max);
        const auto shut = draw("chat_closed_13", s);
        EXPECT_GT(row_text(shut, closed, 5), 20);
        EXPECT_EQ(0, row_text(shut, closed, 6)) << "closed: six rows";
        // Behind the rows the ground is darker than without the chat.
        auto light = [&](const std::vector<uint8_t>& px, int x, int y) {
            const uint8_t* p = &px[4 * ((size_t)y * s.w + x)];
            return p[0] + p[1] + p[2];
        };
        const int bx = (int)(7.0f * sy), by = (int)(closed.base - 2.5f * closed.line);  // left of the text
        EXPECT_LT(light(shut, bx, by), light(bare, bx, by) * 0.7f);

        chat_open(CHAT_ALL, "");
        const HudChatLayout open = hud_chat_layout(sy, 13, true);
        EXPECT_GE(open.rows_max, 13);
        const auto opened = draw("chat_open_history", s);
        for (int k = 0; k < 13; k++)
            EXPECT_GT(row_text(opened, open, k), 20) << "row " << k;
        // The oldest row's foot stays above the health digits, the prompt under the kill feed.
        EXPECT_GE(open.base - 12.0f * open.line - open.size, open.foot - 0.5f);
        EXPECT_LE(open.base + 2.0f * open.line, (float)s.h - (2.2f + 6.0f) * open.line);
        chat_close();
    }
    chat_reset();
    offscreen.destroy();
}

// At 800 x 600 and 1920 x 1080 the HUD's parts keep apart: the target name under the
// crosshair stays above the chat, the frame statistics under it and under a full board's
// panels, team 2's panel left of the small map, the splash between the team panels.
TEST_F(HudIngame, PartsKeepApartAtEverySize) {
    session_reset(SESSION_PROCESS);
    const Size sizes[] = {{800, 600}, {1920, 1080}, {1280, 1024}, {640, 480}};
    static HudScoreRow rows[PLAYERS_MAX];
    int                n = 0;
    for (int r = 0; r < 16; r++) {
        rows[n++] = {r, 0, r};
        rows[n++] = {16 + r, 1, r};
    }
    for (Size s : sizes) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        settings.xres = s.w;
        settings.yres = s.h;
        const float sy = s.h / 600.0f;
        const HudChatLayout chat = hud_chat_layout(sy, 6, false);
        const float         name_size = hud_draw_small_size(sy) * 1.25f;
        EXPECT_GT(hud_prompts_target_name_top(sy) - name_size, chat.base + chat.line) << "target name over the chat";
        EXPECT_LT(hud_prompts_target_name_top(sy), s.h / 2.0f - 12.0f * sy) << "clear of the crosshair";
        EXPECT_LE(hud_status_frame_stats_top(sy), chat.foot);
        camera.mode = CAMERA_FIRST_PERSON;
        input_keys[KEY_MAP] = 0;
        HudScoreLayout board;
        hud_scoreboard_layout(sy, rows, n, &board);
        EXPECT_TRUE(board.small_map);
        for (int k = 0; k < 2; k++)
            EXPECT_GT(board.panels[k].y - board.panels[k].h, hud_status_frame_stats_top(sy)) << "panel " << k;
        EXPECT_LE(board.panels[1].x + board.panels[1].w, board.clear_left) << "team 2's panel under the small map";
        EXPECT_LT(board.panels[0].x + board.panels[0].w, board.panels[1].x);
        camera.mode = CAMERA_OVERVIEW;
        hud_scoreboard_layout(sy, rows, 0, &board);
        EXPECT_FALSE(board.small_map);
        const HudBar splash = hud_prompts_splash(sy);
        EXPECT_GT(splash.w, 60.0f * sy);
        EXPECT_FLOAT_EQ(splash.w * 0.75f, splash.h);
        EXPECT_GE(splash.x, board.panels[0].x + board.panels[0].w) << "the logo over team 1's header";
        EXPECT_LE(splash.x + splash.w, board.panels[1].x) << "the logo over team 2's header";
    }
    camera.mode = CAMERA_FIRST_PERSON;
}

TEST_F(HudIngame, MenuPromptsNeverRunIntoEachOther) {
    struct Case {
        const char* team_1;
        const char* team_2;
        uint8_t     menu;
    };
    const Case cases[] = {{"Blue Team", "Red Team", HUD_MENU_TEAM},
                          {"Blue Teams", "Green Team", HUD_MENU_TEAM},
                          {"Blue", "Green", HUD_MENU_TEAM},
                          {"Blue Team", "Red Team", HUD_MENU_WEAPON}};
    const Size sizes[] = {{800, 600}, {640, 480}, {320, 240}, {1920, 1080}, {1280, 1024}};
    hud_change(&hud_ingame);
    camera.mode = CAMERA_FIRST_PERSON;
    for (const Case& c : cases) {
        snprintf(game_state.team_1.name, sizeof(game_state.team_1.name), "%s", c.team_1);
        snprintf(game_state.team_2.name, sizeof(game_state.team_2.name), "%s", c.team_2);
        for (Size size : sizes) {
            SCOPED_TRACE(std::string(c.team_1) + " " + std::to_string(size.w) + "x" + std::to_string(size.h));
            hud_menu = c.menu;
            offscreen.create(size.w, size.h);
            const float sy = size.h / 600.0f;
            HudPrompt   p[3];
            ASSERT_EQ(3, hud_prompts_menu(sy, p));
            EXPECT_GE(p[0].x, 0.0f);
            EXPECT_LE(p[2].x + p[2].width, (float)size.w + 0.5f);
            const float space = font_text_width(" ", p[0].size);
            EXPECT_LE(p[0].x + p[0].width + space, p[1].x) << p[0].text << " | " << p[1].text;
            EXPECT_LE(p[1].x + p[1].width + space, p[2].x) << p[1].text << " | " << p[2].text;
            if (size.w >= 800) {
                EXPECT_FLOAT_EQ(18.0f * sy, p[0].size) << "full size where the row fits";
            }
            // The row stands above the health and counter digits (53 x sy tall at the bottom).
            ASSERT_NE(CAMERA_OVERVIEW, camera.mode);
            for (int i = 0; i < 3; i++)
                EXPECT_GE(p[i].y - p[i].size, 53.0f * sy + 2.0f) << p[i].text;

            // Red columns of the prompt row: three runs with wider gaps between than
            // inside (a word space). Below 640 wide the tiny glyphs' rounding makes word
            // gaps as wide as two spaces; the measured layout above covers those sizes.
            if (size.w < 640)
                continue;
            char name[64];
            snprintf(name, sizeof(name), "prompts_%s_%d", c.menu == HUD_MENU_TEAM ? "team" : "weapon",
                     (int)strlen(c.team_1));
            const auto px = draw(name, size);
            std::vector<int> columns;
            for (int x = 0; x < size.w; x++)
                if (count_pixels(px, x, (int)(p[0].y - p[0].size), x + 1, (int)p[0].y + 1, is_red) > 0)
                    columns.push_back(x);
            ASSERT_FALSE(columns.empty());
            int runs = 1;
            for (size_t i = 1; i < columns.size(); i++)
                runs += columns[i] - columns[i - 1] > (int)(2.0f * space);
            EXPECT_EQ(3, runs);
        }
    }
    hud_menu = HUD_MENU_NONE;
    offscreen.destroy();
}

TEST_F(HudIngame, JoinPlayDieAndLeave) {
    PracticeConfig config;
    config.port = 0;
    config.respawn_seconds = 5.0f;
    ASSERT_TRUE(practice_start(&config));
    server_stop = false;
    server_thread = std::thread([] { practice_run(&server_stop); });
    struct Stop {
        ~Stop() {
            offscreen.destroy();
            network_disconnect();
            server_stop = true;
            server_thread.join();
            practice_stop();
        }
    } stop_at_exit;

    // The program's wiring (the keys' cursor, palette and way out), then the game's side of
    // the network again without what the program adds above the core: no browser to fall
    // back to, no chunks to mesh (this test runs no meshing workers).
    ASSERT_TRUE(wiring_install());
    ASSERT_TRUE(game_wiring_install(nullptr));

    hud_change(&hud_ingame);
    settings.show_fps = 1;
    settings.chat_shadow = 1;
    snprintf(settings.name, sizeof(settings.name), "Deuce");

    // Loading, from a map start and chunks handed to the client's own packet dispatch (the
    // practice server's transfer is over within the connect): the bar never leaves its
    // frame, and the text shows what really arrived even when the announcement was short.
    static const struct {
        const char* name;
        uint32_t    announced;
        int         chunks;
    } LOADS[] = {{"loading", 120000, 5}, {"loading_estimate_short", 10000, 4}};
    input_keys[KEY_NETWORK_STATS] = 1;
    for (const auto& load : LOADS) {
        SCOPED_TRACE(load.name);
        uint8_t         packet[16 + 8192];
        PacketMapStart  start = {load.announced, false, 0, ""};
        network_dispatch(packet, write_PacketMapStart(&start, packet, sizeof(packet)));
        static uint8_t  bytes[8192];
        PacketMapChunk chunk = {bytes, (int)sizeof(bytes)};
        for (int i = 0; i < load.chunks; i++)
            network_dispatch(packet, write_PacketMapChunk(&chunk, packet, sizeof(packet)));
        ASSERT_TRUE(map_transfer_state()->loading);
        ASSERT_EQ(load.chunks * 8192, map_transfer_state()->received);
        for (Size s : SIZES) {
            SCOPED_TRACE(s.w);
            const auto  px = draw(load.name, s);
            const float sy = s.h / 600.0f;
            const int   left = (int)((s.w - 440 * sy) / 2), right = (int)((s.w + 440 * sy) / 2 + 1);
            const int   top = s.h / 4, bottom = (int)(s.h / 4 - 20 * sy);
            const int   filled = count_pixels(px, left, bottom, right, top, is_yellow_bar);
            EXPECT_GT(filled, 0);
            EXPECT_EQ(0, count_pixels(px, 0, 0, left - 1, s.h, is_yellow_bar));
            EXPECT_EQ(0, count_pixels(px, right + 1, 0, s.w, s.h, is_yellow_bar));
            if (load.announced < (uint32_t)map_transfer_state()->received) {
                EXPECT_GT(count_pixels(px, right - 4, bottom + 2, right - 2, top - 2, is_yellow_bar), 0);
            }
        }
    }
    input_keys[KEY_NETWORK_STATS] = 0;

    char address[64];
    snprintf(address, sizeof(address), "zel://127.0.0.1:%u", practice_port());
    ASSERT_TRUE(network_connect(address));
    hud_change(&hud_ingame);

    // The state data opens the team menu over the overview.
    ASSERT_TRUE(pump_until([] { return !map_transfer_state()->loading; }, 20.0));
    EXPECT_EQ(HUD_MENU_TEAM, hud_menu);
    EXPECT_FALSE(network_joined());
    for (Size s : SIZES) {
        const auto px = draw("team_menu", s);
        const float sy = s.h / 600.0f;
        // The red prompts sit at the bottom of the window (no digits in the overview).
        EXPECT_GT(count_pixels(px, 0, (int)(40 * sy), s.w, (int)(62 * sy), is_red), 0);
    }

    // Escape before joining asks and keeps the menu.
    tap(KEY_QUIT_GAME);
    EXPECT_TRUE(hud_keys_exit_shown());
    EXPECT_EQ(HUD_MENU_TEAM, hud_menu);
    tap(KEY_NO);
    EXPECT_FALSE(hud_keys_exit_shown());

    tap(KEY_DIGIT_1);
    EXPECT_EQ(HUD_MENU_WEAPON, hud_menu);
    for (Size s : SIZES) {
        SCOPED_TRACE(s.w);
        draw("weapon_menu", s);
        const float sy = s.h / 600.0f;
        // The cards name the guns with the figures of the weapon table, keep apart, stay
        // inside the window and above the prompts, which stay above the digits.
        HudPrompt     p[3];
        HudWeaponCard cards[3];
        ASSERT_EQ(3, hud_prompts_menu(sy, p));
        ASSERT_EQ(3, hud_prompts_weapon_cards(sy, p, cards));
        // The weapon table's figures, written out: clip, shots a second (1 / delay), block
        // damage (times the pellets).
        static const char* const WANT[3][4] = {{"Rifle", "Clip 10", "2 shots/s", "Block damage 50"},
                                               {"SMG", "Clip 30", "10 shots/s", "Block damage 34"},
                                               {"Shotgun", "Clip 6", "1 shot/s", "Block damage 20 x8"}};
        for (int i = 0; i < 3; i++) {
            EXPECT_STREQ(WANT[i][0], cards[i].name);
            for (int k = 0; k < 3; k++)
                EXPECT_STREQ(WANT[i][k + 1], cards[i].lines[k]);
            EXPECT_GE(cards[i].left, 0.0f);
            EXPECT_LE(cards[i].left + cards[i].width, (float)s.w);
            EXPECT_GT(cards[i].top - cards[i].height, p[i].y);
            if (i > 0) {
                EXPECT_LT(cards[i - 1].left + cards[i - 1].width, cards[i].left);
            }
        }
        EXPECT_STREQ("", hud_prompts_weapon_note());  // not joined yet: nobody respawns

        // The three spinning guns: what the menu adds to a frame with the 2-D layer hidden
        // is three separate runs of columns, one round each column of the menu.
        input_keys[KEY_HIDE_HUD] = 1;
        const auto with = draw("weapon_models", s);
        hud_menu = HUD_MENU_NONE;
        const auto without = draw("weapon_models_none", s);
        hud_menu = HUD_MENU_WEAPON;
        input_keys[KEY_HIDE_HUD] = 0;
        std::vector<int> columns;
        for (int x = 0; x < s.w; x++) {
            bool differs = false;
            for (int y = 0; y < s.h && !differs; y++) {
                const size_t k = 4 * ((size_t)y * s.w + x);
                differs = with[k] != without[k] || with[k + 1] != without[k + 1] || with[k + 2] != without[k + 2];
            }
            if (differs)
                columns.push_back(x);
        }
        ASSERT_FALSE(columns.empty());
        std::vector<int> starts = {columns[0]};
        for (size_t i = 1; i < columns.size(); i++)
            if (columns[i] - columns[i - 1] > 8)
                starts.push_back(columns[i]);
        EXPECT_EQ(3u, starts.size());
        OverlayWeaponSlot slots[3];
        overlay_weapon_layout(s.w, s.h, slots);
        for (int i = 1; i < 3; i++)
            EXPECT_LT(slots[i].sweep, slots[i].x - slots[i - 1].x);
    }
    tap(KEY_DIGIT_1);
    EXPECT_EQ(HUD_MENU_NONE, hud_menu);
    ASSERT_TRUE(pump_until([] { return network_joined(); }, 10.0));
    EXPECT_EQ(CAMERA_FIRST_PERSON, camera.mode);
    EXPECT_EQ(TEAM_1, players[local_player_id].team);
    PracticePlayerView view;
    ASSERT_TRUE(practice_player(local_player_id, &view));
    EXPECT_TRUE(view.joined);
    EXPECT_STREQ("Deuce", view.name);

    // Joined, the weapon menu says what a change costs.
    tap(KEY_CHANGE_WEAPON);
    EXPECT_EQ(HUD_MENU_WEAPON, hud_menu);
    EXPECT_STREQ("Changing weapon respawns you", hud_prompts_weapon_note());
    chat_push("a line the cards would cover", CHAT_COLOR_WHITE);
    for (Size s : SIZES) {
        SCOPED_TRACE(s.w);
        const auto  px = draw("weapon_menu_joined", s);
        const float sy = s.h / 600.0f;
        // The closed chat's rows give their room to the cards while the menu is open.
        const HudChatLayout chat = hud_chat_layout(sy, 0, false);
        EXPECT_EQ(0, count_pixels(px, (int)chat.x, (int)(chat.foot), (int)(chat.x + 100.0f * sy), (int)chat.base, is_white));
        HudPrompt     p[3];
        HudWeaponCard cards[3];
        ASSERT_EQ(3, hud_prompts_menu(sy, p));
        ASSERT_EQ(3, hud_prompts_weapon_cards(sy, p, cards));
        for (const HudWeaponCard& c : cards) {
            // The gun's name in yellow across the card's top, its figures in white under it.
            const int name_foot = (int)(c.top - 33.0f * sy);
            EXPECT_GT(count_pixels(px, (int)c.left, name_foot, (int)(c.left + c.width), (int)c.top, is_yellow_text), 20)
                << c.name;
            EXPECT_GT(count_pixels(px, (int)c.left, (int)(c.top - c.height), (int)(c.left + c.width), name_foot, is_white), 20)
                << c.name;
        }
        // The note over the cards, in white, in the middle.
        EXPECT_GT(count_pixels(px, s.w / 4, (int)cards[0].top, 3 * s.w / 4, (int)(cards[0].top + 40.0f * sy), is_white), 20);
    }
    hud_menu = HUD_MENU_NONE;

    // The first-person panel with every tool.
    static const struct {
        int         key;
        const char* name;
    } TOOLS[] = {{KEY_TOOL_SPADE, "spade"}, {KEY_TOOL_BLOCK, "block"}, {KEY_TOOL_GUN, "gun"}, {KEY_TOOL_GRENADE, "grenade"}};
    for (const auto& t : TOOLS) {
        tap(t.key);
        pump_until([] { return false; }, 0.05);
        for (Size s : SIZES) {
            const std::string name = std::string("first_person_") + t.name;
            const auto        px = draw(name.c_str(), s);
            const float       sy = s.h / 600.0f;
            // The yellow counter at the bottom right.
            EXPECT_GT(count_pixels(px, s.w / 2 + (int)(40 * sy), 0, s.w, (int)(60 * sy),
                                   [](const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] < 60; }),
                      0)
                << t.name;
        }
    }
    // Only the scope picture of the weapon shown has been loaded.
    Texture* const scopes[3] = {&texture_gun_semi, &texture_gun_smg, &texture_gun_shotgun};
    const int      weapon = players[local_player_id].weapon;
    ASSERT_LT(weapon, 3);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(scopes[i]->name != 0, i == weapon) << i;
    // Aiming down the sights with the rifle.
    tap(KEY_TOOL_GUN);
    players[local_player_id].buttons |= BUTTON_SECONDARY;
    for (Size s : SIZES) {
        SCOPED_TRACE(s.w);
        const auto px = draw("sights", s);
        // The rifle's scope picture over the window: its dark surround in the corners and,
        // where the window is wider than the picture, its edge column filling both sides;
        // through the lens the world shows.
        const int c = 20;
        EXPECT_EQ(c * c, count_pixels(px, 0, 0, c, c, is_dark));
        EXPECT_EQ(c * c, count_pixels(px, s.w - c, s.h - c, s.w, s.h, is_dark));
        const int side = (s.w - s.h * 4 / 3) / 2 - 2;
        if (side > 0) {  // between the counters below and the small map's sector name above
            EXPECT_EQ(side * (s.h / 4), count_pixels(px, 0, s.h / 4, side, s.h / 2, is_dark));
            EXPECT_EQ(side * (s.h / 4), count_pixels(px, s.w - side, s.h / 4, s.w, s.h / 2, is_dark));
        }
        const int lx = s.w / 2 + s.h / 10, ly = s.h / 2 + s.h / 10;
        EXPECT_LT(count_pixels(px, lx, ly, lx + c, ly + c, is_dark), c * c / 10);
    }
    players[local_player_id].buttons &= ~BUTTON_SECONDARY;

    // A hit the player reported: four strokes around the crosshair for a moment, red for the
    // head and white for the body, then gone.
    static const struct {
        uint8_t     part;
        float       ago;
        const char* name;
        bool (*colour)(const uint8_t*);
    } MARKERS[] = {{HIT_HEAD, 0.0f, "hit_marker_head", is_red},
                   {HIT_TORSO, 0.1f, "hit_marker_body", is_white},
                   {HIT_TORSO, HUD_HIT_MARKER_SECONDS + 0.1f, "hit_marker_gone", nullptr}};
    for (const auto& m : MARKERS) {
        for (Size s : SIZES) {
            SCOPED_TRACE(std::string(m.name) + " " + std::to_string(s.w));
            local_player.hit_part = m.part;
            local_player.hit_time = clock_now() - m.ago;
            const auto  px = draw(m.name, s);
            const float sy = s.h / 600.0f;
            float       at[4][2];
            hud_first_person_hit_marker_at(sy, (float)s.w, (float)s.h, at);
            for (const auto& a : at) {
                const int x = (int)a[0], y = (int)a[1];
                const int n = count_pixels(px, x - 2, y - 2, x + 3, y + 3, m.colour ? m.colour : is_red) +
                              (m.colour ? 0 : count_pixels(px, x - 2, y - 2, x + 3, y + 3, is_white));
                if (m.colour)
                    EXPECT_GT(n, 4) << a[0] << "," << a[1];
                else
                    EXPECT_EQ(0, n) << a[0] << "," << a[1];
            }
        }
    }
    local_player.hit_time = -1000.0f;

    // Each crosshair style in its colour at the centre, over a dark outline.
    const Settings before_crosshair = settings;
    static const struct {
        int32_t     style, colour;
        const char* name;
    } CROSSHAIRS[] = {{CROSSHAIR_CROSS, 4, "crosshair_cross"}, {CROSSHAIR_DOT, 2, "crosshair_dot"},
                      {CROSSHAIR_CIRCLE, 3, "crosshair_circle"}};
    for (const auto& c : CROSSHAIRS) {
        settings.crosshair_style = c.style;
        settings.crosshair_colour = c.colour;
        settings.crosshair_size = 24;
        settings.crosshair_gap = 4;
        const uint32_t want = config_named_colour(c.colour)->packed;
        for (Size s : SIZES) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(s.w));
            const auto px = draw(c.name, s);
            auto       at = [&](int x, int y) { return &px[4 * ((size_t)y * s.w + x)]; };
            auto       is_colour = [&](int x, int y) {
                const uint8_t* p = at(x, y);
                return abs(p[0] - (int)(want & 255)) < 40 && abs(p[1] - (int)((want >> 8) & 255)) < 40 &&
                       abs(p[2] - (int)((want >> 16) & 255)) < 40;
            };
            auto is_dark = [&](int x, int y) { return at(x, y)[0] + at(x, y)[1] + at(x, y)[2] < 90; };
            const int cx = s.w / 2, cy = s.h / 2;
            if (c.style == CROSSHAIR_CROSS) {
                HudBar bars[4];
                ASSERT_EQ(4, hud_first_person_crosshair_bars(c.style, 24, 4, (float)cx, (float)cy, bars));
                EXPECT_FALSE(is_colour(cx, cy));        // the gap
                EXPECT_TRUE(is_colour(cx + 6, cy));     // right arm
                EXPECT_TRUE(is_colour(cx - 7, cy));     // left arm
                EXPECT_TRUE(is_colour(cx, cy + 6));     // top arm
                EXPECT_TRUE(is_dark(cx + 12, cy));      // outline past the right arm's end
                EXPECT_TRUE(is_dark(cx - 13, cy));
                EXPECT_TRUE(is_dark(cx + 6, cy + 2));   // outline above the arm (2 pixels thick)
            } else if (c.style == CROSSHAIR_DOT) {
                EXPECT_TRUE(is_colour(cx, cy));
                EXPECT_TRUE(is_colour(cx - 3, cy - 3));
                EXPECT_TRUE(is_dark(cx + 3, cy));  // outline right of the 6 pixel dot
                EXPECT_FALSE(is_colour(cx + 8, cy));
            } else {
                EXPECT_TRUE(is_colour(cx, cy));           // centre dot
                EXPECT_TRUE(is_colour(cx + 12, cy));      // the ring, radius 12
                EXPECT_TRUE(is_colour(cx, cy + 12));
                EXPECT_TRUE(is_colour(cx - 12, cy - 1));
                EXPECT_FALSE(is_colour(cx + 6, cy));      // open between dot and ring
                EXPECT_TRUE(is_dark(cx + 14, cy));
            }
        }
    }
    // The classic image is still one choice: no outline colour of the new styles.
    settings.crosshair_style = CROSSHAIR_IMAGE;
    for (Size s : SIZES)
        draw("crosshair_image", s);
    settings = before_crosshair;

    // Scoreboard and big map.
    // Two more rows (one dead) and a spectator, and the local player carrying the intel.
    const struct {
        int         id;
        uint8_t     team, alive;
        int32_t     score;
        const char* name;
    } EXTRA[] = {{20, TEAM_2, 1, 3, "Mira"}, {21, TEAM_1, 0, 5, "Oskar_the_sixteen"}, {22, TEAM_SPECTATOR, 1, 0, "Watcher"}};
    for (const auto& e : EXTRA) {
        players[e.id].connected = 1;
        players[e.id].alive = e.alive;
        players[e.id].team = e.team;
        players[e.id].score = e.score;
        game_state_copy_name(players[e.id].name, e.name, strlen(e.name));
    }
    const CtfStateWire ctf_before = game_state.ctf;
    game_state.ctf.carried |= INTEL_TEAM_2_HELD;
    game_state.ctf.team_2_intel.carrier_id = local_player_id;
    const Settings before_scores = settings;
    for (Size s : SIZES) {
        SCOPED_TRACE(s.w);
        const float sy = s.h / 600.0f;
        input_keys[KEY_SCORE] = 0;
        const auto without = draw("scoreboard_off", s);
        input_keys[KEY_SCORE] = 1;
        const auto with = draw("scoreboard", s);
        auto sum = [&](const std::vector<uint8_t>& f, int x, int y) {
            const uint8_t* p = &f[4 * ((size_t)y * s.w + x)];
            return p[0] + p[1] + p[2];
        };
        static HudScoreRow rows[PLAYERS_MAX];
        const int          count = hud_scoreboard_rows(rows);
        HudScoreLayout     layout;
        ASSERT_EQ(3, hud_scoreboard_layout(sy, rows, count, &layout));  // two teams and the spectator
        EXPECT_GE(layout.row_size, 12.0f);
        // Behind each team's column the ground shows through, darker: away from text, most
        // lit pixels of the frame without the board lose about half their light.
        for (int k = 0; k < 2; k++) {
            const HudBar& b = layout.panels[k];
            EXPECT_GE(b.x, 0.0f);
            EXPECT_LE(b.x + b.w, (float)s.w);
            int lit = 0, darker = 0;
            for (int y = (int)(b.y - b.h) + 1; y < (int)b.y - 1; y++)
                for (int x = (int)b.x + 1; x < (int)(b.x + b.w) - 1; x++) {
                    if (x >= (int)layout.clear_left - 1 && y >= (int)layout.clear_bottom - 1)
                        continue;  // the small map's corner
                    const int before = sum(without, x, y), after = sum(with, x, y);
                    if (before < 60)
                        continue;
                    lit++;
                    darker += after < before * 0.7f && after > before * 0.2f;
                }
            EXPECT_GT(lit, 100);
            EXPECT_GT(darker, lit * 6 / 10) << "panel " << k;
        }
        // The local player's row has a yellow bar across its panel, the other rows none.
        const HudBar& panel = layout.panels[0];
        auto yellowness = [&](int row) {
            const int top = (int)(layout.rows_top - layout.row_size * (float)row);
            long      total = 0, n = 0;
            for (int y = top - (int)layout.row_size + 1; y < top - 1; y++)
                for (int x = (int)panel.x + 2; x < (int)panel.x + 20; x++) {  // left of every name
                    const uint8_t* p = &with[4 * ((size_t)y * s.w + x)];
                    total += (p[0] + p[1]) / 2 - p[2];
                    n++;
                }
            return n ? total / n : 0;
        };
        int local_row = -1, other_row = -1;
        for (int k = 0; k < count; k++)
            if (rows[k].column == 0)
                (rows[k].id == local_player_id ? local_row : other_row) = rows[k].row;
        ASSERT_GE(local_row, 0);
        ASSERT_GE(other_row, 0);
        EXPECT_GT(yellowness(local_row), yellowness(other_row) + 20);

        // The team name and score in the colour shown for the team: custom magenta for
        // team 1 appears in its header and nowhere in the server's colours.
        auto magenta_in_header = [&](const std::vector<uint8_t>& f) {
            return count_pixels(f, 0, (int)(440 * sy), s.w / 2, (int)(515 * sy),
                                [](const uint8_t* p) { return p[0] > 200 && p[1] < 60 && p[2] > 200; });
        };
        EXPECT_EQ(0, magenta_in_header(with));
        settings.team_colours = TEAM_COLOURS_CUSTOM;
        settings.team_1_colour = 4;  // magenta
        const auto custom = draw("scoreboard_custom_colours", s);
        EXPECT_GT(magenta_in_header(custom), 20);
        settings.team_colours = TEAM_COLOURS_COLOUR_BLIND;
        const auto blind = draw("scoreboard_colour_blind", s);
        // Blue (0, 114, 178) for team 1 and orange (230, 159, 0) for team 2, each in its
        // own header only.
        const int header_y0 = (int)(440 * sy), header_y1 = (int)(515 * sy);
        auto      in_header = [&](int x0, int x1, uint32_t c) {
            return count_pixels(blind, x0, header_y0, x1, header_y1, near_colour(c, 20));
        };
        const int map_left = (int)(layout.clear_left - 7.0f * sy);  // the small map and its symbols
        EXPECT_GT(in_header(0, s.w / 2, 0xB27200), 20);
        EXPECT_GT(in_header(s.w / 2, map_left, 0x009FE6), 20);
        EXPECT_EQ(0, in_header(0, s.w / 2, 0x009FE6));
        EXPECT_EQ(0, in_header(s.w / 2, map_left, 0xB27200));
        settings = before_scores;
    }
    // A full server: 16 on each team still fits the window, with rows of at least 12 pixels.
    bool filled[PLAYERS_MAX] = {};
    int  connected = 0;
    for (int id = 0; id < PLAYERS_MAX; id++)
        connected += players[id].connected;
    for (int id = 0; id < PLAYERS_MAX && connected < 32; id++)
        if (!players[id].connected) {
            connected++;
            filled[id] = true;
            players[id].connected = 1;
            players[id].alive = 1;
            players[id].team = id % 2 ? TEAM_2 : TEAM_1;
            players[id].score = id;
            game_state_copy_name(players[id].name, "Player_name_15c", 15);
        }
    for (Size s : SIZES) {
        draw("scoreboard_full", s);
        static HudScoreRow rows[PLAYERS_MAX];
        const int          count = hud_scoreboard_rows(rows);
        HudScoreLayout     layout;
        hud_scoreboard_layout(s.h / 600.0f, rows, count, &layout);
        EXPECT_GE(layout.row_size, 12.0f);
        int most = 0;
        for (int k = 0; k < count; k++)
            most = std::max(most, rows[k].row + 1);
        EXPECT_GE(layout.rows_fit, most);  // nobody left out
        for (int k = 0; k < layout.panel_count; k++)
            EXPECT_GE(layout.panels[k].y - layout.panels[k].h, 0.0f);
    }
    for (int id = 0; id < PLAYERS_MAX; id++)
        if (filled[id])
            players[id].connected = 0;
    input_keys[KEY_SCORE] = 0;
    game_state.ctf = ctf_before;
    for (const auto& e : EXTRA)
        players[e.id].connected = 0;
    input_keys[KEY_MAP] = 1;
    ASSERT_EQ(GAMEMODE_CTF, game_state.mode);
    for (Size s : SIZES) {
        SCOPED_TRACE(s.w);
        const auto  px = draw("big_map", s);
        const float sy = s.h / 600.0f, x0 = (s.w - 513.0f * sy) / 2.0f, y0 = 556.5f * sy;
        // Each team's base: a square in its colour dimmed to 0.94 under the white cross, at
        // the base's map position; each intel in the team's colour at its own.
        for (uint8_t t = 0; t < 2; t++) {
            const MapPoint base = game_state_base_position(game_state.ctf, t);
            const MapPoint intel = game_state_intel_position(t == 0 ? game_state.ctf.team_1_intel : game_state.ctf.team_2_intel);
            const uint32_t c = game_state_team_display_color(t);
            const uint32_t dimmed = (uint32_t)((c & 255) * 0.94f) | (uint32_t)(((c >> 8) & 255) * 0.94f) << 8 |
                                    (uint32_t)(((c >> 16) & 255) * 0.94f) << 16;
            const int half = (int)(6.0f * sy) - 1;
            auto      around = [&](MapPoint m, uint32_t colour) {
                const int x = (int)(x0 + m.x * sy), y = (int)(y0 - m.y * sy);
                return count_pixels(px, x - half, y - half, x + half, y + half, near_colour(colour, 12));
            };
            ASSERT_TRUE(base.x > 0.0f || base.y > 0.0f);
            EXPECT_GT(around(base, dimmed), 4) << "base of team " << (int)t;
            EXPECT_GT(around(intel, c), 4) << "intel of team " << (int)t;
        }
    }
    input_keys[KEY_MAP] = 0;

    // Chat with a few lines, a kill in the feed and the line being typed.
    chat_push("Deuce joined the Blue team", 0x0000FF);
    chat_push("Deuce (Blue): anyone on the hill?", game_state_team_color(TEAM_1));
    chat_push("a line with\na newline and \x01 control bytes", CHAT_COLOR_WHITE);
    kill_feed_push("Deuce killed Deuce", CHAT_COLOR_RED);
    // A whole line of every byte a server might send, no zero before the end of the line.
    char every[CHAT_LINE_SIZE];
    for (int i = 0; i < CHAT_LINE_SIZE - 1; i++)
        every[i] = (char)(1 + i % 255);
    every[CHAT_LINE_SIZE - 1] = 0;
    kill_feed_push(every, CHAT_COLOR_WHITE);
    tap(KEY_CHAT_GLOBAL);
    for (const char* c = "gl hf"; *c; c++)
        chat_type_char((unsigned char)*c);
    for (Size s : SIZES) {
        SCOPED_TRACE(s.w);
        const auto          px = draw("chat", s);
        const float         sy = s.h / 600.0f;
        const HudChatLayout closed = hud_chat_layout(sy, 0, false);
        // The prompt and the typed line in white above the rows, inside the room left of the
        // small map's column; the kill feed's line of every byte wraps there too.
        const int right = (int)(closed.x + hud_chat_row_width(sy));
        EXPECT_GT(count_pixels(px, (int)closed.x, (int)closed.base, (int)(closed.x + 60.0f * sy), s.h / 2, is_white), 20);
        EXPECT_EQ(0, count_pixels(px, right + 2, 0, s.w - (int)(150.0f * sy), s.h, is_white));
    }
    hud_ingame.keyboard(KEY_QUIT_GAME, LibraryKeyAction::RELEASE, 0, 0);  // closes the chat line
    EXPECT_EQ(CHAT_CLOSED, chat_mode);

    // A death: the kill packet as the server sends it, then the countdown once the death
    // camera has settled into third person.
    const PacketKill kill = {local_player_id, local_player_id, KillType::WEAPON, 5};
    uint8_t          packet[8];
    const int        n = write_PacketKill(&kill, packet, sizeof(packet));
    network_dispatch(packet, n);
    EXPECT_EQ(0, players[local_player_id].alive);
    EXPECT_EQ(255, countdown_last_second);
    EXPECT_STREQ("You killed yourself (Rifle)", local_player.death_text);
    camera.mode = CAMERA_THIRD_PERSON;
    camera.follow_id = local_player_id;
    float last_frame_from = 0.0f;
    for (Size s : SIZES) {
        last_frame_from = clock_now();
        gameplay_countdown_step(last_frame_from);  // the game step counts, the drawing shows
        const auto  px = draw("death", s);
        const float sy = s.h / 600.0f;
        EXPECT_GT(count_pixels(px, 0, 0, s.w, (int)(60 * sy), is_red), 0);  // INSERT COIN
        // Who killed the player and with what, in white above the middle.
        const int top = (int)(s.h / 2 + 110 * sy);
        EXPECT_GT(count_pixels(px, s.w / 4, top - (int)(18 * sy), 3 * s.w / 4, top, is_white), 30);
    }
    // 5 s minus the time the frames took, in whole seconds as the last frame counted them
    // (4 unless the machine is slow).
    const float since_death = clock_now() - local_player.death_time;
    EXPECT_GE(countdown_last_second, (int)(5.0f - since_death));
    EXPECT_LE(countdown_last_second, (int)(5.0f - (last_frame_from - local_player.death_time)));

    // The exit question.
    camera.mode = CAMERA_FIRST_PERSON;
    players[local_player_id].alive = 1;
    tap(KEY_QUIT_GAME);
    EXPECT_TRUE(hud_keys_exit_shown());
    for (Size s : SIZES) {
        const auto px = draw("exit_question", s);
        EXPECT_GT(count_pixels(px, 0, s.h / 2, s.w, s.h * 3 / 4, is_red), 0);
    }

    // Hidden HUD: nothing at all, not even the frame statistics.
    input_keys[KEY_HIDE_HUD] = 1;
    for (Size s : SIZES) {
        const auto px = draw("hidden", s);
        const uint8_t r = px[0], g = px[1], b = px[2];
        EXPECT_EQ(0, count_pixels(px, 0, 0, s.w, s.h, [&](const uint8_t* p) { return p[0] != r || p[1] != g || p[2] != b; }));
    }
    input_keys[KEY_HIDE_HUD] = 0;

    // Y leaves for the server browser.
    tap(KEY_YES);
    EXPECT_EQ(&hud_serverlist, hud_current);

}
