// map: see map.h.
#include "world/map.h"

#include "mesh/chunk.h"
#include "base/log.h"
#include "game/particle.h"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

// The objects the floating worker touches are never destroyed: the worker runs until the
// process ends and may still use them while the exit handlers run. Containers that own
// nodes stay reachable that way too.
VoxelMap           map_current;
std::shared_mutex& map_lock = *new std::shared_mutex();

// ===========================================================================
// [SECTION] The map and its queries
// ===========================================================================
void map_init() {
    std::unique_lock<std::shared_mutex> lock(map_lock);
    voxel_map_destroy(&map_current);
    voxel_map_create(&map_current, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, nullptr, 0);
}

bool map_is_solid(int32_t x, int32_t y, int32_t z) {
    const MapCell c = map_cell_from_game(x, y, z);
    std::shared_lock<std::shared_mutex> lock(map_lock);
    return voxel_map_is_solid(&map_current, c.x, c.y, c.z);
}

uint32_t map_color(int32_t x, int32_t y, int32_t z) {
    const MapCell c = map_cell_from_game(x, y, z);
    uint32_t      color;
    {
        std::shared_lock<std::shared_mutex> lock(map_lock);
        color = voxel_map_color(&map_current, c.x, c.y, c.z);
    }
    return map_color_to_game(color);
}

bool map_load(const uint8_t* data, size_t length) {
    bool ok;
    {
        std::unique_lock<std::shared_mutex> lock(map_lock);
        ok = voxel_map_reload(&map_current, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, data, length);
    }
    if (!ok)
        log_warn("map data is short or malformed (%zu bytes); keeping what was decoded", length);
    return ok;
}

size_t map_save(const char* path) {
    std::shared_lock<std::shared_mutex> lock(map_lock);
    return voxel_map_write_file(&map_current, path);
}

// ===========================================================================
// [SECTION] Block changes
// ===========================================================================
static const int32_t MAP_LAST_X = MAP_SIZE_X - 1;  // 511, also the last game z
static const int32_t MAP_TOP = MAP_SIZE_Z - 1;     // 63, the highest game y

static bool game_cell_in_map(int32_t x, int32_t y, int32_t z) {
    return x >= 0 && x <= MAP_LAST_X && z >= 0 && z <= MAP_LAST_X && y >= 0 && y <= MAP_TOP;
}

void map_set(int32_t x, int32_t y, int32_t z, uint32_t color) {
    const MapCell c = map_cell_from_game(x, y, z);
    {
        std::unique_lock<std::shared_mutex> lock(map_lock);
        if (color == MAP_REMOVE)
            voxel_map_set_air(&map_current, c.x, c.y, c.z);
        else
            voxel_map_set(&map_current, c.x, c.y, c.z, map_color_from_game(color));
    }
    chunk_block_update(c.x, c.y, c.z);
}

static void queue_if_solid(int32_t x, int32_t y, int32_t z) {
    if (map_is_solid(x, y, z))
        channel_put(floating_check_queue, FloatingCell{x, y, z});
}

void map_queue_neighbours(int32_t x, int32_t y, int32_t z) {
    if (x + 1 <= MAP_LAST_X)
        queue_if_solid(x + 1, y, z);
    if (x > 0)
        queue_if_solid(x - 1, y, z);
    if (z + 1 <= MAP_LAST_X)
        queue_if_solid(x, y, z + 1);
    if (z > 0)
        queue_if_solid(x, y, z - 1);
    if (y > 2)
        queue_if_solid(x, y - 1, z);
    if (y + 1 <= MAP_TOP)
        queue_if_solid(x, y + 1, z);
}

int block_line_cells(const int32_t a[3], const int32_t b[3], int32_t (*out)[3]) {
    static const int32_t LIMIT[3] = {MAP_LAST_X, MAP_LAST_X, MAP_TOP};
    int32_t              d[3], sign[3], inc[3], acc[3], cur[3] = {a[0], a[1], a[2]};
    for (int i = 0; i < 3; i++) {
        d[i] = b[i] - a[i];
        sign[i] = d[i] < 0 ? -1 : 1;
    }
    // Widened so that a far-off end point (from the network) cannot overflow the steps.
    const int64_t ax = std::abs((int64_t)d[0]), ay = std::abs((int64_t)d[1]), az = std::abs((int64_t)d[2]);
    const int     dom = (ax >= ay && ax >= az) ? 0 : (ay >= az ? 1 : 2);
    for (int i = 0; i < 3; i++) {
        if (i == dom) {
            inc[i] = 1024;
            acc[i] = 512;
        } else if (d[i] != 0) {
            inc[i] = (int32_t)std::abs((int64_t)d[dom] * 1024 / d[i]);
            acc[i] = inc[i] >> 1;
        } else {
            inc[i] = 0x1FFFFF;
            acc[i] = 0xFFFFF;
        }
        if (sign[i] > 0)
            acc[i] = inc[i] - acc[i];
    }
    int count = 0;
    for (;;) {
        if (out)
            for (int i = 0; i < 3; i++)
                out[count][i] = cur[i];
        count++;
        if (count == BLOCK_LINE_MAX)
            return count;
        if (cur[0] == b[0] && cur[1] == b[1] && cur[2] == b[2])
            return count;
        const int32_t m = std::min(acc[0], acc[1]);
        const int     axis = acc[2] <= m ? 2 : (acc[0] < acc[1] ? 0 : 1);
        cur[axis] += sign[axis];
        acc[axis] += inc[axis];
        if (cur[axis] < 0 || cur[axis] > LIMIT[axis])
            return count;
    }
}

static void block_centre(float out[3], int32_t x, int32_t y, int32_t z) {
    out[0] = (float)x + 0.5f;
    out[1] = (float)y + 0.5f;
    out[2] = (float)z + 0.5f;
}

// Removes game cell (x, y, z) if it is inside the map, then queues its neighbours.
static void destroy_and_queue(int32_t x, int32_t y, int32_t z, bool in_range) {
    if (in_range)
        map_set(x, y, z, MAP_REMOVE);
    map_queue_neighbours(x, y, z);
}

static void set_debris(BlockEffects* fx, int32_t x, int32_t y, int32_t z, uint32_t color) {
    fx->debris = true;
    fx->debris_color = color;
    block_centre(fx->debris_at, x, y, z);
}

// A grenade clears a 3 x 3 x 3 block around the cell, bottom layer first, and sends every
// solid neighbour of a removed cell to the floating check.
static void grenade_blast(int32_t x, int32_t gy, int32_t y) {
    for (int32_t h = gy - 1; h <= gy + 1; h++)
        for (int32_t cx = x - 1; cx <= x + 1; cx++)
            for (int32_t cz = y - 1; cz <= y + 1; cz++) {
                if (h <= 1 || h > MAP_TOP || cx < 0 || cx > MAP_LAST_X || cz < 0 || cz > MAP_LAST_X)
                    continue;
                map_set(cx, h, cz, MAP_REMOVE);
                const int32_t n[6][3] = {{cx + 1, h, cz}, {cx - 1, h, cz}, {cx, h, cz + 1},
                                         {cx, h, cz - 1}, {cx, h - 1, cz}, {cx, h + 1, cz}};
                for (int i = 0; i < 6; i++) {
                    if (!game_cell_in_map(n[i][0], n[i][1], n[i][2]) || (i == 4 && n[i][1] <= 1))
                        continue;
                    queue_if_solid(n[i][0], n[i][1], n[i][2]);
                }
            }
}

BlockEffects map_block_action(int action, int32_t x, int32_t y, int32_t z, uint32_t build_color) {
    BlockEffects  fx;
    const int32_t gx = x, gy = MAP_TOP - z, gz = y;  // the block, in game coordinates
    const bool    xy_in = x >= 0 && x <= MAP_LAST_X && y >= 0 && y <= MAP_LAST_X;
    auto          in_range = [&](int32_t height) { return xy_in && height >= 0 && height <= MAP_TOP; };
    switch (action) {
    case 0: {
        const bool was_solid = map_is_solid(gx, gy, gz);
        if (in_range(gy))
            map_set(gx, gy, gz, build_color);
        if (!was_solid) {
            fx.build_sound = true;
            block_centre(fx.build_sound_at, gx, gy, gz);
        }
        break;
    }
    case 1: {
        if (z > MAP_TOP - 1)  // the bottom layer stays
            break;
        const uint32_t color = map_color(gx, gy, gz);
        destroy_and_queue(gx, gy, gz, in_range(gy));
        set_debris(&fx, gx, gy, gz, color);
        break;
    }
    case 2: {
        if (gy - 1 > 1)
            destroy_and_queue(gx, gy - 1, gz, in_range(gy - 1));
        if (gy > 1) {
            const uint32_t color = map_color(gx, gy, gz);
            destroy_and_queue(gx, gy, gz, in_range(gy));
            set_debris(&fx, gx, gy, gz, color);
        }
        if (gy + 1 > 1)
            destroy_and_queue(gx, gy + 1, gz, in_range(gy + 1) && gy + 1 < MAP_SIZE_Z);
        break;
    }
    case 3:
        grenade_blast(gx, gy, gz);
        break;
    default:
        break;
    }
    return fx;
}

BlockEffects map_block_line(const int32_t start[3], const int32_t end[3], uint32_t build_color) {
    auto map_cell_in_range = [](const int32_t c[3]) {
        return c[0] >= 0 && c[0] <= MAP_LAST_X && c[1] >= 0 && c[1] <= MAP_LAST_X && c[2] >= 0 && c[2] <= MAP_TOP;
    };
    if (start[0] == end[0] && start[1] == end[1] && start[2] == end[2]) {
        if (map_cell_in_range(start))
            map_set(start[0], MAP_TOP - start[2], start[1], build_color);
    } else {
        int32_t cells[BLOCK_LINE_MAX][3];
        int     n = block_line_cells(start, end, cells);
        for (int i = n - 1; i >= 0; i--) {
            const int32_t* c = cells[i];
            bool           solid;
            {
                std::shared_lock<std::shared_mutex> lock(map_lock);
                solid = voxel_map_is_solid(&map_current, c[0], c[1], c[2]);
            }
            if (!solid && map_cell_in_range(c))
                map_set(c[0], MAP_TOP - c[2], c[1], build_color);
        }
    }
    BlockEffects fx;
    fx.build_sound = true;
    fx.build_sound_at[0] = (float)(start[0] + end[0]) / 2.0f + 0.5f;
    fx.build_sound_at[1] = (float)(126 - start[2] - end[2]) / 2.0f + 0.5f;
    fx.build_sound_at[2] = (float)(start[1] + end[1]) / 2.0f + 0.5f;
    return fx;
}

// ===========================================================================
// [SECTION] Floating structures
// ===========================================================================
// Never destroyed (see map_lock); destroying a condition variable that has a waiter would
// also block the exit handlers.
Channel<FloatingCell>&    floating_check_queue = *new Channel<FloatingCell>();
Channel<FallingGroup>&    falling_queue = *new Channel<FallingGroup>();
EntityList<FallingGroup>& falling_groups = *new EntityList<FallingGroup>();
void (*falling_mesh_destroy)(MeshBuffer* buffer) = nullptr;

static const uint32_t SEARCH_CAPACITY = 256;

static void cell_set_create(HashTable<uint32_t, uint32_t>* set) {
    hashtable_create(*set, SEARCH_CAPACITY);
    set->hash = hash_int;
    set->equal = int_key_equal;
}

bool floating_search(int32_t x, int32_t y, int32_t z, HashTable<uint32_t, uint32_t>* visited) {
    cell_set_create(visited);
    // Cells outside the map have no group to cut out.
    if (!game_cell_in_map(x, y, z) || y < 2 || !map_is_solid(x, y, z))
        return false;
    MinHeap open;
    heap_create(open, SEARCH_CAPACITY);
    const uint32_t start = map_pack_cell(x, y, z);
    heap_push(open, start);
    hashtable_insert(*visited, start, map_color(x, y, z));
    while (!heap_empty(open)) {
        const uint32_t c = heap_pop(open);
        const int32_t  cx = map_packed_x(c), cy = map_packed_y(c), cz = map_packed_z(c);
        if (cy <= 1)
            return false;  // grounded
        const int32_t n[6][3] = {{cx + 1, cy, cz}, {cx - 1, cy, cz}, {cx, cy + 1, cz},
                                 {cx, cy - 1, cz}, {cx, cy, cz + 1}, {cx, cy, cz - 1}};
        for (const auto& p : n) {
            if (!game_cell_in_map(p[0], p[1], p[2]))
                continue;
            const uint32_t key = map_pack_cell(p[0], p[1], p[2]);
            if (hashtable_lookup(*visited, key) || !map_is_solid(p[0], p[1], p[2]))
                continue;
            heap_push(open, key);
            hashtable_insert(*visited, key, map_color(p[0], p[1], p[2]));
        }
    }
    return true;
}

static bool group_has(HashTable<uint32_t, uint32_t>& set, int32_t x, int32_t y, int32_t z) {
    return game_cell_in_map(x, y, z) && hashtable_lookup(set, map_pack_cell(x, y, z));
}

// Faces between a block and a cell outside the group, shaded per direction.
static void group_build_mesh(FallingGroup* g) {
    struct FaceRule {
        int   face;
        int   dx, dy, dz;
        float shade;
    };
    static const FaceRule FACES[6] = {
        {FACE_NEG_Y, 0, -1, 0, 0.5f}, {FACE_POS_Y, 0, 1, 0, 1.0f}, {FACE_NEG_Z, 0, 0, -1, 0.7f},
        {FACE_POS_Z, 0, 0, 1, 0.6f},  {FACE_NEG_X, -1, 0, 0, 0.9f}, {FACE_POS_X, 1, 0, 0, 0.8f},
    };
    tesselator_create(&g->mesh, VERTEX_FLOAT, 0);
    hashtable_for_each(*g->blocks, [&](const uint32_t& cell, const uint32_t& color) {
        const int32_t x = map_packed_x(cell), y = map_packed_y(cell), z = map_packed_z(cell);
        for (const FaceRule& f : FACES) {
            if (group_has(*g->blocks, x + f.dx, y + f.dy, z + f.dz))
                continue;
            const uint32_t r = (uint32_t)((float)(color & 0xFF) * f.shade);
            const uint32_t gr = (uint32_t)((float)((color >> 8) & 0xFF) * f.shade);
            const uint32_t b = (uint32_t)((float)((color >> 16) & 0xFF) * f.shade);
            tesselator_set_color(&g->mesh, rgba(r, gr, b, 0xCC));
            tesselator_add_face_float(&g->mesh, f.face, (float)x - g->origin[0], (float)y - g->origin[1],
                                      (float)z - g->origin[2], 1.0f);
        }
    });
}

bool floating_check(int32_t x, int32_t y, int32_t z) {
    HashTable<uint32_t, uint32_t>* blocks = new HashTable<uint32_t, uint32_t>();
    if (!floating_search(x, y, z, blocks)) {
        delete blocks;
        return false;
    }
    FallingGroup g;
    g.blocks = blocks;
    int64_t sum[3] = {0, 0, 0};
    hashtable_for_each(*g.blocks, [&](const uint32_t& cell, const uint32_t&) {
        const int32_t cx = map_packed_x(cell), cy = map_packed_y(cell), cz = map_packed_z(cell);
        map_set(cx, cy, cz, MAP_REMOVE);
        sum[0] += cx;
        sum[1] += cy;
        sum[2] += cz;
    });
    g.block_count = g.blocks->count;
    for (int i = 0; i < 3; i++) {
        g.origin[i] = (float)((double)sum[i] / g.block_count) + 0.5f;
        g.position[i] = g.origin[i];
    }
    g.spin = (uint32_t)rand() & 3;
    group_build_mesh(&g);
    channel_put(falling_queue, g);
    return true;
}

void floating_worker_main() {
    for (;;) {
        FloatingCell c;
        channel_await(floating_check_queue, &c);
        floating_check(c.x, c.y, c.z);
    }
}

void map_falling_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        channel_create(floating_check_queue, 16);
        channel_create(falling_queue, 16);
        entitylist_create(falling_groups, 32);
        hashtable_create(block_damage, 16);
        block_damage.hash = hash_int;
        block_damage.equal = int_key_equal;
        std::thread(floating_worker_main).detach();
    });
}

// ===========================================================================
// [SECTION] Falling groups
// ===========================================================================
static float random_unit() { return (float)(rand() & 0x7FFF) / 32767.0f; }

static glm::vec3 random_direction() {
    glm::vec3 d(random_unit() * 2.0f - 1.0f, random_unit() * 2.0f - 1.0f, random_unit() * 2.0f - 1.0f);
    float     len = glm::length(d);
    return len > 0.0f ? d / len : glm::vec3(0.0f, 1.0f, 0.0f);
}

static glm::mat4 group_matrix(const FallingGroup& g) {
    glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(g.position[0], g.position[1], g.position[2]));
    m = glm::rotate(m, glm::radians(g.rotation[0]), glm::vec3(1.0f, 0.0f, 0.0f));
    return glm::rotate(m, glm::radians(g.rotation[1]), glm::vec3(0.0f, 1.0f, 0.0f));
}

static glm::vec3 transform_point(const glm::mat4& m, float x, float y, float z) {
    glm::vec4 p = m * glm::vec4(x, y, z, 1.0f);
    return glm::vec3(p) / p.w;
}

static bool group_collides(FallingGroup& g, const glm::mat4& m, float step) {
    bool hit = false;
    hashtable_for_each(*g.blocks, [&](const uint32_t& cell, const uint32_t&) {
        if (hit)
            return;
        glm::vec3 p = transform_point(m, (float)map_packed_x(cell) + step * g.velocity[0] * 32.0f - g.origin[0] + 0.5f,
                                      (float)map_packed_y(cell) + step * g.velocity[1] * 32.0f - g.origin[1] + 0.5f,
                                      (float)map_packed_z(cell) + step * g.velocity[2] * 32.0f - g.origin[2] + 0.5f);
        hit = map_is_solid((int32_t)p.x, (int32_t)p.y, (int32_t)p.z);
    });
    return hit;
}

static void group_break(FallingGroup& g, const glm::mat4& m, float now) {
    hashtable_for_each(*g.blocks, [&](const uint32_t& cell, const uint32_t& color) {
        glm::vec3 centre = transform_point(m, (float)map_packed_x(cell) - g.origin[0] + 0.5f,
                                           (float)map_packed_y(cell) - g.origin[1] + 0.5f,
                                           (float)map_packed_z(cell) - g.origin[2] + 0.5f);
        for (int i = 0; i < 2; i++) {
            Particle  p;
            glm::vec3 v = random_direction() * 2.5f;
            for (int k = 0; k < 3; k++) {
                p.position[k] = centre[k];
                p.velocity[k] = v[k];
            }
            p.kind = PARTICLE_CUBE;
            p.size = 0.25f + 0.15f * random_unit();
            p.colour = color;
            p.created = now;
            particle_add(p);
        }
    });
    delete g.blocks;
    g.blocks = nullptr;
    if (g.mesh_buffer && falling_mesh_destroy)
        falling_mesh_destroy(g.mesh_buffer);
    g.mesh_buffer = nullptr;
    tesselator_free(&g.mesh);
}

void falling_groups_update(float step, float now) {
    for (uint32_t n = channel_size(falling_queue); n > 0; n--) {
        FallingGroup g;
        if (!channel_try_take(falling_queue, &g))
            break;
        // The debris sound ("wav/debris.wav") plays here, at g.position.
        entitylist_add(falling_groups, g);
    }
    entitylist_update(falling_groups, [&](FallingGroup& g) {
        g.velocity[1] -= step;
        const glm::mat4 m = group_matrix(g);
        if (!group_collides(g, m, step)) {
            for (int i = 0; i < 3; i++)
                g.position[i] += step * g.velocity[i] * 32.0f;
        } else {
            g.spin = (g.spin + 1) & 3;
            g.velocity[0] *= 0.85f;
            g.velocity[1] *= -0.85f;
            g.velocity[2] *= 0.85f;
            // The bounce sound ("wav/bounce.wav") plays here, at g.position.
            if (fabsf(g.velocity[1]) < 0.1f) {
                group_break(g, m, now);
                return true;
            }
        }
        g.rotation[0] += ((g.spin & 1) ? step : -step) * 75.0f;
        g.rotation[1] += ((g.spin & 2) ? step : -step) * 75.0f;
        return false;
    });
}

// ===========================================================================
// [SECTION] Block damage
// ===========================================================================
HashTable<uint32_t, BlockDamage>& block_damage = *new HashTable<uint32_t, BlockDamage>();

BlockDamage* block_damage_hit(int32_t x, int32_t y, int32_t z, float now) {
    const uint32_t key = map_pack_cell(x, y, z);
    BlockDamage*   mark = hashtable_lookup(block_damage, key);
    if (!mark) {
        BlockDamage fresh;
        fresh.damage = 50;
        fresh.last_hit = now;
        hashtable_insert(block_damage, key, fresh);
        return hashtable_lookup(block_damage, key);
    }
    mark->damage = std::min(100, mark->damage + 50);
    mark->last_hit = now;
    return mark;
}

bool block_damage_request_destroy(BlockDamage* mark, float now) {
    if (!mark || mark->damage < 100 || now - mark->last_destroy_request <= 5.0f)
        return false;
    mark->last_destroy_request = now;
    return true;
}

void block_damage_expire(float now) {
    std::vector<uint32_t> gone;
    hashtable_for_each(block_damage, [&](const uint32_t& cell, const BlockDamage& mark) {
        if (now - mark.last_hit > 10.0f || !map_is_solid(map_packed_x(cell), map_packed_y(cell), map_packed_z(cell)))
            gone.push_back(cell);
    });
    for (uint32_t cell : gone)
        hashtable_remove(block_damage, cell);
}
