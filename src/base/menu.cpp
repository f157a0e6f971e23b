// menu: see menu.h.
#include "base/menu.h"

#include "base/config.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

// ---------------------------------------------------------------------------
// State (per run: the item list; per visit of the controls screen: the edited binding)
// ---------------------------------------------------------------------------
static List<SettingItem> menu_items;  // points into settings_tmp; built on first use
// Goes true at the end of the first build and is not reset, so item pointers already handed out
// are not invalidated by a rebuild.
static bool              menu_items_built = false;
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

// Besides making the text, this function's address marks the frame cap item: menu_setting_limit
// compares an item's label with it. An integer item given this label also gets the
// MENU_FRAME_CAP_MIN floor.
void menu_label_frame_rate(char* out, size_t size, int32_t value, int preset_index) {
    if (value == 0)
        snprintf(out, size, "disabled");
    else if (value == 1)
        snprintf(out, size, "enabled");
    else
        snprintf(out, size, "max %i fps", value);
}

// The position decides, not the value: whatever stands first among the presets reads "No MSAA", so
// the entry without multisampling has to come first.
void menu_label_samples(char* out, size_t size, int32_t value, int preset_index) {
    if (preset_index == 0)
        snprintf(out, size, "No MSAA");
    else
        snprintf(out, size, "%ix MSAA", value);
}

void menu_label_colour(char* out, size_t size, int32_t value, int preset_index) {
    snprintf(out, size, "%s", config_named_colour(value)->name);
}

void menu_label_crosshair_style(char* out, size_t size, int32_t value, int preset_index) {
    snprintf(out, size, "%s", config_crosshair_style_name(value));
}

void menu_label_team_colours(char* out, size_t size, int32_t value, int preset_index) {
    snprintf(out, size, "%s", config_team_colours_name(value));
}

// The preset label functions by PRESET_LABEL_*.
static const SettingLabel MENU_PRESET_LABELS[] = {nullptr,           menu_label_pixels,          menu_label_frame_rate,
                                                  menu_label_samples, menu_label_colour,          menu_label_crosshair_style,
                                                  menu_label_team_colours};

// The table's rows that have a place on the screen, in screen order.
static void menu_items_build() {
    int rows = 0;
    const ConfigSetting* table = config_settings(&rows);
    list_clear(menu_items);
    for (int r = 0; r < rows; r++) {
        const ConfigSetting& s = table[r];
        // An order of zero or less marks a table row that is configurable but not shown on this
        // screen.
        if (s.menu.order <= 0)
            continue;
        SettingItem it{};
        it.setting = &s;
        // The offset counts bytes from the start of settings_tmp, hence the char cast. Edits
        // through this pointer land directly in settings_tmp and reach settings only when
        // menu_apply_settings copies the struct.
        it.value = (char*)&settings_tmp + s.offset;
        it.type = s.type;
        // For text the two limits are lengths, not values: a field of 16 bytes gets 0 to 15,
        // leaving one byte for the terminator.
        it.min = s.type == SETTING_TEXT ? 0 : s.min;
        it.max = s.type == SETTING_TEXT ? (int32_t)s.size - 1 : s.max;
        it.name = s.menu.label;
        it.help = s.menu.help ? s.menu.help : "";
        memcpy(it.presets, s.menu.presets, sizeof(it.presets));
        it.preset_count = s.menu.preset_count;
        const int kind = s.menu.preset_label;
        const int kinds = (int)(sizeof(MENU_PRESET_LABELS) / sizeof(MENU_PRESET_LABELS[0]));
        // Kind 0 and kinds outside the table both end up without a label function, so code that
        // calls label has to test it for null first.
        it.label = kind > 0 && kind < kinds ? MENU_PRESET_LABELS[kind] : nullptr;
        list_add(menu_items, it);
    }
    // Stable, so rows that share an order number stay in the order of the settings table.
    std::stable_sort(menu_items.elements.begin(), menu_items.elements.end(),
                     [](const SettingItem& a, const SettingItem& b) { return a.setting->menu.order < b.setting->menu.order; });
    menu_items_built = true;
}

const SettingItem* menu_setting_items(int* count) {
    if (!menu_items_built)
        menu_items_build();
    *count = list_size(menu_items);
    // The items are handed out as a plain array starting at the first element; with no items the
    // result is null and count is 0.
    return list_size(menu_items) ? list_get(menu_items, 0) : nullptr;
}

// The general clamp runs first, then the frame cap's own floor: a cap of 15 becomes 30, while 0
// and 1 stay because they are modes, not rates. Text items pass through untouched.
void menu_setting_limit(const SettingItem* item) {
    if (item->type == SETTING_INT) {
        int32_t* value = (int32_t*)item->value;
        *value = (int32_t)config_setting_clamp(item->setting, *value);
        // 0 and 1 switch the cap off or wait for the retrace; any other value is frames per second.
        if (item->label == menu_label_frame_rate && *value > 1 && *value < MENU_FRAME_CAP_MIN)
            *value = MENU_FRAME_CAP_MIN;
    } else if (item->type == SETTING_FLOAT) {
        float* value = (float*)item->value;
        *value = (float)config_setting_clamp(item->setting, *value);
    }
}

// The number is stored first and corrected in place, so the field briefly holds the raw value.
// Items that are not integers are left alone, since the cast would write over a field of another
// type.
void menu_setting_type_int(const SettingItem* item, int32_t typed) {
    if (item->type != SETTING_INT)
        return;
    *(int32_t*)item->value = typed;
    menu_setting_limit(item);
}

// Only text items are tested, each by asking what the config file would give back for it. The
// first one that fails ends the search, so the player hears of one item at a time. On success why
// becomes an empty string.
bool menu_settings_saveable(char* why, size_t why_size) {
    int count = 0;
    const SettingItem* items = menu_setting_items(&count);
    for (int i = 0; i < count; i++) {
        const SettingItem& it = items[i];
        if (it.type != SETTING_TEXT)
            continue;
        char read_as[sizeof(ConfigEntry::value)];
        if (!config_entry_reads_back("client", it.setting->key, (const char*)it.value, read_as, sizeof(read_as))) {
            snprintf(why, why_size, "%s cannot be saved as typed: config.ini would read it back as \"%s\".",
                     it.name, read_as);
            return false;
        }
    }
    if (why_size)
        why[0] = 0;
    return true;
}

// With presets 0, 2, 4, 8 and value 5 the index moves 0, 1, 2 and stops there, as 8 is above the
// value. The first preset must be the smallest: the comparison starts from it, and a larger one
// would hide those after it. Of equal presets the last wins.
int menu_preset_index(const SettingItem* item, int32_t value) {
    int index = 0;
    for (int i = 0; i < item->preset_count; i++)
        if (item->presets[i] <= value && item->presets[i] >= item->presets[index])
            index = i;
    return index;
}

// Presets that name their values rather than measure them: none is larger than the other,
// so a click may step through them.
static bool menu_presets_named(const SettingItem* item) {
    // The kind of preset is told by the label function's address, so a new label whose values are
    // names has to be added here, or its item gets a slider.
    return item->label == menu_label_colour || item->label == menu_label_crosshair_style ||
           item->label == menu_label_team_colours;
}

// Only the sign of step counts, so a step of 5 moves by one. Adding n before the second remainder
// keeps the index positive: from index 0 of 4, a step back gives -1, then 3. The early return also
// avoids a remainder by zero.
int32_t menu_preset_step(const SettingItem* item, int32_t value, int step) {
    if (item->preset_count <= 0)
        return value;
    const int n = item->preset_count;
    const int index = menu_preset_index(item, value);
    return item->presets[((index + (step > 0 ? 1 : step < 0 ? -1 : 0)) % n + n) % n];
}

int menu_setting_control(const SettingItem* item) {
    switch (item->type) {
    case SETTING_TEXT:
        return SETTING_CONTROL_TEXT;
    case SETTING_FLOAT:
        return item->max == SETTING_UNBOUNDED ? SETTING_CONTROL_FLOAT_BOX : SETTING_CONTROL_FLOAT_SLIDER;
    default:
        // The order of the tests matters: a 0 to 1 range is a checkbox even if it has presets, and
        // presets win over an unbounded maximum.
        if (item->min == 0 && item->max == 1)
            return SETTING_CONTROL_CHECKBOX;
        if (item->preset_count > 0)
            return menu_presets_named(item) ? SETTING_CONTROL_CHOICE : SETTING_CONTROL_PRESETS;
        return item->max == SETTING_UNBOUNDED ? SETTING_CONTROL_INT_BOX : SETTING_CONTROL_INT_SLIDER;
    }
}

// ===========================================================================
// [SECTION] Applying
// ===========================================================================
MenuApplyPlan menu_apply_settings(int monitor_width, int monitor_height) {
    // The whole struct is copied as it stands, with no limits applied here; edits need to have
    // gone through menu_setting_limit before.
    settings = settings_tmp;
    config_window_choice.kept = false;  // the window now is the player's choice
    MenuApplyPlan p{};
    p.samples = settings.multisamples;
    p.width = settings.xres;
    p.height = settings.yres;
    // Above 1 the setting is a frame cap rather than an interval, so 144 gives 0, while 0 and 1
    // are passed on unchanged.
    p.swap_interval = settings.vsync <= 1 ? settings.vsync : 0;
    p.fullscreen = settings.fullscreen != 0;
    // An 800x600 window on a 1920x1080 monitor lands at 560, 240. A window larger than the monitor
    // gets a negative position, which keeps it centred.
    p.x = (monitor_width - settings.xres) / 2;
    p.y = (monitor_height - settings.yres) / 2;
    p.volume = settings.volume;
    return p;
}

// ===========================================================================
// [SECTION] Rebinding
// ===========================================================================
void menu_binding_click(KeyBinding* binding) {
    // Clicking a different binding moves the edit there and leaves the earlier one with its old
    // key.
    menu_binding_edited = menu_binding_edited == binding ? nullptr : binding;
}

// The window library's code for Escape: the key that backs out of a rebind.
static const int MENU_KEY_ESCAPE = 256;

// An event without a key code leaves the edit waiting for the next key. A key already used
// elsewhere is accepted; menu_binding_conflict is what finds the clash.
bool menu_binding_key(int key) {
    // Gamepad buttons and keys the library cannot identify arrive without a key code.
    if (!menu_binding_edited || key <= 0)
        return false;
    if (key == MENU_KEY_ESCAPE) {
        menu_binding_edited = nullptr;
        return false;
    }
    menu_binding_edited->key = key;
    menu_binding_edited = nullptr;
    return true;
}

int menu_controls_rows(KeyBinding** out, int capacity) {
    std::vector<KeyBinding*> rows;
    for (int i = 0; i < list_size(config_keys); i++)
        if (list_get(config_keys, i)->display[0])
            rows.push_back(list_get(config_keys, i));
    std::stable_sort(rows.begin(), rows.end(), [](const KeyBinding* a, const KeyBinding* b) { return a->menu_order < b->menu_order; });
    const int n = (int)rows.size();
    // Copying is cut to capacity, and a negative capacity counts as 0, but the full number is
    // returned: 12 rows with room for 10 write 10 and return 12.
    std::copy(rows.begin(), rows.begin() + std::min(n, std::max(capacity, 0)), out);
    return n;
}

const KeyBinding* menu_binding_conflict(const KeyBinding* binding) {
    const KeyBinding* found = nullptr;
    for (int i = 0; i < list_size(config_keys); i++) {
        const KeyBinding* b = list_get(config_keys, i);
        // The binding is told from the others by address, so it must be the entry in config_keys
        // itself; a copy would find its original as a conflict.
        if (b == binding || !b->display[0] || b->key != binding->key)
            continue;
        // Strictly less, so on equal menu_order the earlier list entry wins, matching the stable
        // sort in menu_controls_rows.
        if (!found || b->menu_order < found->menu_order)
            found = b;
    }
    return found;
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
    static const char* const MOUSE_NAMES[3] = {"Left Mouse", "Right Mouse", "Middle Mouse"};
    if (binding_is_mouse(key)) {
        // Buttons count from 0 in the code but from 1 in the name, so the fourth button, 3, reads
        // "Mouse 4".
        const int button = key - BINDING_MOUSE_FIRST;
        if (button < 3)
            snprintf(out, size, "%s", MOUSE_NAMES[button]);
        else
            snprintf(out, size, "Mouse %i", button + 1);
        return;
    }
    for (const auto& k : MENU_KEY_NAMES)
        if (k.key == key) {
            snprintf(out, size, "%s", k.name);
            return;
        }
    // The remaining ranges are computed: 290 gives F1, 314 gives F25, 320 gives "Keypad 0", and 65
    // prints as "A". Anything else still gets a text with its number, so out is filled for every
    // code.
    if (key >= 290 && key <= 314)
        snprintf(out, size, "F%i", key - 289);
    else if (key >= 320 && key <= 329)
        snprintf(out, size, "Keypad %i", key - 320);
    else if (key > 32 && key < 127)
        snprintf(out, size, "%c", (char)key);
    else
        snprintf(out, size, "Key %i", key);
}
