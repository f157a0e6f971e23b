// A real window with an OpenGL context for the drawing tests (run them under Xvfb), and
// helpers to read the framebuffer back.
#pragma once

#include "base/clock.h"
#include "base/settings.h"
#include "render/display.h"
#include "render/font.h"
#include "app/window.h"
#include "base/setting_table.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <vector>

constexpr int GFX_WIDTH = 320;
constexpr int GFX_HEIGHT = 240;

class GfxWindow : public ::testing::Environment {
  public:
    // Without a window no test here can run: that fails the program rather than skipping.
    static void fail(const char* what) {
        fprintf(stderr, "gfx test window: %s\n", what);
        exit(1);
    }
    static void report(int code, const char* description) { fprintf(stderr, "GLFW error %i: %s\n", code, description); }
    void SetUp() override {
        glfwSetErrorCallback(report);
        if (!glfwInit())
            fail("glfwInit failed (run under xvfb-run)");
        glfwWindowHint(GLFW_COCOA_RETINA_FRAMEBUFFER, GLFW_FALSE);
        glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
        display_window = glfwCreateWindow(GFX_WIDTH, GFX_HEIGHT, "test", nullptr, nullptr);
        if (!display_window)
            fail("no window");
        glfwMakeContextCurrent(display_window);
        if (glewInit() != GLEW_OK)
            fail("glewInit failed");
        config_defaults(&settings);
        settings.xres = GFX_WIDTH;
        settings.yres = GFX_HEIGHT;
        glViewport(0, 0, GFX_WIDTH, GFX_HEIGHT);
    }
    // The library stays initialised: terminating unloads the GL driver, and the leak checker
    // could then no longer name the driver's own allocations to suppress them.
    void TearDown() override {}
};

// x, y in window pixels with the origin at the bottom left.
inline std::array<uint8_t, 4> gfx_pixel(int x, int y) {
    std::array<uint8_t, 4> p{};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return p;
}

inline void gfx_clear(float r, float g, float b) {
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Loads a 2-D projection with the origin at the bottom left.
inline void gfx_ortho() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, GFX_WIDTH, 0, GFX_HEIGHT, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// An offscreen colour and depth buffer of any size, bound for drawing with a 2-D projection
// of its pixels (origin bottom left), for drawing tests at window sizes other than the test
// window's. The settings' window size follows it, as the HUD reads it from there.
struct GfxOffscreen {
    GLuint fbo = 0, colour = 0, depth = 0;
    int    width = 0, height = 0;

    void create(int w, int h) {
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
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, w, 0, h, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        settings.xres = w;
        settings.yres = h;
        font_cache_clear();  // as the window layer does when the framebuffer size changes
    }
    // Back to the test window.
    void destroy() {
        if (!fbo)
            return;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        glDeleteRenderbuffers(1, &colour);
        glDeleteRenderbuffers(1, &depth);
        fbo = 0;
        glViewport(0, 0, GFX_WIDTH, GFX_HEIGHT);
        settings.xres = GFX_WIDTH;
        settings.yres = GFX_HEIGHT;
    }
    // Every pixel, RGBA, bottom row first.
    std::vector<uint8_t> read() const {
        std::vector<uint8_t> rgba((size_t)width * height * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return rgba;
    }
};
