// tool: see tool.h.
#include "game/tool.h"

#include "base/clock.h"
#include "base/settings.h"
#include "game/build.h"
#include "game/game_state.h"
#include "game/grenade.h"
#include "game/outbox.h"
#include "sound/sound.h"

// Turns the local player's key, wheel and mouse input into the held tool, the button bits and
// grenade releases, handing gun and building work to their own modules. The functions meet in a
// few timestamps of the local Player: tool_switch_time gates use for 0.5 s, gun_ready_time tells
// how recently the gun was lowered, and the press times feed the grenade fuse. A change of tool
// goes through tool_switch_effects, which restarts these together. tool_control_step samples the
// held buttons, while tool_button handles the press and release edges.
static Player& tool_local() { return players[local_player_id]; }

// Clip and reserve together, so a gun with an empty clip still counts as usable while it can be
// reloaded.
static int tool_gun_rounds() { return local_player.ammo + local_player.ammo_reserve; }

// ===========================================================================
// [SECTION] Choosing the tool
// ===========================================================================
void tool_switch_effects(bool with_sound) {
    // A change at 10.0 sets tool_switch_time to 10.3, so the 0.5 s test passes from 10.8. Buttons
    // already held get a press time of 10.8 too, so a grenade's fuse doesn't run while the tool is
    // still unusable.
    Player&     pl = tool_local();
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
        sound_play_local(SOUND_SWITCH);
}

void tool_select(uint8_t tool) {
    Player& pl = tool_local();
    if (pl.tool == tool)
        return;
    local_player.previous_tool = pl.tool;
    pl.tool = tool;
    tool_switch_effects(true);
}

// Makes no check that the previous tool has anything left; tool_auto_change moves on from an empty
// one.
void tool_last() {
    Player&       pl = tool_local();
    const uint8_t t = pl.tool;
    pl.tool = local_player.previous_tool;
    local_player.previous_tool = t;
    tool_switch_effects(false);
}

void tool_scroll(double offset) {
    if (offset == 0.0)
        return;
    Player& pl = tool_local();
    // Further notches during one raise keep the tool held before the first, so the last-tool key
    // returns there and not to a tool merely scrolled past.
    if (!pl.raising)
        local_player.previous_tool = pl.tool;
    const bool has_blocks = local_player.blocks > 0;
    const bool has_rounds = tool_gun_rounds() > 0;
    const bool has_grenades = local_player.grenades > 0;
    uint8_t    t = pl.tool;
    // Down goes spade, blocks, gun, grenade and round to the spade, skipping what is empty.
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
        // Up runs the other way but may land on an empty gun or empty blocks, which
        // tool_auto_change then leaves.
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
    Player& pl = tool_local();
    bool    changed = false;
    if (pl.tool == TOOL_GRENADE && local_player.grenades == 0) {
        pl.tool = TOOL_GUN;
        local_player.previous_tool = TOOL_GRENADE;
        changed = true;
    }
    // Tested after the grenade case so that one call can fall through several empty tools: with no
    // grenades, rounds or blocks, a held grenade ends at the spade, with previous_tool the blocks.
    if (pl.tool == TOOL_GUN && tool_gun_rounds() == 0) {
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
    Player&     pl = tool_local();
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
    // In these cases the sights bit is left alone here: tool_button flips it on clicks and
    // tool_aim_rule clears it during a raise.
    const bool toggled = pl.tool == TOOL_GUN && (!settings.hold_down_sights || pl.raising);
    if (!toggled) {
        if (mouse_right)
            pl.buttons |= BUTTON_SECONDARY;
        else
            pl.buttons &= (uint8_t)~BUTTON_SECONDARY;
    }
}

// ===========================================================================
// [SECTION] Grenades
// ===========================================================================
// A grenade leaves the local player: thrown along its facing with its speed, or dropped at
// its feet (fuse 0, explodes in the hand). The server is told and the grenade flies here too.
static void tool_grenade_release(float fuse, bool thrown) {
    const Player& pl = tool_local();
    PacketGrenade p;
    p.player_id = local_player_id;
    p.fuse = fuse;
    p.position = pl.position;
    p.velocity = thrown ? Vec3f{pl.facing.x + pl.velocity.x, pl.facing.y + pl.velocity.y, pl.facing.z + pl.velocity.z}
                        : Vec3f{0.0f, 0.0f, 0.0f};
    outbox_grenade(p);
    grenade_create(&p);
}

static void tool_grenade_throw(float now) {
    Player& pl = tool_local();
    local_player.grenades--;
    // Time held is taken off three seconds: pressed at 10.0 and released at 11.2 leaves 1.8. At
    // zero or below it goes off at the feet instead.
    const float fuse = 3.0f - (now - pl.primary_press_time);
    if (fuse > 0.0f)
        tool_grenade_release(fuse, true);
    else
        tool_grenade_release(0.0f, false);
    // Holds back the next throw for 0.5 s.
    pl.tool_switch_time = now;
}

// ===========================================================================
// [SECTION] Buttons
// ===========================================================================
void tool_button(int button, bool press) {
    Player&     pl = tool_local();
    const float now = clock_now();
    const bool  usable = now - pl.tool_switch_time >= 0.5f;
    if (button == 0 && press) {
        if (pl.tool == TOOL_GRENADE && local_player.grenades > 0 && usable)
            sound_play_local(SOUND_PIN);
        pl.primary_press_time = now;
        if (pl.tool == TOOL_GUN)
            gun_trigger(now);
    } else if (button == 0) {
        if (pl.tool == TOOL_GRENADE && local_player.grenades > 0 && usable)
            tool_grenade_throw(now);
    } else if (button == 2 && press) {
        if (pl.tool == TOOL_GUN) {
            if (!settings.hold_down_sights && !pl.raising)
                pl.buttons ^= BUTTON_SECONDARY;
        } else if (pl.tool == TOOL_BLOCK && usable) {
            build_line_begin();
        }
        pl.secondary_press_time = now;
    } else if (button == 2) {
        // Runs at each right release, whatever tool is held by then.
        build_line_end(now);
    }
}

// ===========================================================================
// [SECTION] Per frame
// ===========================================================================
GunKick tool_frame_update(float now, bool menu_open) {
    Player& pl = tool_local();
    if (pl.raising && now - pl.raise_start_time >= 0.5f)
        pl.raising = 0;
    const GunKick kick = gun_frame_local(now, menu_open);
    build_frame_local(now);
    // A press time set ahead by a tool change makes this difference negative, so no grenade cooks
    // off early.
    if ((pl.buttons & BUTTON_PRIMARY) && pl.tool == TOOL_GRENADE && local_player.grenades > 0 &&
        now - pl.primary_press_time > 3.0f) {
        local_player.grenades--;  // cooked too long: it goes off in the hand
        tool_grenade_release(0.0f, false);
        // With the button still down, the next grenade gets its own full three seconds.
        pl.primary_press_time = now;
    }
    return kick;
}

bool tool_lowered_rule(float now) {
    Player& pl = tool_local();
    if (now - pl.gun_ready_time >= 0.3f)
        return false;
    // Renewed each lowered frame, so the item becomes usable about 0.8 s after sprinting ends: 0.3
    // s lowered, then 0.5 s.
    pl.tool_switch_time = now;
    if (pl.buttons & BUTTON_PRIMARY)
        pl.primary_press_time = now + 0.5f;
    if (pl.buttons & BUTTON_SECONDARY)
        pl.secondary_press_time = now + 0.5f;
    return true;
}

void tool_aim_rule() {
    Player& pl = tool_local();
    // Toggled sights stay off after the raise until clicked again.
    if (pl.raising)
        pl.buttons &= (uint8_t)~BUTTON_SECONDARY;
}
