// hud: see hud.h.
#include "hud.h"

#include "input.h"
#include "ui.h"

// The screens' own callbacks arrive with the modules that draw them; until then a slot
// stays absent and the screen simply does not react to that event.
HudScreen hud_ingame = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    1,  // render_world
    1,  // render_local_player
    nullptr,
};
HudScreen hud_serverlist = {};
HudScreen hud_settings = {};
HudScreen hud_controls = {};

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
