// ping: see ping.h.
#include "net/ping.h"

#include "base/clock.h"
#include "base/list.h"
#include "base/log.h"

#include <enet/enet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

// Measures round trips to servers and finds servers on the local network, using one background
// thread. The main thread puts requests in a channel and sends their first HELLO itself; the
// thread moves them into its pending table, matches replies by the sender's address and port,
// resends after a timeout and gives up after a set number of tries. Results leave through a
// replaceable function whose default updates the server list under that list's mutex. ping_start
// has to run before requests can be queued, and ping_stop joins the thread before it frees the
// state both threads use.
static const char HELLO[] = "HELLO";       // sent without its terminator
static const char HELLO_LAN[] = "HELLOLAN";
static const int  DATAGRAM_MAX = 512;

// ---------------------------------------------------------------------------
// State (per run: made by ping_start, lives until exit; ping_stop exists for tests).
// Allocated rather than static so that a thread still running at exit never meets a
// destroyed queue.
// ---------------------------------------------------------------------------
struct PingState {
    PingOptions          options;
    ENetSocket           ping_socket = ENET_SOCKET_NULL;
    ENetSocket           discovery_socket = ENET_SOCKET_NULL;
    Channel<PingRequest> queue;
    std::atomic<bool>    stop{false};
    std::atomic<bool>    discover{false};  // ping_discover asks for a discovery round
    std::atomic<bool>    finished{false};  // the thread's last act
    std::thread          thread;
};

// How long ping_stop waits for the thread. A round takes a millisecond or so; a thread that
// takes longer is held up in its report, by a lock that the stopping thread itself may hold
// (a fatal exit in the middle of drawing the list): waiting for it would never end.
constexpr auto PING_STOP_WAIT = std::chrono::seconds(1);
static PingState* ping_state = nullptr;

static void ping_report(const PingState* s, const PingReport& report) {
    if (s->options.report)
        s->options.report(&report);
}

// Compares only the bytes received, up to three: "H", "HI" and "HI" with a zero byte and more
// after it all match, while "HO" does not. A negative length fails; zero would match, but
// ping_read_replies leaves its loop on zero before it gets here.
bool ping_reply_matches(const char* data, int length) {
    static const char HI[3] = {'H', 'I', 0};
    int n = std::min(length, 3);
    return n >= 0 && memcmp(data, HI, (size_t)n) == 0;
}

static void ping_send(ENetSocket socket, uint32_t host, uint16_t port, const char* data, size_t length) {
    ENetAddress address{};
    address.host = host;
    address.port = port;
    ENetBuffer buffer{};
    buffer.data = (void*)data;
    buffer.dataLength = length;
    enet_socket_send(socket, &address, &buffer, 1);
}

// ===========================================================================
// [SECTION] The thread
// ===========================================================================
using PendingTable = HashTable<uint64_t, PingRequest>;

// The host fills the low 32 bits and the port the 16 above them: host 0x0100007F with port 32882
// (0x8072) gives 0x80720100007F. Servers that share a host but not a port therefore get different
// keys.
static uint64_t ping_key(uint32_t host, uint16_t port) {
    return (uint64_t)host | ((uint64_t)port << 32);
}

static void ping_add_pending(PendingTable& pending, const PingRequest& r) {
    if (r.port == 0)
        return;  // the wake-up sent by ping_stop or ping_discover
    hashtable_insert(pending, ping_key(r.host, r.port), r);
}

static void ping_read_replies(PingState* s, PendingTable& pending) {
    char data[DATAGRAM_MAX];
    for (;;) {
        ENetAddress from{};
        ENetBuffer buffer{data, sizeof(data)};
        int length = enet_socket_receive(s->ping_socket, &from, &buffer, 1);
        if (length <= 0)
            break;
        uint64_t key = ping_key(from.host, from.port);
        PingRequest* r = hashtable_lookup(pending, key);
        if (!r)
            continue;
        if (ping_reply_matches(data, length)) {
            PingReport report;
            report.identifier = r->identifier;
            report.seconds = clock_now() - r->sent;
            ping_report(s, report);
            hashtable_remove(pending, key);
        } else {
            r->tries++;
        }
    }
}

static void ping_retry(PingState* s, PendingTable& pending) {
    float now = clock_now();
    std::vector<uint64_t> dropped;
    hashtable_for_each(pending, [&](const uint64_t& key, PingRequest& r) {
        if (now - r.sent <= s->options.retry_interval)
            return;
        if (r.tries < s->options.retries) {
            ping_send(s->ping_socket, r.host, r.port, HELLO, sizeof(HELLO) - 1);
            r.tries++;
            r.sent = now;
            log_warn("Ping timeout on %s, retrying", r.identifier);
        } else {
            dropped.push_back(key);
        }
    });
    for (uint64_t key : dropped)
        hashtable_remove(pending, key);  // an empty table shrinks itself
}

static void ping_read_discovery(PingState* s, float t0) {
    char data[DATAGRAM_MAX];
    ENetAddress from{};
    ENetBuffer buffer{data, sizeof(data)};
    int length = enet_socket_receive(s->discovery_socket, &from, &buffer, 1);
    if (length <= 0)
        return;
    PingReport report;
    report.seconds = clock_now() - t0;
    report.data = data;
    report.length = (size_t)length;
    report.host = from.host;
    report.port = from.port;
    ping_report(s, report);
}

// Sends "HELLOLAN" to every discovery port; returns the moment, from which the replies are
// timed and the discovery window runs.
static float ping_send_discovery(const PingState* s) {
    for (uint32_t port = s->options.discovery_port_first; port <= s->options.discovery_port_last; port++)
        ping_send(s->discovery_socket, s->options.discovery_host, (uint16_t)port, HELLO_LAN,
                  sizeof(HELLO_LAN) - 1);
    return clock_now();
}

static void ping_thread(PingState* s) {
    float t0 = ping_send_discovery(s);

    PendingTable pending;
    hashtable_create(pending, 64);
    pending.hash = hash_bytes;
    pending.equal = bytes_key_equal;

    while (!s->stop.load()) {
        if (s->discover.exchange(false))
            t0 = ping_send_discovery(s);
        PingRequest r;
        for (uint32_t n = channel_size(s->queue); n > 0 && channel_try_take(s->queue, &r); n--)
            ping_add_pending(pending, r);
        if (pending.count == 0 && clock_now() - t0 >= s->options.discovery_window) {
            channel_await(s->queue, &r);
            if (s->stop.load())
                break;
            ping_add_pending(pending, r);
        }
        ping_read_replies(s, pending);
        ping_retry(s, pending);
        ping_read_discovery(s, t0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    hashtable_clear(pending);
    s->finished.store(true);
}

// ===========================================================================
// [SECTION] Control (main thread)
// ===========================================================================
static ENetSocket ping_open_socket(bool broadcast) {
    ENetSocket s = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    if (s == ENET_SOCKET_NULL)
        return s;
    // The pinger reads both sockets in turn, and one that blocked would stall the other and the
    // retries. A socket that cannot be given its options is closed, so the caller sees either a
    // usable one or ENET_SOCKET_NULL.
    if (enet_socket_set_option(s, ENET_SOCKOPT_NONBLOCK, 1) != 0 ||
        (broadcast && enet_socket_set_option(s, ENET_SOCKOPT_BROADCAST, 1) != 0)) {
        enet_socket_destroy(s);
        return ENET_SOCKET_NULL;
    }
    return s;
}

bool ping_start(const PingOptions* options) {
    // A second call while running succeeds but ignores its options.
    if (ping_state)
        return true;
    if (enet_initialize() != 0)
        return false;
    PingState* s = new PingState();
    if (options)
        s->options = *options;
    s->ping_socket = ping_open_socket(false);
    s->discovery_socket = ping_open_socket(true);
    if (s->ping_socket == ENET_SOCKET_NULL || s->discovery_socket == ENET_SOCKET_NULL) {
        if (s->ping_socket != ENET_SOCKET_NULL)
            enet_socket_destroy(s->ping_socket);
        if (s->discovery_socket != ENET_SOCKET_NULL)
            enet_socket_destroy(s->discovery_socket);
        delete s;
        log_error("Could not create the pinger's sockets");
        return false;
    }
    channel_create(s->queue, 64);
    // Set before the thread starts, because the thread calls ping_now, which looks here for the
    // clock from the options.
    ping_state = s;
    s->thread = std::thread(ping_thread, s);
    return true;
}

void ping_stop() {
    PingState* s = ping_state;
    if (!s)
        return;
    ping_state = nullptr;
    s->stop.store(true);
    channel_put(s->queue, PingRequest{});  // wakes a thread waiting for work
    const auto deadline = std::chrono::steady_clock::now() + PING_STOP_WAIT;
    while (!s->finished.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!s->finished.load()) {
        // Left to end with the process, with its state and sockets, which it may still use.
        log_warn("The server pinger did not stop within a second; left running");
        s->thread.detach();
        return;
    }
    s->thread.join();
    enet_socket_destroy(s->ping_socket);
    enet_socket_destroy(s->discovery_socket);
    delete s;
}

// Port 0 is refused because the thread takes it for the wake-up. The request is queued before
// HELLO goes out, so it is already in the channel when an answer can arrive. The caller fills in
// sent; it is not set here.
void ping_queue(const PingRequest* request) {
    PingState* s = ping_state;
    if (!s || request->port == 0)
        return;
    channel_put(s->queue, *request);
    ping_send(s->ping_socket, request->host, request->port, HELLO, sizeof(HELLO) - 1);
}

void ping_discover() {
    PingState* s = ping_state;
    if (!s)
        return;
    s->discover.store(true);
    channel_put(s->queue, PingRequest{});  // wakes a thread waiting for work; port 0 is no request
}

// Discards only what is still in the channel. Requests the thread has already moved to its pending
// table are still retried and reported.
void ping_clear_queue() {
    PingState* s = ping_state;
    if (!s)
        return;
    PingRequest r;
    while (channel_try_take(s->queue, &r)) {
    }
    // channel_try_take signals the queue, which is the wake-up.
}
