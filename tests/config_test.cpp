// config.ini parsing rules, settings and bindings, and the saved byte layout.
#include "base/config.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(list_size(config_keys), 47);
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
    EXPECT_EQ(client, 20);
    EXPECT_EQ(controls, 33);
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
    EXPECT_EQ(settings.yres, 0);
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
