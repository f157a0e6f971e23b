// menu: see menu.h.
#include "base/menu.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------------------
// State (per run: the item list; per visit of the controls screen: the edited binding)
// ---------------------------------------------------------------------------
static SettingItem menu_items[SETTING_ITEM_COUNT];
static bool        menu_items_built = false;
KeyBinding*        menu_binding_edited = nullptr;

// ===========================================================================
// [SECTION] Setting items
// ===========================================================================
void menu_label_pixels(char* out, size_t size, int32_t value, int preset_index) {
    if (value == 800 || value == 600)
        snprintf(out, size, "default: %ipx", value);
    else
        snprintf(out, size, "%ipx", value);
}

void menu_label_frame_rate(char* out, size_t size, int32_t value, int preset_index) {
    if (value == 0)
        snprintf(out, size, "disabled");
    else if (value == 1)
        snprintf(out, size, "enabled");
    else
        snprintf(out, size, "max %i fps", value);
}

void menu_label_samples(char* out, size_t size, int32_t value, int preset_index) {
    if (preset_index == 0)
        snprintf(out, size, "No MSAA");
    else
        snprintf(out, size, "%ix MSAA", value);
}

struct ItemSpec {
    const char*  name;
    size_t       offset;
    int32_t      type, min, max;
    int32_t      presets[SETTING_PRESETS_MAX];
    int32_t      preset_count;
    SettingLabel label;
    const char*  help;
};

#define FIELD(f) offsetof(Settings, f)
static const ItemSpec MENU_ITEM_SPECS[SETTING_ITEM_COUNT] = {
    {"Name", FIELD(name), SETTING_TEXT, 0, 15, {}, 0, nullptr, "Ingame player name"},
    {"Mouse sensitivity", FIELD(mouse_sensitivity), SETTING_FLOAT, 0, SETTING_UNBOUNDED, {}, 0, nullptr, ""},
    {"Camera FOV", FIELD(camera_fov), SETTING_FLOAT, 70, 100, {}, 0, nullptr, "Field of View in degrees"},
    {"Volume", FIELD(volume), SETTING_INT, 0, 10, {}, 0, nullptr, ""},
    {"Game width", FIELD(xres), SETTING_INT, 0, SETTING_UNBOUNDED, {640, 800, 854, 1024, 1280, 1920, 3840}, 7,
     menu_label_pixels, "Default: 800"},
    {"Game height", FIELD(yres), SETTING_INT, 0, SETTING_UNBOUNDED, {480, 600, 720, 768, 1024, 1080, 2160}, 7,
     menu_label_pixels, "Default: 600"},
    {"V-Sync", FIELD(vsync), SETTING_INT, 0, SETTING_UNBOUNDED, {0, 1, 60, 120, 144, 240}, 6,
     menu_label_frame_rate, "Limits your game's fps"},
    {"Fullscreen", FIELD(fullscreen), SETTING_INT, 0, 1, {}, 0, nullptr, ""},
    {"Multisamples", FIELD(multisamples), SETTING_INT, 0, 16, {0, 2, 4, 8, 16}, 5, menu_label_samples,
     "Smooth out block edges"},
    {"Chat shadow", FIELD(chat_shadow), SETTING_INT, 0, 1, {}, 0, nullptr, "Dark chat background"},
    {"Voxlap models", FIELD(voxlap_models), SETTING_INT, 0, 1, {}, 0, nullptr, "Render models like in voxlap"},
    {"Hold down sights", FIELD(hold_down_sights), SETTING_INT, 0, 1, {}, 0, nullptr, "Only aim while pressing RMB"},
    {"Greedy meshing", FIELD(greedy_meshing), SETTING_INT, 0, 1, {}, 0, nullptr, "Join similar mesh faces"},
    {"Force Displaylist", FIELD(force_displaylist), SETTING_INT, 0, 1, {}, 0, nullptr, "Enable this on buggy drivers"},
    {"Smooth fog", FIELD(smooth_fog), SETTING_INT, 0, 1, {}, 0, nullptr, "Enable this on buggy drivers"},
    {"Ambient occlusion", FIELD(ambient_occlusion), SETTING_INT, 0, 1, {}, 0, nullptr, "(won't work with greedy mesh)"},
    {"Show fps", FIELD(show_fps), SETTING_INT, 0, 1, {}, 0, nullptr, "Show current fps and ping ingame"},
    {"Invert y", FIELD(inverty), SETTING_INT, 0, 1, {}, 0, nullptr, "Invert vertical mouse movement"},
    {"Show news", FIELD(show_news), SETTING_INT, 0, 1, {}, 0, nullptr, "Show news on server list"},
};
#undef FIELD

static void menu_items_build() {
    for (int i = 0; i < SETTING_ITEM_COUNT; i++) {
        const ItemSpec& s = MENU_ITEM_SPECS[i];
        SettingItem&    it = menu_items[i];
        it = SettingItem{};
        it.value = (char*)&settings_tmp + s.offset;
        it.type = s.type;
        it.min = s.min;
        it.max = s.max;
        snprintf(it.name, sizeof(it.name), "%s", s.name);
        snprintf(it.help, sizeof(it.help), "%s", s.help);
        memcpy(it.presets, s.presets, sizeof(it.presets));
        it.preset_count = s.preset_count;
        it.label = s.label;
    }
    menu_items_built = true;
}

const SettingItem* menu_setting_items(int* count) {
    if (!menu_items_built)
        menu_items_build();
    *count = SETTING_ITEM_COUNT;
    return menu_items;
}

int menu_preset_index(const SettingItem* item, int32_t value) {
    int index = 0;
    for (int i = 0; i < item->preset_count; i++)
        if (item->presets[i] <= value && item->presets[i] >= item->presets[index])
            index = i;
    return index;
}

int menu_setting_control(const SettingItem* item) {
    switch (item->type) {
    case SETTING_TEXT:
        return SETTING_CONTROL_TEXT;
    case SETTING_FLOAT:
        return item->max == SETTING_UNBOUNDED ? SETTING_CONTROL_FLOAT_BOX : SETTING_CONTROL_FLOAT_SLIDER;
    default:
        if (item->min == 0 && item->max == 1)
            return SETTING_CONTROL_CHECKBOX;
        if (item->preset_count > 0)
            return SETTING_CONTROL_PRESETS;
        return item->max == SETTING_UNBOUNDED ? SETTING_CONTROL_INT_BOX : SETTING_CONTROL_INT_SLIDER;
    }
}

// ===========================================================================
// [SECTION] Applying
// ===========================================================================
MenuApplyPlan menu_apply_settings(int monitor_width, int monitor_height) {
    settings = settings_tmp;
    MenuApplyPlan p{};
    p.samples = settings.multisamples;
    p.width = settings.xres;
    p.height = settings.yres;
    p.swap_interval = settings.vsync <= 1 ? settings.vsync : 0;
    p.fullscreen = settings.fullscreen != 0;
    p.x = (monitor_width - settings.xres) / 2;
    p.y = (monitor_height - settings.yres) / 2;
    p.volume = settings.volume;
    return p;
}

// ===========================================================================
// [SECTION] Rebinding
// ===========================================================================
void menu_binding_click(KeyBinding* binding) {
    menu_binding_edited = menu_binding_edited == binding ? nullptr : binding;
}

bool menu_binding_key(int key) {
    // Gamepad buttons and keys the library cannot identify arrive without a key code.
    if (!menu_binding_edited || key <= 0)
        return false;
    menu_binding_edited->key = key;
    menu_binding_edited = nullptr;
    return true;
}

bool menu_binding_reset(KeyBinding* binding) {
    if (binding->key == binding->def)
        return false;
    binding->key = binding->def;
    return true;
}

// Key codes of the window library (GLFW) that have no printable name.
static const struct {
    int         key;
    const char* name;
} MENU_KEY_NAMES[] = {
    {32, "Space"}, {256, "Escape"}, {257, "Enter"}, {258, "Tab"}, {259, "Backspace"},
    {260, "Insert"}, {261, "Delete"}, {262, "Right"}, {263, "Left"}, {264, "Down"}, {265, "Up"},
    {266, "Page Up"}, {267, "Page Down"}, {268, "Home"}, {269, "End"}, {280, "Caps Lock"},
    {281, "Scroll Lock"}, {282, "Num Lock"}, {283, "Print Screen"}, {284, "Pause"},
    {331, "Keypad /"}, {332, "Keypad *"}, {333, "Keypad -"}, {334, "Keypad +"}, {335, "Keypad Enter"},
    {336, "Keypad ="}, {330, "Keypad ."}, {340, "Left Shift"}, {341, "Left Control"}, {342, "Left Alt"},
    {343, "Left Super"}, {344, "Right Shift"}, {345, "Right Control"}, {346, "Right Alt"},
    {347, "Right Super"}, {348, "Menu"},
};

void menu_key_name_fallback(int key, char* out, size_t size) {
    for (const auto& k : MENU_KEY_NAMES)
        if (k.key == key) {
            snprintf(out, size, "%s", k.name);
            return;
        }
    if (key >= 290 && key <= 314)
        snprintf(out, size, "F%i", key - 289);
    else if (key >= 320 && key <= 329)
        snprintf(out, size, "Keypad %i", key - 320);
    else if (key > 32 && key < 127)
        snprintf(out, size, "%c", (char)key);
    else
        snprintf(out, size, "Key %i", key);
}
