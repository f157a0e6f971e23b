// handlers: what the client does with each game-state packet from the server.
//
// One handler per packet id (positions, input, health, tools, spawns and departures,
// kills, chat, the intel and territory events, ammunition), each reading its packet with
// the reader of packets.h and handing the effect to the module that owns it (game_state,
// chat, camera, network's CentreMessage, sound). The record modules below do not reach
// these modules themselves: game_state and map return what should happen (GameStateEffects,
// BlockEffects) and the handler applies it. A packet shorter than its layout is ignored.
// handlers_register installs them all in the network's handler table.
//
// Also the glue between the network and the rest of the game: the state-data step the map
// transfer calls (its map-start step is session_map_started), the local player's record
// for the upload, and sending a line typed on the chat line.
//
// Main thread only (handlers run inside network_update); no locks.
#pragma once

#include "game/chat.h"
#include "net/network.h"
#include "net/packets.h"

#include <cstdint>

// What the HUD's capture bar shows: the last capture-progress report of territory control.
struct CaptureProgress {
    uint8_t territory;
    uint8_t team;      // capturing team
    float   rate;      // signed progress per second
    float   progress;  // 0..1
    float   start;     // clock when the report arrived
};

// Per map: overwritten by each report, cleared at each map start (handlers_reset_map).
extern CaptureProgress capture_progress;

// The last respawn-countdown second the game step announced (gameplay_countdown_step); a
// kill of the local player sets it to 255 so the countdown starts over. Per connection
// (handlers_reset_connection).
extern uint8_t countdown_last_second;

// capture_progress cleared: the next map's territories are other ones. At every map start
// (session_reset).
void handlers_reset_map();
// countdown_last_second back to 0. At every connect attempt and disconnect (session_reset).
void handlers_reset_connection();

// Seams to the modules this one may not depend on. Any slot may be null.
struct HandlerHooks {
    void (*team_menu_open)();   // the state data opens the HUD's team selection
    // The server created the local player while it was not joined (the first spawn after a
    // state data): a team or weapon menu still open has nothing left to choose.
    void (*joined)();
};

// In a replay (true) the recording player's movement, keys and buttons come from the
// packets like everyone else's; live (false, the default) they are the player's own.
void handlers_set_replay(bool replay);

// Installs the hooks and every game-state handler with network_set_handler. Call after
// network_init.
void handlers_register(const HandlerHooks* hooks);

// A state-data packet (the map transfer reads it and calls this before inflating the map):
// teams, game mode, fog, the local player's slot and refill, the overview camera, the team
// menu, and the centred notice cleared. The client is not joined again until the server
// creates the local player.
void handlers_state_data(const PacketStateData* packet);

// The network's local_player hook: the upload record from players[local_player_id].
// False while that slot is free.
bool handlers_local_player(LocalPlayerUpload* out);

// Sends a line the player typed (from chat_keyboard) as PacketChat; nothing when not
// connected or when the line is empty.
void handlers_send_chat(const ChatOutgoing* line);
