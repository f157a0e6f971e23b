// A hostile map transfer, through the real map load: map starts, chunks and state data in
// any order, of any sizes, as a server may send them. The input is a list of records,
// each an operation byte and its fields (fuzz_reader.h):
//   map start   the long form or not, the map's CRC (one of three cache files made at
//               start-up, or any), the announced size
//   raw         up to 64 KiB of the input's own bytes as a chunk, a map start or a state
//               data
//   flood       one chunk of up to 16 KiB sent up to 256 times (the receive buffer grows),
//               then maybe one that passes the bound on compressed data
//   stream      a real zlib stream sent as chunks of a chosen size: the generated map,
//               with a chosen byte changed or cut short; or zeros that inflate past four
//               times their size (the inflate's retries) or past the bound
//   state data  closes the transfer: what was received is inflated and loaded
//   reset       a lost connection
// The cache folder holds a whole map, a damaged one and a directory in place of a file.
// After every record the transfer's counters must be consistent.
#include "fuzz_reader.h"
#include "net/map_transfer.h"
#include "net/network.h"
#include "net/packets.h"
#include "world/map.h"
#include "world/mapgen.h"

#include <libdeflate.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t CRC_WHOLE = 0x11111111, CRC_DAMAGED = 0x22222222, CRC_DIRECTORY = 0x33333333;

Bytes deflate(const Bytes& data) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(1);
    Bytes                  out(libdeflate_zlib_compress_bound(c, data.size()));
    out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

void write_file(const char* path, const Bytes& data) {
    FILE* f = fopen(path, "wb");
    if (!f)
        abort();
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

struct Fixture {
    Bytes map;          // the generated map, VXL
    Bytes map_deflated;
};

const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture out;
        char tmpl[] = "/tmp/tolvane_map_transfer_fuzz_XXXXXX";
        if (!mkdtemp(tmpl) || chdir(tmpl) != 0 || mkdir("cache", 0700) != 0)
            abort();
        MapGen gen;
        mapgen_generate(&gen, 7);
        mapgen_write_vxl(&gen, &out.map);
        out.map_deflated = deflate(out.map);
        char path[32];
        map_transfer_cache_path(CRC_WHOLE, path);
        write_file(path, out.map);
        map_transfer_cache_path(CRC_DAMAGED, path);
        write_file(path, Bytes(out.map.begin(), out.map.begin() + out.map.size() / 2));
        map_transfer_cache_path(CRC_DIRECTORY, path);
        if (mkdir(path, 0700) != 0)
            abort();

        map_init();
        network_init(nullptr);
        static const MapTransferHooks hooks = {nullptr, nullptr, nullptr, nullptr};
        map_transfer_init(&hooks);
        return out;
    }();
    return f;
}

// Sends a packet written by a packet writer to its handler (the payload after the id).
template <class P>
void send(int (*writer)(const P*, uint8_t*, int), const P& packet, void (*handler)(const uint8_t*, int)) {
    static uint8_t buffer[PACKET_MAX_WRITE];
    const int      n = writer(&packet, buffer, sizeof(buffer));
    if (n > 0)
        handler(buffer + 1, n - 1);
}

void send_chunks(const uint8_t* data, size_t length, size_t piece) {
    for (size_t at = 0; at < length; at += piece) {
        const size_t n = length - at < piece ? length - at : piece;
        map_transfer_on_map_chunk(data + at, (int)n);
    }
}

void map_start(FuzzReader& in) {
    PacketMapStart start{};
    start.has_crc = in.u8() & 1;
    const uint8_t which = in.u8();
    const uint32_t any = (uint32_t)in.u16() | (uint32_t)in.u16() << 16;
    start.crc = which % 4 == 0 ? CRC_WHOLE : which % 4 == 1 ? CRC_DAMAGED : which % 4 == 2 ? CRC_DIRECTORY : any;
    start.size = (uint32_t)in.u16() | (uint32_t)in.u16() << 16;
    snprintf(start.name, sizeof(start.name), "fuzz");
    send(write_PacketMapStart, start, map_transfer_on_map_start);
}

void stream(FuzzReader& in) {
    const Fixture& f = fixture();
    const uint8_t  kind = in.u8() % 4;
    const size_t   piece = 1 + (size_t)in.u16() * 16;  // 1 byte to 1 MiB
    const uint32_t where = (uint32_t)in.u16() | (uint32_t)in.u16() << 16;
    const uint8_t  value = in.u8();
    if (kind == 0) {
        send_chunks(f.map_deflated.data(), f.map_deflated.size(), piece);
    } else if (kind == 1) {  // a byte of the stream changed, or the stream cut short
        Bytes damaged = f.map_deflated;
        const size_t at = where % damaged.size();
        if (value == 0)
            damaged.resize(at);
        else
            damaged[at] ^= value;
        send_chunks(damaged.data(), damaged.size(), piece);
    } else if (kind == 2) {  // a byte of the map changed: a map that may not decode whole
        Bytes map = f.map;
        map[where % map.size()] ^= value ? value : 1;
        const Bytes d = deflate(map);
        send_chunks(d.data(), d.size(), piece);
    } else {  // zeros: 64 KiB, 8 MiB (more than four times the stream: the inflate grows
              // its buffer), or just past the bound
        static const Bytes zeros[3] = {deflate(Bytes(64 << 10)), deflate(Bytes(8 << 20)),
                                       deflate(Bytes(MAP_TRANSFER_LIMIT + 1))};
        const Bytes& z = zeros[where % 3];
        send_chunks(z.data(), z.size(), piece);
    }
}

void state_data(FuzzReader& in) {
    PacketStateData state{};
    state.local_player_id = in.u8();
    state.mode = in.u8() % 2;
    snprintf(state.team_1_name, sizeof(state.team_1_name), "Blue");
    snprintf(state.team_2_name, sizeof(state.team_2_name), "Green");
    send(write_PacketStateData, state, map_transfer_on_state_data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fixture();
    FuzzReader in{data, size};
    for (int records = 0; !in.done() && records < 32; records++) {
        switch (in.u8() % 6) {
        case 0:
            map_start(in);
            break;
        case 1: {  // any bytes as a chunk, a map start or a state data
            static void (*const handlers[3])(const uint8_t*, int) = {
                map_transfer_on_map_chunk, map_transfer_on_map_start, map_transfer_on_state_data};
            const uint8_t to = in.u8() % 3;
            size_t length = in.u16();
            if (length > in.size - in.at)
                length = in.size - in.at;
            handlers[to](in.data + in.at, (int)length);
            in.at += length;
            break;
        }
        case 2: {
            // A flood of up to 256 chunks of up to 16 KiB, then, when asked, one chunk that
            // passes the bound (as the last of many would, without copying 128 MiB first).
            const size_t length = 1 + (size_t)in.u8() * 64;
            const size_t count = 1 + (size_t)in.u8();
            const uint8_t fill = in.u8();
            const bool    past_bound = in.u8() & 1;
            Bytes         chunk(length, fill);
            for (size_t i = 0; i < count; i++)
                map_transfer_on_map_chunk(chunk.data(), (int)chunk.size());
            if (past_bound) {
                static const Bytes huge(MAP_TRANSFER_LIMIT + 1);
                const size_t received = (size_t)map_transfer_state()->received;
                map_transfer_on_map_chunk(huge.data(), (int)(MAP_TRANSFER_LIMIT + 1 - received));
            }
            break;
        }
        case 3:
            stream(in);
            break;
        case 4:
            state_data(in);
            break;
        default:
            map_transfer_reset();
            break;
        }
        const MapTransfer* t = map_transfer_state();
        if (t->received < 0 || (t->capacity != 0 && t->received > t->capacity) ||
            (size_t)t->received > MAP_TRANSFER_LIMIT)
            __builtin_trap();
    }
    map_transfer_reset();
    return 0;
}
