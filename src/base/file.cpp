// file: see file.h.
#include "base/file.h"

#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>

char* file_try_load(const char* path, size_t* length) {
    FILE* f = fopen(path, "rb");
    if (!f)
        return nullptr;
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0)
        size = ftell(f);
    if (size < 0 || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return nullptr;
    }
    char* data = (char*)malloc((size_t)size + 1);
    if (!data)
        FATAL_OOM("file_load");
    size_t got = fread(data, 1, (size_t)size, f);
    fclose(f);
    data[got] = 0;
    if (length)
        *length = got;
    return data;
}

char* file_load(const char* path, size_t* length) {
    char* data = file_try_load(path, length);
    if (!data) {
        log_fatal("ERROR: failed to open '%s', exiting", path);
        exit(1);
    }
    return data;
}

bool file_dir_exists(const char* path) {
    DIR* d = opendir(path);
    if (!d)
        return false;
    closedir(d);
    return true;
}

bool file_exists(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f)
        return false;
    fclose(f);
    return true;
}
