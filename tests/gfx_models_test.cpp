// Model and player drawing on a real OpenGL context (run under Xvfb): team colours, greedy
// merging, both model styles with and without buffer objects, figures in every pose and
// every held item, read back and saved as screenshots under build/gfx_models/.
#include "gfx_fixture.h"

#include "game/camera.h"
#include "render/font.h"
#include "game/game_state.h"
#include "game/pose.h"
#include "game/tool.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "mesh/tesselator.h"
#include "game/tracer.h"
#include "app/window.h"
#include "render/matrix.h"
#include "render/mesh_buffer.h"
#include "render/model.h"
#include "render/overlay.h"
#include "render/player_render.h"
#include "render/texture.h"

#include <glm/gtc/matrix_transform.hpp>
#include <lodepng.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Draws models, player figures, the overlay and game objects into a window, then judges the
// pictures by pixel counts, bounding boxes and colours. A test clears to this background, places
// the camera with look(), calls one drawing function and reads the frame back through capture(),
// which also writes the screenshot. Settings, camera, players and game state are globals that the
// tests change directly, and SetUp() puts back only some of them. Built meshes outlive a settings
// change, so a test that switches style or buffer mode calls model_release_all() before it draws
// again. What counts as drawn is whatever differs from the background exactly.
const uint8_t BG[3] = {40, 60, 40};

// A frame read back, with the box around everything drawn. The box starts inside out, so with
// nothing drawn width() and height() come out as -GFX_WIDTH and -GFX_HEIGHT: check pixels before
// relying on them. Since rows run bottom to top, a larger y is higher on the screen.
struct Shot {
    std::vector<uint8_t> rgba;  // rows bottom to top
    int x0 = GFX_WIDTH, y0 = GFX_HEIGHT, x1 = -1, y1 = -1;  // bounding box of non-background
    int pixels = 0;
    int width() const { return x1 - x0 + 1; }
    int height() const { return y1 - y0 + 1; }
    // No bounds check: x and y must lie within the window. The pointer goes into rgba and lasts
    // only as long as the Shot.
    const uint8_t* at(int x, int y) const { return &rgba[4 * (y * GFX_WIDTH + x)]; }
};

std::string screen_dir() { return std::string(TEST_RUN_DIR) + "/../gfx_models"; }

class ModelsTest : public ::testing::Test {
  protected:
    // Loading happens once per process: the static flag turns later calls away, for instance when
    // the tests are repeated in one run.
    static void SetUpTestSuite() {
        static bool loaded = false;
        if (loaded)
            return;
        loaded = true;
        // Relative paths opened from here on resolve against TEST_RUN_DIR, so this comes before
        // the loading below.
        ASSERT_EQ(chdir(TEST_RUN_DIR), 0);
        // The result is ignored because the directory normally exists already from an earlier run.
        mkdir(screen_dir().c_str(), 0755);
        mesh_buffer_init_mode();
        model_init();
        font_init();
        uint8_t* white = (uint8_t*)calloc(1, 4);
        texture_from_pixels(&placeholder_texture, 1, 1, white);
        game_state_team_set(TEAM_1, "Red", 3, {220, 40, 40});   // red, green, blue
        game_state_team_set(TEAM_2, "Blue", 4, {40, 60, 220});
    }

    // Starts each test from the same drawing state: merged cubes, arms shown, third person camera,
    // local player 0. Tests override what they need afterwards. Releasing the models makes the
    // next draw build them under these settings rather than reuse a mesh from the test before.
    void SetUp() override {
        settings.voxlap_models = 0;
        settings.greedy_meshing = 1;
        settings.show_player_arms = 1;
        // saved_vbo is read when the fixture object is constructed, which is before SetUp().
        // GoogleTest makes a new object for each test, and TearDown() restores the flag, so the
        // value passes unchanged from test to test.
        use_vertex_buffers = saved_vbo;
        model_release_all();
        camera.mode = CAMERA_THIRD_PERSON;
        camera.follow_eye = 0;
        camera.follow_id = 0;
        local_player_id = 0;
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glFrontFace(GL_CCW);
        glShadeModel(GL_FLAT);
    }
    // Puts the buffer mode back for tests that switch it and drops the meshes built meanwhile, so
    // that none built for the other mode is left behind.
    void TearDown() override {
        use_vertex_buffers = saved_vbo;
        model_release_all();
    }

    // Camera at eye looking at target; light 0 as the frame driver sets it.
    void look(glm::vec3 eye, glm::vec3 target) {
        matrix_projection = glm::perspective(glm::radians(60.0f), (float)GFX_WIDTH / GFX_HEIGHT, 0.1f, 100.0f);
        matrix_load_projection();
        // lookAt breaks down when the viewing direction is parallel to this up vector. That is why
        // the views from above put the eye at z = 0.01 instead of exactly over the target.
        matrix_view = glm::lookAt(eye, target, glm::vec3(0, 1, 0));
        // The matrices alone are not enough: drawing code also reads the global camera, as the
        // distance test for particles shows. The angles are not set here, so a test that depends
        // on yaw and pitch sets them itself.
        camera.position = {eye.x, eye.y, eye.z};
        matrix_set_identity(&matrix_model);
        matrix_load_modelview();
        const float light[4] = {0.0f, -1.0f, 1.0f, 0.0f};
        // OpenGL transforms a light position by the modelview matrix in force at this call, so the
        // view has to be loaded first. The fourth component 0 makes it a direction, the same at
        // every point of the scene.
        glLightfv(GL_LIGHT0, GL_POSITION, light);
    }

    // Reads the current frame, measures what differs from the background and saves it as a PNG.
    // The frame must have been cleared with clear_bg(), otherwise every pixel counts as drawn. A
    // second capture of the same name and style overwrites the first file.
    Shot capture(const char* name) {
        Shot s;
        s.rgba.resize(4 * GFX_WIDTH * GFX_HEIGHT);
        glReadPixels(0, 0, GFX_WIDTH, GFX_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, s.rgba.data());
        for (int y = 0; y < GFX_HEIGHT; y++)
            for (int x = 0; x < GFX_WIDTH; x++) {
                const uint8_t* p = s.at(x, y);
                // Exact comparison: a model pixel that happens to have just this colour counts as
                // background.
                if (p[0] == BG[0] && p[1] == BG[1] && p[2] == BG[2])
                    continue;
                s.pixels++;
                s.x0 = std::min(s.x0, x), s.x1 = std::max(s.x1, x);
                s.y0 = std::min(s.y0, y), s.y1 = std::max(s.y1, y);
            }
        // Top row first for the image file.
        std::vector<uint8_t> flipped(s.rgba.size());
        // OpenGL returns the bottom row first and PNG wants the top row first. Only the copy for
        // the file is turned over, so the Shot keeps y pointing up.
        for (int y = 0; y < GFX_HEIGHT; y++)
            memcpy(&flipped[4 * y * GFX_WIDTH], &s.rgba[4 * (GFX_HEIGHT - 1 - y) * GFX_WIDTH], 4 * GFX_WIDTH);
        // Model faces carry alpha 0 (nothing blends them): the files are saved opaque.
        for (size_t i = 3; i < flipped.size(); i += 4)
            flipped[i] = 255;
        // The suffix keeps the pictures of the two styles apart when a test captures the same name
        // in both.
        const std::string style = settings.voxlap_models ? "_points" : "_cubes";
        lodepng::encode(screen_dir() + "/" + name + style + ".png", flipped, GFX_WIDTH, GFX_HEIGHT);
        return s;
    }

    // Pixels whose colour leans clearly towards red or towards blue.
    static int count_reddish(const Shot& s) {
        int n = 0;
        // The bytes are promoted to int, so doubling cannot wrap. The full team 1 colour 165, 30,
        // 30 passes (165 is above 60 and above twice 30). The background 40, 60, 40 fails at the
        // first condition, so it needs no separate exclusion.
        for (size_t i = 0; i < s.rgba.size(); i += 4)
            n += s.rgba[i] > 60 && s.rgba[i] > 2 * s.rgba[i + 2] && s.rgba[i] > 2 * s.rgba[i + 1];
        return n;
    }
    // The same rule with blue leading: the full team 2 colour 30, 45, 165 passes, as 165 exceeds
    // both 60 and 90, and the background with blue 40 does not.
    static int count_bluish(const Shot& s) {
        int n = 0;
        for (size_t i = 0; i < s.rgba.size(); i += 4)
            n += s.rgba[i + 2] > 60 && s.rgba[i + 2] > 2 * s.rgba[i] && s.rgba[i + 2] > 2 * s.rgba[i + 1];
        return n;
    }

    // A living, connected player with a rifle, looking along +x with position and eye at the
    // origin. Everything not set here is zero, and the tests change single fields on top of it.
    static Player figure(uint8_t team) {
        Player p;
        memset(&p, 0, sizeof(p));
        p.alive = 1;
        p.connected = 1;
        p.team = team;
        p.tool = TOOL_GUN;
        p.weapon = WEAPON_RIFLE;
        p.facing = {1.0f, 0.0f, 0.0f};
        p.facing_smooth = {1.0f, 0.0f, 0.0f};
        // Zero would mean that the dig and the tool switch happen at this very moment in tests
        // that draw at time 0. A time far in the past leaves the figure at rest.
        p.dig_time = -100.0f;
        p.tool_switch_time = -100.0f;
        p.stride_time = 0.0f;
        return p;
    }
    // Where player_draw_figure put the figure's parts.
    static PlayerPose figure_pose(const Player& p, int id, float now) {
        PlayerPose pose;
        // Computes the pose afresh instead of reading it from the drawing, so p, id and now must
        // be the same as in the player_draw_figure call. The third argument is true only when id
        // is the local player's.
        pose_player(&p, id, id == (int)local_player_id, p.eye.y, now, &pose);
        return pose;
    }

    bool saved_vbo = use_vertex_buffers;
};

// The clear colour is given as n / 255, which an 8-bit channel stores as n again. The exact
// comparison in capture() depends on that.
void clear_bg() { gfx_clear(BG[0] / 255.0f, BG[1] / 255.0f, BG[2] / 255.0f); }

// One lying 4 x 4 x 1 slab: 6 quads when merged, 48 without.
Kv6Model slab_model(uint32_t rgb) {
    Kv6Model m;
    m.xsiz = 4, m.ysiz = 4, m.zsiz = 1;
    // The pivot is half of each dimension, which centres the slab on the origin, where the tests
    // aim the camera. At scale 0.25 the four voxels along a side span one unit.
    m.xpivot = 2.0f, m.ypivot = 2.0f, m.zpivot = 0.5f;
    m.scale = 0.25f;
    m.count = 16;
    // The voxel array travels with the returned struct. The caller ends with kv6_release for the
    // built mesh and kv6_free for the model.
    m.voxels = (Kv6Voxel*)calloc(16, sizeof(Kv6Voxel));
    for (int i = 0; i < 16; i++) {
        Kv6Voxel& v = m.voxels[i];
        // Voxels come in order of x and then y: number 6 is x = 1, y = 2.
        v.x = (uint16_t)(i / 4), v.y = (uint16_t)(i % 4), v.z = 0;
        // Top and bottom are visible on all 16 voxels, which makes 32 faces. The four side
        // conditions below each match 4 voxels and add 16, so 48 in total. A corner voxel such as
        // x = 0, y = 0 carries four faces.
        v.visfaces = KV6_FACE_TOP | KV6_FACE_BOTTOM;
        if (v.x == 0) v.visfaces |= KV6_FACE_NEG_X;
        if (v.x == 3) v.visfaces |= KV6_FACE_POS_X;
        if (v.y == 0) v.visfaces |= KV6_FACE_NEG_Y;
        if (v.y == 3) v.visfaces |= KV6_FACE_POS_Y;
        // The normal index occupies the top byte, so rgb must stay within the lower 24 bits.
        v.color = rgb | (uint32_t)kv6_normal_index(0.0f, 0.0f, -1.0f) << 24;
    }
    return m;
}

}  // namespace

// GoogleTest sets up the environment before the first test suite, so the window and its context
// exist when SetUpTestSuite loads models and fonts. It also takes ownership of the GfxWindow
// object.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new GfxWindow);
    return RUN_ALL_TESTS();
}

// ===========================================================================
// Single models
// ===========================================================================
TEST_F(ModelsTest, GreedyMergingTurnsAFlatSlabIntoSixQuads) {
    // The mesh is built by the first kv6_draw, so each round makes a new slab after changing the
    // setting.
    for (int greedy = 0; greedy < 2; greedy++) {
        settings.greedy_meshing = greedy;
        Kv6Model m = slab_model(0x808080);
        look({0, 3, 0.01f}, {0, 0, 0});
        matrix_load_modelview();
        kv6_draw(&m, TEAM_1);
        ASSERT_TRUE(m.built);
        // The size counts vertices here, four to a quad: 24 for the merged slab and 192 for the 48
        // single faces.
        EXPECT_EQ(m.mesh.size, greedy ? 6u * 4u : 48u * 4u);
        // The slab is plain grey. Only voxels of colour 0 belong to the team mesh, so it stays
        // empty.
        EXPECT_EQ(m.team_mesh.size, 0u);
        // Release gives up what the draw built and clears built; the voxels go with kv6_free
        // afterwards.
        kv6_release(&m);
        EXPECT_FALSE(m.built);
        kv6_free(&m);
    }
}

TEST_F(ModelsTest, TeamVoxelsTakeTheTeamColourTimesThreeQuarters) {
    // Full ambient light, no diffuse and no global ambient: the colour is exactly what the
    // texture stage makes of the face colour (top faces: factor 1).
    const float ambient[4] = {1, 1, 1, 1}, none[4] = {0, 0, 0, 1};
    struct Case {
        uint8_t team;
        uint8_t expect[3];
    } cases[] = {
        {TEAM_1, {165, 30, 30}},   // 220, 40, 40 x 0.75
        {TEAM_2, {30, 45, 165}},   // 40, 60, 220 x 0.75
        {TEAM_NONE, {0, 0, 0}},
    };
    for (int style = 0; style < 2; style++) {
        settings.voxlap_models = style;
        for (const Case& c : cases) {
            // Colour 0 marks a voxel as team coloured, so the whole slab takes the colour of the
            // team passed to kv6_draw.
            Kv6Model m = slab_model(0);
            clear_bg();
            look({0, 3, 0.01f}, {0, 0, 0});
            // OpenGL adds the global ambient light to that of the light itself. Left at its
            // default of 0.2 it would brighten the result past the expected values.
            glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
            glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
            glLightfv(GL_LIGHT0, GL_DIFFUSE, none);
            matrix_load_modelview();
            kv6_draw(&m, c.team);
            // The camera aims at the origin and the slab is centred there, so the middle pixel
            // lies on its top face.
            const auto p = gfx_pixel(GFX_WIDTH / 2, GFX_HEIGHT / 2);
            if (style == 0) {
                for (int k = 0; k < 3; k++)
                    EXPECT_NEAR(p[k], c.expect[k], 3) << "cubes, team " << (int)c.team << " channel " << k;
            } else {
                // Points are lit by the shader at 0.5 .. 1 of their colour.
                for (int k = 0; k < 3; k++) {
                    // With the tolerance of 2, red of team 1 may lie between 80 and 167: at most
                    // 165 + 2, and at least 165 / 2 = 82 less 2.
                    EXPECT_LE(p[k], c.expect[k] + 2) << "points, team " << (int)c.team;
                    EXPECT_GE(p[k] + 2, c.expect[k] / 2) << "points, team " << (int)c.team;
                }
            }
            kv6_release(&m);
            kv6_free(&m);
        }
    }
    // Light model settings stay in the context across tests, so OpenGL's default global ambient is
    // put back.
    const float default_ambient[4] = {0.2f, 0.2f, 0.2f, 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, default_ambient);
}

TEST_F(ModelsTest, ColorizedBlockShowsItsTint) {
    const float ambient[4] = {1, 1, 1, 1}, none[4] = {0, 0, 0, 1};
    for (int style = 0; style < 2; style++) {
        settings.voxlap_models = style;
        model_release_all();
        clear_bg();
        look({0, 0.2f, 1.0f}, {0, 0, 0});
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
        glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, none);
        // The tint belongs to the shared model_block and replaces the team's part in the colour:
        // with team 1 passed below, the picture must still be green, not red.
        model_block.tint[0] = 0.0f, model_block.tint[1] = 1.0f, model_block.tint[2] = 0.0f;
        matrix_load_modelview();
        kv6_draw(&model_block, TEAM_1);
        const Shot s = capture("block_tint");
        ASSERT_GT(s.pixels, 100);
        // Samples the middle of the drawn box instead of the middle of the screen, so the test
        // does not depend on where the model's pivot puts it.
        const uint8_t* p = s.at((s.x0 + s.x1) / 2, (s.y0 + s.y1) / 2);
        EXPECT_GT(p[1], 100);
        EXPECT_LT(p[0], 10);
        EXPECT_LT(p[2], 10);
    }
    const float default_ambient[4] = {0.2f, 0.2f, 0.2f, 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, default_ambient);
}

// Checks shapes by the proportions of the bounding box, with one camera for all items so that
// their widths can be compared.
TEST_F(ModelsTest, HeldItemsReadAsTheirShapes) {
    struct Item {
        const char* name;
        Kv6Model*   model;
        bool        long_thin;  // seen from the side, much longer than tall
    } items[] = {
        {"semi", &model_semi, true},       {"smg", &model_smg, true},     {"shotgun", &model_shotgun, true},
        {"spade", &model_spade, true},     {"block", &model_block, false}, {"grenade", &model_grenade, false},
    };
    for (int style = 0; style < 2; style++) {
        settings.voxlap_models = style;
        // The style is fixed when a mesh is built. Without the release the second round would draw
        // the meshes of the first again.
        model_release_all();
        int widths[3] = {0, 0, 0};
        for (size_t i = 0; i < sizeof(items) / sizeof(items[0]); i++) {
            const Item& it = items[i];
            clear_bg();
            // Side view: the item's length runs along render z, the camera looks along -x.
            look({3.0f, 0.3f, 0.0f}, {0, 0, 0});
            model_block.tint[0] = 0.8f, model_block.tint[1] = 0.6f, model_block.tint[2] = 0.2f;
            matrix_load_modelview();
            kv6_draw(it.model, TEAM_2);
            const Shot s = capture(it.name);
            ASSERT_GT(s.pixels, 200) << it.name;
            if (it.long_thin)
                EXPECT_GT(s.width(), 1.8 * s.height()) << it.name << " style " << style;
            else
                EXPECT_LT(s.width(), 2 * s.height()) << it.name << " style " << style;
            // The three guns must stay first in items, in this order, because the comparisons
            // below use 0 for the rifle, 1 for the submachine gun and 2 for the shotgun.
            if (i < 3)
                widths[i] = s.width();
        }
        // The submachine gun is clearly shorter than the rifle and the shotgun.
        EXPECT_LT(widths[1], 0.75 * widths[0]);
        // If the shotgun is 200 pixels wide, for example, the submachine gun has to stay below
        // 150.
        EXPECT_LT(widths[1], 0.75 * widths[2]);
    }
}

TEST_F(ModelsTest, PointsDrawWithoutBufferObjectsToo) {
    settings.voxlap_models = 1;
    for (int vbo = 0; vbo < 2; vbo++) {
        // The flag changes before the release, so that the draw below builds the points anew for
        // the chosen path. TearDown() restores it.
        use_vertex_buffers = vbo != 0;
        model_release_all();
        clear_bg();
        look({3.0f, 0.3f, 0.0f}, {0, 0, 0});
        matrix_load_modelview();
        kv6_draw(&model_shotgun, TEAM_1);
        const Shot s = capture(vbo ? "shotgun_program" : "shotgun_fixed");
        EXPECT_GT(s.pixels, 500) << "buffer objects " << vbo;
        EXPECT_GT(s.width(), 2.5 * s.height());
    }
}

TEST_F(ModelsTest, ReleaseSwitchesTheStyleAtTheNextDraw) {
    look({3.0f, 0.3f, 0.0f}, {0, 0, 0});
    matrix_load_modelview();
    kv6_draw(&model_semi, TEAM_1);
    EXPECT_TRUE(model_semi.built);
    EXPECT_TRUE(model_semi.mesh.has_normals && model_semi.mesh.has_colors);
    // Despite the name this is the mesh's size in vertices, kept only to show that the rebuilt
    // mesh has a different one.
    const uint32_t quads = model_semi.mesh.size;
    settings.voxlap_models = 1;
    model_release_all();
    // built is false right after the release, while the new mesh appears only with the next
    // kv6_draw. Between the two the model has no mesh.
    EXPECT_FALSE(model_semi.built);
    kv6_draw(&model_semi, TEAM_1);
    EXPECT_TRUE(model_semi.built);
    // One point per coloured voxel now.
    unsigned coloured = 0;
    // The mask drops the normal index in the top byte. Voxels whose remaining colour is 0 are the
    // team's and are not part of mesh, so they are left out of the count.
    for (unsigned i = 0; i < model_semi.count; i++)
        coloured += (model_semi.voxels[i].color & 0xFFFFFF) != 0;
    EXPECT_EQ(model_semi.mesh.size, coloured);
    EXPECT_NE(model_semi.mesh.size, quads);
}

TEST_F(ModelsTest, NullModelDrawsNothing) {
    clear_bg();
    // A null model has to be accepted quietly: the frame keeps the clear colour and capture()
    // finds nothing.
    kv6_draw(nullptr, TEAM_1);
    const Shot s = capture("nothing");
    EXPECT_EQ(s.pixels, 0);
}

// ===========================================================================
// Figures
// ===========================================================================
TEST_F(ModelsTest, StandingFiguresOfBothTeams) {
    for (int style = 0; style < 2; style++) {
        settings.voxlap_models = style;
        model_release_all();
        for (int team = 0; team < 2; team++) {
            // The loop index is used as the team number as it stands, so 0 must be TEAM_1 and 1
            // TEAM_2.
            Player p = figure((uint8_t)team);
            clear_bg();
            look({4.0f, 0.3f, 1.5f}, {0, 0.1f, 0});
            matrix_set_identity(&matrix_model);
            // Id 256 differs from the local player id 0 set in SetUp(), so the figure is drawn as
            // another player's, whole and seen from outside.
            player_draw_figure(&p, 256, 0.0f);
            // Each push in the drawing code needs its pop. A matrix left on the stack would shift
            // whatever is drawn next.
            EXPECT_EQ(matrix_stack_depth(), 0);
            const Shot s = capture(team == 0 ? "standing_team1" : "standing_team2");
            ASSERT_GT(s.pixels, 1000);
            // Upright: from the feet (y 1.25 below the eye) to the head (1.45 above).
            EXPECT_GT(s.height(), 1.6 * s.width()) << "style " << style;
            // The + 1 keeps the comparison meaningful when the other colour is absent: with blue =
            // 0, more than 10 red pixels are still required.
            const int red = count_reddish(s), blue = count_bluish(s);
            if (team == 0)
                EXPECT_GT(red, 10 * (blue + 1)) << "style " << style;
            else
                EXPECT_GT(blue, 10 * (red + 1)) << "style " << style;
            // The gun's casing point sits in front of the body at arm height.
            const PlayerPose pose = figure_pose(p, 256, 0.0f);
            // The figure looks along +x from an eye at the origin, so a positive x means in front
            // of it.
            EXPECT_GT(pose.eject_point.x, 0.3f);
            EXPECT_GT(pose.eject_point.y, 0.0f);
        }
    }
}

// Both figures are seen by the same camera, so their heights in pixels compare directly: 200
// standing would demand less than 170 crouching.
TEST_F(ModelsTest, CrouchingFigureIsLower) {
    int heights[2] = {0, 0};
    for (int crouch = 0; crouch < 2; crouch++) {
        Player p = figure(TEAM_1);
        p.input_keys = crouch ? INPUT_CROUCH : 0;
        clear_bg();
        look({0.5f, 0.3f, 4.5f}, {0, 0.1f, 0});  // from the side
        matrix_set_identity(&matrix_model);
        player_draw_figure(&p, 256, 0.0f);
        const Shot s = capture(crouch ? "crouching" : "standing_side");
        ASSERT_GT(s.pixels, 800);
        heights[crouch] = s.height();
    }
    EXPECT_LT(heights[1], 0.85 * heights[0]);
}

TEST_F(ModelsTest, DeadFigureLiesDown) {
    for (int style = 0; style < 2; style++) {
        settings.voxlap_models = style;
        model_release_all();
        Player p = figure(TEAM_2);
        p.alive = 0;
        // Only position is moved and eye stays at the origin. The camera aims at position, so the
        // test relies on a dead figure being placed by it.
        p.position = {0.0f, 3.0f, 0.0f};
        clear_bg();
        look({0.0f, 3.5f, 4.0f}, {0, 3.0f, 0});  // from the side
        matrix_set_identity(&matrix_model);
        player_draw_figure(&p, 256, 0.0f);
        const Shot s = capture("dead");
        ASSERT_GT(s.pixels, 500);
        EXPECT_GT(s.width(), 2.5 * s.height());
        EXPECT_GT(count_bluish(s), 50);
    }
}

TEST_F(ModelsTest, FiguresHoldEveryItem) {
    // Pairs of tool and weapon, in the same order as names below. The weapon matters for the guns
    // only, hence 0 in the other rows.
    const uint8_t tools[6][2] = {{TOOL_GUN, WEAPON_RIFLE}, {TOOL_GUN, WEAPON_SMG}, {TOOL_GUN, WEAPON_SHOTGUN},
                                 {TOOL_SPADE, 0},          {TOOL_BLOCK, 0},        {TOOL_GRENADE, 0}};
    const char* names[6] = {"holding_semi", "holding_smg", "holding_shotgun", "holding_spade", "holding_block",
                            "holding_grenade"};
    for (int style = 0; style < 2; style++) {
        settings.voxlap_models = style;
        model_release_all();
        for (int i = 0; i < 6; i++) {
            Player p = figure(TEAM_1);
            p.tool = tools[i][0];
            p.weapon = tools[i][1];
            p.block_color.r = 30, p.block_color.g = 200, p.block_color.b = 30;
            clear_bg();
            look({0.5f, 0.5f, 4.0f}, {0.3f, 0.3f, 0});
            matrix_set_identity(&matrix_model);
            player_draw_figure(&p, 256, 0.0f);
            const Shot s = capture(names[i]);
            // This only rules out an empty or badly cut picture. Whether the hands really hold the
            // item is left to a look at the screenshots.
            EXPECT_GT(s.pixels, 1000) << names[i];
        }
    }
}

TEST_F(ModelsTest, FirstPersonShowsOnlyArmsAndItemAndAimingHidesTheGun) {
    // Must equal the id passed to player_draw_figure below; with any other id the figure is drawn
    // as someone else's and not as the own view.
    local_player_id = 3;
    camera.mode = CAMERA_FIRST_PERSON;
    local_player.ammo = 10;
    int seen[3] = {0, 0, 0};
    for (int k = 0; k < 3; k++) {
        Player p = figure(TEAM_1);
        // Round 0 is the gun without arms, round 1 adds the arms, and round 2 keeps the arms but
        // aims. Neighbouring rounds therefore differ in one thing only.
        settings.show_player_arms = k == 0 ? 0 : 1;
        p.buttons = k == 2 ? BUTTON_SECONDARY : 0;
        clear_bg();
        // The eye: camera 1.1 above eye y, looking along +x.
        look({0.0f, 1.1f, 0.0f}, {1.0f, 1.1f, 0.0f});
        matrix_set_identity(&matrix_model);
        player_draw_figure(&p, 3, 0.0f);
        const char* names[3] = {"first_person_no_arms", "first_person", "first_person_aiming"};
        seen[k] = capture(names[k]).pixels;
    }
    EXPECT_GT(seen[0], 300);         // the gun
    EXPECT_GT(seen[1], seen[0]);     // the gun and the arms
    EXPECT_LT(seen[2], seen[1]);     // the arms only
    local_player_id = 0;
}

TEST_F(ModelsTest, LocalPlayerInTheDeathCameraIsNotDrawn) {
    local_player_id = 3;
    // Three conditions meet here: the id is the local player's, the player is dead and the camera
    // is in death mode. The same dead figure under another id is drawn, as DeadFigureLiesDown
    // shows.
    camera.mode = CAMERA_DEATH;
    Player p = figure(TEAM_1);
    p.alive = 0;
    clear_bg();
    look({0.0f, 0.5f, 4.0f}, {0, 0, 0});
    matrix_set_identity(&matrix_model);
    player_draw_figure(&p, 3, 0.0f);
    EXPECT_EQ(capture("death_camera").pixels, 0);
    // Leaving early must not leave a matrix pushed either.
    EXPECT_EQ(matrix_stack_depth(), 0);
}

// ===========================================================================
// The in-game overlay
// ===========================================================================
TEST_F(ModelsTest, OverlayDrawsMenusToolBarAndCarriedIntel) {
    local_player_id = 5;
    // A reference into the global array, so the changes in the loop reach the overlay, which finds
    // the player through local_player_id.
    Player& local = players[5];
    local = figure(TEAM_1);
    local.tool = TOOL_GUN;
    local_player.blocks = 10;
    local_player.grenades = 2;
    local_player.ammo = 5;
    local_player.ammo_reserve = 0;
    // The overlay moves the viewport for the carried intel, so the test begins from one that
    // covers the window.
    glViewport(0, 0, GFX_WIDTH, GFX_HEIGHT);

    // One row for each state of the overlay. A min_pixels of 0 does not mean no lower limit: it
    // demands that nothing at all is drawn.
    struct Case {
        const char* name;
        int         menu;
        int         camera_mode;
        uint8_t     raising;
        int         map_loading;
        bool        carrying;
        int         min_pixels;
    } cases[] = {
        {"overlay_team_menu", OVERLAY_MENU_TEAM, CAMERA_THIRD_PERSON, 0, 0, false, 2000},
        {"overlay_weapon_menu", OVERLAY_MENU_WEAPON, CAMERA_THIRD_PERSON, 0, 0, false, 1000},
        {"overlay_tool_bar", OVERLAY_MENU_NONE, CAMERA_FIRST_PERSON, 1, 0, false, 500},
        {"overlay_intel", OVERLAY_MENU_NONE, CAMERA_THIRD_PERSON, 0, 0, true, 100},
        {"overlay_loading", OVERLAY_MENU_TEAM, CAMERA_FIRST_PERSON, 1, 1, true, 0},
        {"overlay_nothing", OVERLAY_MENU_NONE, CAMERA_FIRST_PERSON, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        camera.mode = c.camera_mode;
        local.raising = c.raising;
        // Set again in each round, because tool_aim_rule takes the button away while a tool is
        // being raised.
        local.buttons = BUTTON_SECONDARY;
        game_state.mode = GAMEMODE_CTF;
        // The local player 5 is named as carrier in every case, but without the held flag that id
        // has no effect on the picture.
        game_state.ctf.carried = c.carrying ? INTEL_TEAM_2_HELD : 0;
        game_state.ctf.team_2_intel.carrier_id = 5;
        clear_bg();
        if (c.camera_mode == CAMERA_FIRST_PERSON)
            tool_aim_rule();  // the game step's rule for the frame the overlay draws
        const OverlayInput input = {c.menu, TEAM_2, c.map_loading};
        overlay_render_3d(&input, 0.5f);
        EXPECT_EQ(matrix_stack_depth(), 0);
        const Shot s = capture(c.name);
        // The loading case has a menu, a raised tool and carried intel all at once, and still
        // nothing may show while the map loads.
        if (c.min_pixels == 0) {
            EXPECT_EQ(s.pixels, 0) << c.name;
            continue;
        }
        EXPECT_GT(s.pixels, c.min_pixels) << c.name;
        if (c.raising) {
            // The button is cleared by tool_aim_rule before the drawing, not by the overlay, which
            // changes no player.
            EXPECT_FALSE(local.buttons & BUTTON_SECONDARY) << "no aiming through a tool change";
        }
        if (!strcmp(c.name, "overlay_team_menu")) {
            // One figure of each team, team 1 on the left.
            EXPECT_GT(count_reddish(s), 200);
            EXPECT_GT(count_bluish(s), 200);
        }
        if (c.carrying) {
            // The other team's intel, small and off to the left (the moved viewport).
            EXPECT_GT(count_bluish(s), 50);
            EXPECT_LT(s.x1, GFX_WIDTH / 3);
            EXPECT_LT(s.width(), GFX_WIDTH / 4);
        }
    }
    game_state.ctf.carried = 0;
    local_player_id = 0;
}

// Drawing reads the game's records and changes none of them: the players (as their poses put
// them), the local view model, the overlay with its tool bar and menus, the game objects.
TEST_F(ModelsTest, DrawingChangesNoGameRecord) {
    local_player_id = 5;
    players[5] = figure(TEAM_1);
    players[5].raising = 1;                      // the tool bar spins
    players[5].buttons = BUTTON_SECONDARY;       // through the sights
    players[9] = figure(TEAM_2);
    players[9].position = players[9].eye = {3.0f, 0.0f, 0.0f};
    local_player.blocks = 10;
    local_player.ammo = 5;
    game_state.mode = GAMEMODE_CTF;
    game_state.ctf.carried = INTEL_TEAM_2_HELD;
    game_state.ctf.team_2_intel.carrier_id = 9;
    const struct {
        int mode, follow_eye;
    } cameras[] = {{CAMERA_FIRST_PERSON, 0}, {CAMERA_SPECTATOR, 1}, {CAMERA_THIRD_PERSON, 0}};
    // The three cameras lead the drawing through different paths: the own view, the view through
    // the eyes of player 9, and both figures from outside.
    for (const auto& c : cameras) {
        camera.mode = c.mode;
        camera.follow_eye = c.follow_eye;
        camera.follow_id = 9;
        clear_bg();
        look({0.0f, 2.0f, 6.0f}, {1.5f, 1.0f, 0.0f});
        // The poses are computed before the copies are taken. They are the input that pose_of and
        // pose_own_view hand to the drawing, so the step that prepares them is not held against
        // it.
        pose_update(2.0f);
        // Copies the whole array, so a write to a player who is not drawn is noticed too.
        std::vector<Player> before(players, players + PLAYERS_MAX);
        const LocalPlayerState local_before = local_player;
        const Camera           camera_before = camera;
        const GameState        state_before = game_state;
        matrix_set_identity(&matrix_model);
        player_draw(&players[9], 9, pose_of(9));
        player_draw(&players[5], 5, pose_own_view());
        game_objects_draw();
        const OverlayInput input = {OVERLAY_MENU_TEAM, TEAM_1, 0};
        overlay_render_3d(&input, 2.0f);
        // Without this the comparisons below would also pass if nothing had been drawn.
        ASSERT_GT(capture("drawing_reads_only").pixels, 100) << "something was drawn";
        // Comparing bytes covers all fields without listing them, including any added to the
        // struct later.
        EXPECT_EQ(0, memcmp(before.data(), players, sizeof(players))) << "mode " << c.mode;
        EXPECT_EQ(0, memcmp(&local_before, &local_player, sizeof(local_player)));
        EXPECT_EQ(0, memcmp(&camera_before, &camera, sizeof(camera)));
        EXPECT_EQ(0, memcmp(&state_before, &game_state, sizeof(game_state)));
    }
    game_state.ctf.carried = 0;
    local_player_id = 0;
}

TEST_F(ModelsTest, NameTagOnlyInTheFreeSpectatorCamera) {
    // Camera at +x looking along -x, level: the tag turns to face it.
    camera.yaw = 4.712389f;
    // A pitch of half pi is level. look() leaves the angles alone, so they are set by hand to
    // agree with its direction.
    camera.pitch = 1.5707964f;
    int tag_pixels[3] = {0, 0, 0};
    // Each row is a camera mode and its follow_eye flag. Only the first, a spectator not looking
    // through another player's eyes, may show the tag.
    const int modes[3][2] = {{CAMERA_SPECTATOR, 0}, {CAMERA_SPECTATOR, 1}, {CAMERA_THIRD_PERSON, 0}};
    const char* names[3] = {"name_tag", "name_tag_follow_eye", "name_tag_third_person"};
    for (int k = 0; k < 3; k++) {
        camera.mode = modes[k][0];
        camera.follow_eye = modes[k][1];
        camera.follow_id = 9;  // someone else
        Player p = figure(TEAM_1);
        strcpy(p.name, "Deadeye");
        clear_bg();
        look({5.0f, 1.5f, 0.0f}, {0.0f, 1.2f, 0.0f});
        matrix_set_identity(&matrix_model);
        player_draw_figure(&p, 256, 0.0f);
        const Shot s = capture(names[k]);
        // Red pixels above the head (the cap tops out at eye + 1.45).
        for (int y = GFX_HEIGHT * 7 / 12; y < GFX_HEIGHT; y++)
            for (int x = 0; x < GFX_WIDTH; x++) {
                const uint8_t* c = s.at(x, y);
                // The lowest row scanned lies a sixth of the half-height above the middle. At
                // distance 5 with a 60 degree view that is 5 x tan 30 / 6 = 0.48 over the aimed
                // height of 1.2, so about 1.68 and clear of the cap at 1.45.
                tag_pixels[k] += c[0] > 100 && c[0] > 2 * c[1] && c[0] > 2 * c[2];
            }
    }
    EXPECT_GT(tag_pixels[0], 100);
    EXPECT_EQ(tag_pixels[1], 0);
    EXPECT_EQ(tag_pixels[2], 0);
}

// ===========================================================================
// Effects and game objects
// ===========================================================================
TEST_F(ModelsTest, ParticleCubesGoIntoTheTesselatorAndFarOnesAreSkipped) {
    // Set directly, without look(): nothing reaches the screen in this test, and particle_draw
    // needs only the position to judge the distance.
    camera.position = {0.0f, 10.0f, 0.0f};
    Tesselator cubes;
    tesselator_create(&cubes, VERTEX_FLOAT, 0);
    Particle near_cube;
    near_cube.position[0] = 5.0f, near_cube.position[1] = 10.0f;
    near_cube.size = 0.5f;
    // The size shrinks with age, so the cube is created now in order to be measured at its full
    // size.
    near_cube.created = clock_now();
    near_cube.colour = 0x0000FF;
    particle_draw(&near_cube, &cubes);
    ASSERT_EQ(cubes.quad_count, 6u);
    // Edge 2r = size at creation (the clock has barely moved).
    const float* v = tesselator_floats(&cubes);
    // Six quads of four corners give 24 vertices of three floats. Stepping by 3 reads the x of
    // each, and the spread between smallest and largest is the cube's edge.
    float lo = 1e9f, hi = -1e9f;
    for (int i = 0; i < 24; i++)
        lo = std::min(lo, v[3 * i]), hi = std::max(hi, v[3 * i]);
    EXPECT_NEAR(hi - lo, 0.5f, 0.01f);
    EXPECT_EQ(cubes.colors[0], 0xFF);
    Particle far_cube = near_cube;
    // The copy differs only in x: 129 from the camera instead of 5. It must add no quads, so the
    // count stays at 6.
    far_cube.position[0] = 129.0f;
    particle_draw(&far_cube, &cubes);
    EXPECT_EQ(cubes.quad_count, 6u);
    tesselator_free(&cubes);
}

TEST_F(ModelsTest, CasingsTracersAndGrenadesAreDrawn) {
    Tesselator cubes;
    tesselator_create(&cubes, VERTEX_FLOAT, 0);
    struct Case {
        const char*           name;
        std::function<void()> draw;
    } cases[] = {
        {"casing",
         [&] {
             Particle c;
             // A weapon as kind makes the particle a casing. It goes straight to the screen and
             // leaves the tesselator empty, which the count at the end of the test checks.
             c.kind = WEAPON_SHOTGUN;
             c.orientation[0] = 0.0f, c.orientation[2] = 1.0f;
             c.created = clock_now();
             particle_draw(&c, &cubes);
         }},
        {"tracer",
         [] {
             Tracer t;
             t.weapon = WEAPON_RIFLE;
             t.velocity = {0.0f, 0.0f, 8.0f};
             tracer_draw(&t);
         }},
        {"grenade",
         [] {
             Grenade g;
             g.team = TEAM_2;
             g.flight = {coords_position_to_map(0.0f, -0.95f, 0.0f), coords_direction_to_map(0.3f, 0.0f, 0.1f)};
             grenade_draw(&g);
         }},
        {"grenade_dropping",
         [] {
             Grenade g;
             g.team = TEAM_2;
             // Falls straight down, so there is no horizontal heading to turn the grenade by. It
             // must still appear.
             g.flight = {coords_position_to_map(0.0f, -0.95f, 0.0f), coords_direction_to_map(0.0f, -0.5f, 0.0f)};
             grenade_draw(&g);
         }},
    };
    for (const Case& c : cases) {
        clear_bg();
        look({1.2f, 0.3f, 0.0f}, {0, 0, 0});
        // look() has just reset the model matrix to identity, so each object is drawn at its own
        // place, near the origin where the camera aims.
        c.draw();
        EXPECT_EQ(matrix_stack_depth(), 0);
        EXPECT_GT(capture(c.name).pixels, 30) << c.name;
    }
    EXPECT_EQ(cubes.quad_count, 0u);
    tesselator_free(&cubes);
}

TEST_F(ModelsTest, GameObjectsOfBothModes) {
    game_state.mode = GAMEMODE_CTF;
    // Clears what earlier tests left, so that only the objects moved below can appear.
    std::memset(&game_state.ctf, 0, sizeof(game_state.ctf));
    game_state_object_move(OBJECT_TEAM_1_INTEL, 0, {-2.0f, 0.0f, 64.0f});  // map coordinates: (x, 64 - z, y)
    game_state_object_move(OBJECT_TEAM_2_INTEL, 0, {2.0f, 0.0f, 64.0f});
    game_state_object_move(OBJECT_TEAM_1_BASE, 0, {0.0f, 0.0f, 70.0f});  // x = y = 0: not drawn
    game_state.ctf.carried = 0;
    clear_bg();
    look({0.0f, 2.0f, 8.0f}, {0, 0, 0});
    matrix_set_identity(&matrix_model);
    game_objects_draw();
    Shot s = capture("ctf_objects");
    EXPECT_GT(count_reddish(s), 50);
    EXPECT_GT(count_bluish(s), 50);
    game_state.ctf.carried = INTEL_TEAM_2_HELD;  // carried intel is drawn on its carrier
    // look() is not repeated: the matrices from above are still in force, and both pictures show
    // the same view.
    clear_bg();
    game_objects_draw();
    s = capture("ctf_objects_carried");
    EXPECT_GT(count_reddish(s), 50);
    // Only the carried intel of team 2 disappears; the red count above shows that the other one
    // stays.
    EXPECT_EQ(count_bluish(s), 0);

    game_state.mode = GAMEMODE_TC;
    std::memset(&game_state.tc, 0, sizeof(game_state.tc));
    game_state.tc.territory_count = 2;
    // In this mode the first argument is the index of the territory, which must be below
    // territory_count, and the second is its owner.
    game_state_object_move(0, TEAM_2, {-3.0f, 0.0f, 64.0f});
    game_state_object_move(1, 255, {3.0f, 0.0f, 64.0f});  // neutral: black
    clear_bg();
    game_objects_draw();
    s = capture("tc_objects");
    EXPECT_GT(count_bluish(s), 50);
    EXPECT_EQ(count_reddish(s), 0);
    // The neutral tent: dark pixels right of the middle.
    int dark = 0;
    for (int y = 0; y < GFX_HEIGHT; y++)
        for (int x = GFX_WIDTH / 2 + 10; x < GFX_WIDTH; x++) {
            // The background has no channel below 40, so it never counts as dark. Starting 10
            // pixels right of the middle keeps the blue tent, which stands on the left, out of the
            // count.
            const uint8_t* c = s.at(x, y);
            dark += c[0] < 20 && c[1] < 20 && c[2] < 20;
        }
    EXPECT_GT(dark, 50);
    // Leaves an empty capture the flag state behind, so that the mode and its objects do not carry
    // over to other tests.
    game_state.mode = GAMEMODE_CTF;
    std::memset(&game_state.ctf, 0, sizeof(game_state.ctf));
}

TEST_F(ModelsTest, EyeViewOfAFollowedPlayerLeavesOutTheBody) {
    int heights[2] = {0, 0};
    for (int follow_eye = 0; follow_eye < 2; follow_eye++) {
        camera.mode = CAMERA_THIRD_PERSON;
        camera.follow_eye = follow_eye;
        // Equals the id passed to player_draw_figure. Only the followed player loses the body, and
        // only when follow_eye is set, so the two rounds differ in that flag alone.
        camera.follow_id = 9;
        camera.orbit_distance = 4.5f;  // backed out to where look() puts the camera
        Player p = figure(TEAM_2);
        clear_bg();
        look({0.5f, 0.3f, 4.5f}, {0, 0.1f, 0});
        matrix_set_identity(&matrix_model);
        player_draw_figure(&p, 9, 0.0f);
        const Shot s = capture(follow_eye ? "followed_eye_view" : "followed_third_person");
        ASSERT_GT(s.pixels, 100);
        heights[follow_eye] = s.height();
    }
    // Only the arms and the gun remain.
    EXPECT_LT(heights[1], heights[0] / 2);
}

// Measures the kick by the casing point of the pose, once with the last shot long ago and once
// with it at this moment. The difference leaves only what the shot itself adds.
TEST_F(ModelsTest, GunKickBelongsToTheLocalFirstPersonViewOnly) {
    local_player_id = 3;
    local_player.ammo = 10;
    const float now = 50.25f;  // frac 0.25: no walking bob to speak of (the figure stands still)
    local_player.last_shot_time = now;
    struct Case {
        int   mode, follow_eye, id;
        float expected_shift;
    } cases[] = {
        {CAMERA_FIRST_PERSON, 0, 3, -0.3f},  // rifle kick, full at the shot
        {CAMERA_SPECTATOR, 1, 9, 0.0f},      // followed through its eyes: no kick
    };
    for (const Case& c : cases) {
        float x[2] = {0.0f, 0.0f};
        for (int shot = 0; shot < 2; shot++) {
            camera.mode = c.mode;
            camera.follow_eye = c.follow_eye;
            camera.follow_id = 9;
            // The shot time belongs to the local player alone. In the spectator case player 9 is
            // shown, so changing it must not move that gun.
            local_player.last_shot_time = shot ? now : -100.0f;
            Player p = figure(TEAM_1);
            clear_bg();
            look({0.0f, 1.1f, 0.0f}, {1.0f, 1.1f, 0.0f});
            matrix_set_identity(&matrix_model);
            player_draw_figure(&p, c.id, now);
            // The drawing hands back no pose, so the point comes from figure_pose with the same
            // player, id and time.
            x[shot] = figure_pose(p, c.id, now).eject_point.x;
        }
        // The figure looks along +x, so -0.3 means that the gun moves back towards the eye.
        EXPECT_NEAR(x[1] - x[0], c.expected_shift, 1e-3f) << "mode " << c.mode;
    }
    local_player_id = 0;
}
