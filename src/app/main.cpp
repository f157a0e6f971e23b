// main: process start-up, subsystem initialisation, the main loop and shutdown.
//
// Everything here runs on the main thread. The order of start-up and of the steps of one
// loop iteration matters: later steps read what earlier ones prepared.
#include "base/clock.h"
#include "game/camera.h"
#include "game/camera_motion.h"
#include "game/command.h"
#include "game/demo_playback.h"
#include "mesh/chunk.h"
#include "base/config.h"
#include "base/settings.h"
#include "render/display.h"
#include "base/file.h"
#include "base/paths.h"
#include "render/font.h"
#include "app/frame.h"
#include "game/game_state.h"
#include "game/gameplay.h"
#include "game/grenade.h"
#include "ui/hud.h"
#include "base/log.h"
#include "world/map.h"
#include "net/map_transfer.h"
#include "render/model.h"
#include "render/mesh_buffer.h"
#include "net/network.h"
#include "game/particle.h"
#include "game/server_join.h"
#include "game/session.h"
#include "net/ping.h"
#include "net/serverlist.h"
#include "sound/sound.h"
#include "render/texture.h"
#include "base/timestep.h"
#include "game/tracer.h"
#include "game/gun.h"
#include "app/window.h"
#include "app/wiring.h"
#include "render/world.h"
#include "base/setting_table.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

// ---------------------------------------------------------------------------
// State (per run)
// ---------------------------------------------------------------------------
// The window and the frame rate live in the display module (display_window, display_fps).
static struct {
    double    last_frame_start = 0.0;
    double    dt = 0.0;
    StepClock clock;
} loop;

// Figures for the log (per run): how long each connection took to show the fully meshed
// map, and the frame times of each stay in the world, summed up on leaving it.
static struct {
    double              connect_start = -1.0;  // clock_now before network_connect; -1: none
    bool                was_connected = false; // a server was connected after the last frame
    bool                ready = false;         // the fully meshed map has been shown
    std::vector<double> frame_ms;                // at most FIGURES_FRAMES_MAX of each stay
} figures;

// The command line's connect (per run): its address until the connect has ended.
static struct {
    char address[256] = "";  // empty: the connect in progress, if any, came from the browser
} startup;

// When a menu draws (per run): it draws a few frames after anything it shows has changed,
// and otherwise waits for events, so that a still menu costs next to nothing. The screens
// in the world draw every frame.
static struct {
    const HudScreen* screen = nullptr;  // the screen of the last look
    uint32_t         events = 0;        // window_event_count at the last look
    uint32_t         browser_changes = 0;
    float            notice_start = 0.0f;
    bool             notice_shown = false;
    int              frames_owed = 0;
    double           last_draw = -1.0;
} idle;

// The UI kit shows the effect of an input over a couple of frames (hover, then the click).
static const int MENU_SETTLE_FRAMES = 3;
static const double MENU_FRAME_MIN_S = 1.0 / 60.0;
// An idle menu still looks this often at what arrives without a window event: the
// browser's downloads and the pinger's results.
static const double MENU_WAIT_MAX_S = 0.1;

// A termination request from outside (SIGTERM, SIGINT), per run: the handler only records
// it; the main loop turns it into a window close so that the normal exit path runs
// (disconnect, exit handlers, the sanitizers' reports).
static volatile sig_atomic_t quit_signal = 0;

// About 20 minutes at 60 frames per second: a long stay keeps the summary of its start
// rather than growing without end.
static const size_t FIGURES_FRAMES_MAX = 72000;

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------
// Where the data files and the player's files are: the run directory, or the install's
// data with the player's folders (see base/paths.h).
static void main_paths_init() {
    std::string why;
    if (!paths_init(paths_environment(), &why)) {
        log_fatal("ERROR: %s, exiting", why.c_str());
        exit(1);
    }
}

static void main_create_directories() {
    static const char* const DIRS[] = {"logs", "cache", "screenshots", "vxl", DEMO_FOLDER};
    paths_prepare(DIRS, (int)(sizeof(DIRS) / sizeof(DIRS[0])));
}

static void main_open_log() {
    log_set_threshold(LOG_INFO);
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char name[32];
    strftime(name, sizeof(name), "logs/%m-%d-%Y.log", &local);
    log_set_file(fopen(paths_user(name).c_str(), "a"));
    srand((unsigned)now);
}

static void main_gl_state() {
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glClearDepth(1.0);
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_SMOOTH);
    glDisable(GL_FOG);
}

// The pinger's thread and sockets; LAN discovery goes to the configured address.
static void main_ping_init() {
    PingOptions options;
    in_addr addr;
    if (inet_pton(AF_INET, settings.lan_discovery_host, &addr) == 1) {
        options.discovery_host = addr.s_addr;
    } else {
        options.discovery_host = htonl(INADDR_LOOPBACK);
        log_warn("lan_discovery_host '%s' is not an IPv4 address; searching this machine only",
                 settings.lan_discovery_host);
    }
    options.report = serverlist_ping_report;  // measured pings and LAN servers go to the browser's list
    if (!ping_start(&options))
        log_warn("Could not start the server pinger");
}

// The listener sits at the camera and looks along it.
static void main_sound_update() {
    if (!sound_enabled)
        return;
    SoundListener listener;
    Vec3f d = camera_direction();
    listener.position[0] = camera.position.x;
    listener.position[1] = camera.position.y;
    listener.position[2] = camera.position.z;
    listener.velocity[0] = camera.velocity.x;
    listener.velocity[1] = camera.velocity.y;
    listener.velocity[2] = camera.velocity.z;
    listener.forward[0] = d.x;
    listener.forward[1] = d.y;
    listener.forward[2] = d.z;
    sound_update(listener);
}

// Every subsystem, in the order in which later ones rely on earlier ones. The first screen
// comes last: its init finds everything it may reach already running.
static void main_init() {
    if (!wiring_install())        // every hook; the ENet host and the packet handler table
        log_error("Could not create the network host");
    main_gl_state();              // fixed OpenGL state
    map_init();                   // the empty map and its lock
    map_falling_init();           // damage table, falling lists and the floating-structure worker
    mesh_buffer_init_mode();      // buffer objects need a context above version 1
    font_init();                  // both font files and the atlas cache
    game_state_reset_map();          // every player slot empty
    particle_init();              // the particle list
    main_ping_init();             // the server pinger's thread
    model_init();                 // the KV6 models and their offsets
    texture_init();               // png/ and the generated textures
    sound_init();                 // silent for the run when there is no audio device
    tracer_init();                // the tracer list
    chunk_system_init();          // chunk records, queues, the map's change sink, meshing workers
    world_init();                 // the world pass's tesselators
    grenade_init();               // the grenade list
    gun_reset();                  // the local player's weapon and ammunition
    hud_create_ui_contexts();     // the UI kit for the browser, settings and controls
    hud_change(&hud_serverlist);  // the server browser comes first
}

static void main_on_signal(int signal_number) { quit_signal = signal_number; }

static void main_install_signal_handlers() {
    struct sigaction action = {};
    action.sa_handler = main_on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// A pending termination request closes the window: the loop ends after this iteration.
static void main_check_quit_signal() {
    if (!quit_signal || glfwWindowShouldClose(display_window))
        return;
    log_info("Signal %i received, closing", (int)quit_signal);
    glfwSetWindowShouldClose(display_window, GLFW_TRUE);
}

static void main_shutdown() {
    ping_stop();
    network_disconnect();
    sound_shutdown();  // sources, buffers, context and device
    glfwTerminate();
    log_info("Shutdown complete");
    log_flush();
}

// ---------------------------------------------------------------------------
// Main loop
// ---------------------------------------------------------------------------
// While the workers mesh (a new map), the wait is cut into slices and the meshes that came
// in meanwhile are uploaded after each: taken once a frame, a map's chunks would go up no
// faster than CHUNK_RESULTS_IN_FLIGHT per frame.
static constexpr double CAP_SLICE_S = 0.002;

static void main_frame_cap() {
    if (settings.vsync <= 1)
        return;
    const double limit = 1.0 / settings.vsync;
    for (;;) {
        const double remaining = limit - (clock_now() - loop.last_frame_start);
        if (remaining <= 0.0)
            return;
        const bool   meshing = chunk_meshing_pending();
        const double wait = meshing ? std::min(remaining, CAP_SLICE_S) : remaining;
        // The server's packets are taken while the frame waits.
        if (!network_wait(wait)) {
            struct timespec ts;
            ts.tv_sec = (time_t)wait;
            ts.tv_nsec = (long)((wait - (double)ts.tv_sec) * 1e9);
            nanosleep(&ts, nullptr);
        }
        if (meshing)
            chunk_upload_results();
    }
}

// Advances the game while the current screen shows the world: the frame's command, taken
// from what the in-game screen gathered (any other screen hands the game no input), goes
// through the one game step.
static void main_simulate() {
    const StepPlan    plan = timestep_advance(&loop.clock, loop.dt);
    const GameCommand command = command_take(hud_current == &hud_ingame, clock_now());
    gameplay_step(&command, &plan, !frame_world_loading());
}

static void main_log_frame_times() {
    std::vector<double>& ms = figures.frame_ms;
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    const size_t p99 = std::min(ms.size() - 1, (size_t)std::ceil(0.99 * (double)ms.size()) - 1);
    log_info("Frame times over %zu frames: median %.2f ms, 99th percentile %.2f ms", ms.size(),
             ms[ms.size() / 2], ms[p99]);
    ms.clear();
}

// After the frame is shown: the first fully meshed frame, and one frame time per frame
// of the world once it is ready.
static void main_figures_after_frame() {
    // A join from the browser starts its connect inside the frame that handled the click:
    // the clock starts with that frame, so the figure includes the connect as on the
    // command line.
    const bool connected = network_connected() || network_connecting();
    if (!connected)
        figures.connect_start = -1.0;  // a connection that ended is timed no more
    else if (!figures.was_connected && figures.connect_start < 0.0)
        figures.connect_start = loop.last_frame_start;
    figures.was_connected = connected;
    const bool world_shown = hud_current->render_world && !map_transfer_state()->loading;
    const bool meshed = world_chunks_meshed() >= CHUNKS_PER_SIDE * CHUNKS_PER_SIDE;
    // A connect still on probation may yet be refused: the world is not ready before it ends.
    if (!figures.ready && world_shown && meshed && !network_connecting()) {
        figures.ready = true;
        if (figures.connect_start >= 0.0)
            log_info("World ready after %.3f s", clock_now() - figures.connect_start);
        else
            log_info("World ready");  // a later map, or back from the browser
        figures.connect_start = -1.0;
        return;
    }
    if (figures.ready && world_shown) {
        if (figures.frame_ms.size() < FIGURES_FRAMES_MAX)
            figures.frame_ms.push_back(loop.dt * 1000.0);
    } else if (figures.ready) {
        main_log_frame_times();
        figures.ready = false;  // the next stay counts from its own meshed frame
    }
}

// Whether this iteration draws: always in the world (and with a gamepad, which sends no
// events); in a menu only while frames are owed to a change of what it shows.
static bool main_frame_wanted() {
    if (hud_current->render_world || window_joystick_present())
        return true;
    if (hud_current == &hud_serverlist)
        serverlist_poll();  // the downloads go on while nothing is drawn
    const bool     notice_shown = centre_message.start + centre_message.duration > clock_now();
    const uint32_t events = window_event_count(), browser_changes = serverlist.changes.load();
    // Input is drawn at once: the UI record holds one batch of events, and a frame must take
    // it before the next batch arrives, or text and keys would run together.
    const bool input = events != idle.events;
    if (hud_current != idle.screen || input || browser_changes != idle.browser_changes ||
        notice_shown != idle.notice_shown || centre_message.start != idle.notice_start) {
        idle.screen = hud_current;
        idle.events = events;
        idle.browser_changes = browser_changes;
        idle.notice_shown = notice_shown;
        idle.notice_start = centre_message.start;
        idle.frames_owed = MENU_SETTLE_FRAMES;
    }
    if (input || window_screenshot_requested()) {
        idle.frames_owed = std::max(idle.frames_owed - 1, 0);
        return true;
    }
    if (idle.frames_owed <= 0 || clock_now() - idle.last_draw < MENU_FRAME_MIN_S)
        return false;
    idle.frames_owed--;
    return true;
}

// Events: taken as they are in the world; in a menu waited for, until the next owed frame
// is due or, with none owed, for a while.
static void main_wait_events() {
    // A screen that became current in this iteration is drawn without waiting.
    if (hud_current->render_world || window_joystick_present() || hud_current != idle.screen) {
        glfwPollEvents();
        return;
    }
    const double wait = idle.frames_owed > 0 ? idle.last_draw + MENU_FRAME_MIN_S - clock_now() : MENU_WAIT_MAX_S;
    if (wait > 0.0)
        glfwWaitEventsTimeout(wait);
    else
        glfwPollEvents();
}

// A connect that the loop stepped has ended: into the game, or back to the browser with
// the reason on it; a connect from the command line that failed ends the program.
static void main_connect_step() {
    const ConnectOutcome outcome = server_join_poll();
    if (outcome == CONNECT_SUCCEEDED) {
        if (startup.address[0])
            log_info("Connection to %s successful", startup.address);
        startup.address[0] = 0;
        if (hud_current != &hud_ingame)
            hud_change(&hud_ingame);
    } else if (outcome == CONNECT_FAILED) {
        if (startup.address[0]) {
            log_error("Error: Connection failed (use --help for instructions)");
            exit(1);
        }
        hud_change(&hud_serverlist);
    }
}

static void main_loop() {
    while (!glfwWindowShouldClose(display_window)) {
        loop.dt = clock_now() - loop.last_frame_start;
        loop.last_frame_start = clock_now();
        const bool draw = main_frame_wanted();  // a still menu is not drawn again
        if (hud_current->render_world)
            main_simulate();      // fixed and variable steps
        if (draw)
            frame_display();      // world, then the current screen
        main_sound_update();      // listener at the camera, finished sources retired
        network_update();         // receive, dispatch, upload; steps a connect
        demo_playback_step(loop.dt);  // a recorded game's packets whose time has come
        main_connect_step();      // a connect that ended: the game or the browser
        if (draw) {
            window_save_requested_screenshot();  // the frame just drawn, before it is shown
            glfwSwapBuffers(display_window);
            idle.last_draw = clock_now();
            main_figures_after_frame();
        }
        main_wait_events();       // every input callback runs here
        if (window_joystick_present())
            window_poll_gamepad();
        main_check_quit_signal(); // SIGTERM or SIGINT closes the window
        if (hud_current->render_world)
            main_frame_cap();
        display_fps = loop.dt > 0.0 ? (int)(1.0 / loop.dt) : 0;
    }
    main_log_frame_times();
}

// The command line's demo: played at once, without a server.
static void main_open_demo(const char* path) {
    if (!demo_playback_open(path)) {
        log_error("Error: '%s' could not be played (use --help for instructions)", path);
        exit(1);
    }
    hud_change(&hud_ingame);
}

// The usage, on standard output. Asked for before anything else: it needs no display, no
// config.ini, and leaves no folder or log file behind.
static void main_print_usage() {
    printf("Usage: client                     [server browser]\n"
           "       client -zel://<ip>:<port>  [custom address]\n"
           "       client zel://<ip>:<port>   [the same, as a link hands it over]\n"
           "       client --demo FILE         [watch a recorded game]\n"
           "       client --help              [this text]\n");
    fflush(stdout);
}

int main(int argc, char** argv) {
    if (argc > 1 && !strcmp(argv[1], "--help")) {
        main_print_usage();
        return 0;
    }
    // glibc gives every thread that allocates an arena of its own (up to eight per core);
    // the meshing workers and the driver's threads then each keep megabytes of freed space
    // that no other thread reuses. One arena besides the main one serves them all.
    mallopt(M_ARENA_MAX, 2);
    // A fixed threshold: glibc otherwise raises it to the largest block freed so far (the
    // map's bit array, a decoded picture), after which such blocks come from the heap and
    // leave holes there once freed; mapped on their own they go back to the system.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // Fixing the mmap threshold also fixes the trim threshold at its 128 KiB default, so
    // every free() that leaves that much at the heap's top hands it back, and the next frame's
    // allocations take it again. The freed meshes of a map are given back by malloc_trim
    // once the map is meshed, so the heap may keep a frame's worth of free space at its top.
    mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
    main_install_signal_handlers();  // before anything slow: an early request still ends cleanly
    config_defaults(&settings);
    main_paths_init();
    main_create_directories();
    main_open_log();
    log_info("Game started!");
    paths_log();  // the folders in use, and what could not be made
    config_reload();

    glfwSetErrorCallback(window_error_callback);
    if (!glfwInit()) {
        log_fatal("GLFW3 init failed");
    }
    window_register_joystick_callback();
    if (settings.multisamples > 0)
        glfwWindowHint(GLFW_SAMPLES, settings.multisamples);
    glfwWindowHint(GLFW_COCOA_RETINA_FRAMEBUFFER, GLFW_FALSE);
    // The desktop entry's StartupWMClass: a desktop puts the window under the menu entry.
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "tolvane");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "tolvane");

    display_window = glfwCreateWindow(settings.xres, settings.yres, "Tolvane v0.1.5",
                                      settings.fullscreen ? glfwGetPrimaryMonitor() : nullptr, nullptr);
    if (!display_window) {
        glfwTerminate();
        log_fatal("Could not open window");
    }
    if (const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor()))
        glfwSetWindowPos(display_window, (int)((mode->width - settings.xres) * 0.5f),
                         (int)((mode->height - settings.yres) * 0.5f));
    glfwShowWindow(display_window);
    glfwMakeContextCurrent(display_window);
    window_register_callbacks(display_window);
    if (glfwRawMouseMotionSupported())
        glfwSetInputMode(display_window, GLFW_RAW_MOUSE_MOTION, GLFW_TRUE);

    if (glewInit() != GLEW_OK)
        log_error("Could not load extended OpenGL functions!");
    log_info("Vendor: %s", (const char*)glGetString(GL_VENDOR));
    log_info("Renderer: %s", (const char*)glGetString(GL_RENDERER));
    log_info("Version: %s", (const char*)glGetString(GL_VERSION));
    if (settings.multisamples > 0) {
        glEnable(GL_MULTISAMPLE);
        log_info("MSAAx%i on", settings.multisamples);
    }
    while (glGetError() != GL_NO_ERROR) {
    }

    main_init();
    atexit(main_shutdown);
    glfwSwapInterval(settings.vsync <= 1 ? settings.vsync : 0);

    if (argc > 1) {
        if (!strcmp(argv[1], "--demo")) {
            main_open_demo(argc > 2 ? argv[2] : "");
            main_loop();
            return 0;
        }
        // "-zel://..." as typed loses its "-"; "zel://..." as a link hands it over (the
        // desktop entry's %u) is taken whole. An empty argument has nothing to drop.
        const char* address = argv[1][0] == '-' ? argv[1] + 1 : argv[1];
        // The loop steps the connect and draws the loading screen meanwhile.
        figures.connect_start = clock_now();
        snprintf(startup.address, sizeof(startup.address), "%s", address);
        if (!server_join_connect(address, nullptr)) {
            log_error("Error: Connection failed (use --help for instructions)");
            exit(1);
        }
        hud_change(&hud_ingame);
    }

    main_loop();
    return 0;
}
