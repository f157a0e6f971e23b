// Whole-game runs of the menus opened over a running game: the exit question's settings
// and controls, their effect on the game at once, the connection kept meanwhile, and the
// way back. The stage is in gfx_game_session.h.
#include "gfx_game_session.h"

#include <cstdlib>
#include <sstream>

using namespace game_session;

namespace {

// At 800 x 600: the exit question's "S  Settings" text, the settings page's first header,
// the end of the field-of-view slider (row 2) and "Apply changes".
constexpr int EXIT_SETTINGS_X = 280, EXIT_SETTINGS_Y = 383;
constexpr int FIRST_HEADER_X = 400, FIRST_HEADER_Y = 44;
constexpr int FOV_SLIDER_END_X = 636, FOV_ROW_Y = 116;  // beside the rows' scroll bar
constexpr int APPLY_X = 168, APPLY_Y = 545;  // below the scrolled rows

void click_at(GameClient& c, int x, int y) {
    EXPECT_TRUE(xdotool("mousemove --window " + c.window + " " + std::to_string(x) + " " + std::to_string(y)));
    sleep_ms(50);
    EXPECT_TRUE(xdotool("click 1"));
}

// The value of a key in the client's config.ini, or NaN.
double saved_value(const GameClient& c, const std::string& key) {
    std::istringstream in(read_file(c.dir / "config.ini"));
    std::string        line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string name = line.substr(0, eq);
        name.erase(name.find_last_not_of(" \t") + 1);
        if (name == key)
            return std::atof(line.c_str() + eq + 1);
    }
    return std::nan("");
}

Image load(const fs::path& path) {
    Image image;
    EXPECT_TRUE(image.load(path)) << path;
    return image;
}

}  // namespace

class GameMenus : public GameSession {
  protected:
    // A player in the game with the exit question open; the player's id, or -1.
    int at_the_exit_question(GameClient& client) {
        const int id = join_and_spawn(client);
        if (id < 0)
            return id;
        client.focus();
        EXPECT_TRUE(client.input_handled(2));
        client.key("Escape");
        EXPECT_TRUE(client.input_handled());
        return id;
    }

    // Escape, then the key on the exit question: the menu opens over the game (the player no
    // longer walks), Escape leads back (it walks again), and the connection held throughout.
    void opens_over_the_game_and_back(const char* key) {
        GameClient& client = add_client("Tester");
        const int   id = at_the_exit_question(client);
        ASSERT_GE(id, 0);
        client.key(key);
        ASSERT_TRUE(client.input_handled(2));
        EXPECT_FALSE(walks(client, id)) << key << " on the question did not open its menu over the game";
        client.key("Escape");
        ASSERT_TRUE(client.input_handled());
        EXPECT_TRUE(walks(client, id)) << "escape did not lead back into the game";
        PracticePlayerView v;
        EXPECT_TRUE(practice_player((uint8_t)id, &v) && v.joined);
    }
    // Holds w for a second; whether the server saw the player move.
    static bool walks(GameClient& c, int id) {
        rest(id);
        const Vec3f start = view(id).position;
        c.key_hold("w", true);
        const bool moved = wait_for(1.5, [&] {
            const Vec3f p = view(id).position;
            return std::abs(p.x - start.x) + std::abs(p.y - start.y) > 1.0f;
        });
        c.key_hold("w", false);
        return moved;
    }
    // Waits until the player is at rest: two reports a quarter of a second apart agree.
    static void rest(int id) {
        Vec3f last = view(id).position;
        wait_for(
            3,
            [&] {
                const Vec3f p = view(id).position;
                const bool  still = std::abs(p.x - last.x) + std::abs(p.y - last.y) < 0.01f;
                last = p;
                return still;
            },
            250);
    }
};

TEST_F(GameMenus, SettingsOverTheGameApplyTheFieldOfViewAtOnce) {
    GameClient& client = add_client("Tester");
    const int   id = join_and_spawn(client);
    ASSERT_GE(id, 0);
    client.focus();
    ASSERT_TRUE(client.input_handled(2));
    const fs::path before = client.screenshot();
    const fs::path again = client.screenshot();

    client.key("Escape");
    ASSERT_TRUE(client.input_handled());
    const fs::path asked = client.screenshot();
    click_at(client, EXIT_SETTINGS_X, EXIT_SETTINGS_Y);
    ASSERT_TRUE(client.input_handled(2));
    click_at(client, FIRST_HEADER_X, FIRST_HEADER_Y);  // "All settings"
    ASSERT_TRUE(client.input_handled(2));
    const fs::path menu = client.screenshot();

    // The player stands still behind the menu: held keys move nothing.
    EXPECT_FALSE(walks(client, id)) << "the player walked with the settings open";

    click_at(client, FOV_SLIDER_END_X, FOV_ROW_Y);
    ASSERT_TRUE(client.input_handled());
    click_at(client, APPLY_X, APPLY_Y);
    EXPECT_TRUE(wait_for(5, [&] { return saved_value(client, "camera_fov") > 90.0; }))
        << "field of view saved as " << saved_value(client, "camera_fov");
    // Still in the game on the server, with the menu open.
    PracticePlayerView v;
    EXPECT_TRUE(practice_player((uint8_t)id, &v) && v.joined && v.alive);

    client.key("Escape");  // back into the game
    ASSERT_TRUE(client.input_handled(2));
    const fs::path after = client.screenshot();
    ASSERT_FALSE(before.empty() || again.empty() || asked.empty() || menu.empty() || after.empty());
    const Image a = load(before), a2 = load(again), m = load(menu), b = load(after);
    // The world's middle, clear of the HUD's corners.
    const double still = image_changed_share(a, a2, 100, 100, 700, 450);
    const double wider = image_changed_share(a, b, 100, 100, 700, 450);
    EXPECT_LT(still, 0.02) << "the view changes by itself";
    EXPECT_GT(wider, 0.1) << "the wider field of view does not show";
    // The menu dims the world drawn behind it rather than hiding it.
    EXPECT_GT(image_changed_share(a, m, 0, 0, 800, 600), 0.3);
    // Back in the game the keys move the player again, and the connection held throughout.
    EXPECT_TRUE(walks(client, id));
    EXPECT_FALSE(client.log_has("Disconnected"));
}

// Each in a client of its own.
TEST_F(GameMenus, ControlsOverTheGameOpenWithCAndCloseWithEscape) { opens_over_the_game_and_back("c"); }

TEST_F(GameMenus, SOnTheExitQuestionOpensTheSettingsOverTheGame) { opens_over_the_game_and_back("s"); }

TEST_F(GameMenus, EscapeThenNStaysInTheGame) {
    GameClient& client = add_client("Tester");
    const int   id = at_the_exit_question(client);
    ASSERT_GE(id, 0);
    client.key("n");
    ASSERT_TRUE(client.input_handled());
    EXPECT_TRUE(walks(client, id));
    PracticePlayerView v;
    EXPECT_TRUE(practice_player((uint8_t)id, &v) && v.joined);
}

