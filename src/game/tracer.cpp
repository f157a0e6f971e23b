// tracer: see tracer.h.
#include "game/tracer.h"

#include "base/clock.h"
#include "sound/sound.h"

#include <cmath>

// Where a tracer ends is settled at its creation: tracer_create casts one ray and stores the
// result, and tracers_update compares the distance flown with it instead of testing the map again.
// tracer_init must have created the list before the other functions use it.
EntityList<Tracer> tracer_list;

// Per map: the list is emptied at every map start.
void tracer_init() { entitylist_create(tracer_list, 256); }

void tracers_reset() { entitylist_clear(tracer_list); }

void tracer_create(int weapon, Vec3f origin, Vec3f velocity) {
    Tracer t;
    t.start = {origin.x + TRACER_START_OFFSET * velocity.x, origin.y + TRACER_START_OFFSET * velocity.y,
               origin.z + TRACER_START_OFFSET * velocity.z};
    t.position = t.start;
    t.velocity = velocity;
    t.weapon = weapon;
    t.created = clock_now();
    const float len = std::sqrt(velocity.x * velocity.x + velocity.y * velocity.y + velocity.z * velocity.z);
    // A zero velocity skips the division and the test, so path keeps SHOT_NOTHING and the tracer
    // expires silently.
    if (len > 0.0f)
        t.path = shot_test(t.start, {velocity.x / len, velocity.y / len, velocity.z / len}, TRACER_RANGE, -1);
    entitylist_add(tracer_list, t);
}

static void impact(const Tracer& t) {
    if (sound_enabled)
        sound_create(false, &sounds[SOUND_IMPACT], -1, t.position.x, t.position.y, t.position.z);
}

void tracers_update(float step) {
    const float now = clock_now();
    entitylist_update(tracer_list, [&](Tracer& t) {
        const float dx = t.position.x - t.start.x, dy = t.position.y - t.start.y, dz = t.position.z - t.start.z;
        if (t.path.kind != SHOT_NOTHING && dx * dx + dy * dy + dz * dz > t.path.distance * t.path.distance) {
            impact(t);
            return true;
        }
        // A hit still ahead when time runs out sounds at the position reached so far.
        if (now - t.created > TRACER_LIFETIME) {
            if (t.path.kind != SHOT_NOTHING)
                impact(t);
            return true;
        }
        // At 256 blocks per second a step of 1/64 s moves 4 blocks.
        t.position.x += t.velocity.x * 32.0f * step;
        t.position.y += t.velocity.y * 32.0f * step;
        t.position.z += t.velocity.z * 32.0f * step;
        return false;
    });
}
