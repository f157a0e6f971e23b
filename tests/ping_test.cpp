// The pinger thread against real UDP sockets on 127.0.0.1: pings, retries, LAN discovery.
#include "base/log.h"
#include "net/ping.h"
#include "net/serverlist.h"
#include "test_support.h"
#include "test_wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int udp_socket(int* port) { return test_udp_socket(port, 10000); }

// A game server stand-in: counts "HELLO"s and answers each with reply (nothing when empty).
// With imposter set, a second socket sends "HI" to the pinger instead.
struct Responder {
    int               fd = -1, other_fd = -1, port = 0, other_port = 0;
    std::string       reply;
    bool              imposter = false;
    std::atomic<int>  hellos{0};
    std::atomic<bool> stop{false};
    std::thread       thread;
    explicit Responder(std::string r, bool imp = false) : reply(std::move(r)), imposter(imp) {
        fd = udp_socket(&port);
        other_fd = udp_socket(&other_port);
        thread = std::thread([this] {
            char buf[64];
            while (!stop) {
                sockaddr_in from{};
                socklen_t fl = sizeof(from);
                ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, (sockaddr*)&from, &fl);
                if (n != 5 || memcmp(buf, "HELLO", 5) != 0)
                    continue;
                hellos++;
                if (imposter)
                    sendto(other_fd, "HI", 2, 0, (sockaddr*)&from, fl);
                else if (!reply.empty())
                    sendto(fd, reply.data(), reply.size(), 0, (sockaddr*)&from, fl);
            }
        });
    }
    ~Responder() {
        stop = true;
        thread.join();
        close(fd);
        close(other_fd);
    }
};

ServerEntry listed(const char* name, const std::string& identifier, int players) {
    ServerEntry e{};
    snprintf(e.name, sizeof(e.name), "%s", name);
    snprintf(e.identifier, sizeof(e.identifier), "%s", identifier.c_str());
    snprintf(e.country, sizeof(e.country), "US");
    e.players_current = players;
    e.players_max = 32;
    e.ping = -1;
    return e;
}

int ping_of(const char* name) {
    std::lock_guard<std::mutex> lock(serverlist.mutex);
    for (const ServerEntry& e : serverlist.entries)
        if (!strcmp(e.name, name))
            return e.ping;
    return -2;
}

class Pinger : public ::testing::Test {
  protected:
    int   lan_fd = -1, lan_port = 0;
    FILE* log_file = nullptr;

    void SetUp() override {
        lan_fd = udp_socket(&lan_port);
        {
            std::lock_guard<std::mutex> lock(serverlist.mutex);
            serverlist.entries.clear();
        }
        log_file = tmpfile();
        log_set_file(log_file);
        PingOptions o;
        o.discovery_host = htonl(INADDR_LOOPBACK);
        o.discovery_port_first = o.discovery_port_last = (uint16_t)lan_port;
        // Short enough for quick tests, long enough that a reply on a busy machine still
        // comes before the retry.
        o.retry_interval = 0.1f * (float)test_time_scale();
        o.discovery_window = 0.2f * (float)test_time_scale();
        o.report = serverlist_ping_report;
        ASSERT_TRUE(ping_start(&o));
    }
    void TearDown() override {
        ping_stop();
        log_set_file(nullptr);
        fclose(log_file);
        close(lan_fd);
    }
    void install(std::vector<ServerEntry> v) { serverlist_install(&v); }
    // Waits for the pinger's discovery datagram on lan_fd; from receives its sender.
    bool receive_hellolan(sockaddr_in* from, socklen_t* from_length) {
        char    buf[64];
        ssize_t n = -1;
        for (int i = 0; i < (int)(300 * test_time_scale()) && n < 0; i++)  // 10 ms each (the socket's time-out)
            n = recvfrom(lan_fd, buf, sizeof(buf), 0, (sockaddr*)from, from_length);
        return std::string(buf, n > 0 ? (size_t)n : 0) == "HELLOLAN";
    }
    int count_in_log(const std::string& needle) {
        const std::string text = test_read_all(log_file);
        int count = 0;
        for (size_t at = 0; (at = text.find(needle, at)) != std::string::npos; at += needle.size())
            count++;
        return count;
    }
};

}  // namespace

TEST(PingReply, Matches) {
    struct Case {
        std::string data;
        bool        ok;
    } cases[] = {
        {"HI", true}, {std::string("HI\0", 3), true}, {std::string("HI\0abc", 6), true},
        {"HIX", false}, {"HX", false}, {"hi", false}, {"H", true}, {"HELLO", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ping_reply_matches(c.data.data(), (int)c.data.size()), c.ok) << c.data;
}

TEST_F(Pinger, HiCompletesBothAddressForms) {
    Responder dotted("HI"), numeric(std::string("HI\0extra", 8));
    install({listed("dotted", "zel://127.0.0.1:" + std::to_string(dotted.port), 1),
             listed("numeric", "zel://16777343:" + std::to_string(numeric.port), 2)});
    ASSERT_TRUE(wait_for(5.0, [] { return ping_of("dotted") >= 0 && ping_of("numeric") >= 0; }, 2));
    EXPECT_LT(ping_of("dotted"), 1000);
    EXPECT_EQ(dotted.hellos.load(), 1);
    EXPECT_EQ(numeric.hellos.load(), 1);
    EXPECT_EQ(count_in_log("retrying"), 0);
}

TEST_F(Pinger, HixOnlyCountsAsATry) {
    Responder server("HIX");
    std::string id = "zel://127.0.0.1:" + std::to_string(server.port);
    install({listed("hix", id, 1)});
    // First HELLO answered HIX (try 1), one retry answered HIX (try 3 with the retry), dropped.
    ASSERT_TRUE(wait_for(5.0, [&] { return server.hellos.load() >= 2; }, 2));
    std::this_thread::sleep_for(std::chrono::duration<double>(test_seconds(0.4)));  // no third
    EXPECT_EQ(server.hellos.load(), 2);
    EXPECT_EQ(count_in_log("Ping timeout on " + id + ", retrying"), 1);
    EXPECT_EQ(ping_of("hix"), -1);
}

TEST_F(Pinger, SilentServerGetsThreeRetriesThenStaysUnmeasured) {
    Responder server("", true);  // only an imposter answers, from another port
    std::string id = "zel://127.0.0.1:" + std::to_string(server.port);
    install({listed("silent", id, 1)});
    ASSERT_TRUE(wait_for(5.0, [&] { return server.hellos.load() >= 4; }, 2));
    std::this_thread::sleep_for(std::chrono::duration<double>(test_seconds(0.4)));  // no fifth
    EXPECT_EQ(server.hellos.load(), 4);
    EXPECT_EQ(count_in_log("Ping timeout on " + id + ", retrying"), 3);
    EXPECT_EQ(ping_of("silent"), -1);
}

TEST_F(Pinger, LanReplyBecomesEntryListedFirst) {
    install({listed("busy", "zel://127.0.0.1:9", 30)});
    sockaddr_in from{};
    socklen_t fl = sizeof(from);
    ASSERT_TRUE(receive_hellolan(&from, &fl));

    sendto(lan_fd, "not json", 8, 0, (sockaddr*)&from, fl);
    const char reply[] = "\xEF\xBB\xBF{\"name\":\"Basement\",\"players_current\":1,\"players_max\":8,"
                         "\"map\":\"island\",\"game_mode\":\"ctf\"}";
    sendto(lan_fd, reply, sizeof(reply) - 1, 0, (sockaddr*)&from, fl);

    std::string lan_id = "zel://16777343:" + std::to_string(lan_port);
    ASSERT_TRUE(wait_for(5.0, [] {
        std::lock_guard<std::mutex> lock(serverlist.mutex);
        return serverlist.entries.size() == 2;
    }, 2));
    {
        std::lock_guard<std::mutex> lock(serverlist.mutex);
        const ServerEntry& first = serverlist.entries[0];
        EXPECT_STREQ(first.country, "LAN");
        EXPECT_STREQ(first.name, "Basement");
        EXPECT_EQ(std::string(first.identifier), lan_id);
        EXPECT_GE(first.ping, 0);
        EXPECT_STREQ(serverlist.entries[1].name, "busy");
    }
    // A new list keeps the server found on the local network, still first.
    install({listed("other", "zel://127.0.0.1:9", 50), listed("busy", "zel://127.0.0.1:9", 30)});
    std::lock_guard<std::mutex> lock(serverlist.mutex);
    ASSERT_EQ(serverlist.entries.size(), 3u);
    EXPECT_STREQ(serverlist.entries[0].name, "Basement");
    EXPECT_STREQ(serverlist.entries[1].name, "other");
    EXPECT_EQ(serverlist.player_total, 80);
}

// Anyone on the network may answer the discovery, and as often as it likes: each address
// and port is one row, a repeat updates it, and the rows stop at the bound.
TEST_F(Pinger, LanRepliesAreOneRowPerAddressUpToTheBound) {
    // A pinger that listens for the whole test (the fixture's stops after 0.2 s).
    ping_stop();
    char buf[64];
    while (recv(lan_fd, buf, sizeof(buf), 0) >= 0) {
    }
    PingOptions o;
    o.discovery_host = htonl(INADDR_LOOPBACK);
    o.discovery_port_first = o.discovery_port_last = (uint16_t)lan_port;
    o.discovery_window = 600.0f;
    o.report = serverlist_ping_report;
    ASSERT_TRUE(ping_start(&o));
    sockaddr_in pinger{};
    socklen_t len = sizeof(pinger);
    ASSERT_TRUE(receive_hellolan(&pinger, &len));

    const size_t answerers = SERVERLIST_LAN_ROWS_MAX + 40;
    std::vector<int> fds(answerers), ports(answerers);
    for (size_t i = 0; i < answerers; i++)
        fds[i] = udp_socket(&ports[i]);
    auto answer = [&](size_t from, const std::string& name, int players) {
        const std::string reply =
            "{\"name\":\"" + name + "\",\"players_current\":" + std::to_string(players) + ",\"players_max\":32}";
        sendto(fds[from], reply.data(), reply.size(), 0, (sockaddr*)&pinger, len);
    };
    auto id_of = [&](size_t i) { return "zel://16777343:" + std::to_string(ports[i]); };
    // Replies are read in order, so once the repeat of the first answerer that follows a
    // reply shows, that reply has been handled too.
    auto row_of_first_shows = [&](int players) {
        return wait_for(5.0, [&] {
            std::lock_guard<std::mutex> lock(serverlist.mutex);
            for (const ServerEntry& e : serverlist.entries)
                if (id_of(0) == e.identifier && e.players_current == players)
                    return true;
            return false;
        }, 1);
    };
    answer(0, "first", 1);
    ASSERT_TRUE(row_of_first_shows(1));
    int first_ping = -2;
    {
        std::lock_guard<std::mutex> lock(serverlist.mutex);
        first_ping = serverlist.entries[0].ping;
    }
    for (size_t i = 1; i < answerers; i++) {
        answer(i, "lan " + std::to_string(i), 2);
        answer(0, "first again", 100 + (int)i);
        ASSERT_TRUE(row_of_first_shows(100 + (int)i)) << i;
    }
    for (int fd : fds)
        close(fd);

    std::lock_guard<std::mutex> lock(serverlist.mutex);
    ASSERT_EQ(serverlist.entries.size(), SERVERLIST_LAN_ROWS_MAX);
    std::vector<std::string> ids;
    for (const ServerEntry& e : serverlist.entries) {
        EXPECT_STREQ(e.country, "LAN");
        ids.push_back(e.identifier);
    }
    std::vector<std::string> expected;
    for (size_t i = 0; i < SERVERLIST_LAN_ROWS_MAX; i++)
        expected.push_back(id_of(i));  // the first to answer; the rest are dropped
    std::sort(ids.begin(), ids.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);
    // The repeats updated the one row of the first answerer, which the order puts first;
    // its ping is the one measured from the broadcast.
    const ServerEntry& first = serverlist.entries[0];
    EXPECT_EQ(id_of(0), first.identifier);
    EXPECT_STREQ(first.name, "first again");
    EXPECT_EQ(first.players_current, 100 + (int)answerers - 1);
    EXPECT_EQ(first.ping, first_ping);
}

TEST_F(Pinger, StopsWhileIdleWaitingForWork) {
    // Past the discovery window with nothing pending the thread blocks on its queue;
    // TearDown's ping_stop must still end it promptly.
    std::this_thread::sleep_for(std::chrono::duration<double>(test_seconds(0.3)));
    ping_clear_queue();
}

// The exit path never waits on a lock another thread needs: a fatal exit taken while the
// server list's mutex is held (the browser draws its rows under it) with a ping reply
// waiting must still end the process, though the pinger's report then waits on that mutex
// for ever. The child does what the program does: the shutdown handler stops the pinger.
TEST(PingerExit, AFatalExitUnderTheListLockEnds) {
    const pid_t child = fork();
    if (child == 0) {
        Responder server("HI");
        int       lan_port = 0;
        const int lan_fd = udp_socket(&lan_port);
        PingOptions o;
        o.discovery_host = htonl(INADDR_LOOPBACK);
        o.discovery_port_first = o.discovery_port_last = (uint16_t)lan_port;
        o.report = serverlist_ping_report;
        if (!ping_start(&o))
            _exit(3);
        atexit(ping_stop);
        PingRequest r{};
        r.host = htonl(INADDR_LOOPBACK);
        r.port = (uint16_t)server.port;
        snprintf(r.identifier, sizeof(r.identifier), "zel://127.0.0.1:%i", server.port);
        serverlist.mutex.lock();
        ping_queue(&r);
        while (server.hellos.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the reply reaches the pinger
        (void)lan_fd;
        log_fatal("probe: a fatal error while the server list is locked");
    }
    ASSERT_GT(child, 0);
    int        status = 0;
    const bool ended = wait_for_child(child, 10.0, &status);
    ASSERT_TRUE(ended) << "the exit hung";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
}
