// map_transfer: the map start, chunk and state-data handlers, the cache lookup and the
// inflater.
#include "net/map_transfer.h"

#include "base/file.h"
#include "base/log.h"
#include "base/paths.h"
#include "world/map.h"
#include "net/demo.h"
#include "net/network.h"

#include <libdeflate.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------
// Per run.
static MapTransferHooks hooks = {};
// Per playback: set while a recorded game plays (map_transfer_set_replay).
static bool transfer_replay = false;

void map_transfer_set_replay(bool replay) { transfer_replay = replay; }

// Per transfer: opened by a map start, the buffer is freed by the state data or the next
// map start; per connection: forgotten by map_transfer_reset.
static struct {
    MapTransfer public_state = {};
    uint8_t*    buffer = nullptr;  // compressed data received, capacity bytes
    bool        overflowed = false;  // more than MAP_TRANSFER_LIMIT arrived: corrupt
} transfer;

// Replaces the map; false when the data was not a whole map.
static bool replace_map(const uint8_t* vxl, size_t length) {
    const bool ok = hooks.load ? hooks.load(vxl, length) : map_load(vxl, length);
    if (hooks.map_replaced)
        hooks.map_replaced();
    return ok;
}

static void free_buffer() {
    free(transfer.buffer);
    transfer.buffer = nullptr;
    transfer.public_state.capacity = 0;
}

void map_transfer_init(const MapTransferHooks* h) {
    hooks = h ? *h : MapTransferHooks{};
    network_set_handler(PACKET_STATE_DATA, map_transfer_on_state_data);
    network_set_handler(PACKET_MAP_START, map_transfer_on_map_start);
    network_set_handler(PACKET_MAP_CHUNK, map_transfer_on_map_chunk);
}

const MapTransfer* map_transfer_state() { return &transfer.public_state; }

void map_transfer_reset() {
    free_buffer();
    transfer.public_state = {};
    transfer.overflowed = false;
}

void map_transfer_cache_path(uint32_t crc, char* out) {
    snprintf(out, 32, "cache/%02X%02X%02X%02X.vxl", crc & 0xFF, (crc >> 8) & 0xFF,
             (crc >> 16) & 0xFF, crc >> 24);
}

// ---------------------------------------------------------------------------
// Handlers
// ---------------------------------------------------------------------------
// Loads the cached map for crc if there is one; true when it decoded into a whole map.
// A damaged file is no cache hit: the server then sends the map, which replaces whatever
// part of the file was decoded (the client never rewrites cache/, so answering "cached"
// would break every later join to that server as well).
static bool load_from_cache(uint32_t crc) {
    char name[32];
    map_transfer_cache_path(crc, name);
    const std::string file = paths_user(name);
    const char* const path = file.c_str();
    log_info("%s", path);
    if (!file_exists(path))
        return false;
    size_t length = 0;
    char*  data = file_try_load(path, &length);
    if (!data) {
        log_warn("Cached map %s could not be read", path);
        return false;
    }
    const bool whole = replace_map((const uint8_t*)data, length);
    if (whole)
        demo_record_map((const uint8_t*)data, length);  // a replay elsewhere has no such file
    free(data);
    if (!whole) {
        log_warn("Cached map %s is not a whole map; downloading it", path);
        return false;
    }
    return true;
}

void map_transfer_on_map_start(const uint8_t* payload, int length) {
    PacketMapStart start;
    if (!read_PacketMapStart(payload, length, &start))
        return;
    // A new map start may come at any time, even in the middle of a transfer.
    free_buffer();
    transfer.buffer = (uint8_t*)malloc((size_t)MAP_RECEIVE_STEP);
    if (!transfer.buffer)
        FATAL_OOM();
    transfer.overflowed = false;
    MapTransfer& t = transfer.public_state;
    t.capacity = MAP_RECEIVE_STEP;
    t.received = 0;
    t.loading = true;
    t.from_cache = false;
    t.missing = false;
    t.has_crc = start.has_crc;
    t.crc = start.has_crc ? start.crc : 0;
    t.expected = start.size > 0x7FFFFFFFu ? 0x7FFFFFFF : (int32_t)start.size;
    network_set_joined(false);

    if (start.has_crc) {
        log_info("map name: %s", start.name);
        log_info("map crc32: 0x%08X", start.crc);
        t.from_cache = load_from_cache(start.crc);
        if (network_connected())
            network_send_record(PacketMapCached{(uint8_t)(t.from_cache ? 1 : 0)}, write_PacketMapCached);
    }
    if (hooks.map_started)
        hooks.map_started();
}

void map_transfer_on_map_chunk(const uint8_t* payload, int length) {
    MapTransfer& t = transfer.public_state;
    if (transfer.overflowed || length <= 0)
        return;
    if (!transfer.buffer) {
        log_debug("Map chunk of %i bytes without a map start ignored", length);
        return;
    }
    const size_t needed = (size_t)t.received + (size_t)length;
    if (needed > MAP_TRANSFER_LIMIT) {
        log_warn("Map data exceeds %zu bytes: treated as corrupt", MAP_TRANSFER_LIMIT);
        transfer.overflowed = true;
        // The transfer stays open without its buffer; the state data closes it.
        free_buffer();
        return;
    }
    if (needed > (size_t)t.capacity) {
        size_t capacity = (size_t)t.capacity;
        while (capacity < needed)
            capacity += (size_t)MAP_RECEIVE_STEP;
        uint8_t* grown = (uint8_t*)realloc(transfer.buffer, capacity);
        if (!grown)
            FATAL_OOM();
        transfer.buffer = grown;
        t.capacity = (int32_t)capacity;
    }
    memcpy(transfer.buffer + t.received, payload, (size_t)length);
    t.received += length;
}

void map_transfer_on_state_data(const uint8_t* payload, int length) {
    static PacketStateData state;  // 300 bytes: kept off the handler's stack
    if (!read_PacketStateData(payload, length, &state))
        return;
    if (hooks.state_data)
        hooks.state_data(&state);
    MapTransfer& t = transfer.public_state;
    t.loading = false;
    centre_message.duration = 0.0f;
    log_info("map data was %i bytes", t.received);

    const bool download = !t.from_cache && (transfer.buffer || transfer.overflowed);
    bool       whole = !download;
    if (download && !transfer.overflowed && t.received == 0) {
        log_warn("No map data came with the map start; the previous map stays");
    } else if (download && !transfer.overflowed) {
        uint8_t* vxl = nullptr;
        size_t   vxl_length = 0;
        if (map_transfer_inflate(transfer.buffer, (size_t)t.received, MAP_TRANSFER_LIMIT, &vxl,
                                 &vxl_length)) {
            whole = replace_map(vxl, vxl_length);
            if (!whole)
                log_warn("Received map is not a whole map");
        } else {
            log_warn("Received map data is corrupt; the previous map stays");
        }
        free(vxl);
    }
    t.missing = !whole;
    if (t.missing && transfer_replay) {
        map_reset();
        if (hooks.map_replaced)
            hooks.map_replaced();
    }
    // A state data without a transfer before it (a repeat) only updates the game state.
    free_buffer();
    transfer.overflowed = false;
}

// ---------------------------------------------------------------------------
// Inflating
// ---------------------------------------------------------------------------
bool map_transfer_inflate(const uint8_t* data, size_t length, size_t limit, uint8_t** out,
                          size_t* out_length) {
    *out = nullptr;
    *out_length = 0;
    if (length == 0)
        return false;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (!d)
        FATAL_OOM();
    // VXL maps shrink to a quarter or less; start there and double.
    size_t capacity = (size_t)MAP_RECEIVE_STEP;
    while (capacity < length * 4 && capacity < limit)
        capacity *= 2;
    if (capacity > limit)
        capacity = limit;
    uint8_t* buffer = nullptr;
    bool     ok = false;
    for (;;) {
        uint8_t* grown = (uint8_t*)realloc(buffer, capacity);
        if (!grown) {
            free(buffer);
            FATAL_OOM();
        }
        buffer = grown;
        size_t in_used = 0, produced = 0;
        const libdeflate_result r =
            libdeflate_zlib_decompress_ex(d, data, length, buffer, capacity, &in_used, &produced);
        if (r == LIBDEFLATE_SUCCESS) {
            *out_length = produced;
            ok = true;
            break;
        }
        if (r != LIBDEFLATE_INSUFFICIENT_SPACE || capacity >= limit)
            break;
        capacity = capacity * 2 > limit ? limit : capacity * 2;
    }
    libdeflate_free_decompressor(d);
    if (!ok) {
        free(buffer);
        return false;
    }
    *out = buffer;
    return true;
}
