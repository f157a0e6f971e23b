// file: see file.h.
#include "base/file.h"

#include "base/log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Opens path for reading when it is a regular file; -1 otherwise. size receives its size.
// O_NONBLOCK keeps the open itself from waiting on a FIFO; it means nothing for a regular
// file.
static int open_regular(const char* path, size_t* size) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        close(fd);
        return -1;
    }
    *size = (size_t)st.st_size;
    return fd;
}

char* file_try_load(const char* path, size_t* length) {
    size_t size = 0;
    const int fd = open_regular(path, &size);
    if (fd < 0)
        return nullptr;
    if (size > FILE_LOAD_MAX) {
        close(fd);
        log_warn("'%s' is larger than %zu bytes; not loaded", path, FILE_LOAD_MAX);
        return nullptr;
    }
    char* data = (char*)malloc(size + 1);
    if (!data)
        FATAL_OOM();
    // A file that shrinks while it is read gives what was there.
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            free(data);
            return nullptr;
        }
        if (n == 0)
            break;
        got += (size_t)n;
    }
    close(fd);
    data[got] = 0;
    if (length)
        *length = got;
    return data;
}

char* file_load(const char* path, size_t* length) {
    char* data = file_try_load(path, length);
    if (!data)
        log_fatal("ERROR: failed to open '%s', exiting", path);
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
    size_t size = 0;
    const int fd = open_regular(path, &size);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

bool file_time_name(char* out, size_t size, const char* dir, const char* extension, time_t t) {
    struct tm local = {};
    char stamp[32] = "0000-00-00_00-00-00";
    if (localtime_r(&t, &local))
        strftime(stamp, sizeof(stamp), "%Y-%m-%d_%H-%M-%S", &local);
    // Anything at the name counts as taken, a directory or a file this process cannot read too.
    struct stat st;
    for (int n = 1; n <= 1000; n++) {
        const int len = n == 1 ? snprintf(out, size, "%s/%s%s", dir, stamp, extension)
                               : snprintf(out, size, "%s/%s_%i%s", dir, stamp, n, extension);
        if (len < 0 || (size_t)len >= size)
            break;
        if (stat(out, &st) != 0 && errno == ENOENT)
            return true;
    }
    snprintf(out, size, "%s/%s%s", dir, stamp, extension);
    return false;
}
