// test_install: this build tree installed into a scratch DESTDIR, and the file lists the
// install tests compare (the tree, the Debian package, what a client left behind).
//
// Header-only, for install_test and gfx_install_test. Each test installs into a
// directory of its own, so tests running at once share nothing but the build tree, which
// cmake --install only reads.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

namespace test_install {

namespace fs = std::filesystem;

// The build tree of this test program (its run directory's parent).
inline fs::path build_dir() { return fs::path(TEST_RUN_DIR).parent_path(); }

// Single quotes for the shell around a path of the test's own making.
inline std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a shell command with its output (both streams) in *output; its exit status, -1
// when it did not exit.
inline int run(const std::string& command, std::string* output = nullptr) {
    std::string text;
    FILE*       p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return -1;
    char   buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        text.append(buf, n);
    const int st = pclose(p);
    if (output)
        *output = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// cmake --install of this build tree with prefix /usr into destdir; the output when it
// failed goes to the test's failure message.
inline bool install_into(const fs::path& destdir) {
    std::string out;
    const int   status = run("DESTDIR=" + quoted(destdir.string()) + " " + quoted(TEST_CMAKE_COMMAND) + " --install " +
                           quoted(build_dir().string()) + " --prefix /usr",
                           &out);
    EXPECT_EQ(status, 0) << out;
    return status == 0;
}

// Every regular file and symbolic link below root, by its path relative to root.
inline std::set<std::string> files_below(const fs::path& root) {
    std::set<std::string> files;
    std::error_code       e;
    for (auto it = fs::recursive_directory_iterator(root, e); !e && it != fs::recursive_directory_iterator();
         it.increment(e))
        if (!it->is_directory())
            files.insert(fs::relative(it->path(), root).string());
    return files;
}

// What identifies a file's contents for "unchanged": its size and modification time.
inline std::map<std::string, std::pair<uintmax_t, long long>> snapshot(const fs::path& root) {
    std::map<std::string, std::pair<uintmax_t, long long>> out;
    for (const std::string& f : files_below(root)) {
        struct stat st = {};
        lstat((root / f).c_str(), &st);
        out[f] = {(uintmax_t)st.st_size, (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    }
    return out;
}

inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The files an install holds below its prefix ("bin/tolvane", "share/tolvane/kv6/cp.kv6"):
// the data files as the build's run directory has them, and the fixed rest.
inline std::set<std::string> expected_install() {
    std::set<std::string> files = {
        "bin/tolvane",
        "bin/tolvane-practice-server",
        "bin/tolvane-bot",
        "share/tolvane/config.ini",
        "share/applications/tolvane.desktop",
        "share/man/man6/tolvane.6.gz",
        "share/man/man6/tolvane-practice-server.6.gz",
        "share/man/man6/tolvane-bot.6.gz",
        "share/doc/tolvane/copyright",
        "share/doc/tolvane/changelog.gz",
        "share/lintian/overrides/tolvane",
    };
    for (const char* size : {"32x32", "48x48", "64x64", "128x128", "256x256"})
        files.insert(std::string("share/icons/hicolor/") + size + "/apps/tolvane.png");
    for (const char* d : {"kv6", "png", "wav", "fonts"})
        for (const std::string& f : files_below(fs::path(TEST_RUN_DIR) / d))
            files.insert(std::string("share/tolvane/") + d + "/" + f);
    return files;
}

}  // namespace test_install
