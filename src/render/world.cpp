// world: see world.h.
#include "render/world.h"

#include "game/camera.h"
#include "game/camera_motion.h"
#include "mesh/chunk.h"
#include "base/clock.h"
#include "mesh/falling_mesh.h"
#include "base/settings.h"
#include "game/game_state.h"
#include "game/grenade.h"
#include "world/map.h"
#include "render/matrix.h"
#include "render/mesh_buffer.h"
#include "render/model.h"
#include "game/particle.h"
#include "render/player_render.h"
#include "render/shader.h"
#include "mesh/tesselator.h"
#include "render/texture.h"
#include "game/tracer.h"
#include "mesh/horizon.h"
#include "render/world_probe.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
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
    bool       culling = true;     // leave out the parts the eye cannot see (tests turn it off)
    GLuint     fog_program = 0;    // the chunks' fog computed per fragment; 0 until made
    GLint      fog_origin = -1, fog_scale = -1, fog_colour = -1;
    bool       fog_failed = false;  // the driver could not build it: the texture fog stays
    bool       fog_bound = false;
    bool       computed_fog = true;  // tests compare it with the texture
} world;

void world_set_draw_all_faces(bool all) { world.all_faces = all; }
void world_set_culling(bool on) { world.culling = on; }
void world_set_computed_fog(bool on) { world.computed_fog = on; }

// Per frame: what chunk_draw_visible kept, in drawing order.
struct WorldCandidate {
    // Index into chunks, after wrapping: cy * CHUNKS_PER_SIDE + cx.
    int   chunk;
    // Which copy of the map to draw, in whole map widths: -1, 0 or 1 on each axis.
    int   ox, oz;
    float distance2;  // to the chunk's own centre, without the repeat offset
};
static std::vector<WorldCandidate>  world_candidates;
static std::vector<WorldDrawnChunk> world_drawn;
static std::vector<WorldDraw>       world_draws;  // every part considered, culled or not
static std::vector<HorizonBox>      world_boxes;  // the parts left to the horizon test
static std::vector<uint8_t>         world_hidden;
static uint32_t                     world_drawn_quads = 0;  // chunk quads sent to the driver

// The light hangs 4 * render_distance up, so the cone's radius at height 0 is 4 * tan(14.63),
// about 1.044 times the render distance: 133.7 blocks for a distance of 128.
static const float SPOT_CUTOFF = 14.6304455f;   // degrees; about 134 blocks on flat ground
static const float CULL_MARGIN = 22.624f;       // a little more than half a chunk's diagonal
static const float FOG_DENSITY = 0.015f;        // fixed-function fog after the chunks
static const float DAMAGE_MAX_AGE = 10.0f;      // seconds since the last hit

// Pairs with the new in falling_group_draw; the buffer's contents go first, while the record that
// names them still exists.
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
// Number of entries set in world_meshed. A chunk that is meshed again does not raise it.
static int     world_meshed_count = 0;
static bool    world_meshing = false;

int world_chunks_meshed() { return world_meshed_count; }

void world_chunks_meshed_reset() {
    horizon_reset();  // the old map's columns hide nothing of the new one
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
        for (int p = 0; p < CHUNK_PARTS; p++)
            c->parts[p] = r.parts[p];
        horizon_set_chunk_runs(c->cx, c->cy, r.runs);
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
    // OpenGL transforms a light position or an eye plane by the modelview matrix current at the
    // time of the call. With the view alone loaded, callers can give them in world coordinates.
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(&matrix_view[0][0]);
}

// Sets up one of two distance fades around the camera: a spotlight from above (smooth fog) or a
// radial texture on unit 1. Both depend on horizontal distance. The full modelview matrix is
// loaded again at the end.
void world_fog_begin() {
    const float r = fog_color[0], g = fog_color[1], b = fog_color[2];
    const float rd = render_distance;
    world_load_view_only();
    if (settings.smooth_fog) {
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT1);
        glEnable(GL_COLOR_MATERIAL);
        // Must come before the ambient material is set: colour tracking covers ambient and diffuse
        // by default, and a tracked property ignores glMaterialfv.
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
        // Negative light cancels the global ambient inside the cone. With spot factor f, a face
        // gets fog * (1 - f) plus about f times its own colour: no fog straight below the light,
        // only fog outside the cone.
        const float cancel[4] = {-r, -g, -b, 1.0f};
        glLightfv(GL_LIGHT1, GL_POSITION, position);
        glLightfv(GL_LIGHT1, GL_SPOT_DIRECTION, direction);
        glLightfv(GL_LIGHT1, GL_DIFFUSE, diffuse);
        glLightfv(GL_LIGHT1, GL_AMBIENT, cancel);
        glLightf(GL_LIGHT1, GL_SPOT_CUTOFF, SPOT_CUTOFF);
        // The spot factor is the cosine of the angle to the power 128. At height 0 it is about
        // 0.37 at half the render distance and 0.02 at the full distance, so little is left to
        // jump at the cone's edge.
        glLightf(GL_LIGHT1, GL_SPOT_EXPONENT, 128.0f);
        glNormal3f(0.0f, 1.0f, 0.0f);  // chunk meshes carry no normals
    } else {
        glActiveTexture(GL_TEXTURE1);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, fog_gradient_texture.name);
        // Beyond the render distance the coordinates leave 0..1; clamping keeps the ramp's edge
        // value there, where repeating would start a new clear circle.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // GL_BLEND mixes by the texture's value: 0 keeps the chunk's colour, 1 gives the
        // environment colour, which is the fog colour.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_BLEND);
        const float env[4] = {r, g, b, 1.0f};
        glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, env);
        // This works out as s = 0.5 + (z - camera z) / (2 * rd), so the camera sits at the ramp's
        // centre. With rd 128, a point 64 blocks further along z gets 0.75 and one at 128 gets 1.
        // The t plane does the same for x.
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

// Reads settings.smooth_fog again to choose what to undo, so that setting must not change between
// world_fog_begin and this call.
void world_fog_end() {
    if (settings.smooth_fog) {
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHT1);
        glDisable(GL_LIGHTING);
        // 0.2 is OpenGL's default for both the global and the material ambient; without restoring
        // it, later lit drawing would carry the fog colour.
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
    // world_draw switched this on after the chunks and left it on, so that whatever is drawn
    // before this call is fogged as well.
    if (settings.smooth_fog)
        glDisable(GL_FOG);
}


// The texture fog of the chunks, computed per fragment instead of looked up: the gradient's
// grey level at texel offset (i, j) from its centre is int(|(i, j)| * 255 / 256), sampled
// half a texel off the camera with a linear filter, so the fragment takes the same mix from
// its distance, without the texture's lookup and filtering (within 2/255 of it). Anything
// else drawn in the world pass keeps the texture.
static const char* const CHUNK_FOG_VERTEX_SHADER =
    "#version 120\n"
    "uniform vec2 origin;\n"  // the camera's X and Z in the drawn copy's own coordinates
    "uniform float scale;\n"  // gradient texels per block
    "varying vec2 texel;\n"
    "void main(void) {\n"
    "\tgl_Position = ftransform();\n"
    "\tgl_FrontColor = gl_Color;\n"
    "\ttexel = (gl_Vertex.xz - origin) * scale - 0.5;\n"
    "}\n";
static const char* const CHUNK_FOG_FRAGMENT_SHADER =
    "#version 120\n"
    "uniform vec3 fog;\n"
    "varying vec2 texel;\n"
    "void main(void) {\n"
    "\tfloat f = clamp((length(texel) * (255.0 / 256.0) - 0.5) / 255.0, 0.0, 1.0);\n"
    "\tgl_FragColor = vec4(mix(gl_Color.rgb, fog, f), gl_Color.a);\n"
    "}\n";

static GLuint world_fog_program() {
    if (world.fog_program || world.fog_failed)
        return world.fog_program;
    const GLuint program = shader_program_build(CHUNK_FOG_VERTEX_SHADER, CHUNK_FOG_FRAGMENT_SHADER, "Chunk fog");
    if (!program) {
        world.fog_failed = true;  // the fog texture stays
        return 0;
    }
    world.fog_program = program;
    world.fog_origin = glGetUniformLocation(program, "origin");
    world.fog_scale = glGetUniformLocation(program, "scale");
    world.fog_colour = glGetUniformLocation(program, "fog");
    return program;
}

void world_chunk_fog_begin() {
    world.fog_bound = false;
    if (settings.smooth_fog || !world.computed_fog || !use_vertex_buffers || !world_fog_program())
        return;
    glUseProgram(world.fog_program);
    glUniform1f(world.fog_scale, 256.0f / render_distance);
    glUniform3f(world.fog_colour, fog_color[0], fog_color[1], fog_color[2]);
    world.fog_bound = true;
}

void world_chunk_fog_shift(float shift_x, float shift_z) {
    if (world.fog_bound)
        glUniform2f(world.fog_origin, camera.position.x - shift_x, camera.position.z - shift_z);
}

bool world_chunk_fog_bound() { return world.fog_bound; }

void world_chunk_fog_end() {
    if (world.fog_bound)
        glUseProgram(0);
    world.fog_bound = false;
}

// ===========================================================================
// [SECTION] Chunks
// ===========================================================================
// The six planes of the view (clip-space extraction), each pointing inwards.
struct WorldFrustum {
    glm::vec4 planes[6];
};

static void world_frustum_from(const glm::mat4& m, WorldFrustum* f) {
    const glm::vec4 row[4] = {glm::vec4(m[0][0], m[1][0], m[2][0], m[3][0]), glm::vec4(m[0][1], m[1][1], m[2][1], m[3][1]),
                              glm::vec4(m[0][2], m[1][2], m[2][2], m[3][2]), glm::vec4(m[0][3], m[1][3], m[2][3], m[3][3])};
    for (int i = 0; i < 3; i++) {
        f->planes[2 * i] = row[3] + row[i];
        f->planes[2 * i + 1] = row[3] - row[i];
    }
}

// False when the box lies wholly on the outer side of one plane.
static bool world_frustum_touches(const WorldFrustum& f, const float lo[3], const float hi[3]) {
    for (const glm::vec4& p : f.planes) {
        const float x = p.x > 0.0f ? hi[0] : lo[0], y = p.y > 0.0f ? hi[1] : lo[1], z = p.z > 0.0f ? hi[2] : lo[2];
        if (p.x * x + p.y * y + p.z * z + p.w < 0.0f)
            return false;
    }
    return true;
}

// Whether a solid cell lies within the near plane's reach of the eye (wrapping at the map's
// edges): the faces in front of the eye may then be clipped away.
static bool world_eye_near_solid(float x, float y, float z) {
    const float span = (float)(CHUNK_SIZE * CHUNKS_PER_SIDE), reach = 0.15f;
    for (const float dx : {-reach, reach})
        for (const float dy : {-reach, reach})
            for (const float dz : {-reach, reach}) {
                const float wx = x + dx - span * std::floor((x + dx) / span);
                const float wz = z + dz - span * std::floor((z + dz) / span);
                if (map_is_solid_at(wx, y + dy, wz))
                    return true;
            }
    return false;
}

// Horizontal distance from (x, z) to the nearest point of the box's footprint.
static float world_distance_to(const float lo[3], const float hi[3], float x, float z) {
    const float dx = x < lo[0] ? lo[0] - x : x > hi[0] ? x - hi[0] : 0.0f;
    const float dz = z < lo[2] ? lo[2] - z : z > hi[2] ? z - hi[2] : 0.0f;
    return std::sqrt(dx * dx + dz * dz);
}

// Beyond this horizontal distance from the camera a chunk's every pixel has the fog's colour,
// which is the clear colour, so drawing it changes nothing. The texture fog is full from the
// gradient's radius (the render distance) plus the filter's reach and the half texel the
// gradient's centre is offset by; the spotlight's cone ends (for every vertex, however high)
// where its edge meets the map's floor. Never nearer than the players drawn (render distance
// + 2, a player's body reaching one more) that a culled chunk could have hidden.
static float world_fog_reach() {
    const float players = render_distance + 3.0f;
    if (!settings.smooth_fog)
        return std::max(players, render_distance + 2.0f);
    const float cone = 4.0f * render_distance * std::tan(SPOT_CUTOFF * 3.14159265f / 180.0f);
    return std::max(players, cone + 1.0f);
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
    const bool  lists = mesh_buffer_uses_lists();
    const bool  whole = world.all_faces || lists;
    const float span = (float)(CHUNK_SIZE * CHUNKS_PER_SIDE);
    // The eye in the chunks' coordinates, from the matrices drawn with: the third-person and
    // followed views look from elsewhere than camera.position.
    const glm::vec4 eye = glm::inverse(matrix_view * matrix_model) * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    WorldFrustum    frustum;
    world_frustum_from(matrix_projection * matrix_view * matrix_model, &frustum);
    const float fog_reach = world_fog_reach();

    // Every non-empty part of every candidate, culled or not (the probe looks at all of them).
    world_draws.clear();
    world_boxes.clear();
    for (const WorldCandidate& w : world_candidates) {
        const Chunk& chunk = chunks[w.chunk];
        if (!chunk.created)
            continue;
        const float shift_x = (float)w.ox * span, shift_z = (float)w.oz * span;
        for (const ChunkPart& part : chunk.parts) {
            if (part.quads == 0)
                continue;
            const ChunkBounds& b = part.bounds;
            const float lo[3] = {b.lo[0] + shift_x, (float)b.lo[1], b.lo[2] + shift_z};
            const float hi[3] = {b.hi[0] + shift_x, (float)b.hi[1], b.hi[2] + shift_z};
            const uint32_t faces = whole ? 0x3Fu : chunk_facing_groups(b, w.ox, w.oz, eye.x, eye.y, eye.z);
            // Wholly outside the view, or wholly in the fog's colour, which the clear colour is.
            uint8_t cull = WORLD_DRAWN;
            if (world.culling && !world_frustum_touches(frustum, lo, hi))
                cull = WORLD_OUT_OF_VIEW;
            else if (world.culling && world_distance_to(lo, hi, cam_x, cam_z) > fog_reach)
                cull = WORLD_IN_FOG;
            if (cull == WORLD_DRAWN)
                world_boxes.push_back({{lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}, (int)world_draws.size()});
            world_draws.push_back({&chunk.mesh, &part.groups, faces, w.chunk, shift_x, shift_z, cull});
        }
    }
    // Then what the map's columns hide from the eye, which must look out from the air: from
    // inside a solid the faces around it are back faces and the picture shows what lies
    // beyond (the frame driver clears it when the camera is buried; a view from elsewhere
    // may not be).
    if (world.culling && !world_boxes.empty() && !world_eye_near_solid(eye.x, eye.y, eye.z)) {
        world_hidden.assign(world_draws.size(), 0);
        // The view's four sides pass through the eye (the near and far planes do not).
        float sides[4][4];
        for (int i = 0; i < 4; i++)
            for (int k = 0; k < 4; k++)
                sides[i][k] = frustum.planes[i][k];
        horizon_cull(eye.x, eye.y, eye.z, render_distance + CHUNK_SIZE, world_boxes, &world_hidden, &sides[0][0], 4);
        for (size_t i = 0; i < world_draws.size(); i++)
            if (world_hidden[i])
                world_draws[i].culled = WORLD_HIDDEN;
    }
    if (world_probe_due())
        world_probe_run(world_draws.data(), (int)world_draws.size());
    const std::vector<uint32_t>* only = world_probe_oracle(world_draws.data(), (int)world_draws.size());

    world_chunk_fog_begin();
    const WorldDraw* last = nullptr;
    for (const WorldDraw& d : world_draws) {
        if (d.culled)
            continue;
        if (only) {  // the probe's quads alone, a measure of the best culling could do
            const std::vector<uint32_t>& quads = only[&d - world_draws.data()];
            world_drawn_quads += (uint32_t)quads.size();
            matrix_stack_push(&matrix_model);
            matrix_translate(&matrix_model, d.shift_x, 0.0f, d.shift_z);
            matrix_load_modelview();
            world_chunk_fog_shift(d.shift_x, d.shift_z);
            mesh_buffer_draw_quads(d.mesh, quads.data(), (uint32_t)quads.size());
            matrix_stack_pop(&matrix_model);
            continue;
        }
        // A display list holds the whole mesh: drawn once, for the first part kept.
        if (lists && last && last->mesh == d.mesh && last->shift_x == d.shift_x && last->shift_z == d.shift_z)
            continue;
        last = &d;
        for (int f = 0; f < 6; f++)
            world_drawn_quads += lists ? 0 : ((d.faces >> f) & 1) ? d.groups->count[f] : 0;
        world_drawn_quads += lists ? d.mesh->size / 4 : 0;
        matrix_stack_push(&matrix_model);
        matrix_translate(&matrix_model, d.shift_x, 0.0f, d.shift_z);
        matrix_load_modelview();
        world_chunk_fog_shift(d.shift_x, d.shift_z);
        mesh_buffer_draw_groups(d.mesh, d.groups, d.faces);
        matrix_stack_pop(&matrix_model);
        if (world_drawn.empty() || world_drawn.back().chunk != d.chunk ||
            world_drawn.back().ox != (int)(d.shift_x / span) || world_drawn.back().oz != (int)(d.shift_z / span))
            world_drawn.push_back({d.chunk, (int)(d.shift_x / span), (int)(d.shift_z / span)});
    }
    world_chunk_fog_end();
}

int                    world_drawn_count() { return (int)world_drawn.size(); }
uint32_t               world_drawn_quad_count() { return world_drawn_quads; }
// The pointer holds until the next chunk_draw_visible, which clears and refills the vector.
const WorldDrawnChunk* world_drawn_chunks() { return world_drawn.data(); }

// ===========================================================================
// [SECTION] The world pass
// ===========================================================================
// Cubes go into one tesselator drawn after the last particle; casings are drawn at once.
static void world_draw_particles() {
    matrix_load_modelview();
    tesselator_clear(&world.particles);
    entitylist_for_each(particle_list, [](const Particle& p) { particle_draw(&p, &world.particles); });
    matrix_load_modelview();
    tesselator_draw(&world.particles);
}

static void world_draw_tracers() {
    entitylist_for_each(tracer_list, [](const Tracer& t) { tracer_draw(&t); });
}

static void world_draw_grenades() {
    entitylist_for_each(grenade_list, [](const Grenade& g) { grenade_draw(&g); });
}

void world_draw() {
    // 1. The chunks, without fixed-function fog (the fog method above handles them).
    glShadeModel(settings.ambient_occlusion ? GL_SMOOTH : GL_FLAT);
    matrix_load_modelview();
    const double chunk_start = world_thread_seconds();
    chunk_draw_visible();
    world_figures_frame(world_thread_seconds() - chunk_start, world_drawn_quads);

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
    // Overwrites matrix_model without saving it, which is why the caller pushes it.
    matrix_set_identity(&matrix_model);
    matrix_translate(&matrix_model, group->position[0], group->position[1], group->position[2]);
    matrix_rotate_degrees(&matrix_model, group->rotation[0], 1.0f, 0.0f, 0.0f);
    matrix_rotate_degrees(&matrix_model, group->rotation[1], 0.0f, 1.0f, 0.0f);
    matrix_load_modelview();
    // The mesh is built on the first draw and kept with the group; later frames only change its
    // matrix.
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
    // The second draw produces the same depths as the first, so it shows only because the depth
    // test is GL_LEQUAL, as block_damage_overlay_draw leaves it.
    mesh_buffer_draw(group->mesh_buffer, VERTEX_FLOAT);
}

void falling_groups_draw_all() {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    matrix_stack_push(&matrix_model);
    {
        // The lock also covers the mesh_buffer pointer that falling_group_draw stores in the
        // entry.
        std::lock_guard<std::mutex> lock(falling_groups.mutex);
        for (uint32_t i = 0; i < falling_groups.count; i++)
            falling_group_draw(&falling_groups.storage[i]);
    }
    matrix_stack_pop(&matrix_model);
    // The pop restores only matrix_model; OpenGL still holds the last group's matrix until this
    // call.
    matrix_load_modelview();
    glDisable(GL_BLEND);
}

// Uploads come first so that new meshes show in this frame, and the falling groups stay inside the
// fog calls so that they fade too.
void world_frame() {
    chunk_upload_results();
    world_fog_begin();
    world_draw();
    falling_groups_draw_all();
    world_fog_end();
}
