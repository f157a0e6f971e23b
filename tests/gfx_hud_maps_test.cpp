// The small map's objectives and the territory capture bar, drawn for real into an offscreen
// buffer at 800 x 600 and 1920 x 1080 and read back. The small map is found on screen by the
// colour of its image (the minimap texture filled with one colour), so the tests hold the
// rules (an objective outside the 128-block window sticks to the window's edge nearest it,
// one inside sits where it is) wherever the map is placed; the bar is checked by its fill
// fraction and its two colours, and by when it shows at all. Each picture is saved as a PNG
// under build/gfx_hud_maps/ for a look.
#include "gfx_fixture.h"

#include "base/clock.h"
#include "game/camera.h"
#include "game/game_state.h"
#include "game/handlers.h"  // capture_progress
#include "game/session.h"
#include "render/font.h"
#include "render/texture.h"
#include "test_clock.h"
#include "ui/hud_maps.h"
#include "ui/hud_status.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

const ::testing::Environment* const window_env = ::testing::AddGlobalTestEnvironment(new GfxWindow);

struct Size {
    int w, h;
};
const Size SIZES[] = {{800, 600}, {1920, 1080}};

struct Rgb {
    int r, g, b;
};

// Team colours, and each of them x 0.94 (truncated) as the map's bases and territories use.
const Rgb TEAM_1_COLOUR = {220, 40, 40}, TEAM_1_DIMMED = {206, 37, 37};
const Rgb TEAM_2_COLOUR = {40, 60, 230}, TEAM_2_DIMMED = {37, 56, 216};
const Rgb MINIMAP = {30, 160, 90};     // every texel of the minimap
const Rgb BACKGROUND = {90, 90, 90};  // the cleared buffer

// The pixels within 3 of a colour, and their bounding box (pixel edges, origin bottom left).
struct Found {
    int count = 0;
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // x1, y1 one past the last
};

Found find(const GfxOffscreen& o, const std::vector<uint8_t>& rgba, Rgb c) {
    Found f;
    for (int y = 0; y < o.height; y++)
        for (int x = 0; x < o.width; x++) {
            const uint8_t* p = &rgba[4 * ((size_t)y * o.width + x)];
            if (std::abs(p[0] - c.r) > 3 || std::abs(p[1] - c.g) > 3 || std::abs(p[2] - c.b) > 3)
                continue;
            f.count++;
            f.x0 = std::min(f.x0, x);
            f.y0 = std::min(f.y0, y);
            f.x1 = std::max(f.x1, x + 1);
            f.y1 = std::max(f.y1, y + 1);
        }
    return f;
}

class HudMaps : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(0, chdir(TEST_RUN_DIR));
        mkdir(shot_dir().c_str(), 0755);
        font_init();
        texture_init();
        // The minimap in one colour, so that the map's image is found by it.
        std::vector<uint8_t> texels(512 * 512 * 4);
        for (size_t i = 0; i < texels.size(); i += 4) {
            texels[i] = (uint8_t)MINIMAP.r;
            texels[i + 1] = (uint8_t)MINIMAP.g;
            texels[i + 2] = (uint8_t)MINIMAP.b;
            texels[i + 3] = 255;
        }
        glBindTexture(GL_TEXTURE_2D, minimap_texture.name);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 512, 512, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    static void TearDownTestSuite() { offscreen.destroy(); }

    void SetUp() override {
        clock_set_source(test_clock);
        test_now = 50.0f;
        session_reset(SESSION_PROCESS);
        game_state_team_set(TEAM_1, "Red", 3, {(uint8_t)TEAM_1_COLOUR.r, (uint8_t)TEAM_1_COLOUR.g, (uint8_t)TEAM_1_COLOUR.b});
        game_state_team_set(TEAM_2, "Blue", 4, {(uint8_t)TEAM_2_COLOUR.r, (uint8_t)TEAM_2_COLOUR.g, (uint8_t)TEAM_2_COLOUR.b});
        // A spectator who is not in the game: no player marker, and the sector name in black.
        local_player_id = 0;
        players[0].connected = 1;
        players[0].alive = 0;
        players[0].team = TEAM_SPECTATOR;
        // The window of the small map: x 236 to 364, z (map y) 136 to 264.
        camera.mode = CAMERA_FIRST_PERSON;
        camera.position = {300.0f, 40.0f, 200.0f};
        camera.yaw = 0.0f;
    }

    static std::string shot_dir() { return std::string(TEST_RUN_DIR) + "/../gfx_hud_maps"; }

    // Draws one HUD part into a fresh buffer of this size, saves it as name and returns its
    // pixels.
    static std::vector<uint8_t> draw(const std::string& name, Size size, const std::function<void(float sy)>& part) {
        offscreen.create(size.w, size.h);
        glClearColor(BACKGROUND.r / 255.0f, BACKGROUND.g / 255.0f, BACKGROUND.b / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDisable(GL_DEPTH_TEST);
        glColor3f(1, 1, 1);
        part((float)size.h / 600.0f);
        glFinish();
        char path[512];
        snprintf(path, sizeof(path), "%s/%s_%dx%d.png", shot_dir().c_str(), name.c_str(), size.w, size.h);
        window_write_screenshot(path, size.w, size.h);
        return offscreen.read();
    }

    static GfxOffscreen offscreen;
};
GfxOffscreen HudMaps::offscreen;

}  // namespace

// ---------------------------------------------------------------------------
// The small map's objectives
// ---------------------------------------------------------------------------
// Each objective is drawn as a 12 x sy square centred at its point of the window, with x and
// z held to the window: one outside sticks to the nearest edge (or corner), one inside is
// where it is.
TEST_F(HudMaps, ObjectivesOutsideTheSmallMapStickToItsEdge) {
    enum Kind { BASE_1, BASE_2, INTEL_1, INTEL_2, TERRITORY };
    struct Case {
        const char* name;
        Kind        kind;
        float       x, y;  // map coordinates
        float       u, v;  // the point expected in the window, blocks from its top left
        Rgb         colour;
    };
    const Case cases[] = {
        {"team 1's base north-west of the window: its corner", BASE_1, 10, 20, 0, 0, TEAM_1_DIMMED},
        {"team 2's base south-east of it: the other corner", BASE_2, 500, 500, 128, 128, TEAM_2_DIMMED},
        {"team 1's intel north of it: the top edge", INTEL_1, 300, 5, 64, 0, TEAM_1_COLOUR},
        {"team 2's intel east of it: the right edge", INTEL_2, 480, 200, 128, 64, TEAM_2_COLOUR},
        {"team 2's intel south of it: the bottom edge", INTEL_2, 250, 400, 14, 128, TEAM_2_COLOUR},
        {"a territory west of it: the left edge", TERRITORY, 0, 260, 0, 124, TEAM_1_DIMMED},
        {"team 1's base inside: where it is", BASE_1, 250, 150, 14, 14, TEAM_1_DIMMED},
        {"team 2's intel inside: where it is", INTEL_2, 340, 240, 104, 104, TEAM_2_COLOUR},
    };
    for (const Size size : SIZES) {
        const float sy = (float)size.h / 600.0f;
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << " at " << size.w << "x" << size.h);
            memset((void*)&game_state.tc, 0, sizeof(game_state.tc));
            if (c.kind == TERRITORY) {
                game_state.mode = GAMEMODE_TC;
                game_state.tc.territory_count = 1;
                game_state.tc.territories[0] = {{c.x, c.y, 40.0f}, TEAM_1};
            } else {
                game_state.mode = GAMEMODE_CTF;
                CtfStateWire& ctf = game_state.ctf;
                // Both intels carried (not drawn), both bases at (0, 0) (not drawn), but this one.
                ctf.carried = INTEL_TEAM_1_HELD | INTEL_TEAM_2_HELD;
                const float at[3] = {c.x, c.y, 40.0f};
                if (c.kind == BASE_1)
                    memcpy(ctf.team_1_base, at, sizeof(at));
                if (c.kind == BASE_2)
                    memcpy(ctf.team_2_base, at, sizeof(at));
                if (c.kind == INTEL_1) {
                    ctf.carried &= (uint8_t)~INTEL_TEAM_1_HELD;
                    memcpy(ctf.team_1_intel.position, at, sizeof(at));
                }
                if (c.kind == INTEL_2) {
                    ctf.carried &= (uint8_t)~INTEL_TEAM_2_HELD;
                    memcpy(ctf.team_2_intel.position, at, sizeof(at));
                }
            }
            const std::vector<uint8_t> rgba = draw("objective_" + std::to_string(&c - cases), size, hud_maps_draw_small);

            // The map's image: 128 x sy square.
            const Found map = find(offscreen, rgba, MINIMAP);
            ASSERT_GT(map.count, 0);
            EXPECT_NEAR(128.0f * sy, (float)(map.x1 - map.x0), 1.5f);
            EXPECT_NEAR(128.0f * sy, (float)(map.y1 - map.y0), 1.5f);
            // The symbol's pixels lie within its square around the expected point, and fill
            // a good part of it.
            const float px = (float)map.x0 + c.u * sy, py = (float)map.y1 - c.v * sy;
            const float half = 6.0f * sy + 1.5f;
            const Found symbol = find(offscreen, rgba, c.colour);
            ASSERT_GT(symbol.count, (int)(12.0f * sy * 12.0f * sy * 0.15f)) << "the symbol is drawn";
            EXPECT_GE((float)symbol.x0, px - half);
            EXPECT_LE((float)symbol.x1, px + half);
            EXPECT_GE((float)symbol.y0, py - half);
            EXPECT_LE((float)symbol.y1, py + half);
        }
    }
}

// A base's square shows whole, centred on the corner of the window it sticks to; its
// medical cross lies on it, and the intel of each team is drawn only while nobody carries it.
TEST_F(HudMaps, BaseSquaresCentreOnTheCornerAndCarriedIntelsAreHidden) {
    game_state.mode = GAMEMODE_CTF;
    memset((void*)&game_state.tc, 0, sizeof(game_state.tc));
    CtfStateWire& ctf = game_state.ctf;
    const float   north_east[3] = {450.0f, 30.0f, 40.0f}, intel[3] = {300.0f, 200.0f, 40.0f};
    memcpy(ctf.team_2_base, north_east, sizeof(north_east));
    memcpy(ctf.team_1_intel.position, intel, sizeof(intel));
    ctf.carried = INTEL_TEAM_2_HELD;
    for (const Size size : SIZES) {
        SCOPED_TRACE(::testing::Message() << size.w << "x" << size.h);
        const float                sy = (float)size.h / 600.0f;
        std::vector<uint8_t>       rgba = draw("base_corner", size, hud_maps_draw_small);
        const Found                map = find(offscreen, rgba, MINIMAP);
        const Found                base = find(offscreen, rgba, TEAM_2_DIMMED);
        ASSERT_GT(base.count, 0);
        // Centred on the top right corner: as much of it left of the edge as right of it.
        EXPECT_NEAR((float)map.x1, (base.x0 + base.x1) / 2.0f, 1.0f);
        EXPECT_NEAR((float)map.y1, (base.y0 + base.y1) / 2.0f, 1.0f);
        EXPECT_NEAR(12.0f * sy, (float)(base.x1 - base.x0), 1.5f);
        EXPECT_NEAR(12.0f * sy, (float)(base.y1 - base.y0), 1.5f);
        // Team 1's intel lies in the middle of the window; team 2's is carried.
        const Found free_intel = find(offscreen, rgba, TEAM_1_COLOUR);
        ASSERT_GT(free_intel.count, 0);
        EXPECT_NEAR((map.x0 + map.x1) / 2.0f, (free_intel.x0 + free_intel.x1) / 2.0f, 6.0f * sy);
        EXPECT_EQ(0, find(offscreen, rgba, TEAM_2_COLOUR).count);
        // Once team 1's intel is carried too, it is gone.
        ctf.carried = INTEL_TEAM_1_HELD | INTEL_TEAM_2_HELD;
        rgba = draw("intels_carried", size, hud_maps_draw_small);
        EXPECT_EQ(0, find(offscreen, rgba, TEAM_1_COLOUR).count);
        ctf.carried = INTEL_TEAM_2_HELD;
    }
}

// ---------------------------------------------------------------------------
// The capture bar
// ---------------------------------------------------------------------------
// While the local player stands within 20 blocks of a territory another team is taking,
// the bar shows f = progress + (now - start) x rate x 0.05 of its width from the left in the
// capturing team's colour, the rest in the owner's (black for no team).
TEST_F(HudMaps, CaptureBarFillsByProgressAndRateInTheTeamsColours) {
    struct Case {
        const char* name;
        uint8_t     owner, capturing;
        float       progress, rate, elapsed;
        Vec3f       at;  // the local player, game coordinates
        float       fill;  // -1: no bar
        Rgb         filled, rest;
    };
    // The territory lies at map (100, 200, 50): game (100, 13, 200).
    const Vec3f on = {100.0f, 13.0f, 200.0f};
    const Case  cases[] = {
        {"team 2 taking team 1's", TEAM_1, TEAM_2, 0.25f, 2.0f, 2.5f, on, 0.5f, TEAM_2_COLOUR, TEAM_1_COLOUR},
        {"falling back", TEAM_2, TEAM_1, 0.9f, -3.0f, 2.0f, on, 0.6f, TEAM_1_COLOUR, TEAM_2_COLOUR},
        {"a neutral territory", TEAM_SPECTATOR, TEAM_1, 0.3f, 0.0f, 4.0f, on, 0.3f, TEAM_1_COLOUR, {0, 0, 0}},
        {"19.5 blocks away", TEAM_1, TEAM_2, 0.75f, 0.0f, 1.0f, {100.0f, 13.0f, 219.5f}, 0.75f, TEAM_2_COLOUR,
         TEAM_1_COLOUR},
        {"19.5 blocks above", TEAM_1, TEAM_2, 0.75f, 0.0f, 1.0f, {100.0f, 32.5f, 200.0f}, 0.75f, TEAM_2_COLOUR,
         TEAM_1_COLOUR},
        {"20.5 blocks away", TEAM_1, TEAM_2, 0.75f, 0.0f, 1.0f, {100.0f, 13.0f, 220.5f}, -1, {}, {}},
        {"complete", TEAM_1, TEAM_2, 0.9f, 2.0f, 1.0f, on, -1, {}, {}},
        {"taken by its own team", TEAM_2, TEAM_2, 0.5f, 1.0f, 1.0f, on, -1, {}, {}},
    };
    for (const Size size : SIZES) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << " at " << size.w << "x" << size.h);
            game_state.mode = GAMEMODE_TC;
            memset((void*)&game_state.tc, 0, sizeof(game_state.tc));
            game_state.tc.territory_count = 2;
            game_state.tc.territories[1] = {{100.0f, 200.0f, 50.0f}, c.owner};
            capture_progress = {1, c.capturing, c.rate, c.progress, 40.0f};
            players[0].position = c.at;
            const float now = 40.0f + c.elapsed;
            const std::vector<uint8_t> rgba = draw("capture_" + std::to_string(&c - cases), size,
                                                   [now](float sy) { hud_status_draw_capture_bar(sy, now); });
            const Found filled = find(offscreen, rgba, c.fill < 0 ? TEAM_1_COLOUR : c.filled);
            const Found rest = find(offscreen, rgba, c.fill < 0 ? TEAM_2_COLOUR : c.rest);
            if (c.fill < 0) {
                EXPECT_EQ(find(offscreen, rgba, BACKGROUND).count, size.w * size.h) << "nothing drawn";
                continue;
            }
            ASSERT_GT(filled.count, 0);
            ASSERT_GT(rest.count, 0);
            // One bar: the filled part on the left, the rest right after it, the same rows.
            EXPECT_EQ(filled.x1, rest.x0);
            EXPECT_EQ(filled.y0, rest.y0);
            EXPECT_EQ(filled.y1, rest.y1);
            const float width = (float)(rest.x1 - filled.x0);
            EXPECT_NEAR(c.fill, (float)(filled.x1 - filled.x0) / width, 1.5f / width);
            // Solid parts: every pixel of each box has its colour.
            EXPECT_EQ((filled.x1 - filled.x0) * (filled.y1 - filled.y0), filled.count);
            EXPECT_EQ((rest.x1 - rest.x0) * (rest.y1 - rest.y0), rest.count);
        }
    }
    // Only in territory control, and only for a territory the game has.
    game_state.mode = GAMEMODE_TC;
    game_state.tc.territories[1] = {{100.0f, 200.0f, 50.0f}, TEAM_1};
    capture_progress = {1, TEAM_2, 0.0f, 0.5f, 40.0f};
    players[0].position = on;
    auto bar_drawn = [] {
        const std::vector<uint8_t> rgba =
            draw("capture_mode", SIZES[0], [](float sy) { hud_status_draw_capture_bar(sy, 41.0f); });
        return find(offscreen, rgba, BACKGROUND).count != SIZES[0].w * SIZES[0].h;
    };
    game_state.tc.territory_count = 2;
    EXPECT_TRUE(bar_drawn());
    game_state.tc.territory_count = 1;
    EXPECT_FALSE(bar_drawn()) << "territory 1 of 1";
    game_state.tc.territory_count = 2;
    game_state.mode = GAMEMODE_CTF;
    EXPECT_FALSE(bar_drawn()) << "capture the intel";
}
