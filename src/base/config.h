// config: config.ini, the client's settings file, read once at start-up and written after
// every menu change: the [client] section holds the settings (base/settings.h, by the rows
// of base/setting_table.h), [controls] the named key bindings (base/bindings.h). Unknown
// entries of the file are kept in config_entries and written back. Main thread only.
#pragma once

#include "base/list.h"

#include <cstddef>

struct ConfigEntry {
    char section[32];
    char key[32];
    char value[128];  // wide enough for the URL settings
};

extern List<ConfigEntry> config_entries;  // file order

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
