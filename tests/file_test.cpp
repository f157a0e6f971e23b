// The file helpers on real files, directories, a FIFO and a device: only regular files of
// a sane size load, and everything else is answered like a missing file.
#include "base/file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct FileCase {
    const char*                           name;
    std::function<void(const fs::path&)> make;      // creates the thing at the path
    bool                                  exists;    // file_exists
    bool                                  loads;
    std::string                           contents;  // when it loads
};

void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

class FileHelpers : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override {
        char tmpl[] = "/tmp/tolvane_file_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
};

}  // namespace

TEST_F(FileHelpers, OnlyRegularFilesOfSaneSizeLoad) {
    const FileCase cases[] = {
        {"regular file", [](const fs::path& p) { write(p, std::string("VXL\0data", 8)); }, true, true,
         std::string("VXL\0data", 8)},
        {"empty file", [](const fs::path& p) { write(p, ""); }, true, true, ""},
        {"symbolic link to a file",
         [](const fs::path& p) {
             write(p.string() + ".target", "linked");
             fs::create_symlink(p.string() + ".target", p);
         },
         true, true, "linked"},
        {"missing", [](const fs::path&) {}, false, false, ""},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }, false, false, ""},
        {"symbolic link to a directory",
         [](const fs::path& p) {
             fs::create_directory(p.string() + ".target");
             fs::create_directory_symlink(p.string() + ".target", p);
         },
         false, false, ""},
        {"FIFO without a writer", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, false, false, ""},
        {"character device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, false, false, ""},
        {"sparse file over the limit",
         [](const fs::path& p) {
             write(p, "");
             fs::resize_file(p, FILE_LOAD_MAX + 1);
         },
         true, false, ""},
    };
    int i = 0;
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / ("case" + std::to_string(i++));
        c.make(path);
        EXPECT_EQ(file_exists(path.c_str()), c.exists);
        size_t length = 12345;
        char*  data = file_try_load(path.c_str(), &length);
        ASSERT_EQ(data != nullptr, c.loads);
        if (data) {
            EXPECT_EQ(length, c.contents.size());
            EXPECT_EQ(std::string(data, length), c.contents);
            EXPECT_EQ(data[length], 0) << "the zero byte after the data";
        } else {
            EXPECT_EQ(length, 12345u) << "length is left alone on failure";
        }
        free(data);
    }
}

// file_load ends the program with its one message for anything file_try_load refuses.
TEST_F(FileHelpers, LoadOfADirectoryEndsWithTheMissingFileMessage) {
    const fs::path path = dir / "config.ini";
    fs::create_directory(path);
    EXPECT_EXIT(file_load(path.c_str()), ::testing::ExitedWithCode(1),
                "ERROR: failed to open '.*config.ini', exiting");
}

// Names by local date and time, with a suffix for every further one within the same second.
TEST_F(FileHelpers, TimeNamesAreLocalAndNeverTaken) {
    const char* old_tz = getenv("TZ");
    const std::string saved_tz = old_tz ? old_tz : "";
    setenv("TZ", "UTC-2", 1);  // two hours east of UTC, so a UTC name would differ
    tzset();
    const time_t t = 1797854587;  // 2026-12-21 12:03:07 UTC
    const std::string d = dir.string();
    struct Case {
        const char* taken;     // created before the call ("" for none)
        const char* expected;  // relative to dir
    } CASES[] = {
        {"", "2026-12-21_14-03-07.png"},
        {"2026-12-21_14-03-07.png", "2026-12-21_14-03-07_2.png"},
        {"2026-12-21_14-03-07_2.png", "2026-12-21_14-03-07_3.png"},
        {"2026-12-21_14-03-07_3.png/", "2026-12-21_14-03-07_4.png"},  // a directory counts as taken
    };
    for (const Case& c : CASES) {
        std::string taken = c.taken;
        if (!taken.empty() && taken.back() == '/')
            fs::create_directory(dir / taken.substr(0, taken.size() - 1));
        else if (!taken.empty())
            write(dir / taken, "x");
        char out[256];
        EXPECT_TRUE(file_time_name(out, sizeof(out), d.c_str(), ".png", t)) << c.expected;
        EXPECT_EQ(std::string(out), d + "/" + c.expected);
    }
    char small[16];
    EXPECT_FALSE(file_time_name(small, sizeof(small), d.c_str(), ".vxl", t)) << "no name fits";
    if (old_tz)
        setenv("TZ", saved_tz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
