// weapon: see weapon.h.
#include "weapon.h"

#include "camera.h"
#include "config.h"
#include "game_state.h"
#include "gameplay.h"
#include "map.h"
#include "network.h"
#include "packets.h"
#include "player.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Keeps the weapon table, the local player's spread generator and the rules for which tool the
// local player holds. The ways to change tool, by choice, by going back, by scrolling or because
// the current one ran out, write the new tool and the previous one first and then run the shared
// switch effects, which restart the raise and push back held buttons. The per-step control code
// works on the same raise fields and turns the mouse state into button bits. Everything acts on
// the player record at local_player_id, so that index must be valid before any tool call.
WeaponState   weapon_state;
// Starts out null, and weapon_init leaves it alone, so a function set earlier survives a re-init.
PlayerRayTest weapon_player_ray_test = nullptr;

// ===========================================================================
// [SECTION] Tables
// ===========================================================================
static const WeaponInfo WEAPONS[3] = {
    // delay pellets spread damage  recoil h, v          reload shells
    {0.5f, 1, 0.006f, 50, 0.0001f, 0.05f, 2.5f, false},    // rifle
    {0.1f, 1, 0.012f, 34, 0.00005f, 0.0125f, 2.5f, false}, // SMG
    {1.0f, 8, 0.024f, 20, 0.0002f, 0.1f, 0.5f, true},      // shotgun
};

// The id indexes WEAPONS directly, so the table rows must stay in the order of the weapon ids. An
// id above WEAPON_SHOTGUN gives null, which callers must test for.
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

// Counts the reserve too, so a gun with an empty magazine still counts as usable while it can be
// reloaded.
static int local_gun_rounds() { return local_player.ammo + local_player.ammo_reserve; }

void weapon_init() {
    weapon_state = WeaponState{};
    local_player.reloading = 0;
    local_player.reload_start_time = 0.0f;
    local_player.last_shot_time = 0.0f;
}

int weapon_spread_next() {
    // A linear congruential step in wrapping unsigned arithmetic. The result is bits 16 to 30, so
    // it lies in 0 to 32767; a seed of 0 becomes 2531011 and yields 38.
    weapon_state.spread_seed = weapon_state.spread_seed * 214013u + 2531011u;
    return (int)((weapon_state.spread_seed >> 16) & 0x7FFF);
}

// ===========================================================================
// [SECTION] Tool switching
// ===========================================================================
void tool_switch_effects(bool with_sound) {
    Player&     pl = local();
    const float now = gameplay_now();
    // A button held through the switch gets a press time 0.8 ahead of now, so its press counts
    // from the new tool and not from the old one.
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
    // While a tool is still being raised the previous tool is kept, so scrolling quickly past
    // several tools leaves tool_last pointing at the one held before the scroll began.
    if (!pl.raising)
        local_player.previous_tool = pl.tool;
    const bool has_blocks = local_player.blocks > 0;
    const bool has_rounds = local_gun_rounds() > 0;
    const bool has_grenades = local_player.grenades > 0;
    uint8_t    t = pl.tool;
    // Scrolling down runs spade, block, gun, grenade and back to the spade, passing over whatever
    // has run out. With no blocks and no rounds but one grenade, the spade goes straight to the
    // grenade.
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
    // Not an else of the grenade case: a player out of grenades, rounds and blocks falls from
    // grenade through gun and block to the spade in one call, with a single run of the switch
    // effects.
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
        // Refreshed on each sprinting step, so after the release the time since it is still below
        // 0.4 and the raise starts once.
        pl.gun_ready_time = now;
    } else if (now - pl.gun_ready_time < 0.4f && !pl.raising) {
        pl.raise_start_time = now;
        pl.raising = 1;
    }
    if (mouse_left)
        pl.buttons |= BUTTON_PRIMARY;
    else
        pl.buttons &= (uint8_t)~BUTTON_PRIMARY;
    // In this state the mouse does not drive the secondary bit here; it keeps the value it had.
    // With hold_down_sights on, that lasts only while the gun is being raised.
    const bool toggled = pl.tool == TOOL_GUN && (!settings.hold_down_sights || pl.raising);
    if (!toggled) {
        if (mouse_right)
            pl.buttons |= BUTTON_SECONDARY;
        else
            pl.buttons &= (uint8_t)~BUTTON_SECONDARY;
    }
}
