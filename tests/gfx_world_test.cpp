// The world pass on a generated map under a real OpenGL context: all chunks rebuilt by the
// workers and uploaded, frames drawn from fixed cameras and read back: sky and ground, the
// map repeated across its edge, both fog methods reaching the sky colour at the render
// distance, the upload rule (newest result per chunk), the damage overlay and model light.
#include "gfx_fixture.h"
#include "gfx_world_setup.h"
#include "test_wait.h"

#include "game/camera.h"
#include "game/camera_motion.h"
#include "mesh/chunk.h"
#include "game/game_state.h"
#include "world/map.h"
#include "world/mapgen.h"
#include "mesh/mesher.h"
#include "render/matrix.h"
#include "render/mesh_buffer.h"
#include "render/texture.h"
#include "render/world.h"
#include "render/world_light.h"

#include <glm/gtc/matrix_transform.hpp>
#include <lodepng.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const ::testing::Environment* const window_env = ::testing::AddGlobalTestEnvironment(new GfxWindow);

const uint32_t PILLAR_COLOR = 0x0000FF;  // game order: red in the low byte

// Highest solid game y in column (x, z), or -1.
int surface(int x, int z) {
    for (int y = 63; y >= 0; y--)
        if (map_is_solid(x, y, z))
            return y;
    return -1;
}

// One-time set-up: the generated map with a red pillar at x = 500 (chunk column 31), every
// chunk meshed by the workers and uploaded.
void world_ready() {
    static bool ready = false;
    if (ready)
        return;
    ready = true;
    gfx_world_setup();

    MapGen gen;
    mapgen_generate(&gen, 1);
    std::vector<uint8_t> vxl;
    mapgen_write_vxl(&gen, &vxl);
    map_init();
    map_falling_init();  // the damage marks and falling groups live there
    ASSERT_TRUE(map_load(vxl.data(), vxl.size()));
    for (int y = 0; y < 64; y++)
        map_set(500, y, 256, PILLAR_COLOR);
    chunk_system_init();
    chunk_rebuild_all();
    chunk_queue_dirty();  // the pillar's marks: more jobs on top of the rebuild

    // Upload as frames would, timing each call.
    uint32_t   taken = 0;
    double     worst = 0, total = 0;
    int        frames = 0;
    const auto deadline = test_deadline(120);
    while (taken < (uint32_t)CHUNK_REBUILD_JOBS && std::chrono::steady_clock::now() < deadline) {
        const auto     t0 = std::chrono::steady_clock::now();
        const uint32_t n = chunk_upload_results();
        const double   ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (n) {
            taken += n;
            worst = std::max(worst, ms);
            total += ms;
            frames++;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    // Let the pillar's extra jobs land too.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    chunk_upload_results();
    printf("chunk_upload_results during the rebuild: %d frames with results, worst %.3f ms, total %.3f ms\n",
           frames, worst, total);
    ASSERT_GE(taken, (uint32_t)CHUNK_REBUILD_JOBS);
}

// A frame as the frame driver draws it, or with the view looking from elsewhere than the
// camera's position.
void draw_frame(const glm::mat4* view = nullptr) {
    glClearColor(fog_color[0], fog_color[1], fog_color[2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    matrix_projection = glm::perspective(settings.camera_fov * 3.14159265f / 180.0f,
                                         (float)GFX_WIDTH / (float)GFX_HEIGHT, 0.1f, render_distance + 64.0f);
    matrix_load_projection();
    camera_apply(&matrix_view);
    if (view)
        matrix_view = *view;
    matrix_set_identity(&matrix_model);
    matrix_load_modelview();
    camera_set_frustum(matrix_projection * matrix_view * matrix_model);
    world_fog_begin();
    world_draw();
    falling_groups_draw_all();
    world_fog_end();
    glFinish();
}

void place_camera(float x, float y, float z, float yaw, float pitch) {
    camera_reset();
    camera.mode = CAMERA_SPECTATOR;
    camera.follow_eye = 0;
    camera_set_position(x, y, z);
    camera_set_angles(yaw, pitch);
}

std::array<uint8_t, 3> fog_bytes() {
    return {(uint8_t)(fog_color[0] * 255.0f + 0.5f), (uint8_t)(fog_color[1] * 255.0f + 0.5f),
            (uint8_t)(fog_color[2] * 255.0f + 0.5f)};
}

bool near_fog(const uint8_t* p, int tolerance) {
    const auto f = fog_bytes();
    for (int i = 0; i < 3; i++)
        if (std::abs((int)p[i] - (int)f[i]) > tolerance)
            return false;
    return true;
}

void save_png(const std::string& name) {
    std::vector<uint8_t> pixels(GFX_WIDTH * GFX_HEIGHT * 4), flipped(pixels.size());
    glReadPixels(0, 0, GFX_WIDTH, GFX_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    for (int y = 0; y < GFX_HEIGHT; y++)
        memcpy(&flipped[(size_t)y * GFX_WIDTH * 4], &pixels[(size_t)(GFX_HEIGHT - 1 - y) * GFX_WIDTH * 4],
               GFX_WIDTH * 4);
    for (size_t i = 3; i < flipped.size(); i += 4)
        flipped[i] = 255;
    lodepng::encode(std::string(TEST_RUN_DIR) + "/../" + name, flipped, GFX_WIDTH, GFX_HEIGHT);
}

class World : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        world_ready();
        settings.smooth_fog = GetParam();
        settings.ambient_occlusion = 0;
    }
    void TearDown() override { settings.smooth_fog = 0; }
};

}  // namespace

TEST_P(World, SkyIsFogColourAndGroundIsNot) {
    const int ground = surface(256, 256);
    ASSERT_GE(ground, 0);
    place_camera(256.5f, (float)ground + 12.0f, 256.5f, 0.6f, 1.95f);  // looking a little down
    draw_frame();
    save_png(GetParam() ? "gfx_world_smooth_fog.png" : "gfx_world_texture_fog.png");
    const auto sky = gfx_pixel(GFX_WIDTH / 2, GFX_HEIGHT - 2);
    EXPECT_TRUE(near_fog(sky.data(), 1)) << (int)sky[0] << "," << (int)sky[1] << "," << (int)sky[2];
    const auto ground_px = gfx_pixel(GFX_WIDTH / 2, 2);
    EXPECT_FALSE(near_fog(ground_px.data(), 20)) << (int)ground_px[0] << "," << (int)ground_px[1] << ","
                                                 << (int)ground_px[2];
    EXPECT_GT(world_drawn_count(), 20);
    // Nearest first.
    const WorldDrawnChunk* drawn = world_drawn_chunks();
    auto dist2 = [](const WorldDrawnChunk& d) {
        const float dx = camera.position.x - (float)(16 * (d.chunk % 32) + 8);
        const float dz = camera.position.z - (float)(16 * (d.chunk / 32) + 8);
        return dx * dx + dz * dz;
    };
    for (int i = 1; i < world_drawn_count(); i++)
        EXPECT_LE(dist2(drawn[i - 1]), dist2(drawn[i]) + 1.0f) << i;
}

TEST_P(World, ColumnAcrossTheEdgeIsDrawnAt512Left) {
    // Camera at X = 5 looking along -X at the pillar of x = 500, drawn again at X = -12.
    int top = 0;
    for (int x = 501; x < 512; x++)  // between the pillar and the camera
        top = std::max(top, surface(x, 256));
    for (int x = 0; x < 8; x++)
        top = std::max(top, surface(x, 256));
    place_camera(5.0f, (float)top + 3.0f, 256.5f, 4.712389f, 1.5707f);
    draw_frame();
    bool repeated = false;
    for (int i = 0; i < world_drawn_count(); i++) {
        const WorldDrawnChunk& d = world_drawn_chunks()[i];
        repeated |= d.chunk == 16 * 32 + 31 && d.ox == -1 && d.oz == 0;
    }
    EXPECT_TRUE(repeated);
    save_png(GetParam() ? "gfx_world_edge_smooth.png" : "gfx_world_edge_texture.png");
    const auto p = gfx_pixel(GFX_WIDTH / 2, GFX_HEIGHT / 2);
    EXPECT_GT(p[0], 150) << (int)p[0] << "," << (int)p[1] << "," << (int)p[2];
    EXPECT_LT(p[1], 100);
    // Where the pillar would stand without the repeat offset (X = 500, behind the camera
    // and far out of range) nothing red is drawn: the depth there is the pillar's, 17 away.
    float depth = 0;
    glReadPixels(GFX_WIDTH / 2, GFX_HEIGHT / 2, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    const glm::vec3 at = glm::unProject(glm::vec3(GFX_WIDTH / 2 + 0.5f, GFX_HEIGHT / 2 + 0.5f, depth),
                                        matrix_view, matrix_projection, glm::vec4(0, 0, GFX_WIDTH, GFX_HEIGHT));
    EXPECT_NEAR(at.x, 501.0f - 512.0f, 0.05f);
}

TEST_P(World, FogReachesTheSkyColourAtTheRenderDistance) {
    const int ground = surface(256, 256);
    place_camera(256.5f, (float)ground + 25.0f, 256.5f, 1.0f, 1.75f);
    draw_frame();
    std::vector<uint8_t> pixels(GFX_WIDTH * GFX_HEIGHT * 4);
    std::vector<float>   depth(GFX_WIDTH * GFX_HEIGHT);
    glReadPixels(0, 0, GFX_WIDTH, GFX_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glReadPixels(0, 0, GFX_WIDTH, GFX_HEIGHT, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    int far_pixels = 0, far_fogged = 0, near_pixels = 0, near_fogged = 0;
    for (int y = 0; y < GFX_HEIGHT; y++)
        for (int x = 0; x < GFX_WIDTH; x++) {
            const float d = depth[y * GFX_WIDTH + x];
            if (d >= 1.0f)
                continue;  // sky
            const glm::vec3 w = glm::unProject(glm::vec3(x + 0.5f, y + 0.5f, d), matrix_view, matrix_projection,
                                               glm::vec4(0, 0, GFX_WIDTH, GFX_HEIGHT));
            const float     dist = std::hypot(w.x - camera.position.x, w.z - camera.position.z);
            const uint8_t*  p = &pixels[(y * GFX_WIDTH + x) * 4];
            // The smooth fog's spotlight cone ends 126 to 134 blocks out, by the height of the
            // ground; just inside its edge a trace of the spotlight remains.
            if (dist > render_distance + 1.0f) {
                far_pixels++;
                far_fogged += near_fog(p, GetParam() && dist < 134.0f ? 8 : 3);
            } else if (dist < render_distance / 4) {
                near_pixels++;
                near_fogged += near_fog(p, 12);
            }
        }
    EXPECT_GT(far_pixels, 200);
    EXPECT_EQ(far_fogged, far_pixels);
    EXPECT_GT(near_pixels, 200);
    EXPECT_LT(near_fogged, near_pixels / 10);
}

// Leaving out the face groups that face away from the eye changes no pixel: from inside a
// chunk's span, beside the map's edge (the repeated copies), high above, low between hills,
// looking every way, and with a view whose eye is not the camera's position.
TEST_P(World, FacesLeftOutChangeNoPixel) {
    const int ground = surface(256, 256);
    ASSERT_GE(ground, 0);
    const float g = (float)ground;
    const glm::mat4 elsewhere = glm::lookAt(glm::vec3(300.0f, g + 20.0f, 230.0f), glm::vec3(256.0f, g, 256.0f),
                                            glm::vec3(0.0f, 1.0f, 0.0f));
    const struct {
        const char*      name;
        float            x, y, z, yaw, pitch;
        const glm::mat4* view;
    } cases[] = {
        {"inside a chunk, looking +x", 264.5f, g + 4.0f, 264.5f, 1.5707f, 1.7f, nullptr},
        {"inside a chunk, looking -z", 264.5f, g + 4.0f, 264.5f, 3.1416f, 1.6f, nullptr},
        {"on a chunk corner", 256.0f, g + 2.0f, 256.0f, 0.8f, 1.75f, nullptr},
        {"by the -x edge, looking -x", 3.0f, g + 6.0f, 200.5f, 4.712389f, 1.6f, nullptr},
        {"by the +z edge, looking +z", 300.5f, g + 6.0f, 509.0f, 0.0f, 1.6f, nullptr},
        {"at a map corner", 2.0f, g + 8.0f, 2.0f, 3.9f, 1.8f, nullptr},
        {"high above, looking down", 256.5f, 120.0f, 256.5f, 0.3f, 2.9f, nullptr},
        {"low, looking up", 256.5f, g + 0.5f, 256.5f, 2.0f, 1.0f, nullptr},
        {"view from elsewhere", 100.0f, 10.0f, 100.0f, 0.0f, 1.57f, &elsewhere},
    };
    std::vector<uint8_t> all(GFX_WIDTH * GFX_HEIGHT * 4), skipped(all.size());
    for (const auto& c : cases) {
        place_camera(c.x, c.y, c.z, c.yaw, c.pitch);
        world_set_draw_all_faces(true);
        draw_frame(c.view);
        const uint32_t all_quads = world_drawn_quad_count();
        glReadPixels(0, 0, GFX_WIDTH, GFX_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, all.data());
        world_set_draw_all_faces(false);
        draw_frame(c.view);
        const uint32_t skipped_quads = world_drawn_quad_count();
        glReadPixels(0, 0, GFX_WIDTH, GFX_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, skipped.data());
        size_t differ = 0;
        for (size_t i = 0; i < all.size(); i++)
            differ += all[i] != skipped[i];
        EXPECT_EQ(differ, 0u) << c.name;
        // And the case has faces to leave out.
        EXPECT_GT(all_quads, 1000u) << c.name;
        EXPECT_LT(skipped_quads, all_quads) << c.name;
        printf("%s: %u of %u quads drawn\n", c.name, skipped_quads, all_quads);
    }
}

// Leaving out the parts of chunks that cannot show a pixel (outside the view, wholly in the
// fog's colour, hidden by the map's columns) changes no pixel: the spawn view, into a hill,
// looking down, from inside a cave, at the map's edge and corner where it repeats, high
// above; and into the hill most of what the frustum keeps is left out.
TEST_P(World, CullingChangesNoPixel) {
    const float g = (float)surface(256, 256);
    const struct {
        const char* name;
        float       x, y, z, yaw, pitch;
    } cases[] = {
        {"the spawn view", 32.5f, 14.5f, 208.5f, 1.5707f, 1.5707f},
        {"into a hill", 476.5f, 18.6f, 127.5f, 1.5707f, 1.5707f},
        {"looking down", 32.5f, 15.5f, 208.5f, 1.5707f, 3.14f},
        {"inside a cave, along it", 488.5f, 8.5f, 125.5f, 0.0f, 1.6f},
        {"inside a cave, up at its roof", 488.5f, 8.5f, 125.5f, 2.5f, 0.9f},
        {"by the -x edge, looking across it", 3.5f, (float)surface(3, 200) + 3.5f, 200.5f, 4.712389f, 1.6f},
        {"by the +z edge, looking across it", 300.5f, (float)surface(300, 509) + 3.5f, 509.5f, 0.0f, 1.55f},
        {"at a map corner", 2.5f, (float)surface(2, 2) + 4.0f, 2.5f, 3.9f, 1.65f},
        {"high above, looking down", 256.5f, 120.0f, 256.5f, 0.3f, 2.9f},
        {"low, looking level", 256.5f, g + 1.5f, 256.5f, 2.0f, 1.5707f},
    };
    std::vector<uint8_t> all(GFX_WIDTH * GFX_HEIGHT * 4), culled(all.size());
    for (const auto& c : cases) {
        place_camera(c.x, c.y, c.z, c.yaw, c.pitch);
        world_set_culling(false);
        draw_frame();
        const uint32_t all_quads = world_drawn_quad_count();
        glReadPixels(0, 0, GFX_WIDTH, GFX_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, all.data());
        world_set_culling(true);
        draw_frame();
        const uint32_t kept = world_drawn_quad_count();
        glReadPixels(0, 0, GFX_WIDTH, GFX_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, culled.data());
        size_t differ = 0;
        for (size_t i = 0; i < all.size(); i++)
            differ += all[i] != culled[i];
        EXPECT_EQ(differ, 0u) << c.name;
        EXPECT_FALSE(map_is_solid_at(c.x, c.y, c.z)) << c.name << ": the eye is in the air";
        EXPECT_LE(kept, all_quads) << c.name;
        if (!strcmp(c.name, "into a hill")) {
            EXPECT_LT(kept * 4, all_quads) << "the hill hides most of what lies behind it";
        }
        printf("%s: %u of %u quads kept\n", c.name, kept, all_quads);
    }
}

INSTANTIATE_TEST_SUITE_P(FogMethods, World, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param ? "Smooth" : "Texture"; });

// The chunks' fog computed per fragment gives the texture's picture within 2/255, in a view
// over the whole fog's range, and is really in use.
TEST(WorldFog, ComputedFogMatchesTheTextureWithin2) {
    world_ready();
    settings.smooth_fog = 0;
    std::vector<uint8_t> texture(GFX_WIDTH * GFX_HEIGHT * 4), computed(texture.size());
    for (const float yaw : {0.4f, 2.2f, 4.0f}) {
        place_camera(256.5f, (float)surface(256, 256) + 25.0f, 256.5f, yaw, 1.75f);
        world_set_computed_fog(false);
        draw_frame();
        glReadPixels(0, 0, GFX_WIDTH, GFX_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, texture.data());
        world_set_computed_fog(true);
        world_chunk_fog_begin();
        const bool bound = world_chunk_fog_bound();
        world_chunk_fog_end();
        EXPECT_TRUE(bound);
        draw_frame();
        glReadPixels(0, 0, GFX_WIDTH, GFX_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, computed.data());
        int worst = 0, partly = 0;
        for (size_t i = 0; i < texture.size(); i += 4) {
            for (int k = 0; k < 3; k++)
                worst = std::max(worst, std::abs((int)texture[i + k] - (int)computed[i + k]));
            partly += !near_fog(&texture[i], 3) && !near_fog(&texture[i], 120);
        }
        EXPECT_LE(worst, 2) << yaw;
        printf("yaw %.1f: largest difference %d/255\n", yaw, worst);
    }
    if (HasFailure())
        save_png("gfx_world_computed_fog.png");
}

TEST(WorldUpload, NewestResultOfAFrameWins) {
    world_ready();
    Chunk& chunk = chunks[3 * CHUNKS_PER_SIDE + 3];
    for (int quads : {10, 20}) {
        ChunkResult r;
        r.chunk = &chunk;
        r.height = quads;
        tesselator_create(&r.mesh, VERTEX_SHORT, 0);
        tesselator_set_color(&r.mesh, rgba(1, 2, 3, 255));
        for (int i = 0; i < quads; i++)
            tesselator_add_face_short(&r.mesh, FACE_POS_Y, 48 + i % 16, 10, 48, 1, 1, 1);
        r.tile = (uint8_t*)calloc(1, CHUNK_TILE_BYTES);
        r.tile[0] = (uint8_t)quads;
        channel_put(chunk_queues.results, r);
    }
    EXPECT_EQ(chunk_upload_results(), 2u);
    EXPECT_EQ(chunk.mesh.size, 80u);
    EXPECT_EQ(chunk.height, 20);
    // The newest tile is the one in the overview texture (read back from the driver).
    std::vector<uint8_t> minimap(512 * 512 * 4);
    glBindTexture(GL_TEXTURE_2D, minimap_texture.name);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, minimap.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(minimap[(48 * 512 + 48) * 4], 20);
    EXPECT_EQ(channel_size(chunk_queues.results), 0u);
}

// A new map counts as meshing from its reset until its last chunk has a mesh (the frame
// shows the loading screen meanwhile); meshes of chunks already up do not end it early.
TEST(WorldUpload, ANewMapIsMeshingUntilItsLastChunkIsUp) {
    world_ready();
    world_chunks_meshed_reset();
    EXPECT_TRUE(world_map_meshing());
    chunk_rebuild_all();
    chunk_block_update(3, 3, 20);  // a chunk queued twice
    chunk_queue_dirty();
    const int all = CHUNKS_PER_SIDE * CHUNKS_PER_SIDE;
    ASSERT_TRUE(wait_for(120, [&] {
        chunk_upload_results();
        EXPECT_EQ(world_map_meshing(), world_chunks_meshed() < all) << world_chunks_meshed();
        return !world_map_meshing();
    }, 1));
    EXPECT_EQ(world_chunks_meshed(), all);
    chunk_block_update(3, 3, 20);
    chunk_queue_dirty();
    ASSERT_TRUE(wait_for(60, [] { return chunk_upload_results() > 0; }, 1));
    EXPECT_FALSE(world_map_meshing());
}

TEST(WorldModelLight, SunShadowAtTheModel) {
    world_ready();
    EXPECT_EQ(world_model_light_level(10, 64, 10), 0.5f);
    EXPECT_EQ(world_model_light_level(-1, 20, 10), 0.5f);
    EXPECT_EQ(world_model_light_level(10, 20, -3), 0.5f);
    // Open sky above the top of the pillar's column; a roof one block up and one block
    // towards -z darkens by 18.
    const int x = 300, z = 300, y = 62;
    map_set(x, y + 1, z - 1, MAP_REMOVE);
    const float open = world_model_light_level(x, y, z);
    EXPECT_EQ(open, 0.5f);  // nothing above layer 62 but layer 63
    map_set(x, y + 1, z - 1, 0x808080);
    EXPECT_FLOAT_EQ(world_model_light_level(x, y, z), 109.0f / 127.0f * 0.5f);
    map_set(x, y + 1, z - 1, MAP_REMOVE);
    chunk_queue_dirty();
}

TEST(WorldDamage, OverlayDarkensTheDamagedBlockOnly) {
    world_ready();
    settings.smooth_fog = 0;
    const int ground = surface(256, 256);
    place_camera(256.5f, (float)ground + 6.0f, 256.5f, 0.0f, 3.14f);  // straight down
    draw_frame();
    const auto before = gfx_pixel(GFX_WIDTH / 2, GFX_HEIGHT / 2);
    block_damage_add(256, ground, 256, 50, clock_now());  // 50: alpha 95
    draw_frame();
    const auto after = gfx_pixel(GFX_WIDTH / 2, GFX_HEIGHT / 2);
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR((int)after[i], (int)before[i] * (255 - 95) / 255, 3) << i;
    hashtable_clear(block_damage);
    draw_frame();
    const auto cleared = gfx_pixel(GFX_WIDTH / 2, GFX_HEIGHT / 2);
    EXPECT_EQ(cleared, before);
}

TEST(WorldFalling, GroupUploadsOnFirstDrawAndShowsItsColour) {
    world_ready();
    settings.smooth_fog = 0;
    const int ground = surface(100, 100);
    place_camera(100.5f, (float)ground + 10.0f, 100.5f, 0.0f, 3.14f);  // straight down
    FallingGroup g;  // one magenta block, its centre at the origin
    g.blocks = new HashTable<uint32_t, uint32_t>();
    hashtable_create(*g.blocks, 8);
    g.blocks->hash = hash_int;
    g.blocks->equal = int_key_equal;
    hashtable_insert(*g.blocks, map_pack_cell(100, 40, 100), 0x00FF00FFu);
    g.block_count = 1;
    g.origin[0] = 100.5f;
    g.origin[1] = 40.5f;
    g.origin[2] = 100.5f;
    g.position[0] = 100.5f;
    g.position[1] = (float)ground + 5.0f;
    g.position[2] = 100.5f;
    g.rotation[0] = 30.0f;
    entitylist_add(falling_groups, g);
    draw_frame();
    const auto p = gfx_pixel(GFX_WIDTH / 2, GFX_HEIGHT / 2);
    EXPECT_GT(p[0], 200);
    EXPECT_LT(p[1], 60);
    EXPECT_GT(p[2], 200);
    {
        std::lock_guard<std::mutex> lock(falling_groups.mutex);
        ASSERT_EQ(falling_groups.count, 1u);
        FallingGroup& drawn = falling_groups.storage[0];
        EXPECT_NE(drawn.mesh_buffer, nullptr);
        EXPECT_EQ(drawn.mesh_buffer->size, 24u);  // the block's six faces
        world_release_falling_mesh(drawn.mesh_buffer);
        delete drawn.blocks;
        falling_groups.count = 0;
    }
}
