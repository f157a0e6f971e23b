// The fullscreen key: into the monitor's mode, and back out to an 800 x 600 window centred
// on the monitor whatever the configured size.
#include "gfx_fixture.h"

#include "base/input.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

const ::testing::Environment* const window_env = ::testing::AddGlobalTestEnvironment(new GfxWindow);

void settle() {
    for (int i = 0; i < 20; i++) {
        glfwPollEvents();
        usleep(10000);
    }
}

TEST(Fullscreen, KeySwitchesInAndOut) {
    auto dir = std::filesystem::temp_directory_path() / ("tolvane_fullscreen_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto old_dir = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    std::ofstream(dir / "config.ini") << "[client]\n";
    config_reload();
    std::filesystem::current_path(old_dir);
    std::filesystem::remove_all(dir);

    const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
    ASSERT_NE(mode, nullptr);
    settings.fullscreen = 0;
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
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    int x = 0, y = 0;
    glfwGetWindowPos(display_window, &x, &y);
    EXPECT_EQ(x, (mode->width - 800) / 2);
    EXPECT_EQ(y, (mode->height - 600) / 2);
}

}  // namespace
