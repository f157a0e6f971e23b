// The connection against a real ENet server on 127.0.0.1: version negotiation, the
// connection-level answers, dispatch of known and unknown ids, disconnect reasons, traffic
// samples and the rate-limited upload of the local player's state.
#include "net/network.h"

#include "base/clock.h"
#include "base/log.h"
#include "net/demo.h"
#include "net/packets.h"
#include "test_server.h"
#include "test_support.h"
#include "test_clock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

int   disconnect_calls = 0;
int   step_end_calls = 0;
LocalPlayerUpload hook_player = {};
bool  hook_player_ready = false;


bool  connected_in_hook = true;
// Seconds the hook spent leaving the way the browser's init does (network_disconnect).
double hook_leave_seconds = -1.0;

void on_disconnected() {
    disconnect_calls++;
    connected_in_hook = network_connected();
    const auto start = std::chrono::steady_clock::now();
    network_disconnect();
    hook_leave_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
void on_step_end() { step_end_calls++; }
bool local_player(LocalPlayerUpload* out) {
    *out = hook_player;
    return hook_player_ready;
}

bool pump() { return network_update(); }

Bytes received_by_77;
void on_packet_77(const uint8_t* payload, int length) { received_by_77.assign(payload, payload + length); }

class Network : public ::testing::Test {
protected:
    void SetUp() override {
        clock_set_source(test_clock_steady);
        static const NetworkHooks hooks = {on_disconnected, on_step_end, local_player};
        ASSERT_TRUE(network_init(&hooks));
        disconnect_calls = 0;
        hook_player_ready = false;
        centre_message = {};
    }
    void TearDown() override {
        network_disconnect();
        test_server_stop(server);
        clock_set_source(nullptr);
    }

    // Starts a server that takes both versions and connects to it.
    void connect(std::vector<uint32_t> accepted = {PROTOCOL_VERSION_A, PROTOCOL_VERSION_B}) {
        server = test_server_start(accepted, 3);
        ASSERT_NE(nullptr, server);
        char address[64];
        test_server_address(server, address, sizeof(address));
        ASSERT_TRUE(network_connect(address));
        ASSERT_TRUE(network_connected());
    }

    Bytes next(double timeout = 2.0) {
        Bytes p;
        EXPECT_TRUE(test_server_next_packet(server, &p, timeout, pump)) << "no packet arrived";
        return p;
    }

    void send(const Bytes& packet) { test_server_send(server, packet.data(), (int)packet.size()); }

    // Lets the server's packets arrive: a round trip through the handshake echo.
    void sync() {
        const Bytes marker = {PACKET_HANDSHAKE_CHALLENGE, 0xAB, 0xCD};
        send(marker);
        Bytes reply;
        for (;;) {
            reply = next();
            if (reply.empty() || reply == Bytes{PACKET_HANDSHAKE_REPLY, 0xAB, 0xCD})
                break;
        }
        ASSERT_EQ((Bytes{PACKET_HANDSHAKE_REPLY, 0xAB, 0xCD}), reply);
    }

    TestServer* server = nullptr;
};



// A UDP relay between the client and a test server that plays what a real network may
// do to an earlier session: when a client starts a new connection (an ENet header for
// no peer yet), every datagram the server sent before is delivered again, late, to the
// address it was meant for.
class ReplayRelay {
public:
    explicit ReplayRelay(uint16_t server_port) {
        server_.sin_family = AF_INET;
        server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server_.sin_port = htons(server_port);
        front_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in any = server_;
        any.sin_port = 0;
        socklen_t length = sizeof(any);
        if (front_ < 0 || bind(front_, (sockaddr*)&any, sizeof(any)) != 0 ||
            getsockname(front_, (sockaddr*)&any, &length) != 0)
            return;
        port_ = ntohs(any.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~ReplayRelay() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (auto& [client, socket] : upstream_)
            close(socket);
        if (front_ >= 0)
            close(front_);
    }
    uint16_t port() const { return port_; }
    int      replayed() const { return replayed_; }

private:
    struct Sent {
        sockaddr_in          to;
        std::vector<uint8_t> bytes;
    };

    static uint64_t key(const sockaddr_in& a) {
        return (uint64_t)a.sin_addr.s_addr << 16 | a.sin_port;
    }

    void run() {
        uint8_t buffer[4096];
        while (!stop_) {
            std::vector<pollfd> fds = {{front_, POLLIN, 0}};
            std::vector<sockaddr_in> clients = {{}};
            for (auto& [k, socket] : upstream_) {
                fds.push_back({socket, POLLIN, 0});
                clients.push_back(client_of_[k]);
            }
            if (poll(fds.data(), fds.size(), 2) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                sockaddr_in from = {};
                socklen_t   length = sizeof(from);
                const ssize_t n = recvfrom(front_, buffer, sizeof(buffer), 0, (sockaddr*)&from, &length);
                if (n >= 2)
                    from_client(from, buffer, (size_t)n);
            }
            for (size_t i = 1; i < fds.size(); i++) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                const ssize_t n = recv(fds[i].fd, buffer, sizeof(buffer), 0);
                if (n <= 0)
                    continue;
                sendto(front_, buffer, (size_t)n, 0, (const sockaddr*)&clients[i], sizeof(clients[i]));
                history_.push_back({clients[i], std::vector<uint8_t>(buffer, buffer + n)});
            }
        }
    }

    void from_client(const sockaddr_in& from, const uint8_t* data, size_t n) {
        const uint64_t k = key(from);
        if (!upstream_.count(k)) {
            const int s = socket(AF_INET, SOCK_DGRAM, 0);
            if (s < 0 || connect(s, (const sockaddr*)&server_, sizeof(server_)) != 0)
                return;
            upstream_[k] = s;
            client_of_[k] = from;
        }
        send(upstream_[k], data, n, 0);
        // The peer id field is 0xFFF in every datagram of a connection not yet made.
        const bool connecting = ((data[0] << 8 | data[1]) & 0x0FFF) == 0x0FFF;
        if (connecting && !history_.empty()) {
            for (const Sent& old : history_)
                sendto(front_, old.bytes.data(), old.bytes.size(), 0, (const sockaddr*)&old.to,
                       sizeof(old.to));
            replayed_ += (int)history_.size();
            history_.clear();
        }
    }

    sockaddr_in                     server_ = {};
    int                             front_ = -1;
    uint16_t                        port_ = 0;
    std::thread                     thread_;
    std::atomic<bool>               stop_{false};
    std::atomic<int>                replayed_{0};
    std::map<uint64_t, int>         upstream_;   // relay thread only
    std::map<uint64_t, sockaddr_in> client_of_;  // relay thread only
    std::vector<Sent>               history_;    // relay thread only
};
}  // namespace

TEST(NetworkAddress, ParsesDottedAndIntegerHostsAndPorts) {
    struct Case {
        const char* text;
        bool        ok;
        const char* host;
        uint16_t    port;
    };
    const std::string long_host = std::string(27, 'a') + ".com";  // 31 characters
    const std::string too_long = std::string(28, 'a') + ".com";   // 32 characters
    const std::string with_long = "zel://" + long_host;
    const std::string with_too_long = "zel://" + too_long + ":80";
    const Case cases[] = {
        {"zel://16777343", true, "127.0.0.1", 32887},       // first octet in the lowest byte
        {"zel://16777343:1234", true, "127.0.0.1", 1234},
        {"-zel://127.0.0.1:32890", true, "127.0.0.1", 32890},
        {"zel://example.org:80", true, "example.org", 80},  // passed through to the lookup
        {"zel://10.0.0.2", true, "10.0.0.2", 32887},
        {"zel://4294967295", true, "255.255.255.255", 32887},
        {"zel://4294967296", false, "", 0},                 // does not fit 32 bits
        {"zel://1.2.3.4:65536", false, "", 0},
        {"zel://1.2.3.4:", false, "", 0},
        {"127.0.0.1:32887", false, "", 0},                  // no scheme
        {with_long.c_str(), true, long_host.c_str(), 32887},
        {with_too_long.c_str(), false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char     host[NETWORK_HOST_SIZE] = "unchanged";
        uint16_t port = 7;
        ASSERT_EQ(c.ok, network_parse_address(c.text, host, &port));
        if (c.ok) {
            EXPECT_STREQ(c.host, host);
            EXPECT_EQ(c.port, port);
        } else {
            EXPECT_EQ(7, port);
        }
    }
}

TEST(NetworkAddress, DisconnectReasonTable) {
    for (uint32_t data = 0; data <= 25; data++) {
        const char* expected = "Unknown";
        switch (data) {
        case 1: expected = "Banned"; break;
        case 2: expected = "Connection limit"; break;
        case 3: expected = "Wrong protocol"; break;
        case 4: expected = "Server full"; break;
        case 5: expected = "Server shutdown"; break;
        case 10: expected = "Kicked"; break;
        case 20: expected = "Invalid name"; break;
        }
        EXPECT_STREQ(expected, network_disconnect_reason(data)) << data;
    }
    EXPECT_STREQ("Unknown", network_disconnect_reason(0xFFFFFFFFu));
}

TEST_F(Network, RefusedVersion3ThenAcceptedVersion4) {
    connect({PROTOCOL_VERSION_B});
    EXPECT_EQ((std::vector<uint32_t>{3, 4}), test_server_versions(server));
    // The refusal was reported like any disconnect before the second attempt.
    EXPECT_STREQ("Wrong protocol", centre_message.text);
    EXPECT_EQ(CENTRE_RED, centre_message.color);
    EXPECT_EQ(1, disconnect_calls);
    EXPECT_TRUE(test_server_has_client(server));

    network_disconnect();
    EXPECT_FALSE(network_connected());
    for (int i = 0; i < 500 && test_server_has_client(server); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(test_server_has_client(server));
}

// A refusal for any reason but the version ends the connect with that reason on the
// notice; a refused version is tried once more with the other one, and when that is
// refused too, the notice names the refusal that matters.
TEST_F(Network, OnlyARefusedVersionIsTriedAgainAndTheRealReasonStays) {
    using R = DisconnectReason;
    struct Case {
        const char*           name;
        uint32_t              refuse_3, refuse_4;
        std::vector<uint32_t> versions;
        const char*           notice;
    };
    const Case cases[] = {
        {"banned", (uint32_t)R::BANNED, (uint32_t)R::BANNED, {3}, "Banned"},
        {"full", (uint32_t)R::SERVER_FULL, (uint32_t)R::SERVER_FULL, {3}, "Server full"},
        {"bad name", (uint32_t)R::INVALID_NAME, (uint32_t)R::WRONG_PROTOCOL, {3}, "Invalid name"},
        {"kicked", (uint32_t)R::KICKED, (uint32_t)R::WRONG_PROTOCOL, {3}, "Kicked"},
        {"neither version", (uint32_t)R::WRONG_PROTOCOL, (uint32_t)R::WRONG_PROTOCOL, {3, 4}, "Wrong protocol"},
        {"version 4, then banned", (uint32_t)R::WRONG_PROTOCOL, (uint32_t)R::BANNED, {3, 4}, "Banned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        centre_message = {};
        server = test_server_start({}, c.refuse_3);
        ASSERT_NE(nullptr, server);
        test_server_refuse(server, PROTOCOL_VERSION_B, c.refuse_4);
        char address[64];
        test_server_address(server, address, sizeof(address));
        EXPECT_FALSE(network_connect(address));
        EXPECT_FALSE(network_connected());
        EXPECT_EQ(c.versions, test_server_versions(server));
        EXPECT_STREQ(c.notice, centre_message.text);
        EXPECT_GT(centre_message.duration, 5.0f) << "the reason is shown long enough to read";
        test_server_stop(server);
        server = nullptr;
    }
}

// The refusal of version 3 reaches the client a second time while it already tries
// version 4, as it does when the server missed the acknowledgement and sends it again.
TEST_F(Network, ALateCopyOfTheRefusalDoesNotEndTheNextAttempt) {
    server = test_server_start({PROTOCOL_VERSION_B}, 3);
    ASSERT_NE(nullptr, server);
    ReplayRelay relay(test_server_port(server));
    ASSERT_NE(0, relay.port());
    char address[64];
    snprintf(address, sizeof(address), "zel://127.0.0.1:%u", (unsigned)relay.port());

    ASSERT_TRUE(network_connect(address));
    EXPECT_GT(relay.replayed(), 0) << "nothing of the refused session was delivered again";
    EXPECT_EQ((std::vector<uint32_t>{3, 4}), test_server_versions(server));
    EXPECT_STREQ("Wrong protocol", centre_message.text);
    EXPECT_TRUE(network_connected());
    EXPECT_TRUE(test_server_has_client(server));
    network_disconnect();  // while the relay still carries the goodbye
}

// The connect is stepped by network_update: it returns at once, and the server's first
// game packet ends the probation, while the connection-level packets before it do not
// decide anything. A server that refuses version 3 is tried again with version 4, and one
// that never answers fails with "No response", each without blocking the caller.
TEST_F(Network, TheConnectIsSteppedAndEndsAtTheFirstGamePacket) {
    struct Case {
        const char*           name;
        std::vector<uint32_t> accepted;  // empty: no server listens
        ConnectOutcome        outcome;
        std::vector<uint32_t> versions;
        const char*           notice;
    };
    const Case cases[] = {
        {"version 3", {PROTOCOL_VERSION_A, PROTOCOL_VERSION_B}, CONNECT_SUCCEEDED, {3}, ""},
        {"only version 4", {PROTOCOL_VERSION_B}, CONNECT_SUCCEEDED, {3, 4}, "Wrong protocol"},
        {"nobody", {}, CONNECT_FAILED, {}, "No response"},
    };
    network_set_handler(77, on_packet_77);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        centre_message = {};
        char address[64] = "zel://127.0.0.1:9";  // the discard port: nothing answers
        if (!c.accepted.empty()) {
            server = test_server_start(c.accepted, 3);
            ASSERT_NE(nullptr, server);
            test_server_address(server, address, sizeof(address));
        }
        ASSERT_TRUE(network_connect_begin(address));
        EXPECT_TRUE(network_connecting());
        EXPECT_EQ(CONNECT_PENDING, network_connect_poll());

        // Connection-level packets first, then a game packet once the server has a client.
        bool           sent = false;
        ConnectOutcome outcome = CONNECT_PENDING;
        received_by_77.clear();
        for (int i = 0; i < 20000 && outcome == CONNECT_PENDING; i++) {
            if (server && !sent && test_server_has_client(server) &&
                test_server_versions(server).size() == c.versions.size()) {
                send({PACKET_HANDSHAKE_CHALLENGE, 1});
                send({77, 4, 2});
                sent = true;
            }
            network_update();
            outcome = network_connect_poll();
            if (outcome == CONNECT_PENDING)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(c.outcome, outcome);
        EXPECT_FALSE(network_connecting());
        EXPECT_EQ(CONNECT_NONE, network_connect_poll()) << "the outcome is reported once";
        EXPECT_EQ(c.outcome == CONNECT_SUCCEEDED, network_connected());
        EXPECT_STREQ(c.notice, centre_message.text);
        if (server) {
            EXPECT_EQ(c.versions, test_server_versions(server));
            // The game packet that ended the probation was dispatched like any other.
            for (int i = 0; i < 5000 && received_by_77.empty(); i++) {
                network_update();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ((Bytes{4, 2}), received_by_77);
        }
        network_disconnect();
        test_server_stop(server);
        server = nullptr;
    }
    network_set_handler(77, nullptr);
}

// Leaving while the connect waits for an answer gives it up: nothing is reported later.
TEST_F(Network, ADisconnectGivesUpAConnectInProgress) {
    ASSERT_TRUE(network_connect_begin("zel://127.0.0.1:9"));
    network_update();
    network_disconnect();
    EXPECT_FALSE(network_connecting());
    EXPECT_EQ(CONNECT_NONE, network_connect_poll());
    network_update();
    EXPECT_FALSE(network_connected());
    EXPECT_EQ(CONNECT_NONE, network_connect_poll());
}

// The connect request leaves with network_connect_begin itself: a server hears of the
// client while the caller draws its first frame, not only once the loop next steps the
// network. A bare UDP socket stands in for the server, so nothing but the request can reach it.
TEST_F(Network, TheConnectRequestLeavesAtOnce) {
    const int   listener = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in bound = {};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(bound);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(0, bind(listener, (sockaddr*)&bound, sizeof(bound)));
    ASSERT_EQ(0, getsockname(listener, (sockaddr*)&bound, &length));
    char address[64];
    snprintf(address, sizeof(address), "zel://127.0.0.1:%u", (unsigned)ntohs(bound.sin_port));

    ASSERT_TRUE(network_connect_begin(address));
    pollfd  wait_for = {listener, POLLIN, 0};
    uint8_t datagram[1500];
    ssize_t received = -1;
    if (poll(&wait_for, 1, 10000) == 1)
        received = recv(listener, datagram, sizeof(datagram), 0);
    close(listener);
    ASSERT_GT(received, 2) << "no datagram reached the server before the network was stepped";
    // An ENet header for a peer not yet connected: the request to connect.
    EXPECT_EQ(0x0FFF, (datagram[0] << 8 | datagram[1]) & 0x0FFF);
}

// A frame cap's wait takes the server's packets as they come, dispatched like any other;
// with nothing connected there is nothing to wait for.
TEST_F(Network, AFrameCapsWaitDispatchesWhatArrives) {
    EXPECT_FALSE(network_wait(0.5)) << "no connection";
    network_set_handler(77, on_packet_77);
    connect();
    received_by_77.clear();
    send({77, 9, 1});
    for (int i = 0; i < 2000 && received_by_77.empty(); i++)
        ASSERT_TRUE(network_wait(0.01));
    EXPECT_EQ((Bytes{9, 1}), received_by_77);
    EXPECT_TRUE(network_connected());
    network_set_handler(77, nullptr);
}

TEST_F(Network, Version3IsTriedFirst) {
    connect();
    EXPECT_EQ((std::vector<uint32_t>{3}), test_server_versions(server));
    EXPECT_EQ(0, disconnect_calls);
}

TEST_F(Network, AnswersChallengeVersionQueryAndExtensionList) {
    connect();
    send({PACKET_HANDSHAKE_CHALLENGE, 1, 0, 2, 0xFF});
    EXPECT_EQ((Bytes{PACKET_HANDSHAKE_REPLY, 1, 0, 2, 0xFF}), next());
    send({PACKET_HANDSHAKE_CHALLENGE});
    EXPECT_EQ((Bytes{PACKET_HANDSHAKE_REPLY}), next());

    send({PACKET_VERSION_QUERY});
    const Bytes version = next();
    ASSERT_GE(version.size(), 5u);
    EXPECT_EQ((Bytes{PACKET_VERSION_INFO, 0x54, 0, 1, 5}), Bytes(version.begin(), version.begin() + 5));
    const std::string system(version.begin() + 5, version.end());
    EXPECT_EQ(0u, system.rfind("Tolvane (Linux) ", 0)) << system;
    EXPECT_EQ(16u + 7u, system.size()) << system;

    TestLogCapture log;
    send({PACKET_EXTENSION_INFO, 2, 0x00, 1, 0xC0, 3});
    EXPECT_EQ((Bytes{PACKET_EXTENSION_INFO, 4, 0x00, 1, 0xC0, 1, 0xC1, 1, 0xC2, 1}), next());
    const std::string lines = log.text();
    EXPECT_NE(std::string::npos, lines.find("Server supports the following extensions:"));
    EXPECT_NE(std::string::npos, lines.find("Extension 0xC0 of version 3"));
    EXPECT_NE(std::string::npos, lines.find("(which is packetless)"));

    // A list that promises more pairs than it holds is not answered: the next packet the
    // server sees is the answer to the following query.
    send({PACKET_EXTENSION_INFO, 3, 0x00, 1, 0xC0, 1});
    send({PACKET_VERSION_QUERY});
    EXPECT_EQ(PACKET_VERSION_INFO, next()[0]);

    send({PACKET_EXTENSION_INFO, 0});
    EXPECT_EQ(PACKET_EXTENSION_INFO, next()[0]);
    EXPECT_NE(std::string::npos, log.text().find("Server does not support extensions"));
}

// One packet's extension list is logged whole and in order under its heading, however
// long; a server repeating the packet is held back by the flood limit heading and list
// together, never a list without its heading or cut short.
TEST_F(Network, AnExtensionListIsLoggedWholeUnderItsHeading) {
    connect();
    Bytes list = {PACKET_EXTENSION_INFO, 40};
    for (int i = 0; i < 40; i++) {
        list.push_back((uint8_t)(0xC0 + i));
        list.push_back((uint8_t)(i + 1));
    }
    TestLogCapture log;
    for (int repeat = 0; repeat < 8; repeat++) {
        send(list);
        EXPECT_EQ(PACKET_EXTENSION_INFO, next()[0]);
    }
    const std::string text = log.text();
    auto count = [&](const std::string& needle) {
        size_t n = 0;
        for (size_t at = 0; (at = text.find(needle, at)) != std::string::npos; at += needle.size())
            n++;
        return n;
    };
    const size_t headings = count("Server supports the following extensions:");
    EXPECT_EQ(headings, (size_t)LOG_REPEAT_PER_SECOND) << "the repeats beyond the limit are held back";
    EXPECT_EQ(count("of version"), headings * 40) << text;
    EXPECT_EQ(count("(which is packetless)"), headings * 40);
    // In order, each list right after its heading.
    size_t at = 0;
    for (size_t h = 0; h < headings; h++) {
        at = text.find("Server supports the following extensions:", at);
        ASSERT_NE(at, std::string::npos);
        for (int i = 0; i < 40; i++) {
            char line[64];
            snprintf(line, sizeof(line), "Extension 0x%02X of version %i\n", 0xC0 + i, i + 1);
            const size_t next_at = text.find(line, at);
            ASSERT_NE(next_at, std::string::npos) << line;
            EXPECT_GT(text.find("Server supports", at + 1), next_at) << "no heading within the list";
            at = next_at;
        }
    }
}

TEST_F(Network, UnknownIdsAreLoggedAndDroppedAndRegisteredHandlersGetThePayload) {
    connect();
    network_set_handler(77, on_packet_77);
    TestLogCapture log;
    send({29, 1, 2});
    send({200});
    // An empty packet has no id at all. (ENet's range coder cannot send one, so it is
    // handed to the dispatch directly.)
    network_dispatch(nullptr, 0);
    send({PACKET_SHORT_PLAYER_DATA, 9, 9});
    send({77, 5, 6, 7});
    sync();
    EXPECT_TRUE(network_connected());
    const std::string lines = log.text();
    EXPECT_NE(std::string::npos, lines.find("Invalid packet id 29, length: 2")) << lines;
    EXPECT_NE(std::string::npos, lines.find("Invalid packet id 200, length: 0")) << lines;
    EXPECT_NE(std::string::npos, lines.find("Unexpected ShortPlayerDataPacket")) << lines;
    EXPECT_EQ((Bytes{5, 6, 7}), received_by_77);
    network_set_handler(77, nullptr);
    send({77, 1});
    sync();
    EXPECT_NE(std::string::npos, log.text().find("Invalid packet id 77, length: 1"));
}

TEST_F(Network, ServerDisconnectReportsTheReason) {
    struct Case {
        uint32_t    data;
        const char* custom;
        const char* expected;
    };
    const Case cases[] = {
        {10, nullptr, "Kicked"},
        {21, nullptr, "Unknown"},
        {10, "Server restarting soon", "Server restartin"},  // first 16 characters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        connect();
        if (c.custom)
            network_set_custom_reason(c.custom);
        const int calls = disconnect_calls;
        test_server_disconnect(server, c.data);
        bool dropped = false;
        for (int i = 0; i < 2000 && !dropped; i++) {
            dropped = !network_update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(dropped);
        EXPECT_FALSE(network_connected());
        EXPECT_FALSE(network_joined());
        EXPECT_STREQ(c.expected, centre_message.text);
        EXPECT_EQ(CENTRE_RED, centre_message.color);
        EXPECT_EQ(10.0f, centre_message.duration);
        EXPECT_EQ(calls + 1, disconnect_calls);
        test_server_stop(server);
        server = nullptr;
    }
}

// The hook opens the server browser, whose init disconnects when connected: the
// connection must be over by then, or it waits seconds for a peer that is already gone.
TEST_F(Network, TheBrowserOpenedByADisconnectFindsTheConnectionOver) {
    connect();
    connected_in_hook = true;
    hook_leave_seconds = -1.0;
    test_server_disconnect(server, 5);
    bool dropped = false;
    for (int i = 0; i < 2000 && !dropped; i++) {
        dropped = !network_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(dropped);
    EXPECT_FALSE(connected_in_hook);
    EXPECT_GE(hook_leave_seconds, 0.0);
    EXPECT_LT(hook_leave_seconds, 0.5);
    EXPECT_STREQ("Server shutdown", centre_message.text);
}

TEST_F(Network, TrafficSamplesCountBytesAndShiftEverySecond) {
    connect();
    sync();
    // Start a fresh sample now, so that no shift happens while this test counts.
    test_clock_ahead += 1.0;
    network_update();
    const TrafficSample* t = network_traffic();
    const int out_before = t[0].bytes_out;
    const int in_before = t[0].bytes_in;
    const uint8_t payload[9] = {};
    network_send(99, payload, 9);
    EXPECT_EQ(out_before + 10, t[0].bytes_out);
    send({PACKET_HANDSHAKE_CHALLENGE, 1, 2, 3, 4, 5});
    EXPECT_EQ(99, next()[0]);
    EXPECT_EQ(PACKET_HANDSHAKE_REPLY, next()[0]);
    EXPECT_EQ(in_before + 6, t[0].bytes_in);
    const TrafficSample current = t[0];

    test_clock_ahead += 1.5;
    network_update();
    EXPECT_EQ(current.bytes_out, t[1].bytes_out);
    EXPECT_EQ(current.bytes_in, t[1].bytes_in);
    EXPECT_EQ(0, t[0].bytes_out);
    EXPECT_EQ(0, t[0].bytes_in);
    EXPECT_EQ(network_round_trip_ms(), t[0].ping);
    step_end_calls = 0;
    network_update();
    EXPECT_EQ(1, step_end_calls);
}

// A replay dispatches without a connection, so its sample is never renewed: more than
// 2 GiB of packets in one session fill the count to its top and no further.
TEST_F(Network, ReceivedBytesOfALongReplayStopAtTheTop) {
    ASSERT_FALSE(network_connected());
    const Bytes packet(1 << 20, 29);  // an id without a handler
    log_set_threshold(LOG_FATAL);     // 2,049 "Invalid packet id" lines
    for (int i = 0; i < 2049; i++)
        network_dispatch(packet.data(), (int)packet.size());
    log_set_threshold(LOG_INFO);
    EXPECT_EQ(INT32_MAX, network_traffic()[0].bytes_in);
}

// The demos folder is bounded: full, a new game is not recorded (no old demo is removed);
// nearly full, the recording stops at the room that is left.
TEST_F(Network, DemosStayWithinTheirFoldersBound) {
    TestTempDir dir("tolvane_demo_bound_");
    const std::filesystem::path old = dir.path / "old.demo";
    std::ofstream(old) << "x";
    std::filesystem::resize_file(old, DEMO_FOLDER_MAX);  // sparse: no disk taken
    network_record_demos(dir.path.c_str(), "bounded");
    {
        TestLogCapture log;
        connect();
        EXPECT_NE(log.text().find("this game is not recorded"), std::string::npos) << log.text();
    }
    network_disconnect();
    auto demos = [&] {
        std::vector<std::filesystem::path> out;
        for (const auto& e : std::filesystem::directory_iterator(dir.path))
            out.push_back(e.path());
        return out;
    };
    EXPECT_EQ(demos(), std::vector<std::filesystem::path>{old});

    std::filesystem::resize_file(old, DEMO_FOLDER_MAX - 200);
    {
        TestLogCapture log;
        test_server_stop(server);
        connect();
        send(Bytes(300, PACKET_CHAT));
        sync();
        network_disconnect();
        EXPECT_NE(log.text().find("The demo reached its bound of 200 bytes"), std::string::npos) << log.text();
    }
    network_record_demos(nullptr, nullptr);
    ASSERT_EQ(demos().size(), 2u);
    EXPECT_LE(demo_folder_bytes(dir.path.c_str()), DEMO_FOLDER_MAX);
}

TEST_F(Network, UploadIsRateLimited) {
    connect();
    test_server_clear(server);
    auto player = [](uint8_t team, uint8_t alive, uint8_t keys, uint8_t buttons, uint8_t tool,
                     Vec3f position, Vec3f facing) {
        return LocalPlayerUpload{3, team, alive, keys, buttons, tool, position, facing};
    };
    auto turned = [](float degrees) {
        const float a = degrees * 3.14159265f / 180.0f;
        return Vec3f{cosf(a), 0.0f, sinf(a)};
    };
    const Vec3f origin = {0, 0, 0};
    struct Step {
        LocalPlayerUpload player;
        float             now;
    };
    const Step steps[] = {
        {player(255, 1, 1, 0, 0, origin, turned(0)), 0.5f},  // spectator: nothing
        {player(0, 0, 1, 0, 0, origin, turned(0)), 0.5f},    // dead: nothing
        {player(0, 1, 1, 1, 2, origin, turned(0)), 0.5f},    // keys, buttons, tool, facing
        {player(0, 1, 0x81, 3, 2, origin, turned(0.3f)), 0.6f},  // sprint holds buttons back
        {player(0, 1, 0x01, 3, 2, origin, turned(0.3f)), 0.7f},  // released: buttons go
        {player(0, 1, 0x01, 3, 2, {0.05f, 0, 0.05f}, turned(0.3f)), 1.5f},  // moved too little
        {player(0, 1, 0x01, 3, 2, {10, 33, 20}, turned(1.0f)), 1.6f},       // position, facing
        {player(0, 1, 0x01, 3, 2, {12, 33, 20}, turned(2.0f)), 1.605f},     // both too soon
    };
    for (const Step& s : steps)
        network_upload(&s.player, s.now);
    network_send(99, nullptr, 0);  // marks the end

    std::vector<Bytes> got;
    for (Bytes p = next(); !p.empty() && p[0] != 99; p = next())
        got.push_back(p);

    auto orientation = [](Vec3f facing) {
        uint8_t b[16];
        const PacketOrientation o = {facing};
        return Bytes(b, b + write_PacketOrientation(&o, b, sizeof(b)));
    };
    Bytes position(13);
    const float wire[3] = {10, 20, 30};
    position[0] = PACKET_POSITION;
    memcpy(&position[1], wire, 12);
    const std::vector<Bytes> expected = {
        {PACKET_INPUT_KEYS, 3, 1}, {PACKET_WEAPON_BUTTONS, 3, 1}, {PACKET_TOOL_CHANGE, 3, 2},
        {PACKET_BLOCK_COLOR, 3, 0, 0, 0}, orientation(turned(0)),
        {PACKET_INPUT_KEYS, 3, 0x81},
        {PACKET_INPUT_KEYS, 3, 1}, {PACKET_WEAPON_BUTTONS, 3, 3},
        position, orientation(turned(1.0f)),
    };
    EXPECT_EQ(expected, got);

    // Through network_update: only while joined, with the hook's record.
    hook_player = player(0, 1, 0x04, 3, 2, {10, 33, 20}, turned(1.0f));
    hook_player_ready = true;
    network_set_joined(false);
    network_update();
    network_set_joined(true);
    network_update();
    network_send(99, nullptr, 0);
    EXPECT_EQ((Bytes{PACKET_INPUT_KEYS, 3, 0x04}), next());
    EXPECT_EQ((Bytes{PACKET_BLOCK_COLOR, 3, 0, 0, 0}), next()) << "a spawn forgets the colour sent";
    EXPECT_EQ(99, next()[0]);
}

// The block colour is told after each spawn and after each change, and an action packet
// finds the server told of the trigger first: the upload and the action path share one
// record of what was sent, so a press the upload has not sent yet goes with the action,
// and a press it sent is not sent again.
TEST_F(Network, TheServerIsToldTheTriggerAndColourBeforeActions) {
    connect();
    test_server_clear(server);
    // What the server got up to a marker packet, the rate-limited facing left out.
    auto until_marker = [&] {
        network_send(99, nullptr, 0);
        std::vector<Bytes> got;
        for (Bytes p = next(); !p.empty() && p[0] != 99; p = next())
            if (p[0] != PACKET_ORIENTATION)
                got.push_back(p);
        return got;
    };
    hook_player = LocalPlayerUpload{3, 0, 1, 0, 0, 0, {}, {1, 0, 0}, {111, 111, 111}};
    hook_player_ready = true;
    network_set_joined(true);
    struct Step {
        const char* what;
        uint8_t     buttons;
        Rgb8        color;
        bool        frame;  // a whole network_update (else network_upload_now, as before a hit)
        Bytes       expected;
    };
    const Step steps[] = {
        {"spawned: the colour", 0, {111, 111, 111}, true, {PACKET_BLOCK_COLOR, 3, 111, 111, 111}},
        {"press before a hit", 1, {111, 111, 111}, false, {PACKET_WEAPON_BUTTONS, 3, 1}},
        {"no second press", 1, {111, 111, 111}, true, {}},
        {"release by the upload", 0, {111, 111, 111}, true, {PACKET_WEAPON_BUTTONS, 3, 0}},
        {"press again before a hit", 1, {111, 111, 111}, false, {PACKET_WEAPON_BUTTONS, 3, 1}},
        {"a new colour", 1, {10, 20, 30}, true, {PACKET_BLOCK_COLOR, 3, 30, 20, 10}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        hook_player.buttons = s.buttons;
        hook_player.block_color = s.color;
        if (s.frame)
            network_update();
        else
            network_upload_now();
        const std::vector<Bytes> got = until_marker();
        EXPECT_EQ(s.expected.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{s.expected}, got);
    }
    // Sending a colour by hand is remembered as well; the key asks for it even unchanged.
    network_send_block_color(3, {10, 20, 30}, false);
    network_send_block_color(3, {10, 20, 30}, true);
    network_update();
    EXPECT_EQ((std::vector<Bytes>{{PACKET_BLOCK_COLOR, 3, 30, 20, 10}}), until_marker());
}
