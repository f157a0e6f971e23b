// world_probe: measuring tools of the world pass, off unless the environment asks for them.
//
//   TOLVANE_FRAME_FIGURES=N  every N world frames, logs the process's CPU time, the main
//                            thread's, the main thread's inside the chunk pass and the chunk
//                            quads submitted, all counted from the first world frame
//                            ("Frame figures: ..."); a script takes the difference of two lines
//   TOLVANE_QUAD_PROBE=N     at the N-th world frame seen from the first-person camera (the
//                            player has spawned), before the chunks are drawn, draws every
//                            candidate the frustum and the distance keep, each quad in a colour
//                            of its own number, reads the picture back and logs how many quads
//                            were submitted, how many show a pixel, what a perfect per-chunk
//                            culler would have submitted (every chunk copy with a quad showing
//                            a pixel, other than in the fog's colour) and how many shown quads
//                            lie in parts the culling left out as outside the view or hidden
//                            (a fault: the picture would change) or as wholly in the fog
//                            ("Quad probe: ..."); then the frame is drawn as usual
//   TOLVANE_PROBE_DRAW=chunks|quads  with the probe: the frames after it draw only the chunk
//                            copies that showed a pixel (a perfect per-chunk culler), or only
//                            the quads that did (a perfect per-quad culler), as long as the
//                            view and the meshes stay as they were: the cost of those frames
//                            is what the culling could reach at best
//
// Quads are counted as the meshes hold them (four vertices each), in buffer-object mode.
// Main thread only (OpenGL).
#pragma once

#include <cstdint>
#include <vector>

struct FaceGroups;
struct MeshBuffer;

// Why the chunk pass left a part out.
enum WorldCull : uint8_t {
    WORLD_DRAWN = 0,
    WORLD_OUT_OF_VIEW,  // wholly outside the frustum
    WORLD_IN_FOG,       // every pixel the fog's colour, which is the clear colour
    WORLD_HIDDEN,       // hidden by the map's columns
};

// One chunk mesh (or part of one) the chunk pass considered: where it is drawn, the face
// groups asked for, and whether the culling left it out.
struct WorldDraw {
    const MeshBuffer* mesh;
    const FaceGroups* groups;
    uint32_t          faces;    // bit f: face group f (CubeFace)
    int               chunk;    // cy * CHUNKS_PER_SIDE + cx
    float             shift_x;  // render X and Z the copy is moved by (the map's repeats)
    float             shift_z;
    uint8_t           culled;   // WorldCull
};

// Whether the probe runs in this frame; counts the world frames.
bool world_probe_due();
// The probe over the draws the chunk pass considered (see above); leaves colour and depth
// cleared to the clear colour, as they were before the chunks.
void world_probe_run(const WorldDraw* draws, int count);
// With TOLVANE_PROBE_DRAW after the probe (and the same draws as its frame): marks the draws
// to leave out, and for "quads" returns, per draw, the quads to draw (mesh indices); null
// otherwise.
const std::vector<uint32_t>* world_probe_oracle(WorldDraw* draws, int count);
// After each chunk pass: its main-thread seconds and the quads it submitted.
void world_figures_frame(double chunk_pass_seconds, uint32_t quads);
// The main thread's CPU seconds so far.
double world_thread_seconds();
