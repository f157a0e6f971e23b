// Feeds a hostile server's packet stream through the dispatch with every game-state handler
// registered, and the map transfer's with the session's map start and the handlers' state
// data: the input is a sequence of packets, each a 16-bit little-endian length and that many
// bytes (id first, cut at the end of the input), so packets arrive in any order: state data
// twice, create-player before state data, chunks without a map start, events of the other
// game mode. Block changes go into the real map, which every input starts empty. Sound is on
// (OpenAL Soft's silent backend), so the effects the packets start at the positions they
// name, and the followers that move with the players, go through OpenAL.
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
#include "game/session.h"
#include "fuzz_game_checks.h"
#include "fuzz_scratch.h"
#include "fuzz_sound.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check_invariants() {
    fuzz_check_game_texts();
    fuzz_check(memchr(centre_message.text, 0, sizeof(centre_message.text)) != nullptr);
    fuzz_check(camera.mode >= CAMERA_OVERVIEW && camera.mode <= CAMERA_DEATH);
    fuzz_check(capture_progress.territory < TERRITORIES_MAX);
    fuzz_check(capture_progress.progress >= 0.0f && capture_progress.progress <= 1.0f);
}

double fuzz_clock() { return 1.0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        log_set_threshold(LOG_FATAL);
        fuzz_sound_start(fuzz_scratch_make("/tmp/tolvane_handlers_fuzz_XXXXXX").c_str());
        sound_set_player_lookup(game_state_sound_pose);
        map_init();
        // The floating checks are the map layer's own target: here the queue only collects
        // what the block handlers put in, and the fresh start of every input empties it.
        channel_create(floating_check_queue, 16);
        particle_init();
        grenade_init();
        clock_set_source(fuzz_clock);
        static const HandlerHooks hooks = {nullptr};
        handlers_register(&hooks);
        static const MapTransferHooks transfer = {nullptr, nullptr, session_map_started,
                                                  handlers_state_data};
        map_transfer_init(&transfer);
        return true;
    }();
    (void)ready;
    session_reset(SESSION_PROCESS);  // players, teams, chat, camera, transfer, effects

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
        // The listener where the local player stands, as the main loop puts it.
        SoundListener listener;
        const Player& me = players[local_player_id];
        listener.position[0] = me.position.x;
        listener.position[1] = me.position.y;
        listener.position[2] = me.position.z;
        sound_update(listener);
        check_invariants();
    }
    return 0;
}
