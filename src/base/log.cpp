// log: see log.h.
#include "base/log.h"

#include "base/clock.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <link.h>
#include <mutex>
#include <unistd.h>

// One place in the code that logged lately, and how much it wrote in its current second.
struct LogRepeat {
    const char* module = nullptr;  // nullptr: a free slot
    int         line = 0;
    int         level = LOG_INFO;
    double      window_start = 0.0;
    int         written = 0;       // lines written in the window
    int         dropped = 0;       // lines dropped in the window
};
static const int    LOG_REPEAT_SLOTS = 32;
static const double LOG_REPEAT_WINDOW = 1.0;  // seconds

// ---------------------------------------------------------------------------
// State (per run; the file is set by main before the first message)
// ---------------------------------------------------------------------------
static struct {
    int        threshold = LOG_INFO;
    FILE*      file = nullptr;
    std::mutex mutex;
    LogRepeat  repeats[LOG_REPEAT_SLOTS];  // guarded by mutex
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

static void log_on_sanitizer_death() {
    // The process is going down anyway: a held mutex must not keep the lines back.
    if (logger.file)
        fflush(logger.file);
}

// A sanitizer that finds a fault ends the process with _exit, which flushes nothing. Each
// sanitizer runtime has its own death callback (GCC links AddressSanitizer and UBSan as two
// libraries), so the flush is registered with every loaded object that offers one; in a
// build without sanitizers there is none.
static int log_collect_object(dl_phdr_info* info, size_t, void* out) {
    using SetDeathCallback = void (*)(void (*)());
    SetDeathCallback* found = (SetDeathCallback*)out;
    void* handle = dlopen(info->dlpi_name[0] ? info->dlpi_name : nullptr, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle)
        return 0;
    SetDeathCallback set = (SetDeathCallback)dlsym(handle, "__sanitizer_set_death_callback");
    dlclose(handle);
    for (int i = 0; set && i < 8; i++) {
        if (found[i] == set)
            break;
        if (!found[i]) {
            found[i] = set;
            break;
        }
    }
    return 0;
}

static void log_register_sanitizer_flush() {
    using SetDeathCallback = void (*)(void (*)());
    SetDeathCallback found[8] = {};
    dl_iterate_phdr(log_collect_object, found);
    for (SetDeathCallback set : found)
        if (set)
            set(log_on_sanitizer_death);
}

static void log_summarise_ended_locked(double now, bool all);

void log_set_threshold(int level) { logger.threshold = level; }
int  log_get_threshold() { return logger.threshold; }
void log_set_file(FILE* file) {
    {
        // A new file starts its own count of repeated lines; what was dropped is summed up
        // in the file it was meant for.
        std::lock_guard<std::mutex> lock(logger.mutex);
        log_summarise_ended_locked(0, true);
        for (LogRepeat& r : logger.repeats)
            r = LogRepeat{};
        logger.file = file;
    }
    static std::once_flag registered;
    if (file)
        std::call_once(registered, log_register_sanitizer_flush);
}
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

// Writes one finished line to the console and the file; the caller holds the mutex.
static void log_write_locked(int level, const char* module, int line, const char* message) {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char hms[16], full[32];
    strftime(hms, sizeof(hms), "%H:%M:%S", &local);
    strftime(full, sizeof(full), "%Y-%m-%d %H:%M:%S", &local);

    char text[4600];
    int n = log_format_console(text, sizeof(text), level, hms, module, line, message,
                               isatty(STDERR_FILENO) != 0);
    fwrite(text, 1, n, stderr);
    if (logger.file) {
        n = log_format_file(text, sizeof(text), level, full, module, line, message);
        fwrite(text, 1, n, logger.file);
        if (level >= LOG_WARN)
            fflush(logger.file);
    }
}

// The summary of a window with dropped lines, written where those lines came from.
static void log_summarise_locked(LogRepeat* r) {
    if (r->dropped > 0) {
        char message[128];
        snprintf(message, sizeof(message), "(%i more lines from here dropped: over %i a second)", r->dropped,
                 LOG_REPEAT_PER_SECOND);
        log_write_locked(r->level, r->module, r->line, message);
    }
    r->dropped = 0;
}

// Summaries of the windows that have ended; every window when all is set.
static void log_summarise_ended_locked(double now, bool all) {
    for (LogRepeat& r : logger.repeats)
        if (r.module && r.dropped > 0 && (all || now - r.window_start >= LOG_REPEAT_WINDOW))
            log_summarise_locked(&r);
}

// Counts a line from module:line; false when it is one too many for this second.
static bool log_repeat_allows_locked(int level, const char* module, int line, double now) {
    LogRepeat* slot = nullptr;
    LogRepeat* oldest = &logger.repeats[0];
    for (LogRepeat& r : logger.repeats) {
        if (r.module && r.line == line && strcmp(r.module, module) == 0) {
            slot = &r;
            break;
        }
        if (!r.module || (oldest->module && r.window_start < oldest->window_start))
            oldest = &r;
    }
    if (!slot) {
        slot = oldest;
        log_summarise_locked(slot);
        *slot = LogRepeat{module, line, level, now, 0, 0};
    }
    if (now - slot->window_start >= LOG_REPEAT_WINDOW || now < slot->window_start) {
        log_summarise_locked(slot);
        slot->window_start = now;
        slot->written = 0;
    }
    slot->level = level;
    if (slot->written < LOG_REPEAT_PER_SECOND) {
        slot->written++;
        return true;
    }
    slot->dropped++;
    return false;
}

bool log_print(int level, const char* module, int line, const char* format, ...) {
    const bool counted = !(level & LOG_EVERY_LINE);
    level &= ~LOG_EVERY_LINE;
    if (level < logger.threshold)
        return false;

    char raw[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(raw, sizeof(raw), format, args);
    va_end(args);
    char message[4096];
    log_escape(message, sizeof(message), raw);

    const double now = clock_seconds();
    std::lock_guard<std::mutex> lock(logger.mutex);
    log_summarise_ended_locked(now, false);
    if (counted && !log_repeat_allows_locked(level, module, line, now))
        return false;
    log_write_locked(level, module, line, message);
    return true;
}

void log_flush() {
    std::lock_guard<std::mutex> lock(logger.mutex);
    log_summarise_ended_locked(0.0, true);
    if (logger.file)
        fflush(logger.file);
    fflush(stderr);
}

void log_fatal_oom(const char* module, const char* func, int line) {
    log_print(LOG_FATAL, module, line, "Critical error: memory allocation failed (%s:%d)", func, line);
    log_flush();
    exit(1);
}

void log_fatal_exit(const char* module, int line, const char* format, ...) {
    char    message[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    log_print(LOG_FATAL | LOG_EVERY_LINE, module, line, "%s", message);
    log_flush();
    exit(1);
}
