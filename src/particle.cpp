// particle: see particle.h.
#include "particle.h"

// Holds the one particle list and hands its creation and appends to the list helpers.
EntityList<Particle> particle_list;

static const uint32_t PARTICLE_INITIAL_CAPACITY = 256;

void particle_init() { entitylist_create(particle_list, PARTICLE_INITIAL_CAPACITY); }

void particle_add(const Particle& particle) { entitylist_add(particle_list, particle); }
