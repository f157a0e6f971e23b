// map_transfer: receiving the map from the server, and the map cache.
//
// A transfer is a PacketMapStart, any number of PacketMapChunks with zlib-compressed VXL
// data, then PacketStateData, which closes it: the data is inflated and replaces the map.
// A map start that names a CRC-32 whose file "cache/%02X%02X%02X%02X.vxl" exists loads
// that file at once and tells the server with PacketMapCached. A file that does not decode
// into a whole map (or is no regular file) counts as not cached. Cache files are only read.
// A map loaded from the cache goes into the demo being recorded as if it had been sent.
//
// Bounds: at most MAP_TRANSFER_LIMIT bytes of compressed data are kept and at most as many
// are inflated; a map that needs more is treated as corrupt and the previous map stays.
// The size the server announces is shown as progress only, never used to size a buffer.
//
// The map start also stops the upload until the local player spawns. What the map start
// and the state data do to the game state is the handlers' (the two hooks below).
//
// Main thread only (the handlers run inside network_update). map_load takes the map lock.
#pragma once

#include "net/packets.h"

#include <cstddef>
#include <cstdint>

constexpr int32_t MAP_RECEIVE_STEP   = 1 << 20;    // receive buffer growth

// What the HUD reads of the transfer.
struct MapTransfer {
    bool    loading;     // between a map start and the state data
    bool    from_cache;  // the current map came from the cache at the map start
    bool    missing;     // the last transfer closed without a whole map (none came, or it was corrupt)
    bool    has_crc;     // the last map start named the map's CRC-32 (its cache name)
    uint32_t crc;
    int32_t received;    // compressed bytes received so far
    int32_t expected;    // announced compressed size (may be an estimate)
    int32_t capacity;    // bytes allocated for the receive buffer, 0 when none
};

// Seams to the modules this one may not depend on. Any slot may be null.
struct MapTransferHooks {
    // Replaces the map with VXL data; null: map_load. Returns false when the data was not
    // a whole map.
    bool (*load)(const uint8_t* vxl, size_t length);
    // After the map was replaced: queue every render chunk (chunk_rebuild_all).
    void (*map_replaced)();
    // A map start: the map's state reset, camera to the overview (session_map_started).
    void (*map_started)();
    // A state data, before the map is inflated: teams, mode, fog, the local player's slot,
    // the intro sound, camera and team menu (handlers_state_data).
    void (*state_data)(const PacketStateData* packet);
};

// Installs the hooks and registers the handlers of ids 15, 18 and 19 with the network.
void map_transfer_init(const MapTransferHooks* hooks);

// The handlers (payload after the id).
void map_transfer_on_map_start(const uint8_t* payload, int length);
void map_transfer_on_map_chunk(const uint8_t* payload, int length);
void map_transfer_on_state_data(const uint8_t* payload, int length);

const MapTransfer* map_transfer_state();

// "cache/%02X%02X%02X%02X.vxl" from the CRC's bytes, lowest first. out: 32 bytes.
void map_transfer_cache_path(uint32_t crc, char* out);

// Inflates a zlib stream into a malloc'd buffer (the caller frees *out). The output grows
// geometrically up to limit bytes. Returns false for corrupt or truncated data, or data
// that inflates to more than limit.
bool map_transfer_inflate(const uint8_t* data, size_t length, size_t limit, uint8_t** out,
                          size_t* out_length);

// In a replay (true) a transfer that brings no whole map leaves the map empty: the map of
// whatever was played before is not this game's. In a game the previous map stays.
void map_transfer_set_replay(bool replay);

// Frees the receive buffer and forgets the transfer. At every connect attempt and
// disconnect (session_reset): a transfer cut off with its connection never closes, and a
// game without a server would sit behind its loading screen.
void map_transfer_reset();
