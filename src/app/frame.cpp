// frame: see frame.h.
#include "app/frame.h"

#include "game/camera.h"
#include "game/camera_motion.h"
#include "base/settings.h"
#include "game/game_state.h"
#include "ui/hud.h"
#include "world/map.h"
#include "net/map_transfer.h"
#include "render/display.h"
#include "net/network.h"
#include "render/matrix.h"
#include "game/pose.h"
#include "render/player_render.h"
#include "ui/ui.h"
#include "game/build.h"
#include "game/gameplay.h"
#include "render/world.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <glm/gtc/matrix_transform.hpp>

// The matrices the game step made of the camera for this frame, the light and the frustum's
// model matrix.
static void frame_world_matrices() {
    matrix_projection = camera_view.projection;
    matrix_load_projection();
    matrix_view = camera_view.view;
    matrix_set_identity(&matrix_model);
    matrix_load_modelview();
    const float light[4] = {0.0f, -1.0f, 1.0f, 0.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, light);
}

// A camera inside the terrain sees only the clear colour.
static void frame_clear_if_buried() {
    if (map_is_solid_at(camera.position.x, camera.position.y, camera.position.z))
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
    // A monitor that scales its content enlarges the HUD and menus alike, in both directions.
    float content_x = 1.0f, content_y = 1.0f;
    if (display_window)
        glfwGetWindowContentScale(display_window, &content_x, &content_y);
    const float by_height = (float)height / 600.0f;
    const float scale_y = ui_scale(height, content_y);
    const float scale_x = (float)width / 800.0f * (by_height > 0.0f ? scale_y / by_height : 1.0f);
    if (!screen->ui_context) {
        screen->render_2d(nullptr, scale_x, scale_y);
        return;
    }
    // The screen may switch screens from inside its frame; the frame ends in its own context.
    UiContext* ui = screen->ui_context;
    ui_frame_begin(ui, width, height, scale_y, screen->ui_image);
    screen->render_2d(ui, scale_x, scale_y);
    ui_frame_end(ui, width, height);
}

// ---------------------------------------------------------------------------
// The world's frame steps after the matrices are set
// ---------------------------------------------------------------------------

// The 12 edges of each cell, over everything: white when the blocks suffice, else red.
static void frame_outline_draw(const TargetOutline* outline) {
    if (outline->count <= 0)
        return;
    matrix_set_identity(&matrix_model);
    matrix_load_modelview();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    if (outline->affordable)
        glColor3f(1.0f, 1.0f, 1.0f);
    else
        glColor3f(1.0f, 0.0f, 0.0f);
    glBegin(GL_LINES);
    for (int i = 0; i < outline->count && i < TARGET_CELLS_MAX; i++) {
        const float x = (float)outline->cells[i][0], y = (float)outline->cells[i][1], z = (float)outline->cells[i][2];
        for (int axis = 0; axis < 3; axis++) {
            // Four edges along this axis, at the corners of the other two.
            for (int corner = 0; corner < 4; corner++) {
                float a[3] = {x, y, z};
                const int u = (axis + 1) % 3, v = (axis + 2) % 3;
                a[u] += (float)(corner & 1);
                a[v] += (float)(corner >> 1);
                glVertex3f(a[0], a[1], a[2]);
                a[axis] += 1.0f;
                glVertex3f(a[0], a[1], a[2]);
            }
        }
    }
    glEnd();
    glColor3f(1.0f, 1.0f, 1.0f);
    glEnable(GL_DEPTH_TEST);
}

// The local player's held item as its own view poses it (at the view model's height), drawn
// close to the eye so that terrain never covers it; not while the gun is lowered.
static void frame_view_model(const HudScreen* screen) {
    if (gameplay_frame.view_lowered || !gameplay_frame.view_model_shown || !screen->render_local_player)
        return;
    if (camera.mode == CAMERA_FIRST_PERSON)
        glDepthRange(0.0, 0.05);
    matrix_stack_push(&matrix_projection);
    matrix_translate(&matrix_projection, 0.0f, -0.25f, 0.0f);
    matrix_load_projection();
    player_draw(&players[local_player_id], local_player_id, pose_own_view());
    matrix_stack_pop(&matrix_projection);
    glDepthRange(0.0, 1.0);
}

// Every other player in view.
static void frame_players() {
    matrix_load_projection();
    matrix_set_identity(&matrix_model);
    matrix_load_modelview();
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player* p = &players[i];
        if (!p->connected || p->team == TEAM_SPECTATOR || i == local_player_id)
            continue;
        if (camera_player_visible(i))
            player_draw(p, i, pose_of(i));
    }
}

static void frame_world(const HudScreen* screen) {
    world_fog_begin();
    world_draw();  // chunks, models, grenades, tracers, particles
    frame_outline_draw(&build_state.outline);
    frame_view_model(screen);
    frame_players();
    falling_groups_draw_all();
    frame_clear_if_buried();
    world_fog_end();
}

bool frame_world_loading() { return map_transfer_state()->loading || network_connecting() || world_map_meshing(); }

void frame_display() {
    const int  width = settings.xres, height = settings.yres;
    HudScreen* screen = hud_current;

    if (screen->render_world)
        chunk_upload_results();  // meshes the workers finished since the last frame
    const bool loading = frame_world_loading();
    if (loading)
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    else
        glClearColor(fog_color[0], fog_color[1], fog_color[2], 1.0f);
    if (screen->render_world) {
        glEnable(GL_DEPTH_TEST);
        glDepthRange(0.0, 1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        frame_world_matrices();
        if (!loading)
            frame_world(screen);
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
