// demo: games kept in files. The recorder writes every packet the server sends, with its
// arrival time; the reader hands them back in order, and the player at the times they
// arrived, so that a replay sees exactly what the client saw, map transfer included. A map
// the client loaded from its cache instead of receiving it is written as if it had been
// sent (demo_record_map), so that every demo holds its maps.
//
// File layout, little-endian:
//   header   "TOLVDEMO", u16 format version (DEMO_FORMAT_VERSION), u8 protocol version,
//            u8 0, i64 start time (seconds since 1970, UTC), u8 address length and the
//            address, u8 server name length and the name (no terminating zeros)
//   records  until the end of the file: u32 milliseconds since the start, u32 length
//            (1 .. DEMO_PACKET_MAX), then the packet as received (id byte first)
// A file cut short, or one whose record is damaged (a length out of range, a time that
// runs backwards), ends at its last whole record; the reader says where it stopped.
//
// Threads: demo_record_* run on the main thread and take the recorder's mutex briefly;
// the recorder's own writer thread writes what was fed at least once a second, so a crash
// loses at most the last second. DemoReader and DemoPlayer belong to their caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t DEMO_FORMAT_VERSION = 1;
constexpr uint32_t DEMO_PACKET_MAX = 1u << 20;  // no game packet comes near it
constexpr int      DEMO_TEXT_SIZE = 64;         // address and server name, zero included
constexpr uint64_t DEMO_FILE_MAX = 1ull << 30;  // the recorder stops there
// What the demos of one folder may take together: a recording starts only with room left
// below it, and stops where it would pass it (network_record_demos). Nothing is deleted.
constexpr uint64_t DEMO_FOLDER_MAX = 2ull << 30;

struct DemoHeader {
    uint8_t protocol_version = 0;
    int64_t start_time = 0;               // seconds since 1970, UTC
    char    address[DEMO_TEXT_SIZE] = {};  // as the player named the server
    char    server_name[DEMO_TEXT_SIZE] = {};
};

// ---------------------------------------------------------------------------
// Recording (one recording at a time; per connection)
// ---------------------------------------------------------------------------
// Creates the file and starts the writer thread; times count from now (clock_seconds). The
// recording stops, with a WARN line, before the file would pass limit bytes (at most
// DEMO_FILE_MAX). False, with a WARN line, when the file cannot be created or a recording
// runs already.
bool demo_record_start(const char* path, const DemoHeader* header, uint64_t limit = DEMO_FILE_MAX);
// Appends one received packet (id byte first). Nothing when no recording runs; an empty or
// oversized packet is skipped. Never waits for the disk.
void demo_record_packet(const uint8_t* packet, int length);
// The same for a packet as the server sent it, leaving out a map flood: the map chunks
// past MAP_TRANSFER_LIMIT bytes since the last map start, which the client drops unread.
// The chunk that crosses the bound is kept, so that a replay drops the same.
void demo_record_received(const uint8_t* packet, int length);
// The map the client took from its cache at a map start, recorded as if the server had
// sent it: zlib-compressed VXL data in map chunk records, right after the map start, so
// that the demo plays on a machine without that cache file; the chunks the server still
// sends of that map (before it hears that the client has it) are left out until the next
// map start. Nothing when no recording runs.
// Compresses on the calling thread (a few tens of milliseconds for a whole map).
void demo_record_map(const uint8_t* vxl, size_t length);
// The bytes of the demos ("*.demo" files) in folder.
uint64_t demo_folder_bytes(const char* folder);
// Writes what is left, stops the writer and closes the file. Nothing when none runs.
void demo_record_stop();
bool demo_recording();

// Writes "<year>-<month>-<day>_<hour>-<minute>-<second> <name>.demo" into out: the local
// time of when and the server name with every byte that is not a letter, digit, space, '-',
// '_' or '.' replaced by '_', leading dots and spaces dropped, at most 40 bytes of it.
void demo_file_name(char* out, size_t size, int64_t when, const char* server_name);

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------
enum DemoStatus {
    DEMO_OK = 0,   // a record was read
    DEMO_END = 1,  // the records ended where the file ends
    DEMO_CUT = 2,  // the records end early: a short or damaged record at stop_offset
};

struct DemoPacket {
    uint32_t       time_ms;
    const uint8_t* data;  // points into the reader's copy of the file
    uint32_t       length;
};

struct DemoReader {
    uint8_t*   data = nullptr;  // the whole file (heap, owned)
    size_t     size = 0;
    size_t     records_start = 0;
    size_t     offset = 0;       // of the next record
    size_t     stop_offset = 0;  // where the whole records end
    DemoStatus stop = DEMO_END;  // how they end
    uint32_t   duration_ms = 0;  // time of the last whole record
    uint32_t   records = 0;      // whole records
    DemoHeader header;
};

// Reads a demo file, checks its header and finds where its whole records end. False, with
// the reason in error, for a file that cannot be read or has no valid header.
bool demo_open(DemoReader* reader, const char* path, char* error, size_t error_size);
// The same over bytes in memory (copied).
bool demo_open_memory(DemoReader* reader, const uint8_t* data, size_t size, char* error, size_t error_size);
// The next record, DEMO_END after the last one of a whole file, DEMO_CUT after the last
// whole one of a damaged file.
DemoStatus demo_next(DemoReader* reader, DemoPacket* out);
// Back to the first record.
void demo_rewind(DemoReader* reader);
void demo_close(DemoReader* reader);

// ---------------------------------------------------------------------------
// Playback at the recorded times
// ---------------------------------------------------------------------------
constexpr float DEMO_SPEED_MIN = 0.25f;
constexpr float DEMO_SPEED_MAX = 8.0f;

struct DemoPlayer {
    DemoReader reader;
    double     time = 0.0;  // seconds of the recording played so far
    float      speed = 1.0f;
    bool       paused = false;
    bool       finished = false;  // every whole record has been handed out
    DemoPacket next = {};
    bool       has_next = false;
};

// Hands out one packet (id byte first); the bytes live as long as the player's reader.
typedef void (*DemoDispatch)(const uint8_t* packet, int length);

// Takes the reader over (the player closes it).
void demo_player_start(DemoPlayer* player, DemoReader* reader);
// Advances the recording by dt seconds of real time (times speed; nothing while paused)
// and hands out every packet whose time has come, in file order.
void demo_player_step(DemoPlayer* player, double dt, DemoDispatch dispatch);
// Moves to target seconds. Forward: hands out everything up to it at once. Back: calls
// restart (which must return the program to the state before the first packet), rewinds
// and runs from the start to the target at once.
void demo_player_seek(DemoPlayer* player, double target, DemoDispatch dispatch, void (*restart)());
// Clamps to DEMO_SPEED_MIN .. DEMO_SPEED_MAX.
void demo_player_set_speed(DemoPlayer* player, float speed);
double demo_player_length(const DemoPlayer* player);
void demo_player_close(DemoPlayer* player);
