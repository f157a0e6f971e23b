// frame: see frame.h.
#include "frame.h"

#include "camera.h"
#include "config.h"
#include "game_state.h"
#include "hud.h"
#include "map.h"
#include "map_transfer.h"
#include "matrix.h"
#include "ui.h"

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>

static const float FRAME_NEAR = 0.1f;
static const float FRAME_AIM_FOV = 0.8228485f;  // radians, while aiming down the sights

// The player whose eyes the camera uses, or none.
static const Player* frame_eye_player() {
    if (camera.mode == CAMERA_FIRST_PERSON)
        return &players[local_player_id];
    if ((camera.mode == CAMERA_SPECTATOR || camera.mode == CAMERA_THIRD_PERSON) && camera.follow_eye &&
        camera.follow_id >= 0 && camera.follow_id < PLAYERS_MAX)
        return &players[camera.follow_id];
    return nullptr;
}

static bool frame_aiming() {
    const Player* p = frame_eye_player();
    return p && p->alive && p->tool == TOOL_GUN && (p->buttons & BUTTON_SECONDARY) && !(p->input_keys & INPUT_SPRINT);
}

// Perspective projection, the camera's view, the light and the frustum of this frame.
static void frame_world_matrices(int width, int height) {
    float aspect = height > 0 ? (float)width / (float)height : 1.0f;
    float fov = frame_aiming() ? FRAME_AIM_FOV : settings.camera_fov * 3.14159265f / 180.0f;
    matrix_projection = glm::perspective(fov, aspect, FRAME_NEAR, render_distance + 64.0f);
    matrix_load_projection();
    camera_apply(&matrix_view);
    matrix_set_identity(&matrix_model);
    matrix_load_modelview();
    const float light[4] = {0.0f, -1.0f, 1.0f, 0.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, light);
    camera_set_frustum(matrix_projection * matrix_view * matrix_model);
}

// A camera inside the terrain sees only the clear colour.
static void frame_clear_if_buried() {
    if (map_is_solid((int)camera.position.x, (int)camera.position.y, (int)camera.position.z))
        glClear(GL_COLOR_BUFFER_BIT);
}

// Orthographic window pixels, origin bottom left.
static void frame_2d_matrices(int width, int height) {
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_MULTISAMPLE);
    matrix_projection = glm::ortho(0.0f, (float)width, 0.0f, (float)height, -1.0f, 1.0f);
    matrix_load_projection();
    matrix_set_identity(&matrix_view);
    matrix_set_identity(&matrix_model);
    matrix_load_modelview();
}

// The screen's 2-D layer, through the UI kit when the screen has a context.
static void frame_2d_layer(HudScreen* screen, int width, int height) {
    if (!screen->render_2d)
        return;
    float scale_x = (float)width / 800.0f, scale_y = (float)height / 600.0f;
    if (!screen->ui_context) {
        screen->render_2d(nullptr, scale_x, scale_y);
        return;
    }
    // The screen may switch screens from inside its frame; the frame ends in its own context.
    UiContext* ui = screen->ui_context;
    ui_frame_begin(ui, width, height);
    screen->render_2d(ui, scale_x, scale_y);
    ui_frame_end(ui, width, height);
}

void frame_display() {
    const int  width = settings.xres, height = settings.yres;
    HudScreen* screen = hud_current;

    const bool loading = map_transfer_state()->loading;
    if (loading)
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    else
        glClearColor(fog_color[0], fog_color[1], fog_color[2], 1.0f);
    if (screen->render_world) {
        glEnable(GL_DEPTH_TEST);
        glDepthRange(0.0, 1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        frame_world_matrices(width, height);
        if (!loading) {
            // The world pass, the local player's tools and view model and the other players
            // are drawn here by their modules as they arrive.
            frame_clear_if_buried();
        }
    } else {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);  // menus draw over a clean frame
    }
    if (screen->render_3d)
        screen->render_3d();
    frame_2d_matrices(width, height);
    frame_2d_layer(screen, width, height);
    if (settings.multisamples >= 1)
        glEnable(GL_MULTISAMPLE);
}
