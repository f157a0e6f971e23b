// hud: see hud.h.
#include "ui/hud.h"

#include "base/input.h"
#include "ui/ui.h"

HudScreen* hud_current = &hud_serverlist;

void hud_create_ui_contexts() {
    hud_serverlist.ui_context = ui_context_create();
    hud_settings.ui_context = ui_context_create();
    hud_controls.ui_context = ui_context_create();
    hud_game_settings.ui_context = ui_context_create();
    hud_game_controls.ui_context = ui_context_create();
}

void hud_change(HudScreen* screen) {
    input_clear_toggles();
    // Set before init runs, so an init that reads hud_current finds the new screen.
    hud_current = screen;
    // The reset precedes init, so init starts from a fresh context; hud_ingame has none and skips
    // it.
    if (screen->ui_context)
        ui_context_reset(screen->ui_context);
    if (screen->init)
        screen->init();
}
