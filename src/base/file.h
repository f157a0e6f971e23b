// file: whole-file loading, whole-file writing that never leaves a part, directory checks. Any thread.
//
// Only regular files are loaded: a directory, a FIFO or a device where a file is expected
// is treated like a missing file (opening a FIFO would block, and a directory reports an
// absurd size). Files larger than FILE_LOAD_MAX are refused the same way.
#pragma once

#include <cstddef>
#include <ctime>

// Largest file loaded whole: well above any map, model, image, sound or font the program
// uses, well below what would exhaust memory.
constexpr size_t FILE_LOAD_MAX = 256u << 20;

// Returns a malloc'd buffer with the whole file and one zero byte after it; the caller
// frees it. A file that cannot be loaded (see file_try_load) is fatal ("ERROR: failed to
// open '%s', exiting").
// length, when given, receives the file's size (without the zero byte).
char* file_load(const char* path, size_t* length = nullptr);

// Like file_load, but returns nullptr instead of exiting when path is not a regular file
// of at most FILE_LOAD_MAX bytes that can be opened and read.
char* file_try_load(const char* path, size_t* length = nullptr);

// Writes size bytes to path so that path holds either what it held before or all of the new
// bytes, never a part: they go to "<path>.tmp", are flushed to the disk, and the temporary
// file is then renamed over path. When any step fails (a full disk, say) the temporary file
// is removed, path is left as it was, and a WARN line names the file and the reason.
// Returns true when the whole file was written.
bool file_write_whole(const char* path, const void* data, size_t size);

// Writes the size bytes to fd, going on after partial writes and interruptions. Returns the
// number written: less than size when a write failed (errno says why).
size_t file_write_all(int fd, const void* data, size_t size);

// Like file_try_load with a bound of its own (a demo may be larger than FILE_LOAD_MAX).
// On failure errno says why: the open's own reason, EINVAL for what is not a regular file
// (a FIFO is never waited on), EFBIG for a file larger than max.
char* file_try_load_max(const char* path, size_t max, size_t* length = nullptr);

// True when path can be opened as a directory.
bool file_dir_exists(const char* path);

// True when path names a regular file that can be opened for reading.
bool file_exists(const char* path);

// A new file's name from the local date and time t: "<dir>/2026-12-21_14-03-07<extension>",
// with "_2", "_3", ... before the extension when that name is taken, so a second save within
// the same second never overwrites the first. Returns false when no free name fits out
// (out then holds the plain name).
bool file_time_name(char* out, size_t size, const char* dir, const char* extension, time_t t);
