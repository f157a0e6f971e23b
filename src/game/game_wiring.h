// game_wiring: the game's side of the program's wiring — the hooks through which the
// network, the packet handlers and the map transfer reach the game. The network uploads
// the local slot (handlers_local_player) and starts every connect attempt from a clean
// connection (session_reset); the state data opens the team menu (hud_keys); the map
// transfer resets the map's state at each map start (session_map_started) and hands the
// state data to the handlers (handlers_state_data).
//
// The program's wiring (app/wiring) installs this with what lies above the core: the
// browser after a drop and the chunk meshing. Tests install it with none of those, or with
// their own, and so get what the program installs everywhere else.
//
// Main thread only; call before the network runs. No state of its own: each module keeps
// the copy of its hooks.
#pragma once

// What the program adds from above the core; any slot may be null (nothing happens then).
struct GameWiringHooks {
    void (*server_disconnected)();  // the server dropped us: the server browser
    void (*step_end)();             // end of every network_update: queue the chunks marked
    void (*map_replaced)();         // a new map is in place: mesh every chunk again
};

// Creates the network host (network_init) with these hooks and registers the packet
// handlers and the map transfer with it. Returns false when the network host could not be
// created (the handlers and the map transfer are installed regardless).
bool game_wiring_install(const GameWiringHooks* above);
