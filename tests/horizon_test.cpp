// The horizon test of the world pass against the columns it is given: a wall hides what lies
// behind it and below its top, not what rises above it, lies beside it, before it or shows
// through a gap; a roof hides the surface from a cave; the map repeats across its edges; and
// on random terrain, every box it calls hidden has no ray from the eye that reaches it
// through air (checked by marching sampled rays through the same columns).
#include "mesh/horizon.h"

#include <gtest/gtest.h>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int SIDE = CHUNK_SIZE * CHUNKS_PER_SIDE;

// The whole map's columns, handed to the horizon chunk by chunk.
struct Columns {
    std::vector<ChunkColumnRuns> cells = std::vector<ChunkColumnRuns>((size_t)SIDE * SIDE);
    ChunkColumnRuns& at(int x, int z) { return cells[(size_t)(((z % SIDE) + SIDE) % SIDE) * SIDE + ((x % SIDE) + SIDE) % SIDE]; }
    void floor_all(int height) {
        for (ChunkColumnRuns& c : cells)
            c = ChunkColumnRuns{(uint8_t)height, 0, (uint8_t)height};
    }
    void solid_to(int x, int z, int height) { at(x, z) = ChunkColumnRuns{(uint8_t)height, 0, (uint8_t)height}; }
    void hand_over() const {
        ChunkColumnRuns chunk[CHUNK_SIZE * CHUNK_SIZE];
        for (int cy = 0; cy < CHUNKS_PER_SIDE; cy++)
            for (int cx = 0; cx < CHUNKS_PER_SIDE; cx++) {
                for (int lz = 0; lz < CHUNK_SIZE; lz++)
                    for (int lx = 0; lx < CHUNK_SIZE; lx++)
                        chunk[lz * CHUNK_SIZE + lx] =
                            cells[(size_t)(cy * CHUNK_SIZE + lz) * SIDE + (size_t)(cx * CHUNK_SIZE + lx)];
                horizon_set_chunk_runs(cx, cy, chunk);
            }
    }
    bool solid(float x, float y, float z) {
        if (y < 0.0f)
            return true;
        const ChunkColumnRuns& c = at((int)std::floor(x), (int)std::floor(z));
        return y < (float)c.floor || (y >= (float)c.top_lo && y < (float)c.top_hi);
    }
};

HorizonBox box(float x0, float y0, float z0, float x1, float y1, float z1, int id) {
    return HorizonBox{{x0, y0, z0}, {x1, y1, z1}, id};
}

std::vector<uint8_t> cull(float x, float y, float z, const std::vector<HorizonBox>& boxes) {
    std::vector<uint8_t> hidden(boxes.size(), 0);
    horizon_cull(x, y, z, 144.0f, boxes, &hidden);
    return hidden;
}

TEST(Horizon, AWallHidesWhatLiesBehindAndBelowIt) {
    Columns map;
    map.floor_all(10);
    for (int z = 180; z < 230; z++)  // a wall 30 high across the view, 10 blocks along +x
        for (int x = 210; x < 213; x++)
            map.solid_to(x, z, 30);
    map.hand_over();
    const std::vector<HorizonBox> boxes = {
        box(240, 10, 196, 256, 26, 212, 0),   // behind the wall, lower than its sight line
        box(215, 10, 196, 231, 50, 212, 1),   // right behind it, rising above its sight line
        box(203, 10, 196, 207, 20, 212, 2),   // before it
        box(240, 10, 300, 256, 20, 316, 3),   // beside it (another azimuth)
        box(300, 10, 200, 316, 35, 208, 4),   // far behind, under the line over its top
        box(201, 10, 203, 203, 11, 205, 5),   // around the eye's own column
    };
    const std::vector<uint8_t> hidden = cull(200.5f, 15.0f, 204.5f, boxes);
    EXPECT_EQ(hidden, (std::vector<uint8_t>{1, 0, 0, 0, 1, 0}));
    // An eye above the wall's top sees over it.
    EXPECT_EQ(cull(200.5f, 40.0f, 204.5f, boxes)[0], 0);
    // A gap one column wide lets the box straight behind it show.
    for (int x = 210; x < 213; x++)
        map.solid_to(x, 204, 10);
    map.hand_over();
    EXPECT_EQ(cull(200.5f, 15.0f, 204.5f, boxes)[0], 0);
    horizon_reset();
    EXPECT_EQ(cull(200.5f, 15.0f, 204.5f, boxes)[4], 0) << "forgotten runs hide nothing";
}

TEST(Horizon, ARoofHidesTheSurfaceFromACave) {
    Columns map;
    // Everywhere solid up to 40, with a cave from 5 to 12 under the eye's neighbourhood.
    map.floor_all(40);
    for (int z = 90; z < 130; z++)
        for (int x = 90; x < 130; x++)
            map.at(x, z) = ChunkColumnRuns{5, 12, 40};
    map.hand_over();
    const std::vector<HorizonBox> boxes = {
        box(140, 38, 100, 156, 41, 116, 0),  // the surface beyond the cave, from below
        box(112, 5, 100, 118, 12, 106, 1),   // inside the cave itself
    };
    const std::vector<uint8_t> hidden = cull(100.5f, 8.0f, 103.5f, boxes);
    EXPECT_EQ(hidden, (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(cull(100.5f, -1.0f, 103.5f, boxes)[0], 0) << "an eye below the floor hides nothing";
}

TEST(Horizon, TheMapRepeatsAcrossItsEdges) {
    Columns map;
    map.floor_all(10);
    for (int z = 0; z < 40; z++)  // a wall along x = 508..510, just across the -x edge from x = 3
        for (int x = 508; x < 511; x++)
            map.solid_to(x, z, 40);
    map.hand_over();
    // Seen from x = 3, the wall stands at x = -4..-2 and hides the repeated copy further out.
    const std::vector<HorizonBox> boxes = {box(-40, 10, 12, -24, 30, 28, 0), box(472, 10, 12, 488, 30, 28, 1)};
    const std::vector<uint8_t> hidden = cull(3.5f, 15.0f, 20.5f, boxes);
    EXPECT_EQ(hidden, (std::vector<uint8_t>{1, 0}));  // the copy at 472 lies 470 blocks away, seen from the other side
}

// The four side planes of a perspective view from eye along dir (70 degrees high, 16:9), as
// the world pass extracts them.
std::vector<float> side_planes(glm::vec3 eye, glm::vec3 dir) {
    const glm::mat4 clip = glm::perspective(1.2217f, 16.0f / 9.0f, 0.1f, 192.0f) *
                           glm::lookAt(eye, eye + dir, std::fabs(dir.y) > 0.99f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0));
    std::vector<float> planes;
    for (int i = 0; i < 2; i++)
        for (const float sign : {1.0f, -1.0f})
            for (int k = 0; k < 4; k++)
                planes.push_back(clip[k][3] + sign * clip[k][i]);
    return planes;
}

bool inside(const std::vector<float>& planes, glm::vec3 d) {
    for (size_t i = 0; i < planes.size(); i += 4)
        if (planes[i] * d.x + planes[i + 1] * d.y + planes[i + 2] * d.z < 0.0f)
            return false;
    return true;
}

// Looking down from above the ground: a box far out under the ground is hidden only once the
// view's sides say that the flat rays, which would reach it over the ground, show nothing.
TEST(Horizon, OnlyTheRaysInsideTheViewNeedBeBlocked) {
    Columns map;
    map.floor_all(12);
    map.hand_over();
    const std::vector<HorizonBox> boxes = {box(200, 0, 160, 216, 11, 176, 0)};  // 16 to 32 out along -z
    const glm::vec3               eye(205.5f, 15.5f, 192.5f);
    EXPECT_EQ(cull(eye.x, eye.y, eye.z, boxes)[0], 0);
    std::vector<uint8_t>     hidden(1, 0);
    const std::vector<float> down = side_planes(eye, glm::vec3(0.0f, -1.0f, 0.0f));
    horizon_cull(eye.x, eye.y, eye.z, 144.0f, boxes, &hidden, down.data(), 4);
    EXPECT_EQ(hidden[0], 1);
    // Looking towards it, the flat rays are in view again.
    const std::vector<float> along = side_planes(eye, glm::normalize(glm::vec3(0.0f, -0.2f, -1.0f)));
    hidden[0] = 0;
    horizon_cull(eye.x, eye.y, eye.z, 144.0f, boxes, &hidden, along.data(), 4);
    EXPECT_EQ(hidden[0], 0);
}

// Random hills with caves; whatever the horizon hides, no sampled ray into it gets through,
// of all rays or, for a view, of those inside the view.
TEST(Horizon, NothingHiddenIsReachedByARayThroughAir) {
    std::mt19937 rng(7);
    Columns      map;
    for (int z = 0; z < SIDE; z++)
        for (int x = 0; x < SIDE; x++) {
            const float h = 20.0f + 12.0f * std::sin(x * 0.05f) * std::cos(z * 0.07f) + 6.0f * std::sin((x + z) * 0.21f);
            const int   top = std::clamp((int)h, 1, 63);
            const bool  cave = std::sin(x * 0.11f) * std::sin(z * 0.13f) > 0.6f && top > 12;
            map.at(x, z) = cave ? ChunkColumnRuns{(uint8_t)(top - 10), (uint8_t)(top - 4), (uint8_t)top}
                                : ChunkColumnRuns{(uint8_t)top, 0, (uint8_t)top};
        }
    map.hand_over();
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int hidden_boxes = 0, boxes_tested = 0;
    for (int view = 0; view < 40; view++) {
        float ex, ey, ez;
        do {
            ex = 40.0f + 400.0f * unit(rng), ez = 40.0f + 400.0f * unit(rng);
            ey = (float)map.at((int)ex, (int)ez).top_hi + 0.5f + 6.0f * unit(rng);
        } while (map.solid(ex, ey, ez));
        std::vector<HorizonBox> boxes;
        for (int i = 0; i < 60; i++) {
            const float x = ex - 100.0f + 200.0f * unit(rng), z = ez - 100.0f + 200.0f * unit(rng);
            const float y = 40.0f * unit(rng), w = 1.0f + 15.0f * unit(rng), h = 1.0f + 15.0f * unit(rng);
            boxes.push_back(box(x, y, z, x + w, y + h, z + w, i));
        }
        // Every other view looks somewhere with the view's sides given.
        std::vector<float> planes;
        if (view % 2)
            planes = side_planes(glm::vec3(ex, ey, ez), glm::normalize(glm::vec3(unit(rng) - 0.5f, unit(rng) - 0.7f,
                                                                                  unit(rng) - 0.5f)));
        std::vector<uint8_t> hidden(boxes.size(), 0);
        horizon_cull(ex, ey, ez, 144.0f, boxes, &hidden, planes.empty() ? nullptr : planes.data(), (int)planes.size() / 4);
        for (const HorizonBox& b : boxes) {
            boxes_tested++;
            if (!hidden[b.id])
                continue;
            hidden_boxes++;
            for (int s = 0; s < 300; s++) {
                const float px = b.lo[0] + (b.hi[0] - b.lo[0]) * unit(rng), py = b.lo[1] + (b.hi[1] - b.lo[1]) * unit(rng);
                const float pz = b.lo[2] + (b.hi[2] - b.lo[2]) * unit(rng);
                const float len = std::hypot(px - ex, py - ey, pz - ez);
                if (!planes.empty() && !inside(planes, glm::vec3(px - ex, py - ey, pz - ez)))
                    continue;  // outside the view: shows nothing
                bool        blocked = false;
                for (float t = 0.0f; t < len && !blocked; t += 0.02f) {
                    const float k = t / len;
                    blocked = map.solid(ex + (px - ex) * k, ey + (py - ey) * k, ez + (pz - ez) * k);
                }
                ASSERT_TRUE(blocked) << "view " << view << ", box " << b.id << ": a ray reaches (" << px << ", " << py
                                     << ", " << pz << ") from (" << ex << ", " << ey << ", " << ez << ")";
            }
        }
    }
    // And the terrain does hide a fair share, so the check has something to check.
    EXPECT_GT(hidden_boxes, boxes_tested / 5) << hidden_boxes << " of " << boxes_tested;
}

}  // namespace
