// window: see window.h.
#include "app/window.h"

#include "game/chat.h"
#include "base/bindings.h"
#include "base/settings.h"
#include "render/display.h"
#include "render/font.h"
#include "ui/hud.h"
#include "base/file.h"
#include "base/input.h"
#include "base/log.h"
#include "base/menu.h"   // menu_binding_edited: a press the controls screen takes
#include "base/paths.h"
#include "world/map.h"
#include "ui/ui.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <lodepng.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// ---------------------------------------------------------------------------
// State (per run)
// ---------------------------------------------------------------------------
static struct {
    bool             present = false;
    int              id = 0;
    // State at the last completed poll. Presses and releases are found by comparing it with the
    // new state, so a poll that returns early must leave it alone.
    GamepadState     previous = {};
} joystick;

// The window as it was before the fullscreen key made it fullscreen (per run).
static struct {
    // Set only when entering fullscreen read a window size above zero; until then the other fields
    // are not used.
    bool known = false;
    int  x = 0, y = 0, width = 0, height = 0;
} windowed;
// Every event the window delivered, counted so that an idle menu knows when to draw again.
static uint32_t window_events = 0;
// The screenshot key was pressed: the next drawn frame is saved before it is shown (per run).
static bool window_screenshot_wanted = false;
// Mouse buttons (bit n: the window library's button n) whose press the controls screen took
// as a new binding, until their release (per run).
static int mouse_taken = 0;

// Null when there is no current screen or the screen has no UI context, so callers test the
// result. They ask again for each event instead of keeping the pointer, because the screen can
// change between events.
static UiInput* window_ui_input() {
    return hud_current && hud_current->ui_context ? &hud_current->ui_context->input : nullptr;
}

static bool window_chat_open() { return chat_mode != CHAT_CLOSED; }

// ===========================================================================
// [SECTION] Callbacks
// ===========================================================================
void window_error_callback(int code, const char* description) {
    // The window library goes on after reporting: an error, not the end of the program.
    log_error("Major error occured: [%i] %s", code, description);
}

void window_joystick_callback(int jid, int event) {
    if (event == GLFW_CONNECTED) {
        joystick.present = true;
        joystick.id = jid;
        const char* name = glfwGetJoystickName(jid);
        // GLFW may return null for the name, and printing null through %s is undefined, hence the
        // empty string.
        log_info("Joystick detected: %s", name ? name : "");
    } else if (event == GLFW_DISCONNECTED) {
        joystick.present = false;
        const char* name = glfwGetJoystickName(joystick.id);
        log_info("Joystick removed: %s", name ? name : "");
    }
}

bool window_joystick_present() { return joystick.present; }

bool window_cursor_position(double* x, double* y) {
    if (joystick.present) {  // the screens see the right stick's cursor then, not the mouse
        *x = input_cursor_x;
        *y = input_cursor_y;
        return true;
    }
    if (!display_window)
        return false;
    glfwGetCursorPos(display_window, x, y);
    return true;
}

void window_framebuffer_size_callback(GLFWwindow* window, int width, int height) {
    window_events++;
    font_cache_clear();
    glViewport(0, 0, width, height);
    // The settings follow the real framebuffer size from here on, and window_save_screenshot
    // relies on that for its dimensions. The size the player chose survives a fullscreen switch
    // only because window_toggle_fullscreen copies it first.
    settings.xres = width;
    settings.yres = height;
    // 0 and 1 are passed on as the swap interval itself. Larger values are frame rates, so a
    // setting of 60 gives interval 0 and the swap does not wait for the monitor.
    glfwSwapInterval(settings.vsync <= 1 ? settings.vsync : 0);
}

// The game's button of a fire binding (MOUSE_LEFT for primary fire, MOUSE_RIGHT for
// secondary fire), or -1: the tools take the buttons, whatever key or mouse button they are
// bound to.
static int window_fire_button(int id) {
    return id == KEY_PRIMARY_FIRE ? MOUSE_LEFT : id == KEY_SECONDARY_FIRE ? MOUSE_RIGHT : -1;
}

// A press or release of one of the game's buttons: held for the frame's command, and handed
// to the screen's click callback at the pointer.
static void window_game_button(int button, InputAction action, int mods) {
    input_mouse_button(button, action);
    if (hud_current->mouse_click) {
        double x = 0.0, y = 0.0;
        glfwGetCursorPos(display_window, &x, &y);
        hud_current->mouse_click(x, y, button, action, mods & GLFW_MOD_CONTROL);
    }
}

// The same for the UI kit of the current screen, which takes the buttons as they are.
static void window_ui_button(int button, InputAction action) {
    if (UiInput* ui = window_ui_input()) {
        double x = 0.0, y = 0.0;
        glfwGetCursorPos(display_window, &x, &y);
        ui_input_mouse_button(ui, button, action, (int)x, (int)y);
    }
}

// A key or a mouse button by its code in the bindings (a key code, or BINDING_MOUSE_FIRST +
// the button): every binding on it acts, and the screen hears of it (the controls screen
// takes the code as a new binding). A key typed into the chat line fires nothing.
static void window_bound_input(GLFWwindow* window, int code, int action, int mods, bool from_keyboard) {
    const int control = mods & GLFW_MOD_CONTROL;
    const InputAction program_action = input_action_from_library(action);
    const LibraryKeyAction screen_action = (LibraryKeyAction)action;
    int32_t ids[KEY_ID_COUNT];
    const int n = input_bindings_for_key(code, ids, KEY_ID_COUNT);
    if (n == 0) {
        if (hud_current->keyboard)
            hud_current->keyboard(0, screen_action, control, code);
        return;
    }
    for (int i = 0; i < n; i++) {
        keys(window, ids[i], program_action, control);
        const int fire = window_fire_button(ids[i]);
        const bool typed = from_keyboard && window_chat_open() && program_action == InputAction::PRESS;
        if (fire >= 0 && program_action != InputAction::REPEAT && !typed)
            window_game_button(fire, program_action, mods);
        if (hud_current->keyboard)
            hud_current->keyboard(ids[i], screen_action, control, code);
    }
}

void window_key_callback(GLFWwindow* window, int key, int scancode, int action, int mods) {
    window_events++;
    window_bound_input(window, key, action, mods, true);
}

void keys(GLFWwindow* window, int id, InputAction action, int control) {
    UiInput* ui = window_ui_input();
    int effects = input_key(ui, id, action, control, window_chat_open());
    if ((effects & INPUT_EFFECT_PASTE) && ui) {
        if (const char* clip = glfwGetClipboardString(window))
            ui_input_append_text(ui, clip);
    }
    if (effects & INPUT_EFFECT_FULLSCREEN)
        window_toggle_fullscreen();
    if (effects & INPUT_EFFECT_SCREENSHOT)
        window_screenshot_wanted = true;  // the back buffer holds nothing shown yet
    if (effects & INPUT_EFFECT_SAVE_MAP) {
        char path[PATHS_SIZE];
        window_save_map(path);
    }
}

void window_character_callback(GLFWwindow* window, unsigned int codepoint) {
    window_events++;
    char c = (char)(codepoint & 0xFF);
    if (UiInput* ui = window_ui_input())
        ui_input_append_char(ui, c);
    if (window_chat_open())
        chat_type_char(codepoint);
}

void window_mouse_button(int button, InputAction action, int mods) {
    window_game_button(button, action, mods);
    window_ui_button(button, action);
}

void window_mouse_button_callback(GLFWwindow* window, int button, int action, int mods) {
    window_events++;
    if (button < 0 || button >= BINDING_MOUSE_COUNT || (action != GLFW_PRESS && action != GLFW_RELEASE))
        return;
    const InputAction program_action = action == GLFW_PRESS ? InputAction::PRESS : InputAction::RELEASE;
    const int bit = 1 << button;
    // A press that the controls screen takes as a new binding is not also a click on it (which
    // would start the rebind again), and nor is its release.
    const bool rebinding = menu_binding_edited != nullptr;
    // The buttons past the third act as the left one while nothing is bound to them (to the
    // controls screen waiting for a new binding, each is itself).
    int32_t id = 0;
    int     code = BINDING_MOUSE_FIRST + button;
    if (button > GLFW_MOUSE_BUTTON_MIDDLE && !rebinding && input_bindings_for_key(code, &id, 1) == 0)
        code = BINDING_MOUSE_LEFT;
    window_bound_input(window, code, action, mods, false);
    // The spectator's camera takes the middle button as it is, whatever is bound to it.
    if (button == GLFW_MOUSE_BUTTON_MIDDLE)
        window_game_button(MOUSE_MIDDLE, program_action, mods);
    if (program_action == InputAction::PRESS && rebinding)
        mouse_taken |= bit;
    if (mouse_taken & bit) {
        if (program_action == InputAction::RELEASE)
            mouse_taken &= ~bit;
        return;
    }
    // The menus take the buttons as they are, whatever the bindings say (the others as the left).
    window_ui_button(button == GLFW_MOUSE_BUTTON_RIGHT ? MOUSE_RIGHT : button == GLFW_MOUSE_BUTTON_MIDDLE ? MOUSE_MIDDLE : MOUSE_LEFT,
                     program_action);
}

void window_cursor_position_callback(GLFWwindow* window, double x, double y) {
    window_events++;
    // With a joystick connected, window_poll_gamepad supplies the cursor position each frame, and
    // mouse motion would overwrite it. The event has still been counted.
    if (joystick.present)
        return;
    if (hud_current->mouse_position)
        hud_current->mouse_position(x, y);
    if (UiInput* ui = window_ui_input()) {
        ui->mouse_x = (int)x;
        ui->mouse_y = (int)y;
    }
}

void window_scroll_callback(GLFWwindow* window, double x_offset, double y_offset) {
    window_events++;
    if (hud_current->mouse_scroll)
        hud_current->mouse_scroll(y_offset);
    if (UiInput* ui = window_ui_input())
        ui_input_scroll(ui, x_offset, y_offset);
}

// The window's contents were lost (uncovered, restored): only a new frame brings them back.
static void window_refresh_callback(GLFWwindow* window) { window_events++; }

// The counter is unsigned and wraps to 0, so compare it with an earlier value for inequality, not
// for greater.
uint32_t window_event_count() { return window_events; }

void window_register_joystick_callback() { glfwSetJoystickCallback(window_joystick_callback); }

void window_register_callbacks(GLFWwindow* window) {
    glfwSetFramebufferSizeCallback(window, window_framebuffer_size_callback);
    glfwSetCursorPosCallback(window, window_cursor_position_callback);
    glfwSetKeyCallback(window, window_key_callback);
    glfwSetMouseButtonCallback(window, window_mouse_button_callback);
    glfwSetScrollCallback(window, window_scroll_callback);
    glfwSetCharCallback(window, window_character_callback);
    glfwSetWindowRefreshCallback(window, window_refresh_callback);
}

// ===========================================================================
// [SECTION] Gamepad
// ===========================================================================
void window_poll_gamepad() {
    if (!joystick.present || !glfwJoystickIsGamepad(joystick.id))
        return;
    GLFWgamepadstate state;
    if (!glfwGetGamepadState(joystick.id, &state))
        return;
    GamepadState cur;
    // The sizes come from the destination, so the arrays in GamepadState must match GLFW's element
    // types and order and be no longer than them.
    memcpy(cur.buttons, state.buttons, sizeof(cur.buttons));
    memcpy(cur.axes, state.axes, sizeof(cur.axes));

    // Used for the key edges and then again for the mouse edges. Its length is not passed on, so
    // neither function may write more than 9 entries.
    InputEdge edges[9];
    int n = input_gamepad_key_edges(&joystick.previous, &cur, edges);
    for (int i = 0; i < n; i++) {
        keys(display_window, edges[i].id, edges[i].action, 0);
        if (hud_current->keyboard)
            hud_current->keyboard(edges[i].id, input_gamepad_screen_action(edges[i].action), 0, 0);
    }
    // The cursor is moved and reported before the button edges below are sent, so the screen knows
    // the new position when a click arrives.
    input_gamepad_stick(&cur);
    input_gamepad_cursor(&cur);
    if (hud_current->mouse_position)
        hud_current->mouse_position(input_cursor_x, input_cursor_y);
    if (UiInput* ui = window_ui_input()) {
        ui->mouse_x = (int)input_cursor_x;
        ui->mouse_y = (int)input_cursor_y;
    }
    n = input_gamepad_mouse_edges(&joystick.previous, &cur, edges);
    for (int i = 0; i < n; i++)
        window_mouse_button(edges[i].id, edges[i].action, 0);
    // Stored last because both edge functions compare against the old state; storing it sooner
    // would make the mouse edges vanish.
    joystick.previous = cur;
}

// ===========================================================================
// [SECTION] Fullscreen, screenshots
// ===========================================================================
void window_toggle_fullscreen() {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!mode)
        return;
    // The key's state is not saved: config.ini keeps the resolution the player chose.
    if (!config_window_choice.kept)
        config_window_choice = {true, settings.xres, settings.yres, settings.fullscreen};
    if (settings.fullscreen) {
        // Back to the window the key left, or (started fullscreen) an 800 x 600 one centred.
        int x = (mode->width - 800) / 2, y = (mode->height - 600) / 2, w = 800, h = 600;
        // Without a recorded window the centred values stay: on a 1920 x 1080 monitor, x = (1920 -
        // 800) / 2 = 560 and y = (1080 - 600) / 2 = 240.
        if (windowed.known) {
            x = windowed.x;
            y = windowed.y;
            w = windowed.width;
            h = windowed.height;
        }
        glfwSetWindowMonitor(display_window, nullptr, x, y, w, h, 0);
        settings.fullscreen = 0;
    } else {
        // Must be read before the switch below, after which GLFW reports the fullscreen placement
        // instead.
        glfwGetWindowPos(display_window, &windowed.x, &windowed.y);
        glfwGetWindowSize(display_window, &windowed.width, &windowed.height);
        windowed.known = windowed.width > 0 && windowed.height > 0;
        glfwSetWindowMonitor(display_window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
        settings.fullscreen = 1;
    }
}

bool window_write_screenshot(const char* path, int width, int height) {
    size_t row = (size_t)width * 4;
    uint8_t* pixels = (uint8_t*)malloc(row * height * 2);  // the framebuffer, then the flipped copy
    if (!pixels)
        FATAL_OOM();
    uint8_t* flipped = pixels + row * height;
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    for (int k = 0; k < height; k++) {
        uint8_t* src = pixels + row * (height - 1 - k);
        for (int x = 0; x < width; x++)
            src[4 * x + 3] = 255;
        memcpy(flipped + row * k, src, row);
    }
    unsigned char* png = nullptr;
    size_t png_size = 0;
    bool written = false;
    if (lodepng_encode32(&png, &png_size, flipped, (unsigned)width, (unsigned)height) == 0)
        written = file_write_whole(path, png, png_size);  // no cut or empty image left behind
    free(png);
    free(pixels);
    return written;
}

void window_save_screenshot(char* path) {
    file_time_name(path, PATHS_SIZE, paths_user("screenshots").c_str(), ".png", time(nullptr));
    // A player who is told "Saved" looks for the file: say so when there is none.
    const bool written = window_write_screenshot(path, settings.xres, settings.yres);
    char notice[CHAT_LINE_SIZE];
    snprintf(notice, sizeof(notice), written ? "Saved screenshot as %s" : "Could not save screenshot as %s", path);
    chat_notice(notice, CHAT_COLOR_RED);
}

bool window_screenshot_requested() { return window_screenshot_wanted; }

void window_save_requested_screenshot() {
    if (!window_screenshot_wanted)
        return;
    window_screenshot_wanted = false;
    char path[PATHS_SIZE];
    window_save_screenshot(path);
}

void window_save_map(char* path) {
    file_time_name(path, PATHS_SIZE, paths_user("vxl").c_str(), ".vxl", time(nullptr));
    const bool written = map_save(path) > 0;  // takes the map's reader lock
    char notice[CHAT_LINE_SIZE];
    snprintf(notice, sizeof(notice), written ? "Saved map as %s" : "Could not save map as %s", path);
    chat_notice(notice, CHAT_COLOR_RED);
}
