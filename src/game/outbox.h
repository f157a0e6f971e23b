// outbox: the packets of the local player's actions (a block built, hit or dug, a block line,
// a hit on a player, a grenade, a reload), each laid out from game values and sent through
// network_send_record: the game's one road to the server besides the state upload, which the
// game step runs before the actions that the server judges by it (gameplay.h).
//
// Main thread only; nothing is sent while no server is connected.
#pragma once

#include "net/packets.h"  // PacketGrenade
#include "net/wire.h"     // BlockAction

#include <cstdint>

// A block action of the local player at a game cell (sent in map coordinates).
void outbox_block_action(BlockAction action, const int32_t game_cell[3]);
// A block line of the local player between two game cells.
void outbox_block_line(const int32_t game_start[3], const int32_t game_end[3]);
// The local player hit victim: a body part (HIT_*) or HIT_SPADE.
void outbox_hit(uint8_t victim, uint8_t hit_type);
void outbox_grenade(const PacketGrenade& grenade);
// The local player starts a reload with these rounds in the clip and the reserve.
void outbox_reload(uint8_t ammo, uint8_t ammo_reserve);
