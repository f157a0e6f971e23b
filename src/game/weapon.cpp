// weapon: see weapon.h.
#include "game/weapon.h"

#include "game/camera.h"
#include "base/coords.h"  // coords_float_to_int
#include "base/config.h"
#include "game/game_state.h"
#include "game/shot.h"
#include "base/clock.h"
#include "world/map.h"
#include "net/network.h"
#include "net/packets.h"
#include "game/particle.h"
#include "game/grenade.h"
#include "sound/sound.h"
#include "game/tracer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Per map: reset by weapon_reset (session_reset(SESSION_MAP)).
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

void weapon_reset() {
    weapon_state = WeaponState{};
    local_player.reloading = 0;
    local_player.reload_start_time = 0.0f;
    local_player.last_shot_time = 0.0f;
}

void weapon_init() { weapon_reset(); }

int weapon_spread_next() {
    weapon_state.spread_seed = weapon_state.spread_seed * 214013u + 2531011u;
    return (int)((weapon_state.spread_seed >> 16) & 0x7FFF);
}

// ===========================================================================
// [SECTION] Tool switching
// ===========================================================================
void tool_switch_effects(bool with_sound) {
    Player&     pl = local();
    const float now = clock_now();
    if (pl.buttons & BUTTON_PRIMARY)
        pl.primary_press_time = now + 0.8f;
    if (pl.buttons & BUTTON_SECONDARY)
        pl.secondary_press_time = now + 0.8f;
    pl.gun_ready_time = now;
    pl.raise_start_time = now;
    pl.raising = 1;
    pl.tool_switch_time = now + 0.3f;
    if (with_sound)
        sound_create_local(&sounds[SOUND_SWITCH]);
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
    const float now = clock_now();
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
// [SECTION] Packets
// ===========================================================================
// Every packet of an action: the server judges it by the trigger, tool and colour it was
// last told of, so what changed since the last upload goes first.
template <typename P> static void send(const P& packet, int (*writer)(const P*, uint8_t*, int)) {
    network_upload_now();
    network_send_record(packet, writer);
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
    out[0] = coords_float_to_int(s.position.x);
    out[1] = coords_float_to_int(s.position.y);
    out[2] = coords_float_to_int(s.position.z);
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
    const float now = clock_now();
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
    const float now = clock_now();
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
    local_player.reload_start_time = clock_now();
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
    const float now = clock_now();
    const bool  crouched = (pl.input_keys & INPUT_CROUCH) != 0;
    float       a = w->spread;
    if (pl.buttons & BUTTON_SECONDARY)
        a *= 0.5f;
    if (crouched && pl.weapon != WEAPON_SHOTGUN)
        a *= 0.5f;
    const Vec3f origin = shot_eye(pl);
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

        // The press (if the upload has not sent it yet) and the aim go before the shot.
        network_upload_now();
        if (network_connected())
            network_send_facing(pl.facing);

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
    if (!((long)(clock_now() * 1000.0f) & 512))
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
    const float now = clock_now();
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
            const int32_t cx = coords_float_to_int(std::floor(camera.position.x)),
                          cy = coords_float_to_int(std::floor(camera.position.y)),
                          cz = coords_float_to_int(std::floor(camera.position.z));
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
    const Vec3f      origin = shot_eye(pl);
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
    const float now = clock_now();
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
    const HitRay ray = {camera.position, camera_direction()};
    const float  now = clock_now();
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
        if (shot_nearest_part(pl, ray, now, &part, &distance) && distance < best) {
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
    const float now = clock_now();
    pl.gun_ready_time = pl.raise_start_time = now;
    pl.raising = 1;
    const ShotResult hit = shot_test_from_player(local_player_id, SHOT_RANGE);
    Rgb8             c;
    if (hit.kind == SHOT_BLOCK) {
        int32_t cell[3];
        shot_cell(hit, cell);
        const Rgb8  rgb = coords_color_unpack(map_color(cell[0], cell[1], cell[2]));
        const float k = block_damage_pick_factor(weapon_block_damage(cell[0], cell[1], cell[2]));
        c = {(uint8_t)((float)rgb.r * k), (uint8_t)((float)rgb.g * k), (uint8_t)((float)rgb.b * k)};
    } else if (hit.kind == SHOT_PLAYER) {
        c = players[hit.player_id].block_color;
    } else {
        c = {(uint8_t)(fog_color[0] * 255.0f), (uint8_t)(fog_color[1] * 255.0f), (uint8_t)(fog_color[2] * 255.0f)};
    }
    pl.block_color = c;
    network_send_block_color(local_player_id, c, true);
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
