// Logger: line formats, threshold and escaping of control bytes, what reaches the file
// when the process ends abruptly, and the limit on lines repeated from one place.
#include "base/clock.h"
#include "base/log.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

TEST(Log, ConsoleFormatPadsLevelToSixColumns) {
    struct Case {
        int         level;
        const char* expect;
    } cases[] = {
        {LOG_WARN, "12:34:56 WARN  main.cpp:42: hello\n"},
        {LOG_ERROR, "12:34:56 ERROR main.cpp:42: hello\n"},
        {LOG_INFO, "12:34:56 INFO  main.cpp:42: hello\n"},
        {LOG_FATAL, "12:34:56 FATAL main.cpp:42: hello\n"},
    };
    for (const Case& c : cases) {
        char out[256];
        log_format_console(out, sizeof(out), c.level, "12:34:56", "main.cpp", 42, "hello", false);
        EXPECT_STREQ(out, c.expect);
    }
}

TEST(Log, ConsoleColours) {
    char out[256];
    log_format_console(out, sizeof(out), LOG_ERROR, "01:02:03", "net.cpp", 7, "x", true);
    EXPECT_STREQ(out, "\033[37m01:02:03 \033[91mERROR \033[90mnet.cpp:7: \033[0mx\n");
    log_format_console(out, sizeof(out), LOG_WARN, "01:02:03", "net.cpp", 7, "x", true);
    EXPECT_STREQ(out, "\033[37m01:02:03 \033[33mWARN  \033[90mnet.cpp:7: \033[0mx\n");
}

TEST(Log, FileFormat) {
    char out[256];
    log_format_file(out, sizeof(out), LOG_WARN, "2026-12-20 19:00:01", "map.cpp", 3, "m");
    EXPECT_STREQ(out, "2026-12-20 19:00:01 WARN  map.cpp:3: m\n");
    log_format_file(out, sizeof(out), LOG_DEBUG, "2026-12-20 19:00:01", "map.cpp", 3, "m");
    EXPECT_STREQ(out, "2026-12-20 19:00:01 DEBUG map.cpp:3: m\n");
}

TEST(Log, EscapesControlBytes) {
    char out[64];
    log_escape(out, sizeof(out), "a\033[2Jb\tc\r\n");
    EXPECT_STREQ(out, "a\\x1B[2Jb\tc\\x0D\\x0A");
    // An escape that does not fit is dropped whole.
    char small[6];
    log_escape(small, sizeof(small), "ab\x01");
    EXPECT_STREQ(small, "ab");
}

TEST(Log, ThresholdDropsLowerLevelsAndFileGetsEscapedLine) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    log_set_file(f);
    log_set_threshold(LOG_INFO);
    log_debug("hidden %d", 1);
    log_warn("shown %s", "te\x1bxt");
    log_set_file(nullptr);
    std::string s = test_read_all(f);
    fclose(f);
    EXPECT_EQ(s.find("hidden"), std::string::npos);
    ASSERT_NE(s.find("WARN  log_test.cpp:"), std::string::npos) << s;
    EXPECT_NE(s.find(": shown te\\x1Bxt\n"), std::string::npos) << s;
    // "YYYY-MM-DD HH:MM:SS " prefix.
    ASSERT_GE(s.size(), 20u);
    EXPECT_EQ(s[4], '-');
    EXPECT_EQ(s[10], ' ');
    EXPECT_EQ(s[13], ':');
}

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(needle, at)) != std::string::npos; at += needle.size())
        n++;
    return n;
}

// Runs body in a child process whose log file is path; returns the raw wait status.
int run_child_logging_to(const std::string& path, const std::function<void()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        log_set_file(fopen(path.c_str(), "a"));
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

double stepped_now = 5000.0;
double stepped_clock() { return stepped_now; }

}  // namespace

// Killed without a chance to flush: every warning and what came before it is in the file.
TEST(LogFile, WarningsReachTheFileAtOnce) {
    char path[] = "/tmp/tolvane_log_XXXXXX";
    close(mkstemp(path));
    const int status = run_child_logging_to(path, [] {
        log_info("written before the warning");
        log_warn("the warning");
        raise(SIGKILL);
    });
    EXPECT_TRUE(WIFSIGNALED(status));
    const std::string text = read_file(path);
    unlink(path);
    EXPECT_NE(text.find("INFO  log_test.cpp:"), std::string::npos) << text;
    EXPECT_NE(text.find("written before the warning\n"), std::string::npos) << text;
    EXPECT_NE(text.find("WARN  log_test.cpp:"), std::string::npos) << text;
    EXPECT_NE(text.find("the warning\n"), std::string::npos) << text;
}

// A FATAL line always ends the program: status 1, with the line (and the exit handlers')
// in the file. The out-of-memory form names the function it stands in.
TEST(LogFile, FatalLinesEndTheProcessWithStatusOne) {
    struct Case {
        const char* name;
        void (*cause)();
        const char* expect;
    } cases[] = {
        {"log_fatal", [] { log_fatal("the end %i", 7); }, "FATAL log_test.cpp:"},
        {"FATAL_OOM", [] { FATAL_OOM(); }, "memory allocation failed (operator():"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char path[] = "/tmp/tolvane_log_XXXXXX";
        close(mkstemp(path));
        const int status = run_child_logging_to(path, [&] {
            atexit([] { log_info("exit handler ran"); });
            c.cause();
            log_info("went on after the fatal line");
        });
        const std::string text = read_file(path);
        unlink(path);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_NE(text.find(c.expect), std::string::npos) << text;
        EXPECT_EQ(text.find("went on after the fatal line"), std::string::npos) << text;
        EXPECT_NE(text.find("exit handler ran"), std::string::npos) << text;
    }
}

// A sanitizer report ends the process its own way: the lines before it are in the file,
// whichever sanitizer runtime (GCC has one library for each) made the report.
TEST(LogFile, LinesBeforeASanitizerReportReachTheFile) {
#if defined(__SANITIZE_ADDRESS__)
    struct Fault {
        const char* name;
        void (*cause)();
    };
    const Fault faults[] = {
        {"store past the end (UBSan's object size check)",
         [] {
             volatile char* block = (volatile char*)malloc(8);
             block[8] = 1;
             free((void*)block);
         }},
        {"use after free (AddressSanitizer)",
         [] {
             volatile char* volatile block = (volatile char*)malloc(8);  // read again after the free
             free((void*)block);
             block[0] = 1;
         }},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        char path[] = "/tmp/tolvane_log_XXXXXX";
        close(mkstemp(path));
        const int status = run_child_logging_to(path, [&] {
            log_info("the last line before the fault");
            fault.cause();
        });
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the sanitizer did not stop it: " << status;
        const std::string text = read_file(path);
        unlink(path);
        EXPECT_NE(text.find("the last line before the fault\n"), std::string::npos) << text;
    }
#else
    GTEST_SKIP() << "needs the AddressSanitizer build";
#endif
}

// A flood from one place: a few lines a second, then one summary with the count once the
// second is over; other places are not held back.
TEST(LogFile, LinesRepeatedFromOnePlaceAreLimitedWithASummary) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    log_set_file(f);
    clock_set_source(stepped_clock);
    int flood_line = 0;
    auto flood = [&](int lines) {
        for (int i = 0; i < lines; i++) {
            flood_line = __LINE__ + 1;
            log_error("Invalid packet id %i, length: %i", 200 + i % 50, i);
            if (i % 500 == 0)
                log_info("another place %i", i);
        }
    };
    flood(1554);
    std::string text = test_read_all(f);
    const std::string place = "log_test.cpp:" + std::to_string(flood_line) + ": ";
    EXPECT_EQ(count_of(text, place + "Invalid packet id"), (size_t)LOG_REPEAT_PER_SECOND) << text;
    EXPECT_EQ(count_of(text, "another place"), 4u);
    EXPECT_EQ(count_of(text, "dropped"), 0u) << "the second is not over yet";

    stepped_now += 1.0;
    log_info("the next second");
    text = test_read_all(f);
    const std::string summary =
        "ERROR " + place + "(" + std::to_string(1554 - LOG_REPEAT_PER_SECOND) + " more lines from here dropped: over " +
        std::to_string(LOG_REPEAT_PER_SECOND) + " a second)\n";
    ASSERT_NE(text.find(summary), std::string::npos) << text;
    EXPECT_LT(text.find(summary), text.find("the next second"));
    EXPECT_EQ(count_of(text, "dropped"), 1u);

    // A new second lets the place speak again; what it drops is summed up at log_flush.
    flood(10);
    log_flush();
    text = test_read_all(f);
    EXPECT_EQ(count_of(text, place + "Invalid packet id"), 2u * LOG_REPEAT_PER_SECOND);
    EXPECT_NE(text.find(place + "(" + std::to_string(10 - LOG_REPEAT_PER_SECOND) + " more lines from here dropped"),
              std::string::npos)
        << text;

    // Lines of the player's own actions are never dropped, however fast they come.
    for (int i = 0; i < 3 * LOG_REPEAT_PER_SECOND; i++)
        log_print(LOG_INFO | LOG_EVERY_LINE, "window.cpp", 7, "Saved screenshot as %i.png", i);
    log_flush();
    text = test_read_all(f);
    EXPECT_EQ(count_of(text, "Saved screenshot as"), 3u * LOG_REPEAT_PER_SECOND) << text;
    EXPECT_EQ(count_of(text, "window.cpp:7: ("), 0u) << text;

    stepped_now += 1.0;
    clock_set_source(nullptr);
    log_set_file(nullptr);
    fclose(f);
}
