// server_join: leaving the server browser for a game, either a server (network_connect_begin)
// or a map file the player typed, walked without a server.
//
// The game side of the browser's join: it changes the map, the local player and the camera,
// so it lives above the network layer that lists the servers (serverlist_join_plan decides
// which of the two a target is). What belongs to the window and the screens comes in
// through ServerJoinHooks. Main thread only.
#pragma once

#include "net/network.h"  // ConnectOutcome

// The parts of joining that belong to the window and the screens. Any slot may be null.
struct ServerJoinHooks {
    void (*set_title)(const char* title);  // the window title
    void (*map_replaced)();                // queue every chunk for meshing (chunk_rebuild_all)
    void (*enter_game)();                  // make hud_ingame current
};
void server_join_set_hooks(const ServerJoinHooks* hooks);

// The folder of the recorded games, made at start-up.
constexpr const char* DEMO_FOLDER = "demos";

// The next connection is recorded into DEMO_FOLDER when record_demos is on, named after
// server_name (null: its address).
void server_join_record(const char* server_name);

// Starts a connect to target (network_connect_begin), recorded when record_demos is on;
// name is the browser's name of the server (null: typed or from the command line). The main
// loop steps the connect (network_update) and asks for its end with server_join_poll.
bool server_join_connect(const char* target, const char* name);
// network_connect_poll; a connect of server_join_connect that succeeded is recorded as the
// newest recent server (serverlist_record_join).
ConnectOutcome server_join_poll();

// Leaves the browser for a game. A demo file typed or picked by the player (a regular file
// ending in ".demo") is played without a server (demo_playback_open). A map file typed by
// the player is loaded (map_load), the local player put at (256, 63, 256) with the
// first-person camera, and walked without a server; anything else is connected to with
// server_join_connect, which the main loop steps while the game screen shows it (a failed
// connect opens the browser again). Returns false, staying on the browser, when the file is
// not a demo or a map or the address cannot be connected to at all.
bool server_join(const char* target, const char* name, bool typed_by_player);
