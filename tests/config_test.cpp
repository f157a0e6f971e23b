// config.ini parsing rules, settings and bindings, and the saved byte layout.
#include "base/bindings.h"
#include "base/config.h"
#include "base/setting_table.h"
#include "base/settings.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Triple {
    std::string section, key, value;
    bool operator==(const Triple&) const = default;
};

void collect(const char* s, const char* k, const char* v, void* user) {
    ((std::vector<Triple>*)user)->push_back({s, k, v});
}

std::vector<Triple> parse(const std::string& text) {
    std::vector<Triple> out;
    config_parse_ini(text.c_str(), collect, &out);
    return out;
}

// Runs each test in a scratch directory holding its own config.ini.
class ConfigFile : public ::testing::Test {
  protected:
    std::filesystem::path old_dir, dir;
    void SetUp() override {
        old_dir = std::filesystem::current_path();
        dir = std::filesystem::temp_directory_path() /
              ("tolvane_config_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
    }
    void TearDown() override {
        std::filesystem::current_path(old_dir);
        std::filesystem::remove_all(dir);
    }
    void load(const std::string& text) {
        std::ofstream(dir / "config.ini", std::ios::binary) << text;
        config_defaults(&settings);
        config_reload();
    }
    std::string saved() {
        config_save();
        std::ifstream in(dir / "config.ini", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

const KeyBinding* binding(const char* name) {
    for (int i = 0; i < list_size(config_keys); i++)
        if (!strcmp(list_get(config_keys, i)->name, name))
            return list_get(config_keys, i);
    return nullptr;
}

}  // namespace

TEST(ConfigIni, Rules) {
    struct Case {
        const char*         text;
        std::vector<Triple> expect;
    } cases[] = {
        {"a=1\n", {{"", "a", "1"}}},
        {"\xEF\xBB\xBF[client]\nname = x\n", {{"client", "name", "x"}}},
        {"[s]\r\nk = v  \r\n", {{"s", "k", "v"}}},
        {"[s]\nk : v\n", {{"s", "k", "v"}}},
        {"; comment\n# other\n\n   \n[s]\nk=v\n", {{"s", "k", "v"}}},
        {"[s]\nk = v ; trailing\n", {{"s", "k", "v"}}},
        {"[s]\nk = v;kept\n", {{"s", "k", "v;kept"}}},
        {"[s]\nxres = 800\n  1024\n", {{"s", "xres", "800"}, {"s", "xres", "1024"}}},
        {"[s]\n  indented = 1\n", {{"s", "indented", "1"}}},  // no key seen yet: a normal line
        {"[broken\nk=v\n", {{"", "k", "v"}}},
        {"[s]\nno separator here\nk=v\n", {{"s", "k", "v"}}},
        {"[a]\nk=1\n[b]\n  cont\n", {{"a", "k", "1"}}},  // a section forgets the key
        {"k = a=b\n", {{"", "k", "a=b"}}},
        {"[s] ; c\nk=v\n", {{"s", "k", "v"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.text), c.expect) << c.text;
}

TEST(ConfigIni, LongLinesContinueAsNewLines) {
    std::string text = "[s]\nk=" + std::string(250, 'x') + "\n";
    auto got = parse(text);
    ASSERT_EQ(got.size(), 1u);  // the rest (without = or :) is skipped
    EXPECT_EQ(got[0].value.size(), 199u - 2u);
    std::string text2 = "[s]\n" + std::string(197, 'y') + "k=v\n";
    auto got2 = parse(text2);  // the line breaks after "yy..k=": its value is empty, "v" is skipped
    ASSERT_EQ(got2.size(), 1u);
    EXPECT_EQ(got2[0].key, std::string(197, 'y') + "k");
    EXPECT_EQ(got2[0].value, "");
}


TEST_F(ConfigFile, EmptyFileKeepsDefaultsAndSavesEverything) {
    load("");
    Settings d;
    config_defaults(&d);
    EXPECT_EQ(memcmp(&settings, &d, sizeof(d)), 0);
    EXPECT_EQ(list_size(config_keys), 50);
    std::string s = saved();
    int client = 0, controls = 0, lines = 0;
    size_t pos = 0;
    bool in_controls = false;
    while ((pos = s.find("\r\n", pos)) != std::string::npos) {
        pos += 2;
        size_t end = s.find("\r\n", pos);
        if (end == std::string::npos)
            break;
        std::string line = s.substr(pos, end - pos);
        if (line == "[controls]")
            in_controls = true;
        else if (!line.empty() && line[0] != '[')
            (in_controls ? controls : client)++;
        lines++;
    }
    EXPECT_EQ(client, 27);
    EXPECT_EQ(controls, 36);
    EXPECT_EQ(s.rfind("\r\n[client]\r\nname                           = DEV_CLIENT\r\n"
                      "xres                           = 800\r\n", 0),
              0u);
    EXPECT_NE(s.find("mouse_sensitivity              = 0.002000\r\n"), std::string::npos);
    EXPECT_NE(s.find("camera_fov                     = 70.000000\r\n"), std::string::npos);
    EXPECT_NE(s.find("windowed                       = 1\r\n"), std::string::npos);
    EXPECT_NE(s.find("\r\n[controls]\r\n"), std::string::npos);
}

TEST_F(ConfigFile, BindingsSortedByCategoryThenName) {
    load("");
    // Fixed bindings (empty category) first, then "Block", "Game", ...
    for (int i = 0; i + 1 < list_size(config_keys); i++) {
        const KeyBinding* a = list_get(config_keys, i);
        const KeyBinding* b = list_get(config_keys, i + 1);
        int c = strcmp(a->category, b->category);
        EXPECT_TRUE(c < 0 || (c == 0 && strcmp(a->display, b->display) <= 0))
            << a->display << " before " << b->display;
    }
    EXPECT_EQ(list_get(config_keys, 0)->name[0], 0);
    EXPECT_STREQ(list_get(config_keys, 14)->category, "Block");  // 14 fixed bindings come first
    EXPECT_STREQ(list_get(config_keys, 14)->display, "Color down");
    const KeyBinding* map = binding("view_map");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->key, 77);
    EXPECT_EQ(map->toggle, 1);
}

TEST_F(ConfigFile, ClientValues) {
    struct Case {
        const char* line;
        float       fov;
        int         volume, fullscreen;
    } cases[] = {
        {"camera_fov = 120", 100.0f, 10, 0}, {"camera_fov = 10", 70.0f, 10, 0},
        {"camera_fov = 85.5", 85.5f, 10, 0}, {"camera_fov = abc", 70.0f, 10, 0},
        {"vol = 25", 70.0f, 10, 0},          {"vol = -3", 70.0f, 0, 0},
        {"vol = x", 70.0f, 0, 0},            {"windowed = 0", 70.0f, 10, 1},
        {"windowed = 1", 70.0f, 10, 0},
    };
    for (const Case& c : cases) {
        load(std::string("[client]\n") + c.line + "\n");
        EXPECT_FLOAT_EQ(settings.camera_fov, c.fov) << c.line;
        EXPECT_EQ(settings.volume, c.volume) << c.line;
        EXPECT_EQ(settings.fullscreen, c.fullscreen) << c.line;
    }
}

TEST_F(ConfigFile, NameCutAndLaterDuplicateWins) {
    load("[client]\nname = ABCDEFGHIJKLMNOPQRSTUVWXYZ\nxres = 640\nxres = 1024\nyres=bad\n");
    EXPECT_STREQ(settings.name, "ABCDEFGHIJKLMNO");
    EXPECT_EQ(settings.xres, 1024);
    EXPECT_EQ(settings.yres, 600);  // "bad" reads as 0, no usable height
    // A save writes the value in effect to both occurrences, so the next start keeps it.
    settings.xres = 1280;
    std::string s = saved();
    EXPECT_EQ(s.find("= 640"), std::string::npos);
    EXPECT_EQ(s.find("= 1024"), std::string::npos);
    load(s);
    EXPECT_EQ(settings.xres, 1280);
}

TEST_F(ConfigFile, ControlsOverridesWithAnyBase) {
    load("[controls]\njump = 0x20\nsprint = 010\nmove_forward = 90\nunknown_key = 5\n");
    EXPECT_EQ(binding("jump")->key, 32);
    EXPECT_EQ(binding("sprint")->key, 8);
    EXPECT_EQ(binding("move_forward")->key, 90);
    EXPECT_EQ(binding("move_forward")->def, 87);
}

TEST_F(ConfigFile, SaveLayoutKeepsUnknownEntriesAndRepeatsSections) {
    load("[other]\nfoo = bar\n[client]\nxres = 1024\n");
    std::string s = saved();
    const std::string expect_head =
        "\r\n[other]\r\n"
        "foo                            = bar\r\n"
        "\r\n[client]\r\n"
        "xres                           = 1024\r\n"
        "name                           = DEV_CLIENT\r\n";
    EXPECT_EQ(s.substr(0, expect_head.size()), expect_head);
    // Comments and blank lines are gone; every line ends in CR LF.
    for (size_t i = 0; i < s.size(); i++)
        if (s[i] == '\n') {
            EXPECT_EQ(s[i - 1], '\r');
        }
    // A key of exactly 31 characters gets no padding.
    load("[x]\n" + std::string(31, 'k') + " = v\n");
    s = saved();
    EXPECT_NE(s.find("\r\n" + std::string(31, 'k') + "= v\r\n"), std::string::npos);
}

TEST_F(ConfigFile, SaveAfterRebindWritesNewKey) {
    load("");
    for (int i = 0; i < list_size(config_keys); i++)
        if (!strcmp(list_get(config_keys, i)->name, "reload"))
            list_get(config_keys, i)->key = 70;
    std::string s = saved();
    EXPECT_NE(s.find("reload                         = 70\r\n"), std::string::npos);
    load(s);
    EXPECT_EQ(binding("reload")->key, 70);
}

TEST_F(ConfigFile, BrowserEndpointsDefaultToThisMachine) {
    load("");
    EXPECT_STREQ(settings.serverlist_host, "127.0.0.1");
    EXPECT_EQ(settings.serverlist_port, 80);
    EXPECT_STREQ(settings.news_host, "127.0.0.1");
    EXPECT_EQ(settings.news_port, 80);
    EXPECT_STREQ(settings.update_url, "http://127.0.0.1/");
    // Defaults are not written into a file that does not name them.
    std::string s = saved();
    EXPECT_EQ(s.find("serverlist_host"), std::string::npos);
    EXPECT_EQ(s.find("update_url"), std::string::npos);
}

TEST_F(ConfigFile, BrowserEndpointsKeptAcrossSaves) {
    const std::string url = "https://tolvane.example.org/downloads/latest/index.html";  // 56 characters
    load("[client]\nserverlist_host = lists.example.net\nserverlist_port = 8080\n"
         "news_host = 127.0.0.2\nnews_port = 81\nupdate_url = " + url + "\n");
    EXPECT_STREQ(settings.serverlist_host, "lists.example.net");
    EXPECT_EQ(settings.serverlist_port, 8080);
    EXPECT_STREQ(settings.news_host, "127.0.0.2");
    EXPECT_EQ(settings.news_port, 81);
    EXPECT_EQ(std::string(settings.update_url), url);
    std::string s = saved();
    EXPECT_NE(s.find("update_url                     = " + url + "\r\n"), std::string::npos);
    load(s);
    EXPECT_EQ(std::string(settings.update_url), url);
    EXPECT_EQ(settings.serverlist_port, 8080);
    EXPECT_STREQ(settings.news_host, "127.0.0.2");

    // A value changed in memory away from its default is written even without a line.
    load("");
    settings.news_port = 8081;
    s = saved();
    EXPECT_NE(s.find("news_port                      = 8081\r\n"), std::string::npos);
    EXPECT_EQ(s.find("serverlist_port"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The saved bytes, against files kept in tests/data/. Each case starts from a file, changes
// what it changes in memory, saves, and must produce the fixture byte for byte. On a
// mismatch the bytes written are left in the build directory for a diff.
// ---------------------------------------------------------------------------
namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every saved setting away from its default, and every named binding moved.
void change_everything() {
    snprintf(settings.name, sizeof(settings.name), "Renamed_Player9");
    settings.xres = 1280;
    settings.yres = 720;
    settings.fullscreen = 1;
    settings.multisamples = 4;
    settings.greedy_meshing = 1;
    settings.vsync = 144;
    settings.mouse_sensitivity = 0.0125f;
    settings.show_news = 0;
    settings.volume = 3;
    settings.show_fps = 1;
    settings.voxlap_models = 1;
    settings.force_displaylist = 1;
    settings.inverty = 1;
    settings.smooth_fog = 1;
    settings.ambient_occlusion = 1;
    settings.camera_fov = 92.25f;
    settings.hold_down_sights = 1;
    settings.chat_shadow = 0;  // on by default
    settings.show_player_arms = 1;
    settings.crosshair_style = CROSSHAIR_CIRCLE;
    settings.crosshair_size = 24;
    settings.crosshair_gap = 6;
    settings.crosshair_colour = 4;
    settings.team_colours = TEAM_COLOURS_CUSTOM;
    settings.team_1_colour = 2;
    settings.team_2_colour = 7;
    snprintf(settings.serverlist_host, sizeof(settings.serverlist_host), "127.0.0.2");
    settings.serverlist_port = 8080;
    snprintf(settings.news_host, sizeof(settings.news_host), "127.0.0.3");
    settings.news_port = 8081;
    snprintf(settings.update_url, sizeof(settings.update_url), "http://127.0.0.4/update");
    snprintf(settings.lan_discovery_host, sizeof(settings.lan_discovery_host), "127.0.0.5");
    for (int i = 0; i < list_size(config_keys); i++) {
        KeyBinding* k = list_get(config_keys, i);
        if (k->name[0])
            k->key = 400 + i;
    }
}

// Every client key in an unusual order, values the reader clamps or inverts, an unknown
// section, a repeated key and bindings in other bases.
const char* const MIXED_FILE =
    "; leading comment\r\n"
    "top = level\r\n"
    "[controls]\r\n"
    "jump = 0x20\r\n"
    "reload = 070\r\n"
    "no_such_binding = 5\r\n"
    "[client]\r\n"
    "show_player_arms = 1\r\n"
    "chat_shadow = 1 ; trailing comment\r\n"
    "camera_fov = 120\r\n"
    "vol = 25\r\n"
    "windowed = 0\r\n"
    "mouse_sensitivity = 0.5\r\n"
    "name = With Spaces\r\n"
    "vsync = 60\r\n"
    "xres = 1024\r\n"
    "xres = 1366\r\n"
    "news_port = 81\r\n"
    "future_setting = kept;as is\r\n"
    "[other]\r\n"
    "foo = bar\r\n";

}  // namespace

TEST_F(ConfigFile, SavedBytesMatchTheFixtures) {
    const std::filesystem::path source = TEST_SOURCE_DIR;
    const std::string shipped = read_file(source / "data" / "config.ini");
    ASSERT_FALSE(shipped.empty());
    struct Case {
        const char* fixture;
        std::string text;
        void        (*change)();
    } cases[] = {
        {"config_saved_shipped.ini", shipped, nullptr},
        {"config_saved_shipped_changed.ini", shipped, change_everything},
        {"config_saved_empty.ini", "", nullptr},
        {"config_saved_empty_changed.ini", "", change_everything},
        {"config_saved_mixed.ini", MIXED_FILE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        load(c.text);
        if (c.change)
            c.change();
        const std::string got = saved();
        const std::string expect = read_file(source / "tests" / "data" / c.fixture);
        if (got != expect)
            std::ofstream(old_dir / (std::string(c.fixture) + ".actual"), std::ios::binary) << got;
        EXPECT_EQ(got, expect);
    }
}

// The crosshair and team colour rows: what a line of the file leaves in settings, and that
// the value is saved and read back unchanged.
TEST_F(ConfigFile, CrosshairAndTeamColourRowsReadBack) {
    struct Case {
        const char* line;
        int32_t Settings::*field;
        int32_t     expect;
    } cases[] = {
        {"crosshair_style = 3", &Settings::crosshair_style, CROSSHAIR_CIRCLE},
        {"crosshair_style = 0", &Settings::crosshair_style, CROSSHAIR_IMAGE},
        {"crosshair_style = 9", &Settings::crosshair_style, CROSSHAIR_CROSS},  // unknown: the default
        {"crosshair_size = 20", &Settings::crosshair_size, 20},
        {"crosshair_size = 500", &Settings::crosshair_size, 64},
        {"crosshair_size = 0", &Settings::crosshair_size, 2},
        {"crosshair_gap = 5", &Settings::crosshair_gap, 5},
        {"crosshair_gap = -4", &Settings::crosshair_gap, 0},
        {"crosshair_colour = 7", &Settings::crosshair_colour, 7},
        {"crosshair_colour = 8", &Settings::crosshair_colour, 1},
        {"team_colours = 1", &Settings::team_colours, TEAM_COLOURS_COLOUR_BLIND},
        {"team_colours = 2", &Settings::team_colours, TEAM_COLOURS_CUSTOM},
        {"team_colours = 3", &Settings::team_colours, TEAM_COLOURS_SERVER},
        {"team_1_colour = 3", &Settings::team_1_colour, 3},
        {"team_2_colour = -1", &Settings::team_2_colour, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        load(std::string("[client]\r\n") + c.line + "\r\n");
        EXPECT_EQ(settings.*c.field, c.expect);
        const std::string file = saved();
        load(file);
        EXPECT_EQ(settings.*c.field, c.expect);
    }
    // The defaults: a cross in green with the server's team colours.
    load("");
    EXPECT_EQ(settings.crosshair_style, CROSSHAIR_CROSS);
    EXPECT_STREQ(config_named_colour(settings.crosshair_colour)->name, "green");
    EXPECT_EQ(settings.team_colours, TEAM_COLOURS_SERVER);
}

TEST(ConfigTable, NamedChoicesHaveNames) {
    for (int i = 0; i < CONFIG_NAMED_COLOURS; i++)
        for (int j = 0; j < i; j++)
            EXPECT_NE(config_named_colour(i)->packed, config_named_colour(j)->packed) << i << " " << j;
    EXPECT_STREQ(config_crosshair_style_name(CROSSHAIR_DOT), "dot");
    EXPECT_STREQ(config_crosshair_style_name(CROSSHAIR_STYLE_COUNT), "?");
    EXPECT_STREQ(config_team_colours_name(TEAM_COLOURS_COLOUR_BLIND), "colour-blind");
    EXPECT_STREQ(config_team_colours_name(-1), "?");
}

TEST(ConfigTable, KeysAreUniqueAndScreenPlacesRunFromOne) {
    int count = 0;
    const ConfigSetting* rows = config_settings(&count);
    std::vector<int> orders;
    for (int i = 0; i < count; i++) {
        SCOPED_TRACE(rows[i].key ? rows[i].key : "(no key)");
        if (rows[i].key) {
            EXPECT_EQ(config_setting_find(rows[i].key), &rows[i]);
        }
        EXPECT_LE(rows[i].offset + rows[i].size, sizeof(Settings));
        if (rows[i].menu.order > 0) {
            orders.push_back(rows[i].menu.order);
            EXPECT_NE(rows[i].menu.label, nullptr);
            EXPECT_LE(rows[i].menu.preset_count, SETTING_PRESETS_MAX);
        }
    }
    std::sort(orders.begin(), orders.end());
    for (size_t i = 0; i < orders.size(); i++)
        EXPECT_EQ(orders[i], (int)i + 1);
    EXPECT_EQ(config_setting_find("no_such_setting"), nullptr);
    EXPECT_EQ(config_setting_find("fullscreen"), nullptr) << "the file calls it windowed";
}

// Every float setting, whatever its limits: a value that is not a number leaves the
// default in effect, and the save writes the default back.
TEST_F(ConfigFile, FloatsThatAreNotNumbersKeepTheDefault) {
    int count = 0;
    const ConfigSetting* rows = config_settings(&count);
    int floats = 0;
    for (int i = 0; i < count; i++) {
        const ConfigSetting& row = rows[i];
        if (row.type != SETTING_FLOAT || !row.key)
            continue;
        floats++;
        for (const char* text : {"nan", "-nan", "NAN(1)", "inf", "-infinity"}) {
            SCOPED_TRACE(std::string(row.key) + " = " + text);
            load(std::string("[client]\n") + row.key + " = " + text + "\n");
            const float value = *(const float*)((const char*)&settings + row.offset);
            EXPECT_EQ(value, (float)row.def);
            char line[80];
            snprintf(line, sizeof(line), "%-31s= %0.6f\r\n", row.key, (float)row.def);
            EXPECT_NE(saved().find(line), std::string::npos);
        }
    }
    EXPECT_EQ(floats, 2);  // mouse_sensitivity, camera_fov
    load("[client]\ncamera_fov = nan\n");
    EXPECT_FLOAT_EQ(settings.camera_fov, 70.0f);
    EXPECT_NE(saved().find("camera_fov                     = 70.000000\r\n"), std::string::npos);
}

// A window size nobody can open falls back to the built-in one, with a warning naming it;
// the save then writes the size in effect.
TEST_F(ConfigFile, UnusableWindowSizesFallBackToTheBuiltInOne) {
    static const struct {
        const char* line;
        int32_t     xres, yres;
        bool        warned;
    } CASES[] = {
        {"yres = 0", 800, 600, true},         {"xres = -1", 800, 600, true},
        {"xres = abc", 800, 600, true},       {"xres = 16385", 800, 600, true},
        {"yres = 2147483647", 800, 600, true}, {"xres = 16384", 16384, 600, false},
        {"yres = 1", 800, 1, false},          {"xres = 1920", 1920, 600, false},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.line);
        TestLogCapture log;
        load(std::string("[client]\n") + c.line + "\n");
        EXPECT_EQ(settings.xres, c.xres);
        EXPECT_EQ(settings.yres, c.yres);
        const std::string lines = log.text();
        EXPECT_EQ(lines.find("WARN") != std::string::npos, c.warned) << lines;
        if (c.warned) {
            EXPECT_NE(lines.find(std::string("config.ini: ") + c.line), std::string::npos) << lines;
        }
        const std::string s = saved();
        EXPECT_NE(s.find("xres                           = " + std::to_string(c.xres) + "\r\n"), std::string::npos);
        EXPECT_NE(s.find("yres                           = " + std::to_string(c.yres) + "\r\n"), std::string::npos);
    }
}

// Whether what a save writes reads back as the same entry: values and keys the reader
// would cut, trim, take as a comment, a section or the line before's continuation.
TEST(ConfigIni, EntriesThatWouldNotReadBack) {
    static const struct {
        const char* key;
        const char* value;
        bool        same;
        const char* read_as;
    } CASES[] = {
        {"name", "Player", true, ""},       {"name", "", true, ""},
        {"name", "a;b", true, ""},          {"name", "#first", true, ""},
        {"name", "a = b : c", true, ""},    {"name", "[x]", true, ""},
        {"name", "a ;b", false, "a"},       {"name", "a\t;b", false, "a"},
        {"name", ";x", true, ""},           {"name", " padded", false, "padded"},
        {"name", "trailing ", false, "trailing"}, {"name", "two\nlines", false, "two"},
        {"", "5", false, ""},               {" lead", "v", false, ""},
        {"a=b", "v", false, ""},            {"a:b", "v", false, ""},
        {";k", "v", false, ""},             {"#k", "v", false, ""},
        {"[k]", "v", false, ""},            {"k;", "v", true, ""},
        {"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk", "v", true, ""},  // 31 characters: no padding
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(std::string("'") + c.key + "' = '" + c.value + "'");
        char read_as[64] = "unset";
        EXPECT_EQ(config_entry_reads_back("client", c.key, c.value, read_as, sizeof(read_as)), c.same);
        if (!c.same) {
            EXPECT_STREQ(read_as, c.read_as);
        }
    }
}

// A name the reader would cut is not saved: the file keeps the one it had, and says why
// in the log. One it reads back whole is saved as it is.
TEST_F(ConfigFile, ANameThatWouldNotReadBackKeepsTheSavedOne) {
    load("[client]\nname = Bob\n");
    TestLogCapture log;
    snprintf(settings.name, sizeof(settings.name), "a ;b");
    std::string s = saved();
    EXPECT_NE(s.find("name                           = Bob\r\n"), std::string::npos) << s;
    EXPECT_NE(log.text().find("config.ini: name \"a ;b\" would read back as \"a\""), std::string::npos) << log.text();
    load(s);
    EXPECT_STREQ(settings.name, "Bob");

    snprintf(settings.name, sizeof(settings.name), "a;b");
    load(saved());
    EXPECT_STREQ(settings.name, "a;b");
}

// Entries of the file that would come back as something else are left out of the save:
// an empty key would become part of the line before (here xres). A value starting with ';'
// is kept: written right after the '=', it reads back whole.
TEST_F(ConfigFile, EntriesThatWouldNotReadBackAreLeftOut) {
    load("[client]\nxres = 1024\nname =;Player\n= 5\n[other]\nkept = 1\nodd =;x\n");
    EXPECT_STREQ(settings.name, ";Player");
    TestLogCapture log;
    const std::string s = saved();
    EXPECT_EQ(s.find("\r\n= 5\r\n"), std::string::npos) << s;  // a line of its own
    EXPECT_NE(s.find("odd                            =;x\r\n"), std::string::npos) << s;
    EXPECT_NE(s.find("kept                           = 1\r\n"), std::string::npos) << s;
    EXPECT_NE(log.text().find("would not read back"), std::string::npos) << log.text();
    load(s);
    EXPECT_EQ(settings.xres, 1024);
    EXPECT_STREQ(settings.name, ";Player");
    // Whatever is left reads back entry for entry as it was written.
    const std::string again = saved();
    EXPECT_EQ(again, s);
}

// A name reads back as it was saved whatever the file held: its cut to 15 characters, or
// the entry's cut to 127, may end in blanks, which the reader would drop. The name is kept
// through two saves, and the second save adds no [client] header of its own.
TEST_F(ConfigFile, NamesWhoseCutEndsInBlanksReadBackAsSaved) {
    const std::string long_value = std::string(126, 'x') + " tail";  // the 127 cut ends in a blank
    struct Case {
        std::string in_file;
        const char* name;  // what the game uses
    } cases[] = {
        {"abcdefghijklmn opq", "abcdefghijklmn"},
        {"abcdefghij     k", "abcdefghij"},
        {"Player\t\tx", "Player\t\tx"},
        {long_value, "xxxxxxxxxxxxxxx"},
        {"a    ;b", "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in_file);
        load("[client]\nname = " + c.in_file + "\n[controls]\njump = 32\n");
        EXPECT_STREQ(settings.name, c.name);
        const std::string first = saved();
        load(first);
        EXPECT_STREQ(settings.name, c.name);
        const std::string second = saved();
        load(second);
        EXPECT_STREQ(settings.name, c.name);
        EXPECT_EQ(second, first);
        // A name first set on the screen is written at the first save too.
        load("[controls]\njump = 32\n");
        snprintf(settings.name, sizeof(settings.name), "%s", c.name);
        load(saved());
        EXPECT_STREQ(settings.name, c.name);
    }
}

// The view distance is no setting: a file that still names it loads as any other and keeps
// the line, the way every unknown entry is kept.
TEST_F(ConfigFile, AnOldRenderDistanceLineLoadsAndIsKept) {
    load("[client]\nrender_distance = 64\nxres = 1024\n");
    EXPECT_EQ(settings.xres, 1024);
    EXPECT_EQ(config_setting_find("render_distance"), nullptr);
    const std::string s = saved();
    EXPECT_NE(s.find("render_distance                = 64\r\n"), std::string::npos) << s;
}
