// test_server: the scripted ENet server used by the network tests.
#include "test_server.h"
#include "test_wait.h"

#include <enet/enet.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace {

// One order from the test's thread to the server thread: with disconnect set only data counts,
// otherwise only packet does.
struct Command {
    bool                 disconnect;
    uint32_t             data;
    std::vector<uint8_t> packet;
};

}  // namespace

// Shared by the test's thread and the server thread. host, port, accepted and refuse_reason are
// set before the thread starts and stay unchanged while it runs, so they are read without needing
// the mutex.
struct TestServer {
    ENetHost*                        host = nullptr;
    uint16_t                         port = 0;
    std::vector<uint32_t>            accepted;
    uint32_t                         refuse_reason = 0;
    // Declared above the mutex, yet written and read under it, since a test may add reasons while
    // the server runs.
    std::map<uint32_t, uint32_t>     refuse_reasons;  // by version, in place of refuse_reason
    std::thread                      thread;
    std::atomic<bool>                stop{false};
    std::mutex                       mutex;  // guards everything below
    std::deque<Command>              commands;
    std::deque<std::vector<uint8_t>> received;
    std::vector<uint32_t>            versions;
    ENetPeer*                        client = nullptr;  // touched by the server thread only
    // Mirrors client != nullptr for other threads, which must not look at client itself.
    bool                             has_client = false;
};

// Alternates between carrying out queued commands and handling ENet events until stop is set.
// After test_server_start, every ENet call on the host is made here, because an ENet host may not
// be used from two threads at once.
static void server_loop(TestServer* s) {
    while (!s->stop) {
        std::deque<Command> commands;
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            // Taking the whole queue at once keeps order and frees the mutex before the ENet
            // calls.
            commands.swap(s->commands);
        }
        for (const Command& c : commands) {
            // Commands that find no client are dropped, not kept for the next one.
            if (!s->client)
                continue;
            if (c.disconnect) {
                // client stays set until the DISCONNECT event comes, so has_client can still read
                // true for a while.
                enet_peer_disconnect(s->client, c.data);
            } else {
                ENetPacket* p = enet_packet_create(c.packet.data(), c.packet.size(),
                                                   ENET_PACKET_FLAG_RELIABLE);
                // ENet takes over the packet only when the send succeeds; after a failure it is
                // still ours to free.
                if (enet_peer_send(s->client, 0, p) < 0)
                    enet_packet_destroy(p);
            }
        }
        ENetEvent event;
        // Waits up to 2 ms for an event without holding the mutex. New commands and stop are
        // looked at once no event is left.
        while (enet_host_service(s->host, &event, 2) > 0) {
            std::lock_guard<std::mutex> lock(s->mutex);
            switch (event.type) {
            case ENET_EVENT_TYPE_CONNECT: {
                // Recorded before the check, so refused attempts are listed too.
                s->versions.push_back(event.data);
                bool ok = false;
                for (uint32_t v : s->accepted)
                    ok = ok || v == event.data;
                if (ok) {
                    // A client that went without a word (it reset its side) holds its
                    // peer until ENet gives up on it: let the new one have it, or a run of
                    // reconnects would use up the host's peers.
                    if (s->client && s->client != event.peer)
                        enet_peer_reset(s->client);
                    s->client = event.peer;
                    s->has_client = true;
                } else {
                    // A refused client often goes at once (it starts its next attempt from a
                    // new host) and never acknowledges: its peer is given up within half a
                    // second instead of ENet's usual half a minute.
                    enet_peer_timeout(event.peer, 0, 200, 500);
                    // With refuse_reason 3 and test_server_refuse(s, 5, 7), version 5 is turned
                    // away with 7 and any other unaccepted version with 3.
                    const auto own = s->refuse_reasons.find(event.data);
                    enet_peer_disconnect(event.peer, own != s->refuse_reasons.end() ? own->second : s->refuse_reason);
                }
                break;
            }
            case ENET_EVENT_TYPE_RECEIVE:
                // Packets from a peer that is not the current client are ignored, but every
                // received packet must be freed.
                if (event.peer == s->client)
                    s->received.emplace_back(event.packet->data,
                                             event.packet->data + event.packet->dataLength);
                enet_packet_destroy(event.packet);
                break;
            case ENET_EVENT_TYPE_DISCONNECT:
                // Refused peers end here as well, and must not clear the accepted client.
                if (event.peer == s->client) {
                    s->client = nullptr;
                    s->has_client = false;
                }
                break;
            default:
                break;
            }
        }
    }
}

TestServer* test_server_start(const std::vector<uint32_t>& accepted, uint32_t refuse_reason) {
    // ENet is initialised once per process, by the first server started, and a failure is
    // remembered for later calls.
    static bool enet_ready = enet_initialize() == 0;
    if (!enet_ready)
        return nullptr;
    ENetAddress address;
    enet_address_set_host(&address, "127.0.0.1");
    address.port = 0;  // any free port
    ENetHost* host = enet_host_create(&address, 64, 1, 0, 0);
    if (!host)
        return nullptr;
    // The connecting host needs the range coder too, or it cannot read compressed datagrams.
    enet_host_compress_with_range_coder(host);
    ENetAddress bound;
    // Port 0 let the system choose, so the real port has to be read back from the socket.
    if (enet_socket_get_address(host->socket, &bound) != 0) {
        enet_host_destroy(host);
        return nullptr;
    }
    TestServer* s = new TestServer;
    s->host = host;
    s->port = bound.port;
    s->accepted = accepted;
    s->refuse_reason = refuse_reason;
    // Started last, when every field the thread reads is in place.
    s->thread = std::thread(server_loop, s);
    return s;
}

void test_server_refuse(TestServer* s, uint32_t version, uint32_t reason) {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->refuse_reasons[version] = reason;
}

// Accepts null. The thread must be joined before the host it services is destroyed; commands still
// queued may never be carried out.
void test_server_stop(TestServer* s) {
    if (!s)
        return;
    s->stop = true;
    s->thread.join();
    enet_host_destroy(s->host);
    delete s;
}

uint16_t test_server_port(const TestServer* s) { return s->port; }

// The longest address, with port 65535, takes 22 bytes with its terminator; a smaller buffer gets
// it cut short.
void test_server_address(const TestServer* s, char* out, int size) {
    snprintf(out, (size_t)size, "zel://127.0.0.1:%u", (unsigned)s->port);
}

// Copies the bytes and returns at once, so the caller may reuse its buffer; the server thread
// sends them later.
void test_server_send(TestServer* s, const uint8_t* packet, int length) {
    // ENet's range coder cannot compress an empty packet (it crashes).
    if (length < 1) {
        fprintf(stderr, "test_server_send: empty packet not sent\n");
        return;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    s->commands.push_back({false, 0, std::vector<uint8_t>(packet, packet + length)});
}

void test_server_disconnect(TestServer* s, uint32_t data) {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->commands.push_back({true, data, {}});
}

std::vector<uint32_t> test_server_versions(TestServer* s) {
    std::lock_guard<std::mutex> lock(s->mutex);
    return s->versions;
}

bool test_server_has_client(TestServer* s) {
    std::lock_guard<std::mutex> lock(s->mutex);
    return s->has_client;
}

// Looks in the queue before checking the time, so a packet already there is returned even with a
// timeout of 0.
bool test_server_next_packet(TestServer* s, std::vector<uint8_t>* packet, double timeout_s,
                             bool (*pump)()) {
    const auto deadline = test_deadline(timeout_s);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            if (!s->received.empty()) {
                *packet = std::move(s->received.front());
                s->received.pop_front();
                return true;
            }
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Called with the mutex released, so the server thread can store packets meanwhile. pump
        // may be null and its result is ignored.
        if (pump)
            pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A packet still on its way, or not yet serviced by the thread, shows up after this call.
void test_server_clear(TestServer* s) {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->received.clear();
}
