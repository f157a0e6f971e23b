// model: see model.h.
#include "render/model.h"

#include "game/camera.h"
#include "base/settings.h"
#include "game/game_state.h"
#include "game/hitbox.h"
#include "base/log.h"
#include "base/paths.h"
#include "render/matrix.h"
#include "render/mesh_buffer.h"
#include "mesh/tesselator.h"
#include "render/shader.h"
#include "render/texture.h"
#include "game/weapon.h"

#include <GL/glew.h>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <cstdlib>
#include <vector>

// ===========================================================================
// [SECTION] State
// ===========================================================================
// Per run: the models are loaded once; their meshes come and go with the settings.
Kv6Model model_playerdead, model_playerhead, model_playertorso, model_playertorsoc;
// The definitions behind the extern declarations in the header. MODEL_FILES below holds a pointer
// to each of them, and that table is what loads and releases them.
Kv6Model model_playerarms, model_playerleg, model_playerlegc, model_intel, model_cp;
Kv6Model model_semi, model_smg, model_shotgun, model_spade, model_block, model_grenade;
Kv6Model model_semitracer, model_smgtracer, model_shotguntracer;
Kv6Model model_semicasing, model_smgcasing, model_shotguncasing;

uint8_t model_world_pass = 0;

// Per run: created at the first point-style draw with buffer objects and kept.
static GLuint model_point_program = 0;

// One row per model. model_init and model_release_all both walk the table, so a model without a
// row would be neither loaded nor released. scale is the edge length of one voxel in model units,
// applied in both draw styles.
struct ModelFile {
    Kv6Model*   model;
    const char* path;
    float       scale;
    float       size_limit;  // 0: no limit
};

// Loading order and the limits that keep a replaced model from covering the screen.
static const ModelFile MODEL_FILES[] = {
    {&model_playerdead, "kv6/playerdead.kv6", 0.1f, 0.0f},
    {&model_playerhead, "kv6/playerhead.kv6", 0.1f, 1.2f},
    {&model_playertorso, "kv6/playertorso.kv6", 0.1f, 1.8f},
    {&model_playertorsoc, "kv6/playertorsoc.kv6", 0.1f, 1.6f},
    {&model_playerarms, "kv6/playerarms.kv6", 0.1f, 2.0f},
    {&model_playerleg, "kv6/playerleg.kv6", 0.1f, 2.0f},
    {&model_playerlegc, "kv6/playerlegc.kv6", 0.1f, 1.6f},
    {&model_intel, "kv6/intel.kv6", 0.2f, 0.0f},
    {&model_cp, "kv6/cp.kv6", 0.278f, 0.0f},
    {&model_semi, "kv6/semi.kv6", 0.05f, 2.25f},
    {&model_smg, "kv6/smg.kv6", 0.05f, 2.25f},
    {&model_shotgun, "kv6/shotgun.kv6", 0.05f, 2.25f},
    {&model_spade, "kv6/spade.kv6", 0.05f, 2.25f},
    {&model_block, "kv6/block.kv6", 0.05f, 2.25f},
    {&model_grenade, "kv6/grenade.kv6", 0.05f, 2.25f},
    {&model_semitracer, "kv6/semitracer.kv6", 0.05f, 0.0f},
    {&model_smgtracer, "kv6/smgtracer.kv6", 0.05f, 0.0f},
    {&model_shotguntracer, "kv6/shotguntracer.kv6", 0.05f, 0.0f},
    {&model_semicasing, "kv6/semicasing.kv6", 0.0125f, 0.0f},
    {&model_smgcasing, "kv6/smgcasing.kv6", 0.0125f, 0.0f},
    {&model_shotguncasing, "kv6/shotguncasing.kv6", 0.0125f, 0.0f},
};

// ===========================================================================
// [SECTION] Loading and release
// ===========================================================================
void model_init() {
    for (const ModelFile& f : MODEL_FILES) {
        kv6_load(f.model, paths_data(f.path).c_str(), f.scale);
        if (f.size_limit > 0.0f)
            kv6_check_size(f.model, f.size_limit);
    }
    // kv6_load clears the flag; the held block shows the player's chosen colour.
    model_block.colorize = 1;
}

// A model that has not been drawn since the last release has no meshes yet, so the built flag
// decides whether there is anything to destroy.
void model_release_all() {
    for (const ModelFile& f : MODEL_FILES)
        if (f.model->built)
            kv6_release(f.model);
}

// Drops only the meshes and leaves the voxels alone, so the next kv6_draw can build them again in
// whichever style is then set. It does not test built itself; model_release_all does that before
// calling.
void kv6_release(Kv6Model* model) {
    mesh_buffer_destroy(&model->mesh);
    mesh_buffer_destroy(&model->team_mesh);
    model->built = 0;
}

// With fallback_rifle set the result is never null, which lets a caller use it without a test.
// Without it an unknown weapon value gives null, which kv6_draw accepts and ignores.
Kv6Model* model_weapon(uint8_t weapon, int fallback_rifle) {
    switch (weapon) {
    case WEAPON_RIFLE: return &model_semi;
    case WEAPON_SMG: return &model_smg;
    case WEAPON_SHOTGUN: return &model_shotgun;
    default: return fallback_rifle ? &model_semi : nullptr;
    }
}

Kv6Model* model_block_in(Rgb8 color) {
    model_block.tint[0] = color.r / 255.0f;
    model_block.tint[1] = color.g / 255.0f;
    model_block.tint[2] = color.b / 255.0f;
    return &model_block;
}

// There is no fallback here: an unknown weapon value gives null, and a caller that reads the
// model's fields has to test for it.
Kv6Model* model_tracer(uint8_t weapon) {
    switch (weapon) {
    case WEAPON_RIFLE: return &model_semitracer;
    case WEAPON_SMG: return &model_smgtracer;
    case WEAPON_SHOTGUN: return &model_shotguntracer;
    default: return nullptr;
    }
}

Kv6Model* model_casing(uint8_t weapon) {
    switch (weapon) {
    case WEAPON_RIFLE: return &model_semicasing;
    case WEAPON_SMG: return &model_smgcasing;
    case WEAPON_SHOTGUN: return &model_shotguncasing;
    default: return nullptr;
    }
}

// ===========================================================================
// [SECTION] Greedy face merging
// ===========================================================================
// The voxel array runs x ascending, then y ascending, then z' descending (file order).
static int kv6_find(const Kv6Model* m, int x, int y, int z) {
    // Binary search on the key (x, y, z'). For a model with no voxels hi starts at -1, the loop is
    // skipped and the result is -1.
    int lo = 0, hi = (int)m->count - 1;
    while (lo <= hi) {
        const int       mid = lo + (hi - lo) / 2;
        const Kv6Voxel& v = m->voxels[mid];
        int             c = (int)v.x - x;
        if (c == 0)
            c = (int)v.y - y;
        // z' is compared the other way round because it descends in the file. Looking for z' = 4
        // at a voxel with z' = 7 gives c = -3, so the search moves on to later entries, where the
        // smaller z' values are.
        if (c == 0)
            c = z - (int)v.z;
        if (c == 0)
            return mid;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

// Index of the voxel at (x, y, z) when its face can join the rectangle, else -1.
static int kv6_face_joins(const Kv6Model* m, int x, int y, int z, uint8_t bit, uint32_t rgb, const uint8_t* marks) {
    // A run or a row that steps off the model's box, for example to z' = -1, ends here without a
    // search.
    if (x < 0 || y < 0 || z < 0 || x >= m->xsiz || y >= m->ysiz || z >= m->zsiz)
        return -1;
    const int i = kv6_find(m, x, y, z);
    if (i < 0)
        return -1;
    const Kv6Voxel& v = m->voxels[i];
    // The top byte of the colour selects the normal and is left out of the comparison, so voxels
    // of equal colour but different normals still merge. The face must also be visible and not yet
    // part of another quad.
    if (!(v.visfaces & bit) || (v.color & 0xFFFFFF) != rgb || (marks[i] & bit))
        return -1;
    return i;
}

// Grows the rectangle in two stages: first a run as long as it will go, then whole rows of that
// same length beside it. The faces it takes are marked in marks, so the caller must pass the same
// array for every voxel of one build.
int kv6_merge_face(const Kv6Model* model, unsigned start, uint8_t* marks, uint8_t face_bit, int* rows, int* run) {
    *rows = 1;
    *run = 1;
    // Leaves before marks is read or written, so each visible face comes back as a separate quad.
    if (!settings.greedy_meshing)
        return 1;
    if (marks[start] & face_bit)
        return 0;

    // Steps (x, y, z') along the run and between rows.
    int run_step[3], row_step[3];
    // All the steps (+x, +y, -z') lead to voxels that come later in the file order. A caller that
    // walks the voxels by index therefore meets the start corner of a rectangle before its other
    // voxels.
    if (face_bit == KV6_FACE_NEG_X || face_bit == KV6_FACE_POS_X) {
        run_step[0] = 0, run_step[1] = 1, run_step[2] = 0;
        row_step[0] = 0, row_step[1] = 0, row_step[2] = -1;
    } else if (face_bit == KV6_FACE_NEG_Y || face_bit == KV6_FACE_POS_Y) {
        run_step[0] = 0, run_step[1] = 0, run_step[2] = -1;
        row_step[0] = 1, row_step[1] = 0, row_step[2] = 0;
    } else {
        run_step[0] = 0, run_step[1] = 1, run_step[2] = 0;
        row_step[0] = 1, row_step[1] = 0, row_step[2] = 0;
    }

    const Kv6Voxel& s = model->voxels[start];
    const uint32_t  rgb = s.color & 0xFFFFFF;
    int             length = 0;
    // The first pass, with length 0, tests the start voxel itself, so its face is marked along
    // with the rest of the run.
    for (;;) {
        const int i = kv6_face_joins(model, s.x + run_step[0] * length, s.y + run_step[1] * length,
                                     s.z + run_step[2] * length, face_bit, rgb, marks);
        if (i < 0)
            break;
        marks[i] |= face_bit;
        length++;
    }
    // The length must not stay 0: a row of no voxels would count as complete below, and the row
    // loop would never end.
    if (length == 0)  // a start voxel that its own search cannot find (unsorted file)
        length = 1;

    int                 count = 1;
    std::vector<int>    row;
    row.reserve((size_t)length);
    // Tries one further row at a time. A row counts only if all its faces join, since the quad has
    // to stay a rectangle.
    for (;;) {
        const int x = s.x + row_step[0] * count, y = s.y + row_step[1] * count, z = s.z + row_step[2] * count;
        row.clear();
        bool complete = true;
        for (int k = 0; k < length; k++) {
            const int i = kv6_face_joins(model, x + run_step[0] * k, y + run_step[1] * k, z + run_step[2] * k,
                                         face_bit, rgb, marks);
            if (i < 0) {
                complete = false;
                break;
            }
            marks[i] |= face_bit;
            row.push_back(i);
        }
        if (!complete) {
            // Gives back the faces of the unfinished row so that later quads can take them. With a
            // run of 4 and a third row that matches for only 2 voxels, those 2 marks are cleared
            // and the result is 2 rows of 4. The marks cleared were all set in this pass, because
            // kv6_face_joins refuses faces already marked.
            for (int i : row)
                marks[i] &= (uint8_t)~face_bit;
            break;
        }
        count++;
    }
    *rows = count;
    *run = length;
    return 1;
}

// ===========================================================================
// [SECTION] Cube style
// ===========================================================================
struct FaceKind {
    // The face as the voxel file names it, tested against visfaces.
    uint8_t bit;
    // The same face in drawing axes. The file's y becomes z and its z' becomes the height y, so
    // KV6_FACE_NEG_Y pairs with FACE_NEG_Z.
    int     face;
    // Multiplies the colour bytes at build time: a red of 200 is stored as 120 on a bottom face.
    float   factor;
};

// Top faces are brightest, so the shape reads even where the light is flat.
static const FaceKind KV6_FACES[6] = {
    {KV6_FACE_TOP, FACE_POS_Y, 1.0f},   {KV6_FACE_BOTTOM, FACE_NEG_Y, 0.6f},
    {KV6_FACE_NEG_Y, FACE_NEG_Z, 0.95f}, {KV6_FACE_POS_Y, FACE_POS_Z, 0.9f},
    {KV6_FACE_NEG_X, FACE_NEG_X, 0.85f}, {KV6_FACE_POS_X, FACE_POS_X, 0.8f},
};

static void kv6_build_cubes(Kv6Model* m) {
    Tesselator main_tess, team_tess;
    tesselator_create(&main_tess, VERTEX_SHORT, 1);
    tesselator_create(&team_tess, VERTEX_SHORT, 1);
    mesh_buffer_create(&m->mesh, 1, 1);
    mesh_buffer_create(&m->team_mesh, 1, 1);
    uint8_t* marks = (uint8_t*)calloc(m->count ? m->count : 1, 1);
    if (!marks)
        FATAL_OOM();

    for (unsigned i = 0; i < m->count; i++) {
        const Kv6Voxel& v = m->voxels[i];
        const uint32_t  rgb = v.color & 0xFFFFFF;
        Tesselator*     t = rgb == 0 ? &team_tess : &main_tess;
        uint32_t        r = 255, g = 255, b = 255;
        if (rgb != 0 && !m->colorize) {
            r = (rgb >> 16) & 255;
            g = (rgb >> 8) & 255;
            b = rgb & 255;
        }
        int8_t n[3];
        kv6_render_normal((uint8_t)(v.color >> 24), n);
        tesselator_set_normal(t, n[0], n[1], n[2]);
        for (const FaceKind& f : KV6_FACES) {
            if (!(v.visfaces & f.bit))
                continue;
            tesselator_set_color(t, rgba((uint32_t)(r * f.factor), (uint32_t)(g * f.factor),
                                         (uint32_t)(b * f.factor), 0));
            int rows = 1, run = 1;
            if (!kv6_merge_face(m, i, marks, f.bit, &rows, &run))
                continue;
            const int x = v.x, y = v.y, z = v.z;
            switch (f.bit) {
            case KV6_FACE_TOP:
            case KV6_FACE_BOTTOM: tesselator_add_face_short(t, f.face, x, z, y, rows, 1, run); break;
            case KV6_FACE_NEG_Y:
            case KV6_FACE_POS_Y: tesselator_add_face_short(t, f.face, x, z + 1 - run, y, rows, run, 1); break;
            default: tesselator_add_face_short(t, f.face, x, z + 1 - rows, y, 1, rows, run); break;
            }
        }
    }
    free(marks);
    tesselator_upload(&main_tess, &m->mesh);
    tesselator_upload(&team_tess, &m->team_mesh);
    tesselator_free(&main_tess);
    tesselator_free(&team_tess);
    m->built = 1;
}

// The team colour x 0.75 in bytes, black for any value but the two teams.
static void kv6_team_bytes(uint8_t team, uint8_t out[3]) {
    const uint32_t c = game_state_team_display_color(team);
    out[0] = (uint8_t)((float)(c & 255) * 0.75f);
    out[1] = (uint8_t)((float)((c >> 8) & 255) * 0.75f);
    out[2] = (uint8_t)((float)((c >> 16) & 255) * 0.75f);
}

static void kv6_draw_cubes(Kv6Model* m, uint8_t team) {
    if (!m->built)
        kv6_build_cubes(m);

    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_NORMALIZE);
    // The texture stage multiplies the lit vertex colour by the environment colour: the
    // tint of a colorized model, then the team colour for the team mesh.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_RGB, GL_CONSTANT);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC1_RGB, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_ALPHA, GL_CONSTANT);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC1_ALPHA, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, placeholder_texture.name);

    if (m->colorize) {
        glEnable(GL_TEXTURE_2D);
        const float tint[4] = {m->tint[0], m->tint[1], m->tint[2], 1.0f};
        glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, tint);
    }
    matrix_stack_push(&matrix_model);
    matrix_scale_uniform(&matrix_model, m->scale);
    matrix_translate(&matrix_model, -m->xpivot, -m->zpivot, -m->ypivot);
    matrix_load_modelview();
    mesh_buffer_draw(&m->mesh, VERTEX_SHORT);

    if (!m->colorize)
        glEnable(GL_TEXTURE_2D);
    const uint32_t c = game_state_team_display_color(team);
    const float    team_env[4] = {(float)(c & 255) * 0.75f / 255.0f, (float)((c >> 8) & 255) * 0.75f / 255.0f,
                                  (float)((c >> 16) & 255) * 0.75f / 255.0f, 1.0f};
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, team_env);
    mesh_buffer_draw(&m->team_mesh, VERTEX_SHORT);
    matrix_stack_pop(&matrix_model);

    glBindTexture(GL_TEXTURE_2D, 0);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_NORMALIZE);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHT0);
    glDisable(GL_LIGHTING);
}

// ===========================================================================
// [SECTION] Point style
// ===========================================================================
static const char* const MODEL_POINT_VERTEX_SHADER =
    "uniform float size;\n"
    "uniform vec3 fog;\n"
    "uniform vec3 camera;\n"
    "uniform mat4 model;\n"
    "uniform float dist_factor;\n"
    "void main(void) {\n"
    "\tgl_Position = gl_ModelViewProjectionMatrix*gl_Vertex;\n"
    "\tfloat dist = length((model*gl_Vertex).xz-camera.xz)*dist_factor;\n"
    "\tvec3 N = normalize(model*vec4(gl_Normal,0)).xyz;\n"
    "\tvec3 L = normalize(vec3(0,-1,1));\n"
    "\tfloat d = clamp(dot(N,L),0.0,1.0)*0.5+0.5;\n"
    "\tgl_FrontColor = mix(vec4(d,d,d,1.0)*gl_Color,vec4(fog,1.0),min(dist,1.0));\n"
    "\tgl_PointSize = size/gl_Position.w;\n"
    "}\n";

static const char* const MODEL_POINT_FRAGMENT_SHADER =
    "void main(void) {\n"
    "\tgl_FragColor = gl_Color;\n"
    "}\n";

// Emits one point per voxel, whatever its visible faces, with scale and pivot already worked into
// the position. That is why kv6_draw_points applies no matrix of its own.
static void kv6_build_points(Kv6Model* m) {
    // A colorized model gets no colour array, so the current colour set with glColor3f before the
    // draw applies to all its points. The team mesh works the same way.
    mesh_buffer_create(&m->mesh, m->colorize ? 0 : 1, 1);
    mesh_buffer_create(&m->team_mesh, 0, 1);
    std::vector<float>   main_pos, team_pos;
    std::vector<uint8_t> main_col;
    std::vector<int8_t>  main_nrm, team_nrm;
    for (unsigned i = 0; i < m->count; i++) {
        const Kv6Voxel& v = m->voxels[i];
        const uint32_t  rgb = v.color & 0xFFFFFF;
        const bool      team_voxel = rgb == 0;
        std::vector<float>&  pos = team_voxel ? team_pos : main_pos;
        std::vector<int8_t>& nrm = team_voxel ? team_nrm : main_nrm;
        // The half moves the point to the middle of the voxel. With scale 0.1, pivot 1.5 and x = 3
        // the result is 0.1 * (3 - 1.5 + 0.5) = 0.2.
        pos.push_back(m->scale * ((float)v.x - m->xpivot + 0.5f));
        pos.push_back(m->scale * ((float)v.z - m->zpivot + 0.5f));
        pos.push_back(m->scale * ((float)v.y - m->ypivot + 0.5f));
        int8_t n[3];
        kv6_render_normal((uint8_t)(v.color >> 24), n);
        nrm.insert(nrm.end(), n, n + 3);
        if (!team_voxel) {
            const uint8_t c[4] = {(uint8_t)(rgb >> 16), (uint8_t)(rgb >> 8), (uint8_t)rgb, 255};
            main_col.insert(main_col.end(), c, c + 4);
        }
    }
    mesh_buffer_update(&m->mesh, (uint32_t)(main_pos.size() / 3), VERTEX_FLOAT_POINTS,
                       m->colorize ? nullptr : main_col.data(), main_pos.data(), main_nrm.data());
    mesh_buffer_update(&m->team_mesh, (uint32_t)(team_pos.size() / 3), VERTEX_FLOAT_POINTS, nullptr,
                       team_pos.data(), team_nrm.data());
    m->built = 1;
}

static GLuint kv6_point_program() {
    // A driver that cannot build the program is told once; the points then draw unlit.
    static bool tried = false;
    if (!model_point_program && !tried) {
        tried = true;
        model_point_program = shader_program_build(MODEL_POINT_VERTEX_SHADER, MODEL_POINT_FRAGMENT_SHADER, "Model point");
    }
    return model_point_program;
}

// Relies on the caller having loaded the modelview matrix into GL, because the points are
// transformed by it as it stands. matrix_model is read separately, for the point size and the fog
// distance.
static void kv6_draw_points(Kv6Model* m, uint8_t team) {
    if (!m->built)
        kv6_build_points(m);

    // Pixels per unit at distance 1, then the voxel's diagonal at the model's own scale.
    const float p = matrix_projection[1][1];
    // The projection's [1][1] is the cotangent of half the field of view, so this comes to yres *
    // p / 2. For 600 pixels and 70 degrees, p is about 1.428 and ppu about 428.
    const float ppu = (float)settings.yres / (2.0f * tanf(atanf(1.0f / p)));
    // The mean length of the matrix's three axes is the scale the caller has applied. Without it
    // an enlarged model would show gaps between its points.
    const float column_scale = (glm::length(glm::vec3(matrix_model[0])) + glm::length(glm::vec3(matrix_model[1])) +
                                glm::length(glm::vec3(matrix_model[2]))) / 3.0f;
    const float size = ppu * 1.414f * m->scale * column_scale;

    const bool with_program = use_vertex_buffers;
    if (with_program) {
        const GLuint program = kv6_point_program();
        glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
        glUseProgram(program);
        // A factor of 0 makes the fog share 0 at any distance. In the world pass the share reaches
        // one half at half of render_distance and stays full beyond it.
        glUniform1f(glGetUniformLocation(program, "dist_factor"), model_world_pass ? 1.0f / render_distance : 0.0f);
        glUniform1f(glGetUniformLocation(program, "size"), size);
        glUniform3f(glGetUniformLocation(program, "fog"), fog_color[0], fog_color[1], fog_color[2]);
        glUniform3f(glGetUniformLocation(program, "camera"), camera.position.x, camera.position.y,
                    camera.position.z);
        glUniformMatrix4fv(glGetUniformLocation(program, "model"), 1, GL_FALSE, glm::value_ptr(matrix_model));
    } else {
        // Fixed-function GL multiplies the size by 1 / sqrt(a + b*d + c*d*d). With only c set to 1
        // that is size / d, the counterpart of the shader's division by w.
        const float attenuation[3] = {0.0f, 0.0f, 1.0f};
        glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, attenuation);
        glPointSize(size);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glEnable(GL_COLOR_MATERIAL);
        glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
        glEnable(GL_NORMALIZE);
    }
    // Multisampling would round the points into discs.
    const bool multisample = settings.multisamples > 0;
    if (multisample)
        glDisable(GL_MULTISAMPLE);

    if (m->colorize)
        glColor3f(m->tint[0], m->tint[1], m->tint[2]);
    mesh_buffer_draw(&m->mesh, VERTEX_FLOAT_POINTS);
    uint8_t tb[3];
    kv6_team_bytes(team, tb);
    // The team mesh has no colour array, so this has to be set after the main mesh is drawn and
    // before the team mesh.
    glColor3ub(tb[0], tb[1], tb[2]);
    mesh_buffer_draw(&m->team_mesh, VERTEX_FLOAT_POINTS);

    if (multisample)
        glEnable(GL_MULTISAMPLE);
    if (with_program) {
        glUseProgram(0);
        glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
    } else {
        glDisable(GL_NORMALIZE);
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHT0);
        glDisable(GL_LIGHTING);
    }
}

void kv6_draw(Kv6Model* model, uint8_t team) {
    if (!model)
        return;
    // Both styles keep their buffers in the same two meshes and share the built flag, though the
    // vertex formats differ. kv6_release must therefore run between a change of voxlap_models and
    // the next draw.
    if (settings.voxlap_models)
        kv6_draw_points(model, team);
    else
        kv6_draw_cubes(model, team);
}
