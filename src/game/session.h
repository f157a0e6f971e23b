// session: the one place that puts the game's state back to a clean start for a lifetime.
//
// The program's state lives for one of three lifetimes:
//   - a map: from one map start to the next (player slots freed, effects in flight, block
//     damage, falling groups, the local weapon state, the capture bar);
//   - a connection: from a connect attempt to the disconnect (the map transfer, teams and
//     mode, the local counters, the fog, the in-game menu, the respawn countdown);
//   - the process: what only a fresh start has (the chat lists and kill feed, which are
//     meant to survive connections, the camera, the centred notice, the empty map).
// Each module resets its own records (its *_reset* functions, beside the records);
// session_reset calls them in a fixed order, the wider lifetime first: a connection's
// reset includes the map's, and the process's both. So a map change or a reconnect
// starts from the same state as the first join.
//
// Who calls it: the network's connection_reset hook at every connect attempt and the
// server browser's init after every disconnect (SESSION_CONNECTION), the map transfer's map
// start (session_map_started, SESSION_MAP), and test, fuzz and bench fixtures that need
// the state of a process that just started (SESSION_PROCESS). Nothing of the graphics
// library needs it: chunk meshes and the meshed count follow the map itself (the map
// transfer's map_replaced hook), falling-group meshes go through falling_mesh_destroy.
//
// Main thread only (the map start runs inside network_update). Takes the effect lists'
// mutexes one at a time.
#pragma once

enum SessionLifetime {
    SESSION_MAP = 0,         // a map start
    SESSION_CONNECTION = 1,  // a connect attempt or a disconnect; includes SESSION_MAP
    SESSION_PROCESS = 2,     // as the process started; includes SESSION_CONNECTION
};

// Resets every module's state of that lifetime (and of the narrower ones), in this order:
//   process:    chat lists and line, camera, centred notice, the map (empty again);
//   connection: map transfer, in-game menu and exit question, respawn countdown, player
//               slots zero-filled with teams, mode, local counters and fog;
//   map:        grenades, tracers, particles (a grenade's explosion adds particles, so
//               the lists go in that order), falling structures, block damage, the local
//               weapon state, the capture bar, and last the player slots freed.
void session_reset(SessionLifetime which);

// The map transfer's map_started hook: session_reset(SESSION_MAP), then the camera looks
// down on the map until the state data and the spawn place it.
void session_map_started();
