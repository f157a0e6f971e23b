// display: the one window the program draws into, and the figures of its frames.
//
// The program creates the window at start-up (a test's fixture creates its own) and keeps
// it for the whole run; the renderer and the screens reach it here for what only the
// window library can do: cursor modes, the title, the size and the monitor. The callbacks
// and the input handling on top of the window are the program's window module. Main
// thread only.
#pragma once

struct GLFWwindow;

// ---------------------------------------------------------------------------
// State (per run, never reset)
// ---------------------------------------------------------------------------
extern GLFWwindow* display_window;  // set once by window creation; null before it
extern int         display_fps;     // frames per second of the last loop iteration

// Sets the window's title; nothing before the window exists.
void display_set_title(const char* title);
