// kv6_preview: draws a KV6 model as three orthographic views (from the right side, from the
// front, from above) into a PNG, for checking models by eye.
//
//   kv6_preview <model.kv6> <out.png> [pixels per voxel]
//
// Team-coloured voxels (colour 0) show in blue. Each visible face is shaded like the model
// renderer's face factors, so steps and edges can be seen.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <lodepng.h>

#include "mesh/kv6.h"

namespace {

struct View {
    int w, h;
    std::vector<int>      depth;  // largest depth seen per pixel, -1 empty
    std::vector<uint32_t> color;
};

uint32_t shade(uint32_t rgb, float f) {
    const uint32_t r = (uint32_t)(((rgb >> 16) & 255) * f), g = (uint32_t)(((rgb >> 8) & 255) * f),
                   b = (uint32_t)((rgb & 255) * f);
    return r << 16 | g << 8 | b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kv6_preview <model.kv6> <out.png> [pixels per voxel]\n");
        return 1;
    }
    const int scale = argc > 3 ? std::max(1, std::atoi(argv[3])) : 8;
    Kv6Model  m;
    kv6_load(&m, argv[1], 1.0f);
    if (!m.count)
        return 1;
    // Views: 0 side (horizontal = y, looking from +x), 1 front (horizontal = x, from +y),
    // 2 top (horizontal = x, vertical = y, from above).
    View views[3] = {{m.ysiz, m.zsiz, {}, {}}, {m.xsiz, m.zsiz, {}, {}}, {m.xsiz, m.ysiz, {}, {}}};
    for (View& v : views) {
        v.depth.assign((size_t)v.w * v.h, -1);
        v.color.assign((size_t)v.w * v.h, 0);
    }
    for (unsigned i = 0; i < m.count; i++) {
        const Kv6Voxel& v = m.voxels[i];
        uint32_t        rgb = v.color & 0xFFFFFF;
        if (rgb == 0)
            rgb = 0x3050C0;
        const int   col[3] = {v.y, v.x, v.x};
        const int   row[3] = {m.zsiz - 1 - v.z, m.zsiz - 1 - v.z, m.ysiz - 1 - v.y};
        const int   dep[3] = {v.x, v.y, v.z};
        const float face[3] = {(v.visfaces & KV6_FACE_POS_X) ? 0.8f : 0.5f,
                               (v.visfaces & KV6_FACE_POS_Y) ? 0.9f : 0.5f,
                               (v.visfaces & KV6_FACE_TOP) ? 1.0f : 0.5f};
        for (int k = 0; k < 3; k++) {
            const size_t p = (size_t)row[k] * views[k].w + col[k];
            if (dep[k] > views[k].depth[p]) {
                views[k].depth[p] = dep[k];
                views[k].color[p] = shade(rgb, face[k]);
            }
        }
    }
    const int gap = 2;
    int       W = gap, H = 0;
    for (const View& v : views) {
        W += v.w * scale + gap;
        H = std::max(H, v.h * scale + 2 * gap);
    }
    std::vector<unsigned char> px((size_t)W * H * 4, 0);
    for (size_t i = 0; i < px.size(); i += 4)
        px[i] = px[i + 1] = px[i + 2] = 200, px[i + 3] = 255;
    int x0 = gap;
    for (const View& v : views) {
        for (int y = 0; y < v.h * scale; y++)
            for (int x = 0; x < v.w * scale; x++) {
                const size_t   s = (size_t)(y / scale) * v.w + x / scale;
                unsigned char* d = &px[((size_t)(y + gap) * W + x0 + x) * 4];
                if (v.depth[s] < 0) {
                    d[0] = d[1] = d[2] = 235;
                    continue;
                }
                const bool edge = x % scale == 0 || y % scale == 0;
                const uint32_t c = edge ? shade(v.color[s], 0.85f) : v.color[s];
                d[0] = (unsigned char)(c >> 16);
                d[1] = (unsigned char)(c >> 8);
                d[2] = (unsigned char)c;
            }
        x0 += v.w * scale + gap;
    }
    kv6_free(&m);
    return lodepng::encode(argv[2], px, (unsigned)W, (unsigned)H) ? 1 : 0;
}
