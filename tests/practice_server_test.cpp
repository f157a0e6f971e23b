// Practice server tests: the server runs in-process on its own thread on a free loopback
// port, and each test drives it with real ENet client hosts speaking the packet layouts.
#include "practice.h"
#include "test_wait.h"

#include "game/game_state.h"
#include "base/log.h"
#include "world/mapgen.h"
#include "net/network.h"
#include "net/packets.h"
#include "world/voxel_map.h"

#include <enet/enet.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Packet = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// A scripted client: one ENet host with one peer, and every packet it received.
// ---------------------------------------------------------------------------
struct TestClient {
    // Owned by this struct: the constructor creates it and the destructor destroys it. The peer
    // below lives inside it and is never freed on its own.
    ENetHost*          host = nullptr;
    ENetPeer*          peer = nullptr;
    // Stays true after a later disconnect, so a live connection means connected and not
    // disconnected, which is the test the destructor makes.
    bool               connected = false;
    bool               disconnected = false;
    // The number that came with the disconnect event, the server's reason. It means something only
    // once disconnected is true.
    uint32_t           disconnect_data = 0;
    // Packets in order of arrival, each with its id byte at index 0 and the payload after it. A
    // packet nobody waited for stays here, and several tests depend on finding it later.
    std::deque<Packet> inbox;
    // 255 until join_server copies the number the server gave in its state data. A client that
    // only connects keeps 255.
    uint8_t            id = 255;
    // The state data from the join, kept so that the intel tests can read where the bases and
    // intels stand without asking the server.
    PacketStateData    state = {};

    TestClient() {
        // The null address makes this a pure client host that takes no incoming connections. It
        // has one peer and one channel, and the two zeros leave the bandwidth unlimited.
        host = enet_host_create(nullptr, 1, 1, 0, 0);
        // ENet drops a compressed datagram when the receiving host has no compressor set, so both
        // ends of the connection need the range coder.
        enet_host_compress_with_range_coder(host);
    }
    ~TestClient() {
        // Says goodbye only on a live connection. enet_peer_disconnect just queues the request, so
        // the loop below services the host until the server confirms it or the deadline passes.
        // Without it the server would go on counting this client as connected until ENet timed it
        // out, well into the next test.
        if (peer && connected && !disconnected) {
            enet_peer_disconnect(peer, 0);
            const auto until = test_deadline(2);
            ENetEvent  e;
            while (Clock::now() < until && enet_host_service(host, &e, 10) >= 0) {
                // A received packet belongs to the caller, even one that arrives while leaving, so
                // it is freed here.
                if (e.type == ENET_EVENT_TYPE_RECEIVE)
                    enet_packet_destroy(e.packet);
                if (e.type == ENET_EVENT_TYPE_DISCONNECT)
                    break;
            }
        }
        enet_host_destroy(host);
    }

    void pump(int ms) {
        ENetEvent e;
        // Only this first call waits, for at most ms. The loop then takes every event that is
        // ready with a timeout of 0, so pump(0) collects what has already arrived without
        // blocking. An error, which is negative, ends the loop just as no event does.
        int       r = enet_host_service(host, &e, (enet_uint32)ms);
        while (r > 0) {
            if (e.type == ENET_EVENT_TYPE_CONNECT) {
                connected = true;
            } else if (e.type == ENET_EVENT_TYPE_DISCONNECT) {
                disconnected = true;
                disconnect_data = e.data;
            } else if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                // The bytes are copied, so the ENet packet can be destroyed at once and the inbox
                // owns its data.
                inbox.emplace_back(e.packet->data, e.packet->data + e.packet->dataLength);
                enet_packet_destroy(e.packet);
            }
            r = enet_host_service(host, &e, 0);
        }
    }

    bool connect(uint16_t port, uint32_t version) {
        ENetAddress address;
        enet_address_set_host(&address, "127.0.0.1");
        address.port = port;
        // The protocol version travels as the data word of the ENet connect request. True from
        // this method means only that ENet connected: a version the server refuses still connects
        // first and is then disconnected, which PracticeVersions relies on.
        peer = enet_host_connect(host, &address, 1, version);
        const auto until = test_deadline(3);
        while (!connected && !disconnected && Clock::now() < until)
            pump(5);
        return connected;
    }

    void send(const uint8_t* packet, int length) {
        // The write_ functions return the packet length, and zero or less fails the test here
        // before anything is sent. The assertion leaves only this method; the calling test goes
        // on.
        ASSERT_GT(length, 0);
        // ENet copies the bytes, so callers may pass a buffer on their stack. Reliable packets on
        // the one channel arrive in the order sent, and sync depends on that.
        ENetPacket* p = enet_packet_create(packet, (size_t)length, ENET_PACKET_FLAG_RELIABLE);
        enet_peer_send(peer, 0, p);
        // Sends now instead of at the next pump. Tests often send and then sleep or look at the
        // server directly, and the packet would otherwise still be waiting in this host.
        enet_host_flush(host);
    }

    // The first packet with this id (and passing the test, if any); it leaves the inbox.
    bool wait(uint8_t packet_id, Packet* out, double seconds = 3.0,
              const std::function<bool(const Packet&)>& test = nullptr) {
        // The inbox is searched before the clock is looked at, so a packet that is already there
        // is found even with no time left, and whatever the last pump brought is searched once
        // more before giving up.
        const auto until = test_deadline(seconds);
        for (;;) {
            for (auto it = inbox.begin(); it != inbox.end(); ++it) {
                if ((*it)[0] == packet_id && (!test || test(*it))) {
                    if (out)
                        *out = *it;
                    // Removes this one packet and leaves the earlier ones in place and in order.
                    // That is how a test can wait for the state data and then still read the map
                    // chunks that came before it.
                    inbox.erase(it);
                    return true;
                }
            }
            if (Clock::now() >= until)
                return false;
            pump(5);
        }
    }

    // Looks only at what earlier pumps collected and does not service the host itself. To prove
    // that something was not sent, call sync on the same client first.
    bool has(uint8_t packet_id) const {
        for (const Packet& p : inbox)
            if (p[0] == packet_id)
                return true;
        return false;
    }
};

template <typename Record, typename Reader>
static bool read_packet(const Packet& p, Reader reader, Record* out) {
    // Skips the id byte, because the read_ functions take the payload alone. A packet of nothing
    // but its id gives the reader a length of 0.
    return reader(p.data() + 1, (int)p.size() - 1, out);
}

// ---------------------------------------------------------------------------
// The server for the whole suite
// ---------------------------------------------------------------------------
std::atomic<bool> server_stop{false};
// Started by SetUpTestSuite and joined by TearDownTestSuite, which sets server_stop first;
// otherwise the join would wait for ever.
std::thread       server_thread;
// The port the system chose, since the configuration asks for port 0. It is set before the server
// thread starts and only read after that.
uint16_t          server_port = 0;

// The generator's map for seed 1, made once and shared by the test processes (generating
// it costs more than everything else a test does).
static std::string shared_map_file() {
    // Lies one level above the run directory so that several test processes find the same file.
    // The file name matters too: the server announces it as the map's name, and two tests compare
    // against it.
    const std::filesystem::path path = std::filesystem::path(TEST_RUN_DIR).parent_path() / "practice_test_map.vxl";
    if (!std::filesystem::exists(path)) {
        MapGen gen;
        mapgen_generate(&gen, 1);
        std::vector<uint8_t> vxl;
        mapgen_write_vxl(&gen, &vxl);
        // The process id keeps two processes that generate the map at the same moment from writing
        // into one temporary file. Whichever renames last wins, and both wrote the same map.
        const std::filesystem::path tmp = path.string() + "." + std::to_string(getpid());
        FILE* f = fopen(tmp.c_str(), "wb");
        if (!f)
            return "";
        fwrite(vxl.data(), 1, vxl.size(), f);
        fclose(f);
        std::filesystem::rename(tmp, path);  // atomic: other processes see all or nothing
    }
    return path.string();
}

// Connects, takes the map from the "cache" (so no download) and joins a team.
static void join_server(TestClient* c, uint16_t port, uint8_t team, uint8_t weapon, const char* name) {
    // Each step waits for the server's answer before the next is sent. An assertion that fails in
    // here leaves only this function, so the test that called it goes on with a client that has
    // not joined.
    ASSERT_TRUE(c->connect(port, 3));
    ASSERT_TRUE(c->wait(PACKET_MAP_START, nullptr));
    uint8_t         buf[PACKET_MAX_WRITE];
    // 1 tells the server that the map is already here, so it goes on to the state data without
    // sending the rest of the chunks.
    PacketMapCached cached = {1};
    c->send(buf, write_PacketMapCached(&cached, buf, sizeof(buf)));
    Packet state;
    ASSERT_TRUE(c->wait(PACKET_STATE_DATA, &state));
    ASSERT_TRUE(read_packet(state, read_PacketStateData, &c->state));
    // The server picks the player number. It has to be read before the join request below, which
    // carries it.
    c->id = c->state.local_player_id;
    PacketPlayerInfo info = {};
    info.player_id = c->id;
    info.team = team;
    info.weapon = weapon;
    info.tool = TOOL_GUN;
    info.color = {111, 111, 111};
    snprintf(info.name, sizeof(info.name), "%s", name);
    c->send(buf, write_PacketPlayerInfo(&info, buf, sizeof(buf)));
    // Waits for this client's own spawn; spawns of others stay in the inbox. Because the own spawn
    // is taken out here, a test that later waits for it again finds the respawn.
    ASSERT_TRUE(c->wait(PACKET_PLAYER_SPAWN, nullptr, 3.0, [c](const Packet& p) { return p[1] == c->id; }));
}

// The set-up is static and runs once per suite, so tests of one suite in the same process share a
// server with its map, its scores and its damage. That is why the tests dig in different places
// and compare scores with the values they found at the start.
class PracticeServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        PracticeConfig config;
        config.port = 0;
        snprintf(config.map_file, sizeof(config.map_file), "%s", shared_map_file().c_str());
        // Short enough for a killed player to be back well within the three seconds that wait
        // allows.
        config.respawn_seconds = 0.2f;
        config.capture_limit = 3;
        // Started on this thread before the server thread exists, so the port and the map can be
        // read as soon as this returns, and a failed start never leaves a thread behind.
        ASSERT_TRUE(practice_start(&config));
        server_port = practice_port();
        ASSERT_NE(server_port, 0);
        server_stop = false;
        server_thread = std::thread([] { practice_run(&server_stop); });
    }
    static void TearDownTestSuite() {
        // The order matters: raise the flag, let the loop finish, and only then take the server
        // down, so that practice_stop never runs beside a step.
        server_stop = true;
        server_thread.join();
        practice_stop();
    }

    static void join(TestClient* c, uint8_t team, uint8_t weapon, const char* name) {
        join_server(c, server_port, team, weapon, name);
    }

    // Every packet sent before this has been handled by the server once it returns: the
    // server echoes chat to its sender.
    static void sync(TestClient* c) {
        // A new number for each call makes the text unique within the process, so an older echo
        // still in the inbox cannot end a later sync too early.
        static int serial = 0;
        PacketChat chat = {};
        chat.player_id = c->id;
        chat.type = ChatType::ALL;
        snprintf(chat.text, sizeof(chat.text), "sync %i", ++serial);
        const std::string text = chat.text;
        uint8_t buf[PACKET_MAX_WRITE];
        c->send(buf, write_PacketChat(&chat, buf, sizeof(buf)));
        // Only the echo leaves the inbox. Everything the server sent this client before it has
        // been collected by then, so a has() right after sync gives a firm answer.
        ASSERT_TRUE(c->wait(PACKET_CHAT, nullptr, 3.0, [&](const Packet& p) {
            PacketChat r;
            return read_packet(p, read_PacketChat, &r) && text == r.text;
        }));
    }

    // Moves (x, y) east until its column is dry land well below the top.
    static void find_land(int* x, int* y) {
        // z counts downwards from the top, so a smaller surface value is higher ground. The walk
        // wraps from x 511 to 0 and takes at most 512 steps, one full row; if the row has no land,
        // the first assertion below fails. The second leaves room for blocks above the surface.
        for (int i = 0; i < 512 && practice_map_surface(*x, *y) >= 58; i++)
            *x = (*x + 1) % 512;
        ASSERT_LT(practice_map_surface(*x, *y), 58);
        ASSERT_GT(practice_map_surface(*x, *y), 4);
    }

    static void send_position(TestClient* c, Vec3f map) {
        // Tests think in map coordinates while the packet uses the protocol's own, so each
        // position is converted on its way out and back again when it is read.
        PacketPosition p = {coords_position_from_map(map.x, map.y, map.z)};
        uint8_t        buf[32];
        c->send(buf, write_PacketPosition(&p, buf, sizeof(buf)));
    }

public:
    // What a real client sends before it reports a hit: where it stands (two blocks from
    // the victim) and its trigger.
    static void step_up_to(TestClient* shooter, const TestClient& victim) {
        // Asks the server where the victim stands instead of relying on packets. Two blocks to the
        // west at the same height puts the shooter in reach of both the gun and the spade.
        PracticePlayerView view;
        ASSERT_TRUE(practice_player(victim.id, &view));
        send_position(shooter, {view.position.x - 2.0f, view.position.y, view.position.z});
    }
    // Public, as are its neighbours, because the lambdas of the refusal cases stand outside the
    // fixture and call them. Passing 0 releases the trigger.
    static void send_buttons(TestClient* c, uint8_t buttons) {
        PacketWeaponButtons b = {c->id, buttons};
        uint8_t             buf[8];
        c->send(buf, write_PacketWeaponButtons(&b, buf, sizeof(buf)));
    }
    static void send_hit(TestClient* c, const TestClient& victim, uint8_t type) {
        // The type is the body part or the spade, numbered as listed in HitCase. The packet names
        // only the victim; the server knows the shooter from the connection.
        PacketHit h = {victim.id, type};
        uint8_t   buf[8];
        c->send(buf, write_PacketHit(&h, buf, sizeof(buf)));
    }
    // Waits until the given seconds have passed since start (the server judges shots by
    // its clock, so a test of the weapon delay must let the time pass).
    static void wait_until(Clock::time_point start, double seconds) {
        // Measures from one fixed start, not from the previous call, so time spent sending and
        // syncing does not add up over several shots. It returns at once if the time has already
        // passed. The client's host is not serviced meanwhile, so the waits should stay short.
        while (Clock::now() - start < std::chrono::duration<double>(seconds))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

// The server's log lines while it lives (the server logs why it refuses a hit).
struct ServerLog {
    // An unnamed temporary file that vanishes when closed. Tests declare the log before their
    // clients, so the clients are destroyed first and their goodbyes are still logged to an open
    // file.
    FILE* file = tmpfile();
    ServerLog() { log_set_file(file); }
    ~ServerLog() {
        // The logger has to let go of the file before it is closed, or the server thread's next
        // line would go to a closed stream.
        log_set_file(nullptr);
        fclose(file);
    }
    bool has(const std::string& text) const {
        // Flushes what was written, then reads from the start. Call sync first, so that the server
        // has already written the line being looked for.
        fflush(file);
        rewind(file);
        std::string all;
        char        line[512];
        // Long lines come in pieces of 511 characters. Joining the pieces before searching finds a
        // text that falls across two of them.
        while (fgets(line, sizeof(line), file))
            all += line;
        // Back to the end, so that later log lines are added after the old ones. C also requires a
        // seek between reading and writing the same stream.
        fseek(file, 0, SEEK_END);
        return all.find(text) != std::string::npos;
    }
};

// ===========================================================================
// Connecting
// ===========================================================================
struct VersionCase {
    uint32_t version;
    bool     accepted;
};

// Takes the server and helpers from the fixture and the case from the parameter. It is a suite of
// its own, so the static set-up runs again for it and it gets a fresh server.
class PracticeVersions : public PracticeServer, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(PracticeVersions, AcceptsProtocolThreeAndFourOnly) {
    TestClient c;
    // Holds for the refused versions as well: ENet connects first, and the server then disconnects
    // with a reason.
    ASSERT_TRUE(c.connect(server_port, GetParam().version));
    if (!GetParam().accepted) {
        const auto until = test_deadline(3);
        while (!c.disconnected && Clock::now() < until)
            c.pump(5);
        EXPECT_TRUE(c.disconnected);
        EXPECT_EQ(c.disconnect_data, 3u);  // "Wrong protocol"
        return;
    }
    // Connection-level packets come first; the handshake reply is checked by the server.
    Packet challenge, start;
    ASSERT_TRUE(c.wait(PACKET_HANDSHAKE_CHALLENGE, &challenge));
    EXPECT_GT(challenge.size(), 1u);
    // The reply is the challenge with only its id byte changed, so the payload goes back exactly
    // as it came.
    challenge[0] = PACKET_HANDSHAKE_REPLY;
    c.send(challenge.data(), (int)challenge.size());
    // These waits may be written in any order, because packets that arrive early are kept in the
    // inbox.
    EXPECT_TRUE(c.wait(PACKET_VERSION_QUERY, nullptr));
    EXPECT_TRUE(c.wait(PACKET_EXTENSION_INFO, nullptr));
    ASSERT_TRUE(c.wait(PACKET_MAP_START, &start));
    PacketMapStart ms;
    ASSERT_TRUE(read_packet(start, read_PacketMapStart, &ms));
    EXPECT_TRUE(ms.has_crc);
    EXPECT_EQ(ms.crc, practice_map_crc());
    EXPECT_STREQ(ms.name, "practice_test_map.vxl");
    EXPECT_GT(ms.size, 100000u);
}

INSTANTIATE_TEST_SUITE_P(Versions, PracticeVersions,
                         ::testing::Values(VersionCase{3, true}, VersionCase{4, true},
                                           VersionCase{5, false}, VersionCase{0, false}));

TEST_F(PracticeServer, SendsTheWholeMapInChunksThenStateData) {
    TestClient c;
    ASSERT_TRUE(c.connect(server_port, 4));
    Packet start;
    ASSERT_TRUE(c.wait(PACKET_MAP_START, &start));
    PacketMapStart ms;
    ASSERT_TRUE(read_packet(start, read_PacketMapStart, &ms));
    // 0 means the map is not cached, so the server must send all of it.
    PacketMapCached not_cached = {0};
    uint8_t         buf[16];
    c.send(buf, write_PacketMapCached(&not_cached, buf, sizeof(buf)));

    Packet state;
    // Longer than the usual three seconds, since the whole map comes before this packet.
    ASSERT_TRUE(c.wait(PACKET_STATE_DATA, &state, 20.0));
    // Everything before the state data: the chunks, in order.
    std::vector<uint8_t> zlib;
    int                  chunks = 0;
    // The wait above took only the state data, so the chunks are still in the inbox in the order
    // they came and can simply be joined together.
    for (const Packet& p : c.inbox) {
        if (p[0] != PACKET_MAP_CHUNK)
            continue;
        EXPECT_LE(p.size() - 1, (size_t)PRACTICE_CHUNK_SIZE);
        zlib.insert(zlib.end(), p.begin() + 1, p.end());
        chunks++;
    }
    EXPECT_GT(chunks, 10);
    // The size announced at the map start is that of the compressed stream, so it is compared
    // before inflating.
    EXPECT_EQ(zlib.size(), ms.size);

    // libdeflate has to be given the room for its output in advance and fails if it is too small.
    // 8u << 20 is 8 MiB.
    std::vector<uint8_t> vxl(8u << 20);
    size_t               produced = 0;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ASSERT_EQ(libdeflate_zlib_decompress(d, zlib.data(), zlib.size(), vxl.data(), vxl.size(), &produced),
              LIBDEFLATE_SUCCESS);
    libdeflate_free_decompressor(d);
    // The announced CRC covers the inflated map, not the compressed bytes.
    EXPECT_EQ((uint32_t)libdeflate_crc32(0, vxl.data(), produced), ms.crc);

    VoxelMap map;
    ASSERT_TRUE(voxel_map_create(&map, 512, 512, 64, vxl.data(), produced));
    for (int i = 0; i < 64; i++) {
        // Multiplying and wrapping scatters 64 samples over the map. For i = 6, x is 582 - 512 =
        // 70 and y is 1158 - 1024 = 134.
        const int x = (i * 97) % 512, y = (i * 193) % 512;
        int       z = 0;
        // Walks down from the top to the first solid cell and stops at 63, the lowest layer, so z
        // is in range even if nothing was solid above it.
        while (z < 63 && !voxel_map_is_solid(&map, x, y, z))
            z++;
        EXPECT_EQ(z, practice_map_surface(x, y)) << x << ", " << y;
        // Only the low 24 bits are colour for this comparison; the top byte of the map's value is
        // masked off.
        EXPECT_EQ(voxel_map_color(&map, x, y, z) & 0xFFFFFF, practice_map_color(x, y, z));
    }
    voxel_map_destroy(&map);

    PacketStateData s;
    ASSERT_TRUE(read_packet(state, read_PacketStateData, &s));
    // The length includes the id byte, so the payload is 83 bytes.
    EXPECT_EQ(state.size(), 84u);
    EXPECT_EQ(s.mode, GAMEMODE_CTF);
    EXPECT_EQ(int(s.ctf.capture_limit), 3);
    EXPECT_EQ(int(s.ctf.carried), 0);
    EXPECT_STREQ(s.team_1_name, "Blue");
    EXPECT_STREQ(s.team_2_name, "Green");
    EXPECT_LT(float(s.ctf.team_1_base[0]), 256.0f);  // team 1 lives in the west
    EXPECT_GT(float(s.ctf.team_2_base[0]), 256.0f);
    EXPECT_LT(s.local_player_id, PRACTICE_PLAYERS_MAX);
}

TEST_F(PracticeServer, ACachedMapEndsTheTransferAtOnce) {
    TestClient c;
    ASSERT_TRUE(c.connect(server_port, 3));
    Packet start;
    ASSERT_TRUE(c.wait(PACKET_MAP_START, &start));
    PacketMapStart ms;
    ASSERT_TRUE(read_packet(start, read_PacketMapStart, &ms));
    PacketMapCached cached = {1};
    uint8_t         buf[16];
    c.send(buf, write_PacketMapCached(&cached, buf, sizeof(buf)));
    ASSERT_TRUE(c.wait(PACKET_STATE_DATA, nullptr));
    size_t received = 0;
    for (const Packet& p : c.inbox)
        if (p[0] == PACKET_MAP_CHUNK)
            received += p.size() - 1;
    // Chunks may already be on their way when the answer reaches the server, so the test does not
    // demand zero, only less than half of the map.
    EXPECT_LT(received, ms.size / 2);
}

// ===========================================================================
// Joining and seeing each other
// ===========================================================================
TEST_F(PracticeServer, JoiningSpawnsAtTheTeamsSideAndIsSeenByOthers) {
    TestClient a, b;
    // The order of joining decides who learns what. b comes second and is told of a by a player
    // info packet, while a is already in the game and sees b's spawn.
    join(&a, TEAM_1, WEAPON_RIFLE, "west");
    join(&b, TEAM_2, WEAPON_SMG, "east");
    // b learns of a as an existing player; a sees b spawn.
    Packet info, spawn;
    ASSERT_TRUE(b.wait(PACKET_PLAYER_INFO, &info, 3.0, [&](const Packet& p) { return p[1] == a.id; }));
    PacketPlayerInfo pi;
    ASSERT_TRUE(read_packet(info, read_PacketPlayerInfo, &pi));
    EXPECT_EQ(pi.team, TEAM_1);
    EXPECT_STREQ(pi.name, "west");
    ASSERT_TRUE(a.wait(PACKET_PLAYER_SPAWN, &spawn, 3.0, [&](const Packet& p) { return p[1] == b.id; }));
    PacketPlayerSpawn ps;
    ASSERT_TRUE(read_packet(spawn, read_PacketPlayerSpawn, &ps));
    EXPECT_EQ(ps.team, TEAM_2);
    EXPECT_EQ(ps.weapon, WEAPON_SMG);
    EXPECT_STREQ(ps.name, "east");
    const Vec3f east = coords_position_to_map(ps.position.x, ps.position.y, ps.position.z);
    // 384 is three quarters of the 512 wide map, so team 2 spawns in the eastern quarter. The
    // check on a below uses 128, the western quarter, for team 1.
    EXPECT_GE(east.x, 384.0f);
    // Standing just above the ground of its column.
    const int g = practice_map_surface((int)east.x, (int)east.y);
    // Higher means a smaller z, so 2.4 above the ground is subtracted: with the surface at 40, the
    // player is at 37.6.
    EXPECT_NEAR(east.z, g - 2.4f, 0.01f);

    PracticePlayerView view;
    ASSERT_TRUE(practice_player(a.id, &view));
    EXPECT_TRUE(view.joined && view.alive);
    EXPECT_LT(view.position.x, 128.0f);
}

TEST_F(PracticeServer, PositionsKeysAndChatReachTheOtherPlayer) {
    TestClient a, b;
    join(&a, TEAM_1, WEAPON_RIFLE, "mover");
    join(&b, TEAM_2, WEAPON_RIFLE, "watcher");
    // Quarters and halves are exact in a float, so rounding does not blur the comparison after the
    // trip to the server and back.
    const Vec3f target = {70.25f, 250.5f, 30.75f};
    send_position(&a, target);
    Packet states;
    // A world update may hold several players or leave a out, so the test waits for the first one
    // that has an entry for a.
    ASSERT_TRUE(b.wait(PACKET_PLAYER_STATES, &states, 3.0, [&](const Packet& p) {
        PacketPlayerStates s;
        if (!read_packet(p, read_PacketPlayerStates, &s))
            return false;
        for (int i = 0; i < s.count; i++)
            if (s.entries[i].player_id == a.id)
                return true;
        return false;
    }));
    PacketPlayerStates s;
    ASSERT_TRUE(read_packet(states, read_PacketPlayerStates, &s));
    EXPECT_TRUE(s.with_ids);
    for (int i = 0; i < s.count; i++) {
        if (s.entries[i].player_id != a.id)
            continue;
        const Vec3f m = coords_position_to_map(s.entries[i].position.x, s.entries[i].position.y,
                                               s.entries[i].position.z);
        EXPECT_FLOAT_EQ(m.x, target.x);
        EXPECT_FLOAT_EQ(m.y, target.y);
        EXPECT_FLOAT_EQ(m.z, target.z);
    }

    // Relayed packets carry the sender's id, whatever id the sender wrote.
    uint8_t         buf[PACKET_MAX_WRITE];
    // Written with b's id on purpose, although a sends it; the relayed copy must carry a's id.
    PacketInputKeys keys = {b.id, INPUT_FORWARD | INPUT_SPRINT};
    a.send(buf, write_PacketInputKeys(&keys, buf, sizeof(buf)));
    Packet relayed;
    ASSERT_TRUE(b.wait(PACKET_INPUT_KEYS, &relayed));
    EXPECT_EQ(relayed[1], a.id);
    EXPECT_EQ(relayed[2], INPUT_FORWARD | INPUT_SPRINT);

    PacketChat chat = {};
    chat.player_id = a.id;
    chat.type = ChatType::ALL;
    snprintf(chat.text, sizeof(chat.text), "hello there");
    a.send(buf, write_PacketChat(&chat, buf, sizeof(buf)));
    Packet heard;
    ASSERT_TRUE(b.wait(PACKET_CHAT, &heard));
    PacketChat hc;
    ASSERT_TRUE(read_packet(heard, read_PacketChat, &hc));
    EXPECT_EQ(hc.player_id, a.id);
    EXPECT_STREQ(hc.text, "hello there");
}

// Only positions the server believes current go out: a walking player's direction waits
// for its next position report, a standing player's goes out at once.
TEST_F(PracticeServer, WorldUpdatesCarryOnlyCurrentPositions) {
    TestClient a, b;
    join(&a, TEAM_1, WEAPON_RIFLE, "turner");
    join(&b, TEAM_2, WEAPON_RIFLE, "seer");
    // Finds a's entry in a world update and copies it out. It returns false, with out untouched,
    // when the packet cannot be read or does not mention a.
    auto entry_for_a = [&](const Packet& p, PlayerStateEntry* out) {
        PacketPlayerStates s;
        if (!read_packet(p, read_PacketPlayerStates, &s))
            return false;
        for (int i = 0; i < s.count; i++)
            if (s.entries[i].player_id == a.id) {
                *out = s.entries[i];
                return true;
            }
        return false;
    };
    auto turn = [&](float x, float y) {
        PacketOrientation o = {coords_direction_from_map(x, y, 0.0f)};
        uint8_t           buf[32];
        a.send(buf, write_PacketOrientation(&o, buf, sizeof(buf)));
    };
    PlayerStateEntry e;
    // a has pressed no key yet, so the server takes it for standing and may send the new direction
    // at once.
    turn(0.0f, 1.0f);
    Packet p;
    ASSERT_TRUE(b.wait(PACKET_PLAYER_STATES, &p, 3.0, [&](const Packet& q) { return entry_for_a(q, &e); }));
    const Vec3f f = coords_direction_to_map(e.facing.x, e.facing.y, e.facing.z);
    EXPECT_NEAR(f.y, 1.0f, 1e-6f);

    // Walking: the turn alone is held back...
    uint8_t         buf[32];
    PacketInputKeys keys = {a.id, INPUT_FORWARD};
    a.send(buf, write_PacketInputKeys(&keys, buf, sizeof(buf)));
    turn(1.0f, 0.0f);
    // Makes sure the server has handled both the key and the turn before the wait starts. Without
    // it the quiet period might begin while a still counts as standing.
    sync(&a);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // two world updates
    // b was not serviced during the sleep, so this collects everything that arrived meanwhile
    // before the inbox is searched.
    b.pump(0);
    for (const Packet& q : b.inbox) {
        if (q[0] == PACKET_PLAYER_STATES) {
            EXPECT_FALSE(entry_for_a(q, &e)) << "a stale position went out";
        }
    }
    // ...until the walker says where it is.
    send_position(&a, {90.5f, 250.5f, 30.0f});
    ASSERT_TRUE(b.wait(PACKET_PLAYER_STATES, &p, 3.0, [&](const Packet& q) { return entry_for_a(q, &e); }));
    EXPECT_FLOAT_EQ(coords_position_to_map(e.position.x, e.position.y, e.position.z).x, 90.5f);
}

// A test may put a player somewhere: the player is told, the others see it there, and only
// a living player on a team can be moved.
TEST_F(PracticeServer, MovingAPlayerTellsItAndTheOthers) {
    TestClient a, b, s;
    join(&a, TEAM_1, WEAPON_RIFLE, "moved");
    join(&b, TEAM_2, WEAPON_RIFLE, "onlooker");
    join(&s, TEAM_SPECTATOR, WEAPON_RIFLE, "spectator");
    const Vec3f to = {120.5f, 260.5f, 20.25f};
    // Calls into the server directly from the test thread, with no packet from a. The view read
    // just below already shows the new place.
    ASSERT_TRUE(practice_player_move(a.id, to));
    PracticePlayerView v;
    ASSERT_TRUE(practice_player(a.id, &v));
    EXPECT_FLOAT_EQ(v.position.x, to.x);

    Packet told;
    ASSERT_TRUE(a.wait(PACKET_POSITION, &told));
    PacketPosition p;
    ASSERT_TRUE(read_packet(told, read_PacketPosition, &p));
    const Vec3f m = coords_position_to_map(p.position.x, p.position.y, p.position.z);
    EXPECT_FLOAT_EQ(m.x, to.x);
    EXPECT_FLOAT_EQ(m.y, to.y);
    EXPECT_FLOAT_EQ(m.z, to.z);
    // Also compares y, because updates from before the move may still be in b's inbox and show a
    // at its spawn. 260.5 is exact in a float, so an equality test is enough.
    ASSERT_TRUE(b.wait(PACKET_PLAYER_STATES, nullptr, 3.0, [&](const Packet& q) {
        PacketPlayerStates st;
        if (!read_packet(q, read_PacketPlayerStates, &st))
            return false;
        for (int i = 0; i < st.count; i++)
            if (st.entries[i].player_id == a.id)
                return coords_position_to_map(st.entries[i].position.x, st.entries[i].position.y,
                                              st.entries[i].position.z).y == to.y;
        return false;
    }));

    EXPECT_FALSE(practice_player_move(s.id, to));  // a spectator
    EXPECT_FALSE(practice_player_move(PRACTICE_PLAYERS_MAX - 1, to));  // nobody
    // a is alive and on a team, so only the coordinate that is not a number can be the reason for
    // this refusal.
    EXPECT_FALSE(practice_player_move(a.id, {NAN, 0.0f, 0.0f}));
}

// ===========================================================================
// Blocks and grenades
// ===========================================================================
TEST_F(PracticeServer, BlockActionsAreAppliedAndRelayedToEveryone) {
    TestClient a, b;
    join(&a, TEAM_1, WEAPON_RIFLE, "digger");
    join(&b, TEAM_2, WEAPON_RIFLE, "onlooker");
    int x = 100, y = 100;
    find_land(&x, &y);
    // The topmost solid block of the column, so the dig hits a block with air above it.
    const int z = practice_map_surface(x, y);
    uint8_t           buf[32];
    PacketBlockAction dig = {a.id, BlockAction::DESTROY, x, y, z};
    a.send(buf, write_PacketBlockAction(&dig, buf, sizeof(buf)));
    // The sender gets its own action back too. A client can therefore treat the server's copy as
    // the confirmation.
    for (TestClient* c : {&a, &b}) {
        Packet p;
        ASSERT_TRUE(c->wait(PACKET_BLOCK_ACTION, &p));
        PacketBlockAction r;
        ASSERT_TRUE(read_packet(p, read_PacketBlockAction, &r));
        EXPECT_EQ(r.player_id, a.id);
        EXPECT_EQ(r.action, BlockAction::DESTROY);
        EXPECT_EQ(r.x, x);
        EXPECT_EQ(r.y, y);
        EXPECT_EQ(r.z, z);
    }
    EXPECT_FALSE(practice_map_is_solid(x, y, z));

    // Building uses the builder's colour.
    PacketBlockColor color = {a.id, {200, 10, 20}};
    a.send(buf, write_PacketBlockColor(&color, buf, sizeof(buf)));
    PacketBlockAction build = {a.id, BlockAction::BUILD, x, y, z - 3};
    a.send(buf, write_PacketBlockAction(&build, buf, sizeof(buf)));
    // Besides confirming the build, these two waits take the packets out of the inboxes. The last
    // check of this test needs a's inbox to hold no older block action.
    ASSERT_TRUE(b.wait(PACKET_BLOCK_ACTION, nullptr));
    ASSERT_TRUE(a.wait(PACKET_BLOCK_ACTION, nullptr));
    EXPECT_TRUE(practice_map_is_solid(x, y, z - 3));
    // The bytes run red, green, blue from the top: 200 is C8, 10 is 0A and 20 is 14.
    EXPECT_EQ(practice_map_color(x, y, z - 3), 0xC80A14u);  // blue 20, green 10, red 200

    // The two bottom layers cannot be touched.
    PacketBlockAction floor = {a.id, BlockAction::DESTROY, x, y, 62};
    a.send(buf, write_PacketBlockAction(&floor, buf, sizeof(buf)));
    // A refused action brings no answer, so the echo of a chat line is the way to know that the
    // server has dealt with it.
    sync(&a);
    EXPECT_TRUE(practice_map_is_solid(x, y, 62));
    EXPECT_FALSE(a.has(PACKET_BLOCK_ACTION));
}

TEST_F(PracticeServer, BlockLinesFillTheAirCellsOfTheLine) {
    TestClient a;
    join(&a, TEAM_1, WEAPON_RIFLE, "builder");
    int x = 140, y = 60;
    find_land(&x, &y);
    // One above the surface, so the line at z - 5 runs six cells above the ground of the first
    // column.
    const int z = practice_map_surface(x, y) - 1;
    // The ground may rise to the east, so the cells are checked first. A cell that was solid from
    // the start would make the checks after the line prove nothing.
    for (int dx = 0; dx < 5; dx++)
        ASSERT_FALSE(practice_map_is_solid(x + dx, y, z - 5)) << "cell must start as air";
    uint8_t         buf[32];
    PacketBlockLine line = {a.id, {x, y, z - 5}, {x + 4, y, z - 5}};
    a.send(buf, write_PacketBlockLine(&line, buf, sizeof(buf)));
    ASSERT_TRUE(a.wait(PACKET_BLOCK_LINE, nullptr));
    for (int dx = 0; dx < 5; dx++)
        EXPECT_TRUE(practice_map_is_solid(x + dx, y, z - 5)) << dx;
    // Both ends of the line belong to it: x to x + 4 makes five cells, and the sixth must stay
    // air.
    EXPECT_FALSE(practice_map_is_solid(x + 5, y, z - 5));
}

TEST_F(PracticeServer, AGrenadeExplodesOnTheServerAndBreaksTheCube) {
    TestClient a, b;
    join(&a, TEAM_1, WEAPON_RIFLE, "thrower");
    join(&b, TEAM_2, WEAPON_RIFLE, "observer");
    int x = 200, y = 300;
    find_land(&x, &y);
    const int z = practice_map_surface(x, y);
    PacketGrenade g = {};
    g.player_id = a.id;
    g.fuse = 0.05f;
    // The centre of the surface block. With no velocity and a very short fuse the grenade goes off
    // in that cell, so the test knows which block will be reported.
    g.position = coords_position_from_map(x + 0.5f, y + 0.5f, z + 0.5f);
    g.velocity = {0, 0, 0};
    uint8_t buf[64];
    a.send(buf, write_PacketGrenade(&g, buf, sizeof(buf)));
    Packet relayed, boom;
    ASSERT_TRUE(b.wait(PACKET_GRENADE, &relayed));
    EXPECT_EQ(relayed[1], a.id);
    // An explosion arrives as a block action, with the action byte at index 2 after the id and the
    // player. The value 3 tells it from an ordinary dig.
    ASSERT_TRUE(b.wait(PACKET_BLOCK_ACTION, &boom, 3.0, [](const Packet& p) { return p[2] == 3; }));
    PacketBlockAction r;
    ASSERT_TRUE(read_packet(boom, read_PacketBlockAction, &r));
    EXPECT_EQ(r.x, x);
    EXPECT_EQ(r.y, y);
    EXPECT_EQ(r.z, z);
    // Checks an edge column of the 3 by 3 by 3 cube, from the cell above the centre to the one
    // below. find_land keeps the surface above 58, so the cube stays clear of the two bottom
    // layers that cannot be broken.
    for (int dz = -1; dz <= 1; dz++)
        EXPECT_FALSE(practice_map_is_solid(x + 1, y - 1, z + dz));
}

// ===========================================================================
// Hits, kills and respawns
// ===========================================================================
struct HitCase {
    const char* name;
    uint8_t     weapon;
    uint8_t     tool;
    uint8_t     hit_type;  // 0 torso, 1 head, 2 arms, 3 legs, 4 spade
    bool        same_team;
    // 100 less the damage of one hit: 51 after a rifle hit in the torso means 49 off, and 25 after
    // an SMG head shot means 75 off.
    int         health_after;  // 0: killed
    // Compared only when the hit kills, which of the cases below is the rifle head shot. The
    // others fill it in without its being read.
    KillType    kill_type;
};

class PracticeHits : public PracticeServer, public ::testing::WithParamInterface<HitCase> {};

TEST_P(PracticeHits, DamageFollowsWeaponAndBodyPart) {
    const HitCase& hc = GetParam();
    TestClient shooter, victim;
    join(&shooter, TEAM_1, hc.weapon, "shooter");
    join(&victim, hc.same_team ? TEAM_1 : TEAM_2, WEAPON_RIFLE, "victim");
    // The victim's first spawn, so that the respawn looked for below is the next one.
    ASSERT_TRUE(shooter.wait(PACKET_PLAYER_SPAWN, nullptr, 3.0, [&](const Packet& p) { return p[1] == victim.id; }));
    uint8_t buf[32];
    // join_server already joins with the gun in hand, so a tool change is sent only for the spade.
    if (hc.tool != TOOL_GUN) {
        PacketToolChange t = {shooter.id, hc.tool};
        shooter.send(buf, write_PacketToolChange(&t, buf, sizeof(buf)));
    }
    // The server judges a hit by what it knows when the hit arrives, so the position and the
    // trigger have to go first.
    step_up_to(&shooter, victim);
    send_buttons(&shooter, BUTTON_PRIMARY);
    send_hit(&shooter, victim, hc.hit_type);
    // The hit must have been handled before the server's view is read below, or the view could
    // still show full health.
    sync(&shooter);
    PracticePlayerView view;
    // A copy taken at this moment. The checks on health and alive further down read this copy, not
    // the state after a respawn.
    ASSERT_TRUE(practice_player(victim.id, &view));
    // A refused hit on a teammate sends the victim nothing to wait for, so the server's own view
    // is the evidence.
    if (hc.same_team) {
        EXPECT_EQ(view.health, 100);
        EXPECT_TRUE(view.alive);
        return;
    }
    if (hc.health_after > 0) {
        Packet health;
        ASSERT_TRUE(victim.wait(PACKET_HEALTH, &health));
        PacketHealth h;
        ASSERT_TRUE(read_packet(health, read_PacketHealth, &h));
        EXPECT_EQ(h.health, hc.health_after);
        EXPECT_EQ(h.type, DamageType::FROM_PLAYER);
        EXPECT_TRUE(view.alive);
        return;
    }
    Packet kill;
    ASSERT_TRUE(victim.wait(PACKET_KILL, &kill));
    PacketKill k;
    ASSERT_TRUE(read_packet(kill, read_PacketKill, &k));
    EXPECT_EQ(k.victim_id, victim.id);
    EXPECT_EQ(k.killer_id, shooter.id);
    EXPECT_EQ(k.kill_type, hc.kill_type);
    // At least 1, although this suite's configured delay is only 0.2 seconds.
    EXPECT_GE(k.respawn_seconds, 1);
    EXPECT_FALSE(view.alive);
    ASSERT_TRUE(practice_player(shooter.id, &view));
    // One point for a kill. The shooter is new to the server, so its score began at 0.
    EXPECT_EQ(view.score, 1u);
    // Back after the respawn delay, at full health.
    ASSERT_TRUE(shooter.wait(PACKET_PLAYER_SPAWN, nullptr, 3.0, [&](const Packet& p) { return p[1] == victim.id; }));
    ASSERT_TRUE(practice_player(victim.id, &view));
    EXPECT_TRUE(view.alive);
    EXPECT_EQ(view.health, 100);
}

// The lambda turns each case's name into the end of the test's name. GoogleTest accepts only
// letters, digits and underscores there, and each name may occur once.
INSTANTIATE_TEST_SUITE_P(
    Hits, PracticeHits,
    ::testing::Values(HitCase{"RifleHead", WEAPON_RIFLE, TOOL_GUN, 1, false, 0, KillType::HEADSHOT},
                      HitCase{"RifleTorso", WEAPON_RIFLE, TOOL_GUN, 0, false, 51, KillType::WEAPON},
                      HitCase{"RifleLegs", WEAPON_RIFLE, TOOL_GUN, 3, false, 67, KillType::WEAPON},
                      HitCase{"SmgHead", WEAPON_SMG, TOOL_GUN, 1, false, 25, KillType::WEAPON},
                      HitCase{"SmgArms", WEAPON_SMG, TOOL_GUN, 2, false, 82, KillType::WEAPON},
                      HitCase{"ShotgunPellet", WEAPON_SHOTGUN, TOOL_GUN, 0, false, 73, KillType::WEAPON},
                      HitCase{"Spade", WEAPON_RIFLE, TOOL_SPADE, 4, false, 20, KillType::WEAPON},
                      HitCase{"Teammate", WEAPON_RIFLE, TOOL_GUN, 1, true, 100, KillType::WEAPON}),
    [](const ::testing::TestParamInfo<HitCase>& info) { return std::string(info.param.name); });

// Each torso hit takes 49, so health goes 100, 51, 2, and the third hit kills.
TEST_F(PracticeServer, ThreeRifleTorsoHitsKill) {
    TestClient shooter, victim;
    join(&shooter, TEAM_2, WEAPON_RIFLE, "second");
    join(&victim, TEAM_1, WEAPON_RIFLE, "target");
    step_up_to(&shooter, victim);
    send_buttons(&shooter, BUTTON_PRIMARY);
    const Clock::time_point press = Clock::now();
    for (int i = 0; i < 2; i++) {
        // The shots go out 0, 0.55 and 1.1 seconds after the press. The extra 50 ms over the
        // rifle's half second keeps a shot from being refused as too fast. The trigger is pressed
        // once and stays held throughout.
        wait_until(press, 0.55 * i);  // one rifle shot per half second
        send_hit(&shooter, victim, 0);
        sync(&shooter);
    }
    EXPECT_FALSE(victim.has(PACKET_KILL));  // 2 x 49
    wait_until(press, 1.1);
    send_hit(&shooter, victim, 0);
    Packet kill;
    ASSERT_TRUE(victim.wait(PACKET_KILL, &kill));
    EXPECT_EQ(kill[3], 0);  // a weapon kill, not a headshot
}

// Hits a real server would not count are refused, each with its reason in the log.
struct RefusalCase {
    const char* name;
    uint8_t     weapon;
    // A plain function pointer, so the lambdas in the table may capture nothing. All they need
    // comes in through the two clients.
    void (*before)(TestClient* shooter, const TestClient& victim);  // what the shooter does first
    const char* reason;
    // Untouched by default. Only the case whose first hit is allowed to count gives another
    // number.
    int         health = 100;  // the victim's afterwards (a hit before the refused one may count)
};

class PracticeRefusals : public PracticeServer, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PracticeRefusals, RefusedHitsHarmNobodyAndAreLogged) {
    const RefusalCase& rc = GetParam();
    ServerLog  log;
    TestClient shooter, victim;
    join(&shooter, TEAM_1, rc.weapon, "shooter");
    join(&victim, TEAM_2, WEAPON_RIFLE, "victim");
    rc.before(&shooter, victim);
    // The refused hit itself, a torso hit, is the same for each case; only what the shooter did
    // before differs.
    send_hit(&shooter, victim, 0);
    sync(&shooter);
    PracticePlayerView view;
    ASSERT_TRUE(practice_player(victim.id, &view));
    EXPECT_TRUE(view.alive);
    EXPECT_EQ(view.health, rc.health);
    // The log line names the shooter by name and the victim by number, followed by the reason.
    // Checking the reason shows that the hit failed for the expected cause and not for some other
    // one.
    EXPECT_TRUE(log.has(std::string("hit refused: shooter on player ") + std::to_string(victim.id) + ": " + rc.reason));
}

INSTANTIATE_TEST_SUITE_P(
    Hits, PracticeRefusals,
    ::testing::Values(
        RefusalCase{"TriggerNeverPressed", WEAPON_RIFLE,
                    [](TestClient* s, const TestClient& v) { PracticeServer::step_up_to(s, v); }, "trigger not held"},
        RefusalCase{"TriggerReleased", WEAPON_RIFLE,
                    [](TestClient* s, const TestClient& v) {
                        PracticeServer::step_up_to(s, v);
                        PracticeServer::send_buttons(s, BUTTON_PRIMARY);
                        // The release reaches the server before the hit, so a trigger that was
                        // held only earlier must not count.
                        PracticeServer::send_buttons(s, 0);
                    },
                    "trigger not held"},
        RefusalCase{"SecondRifleShotAtOnce", WEAPON_RIFLE,
                    [](TestClient* s, const TestClient& v) {
                        PracticeServer::step_up_to(s, v);
                        PracticeServer::send_buttons(s, BUTTON_PRIMARY);
                        // The first shot uses up the half second, so the torso hit that follows at
                        // once is too early. Had it counted as well, health would be 67 - 49 = 18
                        // and not 67.
                        PracticeServer::send_hit(s, v, 3);  // counts: 33 off
                    },
                    "faster than the weapon fires", 67},
        RefusalCase{"OutOfRange", WEAPON_RIFLE,
                    [](TestClient* s, const TestClient&) { PracticeServer::send_buttons(s, BUTTON_PRIMARY); }, "out of range"},
        RefusalCase{"SpadeInHand", WEAPON_RIFLE,
                    [](TestClient* s, const TestClient& v) {
                        PracticeServer::step_up_to(s, v);
                        PacketToolChange t = {s->id, TOOL_SPADE};
                        uint8_t          buf[8];
                        s->send(buf, write_PacketToolChange(&t, buf, sizeof(buf)));
                        // The trigger is held here as in a valid shot, so the tool in hand is the
                        // only thing wrong.
                        PracticeServer::send_buttons(s, BUTTON_PRIMARY);
                    },
                    "not holding the gun"},
        RefusalCase{"DeadShooter", WEAPON_RIFLE,
                    [](TestClient* s, const TestClient& v) {
                        PracticeServer::step_up_to(s, v);
                        PracticeServer::send_buttons(s, BUTTON_PRIMARY);
                        PacketTeamChange t = {s->id, TEAM_SPECTATOR};  // dies for the change
                        uint8_t          buf[8];
                        // Position and trigger were fine, but this packet comes before the hit, so
                        // the shooter is dead by the time the hit is judged.
                        s->send(buf, write_PacketTeamChange(&t, buf, sizeof(buf)));
                    },
                    "the shooter is not alive"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// The clip runs down with the time the trigger is held, whether the shots hit or not; a
// reload fills it again.
TEST_F(PracticeServer, AnEmptyClipHitsNothingUntilTheReload) {
    ServerLog  log;
    TestClient shooter, victim;
    join(&shooter, TEAM_1, WEAPON_SMG, "sprayer");
    join(&victim, TEAM_2, WEAPON_RIFLE, "wall");
    step_up_to(&shooter, victim);
    send_buttons(&shooter, BUTTON_PRIMARY);
    // Taken just after the press is sent. The server may see the press slightly later, and the 0.6
    // s beyond the last round covers that.
    const Clock::time_point press = Clock::now();
    wait_until(press, 3.5);  // 30 rounds at 10 a second are gone after 2.9 s
    send_hit(&shooter, victim, 3);
    sync(&shooter);
    EXPECT_FALSE(victim.has(PACKET_HEALTH));
    EXPECT_TRUE(log.has("hit refused: sprayer on player " + std::to_string(victim.id) + ": clip empty"));
    PacketReload r = {shooter.id, 0, 90};
    uint8_t      buf[8];
    shooter.send(buf, write_PacketReload(&r, buf, sizeof(buf)));
    // Sent straight after the reload without another press: the trigger is still held from the
    // start, and the clip is full again when this hit is judged.
    send_hit(&shooter, victim, 3);
    Packet health;
    ASSERT_TRUE(victim.wait(PACKET_HEALTH, &health));
    // An SMG hit in the legs takes 18. The full difference from 100 also shows that the earlier
    // hit took nothing.
    EXPECT_EQ(health[1], 100 - 18);
}

// Fifty blocks per life: the fifty-first is refused, as is a line longer than what is left.
TEST_F(PracticeServer, BuildingStopsWhenTheBlocksRunOut) {
    ServerLog  log;
    TestClient a;
    join(&a, TEAM_1, WEAPON_RIFLE, "mason");
    int x = 300, y = 200;
    find_land(&x, &y);
    const int z = practice_map_surface(x, y) - 1;
    uint8_t buf[32];
    PacketBlockLine line = {a.id, {x, y, z}, {x, y, z - 5}};  // 6 cells
    a.send(buf, write_PacketBlockLine(&line, buf, sizeof(buf)));
    ASSERT_TRUE(a.wait(PACKET_BLOCK_LINE, nullptr));
    // 6 from the line and 44 from here make exactly 50. Waiting for each relay confirms the block
    // and empties the inbox, so the checks below can see only what came after the fiftieth.
    for (int i = 0; i < 44; i++) {
        PacketBlockAction build = {a.id, BlockAction::BUILD, x + 1, y, z - i};
        a.send(buf, write_PacketBlockAction(&build, buf, sizeof(buf)));
        ASSERT_TRUE(a.wait(PACKET_BLOCK_ACTION, nullptr)) << i;
    }
    // Must be air beforehand, or the same check after the refusal would say nothing.
    ASSERT_FALSE(practice_map_is_solid(x + 2, y, z - 10));
    PacketBlockAction one_more = {a.id, BlockAction::BUILD, x + 2, y, z - 10};
    a.send(buf, write_PacketBlockAction(&one_more, buf, sizeof(buf)));
    // Two cells with no block left. The log line checked below names both numbers.
    PacketBlockLine long_line = {a.id, {x + 3, y, z}, {x + 3, y, z - 1}};
    a.send(buf, write_PacketBlockLine(&long_line, buf, sizeof(buf)));
    sync(&a);
    EXPECT_FALSE(a.has(PACKET_BLOCK_ACTION));
    EXPECT_FALSE(a.has(PACKET_BLOCK_LINE));
    EXPECT_FALSE(practice_map_is_solid(x + 2, y, z - 10));
    EXPECT_TRUE(log.has("block refused: mason has no blocks left"));
    EXPECT_TRUE(log.has("block line refused: mason has 0 blocks for 2 cells"));
}

// ===========================================================================
// Capture the intel
// ===========================================================================
TEST_F(PracticeServer, IntelIsPickedUpCapturedAndReturned) {
    TestClient runner, other;
    join(&runner, TEAM_1, WEAPON_RIFLE, "runner");
    join(&other, TEAM_2, WEAPON_RIFLE, "other");
    // A reference into the runner's own join data, so it is valid only while the runner lives.
    const CtfStateWire& ctf = runner.state.ctf;
    const Vec3f enemy_intel = {ctf.team_2_intel.position[0], ctf.team_2_intel.position[1],
                               ctf.team_2_intel.position[2]};
    const Vec3f own_base = {ctf.team_1_base[0], ctf.team_1_base[1], ctf.team_1_base[2]};
    uint8_t before_1, before_2;
    // Other tests of the suite may have scored on the same server, so the checks below compare
    // with these values and not with zero.
    practice_scores(&before_1, &before_2);

    // Standing next to the enemy intel picks it up.
    send_position(&runner, {enemy_intel.x + 1.0f, enemy_intel.y, enemy_intel.z - 2.25f});
    Packet pickup;
    ASSERT_TRUE(other.wait(PACKET_INTEL_PICKUP, &pickup));
    EXPECT_EQ(pickup[1], runner.id);

    // Bringing it home captures it and sends it back; the base restocks.
    send_position(&runner, {own_base.x, own_base.y + 1.0f, own_base.z - 2.25f});
    Packet capture, move;
    ASSERT_TRUE(other.wait(PACKET_INTEL_CAPTURE, &capture));
    EXPECT_EQ(capture[1], runner.id);
    // The byte after the player says whether this capture wins the game. The limit is 3: with 2
    // captures before, it is 1; with none or one before, it is 0.
    EXPECT_EQ(capture[2], before_1 + 1 >= 3 ? 1 : 0);
    // The captured intel goes home, so the object moved is team 2's, and its place is the one the
    // runner was told when it joined.
    ASSERT_TRUE(other.wait(PACKET_OBJECT_MOVE, &move));
    PacketObjectMove m;
    ASSERT_TRUE(read_packet(move, read_PacketObjectMove, &m));
    EXPECT_EQ(m.object_id, OBJECT_TEAM_2_INTEL);
    EXPECT_FLOAT_EQ(m.position.x, enemy_intel.x);
    EXPECT_TRUE(runner.wait(PACKET_RESTOCK, nullptr));
    uint8_t after_1, after_2;
    practice_scores(&after_1, &after_2);
    EXPECT_EQ(after_1, before_1 + 1);
    PracticePlayerView view;
    ASSERT_TRUE(practice_player(runner.id, &view));
    // A capture is worth 10 points to the player, who began at 0.
    EXPECT_EQ(view.score, 10u);
}

TEST_F(PracticeServer, ACarrierWhoDiesDropsTheIntel) {
    TestClient carrier, killer;
    join(&carrier, TEAM_2, WEAPON_RIFLE, "carrier");
    join(&killer, TEAM_1, WEAPON_RIFLE, "killer");
    const CtfStateWire& ctf = carrier.state.ctf;
    const Vec3f intel = {ctf.team_1_intel.position[0], ctf.team_1_intel.position[1],
                         ctf.team_1_intel.position[2]};
    send_position(&carrier, {intel.x, intel.y, intel.z - 2.25f});
    // The pickup has to be confirmed before the shot, or the victim might die without carrying
    // anything and no drop would follow.
    ASSERT_TRUE(killer.wait(PACKET_INTEL_PICKUP, nullptr));
    step_up_to(&killer, carrier);
    send_buttons(&killer, BUTTON_PRIMARY);
    // A rifle hit on the head kills at once, so one shot is enough.
    send_hit(&killer, carrier, 1);
    Packet drop;
    ASSERT_TRUE(killer.wait(PACKET_INTEL_DROP, &drop));
    PacketIntelDrop d;
    ASSERT_TRUE(read_packet(drop, read_PacketIntelDrop, &d));
    EXPECT_EQ(d.player_id, carrier.id);
    EXPECT_NEAR(d.position.x, intel.x, 0.01f);
    // The carrier stood 2.25 above the intel's height, yet the drop has the intel's own z, so the
    // server looked for the ground and did not use the carrier's position as it was.
    EXPECT_NEAR(d.position.z, intel.z, 0.01f);  // on the ground below the carrier
}

// ===========================================================================
// Team and weapon changes
// ===========================================================================
TEST_F(PracticeServer, ChangingTeamKillsAndRespawnsOnTheOtherSide) {
    TestClient a;
    join(&a, TEAM_1, WEAPON_RIFLE, "turncoat");
    uint8_t          buf[8];
    PacketTeamChange t = {a.id, TEAM_2};
    a.send(buf, write_PacketTeamChange(&t, buf, sizeof(buf)));
    Packet kill, spawn;
    ASSERT_TRUE(a.wait(PACKET_KILL, &kill));
    EXPECT_EQ(kill[3], 5);  // team change
    // join_server has taken the first spawn out of the inbox, so this one is the respawn after the
    // change.
    ASSERT_TRUE(a.wait(PACKET_PLAYER_SPAWN, &spawn, 3.0, [&](const Packet& p) { return p[1] == a.id; }));
    PacketPlayerSpawn s;
    ASSERT_TRUE(read_packet(spawn, read_PacketPlayerSpawn, &s));
    EXPECT_EQ(s.team, TEAM_2);
    EXPECT_GE(coords_position_to_map(s.position.x, s.position.y, s.position.z).x, 384.0f);
}

// ===========================================================================
// The client's own network module against the server
// ===========================================================================
struct ClientSide {
    PacketMapStart       start = {};
    std::vector<uint8_t> zlib;
    bool                 state_data = false;
};
// The handlers are plain functions with no way to pass them a context, so they leave their results
// here. The test clears it before connecting.
ClientSide client_side;

void on_client_map_start(const uint8_t* payload, int length) {
    ASSERT_TRUE(read_PacketMapStart(payload, length, &client_side.start));
    client_side.zlib.clear();
    // A start with a CRC asks the client whether it has the map. The answer 0 makes the server
    // send the whole of it.
    if (client_side.start.has_crc) {
        uint8_t         buf[4];
        PacketMapCached not_cached = {0};
        network_send_packet(buf, write_PacketMapCached(&not_cached, buf, sizeof(buf)));
    }
}
void on_client_map_chunk(const uint8_t* payload, int length) {
    // The module hands over the payload without the id byte, so all of it is map data, unlike the
    // packets in TestClient's inbox.
    client_side.zlib.insert(client_side.zlib.end(), payload, payload + length);
}
void on_client_state_data(const uint8_t*, int) { client_side.state_data = true; }

TEST_F(PracticeServer, TheClientsNetworkModuleConnectsAndReceivesTheMap) {
    // No hook is set. Being static, the struct outlives the test, so a pointer to it stays valid.
    static const NetworkHooks hooks = {};
    ASSERT_TRUE(network_init(&hooks));
    network_set_handler(PACKET_MAP_START, on_client_map_start);
    network_set_handler(PACKET_MAP_CHUNK, on_client_map_chunk);
    network_set_handler(PACKET_STATE_DATA, on_client_state_data);
    client_side = {};
    char address[64];
    snprintf(address, sizeof(address), "zel://127.0.0.1:%u", server_port);
    ASSERT_TRUE(network_connect(address));  // version 3 is taken at the first attempt
    const auto until = test_deadline(20);
    // Nothing arrives unless network_update is called again and again. The state data comes after
    // the last chunk, so seeing it means the map is complete.
    while (!client_side.state_data && Clock::now() < until) {
        ASSERT_TRUE(network_update());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(client_side.state_data);
    EXPECT_EQ(client_side.zlib.size(), client_side.start.size);
    EXPECT_EQ(client_side.start.crc, practice_map_crc());

    // The module answered the connection-level packets.
    bool found = false;
    // This test does not know its player number, so it looks through the slots for one with a
    // version text. The scripted clients never answer the version query, so such a slot belongs to
    // the module.
    for (int id = 0; id < PRACTICE_PLAYERS_MAX && !found; id++) {
        PracticePlayerView view;
        if (practice_player((uint8_t)id, &view) && view.version[0]) {
            found = true;
            EXPECT_TRUE(view.handshake_ok);
            // rfind from position 0 returning 0 means that the text begins with this word.
            EXPECT_EQ(std::string(view.version).rfind("Tolvane", 0), 0u) << view.version;
        }
    }
    EXPECT_TRUE(found);
    network_disconnect();
    // The handlers are global to the module, so they are taken out again and later use of it in
    // this process starts clean.
    for (uint8_t id : {PACKET_MAP_START, PACKET_MAP_CHUNK, PACKET_STATE_DATA})
        network_set_handler(id, nullptr);
}

// ===========================================================================
// The server browser's datagrams
// ===========================================================================
TEST_F(PracticeServer, AnswersHelloAndLanDiscoveryOnItsPort) {
    // A bare UDP socket with no ENet connection: the server has to answer these texts on the same
    // port that its game traffic uses.
    ENetSocket sock = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    ASSERT_NE(sock, ENET_SOCKET_NULL);
    ENetAddress server;
    enet_address_set_host(&server, "127.0.0.1");
    server.port = server_port;
    // Sends the text without a closing zero and returns the reply as a string. If receiving fails,
    // n is negative and is raised to 0, so the result is an empty string and the caller's
    // comparison fails.
    auto ask = [&](const char* text) {
        ENetBuffer out = {(void*)text, strlen(text)};
        EXPECT_EQ(enet_socket_send(sock, &server, &out, 1), (int)strlen(text));
        enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
        EXPECT_EQ(enet_socket_wait(sock, &condition, 2000), 0);
        char        reply[600] = {};
        // One byte is kept back, so the zeroed buffer ends in a zero whatever the length of the
        // reply.
        ENetBuffer  in = {reply, sizeof(reply) - 1};
        ENetAddress from;
        const int   n = enet_socket_receive(sock, &from, &in, 1);
        EXPECT_EQ(from.port, server_port);
        return std::string(reply, (size_t)std::max(n, 0));
    };
    EXPECT_EQ(ask("HELLO"), "HI");
    // The last argument turns exceptions off. Text that is not JSON gives a discarded value, which
    // the is_object check below catches.
    const nlohmann::json j = nlohmann::json::parse(ask("HELLOLAN"), nullptr, false);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j.value("name", ""), "Tolvane practice");
    EXPECT_EQ(j.value("game_mode", ""), "ctf");
    EXPECT_EQ(j.value("map", ""), "practice_test_map.vxl");
    EXPECT_EQ(j.value("players_max", 0), PRACTICE_PLAYERS_MAX);
    EXPECT_TRUE(j["players_current"].is_number());
    enet_socket_destroy(sock);
}

// ===========================================================================
// Territory control, a map file and the cache directory (a server of its own)
// ===========================================================================
TEST(PracticeServerAlone, TerritoryControlServesStateAndCacheFile) {
    // A directory for this test alone, removed at the end. It holds the map file and also serves
    // as the server's cache.
    const std::filesystem::path dir = std::filesystem::path(TEST_RUN_DIR) / "practice_test";
    std::filesystem::create_directories(dir);
    // A flat map: only the floor.
    VoxelMap flat;
    ASSERT_TRUE(voxel_map_create(&flat, 512, 512, 64, nullptr, 0));
    const std::string map_path = (dir / "flat.vxl").string();
    ASSERT_GT(voxel_map_write_file(&flat, map_path.c_str()), 0u);
    voxel_map_destroy(&flat);

    PracticeConfig config;
    config.port = 0;
    config.mode = GAMEMODE_TC;
    snprintf(config.map_file, sizeof(config.map_file), "%s", map_path.c_str());
    snprintf(config.cache_dir, sizeof(config.cache_dir), "%s", dir.string().c_str());
    ASSERT_TRUE(practice_start(&config));
    const uint32_t crc = practice_map_crc();
    char           name[16];
    // The cache file is named after the CRC with its bytes from lowest to highest: 0x12345678
    // becomes 78563412.vxl.
    snprintf(name, sizeof(name), "%02X%02X%02X%02X.vxl", crc & 0xFF, (crc >> 8) & 0xFF,
             (crc >> 16) & 0xFF, crc >> 24);
    EXPECT_TRUE(std::filesystem::exists(dir / name));

    std::atomic<bool> stop{false};
    // The thread uses the local stop flag by reference, so it must be joined before this function
    // ends.
    std::thread       t([&] { practice_run(&stop); });
    {
        TestClient c;
        ASSERT_TRUE(c.connect(practice_port(), 4));
        Packet start, state;
        ASSERT_TRUE(c.wait(PACKET_MAP_START, &start));
        PacketMapStart ms;
        ASSERT_TRUE(read_packet(start, read_PacketMapStart, &ms));
        EXPECT_EQ(ms.crc, crc);
        EXPECT_STREQ(ms.name, "flat.vxl");
        // This client never answers the map start. The server is expected to send the map and then
        // the state data all the same.
        ASSERT_TRUE(c.wait(PACKET_STATE_DATA, &state, 10.0));
        EXPECT_EQ(state.size(), 241u);
        PacketStateData s;
        ASSERT_TRUE(read_packet(state, read_PacketStateData, &s));
        EXPECT_EQ(s.mode, GAMEMODE_TC);
        ASSERT_EQ(int(s.tc.territory_count), 8);
        EXPECT_EQ(int(s.tc.territories[0].team), TEAM_1);
        EXPECT_EQ(int(s.tc.territories[7].team), TEAM_2);
        EXPECT_FLOAT_EQ(float(s.tc.territories[0].position[2]), 63.0f);  // on the floor

        // A team 2 player standing on team 1's first territory starts taking it.
        uint8_t          buf[PACKET_MAX_WRITE];
        PacketPlayerInfo info = {};
        info.player_id = s.local_player_id;
        info.team = TEAM_2;
        snprintf(info.name, sizeof(info.name), "capturer");
        c.send(buf, write_PacketPlayerInfo(&info, buf, sizeof(buf)));
        ASSERT_TRUE(c.wait(PACKET_PLAYER_SPAWN, nullptr));
        // 60.75 is the floor at 63 less the 2.25 of a standing player, the same height the intel
        // tests use.
        const Vec3f at = {float(s.tc.territories[0].position[0]), float(s.tc.territories[0].position[1]),
                          60.75f};
        PacketPosition pos = {coords_position_from_map(at.x, at.y, at.z)};
        c.send(buf, write_PacketPosition(&pos, buf, sizeof(buf)));
        Packet progress;
        ASSERT_TRUE(c.wait(PACKET_CAPTURE_PROGRESS, &progress));
        PacketCaptureProgress cp;
        ASSERT_TRUE(read_packet(progress, read_PacketCaptureProgress, &cp));
        EXPECT_EQ(cp.territory, 0);
        EXPECT_EQ(cp.team, TEAM_2);
        // One player is standing there, so the rate is 1, and the first report comes before any
        // progress has been made.
        EXPECT_EQ(cp.rate, 1);
        EXPECT_FLOAT_EQ(cp.progress, 0.0f);
        // Stopping the server says why.
        stop = true;
        // The client is still in scope, so its host is there to receive the server's goodbye. The
        // loop below then services it until the disconnect event arrives.
        t.join();
        practice_stop();
        const auto until = test_deadline(3);
        while (!c.disconnected && Clock::now() < until)
            c.pump(5);
        EXPECT_TRUE(c.disconnected);
        EXPECT_EQ(c.disconnect_data, 5u);  // "Server shutdown"
    }
    std::filesystem::remove_all(dir);
}

TEST(PracticeServerAlone, ServesTheGeneratorsMapForItsSeed) {
    PracticeConfig config;
    config.port = 0;
    config.seed = 7;
    ASSERT_TRUE(practice_start(&config));
    MapGen gen;
    // The generator gives the same map for the same seed, so a second run here can be compared
    // with the server's map cell by cell.
    mapgen_generate(&gen, 7);
    for (int i = 0; i < 200; i++) {
        const int x = (i * 37) % 512, y = (i * 101) % 512;
        int       z = 0;
        while (z < 63 && !mapgen_is_solid(&gen, x, y, z))
            z++;
        // Stops the test on a mismatch, because the colours of the next line can be compared only
        // when both maps have their surface at the same z.
        ASSERT_EQ(practice_map_surface(x, y), z) << x << ", " << y;
        EXPECT_EQ(practice_map_color(x, y, z), mapgen_color(&gen, x, y, z) & 0xFFFFFF);
    }
    std::atomic<bool> stop{false};
    std::thread       t([&] { practice_run(&stop); });
    {
        TestClient c;
        ASSERT_TRUE(c.connect(practice_port(), 3));
        Packet start;
        ASSERT_TRUE(c.wait(PACKET_MAP_START, &start));
        PacketMapStart ms;
        ASSERT_TRUE(read_packet(start, read_PacketMapStart, &ms));
        EXPECT_STREQ(ms.name, "practice-7");
    }
    stop = true;
    t.join();
    practice_stop();
}

// ===========================================================================
// Map rotation (a server of its own: the map changes under every test)
// ===========================================================================
// The server thread steps and, when asked, changes the map between two steps.
struct RotatingServer {
    // Destruction order counts in the tests that use this: declare it before the clients, so that
    // the clients leave while the server thread still runs and can answer them.
    std::atomic<bool>     stop{false};
    std::atomic<uint32_t> change_to{0};   // seed to change to; 0: none asked
    std::atomic<int>      changes{0};     // changes done
    std::thread           thread;

    bool start(const PracticeConfig& config) {
        if (!practice_start(&config))
            return false;
        thread = std::thread([this] {
            while (!stop.load()) {
                practice_step(5);
                // exchange takes the request and clears it in one step, so each request is carried
                // out once. The change runs on this thread between two steps, so the map is never
                // replaced while a step is using it.
                if (const uint32_t seed = change_to.exchange(0)) {
                    EXPECT_TRUE(practice_change_map(seed));
                    changes++;
                }
            }
        });
        return true;
    }
    bool change(uint32_t seed) {
        // Read before the request is made. Read afterwards, it might already include this change,
        // and the wait would run to its deadline. Seed 0 cannot be asked for, since 0 means no
        // request.
        const int before = changes.load();
        change_to = seed;
        const auto until = test_deadline(20);
        while (changes.load() == before && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return changes.load() > before;
    }
    ~RotatingServer() {
        stop = true;
        // After a failed start there is no thread to join, but practice_stop is still called.
        if (thread.joinable())
            thread.join();
        practice_stop();
    }
};


// What a client received from a map start on: the start, the chunks in order, the state data.
struct Transfer {
    PacketMapStart       start = {};
    // The compressed stream as received, without the id bytes. For a cached map it holds only the
    // chunks that were sent before the answer arrived.
    std::vector<uint8_t> zlib;
    PacketStateData      state = {};
};

// Waits for the map start that names map_name, then takes the rest of that transfer out of
// the inbox. Packets before the start (the old map's) are dropped.
static bool take_transfer(TestClient* c, const char* map_name, bool cached, Transfer* out) {
    const auto until = test_deadline(20);
    for (;;) {
        // Each map start it looks at is decoded into out->start. The search ends at the match, so
        // the matching one is what remains there.
        auto it = std::find_if(c->inbox.begin(), c->inbox.end(), [&](const Packet& p) {
            return p[0] == PACKET_MAP_START && read_packet(p, read_PacketMapStart, &out->start) &&
                   strcmp(out->start.name, map_name) == 0;
        });
        if (it != c->inbox.end()) {
            // Drops the start and everything older, including state data of the old map, so the
            // wait below can only find that of this transfer.
            c->inbox.erase(c->inbox.begin(), it + 1);
            break;
        }
        if (Clock::now() >= until)
            return false;
        c->pump(5);
    }
    uint8_t         buf[16];
    PacketMapCached answer = {(uint8_t)cached};
    c->send(buf, write_PacketMapCached(&answer, buf, sizeof(buf)));
    Packet state;
    if (!c->wait(PACKET_STATE_DATA, &state, 20.0))
        return false;
    // The chunks are copied but stay in the inbox; the next take_transfer drops them with
    // everything else before its own start.
    for (const Packet& p : c->inbox) {
        if (p[0] == PACKET_STATE_DATA)
            break;
        if (p[0] == PACKET_MAP_CHUNK)
            out->zlib.insert(out->zlib.end(), p.begin() + 1, p.end());
    }
    return read_packet(state, read_PacketStateData, &out->state);
}

// Runs work on a thread of its own while the clients' hosts are serviced (what they
// receive waits in their inboxes).
static void keep_answering(std::initializer_list<TestClient*> clients, const std::function<void()>& work) {
    // A host that is not serviced sends no acknowledgements, and the server would in time drop the
    // client. Only this thread touches the hosts while work runs, because an ENet host must not be
    // used from two threads at once; so work must not send or wait on these clients.
    std::atomic<bool> done{false};
    std::thread       worker([&] {
        work();
        done = true;
    });
    while (!done)
        for (TestClient* c : clients)
            c->pump(1);
    // done is set last in the worker, so this join is short. It must come before the return, since
    // the worker uses local variables by reference.
    worker.join();
}

TEST(PracticeServerAlone, AMapChangeSendsEveryoneTheNewMapAndAJoinAgain) {
    PracticeConfig config;
    config.port = 0;
    snprintf(config.map_file, sizeof(config.map_file), "%s", shared_map_file().c_str());
    RotatingServer server;
    ASSERT_TRUE(server.start(config));
    const uint16_t port = practice_port();
    const uint32_t old_crc = practice_map_crc();

    TestClient a, b, late;
    join_server(&a, port, TEAM_1, WEAPON_RIFLE, "first");
    join_server(&b, port, TEAM_2, WEAPON_RIFLE, "second");
    // One client still on its way in: it has the old map start and nothing more.
    ASSERT_TRUE(late.connect(port, 4));
    ASSERT_TRUE(late.wait(PACKET_MAP_START, nullptr));
    PracticePlayerView view;
    ASSERT_TRUE(practice_player(a.id, &view));
    ASSERT_TRUE(view.joined && view.alive);

    // A change makes the next map, which takes seconds under a sanitizer: the clients keep
    // answering meanwhile.
    bool changed = false;
    keep_answering({&a, &b, &late}, [&] { changed = server.change(2); });
    ASSERT_TRUE(changed);
    EXPECT_NE(practice_map_crc(), old_crc);
    // Everyone is still connected, and nobody is in the game until joining again.
    for (const TestClient* c : {&a, &b}) {
        // Looking them up by their old ids shows that each kept its slot across the change.
        ASSERT_TRUE(practice_player(c->id, &view));
        EXPECT_FALSE(view.joined);
        EXPECT_FALSE(view.alive);
        EXPECT_EQ(view.score, 0u);
    }

    // b takes it from its cache at once; the late client gets the new map too.
    Transfer tb, tl;
    // By now the new map's start and perhaps some chunks are waiting in b's inbox, collected while
    // the change was being made.
    ASSERT_TRUE(take_transfer(&b, "practice-2", true, &tb));
    EXPECT_EQ(tb.start.crc, practice_map_crc());
    EXPECT_LT(tb.zlib.size(), tb.start.size / 2);
    ASSERT_TRUE(take_transfer(&late, "practice-2", true, &tl));
    EXPECT_EQ(tl.start.crc, tb.start.crc);

    // a downloads the new map: it is the generator's map for seed 2, whole.
    Transfer ta;
    ASSERT_TRUE(take_transfer(&a, "practice-2", false, &ta));
    EXPECT_TRUE(ta.start.has_crc);
    EXPECT_EQ(ta.start.crc, practice_map_crc());
    EXPECT_EQ(ta.zlib.size(), ta.start.size);
    // These checks take seconds under a sanitizer on a busy machine: meanwhile the three
    // clients go on answering their server, as a real client's loop would, or it would
    // time them out.
    keep_answering({&a, &b, &late}, [&] {
        std::vector<uint8_t>     vxl(8u << 20);
        size_t                   produced = 0;
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        const libdeflate_result  inflated =
            libdeflate_zlib_decompress(d, ta.zlib.data(), ta.zlib.size(), vxl.data(), vxl.size(), &produced);
        // Freed before the result is checked, so a failed assertion does not leak it.
        libdeflate_free_decompressor(d);
        ASSERT_EQ(inflated, LIBDEFLATE_SUCCESS);
        EXPECT_EQ((uint32_t)libdeflate_crc32(0, vxl.data(), produced), ta.start.crc);
        VoxelMap received;
        ASSERT_TRUE(voxel_map_create(&received, 512, 512, 64, vxl.data(), produced));
        MapGen gen;
        mapgen_generate(&gen, 2);
        for (int i = 0; i < 200; i++) {
            const int x = (i * 37) % 512, y = (i * 101) % 512;
            int       z = 0;
            while (z < 63 && !mapgen_is_solid(&gen, x, y, z))
                z++;
            // z is the top of the generator's column, so the received map must be solid there and
            // air just above. At z = 0 there is no cell above to look at.
            EXPECT_TRUE(voxel_map_is_solid(&received, x, y, z) && (z == 0 || !voxel_map_is_solid(&received, x, y, z - 1)))
                << x << ", " << y;
            EXPECT_EQ(voxel_map_color(&received, x, y, z) & 0xFFFFFF, mapgen_color(&gen, x, y, z) & 0xFFFFFF);
        }
        voxel_map_destroy(&received);
    });
    EXPECT_EQ(ta.state.local_player_id, a.id);  // the same slot
    EXPECT_EQ(ta.state.mode, GAMEMODE_CTF);
    EXPECT_EQ(int(ta.state.ctf.team_1_score), 0);


    // Before joining again a player is not in the game: its blocks change nothing.
    int x = 100, y = 250;
    // Looks for a column whose top lies above the water level. A block the server would refuse to
    // break for anyone would not show that it ignored this player.
    while (practice_map_surface(x, y) >= 58 && x < 500)
        x++;
    const int      z = practice_map_surface(x, y);
    uint8_t        buf[PACKET_MAX_WRITE];
    PacketBlockAction dig = {a.id, BlockAction::DESTROY, x, y, z};
    // Reliable packets are handled in order, so this dig comes before a's join request further
    // down. Once a's spawn has been seen, the dig has been dealt with, and the block can be
    // checked.
    a.send(buf, write_PacketBlockAction(&dig, buf, sizeof(buf)));

    // The join request works as after connecting; b, back in too, sees a spawn.
    PacketPlayerInfo info = {};
    info.player_id = b.id;
    info.team = TEAM_2;
    snprintf(info.name, sizeof(info.name), "second");
    b.send(buf, write_PacketPlayerInfo(&info, buf, sizeof(buf)));
    // b has to be back in the game before a joins, so that it is there to see a's spawn.
    ASSERT_TRUE(b.wait(PACKET_PLAYER_SPAWN, nullptr, 3.0, [&](const Packet& p) { return p[1] == b.id; }));
    info.player_id = a.id;
    info.team = TEAM_1;
    snprintf(info.name, sizeof(info.name), "first");
    a.send(buf, write_PacketPlayerInfo(&info, buf, sizeof(buf)));
    Packet spawn;
    ASSERT_TRUE(b.wait(PACKET_PLAYER_SPAWN, &spawn, 3.0, [&](const Packet& p) { return p[1] == a.id; }));
    PacketPlayerSpawn ps;
    ASSERT_TRUE(read_packet(spawn, read_PacketPlayerSpawn, &ps));
    EXPECT_STREQ(ps.name, "first");
    const Vec3f at = coords_position_to_map(ps.position.x, ps.position.y, ps.position.z);
    EXPECT_NEAR(at.z, practice_map_surface((int)at.x, (int)at.y) - 2.4f, 0.01f);  // on the new ground
    ASSERT_TRUE(practice_player(a.id, &view));
    EXPECT_TRUE(view.joined && view.alive);
    EXPECT_TRUE(practice_map_is_solid(x, y, z));  // the dig before the join was ignored

    // A second change goes on from there.
    keep_answering({&a, &b, &late}, [&] { changed = server.change(3); });
    ASSERT_TRUE(changed);
    Transfer again;
    ASSERT_TRUE(take_transfer(&a, "practice-3", true, &again));
    EXPECT_NE(again.start.crc, ta.start.crc);
}

TEST(PracticeServerAlone, NoMapChangeWithoutARunningServer) {
    // Depends on each earlier test in the process having stopped the server it started.
    EXPECT_FALSE(practice_change_map(2));
}

TEST(PracticeServerAlone, RefusesAMissingMapFile) {
    PracticeConfig config;
    config.port = 0;
    snprintf(config.map_file, sizeof(config.map_file), "/nonexistent/map.vxl");
    EXPECT_FALSE(practice_start(&config));
    EXPECT_EQ(practice_port(), 0);
    // Called even though the start failed, as RotatingServer's destructor also does.
    practice_stop();
}

}  // namespace
