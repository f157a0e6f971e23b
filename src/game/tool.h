// tool: the local player's four tools. Which one is held (the tool keys, the last-tool key,
// the wheel, the automatic change away from an empty tool) and the effects of a change; the
// control step (the sprint rule and the buttons sampled from the ones held); the press and
// release of a button; the per-frame update of the held tool (the gun's reload and shots,
// building, cooking a grenade) and the rules that follow it (a lowered gun keeps the item
// unusable, nobody aims through a tool change); grenades cooked and thrown.
//
// Main thread only, called by the game step (gameplay) in its order. Packets go out through
// the outbox; sounds and effects as their modules say. The clock is clock_now
// (base/clock.h).
#pragma once

#include "game/gun.h"  // GunKick

#include <cstdint>

// The common effects of a change of the local tool; with_sound plays the switch effect
// (a choice by key or wheel: the automatic change and the last-tool key are silent).
void tool_switch_effects(bool with_sound);
// The tool keys (no change when the tool is held already), the last-tool key (swaps with
// the previous tool) and the wheel (offset: positive up, negative down, 0 nothing).
void tool_select(uint8_t tool);
void tool_last();
void tool_scroll(double offset);
// The automatic change away from an empty tool: an empty grenade pouch to the gun, an empty
// gun to the blocks, no blocks to the spade.
void tool_auto_change();
// The sprint rule and the button sampling: sprinting lowers the gun, BUTTON_PRIMARY follows
// the left button, BUTTON_SECONDARY the right one (but the gun's sights toggle by clicks
// unless hold_down_sights is on and nothing is being raised).
void tool_control_step(bool sprint_held, bool mouse_left, bool mouse_right);
// A press (true) or release (false) of the left (0) or right (2) mouse button in first
// person: the grenade's pin and throw, the gun's trigger and sights, a block line's ends;
// every press records its time.
void tool_button(int button, bool press);

// Per frame in first person at clock now: the end of the raise, the gun (reload, shots),
// building and cooking a grenade. menu_open: the team and weapon menu is shown (no firing).
// Returns the kick of a shot this frame (none without one).
GunKick tool_frame_update(float now, bool menu_open);
// Per frame: while the gun is lowered (less than 0.3 s since gun_ready_time) the held item
// stays unusable (tool_switch_time now, held buttons' press times half a second ahead).
// Returns whether it is lowered: the view model is not drawn then.
bool tool_lowered_rule(float now);
// Per frame in first person: while an item is raised the sights are off.
void tool_aim_rule();
