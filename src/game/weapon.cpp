// weapon: see weapon.h.
#include "game/weapon.h"

#include "net/wire.h"
#include "sound/sound.h"

// Holds the fixed figures of the weapons, indexed directly by weapon value, so the rows must keep
// the order of those values; the accessors below read them through weapon_info.
static const WeaponInfo WEAPONS[3] = {
    // name clip reserve delay pellets spread damage recoil h, v  reload shells  sounds  kick
    {"Rifle", 10, 50, 0.5f, 1, 0.006f, 50, 0.0001f, 0.05f, 2.5f, false, SOUND_SEMISHOOT, SOUND_SEMIRELOAD, 0.3f},
    {"SMG", 30, 120, 0.1f, 1, 0.012f, 34, 0.00005f, 0.0125f, 2.5f, false, SOUND_SMGSHOOT, SOUND_SMGRELOAD, 0.125f},
    {"Shotgun", 6, 48, 1.0f, 8, 0.024f, 20, 0.0002f, 0.1f, 0.5f, true, SOUND_SHOTGUNSHOOT, SOUND_SHOTGUNRELOAD,
     0.75f},
};

// The one bounds check: the other accessors turn its nullptr into 0 or an empty name. The row is
// static, so callers may keep the pointer.
const WeaponInfo* weapon_info(uint8_t weapon) { return weapon <= WEAPON_SHOTGUN ? &WEAPONS[weapon] : nullptr; }

int weapon_clip_size(uint8_t weapon) {
    const WeaponInfo* w = weapon_info(weapon);
    return w ? w->clip : 0;
}

int weapon_reserve_size(uint8_t weapon) {
    const WeaponInfo* w = weapon_info(weapon);
    return w ? w->reserve : 0;
}

const char* weapon_name(uint8_t weapon) {
    const WeaponInfo* w = weapon_info(weapon);
    return w ? w->name : "";
}
