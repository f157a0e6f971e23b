// gfx_world_setup: what the world pass needs before the first frame, as the client's
// renderer sets it up: its global drawing state (depth test with GL_LEQUAL, back faces
// culled, counter-clockwise front faces, smooth shading), the mesh-buffer mode, the overview
// and fog textures (VRAM, kept for the process) and the world's tesselators.
//
// Header-only, for the drawing tests; call once the test window's context is current.
#pragma once

#include "render/mesh_buffer.h"
#include "render/texture.h"
#include "render/world.h"

#include <GL/glew.h>

#include <cstdlib>

inline void gfx_world_setup() {
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_SMOOTH);
    mesh_buffer_init_mode();
    texture_from_pixels(&minimap_texture, 512, 512, (uint8_t*)calloc(512 * 512, 4));
    texture_from_pixels(&fog_gradient_texture, 512, 512, texture_fog_gradient_pixels());
    texture_filter_linear(fog_gradient_texture.name);
    world_init();
}
