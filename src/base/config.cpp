// config: see config.h.
#include "base/config.h"

#include "base/file.h"
#include "base/log.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// ---------------------------------------------------------------------------
// State (per run: built by config_reload, updated by config_save)
// ---------------------------------------------------------------------------
Settings settings;
Settings settings_tmp;
List<ConfigEntry> config_entries;
List<KeyBinding> config_keys;
void (*config_on_save)() = nullptr;
ConfigWindowChoice config_window_choice = {};

static const char* const CONFIG_FILE = "config.ini";

// Bounded copy that always terminates.
static void copy_text(char* dst, size_t size, const char* src) {
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// The same, for text read from the file: the reader drops blanks at the end of a value, so a
// cut that ends in blanks loses them too; otherwise what was read would not read back as
// itself once saved (a name cut to "Big Tom " would be left out of the file).
static void copy_read_text(char* dst, size_t size, const char* src) {
    copy_text(dst, size, src);
    for (size_t n = strlen(dst); n > 0 && isspace((unsigned char)dst[n - 1]); n--)
        dst[n - 1] = 0;
}

// ===========================================================================
// [SECTION] The settings table
// ===========================================================================

// The field macros give type, offset and size, and refuse to compile for a field of
// another type.
template <typename Want, typename Have> constexpr size_t setting_field_size() {
    static_assert(std::is_same_v<Want, Have>, "the field is not of the row's type");
    return sizeof(Have);
}
template <typename Have> constexpr size_t setting_text_size() {
    static_assert(std::is_array_v<Have> && std::is_same_v<std::remove_extent_t<Have>, char>,
                  "a text field is a char array");
    return sizeof(Have);
}
#define TEXT(f)  SETTING_TEXT, offsetof(Settings, f), setting_text_size<decltype(Settings::f)>()
#define INT(f)   SETTING_INT, offsetof(Settings, f), setting_field_size<int32_t, decltype(Settings::f)>()
#define FLOAT(f) SETTING_FLOAT, offsetof(Settings, f), setting_field_size<float, decltype(Settings::f)>()
#define NO_TEXT  nullptr
#define NO_LIMIT 0, SETTING_UNBOUNDED, SETTING_READ_AS_IS
#define SWITCH   0, 1, SETTING_READ_AS_IS
#define WHEN_SET SETTING_SAVED_WHEN_SET

// The window sides the program can open: the window library refuses 0 and asserts on less,
// X11 wraps sizes above 65535, and a window beyond the GL viewport limit (16384 with Mesa)
// cannot be drawn in full. Any of them would end the program at start-up, so reading
// falls back to the built-in size instead.
static const int32_t WINDOW_SIZE_MAX = 16384;

// In the order a save appends keys the file does not have yet. The browser's endpoints
// default to this machine, so that nothing is fetched from elsewhere unless configured,
// and are written only when set, so a default file does not grow lines nobody asked for.
// The crosshair and team colour rows stand under their own header of the settings screen.
#define HUD_ROWS SETTING_SECTION_CROSSHAIR_AND_COLOURS

static const ConfigSetting CONFIG_SETTINGS[] = {
    // key, field, default, limits and reading, flags, {screen order, label, help, presets}
    {"name", TEXT(name), 0, "DEV_CLIENT", NO_LIMIT, 0, {1, "Name", "Ingame player name"}},
    {"xres", INT(xres), 800, NO_TEXT, 1, WINDOW_SIZE_MAX, SETTING_READ_OR_DEFAULT, 0,
     {5, "Game width", "Default: 800", {640, 800, 854, 1024, 1280, 1920, 3840}, 7, PRESET_LABEL_PIXELS}},
    {"yres", INT(yres), 600, NO_TEXT, 1, WINDOW_SIZE_MAX, SETTING_READ_OR_DEFAULT, 0,
     {6, "Game height", "Default: 600", {480, 600, 720, 768, 1024, 1080, 2160}, 7, PRESET_LABEL_PIXELS}},
    {"windowed", INT(fullscreen), 0, NO_TEXT, SWITCH, SETTING_INVERTED, {8, "Fullscreen", "Fill the whole monitor"}},
    {"multisamples", INT(multisamples), 0, NO_TEXT, 0, 16, SETTING_READ_AS_IS, 0,
     {9, "Multisamples", "Smooth out block edges", {0, 2, 4, 8, 16}, 5, PRESET_LABEL_SAMPLES}},
    {"greedy_meshing", INT(greedy_meshing), 0, NO_TEXT, SWITCH, 0, {13, "Greedy meshing", "Join similar mesh faces"}},
    {"vsync", INT(vsync), 0, NO_TEXT, 0, 1000, SETTING_READ_AS_IS, 0,
     {7, "V-Sync", "In game: 0 uncapped, 1 the monitor's rate, else a cap", {0, 1, 60, 120, 144, 240}, 6, PRESET_LABEL_FRAME_RATE}},
    {"mouse_sensitivity", FLOAT(mouse_sensitivity), 0.002, NO_TEXT, NO_LIMIT, 0, {2, "Mouse sensitivity", "How far the view turns"}},
    {"show_news", INT(show_news), 1, NO_TEXT, SWITCH, 0, {19, "Show news", "Show news on server list"}},
    {"vol", INT(volume), 10, NO_TEXT, 0, 10, SETTING_READ_CLAMPED, 0, {4, "Volume", "Sound volume, 0 to 10"}},
    {"show_fps", INT(show_fps), 0, NO_TEXT, SWITCH, 0, {17, "Show fps", "Show current fps and ping ingame"}},
    {"voxlap_models", INT(voxlap_models), 0, NO_TEXT, SWITCH, 0, {11, "Voxlap models", "Render models like in voxlap"}},
    {"force_displaylist", INT(force_displaylist), 0, NO_TEXT, SWITCH, 0,
     {14, "Force Displaylist", "Enable this on buggy drivers"}},
    {"inverty", INT(inverty), 0, NO_TEXT, SWITCH, 0, {18, "Invert y", "Invert vertical mouse movement"}},
    {"smooth_fog", INT(smooth_fog), 0, NO_TEXT, SWITCH, 0, {15, "Smooth fog", "Enable this on buggy drivers"}},
    {"ambient_occlusion", INT(ambient_occlusion), 0, NO_TEXT, SWITCH, 0,
     {16, "Ambient occlusion", "(won't work with greedy mesh)"}},
    {"camera_fov", FLOAT(camera_fov), 70, NO_TEXT, 70, 100, SETTING_READ_CLAMPED, 0,
     {3, "Camera FOV", "Field of View in degrees"}},
    {"hold_down_sights", INT(hold_down_sights), 0, NO_TEXT, SWITCH, 0, {12, "Hold down sights", "Only aim while pressing RMB"}},
    {"chat_shadow", INT(chat_shadow), 0, NO_TEXT, SWITCH, 0, {10, "Chat shadow", "Dark chat background"}},
    {"crosshair_style", INT(crosshair_style), CROSSHAIR_CROSS, NO_TEXT, 0, CROSSHAIR_STYLE_COUNT - 1,
     SETTING_READ_OR_DEFAULT, 0,
     {20, "Crosshair", "Image, cross, dot or circle", {0, 1, 2, 3}, 4, PRESET_LABEL_CROSSHAIR_STYLE, HUD_ROWS}},
    {"crosshair_size", INT(crosshair_size), 16, NO_TEXT, 2, 64, SETTING_READ_CLAMPED, 0,
     {21, "Crosshair size", "Width of the crosshair", {4, 8, 12, 16, 20, 24, 32, 48}, 8, PRESET_LABEL_PIXELS, HUD_ROWS}},
    {"crosshair_gap", INT(crosshair_gap), 3, NO_TEXT, 0, 32, SETTING_READ_CLAMPED, 0,
     {22, "Crosshair gap", "Space in the middle of the cross", {0, 1, 2, 3, 4, 6, 8, 12}, 8, PRESET_LABEL_PIXELS, HUD_ROWS}},
    {"crosshair_colour", INT(crosshair_colour), 1, NO_TEXT, 0, CONFIG_NAMED_COLOURS - 1, SETTING_READ_OR_DEFAULT, 0,
     {23, "Crosshair colour", "Drawn with a dark outline", {0, 1, 2, 3, 4, 5, 6, 7}, 8, PRESET_LABEL_COLOUR, HUD_ROWS}},
    {"team_colours", INT(team_colours), TEAM_COLOURS_SERVER, NO_TEXT, 0, TEAM_COLOURS_COUNT - 1,
     SETTING_READ_OR_DEFAULT, 0,
     {24, "Team colours", "Server's, colour-blind or custom", {0, 1, 2}, 3, PRESET_LABEL_TEAM_COLOURS, HUD_ROWS}},
    {"team_1_colour", INT(team_1_colour), 6, NO_TEXT, 0, CONFIG_NAMED_COLOURS - 1, SETTING_READ_OR_DEFAULT, 0,
     {25, "Custom team 1", "Team 1 with custom colours", {0, 1, 2, 3, 4, 5, 6, 7}, 8, PRESET_LABEL_COLOUR, HUD_ROWS}},
    {"team_2_colour", INT(team_2_colour), 5, NO_TEXT, 0, CONFIG_NAMED_COLOURS - 1, SETTING_READ_OR_DEFAULT, 0,
     {26, "Custom team 2", "Team 2 with custom colours", {0, 1, 2, 3, 4, 5, 6, 7}, 8, PRESET_LABEL_COLOUR, HUD_ROWS}},
    {"show_player_arms", INT(show_player_arms), 0, NO_TEXT, SWITCH, 0, {}},
    // Every game joined goes into demos/ (the shipped file turns it on).
    {"record_demos", INT(record_demos), 0, NO_TEXT, SWITCH, WHEN_SET, {}},
    {"serverlist_host", TEXT(serverlist_host), 0, "127.0.0.1", NO_LIMIT, WHEN_SET, {}},
    {"serverlist_port", INT(serverlist_port), 80, NO_TEXT, NO_LIMIT, WHEN_SET, {}},
    {"news_host", TEXT(news_host), 0, "127.0.0.1", NO_LIMIT, WHEN_SET, {}},
    {"news_port", INT(news_port), 80, NO_TEXT, NO_LIMIT, WHEN_SET, {}},
    {"update_url", TEXT(update_url), 0, "http://127.0.0.1/", NO_LIMIT, WHEN_SET, {}},
    // Where the one discovery datagram goes at start-up: this machine unless the player
    // names the local network's broadcast address, so nothing leaves it by default.
    {"lan_discovery_host", TEXT(lan_discovery_host), 0, "127.0.0.1", NO_LIMIT, WHEN_SET, {}},
};
#undef TEXT
#undef INT
#undef FLOAT
#undef NO_TEXT
#undef NO_LIMIT
#undef SWITCH
#undef WHEN_SET
#undef HUD_ROWS

// Bright colours that stand apart from each other and from sky, sand and grass.
static const NamedColour NAMED_COLOURS[CONFIG_NAMED_COLOURS] = {
    {"white", 0xFFFFFF},  {"green", 0x00FF00},   {"yellow", 0x00FFFF}, {"cyan", 0xFFFF00},
    {"magenta", 0xFF00FF}, {"orange", 0x0080FF}, {"blue", 0xFF6020},   {"red", 0x0000FF},
};

const NamedColour* config_named_colour(int32_t index) {
    return &NAMED_COLOURS[index >= 0 && index < CONFIG_NAMED_COLOURS ? index : 0];
}

const char* config_crosshair_style_name(int32_t style) {
    static const char* const NAMES[CROSSHAIR_STYLE_COUNT] = {"image", "cross", "dot", "circle"};
    return style >= 0 && style < CROSSHAIR_STYLE_COUNT ? NAMES[style] : "?";
}

const char* config_team_colours_name(int32_t choice) {
    static const char* const NAMES[TEAM_COLOURS_COUNT] = {"server", "colour-blind", "custom"};
    return choice >= 0 && choice < TEAM_COLOURS_COUNT ? NAMES[choice] : "?";
}

static const int CONFIG_SETTING_COUNT = (int)(sizeof(CONFIG_SETTINGS) / sizeof(CONFIG_SETTINGS[0]));

const ConfigSetting* config_settings(int* count) {
    *count = CONFIG_SETTING_COUNT;
    return CONFIG_SETTINGS;
}

const ConfigSetting* config_setting_find(const char* key) {
    for (const ConfigSetting& s : CONFIG_SETTINGS)
        if (!strcmp(s.key, key))
            return &s;
    return nullptr;
}

double config_setting_clamp(const ConfigSetting* s, double value) {
    if (!std::isfinite(value))
        return s->def;
    if (value < s->min)
        return s->min;
    if (s->max != SETTING_UNBOUNDED && value > s->max)
        return s->max;
    return value;
}

static char* setting_text(Settings* settings_record, const ConfigSetting* s) {
    return (char*)settings_record + s->offset;
}
static int32_t* setting_int(Settings* settings_record, const ConfigSetting* s) {
    return (int32_t*)((char*)settings_record + s->offset);
}
static float* setting_float(Settings* settings_record, const ConfigSetting* s) {
    return (float*)((char*)settings_record + s->offset);
}

void config_defaults(Settings* s) {
    memset(s, 0, sizeof(*s));
    for (const ConfigSetting& row : CONFIG_SETTINGS) {
        switch (row.type) {
        case SETTING_TEXT: copy_text(setting_text(s, &row), row.size, row.def_text); break;
        case SETTING_INT: *setting_int(s, &row) = (int32_t)row.def; break;
        case SETTING_FLOAT: *setting_float(s, &row) = (float)row.def; break;
        }
    }
}

void config_chosen_settings(Settings* out) {
    *out = settings;
    if (config_window_choice.kept) {
        out->xres = config_window_choice.xres;
        out->yres = config_window_choice.yres;
        out->fullscreen = config_window_choice.fullscreen;
    }
}

// ===========================================================================
// [SECTION] Key bindings
// ===========================================================================
struct BuiltinBinding {
    int32_t     id;
    const char* name;
    int32_t     key;
    int32_t     toggle;
    const char* display;
    const char* category;
    int32_t     menu_order;  // place on the controls screen, in the order a player learns them
};

// In the order they are added; fixed bindings have no name.
static const BuiltinBinding BUILTIN_BINDINGS[] = {
    {KEY_MOVE_FORWARD, "move_forward", 87, 0, "Forward", "Movement", 1},
    {KEY_MOVE_BACKWARD, "move_backward", 83, 0, "Backward", "Movement", 2},
    {KEY_MOVE_LEFT, "move_left", 65, 0, "Left", "Movement", 3},
    {KEY_MOVE_RIGHT, "move_right", 68, 0, "Right", "Movement", 4},
    {KEY_JUMP, "jump", 32, 0, "Jump", "Movement", 5},
    {KEY_SPRINT, "sprint", 340, 0, "Sprint", "Movement", 7},
    {KEY_SHIFT, "", 340, 0, "", "", 0},
    {KEY_CUBE_COLOR_UP, "cube_color_up", 265, 0, "Color up", "Block", 21},
    {KEY_CUBE_COLOR_DOWN, "cube_color_down", 264, 0, "Color down", "Block", 22},
    {KEY_CUBE_COLOR_LEFT, "cube_color_left", 263, 0, "Color left", "Block", 23},
    {KEY_CUBE_COLOR_RIGHT, "cube_color_right", 262, 0, "Color right", "Block", 24},
    {KEY_CHAT_ERASE, "", 259, 0, "", "", 0},
    {KEY_TOOL_SPADE, "tool_spade", 49, 0, "Select spade", "Tools & Weapons", 10},
    {KEY_TOOL_BLOCK, "tool_block", 50, 0, "Select block", "Tools & Weapons", 11},
    {KEY_TOOL_GUN, "tool_gun", 51, 0, "Select gun", "Tools & Weapons", 12},
    {KEY_TOOL_GRENADE, "tool_grenade", 52, 0, "Select grenade", "Tools & Weapons", 13},
    {KEY_SCORE, "view_score", 258, 0, "Score", "Information", 30},
    {KEY_QUIT_GAME, "quit_game", 256, 0, "Quit", "Game", 49},
    {KEY_MAP, "view_map", 77, 1, "Map", "Information", 31},
    {KEY_CROUCH, "crouch", 341, 0, "Crouch", "Movement", 6},
    {KEY_SNEAK, "sneak", 86, 0, "Sneak", "Movement", 8},
    {KEY_CHAT_SEND, "", 257, 0, "", "", 0},
    {KEY_F1, "", 290, 0, "", "", 0},
    {KEY_F2, "", 291, 0, "", "", 0},
    {KEY_F3, "", 292, 0, "", "", 0},
    {KEY_F4, "", 293, 0, "", "", 0},
    {KEY_YES, "", 89, 0, "", "", 0},
    {KEY_YES, "", 90, 0, "", "", 0},
    {KEY_NO, "", 78, 0, "", "", 0},
    {KEY_VOLUME_UP, "volume_up", 334, 0, "Volume up", "Game", 43},
    {KEY_VOLUME_DOWN, "volume_down", 333, 0, "Volume down", "Game", 44},
    {KEY_PASTE, "", 86, 0, "", "", 0},
    {KEY_RELOAD, "reload", 82, 0, "Reload", "Tools & Weapons", 15},
    {KEY_CHAT_GLOBAL, "chat_global", 84, 0, "Chat", "Game", 40},
    {KEY_FULLSCREEN, "fullscreen", 300, 0, "Fullscreen", "Game", 47},
    {KEY_SCREENSHOT, "screenshot", 294, 0, "Screenshot", "Game", 45},
    {KEY_CHANGE_TEAM, "change_team", 44, 0, "Team select", "Game", 42},
    {KEY_CHANGE_WEAPON, "change_weapon", 46, 0, "Gun select", "Tools & Weapons", 16},
    {KEY_CUBE_COLOR_SAMPLE, "cube_color_sample", 69, 0, "Pick color", "Block", 20},
    {KEY_CHAT_COMMAND, "chat_command", 47, 0, "Command", "Game", 41},
    {KEY_HIDE_HUD, "hide_hud", 295, 1, "Hide HUD", "Game", 48},
    {KEY_LAST_TOOL, "last_tool", 81, 0, "Last tool", "Tools & Weapons", 14},
    {KEY_NETWORK_STATS, "network_stats", 301, 1, "Network stats", "Information", 32},
    {KEY_SAVE_MAP, "save_map", 298, 0, "Save map", "Game", 46},
    {KEY_DIGIT_1, "", 49, 0, "", "", 0},
    {KEY_DIGIT_2, "", 50, 0, "", "", 0},
    {KEY_DIGIT_3, "", 51, 0, "", "", 0},
};

static void config_build_bindings() {
    list_clear(config_keys);
    for (const BuiltinBinding& b : BUILTIN_BINDINGS) {
        KeyBinding k{};
        k.id = b.id;
        k.key = k.def = b.key;
        k.toggle = b.toggle;
        copy_text(k.name, sizeof(k.name), b.name);
        copy_text(k.display, sizeof(k.display), b.display);
        copy_text(k.category, sizeof(k.category), b.category);
        k.menu_order = b.menu_order;
        list_add(config_keys, k);
    }
    // Fixed bindings (empty texts) sort first. A stable sort keeps equal entries in the
    // order they were added.
    std::stable_sort(config_keys.elements.begin(), config_keys.elements.end(),
                     [](const KeyBinding& a, const KeyBinding& b) {
                         int c = strcmp(a.category, b.category);
                         if (c == 0)
                             c = strcmp(a.display, b.display);
                         return c < 0;
                     });
}

// ===========================================================================
// [SECTION] INI parsing
// ===========================================================================
static const int INI_MAX_LINE = 200;  // 199 characters including the line feed
static const int INI_MAX_SECTION = 50;
static const int INI_MAX_NAME = 50;

static char* ini_rstrip(char* s) {
    char* p = s + strlen(s);
    while (p > s && isspace((unsigned char)*--p))
        *p = 0;
    return s;
}

static char* ini_lskip(char* s) {
    while (*s && isspace((unsigned char)*s))
        s++;
    return s;
}

// Returns the first of chars in s, or the start of a trailing comment (a ';' right after
// white space), or the terminating zero.
static char* ini_find_chars_or_comment(char* s, const char* chars) {
    bool was_space = false;
    while (*s && (!chars || !strchr(chars, *s)) && !(was_space && *s == ';')) {
        was_space = isspace((unsigned char)*s) != 0;
        s++;
    }
    return s;
}

void config_parse_ini(const char* text, void (*handler)(const char*, const char*, const char*, void*),
                      void* user) {
    char line[INI_MAX_LINE];
    char section[INI_MAX_SECTION] = "";
    char prev_name[INI_MAX_NAME] = "";
    const char* p = text;
    bool first = true;

    while (*p) {
        // Next line: up to 199 characters, ending after a line feed.
        int n = 0;
        while (*p && n < INI_MAX_LINE - 1) {
            char c = *p++;
            line[n++] = c;
            if (c == '\n')
                break;
        }
        line[n] = 0;

        char* start = line;
        if (first && (unsigned char)start[0] == 0xEF && (unsigned char)start[1] == 0xBB &&
            (unsigned char)start[2] == 0xBF)
            start += 3;
        first = false;
        char* line_start = start;
        start = ini_lskip(ini_rstrip(start));

        if (*start == ';' || *start == '#' || *start == 0)
            continue;

        if (*prev_name && start > line_start) {
            // Continuation of the previous key's value.
            char* end = ini_find_chars_or_comment(start, nullptr);
            if (*end)
                *end = 0;
            ini_rstrip(start);
            handler(section, prev_name, start, user);
        } else if (*start == '[') {
            char* end = ini_find_chars_or_comment(start + 1, "]");
            if (*end == ']') {
                *end = 0;
                copy_text(section, sizeof(section), start + 1);
                prev_name[0] = 0;
            }
        } else {
            char* end = ini_find_chars_or_comment(start, "=:");
            if (*end == '=' || *end == ':') {
                *end = 0;
                char* name = ini_rstrip(start);
                char* value = end + 1;
                end = ini_find_chars_or_comment(value, nullptr);
                if (*end)
                    *end = 0;
                value = ini_lskip(value);
                ini_rstrip(value);
                copy_text(prev_name, sizeof(prev_name), name);
                handler(section, name, value, user);
            }
        }
    }
}

// ===========================================================================
// [SECTION] Entries
// ===========================================================================
// A number read from the file, held to the row's limits as the row asks.
static double config_read_number(const ConfigSetting* s, double value, const char* text) {
    if (!std::isfinite(value)) {
        log_warn("config.ini: %s = %s is not a number; the default stays", s->key, text);
        return s->def;
    }
    switch (s->read) {
    case SETTING_READ_CLAMPED:
        return config_setting_clamp(s, value);
    case SETTING_READ_OR_DEFAULT:
        if (config_setting_clamp(s, value) != value) {
            log_warn("config.ini: %s = %s is outside %i to %i; the default %g stays", s->key, text, s->min,
                     s->max, s->def);
            return s->def;
        }
        return value;
    default:
        return value;
    }
}

static void config_apply_client(const char* key, const char* value) {
    const ConfigSetting* s = config_setting_find(key);
    if (!s)
        return;
    switch (s->type) {
    case SETTING_TEXT:
        copy_read_text(setting_text(&settings, s), s->size, value);
        break;
    case SETTING_INT: {
        int32_t n = atoi(value);
        if (s->flags & SETTING_INVERTED)
            n = n == 0 ? 1 : 0;
        *setting_int(&settings, s) = (int32_t)config_read_number(s, n, value);
        break;
    }
    case SETTING_FLOAT:
        *setting_float(&settings, s) = (float)config_read_number(s, (float)atof(value), value);
        break;
    }
}

void config_apply_entry(const char* section, const char* key, const char* value) {
    ConfigEntry e{};
    copy_read_text(e.section, sizeof(e.section), section);
    copy_read_text(e.key, sizeof(e.key), key);
    copy_read_text(e.value, sizeof(e.value), value);
    list_add(config_entries, e);

    if (!strcmp(section, "client")) {
        config_apply_client(key, value);
    } else if (!strcmp(section, "controls")) {
        for (int i = 0; i < list_size(config_keys); i++) {
            KeyBinding* k = list_get(config_keys, i);
            if (!strcmp(k->name, key)) {
                log_debug("found override for %s, from %i to %i", k->name, k->key, atoi(value));
                k->key = (int32_t)strtol(value, nullptr, 0);
                break;
            }
        }
    }
}

static void config_entry_handler(const char* section, const char* key, const char* value, void*) {
    config_apply_entry(section, key, value);
}

void config_reload() {
    list_clear(config_entries);
    config_build_bindings();
    char* text = file_load(CONFIG_FILE);
    config_parse_ini(text, config_entry_handler, nullptr);
    free(text);
}

// ===========================================================================
// [SECTION] Saving
// ===========================================================================

// Sets the value of every entry with this section and key, or appends one. Every
// occurrence is updated so that a key written twice in the file cannot bring back a
// stale value at the next start.
static void config_set_entry(const char* section, const char* key, const char* value) {
    bool found = false;
    for (int i = 0; i < list_size(config_entries); i++) {
        ConfigEntry* e = list_get(config_entries, i);
        if (!strcmp(e->section, section) && !strcmp(e->key, key)) {
            copy_text(e->value, sizeof(e->value), value);
            found = true;
        }
    }
    if (!found) {
        ConfigEntry e{};
        copy_text(e.section, sizeof(e.section), section);
        copy_text(e.key, sizeof(e.key), key);
        copy_text(e.value, sizeof(e.value), value);
        list_add(config_entries, e);
    }
}

static bool config_has_entry(const char* section, const char* key) {
    for (int i = 0; i < list_size(config_entries); i++)
        if (!strcmp(list_get(config_entries, i)->section, section) && !strcmp(list_get(config_entries, i)->key, key))
            return true;
    return false;
}

// The value text a save writes for a row, and whether it is the row's default.
static bool config_format_setting(Settings* saved, const ConfigSetting* s, char* out, size_t size) {
    switch (s->type) {
    case SETTING_TEXT:
        copy_text(out, size, setting_text(saved, s));
        return !strcmp(out, s->def_text);
    case SETTING_INT: {
        int32_t n = *setting_int(saved, s);
        snprintf(out, size, "%i", (s->flags & SETTING_INVERTED) ? (n == 0 ? 1 : 0) : n);
        return n == (int32_t)s->def;
    }
    default: {
        float f = *setting_float(saved, s);
        snprintf(out, size, "%0.6f", f);
        return f == (float)s->def;
    }
    }
}

static void config_update_entries() {
    char v[sizeof(ConfigEntry::value)];
    Settings saved;
    config_chosen_settings(&saved);
    for (const ConfigSetting& s : CONFIG_SETTINGS) {
        const bool is_default = config_format_setting(&saved, &s, v, sizeof(v));
        if ((s.flags & SETTING_SAVED_WHEN_SET) && is_default && !config_has_entry("client", s.key))
            continue;
        char read_as[sizeof(ConfigEntry::value)];
        if (!config_entry_reads_back("client", s.key, v, read_as, sizeof(read_as))) {
            log_warn("config.ini: %s \"%s\" would read back as \"%s\"; the saved value stays", s.key, v, read_as);
            continue;
        }
        config_set_entry("client", s.key, v);
    }

    for (int i = 0; i < list_size(config_keys); i++) {
        const KeyBinding* k = list_get(config_keys, i);
        if (!k->name[0])
            continue;
        snprintf(v, sizeof(v), "%i", k->key);
        config_set_entry("controls", k->name, v);
    }
}

// One entry as the file holds it: the key padded to 31 characters, then "= " and the value.
// A value that starts with ';' follows the '=' with no space, since a ';' after white space
// starts a comment (a file may well hold such a value: "name =;x" reads as ";x").
// Returns the number of characters the line has (as snprintf).
static int config_format_line(char* out, size_t size, const char* key, const char* value) {
    return snprintf(out, size, value[0] == ';' ? "%-31s=%s\r\n" : "%-31s= %s\r\n", key, value);
}

struct ReadBack {
    int         count;
    bool        same;
    const char* key;
    char*       read_as;
    size_t      read_as_size;
    const char* section;
    const char* value;
};

static void config_read_back_handler(const char* section, const char* key, const char* value, void* user) {
    ReadBack* r = (ReadBack*)user;
    // The first entry is the line before, there so that a line reading as a continuation
    // shows up as one.
    if (++r->count != 2)
        return;
    r->same = !strcmp(section, r->section) && !strcmp(key, r->key) && !strcmp(value, r->value);
    if (!strcmp(key, r->key) && r->read_as)
        copy_text(r->read_as, r->read_as_size, value);
}

bool config_entry_reads_back(const char* section, const char* key, const char* value, char* read_as,
                             size_t read_as_size) {
    if (read_as && read_as_size)
        read_as[0] = 0;
    // The section header and a line before the entry, as a save writes them.
    char text[sizeof(ConfigEntry) * 2 + 64];
    int n = snprintf(text, sizeof(text), "\r\n[%s]\r\n", section);
    n += config_format_line(text + n, sizeof(text) - n, "before", "1");
    int line = config_format_line(text + n, sizeof(text) - n, key, value);
    if (line < 0 || (size_t)(n + line) >= sizeof(text))
        return false;
    ReadBack r{0, false, key, read_as, read_as_size, section, value};
    config_parse_ini(text, config_read_back_handler, &r);
    return r.count == 2 && r.same;
}

char* config_render() {
    config_update_entries();
    // Each entry is at most "\r\n[" section "]\r\n" + key + "= " value "\r\n" bytes.
    size_t cap = (size_t)list_size(config_entries) * (sizeof(ConfigEntry) + 16) + 1;
    char* out = (char*)malloc(cap);
    if (!out)
        FATAL_OOM();
    size_t n = 0;
    const char* previous = "";
    for (int i = 0; i < list_size(config_entries); i++) {
        const ConfigEntry* e = list_get(config_entries, i);
        if (!config_entry_reads_back(e->section, e->key, e->value, nullptr, 0)) {
            log_warn("config.ini: [%s] \"%s\" = \"%s\" would not read back as it is; left out", e->section,
                     e->key, e->value);
            continue;
        }
        if (strcmp(e->section, previous) != 0)
            n += snprintf(out + n, cap - n, "\r\n[%s]\r\n", e->section);
        previous = e->section;
        n += config_format_line(out + n, cap - n, e->key, e->value);
    }
    out[n] = 0;
    return out;
}

void config_save() {
    if (config_on_save)
        config_on_save();
    char* text = config_render();
    // Whole or not at all: a full disk keeps the old file, and says so in the log.
    file_write_whole(CONFIG_FILE, text, strlen(text));
    free(text);
}
