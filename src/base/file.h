// file: whole-file loading and directory checks. Any thread.
#pragma once

#include <cstddef>

// Returns a malloc'd buffer with the whole file and one zero byte after it; the caller
// frees it. A file that cannot be opened is fatal ("ERROR: failed to open '%s', exiting").
// length, when given, receives the file's size (without the zero byte).
char* file_load(const char* path, size_t* length = nullptr);

// Like file_load, but returns nullptr instead of exiting when the file cannot be read.
char* file_try_load(const char* path, size_t* length = nullptr);

// True when path can be opened as a directory.
bool file_dir_exists(const char* path);

// True when path names a file that can be opened for reading.
bool file_exists(const char* path);
