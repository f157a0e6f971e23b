// Practice server over loopback: start-up (generating, encoding and compressing the map) and
// one whole map transfer, from the ENet connect to the state data, with the client's zlib
// decompression of what arrived.
#include "net/packets.h"
#include "practice.h"

#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <libdeflate.h>

#include <atomic>
#include <thread>
#include <vector>

// Runs server and client in one process. The start benchmark times a practice_start and
// practice_stop pair per iteration; the transfer one keeps a single server alive on its own thread
// while transfer_once, on the benchmark's thread, connects anew each iteration, joins the map
// chunks and unpacks them. A byte count of 0 is the failure signal that ends the run.
static void BM_ServerStart(benchmark::State& state) {
    PracticeConfig config;
    config.port = 0;
    for (auto _ : state) {
        if (!practice_start(&config)) {
            state.SkipWithError("practice_start failed");
            break;
        }
        practice_stop();
    }
}
BENCHMARK(BM_ServerStart)->Unit(benchmark::kMillisecond)->Iterations(2);

// Returns the compressed bytes received, 0 on failure.
static size_t transfer_once(uint16_t port, std::vector<uint8_t>* vxl, libdeflate_decompressor* d) {
    ENetHost* host = enet_host_create(nullptr, 1, 1, 0, 0);
    enet_host_compress_with_range_coder(host);
    ENetAddress address;
    enet_address_set_host(&address, "127.0.0.1");
    address.port = port;
    ENetPeer*            peer = enet_host_connect(host, &address, 1, 3);
    std::vector<uint8_t> zlib;
    bool                 done = false;
    ENetEvent            e;
    // A wait of 5 s without an event returns 0 and ends the loop with done still false, which
    // counts as a failure.
    while (!done && enet_host_service(host, &e, 5000) > 0) {
        if (e.type == ENET_EVENT_TYPE_DISCONNECT)
            break;
        if (e.type != ENET_EVENT_TYPE_RECEIVE)
            continue;
        const uint8_t* p = e.packet->data;
        if (p[0] == PACKET_MAP_START) {
            uint8_t         buf[4];
            PacketMapCached not_cached = {0};
            ENetPacket*     reply = enet_packet_create(buf, (size_t)write_PacketMapCached(&not_cached, buf, sizeof(buf)),
                                                       ENET_PACKET_FLAG_RELIABLE);
            // ENet owns a packet once it is queued, so only the received one is destroyed below.
            enet_peer_send(peer, 0, reply);
        } else if (p[0] == PACKET_MAP_CHUNK) {
            // The first byte is the packet id, so an 8,193-byte packet adds 8,192 bytes to the
            // stream.
            zlib.insert(zlib.end(), p + 1, p + e.packet->dataLength);
        } else if (p[0] == PACKET_STATE_DATA) {
            done = true;
        }
        enet_packet_destroy(e.packet);
    }
    size_t produced = 0;
    // vxl is a fixed output buffer, so a map that unpacks to more than its size fails too;
    // clearing zlib turns each failure into a return of 0.
    if (!done || libdeflate_zlib_decompress(d, zlib.data(), zlib.size(), vxl->data(), vxl->size(),
                                            &produced) != LIBDEFLATE_SUCCESS)
        zlib.clear();
    enet_peer_disconnect(peer, 0);
    // Drains late packets until the disconnect is confirmed or 1 s passes without an event.
    while (enet_host_service(host, &e, 1000) > 0 && e.type != ENET_EVENT_TYPE_DISCONNECT)
        if (e.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(e.packet);
    enet_host_destroy(host);
    return zlib.size();
}

static void BM_MapTransfer(benchmark::State& state) {
    PracticeConfig config;
    config.port = 0;
    if (!practice_start(&config)) {
        state.SkipWithError("practice_start failed");
        return;
    }
    std::atomic<bool> stop{false};
    std::thread       server([&] { practice_run(&stop); });
    std::vector<uint8_t>     vxl(8u << 20);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    size_t                   bytes = 0;
    for (auto _ : state) {
        bytes = transfer_once(practice_port(), &vxl, d);
        if (bytes == 0) {
            state.SkipWithError("transfer failed");
            break;
        }
    }
    libdeflate_free_decompressor(d);
    // The flag ends practice_run, and the join makes sure its thread has returned before
    // practice_stop runs.
    stop = true;
    server.join();
    practice_stop();
    state.counters["compressed_bytes"] = (double)bytes;
    state.SetBytesProcessed((int64_t)(state.iterations() * bytes));
}
BENCHMARK(BM_MapTransfer)->Unit(benchmark::kMillisecond)->UseRealTime();
