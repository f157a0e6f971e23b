// config: the client's settings, config.ini and the key bindings.
//
// settings holds the values in effect; settings_tmp is the copy the settings menu edits.
// config_reload runs once at start-up, config_save after every menu change. Unknown
// entries of the file are kept in config_entries and written back. Main thread only.
#pragma once

#include "base/list.h"

#include <cstddef>
#include <cstdint>

struct Settings {
    char    name[16];
    int32_t ambient_occlusion;
    int32_t xres;
    int32_t yres;
    int32_t multisamples;
    int32_t show_player_arms;
    int32_t record_demos;  // every game joined is recorded into demos/
    int32_t fullscreen;
    int32_t greedy_meshing;
    int32_t vsync;
    float   mouse_sensitivity;
    int32_t show_news;
    int32_t show_fps;
    int32_t volume;
    int32_t voxlap_models;
    int32_t force_displaylist;
    int32_t inverty;
    int32_t smooth_fog;
    float   camera_fov;
    int32_t hold_down_sights;
    int32_t chat_shadow;
    // The crosshair: CROSSHAIR_* style, length and gap in window pixels, a named colour.
    int32_t crosshair_style;
    int32_t crosshair_size;
    int32_t crosshair_gap;
    int32_t crosshair_colour;
    // The team colours this player sees (TEAM_COLOURS_*) and the two named colours of
    // TEAM_COLOURS_CUSTOM. The server's colours stay what the game itself goes by.
    int32_t team_colours;
    int32_t team_1_colour;
    int32_t team_2_colour;

    // Server browser endpoints and the page the update notice opens. The server list is
    // fetched from serverlist_host, the version and news documents from news_host.
    char    serverlist_host[64];
    int32_t serverlist_port;
    char    news_host[64];
    int32_t news_port;
    char    update_url[128];
    // Where the one "HELLOLAN" discovery datagram goes at start-up (the broadcast address by
    // default; tests point it at loopback).
    char    lan_discovery_host[64];
};

struct ConfigEntry {
    char section[32];
    char key[32];
    char value[128];  // wide enough for the URL settings
};

struct KeyBinding {
    int32_t id;
    int32_t key;          // GLFW key code in effect
    int32_t def;          // built-in GLFW key code
    int32_t toggle;       // 1: each press flips the state
    char    name[24];     // config name; empty for fixed bindings
    char    display[24];  // controls menu label
    char    category[24]; // controls menu group
    int32_t menu_order;   // row on the controls screen (play order: movement first); 0 when fixed
};

// ---------------------------------------------------------------------------
// The settings table: one row per setting, walked by the defaults, reading, saving,
// clamping and the settings screen. Adding a setting is adding a row (config.cpp).
// ---------------------------------------------------------------------------
enum { SETTING_TEXT = 0, SETTING_INT = 1, SETTING_FLOAT = 2 };

constexpr int32_t SETTING_UNBOUNDED = 2147483647;
constexpr int     SETTING_PRESETS_MAX = 8;

// What reading config.ini does with a number outside the row's limits. A float that is
// not a finite number is always replaced by the default, with a warning.
enum {
    SETTING_READ_AS_IS = 0,    // taken as written; the limits bind the settings screen only
    SETTING_READ_CLAMPED,      // clamped into the limits
    SETTING_READ_OR_DEFAULT,   // outside the limits: the default, with a warning
};

enum {
    SETTING_INVERTED = 1,      // the file holds 1 where the field holds 0 and the reverse
    SETTING_SAVED_WHEN_SET = 2 // written only when the file names it or it is not the default
};

// How a preset slider words its value (the functions are the menu's).
enum {
    PRESET_LABEL_NUMBER = 0,
    PRESET_LABEL_PIXELS,
    PRESET_LABEL_FRAME_RATE,
    PRESET_LABEL_SAMPLES,
    PRESET_LABEL_COLOUR,
    PRESET_LABEL_CROSSHAIR_STYLE,
    PRESET_LABEL_TEAM_COLOURS,
};

// Values of crosshair_style: the classic image, or a shape drawn with a dark outline.
enum { CROSSHAIR_IMAGE = 0, CROSSHAIR_CROSS, CROSSHAIR_DOT, CROSSHAIR_CIRCLE, CROSSHAIR_STYLE_COUNT };
// Values of team_colours: as the server sends them, a pair told apart with any colour
// vision (blue and orange), or the two custom colours.
enum { TEAM_COLOURS_SERVER = 0, TEAM_COLOURS_COLOUR_BLIND, TEAM_COLOURS_CUSTOM, TEAM_COLOURS_COUNT };

// The colours a setting can name (crosshair_colour, team_1_colour, team_2_colour), packed
// red | green << 8 | blue << 16 like the team colours.
struct NamedColour {
    const char* name;
    uint32_t    packed;
};
constexpr int CONFIG_NAMED_COLOURS = 8;
// The named colour of a setting's value; a value outside 0 .. CONFIG_NAMED_COLOURS - 1 (a
// hand-edited file) gives the first.
const NamedColour* config_named_colour(int32_t index);
// Display names of the CROSSHAIR_* and TEAM_COLOURS_* values ("?" outside the range).
const char* config_crosshair_style_name(int32_t style);
const char* config_team_colours_name(int32_t choice);

// A row's place on the settings screen; order 0 keeps it off the screen.
struct SettingMenu {
    int32_t     order;         // 1 is the first item
    const char* label;
    const char* help;          // "" when there is none
    int32_t     presets[SETTING_PRESETS_MAX];
    int32_t     preset_count;  // 0: no preset slider
    int32_t     preset_label;  // PRESET_LABEL_*
    int32_t     section;       // SETTING_SECTION_*: the header the row stands under
};

// The settings screen's headers that hold rows.
enum { SETTING_SECTION_ALL = 0, SETTING_SECTION_CROSSHAIR_AND_COLOURS = 1, SETTING_SECTION_COUNT };

struct ConfigSetting {
    const char* key;       // in section "client"
    int32_t     type;      // SETTING_TEXT, SETTING_INT or SETTING_FLOAT
    size_t      offset;    // of the field in Settings
    size_t      size;      // of the field (for text: the capacity with the terminator)
    double      def;       // default of a number
    const char* def_text;  // default of a text
    int32_t     min, max;  // limits of a number; max SETTING_UNBOUNDED: none above
    int32_t     read;      // SETTING_READ_*
    int32_t     flags;     // SETTING_INVERTED, SETTING_SAVED_WHEN_SET
    SettingMenu menu;
};

// The table, in the order a save appends missing keys.
const ConfigSetting* config_settings(int* count);
// The row of a key in "client", or null.
const ConfigSetting* config_setting_find(const char* key);
// A number brought within a row's limits: a float that is not finite becomes the default.
double config_setting_clamp(const ConfigSetting* s, double value);

// The program's key identifiers.
enum {
    KEY_MOVE_FORWARD = 1, KEY_MOVE_BACKWARD = 2, KEY_MOVE_LEFT = 3, KEY_MOVE_RIGHT = 4,
    KEY_SNEAK = 5, KEY_CROUCH = 6, KEY_SPRINT = 7, KEY_JUMP = 8,
    KEY_CUBE_COLOR_UP = 9, KEY_CUBE_COLOR_DOWN = 10, KEY_CUBE_COLOR_LEFT = 11, KEY_CUBE_COLOR_RIGHT = 12,
    KEY_SCORE = 13, KEY_QUIT_GAME = 14, KEY_YES = 15, KEY_NO = 16, KEY_RELOAD = 17,
    KEY_TOOL_SPADE = 18, KEY_TOOL_BLOCK = 19, KEY_TOOL_GUN = 20, KEY_TOOL_GRENADE = 21,
    KEY_CUBE_COLOR_SAMPLE = 22, KEY_CHAT_GLOBAL = 23,
    KEY_F1 = 24, KEY_F2 = 25, KEY_F3 = 26, KEY_F4 = 27,
    KEY_CHANGE_TEAM = 28, KEY_CHANGE_WEAPON = 29, KEY_CHAT_SEND = 30, KEY_CHAT_ERASE = 31,
    KEY_MAP = 32, KEY_VOLUME_UP = 33, KEY_VOLUME_DOWN = 34, KEY_PASTE = 35, KEY_FULLSCREEN = 36,
    KEY_SCREENSHOT = 37, KEY_CHAT_COMMAND = 38, KEY_HIDE_HUD = 39, KEY_LAST_TOOL = 40,
    KEY_NETWORK_STATS = 41, KEY_SHIFT = 42, KEY_SAVE_MAP = 43,
    KEY_DIGIT_1 = 44, KEY_DIGIT_2 = 45, KEY_DIGIT_3 = 46,
    KEY_ID_COUNT = 64
};

extern Settings settings;
extern Settings settings_tmp;
extern List<ConfigEntry> config_entries;  // file order
extern List<KeyBinding> config_keys;      // sorted by category, then display name

// While the fullscreen key has put the window in a state the player did not choose, settings
// follows the window (its size comes from the framebuffer); saves and the settings screen use
// the player's own choice, kept here until "Apply changes" makes a new one.
struct ConfigWindowChoice {
    bool    kept;
    int32_t xres, yres, fullscreen;
};
extern ConfigWindowChoice config_window_choice;
// settings as config.ini keeps them: with the player's own window choice while one is kept.
void config_chosen_settings(Settings* out);

// The built-in defaults.
void config_defaults(Settings* s);

// Builds the bindings, reads "config.ini" (fatal when missing) and applies it.
void config_reload();

// Parses INI text with the file's rules, calling handler for every (section, key, value).
void config_parse_ini(const char* text, void (*handler)(const char* section, const char* key,
                                                        const char* value, void* user),
                      void* user);

// Applies one (section, key, value) as read from the file: appends the entry and sets
// the setting or binding it names.
void config_apply_entry(const char* section, const char* key, const char* value);

// Writes settings and named bindings back to "config.ini", whole or not at all (when it
// cannot be written, the old file stays and a WARN line says why). A setting whose value would not read back as it is keeps the
// value the file had, and an entry that would not read back is left out, each with a
// warning.
void config_save();

// Whether the reader would read the line the save writes for (section, key, value) back
// as that same entry. When it would not and read_as is given, read_as receives the value
// the reader would see under this key ("" when it would see none).
bool config_entry_reads_back(const char* section, const char* key, const char* value, char* read_as,
                             size_t read_as_size);

// Renders the entry list in the file's byte layout into a malloc'd, zero-terminated
// buffer (the caller frees it) after bringing the entries up to date.
char* config_render();

// Called by config_save before writing, so that model-related settings take effect. The
// program's wiring installs the model drawing code's geometry release (graphics library) here.
extern void (*config_on_save)();
