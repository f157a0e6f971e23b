// outbox: see outbox.h.
#include "game/outbox.h"

#include "game/game_state.h"  // local_player_id
#include "net/network.h"
#include "world/map.h"        // map_cell_from_game

// Turns the local player's actions into packet records and hands each to network_send_record along
// with its matching writer. Block cells pass through map_cell_from_game first, because the packets
// carry map coordinates, and no state is kept here.
void outbox_block_action(BlockAction action, const int32_t game_cell[3]) {
    const MapCell c = map_cell_from_game(game_cell[0], game_cell[1], game_cell[2]);
    network_send_record(PacketBlockAction{local_player_id, action, c.x, c.y, c.z}, write_PacketBlockAction);
}

void outbox_block_line(const int32_t game_start[3], const int32_t game_end[3]) {
    const MapCell a = map_cell_from_game(game_start[0], game_start[1], game_start[2]);
    const MapCell b = map_cell_from_game(game_end[0], game_end[1], game_end[2]);
    network_send_record(PacketBlockLine{local_player_id, {a.x, a.y, a.z}, {b.x, b.y, b.z}}, write_PacketBlockLine);
}

// The record holds the victim and the hit type but not local_player_id, unlike the block and
// reload records.
void outbox_hit(uint8_t victim, uint8_t hit_type) {
    network_send_record(PacketHit{victim, hit_type}, write_PacketHit);
}

void outbox_grenade(const PacketGrenade& grenade) { network_send_record(grenade, write_PacketGrenade); }

void outbox_reload(uint8_t ammo, uint8_t ammo_reserve) {
    network_send_record(PacketReload{local_player_id, ammo, ammo_reserve}, write_PacketReload);
}
