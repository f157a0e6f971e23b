// map: the game's one voxel map, its reader/writer lock, and the conversions between game
// coordinates (y up, 0 = bottom layer) and map coordinates (z down, 0 = top layer), and
// between game colours (red in the low byte) and map colours (blue in the low byte).
// Also what happens when blocks change: the block actions and block lines of the server,
// the floating-structure worker that cuts out groups that lost their hold on the ground,
// the falling groups that tumble, bounce and burst into debris, and the spade's damage marks.
//
// Game cell (x, y, z) is map cell (x, z, 63 - y).
//
// Depends on base and the voxel store only: what else must hear of a change is told
// through the change sink (the chunk system installs it), and what a change asks of the
// sounds, particles and meshes above comes back as a record (BlockEffects, FallingDebris).
//
// Threads: any thread may call the queries and map_set; each takes map_lock around a
// single store call (reading for queries, writing for changes) and no function holds it
// across calls. Code that calls the voxel_map_* store directly on map_current must hold
// map_lock itself. map_set calls the change sink after releasing map_lock.
// The floating worker is one thread of its own; the block actions, falling_groups_update
// and block_damage belong to the main thread. falling_groups is locked for whole passes.
#pragma once

#include "base/coords.h"
#include "base/list.h"
#include "world/voxel_map.h"

#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <vector>

// ---------------------------------------------------------------------------
// State (per run; the map is replaced by map_load, the lock lives for the whole process)
// ---------------------------------------------------------------------------
extern VoxelMap           map_current;  // 512 x 512 x 64 once map_init has run
extern std::shared_mutex& map_lock;     // never destroyed

// Colour conversion: both directions swap bytes 0 and 2; towards the game the shade byte is
// dropped, towards the map it becomes 0.
inline uint32_t map_color_to_game(uint32_t map_color) {
    return ((map_color & 0xFF) << 16) | (map_color & 0xFF00) | ((map_color >> 16) & 0xFF);
}
inline uint32_t map_color_from_game(uint32_t game_color) {
    return ((game_color & 0xFF) << 16) | (game_color & 0xFF00) | ((game_color >> 16) & 0xFF);
}

// Cell conversion (integers): game (x, y, z) <-> map (x, z, 63 - y), and back.
struct MapCell {
    int32_t x, y, z;
};
// 63 - v, held at INT32_MAX where it would overflow: positions from the network can be
// anything, and a cell that far out is outside the map either way.
inline int32_t map_flip_height(int32_t v) {
    const int64_t flipped = (int64_t)(MAP_SIZE_Z - 1) - v;
    return flipped > INT32_MAX ? INT32_MAX : (int32_t)flipped;
}
inline MapCell map_cell_from_game(int32_t x, int32_t y, int32_t z) { return {x, z, map_flip_height(y)}; }
inline MapCell map_cell_to_game(int32_t x, int32_t y, int32_t z) { return {x, map_flip_height(z), y}; }

// Creates the empty map (a floor in the bottom layer). Call once at start-up, before any
// other thread touches the map.
void map_init();
// Puts the empty map of a process that just started back (write lock), keeping the store's
// memory; the first call keeps a copy of the empty map for the later ones. The caller
// queues every render chunk for meshing when meshes exist.
void map_reset();

// Game-coordinate queries (read lock).
bool     map_is_solid(int32_t x, int32_t y, int32_t z);
// The cell holding a game-coordinate point, each coordinate truncated toward 0 by
// coords_float_to_int: safe for any float, NaN and infinities included.
bool     map_is_solid_at(float x, float y, float z);
// Game-order colour of a solid cell (MAP_DEFAULT_COLOR converted if unlisted), 0 for air or
// outside the map.
uint32_t map_color(int32_t x, int32_t y, int32_t z);
// True when a solid block overlaps the box (game coordinates, min and max corners). One
// read lock per block examined.
bool     map_box_collides(float min_x, float min_y, float min_z, float max_x, float max_y, float max_z);

// Replaces the map with one decoded from VXL data (write lock). Returns false if the data
// was short or malformed; the partly decoded map is kept. The caller then queues every
// render chunk for meshing (chunk_rebuild_all) once the lock is released.
bool   map_load(const uint8_t* data, size_t length);
// Writes the map as VXL (read lock); returns the bytes written, 0 on failure.
size_t map_save(const char* path);

// ===========================================================================
// [SECTION] Block changes
// ===========================================================================
constexpr uint32_t MAP_REMOVE = 0xFFFFFFFF;  // colour argument of map_set that removes the block

// Sets game cell (x, y, z) to a game colour, or removes it with MAP_REMOVE (write lock),
// then reports the cell to the change sink. No bounds check of its own: the store ignores
// cells outside the map.
void map_set(int32_t x, int32_t y, int32_t z, uint32_t color);

// Told of every cell map_set changed (map coordinates), on the thread that changed it (the
// main thread or the floating worker) after map_lock is released; it must take its own
// lock. Installed once at start-up, before the workers run; null (the default): nobody.
using MapChangeSink = void (*)(int32_t x, int32_t y, int32_t z);
void map_set_change_sink(MapChangeSink sink);

// Puts the solid neighbours of game cell (x, y, z) into the floating worker's queue.
void map_queue_neighbours(int32_t x, int32_t y, int32_t z);

// Cells of a block line from a to b (map coordinates), at most BLOCK_LINE_MAX; out may be
// null to count only. The line starts at a and normally ends at b.
constexpr int BLOCK_LINE_MAX = 64;
int block_line_cells(const int32_t a[3], const int32_t b[3], int32_t (*out)[3]);

// What a block packet asks of the sound and particle modules, in game coordinates. The
// network handler plays and emits these after the map call.
struct BlockEffects {
    bool     build_sound = false;  // play "wav/build.wav" at build_sound_at
    float    build_sound_at[3] = {0, 0, 0};
    bool     debris = false;       // particle_burst(debris_color, debris_at, 2.5, 0.25)
    uint32_t debris_color = 0;     // game order
    float    debris_at[3] = {0, 0, 0};
};

// The four block actions a server announces. x, y, z are the packet's map coordinates, and
// the store is written at those cells; what comes back (sounds, debris) and the floating
// check are in game coordinates. Cells outside the map are not written. Main thread.
// One block in build_color (the player's block colour, game order).
BlockEffects map_block_build(int32_t x, int32_t y, int32_t z, uint32_t build_color);
// One block (a spade hit or a bullet); the bottom layer stays.
BlockEffects map_block_destroy(int32_t x, int32_t y, int32_t z);
// The block and the ones directly above and below it (a spade dig).
BlockEffects map_block_dig(int32_t x, int32_t y, int32_t z);
// The 3 x 3 x 3 cube around the cell (a grenade); no effects.
BlockEffects map_block_blast(int32_t x, int32_t y, int32_t z);
// PacketBlockLine from start to end (map coordinates) in build_color (game order). Main thread.
BlockEffects map_block_line(const int32_t start[3], const int32_t end[3], uint32_t build_color);

// ===========================================================================
// [SECTION] Floating structures and falling groups
// ===========================================================================
struct MeshBuffer;  // the renderer's GPU copy of a mesh

// Packed game cell: (z << 20) | (x << 8) | y, so the lowest byte is the height.
inline uint32_t map_pack_cell(int32_t x, int32_t y, int32_t z) {
    return ((uint32_t)z << 20) | ((uint32_t)x << 8) | (uint32_t)y;
}
inline int32_t map_packed_x(uint32_t c) { return (int32_t)((c >> 8) & 0xFFF); }
inline int32_t map_packed_y(uint32_t c) { return (int32_t)(c & 0xFF); }
inline int32_t map_packed_z(uint32_t c) { return (int32_t)(c >> 20); }

struct FloatingCell {
    int32_t x = 0, y = 0, z = 0;  // game coordinates
};

// A detached block group. Copies share the block set and mesh: exactly one copy owns them
// (the queue, then the falling_groups slot), and falling_groups_update frees them.
struct FallingGroup {
    HashTable<uint32_t, uint32_t>* blocks = nullptr;  // owned (new): packed cell -> game colour
    float       velocity[3] = {0, 0, 0};   // displacement per step is velocity * step * 32 blocks
    float       position[3] = {0, 0, 0};   // current centre, game coordinates
    float       origin[3] = {0, 0, 0};     // centre when cut out
    float       rotation[2] = {0, 0};      // degrees about the x axis and about the y axis
    uint32_t    block_count = 0;
    uint32_t    spin = 0;                  // bit 0: sign of the x spin, bit 1: of the y spin
    MeshBuffer* mesh_buffer = nullptr;     // built and uploaded by the renderer on first draw (GPU)
};

// The queues and lists: created once by map_falling_init and never destroyed; per map,
// emptied at each map start (map_falling_reset).
extern Channel<FloatingCell>& floating_check_queue;  // main thread -> worker; never destroyed
extern Channel<FallingGroup>&    falling_queue;   // worker -> main thread
extern EntityList<FallingGroup>& falling_groups;  // main thread: simulation and drawing

// Releases a group's GPU mesh when it breaks; the program's wiring installs the renderer's
// (main thread). Without it a group never has a mesh_buffer.
extern void (*falling_mesh_destroy)(MeshBuffer* buffer);

// Creates the queues, falling_groups and block_damage and starts the floating worker.
// Call once at start-up after map_init; later calls do nothing.
void map_falling_init();
// The same, starting the worker only when worker is set (false: the containers alone, so
// that tests see the checks they queue). The first call of either decides.
void map_falling_start(bool worker);
// Drops the checks not yet taken by the worker, and frees the groups waiting in
// falling_queue and those in falling_groups (their GPU meshes through falling_mesh_destroy),
// without debris: none of them belongs to the next map. Main thread, at every map start
// (session_reset). A check the worker has already taken still ends as it would have.
void map_falling_reset();

// The worker's loop (never returns); map_falling_init runs it on its own thread.
void floating_worker_main();
// One check of the worker: if the solid game cell (x, y, z) cannot reach height 0 or 1
// through solid cells, cuts its group out of the map and queues it. Returns true then.
bool floating_check(int32_t x, int32_t y, int32_t z);
// The search alone, without changing the map: true if the cell is solid and floating,
// with visited holding its group (packed cell -> game colour). visited must be empty; it
// is (re)created here and holds what was searched afterwards.
bool floating_search(int32_t x, int32_t y, int32_t z, HashTable<uint32_t, uint32_t>* visited);

// One block of a group that broke, where it was: the caller turns it into debris cubes.
struct FallingDebris {
    float    centre[3];  // game coordinates
    uint32_t color;      // game order
};

// A sound a falling group makes: where, and whether it is a bounce on the terrain (else the
// group has just broken loose).
struct FallingSoundCue {
    float position[3];  // game coordinates
    bool  bounce;
};

// What one step of the falling groups asks the caller to show and play.
struct FallingEffects {
    std::vector<FallingDebris>   debris;
    std::vector<FallingSoundCue> sounds;
};

// One variable step of s seconds: takes new groups from falling_queue (each starts with a
// sound), moves, spins and bounces every group (each bounce a sound), and breaks the slow
// ones: their blocks come back as debris.
FallingEffects falling_groups_update(float step);

// ===========================================================================
// [SECTION] Block damage
// ===========================================================================
struct BlockDamage {
    int32_t damage = 0;               // 0..100
    float   last_hit = 0;             // clock time of the last hit
    float   last_destroy_request = -3.4028235e38f;
};
// Packed game cell; main thread. Per map: emptied at each map start (block_damage_reset).
extern HashTable<uint32_t, BlockDamage>& block_damage;

// Forgets every mark: the cells of the last map are other blocks in the next. At every map
// start (session_reset).
void block_damage_reset();

// A hit on game cell (x, y, z) at time now: amount more damage (a new mark starts at 0), at
// most 100; the hit time becomes now. Returns the mark (null before map_falling_init).
BlockDamage* block_damage_add(int32_t x, int32_t y, int32_t z, int amount, float now);
// The damage of a game cell's mark, 0 without one.
int block_damage_of(int32_t x, int32_t y, int32_t z);
// True (and the request time stored) when the mark is at 100 and the last destroy request
// is more than 5 seconds old: the spade or the gun sends the destroy request then.
bool block_damage_request_destroy(BlockDamage* mark, float now);
// Drops marks hit more than 10 seconds ago and marks of blocks that are gone.
void block_damage_expire(float now);
// Alpha of the darkening drawn over a damaged block.
inline float block_damage_alpha(const BlockDamage& mark) { return (float)mark.damage * 1.9125f; }
// Factor applied to a picked block's colour.
inline float block_damage_pick_factor(int32_t damage) { return (float)(100 - damage) / 100.0f * 0.75f + 0.25f; }
