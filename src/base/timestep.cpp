// timestep: see timestep.h.
#include "base/timestep.h"

#include <algorithm>

StepPlan timestep_advance(StepClock* clock, double dt) {
    StepPlan plan{0, 0, 0.0};
    clock->fixed_accumulator += dt;
    // From empty, a dt of 0.040 gives two steps and leaves about 0.0067 for the next call.
    while (clock->fixed_accumulator >= FIXED_STEP) {
        clock->fixed_accumulator -= FIXED_STEP;
        plan.fixed_steps++;
    }
    clock->variable_accumulator += dt;
    double step = std::min(dt, FIXED_STEP);
    // Taking away a step of zero would never end the loop below.
    if (step > 0.0) {
        plan.variable_step = step;
        while (clock->variable_accumulator >= step) {
            clock->variable_accumulator -= step;
            plan.variable_steps++;
        }
    }
    return plan;
}
