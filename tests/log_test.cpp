// Logger: line formats, threshold and escaping of control bytes.
#include "base/log.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
