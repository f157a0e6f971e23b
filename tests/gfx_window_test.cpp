// The window layer in a real window: the key handler's screenshot, forwarding to the
// current screen and its UI context, screen switching and the UI kit's drawing.
#include "gfx_fixture.h"

#include "game/chat.h"
#include "render/font.h"
#include "world/map.h"
#include "game/camera.h"
#include "app/frame.h"
#include "render/matrix.h"
#include "game/game_state.h"
#include "ui/hud.h"
#include "base/input.h"
#include "base/paths.h"
#include "render/texture.h"
#include "ui/ui.h"
#include "render/world.h"
#include "test_small_disk.h"
#include "test_support.h"
#include "base/settings.h"
#include "base/bindings.h"
#include "base/config.h"
#include "base/setting_table.h"

#include <imgui.h>
#include <lodepng.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Initialised before main, so the environment is registered before the tests run. GoogleTest takes
// ownership of the object, so nothing here may delete it.
const ::testing::Environment* const window_env = ::testing::AddGlobalTestEnvironment(new GfxWindow);

// Each test runs in a scratch directory with the default bindings and a screenshots/ directory.
class Window : public ::testing::Test {
  protected:
    // old_dir is kept so that TearDown can leave the scratch directory before deleting it.
    std::filesystem::path old_dir, dir;
    void SetUp() override {
        old_dir = std::filesystem::current_path();
        // The process id keeps test programs running side by side apart. Tests of one process
        // reuse the same path, which works because TearDown removes the whole tree.
        dir = std::filesystem::temp_directory_path() / ("tolvane_window_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "screenshots");
        std::filesystem::create_directories(dir / "vxl");
        chat_close();
        std::filesystem::current_path(dir);
        std::ofstream(dir / "config.ini") << "[client]\n";
        config_defaults(&settings);
        config_reload();
        // Set after both config calls, so that neither can replace the size of the test window.
        settings.xres = GFX_WIDTH;
        settings.yres = GFX_HEIGHT;
        // Key states are global and outlive a test; a toggle left at 1 would turn the next test's
        // first press into a switch-off.
        memset(input_keys, 0, sizeof(input_keys));
        recorded = {};
        // The screen is static too, so it is replaced as a whole: handlers or a ui_context set by
        // an earlier test must not receive this test's events.
        screen = HudScreen{};
        hud_current = &screen;
    }
    void TearDown() override {
        hud_current = &hud_serverlist;
        // Must come before remove_all, or the process would be left in a deleted directory and
        // relative paths would stop working.
        std::filesystem::current_path(old_dir);
        std::filesystem::remove_all(dir);
    }

  public:
    // Static and public because the handlers below are plain functions: they have no fixture
    // object and reach the shared state by name.
    static HudScreen screen;
    struct Record {
        // The fields start at -1 because 0 is a real value here: an unbound key is reported with
        // id 0.
        int keyboard_calls = 0, last_id = -1, last_action = -1, last_key = -1;
        int click_button = -1;
        InputAction click_action = InputAction::NONE;
        bool init_saw_current = false;
    };
    static Record recorded;
};
HudScreen Window::screen;
Window::Record Window::recorded;

void record_keyboard(int id, LibraryKeyAction action, int control, int key) {
    Window::recorded.keyboard_calls++;
    Window::recorded.last_id = id;
    Window::recorded.last_action = (int)action;  // compared with the library's own codes
    Window::recorded.last_key = key;
}

// The position and the last argument are dropped; only the translated button and action are
// compared.
void record_click(double, double, int button, InputAction action, int) {
    Window::recorded.click_button = button;
    Window::recorded.click_action = action;
}

// Whether name reads "2026-12-21_14-03-07", then "_<n>" or nothing, then extension.
bool is_time_name(const std::string& name, const std::string& extension) {
    // A 'd' stands for one digit, and other characters must match literally. sizeof counts the
    // terminating zero, so stamp is 19. Only the shape is checked: a month of 99 would pass.
    static const char SHAPE[] = "dddd-dd-dd_dd-dd-dd";
    const size_t stamp = sizeof(SHAPE) - 1;
    // The length test has to come first: it keeps the unsigned subtraction from wrapping and the
    // loop below within the name.
    if (name.size() < stamp + extension.size() || name.compare(name.size() - extension.size(), extension.size(), extension))
        return false;
    for (size_t i = 0; i < stamp; i++)
        if (SHAPE[i] == 'd' ? !isdigit((unsigned char)name[i]) : name[i] != SHAPE[i])
            return false;
    // What lies between stamp and extension. For "2026-12-21_14-03-07_2.png", 25 characters long,
    // this is substr(19, 25 - 19 - 4), which gives "_2".
    const std::string suffix = name.substr(stamp, name.size() - stamp - extension.size());
    if (suffix.empty())
        return true;
    // A lone "_" is refused, since at least one digit must follow it.
    return suffix.size() >= 2 && suffix[0] == '_' &&
           std::all_of(suffix.begin() + 1, suffix.end(), [](char c) { return isdigit((unsigned char)c) != 0; });
}

// The names in dir, sorted; each must be a time name with that extension.
std::vector<std::string> saved_names(const char* dir, const char* extension) {
    std::vector<std::string> names;
    // The directory must exist, because this iterator throws otherwise. Its order is unspecified,
    // hence the sort below.
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions only compile in
        // functions returning void.
        EXPECT_TRUE(is_time_name(name, extension)) << name;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(Window, ScreenshotKeySavesTheNextDrawnFrameTopDownAndOpaque) {
    // The key only asks: what the back buffer holds now was never drawn for showing.
    window_key_callback(display_window, GLFW_KEY_F5, 0, GLFW_PRESS, 0);
    EXPECT_TRUE(window_screenshot_requested());
    EXPECT_TRUE(saved_names("screenshots", ".png").empty());

    // The frame: red in the top half, blue in the bottom half, a translucent clear behind both.
    glDisable(GL_SCISSOR_TEST);
    // The alpha values of 0.25 here and 0.5 below would show up in the file if the saved image
    // took its alpha from the frame.
    glClearColor(0, 0, 1, 0.25f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    // OpenGL counts y from the bottom, so a box starting at half the height covers the upper half.
    // glClear respects the scissor box, which leaves the lower half blue.
    glScissor(0, GFX_HEIGHT / 2, GFX_WIDTH, GFX_HEIGHT / 2);
    glClearColor(1, 0, 0, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);

    window_save_requested_screenshot();
    EXPECT_FALSE(window_screenshot_requested());
    window_save_requested_screenshot();  // answered once: no second file
    const std::vector<std::string> saved = saved_names("screenshots", ".png");
    // Fatal, because saved[0] is read next.
    ASSERT_EQ(saved.size(), 1u);
    const std::string path = "screenshots/" + saved[0];

    unsigned char* px = nullptr;
    unsigned w = 0, h = 0;
    // lodepng returns 0 on success and allocates the pixels itself, four bytes each in RGBA order;
    // they are freed below.
    ASSERT_EQ(lodepng_decode32_file(&px, &w, &h, path.c_str()), 0u);
    EXPECT_EQ(w, (unsigned)GFX_WIDTH);
    EXPECT_EQ(h, (unsigned)GFX_HEIGHT);
    for (unsigned i = 0; i < w * h; i++)
        ASSERT_EQ(px[4 * i + 3], 255) << "pixel " << i;
    EXPECT_EQ(px[0], 255);  // first row is the top
    EXPECT_EQ(px[2], 0);
    // Offset of the last pixel, at the bottom right. It must be blue, so an image stored in
    // OpenGL's bottom-up row order would fail both here and at px[0].
    size_t last = 4 * ((size_t)w * h - 1);
    EXPECT_EQ(px[last], 0);
    EXPECT_EQ(px[last + 2], 255);
    free(px);
    // Still 1 because no release was sent.
    EXPECT_EQ(input_keys[KEY_SCREENSHOT], 1);
    EXPECT_EQ("Saved screenshot as " + path, std::string(chat_lines[0].text));
    EXPECT_EQ(chat_lines[0].color, CHAT_COLOR_RED);
}

TEST_F(Window, SaveMapKeyWritesVxl) {
    map_init();
    // Unlike the screenshot, the map is written within the key callback itself, so the file can be
    // looked for at once.
    window_key_callback(display_window, GLFW_KEY_F9, 0, GLFW_PRESS, 0);
    const std::vector<std::string> saved = saved_names("vxl", ".vxl");
    ASSERT_EQ(saved.size(), 1u);
    const std::string path = "vxl/" + saved[0];
    EXPECT_GT(std::filesystem::file_size(path), 512u * 512u * 4u);  // one span per column at least
    EXPECT_EQ("Saved map as " + path, std::string(chat_lines[0].text));
}

// Saves in quick succession each get a file of their own, named by the local time.
TEST_F(Window, SavesInOneSecondNeverOverwrite) {
    map_init();
    // Rounds that fall within one second share a time stamp, so only the "_<n>" suffix can
    // separate their files. The counts hold equally if the clock ticks over in between.
    for (int i = 0; i < 3; i++) {
        window_key_callback(display_window, GLFW_KEY_F5, 0, GLFW_PRESS, 0);
        window_key_callback(display_window, GLFW_KEY_F5, 0, GLFW_RELEASE, 0);
        window_save_requested_screenshot();  // the loop's frame after the key
        window_key_callback(display_window, GLFW_KEY_F9, 0, GLFW_PRESS, 0);
        window_key_callback(display_window, GLFW_KEY_F9, 0, GLFW_RELEASE, 0);
    }
    EXPECT_EQ(saved_names("screenshots", ".png").size(), 3u);
    EXPECT_EQ(saved_names("vxl", ".vxl").size(), 3u);
}

// Without the directories nothing can be written: the chat line must not claim a file.
TEST_F(Window, SavesThatWriteNothingSaySo) {
    std::filesystem::remove_all(dir / "screenshots");
    std::filesystem::remove_all(dir / "vxl");
    map_init();
    char path[PATHS_SIZE];
    window_save_screenshot(path);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ("Could not save screenshot as " + std::string(path), std::string(chat_lines[0].text));
    EXPECT_EQ(chat_lines[0].color, CHAT_COLOR_RED);
    window_save_map(path);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ("Could not save map as " + std::string(path), std::string(chat_lines[0].text));
    EXPECT_EQ(chat_lines[0].color, CHAT_COLOR_RED);
}

// On a full disk the screenshot is not written at all: no PNG without its end, no empty
// file, and the chat line says so; with room again the same key saves it.
TEST_F(Window, ScreenshotOnAFullDiskLeavesNoFileAndSaysSo) {
    TestSmallDisk disk(dir / "screenshots", 16 * 1024);
    TEST_SMALL_DISK_OR_SKIP(disk);
    disk.fill();
    char path[64];
    {
        TestLogCapture log;
        window_save_screenshot(path);
        EXPECT_NE(log.text().find("Could not write '" + std::string(path) + "'"), std::string::npos) << log.text();
    }
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator("screenshots"))
        if (e.path().filename() != "filler")
            left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << left[0];
    EXPECT_EQ("Could not save screenshot as " + std::string(path), std::string(chat_lines[0].text));
    disk.free_space();
    window_save_screenshot(path);
    unsigned char* image = nullptr;
    unsigned       w = 0, h = 0;
    EXPECT_EQ(lodepng_decode32_file(&image, &w, &h, path), 0u) << "a whole PNG";
    free(image);
    EXPECT_EQ("Saved screenshot as " + std::string(path), std::string(chat_lines[0].text));
}

TEST_F(Window, OpenChatLineTakesCharactersAndFreezesToggles) {
    // While the line is open, a press of the map key must leave its toggle at 0; the same press
    // after chat_close switches it to 1.
    chat_open(CHAT_ALL, "");
    window_key_callback(display_window, GLFW_KEY_M, 0, GLFW_PRESS, 0);
    EXPECT_EQ(input_keys[KEY_MAP], 0);
    window_character_callback(display_window, 0x168);  // low byte 'h'
    window_character_callback(display_window, 'i');
    EXPECT_STREQ(chat_input, "hi");
    chat_close();
    window_key_callback(display_window, GLFW_KEY_M, 0, GLFW_PRESS, 0);
    EXPECT_EQ(input_keys[KEY_MAP], 1);
    window_character_callback(display_window, 'x');
    // The 'x' is ignored once the line is closed, and closing leaves the earlier text in the
    // buffer.
    EXPECT_STREQ(chat_input, "hi");
}

TEST_F(Window, KeysGoToTheScreenWithTheLibraryAction) {
    screen.keyboard = record_keyboard;
    window_key_callback(display_window, GLFW_KEY_LEFT_SHIFT, 0, GLFW_PRESS, 0);
    // One physical key can be bound to several ids: left shift drives both KEY_SPRINT and
    // KEY_SHIFT, so the handler runs once for each.
    EXPECT_EQ(recorded.keyboard_calls, 2);
    EXPECT_EQ(recorded.last_action, GLFW_PRESS);
    EXPECT_EQ(input_keys[KEY_SPRINT], 1);
    EXPECT_EQ(input_keys[KEY_SHIFT], 1);
    window_key_callback(display_window, GLFW_KEY_LEFT_SHIFT, 0, GLFW_RELEASE, 0);
    EXPECT_EQ(recorded.last_action, GLFW_RELEASE);
    EXPECT_EQ(input_keys[KEY_SPRINT], 0);
    // An unbound key reaches the screen as identifier 0.
    window_key_callback(display_window, GLFW_KEY_F12 + 1, 0, GLFW_PRESS, 0);
    // Two calls for the press, two for the release and one for the unbound key make five.
    EXPECT_EQ(recorded.keyboard_calls, 5);
    EXPECT_EQ(recorded.last_id, 0);
    EXPECT_EQ(recorded.last_key, GLFW_KEY_F12 + 1);
}

TEST_F(Window, MouseButtonFourIsLeft) {
    screen.mouse_click = record_click;
    window_mouse_button_callback(display_window, GLFW_MOUSE_BUTTON_4, GLFW_PRESS, 0);
    EXPECT_EQ(recorded.click_button, MOUSE_LEFT);
    EXPECT_EQ(recorded.click_action, InputAction::PRESS);
    window_mouse_button_callback(display_window, GLFW_MOUSE_BUTTON_MIDDLE, GLFW_RELEASE, 0);
    EXPECT_EQ(recorded.click_button, MOUSE_MIDDLE);
    EXPECT_EQ(recorded.click_action, InputAction::RELEASE);
    window_mouse_button_callback(display_window, GLFW_MOUSE_BUTTON_RIGHT, GLFW_REPEAT, 0);
    // The record still holds the middle button from the previous call, which proves that the
    // handler was not called for the repeat.
    EXPECT_EQ(recorded.click_button, MOUSE_MIDDLE);  // other actions end the callback
}

TEST_F(Window, UiContextReceivesCharactersScrollAndButtons) {
    ui_init();
    UiContext* ui = ui_context_create();
    // Assigned directly rather than through hud_change, which would also clear the input; from
    // here on the callbacks feed this context.
    screen.ui_context = ui;
    window_character_callback(display_window, 0x141);  // only the low byte: 'A'
    window_character_callback(display_window, 'b');
    EXPECT_STREQ(ui->input.text, "Ab");
    window_scroll_callback(display_window, 0.0, 1.0);
    // One step up arrives as -50: the value is scaled and its sign turned.
    EXPECT_EQ(ui->input.scroll_y, -50);
    window_cursor_position_callback(display_window, 12.7, 30.2);
    // Fractions are cut off, not rounded: 12.7 becomes 12.
    EXPECT_EQ(ui->input.mouse_x, 12);
    EXPECT_EQ(ui->input.mouse_y, 30);
    window_mouse_button_callback(display_window, GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 0);
    EXPECT_EQ(ui->input.mouse_down, UI_MOUSE_RIGHT);
    // Calls the layer behind the key callback directly, with a game key id instead of a library
    // key code.
    keys(display_window, KEY_CHAT_SEND, InputAction::PRESS, 0);
    EXPECT_EQ(ui->input.key_pressed, UI_KEY_RETURN);
    // Control+V appends the clipboard as far as the 32-byte buffer goes.
    glfwSetClipboardString(display_window, "pasted text that is far too long to fit");
    window_key_callback(display_window, GLFW_KEY_V, 0, GLFW_PRESS, GLFW_MOD_CONTROL);
    // The buffer holds 31 characters and the terminator. "Ab" takes two, so 29 characters of the
    // clipboard fit, ending at the "l" of "long".
    EXPECT_STREQ(ui->input.text, "Abpasted text that is far too l");

    // Switching to the screen discards all of it.
    hud_change(&screen);
    EXPECT_STREQ(ui->input.text, "");
    EXPECT_EQ(ui->input.mouse_down, 0);
    EXPECT_EQ(ui->input.key_pressed, 0);
    // Detached before it is destroyed, so that the static screen never points to a freed context.
    screen.ui_context = nullptr;
    ui_context_destroy(ui);
}

// Records whether hud_current already names the new screen when init runs, since an init handler
// may rely on it.
void init_checks_current() { Window::recorded.init_saw_current = hud_current == &Window::screen; }

TEST_F(Window, HudChangeClearsTogglesThenInits) {
    HudScreen other{};
    hud_current = &other;
    keys(display_window, KEY_MAP, InputAction::PRESS, 0);
    keys(display_window, KEY_JUMP, InputAction::PRESS, 0);
    ASSERT_EQ(input_keys[KEY_MAP], 1);
    screen.init = init_checks_current;
    hud_change(&screen);
    EXPECT_EQ(hud_current, &screen);
    EXPECT_TRUE(recorded.init_saw_current);
    EXPECT_EQ(input_keys[KEY_MAP], 0);
    // KEY_JUMP follows the physical key and must survive the switch; only toggles such as KEY_MAP
    // are cleared.
    EXPECT_EQ(input_keys[KEY_JUMP], 1);
}

TEST_F(Window, FramebufferResizeStoresSizeAndDropsFonts) {
    font_init_files("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
    font_type = FONT_FIXEDSYS;
    // The lookup puts a font into the cache, so that the later count of 0 shows a real drop.
    ASSERT_NE(font_find(16), nullptr);
    EXPECT_GT(font_cache_count(), 0);
    window_framebuffer_size_callback(display_window, 300, 200);
    EXPECT_EQ(settings.xres, 300);
    EXPECT_EQ(settings.yres, 200);
    EXPECT_EQ(font_cache_count(), 0);
    // Only the callback was invoked and the window itself kept its size, so the true size is
    // reported again.
    window_framebuffer_size_callback(display_window, GFX_WIDTH, GFX_HEIGHT);
}

// A screen that draws one UI window through the kit.
bool button_clicked = false;
// The window covers x 20 to 220 and y 20 to 140 from the top. SetCursorPos counts from the
// window's corner, so the button covers x 40 to 140 and y 70 to 110.
void render_ui_window(UiContext*, float, float) {
    ImGui::SetNextWindowPos(ImVec2(20, 20));
    ImGui::SetNextWindowSize(ImVec2(200, 120));
    ImGui::Begin("Servers", nullptr, ImGuiWindowFlags_NoMove);
    ImGui::SetCursorPos(ImVec2(20, 50));
    if (ImGui::Button("Join", ImVec2(100, 40)))
        button_clicked = true;
    ImGui::End();
}

TEST_F(Window, UiScreenDrawsThroughTheFrameDriver) {
    ui_init();
    UiContext* ui = ui_context_create();
    screen.ui_context = ui;
    screen.render_2d = render_ui_window;
    fog_color[0] = fog_color[1] = fog_color[2] = 0.0f;  // the clear colour
    hud_change(&screen);
    frame_display();
    // The window's body (from y = 20 at the top) is drawn; outside it stays black.
    auto inside = gfx_pixel(60, GFX_HEIGHT - 120);
    // gfx_pixel counts y from the bottom. The inside sample lies near y = 120 from the top, below
    // the button but within the window; x = 280 is to the right of the window's edge at 220.
    auto outside = gfx_pixel(280, 20);
    EXPECT_GT(inside[0] + inside[1] + inside[2], 0);
    EXPECT_EQ(outside[0] + outside[1] + outside[2], 0);

    // A click on the button, pressed and released between two frames, counts.
    button_clicked = false;
    window_cursor_position_callback(display_window, 80, 90);
    // Lets ImGui see the cursor over the button at (80, 90) before the press arrives.
    frame_display();
    ui_input_mouse_button(&ui->input, MOUSE_LEFT, InputAction::PRESS, 80, 90);
    ui_input_mouse_button(&ui->input, MOUSE_LEFT, InputAction::RELEASE, 80, 90);
    // Two frames are needed: an ImGui button reports its click on release, after a frame that saw
    // the mouse down. Handing over only the final state would lose the click.
    frame_display();
    frame_display();
    EXPECT_TRUE(button_clicked);
    screen.ui_context = nullptr;
    ui_context_destroy(ui);
}

TEST_F(Window, WorldScreenClearsToTheFogColour) {
    map_init();
    world_init();
    screen.render_world = 1;
    fog_color[0] = 0.2f;
    fog_color[1] = 0.4f;
    fog_color[2] = 0.6f;
    camera_reset();
    frame_display();
    auto p = gfx_pixel(GFX_WIDTH / 2, GFX_HEIGHT / 2);
    // The fog channels 0.2, 0.4 and 0.6 times 255 give 51, 102 and 153; the tolerance of 1 allows
    // for rounding.
    EXPECT_NEAR(p[0], 51, 1);
    EXPECT_NEAR(p[1], 102, 1);
    EXPECT_NEAR(p[2], 153, 1);
    // Each matrix pushed while drawing the frame must have been popped again, or the stack would
    // grow with every frame.
    EXPECT_EQ(matrix_stack_depth(), 0);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));  // the 2-D layer ends the frame
}

// A screen that switches to itself from inside its own frame.
int self_switches = 0;
void render_switch_to_self(UiContext* ui, float, float) {
    ImGui::Begin("self");
    ImGui::Text("switching");
    ImGui::End();
    // Switches only in the first frame, when the counter is still 0. The ImGui frame is still
    // being built at this point, so its context cannot be reset until the frame ends.
    if (self_switches++ == 0)
        hud_change(&Window::screen);
}

TEST_F(Window, SwitchingToItselfInsideItsFrameResetsAfterTheFrame) {
    ui_init();
    UiContext* ui = ui_context_create();
    screen.ui_context = ui;
    screen.render_2d = render_switch_to_self;
    hud_change(&screen);
    // Written after hud_change, which would have discarded it.
    ui->input.text[0] = 'q';
    ui->input.text[1] = 0;
    self_switches = 0;
    frame_display();  // the text was consumed by the frame, then the reset follows
    // Fresh input after the postponed reset: the second frame must run on a usable context.
    ui_input_append_text(&ui->input, "z");
    frame_display();
    // One count for each frame drawn; the switch did not cause an extra call.
    EXPECT_EQ(self_switches, 2);
    EXPECT_NE(ui->imgui, nullptr);
    screen.ui_context = nullptr;
    ui_context_destroy(ui);
}

// A screen whose icon 5 is a red 4 x 4 texture drawn at its own size; other icons none.
Texture red_icon;
// Sets own_size even when it returns null, which stands for an icon without an image.
const Texture* icon_image(int icon, bool* own_size) {
    *own_size = true;
    return icon == 5 ? &red_icon : nullptr;
}
void render_icons(UiContext*, float, float) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    // With the window at the origin and no title bar, the cursor positions below are also screen
    // positions.
    ImGui::SetNextWindowSize(ImVec2(GFX_WIDTH, GFX_HEIGHT));
    ImGui::Begin("icons", nullptr, ImGuiWindowFlags_NoTitleBar);
    ImGui::SetCursorPos(ImVec2(40, 40));
    // Asks for 100 x 100, but the image's own size must win, leaving a 4 x 4 square.
    ui_icon(5, 100, 100);
    ImGui::SetCursorPos(ImVec2(200, 40));
    ui_icon(6, 30, 30);
    ImGui::End();
}

TEST_F(Window, IconsComeFromTheScreensImages) {
    uint8_t* px = (uint8_t*)malloc(4 * 4 * 4);
    for (int i = 0; i < 16; i++) {
        // Opaque red, so the red channel alone tells the icon from its surroundings.
        px[4 * i] = 255;
        px[4 * i + 1] = px[4 * i + 2] = 0;
        px[4 * i + 3] = 255;
    }
    texture_from_pixels(&red_icon, 4, 4, px);
    ui_init();
    UiContext* ui = ui_context_create();
    screen.ui_context = ui;
    screen.render_2d = render_icons;
    screen.ui_image = icon_image;
    hud_change(&screen);
    frame_display();
    // The image covers columns and rows 40 to 43 from the top; this sample is column 41, row 41.
    auto p = gfx_pixel(41, GFX_HEIGHT - 42);  // inside the 4 x 4 image at (40, 40)
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 0);
    // Column 50, row 49 lies outside the 4 x 4 image but would be red if it were stretched to 100
    // x 100.
    auto beyond = gfx_pixel(50, GFX_HEIGHT - 50);  // its own size, not 100 x 100
    EXPECT_NE(beyond[0], 255);
    // This point is inside the 30 x 30 area asked for icon 6, which has no image, so the red
    // texture must not appear there.
    auto missing = gfx_pixel(210, GFX_HEIGHT - 50);
    EXPECT_NE(missing[0], 255);
    screen.ui_context = nullptr;
    ui_context_destroy(ui);
}

}  // namespace
