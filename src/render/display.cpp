// display: see display.h.
#include "render/display.h"

GLFWwindow* display_window = nullptr;
int         display_fps = 0;
