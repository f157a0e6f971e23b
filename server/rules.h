// rules: the game the practice server runs, and how it judges what clients report.
//
// Owns the round (intel, bases and scores of capture the intel; the territories of
// territory control), spawns, deaths and respawns, damage, restocking, the gun as the
// server counts it and the refusal rules for hits and blocks (each refused one is logged
// with its reason), the block changes clients and grenades make, the grenades in flight,
// and the world updates that pass on positions the server believes current. Its packet
// handlers take the game packets of a client (connections.cpp dispatches to them).
//
// Threads: the server thread, under the server's state mutex (practice.cpp takes it).
// Locks: none of its own.
#pragma once

#include "clients.h"

#include "net/packets.h"  // PacketStateData

#include <cstdint>

// Fills the game packets' slots of a dispatch table indexed by packet id.
void rules_handlers_fill(ClientHandler* table);

// A new round on the current map: intel at home, bases, territories at their first owners,
// scores 0. At the start and at every map change.
void rules_setup();
// The same after a map change: grenades in flight belong to the old ground and are dropped.
void rules_round_reset();
// Drops everything of the rules' own that names no client any more.
void rules_stop();

// The game's part of the state data a client gets at the end of its map transfer.
void rules_fill_state_data(uint8_t local_id, PacketStateData* s);
// A client is leaving: the intel it carries falls, its grenades go with it (the slot may
// soon belong to someone else).
void rules_player_left(const Client* c);

// Respawns, grenade flights and explosions, the world update and territory progress when
// due. Once per step, after the events.
void rules_timers_update();
// Seconds until the next world update is due (0 or less: due now).
double rules_until_world_update();
// True while a grenade flies (its flight is stepped in small steps).
bool   rules_grenades_flying();

// Team scores of capture the intel.
void rules_scores(uint8_t* team_1, uint8_t* team_2);
// The server moves a client to the other team (the balance of bots): it dies for it and
// spawns there, as after its own team change. Nothing for a client that has not joined.
void rules_change_team(Client* c, uint8_t team);
// Whether the client carries an intel.
bool rules_carries_intel(const Client* c);
// Moves a playing client to a position (map coordinates) and tells it; the others see it at
// the next world update. False when the client is not playing or the position not finite.
bool rules_player_move(Client* c, Vec3f position);
