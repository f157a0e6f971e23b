// matrix: the model, view and projection matrices, one shared stack of eight saved
// matrices, and their loading into the fixed-function pipeline.
//
// Matrices are glm's column-major mat4 (the layout glLoadMatrixf takes). The usual pattern:
// push matrix_model, compose into it, matrix_load_modelview, draw, pop. Main (rendering)
// thread only; no locks.
#pragma once

#include <glm/glm.hpp>

constexpr int MATRIX_STACK_DEPTH = 8;

// ---------------------------------------------------------------------------
// State (per run; the stack is empty between frames when pushes and pops match)
// ---------------------------------------------------------------------------
extern glm::mat4 matrix_model;       // object placement
extern glm::mat4 matrix_view;        // set by the camera
extern glm::mat4 matrix_projection;  // set by the frame driver

void matrix_set_identity(glm::mat4* m);
void matrix_translate(glm::mat4* m, float x, float y, float z);                         // m := m T
void matrix_rotate_degrees(glm::mat4* m, float angle, float ax, float ay, float az);    // m := m R
void matrix_scale_xyz(glm::mat4* m, float sx, float sy, float sz);                      // m := m S
void matrix_scale_uniform(glm::mat4* m, float s);  // columns 0..2 times s, translation kept

// Turns matrix_model so that its +X axis points along (dx, dy, dz).
void matrix_point_to(float dx, float dy, float dz);

// Overflow ("Matrix stack overflow!") and underflow ("Matrix stack underflow!") are logged
// at FATAL and skip the operation; drawing goes on.
void matrix_stack_push(const glm::mat4* m);
void matrix_stack_pop(glm::mat4* m);
int  matrix_stack_depth();

// GL_MODELVIEW := matrix_view * matrix_model.
void matrix_load_modelview();
// GL_PROJECTION := matrix_projection.
void matrix_load_projection();
