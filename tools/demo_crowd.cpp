// demo_crowd: a busy game to record, and the size of what was recorded.
//
//   demo_crowd --bots N --seconds S [--port P]   the practice server on 127.0.0.1:P with
//                                                N scripted players for S seconds
//   demo_crowd --measure FILE.demo               prints the file's length, its bytes
//                                                beyond the map and what they hold
//
// Each scripted player is a bare ENet client that joins a team (taking the map as cached),
// then, ten times a second, reports a position on a circle around the first spawn point
// (both teams meet there), turns, and changes its keys three times a second; every two
// seconds it takes the gun and fires (sometimes hitting an enemy, so players die and
// respawn), then takes the spade and digs or builds a block; now and then it chats. A client recording the game joins meanwhile (bench/demo_size.sh drives one).
// Loopback only. Not a test: it measures nothing by itself.
#include "practice.h"

#include "base/coords.h"
#include "base/log.h"
#include "net/demo.h"
#include "net/packets.h"
#include "net/wire.h"

#include <enet/enet.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

struct Bot {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    bool      connected = false;
    bool      joined = false;  // the state data came and the player info went out
    uint8_t   id = 255;
    uint8_t   team = TEAM_1;
    Vec3f     centre = {};  // map coordinates, of the circle walked
    bool      has_centre = false;
    bool      dug = false;  // the next block action builds back what was dug
};

// Where every scripted player walks: around the first spawn seen, so that the two teams
// are within a gun's range of each other.
Vec3f arena = {};
bool  has_arena = false;

void send(Bot* b, const uint8_t* packet, int length) {
    if (length <= 0 || !b->connected)
        return;
    ENetPacket* p = enet_packet_create(packet, (size_t)length, ENET_PACKET_FLAG_RELIABLE);
    if (enet_peer_send(b->peer, 0, p) < 0)
        enet_packet_destroy(p);
}

// Joining as a real client does: the map taken as cached, then the player info.
void on_packet(Bot* b, int index, const uint8_t* data, size_t size) {
    uint8_t buf[PACKET_MAX_WRITE];
    if (data[0] == PACKET_MAP_START) {
        const PacketMapCached cached = {1};
        send(b, buf, write_PacketMapCached(&cached, buf, sizeof(buf)));
    } else if (data[0] == PACKET_STATE_DATA && !b->joined) {
        PacketStateData state;
        if (!read_PacketStateData(data + 1, (int)size - 1, &state))
            return;
        b->id = state.local_player_id;
        b->joined = true;
        PacketPlayerInfo info = {};
        info.player_id = b->id;
        info.team = b->team;
        info.weapon = WEAPON_RIFLE;
        info.tool = TOOL_SPADE;
        info.color = {(uint8_t)(40 * index), 120, 200};
        snprintf(info.name, sizeof(info.name), "Bot%02i", index);
        send(b, buf, write_PacketPlayerInfo(&info, buf, sizeof(buf)));
    } else if (data[0] == PACKET_PLAYER_SPAWN) {
        PacketPlayerSpawn s;
        if (read_PacketPlayerSpawn(data + 1, (int)size - 1, &s) && s.player_id == b->id && !b->has_centre) {
            if (!has_arena)
                arena = coords_position_to_map(s.position.x, s.position.y, s.position.z);
            has_arena = true;
            b->centre = arena;
            b->has_centre = true;
        }
    }
}

// One tenth of a second of a bot's play, tick counting from 0.
void act(Bot* b, int index, long tick, std::mt19937* random) {
    if (!b->has_centre)
        return;
    uint8_t     buf[PACKET_CHAT_SIZE + 8];
    const float angle = 0.4f * (float)tick / 10.0f + (float)index;
    const float radius = 4.0f + 2.0f * (float)(index % 4);
    const float x = b->centre.x + radius * std::cos(angle), y = b->centre.y + radius * std::sin(angle);
    const int   ground = practice_map_surface((int)x, (int)y);
    const float z = ground < MAP_SIZE_Z - 2 ? (float)ground - 2.4f : b->centre.z;
    const PacketPosition position = {coords_position_from_map(x, y, z)};
    send(b, buf, write_PacketPosition(&position, buf, sizeof(buf)));
    if (tick % 3 == 0) {
        const float           look = angle + 1.57f + 0.5f * std::sin((float)tick);
        const PacketOrientation o = {coords_direction_from_map(std::cos(look), std::sin(look), 0.1f)};
        send(b, buf, write_PacketOrientation(&o, buf, sizeof(buf)));
        const PacketInputKeys keys = {b->id, (uint8_t)((tick / 3) % 2 ? INPUT_FORWARD : INPUT_FORWARD | INPUT_SPRINT)};
        send(b, buf, write_PacketInputKeys(&keys, buf, sizeof(buf)));
    }
    if ((tick + index) % 20 == 0) {
        const PacketToolChange gun = {b->id, TOOL_GUN};
        send(b, buf, write_PacketToolChange(&gun, buf, sizeof(buf)));
        const PacketWeaponButtons press = {b->id, BUTTON_PRIMARY};
        send(b, buf, write_PacketWeaponButtons(&press, buf, sizeof(buf)));
        if ((*random)() % 4 == 0) {
            const PracticePlayerView none = {};
            PracticePlayerView       victim = none;
            const uint8_t            target = (uint8_t)((*random)() % PRACTICE_PLAYERS_MAX);
            if (practice_player(target, &victim) && victim.joined && victim.alive && victim.team != b->team) {
                const PacketHit hit = {target, (*random)() % 2 ? HIT_HEAD : HIT_TORSO};
                send(b, buf, write_PacketHit(&hit, buf, sizeof(buf)));
            }
        }
        const PacketWeaponButtons release = {b->id, 0};
        send(b, buf, write_PacketWeaponButtons(&release, buf, sizeof(buf)));
    }
    if ((tick + index) % 20 == 10) {
        const PacketToolChange spade = {b->id, TOOL_SPADE};  // a dug block is gained with it
        send(b, buf, write_PacketToolChange(&spade, buf, sizeof(buf)));
        const int         bx = (int)b->centre.x + 2 + index, by = (int)b->centre.y + index % 3;
        const int         top = practice_map_surface(bx, by);
        PacketBlockAction a = {b->id, b->dug ? BlockAction::BUILD : BlockAction::DESTROY, bx, by, top};
        if (b->dug)
            a.z = top - 1;  // on the ground left after the dig
        if (top > 0 && top < MAP_SIZE_Z - 3) {
            send(b, buf, write_PacketBlockAction(&a, buf, sizeof(buf)));
            b->dug = !b->dug;
        }
    }
    if ((tick + 37 * index) % 300 == 0) {
        PacketChat c = {};
        c.player_id = b->id;
        c.type = ChatType::ALL;
        snprintf(c.text, sizeof(c.text), "bot %i still here after %li s", index, tick / 10);
        send(b, buf, write_PacketChat(&c, buf, sizeof(buf)));
    }
}

int run_crowd(int bots, int seconds, uint16_t port) {
    PracticeConfig config;
    config.port = port;
    config.respawn_seconds = 3.0f;
    if (!practice_start(&config))
        return 1;
    std::atomic<bool> stop{false};
    std::thread       server([&] {
        while (!stop.load())
            practice_step(5);
    });
    std::vector<Bot> crowd((size_t)bots);
    ENetAddress      address;
    enet_address_set_host(&address, "127.0.0.1");
    address.port = practice_port();
    for (int i = 0; i < bots; i++) {
        Bot& b = crowd[(size_t)i];
        b.team = i % 2 ? TEAM_2 : TEAM_1;
        b.host = enet_host_create(nullptr, 1, 1, 0, 0);
        if (!b.host)
            return 1;
        enet_host_compress_with_range_coder(b.host);
        b.peer = enet_host_connect(b.host, &address, 1, 3);
    }
    printf("practice server on 127.0.0.1:%u with %i scripted players for %i s\n", practice_port(), bots, seconds);
    fflush(stdout);
    std::mt19937     random(7);
    const auto       start = Clock::now();
    long             tick = 0;
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
        for (int i = 0; i < bots; i++) {
            Bot&      b = crowd[(size_t)i];
            ENetEvent e;
            while (enet_host_service(b.host, &e, 0) > 0) {
                if (e.type == ENET_EVENT_TYPE_CONNECT)
                    b.connected = true;
                if (e.type == ENET_EVENT_TYPE_DISCONNECT)
                    b.connected = false;
                if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                    if (e.packet->dataLength > 0)
                        on_packet(&b, i, e.packet->data, e.packet->dataLength);
                    enet_packet_destroy(e.packet);
                }
            }
        }
        if (Clock::now() - start >= std::chrono::milliseconds(100 * tick)) {
            for (int i = 0; i < bots; i++) {
                act(&crowd[(size_t)i], i, tick, &random);
                enet_host_flush(crowd[(size_t)i].host);
            }
            tick++;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (Bot& b : crowd) {
        if (b.connected)
            enet_peer_disconnect_now(b.peer, 0);
        enet_host_destroy(b.host);
    }
    stop = true;
    server.join();
    practice_stop();
    return 0;
}

int measure(const char* path) {
    DemoReader reader;
    char       error[128] = {};
    if (!demo_open(&reader, path, error, sizeof(error))) {
        fprintf(stderr, "%s: %s\n", path, error);
        return 1;
    }
    uint64_t   map_bytes = 0, records = 0, updates = 0, kills = 0, blocks = 0, chats = 0;
    DemoPacket p;
    while (demo_next(&reader, &p) == DEMO_OK) {
        records++;
        updates += p.data[0] == PACKET_PLAYER_STATES;
        kills += p.data[0] == PACKET_KILL;
        blocks += p.data[0] == PACKET_BLOCK_ACTION;
        chats += p.data[0] == PACKET_CHAT;
        if (p.data[0] == PACKET_MAP_START || p.data[0] == PACKET_MAP_CHUNK)
            map_bytes += 8 + p.length;  // the record's time and length too
    }
    const double   minutes = reader.duration_ms / 60000.0;
    const uint64_t beyond = reader.size - map_bytes;
    printf("%s: %.1f s, %ju records, %zu bytes, map %ju, beyond the map %ju", path, reader.duration_ms / 1000.0,
           (uintmax_t)records, reader.size, (uintmax_t)map_bytes, (uintmax_t)beyond);
    if (minutes > 0.0)
        printf(" = %.0f bytes a minute, %.2f MB for 10 minutes", beyond / minutes, beyond / minutes * 10.0 / 1e6);
    printf("%s\n", reader.stop == DEMO_CUT ? " (the file is cut)" : "");
    printf("  %ju world updates, %ju kills, %ju block actions, %ju chat lines\n", (uintmax_t)updates,
           (uintmax_t)kills, (uintmax_t)blocks, (uintmax_t)chats);
    demo_close(&reader);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    log_set_threshold(LOG_WARN);
    if (argc == 3 && !strcmp(argv[1], "--measure"))
        return measure(argv[2]);
    int  bots = 15, seconds = 120;
    long port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--bots"))
            bots = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--seconds"))
            seconds = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--port"))
            port = atol(argv[i + 1]);
        else
            bots = -1;
    }
    if ((argc - 1) % 2 || bots < 1 || bots >= PRACTICE_PLAYERS_MAX || seconds < 1 || port < 0 || port > 65535) {
        fprintf(stderr, "usage: %s --bots N --seconds S [--port P] | --measure FILE.demo\n", argv[0]);
        return 2;
    }
    return run_crowd(bots, seconds, (uint16_t)port);  // the server initialises ENet
}
