// grenade_flight: one step of a grenade's flight through the map, the rule the client and
// the practice server share so that both see a grenade land alike. Gravity pulls toward
// larger map z; the grenade moves by velocity x 32 x step; when the cell it reaches stops it,
// it bounces: at most one component of the velocity turns round (the first of z, x, y whose
// move alone led into the blocked cell), the grenade stays where it was, and every component
// keeps 36 percent.
//
// Map coordinates throughout (x and y horizontal, z down, 0 at the top); velocities in
// blocks per 1/32 s. Pure arithmetic over the caller's cell test: any thread; the test takes
// whatever lock its map needs.
#pragma once

#include "base/coords.h"
#include "world/voxel_map.h"

#include <cstdint>

constexpr float GRENADE_FLIGHT_BOUNCE = 0.36f;     // velocity kept at a bounce
constexpr float GRENADE_FLIGHT_LOUD_SPEED = 0.1f;  // per component: a bounce above it is heard

// Where a grenade is and how it flies, in map coordinates.
struct GrenadeFlight {
    Vec3f position = {0, 0, 0};
    Vec3f velocity = {0, 0, 0};
};

// What one step did.
struct GrenadeFlightStep {
    bool bounced = false;
    bool loud = false;  // a bounce with a velocity component above GRENADE_FLIGHT_LOUD_SPEED
};

// Whether a map cell stops a grenade: above the top free, the water layer (63) read as the
// layer above it (so a grenade sinks into the water and rests on the bottom), below the
// bottom blocked, x and y wrapped round the map's edges. Reads map without a lock.
bool grenade_flight_blocked(const VoxelMap* map, int32_t x, int32_t y, int32_t z);

// One step of step seconds; blocked(x, y, z) says whether a map cell stops the grenade.
GrenadeFlightStep grenade_flight_step(GrenadeFlight* flight, float step, bool (*blocked)(int32_t x, int32_t y, int32_t z));
