// world_probe: see world_probe.h.
#include "render/world_probe.h"

#include "base/log.h"
#include "game/camera.h"
#include "mesh/tesselator.h"
#include "render/matrix.h"
#include "render/mesh_buffer.h"
#include "render/shader.h"

#include <GL/glew.h>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

// ===========================================================================
// [SECTION] State
// ===========================================================================
// Per run: the settings read from the environment at the first world frame, and the sums.
static struct {
    bool     read = false;
    long     figures_every = 0;  // 0: no figures
    long     probe_frame = 0;    // 0: no probe
    // Advanced by world_probe_due alone, so it counts that function's calls, whatever the camera
    // mode.
    long     frames = 0;         // world frames so far
    long     eye_frames = 0;     // of them seen from the first-person camera
    double   chunk_seconds = 0.0;
    uint64_t quads = 0;
    GLuint   program = 0;
    GLint    base_location = -1;
    // TOLVANE_PROBE_DRAW: after the probe, the frames draw only what it found showing.
    int                                oracle = 0;  // 0 off, 1 the chunks, 2 the quads
    bool                               oracle_ready = false;
    std::vector<const FaceGroups*>     oracle_groups;  // the probe frame's draws, to match
    // Indexed by draw like oracle_groups and oracle_quads; all three are filled together and stay
    // valid only while the draw list matches.
    std::vector<uint8_t>               oracle_chunks;  // per draw: its chunk copy shows a pixel
    std::vector<std::vector<uint32_t>> oracle_quads;   // per draw: its quads that show one
} probe;

// Unset, non-numeric and negative values all come out as 0, which the callers treat as off.
static long probe_env(const char* name) {
    const char* text = getenv(name);
    return text ? std::max(0L, strtol(text, nullptr, 10)) : 0;
}

static void probe_read_env() {
    if (probe.read)
        return;
    probe.read = true;
    probe.figures_every = probe_env("TOLVANE_FRAME_FIGURES");
    probe.probe_frame = probe_env("TOLVANE_QUAD_PROBE");
    const char* draw = getenv("TOLVANE_PROBE_DRAW");
    // The match is exact; an unknown word leaves the oracle off.
    probe.oracle = !draw ? 0 : !strcmp(draw, "chunks") ? 1 : !strcmp(draw, "quads") ? 2 : 0;
}

// Counts the frame as well as answering, so call it once per world frame. With TOLVANE_QUAD_PROBE
// at 100 it returns true at the 100th first-person frame only; frames from other cameras in
// between do not bring that nearer.
bool world_probe_due() {
    probe_read_env();
    probe.frames++;
    if (camera.mode != CAMERA_FIRST_PERSON)
        return false;
    probe.eye_frames++;
    return probe.probe_frame > 0 && probe.eye_frames == probe.probe_frame;
}

// ===========================================================================
// [SECTION] Frame figures
// ===========================================================================
static double seconds_of(const timeval& t) { return (double)t.tv_sec + (double)t.tv_usec * 1e-6; }

// CPU time of the calling thread, not elapsed time: time spent blocked is not in it.
double world_thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// The sums run from the start and are not reset after a log line, so subtract two lines to get the
// cost of the frames between them. The frame number comes from world_probe_due, which must already
// have counted this frame.
void world_figures_frame(double chunk_pass_seconds, uint32_t quads) {
    probe.chunk_seconds += chunk_pass_seconds;
    probe.quads += quads;
    if (probe.figures_every <= 0 || probe.frames % probe.figures_every != 0)
        return;
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    log_info("Frame figures: frame %ld, process %.4f s, main thread %.4f s, chunk pass %.4f s, %llu chunk quads",
             probe.frames, seconds_of(self.ru_utime) + seconds_of(self.ru_stime), world_thread_seconds(),
             probe.chunk_seconds, (unsigned long long)probe.quads);
}

// ===========================================================================
// [SECTION] Quad probe
// ===========================================================================
// Quad n of a draw (counted from the draw's base) gets colour n + 1: 0 stays "nothing".
static const char* const PROBE_VERTEX_SHADER =
    "#version 130\n"
    "uniform int base;\n"
    "flat out vec4 id;\n"
    "void main(void) {\n"
    "\tgl_Position = ftransform();\n"
    "\tint q = base + gl_VertexID / 4 + 1;\n"
    "\tid = vec4(float(q & 255), float((q >> 8) & 255), float((q >> 16) & 255), 255.0) / 255.0;\n"
    "}\n";
// The id is flat and written unchanged: interpolation or shading would turn it into another quad's
// number.
static const char* const PROBE_FRAGMENT_SHADER =
    "#version 130\n"
    "flat in vec4 id;\n"
    "void main(void) {\n"
    "\tgl_FragColor = id;\n"
    "}\n";

static GLuint probe_program() {
    if (!probe.program) {
        probe.program = shader_program_build(PROBE_VERTEX_SHADER, PROBE_FRAGMENT_SHADER, "Quad probe");
        probe.base_location = probe.program ? glGetUniformLocation(probe.program, "base") : -1;
    }
    return probe.program;
}

// Draws the candidates, culled ones included, with each quad in its own colour, then reads the
// picture back: a quad shows if at least one pixel still carries its number. Depth test and
// blending stay as the caller set them. The picture is wiped at the end, so the frame has to be
// drawn afterwards.
void world_probe_run(const WorldDraw* draws, int count) {
    const GLuint program = probe_program();
    if (!program)
        return;
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    float clear[4] = {0, 0, 0, 0};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    const GLboolean multisample = glIsEnabled(GL_MULTISAMPLE);
    // Averaging samples at an edge would mix two ids into the number of an unrelated quad.
    glDisable(GL_MULTISAMPLE);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // Every face group its own draw, so that each starts its vertex numbers at 0 and the
    // numbers of the whole frame stay apart: owner[n] is the draw quad n belongs to.
    std::vector<int>      owner;
    std::vector<uint32_t> quad_of;  // quad n's index in its mesh
    uint32_t         submitted = 0, all = 0;
    glUseProgram(program);
    for (int i = 0; i < count; i++) {
        const WorldDraw& d = draws[i];
        matrix_stack_push(&matrix_model);
        matrix_translate(&matrix_model, d.shift_x, 0.0f, d.shift_z);
        matrix_load_modelview();
        for (int f = 0; f < 6; f++) {
            const uint32_t n = ((d.faces >> f) & 1) ? d.groups->count[f] : 0;
            if (n == 0)
                continue;
            // The base is the size of owner before this group is added, so draw first and append
            // after. With 300 quads so far, vertex 8 belongs to quad 302 and gets id 303, stored
            // as bytes 47, 1, 0; reading back gives 47 + 256 = 303, and id - 1 is 302 again.
            glUniform1i(probe.base_location, (GLint)owner.size());
            mesh_buffer_draw_groups(d.mesh, d.groups, 1u << f);
            // owner and quad_of grow in step, one entry per quad. Culled draws are entered too, or
            // quads wrongly left out could not be found.
            owner.insert(owner.end(), n, i);
            for (uint32_t k = 0; k < n; k++)
                quad_of.push_back(d.groups->first[f] + k);
            all += n;
            submitted += d.culled ? 0 : n;
        }
        matrix_stack_pop(&matrix_model);
    }
    glUseProgram(0);
    matrix_load_modelview();

    const int             w = viewport[2], h = viewport[3];
    std::vector<uint8_t>  pixels((size_t)w * (size_t)h * 4);
    glReadPixels(viewport[0], viewport[1], w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    std::vector<uint8_t> shown(owner.size(), 0), draw_shown((size_t)count, 0);
    for (size_t p = 0; p < pixels.size(); p += 4) {
        const uint32_t id = pixels[p] | (pixels[p + 1] << 8) | (pixels[p + 2] << 16);
        // Skips the background and any colour that is no quad's number, which keeps the index
        // below within owner.
        if (id == 0 || id > owner.size())
            continue;
        shown[id - 1] = 1;
        draw_shown[owner[id - 1]] = 1;
    }
    // The per-chunk oracle submits the whole of every chunk copy that shows a pixel.
    std::vector<uint8_t> copy_shown((size_t)count, 0), copy_any((size_t)count, 0);
    // Several draws can belong to one copy of a chunk; the same chunk at another shift is a
    // different copy.
    auto same_copy = [&](int a, int b) {
        return draws[a].chunk == draws[b].chunk && draws[a].shift_x == draws[b].shift_x &&
               draws[a].shift_z == draws[b].shift_z;
    };
    for (int i = 0; i < count; i++)
        if (draw_shown[i])
            for (int j = 0; j < count; j++)
                if (same_copy(i, j)) {
                    copy_any[j] = 1;
                    // A copy seen only through draws culled as in the fog counts for copy_any but
                    // not here.
                    copy_shown[j] |= draws[i].culled != WORLD_IN_FOG;
                }
    uint32_t visible = 0, oracle = 0, oracle_fog = 0, lost = 0, fogged = 0;
    for (size_t q = 0; q < owner.size(); q++) {
        const uint8_t cull = draws[owner[q]].culled;
        visible += shown[q];
        // Counts whole copies: if 20 of a copy's 500 quads show, visible grows by 20 and oracle by
        // 500, provided a shown one is outside the fog.
        oracle += copy_shown[owner[q]];
        oracle_fog += copy_any[owner[q]];
        // Quads that show in this picture although culling dropped their draw; above 0 means
        // culling changed the image. Those in the fog are counted apart, as they have the fog's
        // colour anyway.
        lost += shown[q] && (cull == WORLD_OUT_OF_VIEW || cull == WORLD_HIDDEN);
        fogged += shown[q] && cull == WORLD_IN_FOG;
    }
    int copies = 0, copies_shown = 0;
    for (int i = 0; i < count; i++) {
        bool first = true;
        for (int j = 0; j < i && first; j++)
            first = !same_copy(i, j);
        // Counts a copy at its first draw only, so one split over several draws is not counted
        // twice.
        copies += first;
        copies_shown += first && copy_shown[i];
    }
    if (probe.oracle) {
        probe.oracle_ready = true;
        // The pointers serve only to recognise the same draw list later; they are not followed.
        probe.oracle_groups.assign((size_t)count, nullptr);
        probe.oracle_quads.assign((size_t)count, {});
        probe.oracle_chunks = copy_shown;
        for (int i = 0; i < count; i++)
            probe.oracle_groups[i] = draws[i].groups;
        for (size_t q = 0; q < owner.size(); q++)
            if (shown[q] && draws[owner[q]].culled != WORLD_IN_FOG)
                probe.oracle_quads[owner[q]].push_back(quad_of[q]);
    }
    log_info("Quad probe: %u quads submitted, %u show a pixel, %u by a per-chunk oracle (%u with the chunks "
             "wholly in the fog), %u without culling (%d of %d chunks in range show a pixel), %u shown quads "
             "culled, %u shown in the fog left out",
             submitted, visible, oracle, oracle_fog, all, copies_shown, copies, lost, fogged);

    // Restore the colour before clearing, since glClear fills with it and would otherwise leave
    // black behind the frame.
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (multisample)
        glEnable(GL_MULTISAMPLE);
}

// ===========================================================================
// [SECTION] Drawing what the probe found
// ===========================================================================
const std::vector<uint32_t>* world_probe_oracle(WorldDraw* draws, int count) {
    if (!probe.oracle_ready)
        return nullptr;
    // A different count makes this false at once, so the loop cannot index past the stored list.
    bool same = (size_t)count == probe.oracle_groups.size();
    for (int i = 0; i < count && same; i++)
        same = draws[i].groups == probe.oracle_groups[i];
    if (!same) {
        log_info("Quad probe: the view changed, the frames draw as usual again");
        // Stays off until another probe run fills the lists again.
        probe.oracle_ready = false;
        return nullptr;
    }
    // Replaces the culling result of every draw; copies seen only in the fog become hidden too.
    for (int i = 0; i < count; i++)
        draws[i].culled = probe.oracle_chunks[i] ? WORLD_DRAWN : WORLD_HIDDEN;
    // One list per draw, owned by probe and valid until the next probe run. In chunk mode the
    // result is null although the culled fields have changed.
    return probe.oracle == 2 ? probe.oracle_quads.data() : nullptr;
}
