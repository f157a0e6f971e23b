// Feeds a hostile server's packet stream through the dispatch with every game-state handler
// registered, and the map transfer's with the handlers' map-start and state-data steps: the
// input is a sequence of packets, each a 16-bit little-endian length and that many bytes
// (id first, cut at the end of the input), so packets arrive in any order: state data
// twice, create-player before state data, chunks without a map start, events of the other
// game mode. Block changes go into the real map, which lives across inputs.
//
// After every packet: every text buffer is terminated inside its bounds, the camera mode
// and the capture bar stay within their tables (ASan and UBSan report the rest).
#include "base/clock.h"
#include "game/camera.h"
#include "game/chat.h"
#include "game/game_state.h"
#include "game/grenade.h"
#include "game/handlers.h"
#include "base/log.h"
#include "world/map.h"
#include "net/map_transfer.h"
#include "net/network.h"
#include "net/packets.h"
#include "game/particle.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool ok) {
    if (!ok)
        abort();
}

void check_invariants() {
    for (const Player& p : players)
        check(p.name[PLAYER_NAME_SIZE - 1] == '\0');
    check(game_state.team_1.name[TEAM_NAME_SIZE - 1] == '\0');
    check(game_state.team_2.name[TEAM_NAME_SIZE - 1] == '\0');
    for (int i = 0; i < CHAT_LINE_COUNT; i++) {
        check(memchr(chat_lines[i].text, 0, CHAT_LINE_SIZE) != nullptr);
        check(memchr(kill_feed[i].text, 0, CHAT_LINE_SIZE) != nullptr);
    }
    check(memchr(centre_message.text, 0, sizeof(centre_message.text)) != nullptr);
    check(camera.mode >= CAMERA_OVERVIEW && camera.mode <= CAMERA_DEATH);
    check(capture_progress.territory < TERRITORIES_MAX);
    check(capture_progress.progress >= 0.0f && capture_progress.progress <= 1.0f);
}

double fuzz_clock() { return 1.0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        log_set_threshold(LOG_FATAL);
        map_init();
        // The floating checks are the map layer's own target: here the queue only collects
        // what the block handlers put in, and is emptied after every input.
        channel_create(floating_check_queue, 16);
        particle_init();
        grenade_init();
        clock_set_source(fuzz_clock);
        static const HandlerHooks hooks = {nullptr};
        handlers_register(&hooks);
        static const MapTransferHooks transfer = {nullptr, nullptr, handlers_map_started,
                                                  handlers_state_data};
        map_transfer_init(&transfer);
        return true;
    }();
    (void)ready;
    memset(players, 0, sizeof(players));
    players_reset_all();
    memset(&game_state, 0, sizeof(game_state));
    local_player = {};
    local_player_id = 0;
    capture_progress = {};
    camera_reset();

    size_t at = 0;
    while (at + 2 <= size) {
        size_t n = data[at] | (size_t)data[at + 1] << 8;
        at += 2;
        if (n > size - at)
            n = size - at;
        // A copy of exactly the packet's bytes, so reading past its end is caught.
        uint8_t* packet = (uint8_t*)malloc(n ? n : 1);
        memcpy(packet, data + at, n);
        network_dispatch(packet, (int)n);
        free(packet);
        at += n;
        check_invariants();
    }
    map_transfer_reset();
    FloatingCell cell;
    while (channel_try_take(floating_check_queue, &cell)) {
    }
    entitylist_clear(particle_list);
    entitylist_clear(grenade_list);
    return 0;
}
