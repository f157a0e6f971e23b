// window: the window library's callbacks and the program's input handling on top of them.
//
// Key codes and mouse buttons go through the bindings into key identifiers (input_keys); the
// two fire bindings press the game's buttons (MOUSE_LEFT, MOUSE_RIGHT) for the screen's
// click callback and the frame's command, whatever key or button they are on. Every event
// goes to the current screen and, when it has a UI context, into that context's input record
// (the mouse buttons as they are: the menus do not follow the bindings). The
// fullscreen, screenshot and map-save keys are handled here. All callbacks run on the main
// thread inside glfwPollEvents; the gamepad is polled on the main thread once per frame.
// The window itself and the frame figures are the display module's (render/display.h).
#pragma once

#include "base/input.h"  // InputAction

#include <cstdint>

struct GLFWwindow;

// Registers the joystick callback (right after glfwInit).
void window_register_joystick_callback();
// Registers framebuffer size, cursor position, key, mouse button, scroll, character and
// refresh (contents lost).
void window_register_callbacks(GLFWwindow* window);

// The program's key handler for one identifier (also used by the gamepad).
void keys(GLFWwindow* window, int id, InputAction action, int control);
// One of the game's buttons as the left or right mouse button would press it, for the game
// and the UI alike, without the bindings (the gamepad's A and B).
void window_mouse_button(int button, InputAction action, int mods);
// Reads the gamepad of the connected joystick (once per frame, after polling events).
void window_poll_gamepad();
bool window_joystick_present();
// Where the pointer is as the screens' mouse position callbacks see it: the mouse's cursor,
// or the right stick's while a joystick is present. False without a window.
bool window_cursor_position(double* x, double* y);
// How many events the window has delivered so far (input, a resize, contents to redraw);
// a change since the last frame means the screen may look different now.
uint32_t window_event_count();

// Saves the framebuffer as "screenshots/<local date and time>.png" (file_time_name) among
// the player's files (paths_user); path receives the name (PATHS_SIZE bytes). The
// chat line says "Saved screenshot as ..." or, when nothing was written, "Could not save ...".
void window_save_screenshot(char* path);
// The screenshot key asks for the frame being drawn: window_save_requested_screenshot, after
// the next frame is drawn and before it is swapped, saves it (window_save_screenshot) and
// clears the request. The loop draws a frame while a request waits.
bool window_screenshot_requested();
void window_save_requested_screenshot();
// Writes the framebuffer (width x height, read from the bottom row up) to path as a
// top-down RGBA PNG with every alpha 255. Returns false when encoding or writing failed.
bool window_write_screenshot(const char* path, int width, int height);
void window_toggle_fullscreen();
// Writes the map as "vxl/<local date and time>.vxl" among the player's files; path receives
// the name (PATHS_SIZE bytes). The chat line says
// "Saved map as ..." or, when nothing was written, "Could not save map as ...".
void window_save_map(char* path);

// The callbacks themselves (public for tests).
void window_error_callback(int code, const char* description);
void window_joystick_callback(int jid, int event);
void window_framebuffer_size_callback(GLFWwindow* window, int width, int height);
void window_key_callback(GLFWwindow* window, int key, int scancode, int action, int mods);
void window_character_callback(GLFWwindow* window, unsigned int codepoint);
void window_mouse_button_callback(GLFWwindow* window, int button, int action, int mods);
void window_cursor_position_callback(GLFWwindow* window, double x, double y);
void window_scroll_callback(GLFWwindow* window, double x_offset, double y_offset);
