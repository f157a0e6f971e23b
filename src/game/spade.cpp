// spade: see spade.h.
#include "game/spade.h"

#include "game/game_state.h"
#include "game/outbox.h"
#include "game/shot.h"
#include "sound/sound.h"
#include "world/map.h"  // block damage marks

#include <algorithm>

static void spade_play_at_cell(const int32_t cell[3]) {
    sound_play_at(SOUND_HITGROUND, (float)cell[0] + 0.5f, (float)cell[1] + 0.5f, (float)cell[2] + 0.5f);
}

// A hit: chips off a block (the local player's fourth breaks it, and wins a block back),
// strikes a player, or whooshes through the air.
static void spade_hit(int slot, bool is_local, float now) {
    ShotResult hit = shot_test_from_player(slot, SPADE_RANGE);
    if (hit.kind == SHOT_BLOCK && hit.position.y < 1.0f)
        hit.kind = SHOT_NOTHING;  // the bottom layer cannot be dug
    if (hit.kind == SHOT_BLOCK) {
        int32_t cell[3];
        shot_cell(hit, cell);
        spade_play_at_cell(cell);
        if (is_local && block_damage_request_destroy(block_damage_add(cell[0], cell[1], cell[2], 50, now), now) &&
            cell[1] > 1) {
            outbox_block_action(BlockAction::DESTROY, cell);
            local_player.blocks = (uint8_t)std::min(50, local_player.blocks + 1);
        } else {
            shot_chips(cell);
        }
    } else if (hit.kind == SHOT_PLAYER) {
        sound_play_for(SOUND_WHACK, hit.player_id);
        shot_blood(hit.player_id, hit.part);
        if (is_local)
            shot_report_hit(hit.player_id, HIT_SPADE, now);
    } else {
        sound_play_for(SOUND_WOOSH, slot);
    }
}

// A dig of three blocks, which the local player asks of the server.
static void spade_dig(int slot, bool is_local) {
    const ShotResult hit = shot_test_from_player(slot, SPADE_RANGE);
    if (hit.kind == SHOT_BLOCK && hit.position.y > 1.0f) {
        int32_t cell[3];
        shot_cell(hit, cell);
        spade_play_at_cell(cell);
        if (is_local)
            outbox_block_action(BlockAction::DIG, cell);
    } else {
        sound_play_for(SOUND_WOOSH, slot);
    }
}

static void spade_strokes(int slot, Player& pl, float now) {
    const bool is_local = slot == local_player_id;
    if ((pl.buttons & BUTTON_PRIMARY) && now - pl.dig_time > 0.2f) {
        spade_hit(slot, is_local, now);
        pl.dig_active = 1;
        pl.dig_kind = DIG_KIND_HIT;
        pl.dig_time = now;
    }
    if ((pl.buttons & BUTTON_SECONDARY) && now - pl.dig_time > 1.0f) {
        if (pl.dig_active)  // the first second of holding only arms the dig
            spade_dig(slot, is_local);
        pl.dig_active = 1;
        pl.dig_kind = DIG_KIND_DIG;
        pl.dig_time = now;
    }
}

void spade_frame_player(int slot, float now) {
    Player& pl = players[slot & 0xFF];
    if (!pl.connected || pl.team == TEAM_SPECTATOR)
        return;
    if (!(pl.buttons & (BUTTON_PRIMARY | BUTTON_SECONDARY))) {
        pl.dig_active = 0;
        if (pl.dig_kind == DIG_KIND_HIT)
            pl.dig_kind = DIG_KIND_NONE;
        else if (pl.dig_kind == DIG_KIND_DIG)
            pl.dig_time = 0.0f;
    } else if (pl.alive && pl.tool == TOOL_SPADE && now - pl.tool_switch_time >= 0.5f) {
        spade_strokes(slot & 0xFF, pl, now);
    }
}
