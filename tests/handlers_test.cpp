// The game-state handlers fed real packets, built with the packet writers, through
// network_dispatch; the map-start and state-data steps in usual and unusual orders; the
// upload record; and, against a real ENet server on 127.0.0.1, sending typed chat and the
// disconnect reason a server announces by chat.
#include "game/handlers.h"
#include "game/hud_keys.h"

#include "base/clock.h"
#include "game/camera.h"
#include "game/chat.h"
#include "game/game_state.h"
#include "game/grenade.h"
#include "base/clock.h"
#include "base/log.h"
#include "world/map.h"
#include "net/map_transfer.h"
#include "net/network.h"
#include "net/packets.h"
#include "game/particle.h"
#include "game/session.h"
#include "test_server.h"
#include "test_support.h"
#include "test_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Counts how often the team menu hook ran. SetUp puts it back to 0, so a test can compare it with
// an absolute number: 1 after one state data, 2 after a second one in the same test.
int   team_menu_opened = 0;
void  on_team_menu() { team_menu_opened++; }

// The first byte is the packet id and the length counts it. The length is passed as it stands, so
// a test can shorten or lengthen the byte vector and have the handlers meet exactly that packet.
void dispatch(const Bytes& packet) { network_dispatch(packet.data(), (int)packet.size()); }

// Builds one fixed state data in which just the local id and the mode vary. Both the intel and the
// territory fields are filled whatever the mode is, so a test can switch modes without another
// builder. Territory 1 starts neutral (owner 255) and the count of 3 makes 0 to 2 the valid
// indices.
Bytes state_data_packet(uint8_t local_id, uint8_t mode) {
    PacketStateData s = {};
    s.local_player_id = local_id;
    // Three different multiples of 51 give exact-looking fractions of 255 (0.2, 0.4 and 0.8), and
    // a swap of red and blue would show in the fog checks.
    s.fog_color = {51, 102, 204};
    s.team_1_color = {10, 20, 30};
    s.team_2_color = {40, 50, 60};
    snprintf(s.team_1_name, sizeof(s.team_1_name), "Blue");
    snprintf(s.team_2_name, sizeof(s.team_2_name), "Green");
    s.mode = mode;
    s.ctf.capture_limit = 5;
    s.ctf.team_1_base[0] = 100.0f;
    s.tc.territory_count = 3;
    s.tc.territories[1] = {{130.0f, 200.0f, 10.0f}, 255};
    return test_packet(write_PacketStateData, s);
}

// Map start and state data arrive through the map transfer, which calls the handlers' steps.
void feed_state_data(const Bytes& packet) { dispatch(packet); }

// The packet goes in through network_dispatch like the others. The map transfer then calls
// session_map_started, the hook given to it in SetUp, which is the step whose effects the tests
// look at.
void map_start() { dispatch(test_packet(write_PacketMapStart, PacketMapStart{1000, false, 0, ""})); }

class Handlers : public ::testing::Test {
protected:
    // gtest calls this before a test, and the table-driven tests call it again by hand for each
    // row. It therefore has to bring back every value a row may have changed, with no TearDown in
    // between.
    void SetUp() override {
        clock_set_source(test_clock);
        // The hook table is static, so the pointer given to handlers_register stays valid after
        // SetUp has returned. The second member, the joined hook, is left null here.
        static const HandlerHooks hooks = {on_team_menu};
        handlers_register(&hooks);
        // These two hooks connect the map transfer with the game: the first runs at a map start,
        // the second receives the state data. Without them feed_state_data and map_start would
        // reach the transfer but change nothing in the game state.
        static const MapTransferHooks transfer = {nullptr, nullptr, session_map_started,
                                                  handlers_state_data};
        map_transfer_init(&transfer);
        // A start time other than zero lets the checks tell a stamp from an untouched field: 10.0
        // means the handler wrote the time, 0.0 means it did not.
        test_now = 10.0f;
        team_menu_opened = 0;
        // The reset comes before the local id, the joined flag and the teams, so the values set
        // below hold whatever the reset leaves behind.
        session_reset(SESSION_PROCESS);
        local_player_id = 7;
        network_set_joined(false);
        // The third argument is the length of the name. Pure red and pure green make the packed
        // colours easy to predict: red sits in the low byte, so team 1 becomes 0x0000FF and team 2
        // becomes 0x00FF00.
        game_state_team_set(TEAM_1, "Blue", 4, {255, 0, 0});    // red
        game_state_team_set(TEAM_2, "Green", 5, {0, 255, 0});   // green
    }
    // Passing a null source gives the clock back its normal time, so code that runs after the test
    // does not see the frozen test_now.
    void TearDown() override {
        map_transfer_reset();
        clock_set_source(nullptr);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Every handler's effect
// ---------------------------------------------------------------------------
TEST_F(Handlers, EachPacketHasItsEffect) {
    // A row is run in the order setup, packet, check. The packet is a function and not a ready
    // byte vector, so it is built after the row's own setup has run.
    struct Case {
        const char*           name;
        std::function<void()> setup;
        std::function<Bytes()> packet;
        std::function<void()> check;
    };
    // The setups that use this capture it by reference, which holds because it lives as long as
    // the table in the same test body.
    const Vec3f here = {100.0f, 30.0f, 200.0f};
    const Case cases[] = {
        {"position sets the local player's position (converted)",
         [] {},
         [] { return test_packet(write_PacketPosition, PacketPosition{{10.0f, 33.0f, 20.0f}}); },
         [] {
             // The expected numbers are the very ones given to the writer, so the checks are in
             // game coordinates. Any change of axes in the byte layout has been undone by the time
             // the position is stored.
             EXPECT_EQ(10.0f, players[7].position.x);
             EXPECT_EQ(33.0f, players[7].position.y);
             EXPECT_EQ(20.0f, players[7].position.z);
         }},
        {"orientation sets the local player's facing",
         [] {},
         [] { return test_packet(write_PacketOrientation, PacketOrientation{{0.0f, 1.0f, 0.0f}}); },
         [] {
             EXPECT_EQ(0.0f, players[7].facing.x);
             EXPECT_EQ(1.0f, players[7].facing.y);
         }},
        {"input keys of another player are taken, with the jump",
         [&] { test_add_player(3, "Ann", TEAM_1, WEAPON_RIFLE, here); },
         [] { return test_packet(write_PacketInputKeys, PacketInputKeys{3, INPUT_FORWARD | INPUT_JUMP}); },
         [] {
             // For a remote player the server is the source of the keys, so the whole byte is
             // kept. The jump is also raised as a request of its own, apart from the held key.
             EXPECT_EQ(INPUT_FORWARD | INPUT_JUMP, players[3].input_keys);
             EXPECT_EQ(1, players[3].jump_request);
         }},
        {"input keys of the local player give only the jump",
         [&] {
             test_add_player(7, "Me", TEAM_1, WEAPON_RIFLE, here);
             // The keys are preset to a value the packet does not carry. If the handler copied the
             // packet's byte, INPUT_LEFT would vanish; the local player's held keys come from its
             // own input and must survive the server's echo.
             players[7].input_keys = INPUT_LEFT;
         },
         [] { return test_packet(write_PacketInputKeys, PacketInputKeys{7, INPUT_JUMP | INPUT_FORWARD}); },
         [] {
             EXPECT_EQ(INPUT_LEFT, players[7].input_keys);
             EXPECT_EQ(1, players[7].jump_request);
         }},
        {"weapon buttons keep the other bits and stamp the press",
         [&] {
             test_add_player(3, "Ann", TEAM_1, WEAPON_RIFLE, here);
             // Starts with the secondary button held and two unrelated bits set. The packet's 0xFD
             // has every bit but 0x02, so the secondary button is released, the primary one is
             // pressed, and 0x84 must come through unchanged although the packet also has bits
             // such as 0x40 set.
             players[3].buttons = 0x84 | BUTTON_SECONDARY;
         },
         [] { return test_packet(write_PacketWeaponButtons, PacketWeaponButtons{3, 0xFD}); },
         [] {
             EXPECT_EQ(0x84 | BUTTON_PRIMARY, players[3].buttons);
             EXPECT_EQ(10.0f, players[3].primary_press_time);
             // A release leaves the press time alone. The field keeps its 0.0, while the newly
             // pressed primary button gets the current 10.0.
             EXPECT_EQ(0.0f, players[3].secondary_press_time);
         }},
        {"weapon buttons of the local player are ignored",
         [] {},
         [] { return test_packet(write_PacketWeaponButtons, PacketWeaponButtons{7, 3}); },
         [] { EXPECT_EQ(0, players[7].buttons); }},
        {"health from another player records the damage",
         [] {},
         [] { return test_packet(write_PacketHealth, PacketHealth{42, DamageType::FROM_PLAYER, 12.5f, 300.0f}); },
         [] {
             // The packet has no player id: health belongs to the local player, so it lands in
             // local_player and not in the players table.
             EXPECT_EQ(42, local_player.health);
             EXPECT_EQ(10.0f, local_player.damage_time);
             EXPECT_EQ(12.5f, local_player.damage_source[0]);
             EXPECT_EQ(300.0f, local_player.damage_source[1]);
         }},
        {"other damage sets health and source but not the time",
         [] {},
         [] { return test_packet(write_PacketHealth, PacketHealth{90, DamageType::OTHER, 1.0f, 2.0f}); },
         [] {
             EXPECT_EQ(90, local_player.health);
             // The time stays 0.0 because this damage did not come from a player, yet the source
             // coordinates are stored all the same. Code that reads the source must look at the
             // time to know whether it is a fresh hit.
             EXPECT_EQ(0.0f, local_player.damage_time);
             EXPECT_EQ(2.0f, local_player.damage_source[1]);
         }},
        {"tool change 3 is taken",
         [] {},
         [] { return test_packet(write_PacketToolChange, PacketToolChange{4, TOOL_GRENADE}); },
         [] { EXPECT_EQ(TOOL_GRENADE, players[4].tool); }},
        {"tool change above 3 is ignored",
         [] {},
         [] { return test_packet(write_PacketToolChange, PacketToolChange{4, 4}); },
         [] { EXPECT_EQ(TOOL_GUN, players[4].tool); }},
        {"block colour arrives as b, g, r and is kept as r, g, b",
         [] {},
         [] { return test_packet(write_PacketBlockColor, PacketBlockColor{5, Rgb8{1, 2, 3}}); },
         [] {
             // Three different values are used so that a swapped first and third byte would be
             // caught. The writer takes red, green, blue and puts them in wire order itself.
             EXPECT_EQ(1, players[5].block_color.r);
             EXPECT_EQ(2, players[5].block_color.g);
             EXPECT_EQ(3, players[5].block_color.b);
         }},
        {"player info creates an existing player with its colour and score",
         [] {},
         [] {
             // Slot 9 is free before this packet, so the handler has to fill it completely: team,
             // weapon, tool, score, colour and name all come from here.
             PacketPlayerInfo p = {9, TEAM_2, WEAPON_SMG, TOOL_SPADE, 12, Rgb8{200, 100, 50}, "Zed"};
             return test_packet(write_PacketPlayerInfo, p);
         },
         [] {
             EXPECT_EQ(1, players[9].connected);
             EXPECT_EQ(1, players[9].alive);
             EXPECT_STREQ("Zed", players[9].name);
             EXPECT_EQ(TEAM_2, players[9].team);
             EXPECT_EQ(TOOL_SPADE, players[9].tool);
             EXPECT_EQ(12, players[9].score);
             EXPECT_EQ(200, players[9].block_color.r);
             EXPECT_EQ(50, players[9].block_color.b);
             // The packet carries no ammunition. The 30 rounds follow from the weapon, an SMG, so
             // the weapon has to be known before the clip is filled.
             EXPECT_EQ(30, players[9].ammo);
             // The newest chat line is at index 0, and the team name in it is the one set in SetUp
             // for team 2.
             EXPECT_STREQ("Zed joined the Green team", chat_lines[0].text);
         }},
        {"spawn of a remote player places it (map to game) and adds the join line",
         [] {},
         [] {
             PacketPlayerSpawn p = {3, WEAPON_SHOTGUN, TEAM_1, {10.0f, 33.0f, 20.0f}, "Ann"};
             return test_packet(write_PacketPlayerSpawn, p);
         },
         [] {
             EXPECT_EQ(1, players[3].alive);
             EXPECT_FLOAT_EQ(10.0f, players[3].position.x);
             EXPECT_FLOAT_EQ(33.0f, players[3].position.y);
             EXPECT_FLOAT_EQ(20.0f, players[3].position.z);
             EXPECT_EQ(6, players[3].ammo);
             EXPECT_STREQ("Ann joined the Blue team", chat_lines[0].text);
             // Slot 3 is not local_player_id, which is 7, so this spawn must leave the client
             // outside the game. Only the spawn of its own slot joins it.
             EXPECT_FALSE(network_joined());
         }},
        {"spawn of the local player joins and takes the first-person camera",
         [] {},
         [] {
             PacketPlayerSpawn p = {7, WEAPON_RIFLE, TEAM_2, {50.0f, 40.0f, 60.0f}, "Me"};
             return test_packet(write_PacketPlayerSpawn, p);
         },
         [] {
             EXPECT_TRUE(network_joined());
             EXPECT_EQ(CAMERA_FIRST_PERSON, camera.mode);
             EXPECT_EQ(100, local_player.health);
         }},
        {"kill of the local player starts the death camera and the countdown",
         [&] {
             test_add_player(7, "Me", TEAM_1, WEAPON_RIFLE, here);
             // The killer stands 10 blocks away from the victim on x and z, so the damage source
             // check can tell the killer's position (110) from the victim's own (100).
             test_add_player(3, "Ann", TEAM_2, WEAPON_SMG, {110.0f, 30.0f, 210.0f});
         },
         [] { return test_packet(write_PacketKill, PacketKill{7, 3, KillType::WEAPON, 5}); },
         [] {
             EXPECT_EQ(0, players[7].alive);
             EXPECT_EQ(1, players[3].score);
             EXPECT_EQ(CAMERA_DEATH, camera.mode);
             EXPECT_EQ(10.0f, local_player.death_time);
             EXPECT_EQ(5, local_player.respawn_seconds);
             // A death of the local player puts 255 here, while the kill of somebody else in the
             // next row leaves the 0 from the reset. The two rows together show that the countdown
             // is armed for the local player alone.
             EXPECT_EQ(255, countdown_last_second);
             EXPECT_EQ(10.0f, local_player.damage_time);
             EXPECT_EQ(110.0f, local_player.damage_source[0]);
             // The weapon in brackets is the killer's: Ann holds an SMG while the victim has a
             // rifle. The line is red because the local player is involved, not because of a team
             // colour.
             EXPECT_STREQ("Ann killed Me (SMG)", kill_feed[0].text);
             EXPECT_EQ(CHAT_COLOR_RED, kill_feed[0].color);
         }},
        {"kill between others is in the killer's team colour",
         [&] {
             test_add_player(2, "Bob", TEAM_1, WEAPON_RIFLE, here);
             test_add_player(3, "Ann", TEAM_2, WEAPON_SMG, here);
         },
         [] { return test_packet(write_PacketKill, PacketKill{2, 3, KillType::HEADSHOT, 5}); },
         [] {
             EXPECT_STREQ("Ann killed Bob (Headshot)", kill_feed[0].text);
             // Ann is in team 2, whose colour is pure green, so the packed value is 0x00FF00. The
             // victim's red team plays no part in it.
             EXPECT_EQ(0x00FF00u, kill_feed[0].color);
             EXPECT_EQ(0, countdown_last_second);
             EXPECT_NE(CAMERA_DEATH, camera.mode);
         }},
        {"kill by a spectator of another player adds no line",
         [&] {
             test_add_player(2, "Bob", TEAM_1, WEAPON_RIFLE, here);
             test_add_player(3, "Watcher", TEAM_SPECTATOR, WEAPON_SMG, here);
         },
         [] { return test_packet(write_PacketKill, PacketKill{2, 3, KillType::SPADE, 5}); },
         [] {
             // The kill itself still counts and Bob is dead. Just the feed line is left out when a
             // spectator is named as the killer of somebody else.
             EXPECT_EQ(0, players[2].alive);
             EXPECT_STREQ("", kill_feed[0].text);
         }},
        {"self-kill does not score",
         [&] { test_add_player(2, "Bob", TEAM_1, WEAPON_RIFLE, here); },
         [] { return test_packet(write_PacketKill, PacketKill{2, 2, KillType::FALL, 5}); },
         [] {
             EXPECT_EQ(0, players[2].score);
             EXPECT_STREQ("Bob fell too far", kill_feed[0].text);
         }},
        {"kill type 7 is ignored entirely",
         [&] {
             // Victim and killer are both valid here, with the local player as the victim, so the
             // type is the sole reason to refuse the packet. It has to be checked before the first
             // change, or the player would be dead with no feed line to match.
             test_add_player(7, "Me", TEAM_1, WEAPON_RIFLE, here);
             test_add_player(3, "Ann", TEAM_2, WEAPON_SMG, here);
         },
         [] { return test_packet(write_PacketKill, PacketKill{7, 3, (KillType)7, 5}); },
         [] {
             EXPECT_EQ(1, players[7].alive);
             EXPECT_EQ(0, players[3].score);
             EXPECT_EQ(0, countdown_last_second);
             EXPECT_STREQ("", kill_feed[0].text);
             EXPECT_NE(CAMERA_DEATH, camera.mode);
         }},
        {"player left frees the slot",
         [&] {
             test_add_player(3, "Ann", TEAM_2, WEAPON_SMG, here);
             // A score other than zero makes it visible that the slot is cleared and not merely
             // marked as free, so the next player in slot 3 does not inherit the 4 points.
             players[3].score = 4;
         },
         [] { return test_packet(write_PacketPlayerLeft, PacketPlayerLeft{3}); },
         [] {
             EXPECT_EQ(0, players[3].connected);
             EXPECT_EQ(0, players[3].score);
             EXPECT_STREQ("Ann disconnected", chat_lines[0].text);
         }},
        {"restock refills all but the clip",
         [] {
             // The reserve is refilled according to the weapon in the players table, here 120 for
             // the SMG. The clip is set to 3 first, which shows that a restock leaves loaded
             // rounds as they were.
             players[7].weapon = WEAPON_SMG;
             local_player.ammo = 3;
             local_player.health = 20;
         },
         [] { return test_packet(write_PacketRestock, PacketRestock{}); },
         [] {
             EXPECT_EQ(100, local_player.health);
             EXPECT_EQ(50, local_player.blocks);
             EXPECT_EQ(3, local_player.grenades);
             EXPECT_EQ(3, local_player.ammo);
             EXPECT_EQ(120, local_player.ammo_reserve);
         }},
        {"fog colour b, g, r over 255",
         [] {},
         [] { return test_packet(write_PacketFogColor, PacketFogColor{Rgb8{255, 0, 51}}); },
         [] {
             // Each byte is divided by 255: 255 gives 1.0, 0 gives 0.0 and 51 gives 0.2. The
             // fourth component is not in the packet and is set to 1.0.
             EXPECT_FLOAT_EQ(1.0f, fog_color[0]);
             EXPECT_FLOAT_EQ(0.0f, fog_color[1]);
             EXPECT_FLOAT_EQ(0.2f, fog_color[2]);
             EXPECT_FLOAT_EQ(1.0f, fog_color[3]);
         }},
        {"reload of the local player takes the counts",
         [] {},
         [] { return test_packet(write_PacketReload, PacketReload{7, 8, 40}); },
         [] {
             EXPECT_EQ(8, local_player.ammo);
             EXPECT_EQ(40, local_player.ammo_reserve);
         }},
        {"reload of another player refills from the tables",
         [&] { test_add_player(3, "Ann", TEAM_2, WEAPON_SHOTGUN, here); },
         [] { return test_packet(write_PacketReload, PacketReload{3, 1, 1}); },
         [] {
             // The packet says 1 and 1, but for another player the counts are taken from the
             // weapon's own table: 6 in the clip and 48 in reserve for a shotgun. Only the local
             // player's reload trusts the numbers sent.
             EXPECT_EQ(6, players[3].ammo);
             EXPECT_EQ(48, players[3].ammo_reserve);
         }},
        {"reload of a player without a weapon empties it",
         [&] {
             // Weapon 9 has no entry in the weapon tables. The handler must not look it up; it
             // sets both counts to 0, and the preset of 5 proves that the clip is really written.
             test_add_player(3, "Ann", TEAM_2, 9, here);
             players[3].ammo = 5;
         },
         [] { return test_packet(write_PacketReload, PacketReload{3, 1, 1}); },
         [] {
             EXPECT_EQ(0, players[3].ammo);
             EXPECT_EQ(0, players[3].ammo_reserve);
         }},
        {"change weapon of another player",
         [] {},
         [] { return test_packet(write_PacketChangeWeapon, PacketChangeWeapon{3, WEAPON_SHOTGUN}); },
         [] { EXPECT_EQ(WEAPON_SHOTGUN, players[3].weapon); }},
        {"change weapon of the local player is only logged",
         [] { players[7].weapon = WEAPON_RIFLE; },
         [] { return test_packet(write_PacketChangeWeapon, PacketChangeWeapon{7, WEAPON_SHOTGUN}); },
         [] { EXPECT_EQ(WEAPON_RIFLE, players[7].weapon); }},
        {"player properties of the local player",
         [] {},
         [] {
             // The values are, in order: sub-id, player, health, blocks, grenades, clip, reserve
             // and score. For the local player the clip and reserve are stored twice, in the
             // players table and in local_player, and both copies must agree.
             return test_packet(write_PacketPlayerProperties, PacketPlayerProperties{0, 7, 55, 20, 1, 4, 30, 77});
         },
         [] {
             EXPECT_EQ(4, players[7].ammo);
             EXPECT_EQ(30, players[7].ammo_reserve);
             EXPECT_EQ(77, players[7].score);
             EXPECT_EQ(55, local_player.health);
             EXPECT_EQ(20, local_player.blocks);
             EXPECT_EQ(1, local_player.grenades);
             EXPECT_EQ(4, local_player.ammo);
             EXPECT_EQ(30, local_player.ammo_reserve);
         }},
        {"player properties of another player leave the local counters",
         [] { local_player.health = 99; },
         [] {
             // The same values go to slot 3. Its own record changes, but health, which exists just
             // for the local player, must keep the 99 set above instead of becoming 55.
             return test_packet(write_PacketPlayerProperties, PacketPlayerProperties{0, 3, 55, 20, 1, 4, 30, 77});
         },
         [] {
             EXPECT_EQ(77, players[3].score);
             EXPECT_EQ(99, local_player.health);
         }},
        {"player properties with a sub-id other than 0 are ignored",
         [] {},
         [] {
             return test_packet(write_PacketPlayerProperties, PacketPlayerProperties{1, 3, 55, 20, 1, 4, 30, 77});
         },
         [] { EXPECT_EQ(0, players[3].score); }},
        {"player properties of 10 payload bytes are ignored",
         [] {},
         [] {
             Bytes b = test_packet(write_PacketPlayerProperties, PacketPlayerProperties{0, 3, 55, 20, 1, 4, 30, 77});
             // One id byte and 10 payload bytes remain. A record cut like this is refused as a
             // whole, so even the clip count, which would have been 4, stays 0.
             b.resize(11);
             return b;
         },
         [] { EXPECT_EQ(0, players[3].ammo); }},
    };
    // Every row starts from a fresh SetUp, so rows can be added or moved without one depending on
    // what another left. The trace names the failing row, since the checks share their line
    // numbers with no other context.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.setup();
        dispatch(c.packet());
        c.check();
    }
}

// ---------------------------------------------------------------------------
// Player states
// ---------------------------------------------------------------------------
TEST_F(Handlers, PlayerStatesMoveOnlyConnectedLivingRemotePlayers) {
    const Vec3f start = {100.0f, 30.0f, 200.0f};
    test_add_player(0, "Near", TEAM_1, WEAPON_RIFLE, start);  // moves less than 0.1 block
    test_add_player(1, "Far", TEAM_1, WEAPON_RIFLE, start);
    test_add_player(2, "Dead", TEAM_1, WEAPON_RIFLE, start);
    players[2].alive = 0;
    test_add_player(7, "Me", TEAM_1, WEAPON_RIFLE, start);
    PacketPlayerStates s = {};
    s.count = 25;  // 600 payload bytes: also a multiple of 25, read as 24-byte entries
    for (int i = 0; i < s.count; i++)
        s.entries[i] = {(uint8_t)i, {start.x + 1.0f, start.y, start.z}, {0.0f, 0.0f, 1.0f}};
    // 0.09 is just below the 0.1 block limit, while the other entries move a whole block. Small
    // differences are ignored to keep a remote player from twitching, but they must not hold back
    // the facing.
    s.entries[0].position = {start.x + 0.09f, start.y, start.z};
    // The last entry gets a position of its own. Read with 25 bytes per entry, the same 600 bytes
    // would give 24 records and this one would not arrive as player 24, so its exact value shows
    // which layout was chosen.
    s.entries[24].position = {1.0f, 2.0f, 3.0f};
    test_add_player(24, "Last", TEAM_2, WEAPON_RIFLE, start);
    const Bytes packet = test_packet(write_PacketPlayerStates, s);
    // One id byte and 25 entries of 24 bytes make 601. The check guards the premise of the test:
    // with another count the length would no longer fit both layouts.
    ASSERT_EQ(601u, packet.size());
    dispatch(packet);

    EXPECT_EQ(start.x, players[0].position.x) << "a move under 0.1 block keeps the position";
    EXPECT_EQ(1.0f, players[0].facing.z) << "but the direction is always taken";
    EXPECT_EQ(start.x + 1.0f, players[1].position.x);
    EXPECT_EQ(start.x, players[2].position.x) << "dead players are not moved";
    EXPECT_EQ(0.0f, players[2].facing.z);
    EXPECT_EQ(start.x, players[7].position.x) << "the local player is its own";
    EXPECT_EQ(0.0f, players[7].facing.z);
    EXPECT_EQ(1.0f, players[24].position.x) << "entry 24 is player 24";
    EXPECT_EQ(0, players[5].connected);
    // The packet has an entry for every slot from 0 to 24, including free ones. Slot 5 is free, so
    // its entry must neither create a player nor leave a position behind for the next one.
    EXPECT_EQ(0.0f, players[5].position.x) << "free slots are not touched";
}

TEST_F(Handlers, PlayerStatesWithIdsAndOddLengths) {
    test_add_player(40, "Forty", TEAM_1, WEAPON_RIFLE, {1.0f, 1.0f, 1.0f});
    PacketPlayerStates s = {};
    // With ids, an entry carries its player number in front and takes 25 bytes, so one entry and
    // the packet id make 26. Player 40 could not be reached by position in a list of one.
    s.with_ids = true;
    s.count = 1;
    s.entries[0] = {40, {9.0f, 9.0f, 9.0f}, {1.0f, 0.0f, 0.0f}};
    Bytes packet = test_packet(write_PacketPlayerStates, s);
    ASSERT_EQ(26u, packet.size());
    dispatch(packet);
    EXPECT_EQ(9.0f, players[40].position.x);

    Bytes odd = packet;
    odd.resize(20);  // neither 24 nor 25 bytes per entry
    // The position is moved away from the 9.0 in the packet, so if the cut packet were applied the
    // value would change back and the check would fail.
    players[40].position.x = 1.0f;
    dispatch(odd);
    EXPECT_EQ(1.0f, players[40].position.x);
}

// ---------------------------------------------------------------------------
// Chat
// ---------------------------------------------------------------------------
TEST_F(Handlers, ReceivedChatPrefixesColoursAndNotices) {
    // A row gives the expected chat line, the expected centred notice, or neither of them. The
    // colour beside a null text is not compared.
    struct Case {
        uint8_t     sender;
        ChatType    type;
        const char* text;
        const char* line;    // nullptr: no chat line
        uint32_t    color;
        const char* notice;  // nullptr: no centred notice
        uint32_t    notice_color;
    };
    // The rows cover the choice of prefix and colour. A connected sender gets name and team in
    // front, for team chat in the sender's team colour. System text has no prefix even when a
    // connected player is named. The last row, system text from 255, shows nothing at all now,
    // because it is kept as the reason for a coming disconnect.
    const Case cases[] = {
        {3, ChatType::ALL, "hi", "Ann (Blue): hi", CHAT_COLOR_WHITE, nullptr, 0},
        {4, ChatType::TEAM, "go", "Bob (Green): go", 0x00FF00, nullptr, 0},
        {5, ChatType::ALL, "watching", "Watcher (Spectator): watching", CHAT_COLOR_WHITE, nullptr, 0},
        {6, ChatType::ALL, "odd", ": odd", CHAT_COLOR_WHITE, nullptr, 0},  // team 9: empty tag
        // A free slot: no prefix and, for team chat, the local player's team colour.
        {100, ChatType::TEAM, "ghost", "ghost", 0x0000FF, nullptr, 0},
        // The server's own announcement, as a real server sends it.
        {255, ChatType::ALL, "[*] Map advance forced", "[*] Map advance forced", CHAT_COLOR_WHITE, nullptr, 0},
        {3, ChatType::SYSTEM, "server says", "server says", CHAT_COLOR_RED, nullptr, 0},
        {3, (ChatType)9, "future type", "future type", CHAT_COLOR_WHITE, nullptr, 0},
        {3, ChatType::NOTICE_RED, "Red alert", nullptr, 0, "Red alert", CENTRE_RED},
        {3, ChatType::NOTICE_WHITE, "White", nullptr, 0, "White", CENTRE_WHITE},
        {3, ChatType::NOTICE_YELLOW, "Yellow", nullptr, 0, "Yellow", CENTRE_YELLOW},
        {3, ChatType::NOTICE_BEEP, "Beep", nullptr, 0, "Beep", CENTRE_RED},
        {255, ChatType::SYSTEM, "Going down", nullptr, 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SetUp();
        test_add_player(3, "Ann", TEAM_1, WEAPON_RIFLE, {});
        test_add_player(4, "Bob", TEAM_2, WEAPON_RIFLE, {});
        test_add_player(5, "Watcher", TEAM_SPECTATOR, WEAPON_RIFLE, {});
        test_add_player(6, "Odd", 9, WEAPON_RIFLE, {});
        test_add_player(7, "Me", TEAM_1, WEAPON_RIFLE, {});
        PacketChat p = {c.sender, c.type, ""};
        // The text goes in through a bounded copy, so a longer row would be cut to the packet's
        // field instead of running past it.
        snprintf(p.text, sizeof(p.text), "%s", c.text);
        dispatch(test_packet(write_PacketChat, p));
        if (c.line) {
            EXPECT_STREQ(c.line, chat_lines[0].text);
            EXPECT_EQ(c.color, chat_lines[0].color);
        } else {
            EXPECT_STREQ("", chat_lines[0].text);
        }
        if (c.notice) {
            EXPECT_STREQ(c.notice, centre_message.text);
            EXPECT_EQ(c.notice_color, centre_message.color);
            EXPECT_EQ(5.0f, centre_message.duration);
        } else {
            // A duration of 0 means that no notice is on the screen. The text is not a good sign
            // for this, as a message may be over while its text is still there.
            EXPECT_EQ(0.0f, centre_message.duration);
        }
    }
}

TEST_F(Handlers, ChatTextRunsToThePacketEndAndIsCutAt255) {
    test_add_player(3, "Ann", TEAM_1, WEAPON_RIFLE, {});
    // The server's text has no terminating zero: it ends with the packet.
    Bytes raw = {PACKET_CHAT, 3, (uint8_t)ChatType::ALL};
    for (int i = 0; i < 400; i++)
        raw.push_back('x');
    // The prefix "Ann (Blue): " takes 12 characters, so of the 400 letters 243 fit into the 255 of
    // a chat line. The rest is dropped and the line still ends properly.
    dispatch(raw);
    const std::string line = chat_lines[0].text;
    EXPECT_EQ(255u, line.size());
    EXPECT_EQ(0u, line.find("Ann (Blue): xxx"));

    // Sent right after the long text, this shows that the end is taken from the packet's length: a
    // handler that reused a buffer without ending it would show "ab" followed by old letters.
    Bytes shorter = {PACKET_CHAT, 3, (uint8_t)ChatType::SYSTEM, 'a', 'b'};
    dispatch(shorter);
    EXPECT_STREQ("ab", chat_lines[0].text);
}

// A state data in the middle of a game opens the team menu; when the server then creates the
// local player by itself, the menu closes. A menu the joined player opened stays open over a
// respawn.
TEST_F(Handlers, TheSpawnThatJoinsClosesTheMenuTheStateDataOpened) {
    // Replaces the counting hook from SetUp with the real menu functions for this test. The next
    // SetUp registers the counting hook again.
    static const HandlerHooks hooks = {hud_keys_team_menu_open, hud_keys_joined};
    handlers_register(&hooks);
    network_set_joined(true);  // playing when the server sends the state data again
    feed_state_data(state_data_packet(7, GAMEMODE_CTF));
    EXPECT_EQ(HUD_MENU_TEAM, hud_menu);
    EXPECT_FALSE(network_joined());
    const PacketPlayerSpawn other = {3, WEAPON_RIFLE, TEAM_1, {10.0f, 33.0f, 20.0f}, "Ann"};
    dispatch(test_packet(write_PacketPlayerSpawn, other));
    EXPECT_EQ(HUD_MENU_TEAM, hud_menu) << "someone else's spawn";
    const PacketPlayerSpawn me = {7, WEAPON_RIFLE, TEAM_2, {50.0f, 40.0f, 60.0f}, "Me"};
    dispatch(test_packet(write_PacketPlayerSpawn, me));
    EXPECT_TRUE(network_joined());
    EXPECT_EQ(HUD_MENU_NONE, hud_menu);

    hud_menu = HUD_MENU_WEAPON;  // opened by the player, then killed and respawned
    // The client is already joined here, so this spawn does not change the joined state and the
    // joined hook has nothing to report. That keeps the menu the player opened on the screen.
    dispatch(test_packet(write_PacketPlayerSpawn, me));
    EXPECT_EQ(HUD_MENU_WEAPON, hud_menu);
    // The menu is a global, so it is closed by hand to keep later tests from starting with an open
    // one.
    hud_menu = HUD_MENU_NONE;
}

// ---------------------------------------------------------------------------
// Game modes
// ---------------------------------------------------------------------------
TEST_F(Handlers, IntelEventsInCaptureTheIntel) {
    feed_state_data(state_data_packet(7, GAMEMODE_CTF));
    test_add_player(3, "Ann", TEAM_1, WEAPON_RIFLE, {});
    test_add_player(4, "Bob", TEAM_2, WEAPON_RIFLE, {});

    dispatch(test_packet(write_PacketIntelPickup, PacketIntelPickup{3}));
    // Ann is in team 1, so what she picks up is the other team's intel. The side is worked out
    // from the carrier's team, as the packet names just the player.
    EXPECT_EQ(INTEL_TEAM_2_HELD, game_state.ctf.carried);
    EXPECT_EQ(3, game_state.ctf.team_2_intel.carrier_id);
    EXPECT_STREQ("Ann has the Green Intel", chat_lines[0].text);
    EXPECT_EQ(GAME_STATE_SYSTEM_COLOR, chat_lines[0].color);

    dispatch(test_packet(write_PacketIntelDrop, PacketIntelDrop{3, {5.0f, 6.0f, 7.0f}}));
    EXPECT_EQ(0, game_state.ctf.carried);
    // The unary plus hands the macro a temporary float instead of a reference to the array
    // element. The macros take their arguments by reference, which not every struct layout allows.
    EXPECT_EQ(5.0f, +game_state.ctf.team_2_intel.position[0]);
    EXPECT_EQ(7.0f, +game_state.ctf.team_2_intel.position[2]);
    EXPECT_STREQ("Ann has dropped the Green Intel", chat_lines[0].text);

    // Bob captures without a pickup packet before it. The handler takes the server's word for it:
    // his team gets one point and he gets 10, whatever the carried flags say.
    dispatch(test_packet(write_PacketIntelCapture, PacketIntelCapture{4, 0}));
    EXPECT_EQ(1, game_state.ctf.team_2_score);
    EXPECT_EQ(10, players[4].score);
    EXPECT_STREQ("Bob has captured the Blue Intel", chat_lines[0].text);
    EXPECT_EQ(0.0f, centre_message.duration) << "no notice without a win";

    // The 1 marks this capture as the winning one. The notice is shown and both scores return to 0
    // for the next round, so team 2 does not stay at 2.
    dispatch(test_packet(write_PacketIntelCapture, PacketIntelCapture{4, 1}));
    EXPECT_STREQ("Green Team Wins!", centre_message.text);
    EXPECT_EQ(CENTRE_RED, centre_message.color);
    EXPECT_EQ(5.0f, centre_message.duration);
    EXPECT_EQ(0, game_state.ctf.team_1_score);
    EXPECT_EQ(0, game_state.ctf.team_2_score);

    dispatch(test_packet(write_PacketObjectMove, PacketObjectMove{OBJECT_TEAM_1_BASE, 0, {1.0f, 2.0f, 3.0f}}));
    EXPECT_EQ(2.0f, +game_state.ctf.team_1_base[1]);

    // Territory events do not belong to this mode.
    dispatch(test_packet(write_PacketTerritoryCapture, PacketTerritoryCapture{1, 1, TEAM_1}));
    dispatch(test_packet(write_PacketCaptureProgress, PacketCaptureProgress{1, TEAM_1, -3, 0.5f}));
    // A start of 0 means that no capture is running. The winning flag in the territory packet
    // above must be ignored as well, and the last chat line is still the one about the intel.
    EXPECT_EQ(0.0f, capture_progress.start);
    EXPECT_STREQ("Bob has captured the Blue Intel", chat_lines[0].text);
}

TEST_F(Handlers, TerritoryEventsInTerritoryControl) {
    feed_state_data(state_data_packet(7, GAMEMODE_TC));
    ASSERT_EQ(GAMEMODE_TC, game_state.mode);
    test_add_player(3, "Ann", TEAM_1, WEAPON_RIFLE, {});

    // Capture-the-intel events do not belong to this mode.
    dispatch(test_packet(write_PacketIntelPickup, PacketIntelPickup{3}));
    EXPECT_STREQ("", chat_lines[0].text);

    dispatch(test_packet(write_PacketTerritoryCapture, PacketTerritoryCapture{1, 0, TEAM_1}));
    EXPECT_EQ(TEAM_1, game_state.tc.territories[1].team);
    // The name fits a grid of 64-block squares, lettered along x and numbered along y: 130 / 64 is
    // 2, the third letter, and 200 / 64 is 3, the fourth number.
    EXPECT_STREQ("Blue have captured C4", chat_lines[0].text);  // x 130, y 200
    EXPECT_EQ(0.0f, centre_message.duration);

    dispatch(test_packet(write_PacketTerritoryCapture, PacketTerritoryCapture{1, 1, TEAM_2}));
    EXPECT_STREQ("Green have captured C4", chat_lines[0].text);
    EXPECT_STREQ("Green Team Wins!", centre_message.text);

    // A neutral owner: the owner changes, no line, no notice.
    centre_message = {};
    // The winning flag is set here too, but an owner of 255 has no team name to announce. The
    // notice was cleared above so that the one from the previous capture cannot be mistaken for a
    // new one.
    dispatch(test_packet(write_PacketTerritoryCapture, PacketTerritoryCapture{1, 1, 255}));
    EXPECT_EQ(255, game_state.tc.territories[1].team);
    EXPECT_STREQ("Green have captured C4", chat_lines[0].text);
    EXPECT_EQ(0.0f, centre_message.duration);

    // Index at or above the count is ignored.
    dispatch(test_packet(write_PacketTerritoryCapture, PacketTerritoryCapture{3, 0, TEAM_1}));
    EXPECT_EQ(0, game_state.tc.territories[3].team);

    // The clock is moved on from 10.0 so that the start checked below can only come from the
    // moment this packet was handled.
    test_now = 12.5f;
    dispatch(test_packet(write_PacketCaptureProgress, PacketCaptureProgress{2, TEAM_2, -4, 0.25f}));
    EXPECT_EQ(2, capture_progress.territory);
    EXPECT_EQ(TEAM_2, capture_progress.team);
    // The rate is sent as a signed byte. Read as unsigned, -4 would turn into 252 and the bar
    // would run the wrong way.
    EXPECT_EQ(-4.0f, capture_progress.rate);
    EXPECT_EQ(0.25f, capture_progress.progress);
    EXPECT_EQ(12.5f, capture_progress.start);
    dispatch(test_packet(write_PacketCaptureProgress, PacketCaptureProgress{3, TEAM_1, 1, 0.75f}));
    EXPECT_EQ(2, capture_progress.territory) << "index at the count is ignored";

    // Progress is clamped on receipt.
    Bytes over = test_packet(write_PacketCaptureProgress, PacketCaptureProgress{0, TEAM_1, 1, 0.0f});
    const float big = 7.0f;
    // The value is written straight into the bytes, behind the id, the territory, the team and the
    // rate, one byte each. memcpy is used because offset 4 of a byte vector is not a float object.
    // The handler must turn 7.0 into 1.0.
    memcpy(&over[4], &big, 4);
    dispatch(over);
    EXPECT_EQ(1.0f, capture_progress.progress);

    // In this mode the object number is the index of a territory and the second field its new
    // owner, whereas in capture the intel the number picks a base or an intel.
    dispatch(test_packet(write_PacketObjectMove, PacketObjectMove{2, TEAM_2, {64.0f, 0.0f, 1.0f}}));
    EXPECT_EQ(TEAM_2, game_state.tc.territories[2].team);
    EXPECT_EQ(64.0f, +game_state.tc.territories[2].position[0]);
}

// A count above the table (as a hostile server may send) must not let the capture bar
// name a territory that is not there.
TEST_F(Handlers, CaptureProgressBeyondTheTableIsIgnored) {
    feed_state_data(state_data_packet(7, GAMEMODE_TC));
    // The count is written into the game state directly, past any limit applied when a state data
    // is received. The handler therefore has to check the index against the size of the table as
    // well as against the count.
    game_state.tc.territory_count = 200;
    dispatch(test_packet(write_PacketCaptureProgress, PacketCaptureProgress{16, TEAM_1, 1, 0.5f}));
    EXPECT_EQ(0.0f, capture_progress.start);
    // 15 is the last entry of a table of 16, so it is accepted while 16 above is refused, although
    // both are below the count of 200.
    dispatch(test_packet(write_PacketCaptureProgress, PacketCaptureProgress{15, TEAM_1, 1, 0.5f}));
    EXPECT_EQ(15, capture_progress.territory);
}

// ---------------------------------------------------------------------------
// Map start and state data, in usual and unusual orders
// ---------------------------------------------------------------------------
TEST_F(Handlers, StateDataSetsTeamsModeFogAndTheLocalSlot) {
    // A long notice is put up first, so the duration of 0 at the end shows that the state data
    // took it away and that it did not simply run out.
    centre_message_set("Loading", CENTRE_WHITE, 30.0f);
    // The slot gets a colour that is not the default, which makes the reset to 111 below visible.
    // It is slot 12 because the packet moves the local player there from slot 7.
    players[12].block_color.r = 5;
    feed_state_data(state_data_packet(12, GAMEMODE_CTF));
    EXPECT_STREQ("Blue", game_state.team_1.name);
    EXPECT_STREQ("Green", game_state.team_2.name);
    EXPECT_EQ(10, game_state.team_1.color.r);
    EXPECT_EQ(30, game_state.team_1.color.b);
    EXPECT_EQ(40, game_state.team_2.color.r);
    EXPECT_EQ(GAMEMODE_CTF, game_state.mode);
    EXPECT_EQ(5, game_state.ctf.capture_limit);
    EXPECT_EQ(100.0f, +game_state.ctf.team_1_base[0]);
    EXPECT_FLOAT_EQ(51.0f / 255.0f, fog_color[0]);
    EXPECT_FLOAT_EQ(204.0f / 255.0f, fog_color[2]);
    EXPECT_EQ(12, local_player_id);
    EXPECT_EQ(100, local_player.health);
    EXPECT_EQ(111, players[12].block_color.r);
    EXPECT_EQ(CAMERA_OVERVIEW, camera.mode);
    // Joining is a matter of choice: the state data places the camera above the map and opens the
    // team menu once, and the client then waits for its spawn.
    EXPECT_EQ(1, team_menu_opened);
    EXPECT_EQ(0.0f, centre_message.duration);
}

TEST_F(Handlers, UnknownModeIsKeptAndNeitherModesEventsApply) {
    // A valid mode comes first, so the unknown mode 5 has something to replace. If it were
    // dropped, the mode would stay at territory control and the territory event below would still
    // add its line.
    feed_state_data(state_data_packet(7, GAMEMODE_TC));
    feed_state_data(state_data_packet(7, 5));
    EXPECT_EQ(5, game_state.mode);
    EXPECT_STREQ("Green", game_state.team_2.name) << "the rest is still applied";
    test_add_player(3, "Ann", TEAM_1, WEAPON_RIFLE, {});
    dispatch(test_packet(write_PacketIntelPickup, PacketIntelPickup{3}));
    dispatch(test_packet(write_PacketTerritoryCapture, PacketTerritoryCapture{1, 1, TEAM_1}));
    EXPECT_STREQ("", chat_lines[0].text);
    EXPECT_EQ(0.0f, centre_message.duration);
}

TEST_F(Handlers, MapStartFreesEverySlotAndShowsTheOverview) {
    test_add_player(3, "Ann", TEAM_1, WEAPON_RIFLE, {});
    test_add_player(7, "Me", TEAM_1, WEAPON_RIFLE, {});
    players[3].score = 5;
    // The camera is put into first person first, since the check for the overview would otherwise
    // pass without the map start doing anything.
    camera_set_mode(CAMERA_FIRST_PERSON);
    map_start();
    EXPECT_EQ(0, players[3].connected);
    EXPECT_EQ(0, players[7].alive);
    EXPECT_EQ(0, players[3].score);
    EXPECT_EQ(CAMERA_OVERVIEW, camera.mode);
}

TEST_F(Handlers, StateDataSentAgainMidGameWaitsForTheNextSpawn) {
    map_start();
    feed_state_data(state_data_packet(7, GAMEMODE_CTF));
    dispatch(test_packet(write_PacketPlayerSpawn, PacketPlayerSpawn{7, WEAPON_RIFLE, TEAM_1, {1, 2, 3}, "Me"}));
    ASSERT_TRUE(network_joined());
    ASSERT_EQ(CAMERA_FIRST_PERSON, camera.mode);

    // Without a new map: same slot, new teams and fog.
    feed_state_data(state_data_packet(7, GAMEMODE_TC));
    EXPECT_EQ(GAMEMODE_TC, game_state.mode);
    EXPECT_EQ(CAMERA_OVERVIEW, camera.mode);
    EXPECT_FALSE(network_joined()) << "no uploads while the camera is on the overview";
    // One call for each of the two state data packets: the menu opens again because the player has
    // to be able to choose anew.
    EXPECT_EQ(2, team_menu_opened);
    EXPECT_EQ(1, players[7].connected) << "the slot stays in the game";

    dispatch(test_packet(write_PacketPlayerSpawn, PacketPlayerSpawn{7, WEAPON_RIFLE, TEAM_1, {1, 2, 3}, "Me"}));
    EXPECT_TRUE(network_joined());
    EXPECT_EQ(CAMERA_FIRST_PERSON, camera.mode);
    EXPECT_STREQ("Me joined the Blue team", chat_lines[0].text) << "a respawn adds no second join line";
    // An empty second line proves that a single join line was written in the whole sequence. The
    // respawned player was still connected, and the line belongs to the moment a free slot is
    // filled.
    EXPECT_STREQ("", chat_lines[1].text);
}

TEST_F(Handlers, CreatePlayerBeforeStateData) {
    map_start();
    // The server creates slot 12 before naming it as ours; the old local id was 7.
    dispatch(test_packet(write_PacketPlayerSpawn, PacketPlayerSpawn{12, WEAPON_SMG, TEAM_2, {1, 2, 3}, "Me"}));
    // At this point local_player_id is still 7, so the spawn of slot 12 is handled as that of
    // another player and neither joins nor moves the camera.
    EXPECT_FALSE(network_joined());
    EXPECT_EQ(CAMERA_OVERVIEW, camera.mode);

    feed_state_data(state_data_packet(12, GAMEMODE_CTF));
    EXPECT_EQ(12, local_player_id);
    EXPECT_FALSE(network_joined());
    // No spawn follows the state data here, so the counters for slot 12 have to be filled by the
    // state data itself, from the weapon the slot already holds: 30 rounds for the SMG.
    EXPECT_EQ(30, local_player.ammo) << "refilled for the slot's weapon";
    LocalPlayerUpload up;
    // The upload record depends on the slot being in use, not on being joined. Whoever sends it
    // must check the joined flag separately.
    ASSERT_TRUE(handlers_local_player(&up));
    EXPECT_EQ(12, up.player_id);

    // A create-player for the old local id before the state data: taken as ours at first,
    // then the state data names the real slot and the client waits for its spawn.
    map_start();
    // The first half of the test left the local id at 12, so it is set back to repeat the
    // situation with an outdated id.
    local_player_id = 7;
    dispatch(test_packet(write_PacketPlayerSpawn, PacketPlayerSpawn{7, WEAPON_SMG, TEAM_2, {1, 2, 3}, "Old"}));
    feed_state_data(state_data_packet(12, GAMEMODE_CTF));
    // The spawn for slot 7 had joined the client. The state data must undo that, or the client
    // would go on sending uploads for a slot that is not its own.
    EXPECT_FALSE(network_joined());
    EXPECT_EQ(CAMERA_OVERVIEW, camera.mode);
    dispatch(test_packet(write_PacketPlayerSpawn, PacketPlayerSpawn{12, WEAPON_SMG, TEAM_2, {1, 2, 3}, "Me"}));
    EXPECT_TRUE(network_joined());
    EXPECT_EQ(CAMERA_FIRST_PERSON, camera.mode);
}

TEST_F(Handlers, MapStartInTheMiddleOfAGame) {
    map_start();
    feed_state_data(state_data_packet(7, GAMEMODE_CTF));
    dispatch(test_packet(write_PacketPlayerSpawn, PacketPlayerSpawn{7, WEAPON_RIFLE, TEAM_1, {1, 2, 3}, "Me"}));
    dispatch(test_packet(write_PacketPlayerSpawn, PacketPlayerSpawn{3, WEAPON_RIFLE, TEAM_2, {1, 2, 3}, "Ann"}));
    ASSERT_TRUE(network_joined());
    map_start();
    EXPECT_FALSE(network_joined());
    EXPECT_EQ(0, players[3].connected);
    EXPECT_EQ(CAMERA_OVERVIEW, camera.mode);
    // A player of the old map is a free slot now.
    dispatch(test_packet(write_PacketChat, PacketChat{3, ChatType::TEAM, "late"}));
    EXPECT_STREQ("late", chat_lines[0].text);
    // The new map's state data and spawn bring the client back into the game.
    feed_state_data(state_data_packet(7, GAMEMODE_TC));
    dispatch(test_packet(write_PacketPlayerSpawn, PacketPlayerSpawn{7, WEAPON_RIFLE, TEAM_1, {1, 2, 3}, "Me"}));
    EXPECT_TRUE(network_joined());
    EXPECT_EQ(CAMERA_FIRST_PERSON, camera.mode);
    EXPECT_STREQ("Me joined the Blue team", chat_lines[0].text) << "slots are new after a map start";
}

// ---------------------------------------------------------------------------
// Short packets and the upload record
// ---------------------------------------------------------------------------
TEST_F(Handlers, ShortPacketsChangeNothing) {
    // Player 0 is put into the game because the short packets are filled with zeros and so name
    // player 0. With a free slot there, a handler that wrongly went ahead might have nothing to
    // change.
    test_add_player(0, "Zero", TEAM_1, WEAPON_RIFLE, {1, 2, 3});
    test_add_player(7, "Me", TEAM_1, WEAPON_RIFLE, {1, 2, 3});
    feed_state_data(state_data_packet(7, GAMEMODE_CTF));
    static Player players_before[PLAYERS_MAX];
    memcpy(players_before, players, sizeof(players));
    LocalPlayerState local_before;
    // Copied byte by byte, padding included, because the comparison at the end is made with memcmp
    // over the whole struct.
    memcpy(&local_before, &local_player, sizeof(local_player));
    const GameState game_before = game_state;
    // Each packet one byte shorter than its layout (total length with the id).
    const struct {
        uint8_t id;
        int     total;
    } layouts[] = {{0, 13}, {1, 13}, {3, 3}, {4, 3}, {5, 11}, {7, 3}, {8, 5}, {9, 12},
                   {11, 15}, {12, 16}, {16, 5}, {17, 3}, {20, 2}, {21, 4}, {22, 8}, {23, 3},
                   {24, 2}, {25, 14}, {27, 5}, {28, 4}, {30, 3}, {64, 12}};
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.id);
        // The packet is one byte short and zero but for its id. For id 0, with a total of 13, that
        // means 12 bytes: enough for the id and almost three floats, so a handler that read
        // without checking would run one byte past the end.
        Bytes packet(l.total - 1, 0);
        packet[0] = l.id;
        dispatch(packet);
    }
    // Whole tables are compared rather than single fields, so a change to a player the packet did
    // not name would be found as well.
    EXPECT_EQ(0, memcmp(players_before, players, sizeof(players)));
    EXPECT_EQ(0, memcmp(&local_before, &local_player, sizeof(local_player)));
    EXPECT_EQ(0, memcmp(&game_before, &game_state, sizeof(game_state)));
    EXPECT_STREQ("", chat_lines[0].text);
}

TEST_F(Handlers, LocalPlayerUploadRecord) {
    LocalPlayerUpload up = {};
    // A false result means there is nothing to send, so callers must not use the record in that
    // case.
    EXPECT_FALSE(handlers_local_player(&up)) << "a free slot uploads nothing";
    test_add_player(7, "Me", TEAM_2, WEAPON_RIFLE, {1.0f, 2.0f, 3.0f});
    players[7].facing = {0.0f, 0.0f, 1.0f};
    players[7].input_keys = INPUT_SPRINT | INPUT_FORWARD;
    players[7].buttons = BUTTON_SECONDARY;
    players[7].tool = TOOL_BLOCK;
    // Red and blue get different values so that a swap between the slot and the record would show.
    players[7].block_color.r = 10;  // red
    players[7].block_color.b = 30;  // blue
    ASSERT_TRUE(handlers_local_player(&up));
    EXPECT_EQ(7, up.player_id);
    EXPECT_EQ(TEAM_2, up.team);
    EXPECT_EQ(1, up.alive);
    EXPECT_EQ(INPUT_SPRINT | INPUT_FORWARD, up.input_keys);
    EXPECT_EQ(BUTTON_SECONDARY, up.buttons);
    EXPECT_EQ(TOOL_BLOCK, up.tool);
    EXPECT_EQ(2.0f, up.position.y);
    EXPECT_EQ(1.0f, up.facing.z);
    EXPECT_EQ(10, up.block_color.r);
    EXPECT_EQ(30, up.block_color.b);
}

// ---------------------------------------------------------------------------
// Against a real server: typed chat going out, and the announced disconnect reason
// ---------------------------------------------------------------------------
namespace {

// The test server helper calls this while it waits for a packet. Client and server share the one
// thread, so without it the client would neither send nor receive during the wait. It returns
// false once the connection is gone.
bool pump() { return network_update(); }

class HandlersOnline : public Handlers {
protected:
    void SetUp() override {
        // The third hook lets the network layer fetch the upload record when it needs one. The
        // table is static so that it outlives SetUp.
        static const NetworkHooks hooks = {nullptr, nullptr, handlers_local_player};
        ASSERT_TRUE(network_init(&hooks));
        Handlers::SetUp();
        // This has to come after Handlers::SetUp, which installs the test clock. With that clock
        // time would stand still and no timeout could run out.
        clock_set_source(nullptr);  // the connection waits on the steady clock
        server = test_server_start({PROTOCOL_VERSION_A, PROTOCOL_VERSION_B}, 3);
        ASSERT_NE(nullptr, server);
        char address[64];
        test_server_address(server, address, sizeof(address));
        ASSERT_TRUE(network_connect(address));
    }
    void TearDown() override {
        // The client leaves before the server is taken down, so it can still say goodbye to a peer
        // that exists.
        network_disconnect();
        test_server_stop(server);
    }
    TestServer* server = nullptr;
};

}  // namespace

TEST_F(HandlersOnline, TypedChatIsSentWithTheLocalIdAndAZero) {
    // Differs from the 7 of the fixture, which shows that the sender byte is read from
    // local_player_id at the time of sending.
    local_player_id = 9;
    ChatOutgoing line = {ChatType::TEAM, 5, "hello"};
    handlers_send_chat(&line);
    Bytes got;
    ASSERT_TRUE(test_server_next_packet(server, &got, 2.0, pump));
    // Three header bytes, the five letters and a closing zero. The zero is particular to text
    // going out; text coming in ends with the packet.
    EXPECT_EQ((Bytes{PACKET_CHAT, 9, (uint8_t)ChatType::TEAM, 'h', 'e', 'l', 'l', 'o', 0}), got);

    // An empty line sends nothing; the next packet is the one after it.
    ChatOutgoing empty = {ChatType::ALL, 0, ""};
    handlers_send_chat(&empty);
    ChatOutgoing all = {ChatType::ALL, 2, "ok"};
    handlers_send_chat(&all);
    ASSERT_TRUE(test_server_next_packet(server, &got, 2.0, pump));
    // Getting "ok" next proves that the empty line was not sent, as it would have arrived first.
    // This needs no waiting for a packet that should not come.
    EXPECT_EQ((Bytes{PACKET_CHAT, 9, (uint8_t)ChatType::ALL, 'o', 'k', 0}), got);
}

TEST_F(HandlersOnline, AnnouncedReasonIsShownAtTheDisconnectOnly) {
    PacketChat reason = {255, ChatType::SYSTEM, "Map vote ended, goodbye"};
    const Bytes packet = test_packet(write_PacketChat, reason);
    test_server_send(server, packet.data(), (int)packet.size());
    // Let it arrive: the server's echo of a challenge comes after it.
    const Bytes marker = {PACKET_HANDSHAKE_CHALLENGE, 1, 2};
    test_server_send(server, marker.data(), (int)marker.size());
    Bytes got;
    // Other packets from the client may arrive before the reply, so they are read and skipped. A
    // wait of two seconds without any packet ends the test instead of looping on.
    do {
        ASSERT_TRUE(test_server_next_packet(server, &got, 2.0, pump));
    } while (got[0] != PACKET_HANDSHAKE_REPLY);
    EXPECT_STREQ("", chat_lines[0].text) << "nothing is shown on arrival";
    EXPECT_EQ(0.0f, centre_message.duration);

    test_server_disconnect(server, 10);
    bool dropped = false;
    // At least a millisecond passes in each round, so the client has two seconds or more to notice
    // the disconnect. The return value of network_update is the sign that the connection was
    // dropped.
    for (int i = 0; i < 2000 && !dropped; i++) {
        dropped = !network_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(dropped);
    // The stored reason is cut when it becomes the notice. "Map vote ended, " with its closing
    // space is exactly 16 characters, and "goodbye" falls away.
    EXPECT_STREQ("Map vote ended, ", centre_message.text);  // its first 16 characters
}

// ---------------------------------------------------------------------------
// Block changes and grenades, into the real map, particle and grenade lists
// ---------------------------------------------------------------------------
namespace {

class HandlersWorld : public Handlers {
protected:
    void SetUp() override {
        // The initialiser of a static local runs once per process, while SetUp runs for each test.
        // The map, the particle list and the grenade list are thus set up a single time, and the
        // tests here work on cells well apart from each other.
        static bool once = [] {
            map_init();
            map_falling_init();
            particle_init();
            grenade_init();
            return true;
        }();
        (void)once;
        Handlers::SetUp();
    }
};

}  // namespace

TEST_F(HandlersWorld, BlockActionsBuildInThePlayersColourAndBreakWithDebris) {
    test_add_player(3, "Ann", TEAM_1, WEAPON_RIFLE, {});
    dispatch(test_packet(write_PacketBlockColor, PacketBlockColor{3, Rgb8{10, 20, 30}}));
    // Map (100, 200, 50) is game (100, 13, 200); it stands on a column down to the bottom
    // of the map, so the floating-structure worker never takes the rest away mid-test.
    for (int32_t y = 0; y < 12; y++)
        map_set(100, y, 200, 0x808080);
    // The map counts z downwards from the top, so game y is 63 - z: 51 becomes 12 and 50 becomes
    // 13. The lower block goes first, which joins the upper one to the column that ends at y 11.
    dispatch(test_packet(write_PacketBlockAction, PacketBlockAction{3, BlockAction::BUILD, 100, 200, 51}));
    dispatch(test_packet(write_PacketBlockAction, PacketBlockAction{3, BlockAction::BUILD, 100, 200, 50}));
    EXPECT_TRUE(map_is_solid(100, 13, 200));
    // The colour is packed with blue in the high byte: 30, 20 and 10 are 0x1E, 0x14 and 0x0A. It
    // comes from the player's block colour, since the build packet carries none.
    EXPECT_EQ(0x1E140Au, map_color(100, 13, 200));
    EXPECT_EQ(0u, entitylist_size(particle_list)) << "building makes no debris";

    dispatch(test_packet(write_PacketBlockAction, PacketBlockAction{3, BlockAction::DESTROY, 100, 200, 50}));
    EXPECT_FALSE(map_is_solid(100, 13, 200));
    EXPECT_EQ(8u, entitylist_size(particle_list));
    {
        // The storage is read directly, so the lock has to be taken by hand. The inner scope lets
        // go of it before the list's own functions are called again.
        std::lock_guard<std::mutex> lock(particle_list.mutex);
        // The debris has the colour of the block that broke, so the handler must read the colour
        // before it removes the block.
        EXPECT_EQ(0x1E140Au, particle_list.storage[0].colour);
    }

    // Actions this client does not know change nothing, not even the cell they name.
    entitylist_clear(particle_list);
    // Map z 52 is game y 11, the top block of the grey column. A build would change its colour and
    // a destroy would leave a hole, so both kinds of mistake would be seen.
    for (int action : {4, 9, 255})
        dispatch(test_packet(write_PacketBlockAction, PacketBlockAction{3, (BlockAction)action, 100, 200, 52}));
    EXPECT_TRUE(map_is_solid(100, 11, 200));
    EXPECT_EQ(0x808080u, map_color(100, 11, 200));
    EXPECT_EQ(0u, entitylist_size(particle_list));

    // Outside the map: nothing is written, nothing breaks.
    dispatch(test_packet(write_PacketBlockAction, PacketBlockAction{3, BlockAction::BUILD, 600, -5, 99}));
    // The extreme values test the arithmetic and not just the bounds: 63 - (-2147483647) does not
    // fit in a 32-bit integer, so the range must be checked before the axes are converted.
    dispatch(test_packet(write_PacketBlockAction, PacketBlockAction{3, BlockAction::DESTROY, 2147483647, 0, -2147483647}));
    dispatch(test_packet(write_PacketBlockAction, PacketBlockAction{3, BlockAction::GRENADE, -2147483647, 5, 2147483647}));
    EXPECT_TRUE(map_is_solid(100, 12, 200));
}

TEST_F(HandlersWorld, BlockLineBuildsEveryCell) {
    test_add_player(4, "Bob", TEAM_2, WEAPON_RIFLE, {});
    players[4].block_color.r = 200;
    players[4].block_color.g = 0;
    players[4].block_color.b = 0;
    // Both ends are in map coordinates, where z 62 is game y 1. The line runs along x and includes
    // both ends, which gives four blocks, 20 to 23.
    PacketBlockLine line = {4, {20, 30, 62}, {23, 30, 62}};
    dispatch(test_packet(write_PacketBlockLine, line));
    for (int x = 20; x <= 23; x++) {
        EXPECT_TRUE(map_is_solid(x, 1, 30)) << x;
        // Red is in the low byte and the other two are 0, so the packed colour is just 200.
        EXPECT_EQ(200u, map_color(x, 1, 30)) << x;
    }
    EXPECT_FALSE(map_is_solid(24, 1, 30));
}

TEST_F(HandlersWorld, GrenadeTakesTheThrowersTeam) {
    test_add_player(5, "Cat", TEAM_2, WEAPON_RIFLE, {});
    // The packet names the thrower, the fuse, the position and the velocity but no team, so the
    // team has to be looked up from slot 5 when the grenade is made.
    PacketGrenade g = {5, 2.5f, {10.0f, 20.0f, 30.0f}, {0.5f, 0.0f, 0.0f}};
    dispatch(test_packet(write_PacketGrenade, g));
    ASSERT_EQ(1u, entitylist_size(grenade_list));
    // The list is read directly, which needs its mutex. The size was asked for before this line,
    // while the lock was still free.
    std::lock_guard<std::mutex> lock(grenade_list.mutex);
    EXPECT_EQ(TEAM_2, grenade_list.storage[0].team);
    EXPECT_EQ(2.5f, grenade_list.storage[0].fuse);
    EXPECT_FLOAT_EQ(20.0f, grenade_position(&grenade_list.storage[0]).y);
}

TEST_F(HandlersWorld, BlockLinesWithEndsFarOutsideAreDropped) {
    test_add_player(4, "Bob", TEAM_2, WEAPON_RIFLE, {});
    // The first end lies inside the map, but walking to the other would take over two billion
    // steps. The whole line is therefore refused, and not even its first block is built.
    PacketBlockLine line = {4, {40, 30, 62}, {2147483647, 30, -2147483647}};
    dispatch(test_packet(write_PacketBlockLine, line));
    EXPECT_FALSE(map_is_solid(40, 1, 30));
    // A line that leaves the map is built up to its edge.
    PacketBlockLine edge = {4, {509, 30, 62}, {520, 30, 62}};
    dispatch(test_packet(write_PacketBlockLine, edge));
    EXPECT_TRUE(map_is_solid(511, 1, 30));
}
