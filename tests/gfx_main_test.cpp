// The client program's start-up and command line, run as a real process under the test's
// display: directories and the day's log file, --help, a missing config.ini, a bad address,
// and the clean exit on SIGTERM and SIGINT.
#include "practice.h"
#include "test_support.h"
#include "test_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The sanitizer runtime this test program was linked with (the client is built alike).
std::string asan_runtime() {
    std::ifstream maps("/proc/self/maps");
    std::string   line;
    while (std::getline(maps, line)) {
        const size_t at = line.find('/');
        if (at != std::string::npos && line.find("libasan.so", at) != std::string::npos)
            return line.substr(at);
    }
    return "";
}

// Mesa loads its driver with dlopen and unloads it at glfwTerminate, after which the
// leak checker cannot name the driver's own allocations. Loading it at start keeps it
// mapped until exit, so that the suppressions for the system libraries apply.
std::string leak_check_preload() {
    std::string list = asan_runtime();
    for (const char* lib : {"/usr/lib/x86_64-linux-gnu/libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
        if (fs::exists(lib))
            list += std::string(list.empty() ? "" : " ") + lib;
    return list;
}

struct ProcessResult {
    int         status;
    std::string output;
};

class ClientProcess : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("tolvane_main_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The program reads its data files from fixed relative paths.
        for (const char* d : {"kv6", "png", "wav", "fonts"})
            if (fs::exists(fs::path(TEST_RUN_DIR) / d))
                fs::create_directory_symlink(fs::path(TEST_RUN_DIR) / d, dir / d);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Tests never broadcast: LAN discovery goes to loopback.
    void write_config(const std::string& text) {
        std::ofstream(dir / "config.ini") << text << "\n[client]\nlan_discovery_host = 127.0.0.1\n";
    }

    // Leak checking stays off in the child: Mesa's unloaded driver modules leave allocations
    // that LeakSanitizer cannot attribute (and so cannot suppress).
    ProcessResult run(const std::string& args, const std::string& prefix = "") {
        std::string cmd = "cd '" + dir.string() + "' && " + prefix + "ASAN_OPTIONS=detect_leaks=0 '" + TEST_RUN_DIR +
                          "/client' " + args + " 2>&1";
        ProcessResult r{-1, ""};
        FILE* p = popen(cmd.c_str(), "r");
        if (!p)
            return r;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
            r.output.append(buf, n);
        int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return r;
    }

    // The client started in the background with these arguments (after the program name)
    // and the environment with env first, in that order, in place of the same names; its
    // output goes to client.out in the test's directory.
    pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        const std::string program = std::string(TEST_RUN_DIR) + "/client";
        const std::string out = (dir / "client.out").string();
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<std::string> all = env;
            for (char** e = environ; *e; e++) {
                bool replaced = false;
                for (const std::string& mine : env)
                    replaced |= strncmp(*e, mine.c_str(), mine.find('=') + 1) == 0;
                if (!replaced)
                    all.push_back(*e);
            }
            std::vector<char*> envp, argv = {(char*)"client"};
            for (std::string& e : all)
                envp.push_back(e.data());
            envp.push_back(nullptr);
            for (const std::string& a : args)
                argv.push_back((char*)a.c_str());
            argv.push_back(nullptr);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        return pid;
    }

    // A client left running in the background, with leak checking on.
    pid_t start(const std::string& arg) {
        return spawn(arg.empty() ? std::vector<std::string>{} : std::vector<std::string>{arg},
                     {"ASAN_OPTIONS=detect_leaks=1", "LD_PRELOAD=" + leak_check_preload()});
    }

    std::string output() {
        std::ifstream in(dir / "client.out");
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    // The exit status, or -1 (after killing it) when it has not ended in time.
    static int finish(pid_t pid, double seconds) {
        int  st = 0;
        bool ended = wait_for(seconds, [&] { return waitpid(pid, &st, WNOHANG) == pid; });
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            return -1;
        }
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
};

class ClientSignal : public ClientProcess, public ::testing::WithParamInterface<int> {};

}  // namespace

// The usage needs no display and no config.ini, and leaves nothing behind: no folder, no log.
TEST_F(ClientProcess, HelpPrintsUsageAndExitsZeroWithoutADisplay) {
    const std::vector<fs::path> before{fs::directory_iterator(dir), fs::directory_iterator()};
    ProcessResult r = run("--help", "env -u DISPLAY -u WAYLAND_DISPLAY ");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("Usage: client                     [server browser]\n"), 0u) << r.output;
    EXPECT_NE(r.output.find("       client -zel://<ip>:<port>  [custom address]\n"), std::string::npos);
    EXPECT_NE(r.output.find("       client --demo FILE         [watch a recorded game]\n"), std::string::npos);
    EXPECT_EQ(r.output.find("GLFW"), std::string::npos) << "the window library was started";
    const std::vector<fs::path> after{fs::directory_iterator(dir), fs::directory_iterator()};
    EXPECT_EQ(after.size(), before.size()) << "--help left files or folders behind";
    for (const char* d : {"logs", "cache", "screenshots", "vxl", "demos"})
        EXPECT_FALSE(fs::exists(dir / d)) << d;
}

// The day's log file is made at start-up, and holds the lines in the file format.
TEST_F(ClientProcess, StartUpMakesTheFoldersAndTheDaysLog) {
    write_config("[client]\nvsync = 1\n");
    ProcessResult r = run("127.0.0.1:1");  // no address: the program ends after start-up
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Game started!"), std::string::npos);
    for (const char* d : {"logs", "cache", "screenshots", "vxl", "demos"})
        EXPECT_TRUE(fs::is_directory(dir / d)) << d;
    int logs = 0;
    for (const auto& e : fs::directory_iterator(dir / "logs")) {
        logs++;
        std::ifstream in(e.path());
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(text.find(" INFO  main.cpp:"), std::string::npos) << text;
        EXPECT_NE(text.find("Game started!"), std::string::npos);
        std::string name = e.path().filename().string();
        EXPECT_EQ(name.size(), strlen("12-20-2026.log")) << name;
    }
    EXPECT_EQ(logs, 1);
}

TEST_F(ClientProcess, MissingConfigIsFatal) {
    ProcessResult r = run("");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("ERROR: failed to open 'config.ini', exiting"), std::string::npos) << r.output;
}

// A directory where config.ini should be is no config file: the same message, not a
// failed allocation of its "size".
TEST_F(ClientProcess, ConfigThatIsADirectoryIsFatalLikeAMissingOne) {
    fs::create_directory(dir / "config.ini");
    ProcessResult r = run("");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("ERROR: failed to open 'config.ini', exiting"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("memory allocation failed"), std::string::npos) << r.output;
}

// "-zel://" as typed on the command line and "zel://" as a link hands it over (xdg-open
// with the desktop entry's %u) join the same server.
class ClientAddress : public ClientProcess, public ::testing::WithParamInterface<const char*> {};

TEST_P(ClientAddress, JoinsThePracticeServer) {
    write_config("[client]\nvsync = 1\nxres = 320\nyres = 240\nwindowed = 1\n");
    TestPracticeServer server;
    ASSERT_TRUE(wait_for(30, [&] { return server.port.load() != 0 || server.failed.load(); }));
    ASSERT_FALSE(server.failed.load());
    const std::string address = "zel://127.0.0.1:" + std::to_string(server.port.load());
    const pid_t pid = spawn({GetParam() + address}, {"ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(wait_for(30, [&] { return output().find("Connection to " + address + " successful") != std::string::npos; }))
        << output();
    kill(pid, SIGTERM);
    EXPECT_EQ(finish(pid, 20), 0) << output();
}

INSTANTIATE_TEST_SUITE_P(Forms, ClientAddress, ::testing::Values("-", ""),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             return std::string(p.param[0] ? "WithDash" : "AsALink");
                         });

TEST_F(ClientProcess, AddressWithoutTheSchemeFailsToConnect) {
    write_config("");
    ProcessResult r = run("127.0.0.1:1");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Error: Connection failed (use --help for instructions)"), std::string::npos)
        << r.output;
}

// An empty argument has no first character to drop: nothing past its end (in memory the
// environment follows) is taken for an address.
TEST_F(ClientProcess, EmptyArgumentIsNoAddress) {
    write_config("");
    // The first variable of the environment lies right after the empty argument.
    const pid_t pid = spawn({""}, {"STRAY=-zel://127.0.0.1:9", "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(finish(pid, 60), 1) << output();
    const std::string text = output();
    EXPECT_NE(text.find("Error: Connection failed (use --help for instructions)"), std::string::npos) << text;
    EXPECT_EQ(text.find("Connecting to"), std::string::npos) << text;
}

// With a sound device (OpenAL Soft writing to a file), the exit path closes it.
TEST_F(ClientProcess, ExitClosesTheSoundDevice) {
    write_config("[client]\nvsync = 1\nxres = 320\nyres = 240\nwindowed = 1\n");
    const fs::path conf = dir / "alsoft.conf";
    std::ofstream(conf) << "[general]\ndrivers = wave\nchannels = mono\nsample-type = int16\nfrequency = 44100\n"
                           "[wave]\nfile = " << (dir / "out.wav").string() << "\n";
    setenv("ALSOFT_CONF", conf.c_str(), 1);
    const pid_t pid = start("");
    unsetenv("ALSOFT_CONF");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for(30, [&] { return output().find("cores enabled for chunk generation") != std::string::npos; }))
        << output();
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(finish(pid, 20), 0) << output();
    const std::string text = output();
    EXPECT_EQ(text.find("Could not open sound device!"), std::string::npos) << "no sound to close: " << text;
    EXPECT_TRUE(fs::exists(dir / "out.wav"));
    EXPECT_NE(text.find("Shutdown complete"), std::string::npos) << text;
    EXPECT_EQ(text.find("device not closed"), std::string::npos) << text;
    EXPECT_EQ(text.find("LeakSanitizer"), std::string::npos) << text;
}

// The browser screen: the signal closes the window, the exit handlers run and the leak
// checker finds nothing of ours.
TEST_P(ClientSignal, EndsCleanlyOnTheBrowserScreen) {
    write_config("[client]\nvsync = 1\nxres = 320\nyres = 240\nwindowed = 1\n");
    const pid_t pid = start("");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for(30, [&] { return output().find("cores enabled for chunk generation") != std::string::npos; }))
        << output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // in the main loop by now
    ASSERT_EQ(kill(pid, GetParam()), 0);
    EXPECT_EQ(finish(pid, 20), 0) << output();
    const std::string text = output();
    EXPECT_NE(text.find("Signal " + std::to_string(GetParam()) + " received, closing"), std::string::npos) << text;
    EXPECT_NE(text.find("Shutdown complete"), std::string::npos) << text;
    EXPECT_EQ(text.find("LeakSanitizer"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Signals, ClientSignal, ::testing::Values(SIGTERM, SIGINT));

// In a game: the exit path says goodbye to the server, which sees the player leave at once
// rather than after a time-out.
TEST_F(ClientProcess, SigtermInAGameDisconnectsFromTheServer) {
    write_config("[client]\nvsync = 1\nxres = 320\nyres = 240\nwindowed = 1\nname = Leaver\n");
    TestPracticeServer server;
    ASSERT_TRUE(wait_for(30, [&] { return server.port.load() != 0 || server.failed.load(); }));
    ASSERT_FALSE(server.failed.load());
    const uint16_t port = server.port.load();
    auto client_connected = [] {
        for (int id = 0; id < PRACTICE_PLAYERS_MAX; id++) {
            PracticePlayerView v;
            if (practice_player((uint8_t)id, &v) && v.handshake_ok)
                return true;
        }
        return false;
    };
    const pid_t pid = start("-zel://127.0.0.1:" + std::to_string(port));
    EXPECT_GT(pid, 0);
    const bool connected = pid > 0 && wait_for(30, client_connected) &&
                           wait_for(10, [&] { return output().find("cores enabled") != std::string::npos; });
    EXPECT_TRUE(connected) << output();
    if (pid > 0 && connected) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        EXPECT_EQ(finish(pid, 20), 0) << output();
        // ENet would take tens of seconds, and at least five, to notice a peer that just
        // vanished: the limit stays well below that however slow the machine.
        EXPECT_TRUE(wait_within(std::min(test_seconds(1), 3.0), [&] { return !client_connected(); }));
        EXPECT_NE(output().find("Shutdown complete"), std::string::npos) << output();
        EXPECT_EQ(output().find("LeakSanitizer"), std::string::npos) << output();
    } else if (pid > 0) {
        finish(pid, 0);
    }
}
