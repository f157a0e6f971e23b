// frame: see frame.h.
#include "frame.h"

#include "config.h"
#include "hud.h"
#include "matrix.h"
#include "ui.h"

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>

static const float FRAME_NEAR = 0.1f;

// The 3-D pass of a screen that shows the world.
static void frame_world(int width, int height) {
    glEnable(GL_DEPTH_TEST);
    glDepthRange(0.0, 1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    float aspect = height > 0 ? (float)width / (float)height : 1.0f;
    matrix_projection = glm::perspective(settings.camera_fov * 3.14159265f / 180.0f, aspect, FRAME_NEAR,
                                         settings.render_distance + 64.0f);
    matrix_load_projection();
    matrix_set_identity(&matrix_model);
    matrix_load_modelview();
    const float light[4] = {0.0f, -1.0f, 1.0f, 0.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, light);
}

// The screen's 2-D layer, through the UI kit when the screen has a context.
static void frame_2d(int width, int height) {
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_MULTISAMPLE);
    matrix_projection = glm::ortho(0.0f, (float)width, 0.0f, (float)height, -1.0f, 1.0f);
    matrix_load_projection();
    matrix_set_identity(&matrix_view);
    matrix_set_identity(&matrix_model);
    matrix_load_modelview();

    HudScreen* screen = hud_current;
    if (!screen->render_2d)
        return;
    float scale_x = (float)width / 800.0f, scale_y = (float)height / 600.0f;
    if (!screen->ui_context) {
        screen->render_2d(nullptr, scale_x, scale_y);
        return;
    }
    ui_frame_begin(screen->ui_context, width, height);
    screen->render_2d(screen->ui_context, scale_x, scale_y);
    ui_frame_end(screen->ui_context, width, height);
}

void frame_display() {
    int width = settings.xres, height = settings.yres;
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    if (hud_current->render_world)
        frame_world(width, height);
    else
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (hud_current->render_3d)
        hud_current->render_3d();
    frame_2d(width, height);
    if (settings.multisamples >= 1)
        glEnable(GL_MULTISAMPLE);
}
