// test_support: small helpers several test programs share: reading back what the log wrote
// to a file, packets built with the packet writers, a player put straight into a slot, and
// a client connected to a scripted loopback server for a whole suite.
//
// Header-only, for the test programs, called from the test's thread. The log helpers change
// the log's file (log.h's lock); the connection helpers use the network module's one
// connection.
#pragma once

#include "game_state.h"
#include "log.h"
#include "network.h"
#include "packets.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Everything written to f so far; the file position ends at its end.
inline std::string test_read_all(FILE* f) {
    fflush(f);
    rewind(f);
    std::string s;
    char        buf[4096];
    size_t      n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        s.append(buf, n);
    return s;
}

// Captures log lines written while it lives, then gives the log back its previous file.
struct TestLogCapture {
    FILE* file = tmpfile();
    FILE* previous = log_get_file();
    TestLogCapture() { log_set_file(file); }
    ~TestLogCapture() {
        log_set_file(previous);
        fclose(file);
    }
    std::string text() { return test_read_all(file); }
};

using TestBytes = std::vector<uint8_t>;

// A whole packet (id in byte 0) from one of the packet writers.
template <class P>
TestBytes test_packet(int (*writer)(const P*, uint8_t*, int), const P& packet) {
    static uint8_t buffer[PACKET_MAX_WRITE];
    const int      n = writer(&packet, buffer, sizeof(buffer));
    EXPECT_GT(n, 0);
    return TestBytes(buffer, buffer + (n > 0 ? n : 0));
}

// A player already in the game (connected and alive) at a game position.
inline void test_add_player(uint8_t id, const char* name, uint8_t team, uint8_t weapon, Vec3f at) {
    Player* p = &players[id];
    snprintf(p->name, sizeof(p->name), "%s", name);
    p->connected = 1;
    p->alive = 1;
    p->team = team;
    p->weapon = weapon;
    p->position = at;
}

// Starts a scripted server on 127.0.0.1 that accepts both protocol versions (refusing any
// other with reason 3) and connects the network module's client to it, for a suite's
// SetUpTestSuite; connecting costs the server's probation second, so suites share one.
inline void test_connect_loopback(const NetworkHooks* hooks, TestServer** server) {
    ASSERT_TRUE(network_init(hooks));
    *server = test_server_start({PROTOCOL_VERSION_A, PROTOCOL_VERSION_B}, 3);
    ASSERT_NE(nullptr, *server);
    char address[64];
    test_server_address(*server, address, sizeof(address));
    ASSERT_TRUE(network_connect(address));
}

// Ends what test_connect_loopback started, for TearDownTestSuite.
inline void test_disconnect_loopback(TestServer** server) {
    network_disconnect();
    test_server_stop(*server);
    *server = nullptr;
}
