// config: see config.h.
#include "base/config.h"

#include "base/bindings.h"
#include "base/file.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/setting_table.h"
#include "base/settings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

// ---------------------------------------------------------------------------
// State (per run: built by config_reload, updated by config_save)
// ---------------------------------------------------------------------------
List<ConfigEntry> config_entries;
void (*config_on_save)() = nullptr;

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
        copy_read_text(config_setting_text(&settings, s), s->size, value);
        break;
    case SETTING_INT: {
        int32_t n = atoi(value);
        if (s->flags & SETTING_INVERTED)
            n = n == 0 ? 1 : 0;
        *config_setting_int(&settings, s) = (int32_t)config_read_number(s, n, value);
        break;
    }
    case SETTING_FLOAT:
        *config_setting_float(&settings, s) = (float)config_read_number(s, (float)atof(value), value);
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
    char* text = file_load(paths_config(CONFIG_FILE).c_str());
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
        copy_text(out, size, config_setting_text(saved, s));
        return !strcmp(out, s->def_text);
    case SETTING_INT: {
        int32_t n = *config_setting_int(saved, s);
        snprintf(out, size, "%i", (s->flags & SETTING_INVERTED) ? (n == 0 ? 1 : 0) : n);
        return n == (int32_t)s->def;
    }
    default: {
        float f = *config_setting_float(saved, s);
        snprintf(out, size, "%0.6f", f);
        return f == (float)s->def;
    }
    }
}

static void config_update_entries() {
    char v[sizeof(ConfigEntry::value)];
    Settings saved;
    config_chosen_settings(&saved);
    int                  row_count = 0;
    const ConfigSetting* rows = config_settings(&row_count);
    for (const ConfigSetting& s : std::span<const ConfigSetting>(rows, (size_t)row_count)) {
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
    file_write_whole(paths_config(CONFIG_FILE).c_str(), text, strlen(text));
    free(text);
}
