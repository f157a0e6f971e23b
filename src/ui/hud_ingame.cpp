// hud_ingame: see hud_ingame.h.
#include "ui/hud_ingame.h"

#include "base/clock.h"
#include "base/bindings.h"       // the binding ids
#include "base/settings.h"
#include "base/input.h"          // input_keys
#include "game/camera.h"
#include "game/command.h"        // command_gather
#include "game/chat.h"           // chat_mode
#include "game/demo_playback.h"  // demo_playback_key
#include "game/game_state.h"     // players, local_player_id
#include "game/hud_keys.h"
#include "net/map_transfer.h"
#include "net/network.h"         // network_connecting
#include "render/font.h"
#include "render/overlay.h"
#include "render/texture.h"      // texture_release
#include "render/world.h"        // world_map_meshing
#include "ui/hud.h"
#include "ui/hud_chat.h"
#include "ui/hud_first_person.h"
#include "ui/hud_maps.h"
#include "ui/hud_prompts.h"
#include "ui/hud_scoreboard.h"
#include "ui/hud_status.h"

#include <GL/glew.h>

// ===========================================================================
// [SECTION] Init and what a click on the exit question hits
// ===========================================================================
void hud_ingame_init() {
    hud_keys_init();
    texture_release(&texture_ui_flags);  // the browser's; loaded again when it shows them
}

int hud_ingame_exit_choice_at(double x, double y) {
    const float bottom_up = (float)settings.yres - (float)y;
    for (int i = 0; i < HUD_EXIT_MENU_COUNT; i++) {
        const HudExitMenu at = hud_prompts_exit_menu(i);
        const float       w = font_text_width(at.text, at.size);
        if ((float)x >= at.left && (float)x <= at.left + w && bottom_up <= at.top && bottom_up >= at.top - at.size)
            return at.choice;
    }
    return -1;
}

// ===========================================================================
// [SECTION] render_2d: every part, in the order they are drawn
// ===========================================================================
void hud_ingame_render_2d(UiContext* ui, float sx, float sy) {
    const float        now = clock_now();
    const MapTransfer* transfer = map_transfer_state();
    font_type = FONT_FIXEDSYS;
    glColor3f(1, 1, 1);

    if (input_keys[KEY_NETWORK_STATS])
        hud_status_draw_network_stats(sx, sy, transfer->loading);

    if (transfer->loading || network_connecting() || world_map_meshing()) {
        hud_status_draw_loading(sx, sy, transfer);
        hud_status_draw_frame_stats(sy);
        return;
    }
    if (input_keys[KEY_HIDE_HUD])
        return;

    hud_prompts_draw_menus(sy);
    if (input_keys[KEY_SCORE] || camera.mode == CAMERA_OVERVIEW)
        hud_scoreboard_draw(sy);

    bool chat = true;
    switch (camera.mode) {
    case CAMERA_FIRST_PERSON: hud_first_person_draw(local_player_id, sy, now); break;
    case CAMERA_THIRD_PERSON:
    case CAMERA_SPECTATOR:
        if (camera.mode == CAMERA_SPECTATOR && !camera.follow_eye)
            break;
        hud_prompts_draw_follow(sy);
        if (camera.follow_eye && camera.follow_id >= 0 && camera.follow_id < PLAYERS_MAX)
            hud_first_person_draw(camera.follow_id, sy, now);
        break;
    case CAMERA_OVERVIEW:
        // The weapon cards take the middle of the window; the help was up with the team menu.
        if (hud_menu != HUD_MENU_WEAPON)
            hud_prompts_draw_controls_help(sy);
        chat = false;
        break;
    default: break;
    }
    if (chat)
        hud_chat_draw(sy, now, hud_menu != HUD_MENU_NONE);

    glColor3f(1, 1, 1);
    hud_status_draw_capture_bar(sy, now);
    if (camera.mode != CAMERA_OVERVIEW) {
        if (input_keys[KEY_MAP])
            hud_maps_draw_big(sy);
        else
            hud_maps_draw_small(sy);
        glColor3f(1, 1, 1);
    }
    hud_prompts_draw_target_name(sy);
    hud_prompts_draw_death(sy, now);
    hud_prompts_draw_exit_and_notice(sy, now);
    hud_status_draw_frame_stats(sy);
    hud_status_draw_demo_bar(sy);
}

// ===========================================================================
// [SECTION] The screen
// ===========================================================================
// A press or a release goes into the frame's command: the held buttons the control step
// samples say nothing of when a grenade's pin was pulled or where a block line starts and
// ends, nor of a click that chooses whom the camera follows.
static void hud_ingame_mouse_click(double x, double y, int button, InputAction action, int mods) {
    // The exit question takes the clicks: on its menus they open them, elsewhere nothing.
    if (hud_keys_exit_shown()) {
        const int choice = hud_ingame_exit_choice_at(x, y);
        if (button == MOUSE_LEFT && action == InputAction::PRESS && choice >= 0)
            hud_keys_exit_choose(choice);
        return;
    }
    if (action == InputAction::PRESS || action == InputAction::RELEASE)
        command_gather(action == InputAction::PRESS ? COMMAND_PRESS : COMMAND_RELEASE, button);
}

// A recorded game's keys come first; the chat line keeps every key while it is open.
static void hud_ingame_keyboard(int id, LibraryKeyAction action, int control, int key) {
    // Playback is offered key releases only, and only with the chat closed. When demo_playback_key
    // returns true the release goes no further; presses still reach hud_keys_keyboard.
    if (chat_mode == CHAT_CLOSED && action == LibraryKeyAction::RELEASE && demo_playback_key(key))
        return;
    hud_keys_keyboard(id, action, control, key);
}

// The models over the world; the team and weapon menus pass their state here once they exist.
static void hud_ingame_render_3d() {
    const int menu = hud_menu == HUD_MENU_TEAM     ? OVERLAY_MENU_TEAM
                     : hud_menu == HUD_MENU_WEAPON ? OVERLAY_MENU_WEAPON
                                                   : OVERLAY_MENU_NONE;
    // The last field tells the overlay that the map is not ready, with the same two map conditions
    // as the loading screen; this function runs before render_2d and does not return early itself.
    const OverlayInput input = {menu, pending_team, map_transfer_state()->loading || world_map_meshing() ? 1 : 0};
    overlay_render_3d(&input, clock_now());
}


HudScreen hud_ingame = {
    .init = hud_ingame_init,
    .render_3d = hud_ingame_render_3d,
    .render_2d = hud_ingame_render_2d,
    .keyboard = hud_ingame_keyboard,
    .mouse_position = hud_keys_pointer,
    .mouse_click = hud_ingame_mouse_click,
    .mouse_scroll = hud_keys_scroll,
    .render_world = 1,
    .render_local_player = 1,  // when the game step says so (gameplay_frame.view_model_shown)
};
