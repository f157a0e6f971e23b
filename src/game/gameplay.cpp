// gameplay: see gameplay.h.
#include "game/gameplay.h"

#include "base/settings.h"
#include "game/build.h"
#include "game/camera.h"
#include "game/camera_motion.h"
#include "game/game_state.h"
#include "game/grenade.h"
#include "game/handlers.h"  // countdown_last_second
#include "game/gun.h"
#include "game/hud_keys.h"  // hud_menu: no firing while the team or weapon menu is open
#include "game/particle.h"
#include "game/player.h"
#include "game/pose.h"
#include "game/shot.h"
#include "game/spade.h"
#include "game/tool.h"
#include "game/tracer.h"
#include "net/network.h"
#include "sound/sound.h"
#include "world/map.h"

// Per frame: rebuilt by every tools step.
GameplayFrame gameplay_frame;

// ===========================================================================
// [SECTION] 1. The command's events
// ===========================================================================
// A mouse button: the tools take it in first person, the choice of the followed player in
// the spectator and third-person cameras.
static void gameplay_button(int button, bool press) {
    // A release matters only to the tools, so outside first person it goes nowhere; a press is
    // passed on to camera_button in every mode.
    if (camera.mode == CAMERA_FIRST_PERSON)
        tool_button(button, press);
    if (press)
        camera_button(button);
}

// Maps one queued input to the module that owns it. e.value carries the button, the tool or the
// signed or counted step depending on the kind; an unknown kind is ignored.
static void gameplay_event(const CommandEvent& e) {
    switch (e.kind) {
    case COMMAND_PRESS: gameplay_button(e.value, true); break;
    case COMMAND_RELEASE: gameplay_button(e.value, false); break;
    case COMMAND_TOOL: tool_select((uint8_t)e.value); break;
    case COMMAND_LAST_TOOL: tool_last(); break;
    case COMMAND_SCROLL: tool_scroll(e.value); break;
    case COMMAND_RELOAD: gun_reload_start(); break;
    case COMMAND_PICK_COLOR: build_pick_color(); break;
    case COMMAND_PALETTE: build_palette_step(e.value); break;
    case COMMAND_FOLLOW_EYE: camera.follow_eye = !camera.follow_eye; break;
    default: break;
    }
}

// Applies what must happen once per frame however many steps follow. The view turns before the
// events run, so a press in the same frame acts along the new direction.
void gameplay_command(const GameCommand* command) {
    if (command->look_x != 0.0f || command->look_y != 0.0f)
        camera_look(command->look_x, command->look_y);
    if (command->turn_yaw != 0.0f || command->turn_pitch != 0.0f)
        camera_look_turn(command->turn_yaw, command->turn_pitch);
    // The second bound keeps a too large event_count from reading past the events array.
    for (int i = 0; i < command->event_count && i < COMMAND_EVENTS_MAX; i++) {
        gameplay_event(command->events[i]);
        // Uploading inside the loop gives each event its own chance to be sent; after the loop, a
        // press and release in one frame would show only their end state.
        network_upload_now();
    }
}

// ===========================================================================
// [SECTION] 2. and 3. Fixed and variable steps
// ===========================================================================
void gameplay_fixed_step() {
    for (int i = 0; i < PLAYERS_MAX; i++) {
        if (!players[i].connected)
            continue;
        // The flag is true for one slot at most, the local player's, and only while the view is
        // first person; dead players go through the corpse step instead.
        if (players[i].alive)
            player_move(i, i == local_player_id && camera.mode == CAMERA_FIRST_PERSON);
        else
            player_corpse_step(i);
    }
    grenades_update(GRENADE_STEP);
}

// Outside first person the command steers the camera alone: the early return skips player control
// and tools. In first person the camera is placed after the control step and before the tool
// rules, and player_local_settle closes the step.
void gameplay_control_step(float step, const GameCommand* command) {
    if (camera.mode != CAMERA_FIRST_PERSON) {
        camera_update(step, command);
        return;
    }
    player_local_control(command);
    camera_place_first_person();
    tool_auto_change();
    const bool held = !command->keys_captured;
    // Captured keys mask sprint only; the two mouse button states are passed on unmasked.
    tool_control_step(held && (command->keys & INPUT_SPRINT), (command->buttons & BUTTON_PRIMARY) != 0,
                      (command->buttons & BUTTON_SECONDARY) != 0);
    player_local_settle(step, command);
}

void gameplay_variable_step(float step) {
    player_smooth_facing(step);
    tracers_update(step);
    particles_update(step);
}

void gameplay_falling_step(float step) {
    // The update hands back its sounds and debris as lists, which are turned into positioned
    // sounds and particles here.
    const FallingEffects effects = falling_groups_update(step);
    for (const FallingSoundCue& cue : effects.sounds)
        sound_play_at(cue.bounce ? SOUND_BOUNCE : SOUND_DEBRIS, cue.position[0], cue.position[1], cue.position[2]);
    for (const FallingDebris& d : effects.debris)
        particle_debris(d.color, d.centre);
}

// ===========================================================================
// [SECTION] 7. The respawn countdown
// ===========================================================================
void gameplay_countdown_step(float now) {
    // -1 means no countdown and is written first, so the early return below leaves it in place.
    gameplay_frame.countdown = -1;
    const bool following = camera.mode == CAMERA_THIRD_PERSON || (camera.mode == CAMERA_SPECTATOR && camera.follow_eye);
    const float since = now - local_player.death_time;
    // The comparison is negated so that a NaN also leaves here. A time equal to respawn_seconds
    // still passes and gives 0.
    if (!following || !(since <= (float)local_player.respawn_seconds))
        return;
    // The cast cuts off the fraction: with respawn_seconds 5 and 1.2 s since death, 3.8 becomes 3.
    const int n = (int)((float)local_player.respawn_seconds - since);
    gameplay_frame.countdown = n;
    // This runs every frame, so the last second handled is remembered and each number sounds at
    // most once. A death sets it to 255, which makes the first second of a shorter delay count as
    // new.
    if (n == countdown_last_second)
        return;
    if (n <= 3)
        sound_play_local(n == 1 ? SOUND_BEEP1 : SOUND_BEEP2);
    countdown_last_second = (uint8_t)n;
}

// ===========================================================================
// [SECTION] 8. Tools
// ===========================================================================
void gameplay_tools_step(const GameCommand* command) {
    // The command's clock is used throughout, so all tools and players in this step see the same
    // moment.
    const float now = command->time;
    // Read once, so the tool update at the start and the aim rule at the end take the same branch
    // within a frame.
    const bool  first_person = camera.mode == CAMERA_FIRST_PERSON;
    block_damage_expire(now);  // marks of blocks long left alone, or gone, heal first
    if (first_person) {
        // The second argument holds fire while a menu is open; the update itself still runs.
        const GunKick kick = tool_frame_update(now, hud_menu != HUD_MENU_NONE);
        if (kick.yaw != 0.0f || kick.pitch != 0.0f)  // a shot: its recoil turns the view
            camera_turn(kick.yaw, kick.pitch);
    }
    build_outline_update();
    gameplay_frame.view_lowered = tool_lowered_rule(now);
    for (int i = 0; i < PLAYERS_MAX; i++) {
        if (!players[i].connected || players[i].team == TEAM_SPECTATOR)
            continue;
        spade_frame_player(i, now);
        gun_remote_shot(i, now);
    }
    shot_crosshair_update(camera_player_visible);
    if (first_person)
        tool_aim_rule();
}

// ===========================================================================
// [SECTION] The frame
// ===========================================================================
void gameplay_step(const GameCommand* command, const StepPlan* plan, bool world_shown) {
    // Look and events come first so that the steps below already move with the new view and tool.
    gameplay_command(command);
    for (int i = 0; i < plan->fixed_steps; i++)
        gameplay_fixed_step();
    const float step = (float)plan->variable_step;
    // Every variable step gets the same command, so held keys act in each one, while the events
    // above ran once. With zero steps in a frame the events still count.
    for (int i = 0; i < plan->variable_steps; i++) {
        gameplay_control_step(step, command);
        gameplay_variable_step(step);
        gameplay_falling_step(step);
    }
    // The view is computed after the last step has moved players and camera; the upload then sends
    // the state those steps left.
    camera_view_update(settings.xres, settings.yres);
    network_upload_now();
    pose_update(command->time);
    // A menu hides the view model in first person only, and a spectator never has one.
    gameplay_frame.view_model_shown = players[local_player_id].team != TEAM_SPECTATOR &&
                                      (hud_menu == HUD_MENU_NONE || camera.mode != CAMERA_FIRST_PERSON);
    gameplay_countdown_step(command->time);
    // With no world shown the tools step is skipped, so view_lowered keeps its previous value; the
    // countdown above runs regardless.
    if (world_shown)
        gameplay_tools_step(command);
}
