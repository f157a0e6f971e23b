// setting_table: one row per setting of the settings record, walked by the defaults, the
// reading and saving of config.ini, the clamping and the settings screen; the named values
// some settings choose among. Adding a setting is adding a row (setting_table.cpp).
// Pure tables; any thread.
#pragma once

#include "base/settings.h"

#include <cstddef>
#include <cstdint>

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

// The built-in defaults of every row.
void config_defaults(Settings* s);

// The field of a row in a settings record.
inline char* config_setting_text(Settings* record, const ConfigSetting* s) { return (char*)record + s->offset; }
inline int32_t* config_setting_int(Settings* record, const ConfigSetting* s) {
    return (int32_t*)((char*)record + s->offset);
}
inline float* config_setting_float(Settings* record, const ConfigSetting* s) {
    return (float*)((char*)record + s->offset);
}
