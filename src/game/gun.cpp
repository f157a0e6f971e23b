// gun: see gun.h.
#include "game/gun.h"

#include "base/clock.h"
#include "game/game_state.h"
#include "game/outbox.h"
#include "game/particle.h"
#include "game/shot.h"
#include "game/tracer.h"
#include "game/weapon.h"
#include "net/network.h"
#include "sound/sound.h"
#include "world/map.h"  // block damage marks

#include <algorithm>
#include <cmath>

// Runs the gun for the local player and replays the shots of the others. For the local player each
// frame first advances a reload, then tests whether a shot may leave, traces its pellets, reports
// the hits and hands the recoil back to the caller. Reload, trigger and shot share the ammo
// counts, the reloading flag and the ready time, which is how a reload holds back fire. Remote
// shots are derived from the held button and a local ammo count, and send nothing.
static Player& gun_local() { return players[local_player_id]; }

// Rounds a reload of this weapon would add now.
static int gun_reload_rounds(uint8_t weapon) {
    const int clip = weapon_clip_size(weapon);
    // The smallest of a full clip, the reserve and the free room. With a clip of 10, 7 loaded and
    // 50 in reserve this is 3; with 2 in reserve it is 2. More rounds loaded than the clip holds
    // make it negative, so callers must handle values below 1.
    return std::min({clip, (int)local_player.ammo_reserve, clip - (int)local_player.ammo});
}

void gun_reset() {
    local_player.reloading = 0;
    local_player.reload_start_time = 0.0f;
    local_player.last_shot_time = 0.0f;
}

// ===========================================================================
// [SECTION] Reloading
// ===========================================================================
void gun_reload_start() {
    const Player&     pl = gun_local();
    const WeaponInfo* w = weapon_info(pl.weapon);
    if (!w || pl.tool != TOOL_GUN || local_player.ammo_reserve == 0 || local_player.reloading)
        return;
    if (gun_reload_rounds(pl.weapon) < 1)
        return;
    local_player.reloading = 1;
    local_player.reload_start_time = clock_now();
    sound_play_local(w->reload_sound);
    // No round has moved yet, so these are the counts before the reload; gun_reload_progress
    // changes them later.
    outbox_reload(local_player.ammo, local_player.ammo_reserve);
}

void gun_trigger(float now) {
    Player& pl = gun_local();
    if (local_player.reloading && pl.weapon == WEAPON_SHOTGUN) {
        local_player.reloading = 0;
        // Zeroed times make the half-second waits count as long over, both the one below and the
        // one in gun_frame_local. Shells already loaded stay in the clip.
        pl.tool_switch_time = 0.0f;
        pl.raising = 0;
        pl.gun_ready_time = 0.0f;
    }
    if (local_player.ammo == 0 && now - pl.tool_switch_time >= 0.5f) {
        sound_play_local(SOUND_EMPTY);
        centre_message_set("RELOAD", CENTRE_RED, 0.4f);
    }
}

// Moves rounds only once reload_time has passed: one per period for shell-by-shell weapons, all at
// once for the others.
static void gun_reload_progress(Player& pl, float now) {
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
            // Another shell needs both room and reserve. With a clip of 6, 4 loaded and 1 in
            // reserve, the first shell makes it 5 and 0, and the reload ends there with the
            // cocking sound.
            if (local_player.ammo <= w->clip - 1 && local_player.ammo_reserve > 0) {
                local_player.reload_start_time = now;
                sound_play_local(SOUND_SHOTGUNRELOAD);
            } else {
                local_player.reloading = 0;
                sound_play_local(SOUND_COCK);
            }
        }
    } else {
        // Worked out from the current counts, so a change during the reload is respected. With a
        // clip of 30, 12 loaded and 10 in reserve, n is 10 and the result is 22 and 0. The clamp
        // keeps an overfull clip from moving rounds back.
        const int n = std::max(0, gun_reload_rounds(pl.weapon));
        if (now - local_player.reload_start_time >= w->reload_time) {
            local_player.ammo = (uint8_t)(local_player.ammo + n);
            local_player.ammo_reserve = (uint8_t)(local_player.ammo_reserve - n);
            local_player.reloading = 0;
        }
    }
    // Pushes the ready time forward on every reloading frame, so gun_frame_local's half-second
    // wait starts only when the reload ends.
    if (local_player.reloading && pl.tool == TOOL_GUN) {
        pl.gun_ready_time = pl.raise_start_time = now;
        pl.raising = 1;
    }
}

// ===========================================================================
// [SECTION] Shots
// ===========================================================================
static Vec3f gun_tracer_velocity(const Player& pl, Vec3f dir) {
    return {dir.x * 8.0f + pl.velocity.x, dir.y * 8.0f + pl.velocity.y, dir.z * 8.0f + pl.velocity.z};
}

static void gun_hit_player_effects(uint8_t victim, uint8_t part) {
    sound_play_for(part == HIT_HEAD ? SOUND_WHACK : SOUND_HITPLAYER, victim);
    shot_blood(victim, part);
}

// A horizontal kick that swings with the clock, and a vertical one; doubled while moving
// without the sights and again in the air, halved crouching.
static GunKick gun_recoil(const Player& pl, const WeaponInfo* w, float now, bool crouched) {
    const long ms = (long)(now * 1000.0f);
    // Runs from -255.5 to 255.5 within each 512 ms, and the sign flip in every other period joins
    // the ramps into a steady swing. At 100 ms the value is -155.5, flipped to 155.5; at 612 ms it
    // stays -155.5.
    float      h = ((float)(ms % 512) - 255.5f) * w->recoil_horizontal;
    if (!((long)(clock_now() * 1000.0f) & 512))
        h = -h;
    float v = w->recoil_vertical;
    if ((pl.input_keys & (INPUT_FORWARD | INPUT_BACKWARD | INPUT_LEFT | INPUT_RIGHT)) &&
        !(pl.buttons & BUTTON_SECONDARY)) {
        h *= 2.0f;
        v *= 2.0f;
    }
    // The factors multiply: moving in the air without the sights gives four times the kick.
    // Crouching counts only on the ground, where it cancels the doubling for moving.
    if (pl.airborne) {
        h *= 2.0f;
        v *= 2.0f;
    } else if (crouched) {
        h *= 0.5f;
        v *= 0.5f;
    }
    const float fy2 = pl.facing.y * pl.facing.y;
    GunKick     kick;
    // The yaw shrinks as the view tilts: full when level, about 0.97 at facing.y 0.5, none
    // straight up or down. The clamp avoids the root of a negative number if rounding takes
    // facing.y past 1.
    kick.yaw = std::sqrt(std::max(0.0f, 1.0f - fy2 * fy2)) * h;
    kick.pitch = -v;
    return kick;
}

GunKick gun_fire_local(float now) {
    const Player&     pl = gun_local();
    const WeaponInfo* w = weapon_info(pl.weapon);
    if (!w)
        return GunKick{};
    const bool crouched = (pl.input_keys & INPUT_CROUCH) != 0;
    float      a = w->spread;
    if (pl.buttons & BUTTON_SECONDARY)
        a *= 0.5f;
    // Sights and crouching combine to a quarter of the spread, but a shotgun gains only from the
    // sights.
    if (crouched && pl.weapon != WEAPON_SHOTGUN)
        a *= 0.5f;
    const Vec3f origin = shot_eye(pl);
    for (int pellet = 0; pellet < w->pellets; pellet++) {
        const Vec3f      dir = shot_spread(pl.facing, a);
        const ShotResult hit = shot_test(origin, dir, SHOT_RANGE, local_player_id);
        // The server judges the shot by the aim it was last told of.
        if (network_connected())
            network_send_facing(pl.facing);
        if (hit.kind == SHOT_BLOCK) {
            int32_t cell[3];
            shot_cell(hit, cell);
            // Damage is added for every block hit, but cells at height 0 or 1 never lead to a
            // destroy request and only throw chips.
            if (block_damage_request_destroy(block_damage_add(cell[0], cell[1], cell[2], w->block_damage, now), now) &&
                cell[1] > 1)
                outbox_block_action(BlockAction::DESTROY, cell);
            else
                shot_chips(cell);
        } else if (hit.kind == SHOT_PLAYER) {
            gun_hit_player_effects(hit.player_id, hit.part);
            shot_report_hit(hit.player_id, hit.part, now);
        }
        tracer_create(pl.weapon, origin, gun_tracer_velocity(pl, dir));
    }
    const GunKick kick = gun_recoil(pl, w, now, crouched);
    sound_play_local(w->shoot_sound);
    particle_casing(local_player_id);
    return kick;
}

GunKick gun_frame_local(float now, bool menu_open) {
    Player& pl = gun_local();
    // Must come before the test below, which reads the reloading flag and ready time it updates.
    gun_reload_progress(pl, now);
    const WeaponInfo* w = weapon_info(pl.weapon);
    // The null test on w has to stand before w->delay is read.
    if (local_player.reloading || menu_open || now - pl.gun_ready_time < 0.5f || !(pl.buttons & BUTTON_PRIMARY) ||
        pl.tool != TOOL_GUN || local_player.ammo == 0 || !w || now - local_player.last_shot_time < w->delay)
        return GunKick{};
    const GunKick kick = gun_fire_local(now);
    // One round per shot, however many pellets it fires.
    local_player.ammo--;
    local_player.last_shot_time = now;
    pl.last_shot_time = now;
    return kick;
}

void gun_remote_shot(int slot, float now) {
    Player&           pl = players[slot & 0xFF];
    const WeaponInfo* w = weapon_info(pl.weapon);
    if (slot == local_player_id || !pl.alive || pl.tool != TOOL_GUN || !(pl.buttons & BUTTON_PRIMARY))
        return;
    // This count is kept locally: it drops with each shot seen here and is refilled by the reload
    // and properties packets, so at 0 the player's shots stop showing until one arrives.
    if (!w || now - pl.last_shot_time <= w->delay || pl.ammo < 1)
        return;
    pl.ammo--;
    sound_play_for(w->shoot_sound, slot);
    // One pellet at the weapon's full spread, whatever its pellet count, sights or crouching.
    const Vec3f      dir = shot_spread(pl.facing, w->spread);
    const Vec3f      origin = shot_eye(pl);
    const ShotResult hit = shot_test(origin, dir, SHOT_RANGE, slot);
    tracer_create(pl.weapon, origin, gun_tracer_velocity(pl, dir));
    particle_casing(slot);
    if (hit.kind == SHOT_BLOCK) {
        int32_t cell[3];
        shot_cell(hit, cell);
        shot_chips(cell);
    } else if (hit.kind == SHOT_PLAYER) {
        gun_hit_player_effects(hit.player_id, hit.part);
    }
    pl.last_shot_time = now;
}
