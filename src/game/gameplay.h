// gameplay: the simulation steps the main loop runs while the world is shown. The clock
// they read is the program's one clock (clock_now of base/clock.h).
//
// Fixed step (1/60 s): every connected player moves (alive) or falls (dead), in slot order,
// then every grenade flies one step and the finished ones are removed.
// Variable step (at most 1/60 s): the other players' view directions are smoothed, then
// tracers, then particles move. The camera update (camera_update, which for the first-person
// camera is player_local_control) belongs to the main loop between these and the falling
// step; none of the three passes here reads what it changes, so the loop may call
// camera_update just before or just after gameplay_variable_step.
//
// Main thread only. The steps take the grenade, tracer and particle list mutexes and the map's
// reader lock as their modules describe.
#pragma once

// One fixed step: player_move (local = slot is the local player and the camera is in first
// person) or player_corpse_step for every connected slot 0..255, then grenade_update with
// 0.016666668 for every grenade, removing the finished ones.
void gameplay_fixed_step();

// One variable step of step seconds: player_smooth_facing, tracers_update, particles_update.
void gameplay_variable_step(float step);

// One variable step of the falling structures (falling_groups_update); the blocks of the
// groups that broke become debris particles (particle_debris); a group breaking loose and
// each bounce play their sounds where the group is.
void gameplay_falling_step(float step);
