// The connection itself against a real server: the client's network module, wired to the
// game's handlers as the program wires it, connects over ENet to scripted servers in this
// process on 127.0.0.1 (one taking both protocol versions, one each, one refusing all), and
// the input scripts what the server and the player do. It reaches what replaying packets
// cannot: the ENet event path, the connect with its version fallback and probation, the
// disconnects both ways with the reason table, the statistics, the upload, the demo
// recorder (on a small file system of its own where mounting one is allowed, so that its
// full-disk path runs too), the address parser, and the effects started at the positions
// the packets name (sound on, through OpenAL Soft's silent backend).
//
// Byte 0: the server (bits 0-1), record demos (bit 2). Then records, an operation byte and
// its fields (fuzz_reader.h):
//   0 packet    the server sends a packet (16-bit length, bytes; never empty)
//   1 sync      a handshake challenge's round trip: everything sent before is dispatched
//   2 steps     the client's network_update, 1 to 8 times, a quarter millisecond apart
//   3 clock     the program's clock moves on (u8 / 16 s): the statistics shift
//   4 upload    the local player's state as the upload reads it (joined set)
//   5 kick      the server disconnects the client with a reason (u8)
//   6 leave     the client disconnects
//   7 join      the client connects again (to the same server)
//   8 address   network_parse_address on a text of the input
//   9 reason    a custom disconnect reason (text)
//  10 wait      network_wait for up to 2.5 ms
// After every record: the game's texts stay terminated, the traffic counts stay
// non-negative, and a connection is never both open and gone.
#include "base/clock.h"
#include "base/log.h"
#include "fuzz_game_checks.h"
#include "fuzz_reader.h"
#include "fuzz_scratch.h"
#include "fuzz_sound.h"
#include "game/handlers.h"
#include "game/hud_keys.h"
#include "game/particle.h"
#include "game/grenade.h"
#include "game/session.h"
#include "net/map_transfer.h"
#include "net/network.h"
#include "net/packets.h"
#include "test_server.h"
#include "world/map.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

double clock_now_s = 1000.0;
double fuzz_clock() { return clock_now_s; }

struct Servers {
    TestServer* server[4] = {};
    std::string demos;  // the folder the recorder writes into
};

Servers* servers = nullptr;

// The demo folder: a 64 KiB file system where it can be mounted (a map transfer fills it),
// a plain folder otherwise.
std::string make_demo_folder(const char* base) {
    std::string dir = std::string(base) + "/demos";
    mkdir(dir.c_str(), 0755);
    if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=65536") != 0)
        fprintf(stderr, "connection_fuzz: no small file system for the demos (%s); a plain folder\n",
                strerror(errno));
    return dir;
}

void empty_folder(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (const dirent* e = readdir(d))
        if (e->d_name[0] != '.')
            unlink((dir + "/" + e->d_name).c_str());
    closedir(d);
}

bool pump() { return network_update(); }

// Steps the client until the connect has an answer (connected, or over), at most 3 s.
void await_connect() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (network_connecting() && !network_connected() && std::chrono::steady_clock::now() < until) {
        network_update();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void connect_to(TestServer* s) {
    char address[64];
    test_server_address(s, address, sizeof(address));
    if (network_connect_begin(address))
        await_connect();
}

// Sends a marker challenge and waits for its echo: what the server sent before it has been
// dispatched by then.
void sync(TestServer* s) {
    static uint8_t counter = 0;
    const uint8_t  marker[3] = {PACKET_HANDSHAKE_CHALLENGE, 0xA5, ++counter};
    if (!network_connected() || !test_server_has_client(s))
        return;  // no echo would come
    test_server_send(s, marker, sizeof(marker));
    std::vector<uint8_t> reply;
    const auto           until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (network_connected() && std::chrono::steady_clock::now() < until &&
           test_server_next_packet(s, &reply, 0.5, pump))
        if (reply.size() == 3 && reply[0] == PACKET_HANDSHAKE_REPLY && reply[1] == 0xA5 && reply[2] == counter)
            break;
}

void check_invariants() {
    fuzz_check_game_texts();
    fuzz_check(memchr(centre_message.text, 0, sizeof(centre_message.text)) != nullptr);
    for (int i = 0; i < TRAFFIC_SAMPLES; i++)
        fuzz_check(network_traffic()[i].bytes_in >= 0 && network_traffic()[i].bytes_out >= 0);
    fuzz_check(!network_joined() || network_connected());
}

void set_up() {
    log_set_threshold(LOG_FATAL);
    const std::string base = fuzz_scratch_make("/tmp/tolvane_connection_fuzz_XXXXXX");
    servers = new Servers;
    servers->demos = make_demo_folder(base.c_str());
    fuzz_sound_start(base.c_str());
    clock_set_source(fuzz_clock);
    map_init();
    channel_create(floating_check_queue, 16);
    particle_init();
    grenade_init();
    const NetworkHooks net = {nullptr, nullptr, handlers_local_player, [] { session_reset(SESSION_CONNECTION); }};
    if (!network_init(&net))
        abort();
    static const HandlerHooks handlers = {hud_keys_team_menu_open};
    handlers_register(&handlers);
    static const MapTransferHooks transfer = {nullptr, nullptr, session_map_started, handlers_state_data};
    map_transfer_init(&transfer);
    const std::vector<uint32_t> accepted[4] = {
        {PROTOCOL_VERSION_A, PROTOCOL_VERSION_B}, {PROTOCOL_VERSION_A}, {PROTOCOL_VERSION_B}, {}};
    for (int i = 0; i < 4; i++) {
        servers->server[i] = test_server_start(accepted[i], i == 3 ? 1 : 3);  // "Banned", "Wrong protocol"
        if (!servers->server[i])
            abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (set_up(), true);
    (void)ready;
    FuzzReader in{data, size};
    const uint8_t setup = in.u8();
    TestServer*   server = servers->server[setup & 3];
    session_reset(SESSION_PROCESS);
    test_server_clear(server);
    network_record_demos((setup & 4) ? servers->demos.c_str() : nullptr, "fuzz: a server/name");
    connect_to(server);
    check_invariants();

    for (int records = 0; !in.done() && records < 64; records++) {
        switch (in.u8() % 11) {
        case 0: {
            size_t               n = in.u16() % 2048;
            std::vector<uint8_t> packet;
            for (size_t i = 0; i < n && !in.done(); i++)
                packet.push_back(in.u8());
            if (!packet.empty() && network_connected())
                test_server_send(server, packet.data(), (int)packet.size());
            break;
        }
        case 1: sync(server); break;
        case 2:
            for (int i = in.u8() % 8; i >= 0; i--) {
                network_update();
                std::this_thread::sleep_for(std::chrono::microseconds(250));
            }
            break;
        case 3:
            clock_now_s += in.u8() / 16.0;
            network_update();
            break;
        case 4: {
            LocalPlayerUpload p{};
            p.player_id = in.u8();
            p.team = in.u8() % 4;
            p.alive = in.u8() & 1;
            p.input_keys = in.u8();
            p.buttons = in.u8();
            p.tool = in.u8();
            p.position = {in.f32(), in.f32(), in.f32()};
            p.facing = {in.f32(), in.f32(), in.f32()};
            p.block_color = {in.u8(), in.u8(), in.u8()};
            clock_now_s += in.u8() / 64.0;
            if (network_connected())
                network_set_joined(true);
            network_upload(&p, (float)clock_now_s);
            network_update();
            break;
        }
        case 5:
            test_server_disconnect(server, in.u8());
            for (int i = 0; i < 50 && network_connected(); i++) {
                network_update();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            break;
        case 6: network_disconnect(); break;
        case 7: connect_to(server); break;
        case 8: {
            size_t      n = 0;
            const char* t = in.text(&n);
            const std::string text(t, n);  // a copy ending where the input's text does
            char        host[NETWORK_HOST_SIZE];
            uint16_t    port = 0;
            if (network_parse_address(text.c_str(), host, &port))
                fuzz_check(memchr(host, 0, sizeof(host)) != nullptr);
            break;
        }
        case 9: {
            size_t n = 0;
            const char* t = in.text(&n);
            network_set_custom_reason(std::string(t, n).c_str());
            break;
        }
        case 10: network_wait(in.u8() / 100000.0); break;
        }
        check_invariants();
    }
    network_disconnect();
    network_record_demos(nullptr, nullptr);
    empty_folder(servers->demos);
    return 0;
}
