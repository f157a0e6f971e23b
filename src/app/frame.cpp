// frame: see frame.h.
#include "app/frame.h"

#include "game/camera.h"
#include "base/clock.h"
#include "game/camera_motion.h"
#include "base/settings.h"
#include "game/game_state.h"
#include "ui/hud.h"
#include "game/hud_keys.h"
#include "world/map.h"
#include "net/map_transfer.h"
#include "render/display.h"
#include "net/network.h"
#include "render/matrix.h"
#include "game/player.h"
#include "render/player_render.h"
#include "ui/ui.h"
#include "game/weapon.h"
#include "render/world.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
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

// The block outline of the player whose eyes the camera uses, when it holds a block.
static void frame_target_outline() {
    const Player* eye = frame_eye_player();
    if (!eye || eye->tool != TOOL_BLOCK)
        return;
    const int follow = camera.mode == CAMERA_FIRST_PERSON ? -1 : camera.follow_id;
    TargetOutline outline;
    target_outline(follow, &outline);
    frame_outline_draw(&outline);
}

// The local player's held item, drawn close to the eye so that terrain never covers it.
static void frame_view_model(const HudScreen* screen) {
    Player*     lp = &players[local_player_id];
    const float now = clock_now();
    if (now - lp->gun_ready_time < 0.3f) {
        // The gun is lowered: the item stays unusable until it is raised again.
        lp->tool_switch_time = now;
        if (lp->buttons & BUTTON_PRIMARY)
            lp->primary_press_time = now + 0.5f;
        if (lp->buttons & BUTTON_SECONDARY)
            lp->secondary_press_time = now + 0.5f;
        return;
    }
    if (!screen->render_local_player)
        return;
    const float eye_y = lp->eye.y;
    lp->eye.y = view_model_height;
    if (camera.mode == CAMERA_FIRST_PERSON)
        glDepthRange(0.0, 0.05);
    matrix_stack_push(&matrix_projection);
    matrix_translate(&matrix_projection, 0.0f, -0.25f, 0.0f);
    matrix_load_projection();
    player_draw(lp, local_player_id);
    matrix_stack_pop(&matrix_projection);
    glDepthRange(0.0, 1.0);
    lp->eye.y = eye_y;
}

static bool frame_player_visible(int slot) {
    const Player* p = &players[slot];
    if (!camera_box_visible(p->position.x, p->position.y, p->position.z, 1.0f, 2.0f))
        return false;
    const float dx = p->position.x - camera.position.x, dz = p->position.z - camera.position.z;
    const float reach = render_distance + 2.0f;
    return dx * dx + dz * dz <= reach * reach;
}

// Spade strokes and shots of every player, then every other visible player.
static void frame_players() {
    matrix_load_projection();
    matrix_set_identity(&matrix_model);
    matrix_load_modelview();
    tool_frame_all_players(frame_player_visible);
    for (int i = 0; i < PLAYERS_MAX; i++) {
        Player* p = &players[i];
        if (!p->connected || p->team == TEAM_SPECTATOR || i == local_player_id)
            continue;
        if (frame_player_visible(i))
            player_draw(p, i);
    }
}

static void frame_world(const HudScreen* screen) {
    world_fog_begin();
    world_draw();  // chunks, models, grenades, tracers, particles
    if (camera.mode == CAMERA_FIRST_PERSON)
        tool_frame_update(hud_menu != HUD_MENU_NONE);
    frame_target_outline();
    frame_view_model(screen);
    frame_players();
    falling_groups_draw_all();
    frame_clear_if_buried();
    world_fog_end();
}

void frame_display() {
    const int  width = settings.xres, height = settings.yres;
    HudScreen* screen = hud_current;

    if (screen->render_world)
        chunk_upload_results();  // meshes the workers finished since the last frame
    // No world yet, or not all of it.
    const bool loading = map_transfer_state()->loading || network_connecting() || world_map_meshing();
    if (loading)
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    else
        glClearColor(fog_color[0], fog_color[1], fog_color[2], 1.0f);
    if (screen->render_world) {
        glEnable(GL_DEPTH_TEST);
        glDepthRange(0.0, 1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        frame_world_matrices(width, height);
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
