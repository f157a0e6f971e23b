// session: see session.h.
#include "game/session.h"

#include "game/camera.h"
#include "game/chat.h"
#include "game/game_state.h"
#include "game/grenade.h"
#include "game/handlers.h"
#include "game/hud_keys.h"
#include "game/particle.h"
#include "game/tracer.h"
#include "game/build.h"
#include "game/gun.h"
#include "game/shot.h"
#include "net/map_transfer.h"
#include "net/network.h"
#include "world/map.h"

// Per map.
static void session_reset_map() {
    grenades_reset();
    tracers_reset();
    particles_reset();
    map_falling_reset();
    block_damage_reset();
    shot_reset();
    build_reset();
    gun_reset();
    handlers_reset_map();
    game_state_reset_map();
}

// Per connection.
static void session_reset_connection() {
    map_transfer_reset();
    hud_keys_reset();
    handlers_reset_connection();
    game_state_reset_connection();
}

// Per process: what a connection keeps on purpose.
static void session_reset_process() {
    chat_reset();
    camera_reset();
    centre_message = CentreMessage{};
    map_reset();  // a map start replaces the map itself: only a fresh start empties it
}

void session_reset(SessionLifetime which) {
    // The comparisons rely on the enum running from narrow to wide: SESSION_CONNECTION skips this
    // step but runs the next two.
    if (which >= SESSION_PROCESS)
        session_reset_process();
    // Runs before the map reset, so that players_reset_all has the last word on the player slots.
    if (which >= SESSION_CONNECTION)
        session_reset_connection();
    session_reset_map();
}

void session_map_started() {
    // A map reset leaves the camera alone, so the overview mode has to be set separately.
    session_reset(SESSION_MAP);
    camera_set_mode(CAMERA_OVERVIEW);
}
