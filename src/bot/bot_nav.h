// bot_nav: where a player can stand on a map, and how a bot gets from one such place to
// another by the game's own movement, a spade and a stack of blocks.
//
// Usage:
//   NavMap nav;
//   nav_build(&nav, &map);                       // once per map (the caller holds its lock)
//   NavPath path;
//   nav_find_path(&nav, start, goal, &config, &path);
//   ... for every cell the map reports changed:  nav_block_changed(&nav, &map, x, y, z);
//   if (nav_path_check(&nav, &path, next_step) >= 0)
//       nav_path_repair(&nav, &config, &path, next_step);
//   nav_destroy(&nav);
//
// Cells are map cells (x, y horizontal, z counted down; 0 = top layer). A standable cell
// is named by its floor: the solid cell (x, y, z) a player stands on, with at least two
// cells of air above it (crouching; three to stand). The player's box reads the water
// layer z = 63 as the layer above it, so over water a player sinks to the map's bottom:
// that floor is z = NAV_WATER_FLOOR (64), wading depth. The map does not repeat for a
// player (the box cannot leave 0..511), so neither does the planner.
//
// Moves between standable cells, from the player physics: walking to a neighbour column
// of the same height (diagonals when both side columns leave room), crouching through a
// gap two cells high, climbing a step one block up (the movement does it by itself when
// not crouching or sprinting), a jump up two blocks or across a gap one column wide, and
// dropping off an edge no further than is safe. With a spade a bot digs a straight tunnel
// through a wall at its own height; with blocks it bridges a gap, builds the one step that
// turns a ledge three blocks up into a climb and a jump, or for anything higher rises on a
// pillar of blocks built under its feet, one per jump. Every move has a cost in
// blocks walked; digging and building cost more per block (NavConfig), so the planner only
// digs or builds where the way round is longer by at least that much.
//
// A path lists steps: moves to a standable cell, each with the action that gets there, and
// the cells to dig or build from where the bot stands before it goes on. With it comes
// what the path relies on (a few cells per step); after a block change nav_path_check says
// which step no longer holds, and nav_path_repair plans again from just before it.
//
// Ownership and memory: a NavMap holds the planner's own copy of the map's solidity (2 MiB)
// and its index of standable cells (1 MiB and 16 bytes per cell) with the search's scratch:
// about 8 MiB for a generated 512 x 512 x 64 map, nothing growing with the queries. It
// reads the VoxelMap only in nav_build and nav_block_changed.
//
// Threads: a NavMap belongs to one thread at a time, and runs one search at a time (a new
// one, or a repair, gives up the one under way); nothing is shared between NavMaps.
// Locks: none of its own. The caller holds the map's reader lock (map_lock for the game's
// map_current) around nav_build and nav_block_changed; block changes arrive through the map
// module's change sink on the thread that made them, so an owner on another thread queues
// them and hands them over on its own.
#pragma once

#include "base/coords.h"
#include "world/voxel_map.h"

#include <cstdint>
#include <vector>

constexpr int NAV_SIZE_X = 512;
constexpr int NAV_SIZE_Y = 512;
constexpr int NAV_DEPTH = 64;
constexpr int NAV_WATER_FLOOR = 64;    // the floor of a player wading in the water layer
// The deepest cell the spade may dig and a block may fill: the two bottom layers stay.
constexpr int NAV_EDIT_Z_MAX = 61;
// A fall of 9 blocks lands at 0.577 blocks per 1/32 s, just under the speed that hurts
// (0.58); 8 leaves room for the speed a jump adds.
constexpr int NAV_SAFE_DROP = 8;
// The longest tunnel, bridge or pillar one move makes (columns or blocks).
constexpr int NAV_RUN_MAX = 15;

// A standable cell: x, y of the column, z of its floor (NAV_WATER_FLOOR in water).
struct NavCell {
    int16_t x = 0, y = 0, z = 0;
};
inline bool nav_cell_equal(NavCell a, NavCell b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

enum NavAction : uint8_t {
    NAV_START,   // where the path begins
    NAV_WALK,    // walk to the cell, same height
    NAV_CROUCH,  // walk crouched to the cell (room for a crouching player only)
    NAV_CLIMB,   // walk into the step one block up; the movement climbs it
    NAV_JUMP,    // jump while walking: up two blocks, or across a gap one column wide
    NAV_DROP,    // walk off the edge and fall to the cell
    NAV_DIG,     // dig out the cell (x, y, z), standing where the last move ended
    NAV_BUILD,   // build a block in the cell (x, y, z), standing where the last move ended
    NAV_PILLAR,  // jump and, at the top of the jump, build the cell (x, y, z) the feet left;
                 // land on it (the bot stands one block higher)
};
// For NAV_DIG and NAV_BUILD the cell itself; for the others the standable cell reached.
struct NavStep {
    NavAction action = NAV_START;
    NavCell   cell;
    float     cost = 0;  // of the path from its start up to and including this step
};
// A step that ends with the bot standing on its cell (all but the digs and builds).
inline bool nav_step_moves(const NavStep& s) { return s.action != NAV_DIG && s.action != NAV_BUILD; }

struct NavConfig {
    float    dig_cost = 6.0f;      // per block dug: two spade strokes, the aim, the block
    float    build_cost = 6.0f;    // per block built: one each half second, and they run out
    float    water_factor = 4.0f;  // per block waded (a third slower, and out by a jump only);
                                   // 0: never into water (a bot in it still wades out)
    int      max_drop = NAV_SAFE_DROP;  // blocks of fall (1..NAV_SAFE_DROP)
    int      max_dig_run = 6;      // columns one tunnel may dig through (0: no digging)
    int      max_bridge = 4;       // columns one bridge may span
    int      max_pillar = 12;      // blocks one pillar may rise (built under the bot's feet)
                                   // (each of the three at most NAV_RUN_MAX)
    int      blocks = 50;          // blocks at hand: no single move builds more (0: no building)
    uint32_t max_expansions = 0;   // cells the search may expand (0: every standable cell)
    float    heuristic_weight = 1.5f;  // above 1: faster, paths at most that much dearer
                                       // (1: the cheapest)
};

enum NavResult : uint8_t {
    NAV_SEARCHING, // a search is under way (nav_search_run goes on with it)
    NAV_FOUND,     // a path to the goal
    NAV_PARTIAL,   // no way to the goal (or the expansion limit): a path to the reachable
                   // cell nearest to it
    NAV_NO_START,  // the start is not standable
    NAV_NO_GOAL,   // the goal is not standable
};

// What one move of a path relies on: in column (x + 512 y) the cells of mask must read
// expect (1: solid for the player, 0: air). The move is steps first..last. The cells it
// digs or builds itself are not among them.
struct NavNeed {
    uint64_t mask = 0, expect = 0;
    uint32_t column = 0;
    uint32_t first = 0, last = 0;
};

struct NavPath {
    NavResult            result = NAV_NO_START;
    std::vector<NavStep> steps;         // steps[0] is the start (NAV_START)
    std::vector<NavNeed> needs;         // by ascending step
    NavCell              goal;          // as asked (a partial path ends elsewhere)
    float                cost = 0;      // in blocks walked
    uint32_t             expanded = 0;  // cells the search expanded
};

// What the search knows of one standable cell; valid where stamp is the search's.
struct NavScratch {
    float    cost;    // of the best path found to it
    uint32_t parent;  // packed cell the best move came from
    uint32_t stamp;
    uint16_t move;    // that move, and the closed mark
};

// A search entry: the f value, the packed standable cell and its scratch index.
struct NavOpen {
    float    f;
    uint32_t id;
    uint32_t index;
};

// A search under way, from nav_search_begin to the nav_search_run that ends it.
struct NavSearch {
    bool      active = false;
    NavConfig config;
    NavCell   start, goal;
    uint32_t  start_id = 0, goal_id = 0;
    uint32_t  best = 0;      // the expanded cell nearest to the goal
    float     best_h = 0;
    uint32_t  expanded = 0;
};

// A block change held back while a search runs: the column's new bits.
struct NavHeld {
    uint32_t column;
    uint64_t bits;
};

// The planner's copy of one map. Per map: filled by nav_build, kept current by
// nav_block_changed, freed by nav_destroy.
struct NavMap {
    std::vector<uint64_t> blocked;  // per column x + 512 y: bit z set where the player's box
                                    // meets a solid cell (bit 63 reads as bit 62)
    std::vector<uint32_t> first;    // per column: index of its first standable cell; one more
                                    // entry holds the count
    bool     index_stale = true;    // a column's standable cells changed since first was built
    uint32_t changes = 0;           // block changes seen
    std::vector<NavScratch> scratch;  // one per standable cell, by the index
    std::vector<NavOpen>    open;     // the heap (grows to the largest search, then stays)
    uint32_t                search = 0;
    NavSearch               current;
    std::vector<NavHeld>    held;     // changes during current, applied when it ends
};

// Copies the solidity of a 512 x 512 x 64 map and indexes its standable cells. False for
// a map of other sizes (the NavMap is then empty: nothing is standable).
bool nav_build(NavMap* nav, const VoxelMap* map);
// Frees everything (nav_build may fill it again).
void nav_destroy(NavMap* nav);
// Reads column (x, y) again after a change of cell (x, y, z) (map coordinates, as the change
// sink reports them). Outside the map: nothing. While a search runs the change is held back
// until it ends, so that one search plans on one map (check its path afterwards).
void nav_block_changed(NavMap* nav, const VoxelMap* map, int32_t x, int32_t y, int32_t z);

// A standable cell, and whether a player stands upright there (else only crouched).
bool nav_standable(const NavMap* nav, NavCell cell);
bool nav_upright(const NavMap* nav, NavCell cell);
// The standable cell of the column under a player at position (the player's position in
// map coordinates: at rest 2.25 above the floor standing, 1.35 crouched, where the box's
// feet meet it): the first floor at or below its feet, else the nearest above. False
// outside the map.
bool nav_locate(const NavMap* nav, Vec3f position, bool crouched, NavCell* out);
// Where a player at rest on cell is: the column's centre, 2.25 (crouched 1.35) above the
// floor.
Vec3f nav_cell_position(NavCell cell, bool crouched);

// Plans a path from start to goal (see NavResult). out is replaced.
NavResult nav_find_path(NavMap* nav, NavCell start, NavCell goal, const NavConfig* config, NavPath* out);
// The same in slices, for a bot that plans a little each step: begin (NAV_SEARCHING, or
// NAV_NO_START / NAV_NO_GOAL at once; a search under way is given up), then run until it
// returns something else. Each run expands at most budget cells (0: no limit); the path
// goes to out when the search ends.
NavResult nav_search_begin(NavMap* nav, NavCell start, NavCell goal, const NavConfig* config);
NavResult nav_search_run(NavMap* nav, uint32_t budget, NavPath* out);
// Of the moves not yet done (those ending at step from or later), the first whose needs the
// map no longer meets: the index of its first step; -1 when all hold.
int       nav_path_check(const NavMap* nav, const NavPath* path, int from);
// If such a move exists: keeps the path up to the cell before it and plans again from
// there to the path's goal. Returns the new result (the old one when nothing broke).
NavResult nav_path_repair(NavMap* nav, const NavConfig* config, NavPath* path, int from);

// ---------------------------------------------------------------------------
// Progress along a path: a bot that has neither reached a new step nor come closer to the
// one it walks to for patience seconds is stuck (it replans, or gets itself free).
// ---------------------------------------------------------------------------
struct NavProgress {
    int    step = -1;             // the step being walked to
    float  best_distance = 0;     // the closest it came to it
    double since = 0;             // when it last reached a step or came closer
};
// Call once per bot step: distance is the bot's distance to steps[step]. True when stuck;
// then the clock starts again (so a bot that stays stuck is told once per patience).
bool nav_progress_stuck(NavProgress* progress, int step, float distance, double now, double patience);
