// shader: GLSL programs built from a vertex and a fragment shader's source, for the few draws
// the fixed-function pipeline cannot do as cheaply or at all (voxel points, the chunks' fog,
// the quad probe).
//
// Main thread only (OpenGL); the program is GPU state kept for the run.
#pragma once

#include <cstdint>

// Compiles and links the two sources; on failure logs "<name> shader failed to link" and
// returns 0 (the caller then draws without it).
uint32_t shader_program_build(const char* vertex_source, const char* fragment_source, const char* name);
