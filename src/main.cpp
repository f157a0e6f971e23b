// main: process start-up, subsystem initialisation, the main loop and shutdown.
//
// Everything here runs on the main thread. The order of start-up and of the steps of one
// loop iteration matters: later steps read what earlier ones prepared.
#include "config.h"
#include "file.h"
#include "log.h"
#include "timestep.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <thread>

// ---------------------------------------------------------------------------
// State (per run)
// ---------------------------------------------------------------------------
GLFWwindow* main_window = nullptr;  // set once by window creation
int         main_fps = 0;           // frames per second of the last iteration, for the HUD

// last_frame_start begins at 0, so the first dt covers the time since glfwInit, not one frame.
static struct {
    double    last_frame_start = 0.0;
    double    dt = 0.0;
    StepClock clock;
} loop;

static float window_time() { return (float)glfwGetTime(); }

static void main_error_callback(int code, const char* description) {
    log_error("GLFW error %i: %s", code, description);
}

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------
static void main_create_directories() {
    static const char* const DIRS[] = {"logs", "cache", "screenshots", "vxl"};
    for (const char* d : DIRS)
        if (!file_dir_exists(d))
            mkdir(d, 0755);
}

static void main_open_log() {
    log_set_threshold(LOG_INFO);
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // The formatted path takes 19 characters and a terminator, so 32 bytes are enough. Runs on the
    // same local day append to one log.
    char path[32];
    strftime(path, sizeof(path), "logs/%m-%d-%Y.log", &local);
    log_set_file(fopen(path, "a"));
    srand((unsigned)now);
}

// Needs a current OpenGL context, so main calls it after window creation.
static void main_init() {
    // Fixed OpenGL state.
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glClearDepth(1.0);
    // Fragments at equal depth pass, so a coplanar surface drawn later shows over the earlier one.
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_SMOOTH);
    glDisable(GL_FOG);
}

// Registered with atexit, so it runs both when main returns and on a later exit call.
static void main_shutdown() {
    glfwTerminate();
}

// ---------------------------------------------------------------------------
// Main loop
// ---------------------------------------------------------------------------
static void main_frame_cap() {
    // vsync has two meanings: up to 1 it is the swap interval that main passes to GLFW, above 1 it
    // is a frame rate held here by sleeping.
    if (settings.vsync <= 1)
        return;
    double limit = 1.0 / settings.vsync;
    if (limit > window_time() - loop.last_frame_start) {
        // With vsync 50 the limit is 0.02 s; if the frame has used 0.005 s, 0.015 s remain, giving
        // tv_sec 0 and tv_nsec about 15000000.
        double remaining = limit - (window_time() - loop.last_frame_start);
        struct timespec ts;
        ts.tv_sec = (time_t)remaining;
        ts.tv_nsec = (long)((remaining - (double)ts.tv_sec) * 1e9);
        nanosleep(&ts, nullptr);
    }
}

static void main_loop() {
    while (!glfwWindowShouldClose(main_window)) {
        // Measured from start to start, so dt includes the previous iteration's swap and sleep.
        loop.dt = window_time() - loop.last_frame_start;
        loop.last_frame_start = window_time();

        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

        glfwSwapBuffers(main_window);
        glfwPollEvents();
        // Comes after the swap and event polling, so their time counts towards the frame's limit.
        main_frame_cap();
        // Truncates: a dt of 0.016 s gives 62. Two equal clock readings give dt 0, which the test
        // keeps out of the division.
        main_fps = loop.dt > 0.0 ? (int)(1.0 / loop.dt) : 0;
    }
}

int main(int argc, char** argv) {
    config_defaults(&settings);
    main_create_directories();
    main_open_log();
    log_info("Game started!");
    config_reload();

    // GLFW accepts this before glfwInit, so errors during initialisation are logged too.
    glfwSetErrorCallback(main_error_callback);
    if (!glfwInit()) {
        log_fatal("GLFW3 init failed");
        exit(1);
    }
    // Window hints affect only windows created afterwards, so they must precede glfwCreateWindow.
    if (settings.multisamples > 0)
        glfwWindowHint(GLFW_SAMPLES, settings.multisamples);
    glfwWindowHint(GLFW_COCOA_RETINA_FRAMEBUFFER, GLFW_FALSE);

    main_window = glfwCreateWindow(settings.xres, settings.yres, "Tolvane v0.1.5",
                                   settings.fullscreen ? glfwGetPrimaryMonitor() : nullptr, nullptr);
    if (!main_window) {
        log_fatal("Could not open window");
        // main_shutdown is not registered yet, so GLFW is terminated by hand on this path.
        glfwTerminate();
        exit(1);
    }
    // Centres the window: a width of 800 on a 1920 pixel mode puts its left edge at 560.
    if (const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor()))
        glfwSetWindowPos(main_window, (int)((mode->width - settings.xres) * 0.5f),
                         (int)((mode->height - settings.yres) * 0.5f));
    glfwShowWindow(main_window);
    glfwMakeContextCurrent(main_window);
    if (glfwRawMouseMotionSupported())
        glfwSetInputMode(main_window, GLFW_RAW_MOUSE_MOTION, GLFW_TRUE);

    if (glewInit() != GLEW_OK)
        log_error("Could not load extended OpenGL functions!");
    log_info("Vendor: %s", (const char*)glGetString(GL_VENDOR));
    log_info("Renderer: %s", (const char*)glGetString(GL_RENDERER));
    log_info("Version: %s", (const char*)glGetString(GL_VERSION));
    if (settings.multisamples > 0) {
        glEnable(GL_MULTISAMPLE);
        log_info("MSAAx%i on", settings.multisamples);
    }
    // Empties the queued error flags, so a later glGetError does not report one left from
    // start-up.
    while (glGetError() != GL_NO_ERROR) {
    }

    main_init();
    atexit(main_shutdown);
    // Above 1 the swap interval is 0, leaving main_frame_cap alone to pace the loop.
    glfwSwapInterval(settings.vsync <= 1 ? settings.vsync : 0);

    if (argc > 1) {
        if (!strcmp(argv[1], "--help")) {
            log_info("Usage: client                     [server browser]");
            log_info("       client -zel://<ip>:<port>  [custom address]");
            exit(0);
        }
        log_error("Error: Connection failed (use --help for instructions)");
        exit(1);
    }

    main_loop();
    return 0;
}
