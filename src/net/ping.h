// ping: the server pinger thread — round-trip times of listed servers ("HELLO" answered
// by "HI") and discovery of servers on the local network ("HELLOLAN" broadcast once at
// start, answered with a JSON object).
//
// Threads: ping_start / ping_stop and ping_queue / ping_clear_queue are called from the
// main thread; the pinger thread owns its pending table. The request queue is a Channel
// (its own mutex). Results go to the result function, which for ping_result takes
// serverlist.mutex. The ping socket is written by both threads and read by the pinger.
#pragma once

#include <cstddef>
#include <cstdint>

struct ServerEntry;

struct PingRequest {
    uint32_t host;            // IPv4 address, network byte order
    uint16_t port;            // UDP port
    char     identifier[64];  // finds the entry when the reply comes
    float    sent;            // clock of the last "HELLO"
    int32_t  tries;           // retries made so far
};

// Called by the pinger with a discovered server (identifier null) or a measured ping (entry null).
using PingResultFunction = void (*)(const ServerEntry* entry, float seconds, const char* identifier);

struct PingOptions {
    uint32_t discovery_host = 0xFFFFFFFFu;  // network byte order; tests use loopback
    uint16_t discovery_port_first = 32882;
    uint16_t discovery_port_last = 32891;
    float    retry_interval = 2.0f;         // seconds without an answer before a retry
    int32_t  retries = 3;
    float    discovery_window = 8.0f;       // seconds to keep listening before idling
    float (*clock)() = nullptr;             // seconds; the program passes window_time
};

// Creates the two sockets (ping: non-blocking; discovery: non-blocking, broadcast) and
// starts the thread, which sends the discovery datagrams at once. Returns false when a
// socket cannot be created. The thread runs until exit; it is never joined.
bool ping_start(const PingOptions* options);

// Ends the thread and closes the sockets (used by tests; the program never stops it).
void ping_stop();

// Seconds on the pinger's clock.
float ping_now();

// Queues a request for the pinger and sends its first "HELLO" from the ping socket.
// Does nothing when the pinger is not running.
void ping_queue(const PingRequest* request);

// Empties the request queue and wakes the pinger.
void ping_clear_queue();

// The function results are reported to; ping_result unless changed.
void ping_set_result_function(PingResultFunction fn);

// At most this many servers found on the local network are listed.
constexpr size_t PING_LAN_ROWS_MAX = 256;

// Stores a result under serverlist.mutex: a discovered entry is appended, or updates the
// row found earlier at the same address and port (its ping stays), and is dropped when
// PING_LAN_ROWS_MAX rows are listed; otherwise the first entry with this identifier gets
// ping = seconds x 1000 rounded up. Then restores the default order (not after a repeat
// that leaves the order as it was).
void ping_result(const ServerEntry* entry, float seconds, const char* identifier);

// True when a reply of length bytes completes a ping: its first min(length, 3) bytes
// equal "HI" followed by a zero byte.
bool ping_reply_matches(const char* data, int length);
