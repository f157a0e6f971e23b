// Feeds arbitrary server events to the game-state and chat operations: every byte of a
// name, team name, chat text, id, team and weapon comes from the input. Checks that every
// text buffer stays terminated inside its bounds and that no table is read out of range
// (ASan and UBSan report the rest).
#include "game/camera.h"
#include "game/chat.h"
#include "game/game_state.h"
#include "base/log.h"
#include "game/session.h"
#include "fuzz_game_checks.h"
#include "fuzz_reader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// strnlen stops at the end of the buffer, so a chat_input without a terminator measures
// CHAT_INPUT_SIZE instead of being read past its end.
void check_invariants() {
    fuzz_check_game_texts();
    fuzz_check(strnlen(chat_input, CHAT_INPUT_SIZE) <= (size_t)CHAT_TYPED_MAX);
}

}  // namespace

// Each pass of the loop takes one operation byte and then that operation's fields. Fields missing
// at the end of the input read as zero, so a cut-off last event still runs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        log_set_threshold(LOG_FATAL);
        return true;
    }();
    (void)quiet;
    // The game state is global and outlives this call; without the reset a crash could depend on
    // earlier inputs and not repeat from its own.
    session_reset(SESSION_PROCESS);

    FuzzReader r{data, size};
    char notice[GAME_STATE_NOTICE_SIZE];
    char line[CHAT_LINE_SIZE];
    while (r.at < r.size) {
        const uint8_t op = r.u8();
        // Fresh for every event: operations that never pass fx on leave it as built here, and the
        // checks after the switch still read it.
        GameStateEffects fx;
        size_t length = 0;
        // Every byte selects an operation: 47 % 16 is 15, which has no case of its own and goes to
        // the keyboard in default.
        switch (op % 16) {
        case 0: {
            // Reading into named variables first fixes the order of the fields; as call arguments
            // they could be evaluated in any order.
            const uint8_t id = r.u8(), weapon = r.u8(), team = r.u8();
            const float x = r.f32(), y = r.f32(), z = r.f32();
            // The name points into the input and has no terminator, so only length bounds it.
            const char* name = r.text(&length);
            game_state_player_spawn(id, weapon, team, coords_position_from_map(x, y, z), name, length, &fx);
            break;
        }
        case 1: {
            const uint8_t id = r.u8(), team = r.u8(), weapon = r.u8(), tool = r.u8();
            // Repeats one byte in all four, so 0x02 gives 0x02020202 and 0xFF the largest 32-bit
            // value.
            const uint32_t kills = r.u8() * 0x01010101u;
            const uint8_t b = r.u8(), g = r.u8(), red = r.u8();
            const char* name = r.text(&length);
            game_state_player_info(id, team, weapon, tool, kills, {red, g, b}, name, length, &fx);
            break;
        }
        case 2: game_state_player_left(r.u8(), &fx); break;
        case 3: {
            const uint8_t victim = r.u8(), killer = r.u8(), type = r.u8(), respawn = r.u8();
            // The cast lets any byte through as a kill type, and the float may be NaN or infinite.
            game_state_player_kill(victim, killer, (KillType)type, respawn, r.f32(), &fx);
            break;
        }
        case 4: game_state_intel_pickup(r.u8(), &fx); break;
        case 5: {
            const uint8_t id = r.u8();
            const float x = r.f32(), y = r.f32(), z = r.f32();
            game_state_intel_drop(id, {x, y, z}, &fx);
            break;
        }
        case 6: {
            const uint8_t id = r.u8(), winning = r.u8();
            game_state_intel_capture(id, winning, notice, &fx);
            // notice is not cleared before the call and may hold an earlier event's text.
            fuzz_check(memchr(notice, 0, sizeof(notice)) != nullptr);
            break;
        }
        case 7: {
            const uint8_t index = r.u8(), winning = r.u8(), team = r.u8();
            game_state_territory_capture(index, winning, team, notice, &fx);
            fuzz_check(memchr(notice, 0, sizeof(notice)) != nullptr);
            break;
        }
        case 8: {
            const uint8_t id = r.u8(), team = r.u8();
            const float x = r.f32(), y = r.f32(), z = r.f32();
            game_state_object_move(id, team, {x, y, z});
            break;
        }
        case 9: {
            const uint8_t mode = r.u8();
            const uint8_t* block = data + r.at;
            const size_t available = r.size - r.at;
            // Only an accepted block is consumed; a refused one is read again as further
            // operations. r.at must not pass r.size, because text() subtracts the two unsigned.
            if (game_state_set_mode(mode, block, available)) {
                const size_t used = mode == GAMEMODE_CTF ? sizeof(CtfStateWire)
                                    : mode == GAMEMODE_TC ? sizeof(TcStateWire)
                                                          : 0;
                r.at += used;
            }
            break;
        }
        case 10: {
            const uint8_t team = r.u8(), b = r.u8(), g = r.u8(), red = r.u8();
            const char* name = r.text(&length);
            game_state_team_set(team, name, length, {red, g, b});
            break;
        }
        case 11: {
            const uint8_t sender = r.u8(), type = r.u8();
            const char* text = r.text(&length);
            uint32_t color = 0;
            chat_build_received(sender, (ChatType)type, text, length, line, &color);
            fuzz_check(strlen(line) < CHAT_LINE_SIZE);
            chat_push(line, color);
            break;
        }
        case 12: game_state_local_assign(r.u8()); game_state_local_restock(); break;
        case 13: {
            const uint8_t mode = r.u8();
            // One byte picks both arguments: 5 gives 2 and "/", 3 gives 0 and an empty text.
            chat_open(mode % 3, (mode & 4) ? "/" : "");
            break;
        }
        case 14: chat_type_char(r.u8() | (unsigned)r.u8() << 8); break;
        default: {
            const uint8_t key = r.u8(), action = r.u8();
            ChatOutgoing out;
            // An action byte of 6 gives action 0 with the flag set. out is read only when the call
            // returns true.
            if (chat_keyboard(key % 40, (LibraryKeyAction)(action % 3), action & 4, &out))
                fuzz_check(out.length == (int)strlen(out.text) && out.length <= CHAT_TYPED_MAX);
            break;
        }
        }
        // The lines an event asks for reach the lists as the packet handlers pass them on.
        fuzz_check(memchr(fx.chat, 0, sizeof(fx.chat)) != nullptr);
        fuzz_check(memchr(fx.kill_feed, 0, sizeof(fx.kill_feed)) != nullptr);
        // An empty text means the event asked for no line.
        if (fx.chat[0])
            chat_push(fx.chat, fx.chat_color);
        if (fx.kill_feed[0])
            kill_feed_push(fx.kill_feed, fx.kill_feed_color);
        // Passes the offset from the event's place to the camera: 10 and 7 on an axis give 3.
        if (fx.camera == GAME_STATE_CAMERA_DEATH)
            camera_start_death(local_player_id, camera.position.x - fx.camera_at.x,
                               camera.position.y - fx.camera_at.y, camera.position.z - fx.camera_at.z);
        // Runs after the pushes, so the lines just added are checked too.
        check_invariants();
    }
    return 0;
}
