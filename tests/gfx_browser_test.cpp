// The server browser, settings and controls screens drawn for real under Xvfb: a dozen
// servers and two news items from Python's http.server on 127.0.0.1, sorted and filtered
// through the screen's own widgets, the settings with every kind of control, and the
// controls screen rebinding a key by click and key press. Each step saves a screenshot
// (build/screens/) for a person to look at.
#include "gfx_fixture.h"
#include "test_support.h"

#include "mesh/chunk.h"
#include "base/config.h"
#include "game/demo_playback.h"
#include "net/demo.h"
#include "net/wire.h"
#include "render/font.h"
#include "world/map.h"
#include "net/map_transfer.h"
#include "app/frame.h"
#include "ui/hud.h"
#include "ui/hud_serverlist.h"
#include "base/menu.h"
#include "net/network.h"
#include "net/ping.h"
#include "net/serverlist.h"
#include "render/texture.h"
#include "ui/ui.h"
#include "app/wiring.h"

#include <lodepng.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

// A w x h PNG: a diagonal gradient of the two colours.
std::string gradient_png(unsigned w, unsigned h, const uint8_t a[3], const uint8_t b[3]) {
    std::vector<unsigned char> rgba(w * h * 4);
    for (unsigned y = 0; y < h; y++)
        for (unsigned x = 0; x < w; x++) {
            float t = (float)(x + y) / (float)(w + h);
            for (int c = 0; c < 3; c++)
                rgba[(y * w + x) * 4 + c] = (unsigned char)(a[c] + (b[c] - a[c]) * t);
            rgba[(y * w + x) * 4 + 3] = 255;
        }
    std::vector<unsigned char> png;
    lodepng::encode(png, rgba, w, h);
    return test_base64(png);
}

// An offscreen framebuffer large enough for 1920 x 1080 (the test window is small).
struct Offscreen {
    GLuint fbo = 0, colour = 0, depth = 0;
    void create(int w, int h) {
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glGenRenderbuffers(1, &colour);
        glBindRenderbuffer(GL_RENDERBUFFER, colour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    }
};

TestHttpServer http_server;
Offscreen    offscreen;
fs::path     scratch, old_dir;

// Twelve servers; five of them mention "ctf" in their name, map or mode.
const char* SERVERS[12][6] = {
    // name, map, mode, identifier, country, players "cur/max"
    {"Bravo base ctf", "hallway", "ctf", "zel://127.0.0.1:40001", "DE", "5/12"},
    {"Alpha Arena", "island", "tc", "zel://127.0.0.1:40002", "US", "12/12"},
    {"Charlie's Castle", "castle", "ctf", "zel://127.0.0.1:40003", "GB", "0/16"},
    {"Delta Dunes", "desert", "tc", "zel://127.0.0.1:40004", "FR", "8/32"},
    {"Echo Express", "ctf_city", "arena", "zel://127.0.0.1:40005", "JP", "3/10"},
    {"Foxtrot Forest", "forest", "tc", "zel://127.0.0.1:40006", "SE", "1/8"},
    {"Golf Gardens", "garden", "babel", "zel://127.0.0.1:40007", "AU", "2/20"},
    {"Hotel Heights", "towers", "ctf", "zel://127.0.0.1:40008", "CA", "20/24"},
    {"India Inlet", "harbour", "tdm", "zel://127.0.0.1:40009", "BR", "0/12"},
    {"Juliet Junction", "rails", "tc", "zel://127.0.0.1:40010", "ZZ", "6/16"},
    {"Kilo ctf practice", "training", "push", "zel://127.0.0.1:40011", "NL", "4/8"},
    {"Lima Lagoon", "lagoon", "tc", "zel://127.0.0.1:40012", "IT", "-1/12"},
};

void write_documents(const fs::path& root) {
    std::string list = "\xEF\xBB\xBF[";
    for (int i = 0; i < 12; i++) {
        int cur = 0, max = 0;
        sscanf(SERVERS[i][5], "%d/%d", &cur, &max);
        list += std::string(i ? "," : "") + "{\"name\":\"" + SERVERS[i][0] + "\",\"map\":\"" + SERVERS[i][1] +
                "\",\"game_mode\":\"" + SERVERS[i][2] + "\",\"identifier\":\"" + SERVERS[i][3] +
                "\",\"country\":\"" + SERVERS[i][4] + "\",\"players_current\":" + std::to_string(cur) +
                ",\"players_max\":" + std::to_string(max) + "}";
    }
    list += "]";
    std::ofstream(root / "serverlist.json", std::ios::binary) << list;
    fs::create_directories(root / "qx" / "version");
    fs::create_directories(root / "qx" / "news");
    std::ofstream(root / "qx" / "version" / "index.html", std::ios::binary) << "v0.1.5";
    const uint8_t blue[3] = {20, 60, 200}, gold[3] = {250, 200, 40}, green[3] = {30, 160, 60}, dark[3] = {10, 30, 10};
    std::string news = "[{\"caption\":\"Tournament this weekend\",\"url\":\"https://example.invalid/t\","
                       "\"tilesize\":2.0,\"color\":65535,\"image\":\"" + gradient_png(128, 64, blue, gold) +
                       "\"},{\"caption\":\"Join the practice server\",\"url\":\"zel://127.0.0.1:40011\","
                       "\"tilesize\":1.0,\"color\":16777215,\"image\":\"" + gradient_png(64, 64, green, dark) + "\"}]";
    std::ofstream(root / "qx" / "news" / "index.html", std::ios::binary) << news;
}

void render(int frames) {
    for (int i = 0; i < frames; i++) {
        glViewport(0, 0, settings.xres, settings.yres);
        frame_display();
        glFinish();
    }
}

void set_size(int w, int h) {
    settings.xres = w;
    settings.yres = h;
}

void shot(const char* name) {
    fs::path dir = fs::path(TEST_RUN_DIR) / ".." / "screens";
    fs::create_directories(dir);
    ASSERT_TRUE(window_write_screenshot((dir / name).string().c_str(), settings.xres, settings.yres));
}

UiInput* ui_input() { return &hud_current->ui_context->input; }

void click(int x, int y) {
    ui_input_mouse_button(ui_input(), MOUSE_LEFT, InputAction::PRESS, x, y);
    render(1);
    ui_input_mouse_button(ui_input(), MOUSE_LEFT, InputAction::RELEASE, x, y);
    render(1);
}

// Counts pixels of the window region (origin bottom left) matching pred.
template <typename F> int count_pixels(int x, int y, int w, int h, F pred) {
    std::vector<uint8_t> px((size_t)w * h * 4);
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    int n = 0;
    for (size_t i = 0; i < px.size(); i += 4)
        n += pred(px[i], px[i + 1], px[i + 2]) ? 1 : 0;
    return n;
}

// Where the screens' widgets are at 800 x 600 (UI coordinates, y down), from the layout:
// the window "Main" spans x 100..700, its tab row ends at y 25 and a panel begins below.
constexpr int BROWSER_ADDRESS_X = 300, BROWSER_ADDRESS_Y = 223;
constexpr int BROWSER_NAME_X = 290, BROWSER_HEADER_Y = 257;
constexpr int BROWSER_DEMOS_X = 300, BROWSER_DEMOS_Y = 247, BROWSER_ROW_H = 23;  // with demos in demos/
constexpr int FIRST_HEADER_X = 400, FIRST_HEADER_Y = 44;
constexpr int TAB_Y = 15, TAB_SETTINGS_X = 260, TAB_CONTROLS_X = 375;
constexpr int SETTINGS_NAME_BOX_X = 566, SETTINGS_HELP_X = 670, SETTINGS_NAME_Y = 68, SETTINGS_CHECK_X = 491;
constexpr int SETTINGS_CHAT_SHADOW_Y = 284, SETTINGS_INVERT_Y = 476;
constexpr int SETTINGS_APPLY_X = 168, SETTINGS_APPLY_Y = 524;
constexpr int CONTROLS_KEY_X = 566, CONTROLS_RESET_X = 495, CONTROLS_FIRST_ROW_Y = 68;

// Types text into the browser's address box and presses Enter.
void enter_address(const char* text) {
    click(BROWSER_ADDRESS_X, BROWSER_ADDRESS_Y);
    ui_input_append_text(ui_input(), text);
    render(1);
    ui_input()->key_pressed |= UI_KEY_RETURN;
    render(1);
}

// Opens the browser and renders until its news are back: the rows below them sit where the
// constants say only then.
bool open_browser() {
    hud_change(&hud_serverlist);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        render(1);
        if (serverlist_screen.news_loaded && !serverlist_screen.request_version)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

bool is_yellow(uint8_t r, uint8_t g, uint8_t b) { return r > 200 && g > 200 && b < 60; }

// A ping result as the pinger reports it.
void measured(const char* identifier, float seconds) {
    PingReport report;
    report.identifier = identifier;
    report.seconds = seconds;
    serverlist_ping_report(&report);
}

class Screens : public GfxWindow {
  public:
    void SetUp() override {
        GfxWindow::SetUp();
        old_dir = fs::current_path();
        scratch = fs::temp_directory_path() / ("tolvane_browser_" + std::to_string(getpid()));
        fs::remove_all(scratch);
        fs::create_directories(scratch / "www");
        for (const char* d : {"png", "fonts"})
            fs::create_directory_symlink(fs::path(TEST_RUN_DIR) / d, scratch / d);
        std::ofstream(scratch / "config.ini") << "[client]\nname = tester\n";
        fs::current_path(scratch);
        config_defaults(&settings);
        config_reload();
        write_documents(scratch / "www");
        http_server.start(scratch / "www");
        ASSERT_GT(http_server.port, 0);
        snprintf(settings.serverlist_host, sizeof(settings.serverlist_host), "127.0.0.1");
        snprintf(settings.news_host, sizeof(settings.news_host), "127.0.0.1");
        settings.serverlist_port = settings.news_port = http_server.port;
        settings.multisamples = 0;
        set_size(800, 600);
        offscreen.create(1920, 1080);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
        font_init();
        texture_init();
        hud_create_ui_contexts();
        ASSERT_TRUE(wiring_install());  // the join's title, re-meshing and way into the game
    }
    void TearDown() override {
        http_server.stop();
        fs::current_path(old_dir);
        fs::remove_all(scratch);
    }
};

bool sorted_by_name() {
    std::lock_guard<std::mutex> lock(serverlist.mutex);
    for (size_t i = 1; i < serverlist.entries.size(); i++)
        if (strcmp(serverlist.entries[i - 1].name, serverlist.entries[i].name) > 0)
            return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new Screens());
    return RUN_ALL_TESTS();
}

TEST(Browser, ListsTheServersSortsAndFiltersThem) {
    hud_change(&hud_serverlist);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t count = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        render(1);
        {
            std::lock_guard<std::mutex> lock(serverlist.mutex);
            count = serverlist.entries.size();
        }
        if (count == 12 && serverlist_screen.news_loaded && !serverlist_screen.request_version)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(count, 12u);
    ASSERT_TRUE(serverlist_screen.news_loaded);
    EXPECT_FALSE(serverlist_screen.update_available);
    // What the pinger would report.
    measured("zel://127.0.0.1:40001", 0.045f);
    measured("zel://127.0.0.1:40002", 0.150f);
    measured("zel://127.0.0.1:40003", 0.250f);
    measured("zel://127.0.0.1:40008", 0.090f);
    render(2);
    EXPECT_GT(count_pixels(0, 560, 800, 40, is_yellow), 20) << "the current tab is yellow";
    shot("browser_800x600.png");

    click(BROWSER_NAME_X, BROWSER_HEADER_Y);
    EXPECT_TRUE(sorted_by_name());
    click(BROWSER_ADDRESS_X, BROWSER_ADDRESS_Y);
    ui_input_append_text(ui_input(), "ctf");
    render(2);
    EXPECT_STREQ(serverlist_screen.filter, "ctf");
    shot("browser_800x600_ctf.png");

    set_size(1920, 1080);
    render(2);
    EXPECT_GT(count_pixels(0, 1000, 1920, 80, is_yellow), 40);
    shot("browser_1920x1080_ctf.png");
    set_size(800, 600);
    render(1);

    // Shifted characters (':' and capitals) type into the box like any others.
    click(BROWSER_ADDRESS_X, BROWSER_ADDRESS_Y);
    ui_input()->key_down |= UI_KEY_SHIFT;
    ui_input_append_text(ui_input(), ":X");
    render(2);
    ui_input()->key_down &= ~UI_KEY_SHIFT;
    render(1);
    EXPECT_NE(strstr(serverlist_screen.filter, ":X"), nullptr) << "shift must not block typing";
}

// Once an image is a texture, its pixels are not kept a second time in main memory.
TEST(Browser, NewsImagesKeepNoPixelsOnceTheirTexturesAreMade) {
    hud_change(&hud_serverlist);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!serverlist_screen.news_loaded && std::chrono::steady_clock::now() < deadline) {
        render(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(serverlist_screen.news_loaded);
    render(1);
    ASSERT_EQ(serverlist_screen.news.size(), 2u);
    for (const NewsItem& n : serverlist_screen.news) {
        SCOPED_TRACE(n.caption);
        EXPECT_NE(n.texture, 0u);
        EXPECT_EQ(n.pixels.capacity(), 0u);
        EXPECT_GT(n.width, 0);
    }
    bool own = false;
    const Texture* t = hud_serverlist_image(32, &own);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->name, serverlist_screen.news[0].texture);
    EXPECT_EQ(t->width, 128);
}

TEST(Browser, ShowsTheUpdateAndDisconnectNotices) {
    hud_change(&hud_serverlist);
    // The version document would overwrite the flag when it arrives.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((serverlist_screen.request_version || serverlist_screen.request_list) &&
           std::chrono::steady_clock::now() < deadline)
        render(1);
    ASSERT_EQ(serverlist_screen.request_version, nullptr);
    serverlist_screen.update_available = true;
    centre_message_set("Kicked: too many blocks destroyed", 0xFF, 30.0f);
    render(2);
    shot("browser_notices_800x600.png");
    // "Close" on the update notice: the window is 350 x 200 at (225, 200).
    EXPECT_TRUE(serverlist_screen.update_available);
    centre_message.duration = 0.0f;
    render(1);
}

// A server that drops the client in the middle of the map leaves the transfer open; the
// browser forgets it, so the next game does not open on its loading screen.
TEST(Browser, OpeningForgetsAMapTransferCutOffByTheConnection) {
    const uint8_t size[4] = {0x00, 0x00, 0x10, 0x00};
    map_transfer_on_map_start(size, sizeof(size));
    ASSERT_TRUE(map_transfer_state()->loading);
    hud_change(&hud_serverlist);
    EXPECT_FALSE(map_transfer_state()->loading);
    EXPECT_EQ(map_transfer_state()->capacity, 0);
    EXPECT_EQ(map_transfer_state()->received, 0);
}

TEST(Browser, TypingASavedMapAndPressingEnterOpensIt) {
    chunk_system_start(0);  // the re-meshing queue the join fills, without workers
    map_init();
    {
        std::unique_lock<std::shared_mutex> lock(map_lock);
        voxel_map_set(&map_current, 10, 20, 30, 0x7F123456u);
    }
    fs::create_directories("vxl");
    ASSERT_GT(map_save("vxl/1700000000.vxl"), 0u);
    map_init();
    ASSERT_FALSE(map_is_solid(10, 63 - 30, 20));

    ASSERT_TRUE(open_browser());
    enter_address("vxl/1700000000.vxl");
    EXPECT_EQ(hud_current, &hud_ingame);
    EXPECT_TRUE(map_is_solid(10, 63 - 30, 20));
    hud_change(&hud_serverlist);  // back for the next test
    EXPECT_STREQ(serverlist_screen.filter, "") << "the screen init clears the address";
}

TEST(Settings, EveryKindOfControlAndTheirHelp) {
    config_defaults(&settings);
    config_reload();
    set_size(800, 600);
    settings.multisamples = 0;
    hud_change(&hud_settings);
    render(1);
    click(FIRST_HEADER_X, FIRST_HEADER_Y);  // "All settings"
    click(SETTINGS_HELP_X, SETTINGS_NAME_Y);  // "?" of "Name"
    render(1);
    shot("settings_help_800x600.png");
    click(400, 590);  // away from the pop-up closes it
    click(SETTINGS_NAME_BOX_X, SETTINGS_NAME_Y);
    ui_input_append_text(ui_input(), "abcdefghijklmnopqrst");
    render(2);
    EXPECT_STREQ(settings_tmp.name, "testerabcdefghi") << "the box refuses more than 15 characters";
    EXPECT_STREQ(settings.name, "tester");
    click(400, 590);
    const int32_t shadow = settings.chat_shadow;
    click(SETTINGS_CHECK_X, SETTINGS_CHAT_SHADOW_Y);
    EXPECT_EQ(settings_tmp.chat_shadow, 1 - shadow);
    EXPECT_EQ(settings.chat_shadow, shadow) << "only the working copy changes";
    shot("settings_800x600.png");
    click(SETTINGS_APPLY_X, SETTINGS_APPLY_Y);
    EXPECT_EQ(settings.chat_shadow, 1 - shadow);
    config_defaults(&settings);
    config_reload();
    EXPECT_EQ(settings.chat_shadow, 1 - shadow) << "saved in config.ini";
    settings.multisamples = 0;
    set_size(800, 600);

    // An edit that is not applied is gone after leaving the screen.
    hud_change(&hud_settings);
    render(1);
    click(FIRST_HEADER_X, FIRST_HEADER_Y);
    const int32_t invert = settings.inverty;
    click(SETTINGS_CHECK_X, SETTINGS_INVERT_Y);
    EXPECT_EQ(settings_tmp.inverty, 1 - invert);
    click(TAB_CONTROLS_X, TAB_Y);
    EXPECT_EQ(hud_current, &hud_controls);
    render(1);  // the new screen's first frame, before the player can click on it
    click(TAB_SETTINGS_X, TAB_Y);
    EXPECT_EQ(hud_current, &hud_settings);
    EXPECT_EQ(settings_tmp.inverty, invert);

    set_size(1920, 1080);
    render(2);
    shot("settings_1920x1080.png");
    set_size(800, 600);
    render(2);
}

bool is_red(uint8_t r, uint8_t g, uint8_t b) { return r > 200 && g < 60 && b < 60; }

// Red text in the band below "Apply changes" (window coordinates, origin bottom left).
int red_below_apply() { return count_pixels(100, 600 - SETTINGS_APPLY_Y - 40, 600, 28, is_red); }

std::string config_file_text() {
    std::ifstream in("config.ini", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A name config.ini would read back cut is not applied; the screen says why in red until
// the name is one that reads back.
TEST(Settings, ANameThatWouldNotReadBackIsRefusedWithAReason) {
    config_defaults(&settings);
    config_reload();
    set_size(800, 600);
    settings.multisamples = 0;
    const std::string name_before = settings.name;
    const std::string file_before = config_file_text();
    hud_change(&hud_settings);
    render(1);
    click(FIRST_HEADER_X, FIRST_HEADER_Y);  // "All settings"
    snprintf(settings_tmp.name, sizeof(settings_tmp.name), "Bob");
    render(1);
    EXPECT_EQ(red_below_apply(), 0);
    click(SETTINGS_NAME_BOX_X, SETTINGS_NAME_Y);
    ui_input_append_text(ui_input(), " ;x");
    render(2);
    click(400, 590);
    EXPECT_STREQ(settings_tmp.name, "Bob ;x");
    EXPECT_GT(red_below_apply(), 200) << "the reason is shown";
    shot("settings_refused_800x600.png");
    click(SETTINGS_APPLY_X, SETTINGS_APPLY_Y);
    EXPECT_EQ(std::string(settings.name), name_before) << "nothing applied";
    EXPECT_EQ(config_file_text(), file_before) << "nothing saved";

    snprintf(settings_tmp.name, sizeof(settings_tmp.name), "Bob;x");
    render(2);
    EXPECT_EQ(red_below_apply(), 0);
    click(SETTINGS_APPLY_X, SETTINGS_APPLY_Y);
    EXPECT_STREQ(settings.name, "Bob;x");
    config_defaults(&settings);
    config_reload();
    EXPECT_STREQ(settings.name, "Bob;x") << "saved and read back whole";
    settings.multisamples = 0;
    set_size(800, 600);
}

TEST(Controls, ClickAndKeyPressRebindAndResetRestores) {
    hud_change(&hud_controls);
    render(1);
    click(FIRST_HEADER_X, FIRST_HEADER_Y);  // the first category
    click(CONTROLS_KEY_X, CONTROLS_FIRST_ROW_Y);
    ASSERT_NE(menu_binding_edited, nullptr);
    KeyBinding* edited = menu_binding_edited;
    render(1);
    shot("controls_editing_800x600.png");
    window_key_callback(display_window, GLFW_KEY_F3, glfwGetKeyScancode(GLFW_KEY_F3), GLFW_PRESS, 0);
    EXPECT_EQ(menu_binding_edited, nullptr);
    EXPECT_EQ(edited->key, GLFW_KEY_F3);
    render(2);
    shot("controls_rebound_800x600.png");
    set_size(1920, 1080);
    render(2);
    shot("controls_rebound_1920x1080.png");
    set_size(800, 600);
    render(2);
    click(CONTROLS_RESET_X, CONTROLS_FIRST_ROW_Y);
    EXPECT_EQ(edited->key, edited->def);
    config_defaults(&settings);
    config_reload();
    for (int i = 0; i < list_size(config_keys); i++)
        EXPECT_EQ(list_get(config_keys, i)->key, list_get(config_keys, i)->def) << list_get(config_keys, i)->name;
}

// A demo typed into the address box plays; so does one picked from the Demos list, which
// shows the newest first.
TEST(Browser, ADemoTypedOrPickedFromTheListPlays) {
    fs::create_directories("demos");
    for (const char* name : {"demos/older.demo", "demos/newer.demo"}) {
        DemoHeader header;
        ASSERT_TRUE(demo_record_start(name, &header));
        const uint8_t fog[4] = {PACKET_FOG_COLOR, 1, 2, 3};
        demo_record_packet(fog, sizeof(fog));
        demo_record_stop();
    }
    fs::last_write_time("demos/older.demo", fs::file_time_type::clock::now() - std::chrono::hours(1));

    ASSERT_TRUE(open_browser());
    enter_address("demos/older.demo");
    EXPECT_EQ(hud_current, &hud_ingame);
    EXPECT_TRUE(demo_playback_active());
    demo_playback_close();

    ASSERT_TRUE(open_browser());
    click(BROWSER_DEMOS_X, BROWSER_DEMOS_Y);  // opens the list
    render(1);
    shot("browser_demos.png");
    click(BROWSER_DEMOS_X, BROWSER_DEMOS_Y + BROWSER_ROW_H);  // its first row
    EXPECT_EQ(hud_current, &hud_ingame);
    EXPECT_TRUE(demo_playback_active());
    EXPECT_STREQ("demos/newer.demo", demo_playback_status().path);
    demo_playback_close();
    fs::remove_all("demos");
    hud_change(&hud_serverlist);
}
