// particle: short-lived cubes and shell casings that fly, bounce and shrink away.
//
// particle_list is an EntityList: particle_add may be called from any thread (it takes the
// list's mutex); passes over the list hold the mutex for the whole pass.
#pragma once

#include "list.h"

#include <cstdint>

constexpr uint8_t PARTICLE_CUBE = 255;  // kind of a cube; 0, 1, 2 are casings of that weapon

struct Particle {
    float    position[3] = {0, 0, 0};     // centre, game coordinates
    float    velocity[3] = {0, 0, 0};     // blocks per second
    float    orientation[3] = {0, 0, 0};  // casings: the shooter's facing; cubes: 0
    uint8_t  kind = PARTICLE_CUBE;
    float    size = 0;                    // edge length at creation
    float    created = 0;                 // window clock
    uint32_t colour = 0;                  // 0x00BBGGRR (red in the low byte), cubes only
};

// Lives for the whole process; records leave it only through the particle update.
extern EntityList<Particle> particle_list;

// Creates the list (capacity 256). Call once at start-up.
void particle_init();
// Appends one record under the list's lock.
void particle_add(const Particle& particle);
