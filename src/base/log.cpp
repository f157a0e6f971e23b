// log: see log.h.
#include "base/log.h"

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unistd.h>

// ---------------------------------------------------------------------------
// State (per run; the file is set by main before the first message)
// ---------------------------------------------------------------------------
static struct {
    int        threshold = LOG_INFO;
    FILE*      file = nullptr;
    std::mutex mutex;
} logger;

static const char* const LEVEL_NAMES[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};

// ANSI forms of the console colours: bright green, bright cyan, bright green,
// dark yellow, bright red, bright red.
static const char* const LEVEL_COLORS[] = {"\033[92m", "\033[96m", "\033[92m",
                                           "\033[33m", "\033[91m", "\033[91m"};
static const char* const COLOR_WHITE = "\033[37m";
static const char* const COLOR_GREY  = "\033[90m";
static const char* const COLOR_RESET = "\033[0m";

static int clamp_level(int level) {
    return level < LOG_TRACE ? LOG_TRACE : (level > LOG_FATAL ? LOG_FATAL : level);
}

void log_set_threshold(int level) { logger.threshold = level; }
int  log_get_threshold() { return logger.threshold; }
void log_set_file(FILE* file) { logger.file = file; }
FILE* log_get_file() { return logger.file; }

void log_escape(char* out, int size, const char* text) {
    if (size <= 0)
        return;
    int n = 0;
    for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
        if (*p < 0x20 && *p != '\t') {
            if (n + 4 >= size)
                break;
            snprintf(out + n, 5, "\\x%02X", *p);
            n += 4;
        } else {
            if (n + 1 >= size)
                break;
            out[n++] = (char)*p;
        }
    }
    out[n] = 0;
}

int log_format_console(char* out, int size, int level, const char* time_hms, const char* module,
                       int line, const char* message, bool color) {
    level = clamp_level(level);
    const char* name = LEVEL_NAMES[level];
    const char* pad = strlen(name) == 5 ? " " : "  ";
    int n;
    if (color)
        n = snprintf(out, size, "%s%s %s%s%s%s%s:%d: %s%s\n", COLOR_WHITE, time_hms,
                     LEVEL_COLORS[level], name, pad, COLOR_GREY, module, line, COLOR_RESET, message);
    else
        n = snprintf(out, size, "%s %s%s%s:%d: %s\n", time_hms, name, pad, module, line, message);
    return n < 0 ? 0 : (n >= size ? size - 1 : n);
}

int log_format_file(char* out, int size, int level, const char* date_time, const char* module,
                    int line, const char* message) {
    int n = snprintf(out, size, "%s %-5s %s:%d: %s\n", date_time, LEVEL_NAMES[clamp_level(level)],
                     module, line, message);
    return n < 0 ? 0 : (n >= size ? size - 1 : n);
}

void log_print(int level, const char* module, int line, const char* format, ...) {
    if (level < logger.threshold)
        return;

    char raw[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(raw, sizeof(raw), format, args);
    va_end(args);
    char message[4096];
    log_escape(message, sizeof(message), raw);

    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char hms[16], full[32];
    strftime(hms, sizeof(hms), "%H:%M:%S", &local);
    strftime(full, sizeof(full), "%Y-%m-%d %H:%M:%S", &local);

    char text[4600];
    std::lock_guard<std::mutex> lock(logger.mutex);
    int n = log_format_console(text, sizeof(text), level, hms, module, line, message,
                               isatty(STDERR_FILENO) != 0);
    fwrite(text, 1, n, stderr);
    if (logger.file) {
        n = log_format_file(text, sizeof(text), level, full, module, line, message);
        fwrite(text, 1, n, logger.file);
    }
}

void log_fatal_oom(const char* func, int line) {
    log_print(LOG_FATAL, func, line, "Critical error: memory allocation failed (%s:%d)", func, line);
    exit(1);
}
