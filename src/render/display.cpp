// display: see display.h.
#include "render/display.h"

#include <GLFW/glfw3.h>

// Holds the shared window handle and frame rate, and passes title changes to GLFW.
GLFWwindow* display_window = nullptr;
int         display_fps = 0;

void display_set_title(const char* title) {
    if (display_window)
        glfwSetWindowTitle(display_window, title);
}
