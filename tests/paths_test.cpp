// Where the program reads its data and keeps the player's files: the run directory or an
// install, decided from a real program path in a scratch tree; the XDG folders with odd
// and hostile values; the folders and the first start's settings made on disk.
#include "base/paths.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* const FOLDERS[] = {"logs", "cache", "screenshots", "vxl", "demos"};
constexpr int     FOLDER_COUNT = sizeof(FOLDERS) / sizeof(FOLDERS[0]);

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

unsigned mode_of(const fs::path& p) {
    struct stat st = {};
    return stat(p.c_str(), &st) == 0 ? (unsigned)(st.st_mode & 07777) : 0u;
}

// A scratch tree with an installed program (prefix/bin/tolvane beside
// prefix/share/tolvane/config.ini), a build's run directory, and a home folder.
class Paths : public ::testing::Test {
  protected:
    TestTempDir tmp{"tolvane_paths_"};
    std::string root = tmp.path.string();

    void SetUp() override {
        tmp.write("prefix/bin/tolvane", "program");
        tmp.write("prefix/share/tolvane/config.ini", "[client]\nname = Default\n");
        tmp.write("build/run/client", "program");
        tmp.write("prefix/games/tolvane", "program");  // where the Debian package puts it
        tmp.write("prefix/sbin/tolvane", "program");
        tmp.write("bare/bin/tolvane", "program");  // an install without its data files
        fs::create_directories(tmp.path / "home");
        fs::create_directories(tmp.path / "cwd");
    }
    void TearDown() override { paths_reset(); }

    // "@" in a text stands for the scratch tree.
    std::string at(std::string text) const {
        for (size_t i = text.find('@'); i != std::string::npos; i = text.find('@', i + root.size()))
            text.replace(i, 1, root);
        return text;
    }

    PathsEnvironment installed(const std::string& xdg_config = "", const std::string& xdg_data = "") const {
        PathsEnvironment env;
        env.program = at("@/prefix/bin/tolvane");
        env.home = at("@/home");
        env.account_home = "/nonexistent-account-home";
        env.xdg_config_home = at(xdg_config);
        env.xdg_data_home = at(xdg_data);
        return env;
    }
};

struct DecisionCase {
    const char* name;
    const char* program;
    const char* home;
    const char* account_home;
    const char* xdg_config;
    const char* xdg_data;
    PathsMode   mode;
    const char* config;  // paths_config("config.ini")
    const char* user;    // paths_user("logs")
    const char* data;    // paths_data("png/splash.png")
};

const std::string LONG_FOLDER = "/" + std::string(PATHS_ROOT_MAX, 'x');

const DecisionCase DECISIONS[] = {
    {"run directory", "@/build/run/client", "@/home", "", "@/cfg", "@/dat", PATHS_RUN_DIRECTORY, "config.ini", "logs",
     "png/splash.png"},
    {"bin without the data files", "@/bare/bin/tolvane", "@/home", "", "", "", PATHS_RUN_DIRECTORY, "config.ini", "logs",
     "png/splash.png"},
    {"unknown program", "", "@/home", "", "", "", PATHS_RUN_DIRECTORY, "config.ini", "logs", "png/splash.png"},
    {"neither bin nor games", "@/prefix/sbin/tolvane", "@/home", "", "", "", PATHS_RUN_DIRECTORY, "config.ini", "logs",
     "png/splash.png"},
    {"the Debian package's games", "@/prefix/games/tolvane", "@/home", "", "", "", PATHS_INSTALLED,
     "@/home/.config/tolvane/config.ini", "@/home/.local/share/tolvane/logs", "@/prefix/share/tolvane/png/splash.png"},
    {"installed, XDG unset", "@/prefix/bin/tolvane", "@/home", "", "", "", PATHS_INSTALLED,
     "@/home/.config/tolvane/config.ini", "@/home/.local/share/tolvane/logs", "@/prefix/share/tolvane/png/splash.png"},
    {"installed, XDG absolute", "@/prefix/bin/tolvane", "@/home", "", "@/cfg", "@/dat", PATHS_INSTALLED,
     "@/cfg/tolvane/config.ini", "@/dat/tolvane/logs", "@/prefix/share/tolvane/png/splash.png"},
    {"trailing slashes", "@/prefix/bin/tolvane", "@/home//", "", "@/cfg//", "@/dat/", PATHS_INSTALLED,
     "@/cfg/tolvane/config.ini", "@/dat/tolvane/logs", "@/prefix/share/tolvane/png/splash.png"},
    {"XDG relative", "@/prefix/bin/tolvane", "@/home", "", "cfg", "../../dat", PATHS_INSTALLED,
     "@/home/.config/tolvane/config.ini", "@/home/.local/share/tolvane/logs", "@/prefix/share/tolvane/png/splash.png"},
    {"XDG too long", "@/prefix/bin/tolvane", "@/home", "", LONG_FOLDER.c_str(), LONG_FOLDER.c_str(), PATHS_INSTALLED,
     "@/home/.config/tolvane/config.ini", "@/home/.local/share/tolvane/logs", "@/prefix/share/tolvane/png/splash.png"},
    {"HOME relative, the account's home", "@/prefix/bin/tolvane", "home", "@/account", "", "", PATHS_INSTALLED,
     "@/account/.config/tolvane/config.ini", "@/account/.local/share/tolvane/logs",
     "@/prefix/share/tolvane/png/splash.png"},
    {"HOME unset, XDG absolute", "@/prefix/bin/tolvane", "", "@/account", "@/cfg", "@/dat", PATHS_INSTALLED,
     "@/cfg/tolvane/config.ini", "@/dat/tolvane/logs", "@/prefix/share/tolvane/png/splash.png"},
    {"no home at all, XDG absolute", "@/prefix/bin/tolvane", "", "", "@/cfg", "@/dat", PATHS_INSTALLED,
     "@/cfg/tolvane/config.ini", "@/dat/tolvane/logs", "@/prefix/share/tolvane/png/splash.png"},
};

}  // namespace

TEST_F(Paths, TheModeAndEachFolderFollowFromTheProgramAndTheEnvironment) {
    for (const DecisionCase& c : DECISIONS) {
        SCOPED_TRACE(c.name);
        PathsEnvironment env;
        env.program = at(c.program);
        env.home = at(c.home);
        env.account_home = at(c.account_home);
        env.xdg_config_home = at(c.xdg_config);
        env.xdg_data_home = at(c.xdg_data);
        std::string why;
        ASSERT_TRUE(paths_init(env, &why)) << why;
        EXPECT_EQ(paths_mode(), c.mode);
        EXPECT_EQ(paths_config("config.ini"), at(c.config));
        EXPECT_EQ(paths_user("logs"), at(c.user));
        EXPECT_EQ(paths_data("png/splash.png"), at(c.data));
    }
}

TEST_F(Paths, AnInstallWithNoUsableHomeRefusesAndKeepsTheRunDirectory) {
    for (const char* home : {"", "relative/home"}) {
        SCOPED_TRACE(home);
        PathsEnvironment env = installed("@/cfg", "");  // the data folder needs the default
        env.home = home;
        env.account_home = "";
        std::string why;
        EXPECT_FALSE(paths_init(env, &why));
        EXPECT_NE(why.find("no folder for the player's files"), std::string::npos) << why;
        EXPECT_EQ(paths_mode(), PATHS_RUN_DIRECTORY);
        EXPECT_EQ(paths_user("logs"), "logs");
    }
}

// A symbolic link to the installed program (as /usr/games/x -> /usr/bin/tolvane) is
// resolved by /proc/self/exe before the decision: this process's own path is what the
// environment reports.
TEST_F(Paths, TheEnvironmentNamesThisProgramAndTheVariables) {
    setenv("XDG_DATA_HOME", "/some/data", 1);
    unsetenv("XDG_CONFIG_HOME");
    const PathsEnvironment env = paths_environment();
    EXPECT_EQ(fs::path(env.program), fs::canonical("/proc/self/exe"));
    EXPECT_EQ(env.xdg_data_home, "/some/data");
    EXPECT_EQ(env.xdg_config_home, "");
    EXPECT_FALSE(env.account_home.empty());
    ASSERT_TRUE(paths_init(env, nullptr));
    EXPECT_EQ(paths_mode(), PATHS_RUN_DIRECTORY);  // a test program in the build tree
}

TEST_F(Paths, AFirstStartMakesPrivateFoldersAndCopiesTheDefaultSettings) {
    ASSERT_TRUE(paths_init(installed("@/cfg", "@/dat"), nullptr));
    ASSERT_TRUE(paths_prepare(FOLDERS, FOLDER_COUNT));
    for (const char* f : {"cfg", "cfg/tolvane", "dat", "dat/tolvane"})
        EXPECT_EQ(mode_of(tmp.path / f), 0700u) << f;
    for (const char* f : FOLDERS)
        EXPECT_EQ(mode_of(tmp.path / "dat/tolvane" / f), 0700u) << f;
    EXPECT_EQ(read_text(tmp.path / "cfg/tolvane/config.ini"), "[client]\nname = Default\n");
    EXPECT_FALSE(fs::exists(tmp.path / "cfg/tolvane/config.ini.new"));

    // The player's settings are never replaced by the defaults again.
    tmp.write("cfg/tolvane/config.ini", "[client]\nname = Mine\n");
    ASSERT_TRUE(paths_prepare(FOLDERS, FOLDER_COUNT));
    EXPECT_EQ(read_text(tmp.path / "cfg/tolvane/config.ini"), "[client]\nname = Mine\n");
}

// Relative values would put the files wherever the launcher started the program: they
// are passed over, nothing appears below the working directory, and the log says why.
TEST_F(Paths, RelativeXdgValuesWriteNothingBelowTheWorkingDirectory) {
    const fs::path before = fs::current_path();
    fs::current_path(tmp.path / "cwd");
    ASSERT_TRUE(paths_init(installed("cfg", "../dat"), nullptr));
    const bool prepared = paths_prepare(FOLDERS, FOLDER_COUNT);
    TestLogCapture log;
    paths_log();
    fs::current_path(before);
    EXPECT_TRUE(prepared);
    EXPECT_TRUE(fs::is_empty(tmp.path / "cwd"));
    EXPECT_FALSE(fs::exists(tmp.path / "dat"));
    EXPECT_TRUE(fs::is_directory(tmp.path / "home/.local/share/tolvane/demos"));
    EXPECT_TRUE(fs::exists(tmp.path / "home/.config/tolvane/config.ini"));
    const std::string text = log.text();
    EXPECT_NE(text.find("XDG_CONFIG_HOME 'cfg' is ignored: not an absolute path"), std::string::npos) << text;
    EXPECT_NE(text.find("XDG_DATA_HOME '../dat' is ignored: not an absolute path"), std::string::npos) << text;
    EXPECT_NE(text.find("First start: the default settings were copied to " + root + "/home/.config/tolvane/config.ini"),
              std::string::npos)
        << text;
}

// A file where the folder should be: reported, and nothing is written anywhere else.
TEST_F(Paths, AFolderThatCannotBeMadeIsReported) {
    tmp.write("dat", "a file");
    ASSERT_TRUE(paths_init(installed("@/cfg", "@/dat"), nullptr));
    EXPECT_FALSE(paths_prepare(FOLDERS, FOLDER_COUNT));
    TestLogCapture log;
    paths_log();
    EXPECT_NE(log.text().find("Could not make the folder " + root + "/dat/tolvane/"), std::string::npos) << log.text();
    EXPECT_EQ(read_text(tmp.path / "dat"), "a file");
    EXPECT_TRUE(fs::is_empty(tmp.path / "home"));
}

// Something at the settings' name that is no file is left alone: loading it then fails
// with its path, as a missing config.ini does.
TEST_F(Paths, NothingReplacesWhatIsAtTheSettingsName) {
    fs::create_directories(tmp.path / "cfg/tolvane/config.ini");
    ASSERT_TRUE(paths_init(installed("@/cfg", "@/dat"), nullptr));
    EXPECT_TRUE(paths_prepare(FOLDERS, FOLDER_COUNT));
    EXPECT_TRUE(fs::is_directory(tmp.path / "cfg/tolvane/config.ini"));
    EXPECT_FALSE(fs::exists(tmp.path / "cfg/tolvane/config.ini.new"));
}

// From a run directory the folders are made beside the working directory, as before.
TEST_F(Paths, ARunDirectoryMakesItsFoldersInTheWorkingDirectory) {
    const fs::path before = fs::current_path();
    fs::current_path(tmp.path / "cwd");
    PathsEnvironment env = installed();
    env.program = at("@/build/run/client");
    ASSERT_TRUE(paths_init(env, nullptr));
    EXPECT_TRUE(paths_prepare(FOLDERS, FOLDER_COUNT));
    fs::current_path(before);
    for (const char* f : FOLDERS)
        EXPECT_EQ(mode_of(tmp.path / "cwd" / f), 0755u & ~(unsigned)umask(umask(0))) << f;
    EXPECT_FALSE(fs::exists(tmp.path / "cwd/config.ini"));  // a run directory has its own
    EXPECT_TRUE(fs::is_empty(tmp.path / "home"));
}
