// Whole-game runs: the real client program against the practice server, driven by real X
// input events (xdotool) sent to the client's own window on the test's display.
//
// Each test starts the practice server in this process on a free loopback port (on a
// thread of its own) and the client as a child process connected to it with
// -zel://127.0.0.1:<port>. What the player does is checked on the server's side (its player
// records and its map) and in the client's files (log, screenshots, saved maps). The stage
// is in gfx_game_session.h; the tools are tried in gfx_game_tools_test.cpp.
#include "gfx_game_session.h"

#include <libdeflate.h>

using namespace game_session;

TEST_F(GameSession, JoinsTeamSpawnsAndWalksForward) {
    GameClient& client = add_client("Tester");
    const int   id = join_and_spawn(client);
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
        client.key_hold("w", true);
        moved = wait_for(2, [&] {
            const Vec3f p = view(id).position;
            return std::abs(p.x - start.x) + std::abs(p.y - start.y) > 1.0f;
        });
        client.key_hold("w", false);
    }
    EXPECT_TRUE(moved) << "server saw no movement from " << start.x << "," << start.y;
}

TEST_F(GameSession, F5SavesScreenshotAndF9SavesTheServersMap) {
    GameClient& client = add_client("Tester");
    const int   id = join_and_spawn(client);
    ASSERT_GE(id, 0);
    client.key("F5");
    fs::path shot;
    ASSERT_TRUE(wait_for(5, [&] {
        for (const auto& e : fs::directory_iterator(client.dir / "screenshots"))
            if (e.path().extension() == ".png" && fs::file_size(e.path()) > 0)
                shot = e.path();
        return !shot.empty() && client.log_has("Saved screenshot as screenshots/");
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

    client.key("F9");
    fs::path map;
    ASSERT_TRUE(wait_for(10, [&] {
        for (const auto& e : fs::directory_iterator(client.dir / "vxl"))
            if (e.path().extension() == ".vxl")
                map = e.path();
        return !map.empty() && client.log_has("Saved map as vxl/");
    }));
    // Nothing changed since the download: the saved map is the served one, byte for byte.
    const std::string vxl = read_file(map);
    EXPECT_EQ(libdeflate_crc32(0, vxl.data(), vxl.size()), practice_map_crc());
}

TEST_F(GameSession, EscapeAndYLeaveForTheBrowser) {
    GameClient& client = add_client("Tester");
    const int   id = join_and_spawn(client);
    ASSERT_GE(id, 0);
    client.key("Escape");
    bool gone = false;
    for (int attempt = 0; attempt < 3 && !gone; attempt++) {
        client.key("y");
        gone = wait_for(3, [&] {
            PracticePlayerView v;
            return !practice_player((uint8_t)id, &v);
        });
    }
    EXPECT_TRUE(gone) << "the server still has the player";
    // Back in the browser, the program goes on; leaving the game summed up its frames.
    EXPECT_TRUE(wait_for(3, [&] { return client.log_has("Frame times over"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(client.running());
}

TEST_F(GameSession, ASecondPlayerSeesTheClientWalk) {
    GameClient& client = add_client("Tester");
    const int   id = join_and_spawn(client);
    ASSERT_GE(id, 0);
    ScriptedPlayer watcher;
    ASSERT_TRUE(watcher.join(port));
    Vec3f start;
    ASSERT_TRUE(watcher.position_of((uint8_t)id, 5, &start)) << "the client's player never showed";
    bool moved = false;
    for (int attempt = 0; attempt < 4 && !moved; attempt++) {
        client.key_hold("w", true);
        const auto until = test_deadline(2);
        Vec3f      p;
        while (!moved && Clock::now() < until)
            moved = watcher.position_of((uint8_t)id, 0.5, &p) && std::abs(p.x - start.x) + std::abs(p.y - start.y) > 1.0f;
        client.key_hold("w", false);
    }
    EXPECT_TRUE(moved) << "the watcher never saw the client move from " << start.x << "," << start.y;
    // The client in turn learnt of the newcomer (its chat line goes to the log).
    EXPECT_TRUE(wait_for(3, [&] { return client.log_has("Watcher joined the"); }));
}

// Two client programs on one team: each learns of the other, and Bravo, with Alpha standing
// eight blocks in front of it on level ground, sees Alpha step aside. Bravo's screenshots
// tell: two taken while nobody moves agree where Alpha stands, one taken after Alpha
// walked differs there.
TEST_F(GameSession, TwoClientsSeeEachOtherMove) {
    GameClient& alpha = add_client("Alpha");
    GameClient& bravo = add_client("Bravo");
    // One after the other: a client's connection is the one that has not joined yet.
    const int a = join_and_spawn(alpha);
    ASSERT_GE(a, 0);
    const int b = join_and_spawn(bravo);
    ASSERT_GE(b, 0);
    EXPECT_TRUE(wait_for(5, [&] { return alpha.log_has("Bravo joined the Blue team"); }));
    EXPECT_TRUE(wait_for(5, [&] { return bravo.log_has("Alpha joined the Blue team"); }));

    int       x = 0, y = 0;
    const int ground = level_pair(32, 200, 160, 352, 8, &x, &y);
    ASSERT_GE(ground, 0) << "no level ground near the spawns";
    Vec3f landed;
    ASSERT_TRUE(move_player(b, x, y, ground, &landed)) << "Bravo did not take the move";
    // Bravo looks towards +x since its spawn.
    ASSERT_TRUE(move_player(a, x + 8, y, ground, &landed)) << "Alpha did not take the move";
    sleep_ms(1000);  // Alpha's report reaches Bravo with a world update

    Image still_1, still_2, walked;
    ASSERT_TRUE(still_1.load(bravo.screenshot()));
    ASSERT_TRUE(still_2.load(bravo.screenshot()));
    const Vec3f start = view(a).position;
    bool        moved = false;
    for (int attempt = 0; attempt < 3 && !moved; attempt++) {
        alpha.key_hold("a", true);
        moved = wait_for(3, [&] { return std::abs(view(a).position.y - start.y) > 2.0f; });
        alpha.key_hold("a", false);
    }
    ASSERT_TRUE(moved) << "Alpha did not walk aside";
    sleep_ms(1500);  // Alpha's last report, once it stopped
    ASSERT_TRUE(walked.load(bravo.screenshot()));

    // Where Alpha stood: the middle of Bravo's view (Alpha is about 150 pixels tall there),
    // above the chat's backdrop, which each screenshot's chat line widens.
    const unsigned x0 = 300, y0 = 150, x1 = 500, y1 = 440;
    const double   noise = image_changed_share(still_1, still_2, x0, y0, x1, y1);
    const double   change = image_changed_share(still_1, walked, x0, y0, x1, y1);
    EXPECT_GE(noise, 0.0);
    EXPECT_LT(noise, 0.002) << "Bravo's view changed with nobody moving";
    EXPECT_GT(change, 0.02) << "Bravo's view did not change where Alpha stood";
}
