// Network: receiving a generated map as a server sends it (map start, 8 KiB chunks, state
// data) through the map transfer into the loaded map store, end to end; and the upstream
// traffic of the local player's upload while walking and looking around for 60 s of
// simulated frames, against a real ENet host on 127.0.0.1.
#include "world/map.h"
#include "net/map_transfer.h"
#include "world/mapgen.h"
#include "net/network.h"
#include "net/packets.h"

#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <libdeflate.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

static const std::vector<uint8_t>& compressed_map() {
    static std::vector<uint8_t> z;
    if (z.empty()) {
        MapGen gen;
        mapgen_generate(&gen, 1);
        std::vector<uint8_t> vxl;
        mapgen_write_vxl(&gen, &vxl);
        libdeflate_compressor* c = libdeflate_alloc_compressor(9);
        z.resize(libdeflate_zlib_compress_bound(c, vxl.size()));
        z.resize(libdeflate_zlib_compress(c, vxl.data(), vxl.size(), z.data(), z.size()));
        libdeflate_free_compressor(c);
    }
    return z;
}

static void BM_ReceiveAndLoadMap(benchmark::State& state) {
    static bool ready = false;
    if (!ready) {
        map_init();
        network_init(nullptr);
        static const MapTransferHooks hooks = {map_load, nullptr, nullptr, nullptr};
        map_transfer_init(&hooks);
        ready = true;
    }
    const std::vector<uint8_t>& z = compressed_map();
    uint8_t start[4];
    const uint32_t size = (uint32_t)z.size();
    memcpy(start, &size, 4);
    std::vector<uint8_t> state_data(83, 0);
    for (auto _ : state) {
        map_transfer_on_map_start(start, 4);
        for (size_t at = 0; at < z.size(); at += 8192)
            map_transfer_on_map_chunk(z.data() + at, (int)std::min<size_t>(8192, z.size() - at));
        map_transfer_on_state_data(state_data.data(), (int)state_data.size());
    }
    state.counters["compressed_bytes"] = (double)z.size();
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)z.size());
}
BENCHMARK(BM_ReceiveAndLoadMap)->Unit(benchmark::kMillisecond);

// A server that accepts everything and drops what it receives.
static std::atomic<bool> sink_stop{false};
static void sink_loop(ENetHost* host) {
    while (!sink_stop) {
        ENetEvent e;
        while (enet_host_service(host, &e, 2) > 0)
            if (e.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(e.packet);
    }
}

static void BM_UploadWhileWalking(benchmark::State& state) {
    network_init(nullptr);
    ENetAddress address;
    enet_address_set_host(&address, "127.0.0.1");
    address.port = 0;
    ENetHost* host = enet_host_create(&address, 2, 1, 0, 0);
    enet_host_compress_with_range_coder(host);
    ENetAddress bound;
    enet_socket_get_address(host->socket, &bound);
    sink_stop = false;
    std::thread sink(sink_loop, host);
    char text[64];
    snprintf(text, sizeof(text), "zel://127.0.0.1:%u", (unsigned)bound.port);
    if (!network_connect(text)) {
        state.SkipWithError("no connection");
    } else {
        double bytes_per_second = 0;
        int    run = 0;
        for (auto _ : state) {
            // 60 s at 60 frames/s: walking forward with a turn now and then, sprinting for a
            // while, looking around slowly, firing bursts.
            int64_t bytes = 0;
            LocalPlayerUpload p = {0, 0, 1, 0, 0, 2, {256, 40, 256}, {1, 0, 0}};
            for (int frame = 0; frame < 3600; frame++) {
                const float now = 1000.0f + frame / 60.0f + (float)run * 100.0f;
                const float yaw = 0.3f * sinf(frame / 120.0f);
                p.facing = {cosf(yaw), 0.05f * sinf(frame / 30.0f), sinf(yaw)};
                p.input_keys = (frame / 600) % 3 == 2 ? 0x81 : 0x01;  // forward, sprint
                if (frame % 900 == 450)
                    p.input_keys |= 0x04;  // a strafe
                p.buttons = (frame % 240) < 20 ? 1 : 0;
                p.position.x += p.facing.x * 0.1f;
                p.position.z += p.facing.z * 0.1f;
                const int out_before = network_traffic()[0].bytes_out;
                network_upload(&p, now);
                bytes += network_traffic()[0].bytes_out - out_before;
            }
            bytes_per_second = (double)bytes / 60.0;
            run++;
            network_update();  // let ENet send
        }
        state.counters["upstream_bytes_per_s"] = bytes_per_second;
        network_disconnect();
    }
    sink_stop = true;
    sink.join();
    enet_host_destroy(host);
}
BENCHMARK(BM_UploadWhileWalking)->Unit(benchmark::kMillisecond)->Iterations(3);
