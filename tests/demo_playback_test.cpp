// Watching a demo file: its packets reach the game's handlers at their times, paused and
// sped up; seeking back plays the start again without doubling what it showed; a cut file
// plays up to its last whole record and says where it stopped; a file that is no demo is
// refused; a pause logs the players and the kill feed of that moment; and nothing is sent to
// anyone while it plays.
#include "base/clock.h"
#include "game/chat.h"
#include "game/demo_playback.h"
#include "game/handlers.h"
#include "game/session.h"
#include "net/demo.h"
#include "net/network.h"
#include "net/packets.h"
#include "test_support.h"
#include "test_wait.h"
#include "test_clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;


// How many chat lines hold text.
static int chat_count(const char* text) {
    int n = 0;
    for (const ChatLine& line : chat_lines)
        n += strstr(line.text, text) != nullptr;
    return n;
}

struct DemoPlayback : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        char templ[] = "/tmp/demo_playback_test_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(templ));
        dir = templ;
        test_now = 0.0;
        clock_set_source(test_clock);
        ASSERT_TRUE(network_init(nullptr));
        handlers_register(nullptr);
        session_reset(SESSION_PROCESS);
    }
    void TearDown() override {
        demo_playback_close();
        clock_set_source(nullptr);
        fs::remove_all(dir);
    }

    // A demo with a system chat line "line <i>" at each whole second i (0 .. count - 1),
    // cut by drop bytes at its end.
    std::string write_demo(const char* name, int count, size_t drop) {
        const std::string path = (dir / name).string();
        DemoHeader header;
        header.protocol_version = 3;
        snprintf(header.server_name, sizeof(header.server_name), "Test server");
        EXPECT_TRUE(demo_record_start(path.c_str(), &header));
        for (int i = 0; i < count; i++) {
            test_now = i;
            PacketChat chat = {};
            chat.player_id = 0;
            chat.type = ChatType::SYSTEM;
            snprintf(chat.text, sizeof(chat.text), "line %i", i);
            uint8_t buf[PACKET_CHAT_SIZE + 8];
            demo_record_packet(buf, write_PacketChat(&chat, buf, sizeof(buf)));
        }
        demo_record_stop();
        test_now = 0.0;
        fs::resize_file(path, fs::file_size(path) - drop);
        return path;
    }
};

TEST_F(DemoPlayback, PacketsReachTheHandlersAtTheirTimes) {
    ASSERT_TRUE(demo_playback_open(write_demo("whole.demo", 5, 0).c_str()));
    EXPECT_TRUE(demo_playback_active());
    demo_playback_step(0.5);
    EXPECT_EQ(1, chat_count("line 0"));
    EXPECT_EQ(0, chat_count("line 1"));

    demo_playback_toggle_pause();
    demo_playback_step(10.0);
    EXPECT_EQ(0, chat_count("line 1")) << "a paused demo went on";
    demo_playback_toggle_pause();

    demo_playback_speed_step(1);  // 2x: a second of real time is two of the game's
    demo_playback_step(1.0);
    EXPECT_EQ(1, chat_count("line 2"));
    EXPECT_EQ(0, chat_count("line 3"));

    // Back to the start: the game (and the chat) from there again, nothing twice.
    demo_playback_seek(0.0);
    EXPECT_EQ(1, chat_count("line 0"));
    EXPECT_EQ(0, chat_count("line 1"));
    demo_playback_seek(100.0);
    EXPECT_EQ(1, chat_count("line 4"));
    EXPECT_EQ(1, chat_count("End of the demo (4.0 s)"));
    const DemoPlaybackStatus s = demo_playback_status();
    EXPECT_TRUE(s.finished);
    EXPECT_EQ(DEMO_END, s.stop);
    EXPECT_DOUBLE_EQ(4.0, s.length);
    EXPECT_STREQ("Test server", s.server_name);

    // Nothing went out: the network was never connected.
    for (int i = 0; i < TRAFFIC_SAMPLES; i++)
        EXPECT_EQ(0, network_traffic()[i].bytes_out);
    demo_playback_close();
    EXPECT_FALSE(demo_playback_active());
}

TEST_F(DemoPlayback, ACutFilePlaysWhatItHoldsAndSaysWhere) {
    // Three bytes short: the last record is broken, the four before it play.
    ASSERT_TRUE(demo_playback_open(write_demo("cut.demo", 5, 3).c_str()));
    demo_playback_step(100.0);
    EXPECT_EQ(1, chat_count("line 3"));
    EXPECT_EQ(0, chat_count("line 4"));
    EXPECT_EQ(1, chat_count("The demo is damaged after 3.0 s"));
    EXPECT_EQ(DEMO_CUT, demo_playback_status().stop);
}

TEST_F(DemoPlayback, APauseLogsThePlayersAndTheKillFeedOfItsMoment) {
    // Two spawns at 0 s, a headshot at 2 s.
    const std::string path = (dir / "kill.demo").string();
    const DemoHeader  header;
    ASSERT_TRUE(demo_record_start(path.c_str(), &header));
    const PacketPlayerSpawn spawns[] = {{2, WEAPON_RIFLE, TEAM_1, {10.0f, 33.0f, 20.0f}, "Bob"},
                                        {3, WEAPON_SMG, TEAM_2, {110.0f, 30.0f, 210.0f}, "Ann"}};
    for (const PacketPlayerSpawn& spawn : spawns) {
        const TestBytes b = test_packet(write_PacketPlayerSpawn, spawn);
        demo_record_packet(b.data(), (int)b.size());
    }
    test_now = 2.0;
    const TestBytes kill = test_packet(write_PacketKill, PacketKill{2, 3, KillType::HEADSHOT, 5});
    demo_record_packet(kill.data(), (int)kill.size());
    demo_record_stop();
    test_now = 0.0;

    ASSERT_TRUE(demo_playback_open(path.c_str()));
    TestLogCapture log;
    demo_playback_step(1.0);
    demo_playback_toggle_pause();
    const std::string before = log.text();
    // Map coordinates: x, the game's z, 63 minus the game's y.
    EXPECT_NE(before.find("Demo paused at 1.00 s"), std::string::npos) << before;
    EXPECT_NE(before.find("player 2 Bob at 10.00 20.00 30.00"), std::string::npos) << before;
    EXPECT_NE(before.find("player 3 Ann at 110.00 210.00 33.00"), std::string::npos) << before;
    EXPECT_EQ(before.find("kill feed"), std::string::npos) << before;

    demo_playback_toggle_pause();  // resuming logs nothing
    EXPECT_EQ(before, log.text());
    demo_playback_step(1.5);  // to the end
    demo_playback_toggle_pause();
    const std::string after = log.text().substr(before.size());
    EXPECT_NE(after.find("Demo paused at 2.00 s"), std::string::npos) << after;
    EXPECT_NE(after.find("player 2 Bob, dead at 10.00 20.00 30.00"), std::string::npos) << after;
    EXPECT_NE(after.find("kill feed: Ann killed Bob (Headshot)"), std::string::npos) << after;
}

// A pause reports every player, however many there are, and so does the next pause within
// the same second: the report is one list the viewer asked for, not a flood to cut.
TEST_F(DemoPlayback, APauseReportsEveryPlayerWhole) {
    const std::string path = (dir / "crowd.demo").string();
    const DemoHeader  header;
    ASSERT_TRUE(demo_record_start(path.c_str(), &header));
    constexpr int PLAYERS = 12;
    for (int i = 0; i < PLAYERS; i++) {
        PacketPlayerSpawn spawn = {(uint8_t)i, WEAPON_RIFLE, (uint8_t)(i % 2 ? TEAM_2 : TEAM_1),
                                   {10.0f + i, 33.0f, 20.0f}, ""};
        snprintf(spawn.name, sizeof(spawn.name), "P%i", i);
        const TestBytes b = test_packet(write_PacketPlayerSpawn, spawn);
        demo_record_packet(b.data(), (int)b.size());
    }
    test_now = 2.0;
    const TestBytes kill = test_packet(write_PacketKill, PacketKill{1, 0, KillType::HEADSHOT, 5});
    demo_record_packet(kill.data(), (int)kill.size());
    demo_record_stop();
    test_now = 0.0;

    ASSERT_TRUE(demo_playback_open(path.c_str()));
    TestLogCapture log;
    demo_playback_step(2.5);
    for (int pause = 0; pause < 3; pause++) {
        const size_t before = log.text().size();
        demo_playback_toggle_pause();  // pause
        const std::string report = log.text().substr(before);
        for (int i = 0; i < PLAYERS; i++)
            EXPECT_NE(report.find("  player " + std::to_string(i) + " P" + std::to_string(i) + (i == 1 ? ", dead" : " at")),
                      std::string::npos)
                << "pause " << pause << ", player " << i << ":\n" << report;
        EXPECT_NE(report.find("  kill feed: P0 killed P1 (Headshot)"), std::string::npos) << report;
        EXPECT_EQ(report.find("dropped"), std::string::npos) << report;
        demo_playback_toggle_pause();  // resume
    }
}

TEST_F(DemoPlayback, WhatIsNoDemoIsRefused) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty.demo", ""},
        {"text.demo", "[client]\nname = x\n"},
        {"other_version.demo", std::string("TOLVDEMO\x09\x00", 10) + std::string(20, '\0')},
    };
    for (const Case& c : cases) {
        const std::string path = (dir / c.name).string();
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fwrite(c.bytes.data(), 1, c.bytes.size(), f);
        fclose(f);
        EXPECT_FALSE(demo_playback_open(path.c_str())) << c.name;
        EXPECT_FALSE(demo_playback_active()) << c.name;
    }
    EXPECT_FALSE(demo_playback_open((dir / "missing.demo").c_str()));
    EXPECT_FALSE(demo_playback_is_demo(dir.c_str()));
}

TEST_F(DemoPlayback, TheListIsNewestFirst) {
    const std::string older = write_demo("a older.demo", 1, 0);
    const std::string newer = write_demo("b newer.demo", 1, 0);
    fs::last_write_time(older, fs::file_time_type::clock::now() - std::chrono::hours(2));
    fs::last_write_time(newer, fs::file_time_type::clock::now() - std::chrono::hours(1));
    FILE* f = fopen((dir / "notes.txt").c_str(), "wb");
    fclose(f);
    fs::create_directory(dir / "folder.demo");
    const std::vector<DemoFileEntry> list = demo_playback_list(dir.c_str());
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ("b newer", list[0].name);
    EXPECT_EQ("a older", list[1].name);
    EXPECT_EQ(newer, list[0].path);
    EXPECT_TRUE(demo_playback_list((dir / "none").c_str()).empty());
}
