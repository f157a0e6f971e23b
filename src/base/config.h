// config: the client's settings, config.ini and the key bindings.
//
// settings holds the values in effect; settings_tmp is the copy the settings menu edits.
// config_reload runs once at start-up, config_save after every menu change. Unknown
// entries of the file are kept in config_entries and written back. Main thread only.
#pragma once

#include "base/list.h"

#include <cstdint>

struct Settings {
    char    name[16];
    int32_t ambient_occlusion;
    float   render_distance;
    int32_t xres;
    int32_t yres;
    int32_t multisamples;
    int32_t show_player_arms;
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
};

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

// Writes settings and named bindings back to "config.ini" (silently does nothing if the
// file cannot be written).
void config_save();

// Renders the entry list in the file's byte layout into a malloc'd, zero-terminated
// buffer (the caller frees it) after bringing the entries up to date.
char* config_render();

// Called by config_save before writing, so that model-related settings take effect. The
// program's wiring installs the model drawing code's geometry release (graphics library) here.
extern void (*config_on_save)();
