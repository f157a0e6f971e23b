// settings: see settings.h.
#include "base/settings.h"

// ---------------------------------------------------------------------------
// State (per run: the defaults at start-up, then config.ini's and the menu's values)
// ---------------------------------------------------------------------------
Settings settings;
Settings settings_tmp;
ConfigWindowChoice config_window_choice = {};

void config_chosen_settings(Settings* out) {
    *out = settings;
    if (config_window_choice.kept) {
        out->xres = config_window_choice.xres;
        out->yres = config_window_choice.yres;
        out->fullscreen = config_window_choice.fullscreen;
    }
}
