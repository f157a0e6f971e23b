// particle: see particle.h.
#include "game/particle.h"

#include "game/game_state.h"
#include "game/pose.h"
#include "base/clock.h"
#include "world/map.h"

#include <cmath>
#include <cstdlib>

// Keeps one list of short-lived cubes and casings. The spawning functions fill a Particle on the
// stack and append a copy through particle_add; particles_update then moves the records and drops
// those that have shrunk too far. Age comes from the created time, so no record carries a
// countdown, and particle_init must run before the list is used.
EntityList<Particle> particle_list;

static const uint32_t PARTICLE_INITIAL_CAPACITY = 256;

// Per map: the list is emptied at every map start.
void particle_init() { entitylist_create(particle_list, PARTICLE_INITIAL_CAPACITY); }

void particles_reset() { entitylist_clear(particle_list); }

void particle_add(const Particle& particle) { entitylist_add(particle_list, particle); }

// The mask keeps the low 15 bits, so the range stays 0..32767 even where rand() returns larger
// values; the divisions by 32767 rely on it.
int particle_random() { return rand() & 0x7FFF; }

void particle_random_direction(float out[3]) {
    // Maps 0 to -1 and 32767 to 1, both ends included.
    float x = (float)particle_random() / 32767.0f * 2.0f - 1.0f;
    float y = (float)particle_random() / 32767.0f * 2.0f - 1.0f;
    float z = (float)particle_random() / 32767.0f * 2.0f - 1.0f;
    const float len = std::sqrt(x * x + y * y + z * z);
    // Three values in -1..1 are never all exactly 0 (32767 is odd), but stay safe.
    if (len > 0.0f) {
        x /= len;
        y /= len;
        z /= len;
    }
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

// Edges run from 0.1 to size_range + 0.1. The clock is read once, so the cubes of one call share
// their creation time.
static void add_cubes(int n, uint32_t colour, const float position[3], float speed, float size_range) {
    const float now = clock_now();
    for (int i = 0; i < n; i++) {
        Particle p;
        float    d[3];
        particle_random_direction(d);
        for (int k = 0; k < 3; k++) {
            p.position[k] = position[k];
            p.velocity[k] = d[k] * speed;
        }
        p.kind = PARTICLE_CUBE;
        p.size = (float)particle_random() / 32767.0f * size_range + 0.1f;
        p.created = now;
        p.colour = colour;
        particle_add(p);
    }
}

void particle_burst(uint32_t colour, const float position[3], float speed, float largest_size) {
    // Takes off the 0.1 that add_cubes puts back: a largest_size of 0.5 passes a range of 0.4 and
    // gives edges from 0.1 to 0.5.
    add_cubes(8, colour, position, speed, largest_size - 0.1f);
}

void particle_block_hit(uint32_t colour, const float position[3]) {
    add_cubes(4, colour, position, 2.5f, 0.15f);
}

void particle_debris(uint32_t colour, const float centre[3]) {
    const float now = clock_now();
    for (int i = 0; i < 2; i++) {
        Particle p;
        float    d[3];
        particle_random_direction(d);
        for (int k = 0; k < 3; k++) {
            p.position[k] = centre[k];
            p.velocity[k] = d[k] * 2.5f;
        }
        p.kind = PARTICLE_CUBE;
        p.size = 0.25f + 0.15f * ((float)particle_random() / 32767.0f);
        p.created = now;
        p.colour = colour;
        particle_add(p);
    }
}

void particle_casing(int slot) {
    const Player&     pl = players[slot & 0xFF];
    // The local player's gun is where its own view draws it; anyone else's where others see it.
    const PlayerPose* pose = slot == local_player_id ? pose_own_view() : pose_of(slot);
    Particle          p;
    p.position[0] = pose->eject_point.x;
    p.position[1] = pose->eject_point.y;
    p.position[2] = pose->eject_point.z;
    p.velocity[0] = pose->eject_dir.x * 3.5f;
    p.velocity[1] = pose->eject_dir.y * 3.5f;
    p.velocity[2] = pose->eject_dir.z * 3.5f;
    p.orientation[0] = pl.facing.x;
    p.orientation[1] = pl.facing.y;
    p.orientation[2] = pl.facing.z;
    p.kind = pl.weapon;
    p.size = 0.1f;
    p.created = clock_now();
    p.colour = PARTICLE_CASING_COLOR;
    particle_add(p);
}

void particles_update(float step) {
    const float now = clock_now();
    const float s = step;
    entitylist_update(particle_list, [&](Particle& p) {
        // The drawn edge shrinks linearly and would reach zero two seconds after creation. A
        // casing of size 0.1 passes the 0.01 limit after 1.8 seconds. Returning true removes the
        // record.
        if ((1.0f - (now - p.created) * 0.5f) * p.size < PARTICLE_MIN_EDGE)
            return true;
        float*      pos = p.position;
        float*      vel = p.velocity;
        const float g = PARTICLE_GRAVITY * s;
        // Gravity is skipped when the point just below the particle's lower face is solid, so a
        // resting particle does not gather falling speed.
        if (!map_is_solid_at(pos[0], pos[1] + g * s - p.size / 2.0f, pos[2]) && pos[1] != 0.0f)
            vel[1] += g;
        float dx = vel[0] * s, dy = vel[1] * s, dz = vel[2] * s;
        bool  hit = false;
        // The axes are tried one after another, each from where the accepted moves so far lead. A
        // blocked axis does not move in this step and turns back at 0.6 of its speed: -10 becomes
        // 6.
        if (map_is_solid_at(pos[0] + dx, pos[1], pos[2])) {
            vel[0] *= PARTICLE_BOUNCE;
            dx = 0.0f;
            hit = true;
        }
        if (map_is_solid_at(pos[0] + dx, pos[1] + dy, pos[2])) {
            vel[1] *= PARTICLE_BOUNCE;
            dy = 0.0f;
            hit = true;
        }
        if (map_is_solid_at(pos[0] + dx, pos[1] + dy, pos[2] + dz)) {
            vel[2] *= PARTICLE_BOUNCE;
            dz = 0.0f;
            hit = true;
        }
        if (hit) {
            // Contact damps harder than free flight: at a step of 1/60 this factor is about 0.962,
            // the one below about 0.985. Speeds under 0.1 become zero only here, which lets a
            // bouncing particle come to rest.
            const float k = s * (2.55114f * s - 2.30093f) + 0.999991f;
            for (int i = 0; i < 3; i++) {
                vel[i] *= k;
                if (std::fabs(vel[i]) < 0.1f)
                    vel[i] = 0.0f;
            }
        } else {
            const float k = s * (0.413432f * s - 0.916185f) + 1.0f;
            for (int i = 0; i < 3; i++)
                vel[i] *= k;
        }
        // The displacement was computed before the damping, which therefore acts from the next
        // step on.
        pos[0] += dx;
        pos[1] += dy;
        pos[2] += dz;
        return false;
    });
}
