// The server browser, settings and controls screens drawn for real under Xvfb: a dozen
// servers and two news items from Python's http.server on 127.0.0.1, sorted and filtered
// through the screen's own widgets, the settings with every kind of control, and the
// controls screen rebinding a key by click and key press. Each step saves a screenshot
// (build/screens/) for a person to look at.
#include "gfx_fixture.h"
#include "test_support.h"
#include "test_wait.h"

#include "mesh/chunk.h"
#include "base/bindings.h"
#include "base/config.h"
#include "base/setting_table.h"
#include "base/settings.h"
#include "game/demo_playback.h"
#include "net/demo.h"
#include "net/wire.h"
#include "render/font.h"
#include "world/map.h"
#include "net/map_transfer.h"
#include "app/frame.h"
#include "ui/hud.h"
#include "ui/hud_serverlist.h"
#include "ui/hud_settings.h"
#include "base/menu.h"
#include "net/network.h"
#include "net/ping.h"
#include "net/serverlist.h"
#include "render/texture.h"
#include "render/world.h"
#include "ui/ui.h"
#include "app/wiring.h"
#include "game/chat.h"
#include "game/hud_keys.h"
#include "game/server_join.h"
#include "net/saved_servers.h"

#include <arpa/inet.h>
#include <imgui.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <lodepng.h>

#include <chrono>
#include <cmath>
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
    {"India Inlet weekend marathon 24", "harbour", "tdm", "zel://127.0.0.1:40009", "BR", "0/12"},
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

// The main loop's steps of a join's connect, drawing the loading screen meanwhile, until it
// has ended; true when it succeeded.
bool connect_stepped() {
    ConnectOutcome outcome = CONNECT_PENDING;
    wait_for(20, [&] {
        render(1);
        network_update();
        outcome = server_join_poll();
        return outcome != CONNECT_PENDING;
    }, 1);
    return outcome == CONNECT_SUCCEEDED && network_connected();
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
constexpr int SETTINGS_APPLY_X = 168, SETTINGS_APPLY_Y = 545;  // below the scrolled rows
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
// The tag of a server found on the local network (40, 110, 120).
bool is_lan_tag(uint8_t r, uint8_t g, uint8_t b) {
    return std::abs(r - 40) <= 6 && std::abs(g - 110) <= 6 && std::abs(b - 120) <= 6;
}
// The filled star of a kept server (255, 200, 40), blended at its edges.
bool is_star_gold(uint8_t r, uint8_t g, uint8_t b) { return r > 200 && g > 150 && g < 230 && b < 110; }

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
    auto deadline = test_deadline(10);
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
    auto deadline = test_deadline(10);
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

// The pixels of a window region (UI coordinates, y down, at the current size).
std::vector<uint8_t> region(int x, int y, int w, int h) {
    std::vector<uint8_t> px((size_t)w * h * 4);
    glReadPixels(x, settings.yres - y - h, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
}

// The update notice comes up once per run, not at every visit of the browser, and while the
// reason of the last disconnect is up it leaves that readable: the disconnect notice looks
// the same with the update notice as without it.
TEST(Browser, TheUpdateNoticeShowsOncePerRunAndLeavesTheReasonReadable) {
    const fs::path version = scratch / "www" / "qx" / "version" / "index.html";
    std::ofstream(version, std::ios::binary) << "v0.1.4";
    serverlist_screen.update_notice_shown = serverlist_screen.update_notice_done = false;
    ASSERT_TRUE(open_browser());
    ASSERT_TRUE(serverlist_screen.update_available);
    // Where the two notices stand at 800 x 600 (the scale is 1).
    constexpr int REASON_X = 250, REASON_Y = 250, REASON_W = 300, REASON_H = 100;
    constexpr int UPDATE_X = 225, UPDATE_Y = 200, UPDATE_W = 350, UPDATE_H = 200;
    auto update_region = [] { return region(UPDATE_X, UPDATE_Y, UPDATE_W, UPDATE_H); };
    render(2);
    const std::vector<uint8_t> with_update = update_region();
    serverlist_screen.update_available = false;
    render(2);
    EXPECT_NE(with_update, update_region()) << "no update notice on the first visit";

    centre_message_set("Banned", 0xFF, 60.0f);
    render(2);
    const std::vector<uint8_t> reason_alone = region(REASON_X, REASON_Y, REASON_W, REASON_H);
    serverlist_screen.update_available = true;
    render(2);
    shot("browser_both_notices_800x600.png");
    EXPECT_EQ(reason_alone, region(REASON_X, REASON_Y, REASON_W, REASON_H)) << "the update notice covers the reason";
    set_size(1920, 1080);
    render(2);
    shot("browser_both_notices_1920x1080.png");
    set_size(800, 600);
    centre_message.duration = 0.0f;
    render(2);

    // Away and back: the version is fetched again and still differs, but the notice is done.
    hud_change(&hud_settings);
    render(1);
    ASSERT_TRUE(open_browser());
    EXPECT_TRUE(serverlist_screen.update_available);
    render(2);
    const std::vector<uint8_t> second_visit = update_region();
    serverlist_screen.update_available = false;
    render(2);
    EXPECT_EQ(second_visit, update_region()) << "the update notice came back";

    std::ofstream(version, std::ios::binary) << "v0.1.5";
    serverlist_screen.update_notice_shown = serverlist_screen.update_notice_done = false;
    hud_change(&hud_serverlist);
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
    ASSERT_GT(map_save("vxl/2026-12-21_14-03-07.vxl"), 0u);
    map_init();
    ASSERT_FALSE(map_is_solid(10, 63 - 30, 20));

    ASSERT_TRUE(open_browser());
    enter_address("vxl/2026-12-21_14-03-07.vxl");
    EXPECT_EQ(hud_current, &hud_ingame);
    EXPECT_TRUE(map_is_solid(10, 63 - 30, 20));
    hud_change(&hud_serverlist);  // back for the next test
    EXPECT_STREQ(serverlist_screen.filter, "") << "the screen init clears the address";
}

// Row metrics of the browser's table at the current size, from its own UI context.
struct RowMetrics {
    float frame = 0, text = 0, spacing = 0, spacing_x = 0, padding_x = 0;
};
RowMetrics row_metrics() {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(hud_serverlist.ui_context->imgui);
    const ImGuiStyle& style = ImGui::GetStyle();
    RowMetrics m{ImGui::GetFrameHeight(), ImGui::GetTextLineHeight(), style.ItemSpacing.y, style.ItemSpacing.x,
                 style.WindowPadding.x};
    ImGui::SetCurrentContext(previous);
    return m;
}

// Leaves a game the way the player does: Escape, then Y on the exit question.
void escape_then_yes() {
    for (int id : {(int)KEY_QUIT_GAME, (int)KEY_YES}) {
        hud_keys_keyboard(id, LibraryKeyAction::PRESS, 0, 0);
        hud_keys_keyboard(id, LibraryKeyAction::RELEASE, 0, 0);
    }
}

bool lan_row(const std::string& identifier, ServerEntry* out) {
    std::lock_guard<std::mutex> lock(serverlist.mutex);
    for (const ServerEntry& e : serverlist.entries)
        if (identifier == e.identifier && !strcmp(e.country, "LAN")) {
            *out = e;
            return true;
        }
    return false;
}

// After a game left with Escape then Y, the practice server is listed as found on this
// network, and one click on its row joins it again; the join is kept as a recent server
// above the list, and its star keeps it as a favourite.
TEST(Browser, AfterLeavingAGameThePracticeServerIsListedAsLanAndOneClickRejoinsIt) {
    TestPracticeServer server;
    ASSERT_TRUE(wait_for(30, [&] { return server.port.load() != 0 || server.failed.load(); }));
    ASSERT_FALSE(server.failed.load());
    const uint16_t port = server.port.load();
    PingOptions options;
    options.discovery_host = htonl(INADDR_LOOPBACK);
    options.discovery_port_first = options.discovery_port_last = port;
    options.discovery_window = 30.0f;
    options.report = serverlist_ping_report;
    ASSERT_TRUE(ping_start(&options));
    const std::string lan_id = "zel://16777343:" + std::to_string(port);  // 127.0.0.1 as a number

    // Started on the server, as ./scripts/play.sh does, then back to the browser.
    chunk_system_start(0);
    map_init();
    hud_change(&hud_serverlist);
    render(1);
    ServerEntry lan{};
    ASSERT_TRUE(wait_for(20, [&] {
        render(1);
        return lan_row(lan_id, &lan) && lan.ping >= 0;
    })) << "the practice server was not found on this network";
    EXPECT_STREQ(lan.name, "Tolvane practice");

    // The first row of the table is the server found on this network.
    const RowMetrics m = row_metrics();
    const float header_bottom = BROWSER_HEADER_Y + m.frame * 0.5f;
    const int   first_row_y = (int)(header_bottom + m.spacing + m.frame * 0.5f);
    EXPECT_GT(count_pixels(0, 600 - first_row_y - 8, 800, 16, is_lan_tag), 40) << "the LAN row has no LAN mark";
    EXPECT_NE(texture_ui_flags.name, 0u) << "the row's flag loads the flag sheet";
    click(BROWSER_NAME_X, first_row_y);
    ASSERT_EQ(hud_current, &hud_ingame) << "one click on the LAN row joins it";
    EXPECT_EQ(texture_ui_flags.name, 0u) << "the flag sheet is not kept in game";
    EXPECT_TRUE(connect_stepped());

    escape_then_yes();
    ASSERT_EQ(hud_current, &hud_serverlist);
    EXPECT_FALSE(network_connected());
    ASSERT_TRUE(wait_for(10, [&] {
        render(1);
        return lan_row(lan_id, &lan);
    })) << "the LAN row is gone after leaving the game";
    EXPECT_NE(texture_ui_flags.name, 0u) << "back in the browser, the flags load again";
    SavedServerList saved;
    serverlist_saved_copy(&saved);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ("zel://127.0.0.1:" + std::to_string(port), saved[0].identifier) << "kept in its dotted form";
    EXPECT_STREQ(saved[0].name, "Tolvane practice");
    EXPECT_TRUE(saved[0].recent);
    EXPECT_FALSE(saved[0].favourite);
    SavedServerList on_disk;
    saved_servers_load(SAVED_SERVERS_FILE, &on_disk);
    ASSERT_EQ(on_disk.size(), 1u) << "the join is kept for the next start";
    render(2);
    shot("browser_recent_800x600.png");

    // Rows now: "Recently joined" with the server's one row, marked as found on this
    // network, then a separator and the public list, which does not list it again.
    const float recent_top = header_bottom + m.spacing + m.text + m.spacing;
    const int   recent_y = (int)(recent_top + m.frame * 0.5f);
    const int   next_y = (int)(recent_top + m.frame + m.spacing + m.spacing + m.frame * 0.5f);
    EXPECT_GT(count_pixels(0, 600 - recent_y - 8, 800, 16, is_lan_tag), 40) << "the recent row has no LAN mark";
    EXPECT_EQ(count_pixels(0, 600 - next_y - 8, 800, 16, is_lan_tag), 0) << "the server is listed twice";
    // The star: the square after the flag, which follows the players column (0.12 of the
    // table, which is the page 100..700 less the page's and the table's padding).
    const float table_x = 100.0f + 2.0f * m.padding_x, table_w = 600.0f - 4.0f * m.padding_x;
    const int   star_x = (int)(table_x + 0.12f * table_w + m.frame + m.spacing_x + m.frame * 0.5f);
    EXPECT_EQ(count_pixels(0, 600 - recent_y - 8, 800, 16, is_star_gold), 0)
        << "no gold star before it is starred";

    click(BROWSER_NAME_X, recent_y);
    ASSERT_EQ(hud_current, &hud_ingame) << "one click on the recent row joins it again";
    EXPECT_TRUE(connect_stepped());
    escape_then_yes();
    ASSERT_EQ(hud_current, &hud_serverlist);

    // Enter in the empty address box joins the last server again.
    render(2);
    click(BROWSER_ADDRESS_X, BROWSER_ADDRESS_Y);
    ui_input()->key_pressed |= UI_KEY_RETURN;
    render(1);
    EXPECT_EQ(hud_current, &hud_ingame) << "the address box offers the last server";
    EXPECT_TRUE(connect_stepped());
    escape_then_yes();
    ASSERT_EQ(hud_current, &hud_serverlist);
    render(2);

    // A click on the star keeps the server (and does not join it).
    click(star_x, recent_y);
    ASSERT_EQ(hud_current, &hud_serverlist) << "the star joined instead of keeping the server";
    serverlist_saved_copy(&saved);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_TRUE(saved[0].favourite);
    render(2);
    EXPECT_GT(count_pixels(0, 600 - recent_y - 8, 800, 16, is_star_gold), 4)
        << "a kept server shows a gold star";
    saved_servers_load(SAVED_SERVERS_FILE, &on_disk);
    ASSERT_EQ(on_disk.size(), 1u);
    EXPECT_TRUE(on_disk[0].favourite && on_disk[0].recent);
    shot("browser_favourite_800x600.png");
    set_size(1920, 1080);
    render(2);
    shot("browser_favourite_1920x1080.png");
    set_size(800, 600);
    render(1);
    ping_stop();
}

// Bands of rows (UI y, down) in which some pixel of the column [x0, x1) matches pred.
template <typename F> int row_bands(int x0, int x1, int top, int bottom, F pred) {
    int  bands = 0;
    bool in = false;
    for (int y = top; y < bottom; y++) {
        const bool hit = count_pixels(x0, settings.yres - 1 - y, x1 - x0, 1, pred) > 0;
        bands += hit && !in ? 1 : 0;
        in = hit;
    }
    return bands;
}

// The same server starred and joined under the two forms of its address (the README's
// servers.txt), answering the LAN discovery and on the public list: one row, with the star,
// the LAN mark and the list's map, and the public list's other servers below it.
TEST(Browser, TheSameServerUnderFourNamesIsOneRow) {
    std::ofstream(SAVED_SERVERS_FILE) << "f\t0\tzel://127.0.0.1:40001\tBravo base ctf\n"
                                         "r\t1766289600\tzel://16777343:40001\tBravo base ctf\n";
    serverlist.saved.clear();
    serverlist.saved_loaded = false;
    ASSERT_TRUE(open_browser());
    ASSERT_TRUE(wait_for(10, [] {
        render(1);
        std::lock_guard<std::mutex> lock(serverlist.mutex);
        return serverlist.entries.size() == 12;
    }));
    const char reply[] = "{\"name\":\"Bravo base ctf\",\"players_current\":5,\"players_max\":12,\"game_mode\":\"ctf\"}";
    PingReport lan;
    lan.data = reply;
    lan.length = sizeof(reply) - 1;
    lan.host = htonl(INADDR_LOOPBACK);
    lan.port = 40001;
    serverlist_ping_report(&lan);
    render(2);
    shot("browser_one_row_800x600.png");
    const RowMetrics m = row_metrics();
    const float table_x = 100.0f + 2.0f * m.padding_x, table_w = 600.0f - 4.0f * m.padding_x;
    const int   star_x = (int)(table_x + 0.12f * table_w + m.frame + m.spacing_x + m.frame * 0.5f);
    const int   top = (int)(BROWSER_HEADER_Y + m.frame * 0.5f), bottom = 600;
    EXPECT_EQ(row_bands(star_x - 8, star_x + 8, top, bottom, is_star_gold), 1) << "the server is listed more than once";
    EXPECT_EQ(row_bands(100, 700, top, bottom, is_lan_tag), 1);
    std::vector<ServerRow> rows;
    serverlist_table("", &rows);
    ASSERT_EQ(rows.size(), 12u) << "the eleven other servers of the list, and this one";
    EXPECT_TRUE(rows[0].favourite && rows[0].lan && rows[0].joined == 1766289600);
    EXPECT_STREQ(rows[0].entry.map, "hallway");
    set_size(1920, 1080);
    render(2);
    shot("browser_one_row_1920x1080.png");
    set_size(800, 600);
    render(1);

    fs::remove(SAVED_SERVERS_FILE);
    serverlist.saved.clear();
    {
        std::lock_guard<std::mutex> lock(serverlist.mutex);
        serverlist.entries.clear();
    }
    hud_change(&hud_serverlist);
}

// A join to an address where nothing answers (a bound UDP port that stays silent) returns
// at once: the loading screen is drawn frame after frame while both versions are tried,
// and the connect then fails with "No response".
TEST(Browser, AJoinThatNobodyAnswersKeepsDrawingTheLoadingScreenUntilItFails) {
    const int quiet = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(quiet, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(quiet, (sockaddr*)&at, sizeof(at)), 0);
    socklen_t length = sizeof(at);
    ASSERT_EQ(getsockname(quiet, (sockaddr*)&at, &length), 0);
    const std::string address = "zel://127.0.0.1:" + std::to_string(ntohs(at.sin_port));

    hud_change(&hud_serverlist);
    render(1);
    ASSERT_TRUE(server_join(address.c_str(), nullptr, true));
    ASSERT_EQ(hud_current, &hud_ingame);
    ASSERT_TRUE(network_connecting()) << "the join waited for the connect";
    // The loading bar's grey (0x444444) on the black of a world not yet there.
    auto bar_grey = [](uint8_t r, uint8_t g, uint8_t b) {
        return std::abs(r - 0x44) <= 3 && std::abs(g - 0x44) <= 3 && std::abs(b - 0x44) <= 3;
    };
    int frames_while_connecting = 0, frames_with_bar = 0;
    ConnectOutcome outcome = CONNECT_PENDING;
    EXPECT_TRUE(wait_for(30, [&] {
        render(1);
        frames_while_connecting++;
        if (count_pixels(0, 0, settings.xres, settings.yres, bar_grey) > 440 * 20 / 2)
            frames_with_bar++;
        network_update();
        outcome = server_join_poll();
        return outcome != CONNECT_PENDING;
    }, 5));
    EXPECT_EQ(outcome, CONNECT_FAILED);
    EXPECT_STREQ(centre_message.text, "No response");
    EXPECT_GE(frames_while_connecting, 10) << "frames stopped while the connect waited";
    EXPECT_EQ(frames_with_bar, frames_while_connecting) << "a frame without the loading screen";
    SavedServerList saved;
    serverlist_saved_copy(&saved);
    for (const SavedServer& s : saved)
        EXPECT_NE(std::string(s.identifier), address) << "a failed join was recorded as recent";
    close(quiet);
    hud_change(&hud_serverlist);
}

// A new map shows the loading screen until every chunk has a mesh, not a world with holes;
// the frame that uploads the last meshes draws the world.
TEST(Browser, ANewMapShowsTheLoadingScreenUntilItsChunksAreMeshed) {
    chunk_system_start(0);  // no workers: the test hands in the meshes itself
    map_init();
    hud_change(&hud_ingame);
    world_chunks_meshed_reset();  // as a new map does
    auto bar_grey = [](uint8_t r, uint8_t g, uint8_t b) {
        return std::abs(r - 0x44) <= 3 && std::abs(g - 0x44) <= 3 && std::abs(b - 0x44) <= 3;
    };
    auto put_meshes = [](int first, int count) {
        for (int i = first; i < first + count; i++) {
            ChunkResult r;
            r.chunk = &chunks[i];
            r.height = 1;
            tesselator_create(&r.mesh, VERTEX_SHORT, 0);
            tesselator_set_color(&r.mesh, rgba(90, 160, 60, 255));
            tesselator_add_face_short(&r.mesh, FACE_POS_Y, chunks[i].cx * CHUNK_SIZE, 0, chunks[i].cy * CHUNK_SIZE,
                                      CHUNK_SIZE, 1, CHUNK_SIZE);
            r.tile = (uint8_t*)calloc(1, CHUNK_TILE_BYTES);
            channel_put(chunk_queues.results, r);
        }
    };
    const int all = CHUNKS_PER_SIDE * CHUNKS_PER_SIDE;
    put_meshes(0, all - 1);
    render(1);
    EXPECT_TRUE(world_map_meshing());
    EXPECT_GT(count_pixels(0, 0, settings.xres, settings.yres, bar_grey), 440 * 20 / 2) << "no loading screen";
    put_meshes(all - 1, 1);
    render(1);
    EXPECT_FALSE(world_map_meshing());
    EXPECT_EQ(count_pixels(0, 0, settings.xres, settings.yres, bar_grey), 0) << "still the loading screen";
    hud_change(&hud_serverlist);
}

// A list host that is down is named in the table instead of a wait without end.
TEST(Browser, AListHostThatIsDownIsNamed) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(a);
    ASSERT_EQ(bind(fd, (sockaddr*)&a, sizeof(a)), 0);
    ASSERT_EQ(getsockname(fd, (sockaddr*)&a, &n), 0);
    close(fd);  // nothing listens there now
    settings.serverlist_port = ntohs(a.sin_port);
    hud_change(&hud_serverlist);
    ASSERT_TRUE(wait_for(20, [] {
        render(1);
        return serverlist_screen.list_failures > 0;
    }));
    render(2);
    char status[160], hint[160];
    serverlist_status_text(status, sizeof(status), hint, sizeof(hint));
    EXPECT_NE(strstr(status, "unreachable"), nullptr) << status;
    // Two lines of text under the headers, where the rows would be.
    const int text = count_pixels(100, 600 - 320, 600, 50, [](uint8_t r, uint8_t g, uint8_t b) {
        return r > 140 && g > 140 && b > 140;
    });
    EXPECT_GT(text, 200) << "the status lines are not drawn";
    shot("browser_list_down_800x600.png");
    settings.serverlist_port = http_server.port;
}

// settings as config.ini gives them, at 800 x 600 without multisampling.
void settings_from_the_file() {
    config_defaults(&settings);
    config_reload();
    set_size(800, 600);
    settings.multisamples = 0;
}

// The settings screen with "All settings" expanded.
void settings_open_all() {
    hud_change(&hud_settings);
    render(1);
    click(FIRST_HEADER_X, FIRST_HEADER_Y);
}

TEST(Settings, EveryKindOfControlAndTheirHelp) {
    settings_from_the_file();
    settings_open_all();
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

// Row i of "All settings" (800 x 600, header expanded), and the middle of its control.
constexpr int SETTINGS_ROW_Y0 = 68, SETTINGS_ROW_H = 24, SETTINGS_CONTROL_X = 566;
constexpr int SETTINGS_WIDTH_ROW = 4, SETTINGS_VSYNC_ROW = 6;
int settings_row_y(int row) { return SETTINGS_ROW_Y0 + SETTINGS_ROW_H * row; }

// Presses the left button at (x0, y), moves to x1 over several frames and releases there.
void drag(int x0, int x1, int y) {
    ui_input_mouse_button(ui_input(), MOUSE_LEFT, InputAction::PRESS, x0, y);
    render(1);
    for (int step = 1; step <= 8; step++) {
        ui_input()->mouse_x = x0 + (x1 - x0) * step / 8;
        ui_input()->mouse_y = y;
        render(1);
    }
    ui_input_mouse_button(ui_input(), MOUSE_LEFT, InputAction::RELEASE, x1, y);
    render(1);
}

// A plain click on a preset control keeps its value wherever it lands; a drag walks the
// presets; [SHIFT]+click types any frame cap, which is kept, shown, applied and saved.
TEST(Settings, PresetControlsKeepTheirValueOnAClickAndTakeATypedNumber) {
    settings_from_the_file();
    settings.xres = 800;
    settings.vsync = 60;
    settings_open_all();
    const int width_y = settings_row_y(SETTINGS_WIDTH_ROW), vsync_y = settings_row_y(SETTINGS_VSYNC_ROW);
    for (int x : {495, 530, SETTINGS_CONTROL_X, 610, 640}) {
        click(x, width_y);
        EXPECT_EQ(settings_tmp.xres, 800) << "a click at x " << x;
    }
    drag(SETTINGS_CONTROL_X, SETTINGS_CONTROL_X + 60, width_y);
    EXPECT_GT(settings_tmp.xres, 800) << "dragging right walks up the presets";
    drag(SETTINGS_CONTROL_X + 40, SETTINGS_CONTROL_X - 200, width_y);  // away from the last press: no double click
    EXPECT_EQ(settings_tmp.xres, 640) << "and left down to the first";
    settings_tmp.xres = 800;

    ui_input()->key_down |= UI_KEY_SHIFT;
    click(SETTINGS_CONTROL_X, vsync_y);
    ui_input()->key_down &= ~UI_KEY_SHIFT;
    render(3);
    ui_input_append_text(ui_input(), "75");  // replaces the 60 the box opens with
    render(1);
    ui_input()->key_pressed |= UI_KEY_RETURN;
    render(3);
    EXPECT_EQ(settings_tmp.vsync, 75);
    shot("settings_typed_cap_800x600.png");
    click(SETTINGS_CONTROL_X, vsync_y);
    EXPECT_EQ(settings_tmp.vsync, 75) << "a click afterwards keeps the typed cap";
    // Typed and applied at once, without Enter: the click on "Apply changes" takes the number.
    ui_input()->key_down |= UI_KEY_SHIFT;
    click(SETTINGS_CONTROL_X, vsync_y);
    ui_input()->key_down &= ~UI_KEY_SHIFT;
    render(3);
    ui_input_append_text(ui_input(), "144");
    render(1);
    click(SETTINGS_APPLY_X, SETTINGS_APPLY_Y);
    EXPECT_EQ(settings.vsync, 144);
    settings_tmp.vsync = settings.vsync = 75;
    click(SETTINGS_APPLY_X, SETTINGS_APPLY_Y);
    EXPECT_EQ(settings.vsync, 75);
    config_defaults(&settings);
    config_reload();
    EXPECT_EQ(settings.vsync, 75) << "saved in config.ini";
    settings.multisamples = 0;
    set_size(800, 600);
}

// The crosshair and team colours have a header of their own: with "All settings" closed
// its rows start right under it, a drag walks a row's choices and "Apply changes" saves
// them.
TEST(Settings, CrosshairAndTeamColoursUnderTheirOwnHeader) {
    settings_from_the_file();
    hud_change(&hud_settings);
    render(1);
    const int header_y = FIRST_HEADER_Y + SETTINGS_ROW_H;  // the second header
    click(FIRST_HEADER_X, header_y);
    render(1);
    shot("settings_crosshair_800x600.png");
    const int32_t style = settings.crosshair_style;
    drag(SETTINGS_CONTROL_X, SETTINGS_CONTROL_X + 120, settings_row_y(0) + SETTINGS_ROW_H);
    EXPECT_GT(settings_tmp.crosshair_style, style) << "dragging right walks to the next style";
    drag(SETTINGS_CONTROL_X + 40, SETTINGS_CONTROL_X + 160, settings_row_y(4) + SETTINGS_ROW_H);
    EXPECT_NE(settings_tmp.team_colours, TEAM_COLOURS_SERVER);
    EXPECT_EQ(settings.crosshair_style, style) << "only the working copy changes";
    const int32_t chosen_style = settings_tmp.crosshair_style, chosen_colours = settings_tmp.team_colours;
    click(SETTINGS_APPLY_X, SETTINGS_APPLY_Y);
    EXPECT_EQ(settings.crosshair_style, chosen_style);
    config_defaults(&settings);
    config_reload();
    EXPECT_EQ(settings.crosshair_style, chosen_style) << "saved in config.ini";
    EXPECT_EQ(settings.team_colours, chosen_colours);
    click(FIRST_HEADER_X, header_y);  // closed again for the tests after
    settings.multisamples = 0;
    set_size(800, 600);
}

// "Apply changes" stands below the rows that scroll: with every header open it is in reach
// without scrolling, at 800 x 600 and at 1920 x 1080.
TEST(Settings, ApplyChangesInReachWithEveryHeaderOpen) {
    settings_from_the_file();
    settings_open_all();
    click(FIRST_HEADER_X, settings_row_y(19));  // the second header, under the 19 rows
    render(1);
    const struct {
        int         w, h, apply_x, apply_y;
        const char* name;
    } SIZES[] = {{800, 600, SETTINGS_APPLY_X, SETTINGS_APPLY_Y, "settings_all_open_800x600.png"},
                 {1920, 1080, 330, 981, "settings_all_open_1920x1080.png"}};
    for (const auto& size : SIZES) {
        SCOPED_TRACE(size.w);
        set_size(size.w, size.h);
        render(2);
        shot(size.name);
        settings_tmp.fullscreen = 0;
        settings_tmp.camera_fov = settings.camera_fov + 5.0f;
        click(size.apply_x, size.apply_y);
        EXPECT_EQ(settings.camera_fov, settings_tmp.camera_fov) << "applied without a scroll";
    }
    settings_from_the_file();
    render(2);
}

void right_click(int x, int y) {
    ui_input_mouse_button(ui_input(), MOUSE_RIGHT, InputAction::PRESS, x, y);
    render(1);
    ui_input_mouse_button(ui_input(), MOUSE_RIGHT, InputAction::RELEASE, x, y);
    render(1);
}

// A choice (the crosshair's style, a colour) steps to the next one with a click, and back
// with a click on the left third of its box (its "<") or a right click, round at the ends; a
// number with presets (the crosshair's size) keeps its value on a click.
TEST(Settings, ChoicesStepWithAClick) {
    settings_from_the_file();
    settings.crosshair_style = CROSSHAIR_CROSS;
    settings.team_colours = TEAM_COLOURS_SERVER;
    settings.crosshair_colour = 7;
    hud_change(&hud_settings);
    render(1);
    const int header_y = FIRST_HEADER_Y + SETTINGS_ROW_H;  // "Crosshair and team colours"
    click(FIRST_HEADER_X, header_y);
    auto row_y = [](int row) { return settings_row_y(row) + SETTINGS_ROW_H; };
    click(SETTINGS_CONTROL_X, row_y(0));
    EXPECT_EQ(settings_tmp.crosshair_style, CROSSHAIR_DOT) << "a click steps to the next style";
    render(1);
    shot("settings_choice_clicked_800x600.png");
    click(SETTINGS_CONTROL_X + 60, row_y(0));
    EXPECT_EQ(settings_tmp.crosshair_style, CROSSHAIR_CIRCLE) << "on the right of the box too";
    click(SETTINGS_CONTROL_X - 70, row_y(0));
    EXPECT_EQ(settings_tmp.crosshair_style, CROSSHAIR_DOT) << "its \"<\" steps back";
    click(SETTINGS_CONTROL_X, row_y(0));
    right_click(SETTINGS_CONTROL_X + 60, row_y(0));
    EXPECT_EQ(settings_tmp.crosshair_style, CROSSHAIR_DOT) << "a right click steps back";
    click(SETTINGS_CONTROL_X, row_y(3));
    EXPECT_EQ(settings_tmp.crosshair_colour, 0) << "after the last colour comes the first";
    right_click(SETTINGS_CONTROL_X, row_y(3));
    EXPECT_EQ(settings_tmp.crosshair_colour, 7);
    for (int i = 0; i < TEAM_COLOURS_COUNT; i++)
        click(SETTINGS_CONTROL_X, row_y(4));
    EXPECT_EQ(settings_tmp.team_colours, TEAM_COLOURS_SERVER) << "three clicks go round the three choices";
    const int32_t size = settings_tmp.crosshair_size;
    click(SETTINGS_CONTROL_X, row_y(1));
    EXPECT_EQ(settings_tmp.crosshair_size, size) << "a size is not a choice: a click keeps it";
    drag(SETTINGS_CONTROL_X, SETTINGS_CONTROL_X + 120, row_y(0));
    EXPECT_EQ(settings_tmp.crosshair_style, CROSSHAIR_CIRCLE) << "a drag walks the styles and does not also step";
    EXPECT_EQ(settings.crosshair_style, CROSSHAIR_CROSS) << "only the working copy changes";
    set_size(1920, 1080);
    render(2);
    shot("settings_choice_1920x1080.png");
    set_size(800, 600);
    render(1);
    click(FIRST_HEADER_X, header_y);  // closed again for the tests after
    settings.multisamples = 0;
}

// The first click on "Apply changes" while a help box is open applies.
TEST(Settings, ApplyWorksWithAHelpBoxOpen) {
    settings_from_the_file();
    settings_open_all();
    const int32_t shadow = settings.chat_shadow;
    click(SETTINGS_CHECK_X, SETTINGS_CHAT_SHADOW_Y);
    for (int row : {0, 1, 3, 7}) {  // name, mouse sensitivity, volume, fullscreen: every item has one
        click(SETTINGS_HELP_X, settings_row_y(row));
        render(1);
        const int boxes = count_pixels(300, 600 - settings_row_y(row) - 40, 390, 24, [](uint8_t r, uint8_t g, uint8_t b) {
            return r > 200 && g > 200 && b > 200;
        });
        EXPECT_GT(boxes, 20) << "the help text of row " << row << " shows below its '?'";
    }
    shot("settings_help_open_800x600.png");
    click(SETTINGS_APPLY_X, SETTINGS_APPLY_Y);
    EXPECT_EQ(settings.chat_shadow, 1 - shadow) << "applied by the first click";
    config_defaults(&settings);
    config_reload();
    EXPECT_EQ(settings.chat_shadow, 1 - shadow);
    settings.multisamples = 0;
    set_size(800, 600);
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

// A key on two actions turns both rows red with the other's name; Escape backs out of a
// rebind and leaves the key as it was.
TEST(Controls, AKeyOnTwoActionsShowsRedAndEscapeCancels) {
    config_defaults(&settings);
    config_reload();
    set_size(800, 600);
    hud_change(&hud_controls);
    render(1);
    click(FIRST_HEADER_X, FIRST_HEADER_Y);  // "Movement": Forward, Backward, Left, Right, Jump, ...
    const int forward_y = CONTROLS_FIRST_ROW_Y, jump_y = CONTROLS_FIRST_ROW_Y + 4 * SETTINGS_ROW_H;
    auto red_label = [](int y) { return count_pixels(110, 600 - y - 10, 340, 20, is_red); };
    render(1);
    EXPECT_EQ(red_label(forward_y), 0);
    EXPECT_EQ(red_label(jump_y), 0);

    click(CONTROLS_KEY_X, jump_y);
    ASSERT_NE(menu_binding_edited, nullptr);
    EXPECT_STREQ(menu_binding_edited->name, "jump");
    window_key_callback(display_window, GLFW_KEY_W, glfwGetKeyScancode(GLFW_KEY_W), GLFW_PRESS, 0);
    window_key_callback(display_window, GLFW_KEY_W, glfwGetKeyScancode(GLFW_KEY_W), GLFW_RELEASE, 0);
    render(2);
    EXPECT_GT(red_label(forward_y), 100) << "Forward (also Jump)";
    EXPECT_GT(red_label(jump_y), 100) << "Jump (also Forward)";
    shot("controls_conflict_800x600.png");

    KeyBinding* jump = menu_binding_edited;
    click(CONTROLS_KEY_X + 30, jump_y);  // the key button, now further right past "Reset"
    ASSERT_NE(menu_binding_edited, nullptr);
    jump = menu_binding_edited;
    render(1);
    shot("controls_waiting_800x600.png");
    window_key_callback(display_window, GLFW_KEY_ESCAPE, glfwGetKeyScancode(GLFW_KEY_ESCAPE), GLFW_PRESS, 0);
    window_key_callback(display_window, GLFW_KEY_ESCAPE, glfwGetKeyScancode(GLFW_KEY_ESCAPE), GLFW_RELEASE, 0);
    EXPECT_EQ(menu_binding_edited, nullptr);
    EXPECT_EQ(jump->key, GLFW_KEY_W) << "Escape is not bound";
    EXPECT_EQ(hud_current, &hud_controls);

    click(CONTROLS_RESET_X, jump_y);
    EXPECT_EQ(jump->key, GLFW_KEY_SPACE);
    render(2);
    EXPECT_EQ(red_label(forward_y), 0);
    EXPECT_EQ(red_label(jump_y), 0);
}

// The menus' and HUD's scale from the window height and the monitor's content scale.
TEST(UiScale, HeightAndContentScale) {
    static const struct {
        int   height;
        float content, scale;
    } CASES[] = {
        {600, 1.0f, 1.0f},   {1080, 1.0f, 1.8f},  {480, 1.0f, 0.8f},  {300, 1.0f, 0.5f},  // the height's alone
        {600, 0.5f, 1.0f},   {480, 0.0f, 0.8f},   {480, NAN, 0.8f},                      // no content scale
        {600, 2.0f, 2.0f},   {480, 1.5f, 1.5f},   {1080, 1.5f, 1.8f},  {2160, 2.0f, 3.6f}, // at least the monitor's
        {1200, 2.0f, 2.0f},  {0, 2.0f, 2.0f},
    };
    for (const auto& c : CASES) {
        EXPECT_FLOAT_EQ(ui_scale(c.height, c.content), c.scale) << c.height << " at " << c.content;
        EXPECT_FLOAT_EQ(ui_text_height(ui_scale(c.height, c.content)), 16.0f * c.scale);
    }
    // At content scale 1 the scale is exactly what the height alone gives.
    for (int h = 1; h <= 4320; h++)
        ASSERT_EQ(ui_scale(h, 1.0f), (float)h / 600.0f) << h;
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

// What the window's own callbacks get for a press and a release of the window library's
// mouse button, with the pointer at (x, y) of the UI.
void mouse_button(int button, int x, int y) {
    glfwSetCursorPos(display_window, x, y);
    for (int action : {GLFW_PRESS, GLFW_RELEASE}) {
        window_mouse_button_callback(display_window, button, action, 0);
        render(1);
    }
}

void key_stroke(int key) {
    for (int action : {GLFW_PRESS, GLFW_RELEASE})
        window_key_callback(display_window, key, glfwGetKeyScancode(key), action, 0);
}

KeyBinding* binding_named(const char* name) {
    for (int i = 0; i < list_size(config_keys); i++)
        if (!strcmp(list_get(config_keys, i)->name, name))
            return list_get(config_keys, i);
    return nullptr;
}

// Team chat and the two fire buttons are rows of Controls like the other actions: a key, or a
// mouse button pressed while the row waits, rebinds them, the rows name the mouse buttons,
// the game follows the new bindings and config.ini keeps them.
TEST(Controls, TeamChatAndTheFireButtonsAreRebound) {
    config_defaults(&settings);
    config_reload();
    set_size(800, 600);
    KeyBinding* team = binding_named("chat_team");
    KeyBinding* primary = binding_named("primary_fire");
    KeyBinding* secondary = binding_named("secondary_fire");
    ASSERT_TRUE(team && primary && secondary);
    EXPECT_EQ(team->key, GLFW_KEY_Y);
    EXPECT_EQ(primary->key, BINDING_MOUSE_LEFT);
    EXPECT_EQ(secondary->key, BINDING_MOUSE_RIGHT);

    hud_change(&hud_controls);
    render(1);
    // The headers, closed: Movement, Tools & Weapons, Block, Information, Game.
    const int game_y = FIRST_HEADER_Y + 4 * SETTINGS_ROW_H;
    click(FIRST_HEADER_X, game_y);
    const int team_y = game_y + 2 * SETTINGS_ROW_H;  // Chat, then Team chat
    click(CONTROLS_KEY_X, team_y);
    ASSERT_EQ(menu_binding_edited, team);
    key_stroke(GLFW_KEY_U);
    EXPECT_EQ(team->key, GLFW_KEY_U);

    const int tools_y = FIRST_HEADER_Y + SETTINGS_ROW_H;
    click(FIRST_HEADER_X, tools_y);
    const int primary_y = tools_y + 8 * SETTINGS_ROW_H, secondary_y = primary_y + SETTINGS_ROW_H;
    click(CONTROLS_KEY_X, primary_y);
    ASSERT_EQ(menu_binding_edited, primary);
    mouse_button(GLFW_MOUSE_BUTTON_4, CONTROLS_KEY_X, primary_y);
    EXPECT_EQ(primary->key, BINDING_MOUSE_FIRST + 3);
    EXPECT_EQ(menu_binding_edited, nullptr);
    // The left button pressed on the waiting row's own key button binds it, and is no click
    // on the button (which would start the rebind again).
    click(CONTROLS_KEY_X, secondary_y);
    ASSERT_EQ(menu_binding_edited, secondary);
    mouse_button(GLFW_MOUSE_BUTTON_LEFT, CONTROLS_KEY_X, secondary_y);
    render(2);
    EXPECT_EQ(secondary->key, BINDING_MOUSE_LEFT);
    EXPECT_EQ(menu_binding_edited, nullptr) << "the click that bound the button started the rebind again";
    char name[40];
    hud_controls_key_name(primary->key, name, sizeof(name));
    EXPECT_STREQ(name, "Mouse 4");
    hud_controls_key_name(secondary->key, name, sizeof(name));
    EXPECT_STREQ(name, "Left Mouse");
    shot("controls_mouse_800x600.png");
    set_size(1920, 1080);
    render(2);
    shot("controls_mouse_1920x1080.png");
    set_size(800, 600);
    render(1);

    // In game: the fourth button is the primary fire now, the left one the secondary.
    hud_change(&hud_ingame);
    input_mouse_held = 0;
    window_mouse_button_callback(display_window, GLFW_MOUSE_BUTTON_4, GLFW_PRESS, 0);
    EXPECT_EQ(input_mouse_held, UI_MOUSE_LEFT) << "mouse 4 does not fire";
    window_mouse_button_callback(display_window, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    EXPECT_EQ(input_mouse_held, UI_MOUSE_LEFT | UI_MOUSE_RIGHT) << "the left button is not the secondary fire";
    window_mouse_button_callback(display_window, GLFW_MOUSE_BUTTON_4, GLFW_RELEASE, 0);
    window_mouse_button_callback(display_window, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
    EXPECT_EQ(input_mouse_held, 0);
    key_stroke(GLFW_KEY_Y);
    EXPECT_EQ(chat_mode, CHAT_CLOSED) << "Y still opens the team chat";
    key_stroke(GLFW_KEY_U);
    EXPECT_EQ(chat_mode, CHAT_TEAM);
    key_stroke(GLFW_KEY_ESCAPE);
    EXPECT_EQ(chat_mode, CHAT_CLOSED);

    // Kept in config.ini.
    config_defaults(&settings);
    config_reload();
    EXPECT_EQ(binding_named("chat_team")->key, GLFW_KEY_U);
    EXPECT_EQ(binding_named("primary_fire")->key, BINDING_MOUSE_FIRST + 3);
    EXPECT_EQ(binding_named("secondary_fire")->key, BINDING_MOUSE_LEFT);
    for (int i = 0; i < list_size(config_keys); i++)
        menu_binding_reset(list_get(config_keys, i));
    config_save();
    set_size(800, 600);
    hud_change(&hud_serverlist);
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

// A demo that cannot be played says why in the browser, under a heading of its own rather
// than as a disconnect.
TEST(Browser, ADemoThatCannotPlaySaysSoUnderItsOwnHeading) {
    fs::create_directories("demos");
    std::ofstream("demos/broken.demo", std::ios::binary) << "not a demo at all";
    centre_message = {};
    ASSERT_TRUE(open_browser());
    click(BROWSER_DEMOS_X, BROWSER_DEMOS_Y);  // opens the list
    render(1);
    click(BROWSER_DEMOS_X, BROWSER_DEMOS_Y + BROWSER_ROW_H);  // its one row
    EXPECT_EQ(hud_current, &hud_serverlist) << "a file that is no demo left the browser";
    EXPECT_FALSE(demo_playback_active());
    EXPECT_STREQ(centre_message.title, "Could not play the demo");
    EXPECT_STREQ(centre_message.text, "Not a demo: not a demo file");
    render(2);
    shot("browser_demo_refused_800x600.png");
    // A disconnect afterwards is a disconnect again.
    centre_message_set("Kicked", CENTRE_RED, 10.0f);
    EXPECT_STREQ(centre_message.title, "");
    centre_message = {};
    fs::remove_all("demos");
    hud_change(&hud_serverlist);
}
