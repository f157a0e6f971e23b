// hud: see hud.h.
#include "ui/hud.h"

#include "game/camera.h"
#include "game/game_state.h"
#include "ui/hud_ingame.h"
#include "game/hud_keys.h"
#include "ui/hud_serverlist.h"
#include "ui/hud_settings.h"
#include "base/input.h"
#include "net/map_transfer.h"
#include "render/overlay.h"
#include "ui/ui.h"
#include "game/weapon.h"
#include "app/window.h"

// In the spectator and third-person modes the buttons choose whom the camera follows. In
// first person the tools take the press and the release themselves: the held buttons the
// control step samples say nothing of when a grenade's pin was pulled or where a block
// line starts and ends.
static void hud_ingame_mouse_click(double x, double y, int button, InputAction action, int mods) {
    if (camera.mode == CAMERA_FIRST_PERSON)
        tool_mouse_button(button, action == InputAction::PRESS);
    camera_mouse_click(button, action);
}

// The models over the world; the team and weapon menus pass their state here once they exist.
static void hud_ingame_render_3d() {
    const int menu = hud_menu == HUD_MENU_TEAM     ? OVERLAY_MENU_TEAM
                     : hud_menu == HUD_MENU_WEAPON ? OVERLAY_MENU_WEAPON
                                                   : OVERLAY_MENU_NONE;
    const OverlayInput input = {menu, pending_team, map_transfer_state()->loading ? 1 : 0};
    overlay_render_3d(&input, window_time());
}

// The screens' own callbacks arrive with the modules that draw them; until then a slot
// stays absent and the screen simply does not react to that event.
HudScreen hud_ingame = {
    hud_ingame_init, hud_ingame_render_3d, hud_ingame_render_2d, hud_keys_keyboard,
    camera_mouse_look,
    hud_ingame_mouse_click,
    tool_scroll,
    nullptr, nullptr,
    1,  // render_world
    1,  // render_local_player
    nullptr,
};
HudScreen hud_serverlist = {
    hud_serverlist_init, nullptr, hud_serverlist_render,
    nullptr, nullptr, nullptr, nullptr, nullptr,
    hud_serverlist_image,
    0, 0, nullptr,
};
HudScreen hud_settings = {
    hud_settings_init, nullptr, hud_settings_render,
    nullptr, nullptr, nullptr, nullptr, nullptr,
    hud_menu_icon,
    0, 0, nullptr,
};
HudScreen hud_controls = {
    hud_controls_init, nullptr, hud_controls_render,
    hud_controls_keyboard,
    nullptr, nullptr, nullptr, nullptr,
    hud_menu_icon,
    0, 0, nullptr,
};

HudScreen* hud_current = &hud_serverlist;

void hud_create_ui_contexts() {
    hud_serverlist.ui_context = ui_context_create();
    hud_settings.ui_context = ui_context_create();
    hud_controls.ui_context = ui_context_create();
}

void hud_change(HudScreen* screen) {
    input_clear_toggles();
    hud_current = screen;
    if (screen->ui_context)
        ui_context_reset(screen->ui_context);
    if (screen->init)
        screen->init();
}
