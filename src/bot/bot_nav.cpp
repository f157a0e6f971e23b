// bot_nav: see bot_nav.h.
//
// [SECTION] Columns: the player's solidity as 64-bit masks
// [SECTION] Moves
// [SECTION] The index of standable cells
// [SECTION] Search
// [SECTION] Paths: checking and repairing
// [SECTION] Interface
//
// The planner reads the map one column at a time: the 64 cells of a column are one word
// (bit z), so "three cells of air above a solid one" is a shift and a mask. A standable
// cell is a floor bit of its column, and its index in the search's scratch arrays is the
// column's first index plus the floor bits below it: no table of cells is kept, only those
// prefix counts, rebuilt when a change adds or removes a floor somewhere.
//
// Moves are small functions over column probes. The same function serves the search (no
// record: just "can it, and at what cost") and the path (with a record: the steps it takes
// and every probe it relied on, which become the path's needs), so a path holds exactly
// what the search assumed.
#include "bot/bot_nav.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr int      COLUMNS = NAV_SIZE_X * NAV_SIZE_Y;
constexpr uint64_t ALL = ~0ull;
constexpr int      WATER_BIT = 63;  // the water floor's bit: 63 itself is never a floor

// Costs in blocks walked, from the movement rules: crouched walking reaches 0.075 blocks
// per 1/32 s against 0.25; a climb halves the speed; a jump takes a moment in the air; a
// landing from two blocks or more halves the speed again.
constexpr float SQRT2 = 1.41421356f;
constexpr float CROUCH_FACTOR = 3.3f;
constexpr float CLIMB_COST = 0.5f;
constexpr float JUMP_COST = 1.5f;
constexpr float GAP_COST = 1.0f;
constexpr float DROP_COST_PER_BLOCK = 0.2f;
// Per block of a pillar beside the block itself: a jump, and the aim at the top of it (so a
// built step, on the ground, is the cheaper way up three blocks).
constexpr float PILLAR_JUMP_COST = 2.0f;
// Wading out of water when water is not wanted at all.
constexpr float WATER_ESCAPE_FACTOR = 4.0f;

// Directions: 0..3 along the axes, 4..7 diagonal.
constexpr int DX[8] = {1, -1, 0, 0, 1, 1, -1, -1};
constexpr int DY[8] = {0, 0, 1, -1, 1, -1, 1, -1};

// A move as the search stores it: kind, direction, length (tunnel and bridge columns).
enum MoveKind : uint16_t {
    MOVE_NONE = 0,
    MOVE_WALK,
    MOVE_CROUCH,
    MOVE_CLIMB,
    MOVE_JUMP_UP,
    MOVE_DROP,
    MOVE_GAP,
    MOVE_TUNNEL,
    MOVE_STEP,    // build a step, climb it, jump to the ledge
    MOVE_BRIDGE,
    MOVE_PILLAR,  // len: blocks * 4 + the way off (PILLAR_OFF_*)
};
enum PillarOff { PILLAR_OFF_WALK, PILLAR_OFF_CLIMB, PILLAR_OFF_JUMP };
constexpr uint16_t MOVE_CLOSED = 0x8000;
inline uint16_t move_pack(MoveKind kind, int dir, int len) { return (uint16_t)(kind | dir << 4 | len << 7); }
inline MoveKind move_kind(uint16_t m) { return (MoveKind)(m & 0xF); }
inline int      move_dir(uint16_t m) { return (m >> 4) & 7; }
inline int      move_len(uint16_t m) { return (m >> 7) & 0x3F; }

// A packed standable cell: column << 7 | floor z (0..64).
inline uint32_t cell_pack(int x, int y, int z) { return (uint32_t)(x + NAV_SIZE_X * y) << 7 | (uint32_t)z; }
inline NavCell  cell_unpack(uint32_t id) {
    const uint32_t column = id >> 7;
    return {(int16_t)(column % NAV_SIZE_X), (int16_t)(column / NAV_SIZE_X), (int16_t)(id & 0x7F)};
}

}  // namespace

// ===========================================================================
// [SECTION] Columns: the player's solidity as 64-bit masks
// ===========================================================================
// Bits top..bottom (0 <= top <= bottom <= 63).
static inline uint64_t bits(int top, int bottom) { return (ALL >> (63 - bottom)) & (ALL << top); }

// The player's box reads the water layer as the layer above it.
static inline uint64_t player_bits(uint64_t raw) { return (raw & ~(1ull << 63)) | ((raw >> 62 & 1) << 63); }

// Every floor of a column: solid with two cells of air above (above the map is air), and
// the water floor below the map where the water layer reads as air.
static inline uint64_t floors_of(uint64_t b) {
    return (b & ~(b << 1) & ~(b << 2)) | ((~b >> 62 & 1) << WATER_BIT);
}
static inline int floor_bit(int z) { return z == NAV_WATER_FLOOR ? WATER_BIT : z; }

static inline bool inside(int x, int y) { return (unsigned)x < (unsigned)NAV_SIZE_X && (unsigned)y < (unsigned)NAV_SIZE_Y; }

static inline uint64_t column_bits(const NavMap* nav, int x, int y) {
    if ((unsigned)x >= (unsigned)NAV_SIZE_X || (unsigned)y >= (unsigned)NAV_SIZE_Y || nav->blocked.empty())
        return ALL;  // the box cannot leave the map
    return nav->blocked[(size_t)x + (size_t)NAV_SIZE_X * (size_t)y];
}

// Cells top..bottom all air (above the map is air, below it solid).
static inline bool clear_in(uint64_t b, int top, int bottom) {
    if (bottom >= NAV_DEPTH)
        return false;
    top = std::max(top, 0);
    return top > bottom || (b & bits(top, bottom)) == 0;
}
static inline bool solid_in(uint64_t b, int z) { return z >= NAV_DEPTH || (z >= 0 && (b >> z & 1)); }

static bool standable_in(uint64_t b, int z) {
    if (z < 0 || z > NAV_WATER_FLOOR || z == WATER_BIT)
        return false;  // 63 is read as 62: never a floor of its own
    return floors_of(b) >> floor_bit(z) & 1;
}

// ===========================================================================
// [SECTION] Moves
// ===========================================================================
namespace {

// The probes of one move. Without a path it only answers; with one it also writes the
// move's steps and, for every probe that held, a need.
struct Mover {
    const NavMap*    nav;
    const NavConfig* config;
    NavPath*         path;        // null while searching
    uint32_t         first_step;  // the index the move's first step gets
    float            cost_before; // the path's cost where the move starts

    // Outside the map nothing holds: no probe there lets a move through (above the map a
    // column outside would read as air).
    bool clear(int x, int y, int top, int bottom) {
        if (!inside(x, y) || !clear_in(column_bits(nav, x, y), top, bottom))
            return false;
        top = std::max(top, 0);
        if (path && top <= bottom)
            need(x, y, bits(top, bottom), 0);
        return true;
    }
    bool solid(int x, int y, int z) {
        if (!inside(x, y) || !solid_in(column_bits(nav, x, y), z))
            return false;
        if (path && z < NAV_DEPTH)
            need(x, y, 1ull << z, 1ull << z);
        return true;
    }
    bool peek_solid(int x, int y, int z) const { return inside(x, y) && solid_in(column_bits(nav, x, y), z); }
    void need(int x, int y, uint64_t mask, uint64_t expect) {
        const uint32_t column = (uint32_t)(x + NAV_SIZE_X * y);
        if (!path->needs.empty()) {
            NavNeed& last = path->needs.back();
            if (last.column == column && last.first == first_step) {
                last.mask |= mask;
                last.expect |= expect;
                return;
            }
        }
        NavNeed n;
        n.mask = mask;
        n.expect = expect;
        n.column = column;
        n.first = first_step;
        path->needs.push_back(n);
    }
    void step(NavAction action, int x, int y, int z, float cost) {
        if (!path)
            return;
        NavStep s;
        s.action = action;
        s.cell = {(int16_t)x, (int16_t)y, (int16_t)z};
        s.cost = cost_before + cost;
        path->steps.push_back(s);
    }
    // The factor for entering (x, y, to_z) from from_z, false when water is not allowed.
    bool water(int from_z, int to_z, float* factor) const {
        *factor = 1.0f;
        if (to_z != NAV_WATER_FLOOR)
            return true;
        if (config->water_factor > 0) {
            *factor = std::max(1.0f, config->water_factor);
            return true;
        }
        *factor = WATER_ESCAPE_FACTOR;
        return from_z == NAV_WATER_FLOOR;  // already in it: wade out
    }
};

// What a move reports back: where it ends and what it costs.
struct MoveEnd {
    NavCell to;
    float   cost;
};

// The three states of a move that scans a line of columns: the line stops here (none
// further will do), no move of this length, or a move.
enum LineResult { LINE_STOP, LINE_NONE, LINE_OK };

}  // namespace

// Walking (upright or crouched) to the neighbour column at the same height; diagonally
// only with room in both columns beside the corner.
static bool move_walk(Mover& m, NavCell n, int dir, bool crouch, MoveEnd* end) {
    const int x = n.x + DX[dir], y = n.y + DY[dir], g = n.z;
    const int h = crouch ? 2 : 3;
    float     water;
    if (!m.water(g, g, &water))
        return false;
    if (!m.solid(x, y, g) || !m.clear(x, y, g - h, g - 1))
        return false;
    if (!crouch && !m.clear(n.x, n.y, g - 3, g - 3))
        return false;
    if (dir >= 4 && (!m.clear(x, n.y, g - h, g - 1) || !m.clear(n.x, y, g - h, g - 1)))
        return false;
    end->to = {(int16_t)x, (int16_t)y, (int16_t)g};
    end->cost = (dir >= 4 ? SQRT2 : 1.0f) * (crouch ? CROUCH_FACTOR : 1.0f) * water;
    m.step(crouch ? NAV_CROUCH : NAV_WALK, x, y, g, end->cost);
    return true;
}

// A step one block up: the movement climbs it while upright, with room for the head as it
// rises.
static bool move_climb(Mover& m, NavCell n, int dir, MoveEnd* end) {
    const int x = n.x + DX[dir], y = n.y + DY[dir], g = n.z;
    if (!m.solid(x, y, g - 1) || !m.clear(x, y, g - 4, g - 2) || !m.clear(n.x, n.y, g - 4, g - 3))
        return false;
    end->to = {(int16_t)x, (int16_t)y, (int16_t)(g - 1)};
    end->cost = 1.0f + CLIMB_COST;
    m.step(NAV_CLIMB, x, y, g - 1, end->cost);
    return true;
}

// Two blocks up: a jump (1.6 blocks at its top) and the climb from there, with room for
// the head over both columns.
static bool move_jump_up(Mover& m, NavCell n, int dir, MoveEnd* end) {
    const int x = n.x + DX[dir], y = n.y + DY[dir], g = n.z;
    if (!m.solid(x, y, g - 2) || !m.clear(x, y, g - 5, g - 3) || !m.clear(n.x, n.y, g - 5, g - 3))
        return false;
    end->to = {(int16_t)x, (int16_t)y, (int16_t)(g - 2)};
    end->cost = 1.0f + JUMP_COST;
    m.step(NAV_JUMP, x, y, g - 2, end->cost);
    return true;
}

// Off the edge into the neighbour column and down to its first floor, from a standing
// height of (x, y, g) (a real cell, or the end of a tunnel). False beyond a safe fall.
static bool drop_from(Mover& m, int x, int y, int g, int from_z, MoveEnd* end) {
    if (g >= NAV_DEPTH || !m.clear(x, y, g - 3, g - 1))
        return false;
    const uint64_t below = column_bits(m.nav, x, y) >> g;
    const int      f = below ? g + std::countr_zero(below) : NAV_WATER_FLOOR;
    const int      d = std::min(f, NAV_WATER_FLOOR) - g;
    float          water;
    if (d < 1 || d > std::min(m.config->max_drop, NAV_SAFE_DROP) || !m.water(from_z, g + d, &water))
        return false;
    if (!m.clear(x, y, g, g + d - 1) || !m.solid(x, y, g + d))
        return false;
    end->to = {(int16_t)x, (int16_t)y, (int16_t)(g + d)};
    end->cost = (1.0f + DROP_COST_PER_BLOCK * (float)d) * water;
    m.step(NAV_DROP, x, y, g + d, end->cost);
    return true;
}

static bool move_drop(Mover& m, NavCell n, int dir, MoveEnd* end) {
    if (!m.clear(n.x, n.y, n.z - 3, n.z - 3))
        return false;  // walks off upright
    return drop_from(m, n.x + DX[dir], n.y + DY[dir], n.z, n.z, end);
}

// Across a gap one column wide to the same height beyond, with room for the jump.
static bool move_gap(Mover& m, NavCell n, int dir, MoveEnd* end) {
    const int g = n.z, x1 = n.x + DX[dir], y1 = n.y + DY[dir], x2 = x1 + DX[dir], y2 = y1 + DY[dir];
    if (g >= NAV_DEPTH || !m.clear(x1, y1, g - 5, g) || !m.clear(n.x, n.y, g - 5, g - 3))
        return false;
    if (!m.solid(x2, y2, g) || !m.clear(x2, y2, g - 4, g - 1))
        return false;
    end->to = {(int16_t)x2, (int16_t)y2, (int16_t)g};
    end->cost = 2.0f + GAP_COST;
    m.step(NAV_JUMP, x2, y2, g, end->cost);
    return true;
}

// A tunnel at the bot's own height through len columns whose body cells hold something to
// dig, each with its floor, out into a column it can walk or drop into.
static LineResult move_tunnel(Mover& m, NavCell n, int dir, int len, MoveEnd* end) {
    const int g = n.z;
    if (len > std::min(m.config->max_dig_run, NAV_RUN_MAX) || g - 1 > NAV_EDIT_Z_MAX || !m.clear(n.x, n.y, g - 3, g - 3))
        return LINE_STOP;
    float cost = 0;
    int   dug = 0;
    for (int i = 1; i <= len; i++) {
        const int      x = n.x + DX[dir] * i, y = n.y + DY[dir] * i;
        const uint64_t b = column_bits(m.nav, x, y);
        if (clear_in(b, g - 3, g - 1) || !m.solid(x, y, g))
            return LINE_STOP;  // open already (a walk goes there), or nothing to stand on
        for (int z = std::max(g - 3, 0); z <= g - 1; z++)
            if (solid_in(b, z)) {
                dug++;
                m.step(NAV_DIG, x, y, z, cost);
            }
        cost = (float)i + m.config->dig_cost * (float)dug;
        m.step(NAV_WALK, x, y, g, cost);
    }
    const int x = n.x + DX[dir] * (len + 1), y = n.y + DY[dir] * (len + 1);
    if (!clear_in(column_bits(m.nav, x, y), g - 3, g - 1))
        return LINE_NONE;  // more to dig: a longer tunnel
    Mover rest = m;
    rest.cost_before = m.cost_before + cost;
    MoveEnd exit;
    if (m.peek_solid(x, y, g)) {
        if (!rest.clear(x, y, g - 3, g - 1) || !rest.solid(x, y, g))
            return LINE_NONE;
        exit = {{(int16_t)x, (int16_t)y, (int16_t)g}, 1.0f};
        rest.step(NAV_WALK, x, y, g, exit.cost);
    } else if (!drop_from(rest, x, y, g, g, &exit)) {
        return LINE_NONE;
    }
    end->to = exit.to;
    end->cost = cost + exit.cost;
    return LINE_OK;
}

// A ledge three blocks up, one column beyond a neighbour at the bot's height: a block on
// that neighbour's floor makes a step to climb, and from it the ledge is a jump.
static bool move_step(Mover& m, NavCell n, int dir, MoveEnd* end) {
    const int g = n.z, x1 = n.x + DX[dir], y1 = n.y + DY[dir], x2 = x1 + DX[dir], y2 = y1 + DY[dir];
    if (m.config->blocks < 1 || g - 1 > NAV_EDIT_Z_MAX || !m.clear(n.x, n.y, g - 4, g - 3))
        return false;
    if (!clear_in(column_bits(m.nav, x1, y1), g - 1, g - 1) || !m.solid(x1, y1, g) ||
        !m.clear(x1, y1, g - 6, g - 2))
        return false;
    if (!m.solid(x2, y2, g - 3) || !m.clear(x2, y2, g - 6, g - 4))
        return false;
    const float build = m.config->build_cost;
    const float climb = build + 1.0f + CLIMB_COST;
    m.step(NAV_BUILD, x1, y1, g - 1, build);
    m.step(NAV_CLIMB, x1, y1, g - 1, climb);
    end->to = {(int16_t)x2, (int16_t)y2, (int16_t)(g - 3)};
    end->cost = climb + 1.0f + JUMP_COST;
    m.step(NAV_JUMP, x2, y2, g - 3, end->cost);
    return true;
}

// A bridge of len blocks at the bot's floor height over columns with room to walk, to a
// column it can walk onto.
static LineResult move_bridge(Mover& m, NavCell n, int dir, int len, MoveEnd* end) {
    const int g = n.z;
    if (len > std::min({m.config->max_bridge, m.config->blocks, NAV_RUN_MAX}) || g > NAV_EDIT_Z_MAX ||
        !m.clear(n.x, n.y, g - 3, g - 3))
        return LINE_STOP;
    float cost = 0;
    for (int i = 1; i <= len; i++) {
        const int x = n.x + DX[dir] * i, y = n.y + DY[dir] * i;
        if (!clear_in(column_bits(m.nav, x, y), g, g) || !m.clear(x, y, g - 3, g - 1))
            return LINE_STOP;  // a floor (a walk goes there) or something in the way
        m.step(NAV_BUILD, x, y, g, cost);
        cost = (float)i + m.config->build_cost * (float)i;
        m.step(NAV_WALK, x, y, g, cost);
    }
    const int x = n.x + DX[dir] * (len + 1), y = n.y + DY[dir] * (len + 1);
    if (!m.peek_solid(x, y, g))
        return LINE_NONE;  // still a gap: a longer bridge
    if (!m.clear(x, y, g - 3, g - 1) || !m.solid(x, y, g))
        return LINE_STOP;
    end->to = {(int16_t)x, (int16_t)y, (int16_t)g};
    end->cost = cost + 1.0f;
    m.step(NAV_WALK, x, y, g, end->cost);
    return LINE_OK;
}

// A pillar of `blocks` blocks built under the bot's feet, one per jump, and off its top into
// the neighbour column: a walk, a climb or a jump (off) up from the top.
static bool move_pillar(Mover& m, NavCell n, int dir, int blocks, int off, MoveEnd* end) {
    const int g = n.z, top = g - blocks, x = n.x + DX[dir], y = n.y + DY[dir];
    if (blocks < 1 || blocks > std::min({m.config->max_pillar, m.config->blocks, NAV_RUN_MAX}) ||
        g - 1 > NAV_EDIT_Z_MAX || top < 0)
        return false;
    // Room for the pillar and every jump on it, and for the jump off it.
    const int room = top - (off == PILLAR_OFF_JUMP ? 5 : 4);
    if (!clear_in(column_bits(m.nav, n.x, n.y), top, g - 1) || !m.clear(n.x, n.y, room, top - 1))
        return false;
    const int to = top - off;  // the floor off the top: level, one up or two up
    if (!m.solid(x, y, to) || !m.clear(x, y, to - 3, to - 1))
        return false;
    float cost = 0;
    for (int i = 1; i <= blocks; i++) {
        cost += m.config->build_cost + PILLAR_JUMP_COST;
        m.step(NAV_PILLAR, n.x, n.y, g - i, cost);
    }
    static const NavAction OFF_ACTION[3] = {NAV_WALK, NAV_CLIMB, NAV_JUMP};
    static const float     OFF_COST[3] = {1.0f, 1.0f + CLIMB_COST, 1.0f + JUMP_COST};
    end->to = {(int16_t)x, (int16_t)y, (int16_t)to};
    end->cost = cost + OFF_COST[off];
    m.step(OFF_ACTION[off], x, y, to, end->cost);
    return true;
}

// The one move a stored descriptor names, again (for the path, with a record).
static bool move_replay(Mover& m, NavCell n, uint16_t move, MoveEnd* end) {
    const int dir = move_dir(move), len = move_len(move);
    switch (move_kind(move)) {
    case MOVE_WALK: return move_walk(m, n, dir, false, end);
    case MOVE_CROUCH: return move_walk(m, n, dir, true, end);
    case MOVE_CLIMB: return move_climb(m, n, dir, end);
    case MOVE_JUMP_UP: return move_jump_up(m, n, dir, end);
    case MOVE_DROP: return move_drop(m, n, dir, end);
    case MOVE_GAP: return move_gap(m, n, dir, end);
    case MOVE_TUNNEL: return move_tunnel(m, n, dir, len, end) == LINE_OK;
    case MOVE_STEP: return move_step(m, n, dir, end);
    case MOVE_BRIDGE: return move_bridge(m, n, dir, len, end) == LINE_OK;
    case MOVE_PILLAR: return move_pillar(m, n, dir, len / 4, len % 4, end);
    case MOVE_NONE: break;
    }
    return false;
}

// ===========================================================================
// [SECTION] The index of standable cells
// ===========================================================================
// Set bits of a word that has few: a column has one floor or two, and counting them one by
// one beats the library's popcount (the build targets processors without the instruction).
static inline uint32_t few_bits(uint64_t v) {
    uint32_t n = 0;
    for (; v; v &= v - 1)
        n++;
    return n;
}

static void index_rebuild(NavMap* nav) {
    nav->first.resize((size_t)COLUMNS + 1);
    uint32_t count = 0;
    for (int c = 0; c < COLUMNS; c++) {
        nav->first[(size_t)c] = count;
        count += few_bits(floors_of(nav->blocked[(size_t)c]));
    }
    nav->first[COLUMNS] = count;
    // Entries of an earlier search carry an older stamp, wherever the cells moved to: the
    // scratch only has to be long enough.
    if (nav->scratch.size() < count)
        nav->scratch.resize(count, NavScratch{0.0f, 0, 0, 0});
    nav->index_stale = false;
}

// The scratch index of a standable cell.
static inline uint32_t index_of(const NavMap* nav, uint32_t id) {
    const uint32_t column = id >> 7;
    const int      bit = floor_bit((int)(id & 0x7F));
    return nav->first[column] + few_bits(floors_of(nav->blocked[column]) & ((1ull << bit) - 1));
}

// Applies the changes held back while a search ran.
static void held_apply(NavMap* nav) {
    for (const NavHeld& h : nav->held) {
        const uint64_t before = floors_of(nav->blocked[h.column]);
        nav->blocked[h.column] = h.bits;
        if (few_bits(floors_of(h.bits)) != few_bits(before))
            nav->index_stale = true;
    }
    nav->held.clear();
}

// ===========================================================================
// [SECTION] Search
// ===========================================================================
static float heuristic(NavCell a, NavCell b) {
    const float dx = (float)std::abs(a.x - b.x), dy = (float)std::abs(a.y - b.y);
    return std::max(dx, dy) + (SQRT2 - 1.0f) * std::min(dx, dy);
}

namespace {
// The heap's order: the smallest f on top.
struct OpenLater {
    bool operator()(const NavOpen& a, const NavOpen& b) const { return a.f > b.f; }
};

struct Search {
    NavMap*          nav;
    const NavConfig* config;
    NavCell          goal;
    float            weight;  // of the heuristic
};
}  // namespace

static void relax(Search& s, uint32_t from, NavCell to, float cost, uint16_t move) {
    NavMap*        nav = s.nav;
    const uint32_t id = cell_pack(to.x, to.y, to.z);
    const uint32_t i = index_of(nav, id);
    NavScratch&    c = nav->scratch[i];
    if (c.stamp != nav->search) {
        c.stamp = nav->search;
        c.cost = std::numeric_limits<float>::infinity();
        c.move = 0;
    }
    if ((c.move & MOVE_CLOSED) || cost >= c.cost)
        return;
    c.cost = cost;
    c.parent = from;
    c.move = move;
    nav->open.push_back({cost + s.weight * heuristic(to, s.goal), id, i});
    std::push_heap(nav->open.begin(), nav->open.end(), OpenLater());
}

// Every move out of n. Along the axes a plain walk rules out every other move but the
// built step; otherwise each is tried.
static void expand(Search& s, uint32_t id, NavCell n, float g) {
    Mover   m = {s.nav, s.config, nullptr, 0, 0};
    MoveEnd e;
    for (int dir = 0; dir < 8; dir++) {
        if (move_walk(m, n, dir, false, &e)) {
            relax(s, id, e.to, g + e.cost, move_pack(MOVE_WALK, dir, 0));
        } else if (move_walk(m, n, dir, true, &e)) {
            relax(s, id, e.to, g + e.cost, move_pack(MOVE_CROUCH, dir, 0));
        } else if (dir < 4) {
            // Digging through where the way over is a climb or a jump, or bridging a dip
            // one can climb out of again, or a gap one jumps, costs more than it saves.
            bool over = false, across = false;
            if (move_climb(m, n, dir, &e)) {
                relax(s, id, e.to, g + e.cost, move_pack(MOVE_CLIMB, dir, 0));
                over = true;
            }
            if (move_jump_up(m, n, dir, &e)) {
                relax(s, id, e.to, g + e.cost, move_pack(MOVE_JUMP_UP, dir, 0));
                over = true;
            }
            if (move_drop(m, n, dir, &e)) {
                relax(s, id, e.to, g + e.cost, move_pack(MOVE_DROP, dir, 0));
                across = e.to.z - n.z <= 2;
            }
            if (move_gap(m, n, dir, &e)) {
                relax(s, id, e.to, g + e.cost, move_pack(MOVE_GAP, dir, 0));
                across = true;
            }
            for (int len = 1; !over && len <= std::min(s.config->max_dig_run, NAV_RUN_MAX); len++) {
                const LineResult r = move_tunnel(m, n, dir, len, &e);
                if (r == LINE_STOP)
                    break;
                if (r == LINE_OK)
                    relax(s, id, e.to, g + e.cost, move_pack(MOVE_TUNNEL, dir, len));
            }
            // A column higher than a jump: a pillar to each of its floors within reach, by
            // the fewest blocks.
            const int reach = std::min({s.config->max_pillar, s.config->blocks, NAV_RUN_MAX});
            if (!over && reach > 0 && n.z >= 3) {
                const int      x = n.x + DX[dir], y = n.y + DY[dir];
                const uint64_t high = floors_of(column_bits(s.nav, x, y)) &
                                      bits(std::max(0, n.z - reach - 2), n.z - 3);
                for (uint64_t f = high; f; f &= f - 1) {
                    const int h = n.z - std::countr_zero(f);
                    for (int off = PILLAR_OFF_JUMP; off >= PILLAR_OFF_WALK; off--)
                        if (move_pillar(m, n, dir, h - off, off, &e)) {
                            relax(s, id, e.to, g + e.cost, move_pack(MOVE_PILLAR, dir, (h - off) * 4 + off));
                            break;
                        }
                }
            }
            for (int len = 1; !across && len <= std::min(s.config->max_bridge, NAV_RUN_MAX); len++) {
                const LineResult r = move_bridge(m, n, dir, len, &e);
                if (r == LINE_STOP)
                    break;
                if (r == LINE_OK) {
                    relax(s, id, e.to, g + e.cost, move_pack(MOVE_BRIDGE, dir, len));
                    break;  // the shortest bridge to ground: a longer one would end beyond it
                }
            }
            continue;
        }
        if (dir < 4 && move_step(m, n, dir, &e))
            relax(s, id, e.to, g + e.cost, move_pack(MOVE_STEP, dir, 0));
    }
}

// The path from the start to target through the stored moves.
static void path_build(NavMap* nav, const NavConfig* config, uint32_t start, uint32_t target, NavPath* out) {
    std::vector<uint32_t> chain;  // packed cells, target first
    for (uint32_t id = target; chain.size() <= nav->scratch.size(); id = nav->scratch[index_of(nav, id)].parent) {
        chain.push_back(id);
        if (id == start)
            break;
    }
    NavStep first;
    first.action = NAV_START;
    first.cell = cell_unpack(start);
    out->steps.push_back(first);
    for (size_t k = chain.size() - 1; k-- > 0;) {
        const uint32_t id = chain[k];
        Mover          m = {nav, config, out, (uint32_t)out->steps.size(), out->steps.back().cost};
        MoveEnd        e;
        if (!move_replay(m, cell_unpack(chain[k + 1]), nav->scratch[index_of(nav, id)].move & ~MOVE_CLOSED, &e))
            break;  // cannot be: the map is the one the search saw
        // The move's needs are the last ones written.
        for (size_t n = out->needs.size(); n-- > 0 && out->needs[n].first == m.first_step;)
            out->needs[n].last = (uint32_t)out->steps.size() - 1;
    }
    out->cost = out->steps.back().cost;
}

// ===========================================================================
// [SECTION] Paths: checking and repairing
// ===========================================================================
int nav_path_check(const NavMap* nav, const NavPath* path, int from) {
    for (const NavNeed& need : path->needs) {
        if ((int)need.last < from || need.column >= nav->blocked.size())
            continue;
        if ((nav->blocked[need.column] & need.mask) != need.expect)
            return (int)need.first;
    }
    return -1;
}

NavResult nav_path_repair(NavMap* nav, const NavConfig* config, NavPath* path, int from) {
    const int broken = nav_path_check(nav, path, std::max(from, 0));
    if (broken < 0)
        return path->result;
    // Every move ends where the bot stands, so the step before a broken move is a cell.
    const uint32_t keep = (uint32_t)std::max(broken, 1);
    NavPath        rest;
    nav_find_path(nav, path->steps[keep - 1].cell, path->goal, config, &rest);
    const float before = path->steps[keep - 1].cost;
    path->steps.resize(keep);
    path->needs.erase(std::remove_if(path->needs.begin(), path->needs.end(),
                                     [keep](const NavNeed& n) { return n.first >= keep; }),
                      path->needs.end());
    for (size_t i = 1; i < rest.steps.size(); i++) {
        NavStep s = rest.steps[i];
        s.cost += before;
        path->steps.push_back(s);
    }
    for (NavNeed n : rest.needs) {
        n.first += keep - 1;
        n.last += keep - 1;
        path->needs.push_back(n);
    }
    path->result = rest.result;
    path->cost = path->steps.back().cost;
    path->expanded = rest.expanded;
    return path->result;
}

// ===========================================================================
// [SECTION] Interface
// ===========================================================================
bool nav_build(NavMap* nav, const VoxelMap* map) {
    nav_destroy(nav);
    if (!map || !map->solid || map->width != NAV_SIZE_X || map->height != NAV_SIZE_Y || map->depth != NAV_DEPTH)
        return false;
    nav->blocked.resize(COLUMNS);
    for (int c = 0; c < COLUMNS; c++) {
        const uint64_t raw = (uint64_t)map->solid[2 * c] | (uint64_t)map->solid[2 * c + 1] << 32;
        nav->blocked[(size_t)c] = player_bits(raw);
    }
    index_rebuild(nav);
    return true;
}

void nav_destroy(NavMap* nav) { *nav = NavMap(); }

void nav_block_changed(NavMap* nav, const VoxelMap* map, int32_t x, int32_t y, int32_t z) {
    if (nav->blocked.empty() || !map || !map->solid || (uint32_t)x >= (uint32_t)NAV_SIZE_X ||
        (uint32_t)y >= (uint32_t)NAV_SIZE_Y)
        return;
    const size_t   c = (size_t)x + (size_t)NAV_SIZE_X * (size_t)y;
    const uint64_t raw = (uint64_t)map->solid[2 * c] | (uint64_t)map->solid[2 * c + 1] << 32;
    nav->held.push_back({(uint32_t)c, player_bits(raw)});
    if (!nav->current.active)
        held_apply(nav);
    nav->changes++;
}

bool nav_standable(const NavMap* nav, NavCell cell) {
    if ((unsigned)cell.x >= (unsigned)NAV_SIZE_X || (unsigned)cell.y >= (unsigned)NAV_SIZE_Y)
        return false;
    return standable_in(column_bits(nav, cell.x, cell.y), cell.z);
}

bool nav_upright(const NavMap* nav, NavCell cell) {
    return nav_standable(nav, cell) && clear_in(column_bits(nav, cell.x, cell.y), cell.z - 3, cell.z - 3);
}

bool nav_locate(const NavMap* nav, Vec3f position, bool crouched, NavCell* out) {
    if (!(position.x >= 0 && position.x < NAV_SIZE_X && position.y >= 0 && position.y < NAV_SIZE_Y) ||
        !std::isfinite(position.z) || nav->blocked.empty())
        return false;
    const int      x = (int)position.x, y = (int)position.y;
    const uint64_t b = column_bits(nav, x, y);
    const float    feet = position.z + (crouched ? 1.35f : 2.25f);
    const int      k = (int)std::clamp(std::ceil(feet - 0.5f), 0.0f, (float)NAV_WATER_FLOOR);
    int            z = -1;
    for (int f = k; f <= NAV_WATER_FLOOR && z < 0; f++)
        if (standable_in(b, f))
            z = f;
    for (int f = k - 1; f >= 0 && z < 0; f--)
        if (standable_in(b, f))
            z = f;
    if (z < 0)
        return false;
    *out = {(int16_t)x, (int16_t)y, (int16_t)z};
    return true;
}

Vec3f nav_cell_position(NavCell cell, bool crouched) {
    return {(float)cell.x + 0.5f, (float)cell.y + 0.5f, (float)cell.z - (crouched ? 1.35f : 2.25f)};
}

NavResult nav_search_begin(NavMap* nav, NavCell start, NavCell goal, const NavConfig* config) {
    NavSearch& q = nav->current;
    q.active = false;
    held_apply(nav);
    if (!nav_standable(nav, start))
        return NAV_NO_START;
    if (!nav_standable(nav, goal))
        return NAV_NO_GOAL;
    if (nav->index_stale)
        index_rebuild(nav);
    if (++nav->search == 0) {  // the stamps wrapped: none may look current
        for (NavScratch& c : nav->scratch)
            c.stamp = 0;
        nav->search = 1;
    }
    q.active = true;
    q.config = *config;
    q.start = start;
    q.goal = goal;
    q.start_id = cell_pack(start.x, start.y, start.z);
    q.goal_id = cell_pack(goal.x, goal.y, goal.z);
    q.best = q.start_id;
    q.best_h = heuristic(start, goal);
    q.expanded = 0;
    nav->open.clear();
    const uint32_t si = index_of(nav, q.start_id);
    nav->scratch[si] = {0.0f, q.start_id, nav->search, 0};
    nav->open.push_back({q.best_h, q.start_id, si});
    return NAV_SEARCHING;
}

NavResult nav_search_run(NavMap* nav, uint32_t budget, NavPath* out) {
    NavSearch& q = nav->current;
    if (!q.active)
        return NAV_NO_START;
    Search   s = {nav, &q.config, q.goal, std::max(1.0f, q.config.heuristic_weight)};
    bool     found = false;
    uint32_t ran = 0;
    while (!nav->open.empty()) {
        if (budget && ran >= budget)
            return NAV_SEARCHING;
        std::pop_heap(nav->open.begin(), nav->open.end(), OpenLater());
        const uint32_t id = nav->open.back().id;
        const uint32_t i = nav->open.back().index;
        nav->open.pop_back();
        if (nav->scratch[i].move & MOVE_CLOSED)
            continue;
        nav->scratch[i].move |= MOVE_CLOSED;
        q.expanded++;
        ran++;
        if (id == q.goal_id) {
            found = true;
            break;
        }
        const NavCell n = cell_unpack(id);
        const float   h = heuristic(n, q.goal);
        if (h < q.best_h) {
            q.best_h = h;
            q.best = id;
        }
        if (q.config.max_expansions && q.expanded >= q.config.max_expansions)
            break;
        expand(s, id, n, nav->scratch[i].cost);
    }
    out->steps.clear();
    out->needs.clear();
    out->goal = q.goal;
    out->expanded = q.expanded;
    path_build(nav, &q.config, q.start_id, found ? q.goal_id : q.best, out);
    q.active = false;
    held_apply(nav);
    return out->result = found ? NAV_FOUND : NAV_PARTIAL;
}

NavResult nav_find_path(NavMap* nav, NavCell start, NavCell goal, const NavConfig* config, NavPath* out) {
    const NavResult begun = nav_search_begin(nav, start, goal, config);
    if (begun != NAV_SEARCHING) {
        out->steps.clear();
        out->needs.clear();
        out->goal = goal;
        out->cost = 0;
        out->expanded = 0;
        return out->result = begun;
    }
    return nav_search_run(nav, 0, out);
}

bool nav_progress_stuck(NavProgress* progress, int step, float distance, double now, double patience) {
    if (step != progress->step || distance < progress->best_distance - 0.25f) {
        progress->step = step;
        progress->best_distance = distance;
        progress->since = now;
        return false;
    }
    if (now - progress->since < patience)
        return false;
    progress->since = now;
    return true;
}
