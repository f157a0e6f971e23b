// The settings and controls menus without a window: the item list, the preset sliders'
// labels, what "Apply changes" hands on, and rebinding a key.
#include "base/bindings.h"
#include "base/config.h"
#include "base/setting_table.h"
#include "base/settings.h"
#include "base/menu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

// Scans the menu's item list for an exact name match and returns null when there is none. Tests
// that use the result without a null check depend on the name being spelled exactly as in the
// list.
static const SettingItem* item_named(const char* name) {
    int count = 0;
    const SettingItem* items = menu_setting_items(&count);
    for (int i = 0; i < count; i++)
        if (!strcmp(items[i].name, name))
            return &items[i];
    return nullptr;
}

// The screen's items are the settings table's rows that have a place on it, in the order
// of their places; each edits its own row's field of the working copy and explains itself.
TEST(SettingItems, TheTablesRowsOnTheScreenInTheirOrder) {
    int rows = 0;
    const ConfigSetting* table = config_settings(&rows);
    int placed = 0;
    for (int r = 0; r < rows; r++)
        placed += table[r].menu.order > 0;
    int count = 0;
    const SettingItem* items = menu_setting_items(&count);
    ASSERT_EQ(count, placed);
    for (int i = 0; i < count; i++) {
        SCOPED_TRACE(items[i].name);
        const ConfigSetting* row = items[i].setting;
        ASSERT_TRUE(row >= table && row < table + rows);
        EXPECT_STREQ(items[i].name, row->menu.label);
        EXPECT_EQ(items[i].value, (void*)((char*)&settings_tmp + row->offset));
        EXPECT_NE(items[i].help[0], 0) << "every item has its \"?\"";
        if (i > 0) {
            EXPECT_LT(items[i - 1].setting->menu.order, row->menu.order);
        }
    }
}

// Everything the settings screen shows or obeys for each item, one line per item, against
// tests/data/settings_items.txt: names, order, the config.ini key, the header it stands
// under, limits, help, control kinds and the text of every preset.
TEST(SettingItems, MatchTheFixture) {
    int count = 0;
    const SettingItem* items = menu_setting_items(&count);
    std::string got;
    for (int i = 0; i < count; i++) {
        const SettingItem& it = items[i];
        char line[512];
        snprintf(line, sizeof(line), "%s|key %s|section %i|type %i|min %i|max %i|control %i|help %s|presets",
                 it.name, it.setting->key ? it.setting->key : "-", it.setting->menu.section, it.type, it.min,
                 it.max, menu_setting_control(&it), it.help);
        got += line;
        for (int p = 0; p < it.preset_count; p++) {
            char text[64] = "";
            if (it.label)
                it.label(text, sizeof(text), it.presets[p], p);
            got += " " + std::to_string(it.presets[p]) + "=" + text;
        }
        got += "\n";
    }
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/tests/data/settings_items.txt", std::ios::binary);
    const std::string expect(std::istreambuf_iterator<char>(in), {});
    if (got != expect)
        std::ofstream("settings_items.txt.actual", std::ios::binary) << got;
    EXPECT_EQ(got, expect);
}

// Each item's value pointer leads into settings_tmp. The pointer has no type of its own, so the
// cast must agree with the item: int32_t for sizes and switches, float for the field of view, char
// for the name.
TEST(SettingItems, EditTheWorkingCopyOnly) {
    // Both copies start equal, so a difference found at the end can only come from the writes made
    // through the items. The game width of 1000 is chosen to differ from the default of 800.
    config_defaults(&settings);
    settings_tmp = settings;
    *(int32_t*)item_named("Game width")->value = 1000;
    *(float*)item_named("Camera FOV")->value = 90.5f;
    *(int32_t*)item_named("Show news")->value = 0;
    strcpy((char*)item_named("Name")->value, "tester");
    EXPECT_EQ(settings_tmp.xres, 1000);
    EXPECT_FLOAT_EQ(settings_tmp.camera_fov, 90.5f);
    EXPECT_EQ(settings_tmp.show_news, 0);
    EXPECT_STREQ(settings_tmp.name, "tester");
    EXPECT_NE(settings.xres, 1000);  // not applied: the next visit copies settings back
    EXPECT_EQ(item_named("Name")->max, 15);
    EXPECT_EQ(item_named("Camera FOV")->min, 70);
}

// What an edit on the screen is brought back to: the item's limits, and the default for a
// float that is not a number (typed into a box as "nan" or "inf").
// A number typed into a preset control is kept as typed within the item's limits; a frame
// cap is any rate from 30 to 1000, and 0 and 1 keep their own meaning.
TEST(SettingItems, TypedNumbersAreKeptWithinTheLimits) {
    // For the frame cap, 2 to 29 go up to 30 and values above 1000 come down to 1000, while a
    // negative number goes to 0, which means disabled. A value between presets is kept: 75 stays
    // 75 and does not snap to 60.
    static const struct {
        const char* item;
        int32_t     typed, kept;
        const char* label;
    } CASES[] = {
        {"V-Sync", 0, 0, "disabled"},        {"V-Sync", 1, 1, "enabled"},
        {"V-Sync", 2, 30, "max 30 fps"},     {"V-Sync", 29, 30, "max 30 fps"},
        {"V-Sync", 30, 30, "max 30 fps"},    {"V-Sync", 75, 75, "max 75 fps"},
        {"V-Sync", 999, 999, "max 999 fps"}, {"V-Sync", 1000, 1000, "max 1000 fps"},
        {"V-Sync", 1001, 1000, "max 1000 fps"}, {"V-Sync", -5, 0, "disabled"},
        {"Game width", 1000, 1000, "1000px"}, {"Game width", 0, 1, "1px"},
        {"Game width", 20000, 16384, "16384px"}, {"Game height", 600, 600, "default: 600px"},
        {"Multisamples", 3, 3, "3x MSAA"},   {"Multisamples", 64, 16, "16x MSAA"},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(std::string(c.item) + " " + std::to_string(c.typed));
        // Every case starts from the defaults, so no row depends on what an earlier one typed.
        config_defaults(&settings_tmp);
        const SettingItem* item = item_named(c.item);
        ASSERT_NE(item, nullptr);
        // The number is stored through the item's value pointer after limiting, which is why the
        // result is read back from there.
        menu_setting_type_int(item, c.typed);
        const int32_t kept = *(int32_t*)item->value;
        EXPECT_EQ(kept, c.kept);
        char text[64];
        // The label gets the kept value itself together with the index of the nearest preset below
        // it. A typed width of 1000 has index 2, the 854 preset, yet reads "1000px".
        item->label(text, sizeof(text), kept, menu_preset_index(item, kept));
        EXPECT_STREQ(text, c.label);
    }
}

TEST(SettingItems, EditsAreHeldToTheLimits) {
    // A value that is not finite goes to the default and not to the nearest limit: infinity for
    // the field of view gives 70, although the upper limit is 100, and minus infinity for the
    // mouse sensitivity gives 0.002, not 0.
    static const struct {
        const char* item;
        double      typed, kept;
    } CASES[] = {
        {"Camera FOV", NAN, 70.0},       {"Camera FOV", INFINITY, 70.0}, {"Camera FOV", 200.0, 100.0},
        {"Camera FOV", 10.0, 70.0},      {"Camera FOV", 85.5, 85.5},     {"Mouse sensitivity", NAN, 0.002},
        {"Mouse sensitivity", -INFINITY, 0.002}, {"Mouse sensitivity", -1.0, 0.0},
        {"Mouse sensitivity", 12.5, 12.5}, {"Volume", 50.0, 10.0},       {"Volume", -3.0, 0.0},
        {"Volume", 7.0, 7.0},            {"Chat shadow", 1.0, 1.0},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(std::string(c.item) + " " + std::to_string(c.typed));
        config_defaults(&settings_tmp);
        const SettingItem* item = item_named(c.item);
        ASSERT_NE(item, nullptr);
        // The item's type decides how the bytes behind the pointer are written and read. The NaN
        // and infinity rows must name float items, because converting such a value to an integer
        // is undefined.
        if (item->type == SETTING_FLOAT)
            *(float*)item->value = (float)c.typed;
        else
            *(int32_t*)item->value = (int32_t)c.typed;
        // Works in place on the value already stored, unlike menu_setting_type_int, which is
        // handed the number.
        menu_setting_limit(item);
        if (item->type == SETTING_FLOAT)
            EXPECT_FLOAT_EQ(*(float*)item->value, (float)c.kept);
        else
            EXPECT_EQ(*(int32_t*)item->value, (int32_t)c.kept);
    }
}

// "Apply changes" is refused while the name would not read back from config.ini, and the
// screen's sentence says what it would read back as.
TEST(SettingItems, ANameThatWouldNotReadBackCannotBeApplied) {
    // A semicolon after a space cuts the rest off when the file is read, so "a ;b" comes back as
    // "a", while "a;b" survives whole. Spaces at either end are lost, so those names are refused
    // too.
    static const struct {
        const char* name;
        const char* why;
    } CASES[] = {
        {"Player", ""},
        {"a;b", ""},
        {"a ;b", "Name cannot be saved as typed: config.ini would read it back as \"a\"."},
        {" lead", "Name cannot be saved as typed: config.ini would read it back as \"lead\"."},
        {"end ", "Name cannot be saved as typed: config.ini would read it back as \"end\"."},
        {";x", ""},  // written right after the '='
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        config_defaults(&settings_tmp);
        snprintf(settings_tmp.name, sizeof(settings_tmp.name), "%s", c.name);
        // The filler text shows that the function also writes on success: an accepted name must
        // leave an empty string here, not "unset".
        char why[256] = "unset";
        EXPECT_EQ(menu_settings_saveable(why, sizeof(why)), c.why[0] == 0);
        EXPECT_STREQ(why, c.why);
    }
}

TEST(SettingItems, PresetSlidersStartAtTheLargestPresetNotAboveTheValue) {
    // The index is that of the last preset not above the value: a frame cap of 100 lands on 60,
    // index 2. A value below all presets has no such entry and gets index 0, so a width of 100
    // starts at 640.
    static const struct {
        const char* item;
        int32_t     value;
        int         index;
        const char* label;
    } CASES[] = {
        {"Game width", 1000, 2, "854px"},
        {"Game width", 800, 1, "default: 800px"},
        {"Game width", 100, 0, "640px"},  // below every preset
        {"Game width", 5000, 6, "3840px"},
        {"Game height", 600, 1, "default: 600px"},
        {"Game height", 1080, 5, "1080px"},
        {"V-Sync", 0, 0, "disabled"},
        {"V-Sync", 1, 1, "enabled"},
        {"V-Sync", 60, 2, "max 60 fps"},
        {"V-Sync", 100, 2, "max 60 fps"},
        {"Multisamples", 0, 0, "No MSAA"},
        {"Multisamples", 4, 2, "4x MSAA"},
        {"Multisamples", 16, 4, "16x MSAA"},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(std::string(c.item) + " " + std::to_string(c.value));
        const SettingItem* item = item_named(c.item);
        ASSERT_NE(item, nullptr);
        int index = menu_preset_index(item, c.value);
        EXPECT_EQ(index, c.index);
        char text[64];
        // Here the label is given the preset at the index and not the value, so a width of 1000
        // reads "854px". The test for typed numbers passes the value and expects "1000px".
        item->label(text, sizeof(text), item->presets[index], index);
        EXPECT_STREQ(text, c.label);
    }
}

TEST(SettingItems, ApplyCopiesTheWorkingCopyAndCentresTheWindow) {
    // The position is half the difference between monitor and window: (1920 - 1000) / 2 = 460 and
    // (1080 - 600) / 2 = 240. For the oversized window, (800 - 1001) / 2 is -100 and (600 - 601) /
    // 2 is 0. The swap interval is 1 for a vsync value of 1 alone; frame caps such as 60 and 240
    // leave it at 0.
    static const struct {
        int32_t vsync, xres, yres, monitor_w, monitor_h;
        int     swap, x, y;
    } CASES[] = {
        {0, 1000, 600, 1920, 1080, 0, 460, 240},
        {1, 800, 600, 1920, 1080, 1, 560, 240},
        {60, 800, 600, 1920, 1080, 0, 560, 240},
        {240, 1001, 601, 800, 600, 0, -100, 0},  // larger than the monitor: truncated toward zero
    };
    for (const auto& c : CASES) {
        config_defaults(&settings);
        settings_tmp = settings;
        settings_tmp.vsync = c.vsync;
        settings_tmp.xres = c.xres;
        settings_tmp.yres = c.yres;
        settings_tmp.multisamples = 4;
        settings_tmp.volume = 3;
        settings_tmp.fullscreen = 1;
        // The monitor size comes in as arguments and the window changes come back as a plan, so
        // applying can be tested without opening a window.
        MenuApplyPlan p = menu_apply_settings(c.monitor_w, c.monitor_h);
        EXPECT_EQ(settings.xres, c.xres);
        EXPECT_EQ(settings.vsync, c.vsync);
        // Compares the whole struct, so fields that this test never sets are covered as well.
        EXPECT_EQ(memcmp(&settings, &settings_tmp, sizeof(Settings)), 0);
        EXPECT_EQ(p.swap_interval, c.swap);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
        EXPECT_EQ(p.width, c.xres);
        EXPECT_EQ(p.height, c.yres);
        EXPECT_EQ(p.samples, 4);
        EXPECT_EQ(p.volume, 3);
        EXPECT_TRUE(p.fullscreen);
    }
}

TEST(KeyNames, FallbackNamesForKeysThePlatformCannotName) {
    // A code without a name of its own still gets a usable text made from its number, as 999 does.
    static const struct {
        int         key;
        const char* name;
    } CASES[] = {{292, "F3"}, {290, "F1"}, {32, "Space"}, {340, "Left Shift"}, {65, "A"},
                 {321, "Keypad 1"}, {257, "Enter"}, {999, "Key 999"}};
    for (const auto& c : CASES) {
        char out[40];
        menu_key_name_fallback(c.key, out, sizeof(out));
        EXPECT_STREQ(out, c.name);
    }
}

// Rebinding in a scratch directory with its own config.ini.
class Rebinding : public ::testing::Test {
  protected:
    // The old directory is remembered so that TearDown can go back to it before deleting the
    // scratch one.
    std::filesystem::path old_dir, dir;
    void SetUp() override {
        old_dir = std::filesystem::current_path();
        // The process id keeps test programs running at the same time apart. Tests within one
        // process share the path, so each relies on the previous TearDown having removed it.
        dir = std::filesystem::temp_directory_path() / ("tolvane_menu_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before config_reload runs.
        std::ofstream(dir / "config.ini", std::ios::binary) << "[client]\nname = tester\n";
        config_defaults(&settings);
        config_reload();
        // This global holds the binding that waits for a key, null when there is none. It outlives
        // a test, so it is cleared both before and after each one.
        menu_binding_edited = nullptr;
    }
    void TearDown() override {
        menu_binding_edited = nullptr;
        std::filesystem::current_path(old_dir);
        std::filesystem::remove_all(dir);
    }
    // Returns the entry in config_keys itself, so assigning to its key rebinds the action. The
    // result is null for an unknown name.
    KeyBinding* binding(const char* name) {
        for (int i = 0; i < list_size(config_keys); i++)
            if (!strcmp(list_get(config_keys, i)->name, name))
                return list_get(config_keys, i);
        return nullptr;
    }
};

TEST_F(Rebinding, ClickThenKeyBindsItAndSavingKeepsIt) {
    KeyBinding* forward = binding("move_forward");
    ASSERT_NE(forward, nullptr);
    EXPECT_FALSE(menu_binding_key(292));  // nothing being edited
    menu_binding_click(forward);
    EXPECT_EQ(menu_binding_edited, forward);
    // A zero code is not taken and does not end the edit either, so the binding goes on waiting
    // for a real key.
    EXPECT_FALSE(menu_binding_key(0));  // a gamepad edge has no key code
    EXPECT_EQ(menu_binding_edited, forward);
    EXPECT_TRUE(menu_binding_key(292));
    EXPECT_EQ(menu_binding_edited, nullptr);
    EXPECT_EQ(forward->key, 292);
    EXPECT_NE(forward->key, forward->def);  // the row now shows "Reset"
    config_save();
    config_defaults(&settings);
    // Reads back what config_save has just written to the scratch config.ini. The binding is then
    // looked up by name again, and the pointer from before the reload is no longer used.
    config_reload();
    EXPECT_EQ(binding("move_forward")->key, 292);
    forward = binding("move_forward");
    // The return value tells whether the key changed: true for the first reset, false for the
    // second, when the default is already in place.
    EXPECT_TRUE(menu_binding_reset(forward));
    EXPECT_EQ(forward->key, forward->def);
    EXPECT_FALSE(menu_binding_reset(forward));
}

TEST_F(Rebinding, ClickingTheEditedBindingAgainStopsAndAnotherSwitches) {
    KeyBinding* forward = binding("move_forward");
    KeyBinding* jump = binding("jump");
    ASSERT_NE(jump, nullptr);
    menu_binding_click(forward);
    // A second click on the binding being edited works as a toggle and clears the edit without
    // touching its key.
    menu_binding_click(forward);
    EXPECT_EQ(menu_binding_edited, nullptr);
    menu_binding_click(forward);
    // A click on another row moves the edit there at once. The next key goes to jump, and forward
    // keeps its default.
    menu_binding_click(jump);
    EXPECT_EQ(menu_binding_edited, jump);
    EXPECT_TRUE(menu_binding_key(81));
    EXPECT_EQ(jump->key, 81);
    EXPECT_EQ(forward->key, forward->def);
}

TEST_F(Rebinding, EscapeCancelsARebindAndLeavesTheKey) {
    KeyBinding* jump = binding("jump");
    ASSERT_NE(jump, nullptr);
    menu_binding_click(jump);
    // False means that no key was bound, not that editing goes on: Escape returns false and ends
    // the edit, while the zero code returns false and leaves it running.
    EXPECT_FALSE(menu_binding_key(256));  // Escape
    EXPECT_EQ(menu_binding_edited, nullptr);
    EXPECT_EQ(jump->key, 32);
    EXPECT_FALSE(menu_binding_key(292)) << "editing stopped: a later key binds nothing";
    EXPECT_EQ(jump->key, 32);
    // Quit keeps Escape by default and gets it back with "Reset".
    KeyBinding* quit = binding("quit_game");
    // Escape cannot be bound by pressing it, since it cancels the edit. Quit is moved to another
    // key first so that the reset has something to restore.
    menu_binding_click(quit);
    EXPECT_TRUE(menu_binding_key(81));
    EXPECT_TRUE(menu_binding_reset(quit));
    EXPECT_EQ(quit->key, 256);
}

TEST_F(Rebinding, RowsInPlayOrder) {
    KeyBinding* rows[64];
    const int n = menu_controls_rows(rows, 64);
    ASSERT_EQ(n, 36);
    static const char* const FIRST[] = {"Forward", "Backward", "Left",        "Right",        "Jump",
                                        "Crouch",  "Sprint",   "Sneak",       "Select spade", "Select block",
                                        "Select gun", "Select grenade"};
    for (int i = 0; i < (int)(sizeof(FIRST) / sizeof(FIRST[0])); i++)
        EXPECT_STREQ(rows[i]->display, FIRST[i]) << i;
    // Each category is one run of rows, so the screen opens each header once.
    for (int i = 0; i < n; i++)
        for (int j = i + 2; j < n; j++)
            if (!strcmp(rows[i]->category, rows[j]->category)) {
                EXPECT_STREQ(rows[i + 1]->category, rows[i]->category) << rows[i]->display << " .. " << rows[j]->display;
            }
    EXPECT_STREQ(rows[n - 1]->display, "Quit");
    // A short buffer gets the first rows and the full count.
    KeyBinding* few[3];
    EXPECT_EQ(menu_controls_rows(few, 3), 36);
    EXPECT_STREQ(few[0]->display, "Forward");
}

TEST_F(Rebinding, AKeyOnTwoActionsNamesTheOther) {
    // The rows build on each other: a key set by one case stays set for those after it. The three
    // actions on W exist because jump is still on 87 when reload joins it, so the order of the
    // cases matters.
    struct Case {
        const char* rebound;   // bound to key
        int         key;
        const char* asked;     // whose conflict is asked
        const char* expected;  // display name of the other, or null
    } CASES[] = {
        {nullptr, 0, "move_forward", nullptr},           // the defaults share no key
        {"jump", 87, "move_forward", "Jump"},             // W on forward and jump
        {"jump", 87, "jump", "Forward"},
        {"reload", 87, "reload", "Forward"},              // three on W: the first in play order
        {"reload", 87, "move_forward", "Jump"},
        {"sneak", 340, "sprint", "Sneak"},                // left shift: the fixed shift does not count
        {"sneak", 340, "sneak", "Sprint"},
    };
    for (const Case& c : CASES) {
        if (c.rebound)
            binding(c.rebound)->key = c.key;
        // The answer is the first other binding in play order with the same key. With forward,
        // jump and reload on W, reload is told "Forward" and forward is told "Jump".
        const KeyBinding* other = menu_binding_conflict(binding(c.asked));
        if (c.expected) {
            ASSERT_NE(other, nullptr) << c.asked;
            EXPECT_STREQ(other->display, c.expected) << c.asked;
        } else
            EXPECT_EQ(other, nullptr) << c.asked;
    }
    // Sneak's default V is shared with the fixed paste binding only.
    binding("sneak")->key = binding("sneak")->def;
    // Expecting null here shows that fixed bindings are left out of the search, even though one of
    // them has the same key.
    EXPECT_EQ(menu_binding_conflict(binding("sneak")), nullptr);
}

// While the fullscreen key has the window on the whole monitor, config.ini and the settings
// screen keep the player's own window choice; "Apply changes" makes a new one.
TEST_F(Rebinding, TheChosenWindowIsSavedUntilApplied) {
    // The rendered text belongs to the caller and has to be freed, so it is copied into a string
    // first.
    auto saved = [] {
        char* text = config_render();
        std::string s = text;
        free(text);
        return s;
    };
    // These stand for the window as it is now, filling the monitor, while the kept choice below
    // holds the player's 1280 by 720 in a window. The two differ in all three values, so each
    // check shows which source was used.
    settings.xres = 1920;
    settings.yres = 1080;
    settings.fullscreen = 1;
    config_window_choice = {true, 1280, 720, 0};
    const std::string kept = saved();
    // The match includes the padding before the equals sign and the CR LF line end, so a change to
    // the file's layout breaks it too. The file stores the opposite of the fullscreen flag:
    // fullscreen 0 is written as windowed 1.
    EXPECT_NE(kept.find("xres                           = 1280\r\n"), std::string::npos);
    EXPECT_NE(kept.find("yres                           = 720\r\n"), std::string::npos);
    EXPECT_NE(kept.find("windowed                       = 1\r\n"), std::string::npos);
    // Fills the settings screen's copy from the kept choice and leaves the settings in effect
    // alone.
    config_chosen_settings(&settings_tmp);
    EXPECT_EQ(settings_tmp.xres, 1280);
    EXPECT_EQ(settings_tmp.fullscreen, 0);
    EXPECT_EQ(settings.xres, 1920) << "the window's own size stays in effect";

    settings_tmp.xres = 1024;
    // Applying makes the working copy the settings in effect and drops the kept choice. From then
    // on the saved text follows settings again, which is why it shows 1024. The plan is windowed
    // because the working copy took fullscreen 0 from the choice.
    const MenuApplyPlan plan = menu_apply_settings(1920, 1080);
    EXPECT_FALSE(config_window_choice.kept);
    EXPECT_EQ(plan.width, 1024);
    EXPECT_FALSE(plan.fullscreen);
    EXPECT_NE(saved().find("xres                           = 1024\r\n"), std::string::npos);
    // The choice is a global that the fixture does not reset, so it is cleared here to keep it out
    // of later tests.
    config_window_choice = {};
}

// A choice steps to the next preset or the one before, round at the ends; a value between
// presets (a hand-edited file) steps from the one below it.
TEST(SettingItems, ChoicesStepRoundTheirPresets) {
    static const struct {
        const char* item;
        int32_t     value;
        int         step;
        int32_t     next;
    } CASES[] = {
        {"Crosshair", CROSSHAIR_CROSS, 1, CROSSHAIR_DOT},   {"Crosshair", CROSSHAIR_CIRCLE, 1, CROSSHAIR_IMAGE},
        {"Crosshair", CROSSHAIR_IMAGE, -1, CROSSHAIR_CIRCLE}, {"Crosshair", CROSSHAIR_DOT, -1, CROSSHAIR_CROSS},
        {"Crosshair colour", 7, 1, 0},                      {"Crosshair colour", 0, -1, 7},
        {"Team colours", TEAM_COLOURS_CUSTOM, 1, TEAM_COLOURS_SERVER},
        {"Game width", 1000, 1, 1024},                      {"Game width", 3840, 1, 640},
        {"Game width", 100, -1, 3840},                      {"Crosshair", CROSSHAIR_DOT, 0, CROSSHAIR_DOT},
    };
    for (const auto& c : CASES)
        EXPECT_EQ(menu_preset_step(item_named(c.item), c.value, c.step), c.next) << c.item << " " << c.value << " " << c.step;
    EXPECT_EQ(menu_setting_control(item_named("Crosshair")), SETTING_CONTROL_CHOICE);
    EXPECT_EQ(menu_setting_control(item_named("Team colours")), SETTING_CONTROL_CHOICE);
    EXPECT_EQ(menu_setting_control(item_named("Crosshair size")), SETTING_CONTROL_PRESETS);
    EXPECT_EQ(menu_setting_control(item_named("Game width")), SETTING_CONTROL_PRESETS);
}
