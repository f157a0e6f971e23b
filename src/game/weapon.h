// weapon: the three weapons as the game knows them, one table row each: clip and reserve,
// name, delay between shots, pellets, spread, block damage, recoil, reload, sounds and the
// first-person kick. What the local player does with the gun is gun's; the shots' hit test
// is shot's.
//
// Constants only: any thread. Depends on the wire values and the sound ids.
#pragma once

#include <cstdint>

struct WeaponInfo {
    const char* name;               // "Rifle", "SMG", "Shotgun"
    int         clip;               // rounds in a full clip
    int         reserve;            // reserve rounds after a spawn
    float       delay;              // seconds between shots
    int         pellets;            // per shot
    float       spread;
    int         block_damage;       // per hit
    float       recoil_horizontal;
    float       recoil_vertical;
    float       reload_time;        // whole clip, or one shell
    bool        shell_by_shell;
    int         shoot_sound;        // SoundId
    int         reload_sound;       // SoundId
    float       view_kick;          // how far the first-person gun kicks back at a shot
};

// The row of a weapon value; nullptr above WEAPON_SHOTGUN (no weapon).
const WeaponInfo* weapon_info(uint8_t weapon);

// Clip and reserve of a weapon; any value above WEAPON_SHOTGUN gives 0.
int weapon_clip_size(uint8_t weapon);
int weapon_reserve_size(uint8_t weapon);

// "Rifle", "SMG", "Shotgun"; "" for any other value.
const char* weapon_name(uint8_t weapon);
