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

// Keeps the live grenades, from the packet that creates one to the blast that ends it. A decoded
// packet becomes a list entry stamped with the current clock, and each step then either moves the
// entry or, once its fuse has run out, explodes it and has the list drop it. Positions and
// velocities are stored in game coordinates, while flight and collision are worked out in map
// coordinates. Collision takes the map's reader lock once per cell tested.
EntityList<Grenade> grenade_list;

static const uint32_t GRENADE_SMOKE_GREY = 0x00505050;

// Per map: the list is emptied at every map start.
void grenade_init() { entitylist_create(grenade_list, 32); }

void grenades_reset() { entitylist_clear(grenade_list); }

void grenade_create(const PacketGrenade* packet) {
    Grenade g;
    g.team = players[packet->player_id].team;
    g.fuse = packet->fuse;
    g.created = clock_now();
    g.position = packet->position;
    g.velocity = packet->velocity;
    entitylist_add(grenade_list, g);
}

void grenade_on_packet(const uint8_t* payload, int length) {
    PacketGrenade p;
    if (read_PacketGrenade(payload, length, &p))
        grenade_create(&p);
}

bool grenade_clip_cell(int32_t x, int32_t y, int32_t z) {
    if (z < 0)
        return false;
    // The bottom layer answers with the solidity of the layer above it, so a grenade can sink into
    // it wherever that layer is open.
    if (z == MAP_SIZE_Z - 1)
        z = MAP_SIZE_Z - 2;
    if (z >= MAP_SIZE_Z)
        return true;
    // Wraps by one map width only: -1 becomes MAP_SIZE_X - 1.
    if (x < 0)
        x += MAP_SIZE_X;
    else if (x >= MAP_SIZE_X)
        x -= MAP_SIZE_X;
    if (y < 0)
        y += MAP_SIZE_Y;
    else if (y >= MAP_SIZE_Y)
        y -= MAP_SIZE_Y;
    std::shared_lock<std::shared_mutex> lock(map_lock);
    return voxel_map_is_solid(&map_current, x, y, z);
}

void grenade_explode(const Grenade* g) {
    const Vec3f p = g->position;
    const bool  water = p.y < 1.0f;
    if (sound_enabled)
        sound_create(false, &sounds[water ? SOUND_WATEREXPLODE : SOUND_EXPLODE], -1, p.x, p.y, p.z);
    uint32_t colour = GRENADE_SMOKE_GREY;
    if (water) {
        // The reader lock covers just this colour lookup and is released before the particles are
        // added.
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
        // A random value of 0 gives size 0.1, and 32767 gives 0.5.
        c.size = (float)particle_random() / 32767.0f * 0.4f + 0.1f;
        c.created = now;
        c.colour = colour;
        particle_add(c);
    }
}

static int cell_of(float v) { return coords_float_to_int(std::floor(v)); }

bool grenade_update(Grenade* g, float s) {
    if (clock_now() - g->created > g->fuse) {
        grenade_explode(g);
        return true;
    }
    // Map coordinates: z grows downward, so gravity adds to v.z.
    Vec3f       p = {g->position.x, g->position.z, 63.0f - g->position.y};
    Vec3f       v = {g->velocity.x, g->velocity.z, -g->velocity.y};
    const Vec3f o = p;
    v.z += s;
    // At a step of 1/60 s, a speed of 1 covers about 0.53 blocks.
    p.x += v.x * s * 32.0f;
    p.y += v.y * s * 32.0f;
    p.z += v.z * s * 32.0f;
    const int cx = cell_of(p.x), cy = cell_of(p.y), cz = cell_of(p.z);
    const int dx = cell_of(o.x), dy = cell_of(o.y), dz = cell_of(o.z);
    if (grenade_clip_cell(cx, cy, cz)) {
        const bool loud = std::fabs(v.x) > GRENADE_LOUD_SPEED || std::fabs(v.y) > GRENADE_LOUD_SPEED ||
                          std::fabs(v.z) > GRENADE_LOUD_SPEED;
        // Picks one axis to reflect, vertical first: an axis qualifies if it alone changed cell,
        // or if the cell with that axis put back is open. Going from (10, 10, 61) into solid (11,
        // 10, 62) flips v.z when (11, 10, 61) is open; otherwise v.x flips if (10, 10, 62) is
        // open.
        if (cz != dz && ((cx == dx && cy == dy) || !grenade_clip_cell(cx, cy, dz)))
            v.z = -v.z;
        else if (cx != dx && ((cy == dy && cz == dz) || !grenade_clip_cell(dx, cy, cz)))
            v.x = -v.x;
        else if (cy != dy && ((cx == dx && cz == dz) || !grenade_clip_cell(cx, dy, cz)))
            v.y = -v.y;
        // The whole move is undone, so the blocked cell is never entered.
        p = o;
        v = {v.x * GRENADE_BOUNCE, v.y * GRENADE_BOUNCE, v.z * GRENADE_BOUNCE};
        if (loud && sound_enabled) {
            const Vec3f gp = g->position;
            sound_create(false, &sounds[SOUND_GRENADEBOUNCE], -1, gp.x, gp.y, gp.z);
        }
    }
    g->position = {p.x, 63.0f - p.z, p.y};
    g->velocity = {v.x, -v.z, v.y};
    return false;
}

void grenades_update(float step) {
    entitylist_update(grenade_list, [&](Grenade& g) { return grenade_update(&g, step); });
}
