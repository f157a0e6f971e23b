// The greedy chunk meshes drawn against the per-block ones under a real OpenGL context (Mesa
// llvmpipe under Xvfb): the whole map meshed by the workers one way, drawn from a set of
// views, then the other way and drawn again. Where the per-block picture has ground, the
// greedy one must not show the sky (a crack at a T-junction), and the two pictures must be
// the same. Maps: the generated one as it is (a colour of its own for every block), with
// the noise cut off its colours (large areas of one colour, as on built maps), and with
// small built scenes that make T-junctions; each with and without ambient occlusion.
#include "gfx_fixture.h"
#include "gfx_world_setup.h"
#include "test_wait.h"

#include "game/camera.h"
#include "game/camera_motion.h"
#include "game/game_state.h"
#include "mesh/chunk.h"
#include "render/matrix.h"
#include "render/mesh_buffer.h"
#include "render/texture.h"
#include "render/world.h"
#include "world/map.h"
#include "world/mapgen.h"

#include <glm/gtc/matrix_transform.hpp>
#include <lodepng.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace {

const ::testing::Environment* const window_env = ::testing::AddGlobalTestEnvironment(new GfxWindow);

// One-time set-up: the renderer and the meshing workers.
void renderer_ready() {
    static bool ready = false;
    if (ready)
        return;
    ready = true;
    gfx_world_setup();
    map_init();
    map_falling_init();  // the damage marks live there
    chunk_system_init();
}

// Loads the generated map of seed 1, with flattened colours if asked.
void load_map(bool flatten) {
    MapGen gen;
    mapgen_generate(&gen, 1);
    std::vector<uint8_t> vxl;
    mapgen_write_vxl(&gen, &vxl);
    ASSERT_TRUE(map_load(vxl.data(), vxl.size()));
    if (!flatten)
        return;
    std::unique_lock<std::shared_mutex> lock(map_lock);
    mapgen_flatten_colors(&map_current);
}

// Highest solid game y in column (x, z), or -1.
int surface(int x, int z) {
    for (int y = 63; y >= 0; y--)
        if (map_is_solid(x, y, z))
            return y;
    return -1;
}

// Small built scenes around (x, z), standing on the ground there (game coordinates: y up):
// a long flat top beside a staircase, a long wall beside short columns of other colours,
// and a roof on pillars over a lower ledge.
void build_scenes(int x, int z) {
    const int g = surface(x, z) + 1;
    for (int i = 0; i < 20; i++)
        for (int k = 0; k < 4; k++) {
            for (int h = 0; h < 6; h++)
                map_set(x + i, g + h, z + k, 0x3C8C5A);
            for (int h = 0; h <= i / 3 && h < 6; h++)
                map_set(x + i, g + h, z + 4, 0x969696);
        }
    for (int i = 0; i < 16; i++) {
        for (int h = 0; h < 8; h++)
            map_set(x + i, g + h, z + 12, 0x9AA0AA);
        for (int h = 0; h <= (i / 2) % 4; h++)
            map_set(x + i, g + h, z + 11 + 2 * (i % 2), 0x283C3C + 0x0A0000 * (uint32_t)(i % 5));
    }
    for (int i = 0; i < 14; i++)
        for (int k = 0; k < 14; k++) {
            map_set(x + 24 + i, g + 9, z + k, 0x785064);
            if (i < 7 && k > 3 && k < 10)
                map_set(x + 24 + i, g + 4, z + k, 0x785064);
            if ((i == 1 || i == 12) && (k == 1 || k == 12))
                for (int h = 0; h < 9; h++)
                    map_set(x + 24 + i, g + h, z + k, 0x5A5A64);
        }
}

// Meshes every chunk with the given meshing settings and uploads every result.
void remesh(int greedy, int ambient_occlusion) {
    settings.greedy_meshing = greedy;
    settings.ambient_occlusion = ambient_occlusion;
    chunk_queue_dirty();
    chunk_rebuild_all();
    uint32_t taken = 0;
    ASSERT_TRUE(wait_for(120, [&] {
        taken += chunk_upload_results();
        return taken >= (uint32_t)CHUNK_REBUILD_JOBS && !chunk_meshing_pending();
    }, 2));
    chunk_upload_results();
}

struct View {
    float x, z, above, yaw, pitch;  // above: height over the ground at (x, z)
};

// The views: low and high, looking along the ground and down at it, over hills, at the
// built scenes (around (300, 300)) and across chunk corners.
const View VIEWS[] = {
    {256.5f, 256.5f, 12.0f, 0.6f, 1.95f},  {300.0f, 290.0f, 6.0f, 0.3f, 1.75f},  {330.0f, 296.0f, 4.0f, 4.4f, 1.65f},
    {312.0f, 320.0f, 9.0f, 3.3f, 1.9f},    {128.0f, 128.0f, 2.5f, 1.2f, 1.6f},   {64.0f, 400.0f, 20.0f, 2.4f, 2.3f},
    {400.0f, 64.0f, 30.0f, 5.5f, 2.7f},    {200.5f, 480.5f, 1.5f, 0.0f, 1.55f},  {96.0f, 96.0f, 40.0f, 0.8f, 2.9f},
    {448.0f, 448.0f, 5.0f, 3.9f, 1.7f},
};
constexpr int VIEW_COUNT = sizeof VIEWS / sizeof VIEWS[0];

struct Picture {
    std::vector<uint8_t> rgba;
    std::vector<float>   depth;
};

Picture draw_view(const View& v) {
    camera_reset();
    camera.mode = CAMERA_SPECTATOR;
    camera.follow_eye = 0;
    camera_set_position(v.x, (float)surface((int)v.x, (int)v.z) + v.above, v.z);
    camera_set_angles(v.yaw, v.pitch);
    glClearColor(fog_color[0], fog_color[1], fog_color[2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    matrix_projection = glm::perspective(settings.camera_fov * 3.14159265f / 180.0f,
                                         (float)GFX_WIDTH / (float)GFX_HEIGHT, 0.1f, render_distance + 64.0f);
    matrix_load_projection();
    camera_apply(&matrix_view);
    matrix_set_identity(&matrix_model);
    matrix_load_modelview();
    camera_set_frustum(matrix_projection * matrix_view * matrix_model);
    world_fog_begin();
    world_draw();
    world_fog_end();
    glFinish();
    Picture p;
    p.rgba.resize((size_t)GFX_WIDTH * GFX_HEIGHT * 4);
    p.depth.resize((size_t)GFX_WIDTH * GFX_HEIGHT);
    glReadPixels(0, 0, GFX_WIDTH, GFX_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, p.rgba.data());
    glReadPixels(0, 0, GFX_WIDTH, GFX_HEIGHT, GL_DEPTH_COMPONENT, GL_FLOAT, p.depth.data());
    return p;
}

std::vector<Picture> draw_all(int greedy, int ambient_occlusion) {
    remesh(greedy, ambient_occlusion);
    std::vector<Picture> out;
    for (const View& v : VIEWS)
        out.push_back(draw_view(v));
    return out;
}

void save_png(const Picture& p, const std::string& name) {
    std::vector<uint8_t> flipped(p.rgba.size());
    for (int y = 0; y < GFX_HEIGHT; y++)
        memcpy(&flipped[(size_t)y * GFX_WIDTH * 4], &p.rgba[(size_t)(GFX_HEIGHT - 1 - y) * GFX_WIDTH * 4],
               GFX_WIDTH * 4);
    for (size_t i = 3; i < flipped.size(); i += 4)
        flipped[i] = 255;
    lodepng::encode(std::string(TEST_RUN_DIR) + "/../" + name, flipped, GFX_WIDTH, GFX_HEIGHT);
}

struct MapCase {
    const char* name;
    bool        flatten;
    bool        scenes;
    int         ambient_occlusion;
};

class MeshPicture : public ::testing::TestWithParam<MapCase> {
  protected:
    void SetUp() override {
        renderer_ready();
        settings.smooth_fog = 0;
        load_map(GetParam().flatten);
        if (GetParam().scenes)
            build_scenes(300, 300);
    }
    void TearDown() override {
        settings.greedy_meshing = 0;
        settings.ambient_occlusion = 0;
    }
};

}  // namespace

// How a greedy picture may differ from the per-block one, and why:
//   - by 1/255 in a channel: the fog's texture coordinates are made at the vertices and
//     interpolated, so across a merged triangle they round a little differently;
//   - where an edge between two differently coloured faces (or a face and the sky) passes
//     within the rasteriser's sub-pixel precision of a pixel's centre: drawn as one long
//     edge rather than as block-long pieces, it may fall on the other side of that centre.
//     Such a pixel takes the colour of a neighbouring pixel of the per-block picture (to
//     1/255), and there are few of them.
// A crack is a pixel where the greedy mesh draws nothing (the sky shows) while the
// per-block picture has ground there and all around it.
struct PictureDifference {
    int ground = 0;   // pixels where the per-block picture has ground
    int cracks = 0;
    int rounded = 0;  // pixels that differ by 1/255
    int shifted = 0;  // by an edge
    int other = 0;    // any other way
};

PictureDifference compare_pictures(const Picture& b, const Picture& g) {
    auto near = [](const uint8_t* p, const uint8_t* q) {
        return std::abs(p[0] - q[0]) <= 1 && std::abs(p[1] - q[1]) <= 1 && std::abs(p[2] - q[2]) <= 1;
    };
    PictureDifference d;
    for (int y = 0; y < GFX_HEIGHT; y++)
        for (int x = 0; x < GFX_WIDTH; x++) {
            const int i = y * GFX_WIDTH + x;
            bool      all_ground = true, like_neighbour = false;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int nx = std::clamp(x + dx, 0, GFX_WIDTH - 1), ny = std::clamp(y + dy, 0, GFX_HEIGHT - 1);
                    all_ground &= b.depth[ny * GFX_WIDTH + nx] < 1.0f;
                    like_neighbour |= near(&g.rgba[4 * i], &b.rgba[4 * (ny * GFX_WIDTH + nx)]);
                }
            d.ground += b.depth[i] < 1.0f;
            d.cracks += all_ground && g.depth[i] >= 1.0f;
            if (memcmp(&g.rgba[4 * i], &b.rgba[4 * i], 3) == 0)
                continue;
            if (near(&g.rgba[4 * i], &b.rgba[4 * i]))
                d.rounded++;
            else if (like_neighbour)
                d.shifted++;
            else
                d.other++;
        }
    return d;
}

TEST_P(MeshPicture, GreedyLooksLikePerBlockWithoutCracks) {
    const MapCase&             c = GetParam();
    const std::vector<Picture> blocks = draw_all(0, c.ambient_occlusion);
    const uint32_t             blocks_quads = world_drawn_quad_count();
    const std::vector<Picture> greedy = draw_all(1, c.ambient_occlusion);
    const uint32_t             greedy_quads = world_drawn_quad_count();
    PictureDifference          all;
    for (int v = 0; v < VIEW_COUNT; v++) {
        const PictureDifference d = compare_pictures(blocks[v], greedy[v]);
        if (d.cracks || d.other) {
            save_png(blocks[v], std::string("gfx_mesh_") + c.name + "_" + std::to_string(v) + "_blocks.png");
            save_png(greedy[v], std::string("gfx_mesh_") + c.name + "_" + std::to_string(v) + "_greedy.png");
        }
        EXPECT_EQ(d.cracks, 0) << c.name << " view " << v;
        EXPECT_EQ(d.other, 0) << c.name << " view " << v;
        all.ground += d.ground, all.cracks += d.cracks, all.rounded += d.rounded;
        all.shifted += d.shifted, all.other += d.other;
    }
    printf("%s: %d views, %d ground pixels; %d cracks; pixels that differ: %d by 1/255, %d by an edge, %d otherwise; "
           "quads drawn in the last view: %u per block, %u greedy\n",
           c.name, VIEW_COUNT, all.ground, all.cracks, all.rounded, all.shifted, all.other, blocks_quads, greedy_quads);
    EXPECT_GT(all.ground, VIEW_COUNT * GFX_WIDTH * GFX_HEIGHT / 3);
    EXPECT_LE(all.shifted, all.ground / 2000);
    EXPECT_LE(greedy_quads, blocks_quads);
}

INSTANTIATE_TEST_SUITE_P(Maps, MeshPicture,
                         ::testing::Values(MapCase{"generated", false, false, 0}, MapCase{"generated_ao", false, false, 1},
                                           MapCase{"flattened", true, true, 0}, MapCase{"flattened_ao", true, true, 1}),
                         [](const ::testing::TestParamInfo<MapCase>& i) { return std::string(i.param.name); });

// The damage overlay darkens the faces of a damaged block that the chunk mesh drew: on a
// greedy rectangle as on per-block faces (with the depth test GL_EQUAL it missed more than
// half of the face, whose depth the rectangle's triangles round a little apart). Seen from
// above and from the side, where the block's hidden faces lie behind its neighbours.
TEST(MeshPictureDamage, OverlayDarkensAFaceOfARectangle) {
    renderer_ready();
    settings.smooth_fog = 0;
    load_map(true);
    build_scenes(300, 300);
    const int  top = surface(305, 301);  // on the long flat top, inside its chunk
    const View views[2] = {{305.5f, 301.5f, 4.0f, 0.0f, 3.14f}, {305.5f, 296.5f, 3.0f, 0.1f, 2.2f}};
    Picture    damaged[2][2];  // [greedy][view]
    for (int greedy = 0; greedy <= 1; greedy++) {
        remesh(greedy, 0);
        const Picture before = draw_view(views[0]);
        block_damage_add(305, top, 301, 50, clock_now());  // 50: alpha 95
        for (int v = 0; v < 2; v++)
            damaged[greedy][v] = draw_view(views[v]);
        hashtable_clear(block_damage);
        // The block's top face around the middle of the screen from above: every pixel
        // darkened.
        int darkened = 0, pixels = 0;
        for (int y = GFX_HEIGHT / 2 - 20; y < GFX_HEIGHT / 2 + 20; y++)
            for (int x = GFX_WIDTH / 2 - 20; x < GFX_WIDTH / 2 + 20; x++) {
                const int i = 4 * (y * GFX_WIDTH + x);
                pixels++;
                darkened += std::abs((int)damaged[greedy][0].rgba[i] - (int)before.rgba[i] * (255 - 95) / 255) <= 3 &&
                            before.rgba[i] > 30;
            }
        EXPECT_EQ(darkened, pixels) << "greedy " << greedy;
    }
    for (int v = 0; v < 2; v++) {
        const PictureDifference d = compare_pictures(damaged[0][v], damaged[1][v]);
        EXPECT_EQ(d.other, 0) << "view " << v;
        EXPECT_LE(d.shifted, 8) << "view " << v;
    }
    settings.greedy_meshing = 0;
}
