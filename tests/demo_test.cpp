// Demo files: what the recorder writes reads back packet for packet with its times, a
// damaged or cut file plays up to its last whole record, the writer reaches the disk
// without being stopped, and the player hands packets out at their times, paused, faster
// and after seeking either way.
#include "base/clock.h"
#include "net/demo.h"
#include "net/map_transfer.h"
#include "test_wait.h"
#include "test_clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;


// Each test gets its own temporary directory and a clock it moves by hand through test_now, so
// recorded times are exact and no two tests share a file.
struct DemoFiles : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        // mkdtemp writes the unique name over the X's in place, so this has to be a writable array
        // and not a pointer to a literal.
        char templ[] = "/tmp/demo_test_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(templ));
        dir = templ;
        test_now = 0.0;
        clock_set_source(test_clock);
    }
    void TearDown() override {
        // A test that left early through an ASSERT may still be recording. Only one recording can
        // run at a time, so it is ended here, before the directory goes, or the next test could
        // not start its own. After a test that already stopped, this is a second stop.
        demo_record_stop();
        clock_set_source(nullptr);
        fs::remove_all(dir);
    }
    std::string path(const char* name) const { return (dir / name).string(); }
};

static DemoHeader test_header() {
    DemoHeader h;
    h.protocol_version = 3;
    // 2025-12-21 12:26:40 UTC, the moment the file name test below also uses.
    h.start_time = 1766320000;
    snprintf(h.address, sizeof(h.address), "zel://127.0.0.1:32887");
    snprintf(h.server_name, sizeof(h.server_name), "Practice");
    return h;
}

// Packets of increasing size, each filled with its own index.
static std::vector<std::vector<uint8_t>> test_packets(int count) {
    std::vector<std::vector<uint8_t>> out;
    // The sizes go 1, 38, 75 and so on up to 297 at i = 8, then wrap to 34 at i = 9: always 1 to
    // 300 bytes, never an empty packet, which the reader would take for damage.
    for (int i = 0; i < count; i++)
        out.emplace_back((size_t)(1 + i * 37 % 300), (uint8_t)i);
    return out;
}

static std::vector<uint8_t> read_file(const std::string& p) {
    std::vector<uint8_t> bytes(fs::file_size(p));
    FILE* f = fopen(p.c_str(), "rb");
    EXPECT_EQ(bytes.size(), fread(bytes.data(), 1, bytes.size(), f));
    fclose(f);
    return bytes;
}

// Records packets[i] at i * 0.25 s.
static void record(const std::string& p, const std::vector<std::vector<uint8_t>>& packets) {
    const DemoHeader h = test_header();
    // A failed ASSERT leaves only this helper; the calling test still goes on.
    ASSERT_TRUE(demo_record_start(p.c_str(), &h));
    for (size_t i = 0; i < packets.size(); i++) {
        // Set before the packet is handed over, because the recorder stamps it with the clock's
        // time: packet 39 gets 9.75 s and reads back as 9750 ms.
        test_now = 0.25 * (double)i;
        demo_record_packet(packets[i].data(), (int)packets[i].size());
    }
    demo_record_stop();
}

TEST_F(DemoFiles, ARecordingReadsBackPacketForPacketWithItsTimesAndHeader) {
    const auto packets = test_packets(40);
    record(path("a.demo"), packets);

    DemoReader r;
    char       error[128] = "";
    ASSERT_TRUE(demo_open(&r, path("a.demo").c_str(), error, sizeof(error))) << error;
    EXPECT_EQ(3, r.header.protocol_version);
    EXPECT_EQ(1766320000, r.header.start_time);
    EXPECT_STREQ("zel://127.0.0.1:32887", r.header.address);
    EXPECT_STREQ("Practice", r.header.server_name);
    EXPECT_EQ(40u, r.records);
    // The length of a demo is the time of its last record, 39 * 250 ms, not the count times the
    // interval.
    EXPECT_EQ(9750u, r.duration_ms);
    DemoPacket p;
    for (size_t i = 0; i < packets.size(); i++) {
        ASSERT_EQ(DEMO_OK, demo_next(&r, &p)) << i;
        EXPECT_EQ((uint32_t)(250 * i), p.time_ms);
        // Fatal on purpose: the memcmp below needs both sides to hold p.length bytes.
        ASSERT_EQ(packets[i].size(), p.length);
        EXPECT_EQ(0, memcmp(packets[i].data(), p.data, p.length));
    }
    EXPECT_EQ(DEMO_END, demo_next(&r, &p));
    demo_rewind(&r);
    ASSERT_EQ(DEMO_OK, demo_next(&r, &p));
    EXPECT_EQ(packets[0].size(), p.length);
    demo_close(&r);
}

TEST_F(DemoFiles, EveryCutOfAFilePlaysItsWholeRecordsAndSaysWhereItStopped) {
    const auto packets = test_packets(6);
    record(path("a.demo"), packets);
    const std::vector<uint8_t> whole = read_file(path("a.demo"));
    DemoReader full;
    // A null error buffer of size 0 is allowed where the caller wants no message.
    ASSERT_TRUE(demo_open_memory(&full, whole.data(), whole.size(), nullptr, 0));
    const size_t records_start = full.records_start;
    demo_close(&full);

    // Tries every prefix, from no bytes at all to one byte short of the file.
    for (size_t cut = 0; cut < whole.size(); cut++) {
        DemoReader r;
        char       error[128] = "";
        const bool opened = demo_open_memory(&r, whole.data(), cut, error, sizeof(error));
        // Without a complete header there is nothing to play, so the open fails with a message.
        // From records_start on it succeeds, even with no record behind the header.
        if (cut < records_start) {
            EXPECT_FALSE(opened) << cut;
            EXPECT_STRNE("", error) << cut;
            continue;
        }
        ASSERT_TRUE(opened) << cut << ": " << error;
        // The whole records before the cut, and no more.
        uint32_t expect = 0;
        // Walks the records independently of the reader: each takes 8 bytes of time and length
        // plus its packet. A cut 10 bytes after records_start holds the first record (8 + 1 bytes)
        // and one byte of the second, so expect is 1 and at is records_start + 9. The last record
        // never fits, as cut stays below the full size.
        size_t   at = records_start;
        while (at + 8 + packets[expect].size() <= cut && expect < packets.size()) {
            at += 8 + packets[expect].size();
            expect++;
        }
        EXPECT_EQ(expect, r.records) << cut;
        DemoPacket p;
        uint32_t   n = 0;
        DemoStatus s;
        while ((s = demo_next(&r, &p)) == DEMO_OK)
            n++;
        EXPECT_EQ(expect, n) << cut;
        // A cut exactly between two records looks like a demo that ended there, so it gives
        // DEMO_END; one inside a record gives DEMO_CUT. In both cases stop_offset is the end of
        // the last whole record.
        EXPECT_EQ(at == cut ? DEMO_END : DEMO_CUT, s) << cut;
        EXPECT_EQ(at, r.stop_offset) << cut;
        demo_close(&r);
    }
}

TEST_F(DemoFiles, DamagedRecordsEndThePlaybackThere) {
    record(path("a.demo"), test_packets(3));
    const std::vector<uint8_t> whole = read_file(path("a.demo"));
    DemoReader r;
    ASSERT_TRUE(demo_open_memory(&r, whole.data(), whole.size(), nullptr, 0));
    // Start of the second record: its time is in the first 4 bytes, its length in the 4 after
    // them.
    const size_t second = r.records_start + 8 + 1;  // the first packet is one byte long
    demo_close(&r);

    struct Case {
        const char* name;
        size_t      at;
        uint32_t    value;
    } cases[] = {
        {"zero length", second + 4, 0},
        {"length past the end", second + 4, 100000},
        {"length over the limit", second + 4, DEMO_PACKET_MAX + 1},
        {"time running backwards", second, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = whole;
        // A time is judged against the record before it. Raising the first record's time to
        // 0xFFFFFFFF therefore makes the second one, at 250 ms, the record that is refused, and
        // the expected results stay the same as in the other cases. This case does not use c.at.
        if (!strcmp(c.name, "time running backwards")) {
            // The first record claims a later time than the second.
            const size_t first = second - 9;
            memcpy(&bad[first], &c.value, 4);
        } else {
            // memcpy, because the offset need not be aligned for a uint32_t.
            memcpy(&bad[c.at], &c.value, 4);
        }
        // Damage among the records does not stop the open. It already walks the file and fills in
        // stop, records and stop_offset, so no demo_next is needed before the checks.
        ASSERT_TRUE(demo_open_memory(&r, bad.data(), bad.size(), nullptr, 0)) << c.name;
        EXPECT_EQ(DEMO_CUT, r.stop) << c.name;
        EXPECT_EQ(1u, r.records) << c.name;
        // The offset is the start of the bad record, not of the bad field inside it.
        EXPECT_EQ(second, r.stop_offset) << c.name;
        demo_close(&r);
    }
}

TEST_F(DemoFiles, HeadersThatAreNotADemoAreRefused) {
    record(path("a.demo"), test_packets(1));
    const std::vector<uint8_t> whole = read_file(path("a.demo"));
    struct Case {
        const char* name;
        size_t      at;
        uint8_t     value;
    } cases[] = {{"magic", 0, 'X'}, {"format version", 8, 9}, {"address length", 20, 200}};
    // One byte changes per case and the rest stays as recorded, so that byte alone causes the
    // refusal.
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = whole;
        bad[c.at] = c.value;
        DemoReader r;
        char       error[128] = "";
        EXPECT_FALSE(demo_open_memory(&r, bad.data(), bad.size(), error, sizeof(error))) << c.name;
        EXPECT_STRNE("", error) << c.name;
    }
    DemoReader r;
    char       error[128] = "";
    EXPECT_FALSE(demo_open(&r, dir.c_str(), error, sizeof(error))) << "a directory";
    EXPECT_FALSE(demo_open(&r, path("missing.demo").c_str(), error, sizeof(error)));
}

// A FIFO named as a demo (client --demo FIFO) is refused at once: nothing waits for a
// writer that may never come. Run in a child, so that a wait ends as a failure.
TEST_F(DemoFiles, AFifoIsRefusedWithoutWaiting) {
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here.
    ASSERT_EQ(mkfifo(path("pipe.demo").c_str(), 0644), 0);
    const pid_t child = fork();
    if (child == 0) {
        DemoReader r;
        char       error[128] = "";
        const bool opened = demo_open(&r, path("pipe.demo").c_str(), error, sizeof(error));
        // _exit ends the child at once; returning instead would run the fixture's TearDown and the
        // remaining tests a second time. Status 0 needs both the refusal and its reason, so a
        // refusal for another cause also fails.
        _exit(!opened && strstr(error, "not a regular file") ? 0 : 2);
    }
    ASSERT_GT(child, 0);
    int        status = 0;
    const bool ended = wait_for_child(child, 10.0, &status);
    ASSERT_TRUE(ended) << "demo_open waited on the FIFO";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(DemoFiles, TheWriterReachesTheDiskWithoutBeingStopped) {
    // What a crash would leave: the file as it is while the recording still runs.
    const DemoHeader h = test_header();
    ASSERT_TRUE(demo_record_start(path("a.demo").c_str(), &h));
    const uint8_t packet[5] = {15, 1, 2, 3, 4};
    demo_record_packet(packet, sizeof(packet));
    // The writer works on its own time, so the file is opened again until it is complete. Before
    // that the header may be missing, which fails the open, or the record may be partial, which
    // gives DEMO_CUT.
    ASSERT_TRUE(wait_for(30.0, [&] {
        DemoReader r;
        if (!demo_open(&r, path("a.demo").c_str(), nullptr, 0))
            return false;
        const bool whole = r.records == 1 && r.stop == DEMO_END;
        demo_close(&r);
        return whole;
    }));
    EXPECT_TRUE(demo_recording());
    DemoHeader other = test_header();
    EXPECT_FALSE(demo_record_start(path("b.demo").c_str(), &other)) << "one recording at a time";
    demo_record_stop();
    EXPECT_FALSE(demo_recording());
    // Tried only after the stop, so that the missing directory is the reason for the refusal and
    // not a running recording.
    EXPECT_FALSE(demo_record_start((dir / "no" / "such" / "dir.demo").c_str(), &h));
}

// A hostile server's map flood is not kept whole: past the map transfer's bound the
// client reads no chunk until the next map start, and the demo leaves them out too (the
// crossing chunk stays, so that a replay overflows where the game did).
TEST_F(DemoFiles, AMapFloodIsRecordedUpToTheTransfersBound) {
    const DemoHeader h = test_header();
    ASSERT_TRUE(demo_record_start(path("flood.demo").c_str(), &h));
    const uint8_t        map_start[5] = {PACKET_MAP_START, 0, 0, 0x10, 0};
    // Chunks of the largest size a record may have, with the packet's id in the first byte.
    std::vector<uint8_t> chunk(DEMO_PACKET_MAX, 0x55);
    chunk[0] = PACKET_MAP_CHUNK;
    demo_record_received(map_start, sizeof(map_start));
    for (int i = 0; i < 160; i++)
        demo_record_received(chunk.data(), (int)chunk.size());
    const uint8_t state[2] = {PACKET_STATE_DATA, 1};
    // Arrives while chunks are being left out: other packets are still recorded.
    demo_record_received(state, sizeof(state));
    demo_record_received(map_start, sizeof(map_start));  // the next map is recorded again
    demo_record_received(chunk.data(), (int)chunk.size());
    demo_record_stop();

    // The number of chunks whose data first exceeds the limit; the id byte does not count as data.
    // With a limit of 8 and 4 bytes of data per chunk it would be 8 / 4 + 1 = 3: two chunks fill
    // the limit exactly and the third crosses it.
    const size_t crossing = MAP_TRANSFER_LIMIT / (chunk.size() - 1) + 1;
    DemoReader   r;
    ASSERT_TRUE(demo_open(&r, path("flood.demo").c_str(), nullptr, 0));
    // The first map start, the chunks up to the crossing one, then the state packet, the second
    // map start and its chunk.
    EXPECT_EQ(r.records, 1 + crossing + 3);
    // Two of the three spare chunks are the crossing one and the second map's; the third leaves
    // room for the header, the record heads and the small packets.
    EXPECT_LT(r.size, MAP_TRANSFER_LIMIT + 3 * chunk.size());
    DemoPacket p;
    std::vector<uint8_t> ids;
    // A run of chunks is entered as one id, so the list shows the order of the packets; their
    // number was checked above.
    while (demo_next(&r, &p) == DEMO_OK)
        if (p.data[0] != PACKET_MAP_CHUNK || ids.empty() || ids.back() != PACKET_MAP_CHUNK)
            ids.push_back(p.data[0]);
    EXPECT_EQ(ids, (std::vector<uint8_t>{PACKET_MAP_START, PACKET_MAP_CHUNK, PACKET_STATE_DATA, PACKET_MAP_START,
                                         PACKET_MAP_CHUNK}));
    demo_close(&r);
}

TEST(DemoFileName, DateTimeAndASafeServerName) {
    // The name holds local time, so the zone is fixed to make the expected text the same on every
    // machine. tzset makes the C library take up the change.
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        const char* server;
        const char* expect;
    } cases[] = {
        {"Practice", "2025-12-21_12-26-40 Practice.demo"},
        {"../../etc/passwd", "2025-12-21_12-26-40 _.._etc_passwd.demo"},
        {"  ..hidden", "2025-12-21_12-26-40 hidden.demo"},
        {"a/b\\c:d*e?\"f<g>|\n", "2025-12-21_12-26-40 a_b_c_d_e__f_g___.demo"},
        {"", "2025-12-21_12-26-40.demo"},
        {"0123456789012345678901234567890123456789EXTRA", "2025-12-21_12-26-40 0123456789012345678901234567890123456789.demo"},
    };
    // Leading spaces and dots are dropped, separators and other special characters become one
    // underscore each, and the name is cut to 40 characters. "../../etc/passwd" loses its first
    // two dots and both kinds of slash position turn into underscores, giving "_.._etc_passwd";
    // the dots further in stay. An empty name also leaves out the space before it.
    for (const Case& c : cases) {
        char out[128];
        demo_file_name(out, sizeof(out), 1766320000, c.server);
        EXPECT_STREQ(c.expect, out) << c.server;
        EXPECT_EQ(nullptr, strchr(out, '/')) << c.server;
    }
}

// [SECTION] Playback
static std::vector<std::vector<uint8_t>> dispatched;
// Copies the packet, so that it can be compared after the player has moved on. The callbacks take
// no context, hence the results in file-level variables, which a test must clear before use.
static void collect(const uint8_t* packet, int length) { dispatched.emplace_back(packet, packet + length); }
static int  restarts = 0;
// Stands in for the game's reset: what was shown is thrown away, because the player hands
// everything out again from the start.
static void restart() {
    restarts++;
    dispatched.clear();
}

TEST_F(DemoFiles, ThePlayerHandsPacketsOutAtTheirTimesPausedFasterAndAfterSeeking) {
    const auto packets = test_packets(40);  // one every 0.25 s, the last at 9.75 s
    record(path("a.demo"), packets);
    DemoReader r;
    ASSERT_TRUE(demo_open(&r, path("a.demo").c_str(), nullptr, 0));
    DemoPlayer p;
    demo_player_start(&p, &r);
    EXPECT_DOUBLE_EQ(9.75, demo_player_length(&p));
    dispatched.clear();
    restarts = 0;

    // A step of no time still hands out what is due at the current time, here the packet at 0 s.
    demo_player_step(&p, 0.0, collect);
    EXPECT_EQ(1u, dispatched.size()) << "the packet at 0 s";
    demo_player_step(&p, 0.6, collect);
    EXPECT_EQ(3u, dispatched.size()) << "0, 0.25 and 0.5 s";
    p.paused = true;
    demo_player_step(&p, 5.0, collect);
    EXPECT_EQ(3u, dispatched.size()) << "paused";
    p.paused = false;
    demo_player_set_speed(&p, 4.0f);
    // 0.25 s at 4x moves the time from 0.6 s to 1.6 s, which adds the packets at 0.75, 1.0, 1.25
    // and 1.5 s.
    demo_player_step(&p, 0.25, collect);  // 1 s of the recording
    EXPECT_EQ(7u, dispatched.size()) << "up to 1.5 s";
    // Speeds outside the range are brought to its nearest end, so even 0 keeps the demo moving;
    // standing still is left to paused.
    demo_player_set_speed(&p, 100.0f);
    EXPECT_FLOAT_EQ(DEMO_SPEED_MAX, p.speed);
    demo_player_set_speed(&p, 0.0f);
    EXPECT_FLOAT_EQ(DEMO_SPEED_MIN, p.speed);

    // Going forward hands out only what lies between, on top of the 7 already there. The target
    // time is included: 0 to 5 s in quarters is 21 packets.
    demo_player_seek(&p, 5.0, collect, restart);
    EXPECT_EQ(0, restarts) << "forward needs no restart";
    EXPECT_EQ(21u, dispatched.size()) << "up to 5 s";
    // Records can only be read forward, so going back restarts and plays up to the target: 0,
    // 0.25, 0.5, 0.75 and 1 s.
    demo_player_seek(&p, 1.0, collect, restart);
    EXPECT_EQ(1, restarts);
    ASSERT_EQ(5u, dispatched.size()) << "from the start up to 1 s";
    for (size_t i = 0; i < dispatched.size(); i++)
        EXPECT_EQ(packets[i], dispatched[i]) << i;

    demo_player_seek(&p, 1e9, collect, restart);
    // The 35 packets after 1 s join the 5 kept from the seek before.
    EXPECT_EQ(40u - 5u + 5u, dispatched.size());
    EXPECT_TRUE(p.finished);
    EXPECT_DOUBLE_EQ(9.75, p.time) << "held at the end";
    demo_player_close(&p);
}
