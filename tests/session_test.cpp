// The resets of each lifetime: a table of every record a reset owns, dirtied and then reset
// with each lifetime in turn (cleared by its own lifetime and the wider ones, kept by the
// narrower ones); and against the practice server on 127.0.0.1, the state after a map change
// and after a reconnect compared with the state after the first join.
#include "game/session.h"

#include "base/bindings.h"
#include "base/settings.h"
#include "game/camera.h"
#include "game/camera_motion.h"
#include "game/chat.h"
#include "game/game_state.h"
#include "game/game_wiring.h"
#include "game/grenade.h"
#include "game/handlers.h"
#include "game/hud_keys.h"
#include "game/particle.h"
#include "game/tracer.h"
#include "game/build.h"
#include "game/shot.h"
#include "net/map_transfer.h"
#include "net/network.h"
#include "net/packets.h"
#include "practice.h"
#include "test_support.h"
#include "test_wait.h"
#include "world/map.h"
#include "base/setting_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// GPU meshes of falling groups made and not yet released.
int falling_meshes_live = 0;
// Each group made by falling_group() adds one to the count and this hook takes one off, so zero
// means that as many meshes were released as were made. The pointer must not be read: it is a cast
// marker, not a MeshBuffer.
void count_falling_mesh(MeshBuffer*) { falling_meshes_live--; }

// The effect lists, and the falling containers without their worker, so that a queued
// check stays queued.
void effect_lists_create() {
    // Both fixtures reach this through SessionReset::SetUpTestSuite, so it can run twice in a
    // process. The static initialiser makes the lists on the first call and skips the work on
    // later ones.
    static bool done = [] {
        map_falling_start(false);
        particle_init();
        tracer_init();
        grenade_init();
        return true;
    }();
    (void)done;
}

// A detached group as the worker hands it over, owning its block set and meshes. The GPU
// mesh is a marker only: the counting hook never touches it.
FallingGroup falling_group() {
    FallingGroup g;
    g.blocks = new HashTable<uint32_t, uint32_t>();
    hashtable_create(*g.blocks, 4);
    g.blocks->hash = hash_int;
    g.blocks->equal = int_key_equal;
    hashtable_insert(*g.blocks, map_pack_cell(1, 2, 3), 0x808080u);
    g.block_count = 1;
    // Static, so that the address stays valid after the return. The groups share this one address,
    // which is why the tests count meshes and don't compare pointers.
    static int marker;
    g.mesh_buffer = (MeshBuffer*)&marker;
    falling_meshes_live++;
    return g;
}

// A transfer in progress: a map start and one chunk.
void transfer_open() {
    // The packets go through network_dispatch, so the registered handlers act on them. The writer
    // is called as an argument: it fills the buffer before the dispatch starts, and its return
    // value is the length. One buffer can serve both packets because the first is dispatched
    // before the second is written.
    uint8_t              packet[64];
    const PacketMapStart start = {1000, false, 0, ""};
    network_dispatch(packet, write_PacketMapStart(&start, packet, sizeof(packet)));
    static uint8_t       bytes[16];
    const PacketMapChunk chunk = {bytes, (int)sizeof(bytes)};
    network_dispatch(packet, write_PacketMapChunk(&chunk, packet, sizeof(packet)));
}

class SessionReset : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        map_init();
        effect_lists_create();
        falling_mesh_destroy = count_falling_mesh;
        // Static because its address is handed over and has to stay valid after this function
        // returns. session_map_started in it is what ties a map start packet to the session's map
        // reset.
        static const MapTransferHooks transfer = {nullptr, nullptr, session_map_started, handlers_state_data};
        map_transfer_init(&transfer);
    }
    static void TearDownTestSuite() { falling_mesh_destroy = nullptr; }
    void SetUp() override {
        session_reset(SESSION_PROCESS);
    }
};

struct ResetCase {
    const char*            name;
    SessionLifetime        lifetime;  // the narrowest reset that clears it
    std::function<void()>  dirty;
    std::function<bool()>  clean;     // as at process start
};

}  // namespace

// Runs three rounds per case, one for each lifetime: reset the process, check clean, dirty, check
// not clean, then apply the reset under test. A player slot shows why records are split into
// cases: a map reset clears connected, alive and score, while name, position and team last until
// the connection reset.
TEST_F(SessionReset, EachRecordIsClearedByItsLifetimeAndKeptByNarrowerOnes) {
    const ResetCase cases[] = {
        // Per map.
        {"a connected slot", SESSION_MAP, [] { test_add_player(4, "Ann", TEAM_1, WEAPON_SMG, {}); },
         [] { return players[4].connected == 0 && players[4].alive == 0; }},
        {"a slot's score and block colour", SESSION_MAP,
         [] { players[6].score = 9; players[6].block_color.g = 3; },
         [] { return players[6].score == 0 && players[6].block_color.g == PLAYER_SPAWN_BLOCK_COLOR; }},
        {"a grenade in flight", SESSION_MAP, [] { PacketGrenade g = {}; g.fuse = 3.0f; grenade_create(&g); },
         [] { return entitylist_size(grenade_list) == 0; }},
        {"a tracer", SESSION_MAP, [] { tracer_create(WEAPON_RIFLE, {10, 30, 10}, {8, 0, 0}); },
         [] { return entitylist_size(tracer_list) == 0; }},
        {"debris", SESSION_MAP, [] { const float at[3] = {5, 5, 5}; particle_burst(0xFF, at, 2.5f, 0.25f); },
         [] { return entitylist_size(particle_list) == 0; }},
        {"a falling group and its GPU mesh", SESSION_MAP, [] { entitylist_add(falling_groups, falling_group()); },
         [] { return entitylist_size(falling_groups) == 0 && falling_meshes_live == 0; }},
        {"a group waiting for the main thread", SESSION_MAP, [] { channel_put(falling_queue, falling_group()); },
         [] { return channel_size(falling_queue) == 0 && falling_meshes_live == 0; }},
        {"a queued floating check", SESSION_MAP, [] { channel_put(floating_check_queue, FloatingCell{1, 9, 1}); },
         [] { return channel_size(floating_check_queue) == 0; }},
        {"a block damage mark", SESSION_MAP, [] { block_damage_add(3, 4, 5, 50, 1.0f); },
         [] { return block_damage.count == 0; }},
        {"a block line being dragged", SESSION_MAP,
         [] { build_state.line_active = true; shot_state.crosshair_player = 4; },
         [] { return !build_state.line_active && shot_state.crosshair_player == -1; }},
        {"the capture bar", SESSION_MAP, [] { capture_progress = {2, TEAM_2, 1.0f, 0.5f, 7.0f}; },
         [] { return capture_progress.territory == 0 && capture_progress.start == 0.0f; }},
        // Per connection.
        {"a slot's name and position", SESSION_CONNECTION,
         [] { test_add_player(5, "Bob", TEAM_2, WEAPON_RIFLE, {1, 2, 3}); },
         [] { return players[5].name[0] == 0 && players[5].position.x == 0.0f && players[5].team == 0; }},
        {"the local slot", SESSION_CONNECTION, [] { local_player_id = 12; },
         [] { return local_player_id == 0; }},
        {"teams and mode", SESSION_CONNECTION,
         [] { game_state_team_set(TEAM_1, "Blue", 4, {3, 2, 1}); game_state.mode = GAMEMODE_TC; game_state.tc.territory_count = 4; },
         [] { return game_state.team_1.name[0] == 0 && game_state.mode == 0 && game_state.tc.territory_count == 0; }},
        {"the local counters", SESSION_CONNECTION,
         [] { local_player.health = 5; local_player.grenades = 0; local_player.death_time = 40.0f; },
         [] { return local_player.health == LOCAL_HEALTH_FULL && local_player.grenades == LOCAL_GRENADES_FULL &&
                     local_player.death_time == 0.0f; }},
        {"the fog", SESSION_CONNECTION, [] { game_state_fog_set({0, 0, 0}); },
         [] { return fog_color[0] == 0.5f && fog_color[1] == 0.9098f && fog_color[2] == 1.0f; }},
        {"the respawn countdown", SESSION_CONNECTION, [] { countdown_last_second = 3; },
         [] { return countdown_last_second == 0; }},
        {"an open team menu", SESSION_CONNECTION, [] { hud_menu = HUD_MENU_WEAPON; pending_team = TEAM_2; },
         [] { return hud_menu == HUD_MENU_NONE && pending_team == 0; }},
        {"the exit question", SESSION_CONNECTION, [] { hud_keys_exit_toggle(); },
         [] { return !hud_keys_exit_shown(); }},
        {"a map transfer cut off", SESSION_CONNECTION, transfer_open,
         [] { return !map_transfer_state()->loading && map_transfer_state()->capacity == 0; }},
        // Per process.
        {"the chat list", SESSION_PROCESS, [] { chat_push("hello", CHAT_COLOR_WHITE); },
         [] { return chat_lines[0].text[0] == 0; }},
        {"the kill feed", SESSION_PROCESS, [] { kill_feed_push("Ann killed Bob", CHAT_COLOR_RED); },
         [] { return kill_feed[0].text[0] == 0; }},
        {"the chat line", SESSION_PROCESS, [] { chat_open(CHAT_TEAM, "/vo"); },
         [] { return chat_mode == CHAT_CLOSED && chat_input[0] == 0; }},
        {"the camera", SESSION_PROCESS, [] { camera_set_mode(CAMERA_DEATH); camera_set_position(1, 2, 3); },
         [] { return camera.mode == CAMERA_SPECTATOR && camera.position.x == CAMERA_START_X; }},
        {"the centred notice", SESSION_PROCESS, [] { centre_message_set("Kicked", CENTRE_RED, 10.0f); },
         [] { return centre_message.text[0] == 0 && centre_message.duration == 0.0f; }},
        {"the map", SESSION_PROCESS, [] { map_set(10, 30, 12, 0x123456); map_set(10, 0, 12, MAP_REMOVE); },
         [] { return !map_is_solid(10, 30, 12) && map_is_solid(10, 0, 12) && map_is_solid(200, 0, 300) &&
                     !map_is_solid(200, 1, 300); }},
    };
    const struct {
        const char*     name;
        SessionLifetime which;
    } RESETS[] = {{"map", SESSION_MAP}, {"connection", SESSION_CONNECTION}, {"process", SESSION_PROCESS}};
    for (const ResetCase& c : cases) {
        for (const auto& r : RESETS) {
            SCOPED_TRACE(std::string(c.name) + ", " + r.name + " reset");
            // GoogleTest calls SetUp once for the whole test, not once per round. Without this
            // call the fog, which the map reset keeps, would still be dirty at the start of the
            // connection round and fail the check below.
            SetUp();
            ASSERT_TRUE(c.clean()) << "a fresh start is clean";
            c.dirty();
            ASSERT_FALSE(c.clean()) << "the case changes what it checks";
            session_reset(r.which);
            // Relies on the order SESSION_MAP < SESSION_CONNECTION < SESSION_PROCESS. For the fog,
            // a connection case, the comparison is false with the map reset, so the fog must still
            // be dirty; it is true with the connection and process resets, so the fog must be
            // clean.
            EXPECT_EQ(r.which >= c.lifetime, c.clean());
        }
    }
}

// The map reset is reached here through a packet instead of a direct session_reset call. The first
// lines dirty records of both kinds: some that the map start must clear or change, and others, the
// name and the health, that it must keep.
TEST_F(SessionReset, MapStartResetsTheMapAndLooksDownOnIt) {
    test_add_player(4, "Ann", TEAM_1, WEAPON_SMG, {});
    block_damage_add(3, 4, 5, 50, 1.0f);
    local_player.health = 20;
    camera_set_mode(CAMERA_FIRST_PERSON);
    transfer_open();  // its map start is the session's
    EXPECT_EQ(0, players[4].connected);
    EXPECT_EQ(0u, block_damage.count);
    EXPECT_EQ(CAMERA_OVERVIEW, camera.mode);
    EXPECT_STREQ("Ann", players[4].name) << "a freed slot keeps its name until it is filled again";
    EXPECT_EQ(20, local_player.health) << "the local counters belong to the connection";
    EXPECT_TRUE(map_transfer_state()->loading) << "the reset leaves the transfer it is part of";
}

// ---------------------------------------------------------------------------
// First join, map change, reconnect against the practice server
// ---------------------------------------------------------------------------
namespace {

std::atomic<bool>     server_stop{false};
std::atomic<uint32_t> server_next_seed{0};  // non-zero: the server thread changes the map
std::thread           server_thread;


// Every record a join sets up or a session reset clears, as text.
std::vector<std::pair<std::string, std::string>> key_state() {
    // Looked up afresh at each call, so it follows the slot number that the client holds by then.
    // The number itself is one of the records, so a reconnect has to be given the same slot to
    // compare equal.
    const Player& me = players[local_player_id];
    int           connected = 0;
    for (const Player& p : players)
        connected += p.connected;
    // The trailing space keeps joined values apart: s(1) + s(12) gives "1 12 ", where a bare "112"
    // could also mean 11 and 2. %g keeps six significant digits, so smaller differences don't
    // show.
    auto s = [](double v) {
        char text[32];
        snprintf(text, sizeof(text), "%g ", v);
        return std::string(text);
    };
    return {
        {"connected slots", s(connected)},
        {"local slot", s(local_player_id)},
        {"local connected, alive, team", s(me.connected) + s(me.alive) + s(me.team)},
        {"local tool, block colour", s(me.tool) + s(me.block_color.r) + s(me.block_color.g)},
        {"local counters", s(local_player.health) + s(local_player.blocks) + s(local_player.grenades) +
                               s(local_player.ammo) + s(local_player.ammo_reserve) + s(local_player.reloading)},
        {"death", s(local_player.death_time) + s(local_player.respawn_seconds) + s(countdown_last_second)},
        {"joined", s(network_joined())},
        {"menu", s(hud_menu) + s(pending_team) + s(hud_keys_exit_shown())},
        {"camera mode", s(camera.mode)},
        {"transfer", s(map_transfer_state()->loading) + s(map_transfer_state()->capacity)},
        {"teams", std::string(game_state.team_1.name) + "/" + game_state.team_2.name},
        {"mode", s(game_state.mode)},
        {"fog", s(fog_color[0]) + s(fog_color[1]) + s(fog_color[2])},
        {"effects", s(entitylist_size(grenade_list)) + s(entitylist_size(tracer_list)) +
                        s(entitylist_size(particle_list)) + s(entitylist_size(falling_groups))},
        {"block damage", s(block_damage.count)},
        {"weapon", s(build_state.line_active) + s(shot_state.crosshair_player)},
        {"capture bar", s(capture_progress.territory) + s(capture_progress.start)},
        {"chat line", s(chat_mode)},
    };
}

// What playing on a map leaves behind, beyond what the server itself re-sends.
void play_a_little() {
    // Writes straight into the client's records and sends nothing, so the server has no part in
    // putting them back. All of these records belong to the map lifetime.
    PacketGrenade g = {};
    g.fuse = 30.0f;
    grenade_create(&g);
    tracer_create(WEAPON_RIFLE, {10, 30, 10}, {8, 0, 0});
    const float at[3] = {5, 40, 5};
    particle_burst(0xFF, at, 2.5f, 0.25f);
    entitylist_add(falling_groups, falling_group());
    block_damage_add(3, 4, 5, 50, 1.0f);
    build_state.line_active = true;
    capture_progress = {1, TEAM_2, 1.0f, 0.5f, 3.0f};
}

// What only a connection's end clears.
void play_and_die() {
    play_a_little();
    local_player.death_time = 2.0f;
    local_player.respawn_seconds = 5;
    countdown_last_second = 4;
    hud_menu = HUD_MENU_WEAPON;
    pending_team = TEAM_2;
    // The call toggles, so making it while the question is already shown would close it.
    if (!hud_keys_exit_shown())
        hud_keys_exit_toggle();
    game_state_fog_set({3, 2, 1});
    chat_open(CHAT_ALL, "half typed");
}

// Packets are handled inside network_update on the calling thread, so the wait has to drive it
// itself. It runs before done is tested, which thus sees the state left by the latest packets.
// Callers treat a false result as a failed wait.
bool pump_until(const std::function<bool()>& done) {
    return wait_for(
        30.0,
        [&] {
            network_update();
            return done();
        },
        1);
}

class SessionPractice : public SessionReset {
protected:
    static void SetUpTestSuite() {
        // This function hides the base's, and GoogleTest calls the one of the derived class, so
        // the base has to be called by name. The same holds for TearDownTestSuite.
        SessionReset::SetUpTestSuite();
        PracticeConfig config;
        config.port = 0;
        ASSERT_TRUE(practice_start(&config));
        server_stop = false;
        server_thread = std::thread([] {
            while (!server_stop) {
                // The exchange takes the seed and clears it in one step, so one request leads to
                // one map change. The change runs on this thread between two steps and so can't
                // overlap practice_step. Zero means no request, so a seed of 0 can't be asked for.
                if (const uint32_t seed = server_next_seed.exchange(0))
                    practice_change_map(seed);
                practice_step(5);
            }
        });
        ASSERT_TRUE(game_wiring_install(nullptr));  // the game's side, as the program installs it
        test_count_state_data();
    }
    // The client leaves first, while the server still runs. The thread is then stopped and joined
    // before practice_stop, so that no practice_step is running while the server is taken down.
    static void TearDownTestSuite() {
        network_disconnect();
        server_stop = true;
        // The thread isn't joinable if set-up failed before starting it, as when practice_start
        // returns false, and joining it then would throw.
        if (server_thread.joinable())
            server_thread.join();
        practice_stop();
        SessionReset::TearDownTestSuite();
    }

    static void connect() {
        char address[64];
        snprintf(address, sizeof(address), "zel://127.0.0.1:%u", practice_port());
        // Read before connecting, because the count keeps growing from one connection to the next.
        // After a first join it is already above zero, so the second connection has to wait for a
        // value higher than the old one.
        const int before = test_state_data_count;
        ASSERT_TRUE(network_connect(address));
        hud_keys_init();  // what the in-game screen does when it becomes current
        ASSERT_TRUE(pump_until([&] { return test_state_data_count > before; })) << "no state data";
    }

    // The team menu's choices, as the player makes them: team 1, then the rifle.
    static void choose_team_and_weapon() {
        // The same key picks the first entry of whichever menu is open. The first release takes
        // team 1 and has to bring up the weapon menu before the second, which then takes the
        // rifle. The wait that follows pumps the network until the server's answer has arrived.
        hud_keys_keyboard(KEY_DIGIT_1, LibraryKeyAction::RELEASE, 0, 0);
        hud_keys_keyboard(KEY_DIGIT_1, LibraryKeyAction::RELEASE, 0, 0);
        ASSERT_TRUE(pump_until([] { return network_joined(); })) << "the server never spawned us";
    }
};

void expect_same(const std::vector<std::pair<std::string, std::string>>& want,
                 const std::vector<std::pair<std::string, std::string>>& got) {
    // Must hold before the loop, which indexes both lists by the same position. The loop itself
    // uses EXPECT, so one run names all the records that differ, not just the first.
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(want[i].second, got[i].second) << want[i].first;
}

}  // namespace

TEST_F(SessionPractice, MapChangeAndReconnectStartLikeTheFirstJoin) {
    config_defaults(&settings);
    ASSERT_NO_FATAL_FAILURE(connect());
    // The baseline: the state data has arrived but no team is chosen. Both later snapshots are
    // taken at this same point, so the choices of team and weapon don't show up as differences.
    const auto first_join = key_state();
    EXPECT_EQ(HUD_MENU_TEAM, hud_menu) << "the state data opens the team menu";
    EXPECT_EQ(CAMERA_OVERVIEW, camera.mode);

    // Joined and playing, then the server changes the map.
    ASSERT_NO_FATAL_FAILURE(choose_team_and_weapon());
    EXPECT_EQ(1, players[local_player_id].connected);
    play_a_little();
    const int before = test_state_data_count;
    server_next_seed = 2;
    ASSERT_TRUE(pump_until([&] { return test_state_data_count > before; })) << "no new map";
    {
        SCOPED_TRACE("after a map change");
        expect_same(first_join, key_state());
    }

    // Joined, playing and dead, then a disconnect and a new connection.
    ASSERT_NO_FATAL_FAILURE(choose_team_and_weapon());
    play_and_die();
    network_disconnect();
    ASSERT_NO_FATAL_FAILURE(connect());
    {
        SCOPED_TRACE("after a reconnect");
        expect_same(first_join, key_state());
    }
}
