// The demo reader and player on any file: the header is checked, every record handed out
// lies inside the file, times never run backwards, and playing, pausing and seeking either
// way hand out exactly the whole records in file order. The input is read as a file too
// (demo_open), which must agree with the reader over memory; its records are recorded
// again (demo_record_*) into a file that must read back packet for packet, and, when the
// input's size is odd, onto a full disk (/dev/full), which the recorder must survive.
#include "base/log.h"
#include "fuzz_scratch.h"
#include "net/demo.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

static const uint8_t* file_start;
static size_t         file_size;
static uint32_t       handed_out;
static uint32_t       last_time;

static void check(const uint8_t* packet, int length) {
    if (length < 1 || (uint32_t)length > DEMO_PACKET_MAX)
        abort();
    handed_out++;
}

static void restart() { handed_out = 0; }

// Writes bytes to path whole; aborts when it cannot (the scratch folder is the target's).
static void write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || (size && fwrite(data, 1, size, f) != size) || fclose(f) != 0)
        abort();
}

// The records of r recorded again with its header; the file at path must hold the same
// packets in order (the times are the recorder's own). path "/dev/full": a full disk.
static void record_again(DemoReader* r, const std::string& path) {
    if (!demo_record_start(path.c_str(), &r->header))
        return;
    std::vector<std::vector<uint8_t>> sent;
    DemoPacket                        p;
    demo_rewind(r);
    while (demo_next(r, &p) == DEMO_OK) {
        demo_record_received(p.data, (int)p.length);
        sent.emplace_back(p.data, p.data + p.length);
    }
    demo_record_stop();
    demo_rewind(r);
    if (path == "/dev/full")
        return;
    DemoReader again;
    char       error[128];
    if (!demo_open(&again, path.c_str(), error, sizeof(error)))
        abort();
    // Map chunks past the transfer's bound are left out; no input here comes near it.
    size_t i = 0;
    while (demo_next(&again, &p) == DEMO_OK) {
        if (i >= sent.size() || sent[i].size() != p.length || memcmp(sent[i].data(), p.data, p.length) != 0)
            abort();
        i++;
    }
    if (i != sent.size() || again.stop != DEMO_END || strcmp(again.header.server_name, r->header.server_name))
        abort();
    demo_close(&again);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = [] {
        log_set_threshold(LOG_FATAL);
        return fuzz_scratch_make("/tmp/tolvane_demo_fuzz_XXXXXX");
    }();
    const std::string input = dir + "/input.demo", recorded = dir + "/recorded.demo";
    write_file(input, data, size);
    DemoReader r;
    char       error[128];
    const bool from_file = demo_open(&r, input.c_str(), error, sizeof(error));
    DemoReader in_memory;
    const bool from_memory = demo_open_memory(&in_memory, data, size, error, sizeof(error));
    if (from_file != from_memory)
        abort();
    if (!from_file) {
        if (!error[0])
            abort();
        return 0;
    }
    if (in_memory.records != r.records || in_memory.stop != r.stop || in_memory.stop_offset != r.stop_offset ||
        in_memory.duration_ms != r.duration_ms)
        abort();
    demo_close(&in_memory);
    record_again(&r, (size & 1) ? std::string("/dev/full") : recorded);
    file_start = r.data;
    file_size = r.size;
    if (r.stop_offset > r.size || r.records_start > r.stop_offset || strlen(r.header.address) >= DEMO_TEXT_SIZE ||
        strlen(r.header.server_name) >= DEMO_TEXT_SIZE)
        abort();
    // Reading: every record inside the file, in time order, as many as the scan counted.
    DemoPacket p;
    uint32_t   n = 0;
    last_time = 0;
    DemoStatus s;
    while ((s = demo_next(&r, &p)) == DEMO_OK) {
        if (p.data < file_start || p.data + p.length > file_start + file_size || p.time_ms < last_time)
            abort();
        last_time = p.time_ms;
        n++;
    }
    if (n != r.records || s != r.stop || (n > 0 && last_time != r.duration_ms))
        abort();
    demo_rewind(&r);
    const uint32_t records = r.records;

    // Playback: a few steps, a pause, seeks forward and back, then to the end.
    DemoPlayer player;
    demo_player_start(&player, &r);
    handed_out = 0;
    demo_player_step(&player, 0.5, check);
    player.paused = true;
    demo_player_step(&player, 100.0, check);
    player.paused = false;
    demo_player_set_speed(&player, 8.0f);
    demo_player_step(&player, 1.0, check);
    demo_player_seek(&player, demo_player_length(&player) / 2, check, restart);
    demo_player_seek(&player, 0.1, check, restart);
    demo_player_seek(&player, 1e12, check, restart);
    if (handed_out != records || !player.finished)
        abort();
    demo_player_close(&player);
    return 0;
}
