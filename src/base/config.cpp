// config: see config.h.
#include "base/config.h"

#include "base/file.h"
#include "base/log.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// State (per run: built by config_reload, updated by config_save)
// ---------------------------------------------------------------------------
Settings settings;
Settings settings_tmp;
List<ConfigEntry> config_entries;
List<KeyBinding> config_keys;
void (*config_on_save)() = nullptr;

static const char* const CONFIG_FILE = "config.ini";

// Bounded copy that always terminates.
static void copy_text(char* dst, size_t size, const char* src) {
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// ---------------------------------------------------------------------------
// Server browser settings: hosts of the documents and the update page. The defaults
// point at this machine so that nothing is fetched from elsewhere unless configured.
// ---------------------------------------------------------------------------
static void config_defaults_browser(Settings* s) {
    copy_text(s->serverlist_host, sizeof(s->serverlist_host), "127.0.0.1");
    s->serverlist_port = 80;
    copy_text(s->news_host, sizeof(s->news_host), "127.0.0.1");
    s->news_port = 80;
    copy_text(s->update_url, sizeof(s->update_url), "http://127.0.0.1/");
    copy_text(s->lan_discovery_host, sizeof(s->lan_discovery_host), "255.255.255.255");
}

// Returns true when key is a browser setting and stores value in it.
static bool config_apply_browser(const char* key, const char* value) {
    if (!strcmp(key, "serverlist_host"))
        copy_text(settings.serverlist_host, sizeof(settings.serverlist_host), value);
    else if (!strcmp(key, "serverlist_port"))
        settings.serverlist_port = atoi(value);
    else if (!strcmp(key, "news_host"))
        copy_text(settings.news_host, sizeof(settings.news_host), value);
    else if (!strcmp(key, "news_port"))
        settings.news_port = atoi(value);
    else if (!strcmp(key, "update_url"))
        copy_text(settings.update_url, sizeof(settings.update_url), value);
    else if (!strcmp(key, "lan_discovery_host"))
        copy_text(settings.lan_discovery_host, sizeof(settings.lan_discovery_host), value);
    else
        return false;
    return true;
}

void config_defaults(Settings* s) {
    memset(s, 0, sizeof(*s));
    copy_text(s->name, sizeof(s->name), "DEV_CLIENT");
    s->ambient_occlusion = 0;
    s->render_distance = 128.0f;
    s->xres = 800;
    s->yres = 600;
    s->multisamples = 0;
    s->show_player_arms = 0;
    s->fullscreen = 0;
    s->greedy_meshing = 0;
    s->vsync = 0;
    s->mouse_sensitivity = 0.002f;
    s->show_news = 1;
    s->show_fps = 0;
    s->volume = 10;
    s->voxlap_models = 0;
    s->force_displaylist = 0;
    s->inverty = 0;
    s->smooth_fog = 0;
    s->camera_fov = 70.0f;
    s->hold_down_sights = 0;
    s->chat_shadow = 0;
    config_defaults_browser(s);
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
};

// In the order they are added; fixed bindings have no name.
static const BuiltinBinding BUILTIN_BINDINGS[] = {
    {KEY_MOVE_FORWARD, "move_forward", 87, 0, "Forward", "Movement"},
    {KEY_MOVE_BACKWARD, "move_backward", 83, 0, "Backward", "Movement"},
    {KEY_MOVE_LEFT, "move_left", 65, 0, "Left", "Movement"},
    {KEY_MOVE_RIGHT, "move_right", 68, 0, "Right", "Movement"},
    {KEY_JUMP, "jump", 32, 0, "Jump", "Movement"},
    {KEY_SPRINT, "sprint", 340, 0, "Sprint", "Movement"},
    {KEY_SHIFT, "", 340, 0, "", ""},
    {KEY_CUBE_COLOR_UP, "cube_color_up", 265, 0, "Color up", "Block"},
    {KEY_CUBE_COLOR_DOWN, "cube_color_down", 264, 0, "Color down", "Block"},
    {KEY_CUBE_COLOR_LEFT, "cube_color_left", 263, 0, "Color left", "Block"},
    {KEY_CUBE_COLOR_RIGHT, "cube_color_right", 262, 0, "Color right", "Block"},
    {KEY_CHAT_ERASE, "", 259, 0, "", ""},
    {KEY_TOOL_SPADE, "tool_spade", 49, 0, "Select spade", "Tools & Weapons"},
    {KEY_TOOL_BLOCK, "tool_block", 50, 0, "Select block", "Tools & Weapons"},
    {KEY_TOOL_GUN, "tool_gun", 51, 0, "Select gun", "Tools & Weapons"},
    {KEY_TOOL_GRENADE, "tool_grenade", 52, 0, "Select grenade", "Tools & Weapons"},
    {KEY_SCORE, "view_score", 258, 0, "Score", "Information"},
    {KEY_QUIT_GAME, "quit_game", 256, 0, "Quit", "Game"},
    {KEY_MAP, "view_map", 77, 1, "Map", "Information"},
    {KEY_CROUCH, "crouch", 341, 0, "Crouch", "Movement"},
    {KEY_SNEAK, "sneak", 86, 0, "Sneak", "Movement"},
    {KEY_CHAT_SEND, "", 257, 0, "", ""},
    {KEY_F1, "", 290, 0, "", ""},
    {KEY_F2, "", 291, 0, "", ""},
    {KEY_F3, "", 292, 0, "", ""},
    {KEY_F4, "", 293, 0, "", ""},
    {KEY_YES, "", 89, 0, "", ""},
    {KEY_YES, "", 90, 0, "", ""},
    {KEY_NO, "", 78, 0, "", ""},
    {KEY_VOLUME_UP, "volume_up", 334, 0, "Volume up", "Game"},
    {KEY_VOLUME_DOWN, "volume_down", 333, 0, "Volume down", "Game"},
    {KEY_PASTE, "", 86, 0, "", ""},
    {KEY_RELOAD, "reload", 82, 0, "Reload", "Tools & Weapons"},
    {KEY_CHAT_GLOBAL, "chat_global", 84, 0, "Chat", "Game"},
    {KEY_FULLSCREEN, "fullscreen", 300, 0, "Fullscreen", "Game"},
    {KEY_SCREENSHOT, "screenshot", 294, 0, "Screenshot", "Game"},
    {KEY_CHANGE_TEAM, "change_team", 44, 0, "Team select", "Game"},
    {KEY_CHANGE_WEAPON, "change_weapon", 46, 0, "Gun select", "Tools & Weapons"},
    {KEY_CUBE_COLOR_SAMPLE, "cube_color_sample", 69, 0, "Pick color", "Block"},
    {KEY_CHAT_COMMAND, "chat_command", 47, 0, "Command", "Game"},
    {KEY_HIDE_HUD, "hide_hud", 295, 1, "Hide HUD", "Game"},
    {KEY_LAST_TOOL, "last_tool", 81, 0, "Last tool", "Tools & Weapons"},
    {KEY_NETWORK_STATS, "network_stats", 301, 1, "Network stats", "Information"},
    {KEY_SAVE_MAP, "save_map", 298, 0, "Save map", "Game"},
    {KEY_DIGIT_1, "", 49, 0, "", ""},
    {KEY_DIGIT_2, "", 50, 0, "", ""},
    {KEY_DIGIT_3, "", 51, 0, "", ""},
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
struct IntSetting {
    const char* key;
    int32_t Settings::*field;
};

static const IntSetting INT_SETTINGS[] = {
    {"xres", &Settings::xres},
    {"yres", &Settings::yres},
    {"multisamples", &Settings::multisamples},
    {"greedy_meshing", &Settings::greedy_meshing},
    {"vsync", &Settings::vsync},
    {"show_news", &Settings::show_news},
    {"show_fps", &Settings::show_fps},
    {"voxlap_models", &Settings::voxlap_models},
    {"force_displaylist", &Settings::force_displaylist},
    {"inverty", &Settings::inverty},
    {"smooth_fog", &Settings::smooth_fog},
    {"ambient_occlusion", &Settings::ambient_occlusion},
    {"hold_down_sights", &Settings::hold_down_sights},
    {"chat_shadow", &Settings::chat_shadow},
    {"show_player_arms", &Settings::show_player_arms},
};

static void config_apply_client(const char* key, const char* value) {
    if (config_apply_browser(key, value))
        return;
    if (!strcmp(key, "name")) {
        copy_text(settings.name, sizeof(settings.name), value);
        return;
    }
    for (const IntSetting& s : INT_SETTINGS) {
        if (!strcmp(key, s.key)) {
            settings.*s.field = atoi(value);
            return;
        }
    }
    if (!strcmp(key, "windowed")) {
        settings.fullscreen = atoi(value) == 0 ? 1 : 0;
    } else if (!strcmp(key, "mouse_sensitivity")) {
        settings.mouse_sensitivity = (float)atof(value);
    } else if (!strcmp(key, "vol")) {
        settings.volume = std::clamp(atoi(value), 0, 10);
    } else if (!strcmp(key, "camera_fov")) {
        settings.camera_fov = std::max(std::min((float)atof(value), 100.0f), 70.0f);
    }
}

void config_apply_entry(const char* section, const char* key, const char* value) {
    ConfigEntry e{};
    copy_text(e.section, sizeof(e.section), section);
    copy_text(e.key, sizeof(e.key), key);
    copy_text(e.value, sizeof(e.value), value);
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

// The browser settings are written when the file has them or they differ from the
// defaults, so a default file does not grow lines nobody asked for.
static void config_update_browser_entries() {
    Settings d;
    config_defaults_browser(&d);
    char v[32];
    auto keep = [](const char* key, const char* value, bool is_default) {
        bool present = false;
        for (int i = 0; i < list_size(config_entries) && !present; i++)
            present = !strcmp(list_get(config_entries, i)->section, "client") &&
                      !strcmp(list_get(config_entries, i)->key, key);
        if (present || !is_default)
            config_set_entry("client", key, value);
    };
    keep("serverlist_host", settings.serverlist_host, !strcmp(settings.serverlist_host, d.serverlist_host));
    snprintf(v, sizeof(v), "%i", settings.serverlist_port);
    keep("serverlist_port", v, settings.serverlist_port == d.serverlist_port);
    keep("news_host", settings.news_host, !strcmp(settings.news_host, d.news_host));
    snprintf(v, sizeof(v), "%i", settings.news_port);
    keep("news_port", v, settings.news_port == d.news_port);
    keep("update_url", settings.update_url, !strcmp(settings.update_url, d.update_url));
    keep("lan_discovery_host", settings.lan_discovery_host,
         !strcmp(settings.lan_discovery_host, d.lan_discovery_host));
}

static void config_update_entries() {
    char v[32];
    auto set_int = [&](const char* key, int value) {
        snprintf(v, sizeof(v), "%i", value);
        config_set_entry("client", key, v);
    };
    auto set_float = [&](const char* key, float value) {
        snprintf(v, sizeof(v), "%0.6f", value);
        config_set_entry("client", key, v);
    };
    config_set_entry("client", "name", settings.name);
    set_int("xres", settings.xres);
    set_int("yres", settings.yres);
    set_int("windowed", settings.fullscreen == 0 ? 1 : 0);
    set_int("multisamples", settings.multisamples);
    set_int("greedy_meshing", settings.greedy_meshing);
    set_int("vsync", settings.vsync);
    set_float("mouse_sensitivity", settings.mouse_sensitivity);
    set_int("show_news", settings.show_news);
    set_int("vol", settings.volume);
    set_int("show_fps", settings.show_fps);
    set_int("voxlap_models", settings.voxlap_models);
    set_int("force_displaylist", settings.force_displaylist);
    set_int("inverty", settings.inverty);
    set_int("smooth_fog", settings.smooth_fog);
    set_int("ambient_occlusion", settings.ambient_occlusion);
    set_float("camera_fov", settings.camera_fov);
    set_int("hold_down_sights", settings.hold_down_sights);
    set_int("chat_shadow", settings.chat_shadow);
    set_int("show_player_arms", settings.show_player_arms);
    config_update_browser_entries();

    for (int i = 0; i < list_size(config_keys); i++) {
        const KeyBinding* k = list_get(config_keys, i);
        if (!k->name[0])
            continue;
        snprintf(v, sizeof(v), "%i", k->key);
        config_set_entry("controls", k->name, v);
    }
}

char* config_render() {
    config_update_entries();
    // Each entry is at most "\r\n[" section "]\r\n" + key + "= " value "\r\n" bytes.
    size_t cap = (size_t)list_size(config_entries) * (sizeof(ConfigEntry) + 16) + 1;
    char* out = (char*)malloc(cap);
    if (!out)
        FATAL_OOM("config_save");
    size_t n = 0;
    const char* previous = "";
    for (int i = 0; i < list_size(config_entries); i++) {
        const ConfigEntry* e = list_get(config_entries, i);
        if (strcmp(e->section, previous) != 0)
            n += snprintf(out + n, cap - n, "\r\n[%s]\r\n", e->section);
        previous = e->section;
        n += snprintf(out + n, cap - n, "%-31s= %s\r\n", e->key, e->value);
    }
    out[n] = 0;
    return out;
}

void config_save() {
    if (config_on_save)
        config_on_save();
    char* text = config_render();
    FILE* f = fopen(CONFIG_FILE, "wb");
    if (f) {
        fwrite(text, 1, strlen(text), f);
        fclose(f);
    }
    free(text);
}
