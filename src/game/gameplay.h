// gameplay: the game step. One call of gameplay_step per frame, with that frame's command,
// makes every change of the game's state for the frame, in this order:
//
//   1. the command's events, in the order they happened: the look first, then tool keys,
//      the wheel, reload and colour keys, and the mouse presses and releases (the tools in
//      first person, the choice of the followed player otherwise). After each one the server
//      is told what it changed of the keys, buttons, tool and block colour, so that an
//      action it judges by them (a reload, a grenade, a block line) finds them told.
//   2. the fixed steps (1/60 s): every connected player moves (alive) or falls (dead), in
//      slot order, then every grenade flies.
//   3. the variable steps (at most 1/60 s): the local player's control in first person (its
//      keys, crouching and jumping; the camera at its eye; the tools' automatic change, the
//      sprint rule and the buttons from the held ones; the chat line's capture and the view
//      direction), or the camera's own motion in the other modes; then the other players'
//      view directions, tracers, particles and falling structures.
//   4. what the camera sees this frame (camera_view_update: matrices and frustum).
//   5. the server told of the keys, buttons, tool and colour as they are now, before any
//      action of the frame that it judges by them: a press goes out before its shot's hit, a
//      release after it.
//   6. the poses of every player (pose.h), which the tools' hit tests, the drawing and the
//      shell casings read. They come before the tools: a shot meets the bodies where this
//      frame's movement put them, as this frame draws them; what a tool starts this frame (a
//      stroke's swing, a shot's kick) is posed from the next.
//   7. the respawn countdown while the camera follows the dead local player's side: its
//      number and, once for each of the last numbers, its beep.
//   8. while the world is shown (no map loading or meshing), the tools: the damage marks of
//      blocks left alone for 10 s (or gone) heal; the held tool's update (the gun's reload
//      and shots with their recoil, building, cooking a grenade), the block outline, the
//      gun-lowered rule, every player's spade strokes and the other players' shots, the
//      crosshair's target, the aim rule.
//
// What reaches the server from the game leaves from these steps in this order (the outbox,
// network_upload_now); the end-of-frame network_update adds the position and facing on
// their own clocks. The clock the steps read is the program's one clock (clock_now).
//
// Main thread only. The steps take the grenade, tracer and particle list mutexes and the
// map's reader lock as their modules describe. The core library only: no window and no
// OpenGL, so that tests and bots drive the game with commands alone.
#pragma once

#include "base/timestep.h"
#include "game/command.h"

// One frame: the steps 1 to 8 above. plan says how many fixed and variable steps the frame
// runs (timestep_advance); world_shown is false while a map loads or its chunks are meshed
// (the tools wait then, as the drawing of the world does). The view is for a
// window of settings.xres x settings.yres.
void gameplay_step(const GameCommand* command, const StepPlan* plan, bool world_shown);

// The parts of a frame, for tests that step one of them.
// Step 1: the command's look and events.
void gameplay_command(const GameCommand* command);
// One fixed step: player_move (local = slot is the local player and the camera is in first
// person) or player_corpse_step for every connected slot 0..255, then grenade_update with
// 0.016666668 for every grenade, removing the finished ones.
void gameplay_fixed_step();
// One control step of step seconds: the local player's control in first person, else the
// camera's motion (step 3's first half).
void gameplay_control_step(float step, const GameCommand* command);
// One variable step of step seconds: player_smooth_facing, tracers_update, particles_update.
void gameplay_variable_step(float step);
// One variable step of the falling structures (falling_groups_update); the blocks of the
// groups that broke become debris particles (particle_debris); a group breaking loose and
// each bounce play their sounds where the group is.
void gameplay_falling_step(float step);
// Step 7 at clock now: gameplay_frame.countdown is the number the respawn countdown shows
// ("INSERT COIN:%i") while the third-person camera, or the spectator camera through a
// player's eyes, runs and the local player's respawn time is not over; -1 otherwise. When
// the number differs from countdown_last_second it becomes the new one and, for 3 and
// below, beeps at the listener (SOUND_BEEP1 for 1, SOUND_BEEP2 for 3, 2 and 0).
void gameplay_countdown_step(float now);
// Step 8: the tools of the frame at the command's clock (the poses of step 6 made).
void gameplay_tools_step(const GameCommand* command);

// Per frame record of the countdown and tools stages, read by the drawing.
struct GameplayFrame {
    bool view_lowered = false;  // the local player's held item is lowered: not drawn
    // The local player's own view model may be drawn: it plays (not a spectator) and no team
    // or weapon menu shows its models in front of a first-person camera.
    bool view_model_shown = false;
    int  countdown = -1;        // the respawn countdown's number, -1 when none is shown
};
extern GameplayFrame gameplay_frame;
