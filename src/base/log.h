// log: the leveled logger shared by every module.
//
// Each line goes to stderr (coloured when stderr is a terminal) and, once main has
// opened one, to the day's log file. Control bytes in the message (below 0x20 except
// tab) are written escaped as \xNN so that text from a server cannot drive the terminal.
//
// The file is flushed after every WARN, ERROR and FATAL line, by log_flush on the exit
// paths and before a sanitizer ends the process, so that an abnormal end keeps the lines
// that explain it. One place in the code (file and line) writes at most
// LOG_REPEAT_PER_SECOND lines a second: what a flood (a hostile server's packets, say)
// would add beyond that is dropped and counted, and one summary line with the count
// follows once the second is over (or at log_flush). Seconds are clock_seconds(). A line
// the program writes for the player's own action (a saved screenshot, say) is given
// LOG_EVERY_LINE beside its level and is never dropped: key presses bound its rate. So are
// the lines of a bounded list from one packet, written after a heading line that the limit
// did let through (log_print's result): the list comes whole, or not at all.
//
// Thread-safe: one mutex keeps lines of concurrent callers whole and guards the counts.
#pragma once

#include <cstdio>

enum LogLevel {
    LOG_TRACE = 0,
    LOG_DEBUG = 1,
    LOG_INFO  = 2,
    LOG_WARN  = 3,
    LOG_ERROR = 4,
    LOG_FATAL = 5,
};
// Added to a level: the line is written whatever the rate of its place.
constexpr int LOG_EVERY_LINE = 0x10;

// Writes one line if level is at or above the threshold. module is the caller's
// source file name, line its line number; format and arguments as for printf. Returns
// whether the line was written (false: below the threshold, or dropped as a repeat), so
// that the lines of one bounded list can follow their heading or be dropped with it.
bool log_print(int level, const char* module, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

void log_set_threshold(int level);
int  log_get_threshold();

constexpr int LOG_REPEAT_PER_SECOND = 5;

// The log file receives every line from now on; nullptr writes to the console only.
// The logger does not own the stream.
void  log_set_file(FILE* file);
FILE* log_get_file();

// Writes the summaries of dropped repeats that are still owed and flushes the log file.
// For the exit paths.
void log_flush();

// Logs "Critical error: memory allocation failed (func:line)" at FATAL and exits with 1.
[[noreturn]] void log_fatal_oom(const char* module, const char* func, int line);

// Writes one FATAL line, flushes the log and ends the process with exit status 1 (the exit
// handlers run). Every FATAL line ends the program: a fault it survives is an ERROR.
[[noreturn]] void log_fatal_exit(const char* module, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Formats the console and file forms of one line without writing them (used by tests).
// color selects the ANSI form of the console line. Returns the number of bytes written to out.
int log_format_console(char* out, int size, int level, const char* time_hms, const char* module,
                       int line, const char* message, bool color);
int log_format_file(char* out, int size, int level, const char* date_time, const char* module,
                    int line, const char* message);

// Copies text into out (size bytes, zero-terminated), escaping control bytes as \xNN.
void log_escape(char* out, int size, const char* text);

#define log_trace(...) log_print(LOG_TRACE, __FILE_NAME__, __LINE__, __VA_ARGS__)
#define log_debug(...) log_print(LOG_DEBUG, __FILE_NAME__, __LINE__, __VA_ARGS__)
#define log_info(...)  log_print(LOG_INFO,  __FILE_NAME__, __LINE__, __VA_ARGS__)
#define log_warn(...)  log_print(LOG_WARN,  __FILE_NAME__, __LINE__, __VA_ARGS__)
#define log_error(...) log_print(LOG_ERROR, __FILE_NAME__, __LINE__, __VA_ARGS__)
#define log_fatal(...) log_fatal_exit(__FILE_NAME__, __LINE__, __VA_ARGS__)

// The fatal out-of-memory convention: call after an allocation the program cannot survive.
// The message names the function it stands in, so the label cannot drift from it.
#define FATAL_OOM() log_fatal_oom(__FILE_NAME__, __func__, __LINE__)
