// bot_drive: see bot_drive.h.
//
// [SECTION] Keys
// [SECTION] Aims for the spade and the block tool
// [SECTION] Planning
// [SECTION] Steps: moves, digs, builds, pillars
// [SECTION] Getting free
// [SECTION] Interface
#include "bot/bot_drive.h"

#include "base/clock.h"
#include "game/camera.h"
#include "game/game_state.h"
#include "game/shot.h"
#include "net/wire.h"
#include "world/map.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// Top speeds of the movement (blocks per 1/32 s): walking, crouched.
constexpr float WALK_SPEED = 0.25f;
constexpr float CROUCH_SPEED = 0.075f;
// How near the centre of a step's column counts as there: passing on to another move, and
// settling before a dig or a build or at the end.
constexpr float PASS_RADIUS = 0.75f;
constexpr float SETTLE_RADIUS = 0.3f;
// The jump of a move is pressed this far (centre to the column's edge) before the edge.
constexpr float JUMP_EDGE = 0.65f;
// An edit that has not got its cell done by then is given up: the way is planned again.
constexpr double EDIT_SECONDS = 8.0;
// Off the path (neither where a move starts nor where it ends) this long: plan again.
constexpr double OFF_PATH_SECONDS = 1.0;
// A stroke's reach (the spade tests 4 blocks from the eye), with a margin.
constexpr float STROKE_REACH = 3.8f;
// The block tool builds within 5 blocks of the camera (squared 25), with a margin.
constexpr float BUILD_REACH_SQ = 24.0f;

inline float horizontal_length(float x, float y) { return std::sqrt(x * x + y * y); }
inline Vec3f cell_centre(NavCell c) { return {(float)c.x + 0.5f, (float)c.y + 0.5f, (float)c.z}; }

}  // namespace

// ===========================================================================
// [SECTION] Keys
// ===========================================================================
// The movement adds f x (facing x, facing y) forward (the facing's horizontal part as it
// is, so a bot looking down walks slower) and f x (fy, -fx) / length to the left; a
// diagonal takes each at f / sqrt 2.
uint8_t drive_keys_for(Vec3f want, Vec3f v, Vec3f facing) {
    const float ex = want.x - v.x, ey = want.y - v.y;
    const float we = horizontal_length(want.x, want.y), ee = horizontal_length(ex, ey);
    if (we < 1e-4f && horizontal_length(v.x, v.y) < 0.005f)
        return 0;
    // Near the wanted velocity the keys hold it; otherwise they push towards it.
    float tx = ex, ty = ey;
    if (ee < 0.02f) {
        tx = want.x;
        ty = want.y;
    }
    const float tl = horizontal_length(tx, ty);
    const float len = horizontal_length(facing.x, facing.y);
    if (tl < 1e-5f || len < 1e-3f)
        return 0;
    float   best = 0.1f;
    uint8_t keys = 0;
    for (int fb = -1; fb <= 1; fb++)
        for (int lr = -1; lr <= 1; lr++) {
            if (!fb && !lr)
                continue;
            const float k = fb && lr ? 0.70710678f : 1.0f;
            const float ax = k * ((float)fb * facing.x + (float)lr * facing.y / len);
            const float ay = k * ((float)fb * facing.y - (float)lr * facing.x / len);
            const float dot = (ax * tx + ay * ty) / tl;
            if (dot > best) {
                best = dot;
                keys = (uint8_t)((fb > 0 ? INPUT_FORWARD : fb < 0 ? INPUT_BACKWARD : 0) |
                                 (lr > 0 ? INPUT_LEFT : lr < 0 ? INPUT_RIGHT : 0));
            }
        }
    return keys;
}

bool drive_locate(const NavMap* nav, const BotBody* body, NavCell* out) {
    return nav_locate(nav, body->position, body->crouched, out);
}

// A velocity towards a point (map x, y) at up to speed, slowing within the last block and
// a half so that it stops there rather than sliding on (the ground's drag takes about two
// blocks to stop a walk).
static Vec3f drive_want_towards(const BotBody* body, float x, float y, float speed, bool settle) {
    const float dx = x - body->position.x, dy = y - body->position.y;
    const float d = horizontal_length(dx, dy);
    if (d < 1e-4f)
        return {0, 0, 0};
    float s = speed;
    if (settle)
        s = std::min(s, d * 0.12f);
    return {dx / d * s, dy / d * s, 0};
}

// ===========================================================================
// [SECTION] Aims for the spade and the block tool
// ===========================================================================
// The camera's ray along a map direction, as the tools cast it (game coordinates).
static RayCell drive_cast(int mode, Vec3f map_direction) {
    const Vec3f d = coords_direction_from_map(map_direction.x, map_direction.y, map_direction.z);
    return ray_cast_blocks(mode, camera.position, d);
}

static bool drive_ray_is(const RayCell& r, NavCell cell) {
    const MapCell g = map_cell_to_game(cell.x, cell.y, cell.z);
    return r.found && r.cell[0] == g.x && r.cell[1] == g.y && r.cell[2] == g.z;
}

static Vec3f drive_camera_map() { return coords_position_to_map(camera.position.x, camera.position.y, camera.position.z); }

static float drive_distance_to(Vec3f from, Vec3f to) {
    const float dx = to.x - from.x, dy = to.y - from.y, dz = to.z - from.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Whether the view as it is now makes the tool meet the cell: a stroke's first solid cell
// (within reach), or the block tool's cell (within reach, not the camera's own column cell
// or the one below it).
static bool drive_view_meets(NavCell cell, bool build) {
    const Vec3f view = body_direction(camera.yaw, camera.pitch);
    const Vec3f eye = drive_camera_map();
    const Vec3f centre = {(float)cell.x + 0.5f, (float)cell.y + 0.5f, (float)cell.z + 0.5f};
    if (!build)
        return drive_ray_is(drive_cast(RAY_FIRST_SOLID, view), cell) && drive_distance_to(eye, centre) < STROKE_REACH;
    if (!drive_ray_is(drive_cast(RAY_BUILD, view), cell))
        return false;
    const float d = drive_distance_to(eye, centre);
    const int   cx = (int)std::floor(eye.x), cy = (int)std::floor(eye.y), cz = (int)std::floor(eye.z);
    const bool  own = cell.x == cx && cell.y == cy && (cell.z == cz || cell.z == cz + 1);
    return d * d < BUILD_REACH_SQ && !own && cell.z <= NAV_EDIT_Z_MAX;
}

// A direction from the camera along which the tool meets the cell, tried at the cell's
// centre and at points on its faces (a stroke), or on the faces it shares with solid
// neighbours (a block lands in the cell before the first solid one). False: none from here.
static bool drive_find_aim(NavCell cell, bool build, Vec3f* out) {
    static const int N[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    static const float OFFSETS[5][2] = {{0, 0}, {0.3f, 0.3f}, {-0.3f, 0.3f}, {0.3f, -0.3f}, {-0.3f, -0.3f}};
    const Vec3f eye = drive_camera_map();
    const Vec3f centre = {(float)cell.x + 0.5f, (float)cell.y + 0.5f, (float)cell.z + 0.5f};
    const float reach = build ? std::sqrt(BUILD_REACH_SQ) : STROKE_REACH;
    if (drive_distance_to(eye, centre) >= reach)
        return false;
    auto tries = [&](Vec3f p) {
        const Vec3f d = {p.x - eye.x, p.y - eye.y, p.z - eye.z};
        if (horizontal_length(horizontal_length(d.x, d.y), d.z) < 1e-3f)
            return false;
        if (!drive_ray_is(drive_cast(build ? RAY_BUILD : RAY_FIRST_SOLID, d), cell))
            return false;
        *out = d;
        return true;
    };
    if (!build && tries(centre))
        return true;
    for (const auto& n : N) {
        if (build && !body_cell_solid(cell.x + n[0], cell.y + n[1], cell.z + n[2]))
            continue;
        // Just beyond the face for a block (into the neighbour), just inside it for a stroke.
        const float depth = build ? 0.55f : 0.45f;
        for (const auto& o : OFFSETS) {
            Vec3f p = centre;
            const int a = n[0] ? 0 : n[1] ? 1 : 2;  // the face's axis
            float* c[3] = {&p.x, &p.y, &p.z};
            *c[a] += depth * (float)(n[0] + n[1] + n[2]);
            *c[(a + 1) % 3] += o[0];
            *c[(a + 2) % 3] += o[1];
            if (tries(p))
                return true;
        }
    }
    return false;
}

// ===========================================================================
// [SECTION] Planning
// ===========================================================================
// The standable cell nearest to cell within a few columns (its own column first).
static bool drive_nearest_standable(const NavMap* nav, NavCell cell, NavCell* out) {
    if (nav_standable(nav, cell)) {
        *out = cell;
        return true;
    }
    for (int r = 0; r <= 4; r++) {
        bool  found = false;
        float best = 1e9f;
        for (int dy = -r; dy <= r; dy++)
            for (int dx = -r; dx <= r; dx++) {
                if (std::max(std::abs(dx), std::abs(dy)) != r)
                    continue;
                NavCell     c;
                const Vec3f p = {(float)(cell.x + dx) + 0.5f, (float)(cell.y + dy) + 0.5f, (float)cell.z - 2.25f};
                if (!nav_locate(nav, p, false, &c))
                    continue;
                const float cost = (float)std::abs(c.z - cell.z) + (float)(dx * dx + dy * dy);
                if (cost < best) {
                    best = cost;
                    *out = c;
                    found = true;
                }
            }
        if (found)
            return true;
    }
    return false;
}

static NavConfig drive_config(int blocks) {
    NavConfig c;
    c.blocks = std::clamp(blocks, 0, 50);
    c.max_expansions = DRIVE_SEARCH_MAX;
    return c;
}

static void drive_search_step(DriveState* d, NavMap* nav, const BotBody* body, NavCell here, bool located,
                              double now, int blocks) {
    if (d->replan && located && !body->airborne) {
        const NavConfig config = drive_config(blocks);
        const NavResult r = nav_search_begin(nav, here, d->goal, &config);
        d->replan = false;
        d->search_started = clock_seconds();
        d->search_elapsed = 0;
        if (r == NAV_SEARCHING) {
            d->searching = true;
        } else {
            d->searching = false;
            d->replan = r == NAV_NO_START;  // the bot stands nowhere yet: again soon
            if (r == NAV_NO_GOAL)
                d->mode = d->has_path ? d->mode : DRIVE_ARRIVED;
        }
    }
    if (!d->searching)
        return;
    const auto start = std::chrono::steady_clock::now();
    const NavResult r = nav_search_run(nav, DRIVE_SEARCH_BUDGET, &d->incoming);
    d->search_elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (r == NAV_SEARCHING)
        return;
    d->searching = false;
    d->searches++;
    d->search_seconds += d->search_elapsed;
    d->search_worst = std::max(d->search_worst, d->search_elapsed);
    if (d->search_times.size() >= 512)
        d->search_times.erase(d->search_times.begin());
    d->search_times.push_back((float)d->search_elapsed);
    if (r != NAV_FOUND && r != NAV_PARTIAL)
        return;
    std::swap(d->path, d->incoming);
    d->has_path = true;
    d->next = 1;
    d->mode = DRIVE_MOVING;
    d->progress = NavProgress();
    d->off_path_since = -1;
    d->edit_step = -1;
}

// ===========================================================================
// [SECTION] Steps: moves, digs, builds, pillars
// ===========================================================================
// The standable cell the current step's move starts from.
static NavCell drive_from(const DriveState* d) {
    for (int i = d->next - 1; i >= 0; i--)
        if (nav_step_moves(d->path.steps[(size_t)i]))
            return d->path.steps[(size_t)i].cell;
    return d->path.steps[0].cell;
}

static bool drive_is_edit(const NavStep& s) { return !nav_step_moves(s) || s.action == NAV_PILLAR; }

// The edit under way is new: its clock starts.
static bool drive_edit_timed_out(DriveState* d, double now) {
    if (d->edit_step != d->next) {
        d->edit_step = d->next;
        d->edit_started = now;
    }
    return now - d->edit_started > EDIT_SECONDS;
}

static void drive_step_done(DriveState* d) {
    d->next++;
    d->stuck_count = 0;
    d->progress = NavProgress();
    d->edit_step = -1;
}

// Stand still over the centre of the column the edit is made from.
static void drive_hold(const BotBody* body, NavCell at, DriveOutput* out) {
    const Vec3f c = cell_centre(at);
    const Vec3f want = drive_want_towards(body, c.x, c.y, 0.05f, true);
    out->keys |= drive_keys_for(want, body->velocity, body->facing);
}

static void drive_look(Vec3f direction, DriveOutput* out) {
    out->look = true;
    body_angles(direction, &out->yaw, &out->pitch);
}

// The start every edit shares: done when the cell already is what the edit makes of it (air
// for a dig, a block for a build; a pillar's once the bot stands on it), given up (the way
// is planned again) when it takes too long or no block is left; otherwise the tool it needs
// is wanted.
static bool drive_edit_begin(DriveState* d, const BotBody* body, const NavStep& s, double now, int tool, int blocks,
                             DriveOutput* out) {
    const bool dig = tool == TOOL_SPADE;
    if (body_cell_solid(s.cell.x, s.cell.y, s.cell.z) != dig) {
        if (s.action != NAV_PILLAR || !body->airborne)
            drive_step_done(d);
        return false;
    }
    if ((!dig && blocks <= 0) || drive_edit_timed_out(d, now)) {
        d->replan = true;
        d->edit_step = -1;
        return false;
    }
    out->editing = true;
    out->tool = tool;
    return true;
}

// The tool is in hand and can be used (half a second after it was taken).
static bool drive_tool_ready(int tool, double now) {
    const Player& p = players[local_player_id];
    return p.tool == tool && now - p.tool_switch_time >= 0.5;
}

// A dig: the spade, aimed so that its stroke meets the cell, struck until the cell is gone
// (two strokes a block).
static void drive_dig(DriveState* d, const BotBody* body, const NavStep& s, double now, DriveOutput* out) {
    if (!drive_edit_begin(d, body, s, now, TOOL_SPADE, 0, out))
        return;
    drive_hold(body, drive_from(d), out);
    Vec3f aim;
    if (!drive_find_aim(s.cell, false, &aim))
        return;  // nothing reaches it from here yet: the hold brings the bot to the centre
    drive_look(aim, out);
    out->primary = drive_tool_ready(TOOL_SPADE, now) && drive_view_meets(s.cell, false);
}

// A build: the block tool, aimed so that its ray ends in the cell. Where no aim reaches it
// (a bridge's next block lies under the edge), the bot creeps crouched towards the cell
// until its eye is past the edge.
static void drive_build(DriveState* d, const BotBody* body, const NavStep& s, double now, int blocks,
                        DriveOutput* out) {
    if (!drive_edit_begin(d, body, s, now, TOOL_BLOCK, blocks, out))
        return;
    out->keys |= INPUT_CROUCH;
    const NavCell from = drive_from(d);
    Vec3f         aim;
    if (!drive_find_aim(s.cell, true, &aim)) {
        // Towards the cell, the centre at most 0.35 past the edge of the column stood on.
        const float tx = std::clamp((float)s.cell.x + 0.5f, (float)from.x - 0.35f, (float)from.x + 1.35f);
        const float ty = std::clamp((float)s.cell.y + 0.5f, (float)from.y - 0.35f, (float)from.y + 1.35f);
        out->keys |= drive_keys_for(drive_want_towards(body, tx, ty, CROUCH_SPEED, true), body->velocity, body->facing);
        const Vec3f c = {(float)s.cell.x + 0.5f - body->eye.x, (float)s.cell.y + 0.5f - body->eye.y,
                         (float)s.cell.z + 0.5f - body->eye.z};
        drive_look(c, out);
        return;
    }
    // Found: brake where it is (no longer towards the centre, which may be behind the edge).
    out->keys |= drive_keys_for({0, 0, 0}, body->velocity, body->facing);
    drive_look(aim, out);
    out->primary = drive_tool_ready(TOOL_BLOCK, now) && drive_view_meets(s.cell, true);
}

// A pillar's block: looking straight down over the column's centre, a jump, and the block
// built in the cell the feet left once they are above it.
static void drive_pillar(DriveState* d, const BotBody* body, const NavStep& s, double now, int blocks,
                         DriveOutput* out) {
    if (!drive_edit_begin(d, body, s, now, TOOL_BLOCK, blocks, out))
        return;
    out->look = true;
    out->yaw = camera.yaw;
    out->pitch = CAMERA_PITCH_MAX;
    const NavCell column = {s.cell.x, s.cell.y, (int16_t)(s.cell.z + 1)};
    drive_hold(body, column, out);
    const bool  ready = drive_tool_ready(TOOL_BLOCK, now);
    const float dx = body->position.x - ((float)s.cell.x + 0.5f), dy = body->position.y - ((float)s.cell.y + 0.5f);
    const bool  centred = horizontal_length(dx, dy) < 0.2f && horizontal_length(body->velocity.x, body->velocity.y) < 0.05f;
    if (!body->airborne && ready && centred && camera.pitch > 3.0f)
        d->jump_until = now + 0.08;
    const float feet = body->position.z + (body->crouched ? 1.35f : 2.25f);
    out->primary = ready && body->airborne && feet < (float)s.cell.z - 0.05f && drive_view_meets(s.cell, true);
}

// A move to the step's cell: the velocity controller towards its centre, the jump at the
// edge, crouching where the move crouches, running on long flat stretches.
static void drive_move(DriveState* d, const BotBody* body, NavCell here, bool located, double now,
                       DriveOutput* out) {
    const std::vector<NavStep>& steps = d->path.steps;
    const NavStep&              s = steps[(size_t)d->next];
    const NavCell               from = drive_from(d);
    const bool    last = d->next + 1 >= (int)steps.size();
    const bool    settle = last || drive_is_edit(steps[(size_t)d->next + 1]);
    const Vec3f   t = cell_centre(s.cell);
    const float   dist = horizontal_length(t.x - body->position.x, t.y - body->position.y);
    const bool    in_target = located && nav_cell_equal(here, s.cell);
    if (in_target && dist < (settle ? SETTLE_RADIUS : PASS_RADIUS) && !body->airborne) {
        drive_step_done(d);
        return;
    }
    // Off the path for a while (pushed, fallen, slid past): plan again from here.
    const bool on_path = !located || body->airborne || in_target || nav_cell_equal(here, from);
    if (on_path)
        d->off_path_since = -1;
    else if (d->off_path_since < 0)
        d->off_path_since = now;
    else if (now - d->off_path_since > OFF_PATH_SECONDS)
        d->replan = true;

    const bool crouch = s.action == NAV_CROUCH || (d->next + 1 < (int)steps.size() &&
                                                   steps[(size_t)d->next + 1].action == NAV_CROUCH && dist < 1.2f);
    float speed = crouch ? CROUCH_SPEED : WALK_SPEED;
    // A narrow way ahead (walls on both sides at the body's height) is entered slowly, so
    // that the box lines up with it.
    if (s.cell.x == from.x || s.cell.y == from.y) {
        const int  sx = s.cell.y == from.y ? 0 : 1, sy = 1 - sx;
        const int  g = s.cell.z;
        const bool narrow = body_cell_solid(s.cell.x + sx, s.cell.y + sy, g - 2) &&
                            body_cell_solid(s.cell.x - sx, s.cell.y - sy, g - 2);
        if (narrow)
            speed = std::min(speed, 0.1f);
    }
    out->keys |= drive_keys_for(drive_want_towards(body, t.x, t.y, speed, settle), body->velocity, body->facing);
    if (crouch)
        out->keys |= INPUT_CROUCH;
    if (s.action == NAV_JUMP && located && nav_cell_equal(here, from) && !body->airborne) {
        const int   mx = (s.cell.x > from.x) - (s.cell.x < from.x), my = (s.cell.y > from.y) - (s.cell.y < from.y);
        float       edge = 0.0f;
        if (mx)
            edge = std::max(edge, mx > 0 ? (float)from.x + 1.0f - body->position.x : body->position.x - (float)from.x);
        if (my)
            edge = std::max(edge, my > 0 ? (float)from.y + 1.0f - body->position.y : body->position.y - (float)from.y);
        if (edge < JUMP_EDGE)
            d->jump_until = now + 0.08;
    }
    // Long level stretches are run.
    bool run = !crouch && !settle && s.action == NAV_WALK;
    for (int i = 1; run && i <= 3; i++) {
        const int k = d->next + i;
        run = k < (int)steps.size() && steps[(size_t)k].action == NAV_WALK && steps[(size_t)k].cell.z == s.cell.z;
    }
    if (run)
        out->keys |= INPUT_SPRINT;
    // Look along the way, a little ahead, level (a climb needs the view not steeply down).
    int ahead = d->next;
    for (int i = 1; i <= 2 && d->next + i < (int)steps.size(); i++)
        if (nav_step_moves(steps[(size_t)d->next + i]) && steps[(size_t)d->next + i].action != NAV_PILLAR)
            ahead = d->next + i;
    const Vec3f a = cell_centre(steps[(size_t)ahead].cell);
    const Vec3f look = {a.x - body->position.x, a.y - body->position.y, 0.0f};
    if (horizontal_length(look.x, look.y) > 0.3f) {
        drive_look(look, out);
        out->pitch = 1.6f;
    }
    if (nav_progress_stuck(&d->progress, d->next, dist, now, DRIVE_STUCK_SECONDS)) {
        d->stuck_count++;
        d->stuck_at = now;
    }
}

// ===========================================================================
// [SECTION] Getting free
// ===========================================================================
// Stuck once: plan again. Twice: a jump and a sidestep. Three times: the spade ahead at the
// body's height. Then round again.
static void drive_escape_begin(DriveState* d, double now, std::mt19937* rng) {
    const int n = d->stuck_count;
    if (n == 1) {
        d->replan = true;
        return;
    }
    d->escape_kind = n % 3 == 2 ? 1 : 2;
    d->escape_until = now + (d->escape_kind == 1 ? 0.7 : 1.6);
    std::uniform_real_distribution<float> angle(0.0f, CAMERA_YAW_MAX);
    d->escape_yaw = angle(*rng);
    if (n >= 4)
        d->stuck_count = 1;
}

static void drive_escape(DriveState* d, const BotBody* body, double now, DriveOutput* out) {
    if (d->escape_kind == 1) {
        const Vec3f dir = body_direction(d->escape_yaw, 1.5708f);
        out->keys |= drive_keys_for({dir.x * WALK_SPEED, dir.y * WALK_SPEED, 0}, body->velocity, body->facing);
        if (!body->airborne)
            d->jump_until = now + 0.08;
        return;
    }
    // The spade at whatever stands in front at the body's height, along the way.
    out->editing = true;
    out->tool = TOOL_SPADE;
    out->look = true;
    out->yaw = camera.yaw;
    out->pitch = 1.9f;
    const Player& p = players[local_player_id];
    const ShotResult r = shot_test_from_player(local_player_id, 4.0f);
    out->primary = p.tool == TOOL_SPADE && now - p.tool_switch_time >= 0.5 && r.kind == SHOT_BLOCK && r.position.y > 1.5f;
    if (now + 0.05 >= d->escape_until)
        d->replan = true;
}

// ===========================================================================
// [SECTION] Interface
// ===========================================================================
void drive_reset(DriveState* d) {
    DriveState fresh;
    fresh.searches = d->searches;
    fresh.search_seconds = d->search_seconds;
    fresh.search_worst = d->search_worst;
    fresh.search_times = std::move(d->search_times);
    *d = std::move(fresh);
}

void drive_clear(DriveState* d) {
    d->mode = DRIVE_IDLE;
    d->has_path = false;
    d->replan = false;
    d->searching = false;
}

void drive_set_goal(DriveState* d, NavMap* nav, NavCell goal) {
    NavCell standable;
    if (!drive_nearest_standable(nav, goal, &standable))
        standable = goal;
    if (d->mode != DRIVE_IDLE && std::abs(standable.x - d->goal.x) <= 1 && std::abs(standable.y - d->goal.y) <= 1 &&
        std::abs(standable.z - d->goal.z) <= 1)
        return;
    d->goal = standable;
    d->replan = true;
    if (d->mode == DRIVE_IDLE || d->mode == DRIVE_ARRIVED)
        d->mode = DRIVE_PLANNING;
}

void drive_map_changed(DriveState* d, const NavMap* nav) {
    if (!d->has_path || d->mode != DRIVE_MOVING)
        return;
    const int broken = nav_path_check(nav, &d->path, d->next);
    if (broken < 0)
        return;
    // Go on up to the move that no longer holds, and plan the rest again meanwhile.
    d->path.steps.resize((size_t)std::max(broken, d->next));
    d->path.needs.clear();
    d->replan = true;
}

void drive_update(DriveState* d, NavMap* nav, const BotBody* body, double now, float dt, int blocks,
                  std::mt19937* rng, DriveOutput* out) {
    *out = DriveOutput();
    if (d->mode == DRIVE_IDLE)
        return;
    NavCell    here;
    const bool located = drive_locate(nav, body, &here);
    drive_search_step(d, nav, body, here, located, now, blocks);
    if (now < d->escape_until) {
        drive_escape(d, body, now, out);
    } else if (d->has_path && d->mode == DRIVE_MOVING) {
        // Passed ahead of the step walked to (a corner cut, a slide): on from there.
        const std::vector<NavStep>& steps = d->path.steps;
        for (int k = d->next + 1; located && k < (int)steps.size() && k <= d->next + 6; k++) {
            if (drive_is_edit(steps[(size_t)k]) || drive_is_edit(steps[(size_t)d->next]))
                break;
            if (nav_cell_equal(steps[(size_t)k].cell, here)) {
                d->next = k;
                d->progress = NavProgress();
            }
        }
        if (d->next >= (int)steps.size()) {
            d->mode = d->searching || d->replan ? DRIVE_PLANNING : DRIVE_ARRIVED;
        } else {
            const NavStep& s = steps[(size_t)d->next];
            const int      before = d->stuck_count;
            switch (s.action) {
            case NAV_DIG: drive_dig(d, body, s, now, out); break;
            case NAV_BUILD: drive_build(d, body, s, now, blocks, out); break;
            case NAV_PILLAR: drive_pillar(d, body, s, now, blocks, out); break;
            default: drive_move(d, body, here, located, now, out); break;
            }
            if (d->stuck_count > before)
                drive_escape_begin(d, now, rng);
        }
    }
    if (d->mode == DRIVE_ARRIVED || d->mode == DRIVE_PLANNING) {
        // Hold still where the path ended (or while the first path is planned).
        const Vec3f want = {0, 0, 0};
        if (!out->editing)
            out->keys |= drive_keys_for(want, body->velocity, body->facing);
    }
    if (now < d->jump_until)
        out->keys |= INPUT_JUMP;
    (void)dt;
}
