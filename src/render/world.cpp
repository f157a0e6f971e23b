// world: see world.h.
#include "render/world.h"

#include "game/camera.h"
#include "game/camera_motion.h"
#include "mesh/chunk.h"
#include "base/clock.h"
#include "mesh/falling_mesh.h"
#include "base/config.h"
#include "game/game_state.h"
#include "game/grenade.h"
#include "world/map.h"
#include "render/matrix.h"
#include "render/mesh_buffer.h"
#include "render/model.h"
#include "game/particle.h"
#include "render/player_render.h"
#include "mesh/tesselator.h"
#include "render/texture.h"
#include "game/tracer.h"

#include <GL/glew.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

// ===========================================================================
// [SECTION] State
// ===========================================================================
// Per run: created by world_init, cleared and refilled every frame.
static struct {
    Tesselator particles;  // VERTEX_FLOAT, no normals
    Tesselator damage;     // VERTEX_SHORT, no normals
    bool       ready = false;
    bool       all_faces = false;  // draw the face groups that face away too (tests)
} world;

void world_set_draw_all_faces(bool all) { world.all_faces = all; }

// Per frame: what chunk_draw_visible kept, in drawing order.
struct WorldCandidate {
    int   chunk;
    int   ox, oz;
    float distance2;  // to the chunk's own centre, without the repeat offset
};
static std::vector<WorldCandidate>  world_candidates;
static std::vector<WorldDrawnChunk> world_drawn;
static uint32_t                     world_drawn_quads = 0;  // chunk quads sent to the driver

static const float SPOT_CUTOFF = 14.6304455f;   // degrees; about 134 blocks on flat ground
static const float CULL_MARGIN = 22.624f;       // a little more than half a chunk's diagonal
static const float FOG_DENSITY = 0.015f;        // fixed-function fog after the chunks
static const float DAMAGE_MAX_AGE = 10.0f;      // seconds since the last hit

void world_release_falling_mesh(MeshBuffer* buffer) {
    mesh_buffer_destroy(buffer);
    delete buffer;
}

void world_init() {
    if (world.ready)
        return;
    tesselator_create(&world.particles, VERTEX_FLOAT, 0);
    tesselator_create(&world.damage, VERTEX_SHORT, 0);
    world.ready = true;
}

// ===========================================================================
// [SECTION] Chunk uploads
// ===========================================================================
// Chunks uploaded since the last map was queued (main thread only; reset per map).
static uint8_t world_meshed[CHUNKS_PER_SIDE * CHUNKS_PER_SIDE];
static int     world_meshed_count = 0;
static bool    world_meshing = false;

int world_chunks_meshed() { return world_meshed_count; }

void world_chunks_meshed_reset() {
    memset(world_meshed, 0, sizeof(world_meshed));
    world_meshed_count = 0;
    world_meshing = true;
}

bool world_map_meshing() { return world_meshing; }

uint32_t chunk_upload_results() {
    static std::vector<ChunkResult> batch;  // main thread only
    const uint32_t                  n = chunk_take_results(&batch);
    if (n == 0)
        return 0;
    for (ChunkResult& r : batch)
        r.chunk->uploaded = 0;
    for (uint32_t i = n; i-- > 0;) {
        ChunkResult& r = batch[i];
        Chunk*       c = r.chunk;
        if (c->uploaded)
            continue;  // a newer result of this frame already went up
        c->uploaded = 1;
        const size_t index = (size_t)(c - chunks);
        if (index < sizeof(world_meshed) && !world_meshed[index]) {
            world_meshed[index] = 1;
            world_meshed_count++;
            world_meshing = world_meshed_count < CHUNKS_PER_SIDE * CHUNKS_PER_SIDE;
        }
        if (!c->created) {
            mesh_buffer_create(&c->mesh, 1, 0);
            c->created = 1;
        }
        c->height = r.height;
        c->groups = r.groups;
        tesselator_upload(&r.mesh, &c->mesh);
        if (minimap_texture.name) {
            glBindTexture(GL_TEXTURE_2D, minimap_texture.name);
            glTexSubImage2D(GL_TEXTURE_2D, 0, c->cx * CHUNK_SIZE, c->cy * CHUNK_SIZE, CHUNK_SIZE, CHUNK_SIZE, GL_RGBA,
                            GL_UNSIGNED_BYTE, r.tile);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
    }
    for (ChunkResult& r : batch)
        chunk_result_free(&r);
    batch.clear();
    return n;
}

// ===========================================================================
// [SECTION] Fog
// ===========================================================================
// Light and texture-generation planes are given in eye space of the view alone.
static void world_load_view_only() {
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(&matrix_view[0][0]);
}

void world_fog_begin() {
    const float r = fog_color[0], g = fog_color[1], b = fog_color[2];
    const float rd = render_distance;
    world_load_view_only();
    if (settings.smooth_fog) {
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT1);
        glEnable(GL_COLOR_MATERIAL);
        glColorMaterial(GL_FRONT, GL_DIFFUSE);
        // The ambient term must carry the fog colour whole, so that beyond the spotlight's
        // cone a face is exactly the sky colour (the default material ambient is 0.2).
        const float full[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        glMaterialfv(GL_FRONT, GL_AMBIENT, full);
        const float ambient[4] = {r, g, b, 1.0f};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
        const float position[4] = {camera.position.x, 4.0f * rd, camera.position.z, 1.0f};
        const float direction[3] = {0.0f, -1.0f, 0.0f};
        const float diffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        const float cancel[4] = {-r, -g, -b, 1.0f};
        glLightfv(GL_LIGHT1, GL_POSITION, position);
        glLightfv(GL_LIGHT1, GL_SPOT_DIRECTION, direction);
        glLightfv(GL_LIGHT1, GL_DIFFUSE, diffuse);
        glLightfv(GL_LIGHT1, GL_AMBIENT, cancel);
        glLightf(GL_LIGHT1, GL_SPOT_CUTOFF, SPOT_CUTOFF);
        glLightf(GL_LIGHT1, GL_SPOT_EXPONENT, 128.0f);
        glNormal3f(0.0f, 1.0f, 0.0f);  // chunk meshes carry no normals
    } else {
        glActiveTexture(GL_TEXTURE1);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, fog_gradient_texture.name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_BLEND);
        const float env[4] = {r, g, b, 1.0f};
        glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, env);
        const float s_plane[4] = {0.0f, 0.0f, 1.0f / (2.0f * rd), 0.5f - camera.position.z / (2.0f * rd)};
        const float t_plane[4] = {1.0f / (2.0f * rd), 0.0f, 0.0f, 0.5f - camera.position.x / (2.0f * rd)};
        glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
        glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
        glTexGenfv(GL_S, GL_EYE_PLANE, s_plane);
        glTexGenfv(GL_T, GL_EYE_PLANE, t_plane);
        glEnable(GL_TEXTURE_GEN_S);
        glEnable(GL_TEXTURE_GEN_T);
        glActiveTexture(GL_TEXTURE0);
    }
    matrix_load_modelview();
    model_world_pass = 1;
}

void world_fog_end() {
    if (settings.smooth_fog) {
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHT1);
        glDisable(GL_LIGHTING);
        const float ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
        const float material[4] = {0.2f, 0.2f, 0.2f, 1.0f};
        glMaterialfv(GL_FRONT, GL_AMBIENT, material);
    } else {
        glActiveTexture(GL_TEXTURE1);
        glDisable(GL_TEXTURE_GEN_S);
        glDisable(GL_TEXTURE_GEN_T);
        glBindTexture(GL_TEXTURE_2D, 0);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glDisable(GL_TEXTURE_2D);
        glActiveTexture(GL_TEXTURE0);
    }
    model_world_pass = 0;
    if (settings.smooth_fog)
        glDisable(GL_FOG);
}

// ===========================================================================
// [SECTION] Chunks
// ===========================================================================
static int world_candidate_compare(const void* a, const void* b) {
    return (int)(((const WorldCandidate*)a)->distance2 - ((const WorldCandidate*)b)->distance2);
}

void chunk_draw_visible() {
    const float rd = render_distance;
    const int   c = (int)((rd + 15.0f) / 16.0f + 1.0f);
    const float cam_x = camera.position.x, cam_z = camera.position.z;
    const float reach = (rd + CULL_MARGIN) * (rd + CULL_MARGIN);
    world_candidates.clear();
    for (int j = -c; j <= CHUNKS_PER_SIDE - 1 + c; j++) {
        for (int i = -c; i <= CHUNKS_PER_SIDE - 1 + c; i++) {
            const float xc = ((float)i + 0.5f) * CHUNK_SIZE, zc = ((float)j + 0.5f) * CHUNK_SIZE;
            const float dx = cam_x - xc, dz = cam_z - zc;
            if (dx * dx + dz * dz > reach)
                continue;
            const int    cx = ((i % CHUNKS_PER_SIDE) + CHUNKS_PER_SIDE) % CHUNKS_PER_SIDE;
            const int    cy = ((j % CHUNKS_PER_SIDE) + CHUNKS_PER_SIDE) % CHUNKS_PER_SIDE;
            const int    index = cy * CHUNKS_PER_SIDE + cx;
            const Chunk& chunk = chunks[index];
            if (camera_box_visible(xc, 0.0f, zc, CHUNK_SIZE / 2, (float)chunk.height) == 0)
                continue;
            const int   ox = i < 0 ? -1 : i > CHUNKS_PER_SIDE - 1 ? 1 : 0;
            const int   oz = j < 0 ? -1 : j > CHUNKS_PER_SIDE - 1 ? 1 : 0;
            const float ex = cam_x - (float)(CHUNK_SIZE * cx + CHUNK_SIZE / 2);
            const float ez = cam_z - (float)(CHUNK_SIZE * cy + CHUNK_SIZE / 2);
            world_candidates.push_back({index, ox, oz, ex * ex + ez * ez});
        }
    }
    if (!world_candidates.empty())
        qsort(world_candidates.data(), world_candidates.size(), sizeof(WorldCandidate), world_candidate_compare);

    world_drawn.clear();
    world_drawn_quads = 0;
    const bool  whole = world.all_faces || mesh_buffer_uses_lists();
    const float span = (float)(CHUNK_SIZE * CHUNKS_PER_SIDE);
    // The eye in the chunks' coordinates, from the matrices drawn with: the third-person and
    // followed views look from elsewhere than camera.position.
    const glm::vec4 eye = glm::inverse(matrix_view * matrix_model) * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    for (const WorldCandidate& w : world_candidates) {
        const Chunk& chunk = chunks[w.chunk];
        if (!chunk.created)
            continue;
        const uint32_t faces =
            whole ? 0x3Fu : chunk_facing_groups(chunk.cx, chunk.cy, chunk.height, w.ox, w.oz, eye.x, eye.y, eye.z);
        for (int f = 0; f < 6; f++)
            world_drawn_quads += ((faces >> f) & 1) ? chunk.groups.count[f] : 0;
        matrix_stack_push(&matrix_model);
        matrix_translate(&matrix_model, (float)w.ox * span, 0.0f, (float)w.oz * span);
        matrix_load_modelview();
        mesh_buffer_draw_groups(&chunk.mesh, &chunk.groups, faces);
        matrix_stack_pop(&matrix_model);
        world_drawn.push_back({w.chunk, w.ox, w.oz});
    }
}

int                    world_drawn_count() { return (int)world_drawn.size(); }
uint32_t               world_drawn_quad_count() { return world_drawn_quads; }
const WorldDrawnChunk* world_drawn_chunks() { return world_drawn.data(); }

// ===========================================================================
// [SECTION] The world pass
// ===========================================================================
// Cubes go into one tesselator drawn after the last particle; casings are drawn at once.
static void world_draw_particles() {
    matrix_load_modelview();
    tesselator_clear(&world.particles);
    {
        std::lock_guard<std::mutex> lock(particle_list.mutex);
        for (uint32_t i = 0; i < particle_list.count; i++)
            particle_draw(&particle_list.storage[i], &world.particles);
    }
    matrix_load_modelview();
    tesselator_draw(&world.particles);
}

static void world_draw_tracers() {
    entitylist_update(tracer_list, [](Tracer& t) {
        tracer_draw(&t);
        return false;
    });
}

static void world_draw_grenades() {
    entitylist_update(grenade_list, [](Grenade& g) {
        grenade_draw(&g);
        return false;
    });
}

void world_draw() {
    // 1. The chunks, without fixed-function fog (the fog method above handles them).
    glShadeModel(settings.ambient_occlusion ? GL_SMOOTH : GL_FLAT);
    matrix_load_modelview();
    chunk_draw_visible();

    // 2. Everything after the chunks takes fixed-function fog with smooth fog on.
    if (settings.smooth_fog) {
        glFogi(GL_FOG_MODE, GL_EXP2);
        glFogf(GL_FOG_DENSITY, FOG_DENSITY);
        glFogfv(GL_FOG_COLOR, fog_color);
        glEnable(GL_FOG);
    }

    // 3. Flat shading and the neutral model light for the rest of the pass.
    glShadeModel(GL_FLAT);
    const float half[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    glLightfv(GL_LIGHT0, GL_AMBIENT, half);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, half);

    // 4. Particles; 5. tracers, then grenades.
    world_draw_particles();
    world_draw_tracers();
    world_draw_grenades();

    // 6. The damage overlay in world coordinates.
    matrix_set_identity(&matrix_model);
    matrix_load_modelview();
    block_damage_overlay_draw();

    // 7. The game mode's objects.
    matrix_load_modelview();
    game_objects_draw();
}

void block_damage_overlay_draw() {
    // Only on the faces the chunk mesh already drew. A face inside a greedy rectangle has the
    // depth of the rectangle's triangles, which rounds a little apart from the unit face's:
    // pulled a step towards the eye, the overlay passes there and stays behind anything
    // nearer.
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(-1.0f, -1.0f);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    tesselator_clear(&world.damage);
    block_damage_expire(clock_now());
    static const int FACES[6] = {FACE_NEG_Z, FACE_POS_Z, FACE_NEG_X, FACE_POS_X, FACE_POS_Y, FACE_NEG_Y};
    hashtable_for_each(block_damage, [](const uint32_t& cell, const BlockDamage& mark) {
        const int x = map_packed_x(cell), y = map_packed_y(cell), z = map_packed_z(cell);
        tesselator_set_color(&world.damage, rgba(0, 0, 0, (uint32_t)(int)block_damage_alpha(mark)));
        for (int face : FACES)
            tesselator_add_face_short(&world.damage, face, x, y, z, 1, 1, 1);
    });
    tesselator_draw(&world.damage);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDisable(GL_BLEND);
}

// ===========================================================================
// [SECTION] Models and falling groups
// ===========================================================================
void falling_group_draw(FallingGroup* group) {
    matrix_set_identity(&matrix_model);
    matrix_translate(&matrix_model, group->position[0], group->position[1], group->position[2]);
    matrix_rotate_degrees(&matrix_model, group->rotation[0], 1.0f, 0.0f, 0.0f);
    matrix_rotate_degrees(&matrix_model, group->rotation[1], 0.0f, 1.0f, 0.0f);
    matrix_load_modelview();
    if (!group->mesh_buffer) {
        Tesselator faces;
        falling_mesh_build(group, &faces);
        group->mesh_buffer = new MeshBuffer();
        mesh_buffer_create(group->mesh_buffer, 1, 0);
        tesselator_upload(&faces, group->mesh_buffer);
        tesselator_free(&faces);
    }
    // Depth first, so the blended colour pass shows only the front-most faces.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    mesh_buffer_draw(group->mesh_buffer, VERTEX_FLOAT);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    mesh_buffer_draw(group->mesh_buffer, VERTEX_FLOAT);
}

void falling_groups_draw_all() {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    matrix_stack_push(&matrix_model);
    {
        std::lock_guard<std::mutex> lock(falling_groups.mutex);
        for (uint32_t i = 0; i < falling_groups.count; i++)
            falling_group_draw(&falling_groups.storage[i]);
    }
    matrix_stack_pop(&matrix_model);
    matrix_load_modelview();
    glDisable(GL_BLEND);
}

void world_frame() {
    chunk_upload_results();
    world_fog_begin();
    world_draw();
    falling_groups_draw_all();
    world_fog_end();
}
