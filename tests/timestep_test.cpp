// Main loop step accounting.
#include "base/timestep.h"

#include <gtest/gtest.h>

TEST(Timestep, Cases) {
    struct Case {
        double fixed_before, variable_before, dt;
        int    fixed, variable;
        double step;
    } cases[] = {
        {0.0, 0.0, 0.11, 6, 6, 1.0 / 60.0},   // long frame: the rest waits
        {0.0, 0.0, 0.005, 0, 1, 0.005},       // short frame after an empty accumulator
        {0.0, 0.0, 0.0, 0, 0, 0.0},           // no time passed
        {0.015, 0.0, 0.002, 1, 1, 0.002},     // accumulated time completes a fixed step
        {0.0, 0.0, 1.0 / 60.0, 1, 1, 1.0 / 60.0},
    };
    for (const Case& c : cases) {
        StepClock clock;
        clock.fixed_accumulator = c.fixed_before;
        clock.variable_accumulator = c.variable_before;
        StepPlan p = timestep_advance(&clock, c.dt);
        EXPECT_EQ(p.fixed_steps, c.fixed) << c.dt;
        EXPECT_EQ(p.variable_steps, c.variable) << c.dt;
        EXPECT_DOUBLE_EQ(p.variable_step, c.step) << c.dt;
        EXPECT_GE(clock.fixed_accumulator, 0.0);
        EXPECT_LT(clock.fixed_accumulator, FIXED_STEP);
    }
}

TEST(Timestep, RemainderCarriesOver) {
    StepClock clock;
    StepPlan p = timestep_advance(&clock, 0.11);
    EXPECT_NEAR(clock.fixed_accumulator, 0.11 - 6 * FIXED_STEP, 1e-12);
    p = timestep_advance(&clock, 0.01);  // 0.01 + 0.01 leftover = 0.02 -> one fixed step
    EXPECT_EQ(p.fixed_steps, 1);
}
