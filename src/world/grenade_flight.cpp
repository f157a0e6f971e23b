// grenade_flight: see grenade_flight.h.
#include "world/grenade_flight.h"

#include <cmath>

// Advances a grenade by one step, adding gravity first and then either taking the move or bouncing
// in place, and supplies the voxel map test that a caller can wrap as the step's three-argument
// callback.
bool grenade_flight_blocked(const VoxelMap* map, int32_t x, int32_t y, int32_t z) {
    if (z < 0)
        return false;
    if (z == MAP_SIZE_Z - 1)
        z = MAP_SIZE_Z - 2;
    if (z >= MAP_SIZE_Z)
        return true;
    // The remainder keeps the sign of x, so the size is added before the second one: -1 becomes
    // 511.
    x = ((x % MAP_SIZE_X) + MAP_SIZE_X) % MAP_SIZE_X;
    y = ((y % MAP_SIZE_Y) + MAP_SIZE_Y) % MAP_SIZE_Y;
    return voxel_map_is_solid(map, x, y, z);
}

static int32_t grenade_flight_cell(float v) { return coords_float_to_int(std::floor(v)); }

GrenadeFlightStep grenade_flight_step(GrenadeFlight* flight, float step, bool (*blocked)(int32_t x, int32_t y, int32_t z)) {
    GrenadeFlightStep result;
    const Vec3f       o = flight->position;
    Vec3f             v = flight->velocity;
    v.z += step;
    Vec3f p = {o.x + v.x * step * 32.0f, o.y + v.y * step * 32.0f, o.z + v.z * step * 32.0f};
    const int32_t cx = grenade_flight_cell(p.x), cy = grenade_flight_cell(p.y), cz = grenade_flight_cell(p.z);
    const int32_t dx = grenade_flight_cell(o.x), dy = grenade_flight_cell(o.y), dz = grenade_flight_cell(o.z);
    if (blocked(cx, cy, cz)) {
        result.bounced = true;
        result.loud = std::fabs(v.x) > GRENADE_FLIGHT_LOUD_SPEED || std::fabs(v.y) > GRENADE_FLIGHT_LOUD_SPEED ||
                      std::fabs(v.z) > GRENADE_FLIGHT_LOUD_SPEED;
        // Moving from (5,5,10) into blocked (6,5,11) turns z if (6,5,10) is free, else x if
        // (5,5,11) is free; with both blocked nothing turns and the speed only shrinks.
        if (cz != dz && ((cx == dx && cy == dy) || !blocked(cx, cy, dz)))
            v.z = -v.z;
        else if (cx != dx && ((cy == dy && cz == dz) || !blocked(dx, cy, cz)))
            v.x = -v.x;
        else if (cy != dy && ((cx == dx && cz == dz) || !blocked(cx, dy, cz)))
            v.y = -v.y;
        // The old position is kept, but v still includes this step's gravity.
        p = o;
        v = {v.x * GRENADE_FLIGHT_BOUNCE, v.y * GRENADE_FLIGHT_BOUNCE, v.z * GRENADE_FLIGHT_BOUNCE};
    }
    flight->position = p;
    flight->velocity = v;
    return result;
}
