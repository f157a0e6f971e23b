// map: see map.h.
#include "world/map.h"

#include "base/coords.h"  // coords_float_to_int
#include "base/log.h"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <atomic>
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
// Whether map_current is the empty map still (guarded by map_lock): a reset then has
// nothing to do.
static bool map_is_empty = false;

// Set once by the chunk system at start-up, read by every thread that changes blocks.
static std::atomic<MapChangeSink> map_change_sink{nullptr};

// The release store pairs with the acquire load in map_set, so whatever was set up before the sink
// was registered is visible to the thread that calls it.
void map_set_change_sink(MapChangeSink sink) { map_change_sink.store(sink, std::memory_order_release); }

// ===========================================================================
// [SECTION] The map and its queries
// ===========================================================================
void map_init() {
    std::unique_lock<std::shared_mutex> lock(map_lock);
    voxel_map_destroy(&map_current);
    voxel_map_create(&map_current, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, nullptr, 0);
    map_is_empty = true;
}

void map_reset() {
    // A copy of the empty map, made at the first reset (the program itself never resets):
    // a reset for every fuzz input and test fixture costs a few memory copies, no fill.
    static VoxelMap empty;
    if (!empty.solid)
        voxel_map_create(&empty, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, nullptr, 0);
    std::unique_lock<std::shared_mutex> lock(map_lock);
    if (!map_is_empty)
        voxel_map_copy(&map_current, &empty);
    map_is_empty = true;
}

bool map_is_solid(int32_t x, int32_t y, int32_t z) {
    const MapCell c = map_cell_from_game(x, y, z);
    std::shared_lock<std::shared_mutex> lock(map_lock);
    return voxel_map_is_solid(&map_current, c.x, c.y, c.z);
}

bool map_is_solid_at(float x, float y, float z) {
    return map_is_solid(coords_float_to_int(x), coords_float_to_int(y), coords_float_to_int(z));
}

// Only the read needs the lock; the conversion to the game's colour format works on the local copy
// after it is released.
uint32_t map_color(int32_t x, int32_t y, int32_t z) {
    const MapCell c = map_cell_from_game(x, y, z);
    uint32_t      color;
    {
        std::shared_lock<std::shared_mutex> lock(map_lock);
        color = voxel_map_color(&map_current, c.x, c.y, c.z);
    }
    return map_color_to_game(color);
}

bool map_box_collides(float min_x, float min_y, float min_z, float max_x, float max_y, float max_z) {
    // The box may hold any number a server sent: the checked conversion keeps the cell
    // bounds defined, and NaN bounds fail every comparison below.
    const auto lower = [](float v, int size) { return std::clamp(coords_float_to_int(floorf(v)) - 1, 0, size); };
    // The range is one cell wider on each side because touching counts as a collision. A box from
    // x 5.0 to 6.0 visits cells 4 to 6, and cell 4 passes since 4 + 1 >= 5.0. Clamping to the map
    // means cells outside it are never tested.
    const auto upper = [](float v, int size) { return std::clamp(coords_float_to_int(ceilf(v)) + 1, 0, size); };
    const int  x0 = lower(min_x, MAP_SIZE_X), x1 = upper(max_x, MAP_SIZE_X);
    // Game y is the height and game z the second horizontal axis, so the y bounds use MAP_SIZE_Z
    // and the z bounds MAP_SIZE_Y.
    const int  y0 = lower(min_y, MAP_SIZE_Z), y1 = upper(max_y, MAP_SIZE_Z);
    const int  z0 = lower(min_z, MAP_SIZE_Y), z1 = upper(max_z, MAP_SIZE_Y);
    for (int x = x0; x < x1; x++)
        for (int y = y0; y < y1; y++)
            for (int z = z0; z < z1; z++)
                if ((float)(x + 1) >= min_x && (float)x <= max_x && (float)(y + 1) >= min_y && (float)y <= max_y &&
                    (float)(z + 1) >= min_z && (float)z <= max_z && map_is_solid(x, y, z))
                    return true;
    return false;
}

bool map_load(const uint8_t* data, size_t length) {
    bool ok;
    {
        std::unique_lock<std::shared_mutex> lock(map_lock);
        ok = voxel_map_reload(&map_current, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, data, length);
        map_is_empty = false;
    }
    if (!ok)
        log_warn("map data is short or malformed (%zu bytes); keeping what was decoded", length);
    return ok;
}

size_t map_save(const char* path) {
    // A shared lock lets other threads go on reading while the file is written, but block changes
    // wait until it is done.
    std::shared_lock<std::shared_mutex> lock(map_lock);
    return voxel_map_write_file(&map_current, path);
}

// ===========================================================================
// [SECTION] Block changes
// ===========================================================================
static const int32_t MAP_LAST_X = MAP_SIZE_X - 1;  // 511, also the last game z
static const int32_t MAP_TOP = MAP_SIZE_Z - 1;     // 63, the highest game y

// Expects game coordinates, with y as the height: x and z run to 511, y to 63.
static bool game_cell_in_map(int32_t x, int32_t y, int32_t z) {
    return x >= 0 && x <= MAP_LAST_X && z >= 0 && z <= MAP_LAST_X && y >= 0 && y <= MAP_TOP;
}

// The store's side of map_set, at a map cell: the block actions of the packets, which
// name map cells, write the store there without a detour through game coordinates.
static void map_store_set(MapCell c, uint32_t color) {
    {
        std::unique_lock<std::shared_mutex> lock(map_lock);
        map_is_empty = false;
        if (color == MAP_REMOVE)
            voxel_map_set_air(&map_current, c.x, c.y, c.z);
        else
            voxel_map_set(&map_current, c.x, c.y, c.z, map_color_from_game(color));
    }
    if (const MapChangeSink sink = map_change_sink.load(std::memory_order_acquire))
        sink(c.x, c.y, c.z);
}

static bool map_store_is_solid(MapCell c) {
    std::shared_lock<std::shared_mutex> lock(map_lock);
    return voxel_map_is_solid(&map_current, c.x, c.y, c.z);
}

// Game-order colour of a map cell, 0 for air or outside the map.
static uint32_t map_store_color(MapCell c) {
    std::shared_lock<std::shared_mutex> lock(map_lock);
    return map_color_to_game(voxel_map_color(&map_current, c.x, c.y, c.z));
}

void map_set(int32_t x, int32_t y, int32_t z, uint32_t color) { map_store_set(map_cell_from_game(x, y, z), color); }

// The answer can be out of date by the time the worker takes the cell, which is why
// floating_search tests it again.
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
    // The cell below is queued only from height 2 up, since heights 0 and 1 count as ground and
    // cannot float. At y = 3 the cell at 2 is queued; at y = 2 nothing below is.
    if (y > 2)
        queue_if_solid(x, y - 1, z);
    if (y + 1 <= MAP_TOP)
        queue_if_solid(x, y + 1, z);
}

// Walks from a to b in map coordinates, one axis per step, so consecutive cells share a face.
// Writes the cells to out, which needs room for BLOCK_LINE_MAX of them, or only counts them when
// out is null. From (0,0,0) to (4,2,0) it gives 7 cells: 4 steps in x, 2 in y and the start.
int block_line_cells(const int32_t a[3], const int32_t b[3], int32_t (*out)[3]) {
    static const int32_t LIMIT[3] = {MAP_LAST_X, MAP_LAST_X, MAP_TOP};
    int32_t              d[3], sign[3], inc[3], acc[3], cur[3] = {a[0], a[1], a[2]};
    for (int i = 0; i < 3; i++) {
        d[i] = b[i] - a[i];
        sign[i] = d[i] < 0 ? -1 : 1;
    }
    // Widened so that a far-off end point (from the network) cannot overflow the steps.
    const int64_t ax = std::abs((int64_t)d[0]), ay = std::abs((int64_t)d[1]), az = std::abs((int64_t)d[2]);
    // The longest axis sets the scale: one cell along it costs 1024, and a shorter axis costs
    // proportionally more.
    const int     dom = (ax >= ay && ax >= az) ? 0 : (ay >= az ? 1 : 2);
    for (int i = 0; i < 3; i++) {
        if (i == dom) {
            inc[i] = 1024;
            acc[i] = 512;
        } else if (d[i] != 0) {
            inc[i] = (int32_t)std::abs((int64_t)d[dom] * 1024 / d[i]);
            acc[i] = inc[i] >> 1;
        } else {
            // An axis without movement gets a first crossing of about a million. The longest line
            // inside the map reaches only about 511 * 1024 = 523264 on its main axis, so this axis
            // is not chosen.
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
        // Tested before the next write, so out never receives more than BLOCK_LINE_MAX cells,
        // however far away b is.
        if (count == BLOCK_LINE_MAX)
            return count;
        if (cur[0] == b[0] && cur[1] == b[1] && cur[2] == b[2])
            return count;
        const int32_t m = std::min(acc[0], acc[1]);
        // The axis with the nearest crossing moves. On a tie z goes before the others and y before
        // x, which decides the exact cells of a diagonal line.
        const int     axis = acc[2] <= m ? 2 : (acc[0] < acc[1] ? 0 : 1);
        cur[axis] += sign[axis];
        acc[axis] += inc[axis];
        // A step out of the map ends the line without reporting the outside cell. The start cell
        // is reported unchecked, so callers must test it themselves.
        if (cur[axis] < 0 || cur[axis] > LIMIT[axis])
            return count;
    }
}

static void block_centre(float out[3], int32_t x, int32_t y, int32_t z) {
    out[0] = (float)x + 0.5f;
    out[1] = (float)y + 0.5f;
    out[2] = (float)z + 0.5f;
}

// The cell of a block packet as the store has it (map coordinates) and as the game sees it,
// for what the action gives back (sounds, debris, the floating check): the packet's cell is
// turned into game coordinates once.
struct PacketCell {
    MapCell map;
    int32_t gx, gy, gz;
    bool    xy_in;  // the packet's x and y lie inside the map
    bool    in_range(int32_t height) const { return xy_in && height >= 0 && height <= MAP_TOP; }
    // The cell dy blocks above (game y + dy, map z - dy).
    MapCell above(int32_t dy) const { return {map.x, map.y, map.z - dy}; }
};

static PacketCell packet_cell(int32_t x, int32_t y, int32_t z) {
    return {{x, y, z}, x, MAP_TOP - z, y, x >= 0 && x <= MAP_LAST_X && y >= 0 && y <= MAP_LAST_X};
}

// Removes the cell dy above the packet's cell if it is inside the map, then queues the
// neighbours of that game cell for the floating check.
static void destroy_and_queue(const PacketCell& c, int32_t dy, bool in_range) {
    if (in_range)
        map_store_set(c.above(dy), MAP_REMOVE);
    map_queue_neighbours(c.gx, c.gy + dy, c.gz);
}

static void set_debris(BlockEffects* fx, int32_t x, int32_t y, int32_t z, uint32_t color) {
    fx->debris = true;
    fx->debris_color = color;
    block_centre(fx->debris_at, x, y, z);
}

// A grenade clears a 3 x 3 x 3 block around the cell, bottom layer first, and sends every
// solid neighbour of a removed cell to the floating check.
static void grenade_blast(const PacketCell& c) {
    for (int32_t dy = -1; dy <= 1; dy++)
        for (int32_t dx = -1; dx <= 1; dx++)
            for (int32_t dz = -1; dz <= 1; dz++) {
                const int32_t h = c.gy + dy, cx = c.gx + dx, cz = c.gz + dz;
                if (h <= 1 || h > MAP_TOP || cx < 0 || cx > MAP_LAST_X || cz < 0 || cz > MAP_LAST_X)
                    continue;
                map_store_set({cx, cz, c.map.z - dy}, MAP_REMOVE);
                const int32_t n[6][3] = {{cx + 1, h, cz}, {cx - 1, h, cz}, {cx, h, cz + 1},
                                         {cx, h, cz - 1}, {cx, h - 1, cz}, {cx, h + 1, cz}};
                for (int i = 0; i < 6; i++) {
                    if (!game_cell_in_map(n[i][0], n[i][1], n[i][2]) || (i == 4 && n[i][1] <= 1))
                        continue;
                    queue_if_solid(n[i][0], n[i][1], n[i][2]);
                }
            }
}

BlockEffects map_block_build(int32_t x, int32_t y, int32_t z, uint32_t build_color) {
    BlockEffects     fx;
    const PacketCell c = packet_cell(x, y, z);
    const bool       was_solid = map_store_is_solid(c.map);
    if (c.in_range(c.gy))
        map_store_set(c.map, build_color);
    if (!was_solid) {
        fx.build_sound = true;
        block_centre(fx.build_sound_at, c.gx, c.gy, c.gz);
    }
    return fx;
}

BlockEffects map_block_destroy(int32_t x, int32_t y, int32_t z) {
    BlockEffects fx;
    if (z > MAP_TOP - 1)  // the bottom layer stays
        return fx;
    const PacketCell c = packet_cell(x, y, z);
    const uint32_t   color = map_store_color(c.map);
    destroy_and_queue(c, 0, c.in_range(c.gy));
    set_debris(&fx, c.gx, c.gy, c.gz, color);
    return fx;
}

BlockEffects map_block_dig(int32_t x, int32_t y, int32_t z) {
    BlockEffects     fx;
    const PacketCell c = packet_cell(x, y, z);
    if (c.gy - 1 > 1)
        destroy_and_queue(c, -1, c.in_range(c.gy - 1));
    if (c.gy > 1) {
        const uint32_t color = map_store_color(c.map);
        destroy_and_queue(c, 0, c.in_range(c.gy));
        set_debris(&fx, c.gx, c.gy, c.gz, color);
    }
    if (c.gy + 1 > 1)
        destroy_and_queue(c, 1, c.in_range(c.gy + 1) && c.gy + 1 < MAP_SIZE_Z);
    return fx;
}

BlockEffects map_block_blast(int32_t x, int32_t y, int32_t z) {
    grenade_blast(packet_cell(x, y, z));
    return BlockEffects();
}

BlockEffects map_block_line(const int32_t start[3], const int32_t end[3], uint32_t build_color) {
    auto map_cell_in_range = [](const int32_t c[3]) {
        return c[0] >= 0 && c[0] <= MAP_LAST_X && c[1] >= 0 && c[1] <= MAP_LAST_X && c[2] >= 0 && c[2] <= MAP_TOP;
    };
    if (start[0] == end[0] && start[1] == end[1] && start[2] == end[2]) {
        if (map_cell_in_range(start))
            map_store_set({start[0], start[1], start[2]}, build_color);
    } else {
        int32_t cells[BLOCK_LINE_MAX][3];
        int     n = block_line_cells(start, end, cells);
        for (int i = n - 1; i >= 0; i--) {
            const MapCell c = {cells[i][0], cells[i][1], cells[i][2]};
            if (!map_store_is_solid(c) && map_cell_in_range(cells[i]))
                map_store_set(c, build_color);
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
    // The hash and compare functions must be set right after creation, before the first lookup or
    // insert.
    hashtable_create(*set, SEARCH_CAPACITY);
    set->hash = hash_int;
    set->equal = int_key_equal;
}

// Flood-fills the solid cells joined by faces to the start. True means the fill ran out without
// meeting ground, and visited then holds the whole group with its colours. False means it is
// grounded or there is no group, and visited may hold part of one. The table is created on every
// path and belongs to the caller.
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
        // Reaching height 0 or 1 proves support for the whole group, so the rest need not be
        // visited. The order in which cells are popped affects only how soon this happens, not the
        // answer.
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
            // Marked when pushed and not when popped, so a cell reached from several sides enters
            // the heap once.
            hashtable_insert(*visited, key, map_color(p[0], p[1], p[2]));
        }
    }
    return true;
}

// Cuts a floating group out of the map and hands it over through falling_queue. The block set is
// freed here if the group is supported; otherwise the group record owns it until group_free.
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
        // Each cell goes through map_set, so the change sink hears of every removed block. The
        // colours live on in the group's set.
        map_set(cx, cy, cz, MAP_REMOVE);
        sum[0] += cx;
        sum[1] += cy;
        sum[2] += cz;
    });
    g.block_count = g.blocks->count;
    for (int i = 0; i < 3; i++) {
        // The group holds at least the start cell, so the division is by 1 or more. The added half
        // moves from cell corners to centres: cells at heights 10 and 11 average 10.5, giving
        // 11.0, the face between them.
        g.origin[i] = (float)((double)sum[i] / g.block_count) + 0.5f;
        g.position[i] = g.origin[i];
    }
    // A value from 0 to 3 whose two bits choose the turning direction about x and y in
    // falling_groups_update.
    g.spin = (uint32_t)rand() & 3;
    channel_put(falling_queue, g);
    return true;
}

// Never returns: it sleeps in channel_await until a cell is queued. The result is ignored because
// a group that was found is already in falling_queue.
void floating_worker_main() {
    for (;;) {
        FloatingCell c;
        channel_await(floating_check_queue, &c);
        floating_check(c.x, c.y, c.z);
    }
}

// The group's block set and GPU mesh; the caller drops the record.
static void group_free(FallingGroup& g) {
    delete g.blocks;
    g.blocks = nullptr;
    // The mesh is released only if a destroy function has been registered. Both pointers are
    // cleared, so freeing the same record again does nothing.
    if (g.mesh_buffer && falling_mesh_destroy)
        falling_mesh_destroy(g.mesh_buffer);
    g.mesh_buffer = nullptr;
}

void map_falling_reset() {
    FloatingCell cell;
    // The pending checks go first; then the groups not yet picked up and those already falling are
    // freed, since each owns a block set.
    while (channel_try_take(floating_check_queue, &cell)) {
    }
    FallingGroup queued;
    while (channel_try_take(falling_queue, &queued))
        group_free(queued);
    // One pass that removes as it goes would skip the records swapped into freed slots.
    std::lock_guard<std::mutex> lock(falling_groups.mutex);
    for (uint32_t i = 0; i < falling_groups.count; i++)
        group_free(falling_groups.storage[i]);
    falling_groups.count = 0;
}

// Only the first call has any effect, and its worker argument stands for the rest of the run.
// Without the worker, queued cells wait until something else takes them.
void map_falling_start(bool worker) {
    static std::once_flag once;
    std::call_once(once, [worker] {
        channel_create(floating_check_queue, 16);
        channel_create(falling_queue, 16);
        entitylist_create(falling_groups, 32);
        // The damage table is set up here too, so block_damage_hit needs this call to have run.
        hashtable_create(block_damage, 16);
        block_damage.hash = hash_int;
        block_damage.equal = int_key_equal;
        // Started last, because the thread uses the channels at once.
        if (worker)
            std::thread(floating_worker_main).detach();
    });
}

void map_falling_init() { map_falling_start(true); }

// ===========================================================================
// [SECTION] Falling groups
// ===========================================================================
static glm::mat4 group_matrix(const FallingGroup& g) {
    // The factors apply to a point from right to left: turn about y, then about x, then move to
    // the group's position. The angles are in degrees.
    glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(g.position[0], g.position[1], g.position[2]));
    m = glm::rotate(m, glm::radians(g.rotation[0]), glm::vec3(1.0f, 0.0f, 0.0f));
    return glm::rotate(m, glm::radians(g.rotation[1]), glm::vec3(0.0f, 1.0f, 0.0f));
}

static glm::vec3 transform_point(const glm::mat4& m, float x, float y, float z) {
    glm::vec4 p = m * glm::vec4(x, y, z, 1.0f);
    return glm::vec3(p) / p.w;
}

// Tests only the centre of each block, taken relative to the group's origin so that the rotation
// pivots there.
static bool group_collides(FallingGroup& g, const glm::mat4& m, float step) {
    bool hit = false;
    hashtable_for_each(*g.blocks, [&](const uint32_t& cell, const uint32_t&) {
        // The walk over the set is not stopped by a hit, so the remaining cells are skipped
        // cheaply here.
        if (hit)
            return;
        glm::vec3 p = transform_point(m, (float)map_packed_x(cell) + step * g.velocity[0] * 32.0f - g.origin[0] + 0.5f,
                                      (float)map_packed_y(cell) + step * g.velocity[1] * 32.0f - g.origin[1] + 0.5f,
                                      (float)map_packed_z(cell) + step * g.velocity[2] * 32.0f - g.origin[2] + 0.5f);
        hit = map_is_solid_at(p.x, p.y, p.z);
    });
    return hit;
}

// The group's blocks become debris where they are now; its block set and GPU mesh go.
static void group_break(FallingGroup& g, const glm::mat4& m, std::vector<FallingDebris>* debris) {
    hashtable_for_each(*g.blocks, [&](const uint32_t& cell, const uint32_t& color) {
        // The same pivot as in group_collides, without the step ahead, so the debris starts where
        // the blocks are drawn from this matrix.
        const glm::vec3 centre = transform_point(m, (float)map_packed_x(cell) - g.origin[0] + 0.5f,
                                                 (float)map_packed_y(cell) - g.origin[1] + 0.5f,
                                                 (float)map_packed_z(cell) - g.origin[2] + 0.5f);
        debris->push_back(FallingDebris{{centre.x, centre.y, centre.z}, color});
    });
    group_free(g);
}

FallingEffects falling_groups_update(float step) {
    FallingEffects effects;
    // The count is taken once, so groups the worker adds during the loop wait for the next update.
    // The try can still come up empty, which ends the loop.
    for (uint32_t n = channel_size(falling_queue); n > 0; n--) {
        FallingGroup g;
        if (!channel_try_take(falling_queue, &g))
            break;
        // The flag is false for a group that has just broken loose and true for an impact.
        effects.sounds.push_back(FallingSoundCue{{g.position[0], g.position[1], g.position[2]}, false});
        entitylist_add(falling_groups, g);
    }
    entitylist_update(falling_groups, [&](FallingGroup& g) {
        // Velocity is in units of 32 blocks. With a step of 0.1, the first update gives -0.1 and
        // moves the group 0.1 * 0.1 * 32 = 0.32 blocks down.
        g.velocity[1] -= step;
        const glm::mat4 m = group_matrix(g);
        if (!group_collides(g, m, step)) {
            for (int i = 0; i < 3; i++)
                g.position[i] += step * g.velocity[i] * 32.0f;
        } else {
            // The next of the four turning patterns: from 0 to 1 only the x turn flips, from 1 to
            // 2 both do, and 3 wraps to 0.
            g.spin = (g.spin + 1) & 3;
            g.velocity[0] *= 0.85f;
            g.velocity[1] *= -0.85f;
            g.velocity[2] *= 0.85f;
            effects.sounds.push_back(FallingSoundCue{{g.position[0], g.position[1], g.position[2]}, true});
            // A bounce keeps 85 percent of the speed, and one this weak breaks the group. Hitting
            // at -0.5 leaves 0.425 and it goes on; hitting at -0.11 leaves 0.0935 and it breaks.
            if (fabsf(g.velocity[1]) < 0.1f) {
                group_break(g, m, &effects.debris);
                // True drops the record from the list. group_break has already freed what it
                // owned, so nothing may use the group after this.
                return true;
            }
        }
        // Bit 0 of spin gives the direction about x and bit 1 about y, at 75 degrees per unit of
        // step. Spin 2 turns x backward and y forward.
        g.rotation[0] += ((g.spin & 1) ? step : -step) * 75.0f;
        g.rotation[1] += ((g.spin & 2) ? step : -step) * 75.0f;
        return false;
    });
    return effects;
}

// ===========================================================================
// [SECTION] Block damage
// ===========================================================================
// Per map: emptied at each map start.
HashTable<uint32_t, BlockDamage>& block_damage = *new HashTable<uint32_t, BlockDamage>();

void block_damage_reset() { hashtable_clear(block_damage); }

BlockDamage* block_damage_add(int32_t x, int32_t y, int32_t z, int amount, float now) {
    const uint32_t key = map_pack_cell(x, y, z);
    BlockDamage*   mark = hashtable_lookup(block_damage, key);
    if (!mark) {
        hashtable_insert(block_damage, key, BlockDamage{});
        mark = hashtable_lookup(block_damage, key);
        if (!mark)  // the table is not there before map_falling_init
            return nullptr;
    }
    mark->damage = std::min(100, mark->damage + amount);
    mark->last_hit = now;
    return mark;
}

int block_damage_of(int32_t x, int32_t y, int32_t z) {
    const BlockDamage* mark = hashtable_lookup(block_damage, map_pack_cell(x, y, z));
    return mark ? mark->damage : 0;
}

// Answers true when a fully damaged block may be requested again, and records the time. After a
// request at 20.0, one at 25.0 is refused and one at 25.1 passes. A null mark gives false.
bool block_damage_request_destroy(BlockDamage* mark, float now) {
    if (!mark || mark->damage < 100 || now - mark->last_destroy_request <= 5.0f)
        return false;
    mark->last_destroy_request = now;
    return true;
}

void block_damage_expire(float now) {
    // The keys are collected first and removed afterwards, so the table does not change while it
    // is being walked.
    std::vector<uint32_t> gone;
    hashtable_for_each(block_damage, [&](const uint32_t& cell, const BlockDamage& mark) {
        // A mark goes after more than 10 without a hit, or as soon as its block is gone, so a
        // block built there later starts undamaged.
        if (now - mark.last_hit > 10.0f || !map_is_solid(map_packed_x(cell), map_packed_y(cell), map_packed_z(cell)))
            gone.push_back(cell);
    });
    for (uint32_t cell : gone)
        hashtable_remove(block_damage, cell);
}
