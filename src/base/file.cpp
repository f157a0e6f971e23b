// file: see file.h.
#include "base/file.h"

#include "base/log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    // The check runs on the open descriptor, not on the path, so what is tested is the same file
    // that is later read, even if the name is replaced in between.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        close(fd);
        // Set after close, which may itself change errno; callers of file_try_load_max read the
        // reason from it.
        errno = EINVAL;
        return -1;
    }
    *size = (size_t)st.st_size;
    return fd;
}

char* file_try_load(const char* path, size_t* length) { return file_try_load_max(path, FILE_LOAD_MAX, length); }

char* file_try_load_max(const char* path, size_t max, size_t* length) {
    size_t size = 0;
    const int fd = open_regular(path, &size);
    if (fd < 0)
        return nullptr;
    // A file of exactly max bytes still loads. The test comes before the allocation, so an
    // oversized file costs no memory, and errno is set last because logging may change it.
    if (size > max) {
        close(fd);
        log_warn("'%s' is larger than %zu bytes; not loaded", path, max);
        errno = EFBIG;
        return nullptr;
    }
    // The extra byte holds the terminating zero, so an empty file gives a one-byte buffer rather
    // than null, and null is left to mean failure.
    char* data = (char*)malloc(size + 1);
    if (!data)
        FATAL_OOM();
    // A file that shrinks while it is read gives what was there.
    size_t got = 0;
    // One read may return fewer bytes than asked for, so the loop goes on from got. It stops at
    // the size seen when the file was opened: bytes appended later are not read and cannot overrun
    // the buffer.
    while (got < size) {
        const ssize_t n = read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            free(data);
            errno = error;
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

size_t file_write_all(int fd, const void* data, size_t size) {
    const char* p = (const char*)data;
    size_t      written = 0;
    // Each round resumes behind what was taken: with 100 bytes and a first write of 60, the second
    // starts at p + 60 and asks for 40.
    while (written < size) {
        const ssize_t n = write(fd, p + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;  // a write that takes nothing makes no progress either
            break;
        }
        written += (size_t)n;
    }
    return written;
}

// The folder of path, flushed so that a rename in it survives a power cut.
static void sync_parent_dir(const char* path) {
    char         dir[512];
    const char*  slash = strrchr(path, '/');
    const size_t n = slash ? (size_t)(slash - path) : 0;
    // The rename has already happened by now, so a folder that is too long or cannot be opened
    // only skips the flush; file_write_whole still reports success.
    if (n >= sizeof(dir))
        return;
    // "conf/a.ini" has its slash at 4 and gives "conf"; "/a.ini" has it at 0 and gives "/";
    // "a.ini" has none and gives ".".
    if (n == 0)
        snprintf(dir, sizeof(dir), "%s", slash ? "/" : ".");
    else
        snprintf(dir, sizeof(dir), "%.*s", (int)n, path);
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

bool file_write_whole(const char* path, const void* data, size_t size) {
    char temp[512];
    // The temporary file sits beside the target because rename cannot cross file systems. With
    // ".tmp" and the zero, path may have at most 507 characters.
    if (snprintf(temp, sizeof(temp), "%s.tmp", path) >= (int)sizeof(temp)) {
        log_warn("Could not write '%s': the name is too long", path);
        return false;
    }
    const int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        log_warn("Could not write '%s': %s", path, strerror(errno));
        return false;
    }
    const char* step = "write";
    bool        ok = file_write_all(fd, data, size) == size;
    // The data must reach the disk before the rename, or a power cut could leave the new name on
    // incomplete contents.
    if (ok && fsync(fd) != 0) {
        ok = false;
        step = "flush";
    }
    // Kept before close can overwrite it. The descriptor is closed even after a failure, but a
    // close error is reported only when no earlier step failed.
    int error = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        step = "close";
        error = errno;
    }
    if (ok && rename(temp, path) != 0) {
        ok = false;
        step = "rename";
        error = errno;
    }
    if (!ok) {
        unlink(temp);
        log_warn("Could not write '%s' (%s: %s); the file is as it was", path, step, strerror(error));
        return false;
    }
    sync_parent_dir(path);
    return true;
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
    // The first try is the plain stamp, then "_2" up to "_1000". A name that does not fit ends the
    // search, since later ones are no shorter.
    for (int n = 1; n <= 1000; n++) {
        const int len = n == 1 ? snprintf(out, size, "%s/%s%s", dir, stamp, extension)
                               : snprintf(out, size, "%s/%s_%i%s", dir, stamp, n, extension);
        if (len < 0 || (size_t)len >= size)
            break;
        // Only ENOENT means free; another stat error counts as taken. No file is created here, so
        // the name is not reserved for the caller.
        if (stat(out, &st) != 0 && errno == ENOENT)
            return true;
    }
    snprintf(out, size, "%s/%s%s", dir, stamp, extension);
    return false;
}
