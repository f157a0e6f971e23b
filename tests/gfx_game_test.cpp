// Whole-game runs: the real client program against the practice server, driven by real X
// input events (xdotool) sent to the client's own window on the test's display.
//
// Each test starts the practice server in this process on a free loopback port (on a
// thread of its own) and the client as a child process connected to it with
// -zel://127.0.0.1:<port>. What the player does is checked on the server's side (its player
// records and its map) and in the client's files (log, screenshots, saved maps).
#include "practice.h"

#include "coords.h"
#include "game_state.h"
#include "packets.h"

#include <enet/enet.h>

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Polls pred every 20 ms until it holds or seconds have passed.
bool wait_for(double seconds, const std::function<bool()>& pred) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (pred())
            return true;
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string run_output(const std::string& cmd) {
    std::string out;
    FILE*       p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char   buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// A second player that is a script: one ENet host that joins the other team with the map
// taken as cached and keeps every packet it receives.
struct ScriptedPlayer {
    using Packet = std::vector<uint8_t>;
    ENetHost*          host = nullptr;
    ENetPeer*          peer = nullptr;
    bool               connected = false;
    std::deque<Packet> inbox;
    uint8_t            id = 255;

    ScriptedPlayer() {
        host = enet_host_create(nullptr, 1, 1, 0, 0);
        enet_host_compress_with_range_coder(host);
    }
    ~ScriptedPlayer() {
        if (peer && connected) {
            enet_peer_disconnect(peer, 0);
            pump(50);
        }
        enet_host_destroy(host);
    }
    void pump(int ms) {
        ENetEvent e;
        for (int r = enet_host_service(host, &e, (enet_uint32)ms); r > 0; r = enet_host_service(host, &e, 0)) {
            if (e.type == ENET_EVENT_TYPE_CONNECT)
                connected = true;
            if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                inbox.emplace_back(e.packet->data, e.packet->data + e.packet->dataLength);
                enet_packet_destroy(e.packet);
            }
        }
    }
    void send(const uint8_t* packet, int length) {
        enet_peer_send(peer, 0, enet_packet_create(packet, (size_t)length, ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(host);
    }
    // Takes the first packet with this id that passes test (if any) out of the inbox.
    bool take(uint8_t packet_id, double seconds, Packet* out, const std::function<bool(const Packet&)>& test = nullptr) {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            for (auto it = inbox.begin(); it != inbox.end(); ++it)
                if ((*it)[0] == packet_id && (!test || test(*it))) {
                    if (out)
                        *out = *it;
                    inbox.erase(it);
                    return true;
                }
            if (Clock::now() >= until)
                return false;
            pump(5);
        }
    }
    bool join(uint16_t port) {
        ENetAddress address;
        enet_address_set_host(&address, "127.0.0.1");
        address.port = port;
        peer = enet_host_connect(host, &address, 1, 3);
        if (!wait_for(3, [&] { pump(5); return connected; }) || !take(PACKET_MAP_START, 3, nullptr))
            return false;
        uint8_t         buf[PACKET_MAX_WRITE];
        PacketMapCached cached = {1};
        send(buf, write_PacketMapCached(&cached, buf, sizeof(buf)));
        Packet          p;
        PacketStateData state;
        if (!take(PACKET_STATE_DATA, 5, &p) || !read_PacketStateData(p.data() + 1, (int)p.size() - 1, &state))
            return false;
        id = state.local_player_id;
        PacketPlayerInfo info = {};
        info.player_id = id;
        info.team = TEAM_2;
        info.weapon = WEAPON_RIFLE;
        info.tool = TOOL_GUN;
        info.color = {111, 111, 111};
        snprintf(info.name, sizeof(info.name), "Watcher");
        send(buf, write_PacketPlayerInfo(&info, buf, sizeof(buf)));
        return take(PACKET_PLAYER_SPAWN, 3, nullptr, [&](const Packet& q) { return q[1] == id; });
    }
    // The newest position of player in the world updates received within seconds.
    bool position_of(uint8_t player, double seconds, Vec3f* out) {
        Packet p;
        return take(PACKET_PLAYER_STATES, seconds, &p, [&](const Packet& q) {
            PacketPlayerStates s;
            if (!read_PacketPlayerStates(q.data() + 1, (int)q.size() - 1, &s))
                return false;
            for (int i = 0; i < s.count; i++)
                if (s.entries[i].player_id == player) {
                    const PlayerStateEntry& e = s.entries[i];
                    *out = coords_position_to_map(e.position.x, e.position.y, e.position.z);
                    return true;
                }
            return false;
        });
    }
};

class GameSession : public ::testing::Test {
  protected:
    fs::path          dir;
    pid_t             client = -1;
    std::string       window;  // X window id of the client, as xdotool prints it
    uint16_t          port = 0;
    std::thread       server;
    std::atomic<bool> stop{false};

    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("tolvane_game_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const char* d : {"kv6", "png", "wav", "fonts"})
            fs::create_directory_symlink(fs::path(TEST_RUN_DIR) / d, dir / d);
        // Tests never broadcast: LAN discovery goes to loopback.
        std::ofstream(dir / "config.ini") << "[client]\nname = Tester\nxres = 800\nyres = 600\nwindowed = 1\n"
                                             "vsync = 1\nlan_discovery_host = 127.0.0.1\n";

        // start, step and stop all belong to the server thread.
        std::promise<uint16_t> bound;
        std::future<uint16_t>  bound_port = bound.get_future();
        server = std::thread([this, &bound] {
            PracticeConfig config;
            config.port = 0;
            if (!practice_start(&config)) {
                bound.set_value(0);
                return;
            }
            bound.set_value(practice_port());
            while (!stop.load())
                practice_step(10);
            practice_stop();
        });
        port = bound_port.get();
        ASSERT_NE(port, 0) << "practice server did not start";
    }

    void TearDown() override {
        if (client > 0) {
            kill(client, SIGKILL);
            waitpid(client, nullptr, 0);
        }
        stop = true;
        if (server.joinable())
            server.join();
        if (HasFailure())
            fprintf(stderr, "client output:\n%s\n", client_log().c_str());
        fs::remove_all(dir);
    }

    std::string client_log() { return read_file(dir / "client.out"); }

    // Starts the client connected to the server and waits for its window.
    void launch_client() {
        const std::string address = "-zel://127.0.0.1:" + std::to_string(port);
        const std::string program = std::string(TEST_RUN_DIR) + "/client";
        const std::string out = (dir / "client.out").string();
        client = fork();
        ASSERT_GE(client, 0);
        if (client == 0) {
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            // Mesa's unloaded driver modules leave allocations LeakSanitizer cannot attribute.
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            execl(program.c_str(), "client", address.c_str(), (char*)nullptr);
            _exit(127);
        }
        // The program's own window once it is mapped (not a helper window of the toolkit).
        const std::string search = "xdotool search --onlyvisible --pid " + std::to_string(client) + " 2>/dev/null";
        std::string       ids;
        ASSERT_TRUE(wait_for(20, [&] {
            ids = run_output(search);
            if (ids.empty())
                return false;
            window = ids.substr(0, ids.find('\n'));
            return true;
        })) << "no client window";
        if (ids.find('\n') + 1 < ids.size())
            ADD_FAILURE() << "more than one window: " << ids;
    }

    bool client_running() { return client > 0 && waitpid(client, nullptr, WNOHANG) == 0; }

    bool log_has(const char* text) { return client_log().find(text) != std::string::npos; }

    void key(const char* name) {
        ASSERT_EQ(system(("xdotool key --window " + window + " " + name + " >/dev/null 2>&1").c_str()), 0);
    }
    void key_hold(const char* name, bool down) {
        const std::string cmd = std::string("xdotool ") + (down ? "keydown" : "keyup") + " --window " + window +
                                " " + name + " >/dev/null 2>&1";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    static int connected_player() {
        for (int id = 0; id < PRACTICE_PLAYERS_MAX; id++) {
            PracticePlayerView v;
            if (practice_player((uint8_t)id, &v))
                return id;
        }
        return -1;
    }

    PracticePlayerView view(int id) {
        PracticePlayerView v = {};
        practice_player((uint8_t)id, &v);
        return v;
    }

    // Connects, waits for the fully meshed map, takes team 1 and the first weapon and waits
    // for the spawn. Returns the player's id on the server.
    int join_and_spawn() {
        int id = -1;
        launch_client();
        if (client <= 0)
            return -1;
        EXPECT_TRUE(wait_for(30, [&] { return log_has("World ready after"); })) << "map never shown";
        EXPECT_TRUE(wait_for(5, [&] { return (id = connected_player()) >= 0; }));
        if (id < 0)
            return -1;
        EXPECT_TRUE(view(id).handshake_ok);
        // The team menu, then the weapon menu: both take digit 1. A key pressed while the
        // menu is still coming up is lost, so the presses are repeated until the spawn.
        bool spawned = false;
        for (int attempt = 0; attempt < 5 && !spawned; attempt++) {
            key("1");
            wait_for(1, [&] { return view(id).joined; });
            key("1");
            spawned = wait_for(3, [&] { return view(id).alive; });
        }
        EXPECT_TRUE(spawned) << "never spawned";
        return spawned ? id : -1;
    }
};

}  // namespace

TEST_F(GameSession, JoinsTeamSpawnsAndWalksForward) {
    const int id = join_and_spawn();
    ASSERT_GE(id, 0);
    const PracticePlayerView spawned = view(id);
    EXPECT_EQ(spawned.team, 0);
    EXPECT_STREQ(spawned.name, "Tester");
    EXPECT_EQ(spawned.health, 100);
    ASSERT_TRUE(wait_for(3, [&] { return view(id).position.z > 0.0f; }));
    const Vec3f start = view(id).position;
    // A press that arrives while the spawn is still settling is lost: press again.
    bool moved = false;
    for (int attempt = 0; attempt < 4 && !moved; attempt++) {
        key_hold("w", true);
        moved = wait_for(2, [&] {
            const Vec3f p = view(id).position;
            return std::abs(p.x - start.x) + std::abs(p.y - start.y) > 1.0f;
        });
        key_hold("w", false);
    }
    EXPECT_TRUE(moved) << "server saw no movement from " << start.x << "," << start.y;
}

TEST_F(GameSession, F5SavesScreenshotAndF9SavesTheServersMap) {
    const int id = join_and_spawn();
    ASSERT_GE(id, 0);
    key("F5");
    fs::path shot;
    ASSERT_TRUE(wait_for(5, [&] {
        for (const auto& e : fs::directory_iterator(dir / "screenshots"))
            if (e.path().extension() == ".png" && fs::file_size(e.path()) > 0)
                shot = e.path();
        return !shot.empty() && log_has("Saved screenshot as screenshots/");
    }));
    // A PNG of the window's size.
    const std::string png = read_file(shot);
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    auto be32 = [&](size_t at) {
        return (uint32_t)(uint8_t)png[at] << 24 | (uint32_t)(uint8_t)png[at + 1] << 16 |
               (uint32_t)(uint8_t)png[at + 2] << 8 | (uint32_t)(uint8_t)png[at + 3];
    };
    EXPECT_EQ(be32(16), 800u);
    EXPECT_EQ(be32(20), 600u);

    key("F9");
    fs::path map;
    ASSERT_TRUE(wait_for(10, [&] {
        for (const auto& e : fs::directory_iterator(dir / "vxl"))
            if (e.path().extension() == ".vxl")
                map = e.path();
        return !map.empty() && log_has("Saved map as vxl/");
    }));
    // Nothing changed since the download: the saved map is the served one, byte for byte.
    const std::string vxl = read_file(map);
    EXPECT_EQ(libdeflate_crc32(0, vxl.data(), vxl.size()), practice_map_crc());
}

TEST_F(GameSession, EscapeAndYLeaveForTheBrowser) {
    const int id = join_and_spawn();
    ASSERT_GE(id, 0);
    key("Escape");
    bool gone = false;
    for (int attempt = 0; attempt < 3 && !gone; attempt++) {
        key("y");
        gone = wait_for(3, [&] {
            PracticePlayerView v;
            return !practice_player((uint8_t)id, &v);
        });
    }
    EXPECT_TRUE(gone) << "the server still has the player";
    // Back in the browser, the program goes on; leaving the game summed up its frames.
    EXPECT_TRUE(wait_for(3, [&] { return log_has("Frame times over"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(client_running());
}

TEST_F(GameSession, ASecondPlayerSeesTheClientWalk) {
    const int id = join_and_spawn();
    ASSERT_GE(id, 0);
    ScriptedPlayer watcher;
    ASSERT_TRUE(watcher.join(port));
    Vec3f start;
    ASSERT_TRUE(watcher.position_of((uint8_t)id, 5, &start)) << "the client's player never showed";
    bool moved = false;
    for (int attempt = 0; attempt < 4 && !moved; attempt++) {
        key_hold("w", true);
        const auto until = Clock::now() + std::chrono::seconds(2);
        Vec3f      p;
        while (!moved && Clock::now() < until)
            moved = watcher.position_of((uint8_t)id, 0.5, &p) && std::abs(p.x - start.x) + std::abs(p.y - start.y) > 1.0f;
        key_hold("w", false);
    }
    EXPECT_TRUE(moved) << "the watcher never saw the client move from " << start.x << "," << start.y;
    // The client in turn learnt of the newcomer (its chat line goes to the log).
    EXPECT_TRUE(wait_for(3, [&] { return log_has("Watcher joined the"); }));
}
