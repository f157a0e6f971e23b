// setting_table: see setting_table.h.
#include "base/setting_table.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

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
    {"chat_shadow", INT(chat_shadow), 1, NO_TEXT, SWITCH, 0, {10, "Chat shadow", "Dark chat background"}},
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
    // Where the discovery datagrams go (at start-up, at each Refresh and now and then while
    // the browser is shown): this machine unless the player names the local network's
    // broadcast address, so nothing leaves it by default.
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

void config_defaults(Settings* s) {
    memset(s, 0, sizeof(*s));
    for (const ConfigSetting& row : CONFIG_SETTINGS) {
        switch (row.type) {
        case SETTING_TEXT: snprintf(config_setting_text(s, &row), row.size, "%s", row.def_text); break;
        case SETTING_INT: *config_setting_int(s, &row) = (int32_t)row.def; break;
        case SETTING_FLOAT: *config_setting_float(s, &row) = (float)row.def; break;
        }
    }
}
