// Fault runs: the real client program against servers that fail or misbehave, driven by
// real X input (xdotool) in its own window on the test's display.
//
// The client starts in the server browser. Each case types a scripted server's address
// into the browser's address box and presses Return; the scripted server (an ENet host on
// a thread of this process) then stops half-way through the map, vanishes, sends garbage,
// sends a corrupt map or disconnects with a reason. After the fault the same client process
// must still work: it joins the practice server (the stage's, gfx_game_session.h) the same
// way and shows its world ("World ready after" in its log). The Sanitize build's client
// aborts on any AddressSanitizer or UndefinedBehaviorSanitizer report, and its output is
// checked for them too.
#include "gfx_game_session.h"

#include "world/mapgen.h"
#include "net/packets.h"
#include "practice.h"
#include "world/voxel_map.h"

#include <enet/enet.h>
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace game_session;
using Bytes = std::vector<uint8_t>;

namespace {

// A whole packet from one of the packet writers.
template <class P>
Bytes packet_of(int (*writer)(const P*, uint8_t*, int), const P& packet) {
    static uint8_t buffer[PACKET_MAX_WRITE];
    const int      n = writer(&packet, buffer, sizeof(buffer));
    EXPECT_GT(n, 0);
    return Bytes(buffer, buffer + (n > 0 ? n : 0));
}

Bytes zlib_compress(const Bytes& data, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    Bytes                  out(libdeflate_zlib_compress_bound(c, data.size()));
    out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

uint32_t crc_of(const Bytes& data) { return libdeflate_crc32(0, data.data(), data.size()); }

// ---------------------------------------------------------------------------
// The scripted server
// ---------------------------------------------------------------------------
// An ENet host on 127.0.0.1 (range coder, as the client) serviced by a thread of its own,
// so that it answers while the client blocks in its connect. The test queues sends and
// disconnects for the current client; vanish() destroys the host without a word, so the
// client is left to time out.
class FaultServer {
  public:
    FaultServer() {
        enet_initialize();
        ENetAddress address;
        enet_address_set_host(&address, "127.0.0.1");
        address.port = 0;
        host_ = enet_host_create(&address, 4, 1, 0, 0);
        if (!host_)
            return;
        enet_host_compress_with_range_coder(host_);
        ENetAddress bound;
        if (enet_socket_get_address(host_->socket, &bound) == 0)
            port_ = bound.port;
        thread_ = std::thread([this] { loop(); });
    }
    ~FaultServer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (host_)
            enet_host_destroy(host_);
    }

    uint16_t    port() const { return port_; }
    std::string address() const { return "zel://127.0.0.1:" + std::to_string(port_); }

    // Every connection attempt so far (its connect data).
    int connections() {
        std::lock_guard<std::mutex> lock(mutex_);
        return (int)versions_.size();
    }
    bool has_client() {
        std::lock_guard<std::mutex> lock(mutex_);
        return client_ != nullptr;
    }
    // From now on every connection is answered with these packets and then dropped with
    // this disconnect data, while the client is still in its probation second.
    void refuse(uint32_t data, const std::vector<Bytes>& before = {}) {
        std::lock_guard<std::mutex> lock(mutex_);
        refuse_ = true;
        refuse_data_ = data;
        refuse_before_ = before;
    }
    std::vector<uint32_t> versions() {
        std::lock_guard<std::mutex> lock(mutex_);
        return versions_;
    }

    void send(const Bytes& packet) {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back({Command::SEND, 0, packet});
    }
    void disconnect(uint32_t data) {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back({Command::DISCONNECT, data, {}});
    }
    // The host is gone at once: no disconnect, no acknowledgement of anything more.
    void vanish() {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back({Command::VANISH, 0, {}});
    }
    // Waits until every queued command went out.
    bool flushed(double seconds) {
        return wait_for(seconds, [&] {
            std::lock_guard<std::mutex> lock(mutex_);
            return commands_.empty() && !busy_;
        });
    }

    // Takes the first received packet with this id that passes test.
    bool take(uint8_t id, double seconds, Bytes* out, const std::function<bool(const Bytes&)>& test = nullptr) {
        return wait_for(seconds, [&] {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = inbox_.begin(); it != inbox_.end(); ++it)
                if (!it->empty() && (*it)[0] == id && (!test || test(*it))) {
                    if (out)
                        *out = *it;
                    inbox_.erase(it);
                    return true;
                }
            return false;
        });
    }
    void clear_inbox() {
        std::lock_guard<std::mutex> lock(mutex_);
        inbox_.clear();
    }

  private:
    struct Command {
        enum Kind { SEND, DISCONNECT, VANISH } kind;
        uint32_t data;
        Bytes    packet;
    };

    void loop() {
        while (!stop_) {
            std::deque<Command> commands;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                commands.swap(commands_);
                busy_ = !commands.empty();
            }
            for (const Command& c : commands) {
                if (c.kind == Command::VANISH) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    enet_host_destroy(host_);
                    host_ = nullptr;
                    client_ = nullptr;
                    busy_ = false;
                    return;
                }
                if (!client_)
                    continue;
                if (c.kind == Command::DISCONNECT) {
                    // After what was queued before it: a plain disconnect drops that.
                    enet_peer_disconnect_later(client_, c.data);
                } else {
                    ENetPacket* p = enet_packet_create(c.packet.data(), c.packet.size(), ENET_PACKET_FLAG_RELIABLE);
                    if (enet_peer_send(client_, 0, p) < 0)
                        enet_packet_destroy(p);
                }
            }
            if (!commands.empty())
                enet_host_flush(host_);
            ENetEvent event;
            while (enet_host_service(host_, &event, 2) > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (event.type == ENET_EVENT_TYPE_CONNECT) {
                    versions_.push_back(event.data);
                    client_ = event.peer;
                    if (refuse_) {
                        for (const Bytes& b : refuse_before_)
                            enet_peer_send(client_, 0, enet_packet_create(b.data(), b.size(), ENET_PACKET_FLAG_RELIABLE));
                        enet_peer_disconnect_later(client_, refuse_data_);
                    }
                } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                    if (event.peer == client_)
                        inbox_.emplace_back(event.packet->data, event.packet->data + event.packet->dataLength);
                    enet_packet_destroy(event.packet);
                } else if (event.type == ENET_EVENT_TYPE_DISCONNECT && event.peer == client_) {
                    client_ = nullptr;
                }
            }
            std::lock_guard<std::mutex> lock(mutex_);
            busy_ = false;
        }
    }

    ENetHost*             host_ = nullptr;
    uint16_t              port_ = 0;
    std::thread           thread_;
    std::atomic<bool>     stop_{false};
    std::mutex            mutex_;  // guards everything below
    std::deque<Command>   commands_;
    bool                  busy_ = false;  // commands taken but not yet sent
    std::deque<Bytes>     inbox_;
    std::vector<uint32_t> versions_;
    ENetPeer*             client_ = nullptr;
    bool                  refuse_ = false;
    uint32_t              refuse_data_ = 0;
    std::vector<Bytes>    refuse_before_;
};

// ---------------------------------------------------------------------------
// Packets and maps
// ---------------------------------------------------------------------------
Bytes map_start(uint32_t size, uint32_t crc, const char* name) {
    PacketMapStart p = {};
    p.size = size;
    p.has_crc = true;
    p.crc = crc;
    snprintf(p.name, sizeof(p.name), "%s", name);
    return packet_of(write_PacketMapStart, p);
}

std::vector<Bytes> map_chunks(const Bytes& data) {
    std::vector<Bytes> out;
    for (size_t at = 0; at < data.size(); at += PRACTICE_CHUNK_SIZE) {
        const size_t n = std::min(data.size() - at, (size_t)PRACTICE_CHUNK_SIZE);
        Bytes        chunk = {PACKET_MAP_CHUNK};
        chunk.insert(chunk.end(), data.begin() + (long)at, data.begin() + (long)(at + n));
        out.push_back(chunk);
    }
    return out;
}

// Capture the intel with both intels lying and both bases set, or territory control with
// one territory; the client in slot 0.
Bytes state_data(uint8_t mode = GAMEMODE_CTF) {
    PacketStateData s = {};
    s.fog_color = {128, 160, 200};
    s.team_1_color = {0, 0, 255};
    s.team_2_color = {0, 255, 0};
    snprintf(s.team_1_name, sizeof(s.team_1_name), "Blue");
    snprintf(s.team_2_name, sizeof(s.team_2_name), "Green");
    s.mode = mode;
    s.ctf.capture_limit = 10;
    const float ctf[4][3] = {{20, 256, 30}, {490, 256, 30}, {10, 256, 60}, {500, 256, 60}};
    memcpy(&s.ctf.team_1_intel.position, ctf[0], 12);
    memcpy(&s.ctf.team_2_intel.position, ctf[1], 12);
    memcpy(s.ctf.team_1_base, ctf[2], 12);
    memcpy(s.ctf.team_2_base, ctf[3], 12);
    s.tc.territory_count = 1;
    s.tc.territories[0] = {{256, 256, 30}, TEAM_1};
    return packet_of(write_PacketStateData, s);
}

Bytes chat(uint8_t sender, ChatType type, const char* text) {
    PacketChat c = {};
    c.player_id = sender;
    c.type = type;
    snprintf(c.text, sizeof(c.text), "%s", text);
    return packet_of(write_PacketChat, c);
}

// The generated map of a seed as VXL, made once per seed and process.
const Bytes& generated_map_vxl(uint32_t seed) {
    static std::map<uint32_t, Bytes> made;
    auto it = made.find(seed);
    if (it == made.end()) {
        MapGen gen;
        mapgen_generate(&gen, seed);
        Bytes out;
        mapgen_write_vxl(&gen, &out);
        it = made.emplace(seed, std::move(out)).first;
    }
    return it->second;
}

// A generated map other than the practice server's.
const Bytes& good_map_vxl() { return generated_map_vxl(7); }

// The ids the client has handlers for (the rest are invalid).
const std::vector<uint8_t>& handled_ids() {
    static const std::vector<uint8_t> ids = [] {
        std::vector<uint8_t> v;
        for (int id = 0; id <= 28; id++)
            v.push_back((uint8_t)id);
        for (int id : {30, 31, 33, 60, 64})
            v.push_back((uint8_t)id);
        return v;
    }();
    return ids;
}

// Garbage for every handler: each handled id cut short (id alone, then 1 to 12 bytes),
// unknown ids, packets of random bytes, and oversized ones. During a map transfer the ids
// that open, fill or close it are left out of the random and oversized packets (they
// would only make the map corrupt, which is a case of its own).
std::vector<Bytes> garbage(uint32_t seed, bool during_transfer) {
    std::mt19937 rng(seed);
    auto         byte = [&] { return (uint8_t)(rng() & 0xFF); };
    auto         transfer_id = [](uint8_t id) {
        return id == PACKET_MAP_START || id == PACKET_MAP_CHUNK || id == PACKET_STATE_DATA;
    };
    std::vector<Bytes> out;
    for (uint8_t id : handled_ids())
        for (int n = 0; n <= 12; n++) {
            // A map chunk with data or a map start with its size is a valid packet.
            if (during_transfer && ((id == PACKET_MAP_CHUNK && n > 0) || (id == PACKET_MAP_START && n >= 4)))
                continue;
            Bytes p = {id};
            for (int i = 0; i < n; i++)
                p.push_back(byte());
            out.push_back(p);
        }
    for (int id : {29, 32, 34, 35, 59, 61, 63, 65, 100, 128, 200, 254, 255}) {
        out.push_back({(uint8_t)id});
        Bytes p = {(uint8_t)id};
        for (int i = 0; i < 40; i++)
            p.push_back(byte());
        out.push_back(p);
    }
    const std::vector<uint8_t>& ids = handled_ids();
    for (int k = 0; k < 300; k++) {
        const uint8_t id = ids[rng() % ids.size()];
        if (during_transfer && transfer_id(id))
            continue;
        Bytes p = {id};
        const int n = 1 + (int)(rng() % 300);
        for (int i = 0; i < n; i++)
            p.push_back(byte());
        out.push_back(p);
    }
    for (uint8_t id : ids) {
        if (during_transfer && transfer_id(id))
            continue;
        Bytes p = {id};
        for (int i = 0; i < 60000; i++)
            p.push_back(byte());
        out.push_back(p);
    }
    // Counts that promise far more than the packet holds.
    out.push_back({PACKET_EXTENSION_INFO, 255, 1, 2});
    out.push_back({PACKET_PLAYER_PROPERTIES, 255, 255, 255});
    // Chat of the longest kind, without its zero, and a chat that is one byte long.
    Bytes long_chat = {PACKET_CHAT, 1, 0};
    long_chat.resize(70000, 'x');
    out.push_back(long_chat);
    out.push_back({PACKET_CHAT, 1});
    // A system chat from the server's own id announces a disconnect reason: keep those out
    // of the garbage, the reasons are checked on their own.
    for (Bytes& p : out)
        if (p.size() >= 3 && p[0] == PACKET_CHAT && p[1] == 255 && p[2] == 2)
            p[2] = 0;
    return out;
}

// ---------------------------------------------------------------------------
// The fixture: the stage's practice server, and one client in the browser
// ---------------------------------------------------------------------------
class FaultRun : public GameSession {
  protected:
    GameClient* client = nullptr;

    void SetUp() override {
        GameSession::SetUp();
        ASSERT_NE(port, 0u);
        client = &add_client("Tester");
        launch_in_browser();
    }

    void TearDown() override {
        if (client) {
            const std::string out = client->log();
            EXPECT_TRUE(client->running()) << "the client ended during the test";
            EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos);
            EXPECT_EQ(out.find("runtime error"), std::string::npos);
        }
        GameSession::TearDown();
    }

    bool   log_has(const std::string& text) { return client->log_has(text); }
    size_t log_count(const std::string& text) { return client->log_count(text); }
    void   xdo(const std::string& args) { EXPECT_TRUE(xdotool(args)) << args; }
    void   key(const char* keysym) { client->key(keysym); }

    // The program with no address opens in the server browser. UBSan reports come with the
    // stack that made them.
    void launch_in_browser() {
        const std::string program = std::string(TEST_RUN_DIR) + "/client";
        const std::string out = (client->dir / "client.out").string();
        const pid_t       pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(client->dir.c_str()) != 0)
                _exit(127);
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            // Mesa's unloaded driver modules leave allocations LeakSanitizer cannot attribute.
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            setenv("UBSAN_OPTIONS", "print_stacktrace=1", 1);
            execl(program.c_str(), "client", (char*)nullptr);
            _exit(127);
        }
        client->pid = pid;
        const std::string search = "xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null";
        ASSERT_TRUE(wait_for(20, [&] {
            const std::string ids = run_output(search);
            if (ids.empty())
                return false;
            client->window = ids.substr(0, ids.find('\n'));
            return true;
        })) << "no client window";
    }

    // Types an address into the browser's address box and presses Return, or clicks
    // "Join". The browser empties the box whenever it opens; a click puts the text cursor
    // into it. (The list host, 127.0.0.1:80 by default, refuses: the list is retried all
    // the time.) The window is mapped long before the program's first frame, and a join
    // that failed opens the browser again from scratch, so the browser first shows itself;
    // then each step waits for the program to take the one before, since a busy machine
    // would otherwise hand it several in one frame (an erase after the typing).
    void join(const std::string& address, bool click_join = false) {
        connected_before_join = log_count("Connected to ");
        client->focus();
        ASSERT_TRUE(client->input_handled(2));
        xdo("mousemove --window " + client->window + " 300 38");
        xdo("click 1");
        ASSERT_TRUE(client->input_handled());
        key("ctrl+a BackSpace");
        ASSERT_TRUE(client->input_handled());
        xdo("type --window " + client->window + " --delay 5 '" + address + "'");
        ASSERT_TRUE(client->input_handled());
        if (click_join) {
            xdo("mousemove --window " + client->window + " 535 38");
            xdo("click 1");
        } else {
            key("Return");
        }
    }

    // Joins the practice server from the browser and waits for its world.
    void join_practice_and_see_world(bool click_join = false) {
        const size_t ready = log_count("World ready after");
        join("zel://127.0.0.1:" + std::to_string(port), click_join);
        EXPECT_TRUE(wait_for(30, [&] { return log_count("World ready after") > ready; }))
            << "the practice server's world never showed";
        if (HasFailure())
            client->screenshot();  // kept with the directory
        EXPECT_TRUE(client->running());
    }

    static bool practice_has_player() {
        for (int id = 0; id < PRACTICE_PLAYERS_MAX; id++) {
            PracticePlayerView v;
            if (practice_player((uint8_t)id, &v))
                return true;
        }
        return false;
    }

    // Joins the practice server, sees its world, and leaves it for the browser again with
    // Escape and Y.
    void visit_practice(bool click_join = false) {
        join_practice_and_see_world(click_join);
        bool gone = false;
        for (int attempt = 0; attempt < 3 && !gone; attempt++) {
            key("Escape");
            client->input_handled();  // the question is up
            key("y");
            gone = wait_for(3, [&] { return !practice_has_player(); });
        }
        EXPECT_TRUE(gone) << "the client did not leave the practice server";
    }

    // F5, and the screenshot it saved (800 x 600; empty when none came).
    Image screenshot() {
        Image image;
        const fs::path shot = client->screenshot();
        if (shot.empty() || !image.load(shot) || image.width != 800 || image.height != 600)
            image = Image{};
        return image;
    }

    // Waits for the disconnect line with this reason (one more than before).
    void expect_disconnect(const std::string& reason, size_t before, double seconds = 10) {
        const std::string line = "server disconnected! reason: " + reason + "\n";
        EXPECT_TRUE(wait_for(seconds, [&] { return log_count(line) > before; })) << "no disconnect with " << reason;
    }

    // The connection works both ways: a handshake challenge comes back as its reply.
    void expect_answers(FaultServer& server, uint8_t tag) {
        const Bytes challenge = {PACKET_HANDSHAKE_CHALLENGE, 'o', 'k', tag, 0x5A};
        server.send(challenge);
        Bytes reply;
        EXPECT_TRUE(server.take(PACKET_HANDSHAKE_REPLY, 10, &reply, [&](const Bytes& p) {
            return p.size() == challenge.size() && std::equal(p.begin() + 1, p.end(), challenge.begin() + 1);
        })) << "no handshake reply " << (int)tag;
    }

    // Waits for the client's connection and for the end of its probation (a server that
    // drops it before then only makes it try the other protocol version): the client says
    // it is connected once the probation is over.
    bool connected_and_settled(FaultServer& server) {
        if (!wait_for(10, [&] { return server.has_client(); }))
            return false;
        return wait_for(10, [&] { return log_count("Connected to ") > connected_before_join; }) &&
               server.has_client();
    }
    size_t connected_before_join = 0;  // "Connected to" lines before the last join
};

}  // namespace

// Opens a map transfer and sends the first half of the chunks; true once the client has
// taken the map start (it tells whether it had the map cached).
static bool send_half_a_map(FaultServer& server) {
    const Bytes              map = zlib_compress(good_map_vxl(), 6);
    const std::vector<Bytes> chunks = map_chunks(map);
    server.send(map_start((uint32_t)map.size(), crc_of(good_map_vxl()), "half a map"));
    for (size_t i = 0; i < chunks.size() / 2; i++)
        server.send(chunks[i]);
    return server.take(PACKET_MAP_CACHED, 10, nullptr) && server.flushed(5);
}

TEST_F(FaultRun, ServerThatStopsMidMapSendsTheClientBackToTheBrowser) {
    // (a) The server disconnects in the middle of the map.
    {
        FaultServer server;
        ASSERT_NE(server.port(), 0);
        const size_t before = log_count("server disconnected! reason: Server shutdown\n");
        join(server.address());
        ASSERT_TRUE(wait_for(10, [&] { return server.has_client(); })) << "the client never connected";
        ASSERT_TRUE(send_half_a_map(server));
        ASSERT_TRUE(connected_and_settled(server));
        server.disconnect(5);
        expect_disconnect("Server shutdown", before);
        EXPECT_FALSE(log_has("map data was")) << "half a map was taken as a whole one";
    }
    // The cut-off transfer is forgotten: a saved map walked without a server shows the
    // world, not the loading screen of the map that never finished.
    {
        fs::create_directories(client->dir / "vxl");
        std::ofstream(client->dir / "vxl" / "walk.vxl", std::ios::binary)
            .write((const char*)good_map_vxl().data(), (std::streamsize)good_map_vxl().size());
        const size_t left = log_count("Frame times over");
        const size_t shown = log_count("World ready");
        join("vxl/walk.vxl");
        EXPECT_TRUE(wait_for(30, [&] { return log_count("World ready") > shown; })) << "the walk never showed its world";
        const Image shot = screenshot();
        ASSERT_EQ(shot.width, 800u);
        // The loading screen's bar: saturated yellow across the bottom of the splash.
        int bar = 0;
        for (unsigned y = 440; y < 480; y++)
            for (unsigned x = 100; x < 700; x++) {
                const unsigned char* p = shot.at(x, y);
                if (p[0] > 240 && p[1] > 240 && p[2] < 90)
                    bar++;
            }
        EXPECT_LT(bar, 200) << "the walk opened on the loading screen";
        bool back = false;
        for (int attempt = 0; attempt < 3 && !back; attempt++) {
            key("Escape");
            client->input_handled();  // the question is up
            key("y");
            back = wait_for(3, [&] { return log_count("Frame times over") > left; });
        }
        EXPECT_TRUE(back) << "the walk was not left";
    }
    visit_practice();

    // (b) The server's host simply goes away: the client's peer times out.
    {
        FaultServer server;
        ASSERT_NE(server.port(), 0);
        const size_t before = log_count("server disconnected! reason: Unknown\n");
        join(server.address());
        ASSERT_TRUE(wait_for(10, [&] { return server.has_client(); })) << "the client never connected";
        ASSERT_TRUE(send_half_a_map(server));
        ASSERT_TRUE(connected_and_settled(server));
        server.vanish();
        const auto gone = Clock::now();
        expect_disconnect("Unknown", before, 40);
        fprintf(stderr, "the client noticed the vanished server after %.1f s\n",
                std::chrono::duration<double>(Clock::now() - gone).count());
    }
    visit_practice();
}

// The text of every disconnect reason, for a server that refuses the client at once (both
// protocol versions are tried, so each refusal shows twice) and for one that drops it in
// game after announcing a reason of its own.
TEST_F(FaultRun, EveryDisconnectReasonReachesTheLogAndTheBrowsersNotice) {
    static const char* TABLE[22] = {"Unknown", "Banned", "Connection limit", "Wrong protocol", "Server full",
                                    "Server shutdown", "Unknown", "Unknown", "Unknown", "Unknown", "Kicked",
                                    "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown",
                                    "Unknown", "Unknown", "Unknown", "Invalid name", "Unknown"};
    for (uint32_t data = 0; data <= 21; data++) {
        SCOPED_TRACE("disconnect data " + std::to_string(data));
        FaultServer server;
        ASSERT_NE(server.port(), 0);
        server.refuse(data);
        const std::string line = std::string("server disconnected! reason: ") + TABLE[data] + "\n";
        const size_t      before = log_count(line);
        // Only a refused version is worth a second attempt, with the other version.
        const bool version = data == (uint32_t)DisconnectReason::WRONG_PROTOCOL;
        const int  attempts = version ? 2 : 1;
        join(server.address());
        EXPECT_TRUE(wait_for(10, [&] { return log_count(line) >= before + attempts; })) << TABLE[data];
        EXPECT_EQ(server.versions(), version ? (std::vector<uint32_t>{3, 4}) : (std::vector<uint32_t>{3}));
        // The client stays in the browser: nothing more is tried.
        sleep_ms(150);
        EXPECT_EQ(server.connections(), attempts);
        EXPECT_EQ(log_count(line), before + attempts);
    }

    // A reason announced by a system chat from the server's own id (255) replaces the
    // table's, cut to 16 characters; first at the connect, then in game.
    {
        FaultServer server;
        ASSERT_NE(server.port(), 0);
        server.refuse(1, {chat(CHAT_SENDER_SERVER, ChatType::SYSTEM, "Whitelist only, sorry")});
        const size_t before = log_count("server disconnected! reason: Whitelist only, \n");
        join(server.address());
        EXPECT_TRUE(wait_for(10, [&] {
            return log_count("server disconnected! reason: Whitelist only, \n") >= before + 1;
        }));
        sleep_ms(150);
        EXPECT_EQ(server.versions(), (std::vector<uint32_t>{3})) << "a banned player was tried again";
    }
    {
        FaultServer server;
        ASSERT_NE(server.port(), 0);
        join(server.address());
        ASSERT_TRUE(connected_and_settled(server));
        server.send(chat(CHAT_SENDER_SERVER, ChatType::SYSTEM, "Closed for maintenance"));
        server.disconnect(10);
        expect_disconnect("Closed for maint", 0);
    }
    EXPECT_EQ(log_count("server disconnected! reason: Kicked\n"), 1u) << "the announced reason was not used";

    // The browser's notice, in a screenshot of the window.
    const Image shot = screenshot();
    ASSERT_EQ(shot.width, 800u);
    // The notice: 300 x 100 at (250, 250) from the top left, an opaque dark body with
    // light text, under a title bar. Without it the place shows the empty server table.
    int  text = 0, body = 0, title = 0;
    for (unsigned y = 272; y < 348; y++)
        for (unsigned x = 252; x < 548; x++) {
            const unsigned char* p = shot.at(x, y);
            if (p[0] > 180 && p[1] > 180 && p[2] > 180)
                text++;
            else if (p[0] < 24 && p[1] < 24 && p[2] < 24)
                body++;
        }
    for (unsigned x = 252; x < 548; x++) {
        const unsigned char* p = shot.at(x, 256);
        if (p[2] > p[0] + 40)  // the title bar is blue
            title++;
    }
    EXPECT_GT(text, 150) << "no text in the notice";
    EXPECT_GT(body, 296 * 76 / 2) << "no notice body";
    EXPECT_GT(title, 200) << "no title bar";
    fprintf(stderr, "notice: %i text, %i body pixels, %i of the title row\n", text, body, title);

    visit_practice(true);  // with a click on "Join" this time
}

// Unknown ids, packets cut short, random bytes and oversized packets, first in the middle
// of the map transfer and then in game: the client drops or survives each, loads the map
// sent around them, and stays connected.
TEST_F(FaultRun, GarbageWhileLoadingAndInGameLeavesTheClientConnected) {
    FaultServer server;
    ASSERT_NE(server.port(), 0);
    const size_t ready = log_count("World ready after");
    join(server.address());
    ASSERT_TRUE(wait_for(10, [&] { return server.has_client(); })) << "the client never connected";

    const Bytes              map = zlib_compress(good_map_vxl(), 6);
    const std::vector<Bytes> chunks = map_chunks(map);
    const std::vector<Bytes> loading = garbage(1, true);
    server.send(map_start((uint32_t)map.size(), crc_of(good_map_vxl()), "garbage"));
    for (size_t i = 0; i < chunks.size(); i++) {
        server.send(chunks[i]);
        if (i == chunks.size() / 2)
            for (const Bytes& g : loading)
                server.send(g);
    }
    expect_answers(server, 1);
    server.send(state_data());
    EXPECT_TRUE(wait_for(30, [&] { return log_count("World ready after") > ready; })) << "the map never showed";
    // The first unknown ids are logged; the rest of the flood is only counted (see below).
    EXPECT_TRUE(log_has("Invalid packet id 29, length: 0"));
    EXPECT_FALSE(log_has("Invalid packet id 255, length: 40")) << "a flood is not logged line by line";
    EXPECT_FALSE(log_has("Received map data is corrupt")) << "garbage got into the map";
    EXPECT_TRUE(log_has("map data was " + std::to_string(map.size()) + " bytes"));

    const std::vector<Bytes> in_game = garbage(2, false);
    for (const Bytes& g : in_game)
        server.send(g);
    expect_answers(server, 2);
    EXPECT_TRUE(server.has_client());
    EXPECT_TRUE(client->running());
    fprintf(stderr, "%zu garbage packets while loading, %zu in game\n", loading.size(), in_game.size());

    const size_t kicked = log_count("server disconnected! reason: Kicked\n");
    server.disconnect(10);
    expect_disconnect("Kicked", kicked);
    // Seconds after the flood while loading, its summary has been written.
    EXPECT_TRUE(wait_for(10, [&] { return log_has("more lines from here dropped: over 5 a second)"); }));
    visit_practice();
}

// A second generated map.
static const Bytes& other_map_vxl() { return generated_map_vxl(8); }

// CRC-32 of a map as the client saves it: decoded into the store and written back.
static uint32_t saved_crc_of(const Bytes& vxl) {
    VoxelMap map;
    voxel_map_create(&map, 512, 512, 64, vxl.data(), vxl.size());
    Bytes out;
    voxel_map_encode(&map, &out);
    voxel_map_destroy(&map);
    return crc_of(out);
}

// Corrupt maps, each sent as a map change on one connection: the client keeps the map it
// had where the stream does not inflate, loads what decodes where the map inside is broken,
// takes a map whose CRC-32 was announced wrongly, and is never tripped up.
TEST_F(FaultRun, CorruptMapsLeaveTheClientUsable) {
    FaultServer server;
    ASSERT_NE(server.port(), 0);
    const size_t ready = log_count("World ready after");
    join(server.address());
    ASSERT_TRUE(wait_for(10, [&] { return server.has_client(); })) << "the client never connected";

    // The map the client shows; F9 saves it, and the saved file is compared with crc.
    auto expect_shown_map = [&](uint32_t crc, const char* what) {
        const size_t saved = log_count("Saved map as vxl/");
        key("F9");
        ASSERT_TRUE(wait_for(10, [&] { return log_count("Saved map as vxl/") > saved; })) << what;
        const std::string out = client->log();
        const size_t      at = out.rfind("Saved map as ") + 13;
        const std::string path = out.substr(at, out.find('\n', at) - at);
        const std::string vxl = read_file(client->dir / path);
        EXPECT_EQ(libdeflate_crc32(0, vxl.data(), vxl.size()), crc) << what << ": " << path;
    };
    // One whole transfer; waits for the client to close it. The client answers a challenge
    // sent after the state data only once it has handled that (packets are handled in
    // order); its "map data was" line would do too, but transfers this quick exceed the
    // log's five lines a second from one place, and it drops the rest.
    uint8_t answers = 100;
    auto    transfer = [&](const Bytes& stream, uint32_t size, uint32_t crc, const char* name) {
        SCOPED_TRACE(name);
        server.send(map_start(size, crc, name));
        for (const Bytes& c : map_chunks(stream))
            server.send(c);
        server.send(state_data());
        expect_answers(server, answers++);
    };

    const Bytes&   good = good_map_vxl();
    const uint32_t good_crc = crc_of(good);
    const uint32_t good_saved = saved_crc_of(good);
    const Bytes    good_stream = zlib_compress(good, 6);
    transfer(good_stream, (uint32_t)good_stream.size(), good_crc, "good");
    ASSERT_TRUE(wait_for(30, [&] { return log_count("World ready after") > ready; })) << "the first map never showed";
    expect_shown_map(good_saved, "the first map");

    // Streams that do not inflate: the map stays as it was.
    std::mt19937 rng(3);
    Bytes        noise(300000);
    for (uint8_t& b : noise)
        b = (uint8_t)rng();
    const Bytes half_stream(good_stream.begin(), good_stream.begin() + (long)good_stream.size() / 2);
    // 136 MiB of nothing, a few hundred kilobytes on the wire: more than any map inflates to.
    const Bytes bomb = zlib_compress(Bytes((size_t)136 << 20, 0), 9);
    struct Case {
        const char*  name;
        const Bytes* stream;
    };
    for (const Case& c : {Case{"not zlib", &noise}, Case{"cut short", &half_stream}, Case{"zlib bomb", &bomb}}) {
        SCOPED_TRACE(c.name);
        const size_t corrupt = log_count("Received map data is corrupt; the previous map stays");
        transfer(*c.stream, (uint32_t)c.stream->size(), crc_of(*c.stream), c.name);
        EXPECT_TRUE(wait_for(5, [&] { return log_count("Received map data is corrupt; the previous map stays") > corrupt; }));
        expect_shown_map(good_saved, c.name);
        expect_answers(server, 10);
    }

    // Streams that inflate to broken VXL: the decoder takes what it can, the rest of the
    // state data still applies, and nothing reads past the data.
    const Bytes half_vxl(good.begin(), good.begin() + (long)good.size() / 2);
    Bytes       junk_vxl(2000000);
    for (uint8_t& b : junk_vxl)
        b = (uint8_t)rng();
    for (const Case& c : {Case{"half a map", &half_vxl}, Case{"random spans", &junk_vxl}}) {
        SCOPED_TRACE(c.name);
        const size_t broken = log_count("Received map is not a whole map");
        const Bytes  stream = zlib_compress(*c.stream, 6);
        transfer(stream, (uint32_t)stream.size(), crc_of(*c.stream), c.name);
        EXPECT_TRUE(wait_for(5, [&] { return log_count("Received map is not a whole map") > broken; }));
        expect_answers(server, 11);
    }

    // A CRC-32 that does not match: it only names the cache file, so the map is taken. An
    // absurd announced size is only the progress bar's.
    const Bytes& other = other_map_vxl();
    const Bytes  other_stream = zlib_compress(other, 6);
    transfer(other_stream, (uint32_t)other_stream.size(), 0x12345678u, "wrong crc");
    expect_shown_map(saved_crc_of(other), "a wrong CRC");
    transfer(good_stream, 0xFFFFFFFFu, good_crc, "absurd size");
    expect_shown_map(good_saved, "an absurd size");

    // A cache file with the announced CRC's name that holds no map is no cache hit: the
    // client says it has no map and takes the one sent.
    {
        std::ofstream(client->dir / "cache" / "EFBEADDE.vxl", std::ios::binary).write((const char*)noise.data(), 5000);
        server.clear_inbox();
        transfer(good_stream, (uint32_t)good_stream.size(), 0xDEADBEEFu, "cached junk");
        Bytes cached;
        EXPECT_TRUE(server.take(PACKET_MAP_CACHED, 5, &cached));
        EXPECT_EQ(cached, (Bytes{PACKET_MAP_CACHED, 0}));
        expect_shown_map(good_saved, "junk in the cache");
        expect_answers(server, 12);
    }

    EXPECT_FALSE(log_has("map data is short or malformed (0 bytes)"));
    const size_t full = log_count("server disconnected! reason: Server full\n");
    server.disconnect(4);
    expect_disconnect("Server full", full);
    visit_practice();
}

// ---------------------------------------------------------------------------
// Hostile numbers
// ---------------------------------------------------------------------------
// The floats a hostile server puts in a field: not numbers, infinities, far beyond the map,
// and just past either end of the int range (-2^31 - 256 is the first float below -2^31).
static const float HOSTILE_FLOATS[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                       -std::numeric_limits<float>::infinity(), 1e30f, -1e30f, -2147483904.0f,
                                       2147483648.0f};
static const char* const HOSTILE_FLOAT_NAMES[] = {"NaN", "+inf", "-inf", "+1e30", "-1e30", "-2^31-1", "2^31"};
static const int32_t HOSTILE_INTS[] = {INT32_MIN, INT32_MAX, -1, 512, 1 << 30};

static void patch_f32(Bytes* packet, int offset, float v) { memcpy(packet->data() + offset, &v, 4); }
static void patch_i32(Bytes* packet, int offset, int32_t v) { memcpy(packet->data() + offset, &v, 4); }

// A sane position over the generated map, in game coordinates.
static Vec3f game_at(float map_x, float map_y, float map_z) { return coords_position_from_map(map_x, map_y, map_z); }

static Bytes spawn(uint8_t id, uint8_t team, const char* name) {
    PacketPlayerSpawn s = {};
    s.player_id = id;
    s.weapon = WEAPON_RIFLE;
    s.team = team;
    s.position = game_at(256.0f + id, 256.0f, 20.0f);
    snprintf(s.name, sizeof(s.name), "%s", name);
    return packet_of(write_PacketPlayerSpawn, s);
}

static Bytes kill(uint8_t victim, uint8_t killer, KillType type) {
    PacketKill k = {};
    k.victim_id = victim;
    k.killer_id = killer;
    k.kill_type = type;
    k.respawn_seconds = 5;
    return packet_of(write_PacketKill, k);
}

// One packet that carries numbers: how to make a sane one, which player it moves (the one
// to kill and spawn again after it), and the offsets of its number fields in the packet.
struct HostileCase {
    const char*      name;
    Bytes            (*sane)();
    int              victim;  // -1: none
    std::vector<int> floats;
    std::vector<int> ints;
    bool             territory_control = false;  // only read in that mode
};

static const std::vector<HostileCase>& hostile_cases() {
    static const std::vector<HostileCase> cases = {
        {"position", [] { return packet_of(write_PacketPosition, PacketPosition{game_at(256, 256, 20)}); }, 0,
         {1, 5, 9}, {}},
        {"orientation", [] { return packet_of(write_PacketOrientation, PacketOrientation{{1, 0, 0}}); }, 0,
         {1, 5, 9}, {}},
        {"world update",
         [] {
             PacketPlayerStates s = {};
             s.with_ids = true;
             s.count = 1;
             s.entries[0] = {1, game_at(300, 256, 20), {0, 0, 1}};
             return packet_of(write_PacketPlayerStates, s);
         },
         1, {2, 6, 10, 14, 18, 22}, {}},
        {"health",
         [] { return packet_of(write_PacketHealth, PacketHealth{90, DamageType::FROM_PLAYER, 300, 256}); }, 0, {3, 7},
         {}},
        {"grenade",
         [] { return packet_of(write_PacketGrenade, PacketGrenade{1, 0.5f, game_at(256, 256, 20), {1, 1, 1}}); }, 1,
         {2, 6, 10, 14, 18, 22, 26}, {}},
        {"object move", [] { return packet_of(write_PacketObjectMove, PacketObjectMove{0, TEAM_1, {30, 256, 30}}); },
         -1, {3, 7, 11}, {}},
        {"create player", [] { return spawn(1, TEAM_2, "Hostile"); }, 1, {4, 8, 12}, {}},
        {"create local player", [] { return spawn(0, TEAM_1, "Tester"); }, 0, {4, 8, 12}, {}},
        {"intel drop", [] { return packet_of(write_PacketIntelDrop, PacketIntelDrop{1, {40, 256, 30}}); }, 1,
         {2, 6, 10}, {}},
        {"block action",
         [] { return packet_of(write_PacketBlockAction, PacketBlockAction{1, BlockAction::GRENADE, 256, 256, 30}); },
         -1, {}, {3, 7, 11}},
        {"block line",
         [] {
             return packet_of(write_PacketBlockLine, PacketBlockLine{1, {250, 250, 20}, {260, 260, 25}});
         },
         -1, {}, {2, 6, 10, 14, 18, 22}},
        {"state data, capture the intel", [] { return state_data(GAMEMODE_CTF); }, -1,
         {36, 40, 44, 48, 52, 56, 60, 64, 68, 72, 76, 80}, {}},
        {"state data, territory control", [] { return state_data(GAMEMODE_TC); }, -1, {33, 37, 41}, {}},
        {"capture progress",
         [] { return packet_of(write_PacketCaptureProgress, PacketCaptureProgress{0, TEAM_1, 1, 0.5f}); }, -1, {4},
         {}, true},
    };
    return cases;
}

// A server that sends a valid map and then, one field at a time, every hostile number in
// every number field of every packet that has one, with kills and new spawns in between
// so that the bodies, grenades, particles, falling blocks, camera and sounds run on what
// the client made of them. The client stays connected, keeps drawing and answering, then
// follows the hostile player as a spectator, and still joins the practice server after.
TEST_F(FaultRun, HostileNumbersInEveryFieldLeaveTheClientPlaying) {
    FaultServer server;
    ASSERT_NE(server.port(), 0);
    const size_t ready = log_count("World ready after");
    join(server.address());
    ASSERT_TRUE(wait_for(10, [&] { return server.has_client(); })) << "the client never connected";
    const Bytes map = zlib_compress(good_map_vxl(), 6);
    server.send(map_start((uint32_t)map.size(), crc_of(good_map_vxl()), "hostile numbers"));
    for (const Bytes& c : map_chunks(map))
        server.send(c);
    server.send(state_data(GAMEMODE_CTF));
    ASSERT_TRUE(wait_for(30, [&] { return log_count("World ready after") > ready; })) << "the map never showed";

    // Both players alive: the local one on team 1, the hostile one on team 2.
    auto spawn_both = [&] {
        server.send(spawn(0, TEAM_1, "Tester"));
        server.send(spawn(1, TEAM_2, "Hostile"));
    };
    spawn_both();
    uint8_t tag = 0;
    expect_answers(server, tag++);

    int sent = 0, fields = 0;
    for (const HostileCase& c : hostile_cases()) {
        SCOPED_TRACE(c.name);
        if (c.territory_control)
            server.send(state_data(GAMEMODE_TC));
        auto after = [&] {
            // The state data puts the client back to the team menu: it plays again when spawned.
            if (c.victim >= 0)
                server.send(kill((uint8_t)c.victim, (uint8_t)(1 - c.victim), (KillType)(sent % 6)));
            spawn_both();
            sent++;
        };
        for (int offset : c.floats) {
            fields++;
            for (size_t v = 0; v < std::size(HOSTILE_FLOATS); v++) {
                Bytes p = c.sane();
                patch_f32(&p, offset, HOSTILE_FLOATS[v]);
                server.send(p);
                // A few frames on the hostile value before the kill.
                if (v % 3 == 0)
                    expect_answers(server, tag++);
                after();
            }
            expect_answers(server, tag++);
        }
        for (int offset : c.ints) {
            fields++;
            for (int32_t v : HOSTILE_INTS) {
                Bytes p = c.sane();
                patch_i32(&p, offset, v);
                server.send(p);
                after();
            }
            expect_answers(server, tag++);
        }
        ASSERT_TRUE(client->running()) << "the client died on " << c.name;
        ASSERT_TRUE(server.has_client()) << "the client left on " << c.name;
    }
    server.send(state_data(GAMEMODE_CTF));
    fprintf(stderr, "%i number fields, %i hostile packets\n", fields, sent);

    // The hostile player followed by a spectator while it stands on hostile numbers.
    server.send(spawn(1, TEAM_2, "Hostile"));
    server.send(spawn(0, TEAM_SPECTATOR, "Tester"));
    expect_answers(server, tag++);
    client->focus();
    for (size_t v = 0; v < std::size(HOSTILE_FLOATS); v++) {
        SCOPED_TRACE(HOSTILE_FLOAT_NAMES[v]);
        xdo("mousemove --window " + client->window + " 400 300");
        xdo("click " + std::string(v % 2 ? "3" : "1"));
        // The debugging views (ignored while connected) and the sneak key, which switches
        // between the followed player's eye and the view from behind it.
        key("F1 F2 F3 F4 v");
        for (int offset : {2, 6, 10, 14, 18, 22}) {
            PacketPlayerStates s = {};
            s.with_ids = true;
            s.count = 1;
            s.entries[0] = {1, game_at(300, 256, 20), {0, 0, 1}};
            Bytes p = packet_of(write_PacketPlayerStates, s);
            patch_f32(&p, offset, HOSTILE_FLOATS[v]);
            server.send(p);
        }
        EXPECT_TRUE(client->input_handled());
        server.send(kill(1, 0, KillType::HEADSHOT));
        server.send(spawn(1, TEAM_2, "Hostile"));
        expect_answers(server, tag++);
    }

    // Still drawing: a screenshot with a picture in it.
    const Image shot = screenshot();
    ASSERT_EQ(shot.width, 800u);
    std::set<uint32_t> colours;
    for (unsigned y = 0; y < 600; y += 10)
        for (unsigned x = 0; x < 800; x += 10) {
            const unsigned char* px = shot.at(x, y);
            colours.insert((uint32_t)px[0] << 16 | (uint32_t)px[1] << 8 | px[2]);
        }
    EXPECT_GT(colours.size(), 20u) << "the window shows no picture";
    EXPECT_TRUE(server.has_client());

    const size_t kicked = log_count("server disconnected! reason: Kicked\n");
    server.disconnect(10);
    expect_disconnect("Kicked", kicked);
    visit_practice();
}
