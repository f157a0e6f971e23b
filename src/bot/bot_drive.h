// bot_drive: a planned path (bot_nav) turned into what a player does each frame: the
// movement keys, where to look, which tool to hold and when to strike or build.
//
// The drive plans in slices (a few thousand cells a frame, so that a goal nothing leads to
// never stalls a frame) from the standable cell under the bot to the goal the brain names,
// and follows the steps: walking by a velocity controller over the eight key directions
// relative to the facing the movement uses (so the bot can look elsewhere while it walks),
// crouching through low gaps, jumping at the edge for a jump, stepping up by walking into
// the step, digging a tunnel's cells with the spade aimed so that a stroke meets that
// cell, building a bridge's and a step's blocks from where the block tool's ray puts them,
// and rising on a pillar by building under its feet at the top of each jump. A path whose
// cells the map changed (nav_path_check) is planned again from where the bot stands; a bot
// that stops making progress (nav_progress_stuck) plans again, then jumps and sidesteps,
// then digs ahead.
//
// Per map: a DriveState is emptied by drive_reset (a new map, a spawn). Main thread; reads
// players[], the camera and the map (reader lock per query) and the planner's NavMap,
// whose single search it runs.
#pragma once

#include "bot/bot_body.h"
#include "bot/bot_nav.h"

#include <cstdint>
#include <random>

// Cells a frame's slice of the search may expand: well under a millisecond.
constexpr uint32_t DRIVE_SEARCH_BUDGET = 4000;
// A search that has expanded this many cells ends with the nearest reachable cell.
constexpr uint32_t DRIVE_SEARCH_MAX = 400000;
// Seconds without coming closer to the step walked to before the bot counts as stuck.
constexpr double DRIVE_STUCK_SECONDS = 2.0;

enum DriveMode : uint8_t {
    DRIVE_IDLE,       // no goal
    DRIVE_PLANNING,   // a search is under way (the bot holds still, or goes on along the
                      // part of its old path that still holds)
    DRIVE_MOVING,     // following the path
    DRIVE_ARRIVED,    // at the path's end (the goal, or the nearest reachable cell)
};

// What the drive wants of the frame. The brain may override the look (a fight) and the tool.
struct DriveOutput {
    uint8_t keys = 0;         // INPUT_* movement bits, relative to the facing used this frame
    bool    look = false;     // look and yaw/pitch are the drive's wish
    float   yaw = 0.0f, pitch = 0.0f;
    bool    editing = false;  // digging or building now: needs the look and the tool
    int     tool = -1;        // TOOL_* wanted for the edit, -1: none
    bool    primary = false;  // hold the primary button (a stroke, a block)
};

struct DriveState {
    DriveMode  mode = DRIVE_IDLE;
    NavCell    goal;                 // asked for
    NavPath    path;
    bool       has_path = false;
    int        next = 1;             // the step being worked on
    bool       replan = false;       // search again as soon as possible (from where it stands)
    bool       searching = false;    // the NavMap's search is this drive's, under way
    NavPath    incoming;             // where the search puts its path
    double     search_started = 0;
    double     search_elapsed = 0;   // seconds the slices of the search took so far
    NavProgress progress;
    double     off_path_since = -1;  // when the bot was last seen off its path (-1: on it)
    int        stuck_count = 0;      // escapes tried since the last step reached
    double     stuck_at = 0;
    double     escape_until = 0;     // an escape under way: sidestep and jump, or dig ahead
    int        escape_kind = 0;
    float      escape_yaw = 0.0f;
    double     edit_started = -1;    // when the current dig or build began
    int        edit_step = -1;
    double     jump_until = 0;       // the jump key is held until then
    int        searches = 0;         // figures: searches finished
    double     search_seconds = 0;   // and the time they took, summed
    double     search_worst = 0;
    std::vector<float> search_times; // seconds per search (kept to the last 512)
};

void drive_reset(DriveState* d);

// The goal to go to (a standable cell; the nearest one to it is looked for when it is not).
// A goal within a block or two of the one the path leads to keeps the path.
void drive_set_goal(DriveState* d, NavMap* nav, NavCell goal);
// Stops: no goal, nothing wanted.
void drive_clear(DriveState* d);

// After nav_block_changed: the path is checked and planned again where it broke.
void drive_map_changed(DriveState* d, const NavMap* nav);

// One frame at clock now (dt since the last): the search's slice, then the step.
// blocks: the blocks at hand (the planner builds no more). The output is filled afresh.
void drive_update(DriveState* d, NavMap* nav, const BotBody* body, double now, float dt, int blocks,
                  std::mt19937* rng, DriveOutput* out);

// The movement keys that make the velocity v (map, blocks per 1/32 s) come nearest to want,
// for a player whose movement faces facing; 0 when v already is want.
uint8_t drive_keys_for(Vec3f want, Vec3f v, Vec3f facing);

// The standable cell under the body (false: none, e.g. off the map).
bool drive_locate(const NavMap* nav, const BotBody* body, NavCell* out);
