// timestep: the main loop's step accounting. Pure arithmetic, main thread.
//
// Movement and grenades advance in fixed steps of 1/60 s; camera, tracers, particles and
// falling structures in variable steps of at most 1/60 s. Leftover time waits in the two
// accumulators, which keep their contents while no world is shown.
#pragma once

constexpr double FIXED_STEP = 1.0 / 60.0;
constexpr float  FIXED_STEP_F = 1.0f / 60.0f;

struct StepClock {
    double fixed_accumulator = 0.0;
    double variable_accumulator = 0.0;
};

struct StepPlan {
    int    fixed_steps;     // steps of FIXED_STEP to run now
    int    variable_steps;  // steps of variable_step to run now
    double variable_step;   // min(dt, 1/60); 0 when dt is not positive
};

// Adds dt to both accumulators and takes out every whole step they hold.
StepPlan timestep_advance(StepClock* clock, double dt);
