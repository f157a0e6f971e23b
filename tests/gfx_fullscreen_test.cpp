// The fullscreen key: into the monitor's mode, and back out to the window it left (an
// 800 x 600 one centred on the monitor when there was none); config.ini keeps the
// resolution the player chose all along.
#include "gfx_fixture.h"

#include "base/input.h"
#include "test_wait.h"
#include "base/settings.h"
#include "base/config.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Sends F11 presses straight to window_key_callback on a real GLFW window and checks the window's
// size and monitor after each switch. GfxWindow is registered here during static initialisation,
// so its SetUp has made display_window before a test runs. Both tests load the key bindings first
// and share display_window, settings and config_window_choice, whose kept flag they clear at the
// end. The second test also compares the rendered config text across the switches.
const ::testing::Environment* const window_env = ::testing::AddGlobalTestEnvironment(new GfxWindow);

// Pumps events for about 200 ms (20 rounds of 10 ms), since the window system applies a mode
// change asynchronously. It checks no condition.
void settle() {
    for (int i = 0; i < 20; i++) {
        glfwPollEvents();
        usleep(10000);
    }
}

// The bindings of an empty config.ini (F11 on "fullscreen").
void load_empty_config() {
    // The process id keeps test programs running at the same time out of each other's directory.
    auto dir = std::filesystem::temp_directory_path() / ("tolvane_fullscreen_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto old_dir = std::filesystem::current_path();
    // config_reload takes no path, so the working directory moves for the call; it moves back
    // before the scratch directory is deleted.
    std::filesystem::current_path(dir);
    std::ofstream(dir / "config.ini") << "[client]\n";
    config_reload();
    std::filesystem::current_path(old_dir);
    std::filesystem::remove_all(dir);
}

TEST(Fullscreen, KeySwitchesInAndOut) {
    load_empty_config();

    const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
    ASSERT_NE(mode, nullptr);
    settings.fullscreen = 0;
    int before_w = 0, before_h = 0, before_x = 0, before_y = 0;
    glfwGetWindowSize(display_window, &before_w, &before_h);
    glfwGetWindowPos(display_window, &before_x, &before_y);
    window_key_callback(display_window, GLFW_KEY_F11, 0, GLFW_PRESS, 0);
    settle();
    EXPECT_EQ(settings.fullscreen, 1);
    EXPECT_EQ(glfwGetWindowMonitor(display_window), glfwGetPrimaryMonitor());
    int w = 0, h = 0;
    glfwGetWindowSize(display_window, &w, &h);
    EXPECT_EQ(w, mode->width);
    EXPECT_EQ(h, mode->height);

    window_key_callback(display_window, GLFW_KEY_F11, 0, GLFW_RELEASE, 0);
    window_key_callback(display_window, GLFW_KEY_F11, 0, GLFW_PRESS, 0);
    settle();
    EXPECT_EQ(settings.fullscreen, 0);
    EXPECT_EQ(glfwGetWindowMonitor(display_window), nullptr);
    glfwGetWindowSize(display_window, &w, &h);
    EXPECT_EQ(w, before_w);
    EXPECT_EQ(h, before_h);
    int x = 0, y = 0;
    glfwGetWindowPos(display_window, &x, &y);
    EXPECT_EQ(x, before_x);
    EXPECT_EQ(y, before_y);
    config_window_choice.kept = false;
}

// Polls before measuring, so wait_for can call it repeatedly and see each new size.
bool window_size_is(int want_w, int want_h) {
    glfwPollEvents();
    int w = 0, h = 0;
    glfwGetWindowSize(display_window, &w, &h);
    return w == want_w && h == want_h;
}

// The caller owns the buffer from config_render, so it is copied and then freed.
std::string config_text() {
    char* text = config_render();
    std::string s = text;
    free(text);
    return s;
}

TEST(Fullscreen, KeyBackToAWindowRestoresItsSizeAndNeverSavesTheMonitorOrDefaultSize) {
    const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
    ASSERT_NE(mode, nullptr);
    load_empty_config();
    config_window_choice.kept = false;
    settings.fullscreen = 0;
    // As in the program: the framebuffer's size becomes settings.xres and yres.
    glfwSetFramebufferSizeCallback(display_window, window_framebuffer_size_callback);
    // 1024 x 768 differs from the 800 x 600 fallback, so a return to the fallback cannot pass for
    // a restored window.
    glfwSetWindowMonitor(display_window, nullptr, 40, 30, 1024, 768, 0);
    ASSERT_TRUE(wait_for(10.0, [] { return window_size_is(1024, 768); }));
    // settings change only when the framebuffer callback runs, hence a wait apart from the
    // window's size.
    ASSERT_TRUE(wait_for(10.0, [] { glfwPollEvents(); return settings.xres == 1024 && settings.yres == 768; }));
    const std::string chosen = config_text();
    ASSERT_NE(chosen.find("xres                           = 1024\r\n"), std::string::npos);

    // The second round catches state left over from the first trip.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        window_key_callback(display_window, GLFW_KEY_F11, 0, GLFW_PRESS, 0);
        window_key_callback(display_window, GLFW_KEY_F11, 0, GLFW_RELEASE, 0);
        ASSERT_TRUE(wait_for(10.0, [&] { return window_size_is(mode->width, mode->height); }));
        // Lets the monitor's width reach settings first, so the comparison runs while the live
        // resolution differs from the chosen one.
        wait_for(10.0, [&] { glfwPollEvents(); return settings.xres == mode->width; });
        EXPECT_EQ(config_text(), chosen) << "fullscreen from the key is not saved";

        window_key_callback(display_window, GLFW_KEY_F11, 0, GLFW_PRESS, 0);
        window_key_callback(display_window, GLFW_KEY_F11, 0, GLFW_RELEASE, 0);
        EXPECT_TRUE(wait_for(10.0, [] { return window_size_is(1024, 768); })) << "the size before fullscreen";
        EXPECT_EQ(glfwGetWindowMonitor(display_window), nullptr);
        EXPECT_TRUE(wait_for(10.0, [] { glfwPollEvents(); return settings.xres == 1024 && settings.yres == 768; }));
        EXPECT_EQ(config_text(), chosen);
    }
    glfwSetWindowMonitor(display_window, nullptr, 0, 0, 800, 600, 0);
    wait_for(10.0, [] { return window_size_is(800, 600); });
    // Removed only after the resize, so settings can still follow it.
    glfwSetFramebufferSizeCallback(display_window, nullptr);
    config_window_choice.kept = false;
}

}  // namespace
