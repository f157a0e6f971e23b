// tracer: the visible bullets. Each flies from two blocks ahead of the shooter's eye at
// 256 blocks per second plus the shooter's speed and ends with an impact sound where its
// shot hit something, or silently after 0.5 s.
//
// Main thread only. tracer_list has its own mutex: tracer_create makes its path test (map
// reader locks) before taking it; tracers_update holds it for the whole pass and starts
// sounds meanwhile (lock order: tracer list, then sound list).
#pragma once

#include "base/coords.h"
#include "base/list.h"
#include "game/shot.h"

#include <cstdint>

constexpr float TRACER_START_OFFSET = 0.25f;  // in units of the velocity
constexpr float TRACER_RANGE = 128.0f;
constexpr float TRACER_LIFETIME = 0.5f;

struct Tracer {
    ShotResult path;          // the shot test along the tracer's own path; kind and distance
    Vec3f      start = {0, 0, 0};
    Vec3f      position = {0, 0, 0};
    Vec3f      velocity = {0, 0, 0};  // blocks per 1/32 s; the model points along it
    int32_t    weapon = 0;
    float      created = 0.0f;
};

// Lives for the whole process (created at start-up); records leave through the update,
// and all at once at each map start (tracers_reset).
extern EntityList<Tracer> tracer_list;

void tracer_init();
// Empties the list: no bullet of the last map lands in the next. At every map start
// (session_reset).
void tracers_reset();
// One tracer from origin with velocity (the pellet direction x 8 plus the shooter's own).
void tracer_create(int weapon, Vec3f origin, Vec3f velocity);
void tracers_update(float step);
