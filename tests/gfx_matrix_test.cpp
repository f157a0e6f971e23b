// The matrix stack and matrix_point_to (pure arithmetic; no window needed).
#include "base/log.h"
#include "render/matrix.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Checks the matrix stack and the matrix helpers by plain arithmetic and by the text they log.
// numbered() fills a matrix with the values base to base + 15, so a popped matrix shows which push
// it came from. The stack test sends the log to a temporary file and reads it back, while the
// pointing tests reset the shared matrix_model before they use it.
glm::mat4 numbered(float base) {
    glm::mat4 m(0.0f);
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++)
            m[c][r] = base + (float)(c * 4 + r);
    return m;
}

TEST(MatrixStack, NinePushesAndNinePops) {
    FILE* log = tmpfile();
    log_set_file(log);
    for (int i = 0; i < 9; i++) {
        glm::mat4 m = numbered((float)(i * 100));
        matrix_stack_push(&m);
    }
    // The stack holds eight, so the ninth push (base 800) is logged and dropped, and the first pop
    // returns base 700.
    EXPECT_EQ(matrix_stack_depth(), 8);
    std::string text = test_read_all(log);
    EXPECT_NE(text.find("Matrix stack overflow!"), std::string::npos);
    EXPECT_EQ(text.find("Matrix stack overflow!"), text.rfind("Matrix stack overflow!"));  // only the ninth

    glm::mat4 m(1.0f);
    matrix_stack_pop(&m);
    EXPECT_EQ(m, numbered(700.0f));  // the eighth push
    for (int i = 0; i < 7; i++)
        matrix_stack_pop(&m);
    EXPECT_EQ(m, numbered(0.0f));
    EXPECT_EQ(test_read_all(log).find("underflow"), std::string::npos);
    glm::mat4 untouched = numbered(42.0f);
    m = untouched;
    matrix_stack_pop(&m);
    EXPECT_EQ(m, untouched);
    EXPECT_NE(test_read_all(log).find("Matrix stack underflow!"), std::string::npos);
    EXPECT_EQ(matrix_stack_depth(), 0);
    // The log must let go of the file before fclose(), or later messages would go to a closed
    // stream.
    log_set_file(nullptr);
    fclose(log);
}

// With w at 0 the translation drops out, leaving only the direction.
glm::vec3 model_x_axis() { return glm::vec3(matrix_model * glm::vec4(1.0f, 0.0f, 0.0f, 0.0f)); }

TEST(MatrixPointTo, XAxisFollowsTheDirection) {
    const glm::vec3 directions[] = {{1, 0, 0}, {0, 0, 1}, {0, 0, -3}, {-2, 0, 0}, {1, 1, 1}, {0.3f, -0.8f, 0.1f}, {0, 5, 0}};
    for (const glm::vec3& d : directions) {
        matrix_set_identity(&matrix_model);
        matrix_point_to(d.x, d.y, d.z);
        glm::vec3 x = model_x_axis();
        glm::vec3 want = glm::normalize(d);
        EXPECT_NEAR(x.x, want.x, 1e-5f) << d.x << " " << d.y << " " << d.z;
        EXPECT_NEAR(x.y, want.y, 1e-5f);
        EXPECT_NEAR(x.z, want.z, 1e-5f);
    }
}

TEST(MatrixPointTo, ZeroDirectionLeavesTheMatrix) {
    matrix_set_identity(&matrix_model);
    matrix_translate(&matrix_model, 1.0f, 2.0f, 3.0f);
    glm::mat4 before = matrix_model;
    matrix_point_to(0.0f, 0.0f, 0.0f);
    EXPECT_EQ(matrix_model, before);
}

TEST(MatrixOps, ComposeOnTheRight) {
    glm::mat4 m(1.0f);
    matrix_translate(&m, 1.0f, 0.0f, 0.0f);
    matrix_rotate_degrees(&m, 90.0f, 0.0f, 1.0f, 0.0f);
    // (1, 0, 0) becomes (2, 0, 0), then (0, 0, -2), then (1, 0, -2); the later uniform scale by 3
    // gives z = -6 and leaves the translation column alone.
    matrix_scale_xyz(&m, 2.0f, 1.0f, 1.0f);
    // The point (1, 0, 0) is scaled, then turned onto -z, then moved.
    glm::vec4 p = m * glm::vec4(1.0f, 0.0f, 0.0f, 1.0f);
    EXPECT_NEAR(p.x, 1.0f, 1e-5f);
    EXPECT_NEAR(p.z, -2.0f, 1e-5f);
    matrix_scale_uniform(&m, 3.0f);
    EXPECT_EQ(m[3], glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
    p = m * glm::vec4(1.0f, 0.0f, 0.0f, 1.0f);
    EXPECT_NEAR(p.z, -6.0f, 1e-5f);
}

}  // namespace
