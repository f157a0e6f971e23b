// test_small_disk: a file system of a few KiB made for one test (a tmpfs with size=), so that
// a write meets a really full disk. Mounting needs the right to (root, as CI runs the
// suite); where it is missing, the test skips and says why.
//
// Header-only, for the test programs, called from the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

struct TestSmallDisk {
    std::filesystem::path path;
    std::string           why_not;  // empty once mounted
    bool                  made_dir = false;

    // Mounts a file system of bytes (rounded up to whole pages) at at, made when missing.
    TestSmallDisk(const std::filesystem::path& at, size_t bytes) : path(at) {
        std::error_code ignored;
        made_dir = std::filesystem::create_directories(path, ignored);
        char options[64];
        snprintf(options, sizeof(options), "size=%zu,mode=0755", bytes);
        if (mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0)
            why_not = std::string("mount: ") + strerror(errno);
    }
    ~TestSmallDisk() {
        if (why_not.empty())
            umount2(path.c_str(), MNT_DETACH);
        if (made_dir) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    }
    bool mounted() const { return why_not.empty(); }

    // Takes every free byte with the file "filler" (until the next write fails).
    void fill() const {
        const int fd = open((path / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ASSERT_GE(fd, 0);
        static const char block[4096] = {};
        while (write(fd, block, sizeof(block)) > 0) {
        }
        while (write(fd, block, 1) > 0) {
        }
        close(fd);
    }
    // Gives the filler's bytes back.
    void free_space() const { unlink((path / "filler").c_str()); }
};

#define TEST_SMALL_DISK_OR_SKIP(disk)                                                            \
    if (!(disk).mounted())                                                                       \
    GTEST_SKIP() << "no small file system for the full-disk case (" << (disk).why_not          \
                 << "; mounting a tmpfs needs root)"
