// falling_mesh: the faces of a falling block group (FallingGroup of world/map) as coloured
// float quads, ready for the renderer to upload when it first draws the group.
//
// Pure: reads the group's block set and writes only the tesselator it is given, so any
// thread may run it for a group it owns (the renderer does, on the main thread).
#pragma once

#include "mesh/tesselator.h"

struct FallingGroup;

// Creates out (VERTEX_FLOAT, no normals; the caller frees it with tesselator_free) and fills
// it with every face between a block of the group and a cell outside it, relative to the
// group's origin, each in the block's colour shaded by its direction, alpha 0xCC.
void falling_mesh_build(const FallingGroup* group, Tesselator* out);
