// test_support: small helpers several test programs share: reading back what the log wrote
// to a file, packets built with the packet writers, a player put straight into a slot, a
// client connected to a scripted loopback server for a whole suite, a count of the state
// data received, a UDP socket on loopback, and a real HTTP server on loopback serving a
// directory.
//
// Header-only, for the test programs, called from the test's thread. The log helpers change
// the log's file (log.h's lock); the connection helpers use the network module's one
// connection.
#pragma once

#include "base/clock.h"
#include "base/setting_table.h"
#include "base/settings.h"
#include "game/camera.h"
#include "game/game_state.h"
#include "game/grenade.h"
#include "game/handlers.h"
#include "game/hud_keys.h"
#include "game/particle.h"
#include "game/session.h"
#include "game/tracer.h"
#include "base/log.h"
#include "net/map_transfer.h"
#include "net/network.h"
#include "net/packets.h"
#include "world/map.h"
#include "practice.h"
#include "test_clock.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Standard Base64 with padding, for documents that carry images.
inline std::string test_base64(const std::vector<unsigned char>& data) {
    static const char* A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        uint32_t v = (uint32_t)data[i] << 16;
        if (i + 1 < data.size())
            v |= (uint32_t)data[i + 1] << 8;
        if (i + 2 < data.size())
            v |= data[i + 2];
        out += A[(v >> 18) & 63];
        out += A[(v >> 12) & 63];
        out += i + 1 < data.size() ? A[(v >> 6) & 63] : '=';
        out += i + 2 < data.size() ? A[v & 63] : '=';
    }
    return out;
}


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
// A scratch directory of its own for the running test, removed with everything in it
// (made writable again first: a test may take the write permission away).
// A UDP socket bound to 127.0.0.1 on a free port (written to *port) whose receives give up
// after timeout_us microseconds.
inline int test_udp_socket(int* port, long timeout_us) {
    const int   fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr*)&a, sizeof(a));
    socklen_t length = sizeof(a);
    getsockname(fd, (sockaddr*)&a, &length);
    *port = ntohs(a.sin_port);
    timeval tv{timeout_us / 1000000, timeout_us % 1000000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
}

struct TestTempDir {
    std::filesystem::path path;
    explicit TestTempDir(const char* prefix) {
        path = std::filesystem::temp_directory_path() /
               (prefix + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TestTempDir() {
        std::error_code ignored;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(path, ignored);
    }
    void write(const std::string& rel, const std::string& text) const {
        std::filesystem::create_directories((path / rel).parent_path());
        std::ofstream(path / rel, std::ios::binary) << text;
    }
};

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

// The empty map and the effect lists (particles, tracers, grenades) as the start-up makes them.
inline void test_world_init() {
    map_init();
    particle_init();
    tracer_init();
    grenade_init();
}

// The game of a test that drives it by commands, with no server: the world's modules and
// the damage table, the test's clock at game time now, the default settings and a fresh
// session.
inline void test_game_start(float now) {
    test_world_init();
    map_falling_init();
    clock_set_source(test_clock);
    test_now = now;
    config_defaults(&settings);
    session_reset(SESSION_PROCESS);
}

// A solid block at game cell (x, y, z), in the colour voxel_map_set takes.
inline void test_solid(int x, int y, int z, uint32_t color = 0x336699) {
    const MapCell c = map_cell_from_game(x, y, z);
    std::unique_lock<std::shared_mutex> lock(map_lock);
    voxel_map_set(&map_current, c.x, c.y, c.z, color);
}

// A ground of one layer at game y 8 around (100, 100): a player at y 10 stands on it.
inline void test_ground() {
    for (int x = 80; x < 140; x++)
        for (int z = 80; z < 120; z++)
            test_solid(x, 8, z);
}

// The local player in the game in first person at game (100.5, 10, 100.5), on team 1 with
// the gun of this weapon in hand, looking east (+x) and level, and long since its last
// change of tool, so that the tools can be used at once.
inline void test_local_gunner(uint8_t weapon) {
    Player& me = players[local_player_id];
    me.connected = me.alive = 1;
    me.team = TEAM_1;
    me.weapon = weapon;
    me.tool = TOOL_GUN;
    me.position = me.eye = {100.5f, 10.0f, 100.5f};
    me.facing = me.facing_smooth = {1, 0, 0};
    camera.mode = CAMERA_FIRST_PERSON;
    camera_set_angles(1.5707964f, 1.5707964f);
    me.tool_switch_time = me.gun_ready_time = clock_now() - 10.0f;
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

// test_connect_loopback with the program's upload of the local slot, and the local player
// joined: its packets leave as in a game.
inline void test_join_loopback(TestServer** server) {
    static const NetworkHooks hooks = {nullptr, nullptr, handlers_local_player};
    ASSERT_NO_FATAL_FAILURE(test_connect_loopback(&hooks, server));
    network_set_joined(true);
}

// State-data packets the client has received since the test started counting. The program's
// own handler (map_transfer_on_state_data) still takes each packet: the count is taken after
// it, at the packet table, so a test installs the program's wiring as it is and only counts.
inline int test_state_data_count = 0;
inline void test_count_state_data() {
    network_set_handler(PACKET_STATE_DATA, [](const uint8_t* payload, int length) {
        map_transfer_on_state_data(payload, length);
        test_state_data_count++;
    });
}

// Ends what test_connect_loopback started, for TearDownTestSuite.
inline void test_disconnect_loopback(TestServer** server) {
    network_disconnect();
    test_server_stop(*server);
    *server = nullptr;
}

// Every packet the scripted server receives until none comes for timeout seconds, the
// client's network stepped meanwhile.
inline std::vector<TestBytes> test_server_drain(TestServer* server, double timeout = 0.3) {
    std::vector<TestBytes> all;
    TestBytes              p;
    while (test_server_next_packet(server, &p, timeout, [] { return network_update(); }))
        all.push_back(p);
    return all;
}

// The packets of all whose id is id, in their order.
inline std::vector<TestBytes> test_packets_with_id(const std::vector<TestBytes>& all, uint8_t id) {
    std::vector<TestBytes> out;
    for (const TestBytes& b : all)
        if (!b.empty() && b[0] == id)
            out.push_back(b);
    return out;
}

// python3 -m http.server on 127.0.0.1 with an ephemeral port, serving a directory; port
// stays 0 when it did not start. Stopped when it goes out of scope.
struct TestHttpServer {
    pid_t pid = -1;
    int   port = 0;
    TestHttpServer() = default;
    explicit TestHttpServer(const std::filesystem::path& dir) { start(dir); }
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;
    ~TestHttpServer() { stop(); }

    void start(const std::filesystem::path& dir) {
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::string d = dir.string();
        const char* argv[] = {"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                              "--directory", d.c_str(), nullptr};
        if (posix_spawnp(&pid, "python3", &fa, nullptr, (char**)argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        // "Serving HTTP on 127.0.0.1 port 12345 (http://127.0.0.1:12345/) ..."
        std::string line;
        char        c;
        // Read the whole line: the server writes its line feed separately and would die of a
        // broken pipe if the pipe closed before it.
        while (pid > 0 && line.find('\n') == std::string::npos && read(out[0], &c, 1) == 1)
            line += c;
        close(out[0]);
        size_t at = line.find(" port ");
        if (at != std::string::npos)
            port = atoi(line.c_str() + at + 6);
    }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};

// The practice server on a thread of the test, on a free port of 127.0.0.1 (seed 3, or the
// configuration given, whose port is replaced by 0), from construction to destruction. port
// is 0 until it listens; failed is set when it could not start.
struct TestPracticeServer {
    std::atomic<bool>     stop{false};
    std::atomic<uint16_t> port{0};
    std::atomic<bool>     failed{false};
    std::thread           thread;
    TestPracticeServer() : TestPracticeServer(test_practice_config()) {}
    explicit TestPracticeServer(PracticeConfig config) {
        config.port = 0;
        thread = std::thread([this, config] {
            if (!practice_start(&config)) {
                failed = true;
                return;
            }
            port = practice_port();
            while (!stop.load())
                practice_step(10);
            practice_stop();
        });
    }
    ~TestPracticeServer() {
        stop = true;
        thread.join();
    }
    static PracticeConfig test_practice_config() {
        PracticeConfig config;
        config.seed = 3;
        return config;
    }
};
