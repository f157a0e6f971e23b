// weapon: see weapon.h.
#include "game/weapon.h"

#include "game/camera.h"
#include "base/config.h"
#include "game/game_state.h"
#include "game/hitbox.h"
#include "game/gameplay.h"
#include "world/map.h"
#include "net/network.h"
#include "net/packets.h"
#include "game/particle.h"
#include "game/player.h"
#include "game/grenade.h"
#include "sound/sound.h"
#include "game/tracer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

WeaponState weapon_state;

static_assert(TARGET_CELLS_MAX == BLOCK_LINE_MAX, "an outlined line holds every cell of a block line");

// ===========================================================================
// [SECTION] Tables
// ===========================================================================
static const WeaponInfo WEAPONS[3] = {
    // delay pellets spread damage  recoil h, v          reload shells
    {0.5f, 1, 0.006f, 50, 0.0001f, 0.05f, 2.5f, false},    // rifle
    {0.1f, 1, 0.012f, 34, 0.00005f, 0.0125f, 2.5f, false}, // SMG
    {1.0f, 8, 0.024f, 20, 0.0002f, 0.1f, 0.5f, true},      // shotgun
};

const WeaponInfo* weapon_info(uint8_t weapon) {
    return weapon <= WEAPON_SHOTGUN ? &WEAPONS[weapon] : nullptr;
}

float weapon_blood_offset(uint8_t part) {
    switch (part) {
    case HIT_HEAD: return 1.0f;
    case HIT_ARMS: return 0.25f;
    case HIT_LEGS: return -1.0f;
    default: return 0.0f;
    }
}

static Player& local() { return players[local_player_id]; }

static int local_gun_rounds() { return local_player.ammo + local_player.ammo_reserve; }

void weapon_init() {
    weapon_state = WeaponState{};
    local_player.reloading = 0;
    local_player.reload_start_time = 0.0f;
    local_player.last_shot_time = 0.0f;
}

int weapon_spread_next() {
    weapon_state.spread_seed = weapon_state.spread_seed * 214013u + 2531011u;
    return (int)((weapon_state.spread_seed >> 16) & 0x7FFF);
}

// ===========================================================================
// [SECTION] Tool switching
// ===========================================================================
void tool_switch_effects(bool with_sound) {
    Player&     pl = local();
    const float now = gameplay_now();
    if (pl.buttons & BUTTON_PRIMARY)
        pl.primary_press_time = now + 0.8f;
    if (pl.buttons & BUTTON_SECONDARY)
        pl.secondary_press_time = now + 0.8f;
    pl.gun_ready_time = now;
    pl.raise_start_time = now;
    pl.raising = 1;
    pl.tool_switch_time = now + 0.3f;
    (void)with_sound;  // "wav/switch.wav", not positioned, once sound is wired
}

void tool_select(uint8_t tool) {
    Player& pl = local();
    if (pl.tool == tool)
        return;
    local_player.previous_tool = pl.tool;
    pl.tool = tool;
    tool_switch_effects(true);
}

void tool_last() {
    Player&       pl = local();
    const uint8_t t = pl.tool;
    pl.tool = local_player.previous_tool;
    local_player.previous_tool = t;
    tool_switch_effects(false);
}

void tool_scroll(double offset) {
    if (offset == 0.0)
        return;
    Player& pl = local();
    if (!pl.raising)
        local_player.previous_tool = pl.tool;
    const bool has_blocks = local_player.blocks > 0;
    const bool has_rounds = local_gun_rounds() > 0;
    const bool has_grenades = local_player.grenades > 0;
    uint8_t    t = pl.tool;
    if (offset < 0.0) {
        switch (pl.tool) {
        case TOOL_SPADE:
            t = has_blocks ? TOOL_BLOCK : has_rounds ? TOOL_GUN : has_grenades ? TOOL_GRENADE : TOOL_SPADE;
            break;
        case TOOL_BLOCK: t = has_rounds ? TOOL_GUN : has_grenades ? TOOL_GRENADE : TOOL_SPADE; break;
        case TOOL_GUN: t = has_grenades ? TOOL_GRENADE : TOOL_SPADE; break;
        case TOOL_GRENADE: t = TOOL_SPADE; break;
        }
    } else {
        switch (pl.tool) {
        case TOOL_SPADE: t = has_grenades ? TOOL_GRENADE : TOOL_GUN; break;
        case TOOL_BLOCK: t = TOOL_SPADE; break;
        case TOOL_GUN: t = has_blocks ? TOOL_BLOCK : TOOL_SPADE; break;
        case TOOL_GRENADE: t = has_rounds ? TOOL_GUN : TOOL_BLOCK; break;
        }
    }
    pl.tool = t;
    tool_switch_effects(true);
}

void tool_auto_change() {
    Player& pl = local();
    bool    changed = false;
    if (pl.tool == TOOL_GRENADE && local_player.grenades == 0) {
        pl.tool = TOOL_GUN;
        local_player.previous_tool = TOOL_GRENADE;
        changed = true;
    }
    if (pl.tool == TOOL_GUN && local_gun_rounds() == 0) {
        pl.tool = TOOL_BLOCK;
        local_player.previous_tool = TOOL_GUN;
        if (local_player.blocks == 0) {
            pl.tool = TOOL_SPADE;
            local_player.previous_tool = TOOL_BLOCK;
        }
        changed = true;
    } else if (pl.tool == TOOL_BLOCK && local_player.blocks == 0) {
        pl.tool = TOOL_SPADE;
        local_player.previous_tool = TOOL_BLOCK;
        changed = true;
    }
    if (changed)
        tool_switch_effects(false);
}

void tool_control_step(bool sprint_held, bool mouse_left, bool mouse_right) {
    Player&     pl = local();
    const float now = gameplay_now();
    if (sprint_held) {
        pl.gun_ready_time = now;
    } else if (now - pl.gun_ready_time < 0.4f && !pl.raising) {
        pl.raise_start_time = now;
        pl.raising = 1;
    }
    if (mouse_left)
        pl.buttons |= BUTTON_PRIMARY;
    else
        pl.buttons &= (uint8_t)~BUTTON_PRIMARY;
    const bool toggled = pl.tool == TOOL_GUN && (!settings.hold_down_sights || pl.raising);
    if (!toggled) {
        if (mouse_right)
            pl.buttons |= BUTTON_SECONDARY;
        else
            pl.buttons &= (uint8_t)~BUTTON_SECONDARY;
    }
}

// ===========================================================================
// [SECTION] Block damage marks and block lines
// ===========================================================================
bool weapon_damage_block(int32_t x, int32_t y, int32_t z, int amount, float now) {
    const uint32_t key = map_pack_cell(x, y, z);
    BlockDamage*   mark = hashtable_lookup(block_damage, key);
    if (!mark) {
        hashtable_insert(block_damage, key, BlockDamage{});
        mark = hashtable_lookup(block_damage, key);
        if (!mark)  // the table is not there before map_falling_init
            return false;
    }
    mark->damage = std::min(100, mark->damage + amount);
    mark->last_hit = now;
    return block_damage_request_destroy(mark, now);
}

int weapon_block_damage(int32_t x, int32_t y, int32_t z) {
    const BlockDamage* mark = hashtable_lookup(block_damage, map_pack_cell(x, y, z));
    return mark ? mark->damage : 0;
}

// ===========================================================================
// [SECTION] Ray cast and shot test
// ===========================================================================
RayCell ray_cast_blocks(int mode, Vec3f o, Vec3f d) {
    RayCell     r;
    const float origin[3] = {o.x, o.y, o.z};
    const float dir[3] = {d.x, d.y, d.z};
    int32_t     cell[3], step[3];
    float       t_max[3], t_delta[3];
    for (int i = 0; i < 3; i++) {
        cell[i] = (int32_t)std::floor(origin[i]);
        if (dir[i] > 0.0f) {
            step[i] = 1;
            t_delta[i] = 1.0f / dir[i];
            t_max[i] = ((float)cell[i] + 1.0f - origin[i]) / dir[i];
        } else if (dir[i] < 0.0f) {
            step[i] = -1;
            t_delta[i] = -1.0f / dir[i];
            t_max[i] = ((float)cell[i] - origin[i]) / dir[i];
        } else {
            step[i] = 0;
            t_delta[i] = INFINITY;
            t_max[i] = INFINITY;
        }
    }
    int32_t prev[3] = {cell[0], cell[1], cell[2]};
    float   t = 0.0f;
    // The segment ends at t = 128; each iteration crosses one cell boundary.
    for (int guard = 0; guard < 3 * 130 * 4 && t <= 128.0f; guard++) {
        if (cell[0] < 0 || cell[0] >= MAP_SIZE_X || cell[2] < 0 || cell[2] >= MAP_SIZE_Y || cell[1] < 0)
            return r;
        if (map_is_solid(cell[0], cell[1], cell[2])) {
            if (mode == RAY_FIRST_SOLID) {
                r.found = true;
                for (int i = 0; i < 3; i++)
                    r.cell[i] = cell[i], r.previous[i] = prev[i];
                return r;
            }
            // Build mode: the empty cell in front of the face, if there is one.
            const bool at_start = prev[0] == cell[0] && prev[1] == cell[1] && prev[2] == cell[2];
            if (!at_start && !map_is_solid(prev[0], prev[1], prev[2])) {
                r.found = true;
                for (int i = 0; i < 3; i++)
                    r.cell[i] = prev[i], r.previous[i] = cell[i];
                return r;
            }
        }
        const int axis = (t_max[0] < t_max[1]) ? (t_max[0] < t_max[2] ? 0 : 2) : (t_max[1] < t_max[2] ? 1 : 2);
        if (!std::isfinite(t_max[axis]))
            return r;
        for (int i = 0; i < 3; i++)
            prev[i] = cell[i];
        t = t_max[axis];
        cell[axis] += step[axis];
        t_max[axis] += t_delta[axis];
    }
    return r;
}

RayCell camera_pick_block() { return ray_cast_blocks(RAY_BUILD, camera.position, player_camera_direction()); }

bool weapon_nearest_part(const PlayerHitResult* h, uint8_t* part, float* distance) {
    const struct {
        const PlayerHitPart* entry;
        uint8_t              code;
    } order[] = {{&h->arms, HIT_ARMS}, {&h->leg_1, HIT_LEGS}, {&h->leg_2, HIT_LEGS}, {&h->torso, HIT_TORSO},
                 {&h->head, HIT_HEAD}};
    bool found = false;
    for (const auto& o : order) {
        if (!o.entry->hit)
            continue;
        if (!found || o.entry->distance < *distance) {
            *part = o.code;
            *distance = o.entry->distance;
            found = true;
        }
    }
    return found;
}

// The part of pl the ray meets first, and how far along the ray; false when it misses.
static bool ray_nearest_part(const Player& pl, const HitRay& ray, float now, uint8_t* part, float* distance) {
    PlayerHitResult hits = {};
    player_hit_test(&pl, &ray, now, &hits);
    return weapon_nearest_part(&hits, part, distance);
}

// Where the ray enters the unit cell, as a ray parameter; false when it misses it.
static bool cell_entry(Vec3f o, Vec3f d, const int32_t cell[3], float* t_enter) {
    const float origin[3] = {o.x, o.y, o.z}, dir[3] = {d.x, d.y, d.z};
    float       lo = -INFINITY, hi = INFINITY;
    for (int i = 0; i < 3; i++) {
        const float a = (float)cell[i], b = (float)cell[i] + 1.0f;
        if (dir[i] == 0.0f) {
            if (origin[i] < a || origin[i] > b)
                return false;
            continue;
        }
        float t0 = (a - origin[i]) / dir[i], t1 = (b - origin[i]) / dir[i];
        if (t0 > t1)
            std::swap(t0, t1);
        lo = std::max(lo, t0);
        hi = std::min(hi, t1);
    }
    *t_enter = lo;
    return lo < hi;
}

ShotResult shot_test(Vec3f o, Vec3f d, float range, int shooter) {
    ShotResult  r;
    const float dlen = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    float       best = INFINITY;
    const RayCell cell = ray_cast_blocks(RAY_FIRST_SOLID, o, d);
    if (cell.found) {
        const float cx = (float)cell.cell[0] - o.x, cy = (float)cell.cell[1] - o.y, cz = (float)cell.cell[2] - o.z;
        float       t;
        if (cx * cx + cy * cy + cz * cz < range * range && cell_entry(o, d, cell.cell, &t)) {
            r.kind = SHOT_BLOCK;
            r.position = {(float)cell.cell[0], (float)cell.cell[1], (float)cell.cell[2]};
            r.distance = dlen * t;
            for (int i = 0; i < 3; i++)
                r.previous[i] = cell.previous[i];
            best = r.distance;
        }
    }
    const HitRay ray = {o, d};
    const float  now = gameplay_now();
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player& pl = players[i];
        if (!pl.connected || !pl.alive || i == shooter || pl.team == TEAM_SPECTATOR)
            continue;
        const float hx = pl.position.x - o.x, hz = pl.position.z - o.z;
        if (std::sqrt(hx * hx + hz * hz) >= range)
            continue;
        uint8_t part;
        float   distance;
        if (ray_nearest_part(pl, ray, now, &part, &distance) && distance < best) {
            best = distance;
            r.kind = SHOT_PLAYER;
            r.position = pl.position;
            r.distance = distance;
            r.player_id = (uint8_t)i;
            r.part = part;
        }
    }
    return r;
}

static Vec3f eye_of(const Player& pl) {
    const float raise = (pl.input_keys & INPUT_CROUCH) ? PLAYER_EYE_CROUCHED : PLAYER_EYE_STANDING;
    return {pl.eye.x, pl.eye.y + raise, pl.eye.z};
}

ShotResult shot_test_from_player(int slot, float range) {
    const Player& pl = players[slot & 0xFF];
    const Vec3f   dir = (slot == local_player_id) ? player_camera_direction() : pl.facing;
    return shot_test(eye_of(pl), dir, range, slot);
}

// ===========================================================================
// [SECTION] Packets
// ===========================================================================
template <typename P> static void send(const P& packet, int (*writer)(const P*, uint8_t*, int)) {
    uint8_t   buf[64];
    const int n = writer(&packet, buf, (int)sizeof(buf));
    if (n > 0)
        network_send_packet(buf, n);
}

static void send_block_action(BlockAction action, const int32_t game_cell[3]) {
    const MapCell     c = map_cell_from_game(game_cell[0], game_cell[1], game_cell[2]);
    PacketBlockAction p = {local_player_id, action, c.x, c.y, c.z};
    send(p, write_PacketBlockAction);
}

static void send_hit(uint8_t victim, uint8_t type) {
    PacketHit p = {victim, type};
    send(p, write_PacketHit);
}

// ===========================================================================
// [SECTION] Effects
// ===========================================================================
static void play_local(int id) {
    if (sound_enabled)
        sound_create_local(&sounds[id]);
}
static void play_at(int id, float x, float y, float z) {
    if (sound_enabled)
        sound_create(false, &sounds[id], -1, x, y, z);
}
static void play_for(int id, int slot) {
    if (sound_enabled)
        sound_create_for_player(&sounds[id], slot);
}

static const int SHOOT_SOUND[3] = {SOUND_SEMISHOOT, SOUND_SMGSHOOT, SOUND_SHOTGUNSHOOT};
static const int RELOAD_SOUND[3] = {SOUND_SEMIRELOAD, SOUND_SMGRELOAD, SOUND_SHOTGUNRELOAD};

static void block_hit_particles(const int32_t cell[3]) {
    const float centre[3] = {(float)cell[0] + 0.5f, (float)cell[1] + 0.5f, (float)cell[2] + 0.5f};
    particle_block_hit(map_color(cell[0], cell[1], cell[2]), centre);
}

static void blood(uint8_t victim, uint8_t part) {
    const Player& v = players[victim];
    const float   at[3] = {v.eye.x, v.eye.y + weapon_blood_offset(part), v.eye.z};
    particle_burst(PARTICLE_BLOOD_COLOR, at, 3.5f, 0.4f);
}

static void hit_player_effects(uint8_t victim, uint8_t part) {
    play_for(part == HIT_HEAD ? SOUND_WHACK : SOUND_HITPLAYER, victim);
    blood(victim, part);
}

static void shot_cell(const ShotResult& s, int32_t out[3]) {
    out[0] = (int32_t)s.position.x;
    out[1] = (int32_t)s.position.y;
    out[2] = (int32_t)s.position.z;
}

// ===========================================================================
// [SECTION] Building
// ===========================================================================
static bool within_reach(const int32_t cell[3]) {
    const float dx = (float)cell[0] + 0.5f - camera.position.x;
    const float dy = (float)cell[1] + 0.5f - camera.position.y;
    const float dz = (float)cell[2] + 0.5f - camera.position.z;
    return cell[1] >= 2 && dx * dx + dy * dy + dz * dz < BUILD_REACH_SQUARED;
}

// The block-tool target: a build-mode cell within reach and above the lowest two layers.
static bool pick_build_cell(int32_t out[3]) {
    const RayCell r = camera_pick_block();
    if (!r.found || !within_reach(r.cell))
        return false;
    for (int i = 0; i < 3; i++)
        out[i] = r.cell[i];
    return true;
}

static int line_count_game(const int32_t a[3], const int32_t b[3], int32_t (*out)[3]) {
    const MapCell ma = map_cell_from_game(a[0], a[1], a[2]);
    const MapCell mb = map_cell_from_game(b[0], b[1], b[2]);
    const int32_t sa[3] = {ma.x, ma.y, ma.z}, sb[3] = {mb.x, mb.y, mb.z};
    const int     n = block_line_cells(sa, sb, out);
    if (out)
        for (int i = 0; i < n; i++) {
            const MapCell g = map_cell_to_game(out[i][0], out[i][1], out[i][2]);
            out[i][0] = g.x;
            out[i][1] = g.y;
            out[i][2] = g.z;
        }
    return n;
}

// ===========================================================================
// [SECTION] Grenades
// ===========================================================================
static void grenade_release(float fuse, bool thrown) {
    const Player& pl = local();
    PacketGrenade p;
    p.player_id = local_player_id;
    p.fuse = fuse;
    p.position = pl.position;
    p.velocity = thrown ? Vec3f{pl.facing.x + pl.velocity.x, pl.facing.y + pl.velocity.y, pl.facing.z + pl.velocity.z}
                        : Vec3f{0.0f, 0.0f, 0.0f};
    send(p, write_PacketGrenade);
    grenade_create(&p);
}

static void grenade_throw() {
    Player&     pl = local();
    const float now = gameplay_now();
    local_player.grenades--;
    const float fuse = 3.0f - (now - pl.primary_press_time);
    if (fuse > 0.0f)
        grenade_release(fuse, true);
    else
        grenade_release(0.0f, false);
    pl.tool_switch_time = now;
}

// ===========================================================================
// [SECTION] Mouse buttons
// ===========================================================================
void tool_mouse_button(int button, bool press) {
    Player&     pl = local();
    const float now = gameplay_now();
    const bool  usable = now - pl.tool_switch_time >= 0.5f;
    if (button == 0 && press) {
        if (pl.tool == TOOL_GRENADE && local_player.grenades > 0 && usable)
            play_local(SOUND_PIN);
        pl.primary_press_time = now;
        if (pl.tool == TOOL_GUN) {
            if (local_player.reloading && pl.weapon == WEAPON_SHOTGUN) {
                local_player.reloading = 0;
                pl.tool_switch_time = 0.0f;
                pl.raising = 0;
                pl.gun_ready_time = 0.0f;
            }
            if (local_player.ammo == 0 && now - pl.tool_switch_time >= 0.5f) {
                play_local(SOUND_EMPTY);
                centre_message_set("RELOAD", CENTRE_RED, 0.4f);
            }
        }
    } else if (button == 0) {
        if (pl.tool == TOOL_GRENADE && local_player.grenades > 0 && usable)
            grenade_throw();
    } else if (button == 2 && press) {
        if (pl.tool == TOOL_GUN) {
            if (!settings.hold_down_sights && !pl.raising)
                pl.buttons ^= BUTTON_SECONDARY;
        } else if (pl.tool == TOOL_BLOCK && usable) {
            int32_t cell[3];
            if (pick_build_cell(cell)) {
                weapon_state.block_line_active = true;
                for (int i = 0; i < 3; i++)
                    weapon_state.block_line_start[i] = cell[i];
            }
        }
        pl.secondary_press_time = now;
    } else if (button == 2) {
        if (weapon_state.block_line_active && pl.tool == TOOL_BLOCK) {
            int32_t end[3];
            if (pick_build_cell(end)) {
                const int count = line_count_game(weapon_state.block_line_start, end, nullptr);
                if (local_player.blocks >= count) {
                    const MapCell   a = map_cell_from_game(weapon_state.block_line_start[0],
                                                           weapon_state.block_line_start[1],
                                                           weapon_state.block_line_start[2]);
                    const MapCell   b = map_cell_from_game(end[0], end[1], end[2]);
                    PacketBlockLine p = {local_player_id, {a.x, a.y, a.z}, {b.x, b.y, b.z}};
                    send(p, write_PacketBlockLine);
                    local_player.blocks = (uint8_t)(local_player.blocks - count);
                }
                pl.tool_switch_time = now;
            }
        }
        weapon_state.block_line_active = false;
    }
}

// ===========================================================================
// [SECTION] Reloading and firing
// ===========================================================================
void weapon_reload_start() {
    Player&           pl = local();
    const WeaponInfo* w = weapon_info(pl.weapon);
    if (!w || pl.tool != TOOL_GUN || local_player.ammo_reserve == 0 || local_player.reloading)
        return;
    const int clip = weapon_clip_size(pl.weapon);
    if (std::min({clip, (int)local_player.ammo_reserve, clip - (int)local_player.ammo}) < 1)
        return;
    local_player.reloading = 1;
    local_player.reload_start_time = gameplay_now();
    play_local(RELOAD_SOUND[pl.weapon]);
    PacketReload p = {local_player_id, local_player.ammo, local_player.ammo_reserve};
    send(p, write_PacketReload);
}

static void reload_progress(Player& pl, float now) {
    if (!local_player.reloading)
        return;
    const WeaponInfo* w = weapon_info(pl.weapon);
    if (!w) {
        local_player.reloading = 0;
        return;
    }
    if (w->shell_by_shell) {
        if (now - local_player.reload_start_time >= w->reload_time) {
            // The reserve may have run dry since the reload started: stop there.
            if (local_player.ammo_reserve > 0) {
                local_player.ammo_reserve--;
                local_player.ammo++;
            }
            if (local_player.ammo <= weapon_clip_size(pl.weapon) - 1 && local_player.ammo_reserve > 0) {
                local_player.reload_start_time = now;
                play_local(SOUND_SHOTGUNRELOAD);
            } else {
                local_player.reloading = 0;
                play_local(SOUND_COCK);
            }
        }
    } else {
        const int clip = weapon_clip_size(pl.weapon);
        const int n = std::max(0, std::min({clip, (int)local_player.ammo_reserve, clip - (int)local_player.ammo}));
        if (now - local_player.reload_start_time >= w->reload_time) {
            local_player.ammo = (uint8_t)(local_player.ammo + n);
            local_player.ammo_reserve = (uint8_t)(local_player.ammo_reserve - n);
            local_player.reloading = 0;
        }
    }
    if (local_player.reloading && pl.tool == TOOL_GUN) {
        pl.gun_ready_time = pl.raise_start_time = now;
        pl.raising = 1;
    }
}

void weapon_fire_local() {
    Player&           pl = local();
    const WeaponInfo* w = weapon_info(pl.weapon);
    if (!w)
        return;
    const float now = gameplay_now();
    const bool  crouched = (pl.input_keys & INPUT_CROUCH) != 0;
    float       a = w->spread;
    if (pl.buttons & BUTTON_SECONDARY)
        a *= 0.5f;
    if (crouched && pl.weapon != WEAPON_SHOTGUN)
        a *= 0.5f;
    const Vec3f origin = eye_of(pl);
    for (int pellet = 0; pellet < w->pellets; pellet++) {
        Vec3f dir = pl.facing;
        {
            const int r1 = weapon_spread_next(), r2 = weapon_spread_next();
            dir.x += a * (float)(r1 - r2) / 16383.0f;
            const int r3 = weapon_spread_next(), r4 = weapon_spread_next();
            dir.y += a * (float)(r3 - r4) / 16383.0f;
            const int r5 = weapon_spread_next(), r6 = weapon_spread_next();
            dir.z += a * (float)(r5 - r6) / 16383.0f;
        }
        const ShotResult hit = shot_test(origin, dir, SHOT_RANGE, local_player_id);

        if (pl.buttons != weapon_state.buttons_sent) {
            PacketWeaponButtons b = {local_player_id, pl.buttons};
            send(b, write_PacketWeaponButtons);
            weapon_state.buttons_sent = pl.buttons;
        }
        PacketOrientation o = {pl.facing};
        send(o, write_PacketOrientation);

        if (hit.kind == SHOT_BLOCK) {
            int32_t cell[3];
            shot_cell(hit, cell);
            if (weapon_damage_block(cell[0], cell[1], cell[2], w->block_damage, now) && cell[1] > 1)
                send_block_action(BlockAction::DESTROY, cell);
            else
                block_hit_particles(cell);
        } else if (hit.kind == SHOT_PLAYER) {
            hit_player_effects(hit.player_id, hit.part);
            send_hit(hit.player_id, hit.part);
        }
        tracer_create(pl.weapon, origin,
                      {dir.x * 8.0f + pl.velocity.x, dir.y * 8.0f + pl.velocity.y, dir.z * 8.0f + pl.velocity.z});
    }

    // Recoil: a horizontal kick that swings with the clock, and a vertical one.
    const long ms = (long)(now * 1000.0f);
    float      h = ((float)(ms % 512) - 255.5f) * w->recoil_horizontal;
    if (!((long)(gameplay_now() * 1000.0f) & 512))
        h = -h;
    float v = w->recoil_vertical;
    if ((pl.input_keys & (INPUT_FORWARD | INPUT_BACKWARD | INPUT_LEFT | INPUT_RIGHT)) &&
        !(pl.buttons & BUTTON_SECONDARY)) {
        h *= 2.0f;
        v *= 2.0f;
    }
    if (pl.airborne) {
        h *= 2.0f;
        v *= 2.0f;
    } else if (crouched) {
        h *= 0.5f;
        v *= 0.5f;
    }
    const float fy2 = pl.facing.y * pl.facing.y;
    camera.yaw += std::sqrt(std::max(0.0f, 1.0f - fy2 * fy2)) * h;
    camera.pitch = std::min(CAMERA_PITCH_MAX, std::max(CAMERA_PITCH_MIN, camera.pitch - v));
    if (camera.yaw > CAMERA_YAW_MAX)
        camera.yaw -= CAMERA_YAW_MAX;
    if (camera.yaw < 0.0f)
        camera.yaw += CAMERA_YAW_MAX;

    play_local(SHOOT_SOUND[pl.weapon]);
    particle_casing(local_player_id);
}

// ===========================================================================
// [SECTION] Per-frame update of the local player
// ===========================================================================
void tool_frame_update(bool menu_open) {
    Player&     pl = local();
    const float now = gameplay_now();
    if (pl.raising && now - pl.raise_start_time >= 0.5f)
        pl.raising = 0;

    reload_progress(pl, now);

    const WeaponInfo* w = weapon_info(pl.weapon);
    if (!local_player.reloading && !menu_open && now - pl.gun_ready_time >= 0.5f && (pl.buttons & BUTTON_PRIMARY) &&
        pl.tool == TOOL_GUN && local_player.ammo > 0 && w && now - local_player.last_shot_time >= w->delay) {
        weapon_fire_local();
        local_player.ammo--;
        local_player.last_shot_time = now;
        pl.last_shot_time = now;
    }

    if ((pl.buttons & BUTTON_PRIMARY) && pl.tool == TOOL_BLOCK && now - pl.tool_switch_time >= 0.5f &&
        local_player.blocks > 0) {
        int32_t cell[3];
        if (pick_build_cell(cell)) {
            const int32_t cx = (int32_t)std::floor(camera.position.x), cy = (int32_t)std::floor(camera.position.y),
                          cz = (int32_t)std::floor(camera.position.z);
            const bool own = cell[0] == cx && cell[2] == cz && (cell[1] == cy || cell[1] == cy - 1);
            if (!own) {
                pl.tool_switch_time = now;
                local_player.blocks--;
                send_block_action(BlockAction::BUILD, cell);
            }
        }
    }

    if ((pl.buttons & BUTTON_PRIMARY) && pl.tool == TOOL_GRENADE && local_player.grenades > 0 &&
        now - pl.primary_press_time > 3.0f) {
        local_player.grenades--;
        grenade_release(0.0f, false);
        pl.primary_press_time = now;
    }
}

// ===========================================================================
// [SECTION] Spade strokes, remote shots, crosshair
// ===========================================================================
static void spade_strokes(int slot, Player& pl, float now) {
    const bool is_local = slot == local_player_id;
    if ((pl.buttons & BUTTON_PRIMARY) && now - pl.dig_time > 0.2f) {
        ShotResult hit = shot_test_from_player(slot, SPADE_RANGE);
        if (hit.kind == SHOT_BLOCK && hit.position.y < 1.0f)
            hit.kind = SHOT_NOTHING;  // the bottom layer cannot be dug
        if (hit.kind == SHOT_BLOCK) {
            int32_t cell[3];
            shot_cell(hit, cell);
            play_at(SOUND_HITGROUND, (float)cell[0] + 0.5f, (float)cell[1] + 0.5f, (float)cell[2] + 0.5f);
            if (is_local && weapon_damage_block(cell[0], cell[1], cell[2], 50, now) && cell[1] > 1) {
                send_block_action(BlockAction::DESTROY, cell);
                local_player.blocks = (uint8_t)std::min(50, local_player.blocks + 1);
            } else {
                block_hit_particles(cell);
            }
        } else if (hit.kind == SHOT_PLAYER) {
            play_for(SOUND_WHACK, hit.player_id);
            blood(hit.player_id, hit.part);
            if (is_local)
                send_hit(hit.player_id, HIT_SPADE);
        } else {
            play_for(SOUND_WOOSH, slot);
        }
        pl.dig_active = 1;
        pl.dig_kind = DIG_KIND_HIT;
        pl.dig_time = now;
    }
    if ((pl.buttons & BUTTON_SECONDARY) && now - pl.dig_time > 1.0f) {
        if (pl.dig_active) {
            const ShotResult hit = shot_test_from_player(slot, SPADE_RANGE);
            if (hit.kind == SHOT_BLOCK && hit.position.y > 1.0f) {
                int32_t cell[3];
                shot_cell(hit, cell);
                play_at(SOUND_HITGROUND, (float)cell[0] + 0.5f, (float)cell[1] + 0.5f, (float)cell[2] + 0.5f);
                if (is_local)
                    send_block_action(BlockAction::DIG, cell);
            } else {
                play_for(SOUND_WOOSH, slot);
            }
        }
        pl.dig_active = 1;
        pl.dig_kind = DIG_KIND_DIG;
        pl.dig_time = now;
    }
}

static void remote_shot(int slot, Player& pl, float now) {
    const WeaponInfo* w = weapon_info(pl.weapon);
    if (!w || now - pl.last_shot_time <= w->delay || pl.ammo < 1)
        return;
    pl.ammo--;
    play_for(SHOOT_SOUND[pl.weapon], slot);
    Vec3f       dir = pl.facing;
    const float a = w->spread;
    {
        const int r1 = weapon_spread_next(), r2 = weapon_spread_next();
        dir.x += a * (float)(r1 - r2) / 16383.0f;
        const int r3 = weapon_spread_next(), r4 = weapon_spread_next();
        dir.y += a * (float)(r3 - r4) / 16383.0f;
        const int r5 = weapon_spread_next(), r6 = weapon_spread_next();
        dir.z += a * (float)(r5 - r6) / 16383.0f;
    }
    const Vec3f      origin = eye_of(pl);
    const ShotResult hit = shot_test(origin, dir, SHOT_RANGE, slot);
    tracer_create(pl.weapon, origin,
                  {dir.x * 8.0f + pl.velocity.x, dir.y * 8.0f + pl.velocity.y, dir.z * 8.0f + pl.velocity.z});
    particle_casing(slot);
    if (hit.kind == SHOT_BLOCK) {
        int32_t cell[3];
        shot_cell(hit, cell);
        block_hit_particles(cell);
    } else if (hit.kind == SHOT_PLAYER) {
        hit_player_effects(hit.player_id, hit.part);
    }
    pl.last_shot_time = now;
}

void tool_frame_player(int slot) {
    Player&     pl = players[slot & 0xFF];
    const float now = gameplay_now();
    if (!pl.connected || pl.team == TEAM_SPECTATOR)
        return;
    if (!(pl.buttons & (BUTTON_PRIMARY | BUTTON_SECONDARY))) {
        pl.dig_active = 0;
        if (pl.dig_kind == DIG_KIND_HIT)
            pl.dig_kind = DIG_KIND_NONE;
        else if (pl.dig_kind == DIG_KIND_DIG)
            pl.dig_time = 0.0f;
    } else if (pl.alive && pl.tool == TOOL_SPADE && now - pl.tool_switch_time >= 0.5f) {
        spade_strokes(slot & 0xFF, pl, now);
    }
    if ((slot & 0xFF) != local_player_id && pl.alive && pl.tool == TOOL_GUN && (pl.buttons & BUTTON_PRIMARY))
        remote_shot(slot & 0xFF, pl, now);
}

void tool_frame_crosshair(bool (*visible)(int slot)) {
    weapon_state.crosshair_player = -1;
    const HitRay ray = {camera.position, player_camera_direction()};
    const float  now = gameplay_now();
    float       best = INFINITY;
    // A followed player seen from its own eyes has the view ray start inside its head: it
    // would always be the target.
    const bool eye_view = (camera.mode == CAMERA_SPECTATOR || camera.mode == CAMERA_THIRD_PERSON) && camera.follow_eye;
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player& pl = players[i];
        if (i == local_player_id || !pl.connected || !pl.alive || pl.team == TEAM_SPECTATOR || (visible && !visible(i)))
            continue;
        if (eye_view && i == camera.follow_id)
            continue;
        uint8_t part;
        float   distance;
        if (ray_nearest_part(pl, ray, now, &part, &distance) && distance < best) {
            best = distance;
            weapon_state.crosshair_player = i;
            weapon_state.crosshair_part = part;
            weapon_state.crosshair_distance = distance;
        }
    }
}

void tool_frame_all_players(bool (*visible)(int slot)) {
    for (int i = 0; i < PLAYERS_MAX; i++)
        if (players[i].connected && players[i].team != TEAM_SPECTATOR)
            tool_frame_player(i);
    tool_frame_crosshair(visible);
}

// ===========================================================================
// [SECTION] Colour pick and target outline
// ===========================================================================
void block_color_pick() {
    Player& pl = local();
    if (pl.tool != TOOL_BLOCK)
        return;
    const float now = gameplay_now();
    pl.gun_ready_time = pl.raise_start_time = now;
    pl.raising = 1;
    const ShotResult hit = shot_test_from_player(local_player_id, SHOT_RANGE);
    Rgb8             c;
    if (hit.kind == SHOT_BLOCK) {
        int32_t cell[3];
        shot_cell(hit, cell);
        const uint32_t rgb = map_color(cell[0], cell[1], cell[2]);
        const float    k = block_damage_pick_factor(weapon_block_damage(cell[0], cell[1], cell[2]));
        c = {(uint8_t)((float)(rgb & 0xFF) * k), (uint8_t)((float)((rgb >> 8) & 0xFF) * k),
             (uint8_t)((float)((rgb >> 16) & 0xFF) * k)};
    } else if (hit.kind == SHOT_PLAYER) {
        const Player& o = players[hit.player_id];
        c = {o.block_color[0], o.block_color[1], o.block_color[2]};
    } else {
        c = {(uint8_t)(fog_color[0] * 255.0f), (uint8_t)(fog_color[1] * 255.0f), (uint8_t)(fog_color[2] * 255.0f)};
    }
    pl.block_color[0] = c.r;
    pl.block_color[1] = c.g;
    pl.block_color[2] = c.b;
    PacketBlockColor p = {local_player_id, c};
    send(p, write_PacketBlockColor);
}

void target_outline(int follow, TargetOutline* out) {
    out->count = 0;
    out->affordable = false;
    RayCell r;
    if (follow < 0) {
        r = camera_pick_block();
    } else {
        const Player& f = players[follow & 0xFF];
        r = ray_cast_blocks(RAY_BUILD, camera.position, f.facing_smooth);
    }
    if (!r.found || !within_reach(r.cell))
        return;
    if (follow < 0 && weapon_state.block_line_active) {
        out->count = line_count_game(weapon_state.block_line_start, r.cell, out->cells);
    } else {
        out->count = 1;
        for (int i = 0; i < 3; i++)
            out->cells[0][i] = r.cell[i];
    }
    const int blocks = follow < 0 ? local_player.blocks : LOCAL_BLOCKS_FULL;
    out->affordable = blocks >= out->count;
}
