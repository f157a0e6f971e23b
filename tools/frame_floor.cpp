// frame_floor: the cost of a frame that draws (almost) nothing, on the same driver, display
// and cores as the client, so that the client's frame can be given as a multiple of it.
//
//   frame_floor WIDTH HEIGHT MODE SECONDS [FPS]
//
// MODE "empty" clears and swaps; "fog" also draws one quad over the whole window through the
// client's own fog as the chunks take it (world_fog_begin, world_chunk_fog_begin and their
// ends), the cheapest frame that shows every pixel of a fogged world; "fogtex" the same quad
// through the fog gradient texture alone (the fog every world-pass model takes, and the
// chunks' before they computed it); "plain" the same quad without any fog. The loop is capped
// at FPS frames per second (default 60) the way the client caps it: a sleep after the swap.
// After one second to settle it counts SECONDS of frames and prints one line:
//   floor MODE WxH: N frames in S s, CPU per frame X ms, main thread Y ms
// (CPU: the whole process, user and system, the driver's threads included.)
#include "base/setting_table.h"
#include "base/settings.h"
#include "game/camera.h"
#include "game/game_state.h"  // fog_color
#include "render/display.h"
#include "render/matrix.h"
#include "render/mesh_buffer.h"
#include "render/texture.h"
#include "render/world.h"
#include "render/world_probe.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

static double now_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static double process_seconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return (double)(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + (double)(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

// The quad lies in the world's ground plane around the camera, out to the render distance in
// every direction, seen from above: the fog runs from clear at the centre to full at the rim.
static void draw_fog_quad(bool fogged, bool computed) {
    const float rd = render_distance;
    // Render X to window x, render Z to window y, the plane Y = 0 at mid depth.
    matrix_projection = glm::mat4(0.0f);
    matrix_projection[0][0] = 1.0f / rd;
    matrix_projection[2][1] = 1.0f / rd;
    matrix_projection[3][3] = 1.0f;
    matrix_load_projection();
    matrix_set_identity(&matrix_view);
    matrix_set_identity(&matrix_model);
    camera.position = {0.0f, 0.0f, 0.0f};
    if (fogged)
        world_fog_begin();
    if (computed) {
        world_chunk_fog_begin();
        world_chunk_fog_shift(0.0f, 0.0f);
    }
    glColor4ub(120, 160, 90, 255);
    glBegin(GL_TRIANGLES);
    const float corners[6][2] = {{-rd, -rd}, {rd, -rd}, {rd, rd}, {-rd, -rd}, {rd, rd}, {-rd, rd}};
    for (const auto& c : corners)
        glVertex3f(c[0], 0.0f, c[1]);
    glEnd();
    if (computed)
        world_chunk_fog_end();
    if (fogged)
        world_fog_end();
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: frame_floor WIDTH HEIGHT empty|plain|fog|fogtex SECONDS [FPS]\n");
        return 2;
    }
    const int    width = atoi(argv[1]), height = atoi(argv[2]);
    const char*  mode = argv[3];
    const double seconds = atof(argv[4]);
    const double fps = argc > 5 ? atof(argv[5]) : 60.0;
    const bool   computed = !strcmp(mode, "fog"), fog = computed || !strcmp(mode, "fogtex");
    const bool   quad = fog || !strcmp(mode, "plain");
    if (width <= 0 || height <= 0 || seconds <= 0.0 || fps <= 0.0 || (!quad && strcmp(mode, "empty"))) {
        fprintf(stderr, "frame_floor: bad arguments\n");
        return 2;
    }
    if (!glfwInit()) {
        fprintf(stderr, "frame_floor: no display\n");
        return 1;
    }
    glfwWindowHint(GLFW_COCOA_RETINA_FRAMEBUFFER, GLFW_FALSE);
    display_window = glfwCreateWindow(width, height, "frame_floor", nullptr, nullptr);
    if (!display_window) {
        fprintf(stderr, "frame_floor: no window\n");
        return 1;
    }
    glfwMakeContextCurrent(display_window);
    glewInit();
    glfwSwapInterval(0);
    config_defaults(&settings);
    settings.xres = width;
    settings.yres = height;
    glViewport(0, 0, width, height);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    mesh_buffer_init_mode();
    if (fog) {
        texture_from_pixels(&fog_gradient_texture, 512, 512, texture_fog_gradient_pixels());
        texture_filter_linear(fog_gradient_texture.name);
    }

    const double limit = 1.0 / fps;
    double       start = now_seconds(), counted_from = -1.0, cpu_from = 0.0, thread_from = 0.0;
    long         frames = 0;
    for (;;) {
        const double frame_start = now_seconds();
        if (counted_from < 0.0 && frame_start - start >= 1.0) {
            counted_from = frame_start;
            cpu_from = process_seconds();
            thread_from = world_thread_seconds();
            frames = 0;
        }
        if (counted_from >= 0.0 && frame_start - counted_from >= seconds)
            break;
        glClearColor(fog_color[0], fog_color[1], fog_color[2], 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (quad)
            draw_fog_quad(fog, computed);
        glfwSwapBuffers(display_window);
        glfwPollEvents();
        frames++;
        const double remaining = limit - (now_seconds() - frame_start);
        if (remaining > 0.0) {
            timespec ts;
            ts.tv_sec = (time_t)remaining;
            ts.tv_nsec = (long)((remaining - (double)ts.tv_sec) * 1e9);
            nanosleep(&ts, nullptr);
        }
    }
    const double elapsed = now_seconds() - counted_from;
    const double cpu = process_seconds() - cpu_from, thread = world_thread_seconds() - thread_from;
    printf("floor %s %dx%d: %ld frames in %.1f s, CPU per frame %.3f ms, main thread %.3f ms\n", mode, width, height,
           frames, elapsed, cpu * 1000.0 / (double)frames, thread * 1000.0 / (double)frames);
    return 0;
}
