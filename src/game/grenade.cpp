// grenade: see grenade.h.
#include "game/grenade.h"

#include "game/game_state.h"
#include "base/coords.h"  // coords_float_to_int
#include "base/clock.h"
#include "world/map.h"
#include "game/particle.h"
#include "sound/sound.h"

#include <cmath>
#include <mutex>

// Keeps the flying grenades and turns each into a sound and a burst of smoke when its fuse runs
// out. A packet becomes a record whose flight stays in map coordinates; sounds and particles get
// it converted back to game coordinates. Each update either moves the grenade against the current
// map or explodes it, and the returned flag tells the list to drop it.
EntityList<Grenade> grenade_list;

static const uint32_t GRENADE_SMOKE_GREY = 0x00505050;

// Per map: the list is emptied at every map start.
void grenade_init() { entitylist_create(grenade_list, 32); }

void grenades_reset() { entitylist_clear(grenade_list); }

Vec3f grenade_position(const Grenade* g) {
    const Vec3f p = g->flight.position;
    return coords_position_from_map(p.x, p.y, p.z);
}

Vec3f grenade_velocity(const Grenade* g) {
    const Vec3f v = g->flight.velocity;
    return coords_direction_from_map(v.x, v.y, v.z);
}

void grenade_create(const PacketGrenade* packet) {
    Grenade g;
    g.team = players[packet->player_id].team;
    g.fuse = packet->fuse;
    // The fuse counts from here, on the same clock that grenade_update compares it with.
    g.created = clock_now();
    const Vec3f p = packet->position, v = packet->velocity;
    g.flight.position = coords_position_to_map(p.x, p.y, p.z);
    g.flight.velocity = coords_direction_to_map(v.x, v.y, v.z);
    entitylist_add(grenade_list, g);
}

void grenade_on_packet(const uint8_t* payload, int length) {
    PacketGrenade p;
    if (read_PacketGrenade(payload, length, &p))
        grenade_create(&p);
}

bool grenade_clip_cell(int32_t x, int32_t y, int32_t z) {
    // Taken anew for each cell the flight asks about, so the caller must not hold map_lock
    // already: one thread may not lock a std::shared_mutex twice.
    std::shared_lock<std::shared_mutex> lock(map_lock);
    return grenade_flight_blocked(&map_current, x, y, z);
}

void grenade_explode(const Grenade* g) {
    const Vec3f p = grenade_position(g);
    const bool  water = p.y < 1.0f;
    sound_play_at(water ? SOUND_WATEREXPLODE : SOUND_EXPLODE, p.x, p.y, p.z);
    uint32_t colour = GRENADE_SMOKE_GREY;
    if (water) {
        // Only the colour lookup needs the map, so the lock ends with this block, before the
        // particles are added. The colour is that of the column's lowest layer.
        std::shared_lock<std::shared_mutex> lock(map_lock);
        colour = map_color_to_game(voxel_map_color(&map_current, coords_float_to_int(p.x), coords_float_to_int(p.z), MAP_SIZE_Z - 1));
    }
    const float now = clock_now();
    for (int i = 0; i < 64; i++) {
        Particle c;
        float    d[3];
        particle_random_direction(d);
        c.velocity[0] = d[0] * 20.0f;
        c.velocity[1] = d[1] * 30.0f;
        c.velocity[2] = d[2] * 20.0f;
        c.position[0] = p.x;
        c.position[1] = p.y + 1.5f;
        c.position[2] = p.z;
        c.kind = PARTICLE_CUBE;
        // A draw of 0 gives size 0.1 and one of 32767 gives 0.5.
        c.size = (float)particle_random() / 32767.0f * 0.4f + 0.1f;
        c.created = now;
        c.colour = colour;
        particle_add(c);
    }
}

bool grenade_update(Grenade* g, float s) {
    // Tested before the flight, so a grenade explodes where its last step left it, and by the
    // clock rather than by the number of steps.
    if (clock_now() - g->created > g->fuse) {
        grenade_explode(g);
        return true;
    }
    const Vec3f             before = grenade_position(g);  // a bounce is heard where the grenade was
    const GrenadeFlightStep step = grenade_flight_step(&g->flight, s, grenade_clip_cell);
    if (step.loud)
        sound_play_at(SOUND_GRENADEBOUNCE, before.x, before.y, before.z);
    return false;
}

void grenades_update(float step) {
    entitylist_update(grenade_list, [&](Grenade& g) { return grenade_update(&g, step); });
}
