// The installed client as a player starts it: this build tree installed into a scratch
// DESTDIR, run from an empty working directory with scratch XDG folders, joined to the
// practice server. Every file it writes lands in its XDG folders and none below the prefix
// or the working directory; relative XDG values fall back to the home folder; and a zel://
// link opened with xdg-open through the installed desktop entry starts it joined.
#include "gfx_game_session.h"
#include "test_install.h"

#include <csignal>
#include <sys/wait.h>

using namespace game_session;
using test_install::files_below;
using test_install::quoted;

namespace {

class InstalledClient : public GameSession {
  protected:
    fs::path scratch, stage, cwd, xdg;

    void SetUp() override {
        GameSession::SetUp();
        scratch = fs::temp_directory_path() / ("tolvane_installed_" + std::to_string(getpid()) + "_" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(scratch);
        stage = scratch / "stage";
        cwd = scratch / "cwd";
        xdg = scratch / "xdg";
        for (const fs::path& d : {stage, cwd, xdg / "home"})
            fs::create_directories(d);
        ASSERT_TRUE(test_install::install_into(stage));
    }

    std::string program() const { return (stage / "usr/bin/tolvane").string(); }

    // The installed program with these variables, in the empty working directory; its
    // output and, after a failure, everything else stays in the scratch directory.
    GameClient& installed_client(const std::vector<std::string>& environment) {
        clients.emplace_back();
        GameClient& c = clients.back();
        c.name = "installed";
        c.dir = scratch;
        c.program = program();
        c.cwd = cwd;
        c.environment = environment;
        c.environment.push_back("XDG_CACHE_HOME=" + (xdg / "cache").string());  // Mesa's shader cache
        return c;
    }

    // Presses key until the log shows text (a key sent while the window is still coming
    // up may be lost).
    static bool press_until(GameClient& c, const char* key, const std::string& text) {
        for (int attempt = 0; attempt < 3; attempt++) {
            c.key(key);
            if (wait_for(5, [&] { return c.log_has(text); }))
                return true;
        }
        return false;
    }

    // SIGTERM, then the normal exit path to its end.
    static void end(GameClient& c) {
        ASSERT_EQ(kill(c.pid, SIGTERM), 0);
        EXPECT_TRUE(wait_for(20, [&] { return !c.running(); }));
        EXPECT_TRUE(c.log_has("Shutdown complete")) << c.log();
    }

    // The files below xdg that are not below one of the allowed folders.
    std::vector<std::string> strays(const std::vector<std::string>& allowed) const {
        std::vector<std::string> out;
        for (const std::string& f : files_below(xdg)) {
            bool ok = false;
            for (const std::string& a : allowed)
                ok |= f.rfind(a, 0) == 0;
            if (!ok)
                out.push_back(f);
        }
        return out;
    }

    // The files of one of the player's folders.
    static std::set<std::string> in(const fs::path& folder) { return files_below(folder); }
};

}  // namespace

TEST_F(InstalledClient, KeepsEveryFileItWritesInItsXdgFolders) {
    const fs::path config = xdg / "config", data = xdg / "data";
    GameClient&    c = installed_client({"HOME=" + (xdg / "home").string(), "XDG_CONFIG_HOME=" + config.string(),
                                         "XDG_DATA_HOME=" + data.string()});
    const auto prefix_before = test_install::snapshot(stage);
    ASSERT_TRUE(c.launch(port));
    ASSERT_GE(wait_connected(c), 0);
    const std::string files = (data / "tolvane").string() + "/";
    EXPECT_TRUE(press_until(c, "F5", "Saved screenshot as " + files + "screenshots/"));
    EXPECT_TRUE(press_until(c, "F9", "Saved map as " + files + "vxl/"));
    end(c);

    EXPECT_TRUE(files_below(cwd).empty());
    EXPECT_TRUE(files_below(xdg / "home").empty());
    EXPECT_EQ(test_install::snapshot(stage), prefix_before) << "the install was written to";
    EXPECT_EQ(strays({"config/tolvane/", "data/tolvane/", "cache/"}), std::vector<std::string>{});
    // What it wrote, each file where it belongs.
    EXPECT_EQ(in(config / "tolvane"), (std::set<std::string>{"config.ini", "servers.txt"}));
    EXPECT_NE(test_install::read_text(config / "tolvane/config.ini").find("record_demos = 1"), std::string::npos);
    EXPECT_NE(test_install::read_text(config / "tolvane/servers.txt").find("zel://127.0.0.1:" + std::to_string(port)),
              std::string::npos);
    const fs::path mine = data / "tolvane";
    EXPECT_TRUE(fs::is_directory(mine / "cache"));
    for (const auto& [folder, extension] : std::vector<std::pair<const char*, const char*>>{
             {"logs", ".log"}, {"screenshots", ".png"}, {"vxl", ".vxl"}, {"demos", ".demo"}}) {
        const std::set<std::string> got = in(mine / folder);
        EXPECT_EQ(got.size(), 1u) << folder;
        for (const std::string& f : got)
            EXPECT_EQ(fs::path(f).extension(), extension) << folder << "/" << f;
    }
    for (const std::string& log : in(mine / "logs"))
        EXPECT_NE(test_install::read_text(mine / "logs" / log).find("World ready after"), std::string::npos);
    struct stat st = {};
    ASSERT_EQ(stat((config / "tolvane").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Relative values would put the files wherever the program was started: they are passed
// over for the defaults below the home folder.
TEST_F(InstalledClient, RelativeXdgValuesFallBackToTheHomeFolder) {
    GameClient& c = installed_client(
        {"HOME=" + (xdg / "home").string(), "XDG_CONFIG_HOME=config", "XDG_DATA_HOME=./data"});
    ASSERT_TRUE(c.launch(port));
    ASSERT_GE(wait_connected(c), 0);
    end(c);
    EXPECT_TRUE(files_below(cwd).empty());
    EXPECT_EQ(strays({"home/.config/tolvane/", "home/.local/share/tolvane/", "cache/"}), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(xdg / "home/.config/tolvane/config.ini"));
    EXPECT_EQ(in(xdg / "home/.local/share/tolvane/logs").size(), 1u);
    EXPECT_TRUE(c.log_has("XDG_CONFIG_HOME 'config' is ignored: not an absolute path"));
    EXPECT_TRUE(c.log_has("XDG_DATA_HOME './data' is ignored: not an absolute path"));
}

// The desktop entry as installed, registered the way the package's trigger does it
// (update-desktop-database over the folder it lies in): xdg-open, on a machine without a
// desktop environment, runs the installed program with the link, which joins.
TEST_F(InstalledClient, XdgOpenOfAZelLinkStartsItJoined) {
    const fs::path apps = xdg / "data/applications";
    fs::create_directories(apps);
    fs::copy_file(stage / "usr/share/applications/tolvane.desktop", apps / "tolvane.desktop");
    std::string out;
    ASSERT_EQ(test_install::run("update-desktop-database " + quoted(apps.string()), &out), 0) << out;

    // Only what xdg-open needs: no desktop environment's variables, the staged install
    // first on the PATH, and no web browser to fall back on.
    std::vector<std::string> env = {
        "PATH=" + (stage / "usr/bin").string() + ":/usr/bin:/bin",
        "HOME=" + (xdg / "home").string(),
        "XDG_CONFIG_HOME=" + (xdg / "config").string(),
        "XDG_DATA_HOME=" + (xdg / "data").string(),
        "XDG_DATA_DIRS=" + (stage / "usr/share").string(),
        "XDG_CONFIG_DIRS=" + (xdg / "etc").string(),
        "XDG_CACHE_HOME=" + (xdg / "cache").string(),
        "BROWSER=false",
        "ASAN_OPTIONS=detect_leaks=0",
    };
    for (const char* name : {"DISPLAY", "XAUTHORITY"})
        if (const char* v = getenv(name))
            env.push_back(std::string(name) + "=" + v);
    std::string assignments;
    for (const std::string& e : env)
        assignments += " " + quoted(e);
    ASSERT_EQ(test_install::run("env -i" + assignments + " xdg-mime query default x-scheme-handler/zel", &out), 0);
    EXPECT_EQ(out, "tolvane.desktop\n");

    const std::string link = "zel://127.0.0.1:" + std::to_string(port);
    const std::string output = (scratch / "xdg-open.out").string();
    const pid_t       opener = fork();
    ASSERT_GE(opener, 0);
    if (opener == 0) {
        setpgid(0, 0);  // the opener and the client it starts, ended together
        if (chdir(cwd.c_str()) != 0)
            _exit(127);
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {(char*)"xdg-open", (char*)link.c_str(), nullptr};
        execve("/usr/bin/xdg-open", argv, envp.data());
        _exit(127);
    }
    setpgid(opener, opener);
    auto joined = [] {
        for (int id = 0; id < PRACTICE_PLAYERS_MAX; id++) {
            PracticePlayerView v;
            if (practice_player((uint8_t)id, &v) && v.handshake_ok)
                return true;
        }
        return false;
    };
    const fs::path logs = xdg / "data/tolvane/logs";
    auto           log = [&] {
        std::string text;
        for (const std::string& f : files_below(logs))
            text += test_install::read_text(logs / f);
        return text;
    };
    // A client that failed ends the opener with it: the wait ends then too.
    wait_for(30, [&] { return joined() || kill(-opener, 0) != 0; });
    EXPECT_TRUE(joined()) << test_install::read_text(output);
    // The console's lines (the log file is written through a buffer until the exit).
    EXPECT_TRUE(wait_for(10, [&] {
        return test_install::read_text(output).find("Connection to " + link + " successful") != std::string::npos;
    })) << test_install::read_text(output);

    kill(-opener, SIGTERM);
    waitpid(opener, nullptr, 0);
    EXPECT_TRUE(wait_for(20, [&] { return kill(-opener, 0) != 0; })) << "the client outlived the signal";
    kill(-opener, SIGKILL);
    // The log file is the installed client's own, in its XDG folder.
    EXPECT_NE(log().find("Connection to " + link + " successful"), std::string::npos) << log();
    EXPECT_NE(log().find("Shutdown complete"), std::string::npos) << test_install::read_text(output);
    EXPECT_TRUE(files_below(cwd).empty());
    if (HasFailure())
        fprintf(stderr, "kept in %s\n", scratch.c_str());
    else
        fs::remove_all(scratch);
}
