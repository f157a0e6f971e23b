// clock: the program's one clock, in seconds since start-up.
//
// Everything that asks "what time is it" (the simulation, the effects, the chat's fading,
// the screens' animations, the main loop's frame pacing) reads clock_now, so that all of
// them agree and a test can stop or step time for all of them at once with
// clock_set_source. The steady clock of the standard library underlies it, never the
// wall clock. Thread-safe to read; clock_set_source is for the main thread before the
// workers read (tests and start-up only).
#pragma once

#include <cstdint>

// Seconds since the first call of clock_now or clock_seconds in this process, or the
// installed source's value.
float  clock_now();
double clock_seconds();

// Replaces the clock with source (null: back to the steady clock). Tests install a clock
// they advance themselves.
void clock_set_source(double (*source)());

// The calendar time in Unix seconds, for dates kept on disk (when a server was last
// joined). Nothing that measures durations reads it.
int64_t clock_unix_seconds();
