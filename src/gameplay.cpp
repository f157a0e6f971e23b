// gameplay: see gameplay.h.
#include "gameplay.h"

#include "camera.h"
#include "game_state.h"
#include "player.h"

float (*gameplay_clock)() = nullptr;

// Returns 0 until a clock is installed, so an early caller gets a constant time instead of a call
// through a null pointer.
float gameplay_now() { return gameplay_clock ? gameplay_clock() : 0.0f; }

void gameplay_fixed_step() {
    for (int i = 0; i < PLAYERS_MAX; i++) {
        if (!players[i].connected)
            continue;
        // The flag is true just for the local player in first-person view.
        if (players[i].alive)
            player_move(i, i == local_player_id && camera.mode == CAMERA_FIRST_PERSON);
        else
            player_corpse_step(i);
    }
}

void gameplay_variable_step(float step) {
    player_smooth_facing(step);
}
