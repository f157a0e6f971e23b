// menu: what the settings and controls screens edit, free of the window and the UI kit —
// the list of setting items over settings_tmp, the preset sliders' label functions, the
// values "Apply changes" hands to the window library, and the controls screen's rebinding.
//
// The item list points into settings_tmp and lives for the run (built on first use).
// Main thread only; no locks.
#pragma once

#include "base/bindings.h"
#include "base/setting_table.h"

#include <cstddef>
#include <cstdint>

// Writes the text a preset slider shows for value (the preset at preset_index).
typedef void (*SettingLabel)(char* out, size_t size, int32_t value, int preset_index);

// One item of the settings screen: a row of the settings table (config.h) that has a
// place on the screen, pointed at its field in settings_tmp.
struct SettingItem {
    const ConfigSetting* setting;
    void*                value;    // the field in settings_tmp
    int32_t              type;     // SETTING_TEXT, SETTING_INT or SETTING_FLOAT
    int32_t              min;
    int32_t              max;      // SETTING_UNBOUNDED, or for text the capacity without the terminator
    const char*          name;
    const char*          help;     // "" when there is none
    int32_t              presets[SETTING_PRESETS_MAX];
    int32_t              preset_count;
    SettingLabel         label;    // optional
};

// The settings screen's items in display order.
const SettingItem* menu_setting_items(int* count);

// Brings an item's value in settings_tmp back within its limits after an edit (a float
// that is not a finite number becomes the default).
void menu_setting_limit(const SettingItem* item);

// The lowest frame cap the settings screen takes: a typed cap between 1 (vsync) and this
// is raised to it.
constexpr int32_t MENU_FRAME_CAP_MIN = 30;

// Sets an integer item to a number the player typed, held to the item's limits.
void menu_setting_type_int(const SettingItem* item, int32_t typed);

// Whether settings_tmp can be saved as it is. When not, why receives a sentence for the
// player naming the item and what config.ini would read back instead.
bool menu_settings_saveable(char* why, size_t why_size);

void menu_label_pixels(char* out, size_t size, int32_t value, int preset_index);
void menu_label_frame_rate(char* out, size_t size, int32_t value, int preset_index);
void menu_label_samples(char* out, size_t size, int32_t value, int preset_index);
void menu_label_colour(char* out, size_t size, int32_t value, int preset_index);
void menu_label_crosshair_style(char* out, size_t size, int32_t value, int preset_index);
void menu_label_team_colours(char* out, size_t size, int32_t value, int preset_index);

// The index of the largest preset not above value (0 when value is below every preset).
int menu_preset_index(const SettingItem* item, int32_t value);

// What kind of control an item gets.
enum {
    SETTING_CONTROL_CHECKBOX = 0,  // integer 0..1
    SETTING_CONTROL_PRESETS,       // integer with presets: slider over the preset index
    SETTING_CONTROL_INT_BOX,       // unbounded integer: number box, never below 0
    SETTING_CONTROL_INT_SLIDER,
    SETTING_CONTROL_FLOAT_BOX,     // unbounded float: number box, raised to min
    SETTING_CONTROL_FLOAT_SLIDER,
    SETTING_CONTROL_TEXT,
    SETTING_CONTROL_CHOICE,        // integer with presets that name things (a colour, a style):
                                   // a click steps to the next, dragging walks them
};
int menu_setting_control(const SettingItem* item);

// The preset after value (step > 0) or before it (step < 0) of a preset item, round at the
// ends; a value between presets counts as the one below it.
int32_t menu_preset_step(const SettingItem* item, int32_t value, int step);

// ---------------------------------------------------------------------------
// Applying the settings
// ---------------------------------------------------------------------------

// What the window library is told after settings_tmp became settings.
struct MenuApplyPlan {
    int samples;          // the sample-count window hint
    int width, height;    // window size
    int swap_interval;    // vsync when 1 or less, else 0
    bool fullscreen;
    int x, y;             // window position when not fullscreen (centred on the monitor)
    int volume;           // listener gain is volume / 10
};

// Copies settings_tmp into settings and works out the rest for a monitor whose current
// mode is monitor_width x monitor_height.
MenuApplyPlan menu_apply_settings(int monitor_width, int monitor_height);

// ---------------------------------------------------------------------------
// Rebinding (controls screen)
// ---------------------------------------------------------------------------

// The binding being edited, or null (lifetime: one visit of the controls screen).
extern KeyBinding* menu_binding_edited;

// Starts editing binding, or stops when it already is the one being edited.
void menu_binding_click(KeyBinding* binding);
// A key event while the controls screen is current: assigns key to the edited binding and
// stops editing. Returns true when a binding changed (the caller saves). An event without
// a key code (key <= 0, as from the gamepad) changes nothing; Escape stops editing and
// leaves the binding as it was.
bool menu_binding_key(int key);
// The controls screen's rows: the named bindings in play order (movement first, then tools,
// block, information, game). Writes at most capacity pointers into the binding list and
// returns how many there are.
int menu_controls_rows(KeyBinding** out, int capacity);
// Another named binding on the same key (the first in play order), or null.
const KeyBinding* menu_binding_conflict(const KeyBinding* binding);
// Restores the default key. Returns true when it changed.
bool menu_binding_reset(KeyBinding* binding);

// A readable name for a window-library key code, for keys the platform cannot name, and for
// a mouse button's code ("Left Mouse", "Mouse 4").
void menu_key_name_fallback(int key, char* out, size_t size);
