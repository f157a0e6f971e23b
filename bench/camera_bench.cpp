// Per-step costs of the camera: the third-person probe (up to 200 box tests against the
// map), the spectator step, the frustum test the frame driver runs per player, and the box
// collision query the physics shares.
#include "game/camera.h"
#include "game/camera_motion.h"
#include "game/game_state.h"
#include "game/session.h"
#include "base/input.h"
#include "world/map.h"
#include "base/bindings.h"

#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>

#include <cstring>
#include <mutex>

namespace {

void setup_map() {
    static bool done = false;
    if (done)
        return;
    map_init();
    // A wall behind the followed player so that the rear probe runs its whole length once.
    for (int y = 0; y < 30; y++)
        for (int z = 0; z < 250; z++) {
            MapCell c = map_cell_from_game(100, y, z);
            std::unique_lock<std::shared_mutex> lock(map_lock);
            voxel_map_set(&map_current, c.x, c.y, c.z, 0x808080);
        }
    done = true;
}

void follow_player_5(float x) {
    session_reset(SESSION_PROCESS);
    local_player_id = 3;
    players[3].connected = 1;
    players[5].connected = 1;
    players[5].alive = 1;
    players[5].position = {x, 10.0f, 100.5f};
    camera.mode = CAMERA_THIRD_PERSON;
    camera.follow_id = 5;
    camera_set_angles(1.5707964f, 1.5707964f);
}

void BM_ThirdPersonOpen(benchmark::State& state) {
    setup_map();
    follow_player_5(300.5f);
    const GameCommand nobody;
    for (auto _ : state)
        camera_update(1.0f / 60.0f, &nobody);
}
BENCHMARK(BM_ThirdPersonOpen);

void BM_ThirdPersonAgainstWall(benchmark::State& state) {
    setup_map();
    follow_player_5(101.3f);
    const GameCommand nobody;
    for (auto _ : state)
        camera_update(1.0f / 60.0f, &nobody);
}
BENCHMARK(BM_ThirdPersonAgainstWall);

void BM_SpectatorStep(benchmark::State& state) {
    setup_map();
    camera_reset();
    GameCommand forward;
    forward.keys = INPUT_FORWARD;
    for (auto _ : state) {
        camera_set_position(300.5f, 30.0f, 300.5f);
        camera_update(1.0f / 60.0f, &forward);
    }
}
BENCHMARK(BM_SpectatorStep);

void BM_BoxVisible(benchmark::State& state) {
    camera_reset();
    glm::mat4 view;
    camera_apply(&view);
    camera_set_frustum(glm::perspective(1.2f, 4.0f / 3.0f, 0.1f, 192.0f) * view);
    float x = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(camera_box_visible(200.0f + x, 30.0f, 300.0f, 1.0f, 2.0f));
        x = x > 100.0f ? 0.0f : x + 0.37f;
    }
}
BENCHMARK(BM_BoxVisible);

void BM_BoxCollides(benchmark::State& state) {
    setup_map();
    for (auto _ : state)
        benchmark::DoNotOptimize(map_box_collides(99.6f, 9.6f, 100.1f, 100.4f, 10.4f, 100.9f));
}
BENCHMARK(BM_BoxCollides);

}  // namespace
