// matrix: see matrix.h.
#include "render/matrix.h"

#include "base/log.h"

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>

// ---------------------------------------------------------------------------
// State (per run)
// ---------------------------------------------------------------------------
glm::mat4 matrix_model(1.0f);
glm::mat4 matrix_view(1.0f);
glm::mat4 matrix_projection(1.0f);

static struct {
    glm::mat4 slots[MATRIX_STACK_DEPTH];
    int       depth = 0;
} stack;

static const double MATRIX_PI = 3.141592653589793;

void matrix_set_identity(glm::mat4* m) { *m = glm::mat4(1.0f); }

void matrix_translate(glm::mat4* m, float x, float y, float z) { *m = glm::translate(*m, glm::vec3(x, y, z)); }

void matrix_rotate_degrees(glm::mat4* m, float angle, float ax, float ay, float az) {
    *m = glm::rotate(*m, (float)(angle * MATRIX_PI / 180.0), glm::vec3(ax, ay, az));
}

void matrix_scale_xyz(glm::mat4* m, float sx, float sy, float sz) { *m = glm::scale(*m, glm::vec3(sx, sy, sz)); }

// Leaves column 3 alone, so the object grows about its own origin.
void matrix_scale_uniform(glm::mat4* m, float s) {
    for (int c = 0; c < 3; c++)
        (*m)[c] *= s;
}

// Yaws about Y, then pitches about the already turned Z axis. Direction (0, 0, 1) gives a yaw of
// -90 degrees and no pitch; (0, 1, 0) gives no yaw and a pitch of 90.
void matrix_point_to(float dx, float dy, float dz) {
    float len = sqrtf(dx * dx + dy * dy + dz * dz);
    // A zero vector skips the division; both angles then come out as 0 and the matrix keeps its
    // orientation.
    if (len != 0.0f) {
        dx /= len;
        dy /= len;
        dz /= len;
    }
    matrix_rotate_degrees(&matrix_model, (float)(-atan2f(dz, dx) * 180.0 / MATRIX_PI), 0.0f, 1.0f, 0.0f);
    if (dy != 0.0f)
        matrix_rotate_degrees(&matrix_model, (float)(asinf(dy) * 180.0 / MATRIX_PI), 0.0f, 0.0f, 1.0f);
}

void matrix_stack_push(const glm::mat4* m) {
    if (stack.depth > MATRIX_STACK_DEPTH - 1) {
        log_error("Matrix stack overflow!");  // skipped: drawing goes on
        return;
    }
    stack.slots[stack.depth++] = *m;
}

void matrix_stack_pop(glm::mat4* m) {
    if (stack.depth <= 0) {
        log_error("Matrix stack underflow!");
        return;
    }
    *m = stack.slots[--stack.depth];
}

int matrix_stack_depth() { return stack.depth; }

// The view is loaded first because glMultMatrixf multiplies on the right, so vertices meet the
// model matrix first.
void matrix_load_modelview() {
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(glm::value_ptr(matrix_view));
    glMultMatrixf(glm::value_ptr(matrix_model));
}

// Leaves GL_PROJECTION as the current matrix mode; matrix_load_modelview switches it back.
void matrix_load_projection() {
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(glm::value_ptr(matrix_projection));
}
