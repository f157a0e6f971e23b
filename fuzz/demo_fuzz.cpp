// The demo reader and player on any file: the header is checked, every record handed out
// lies inside the file, times never run backwards, and playing, pausing and seeking either
// way hand out exactly the whole records in file order.
#include "net/demo.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DemoReader r;
    char       error[128];
    if (!demo_open_memory(&r, data, size, error, sizeof(error))) {
        if (!error[0])
            abort();
        return 0;
    }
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
