// Hostile numbers from a server: every float field of every packet that carries one, set in
// turn to NaN, the infinities, +-1e30 and -2^31, is read and handed to the real handlers
// while the simulation steps (players moving and falling dead, grenades, particles, the
// camera); first packet by packet, then sent by a real ENet server on 127.0.0.1. The
// sanitizer build aborts on any undefined conversion or overflow, and every record must
// come out of its reader finite and near the map.
#include "base/clock.h"
#include "game/camera.h"
#include "game/camera_motion.h"
#include "game/game_state.h"
#include "game/game_wiring.h"
#include "game/command.h"
#include "game/gameplay.h"
#include "game/grenade.h"
#include "game/handlers.h"
#include "game/hud_keys.h"
#include "game/particle.h"
#include "game/session.h"
#include "net/map_transfer.h"
#include "net/network.h"
#include "net/packets.h"
#include "world/map.h"
#include "world/mapgen.h"
#include "test_server.h"
#include "test_support.h"
#include "test_wait.h"
#include "test_clock.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// NaN stands first because the server test takes HOSTILE[0] for its state packet. 1e30 is finite
// and so gets past a bare finiteness check, yet it lies far outside the range of int. -2147483648
// is the lowest 32-bit int: it converts without trouble, but negating it or subtracting one then
// overflows.
const float HOSTILE[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 1e30f, -1e30f, -2147483648.0f};

std::string describe(float v) {
    char text[32];
    snprintf(text, sizeof(text), "%g", (double)v);
    return text;
}

// Copied with memcpy because the fields sit at unaligned offsets such as 1 or 27. Nothing checks
// the range: offset + 4 must not exceed the packet's size.
void put_float(Bytes* packet, int offset, float v) { memcpy(packet->data() + offset, &v, 4); }

// Both serve as indexes into players. OTHER must stay below 4, the count of the short PlayerStates
// packet in the server test, or that packet no longer reaches it.
const uint8_t LOCAL = 0, OTHER = 3;
const Vec3f   STAND = {256.0f, 40.0f, 256.0f};  // game coordinates, above the generated ground

// A valid packet together with the places to spoil in it. The offsets count from the id byte while
// read takes the payload after it, so the float at packet offset 5 is at payload offset 4.
struct FloatCase {
    const char*      name;
    Bytes            packet;   // a sound packet, id included
    std::vector<int> offsets;  // packet offsets of its float fields
    // Reads the payload and lists every float of the record; false when the reader refused.
    std::function<bool(const uint8_t* payload, int length, std::vector<float>* floats)> read;
};

// Hides the record type P, so that cases for different packets fit in one vector. Callers have to
// name P themselves, since it cannot be deduced from a lambda passed as a std::function.
template <class P>
std::function<bool(const uint8_t*, int, std::vector<float>*)>
reader_of(bool (*reader)(const uint8_t*, int, P*), std::function<void(const P&, std::vector<float>*)> floats) {
    return [reader, floats](const uint8_t* payload, int length, std::vector<float>* out) {
        // One record per P, shared by the cases of that type. It is zeroed before each read so
        // that a field the reader leaves alone cannot show a value from the previous packet.
        static P record;
        memset((void*)&record, 0, sizeof(P));
        // A refusal returns before anything is appended to out.
        if (!reader(payload, length, &record))
            return false;
        floats(record, out);
        return true;
    };
}

void add3(std::vector<float>* out, const Vec3f& v) { out->insert(out->end(), {v.x, v.y, v.z}); }
// The pointer must lead to at least three floats.
void add3(std::vector<float>* out, const float* v) { out->insert(out->end(), v, v + 3); }

// Offsets of count floats packed back to back: run_of(1, 3) gives 1, 5, 9.
std::vector<int> run_of(int first, int count) {
    std::vector<int> offsets;
    for (int i = 0; i < count; i++)
        offsets.push_back(first + 4 * i);
    return offsets;
}

// The packets come from the real writers with ordinary values, so a test can spoil one field and
// leave the rest valid. The offsets are written by hand from the wire layout and must follow any
// change to it. The names show up in failure traces, and the server test finds its state packet by
// name.
std::vector<FloatCase> float_cases() {
    std::vector<FloatCase> cases;
    cases.push_back({"Position", test_packet(write_PacketPosition, PacketPosition{STAND}), run_of(1, 3),
                     reader_of<PacketPosition>(read_PacketPosition,
                                               [](const PacketPosition& p, std::vector<float>* f) { add3(f, p.position); })});
    cases.push_back({"Orientation", test_packet(write_PacketOrientation, PacketOrientation{{0.0f, 0.0f, 1.0f}}),
                     run_of(1, 3),
                     reader_of<PacketOrientation>(read_PacketOrientation,
                                                  [](const PacketOrientation& p, std::vector<float>* f) { add3(f, p.facing); })});
    {
        static PacketPlayerStates s;
        s.with_ids = true;
        s.count = 2;
        s.entries[0] = {OTHER, STAND, {1.0f, 0.0f, 0.0f}};
        s.entries[1] = {LOCAL, STAND, {0.0f, 0.0f, 1.0f}};
        // With ids, an entry takes 25 bytes: the player id and six floats. Entry 0 has its id at 1
        // and floats from 2 to 25; entry 1 has its id at 26 and floats from 27.
        std::vector<int> offsets = run_of(2, 6);
        for (int o : run_of(27, 6))
            offsets.push_back(o);
        cases.push_back({"PlayerStates", test_packet(write_PacketPlayerStates, s), offsets,
                         reader_of<PacketPlayerStates>(read_PacketPlayerStates, [](const PacketPlayerStates& p, std::vector<float>* f) {
                             for (int i = 0; i < p.count; i++) {
                                 add3(f, p.entries[i].position);
                                 add3(f, p.entries[i].facing);
                             }
                         })});
    }
    cases.push_back({"Health", test_packet(write_PacketHealth, PacketHealth{50, DamageType::FROM_PLAYER, 250.0f, 260.0f}),
                     run_of(3, 2), reader_of<PacketHealth>(read_PacketHealth, [](const PacketHealth& p, std::vector<float>* f) {
                         f->insert(f->end(), {p.source_x, p.source_y});
                     })});
    // The fuse is at offset 2, the position starts at 6 and the velocity at 18, which makes seven
    // floats in one run.
    cases.push_back({"Grenade", test_packet(write_PacketGrenade, PacketGrenade{OTHER, 0.5f, STAND, {0.3f, 0.2f, 0.1f}}),
                     run_of(2, 7), reader_of<PacketGrenade>(read_PacketGrenade, [](const PacketGrenade& p, std::vector<float>* f) {
                         f->push_back(p.fuse);
                         add3(f, p.position);
                         add3(f, p.velocity);
                     })});
    cases.push_back({"ObjectMove", test_packet(write_PacketObjectMove, PacketObjectMove{OBJECT_TEAM_1_INTEL, TEAM_1, {100, 200, 30}}),
                     run_of(3, 3), reader_of<PacketObjectMove>(read_PacketObjectMove, [](const PacketObjectMove& p, std::vector<float>* f) {
                         add3(f, p.position);
                     })});
    // Spawned once as somebody else and once as the local player, so the handler is run for both.
    for (const uint8_t id : {OTHER, LOCAL}) {
        PacketPlayerSpawn s = {};
        s.player_id = id;
        s.weapon = WEAPON_RIFLE;
        s.team = TEAM_1;
        s.position = STAND;
        snprintf(s.name, sizeof(s.name), "Spawned%u", id);
        cases.push_back({id == LOCAL ? "PlayerSpawn (local)" : "PlayerSpawn", test_packet(write_PacketPlayerSpawn, s),
                         run_of(4, 3),
                         reader_of<PacketPlayerSpawn>(read_PacketPlayerSpawn, [](const PacketPlayerSpawn& p, std::vector<float>* f) {
                             add3(f, p.position);
                         })});
    }
    for (const uint8_t mode : {GAMEMODE_CTF, GAMEMODE_TC}) {
        PacketStateData s = {};
        s.local_player_id = LOCAL;
        snprintf(s.team_1_name, sizeof(s.team_1_name), "Blue");
        snprintf(s.team_2_name, sizeof(s.team_2_name), "Green");
        s.mode = mode;
        s.ctf.capture_limit = 5;
        s.tc.territory_count = TERRITORIES_MAX;
        // The block that depends on the mode starts at offset 32. For CTF, four bytes precede
        // twelve floats, at 36 to 80. For TC, a count byte precedes entries of 13 bytes that begin
        // with their three floats: territory 0 has them at 33, 37 and 41, territory 1 from 46.
        std::vector<int> offsets;
        if (mode == GAMEMODE_CTF)
            offsets = run_of(32 + 4, 12);  // both intels (on the ground) and both bases
        else
            for (int i = 0; i < TERRITORIES_MAX; i++)
                for (int o : run_of(32 + 1 + 13 * i, 3))
                    offsets.push_back(o);
        cases.push_back({mode == GAMEMODE_CTF ? "StateData (intel)" : "StateData (territories)",
                         test_packet(write_PacketStateData, s), offsets,
                         reader_of<PacketStateData>(read_PacketStateData, [](const PacketStateData& p, std::vector<float>* f) {
                             if (p.mode == GAMEMODE_CTF) {
                                 float v[12];
                                 // Copies raw memory of the record, so it depends on the twelve
                                 // floats following the first four bytes of ctf without a gap.
                                 // Reordering that struct means changing this line.
                                 memcpy(v, (const uint8_t*)&p.ctf + 4, sizeof(v));
                                 f->insert(f->end(), v, v + 12);
                             } else {
                                 for (int i = 0; i < TERRITORIES_MAX; i++) {
                                     float v[3];
                                     // Takes the first twelve bytes of a territory, which holds as
                                     // long as its position is the first member.
                                     memcpy(v, &p.tc.territories[i], sizeof(v));
                                     add3(f, v);
                                 }
                             }
                         })});
    }
    cases.push_back({"CaptureProgress", test_packet(write_PacketCaptureProgress, PacketCaptureProgress{1, TEAM_1, 2, 0.5f}),
                     run_of(4, 1),
                     reader_of<PacketCaptureProgress>(read_PacketCaptureProgress, [](const PacketCaptureProgress& p, std::vector<float>* f) {
                         f->push_back(p.progress);
                     })});
    cases.push_back({"IntelDrop", test_packet(write_PacketIntelDrop, PacketIntelDrop{OTHER, {100, 200, 30}}), run_of(2, 3),
                     reader_of<PacketIntelDrop>(read_PacketIntelDrop, [](const PacketIntelDrop& p, std::vector<float>* f) {
                         add3(f, p.position);
                     })});
    return cases;
}

// Wide of the map by the margin the readers hold positions to, in either coordinate form.
bool near_the_map(float v) {
    // One range serves all axes, so a height may be as large as the map is wide and still pass.
    // NaN and the infinities fail at isfinite.
    return std::isfinite(v) && v >= -WIRE_POSITION_MARGIN - (float)MAP_SIZE_Z &&
           v <= (float)MAP_SIZE_X + WIRE_POSITION_MARGIN;
}

// The generated map of the practice server's kind, as VXL, made once.
const Bytes& map_vxl() {
    // Made on the first call and kept until the program ends, so the reference stays valid and
    // both tests work on the same bytes.
    static const Bytes vxl = [] {
        MapGen gen;
        mapgen_generate(&gen, 11);
        Bytes out;
        mapgen_write_vxl(&gen, &out);
        return out;
    }();
    return vxl;
}


// One frame of the game step with nobody at the keys: a fixed and a variable step of 1/60 s.
void world_frame() {
    // Time comes from whichever clock source the running test has set. The step length is fixed
    // all the same: under run_until, a poll moves the world by 1/60 s however long it really took.
    const GameCommand command = command_take(false, clock_now());
    const StepPlan    plan = {1, 1, 1.0 / 60.0};
    gameplay_step(&command, &plan, true);
}

// A few frames of everything the main loop steps while the world is shown.
void step_world(int frames) {
    for (int i = 0; i < frames; i++) {
        // The clock moves before the frame, so that no two frames see the same time.
        test_now += 1.0f / 60.0f;
        world_frame();
    }
}

// The killer is OTHER in both uses, which makes the kill of OTHER one by his own hand.
Bytes kill_of(uint8_t victim) {
    return test_packet(write_PacketKill, PacketKill{victim, OTHER, KillType::GRENADE, 5});
}

// Takes the packet with its id byte, unlike FloatCase::read, and needs no connection.
void dispatch(const Bytes& packet) { network_dispatch(packet.data(), (int)packet.size()); }

void world_once() {
    // Whichever test comes first does the setup, so either can run alone and the init functions
    // run once per process. The result is kept, so a failed map load fails the second test too.
    static bool once = [] {
        map_init();
        map_falling_init();
        particle_init();
        grenade_init();
        const Bytes& vxl = map_vxl();
        return map_load(vxl.data(), vxl.size());
    }();
    // A fatal assertion leaves just this function, which is why callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(once);
}

}  // namespace

TEST(HostileNumbers, EveryFloatFieldIsHeldAndTheGameStepsOnIt) {
    ASSERT_NO_FATAL_FAILURE(world_once());
    // From here time moves only as step_world advances test_now. The last line of the test puts
    // the default source back.
    clock_set_source(test_clock);
    // Static, as is the transfer table below, so the pointers handed over stay valid after the
    // test has returned.
    static const HandlerHooks hooks = {nullptr};
    handlers_register(&hooks);
    static const MapTransferHooks transfer = {nullptr, nullptr, session_map_started, handlers_state_data};
    map_transfer_init(&transfer);
    session_reset(SESSION_PROCESS);
    test_now = 100.0f;
    local_player_id = LOCAL;
    game_state_team_set(TEAM_1, "Blue", 4, {255, 0, 0});
    game_state_team_set(TEAM_2, "Green", 5, {0, 255, 0});

    int runs = 0;
    for (const FloatCase& c : float_cases()) {
        for (const int offset : c.offsets) {
            for (const float v : HOSTILE) {
                SCOPED_TRACE(std::string(c.name) + ", offset " + std::to_string(offset) + " = " + describe(v));
                // A fresh copy for each value, so exactly one field is hostile in a run.
                Bytes packet = c.packet;
                put_float(&packet, offset, v);

                std::vector<float> floats;
                // The reader has to accept the packet: a bad number must be held to a usable
                // value, not answered by refusing the record.
                ASSERT_TRUE(c.read(packet.data() + 1, (int)packet.size() - 1, &floats));
                // Fuses, facings, velocities and progress go through the same check, for which the
                // map's range is merely a loose bound.
                for (const float f : floats)
                    ASSERT_TRUE(near_the_map(f)) << "the record holds " << describe(f);

                // The handlers get it with both players in the game, who then move, throw,
                // die and fall while everything steps.
                test_add_player(LOCAL, "Me", TEAM_1, WEAPON_RIFLE, STAND);
                test_add_player(OTHER, "Ann", TEAM_2, WEAPON_SMG, STAND);
                // Set again in each run because the previous one ended with the local player's
                // death.
                camera.mode = CAMERA_FIRST_PERSON;
                dispatch(packet);
                step_world(3);
                // Thrown from wherever the hostile packet has left OTHER. A fuse of 0.02 outlasts
                // one frame of 0.0167 but not two, so it can run out during the four frames after
                // the kills.
                dispatch(test_packet(write_PacketGrenade, PacketGrenade{OTHER, 0.02f, players[OTHER].position,
                                                                        players[OTHER].facing}));
                dispatch(kill_of(OTHER));
                dispatch(kill_of(LOCAL));
                step_world(4);
                runs++;
            }
        }
    }
    // Guards against cases dropping out of the list unnoticed. Without the territories there are
    // 52 offsets, and 52 times 6 values makes 312 runs; each territory adds 18.
    EXPECT_GT(runs, 300);
    session_reset(SESSION_PROCESS);
    map_transfer_reset();
    clock_set_source(nullptr);
}

// ---------------------------------------------------------------------------
// From a real server: spawned, moved, turned, thrown with and killed at every hostile value
// ---------------------------------------------------------------------------
namespace {

Bytes zlib_of(const Bytes& data) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    Bytes out(libdeflate_zlib_compress_bound(c, data.size()));
    // The buffer starts at the worst-case size and is then cut to the length actually written,
    // which the compressor returns.
    out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

void send(TestServer* server, const Bytes& packet) { test_server_send(server, packet.data(), (int)packet.size()); }

// The network and the world step together as in the main loop, until done() or the limit.
bool run_until(const std::function<bool()>& done) {
    // done() is asked after the step, so even a condition that is true at once costs one frame.
    // The loops below that pass a constant true use this to step frame by frame.
    return wait_for(60, [&] {
        network_update();
        world_frame();
        return done();
    }, 2);
}

}  // namespace

// Takes the whole path over the network: connect, map, state data, then for each value spawn,
// move, throw and kill. Here a packet carries the value in many fields at once, where the test
// above spoils one at a time.
TEST(HostileNumbers, ServerSpawnsMovesAndKillsAtHostileValues) {
    ASSERT_NO_FATAL_FAILURE(world_once());
    // Back to the default clock, since this test waits for a real connection.
    clock_set_source(nullptr);
    session_reset(SESSION_PROCESS);
    ASSERT_TRUE(game_wiring_install(nullptr));  // the game's side, as the program installs it
    test_count_state_data();
    TestServer* server = test_server_start({PROTOCOL_VERSION_A, PROTOCOL_VERSION_B}, 3);
    ASSERT_NE(nullptr, server);
    char address[64];
    test_server_address(server, address, sizeof(address));
    ASSERT_TRUE(network_connect(address));
    // The connection comes about inside this wait, as run_until keeps calling network_update.
    ASSERT_TRUE(run_until([&] { return test_server_has_client(server); })) << "the client never connected";

    const Bytes map = zlib_of(map_vxl());
    // The size announced is that of the compressed data, not of the VXL.
    PacketMapStart start = {(uint32_t)map.size(), false, 0, ""};
    send(server, test_packet(write_PacketMapStart, start));
    for (size_t at = 0; at < map.size(); at += 8192) {
        // Built by hand: the id byte, then up to 8192 bytes of data. A map of 20000 bytes would go
        // out as 8192, 8192 and 3616.
        Bytes chunk = {PACKET_MAP_CHUNK};
        chunk.insert(chunk.end(), map.begin() + (long)at, map.begin() + (long)std::min(map.size(), at + 8192));
        send(server, chunk);
    }
    FloatCase state;  // the intel block, hostile below
    for (const FloatCase& c : float_cases())
        if (std::string(c.name) == "StateData (intel)")
            state = c;
    // Catches a renamed case, which would leave the packet empty.
    ASSERT_FALSE(state.packet.empty());
    Bytes state_packet = state.packet;
    // All twelve floats of the intel block become NaN together.
    for (const int offset : state.offsets)
        put_float(&state_packet, offset, HOSTILE[0]);
    send(server, state_packet);
    ASSERT_TRUE(run_until([] { return test_state_data_count > 0; })) << "no state data";

    for (const float v : HOSTILE) {
        SCOPED_TRACE("value " + describe(v));
        const Vec3f at = {v, v, v};
        for (const uint8_t id : {LOCAL, OTHER}) {
            PacketPlayerSpawn s = {id, WEAPON_RIFLE, TEAM_1, at, "Hostile"};
            send(server, test_packet(write_PacketPlayerSpawn, s));
        }
        PacketPlayerStates states = {};
        // Four entries are needed to reach OTHER at 3, so the packet also names players 1 and 2,
        // whom this test never spawns.
        states.count = 4;  // the short form: entry i is player i
        for (int i = 0; i < states.count; i++)
            states.entries[i] = {(uint8_t)i, {v, 1.0f, v}, at};
        send(server, test_packet(write_PacketPlayerStates, states));
        send(server, test_packet(write_PacketPosition, PacketPosition{at}));
        send(server, test_packet(write_PacketOrientation, PacketOrientation{at}));
        // The value is used as fuse, position and velocity alike.
        for (const uint8_t id : {LOCAL, OTHER})
            send(server, test_packet(write_PacketGrenade, PacketGrenade{id, v, at, at}));
        send(server, test_packet(write_PacketHealth, PacketHealth{20, DamageType::FROM_PLAYER, v, v}));
        send(server, test_packet(write_PacketIntelDrop, PacketIntelDrop{OTHER, at}));
        ASSERT_TRUE(run_until([] { return players[OTHER].alive && players[LOCAL].alive; })) << "never spawned";
        // Thirty more frames, half a second of game time, for the packets sent after the spawns to
        // arrive and act.
        for (int i = 0; i < 30; i++)
            run_until([] { return true; });
        // The braces copy both players, so the checks read one snapshot.
        for (const Player& p : {players[LOCAL], players[OTHER]})
            EXPECT_TRUE(near_the_map(p.position.x) && near_the_map(p.position.y) && near_the_map(p.position.z));
        send(server, kill_of(OTHER));
        send(server, kill_of(LOCAL));
        // Both must be dead before the next value, or its wait for living players would succeed at
        // once, before the new spawns had arrived.
        ASSERT_TRUE(run_until([] { return !players[OTHER].alive && !players[LOCAL].alive; })) << "never died";
        for (int i = 0; i < 30; i++)
            run_until([] { return true; });
    }
    // None of the hostile packets may have cost the client its connection.
    EXPECT_TRUE(test_server_has_client(server));
    network_disconnect();
    test_server_stop(server);
    map_transfer_reset();
}
