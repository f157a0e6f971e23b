// shader: see shader.h.
#include "render/shader.h"

#include "base/log.h"

#include <GL/glew.h>

// Compiles both sources and links them, with a single status check at the end: a shader that did
// not compile cannot link, so the link status covers compile errors too. The sources must be
// null-terminated, since no lengths are passed.
uint32_t shader_program_build(const char* vertex_source, const char* fragment_source, const char* name) {
    const GLuint vs = glCreateShader(GL_VERTEX_SHADER);
    glShaderSource(vs, 1, &vertex_source, nullptr);
    glCompileShader(vs);
    const GLuint fs = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(fs, 1, &fragment_source, nullptr);
    glCompileShader(fs);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);  // kept by the program while it lives
    glDeleteShader(fs);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        log_error("%s shader failed to link", name);
        glDeleteProgram(program);
        return 0;
    }
    return program;
}
