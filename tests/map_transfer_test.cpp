// Map transfer with real zlib streams (libdeflate's compressor and Python's zlib): the
// receive buffer's steps, both map start forms, the cache, corrupt and oversized data,
// and packets in unusual order. The load hook records the inflated bytes in place of the
// map store.
#include "net/map_transfer.h"

#include "net/demo.h"
#include "game/camera.h"
#include "game/game_state.h"
#include "game/handlers.h"
#include "game/session.h"
#include "world/map.h"
#include "world/mapgen.h"
#include "net/network.h"
#include "net/packets.h"
#include "test_server.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Recorder {
    int   loads = 0;
    Bytes last_map;
    int   replaced = 0;
    int   states = 0;  // state data handed on
} rec;

bool on_load(const uint8_t* vxl, size_t length) {
    rec.loads++;
    rec.last_map.assign(vxl, vxl + length);
    return true;
}
void on_replaced() { rec.replaced++; }
// The game-state side is the handlers'; the transfer hands the packets on to them.
void on_state(const PacketStateData* p) {
    rec.states++;
    handlers_state_data(p);
}

// Something map-like: runs of colour bytes with some noise, so it compresses a few times.
Bytes make_map(size_t size, uint32_t seed) {
    Bytes b(size);
    uint32_t x = seed;
    for (size_t i = 0; i < size; i++) {
        if (i % 16 == 0)
            x = x * 1664525u + 1013904223u;
        b[i] = (uint8_t)((x >> 24) & 0x3F) + (uint8_t)(i % 4);
    }
    return b;
}

Bytes zlib_compress(const Bytes& data) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    Bytes out(libdeflate_zlib_compress_bound(c, data.size()));
    const size_t n = libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    out.resize(n);
    return out;
}

void map_start_short(uint32_t size) {
    uint8_t p[4];
    memcpy(p, &size, 4);
    map_transfer_on_map_start(p, 4);
}

void map_start_long(uint32_t size, uint32_t crc, const char* name) {
    Bytes p(8);
    memcpy(&p[0], &size, 4);
    memcpy(&p[4], &crc, 4);
    p.insert(p.end(), name, name + strlen(name));
    map_transfer_on_map_start(p.data(), (int)p.size());
}

void send_chunks(const Bytes& z, size_t chunk) {
    for (size_t at = 0; at < z.size(); at += chunk) {
        const size_t n = std::min(chunk, z.size() - at);
        const Bytes piece(z.begin() + (long)at, z.begin() + (long)(at + n));  // exact size
        map_transfer_on_map_chunk(piece.data(), (int)n);
    }
}

void state_data(uint8_t local_id = 5) {
    Bytes p(83, 0);
    p[0] = local_id;
    p[30] = GAMEMODE_CTF;
    map_transfer_on_state_data(p.data(), (int)p.size());
}

class MapTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const MapTransferHooks hooks = {on_load, on_replaced, session_map_started, on_state};
        map_transfer_init(&hooks);
        session_reset(SESSION_PROCESS);
        rec = Recorder{};
    }
    void TearDown() override { map_transfer_reset(); }
};

bool write_file(const char* path, const Bytes& bytes) {
    FILE* f = fopen(path, "wb");
    if (!f)
        return false;
    const bool whole = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && whole;
}

// Runs the test body inside a fresh directory with a cache/ directory.
struct TempDir {
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::path dir;
    TempDir() {
        char tmpl[] = "/tmp/tolvane_cache_XXXXXX";
        dir = mkdtemp(tmpl);
        std::filesystem::create_directory(dir / "cache");
        std::filesystem::current_path(dir);
    }
    ~TempDir() {
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
    }
};

}  // namespace

TEST_F(MapTransferTest, DownloadedMapIsInflatedAtStateData) {
    const Bytes map = make_map(3 << 20, 1);  // inflates past the first output guess
    const Bytes z = zlib_compress(map);
    players[3].connected = 1;
    camera_set_mode(CAMERA_FIRST_PERSON);
    map_start_short((uint32_t)z.size());
    EXPECT_TRUE(map_transfer_state()->loading);
    EXPECT_EQ(0, players[3].connected);  // every slot freed
    EXPECT_EQ(CAMERA_OVERVIEW, camera.mode);
    send_chunks(z, 8192);
    EXPECT_EQ((int32_t)z.size(), map_transfer_state()->received);
    EXPECT_EQ(0, rec.loads);  // nothing shown before the state data
    state_data(7);
    EXPECT_FALSE(map_transfer_state()->loading);
    EXPECT_EQ(1, rec.states);
    EXPECT_EQ(7, local_player_id);
    ASSERT_EQ(1, rec.loads);
    EXPECT_EQ(1, rec.replaced);
    EXPECT_TRUE(rec.last_map == map);
    EXPECT_EQ(0, map_transfer_state()->capacity);  // buffer freed
}

TEST_F(MapTransferTest, ReceiveBufferGrowsInWholeSteps) {
    map_start_short(100);
    EXPECT_EQ(MAP_RECEIVE_STEP, map_transfer_state()->capacity);
    const Bytes half(MAP_RECEIVE_STEP / 2, 1);
    map_transfer_on_map_chunk(half.data(), (int)half.size());
    map_transfer_on_map_chunk(half.data(), (int)half.size());
    EXPECT_EQ(MAP_RECEIVE_STEP, map_transfer_state()->capacity);  // exactly full
    const uint8_t one = 2;
    map_transfer_on_map_chunk(&one, 1);
    EXPECT_EQ(2 * MAP_RECEIVE_STEP, map_transfer_state()->capacity);
    // A chunk larger than a step takes as many steps as it needs.
    const Bytes big(MAP_RECEIVE_STEP * 2 + 10, 3);
    map_transfer_on_map_chunk(big.data(), (int)big.size());
    EXPECT_EQ(4 * MAP_RECEIVE_STEP, map_transfer_state()->capacity);
    EXPECT_EQ(MAP_RECEIVE_STEP * 3 + 11, map_transfer_state()->received);
}

TEST_F(MapTransferTest, AnnouncedSizeIsOnlyAnEstimate) {
    const Bytes map = make_map(200000, 2);
    const Bytes z = zlib_compress(map);
    for (uint32_t announced : {10u, 0xFFFFFFFFu, 0u}) {
        SCOPED_TRACE(announced);
        rec.loads = 0;
        map_start_short(announced);
        EXPECT_GE(map_transfer_state()->expected, 0);
        send_chunks(z, 1000);
        state_data();
        ASSERT_EQ(1, rec.loads);
        EXPECT_TRUE(rec.last_map == map);
    }
}

TEST_F(MapTransferTest, CorruptOrTruncatedDataKeepsThePreviousMap) {
    const Bytes map = make_map(500000, 3);
    Bytes z = zlib_compress(map);
    Bytes truncated(z.begin(), z.begin() + (long)z.size() / 2);
    Bytes flipped = z;
    flipped[flipped.size() / 2] ^= 0x55;
    flipped[flipped.size() / 3] ^= 0xAA;
    Bytes bad_check = z;
    bad_check.back() ^= 1;  // the Adler-32 at the end
    for (const Bytes* data : {&truncated, &flipped, &bad_check}) {
        map_start_short((uint32_t)data->size());
        send_chunks(*data, 4096);
        const int states = rec.states;
        state_data();
        EXPECT_EQ(0, rec.loads);
        EXPECT_EQ(states + 1, rec.states);  // the game state is applied all the same
        EXPECT_FALSE(map_transfer_state()->loading);
    }
}

TEST_F(MapTransferTest, UnusualOrdersStayConsistent) {
    const Bytes first = make_map(300000, 4), second = make_map(400000, 5);
    const Bytes z1 = zlib_compress(first), z2 = zlib_compress(second);

    // Chunks without a map start are dropped; state data without a transfer only updates
    // the game state.
    send_chunks(z1, 1000);
    EXPECT_EQ(0, map_transfer_state()->received);
    state_data();
    EXPECT_EQ(0, rec.loads);
    EXPECT_EQ(1, rec.states);

    // A new map start in the middle of a transfer starts over.
    map_start_short((uint32_t)z1.size());
    send_chunks(Bytes(z1.begin(), z1.begin() + (long)z1.size() / 2), 1000);
    map_start_short((uint32_t)z2.size());
    EXPECT_EQ(0, map_transfer_state()->received);
    send_chunks(z2, 1000);
    state_data();
    ASSERT_EQ(1, rec.loads);
    EXPECT_TRUE(rec.last_map == second);

    // State data twice: the second loads nothing again.
    state_data();
    EXPECT_EQ(1, rec.loads);
    EXPECT_EQ(3, rec.states);

    // Chunks after the state data (no map start) are dropped again.
    send_chunks(z1, 1000);
    state_data();
    EXPECT_EQ(1, rec.loads);

    // A state data too short for its mode is ignored whole.
    Bytes short_state(50, 0);
    map_transfer_on_state_data(short_state.data(), (int)short_state.size());
    EXPECT_EQ(4, rec.states);
}

TEST_F(MapTransferTest, MoreThanTheLimitIsCorrupt) {
    // Compressed: chunks that go on past 128 MiB.
    map_start_short(1000);
    {
        const Bytes most(100u << 20, 0x11);
        map_transfer_on_map_chunk(most.data(), (int)most.size());
        EXPECT_EQ((int32_t)most.size(), map_transfer_state()->received);
    }
    const Bytes rest(MAP_TRANSFER_LIMIT - (100u << 20) + 1, 0x22);
    map_transfer_on_map_chunk(rest.data(), (int)rest.size());
    EXPECT_EQ(0, map_transfer_state()->capacity);  // dropped at once
    map_transfer_on_map_chunk(rest.data(), 100);
    EXPECT_EQ(0, map_transfer_state()->capacity);
    state_data();
    EXPECT_EQ(0, rec.loads);
    EXPECT_EQ(1, rec.states);
    EXPECT_FALSE(map_transfer_state()->loading);

    // Inflated: a stream that inflates past the limit fails, one that fills it exactly is
    // a map. (Shown with a 3 MiB limit; the handler passes 128 MiB.)
    const size_t limit = 3u << 20;
    const Bytes bomb = zlib_compress(Bytes(limit + 1, 0));
    uint8_t* out = nullptr;
    size_t   n = 0;
    EXPECT_FALSE(map_transfer_inflate(bomb.data(), bomb.size(), limit, &out, &n));
    EXPECT_EQ(nullptr, out);
    const Bytes at_limit = zlib_compress(Bytes(limit, 0));
    ASSERT_TRUE(map_transfer_inflate(at_limit.data(), at_limit.size(), limit, &out, &n));
    EXPECT_EQ(limit, n);
    free(out);
}

TEST_F(MapTransferTest, InflatesPythonZlibStreams) {
    char path[] = "/tmp/tolvane_zlib_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string cmd = std::string("python3 -c \"import zlib,sys; "
                                        "d=bytes((i*7+i//100)%251 for i in range(2000000)); "
                                        "open(sys.argv[1],'wb').write(zlib.compress(d,9))\" ") + path;
    if (system(cmd.c_str()) != 0) {
        unlink(path);
        GTEST_SKIP() << "python3 not available";
    }
    FILE* f = fopen(path, "rb");
    Bytes z;
    int   c;
    while ((c = fgetc(f)) != EOF)
        z.push_back((uint8_t)c);
    fclose(f);
    unlink(path);
    uint8_t* out = nullptr;
    size_t   n = 0;
    ASSERT_TRUE(map_transfer_inflate(z.data(), z.size(), MAP_TRANSFER_LIMIT, &out, &n));
    ASSERT_EQ(2000000u, n);
    bool same = true;
    for (size_t i = 0; i < n; i++)
        same = same && out[i] == (uint8_t)((i * 7 + i / 100) % 251);
    EXPECT_TRUE(same);
    free(out);
}

TEST_F(MapTransferTest, CachePathUsesTheCrcBytesLowestFirst) {
    char path[32];
    map_transfer_cache_path(0x12345678, path);
    EXPECT_STREQ("cache/78563412.vxl", path);
    map_transfer_cache_path(0x0000ABCD, path);
    EXPECT_STREQ("cache/CDAB0000.vxl", path);
}

TEST_F(MapTransferTest, CachedMapIsShownAtOnceAndNotInflatedLater) {
    TempDir dir;
    const Bytes cached = make_map(10000, 6);
    ASSERT_TRUE(write_file("cache/CDAB0000.vxl", cached));

    map_start_long(5000, 0x0000ABCD, "cached map");
    EXPECT_TRUE(map_transfer_state()->from_cache);
    ASSERT_EQ(1, rec.loads);
    EXPECT_TRUE(rec.last_map == cached);
    send_chunks(zlib_compress(make_map(20000, 7)), 1000);
    state_data();
    EXPECT_EQ(1, rec.loads);  // nothing inflated
    EXPECT_TRUE(rec.last_map == cached);

    // Another CRC has no file: the map is downloaded.
    const Bytes fresh = make_map(20000, 8);
    map_start_long(5000, 0x11111111, "other");
    EXPECT_FALSE(map_transfer_state()->from_cache);
    send_chunks(zlib_compress(fresh), 1000);
    state_data();
    EXPECT_EQ(2, rec.loads);
    EXPECT_TRUE(rec.last_map == fresh);
    // The cache is only read.
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator("cache"),
                               std::filesystem::directory_iterator()));
}

namespace {

// A whole packet as it arrives: the id, then the payload.
Bytes packet(uint8_t id, const Bytes& payload) {
    Bytes p{id};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// Hands the records of the demo at path to the transfer's handlers, as a replay dispatches
// them; without_chunks leaves the map chunks out, as a demo of an older version holds a map
// that came from the cache. Returns the number of map chunk records in the file.
int replay(const std::string& path, bool without_chunks) {
    DemoReader r;
    char       error[64] = "";
    EXPECT_TRUE(demo_open(&r, path.c_str(), error, sizeof(error))) << error;
    DemoPacket p;
    int        chunks = 0;
    while (demo_next(&r, &p) == DEMO_OK) {
        const int n = (int)p.length - 1;
        switch (p.data[0]) {
        case PACKET_MAP_START: map_transfer_on_map_start(p.data + 1, n); break;
        case PACKET_MAP_CHUNK:
            chunks++;
            if (!without_chunks)
                map_transfer_on_map_chunk(p.data + 1, n);
            break;
        case PACKET_STATE_DATA: map_transfer_on_state_data(p.data + 1, n); break;
        default: break;
        }
    }
    demo_close(&r);
    return chunks;
}

}  // namespace

// A map the client loads from its cache goes into the demo being recorded as if the server
// had sent it, so that the demo plays where that cache file is not; a demo without it (one
// recorded before) says so through the transfer, and a replay then shows an empty map
// rather than the map of whatever was played before.
TEST_F(MapTransferTest, AMapFromTheCacheIsRecordedAsIfItHadBeenSent) {
    TempDir dir;
    const Bytes cached = make_map(300000, 9);
    ASSERT_TRUE(write_file("cache/CDAB0000.vxl", cached));
    DemoHeader header;
    ASSERT_TRUE(demo_record_start("game.demo", &header));
    // What the network does with each packet: record it as received, then dispatch it.
    Bytes start(8, 0);
    start[0] = 0x10;           // the announced size
    start[4] = 0xCD, start[5] = 0xAB;  // the CRC 0x0000ABCD, lowest byte first
    const Bytes start_packet = packet(PACKET_MAP_START, start), state = packet(PACKET_STATE_DATA, Bytes(83, 0));
    demo_record_received(start_packet.data(), (int)start_packet.size());
    map_transfer_on_map_start(start.data(), (int)start.size());
    ASSERT_TRUE(map_transfer_state()->from_cache);
    demo_record_received(state.data(), (int)state.size());
    map_transfer_on_state_data(state.data() + 1, (int)state.size() - 1);
    demo_record_stop();

    // Played on a machine without the cache file: the map comes from the demo.
    std::filesystem::remove("cache/CDAB0000.vxl");
    rec = Recorder{};
    map_transfer_reset();
    EXPECT_GT(replay("game.demo", false), 0) << "no map in the demo";
    EXPECT_FALSE(map_transfer_state()->from_cache);
    EXPECT_FALSE(map_transfer_state()->missing);
    ASSERT_EQ(1, rec.loads);
    EXPECT_TRUE(rec.last_map == cached) << "the demo's map is not the cached one";

    // The same demo as an older version wrote it, without the map.
    rec = Recorder{};
    map_transfer_reset();
    map_transfer_set_replay(true);
    replay("game.demo", true);
    map_transfer_set_replay(false);
    EXPECT_TRUE(map_transfer_state()->missing);
    EXPECT_TRUE(map_transfer_state()->has_crc);
    EXPECT_EQ(0x0000ABCDu, map_transfer_state()->crc);
    EXPECT_EQ(0, rec.loads);
    EXPECT_EQ(1, rec.replaced) << "the replay kept the map it had before";

    // In a game the previous map stays (a server that sends nothing does not blank it).
    rec = Recorder{};
    map_transfer_reset();
    replay("game.demo", true);
    EXPECT_TRUE(map_transfer_state()->missing);
    EXPECT_EQ(0, rec.replaced);
}

namespace {
bool pump() { return network_update(); }
}  // namespace

// Over the wire: the short form sends no PacketMapCached, the long form sends 1 or 0.
TEST_F(MapTransferTest, ServerIsToldWhetherTheMapWasCached) {
    TempDir dir;
    FILE* f = fopen("cache/78563412.vxl", "wb");
    fputs("vxl", f);
    fclose(f);
    ASSERT_TRUE(network_init(nullptr));
    TestServer* server = test_server_start({PROTOCOL_VERSION_A}, 3);
    ASSERT_NE(nullptr, server);
    char address[64];
    test_server_address(server, address, sizeof(address));
    ASSERT_TRUE(network_connect(address));

    auto send = [&](const Bytes& p) { test_server_send(server, p.data(), (int)p.size()); };
    Bytes got;
    send({PACKET_MAP_START, 0x10, 0, 0, 0});
    send({PACKET_MAP_START, 0x10, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 'm'});
    send({PACKET_MAP_START, 0x10, 0, 0, 0, 1, 2, 3, 4});
    send({PACKET_HANDSHAKE_CHALLENGE, 9});
    ASSERT_TRUE(test_server_next_packet(server, &got, 2.0, pump));
    EXPECT_EQ((Bytes{PACKET_MAP_CACHED, 1}), got);
    ASSERT_TRUE(test_server_next_packet(server, &got, 2.0, pump));
    EXPECT_EQ((Bytes{PACKET_MAP_CACHED, 0}), got);
    ASSERT_TRUE(test_server_next_packet(server, &got, 2.0, pump));
    EXPECT_EQ((Bytes{PACKET_HANDSHAKE_REPLY, 9}), got);  // nothing for the short form
    EXPECT_FALSE(network_joined());
    EXPECT_TRUE(map_transfer_state()->loading);

    network_disconnect();
    test_server_stop(server);
}

TEST_F(MapTransferTest, StateDataReachesTheGameStateThroughTheHandlers) {
    auto packet = std::make_unique<PacketStateData>();
    memset((void*)packet.get(), 0, sizeof(PacketStateData));
    packet->local_player_id = 9;
    packet->fog_color = {255, 0, 51};  // red, green, blue
    packet->team_1_color = {10, 20, 30};
    packet->team_2_color = {40, 50, 60};
    strcpy(packet->team_1_name, "Blue");
    strcpy(packet->team_2_name, "Greenteam0");
    packet->mode = GAMEMODE_CTF;
    packet->ctf.team_1_score = 4;
    packet->ctf.capture_limit = 10;
    packet->ctf.team_2_base[0] = 300.0f;
    uint8_t b[PACKET_MAX_WRITE];
    int n = write_PacketStateData(packet.get(), b, sizeof(b));
    players[9].block_color.r = 1;
    local_player.health = 3;
    camera_set_mode(CAMERA_FIRST_PERSON);
    map_transfer_on_state_data(b + 1, n - 1);
    EXPECT_STREQ("Blue", game_state.team_1.name);
    EXPECT_STREQ("Greenteam0", game_state.team_2.name);
    EXPECT_EQ(10, game_state.team_1.color.r);
    EXPECT_EQ(60, game_state.team_2.color.b);
    EXPECT_EQ(GAMEMODE_CTF, game_state.mode);
    EXPECT_EQ(4, game_state.ctf.team_1_score);
    EXPECT_EQ(10, game_state.ctf.capture_limit);
    const float base_x = game_state.ctf.team_2_base[0];  // packed: copy before comparing
    EXPECT_EQ(300.0f, base_x);
    EXPECT_FLOAT_EQ(1.0f, fog_color[0]);
    EXPECT_FLOAT_EQ(0.2f, fog_color[2]);
    EXPECT_EQ(9, local_player_id);
    EXPECT_EQ(100, local_player.health);
    EXPECT_EQ(111, players[9].block_color.r);
    EXPECT_EQ(CAMERA_OVERVIEW, camera.mode);
    EXPECT_EQ(1, rec.states);

    packet->mode = GAMEMODE_TC;
    packet->tc.territory_count = 2;
    packet->tc.territories[1] = {{130, 200, 40}, 1};
    n = write_PacketStateData(packet.get(), b, sizeof(b));
    map_transfer_on_state_data(b + 1, n - 1);
    EXPECT_EQ(GAMEMODE_TC, game_state.mode);
    EXPECT_EQ(2, game_state.tc.territory_count);
    const float territory_x = game_state.tc.territories[1].position[0];
    EXPECT_EQ(130.0f, territory_x);
    EXPECT_EQ(1, game_state.tc.territories[1].team);
}

namespace {
// Sampled cells of the map store that differ from the generator's map; game cell
// (x, y, z) is map cell (x, z, 63 - y).
int cells_differing_from(const MapGen* gen) {
    int differ = 0;
    for (int x = 0; x < 512; x += 37)
        for (int y = 0; y < 512; y += 41)
            for (int mz = 0; mz < 64; mz += 3)
                differ += map_is_solid(x, 63 - mz, y) != mapgen_is_solid(gen, x, y, mz);
    return differ;
}
}  // namespace

TEST_F(MapTransferTest, GeneratedMapReachesTheMapStore) {
    static const MapTransferHooks real = {nullptr, on_replaced, nullptr, nullptr};
    map_transfer_init(&real);
    map_init();
    MapGen gen;
    mapgen_generate(&gen, 3);
    Bytes vxl;
    mapgen_write_vxl(&gen, &vxl);
    const Bytes z = zlib_compress(vxl);
    map_start_short((uint32_t)z.size());
    send_chunks(z, 8192);
    state_data();
    EXPECT_EQ(1, rec.replaced);
    EXPECT_EQ(0, cells_differing_from(&gen));
}

namespace {
// What a server sends of a transfer: the long map start, the map in 8 KiB chunks.
void serve_map_start(TestServer* server, uint32_t size, uint32_t crc) {
    std::vector<uint8_t> b(PACKET_MAX_WRITE + 64);
    PacketMapStart start = {};
    start.size = size;
    start.has_crc = true;
    start.crc = crc;
    strcpy(start.name, "practice");
    test_server_send(server, b.data(), write_PacketMapStart(&start, b.data(), (int)b.size()));
}
void serve_map_chunks(TestServer* server, const Bytes& z) {
    std::vector<uint8_t> b(16384);
    for (size_t at = 0; at < z.size(); at += 8192) {
        const PacketMapChunk chunk = {z.data() + at, (int)std::min<size_t>(8192, z.size() - at)};
        test_server_send(server, b.data(), write_PacketMapChunk(&chunk, b.data(), (int)b.size()));
    }
}
}  // namespace

// A whole join over the wire, with the connection-level packets in between as some servers
// send them: map start, challenge, chunks, version query, state data.
TEST_F(MapTransferTest, JoinOverTheWireWithQueriesInBetween) {
    TempDir dir;
    ASSERT_TRUE(network_init(nullptr));
    TestServer* server = test_server_start({PROTOCOL_VERSION_A}, 3);
    ASSERT_NE(nullptr, server);
    char address[64];
    test_server_address(server, address, sizeof(address));
    ASSERT_TRUE(network_connect(address));

    const Bytes map = make_map(150000, 9);
    const Bytes z = zlib_compress(map);
    std::vector<uint8_t> buffer(16384);
    uint8_t* b = buffer.data();
    const int cap = (int)buffer.size();
    serve_map_start(server, (uint32_t)z.size(), 0xDEADBEEF);  // no such cache file
    const Bytes challenge = {PACKET_HANDSHAKE_CHALLENGE, 4, 3, 2, 1};
    test_server_send(server, challenge.data(), (int)challenge.size());
    serve_map_chunks(server, z);
    const Bytes query = {PACKET_VERSION_QUERY};
    test_server_send(server, query.data(), (int)query.size());
    auto state = std::make_unique<PacketStateData>();
    memset((void*)state.get(), 0, sizeof(PacketStateData));
    state->local_player_id = 12;
    state->mode = GAMEMODE_TC;
    test_server_send(server, b, write_PacketStateData(state.get(), b, cap));

    Bytes got;
    ASSERT_TRUE(test_server_next_packet(server, &got, 3.0, pump));
    EXPECT_EQ((Bytes{PACKET_MAP_CACHED, 0}), got);
    ASSERT_TRUE(test_server_next_packet(server, &got, 3.0, pump));
    EXPECT_EQ((Bytes{PACKET_HANDSHAKE_REPLY, 4, 3, 2, 1}), got);
    ASSERT_TRUE(test_server_next_packet(server, &got, 3.0, pump));
    EXPECT_EQ(PACKET_VERSION_INFO, got[0]);
    for (int i = 0; i < 3000 && map_transfer_state()->loading; i++) {
        network_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(map_transfer_state()->loading);
    EXPECT_EQ((int32_t)z.size(), map_transfer_state()->received);
    ASSERT_EQ(1, rec.loads);
    EXPECT_TRUE(rec.last_map == map);
    EXPECT_EQ(12, local_player_id);
    EXPECT_EQ(GAMEMODE_TC, game_state.mode);
    EXPECT_TRUE(network_connected());

    network_disconnect();
    test_server_stop(server);
}

// A cache file that is not a whole map is no cache hit, over the wire and with the real map
// store: the server is told 0 and the downloaded map is what the player gets. A whole
// cached map is still used as it is.
TEST_F(MapTransferTest, OnlyAWholeCachedMapIsACacheHit) {
    static const MapTransferHooks real = {nullptr, on_replaced, session_map_started, on_state};
    map_transfer_init(&real);
    map_init();
    MapGen served_gen, cached_gen;
    mapgen_generate(&served_gen, 3);
    mapgen_generate(&cached_gen, 4);
    Bytes served, cached;
    mapgen_write_vxl(&served_gen, &served);
    mapgen_write_vxl(&cached_gen, &cached);
    const Bytes z = zlib_compress(served);
    ASSERT_TRUE(map_load(cached.data(), cached.size()));
    ASSERT_GT(cells_differing_from(&served_gen), 0) << "the two maps must be told apart";

    struct Case {
        const char* name;
        int         kind;      // 0 file with bytes, 1 directory
        Bytes       bytes;
        uint8_t     cached;    // what the server is told
        MapGen*     expected;  // the map the player ends up in
    };
    const Case cases[] = {
        {"whole map", 0, cached, 1, &cached_gen},
        {"cut short", 0, Bytes(cached.begin(), cached.begin() + (long)cached.size() / 2), 0, &served_gen},
        {"not a map", 0, Bytes{'v', 'x', 'l'}, 0, &served_gen},
        {"empty", 0, Bytes{}, 0, &served_gen},
        {"a directory", 1, Bytes{}, 0, &served_gen},
    };
    TestServer* server = nullptr;
    test_connect_loopback(nullptr, &server);
    ASSERT_NE(nullptr, server);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.kind == 1) {
            std::filesystem::create_directory("cache/EFBEADDE.vxl");
        } else {
            ASSERT_TRUE(write_file("cache/EFBEADDE.vxl", c.bytes));
        }
        serve_map_start(server, (uint32_t)z.size(), 0xDEADBEEF);
        Bytes got;
        ASSERT_TRUE(test_server_next_packet(server, &got, 5.0, pump));
        EXPECT_EQ((Bytes{PACKET_MAP_CACHED, c.cached}), got);
        serve_map_chunks(server, z);  // the server sends the map either way; a hit ignores it
        std::vector<uint8_t> buffer(16384);
        uint8_t*             b = buffer.data();
        const int            cap = (int)buffer.size();
        auto state = std::make_unique<PacketStateData>();
        memset((void*)state.get(), 0, sizeof(PacketStateData));
        state->mode = GAMEMODE_CTF;
        test_server_send(server, b, write_PacketStateData(state.get(), b, cap));
        const Bytes query = {PACKET_VERSION_QUERY};  // answered after the state data is handled
        test_server_send(server, query.data(), (int)query.size());
        ASSERT_TRUE(test_server_next_packet(server, &got, 10.0, pump));
        EXPECT_EQ(PACKET_VERSION_INFO, got[0]);
        EXPECT_FALSE(map_transfer_state()->loading);
        EXPECT_EQ(c.cached == 1, map_transfer_state()->from_cache);
        EXPECT_EQ(0, cells_differing_from(c.expected));
    }
    test_disconnect_loopback(&server);
}
