// fuzz_scratch: a scratch folder for a fuzz target's files, made once and removed with all
// it holds (a file system mounted in it unmounted first) when the process exits.
// Header-only, for the fuzz targets.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/mount.h>

// A new folder from a mkdtemp template ("/tmp/name_XXXXXX"); mounted: the mount points
// inside it to unmount at exit.
inline std::string fuzz_scratch_make(const char* templ) {
    static std::string made;
    std::string        name = templ;
    if (!mkdtemp(name.data()))
        abort();
    made = name;
    atexit([] {
        std::error_code ignored;
        for (const auto& e : std::filesystem::directory_iterator(made, ignored))
            umount2(e.path().c_str(), MNT_DETACH);  // nothing when none is mounted there
        std::filesystem::remove_all(made, ignored);
    });
    return made;
}
