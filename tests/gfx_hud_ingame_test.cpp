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
#include "game/handlers.h"
#include "ui/hud.h"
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

// An offscreen colour and depth buffer of the size being tested.
struct Offscreen {
    GLuint fbo = 0, colour = 0, depth = 0;
    int    width = 0, height = 0;
    void   create(int w, int h) {
        destroy();
        width = w;
        height = h;
        glGenFramebuffers(1, &fbo);
        glGenRenderbuffers(1, &colour);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, colour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        ASSERT_EQ((GLenum)GL_FRAMEBUFFER_COMPLETE, glCheckFramebufferStatus(GL_FRAMEBUFFER));
        glViewport(0, 0, w, h);
        settings.xres = w;
        settings.yres = h;
        font_cache_clear();
    }
    void destroy() {
        if (!fbo)
            return;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        glDeleteRenderbuffers(1, &colour);
        glDeleteRenderbuffers(1, &depth);
        fbo = 0;
    }
};

Offscreen offscreen;

struct Size {
    int w, h;
};
const Size SIZES[] = {{800, 600}, {1920, 1080}};

// Every pixel of the current frame, bottom row first.
std::vector<uint8_t> read_frame() {
    std::vector<uint8_t> rgba((size_t)offscreen.width * offscreen.height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, offscreen.width, offscreen.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return rgba;
}

// Pixels in the rectangle (window pixels, origin bottom left) that satisfy pred.
template <typename F> int count_pixels(const std::vector<uint8_t>& rgba, int x0, int y0, int x1, int y1, F pred) {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(offscreen.height, y1); y++)
        for (int x = std::max(0, x0); x < std::min(offscreen.width, x1); x++)
            n += pred(&rgba[4 * ((size_t)y * offscreen.width + x)]);
    return n;
}

bool is_red(const uint8_t* p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; }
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

TEST(HudIngameText, CountdownAnnouncesEachLastNumberOnce) {
    local_player.death_time = 100.0f;
    local_player.respawn_seconds = 5;
    countdown_last_second = 255;  // as the kill leaves it
    std::vector<int> shown, beeps;
    for (int step = 0; step <= 60; step++) {
        int       beep = 0;
        const int n = hud_prompts_countdown(100.0f + step * 0.1f, &beep);
        if (n < 0)
            break;
        if (shown.empty() || shown.back() != n)
            shown.push_back(n);
        if (beep >= 0)
            beeps.push_back(beep);
    }
    EXPECT_EQ((std::vector<int>{5, 4, 3, 2, 1, 0}), shown);
    EXPECT_EQ((std::vector<int>{SOUND_BEEP2, SOUND_BEEP2, SOUND_BEEP1, SOUND_BEEP2}), beeps);
    int beep = 0;
    EXPECT_EQ(-1, hud_prompts_countdown(105.5f, &beep));  // over
    EXPECT_EQ(-1, beep);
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
        const char* const names[3] = {"Rifle", "SMG", "Shotgun"};
        for (int i = 0; i < 3; i++) {
            EXPECT_STREQ(names[i], cards[i].name);
            char clip[32], rate[32];
            snprintf(clip, sizeof(clip), "Clip %i", weapon_clip_size((uint8_t)i));
            snprintf(rate, sizeof(rate), "%g shots/s", 1.0f / weapon_info((uint8_t)i)->delay);
            EXPECT_STREQ(clip, cards[i].lines[0]);
            EXPECT_STREQ(rate, cards[i].lines[1]);
            EXPECT_NE(nullptr, strstr(cards[i].lines[2], std::to_string(weapon_info((uint8_t)i)->block_damage).c_str()));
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
    for (Size s : SIZES)
        draw("weapon_menu_joined", s);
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
    for (Size s : SIZES)
        draw("sights", s);
    players[local_player_id].buttons &= ~BUTTON_SECONDARY;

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
        draw("scoreboard_colour_blind", s);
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
    for (Size s : SIZES)
        draw("big_map", s);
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
    for (Size s : SIZES)
        draw("chat", s);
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
    camera.mode = CAMERA_THIRD_PERSON;
    camera.follow_id = local_player_id;
    float last_frame_from = 0.0f;
    for (Size s : SIZES) {
        last_frame_from = clock_now();
        const auto  px = draw("death", s);
        const float sy = s.h / 600.0f;
        EXPECT_GT(count_pixels(px, 0, 0, s.w, (int)(60 * sy), is_red), 0);  // INSERT COIN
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
