// Whole-game runs of the game modes as a player meets them: the real client program against
// the practice server, driven by real X input, with a scripted player on the other team.
// Capture the intel (pick-up, the scoreboard, a kill that drops the intel, the respawn
// countdown, the respawn at the team's side, the capture) and territory control (the
// capture bar and the capture), and the exit question answered with N. What happened is
// checked on the server, in the lines the client logs (every chat line is logged) and in
// the client's own screenshots. The stage is in gfx_game_session.h.
#include "gfx_game_session.h"

#include "game/weapon.h"

using namespace game_session;

namespace {

// The share of pixels in the box [x0, x1) x [y0, y1) for which pred holds.
double share_where(const Image& image, unsigned x0, unsigned y0, unsigned x1, unsigned y1,
                   const std::function<bool(const unsigned char*)>& pred) {
    if (x1 > image.width || y1 > image.height || x0 >= x1 || y0 >= y1)
        return -1.0;
    size_t n = 0;
    for (unsigned y = y0; y < y1; y++)
        for (unsigned x = x0; x < x1; x++)
            n += pred(image.at(x, y));
    return (double)n / ((double)(x1 - x0) * (y1 - y0));
}

// The HUD's red (1, 0, 0) texts.
bool red(const unsigned char* p) { return p[0] > 180 && p[1] < 60 && p[2] < 60; }

// Near one of the practice server's team colours (bars are drawn in the exact colour).
std::function<bool(const unsigned char*)> near_rgb(int r, int g, int b) {
    return [=](const unsigned char* p) {
        return std::abs(p[0] - r) <= 8 && std::abs(p[1] - g) <= 8 && std::abs(p[2] - b) <= 8;
    };
}
constexpr int BLUE[3] = {44, 117, 179};
constexpr int GREEN[3] = {51, 150, 62};

// The practice server's intel homes and team 1's base (map coordinates).
constexpr int GREEN_INTEL_X = 432, GREEN_INTEL_Y = 288;
constexpr int BLUE_BASE_X = 48, BLUE_BASE_Y = 288;

Image shot_of(GameClient& c) {
    Image           image;
    const fs::path  path = c.screenshot();
    EXPECT_FALSE(path.empty()) << "no screenshot";
    EXPECT_TRUE(path.empty() || image.load(path)) << path;
    return image;
}

// The whole-game stage with a server set up by the test.
class PlaySession : public GameSession {
  protected:
    PracticeConfig config;

    void SetUp() override {}  // each test sets config, then calls start
    void start() { start_server(config); }
    static bool stage_on_ground(int id, int x, int y) {
        Vec3f landed;
        return move_player(id, x, y, practice_map_surface(x, y), &landed);
    }
};

}  // namespace

TEST_F(PlaySession, CaptureTheIntelPickUpDropRespawnAndCapture) {
    config.respawn_seconds = 4;
    ASSERT_NO_FATAL_FAILURE(start());
    GameClient& client = add_client("Tester");
    const int   id = join_and_spawn(client);
    ASSERT_GE(id, 0);
    ScriptedPlayer watcher;
    ASSERT_TRUE(watcher.join(port));

    // Escape asks "EXIT GAME? Y/N" in red across the middle; N takes it away and the game
    // goes on.
    client.key("Escape");
    sleep_ms(300);
    Image asked = shot_of(client);
    client.key("n");
    sleep_ms(300);
    Image answered = shot_of(client);
    ASSERT_FALSE(asked.rgba.empty() || answered.rgba.empty());
    EXPECT_GT(share_where(asked, 200, 250, 600, 300, red), 0.05);
    EXPECT_LT(share_where(answered, 200, 250, 600, 300, red), 0.005);
    EXPECT_TRUE(client.running());
    EXPECT_TRUE(view(id).alive);

    // Standing on the enemy intel picks it up; the scoreboard comes up while Tab is held.
    ASSERT_TRUE(stage_on_ground(id, GREEN_INTEL_X, GREEN_INTEL_Y));
    ASSERT_TRUE(wait_for(5, [&] { watcher.pump(2); return client.log_has("Tester has the Green Intel"); }));
    Image plain = shot_of(client);
    client.key_hold("Tab", true);
    sleep_ms(300);
    Image board = shot_of(client);
    client.key_hold("Tab", false);
    ASSERT_FALSE(plain.rgba.empty() || board.rgba.empty());
    // The two "0-10" scores and the team names under them.
    EXPECT_GT(image_changed_share(plain, board, 100, 90, 300, 160), 0.03);
    EXPECT_GT(image_changed_share(plain, board, 500, 90, 700, 160), 0.03);

    // Killed, the carrier drops the intel; the countdown runs in red at the bottom. Its right
    // half is measured: the red chat lines at the bottom left ("Saved screenshot as
    // screenshots/2026-12-21_14-03-07.png") reach x 352.
    const unsigned COUNTDOWN_X0 = 380;
    watcher.forget();
    watcher.shoot(view(id).position, (uint8_t)id, HIT_HEAD);
    ASSERT_TRUE(wait_for(3, [&] { watcher.pump(2); return !view(id).alive; }));
    EXPECT_TRUE(wait_for(3, [&] { watcher.pump(2); return client.log_has("Tester has dropped the Green Intel"); }));
    bool counting = false;
    for (int attempt = 0; attempt < 4 && !counting && !view(id).alive; attempt++) {
        sleep_ms(300);
        Image dead = shot_of(client);
        counting = !dead.rgba.empty() && share_where(dead, COUNTDOWN_X0, 545, 600, 595, red) > 0.02;
    }
    EXPECT_TRUE(counting) << "no INSERT COIN countdown seen";

    // Back at the team's side (team 1 starts in the west), without the countdown.
    ASSERT_TRUE(wait_for(6, [&] { watcher.pump(5); return view(id).alive; }));
    EXPECT_TRUE(wait_for(3, [&] { return view(id).position.x < 128.0f; })) << view(id).position.x;
    sleep_ms(300);
    Image alive = shot_of(client);
    EXPECT_LT(share_where(alive, COUNTDOWN_X0, 545, 600, 595, red), 0.002);

    // Pick up again and bring it home: a capture.
    ASSERT_TRUE(stage_on_ground(id, GREEN_INTEL_X, GREEN_INTEL_Y));
    ASSERT_TRUE(wait_for(5, [&] { watcher.pump(2); return client.log_count("Tester has the Green Intel") == 2; }));
    ASSERT_TRUE(stage_on_ground(id, BLUE_BASE_X, BLUE_BASE_Y));
    uint8_t team_1 = 0, team_2 = 0;
    EXPECT_TRUE(wait_for(5, [&] {
        watcher.pump(2);
        practice_scores(&team_1, &team_2);
        return team_1 == 1;
    }));
    EXPECT_EQ(team_2, 0);
    EXPECT_TRUE(wait_for(3, [&] { return client.log_has("Tester has captured the Green Intel"); }));
}

// Territory control: standing on a territory of the other team shows the capture bar in
// both team colours until it is taken.
TEST_F(PlaySession, TerritoryControlCaptureBarAndCapture) {
    config.mode = GAMEMODE_TC;
    ASSERT_NO_FATAL_FAILURE(start());
    GameClient& client = add_client("Tester");
    const int   id = join_and_spawn(client);
    ASSERT_GE(id, 0);

    // Territory 4 of 8 (team 2's) stands at (288.5, 256.5): sector E5.
    ASSERT_TRUE(stage_on_ground(id, 290, 258));
    sleep_ms(2000);
    Image capturing = shot_of(client);
    ASSERT_FALSE(capturing.rgba.empty());
    // The bar: 440 wide, 20 high, top edge a quarter of the window above the bottom.
    EXPECT_GT(share_where(capturing, 180, 452, 620, 468, near_rgb(BLUE[0], BLUE[1], BLUE[2])), 0.02);
    EXPECT_GT(share_where(capturing, 180, 452, 620, 468, near_rgb(GREEN[0], GREEN[1], GREEN[2])), 0.3);

    ASSERT_TRUE(wait_for(25, [&] { return client.log_has("Blue have captured E5"); }));
    sleep_ms(300);
    Image taken = shot_of(client);
    ASSERT_FALSE(taken.rgba.empty());
    EXPECT_LT(share_where(taken, 180, 452, 620, 468, near_rgb(GREEN[0], GREEN[1], GREEN[2])), 0.05);
    EXPECT_LT(share_where(taken, 180, 452, 620, 468, near_rgb(BLUE[0], BLUE[1], BLUE[2])), 0.05);
}
