// mesh_check: what the mesher tests ask of a chunk mesh, worked out from its quads as they
// are drawn (each quad split into the triangles 0 1 3 and 1 2 3, as render/mesh_buffer
// draws them; triangles of no area dropped):
//   - mesh_check_same_surface: two meshes cover the same unit faces with the same colours.
//     Each unit face is sampled at one point inside it (an irrational offset from its
//     corner, so that no edge between lattice points passes through it) and that point
//     must lie inside exactly one triangle facing the same way in each mesh, whose colour
//     interpolated there is the same; the triangles' areas add up to the faces' count.
//   - mesh_check_watertight: no vertex of any triangle lies strictly inside an edge of
//     another (a T-junction), over any set of meshes laid side by side.
// Both return an empty string when the meshes pass, otherwise what failed and where.
//
// Header-only, for the test programs; no state.
#pragma once

#include "mesh/tesselator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <numeric>
#include <string>
#include <unordered_set>
#include <vector>

struct MeshCheckTriangle {
    int      p[3][3];       // render coordinates
    double   color[3][3];   // R, G, B per vertex
    int      face;          // CubeFace its winding faces
};

// The drawn triangles of a VERTEX_SHORT tesselator.
inline std::vector<MeshCheckTriangle> mesh_check_triangles(const Tesselator& t) {
    std::vector<MeshCheckTriangle> out;
    const int16_t*                 v = (const int16_t*)t.vertices;
    static const int               SPLIT[2][3] = {{0, 1, 3}, {1, 2, 3}};
    for (uint32_t q = 0; q < t.quad_count; q++)
        for (const auto& tri : SPLIT) {
            MeshCheckTriangle m{};
            for (int k = 0; k < 3; k++)
                for (int a = 0; a < 3; a++) {
                    m.p[k][a] = v[12 * q + 3 * tri[k] + a];
                    m.color[k][a] = t.colors[16 * q + 4 * tri[k] + a];
                }
            const long e1[3] = {m.p[1][0] - m.p[0][0], m.p[1][1] - m.p[0][1], m.p[1][2] - m.p[0][2]};
            const long e2[3] = {m.p[2][0] - m.p[0][0], m.p[2][1] - m.p[0][1], m.p[2][2] - m.p[0][2]};
            const long n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                               e1[0] * e2[1] - e1[1] * e2[0]};
            m.face = -1;
            for (int a = 0; a < 3; a++)
                if (n[a] != 0)
                    m.face = m.face < 0 ? 2 * a + (n[a] > 0 ? 1 : 0) : 99;  // 99: not axis-aligned
            if (m.face >= 0)
                out.push_back(m);
        }
    return out;
}

inline std::string mesh_check_point(const int p[3]) {
    return "(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) + ")";
}

// The sample point of every unit face a mesh covers, keyed by face and the face's unit
// square, with the colour interpolated there; and the mesh's triangles' area per face.
struct MeshCheckCoverage {
    std::map<std::array<int, 4>, std::vector<std::array<double, 3>>> samples;  // {face, plane, a, b}
    double                                                           area = 0;
    std::string                                                      error;
};

inline MeshCheckCoverage mesh_check_coverage(const Tesselator& t) {
    // Offsets of the sample point from the unit square's corner along its two axes.
    const double      SA = std::sqrt(2.0) - 1.0, SB = std::sqrt(3.0) - 1.5;
    MeshCheckCoverage c;
    for (const MeshCheckTriangle& m : mesh_check_triangles(t)) {
        if (m.face > 5) {
            c.error = "a triangle not in an axis plane at " + mesh_check_point(m.p[0]);
            return c;
        }
        const int axis = m.face / 2, a = axis == 0 ? 1 : 0, b = axis == 2 ? 1 : 2;
        if (m.p[0][axis] != m.p[1][axis] || m.p[0][axis] != m.p[2][axis]) {
            c.error = "a triangle off its plane at " + mesh_check_point(m.p[0]);
            return c;
        }
        double x[3], y[3];
        for (int k = 0; k < 3; k++)
            x[k] = m.p[k][a], y[k] = m.p[k][b];
        const double area2 = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
        c.area += std::fabs(area2) / 2;
        const int lo_a = (int)std::min({x[0], x[1], x[2]}), hi_a = (int)std::max({x[0], x[1], x[2]});
        const int lo_b = (int)std::min({y[0], y[1], y[2]}), hi_b = (int)std::max({y[0], y[1], y[2]});
        for (int i = lo_a; i < hi_a; i++)
            for (int j = lo_b; j < hi_b; j++) {
                const double sx = i + SA, sy = j + SB;
                double       w[3];  // barycentric weights, signed by the winding
                for (int k = 0; k < 3; k++) {
                    const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
                    w[k] = ((x[k2] - x[k1]) * (sy - y[k1]) - (y[k2] - y[k1]) * (sx - x[k1])) / area2;
                }
                if (w[0] < 0 || w[1] < 0 || w[2] < 0)
                    continue;
                std::array<double, 3> color{};
                for (int ch = 0; ch < 3; ch++)
                    color[ch] = w[0] * m.color[0][ch] + w[1] * m.color[1][ch] + w[2] * m.color[2][ch];
                c.samples[{m.face, m.p[0][axis], i, j}].push_back(color);
            }
    }
    return c;
}

inline std::string mesh_check_same_surface(const Tesselator& expected, const Tesselator& actual) {
    const MeshCheckCoverage e = mesh_check_coverage(expected), a = mesh_check_coverage(actual);
    if (!e.error.empty() || !a.error.empty())
        return e.error.empty() ? a.error : e.error;
    auto where = [](const std::array<int, 4>& k) {
        return "face " + std::to_string(k[0]) + " plane " + std::to_string(k[1]) + " square (" +
               std::to_string(k[2]) + ", " + std::to_string(k[3]) + ")";
    };
    for (const auto& [key, colors] : e.samples) {
        if (colors.size() != 1)
            return "the expected mesh covers " + where(key) + " " + std::to_string(colors.size()) + " times";
        const auto it = a.samples.find(key);
        if (it == a.samples.end())
            return "nothing covers " + where(key);
        if (it->second.size() != 1)
            return where(key) + " is covered " + std::to_string(it->second.size()) + " times";
        for (int ch = 0; ch < 3; ch++)
            if (std::fabs(it->second[0][ch] - colors[0][ch]) > 1e-6)
                return where(key) + ": channel " + std::to_string(ch) + " is " + std::to_string(it->second[0][ch]) +
                       ", expected " + std::to_string(colors[0][ch]);
    }
    for (const auto& [key, colors] : a.samples)
        if (!e.samples.count(key))
            return "a face that should not be there: " + where(key);
    if (std::fabs(a.area - e.area) > 1e-6)
        return "the triangles cover " + std::to_string(a.area) + " squares, expected " + std::to_string(e.area);
    return "";
}

inline std::string mesh_check_watertight(const std::vector<const Tesselator*>& meshes) {
    std::vector<MeshCheckTriangle> all;
    for (const Tesselator* t : meshes) {
        const std::vector<MeshCheckTriangle> m = mesh_check_triangles(*t);
        all.insert(all.end(), m.begin(), m.end());
    }
    auto pack = [](long x, long y, long z) { return (uint64_t)(x + 32768) << 32 | (uint64_t)(y + 32768) << 16 | (uint64_t)(z + 32768); };
    std::unordered_set<uint64_t> vertices;
    for (const MeshCheckTriangle& m : all)
        for (const auto& p : m.p)
            vertices.insert(pack(p[0], p[1], p[2]));
    for (const MeshCheckTriangle& m : all)
        for (int k = 0; k < 3; k++) {
            const int* p = m.p[k];
            const int* q = m.p[(k + 1) % 3];
            const long d[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
            const long steps = std::gcd(std::gcd(std::labs(d[0]), std::labs(d[1])), std::labs(d[2]));
            for (long s = 1; s < steps; s++) {
                const int at[3] = {(int)(p[0] + d[0] / steps * s), (int)(p[1] + d[1] / steps * s),
                                   (int)(p[2] + d[2] / steps * s)};
                if (vertices.count(pack(at[0], at[1], at[2])))
                    return "a vertex at " + mesh_check_point(at) + " inside the edge " + mesh_check_point(p) + " - " +
                           mesh_check_point(q);
            }
        }
    return "";
}
