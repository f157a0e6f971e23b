// world_light: see world_light.h.
#include "render/world_light.h"

#include "world/map.h"

#include <GL/glew.h>

float world_model_light_level(int x, int y, int z) {
    if (x < 0 || y < 0 || z < 0 || y >= MAP_SIZE_Z)
        return 0.5f;
    int e = 127;
    // Step k looks at (x, y + 1 + k, z - 1 - k) and takes 18, 16, down to 2. All nine solid take
    // 90, leaving 37 / 127 * 0.5, about 0.146.
    for (int k = 0; k <= 8 && y + k < MAP_SIZE_Z; k++)
        if (map_is_solid(x, y + 1 + k, z - 1 - k))
            e -= 18 - 2 * k;
    return (float)e / 127.0f * 0.5f;
}

void world_set_model_light(int x, int y, int z) {
    const float level = world_model_light_level(x, y, z);
    const float light[4] = {level, level, level, 1.0f};
    glLightfv(GL_LIGHT0, GL_AMBIENT, light);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, light);
}
