// The effects the game-state handlers start, through a real OpenAL Soft device (its
// file-writing backend stands in for a sound card). Each packet is dispatched and the
// sources it created are read back: which effect's buffer they play and whether they play
// at the listener or at a position. The effect files are short tones written by sox into a
// scratch directory that becomes the working directory.
#include "game/handlers.h"

#include "game/game_state.h"
#include "world/map.h"
#include "game/particle.h"
#include "game/session.h"
#include "net/network.h"
#include "net/packets.h"
#include "sound/sound.h"
#include "test_support.h"
#include "test_sound.h"

#include <al.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Empty until the first fixture has run; a filled path is what tells setup_once that the tones and
// the backend settings exist for the rest of the process.
fs::path scratch;

// The directory comes first, because both later steps take its path. The whole must run before
// sound_init, so that the effect files and the wave backend are in place when the device opens.
void setup_once() {
    if (!scratch.empty())
        return;
    ASSERT_NO_FATAL_FAILURE(test_scratch_create("/tmp/tolvane_handlers_sound_XXXXXX", &scratch));
    ASSERT_NO_FATAL_FAILURE(test_write_tone_effects(scratch, "0.05"));
    ASSERT_NO_FATAL_FAILURE(test_use_wave_backend(scratch, scratch / "out.wav", 22050));
}

// A block at a packet's map cell, or air there with MAP_REMOVE.
void put_block(int32_t x, int32_t y, int32_t z, uint32_t color) {
    // Map z counts downwards and becomes the game's height: map (300, 300, 62) is the game cell
    // (300, 1, 300), since 63 - 62 = 1. The colour goes in unchanged, so MAP_REMOVE passes through
    // here as well.
    const MapCell c = map_cell_to_game(x, y, z);
    map_set(c.x, c.y, c.z, color);
}

// The cells the block rows change; each row starts with them empty.
constexpr int32_t BLOCK_ROW_X0 = 300, BLOCK_ROW_X1 = 313, BLOCK_ROW_Y = 300, BLOCK_ROW_Z = 62;

// The sound device lives for one test, the map and particle storage for the whole process. Tests
// call reset_game themselves, since the table test needs a fresh game for each row and not just
// once.
class HandlerSounds : public ::testing::Test {
protected:
    void SetUp() override {
        setup_once();
        // A function-local static is initialised once, so the lambda runs for the first test only
        // and later tests reuse the same world. Blocks therefore outlast a test, and reset_game
        // has to clear the ones the rows touch.
        static bool world = [] {
            map_init();
            map_falling_init();
            particle_init();
            return true;
        }();
        (void)world;
        sound_init();
        // Stops the test here if there is no device: a row that expects silence counts zero new
        // sources and could not tell silence from a device that never opened.
        ASSERT_TRUE(sound_enabled) << "the wave backend did not open";
        // Static, so that the hooks remain valid after SetUp returns.
        static const HandlerHooks hooks = {nullptr};
        handlers_register(&hooks);
    }
    // Pairs with the sound_init of SetUp, so the next test opens its own device.
    void TearDown() override { sound_shutdown(); }

    // Puts back what a previous row may have changed: the mode, a player's weapon, the blocks. It
    // must run before a row's setup, which it would otherwise undo.
    void reset_game() {
        session_reset(SESSION_PROCESS);
        // Player 7 is the local one, so a packet naming 7 is about this client and one naming 3 or
        // 4 is about somebody else.
        local_player_id = 7;
        // The number after the name is its length without the terminator: 4 for "Blue", 5 for
        // "Green".
        game_state_team_set(TEAM_1, "Blue", 4, {255, 0, 0});
        game_state_team_set(TEAM_2, "Green", 5, {0, 255, 0});
        test_add_player(7, "Me", TEAM_1, WEAPON_RIFLE, {1, 2, 3});
        // Players 3 and 4 carry different weapons, so the reload rows can tell the SMG's effect
        // from the shotgun's. The position of player 3 is the one ReloadPlaysWhereThePlayerStands
        // expects back.
        test_add_player(3, "Ann", TEAM_2, WEAPON_SMG, {20.0f, 30.0f, 40.0f});
        test_add_player(4, "Bob", TEAM_1, WEAPON_SHOTGUN, {50.0f, 10.0f, 60.0f});
        // Both ends are included, 14 cells in all. Without this the block built by one row would
        // still stand in a later one, where building on it counts as a recolouring and makes no
        // sound.
        for (int32_t x = BLOCK_ROW_X0; x <= BLOCK_ROW_X1; x++)
            put_block(x, BLOCK_ROW_Y, BLOCK_ROW_Z, MAP_REMOVE);
    }
};

void set_mode(uint8_t mode) {
    game_state.mode = mode;
    // Two territories make 0 and 1 valid: the capture of territory 1 sounds, that of territory 2
    // is beyond the count and stays silent.
    game_state.tc.territory_count = 2;
}

}  // namespace

TEST_F(HandlerSounds, EachEventPlaysItsEffect) {
    // Setup and packet are functions so that they run inside the loop, after reset_game, and not
    // while the table is being built.
    struct Case {
        const char*            name;
        std::function<void()>  setup;
        std::function<Bytes()> packet;
        std::vector<SoundId>   effects;  // in order; empty: none
        // Compared once per source played, so its value has no effect in a row without effects.
        bool                   local;
    };
    // Many rows differ from a neighbour in one value, which pins the condition for the sound:
    // player 7 killed by kill type WEAPON plays the death effect, the same kill with type 7 plays
    // nothing. The block line covers four cells, x 310 to 313, yet expects a single build sound.
    const Case cases[] = {
        {"hit by another player", [] {},
         [] { return test_packet(write_PacketHealth, PacketHealth{50, DamageType::FROM_PLAYER, 0, 0}); }, {SOUND_HITPLAYER}, true},
        {"other damage is silent", [] {},
         [] { return test_packet(write_PacketHealth, PacketHealth{50, (DamageType)2, 0, 0}); }, {}, true},
        {"local player killed", [] {},
         [] { return test_packet(write_PacketKill, PacketKill{7, 3, KillType::WEAPON, 5}); }, {SOUND_DEATH}, true},
        {"another player killed is silent", [] {},
         [] { return test_packet(write_PacketKill, PacketKill{4, 3, KillType::WEAPON, 5}); }, {}, true},
        {"kill type 7 is silent", [] {},
         [] { return test_packet(write_PacketKill, PacketKill{7, 3, (KillType)7, 5}); }, {}, true},
        {"yellow notice beeps", [] {},
         [] { return test_packet(write_PacketChat, PacketChat{3, ChatType::NOTICE_YELLOW, "x"}); }, {SOUND_BEEP1}, true},
        {"red notice with the second beep", [] {},
         [] { return test_packet(write_PacketChat, PacketChat{3, ChatType::NOTICE_BEEP, "x"}); }, {SOUND_BEEP2}, true},
        {"plain red notice is silent", [] {},
         [] { return test_packet(write_PacketChat, PacketChat{3, ChatType::NOTICE_RED, "x"}); }, {}, true},
        {"restock", [] {}, [] { return test_packet(write_PacketRestock, PacketRestock{}); }, {SOUND_SWITCH}, true},
        {"intel pickup", [] { set_mode(GAMEMODE_CTF); },
         [] { return test_packet(write_PacketIntelPickup, PacketIntelPickup{3}); }, {SOUND_PICKUP}, true},
        {"intel pickup in territory control is silent", [] { set_mode(GAMEMODE_TC); },
         [] { return test_packet(write_PacketIntelPickup, PacketIntelPickup{3}); }, {}, true},
        {"intel drop is silent", [] { set_mode(GAMEMODE_CTF); },
         [] { return test_packet(write_PacketIntelDrop, PacketIntelDrop{3, {1, 2, 3}}); }, {}, true},
        {"intel capture", [] { set_mode(GAMEMODE_CTF); },
         [] { return test_packet(write_PacketIntelCapture, PacketIntelCapture{3, 0}); }, {SOUND_PICKUP}, true},
        {"winning intel capture", [] { set_mode(GAMEMODE_CTF); },
         [] { return test_packet(write_PacketIntelCapture, PacketIntelCapture{3, 1}); }, {SOUND_HORN}, true},
        {"territory capture", [] { set_mode(GAMEMODE_TC); },
         [] { return test_packet(write_PacketTerritoryCapture, PacketTerritoryCapture{1, 0, TEAM_1}); }, {SOUND_PICKUP}, true},
        {"winning territory capture by a neutral team still sounds", [] { set_mode(GAMEMODE_TC); },
         [] { return test_packet(write_PacketTerritoryCapture, PacketTerritoryCapture{1, 1, 255}); }, {SOUND_HORN}, true},
        {"territory beyond the count is silent", [] { set_mode(GAMEMODE_TC); },
         [] { return test_packet(write_PacketTerritoryCapture, PacketTerritoryCapture{2, 1, TEAM_1}); }, {}, true},
        {"another player's SMG reload at its position", [] {},
         [] { return test_packet(write_PacketReload, PacketReload{3, 0, 0}); }, {SOUND_SMGRELOAD}, false},
        {"another player's shotgun reload", [] {},
         [] { return test_packet(write_PacketReload, PacketReload{4, 0, 0}); }, {SOUND_SHOTGUNRELOAD}, false},
        {"a reload without a weapon is silent", [] { players[3].weapon = 7; },
         [] { return test_packet(write_PacketReload, PacketReload{3, 0, 0}); }, {}, false},
        {"a block built on air sounds where it stands", [] {},
         [] { return test_packet(write_PacketBlockAction, PacketBlockAction{3, BlockAction::BUILD, 300, 300, 62}); }, {SOUND_BUILD}, false},
        {"a block recoloured in place is silent", [] { put_block(300, 300, 62, 0x808080); },
         [] { return test_packet(write_PacketBlockAction, PacketBlockAction{3, BlockAction::BUILD, 300, 300, 62}); }, {}, false},
        {"a destroyed block is silent", [] { put_block(300, 300, 62, 0x808080); },
         [] { return test_packet(write_PacketBlockAction, PacketBlockAction{3, BlockAction::DESTROY, 300, 300, 62}); }, {}, false},
        {"a block line sounds once", [] {},
         [] { return test_packet(write_PacketBlockLine, PacketBlockLine{3, {310, 300, 62}, {313, 300, 62}}); }, {SOUND_BUILD}, false},
        {"the local player's reload is silent", [] {},
         [] { return test_packet(write_PacketReload, PacketReload{7, 5, 5}); }, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_game();
        c.setup();
        // The device stays open across the rows, so sources of earlier rows may still be in the
        // list. Counting after the setup and just before the dispatch leaves only this packet's
        // sources to read back.
        const uint32_t before = entitylist_size(sound_sources);
        const Bytes packet = c.packet();
        network_dispatch(packet.data(), (int)packet.size());
        const std::vector<TestPlayed> played = test_sources_from(before);
        // Must be an ASSERT: the loop below indexes the expected effects by the number played. A
        // mismatch ends the whole test, so the rows after it do not run.
        ASSERT_EQ(c.effects.size(), played.size());
        for (size_t i = 0; i < played.size(); i++) {
            EXPECT_EQ(c.effects[i], played[i].effect);
            EXPECT_EQ(c.local, played[i].local);
        }
    }
}

TEST_F(HandlerSounds, ReloadPlaysWhereThePlayerStands) {
    reset_game();
    const uint32_t before = entitylist_size(sound_sources);
    const Bytes packet = test_packet(write_PacketReload, PacketReload{3, 0, 0});
    network_dispatch(packet.data(), (int)packet.size());
    const std::vector<TestPlayed> played = test_sources_from(before);
    ASSERT_EQ(1u, played.size());
    // The source sits at the player's own position, (20, 30, 40), with each axis scaled to sound
    // units and no offset added.
    EXPECT_FLOAT_EQ(20.0f * SOUND_UNIT_SCALE, played[0].position[0]);
    EXPECT_FLOAT_EQ(30.0f * SOUND_UNIT_SCALE, played[0].position[1]);
    EXPECT_FLOAT_EQ(40.0f * SOUND_UNIT_SCALE, played[0].position[2]);
}

TEST_F(HandlerSounds, BuildSoundAtTheBlocksCentre) {
    reset_game();
    const uint32_t before = entitylist_size(sound_sources);
    // This cell lies outside the row that reset_game clears, so the test relies on it being air: a
    // build on an existing block would be silent.
    const Bytes packet = test_packet(write_PacketBlockAction, PacketBlockAction{3, BlockAction::BUILD, 320, 330, 60});
    network_dispatch(packet.data(), (int)packet.size());
    const std::vector<TestPlayed> played = test_sources_from(before);
    ASSERT_EQ(1u, played.size());
    // Map (320, 330, 60) is the game cell (320, 3, 330), as 63 - 60 = 3; half a block on each axis
    // gives the centre (320.5, 3.5, 330.5).
    EXPECT_FLOAT_EQ(320.5f * SOUND_UNIT_SCALE, played[0].position[0]);
    EXPECT_FLOAT_EQ(3.5f * SOUND_UNIT_SCALE, played[0].position[1]);
    EXPECT_FLOAT_EQ(330.5f * SOUND_UNIT_SCALE, played[0].position[2]);
}

TEST_F(HandlerSounds, StateDataPlaysTheIntro) {
    reset_game();
    // Everything but the player id is zero.
    PacketStateData s = {};
    s.local_player_id = 7;
    const uint32_t before = entitylist_size(sound_sources);
    // Called directly with the struct, so unlike the other tests this one does not go through
    // network_dispatch.
    handlers_state_data(&s);
    const std::vector<TestPlayed> played = test_sources_from(before);
    ASSERT_EQ(1u, played.size());
    EXPECT_EQ(SOUND_INTRO, played[0].effect);
    EXPECT_TRUE(played[0].local);
}
