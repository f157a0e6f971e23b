// gfx_game_session: the stage of the whole-game tests. The practice server runs in the
// test's process on a thread of its own, each client program is a child process in its own
// scratch directory, xdotool sends real X input events to the client's window, and a
// ScriptedPlayer joins over ENet to watch (and act) as a second player.
//
// Header-only, for the gfx_game_*_test programs. Everything here is called from the test's
// thread; the practice_* queries take the server's state mutex (see practice.h).
#pragma once

#include "practice.h"
#include "test_wait.h"

#include "base/coords.h"
#include "game/game_state.h"
#include "net/packets.h"

#include <enet/enet.h>

#include <gtest/gtest.h>
#include <lodepng.h>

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
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace game_session {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ===========================================================================
// [SECTION] Small helpers
// ===========================================================================
inline void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline std::string run_output(const std::string& cmd) {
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

// An xdotool command; false when it failed.
inline bool xdotool(const std::string& args) {
    return system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// A decoded screenshot, RGBA rows from the top.
struct Image {
    std::vector<unsigned char> rgba;
    unsigned                   width = 0, height = 0;

    bool load(const fs::path& path) {
        rgba.clear();
        return lodepng::decode(rgba, width, height, path.string()) == 0;
    }
    const unsigned char* at(unsigned x, unsigned y) const { return &rgba[4 * ((size_t)y * width + x)]; }
};

// The share of pixels in the box [x0, x1) x [y0, y1) whose colour differs between a and b
// by more than 48 (summed over red, green and blue).
inline double image_changed_share(const Image& a, const Image& b, unsigned x0, unsigned y0, unsigned x1,
                                  unsigned y1) {
    if (a.width != b.width || a.height != b.height || x1 > a.width || y1 > a.height || x0 >= x1 || y0 >= y1)
        return -1.0;
    size_t changed = 0;
    for (unsigned y = y0; y < y1; y++)
        for (unsigned x = x0; x < x1; x++) {
            const unsigned char *p = a.at(x, y), *q = b.at(x, y);
            const int d = std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]);
            changed += d > 48;
        }
    return (double)changed / ((double)(x1 - x0) * (y1 - y0));
}

// ===========================================================================
// [SECTION] ScriptedPlayer: a second player that is a script
// ===========================================================================
// One ENet host that joins a team with the map taken as cached and keeps every packet it
// receives. While it stands somewhere (stand_at) every pump reports that position again, so
// the server keeps passing it on.
struct ScriptedPlayer {
    using Packet = std::vector<uint8_t>;
    ENetHost*          host = nullptr;
    ENetPeer*          peer = nullptr;
    bool               connected = false;
    std::deque<Packet> inbox;
    uint8_t            id = 255;
    bool               standing = false;
    Vec3f              stand = {};  // map coordinates
    Clock::time_point  stand_sent = {};

    ScriptedPlayer() {
        host = enet_host_create(nullptr, 1, 1, 0, 0);
        enet_host_compress_with_range_coder(host);
    }
    ~ScriptedPlayer() {
        if (peer && connected) {
            standing = false;  // a position sent while disconnecting would not be taken
            enet_peer_disconnect(peer, 0);
            pump(50);
        }
        enet_host_destroy(host);
    }
    void pump(int ms) {
        if (standing && connected && Clock::now() - stand_sent > std::chrono::milliseconds(100)) {
            stand_sent = Clock::now();
            uint8_t              buf[16];
            const PacketPosition p = {coords_position_from_map(stand.x, stand.y, stand.z)};
            send(buf, write_PacketPosition(&p, buf, sizeof(buf)));
        }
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
    // Pumps for a while (keeps reporting a standing position meanwhile).
    void idle(int ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < until)
            pump(5);
    }
    void send(const uint8_t* packet, int length) {
        ENetPacket* p = enet_packet_create(packet, (size_t)length, ENET_PACKET_FLAG_RELIABLE);
        if (enet_peer_send(peer, 0, p) < 0)
            enet_packet_destroy(p);  // not connected (any more): ENet did not take it
        enet_host_flush(host);
    }
    // Takes the first packet with this id that passes test (if any) out of the inbox.
    bool take(uint8_t packet_id, double seconds, Packet* out, const std::function<bool(const Packet&)>& test = nullptr) {
        const auto until = test_deadline(seconds);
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
    // Drops what came so far, so that a later take sees only what follows.
    void forget() {
        pump(0);
        inbox.clear();
    }
    bool join(uint16_t port, uint8_t team = TEAM_2) {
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
        info.team = team;
        info.weapon = WEAPON_RIFLE;
        info.tool = TOOL_GUN;
        info.color = {111, 111, 111};
        snprintf(info.name, sizeof(info.name), "Watcher");
        send(buf, write_PacketPlayerInfo(&info, buf, sizeof(buf)));
        return take(PACKET_PLAYER_SPAWN, 3, nullptr, [&](const Packet& q) { return q[1] == id; });
    }
    void stand_at(Vec3f map_position) {
        stand = map_position;
        standing = true;
        stand_sent = {};
        pump(0);
    }
    // A rifle shot as a real client reports it: standing two blocks from the victim (at
    // map_position), the trigger pressed, the hit, the trigger released.
    void shoot(Vec3f victim_position, uint8_t victim, uint8_t part) {
        stand_at({victim_position.x - 2.0f, victim_position.y, victim_position.z});
        uint8_t             buf[8];
        PacketWeaponButtons press = {id, BUTTON_PRIMARY};
        send(buf, write_PacketWeaponButtons(&press, buf, sizeof(buf)));
        const PacketHit hit = {victim, part};
        send(buf, write_PacketHit(&hit, buf, sizeof(buf)));
        PacketWeaponButtons release = {id, 0};
        send(buf, write_PacketWeaponButtons(&release, buf, sizeof(buf)));
    }
    void say(const char* text) {
        PacketChat c = {};
        c.player_id = id;
        c.type = ChatType::ALL;
        snprintf(c.text, sizeof(c.text), "%s", text);
        uint8_t buf[PACKET_CHAT_SIZE + 8];
        send(buf, write_PacketChat(&c, buf, sizeof(buf)));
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

// ===========================================================================
// [SECTION] GameClient: one client program in its own directory
// ===========================================================================
struct GameClient {
    std::string name;
    fs::path    dir;
    // Another program than the build's client (an installed one), another working
    // directory than dir, and NAME=value variables set for it: empty for the defaults.
    std::string              program;
    fs::path                 cwd;
    std::vector<std::string> environment;
    pid_t       pid = -1;
    std::string window;  // X window id, as xdotool prints it
    int         screenshots = 0;

    ~GameClient() { stop(); }

    // Makes the scratch directory with the data files and a config.ini. The look
    // sensitivity of 5 turns the view 0.002 radians per pixel of mouse motion.
    void prepare(const fs::path& scratch, const std::string& player_name) {
        name = player_name;
        dir = scratch;
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const char* d : {"kv6", "png", "wav", "fonts"})
            fs::create_directory_symlink(fs::path(TEST_RUN_DIR) / d, dir / d);
        // Tests never broadcast: LAN discovery goes to loopback.
        std::ofstream(dir / "config.ini") << "[client]\nname = " << name
                                          << "\nxres = 800\nyres = 600\nwindowed = 1\nvsync = 1\n"
                                             "mouse_sensitivity = 5\nlan_discovery_host = 127.0.0.1\n";
    }

    // Starts the program connected to the server and waits for its window.
    bool launch(uint16_t port) { return launch_with("-zel://127.0.0.1:" + std::to_string(port)); }

    // Starts the program with these arguments (one or two) and waits for its window.
    bool launch_with(const std::string& first, const std::string& second = "") {
        const std::string binary = program.empty() ? std::string(TEST_RUN_DIR) + "/client" : program;
        const std::string out = (dir / "client.out").string();
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            if (chdir((cwd.empty() ? dir : cwd).c_str()) != 0)
                _exit(127);
            for (const std::string& v : environment)
                putenv(strdup(v.c_str()));
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            // Mesa's unloaded driver modules leave allocations LeakSanitizer cannot attribute.
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            if (second.empty())
                execl(binary.c_str(), "client", first.c_str(), (char*)nullptr);
            else
                execl(binary.c_str(), "client", first.c_str(), second.c_str(), (char*)nullptr);
            _exit(127);
        }
        // The program's own window once it is mapped (not a helper window of the toolkit).
        const std::string search = "xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null";
        std::string       ids;
        if (!wait_for(20, [&] {
                ids = run_output(search);
                if (ids.empty())
                    return false;
                window = ids.substr(0, ids.find('\n'));
                return true;
            })) {
            ADD_FAILURE() << name << ": no client window";
            return false;
        }
        if (ids.find('\n') + 1 < ids.size())
            ADD_FAILURE() << name << ": more than one window: " << ids;
        return true;
    }

    void stop() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }

    // An ended program is reaped here, so that stop never signals a pid that was reused.
    bool running() {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) != 0)
            pid = -1;
        return pid > 0;
    }
    std::string log() const { return read_file(dir / "client.out"); }
    bool        log_has(const std::string& text) const { return log().find(text) != std::string::npos; }
    size_t      log_count(const std::string& text) const {
        const std::string s = log();
        size_t            n = 0;
        for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1))
            n++;
        return n;
    }

    // Keys go to the window itself, mouse input (XTEST) to the focused window.
    void key(const char* keysym) { EXPECT_TRUE(xdotool("key --window " + window + " " + keysym)) << keysym; }
    void key_hold(const char* keysym, bool down) {
        EXPECT_TRUE(xdotool(std::string(down ? "keydown" : "keyup") + " --window " + window + " " + keysym));
    }
    void type(const char* text) {
        EXPECT_TRUE(xdotool("type --delay 30 --window " + window + " '" + std::string(text) + "'"));
    }
    void focus() {
        EXPECT_TRUE(xdotool("windowfocus " + window));
        sleep_ms(100);
    }
    // Relative pointer motion in steps, with a pause after each so that every step reaches
    // the program as its own event.
    void mouse_move(int dx, int dy, int steps) {
        for (int i = 0; i < steps; i++) {
            EXPECT_TRUE(xdotool("mousemove_relative -- " + std::to_string(dx) + " " + std::to_string(dy)));
            sleep_ms(50);
        }
    }
    void mouse_button(int button, bool down) {
        EXPECT_TRUE(xdotool(std::string(down ? "mousedown " : "mouseup ") + std::to_string(button)));
    }

    // Presses F5 until the program reports a new screenshot; false when it never does.
    bool press_screenshot_key() {
        const char*  notice = "Saved screenshot as screenshots/";
        const size_t before = log_count(notice);
        for (int attempt = 0; attempt < 3; attempt++) {
            key("F5");
            if (wait_for(5, [&] { return log_count(notice) > before; }))
                return true;
        }
        return false;
    }

    // Waits until the program has gone through the input waiting for it, rounds times. It
    // takes its input between two frames, F5 with the rest, and reports each screenshot as
    // it saves it: what is sent after this returns reaches a later frame than what was sent
    // before. That keeps apart input that must not share a frame (the click that puts the
    // text cursor into a box, and the typing that follows it). Two rounds also let a screen
    // that was just opened, or opened again, draw its widgets once before they are clicked.
    bool input_handled(int rounds = 1) {
        for (int i = 0; i < rounds; i++)
            if (!press_screenshot_key()) {
                ADD_FAILURE() << name << ": the program takes no input";
                return false;
            }
        return true;
    }

    // Presses F5 until the program reports a new screenshot and moves it to
    // <dir>/shot_<n>.png, numbered in the order they were taken. Empty on failure.
    fs::path screenshot() {
        const char* notice = "Saved screenshot as screenshots/";
        if (!press_screenshot_key())
            return {};
        const std::string s = log();
        const size_t      at = s.rfind(notice);
        if (at == std::string::npos)
            return {};
        const size_t   start = at + strlen("Saved screenshot as ");
        const fs::path shot = dir / s.substr(start, s.find_first_of("\r\n", start) - start);
        const fs::path kept = dir / ("shot_" + std::to_string(++screenshots) + ".png");
        std::error_code e;
        fs::rename(shot, kept, e);
        return e ? fs::path() : kept;
    }
};

// ===========================================================================
// [SECTION] GameSession: the test fixture
// ===========================================================================
class GameSession : public ::testing::Test {
  protected:
    uint16_t          port = 0;
    std::thread       server;
    std::atomic<bool> stop{false};
    std::deque<GameClient> clients;

    void SetUp() override { start_server(PracticeConfig()); }

    // Starts the practice server on a free port with this configuration (its port is
    // ignored). start, step and stop all belong to the server thread.
    void start_server(PracticeConfig config) {
        config.port = 0;
        std::promise<uint16_t> bound;
        std::future<uint16_t>  bound_port = bound.get_future();
        server = std::thread([this, &bound, config] {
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
        for (GameClient& c : clients)
            c.stop();
        stop = true;
        if (server.joinable())
            server.join();
        // After a failure the directories stay, with the screenshots taken.
        for (GameClient& c : clients) {
            if (HasFailure())
                fprintf(stderr, "output of client %s (kept in %s):\n%s\n", c.name.c_str(), c.dir.c_str(),
                        c.log().c_str());
            else
                fs::remove_all(c.dir);
        }
    }

    // A client with its own scratch directory (not started yet).
    GameClient& add_client(const std::string& name) {
        clients.emplace_back();
        GameClient& c = clients.back();
        c.prepare(fs::temp_directory_path() /
                      ("tolvane_game_" + std::to_string(getpid()) + "_" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name),
                  name);
        return c;
    }

    static PracticePlayerView view(int id) {
        PracticePlayerView v = {};
        practice_player((uint8_t)id, &v);
        return v;
    }

    // The server's id of the player with this name, -1 if none.
    static int player_named(const std::string& name) {
        for (int id = 0; id < PRACTICE_PLAYERS_MAX; id++) {
            PracticePlayerView v;
            if (practice_player((uint8_t)id, &v) && v.joined && name == v.name)
                return id;
        }
        return -1;
    }

    // Waits for the fully meshed map, the player's slot on the server and its handshake.
    // The client's slot is the one connection that has not joined a team yet, so clients are
    // started one after another. Returns the server's id of the connection, -1 on failure.
    int wait_connected(GameClient& c) {
        if (!c.running())
            return -1;
        EXPECT_TRUE(wait_for(30, [&] { return c.log_has("World ready after"); })) << c.name << ": map never shown";
        int id = -1;
        EXPECT_TRUE(wait_for(5, [&] {
            for (int i = 0; i < PRACTICE_PLAYERS_MAX && id < 0; i++) {
                PracticePlayerView v;
                if (!practice_player((uint8_t)i, &v) || v.joined || !v.handshake_ok)
                    continue;
                id = i;
            }
            return id >= 0;
        })) << c.name << ": no connection on the server";
        return id;
    }

    // Takes team 1 and the first weapon and waits for the spawn.
    static bool spawn_team_1(GameClient& c, int id) {
        // The team menu, then the weapon menu: both take digit 1. A key pressed while the
        // menu is still coming up is lost, so the presses are repeated until the spawn.
        bool spawned = false;
        for (int attempt = 0; attempt < 5 && !spawned; attempt++) {
            c.key("1");
            wait_for(1, [&] { return view(id).joined; });
            c.key("1");
            spawned = wait_for(3, [&] { return view(id).alive; });
        }
        EXPECT_TRUE(spawned) << c.name << " never spawned";
        return spawned;
    }

    // Starts the client, joins team 1 with the first weapon and waits for the spawn.
    // Returns the player's id on the server, -1 on failure.
    int join_and_spawn(GameClient& c) {
        if (!c.launch(port))
            return -1;
        const int id = wait_connected(c);
        if (id < 0 || !spawn_team_1(c, id))
            return -1;
        EXPECT_TRUE(wait_for(3, [&] { return view(id).position.z > 0.0f; }));
        return id;
    }

    // Two places on dry ground of one height, (x, y) and (x + length, y), with nothing
    // higher in the box x - 2 .. x + length + 2, y - 3 .. y + 3 around them (so that a player
    // on one sees one on the other, and either can step aside), within the given range of
    // x and y (map coordinates). Returns the ground's z, -1 if there are none.
    static int level_pair(int x_from, int x_to, int y_from, int y_to, int length, int* out_x, int* out_y) {
        for (int y = y_from; y <= y_to; y++)
            for (int x = x_from; x <= x_to; x++) {
                const int z = practice_map_surface(x, y);
                if (z >= MAP_SIZE_Z - 2 || practice_map_surface(x + length, y) != z)
                    continue;
                bool clear = true;
                for (int j = -3; j <= 3 && clear; j++)
                    for (int i = -2; i <= length + 2 && clear; i++)
                        clear = practice_map_surface(x + i, y + j) >= z;
                if (clear) {
                    *out_x = x;
                    *out_y = y;
                    return z;
                }
            }
        return -1;
    }

    // Moves a client's player half a block above the top of the cell (x, y, ground z) and
    // waits for the client's own report of where it came to rest: lower than where it was
    // put (so the client took the move and fell onto the ground), in the same column.
    // False on failure; *landed is the position reported.
    static bool move_player(int id, int x, int y, int ground_z, Vec3f* landed) {
        const Vec3f to = {x + 0.5f, y + 0.5f, ground_z - 2.9f};
        if (!practice_player_move((uint8_t)id, to))
            return false;
        // A report the client sent before the move arrived may come first: wait for one
        // from the new place.
        return wait_for(5, [&] {
            *landed = view(id).position;
            return std::abs(landed->x - to.x) < 0.3f && std::abs(landed->y - to.y) < 0.3f &&
                   landed->z > to.z + 0.2f && landed->z < ground_z;
        });
    }

    // Moves the client onto level ground with the watcher five blocks in front of it (the
    // watcher reports that position itself), at full health.
    static void stand_in_front(int id, ScriptedPlayer* watcher) {
        int       x = 0, y = 0;
        const int ground = level_pair(32, 200, 160, 352, 5, &x, &y);
        ASSERT_GE(ground, 0) << "no level ground near the spawn";
        Vec3f landed;
        ASSERT_TRUE(move_player(id, x, y, ground, &landed)) << "the client did not take the move to " << x << "," << y << "," << ground << ": at " << landed.x << "," << landed.y << "," << landed.z;
        // Team 1 looks towards +x after its spawn: straight at the watcher.
        watcher->stand_at({x + 5.5f, y + 0.5f, landed.z});
        watcher->idle(1000);
        ASSERT_EQ(view(watcher->id).health, 100);
        watcher->forget();
    }
};

}  // namespace game_session
