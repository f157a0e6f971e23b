// The client program's start-up and command line, run as a real process under the test's
// display: directories and the day's log file, --help, a missing config.ini, a bad address.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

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
    ProcessResult run(const std::string& args) {
        std::string cmd = "cd '" + dir.string() + "' && ASAN_OPTIONS=detect_leaks=0 '" + TEST_RUN_DIR + "/client' " + args + " 2>&1";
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
};

}  // namespace

TEST_F(ClientProcess, HelpPrintsUsageAndExitsZero) {
    write_config("[client]\nvsync = 1\n");
    ProcessResult r = run("--help");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Usage: client                     [server browser]"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("       client -zel://<ip>:<port>  [custom address]"), std::string::npos);
    EXPECT_NE(r.output.find("Game started!"), std::string::npos);
    for (const char* d : {"logs", "cache", "screenshots", "vxl"})
        EXPECT_TRUE(fs::is_directory(dir / d)) << d;
    // The day's log file holds the same lines in the file format.
    int logs = 0;
    for (const auto& e : fs::directory_iterator(dir / "logs")) {
        logs++;
        std::ifstream in(e.path());
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(text.find(" INFO  main.cpp:"), std::string::npos) << text;
        EXPECT_NE(text.find("Usage: client"), std::string::npos);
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

TEST_F(ClientProcess, AddressWithoutDashFailsToConnect) {
    write_config("");
    // The first character is dropped, so "zel://..." loses its z and is no address.
    ProcessResult r = run("zel://127.0.0.1:1");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Error: Connection failed (use --help for instructions)"), std::string::npos)
        << r.output;
}
