// ping: the server pinger thread — round-trip times of listed servers ("HELLO" answered
// by "HI") and discovery of servers on the local network ("HELLOLAN" sent at start and
// again at each ping_discover, answered with a JSON object).
//
// Threads: ping_start / ping_stop and ping_queue / ping_clear_queue are called from the
// main thread; the pinger thread owns its pending table. The request queue is a Channel
// (its own mutex). Results go to the report function of the options, called on the
// pinger's thread (the server list's takes its mutex). The ping socket is written by both
// threads and read by the pinger. Knows nothing of the server list it feeds.
#pragma once

#include <cstddef>
#include <cstdint>

struct PingRequest {
    uint32_t host;            // IPv4 address, network byte order
    uint16_t port;            // UDP port
    char     identifier[64];  // finds the entry when the reply comes
    float    sent;            // clock_now of the last "HELLO"
    int32_t  tries;           // retries made so far
};

// What the pinger heard: a measured ping (identifier set) or a reply to the LAN discovery
// (identifier null; the datagram and its sender). The pointers live for the call only.
struct PingReport {
    const char* identifier = nullptr;  // the request's identifier; null for a LAN reply
    float       seconds = 0.0f;        // the round trip, or the time since the discovery broadcast
    const char* data = nullptr;        // the LAN reply's bytes
    size_t      length = 0;
    uint32_t    host = 0;              // its sender, network byte order
    uint16_t    port = 0;
};

// Called on the pinger's thread with each result.
using PingReportFunction = void (*)(const PingReport* report);

struct PingOptions {
    uint32_t discovery_host = 0x0100007Fu;  // network byte order: 127.0.0.1 unless told otherwise
    uint16_t discovery_port_first = 32882;
    uint16_t discovery_port_last = 32891;
    float    retry_interval = 2.0f;         // seconds without an answer before a retry
    int32_t  retries = 3;
    float    discovery_window = 8.0f;       // seconds to keep listening after a discovery round
    PingReportFunction report = nullptr;    // where results go; null: they are dropped
};

// Creates the two sockets (ping: non-blocking; discovery: non-blocking, broadcast) and
// starts the thread, which sends the discovery datagrams at once. Returns false when a
// socket cannot be created. The thread runs until ping_stop (the shutdown handler).
bool ping_start(const PingOptions* options);

// Ends the thread and closes the sockets (the program's shutdown, and tests). Waits for the
// thread a second at most: one held up longer (its report waiting for a lock that the
// caller holds, as on a fatal exit from under the server list's mutex) is left running
// with its sockets, to end with the process, and a WARN line says so.
void ping_stop();

// Queues a request for the pinger and sends its first "HELLO" from the ping socket.
// Does nothing when the pinger is not running.
void ping_queue(const PingRequest* request);

// Sends the discovery datagrams again (on the pinger's thread, at once) and listens for
// the replies for another discovery window: servers started since the last round appear.
// Does nothing when the pinger is not running.
void ping_discover();

// Empties the request queue and wakes the pinger.
void ping_clear_queue();

// True when a reply of length bytes completes a ping: its first min(length, 3) bytes
// equal "HI" followed by a zero byte.
bool ping_reply_matches(const char* data, int length);
