// demo: recording, reading and playing back games.
#include "net/demo.h"

#include "base/clock.h"
#include "base/file.h"
#include "base/le.h"
#include "base/log.h"
#include "net/wire.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <libdeflate.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Keeps games as files of timed packets and plays them back. While recording, the caller's thread
// appends records to a buffer in memory and a writer thread swaps that buffer out and writes it,
// so feeding a packet does not wait for the disk. Opening a file copies it into memory and scans
// its records once; demo_next then walks them without checking again. The player takes a reader
// over and keeps a clock in seconds: stepping and seeking both move that clock, then let one
// shared loop hand out what is due.
static const char DEMO_MAGIC[8] = {'T', 'O', 'L', 'V', 'D', 'E', 'M', 'O'};
constexpr size_t  DEMO_RECORD_HEADER = 8;               // time and length
constexpr size_t  DEMO_READ_MAX = (size_t)DEMO_FILE_MAX;  // what demo_open reads at most

// [SECTION] Little-endian fields
static void put_u16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
}

static void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++)
        out.push_back((uint8_t)(v >> (8 * i)));
}

static void put_u64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; i++)
        out.push_back((uint8_t)(v >> (8 * i)));
}

static void put_text(std::vector<uint8_t>& out, const char* text) {
    // At most 63 bytes are kept, so the length fits its one byte and stays below the 64 that
    // read_text refuses.
    const size_t n = strnlen(text, DEMO_TEXT_SIZE - 1);
    out.push_back((uint8_t)n);
    out.insert(out.end(), text, text + n);
}

// ===========================================================================
// [SECTION] Recording
// ===========================================================================
// ---------------------------------------------------------------------------
// State (per recording: set up by demo_record_start, cleared by demo_record_stop). The
// mutex guards pending, stopping and failed; the file belongs to the writer thread while
// it runs.
// ---------------------------------------------------------------------------
static struct {
    bool                    active = false;
    int                     fd = -1;
    double                  start = 0.0;
    uint64_t                bytes = 0;    // fed so far, header included
    uint64_t                written = 0;  // of those, what reached the file (the writer's)
    uint64_t                limit = 0;    // the most this recording may feed
    uint64_t                map_bytes = 0;  // map chunk bytes since the last map start
    bool                    map_cached = false;  // this map start's map came from the cache, recorded whole
    std::mutex              mutex;
    std::condition_variable wake;
    std::vector<uint8_t>    pending;
    bool                    stopping = false;
    bool                    failed = false;
    std::thread             writer;
} rec;

constexpr size_t DEMO_WAKE_BYTES = 256 * 1024;  // the writer does not wait a second for more

// Writes what was fed, at least once a second, until demo_record_stop.
static void demo_writer() {
    std::vector<uint8_t> out;
    std::unique_lock<std::mutex> lock(rec.mutex);
    for (;;) {
        rec.wake.wait_for(lock, std::chrono::seconds(1),
                          [] { return rec.stopping || rec.pending.size() >= DEMO_WAKE_BYTES; });
        out.swap(rec.pending);
        const bool last = rec.stopping;
        lock.unlock();
        if (!out.empty()) {
            // Every write is checked: on a full disk the file keeps the records written
            // before (the reader stops at the last whole one) and the recording ends.
            const size_t n = file_write_all(rec.fd, out.data(), out.size());
            const int    error = errno;
            rec.written += n;
            const bool ok = n == out.size();
            out.clear();
            if (!ok) {
                log_warn("Could not write the demo (%s): recording stopped at %llu bytes", strerror(error),
                         (unsigned long long)rec.written);
                lock.lock();
                rec.failed = true;
                rec.pending.clear();
                return;
            }
        }
        lock.lock();
        if (last)
            return;
    }
}

bool demo_record_start(const char* path, const DemoHeader* header, uint64_t limit) {
    if (rec.active) {
        log_warn("A demo is being recorded already: '%s' not started", path);
        return false;
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        log_warn("Could not create the demo '%s': %s", path, strerror(errno));
        return false;
    }
    std::vector<uint8_t> head(DEMO_MAGIC, DEMO_MAGIC + sizeof(DEMO_MAGIC));
    put_u16(head, DEMO_FORMAT_VERSION);
    head.push_back(header->protocol_version);
    head.push_back(0);
    put_u64(head, (uint64_t)header->start_time);
    put_text(head, header->address);
    put_text(head, header->server_name);

    rec.fd = fd;
    rec.start = clock_seconds();
    rec.bytes = head.size();
    rec.written = 0;
    rec.limit = std::min(limit, DEMO_FILE_MAX);
    rec.map_bytes = 0;
    rec.map_cached = false;
    rec.pending = std::move(head);
    rec.stopping = false;
    rec.failed = false;
    rec.active = true;
    rec.writer = std::thread(demo_writer);
    log_info("Recording the game to '%s'", path);
    return true;
}

void demo_record_packet(const uint8_t* packet, int length) {
    if (!rec.active || length < 1 || (uint32_t)length > DEMO_PACKET_MAX)
        return;
    if (rec.bytes + DEMO_RECORD_HEADER + (uint32_t)length > rec.limit) {
        log_warn("The demo reached its bound of %llu bytes: recording stopped", (unsigned long long)rec.limit);
        demo_record_stop();
        return;
    }
    const double   elapsed = clock_seconds() - rec.start;
    const uint32_t ms = elapsed <= 0.0 ? 0 : elapsed >= 4294967.0 ? 0xFFFFFFFFu : (uint32_t)(elapsed * 1000.0);
    std::lock_guard<std::mutex> lock(rec.mutex);
    if (rec.failed)
        return;
    put_u32(rec.pending, ms);
    put_u32(rec.pending, (uint32_t)length);
    rec.pending.insert(rec.pending.end(), packet, packet + length);
    rec.bytes += DEMO_RECORD_HEADER + (uint32_t)length;
    if (rec.pending.size() >= DEMO_WAKE_BYTES)
        rec.wake.notify_one();
}

void demo_record_received(const uint8_t* packet, int length) {
    if (!rec.active || length < 1)
        return;
    if (packet[0] == PACKET_MAP_START) {
        rec.map_bytes = 0;
        rec.map_cached = false;
    } else if (packet[0] == PACKET_MAP_CHUNK) {
        if (rec.map_bytes > MAP_TRANSFER_LIMIT)
            return;  // past the bound the map transfer reads nothing until the next map start
        // The server may send some of the map before it hears that the client has it; the
        // client reads none of it, and the demo holds the whole map already.
        if (rec.map_cached)
            return;
        rec.map_bytes += (uint64_t)length - 1;
    }
    demo_record_packet(packet, length);
}

// Bytes of map data per recorded chunk of a cached map (any size reads back alike).
constexpr size_t DEMO_MAP_CHUNK = 64 * 1024;
// A fast level: this runs at a map start, on the main thread, and the file is 5 % larger
// than at the default level for a third of the time.
constexpr int DEMO_MAP_LEVEL = 1;

void demo_record_map(const uint8_t* vxl, size_t length) {
    if (!rec.active || length == 0)
        return;
    libdeflate_compressor* c = libdeflate_alloc_compressor(DEMO_MAP_LEVEL);
    if (!c)
        FATAL_OOM();
    std::vector<uint8_t> packed;
    try {
        packed.resize(libdeflate_zlib_compress_bound(c, length));
    } catch (const std::bad_alloc&) {
        FATAL_OOM();
    }
    const size_t n = libdeflate_zlib_compress(c, vxl, length, packed.data(), packed.size());
    libdeflate_free_compressor(c);
    if (n == 0) {
        log_warn("The cached map could not be compressed: the demo holds no map");
        return;
    }
    // Each record is a map chunk packet: its id, then a piece of the stream.
    std::vector<uint8_t> chunk(1 + DEMO_MAP_CHUNK);
    chunk[0] = PACKET_MAP_CHUNK;
    for (size_t at = 0; at < n && rec.active; at += DEMO_MAP_CHUNK) {
        const size_t piece = std::min(DEMO_MAP_CHUNK, n - at);
        memcpy(chunk.data() + 1, packed.data() + at, piece);
        demo_record_packet(chunk.data(), (int)(1 + piece));
    }
    rec.map_bytes = n;
    rec.map_cached = true;
}

uint64_t demo_folder_bytes(const char* folder) {
    uint64_t total = 0;
    DIR*     dir = opendir(folder);
    if (!dir)
        return 0;
    while (const dirent* e = readdir(dir)) {
        const size_t n = strlen(e->d_name);
        struct stat  st;
        if (n > 5 && !strcmp(e->d_name + n - 5, ".demo") && fstatat(dirfd(dir), e->d_name, &st, 0) == 0 &&
            S_ISREG(st.st_mode))
            total += (uint64_t)st.st_size;
    }
    closedir(dir);
    return total;
}

void demo_record_stop() {
    if (!rec.active)
        return;
    {
        std::lock_guard<std::mutex> lock(rec.mutex);
        rec.stopping = true;
    }
    rec.wake.notify_one();
    rec.writer.join();
    if (close(rec.fd) != 0 && !rec.failed) {
        log_warn("Could not close the demo: %s", strerror(errno));
        rec.failed = true;
    }
    rec.fd = -1;
    rec.pending = {};
    rec.active = false;
    // What is in the file, not what was fed: they differ when a write failed.
    if (rec.failed)
        log_warn("Demo recording ended with %llu of %llu bytes written", (unsigned long long)rec.written,
                 (unsigned long long)rec.bytes);
    else
        log_info("Demo recording ended (%llu bytes)", (unsigned long long)rec.written);
}

bool demo_recording() { return rec.active; }

void demo_file_name(char* out, size_t size, int64_t when, const char* server_name) {
    if (size == 0)
        return;
    const time_t t = (time_t)when;
    struct tm    local = {};
    localtime_r(&t, &local);
    char stamp[32];
    strftime(stamp, sizeof(stamp), "%Y-%m-%d_%H-%M-%S", &local);

    char        name[41];
    size_t      n = 0;
    const char* s = server_name ? server_name : "";
    while (*s == '.' || *s == ' ')
        s++;
    for (; *s && n < sizeof(name) - 1; s++) {
        const unsigned char c = (unsigned char)*s;
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                          c == '-' || c == '_' || c == '.';
        // Replacement is per byte, so a two-byte UTF-8 letter becomes two underscores. A slash is
        // replaced too, which keeps this a single file name: "..My/Game " ends as "My_Game".
        name[n++] = keep ? (char)c : '_';
    }
    while (n > 0 && name[n - 1] == ' ')
        n--;
    name[n] = 0;
    if (n == 0)
        snprintf(out, size, "%s.demo", stamp);
    else
        snprintf(out, size, "%s %s.demo", stamp, name);
}

// ===========================================================================
// [SECTION] Reading
// ===========================================================================
static bool fail(char* error, size_t size, const char* text) {
    if (error && size)
        snprintf(error, size, "%s", text);
    return false;
}

// Reads a text field (u8 length, bytes) at *at; false when it runs past the end.
static bool read_text(const uint8_t* data, size_t size, size_t* at, char* out) {
    if (*at >= size)
        return false;
    const size_t n = data[*at];
    // *at is below size here, so the subtraction cannot wrap. With size 30, *at 20 and a length of
    // 10, only 9 bytes follow and the field is refused.
    if (n >= DEMO_TEXT_SIZE || size - *at - 1 < n)
        return false;
    memcpy(out, data + *at + 1, n);
    out[n] = 0;
    *at += 1 + n;
    return true;
}

// Checks the record at offset. Returns its total size, or 0 when it is short or damaged.
static size_t record_size(const DemoReader* r, size_t offset, uint32_t previous_ms) {
    if (r->size - offset < DEMO_RECORD_HEADER)
        return 0;
    const uint32_t ms = le_u32(r->data + offset);
    const uint32_t length = le_u32(r->data + offset + 4);
    if (ms < previous_ms || length < 1 || length > DEMO_PACKET_MAX || r->size - offset - DEMO_RECORD_HEADER < length)
        return 0;
    return DEMO_RECORD_HEADER + length;
}

// Finds where the whole records end.
static void demo_scan(DemoReader* r) {
    size_t   at = r->records_start;
    uint32_t last_ms = 0;
    r->records = 0;
    while (at < r->size) {
        const size_t n = record_size(r, at, last_ms);
        if (n == 0)
            break;
        last_ms = le_u32(r->data + at);
        at += n;
        r->records++;
    }
    r->stop_offset = at;
    r->stop = at == r->size ? DEMO_END : DEMO_CUT;
    r->duration_ms = last_ms;
}

// Takes data (malloc'd, size bytes) over as the reader's copy of the file and reads its
// header; frees it when it is no demo.
static bool demo_take(DemoReader* r, uint8_t* data, size_t size, char* error, size_t error_size) {
    *r = DemoReader{};
    if (size < sizeof(DEMO_MAGIC) + 12 || memcmp(data, DEMO_MAGIC, sizeof(DEMO_MAGIC)) != 0) {
        free(data);
        return fail(error, error_size, "not a demo file");
    }
    if (le_u16(data + 8) != DEMO_FORMAT_VERSION) {
        free(data);
        return fail(error, error_size, "a demo of another format version");
    }
    r->data = data;
    r->size = size;
    r->header.protocol_version = data[10];
    r->header.start_time = (int64_t)le_u64(data + 12);
    size_t at = 20;
    if (!read_text(data, size, &at, r->header.address) || !read_text(data, size, &at, r->header.server_name)) {
        demo_close(r);
        return fail(error, error_size, "the demo's header is cut short");
    }
    r->records_start = r->offset = at;
    demo_scan(r);
    return true;
}

bool demo_open_memory(DemoReader* r, const uint8_t* data, size_t size, char* error, size_t error_size) {
    *r = DemoReader{};
    uint8_t* copy = (uint8_t*)malloc(size ? size : 1);
    if (!copy)
        return fail(error, error_size, "out of memory");
    if (size)
        memcpy(copy, data, size);
    return demo_take(r, copy, size, error, error_size);
}

bool demo_open(DemoReader* r, const char* path, char* error, size_t error_size) {
    *r = DemoReader{};
    // Read once, straight into the reader's buffer: a large demo is held once, not twice.
    // Never opened for waiting: a FIFO or a device is refused as it is.
    size_t   size = 0;
    uint8_t* data = (uint8_t*)file_try_load_max(path, DEMO_READ_MAX, &size);
    if (!data) {
        if (errno == EINVAL || errno == EFBIG)
            return fail(error, error_size, "not a regular file of a demo's size");
        return fail(error, error_size, strerror(errno));
    }
    return demo_take(r, data, size, error, error_size);
}

DemoStatus demo_next(DemoReader* r, DemoPacket* out) {
    if (r->offset >= r->stop_offset)
        return r->stop;
    out->time_ms = le_u32(r->data + r->offset);
    out->length = le_u32(r->data + r->offset + 4);
    out->data = r->data + r->offset + DEMO_RECORD_HEADER;
    r->offset += DEMO_RECORD_HEADER + out->length;
    return DEMO_OK;
}

void demo_rewind(DemoReader* r) { r->offset = r->records_start; }

void demo_close(DemoReader* r) {
    free(r->data);
    *r = DemoReader{};
}

// ===========================================================================
// [SECTION] Playback
// ===========================================================================
void demo_player_start(DemoPlayer* p, DemoReader* reader) {
    *p = DemoPlayer{};
    // The heap pointer must have one owner: emptying the source keeps a demo_close on it from
    // freeing the player's data.
    p->reader = *reader;
    *reader = DemoReader{};
}

// Hands out every packet up to the player's time.
static void demo_player_catch_up(DemoPlayer* p, DemoDispatch dispatch) {
    for (;;) {
        // A packet that is read but not yet due stays in next between calls, with the reader's
        // offset already past it.
        if (!p->has_next) {
            if (demo_next(&p->reader, &p->next) != DEMO_OK) {
                p->finished = true;
                return;
            }
            p->has_next = true;
        }
        // Half a millisecond of slack: the time is kept in seconds, the records in ms.
        if (p->next.time_ms > p->time * 1000.0 + 0.5)
            return;
        p->has_next = false;
        dispatch(p->next.data, (int)p->next.length);
    }
}

void demo_player_step(DemoPlayer* p, double dt, DemoDispatch dispatch) {
    // Time stops at the last record's time, which is enough to hand that record out. At speed 2 a
    // dt of 0.016 adds 0.032 s.
    if (!p->paused && dt > 0.0)
        p->time = std::min(p->time + dt * p->speed, demo_player_length(p));
    demo_player_catch_up(p, dispatch);
}

void demo_player_seek(DemoPlayer* p, double target, DemoDispatch dispatch, void (*restart)()) {
    target = std::clamp(target, 0.0, demo_player_length(p));
    // Packets cannot be undone, so going back from 60 s to 20 s hands out everything from 0 to 20
    // s again. A target equal to the current time needs no restart.
    if (target < p->time) {
        if (restart)
            restart();
        demo_rewind(&p->reader);
        // The held packet belongs to the old position and would otherwise be handed out ahead of
        // the first record.
        p->has_next = false;
        p->finished = false;
    }
    p->time = target;
    demo_player_catch_up(p, dispatch);
}

void demo_player_set_speed(DemoPlayer* p, float speed) {
    // clamp returns NaN unchanged, since comparisons with it are false, and the next step would
    // then turn the player's time into NaN.
    p->speed = std::isnan(speed) ? 1.0f : std::clamp(speed, DEMO_SPEED_MIN, DEMO_SPEED_MAX);
}

double demo_player_length(const DemoPlayer* p) { return p->reader.duration_ms / 1000.0; }

void demo_player_close(DemoPlayer* p) {
    demo_close(&p->reader);
    *p = DemoPlayer{};
}
