// gameplay: see gameplay.h.
#include "game/gameplay.h"

#include "game/camera.h"
#include "game/game_state.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/player.h"
#include "game/tracer.h"
#include "world/map.h"
#include "sound/sound.h"

// Advances the world by one tick: players and grenades at a fixed rate, then view smoothing,
// tracers, particles and falling structures by the frame's own step. Free slots are skipped, and
// only the local slot in first person is moved as local.
void gameplay_fixed_step() {
    for (int i = 0; i < PLAYERS_MAX; i++) {
        if (!players[i].connected)
            continue;
        if (players[i].alive)
            player_move(i, i == local_player_id && camera.mode == CAMERA_FIRST_PERSON);
        else
            player_corpse_step(i);
    }
    grenades_update(GRENADE_STEP);
}

void gameplay_variable_step(float step) {
    player_smooth_facing(step);
    tracers_update(step);
    particles_update(step);
}

void gameplay_falling_step(float step) {
    const FallingEffects effects = falling_groups_update(step);
    // The update returns its sounds and debris as lists, so both are played out here after it has
    // finished.
    for (const FallingSoundCue& cue : effects.sounds)
        if (sound_enabled)
            sound_create(false, &sounds[cue.bounce ? SOUND_BOUNCE : SOUND_DEBRIS], -1, cue.position[0], cue.position[1],
                         cue.position[2]);
    for (const FallingDebris& d : effects.debris)
        particle_debris(d.color, d.centre);
}
