// horizon: which boxes of the world the solid columns of the map hide from the eye, for the
// world pass to leave out chunk parts that show no pixel.
//
// Seen from the eye, every vertical half-plane through it (an azimuth) is a 2-D picture:
// horizontal distance t, height y. A ray of slope s, y = eye_y + s t, is blocked where it runs
// inside a solid run of a column it crosses. The columns' runs (the run resting on the map's
// floor and the topmost run, ChunkColumnRuns) are taken near to far, in cells of 1, 2, 4 and
// 8 columns by distance (a coarse cell holds what all its columns share), and each adds, to
// every azimuth bin it covers whole, the slopes it blocks at every distance it spans. A box is
// hidden when every ray from the eye into it, in every azimuth bin it touches, has a slope
// blocked by cells that lie wholly nearer than the box. Everything is rounded towards "seen":
// a cell only blocks the bins it covers whole, a box is tested in every bin it touches, with
// the slopes it may need at any of its distances.
//
// The runs are kept for the whole map in a pyramid (horizon_set_chunk_runs per chunk, as its
// mesh goes up), so that the runs and the meshes drawn come from the same snapshots.
//
// No OpenGL. Main thread only (one instance, like the chunk records it serves).
#pragma once

#include "mesh/chunk.h"

#include <cstdint>
#include <vector>

// A box to test: render coordinates (repeat shifts included), its index kept for the caller.
struct HorizonBox {
    float lo[3];
    float hi[3];
    int   id;
};

// Replaces the runs of chunk (cx, cy)'s columns.
void horizon_set_chunk_runs(int cx, int cy, const ChunkColumnRuns runs[CHUNK_SIZE * CHUNK_SIZE]);
// Forgets every run (a new map, or the process's start): nothing hides anything.
void horizon_reset();

// Sets hidden[box.id] for every box the map hides from the eye (render coordinates; X and Z
// may lie outside the map: the columns repeat). reach is how far out (horizontally) cells are
// taken. Hides nothing for an eye below the map's floor. With view_planes (count planes of
// four floats, a x + b y + c z + d >= 0 inside, each through the eye: the view's sides), only
// the rays inside all of them need be blocked: what a box shows outside the view is no pixel.
void horizon_cull(float eye_x, float eye_y, float eye_z, float reach, const std::vector<HorizonBox>& boxes,
                  std::vector<uint8_t>* hidden, const float* view_planes = nullptr, int view_plane_count = 0);
