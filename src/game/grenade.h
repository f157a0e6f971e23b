// grenade: grenades in flight, the local player's own and those the server announces, all
// flying by the rule the practice server shares (world/grenade_flight.h: gravity, bounces
// that keep 36 percent of the speed), and an explosion of sound and grey (or water-coloured)
// smoke when the fuse runs out. Cosmetic: the server announces what an explosion destroys.
//
// Main thread only. grenade_list has its own mutex, held for the whole update pass; while
// holding it the explosion appends particles and starts sounds (lock order: grenade list,
// then particle list or sound list). Map queries take map_lock for reading per query.
#pragma once

#include "base/coords.h"
#include "base/list.h"
#include "net/packets.h"
#include "world/grenade_flight.h"

#include <cstdint>

constexpr float GRENADE_STEP = 0.016666668f;

// The flight is the shared rule's (world/grenade_flight.h), in its map coordinates from the
// grenade's creation on; the game reads the position and velocity in game coordinates.
struct Grenade {
    uint8_t       team = 0;     // the thrower's team at creation: the model's colour
    float         fuse = 0.0f;  // seconds from creation to the explosion
    float         created = 0.0f;
    GrenadeFlight flight;       // centre and velocity (blocks per 1/32 s), map coordinates
};

// Where a grenade is and how fast it flies, in game coordinates.
Vec3f grenade_position(const Grenade* grenade);
Vec3f grenade_velocity(const Grenade* grenade);

// Lives for the whole process (created at start-up); records leave through the updates,
// and all at once at each map start (grenades_reset).
extern EntityList<Grenade> grenade_list;

void grenade_init();
// Empties the list: a grenade of the last map does not explode in the next. At every map
// start (session_reset).
void grenades_reset();
// One grenade from a grenade packet's record (game coordinates, as read_PacketGrenade gives;
// the flight turns them into map coordinates once).
void grenade_create(const PacketGrenade* packet);
// The receive handler of PACKET_GRENADE (register with network_set_handler).
void grenade_on_packet(const uint8_t* payload, int length);
// One step of flight, or the explosion: true when the grenade is finished. Call with the
// list's mutex held (grenades_update does).
bool grenade_update(Grenade* grenade, float step);
// Every grenade one step, removing the finished ones.
void grenades_update(float step);
// Whether a map-coordinate cell stops a grenade (grenade_flight_blocked on the game's map,
// under its reader lock).
bool grenade_clip_cell(int32_t x, int32_t y, int32_t z);
void grenade_explode(const Grenade* grenade);
