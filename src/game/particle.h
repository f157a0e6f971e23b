// particle: short-lived cubes (blood, block debris, explosion smoke) and shell casings that
// fly, bounce and shrink away.
//
// particle_list is an EntityList: particle_add may be called from any thread (it takes the
// list's mutex); passes over the list hold the mutex for the whole pass. particles_update
// holds the list's mutex and takes map_lock for reading once per solidity test (lock order:
// particle list, then map). Random values come from the C library's rand().
#pragma once

#include "base/list.h"

#include <cstdint>

constexpr uint8_t  PARTICLE_CUBE = 255;  // kind of a cube; 0, 1, 2 are casings of that weapon
constexpr uint32_t PARTICLE_BLOOD_COLOR = 0x000000FF;
constexpr uint32_t PARTICLE_CASING_COLOR = 0x0000FFFF;  // never drawn
constexpr float    PARTICLE_MIN_EDGE = 0.01f;           // removed when the drawn edge is smaller
constexpr float    PARTICLE_GRAVITY = -32.0f;           // blocks per second squared
constexpr float    PARTICLE_BOUNCE = -0.6f;             // velocity factor on a colliding axis

struct Particle {
    float    position[3] = {0, 0, 0};     // centre, game coordinates
    float    velocity[3] = {0, 0, 0};     // blocks per second
    float    orientation[3] = {0, 0, 0};  // casings: the shooter's facing; cubes: 0
    uint8_t  kind = PARTICLE_CUBE;
    float    size = 0;                    // edge length at creation
    float    created = 0;                 // clock_now at creation
    uint32_t colour = 0;                  // 0x00BBGGRR (red in the low byte), cubes only
};

// Lives for the whole process; records leave it through the particle update, and all at
// once at each map start (particles_reset).
extern EntityList<Particle> particle_list;

// Creates the list (capacity 256). Call once at start-up.
void particle_init();
// Empties the list (the debris of the last map). At every map start (session_reset).
void particles_reset();
// Appends one record under the list's lock.
void particle_add(const Particle& particle);

// 8 cubes from position at speed in random directions, edges from 0.1 to largest_size.
void particle_burst(uint32_t colour, const float position[3], float speed, float largest_size);
// 4 small cubes at 2.5 blocks per second, edges from 0.1 to 0.25: a hit that leaves the
// block standing.
void particle_block_hit(uint32_t colour, const float position[3]);
// 2 cubes from centre at 2.5 blocks per second, edges from 0.25 to 0.4: one block of a
// falling group that broke.
void particle_debris(uint32_t colour, const float centre[3]);
// One casing from the slot's gun as its pose places it (pose.h: the eject point and direction
// of this frame's pose; the local player's own view for the local slot), pointing along its
// facing.
void particle_casing(int slot);

// A random value 0..32767 and a random direction (three values in -1..1 over their length).
int  particle_random();
void particle_random_direction(float out[3]);

// Moves, bounces, damps and retires every particle for a step of step seconds.
void particles_update(float step);
