// Every packet against its bytes as the layout tables lay them out, written here by hand:
// the writer turns a record of distinctive values (no two fields alike, floats of distinct
// byte patterns, ids that differ) into exactly those bytes, and the reader turns the bytes
// into exactly that record. A mistake made alike in the writer and the reader passes every
// round trip; it cannot pass these rows. Floats are given as their little-endian IEEE-754
// bytes with the value beside them; positions and directions of "game" records are in game
// coordinates in the record and in map coordinates on the wire.
#include "net/packets.h"

#include "test_payload.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

std::string hex(const void* data, size_t n) {
    std::string out;
    char        b[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof(b), "%02X ", ((const uint8_t*)data)[i]);
        out += b;
    }
    return out;
}

// A record with every byte zero, padding and text tails included, so that two records
// with the same fields compare equal byte for byte.
template <typename T> std::unique_ptr<T> zeroed() {
    auto t = std::make_unique<T>();
    memset((void*)t.get(), 0, sizeof(T));
    return t;
}

template <typename T> std::shared_ptr<const T> record(const std::function<void(T&)>& fill) {
    std::shared_ptr<T> t = zeroed<T>();
    fill(*t);
    return t;
}

enum Direction { BOTH, READ_ONLY };

struct ByteRow {
    std::string name;
    Bytes       bytes;  // the whole packet, id first
    Direction   direction;
    // Writes the row's record; returns the length (0: refused).
    std::function<int(uint8_t* out, int capacity)> write;
    // Reads a payload into a zeroed record: accepted, and "" when the record is the row's.
    std::function<bool(const uint8_t* payload, int length, std::string* differs)> read;
    // Reads a payload into a record of a fixed pattern: accepted, and whether it changed.
    std::function<bool(const uint8_t* payload, int length, bool* changed)> read_only;
    std::vector<int> refused;  // lengths (id included) of the row's prefixes the reader refuses
};

// Two records are the same when their bytes are; a view record (map chunk, handshake) is
// the same when it points at the payload itself with the payload's length.
template <typename T> bool same(const T& a, const T& b, const uint8_t*, int) {
    return memcmp((const void*)&a, (const void*)&b, sizeof(T)) == 0;
}
template <typename V> bool same_view(const V& read, const V&, const uint8_t* payload, int length) {
    return read.data == payload && read.length == length;
}

template <typename T>
ByteRow row(std::string name, Bytes bytes, std::shared_ptr<const T> expected, bool (*reader)(const uint8_t*, int, T*),
            int (*writer)(const T*, uint8_t*, int), std::vector<int> refused = {}, Direction direction = BOTH,
            bool (*compare)(const T&, const T&, const uint8_t*, int) = same<T>) {
    ByteRow r;
    r.name = std::move(name);
    r.bytes = std::move(bytes);
    r.direction = direction;
    r.refused = std::move(refused);
    r.write = [expected, writer](uint8_t* out, int capacity) { return writer(expected.get(), out, capacity); };
    r.read = [expected, reader, compare](const uint8_t* payload, int length, std::string* differs) {
        std::unique_ptr<T> out = zeroed<T>();
        if (!reader(payload, length, out.get()))
            return false;
        *differs = compare(*out, *expected, payload, length)
                       ? ""
                       : "read:     " + hex(out.get(), sizeof(T)) + "\nexpected: " + hex(expected.get(), sizeof(T));
        return true;
    };
    r.read_only = [reader](const uint8_t* payload, int length, bool* changed) {
        return test_read_changes(reader, payload, length, changed);
    };
    return r;
}

// Lengths 1 .. n - 1: every prefix of a fixed-size packet shorter than the packet.
std::vector<int> below(int n) {
    std::vector<int> v;
    for (int i = 1; i < n; i++)
        v.push_back(i);
    return v;
}

// The payload of the handshake rows and the map chunk: any bytes, zeros among them.
const uint8_t CHALLENGE[] = {0x5A, 0x00, 0xC3, 0x7E, 0x00, 0x01};
const uint8_t CHUNK[] = {0x78, 0x9C, 0x63, 0x64, 0x00, 0xFF};

// The two player entries of the world update, in map coordinates on the wire.
#define STATE_ENTRY_0                                    \
    0x00, 0xA0, 0x16, 0x43,     /* x 150.625 */          \
        0x00, 0x18, 0xD2, 0x43, /* y 420.1875 */         \
        0x00, 0x00, 0x0E, 0x42, /* z 35.5 */             \
        0x00, 0x00, 0xA0, 0xBF, /* direction x -1.25 */  \
        0x00, 0x00, 0xB0, 0x3E, /* direction y 0.34375 */ \
        0x00, 0x00, 0x50, 0x3F  /* direction z 0.8125 */
#define STATE_ENTRY_1                                      \
    0x00, 0xF0, 0xEF, 0x43,     /* x 479.875 */            \
        0x00, 0x00, 0x48, 0x41, /* y 12.5 */               \
        0x00, 0x00, 0x74, 0x42, /* z 61 */                 \
        0x00, 0x00, 0x10, 0x3F, /* direction x 0.5625 */   \
        0x00, 0x00, 0x90, 0xBE, /* direction y -0.28125 */ \
        0x00, 0x00, 0x20, 0x3E  /* direction z 0.15625 */

// The same two entries in game coordinates: position (x, 63 - z, y), direction (x, -z, y).
void fill_state_entries(PacketPlayerStates& p, uint8_t id_0, uint8_t id_1) {
    p.count = 2;
    p.entries[0].player_id = id_0;
    p.entries[0].position = {150.625f, 27.5f, 420.1875f};
    p.entries[0].facing = {-1.25f, -0.8125f, 0.34375f};
    p.entries[1].player_id = id_1;
    p.entries[1].position = {479.875f, 2.0f, 12.5f};
    p.entries[1].facing = {0.5625f, -0.15625f, -0.28125f};
}

// The territory-control block's sixteen entries: x, y, z (map coordinates) and the owner.
const TerritoryWire TERRITORIES[TERRITORIES_MAX] = {
    {{16.25f, 500.75f, 33.5f}, 0},   {{46.25f, 471.25f, 35.25f}, 1},  {{76.25f, 441.75f, 37.0f}, 2},
    {{106.25f, 412.25f, 38.75f}, 0}, {{136.25f, 382.75f, 40.5f}, 1},  {{166.25f, 353.25f, 42.25f}, 2},
    {{196.25f, 323.75f, 44.0f}, 0},  {{226.25f, 294.25f, 45.75f}, 1}, {{256.25f, 264.75f, 47.5f}, 2},
    {{286.25f, 235.25f, 49.25f}, 0}, {{316.25f, 205.75f, 51.0f}, 1},  {{346.25f, 176.25f, 52.75f}, 2},
    {{376.25f, 146.75f, 54.5f}, 0},  {{406.25f, 117.25f, 56.25f}, 1}, {{436.25f, 87.75f, 58.0f}, 2},
    {{466.25f, 58.25f, 59.75f}, 0},
};

std::vector<ByteRow> rows() {
    std::vector<ByteRow> r;

    // 0: x, y, z at 1, 5, 9. Map (300.8125, 200.3125, 40.75) is game (300.8125, 22.25, 200.3125).
    r.push_back(row<PacketPosition>(
        "Position",
        {0x00, 0x00, 0x68, 0x96, 0x43, 0x00, 0x50, 0x48, 0x43, 0x00, 0x00, 0x23, 0x42},
        record<PacketPosition>([](auto& p) { p.position = {300.8125f, 22.25f, 200.3125f}; }), read_PacketPosition,
        write_PacketPosition, below(13)));

    // 1: a direction at 1, 5, 9. Map (0.6875, -0.40625, 0.59375) is game (0.6875, -0.59375, -0.40625).
    r.push_back(row<PacketOrientation>(
        "Orientation",
        {0x01, 0x00, 0x00, 0x30, 0x3F, 0x00, 0x00, 0xD0, 0xBE, 0x00, 0x00, 0x18, 0x3F},
        record<PacketOrientation>([](auto& p) { p.facing = {0.6875f, -0.59375f, -0.40625f}; }),
        read_PacketOrientation, write_PacketOrientation, below(13)));

    // 2: entries of 24 bytes, entry i for player i (payload 48) ...
    r.push_back(row<PacketPlayerStates>(
        "PlayerStates24", {0x02, STATE_ENTRY_0, STATE_ENTRY_1},
        record<PacketPlayerStates>([](auto& p) { fill_state_entries(p, 0, 1); }), read_PacketPlayerStates,
        write_PacketPlayerStates, {2, 24, 48}));
    // ... or of 25 bytes, each after its player id (payload 50).
    r.push_back(row<PacketPlayerStates>(
        "PlayerStates25", {0x02, 0xC8, STATE_ENTRY_0, 0x07, STATE_ENTRY_1},
        record<PacketPlayerStates>([](auto& p) {
            p.with_ids = true;
            fill_state_entries(p, 0xC8, 0x07);
        }),
        read_PacketPlayerStates, write_PacketPlayerStates, {2, 27, 50}));

    // 3: player id, key bits (backward, left, jump, sprint).
    r.push_back(row<PacketInputKeys>("InputKeys", {0x03, 0x21, 0x96},
                                     record<PacketInputKeys>([](auto& p) { p = {0x21, 0x96}; }),
                                     read_PacketInputKeys, write_PacketInputKeys, below(3)));
    // 4: player id, button bits (secondary).
    r.push_back(row<PacketWeaponButtons>("WeaponButtons", {0x04, 0x22, 0x02},
                                         record<PacketWeaponButtons>([](auto& p) { p = {0x22, 0x02}; }),
                                         read_PacketWeaponButtons, write_PacketWeaponButtons, below(3)));

    // 5 (S): health, damage type, source x and y (map coordinates, unconverted).
    const auto health = record<PacketHealth>([](auto& p) {
        p.health = 0x4B;
        p.type = DamageType::FROM_PLAYER;
        p.source_x = 388.4375f;
        p.source_y = 101.5f;
    });
    r.push_back(row<PacketHealth>(
        "Health", {0x05, 0x4B, 0x01, 0x00, 0x38, 0xC2, 0x43, 0x00, 0x00, 0xCB, 0x42}, health, read_PacketHealth,
        write_PacketHealth, below(11)));
    // A server may send more: the bytes after offset 10 are not read.
    r.push_back(row<PacketHealth>(
        "HealthLonger", {0x05, 0x4B, 0x01, 0x00, 0x38, 0xC2, 0x43, 0x00, 0x00, 0xCB, 0x42, 0xEE, 0xEE, 0xEE},
        health, read_PacketHealth, write_PacketHealth, below(11), READ_ONLY));
    // 5 (C): the player hit, the body part (legs).
    r.push_back(row<PacketHit>("Hit", {0x05, 0x23, 0x03}, record<PacketHit>([](auto& p) { p = {0x23, HIT_LEGS}; }),
                               read_PacketHit, write_PacketHit, below(3)));

    // 6: thrower at 1, fuse at 2, position at 6, 10, 14, velocity at 18, 22, 26. Map position
    // (202.5, 45.5, 33.25) is game (202.5, 29.75, 45.5); the velocity converts like a
    // direction: map (0.71875, -0.28125, -1.25) is game (0.71875, 1.25, -0.28125).
    r.push_back(row<PacketGrenade>(
        "Grenade",
        {0x06, 0x24,                                     //
         0x00, 0x00, 0x18, 0x40,                         // fuse 2.375
         0x00, 0x80, 0x4A, 0x43, 0x00, 0x00, 0x36, 0x42, // x 202.5, y 45.5
         0x00, 0x00, 0x05, 0x42,                         // z 33.25
         0x00, 0x00, 0x38, 0x3F, 0x00, 0x00, 0x90, 0xBE, // velocity 0.71875, -0.28125
         0x00, 0x00, 0xA0, 0xBF},                        // -1.25
        record<PacketGrenade>([](auto& p) {
            p.player_id = 0x24;
            p.fuse = 2.375f;
            p.position = {202.5f, 29.75f, 45.5f};
            p.velocity = {0.71875f, 1.25f, -0.28125f};
        }),
        read_PacketGrenade, write_PacketGrenade, below(30)));

    // 7: player id, tool.
    r.push_back(row<PacketToolChange>("ToolChange", {0x07, 0x25, 0x03},
                                      record<PacketToolChange>([](auto& p) { p = {0x25, TOOL_GRENADE}; }),
                                      read_PacketToolChange, write_PacketToolChange, below(3)));
    // 8: player id, blue, green, red.
    r.push_back(row<PacketBlockColor>("BlockColor", {0x08, 0x26, 0xA3, 0x52, 0x11},
                                      record<PacketBlockColor>([](auto& p) { p = {0x26, {0x11, 0x52, 0xA3}}; }),
                                      read_PacketBlockColor, write_PacketBlockColor, below(5)));

    // 9: id, team, weapon, tool, score (u32), blue, green, red, name. The client's form ends
    // the name with a zero; the server's runs to the end of the packet.
    const auto info = record<PacketPlayerInfo>([](auto& p) {
        p.player_id = 0x27;
        p.team = TEAM_2;
        p.weapon = WEAPON_SHOTGUN;
        p.tool = TOOL_GRENADE;
        p.score = 0x0A0B0C0D;
        p.color = {0x31, 0x62, 0x93};
        strcpy(p.name, "Deuce");
    });
    r.push_back(row<PacketPlayerInfo>(
        "PlayerInfo",
        {0x09, 0x27, 0x01, 0x02, 0x03, 0x0D, 0x0C, 0x0B, 0x0A, 0x93, 0x62, 0x31, 'D', 'e', 'u', 'c', 'e', 0x00}, info,
        read_PacketPlayerInfo, write_PacketPlayerInfo, below(12)));
    r.push_back(row<PacketPlayerInfo>(
        "PlayerInfoFromServer",
        {0x09, 0x27, 0x01, 0x02, 0x03, 0x0D, 0x0C, 0x0B, 0x0A, 0x93, 0x62, 0x31, 'D', 'e', 'u', 'c', 'e'}, info,
        read_PacketPlayerInfo, write_PacketPlayerInfo, below(12), READ_ONLY));

    // 10: not read.
    r.push_back(row<PacketShortPlayerData>("ShortPlayerData", {0x0A},
                                           record<PacketShortPlayerData>([](auto&) {}),
                                           read_PacketShortPlayerData, write_PacketShortPlayerData));

    // 11: object id, team, x, y, z (map coordinates, unconverted).
    r.push_back(row<PacketObjectMove>(
        "ObjectMove",
        {0x0B, 0x03, 0x01, 0x00, 0x00, 0xCB, 0x42, 0x00, 0x80, 0x4A, 0x43, 0x00, 0x00, 0x36, 0x42},
        record<PacketObjectMove>([](auto& p) {
            p.object_id = OBJECT_TEAM_2_BASE;
            p.team = TEAM_2;
            p.position = {101.5f, 202.5f, 45.5f};
        }),
        read_PacketObjectMove, write_PacketObjectMove, below(15)));

    // 12: id, weapon, team, x, y, z, name to the end. Map (55.125, 479.875, 61) is game
    // (55.125, 2, 479.875).
    r.push_back(row<PacketPlayerSpawn>(
        "PlayerSpawn",
        {0x0C, 0x28, 0x01, 0x00, 0x00, 0x80, 0x5C, 0x42, 0x00, 0xF0, 0xEF, 0x43, 0x00, 0x00, 0x74, 0x42, 'R', 'o', 'o',
         'k'},
        record<PacketPlayerSpawn>([](auto& p) {
            p.player_id = 0x28;
            p.weapon = WEAPON_SMG;
            p.team = TEAM_1;
            p.position = {55.125f, 2.0f, 479.875f};
            strcpy(p.name, "Rook");
        }),
        read_PacketPlayerSpawn, write_PacketPlayerSpawn, below(16)));

    // 13: id, action, x, y, z (i32, map coordinates).
    r.push_back(row<PacketBlockAction>(
        "BlockAction",
        {0x0D, 0x29, 0x02, 0x2C, 0x01, 0x00, 0x00, 0xF3, 0x01, 0x00, 0x00, 0x3E, 0x00, 0x00, 0x00},
        record<PacketBlockAction>([](auto& p) {
            p.player_id = 0x29;
            p.action = BlockAction::DIG;
            p.x = 300;
            p.y = 499;
            p.z = 62;
        }),
        read_PacketBlockAction, write_PacketBlockAction, below(15)));
    // 14: id, start x, y, z at 2, 6, 10, end x, y, z at 14, 18, 22.
    r.push_back(row<PacketBlockLine>(
        "BlockLine",
        {0x0E, 0x2A, 0x11, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00,  // 17, 258, 40
         0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00},               // -2, 511, 63
        record<PacketBlockLine>([](auto& p) {
            const int32_t start[3] = {17, 258, 40}, end[3] = {-2, 511, 63};
            p.player_id = 0x2A;
            memcpy(p.start, start, sizeof(start));
            memcpy(p.end, end, sizeof(end));
        }),
        read_PacketBlockLine, write_PacketBlockLine, below(26)));

    // 15: the local id, fog, team 1 and team 2 colours (blue, green, red each), the team
    // names in 10-byte fields at 11 and 21, the mode at 31, its block from 32.
    r.push_back(row<PacketStateData>(
        "StateDataCtf",
        {0x0F, 0x2B, 0xB1, 0xB2, 0xB3, 0xC1, 0xC2, 0xC3, 0xD1, 0xD2, 0xD3,  //
         'B', 'l', 'u', 'e', 0, 0, 0, 0, 0, 0,                               // team 1 name
         'G', 'r', 'e', 'e', 'n', 't', 'e', 'a', 'm', '0',                   // team 2 name, all ten
         0x00,                                                               // capture the intel
         0x03, 0x05, 0x07, 0x02,  // scores 3 and 5, limit 7, team 2's intel carried
         0x00, 0x38, 0xC2, 0x43, 0x00, 0x00, 0xCB, 0x42, 0x00, 0x00, 0x74, 0x42,  // team 1's intel (388.4375, 101.5, 61)
         0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                   // team 2's intel: its carrier
         0x00, 0x00, 0x8C, 0x41, 0x00, 0x68, 0x96, 0x43, 0x00, 0x00, 0x23, 0x42,  // team 1's base (17.5, 300.8125, 40.75)
         0x00, 0xF0, 0xEF, 0x43, 0x00, 0x50, 0x48, 0x43, 0x00, 0x80, 0x5C, 0x42}, // team 2's base (479.875, 200.3125, 55.125)
        record<PacketStateData>([](auto& p) {
            p.local_player_id = 0x2B;
            p.fog_color = {0xB3, 0xB2, 0xB1};
            p.team_1_color = {0xC3, 0xC2, 0xC1};
            p.team_2_color = {0xD3, 0xD2, 0xD1};
            strcpy(p.team_1_name, "Blue");
            strcpy(p.team_2_name, "Greenteam0");
            p.mode = GAMEMODE_CTF;
            p.ctf.team_1_score = 3;
            p.ctf.team_2_score = 5;
            p.ctf.capture_limit = 7;
            p.ctf.carried = INTEL_TEAM_2_HELD;
            const float intel[3] = {388.4375f, 101.5f, 61.0f}, base_1[3] = {17.5f, 300.8125f, 40.75f},
                        base_2[3] = {479.875f, 200.3125f, 55.125f};
            memcpy(p.ctf.team_1_intel.position, intel, sizeof(intel));
            p.ctf.team_2_intel.carrier_id = 0x2C;
            memcpy(p.ctf.team_1_base, base_1, sizeof(base_1));
            memcpy(p.ctf.team_2_base, base_2, sizeof(base_2));
        }),
        read_PacketStateData, write_PacketStateData, below(84)));
    // Territory control: the count at 32, then sixteen entries of x, y, z and the owner, all
    // of them copied whatever the count says.
    r.push_back(row<PacketStateData>(
        "StateDataTc",
        {0x0F, 0x2D, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,  //
         'A', 'l', 'p', 'h', 'a', 0, 0, 0, 0, 0,                             // team 1 name
         'B', 'r', 'a', 'v', 'o', 0, 0, 0, 0, 0,                             // team 2 name
         0x01,                                                               // territory control
         0x0B,                                                               // 11 territories
         0x00, 0x00, 0x82, 0x41, 0x00, 0x60, 0xFA, 0x43, 0x00, 0x00, 0x06, 0x42, 0x00,  // 16.25, 500.75, 33.5, team 0
         0x00, 0x00, 0x39, 0x42, 0x00, 0xA0, 0xEB, 0x43, 0x00, 0x00, 0x0D, 0x42, 0x01,  // 46.25, 471.25, 35.25, team 1
         0x00, 0x80, 0x98, 0x42, 0x00, 0xE0, 0xDC, 0x43, 0x00, 0x00, 0x14, 0x42, 0x02,  // 76.25, 441.75, 37, team 2
         0x00, 0x80, 0xD4, 0x42, 0x00, 0x20, 0xCE, 0x43, 0x00, 0x00, 0x1B, 0x42, 0x00,  // 106.25, 412.25, 38.75, team 0
         0x00, 0x40, 0x08, 0x43, 0x00, 0x60, 0xBF, 0x43, 0x00, 0x00, 0x22, 0x42, 0x01,  // 136.25, 382.75, 40.5, team 1
         0x00, 0x40, 0x26, 0x43, 0x00, 0xA0, 0xB0, 0x43, 0x00, 0x00, 0x29, 0x42, 0x02,  // 166.25, 353.25, 42.25, team 2
         0x00, 0x40, 0x44, 0x43, 0x00, 0xE0, 0xA1, 0x43, 0x00, 0x00, 0x30, 0x42, 0x00,  // 196.25, 323.75, 44, team 0
         0x00, 0x40, 0x62, 0x43, 0x00, 0x20, 0x93, 0x43, 0x00, 0x00, 0x37, 0x42, 0x01,  // 226.25, 294.25, 45.75, team 1
         0x00, 0x20, 0x80, 0x43, 0x00, 0x60, 0x84, 0x43, 0x00, 0x00, 0x3E, 0x42, 0x02,  // 256.25, 264.75, 47.5, team 2
         0x00, 0x20, 0x8F, 0x43, 0x00, 0x40, 0x6B, 0x43, 0x00, 0x00, 0x45, 0x42, 0x00,  // 286.25, 235.25, 49.25, team 0
         0x00, 0x20, 0x9E, 0x43, 0x00, 0xC0, 0x4D, 0x43, 0x00, 0x00, 0x4C, 0x42, 0x01,  // 316.25, 205.75, 51, team 1
         0x00, 0x20, 0xAD, 0x43, 0x00, 0x40, 0x30, 0x43, 0x00, 0x00, 0x53, 0x42, 0x02,  // 346.25, 176.25, 52.75, team 2
         0x00, 0x20, 0xBC, 0x43, 0x00, 0xC0, 0x12, 0x43, 0x00, 0x00, 0x5A, 0x42, 0x00,  // 376.25, 146.75, 54.5, team 0
         0x00, 0x20, 0xCB, 0x43, 0x00, 0x80, 0xEA, 0x42, 0x00, 0x00, 0x61, 0x42, 0x01,  // 406.25, 117.25, 56.25, team 1
         0x00, 0x20, 0xDA, 0x43, 0x00, 0x80, 0xAF, 0x42, 0x00, 0x00, 0x68, 0x42, 0x02,  // 436.25, 87.75, 58, team 2
         0x00, 0x20, 0xE9, 0x43, 0x00, 0x00, 0x69, 0x42, 0x00, 0x00, 0x6F, 0x42, 0x00}, // 466.25, 58.25, 59.75, team 0
        record<PacketStateData>([](auto& p) {
            p.local_player_id = 0x2D;
            p.fog_color = {0x03, 0x02, 0x01};
            p.team_1_color = {0x06, 0x05, 0x04};
            p.team_2_color = {0x09, 0x08, 0x07};
            strcpy(p.team_1_name, "Alpha");
            strcpy(p.team_2_name, "Bravo");
            p.mode = GAMEMODE_TC;
            p.tc.territory_count = 11;
            memcpy(p.tc.territories, TERRITORIES, sizeof(TERRITORIES));
        }),
        read_PacketStateData, write_PacketStateData, below(241)));

    // 16: victim, killer, kill type, respawn seconds.
    r.push_back(row<PacketKill>("Kill", {0x10, 0x2E, 0x2F, 0x03, 0x0C},
                                record<PacketKill>([](auto& p) { p = {0x2E, 0x2F, KillType::GRENADE, 12}; }),
                                read_PacketKill, write_PacketKill, below(5)));

    // 17: sender, type, text; the client's ends with a zero, the server's with the packet.
    r.push_back(row<PacketChat>("Chat", {0x11, 0x30, 0x01, 'g', 'g', ',', ' ', 't', 'e', 'a', 'm', 0x00},
                                record<PacketChat>([](auto& p) {
                                    p.player_id = 0x30;
                                    p.type = ChatType::TEAM;
                                    strcpy(p.text, "gg, team");
                                }),
                                read_PacketChat, write_PacketChat, below(3)));
    r.push_back(row<PacketChat>("ChatFromServer", {0x11, 0xFF, 0x02, 'b', 'y', 'e'},
                                record<PacketChat>([](auto& p) {
                                    p.player_id = CHAT_SENDER_SERVER;
                                    p.type = ChatType::SYSTEM;
                                    strcpy(p.text, "bye");
                                }),
                                read_PacketChat, write_PacketChat, below(3), READ_ONLY));

    // 18: the compressed size alone, or the size, the CRC-32 and the map's name.
    r.push_back(row<PacketMapStart>("MapStartShort", {0x12, 0xC4, 0xB3, 0xA2, 0x01},
                                    record<PacketMapStart>([](auto& p) { p.size = 0x01A2B3C4; }), read_PacketMapStart,
                                    write_PacketMapStart, below(5)));
    r.push_back(row<PacketMapStart>(
        "MapStartLong",
        {0x12, 0xC4, 0xB3, 0xA2, 0x01, 0xEF, 0xBE, 0xAD, 0xDE, 'h', 'a', 'l', 'l', 'w', 'a', 'y'},
        record<PacketMapStart>([](auto& p) {
            p.size = 0x01A2B3C4;
            p.has_crc = true;
            p.crc = 0xDEADBEEF;
            strcpy(p.name, "hallway");
        }),
        read_PacketMapStart, write_PacketMapStart, below(5)));

    // 19: the next piece of the compressed map, whatever its bytes.
    r.push_back(row<PacketMapChunk>("MapChunk", {0x13, 0x78, 0x9C, 0x63, 0x64, 0x00, 0xFF},
                                    record<PacketMapChunk>([](auto& p) { p = {CHUNK, (int)sizeof(CHUNK)}; }),
                                    read_PacketMapChunk, write_PacketMapChunk, {}, BOTH, same_view<PacketMapChunk>));

    // 20: player id.
    r.push_back(row<PacketPlayerLeft>("PlayerLeft", {0x14, 0x31},
                                      record<PacketPlayerLeft>([](auto& p) { p.player_id = 0x31; }),
                                      read_PacketPlayerLeft, write_PacketPlayerLeft, below(2)));
    // 21: territory, winning, new owner.
    r.push_back(row<PacketTerritoryCapture>("TerritoryCapture", {0x15, 0x06, 0x01, 0x00},
                                            record<PacketTerritoryCapture>([](auto& p) { p = {6, 1, TEAM_1}; }),
                                            read_PacketTerritoryCapture, write_PacketTerritoryCapture, below(4)));
    // 22: territory, capturing team, rate (i8), progress (f32 0.6640625).
    r.push_back(row<PacketCaptureProgress>(
        "CaptureProgress", {0x16, 0x04, 0x01, 0xFD, 0x00, 0x00, 0x2A, 0x3F},
        record<PacketCaptureProgress>([](auto& p) {
            p.territory = 4;
            p.team = TEAM_2;
            p.rate = -3;
            p.progress = 0.6640625f;
        }),
        read_PacketCaptureProgress, write_PacketCaptureProgress, below(8)));
    // 23: capturing player, winning.
    r.push_back(row<PacketIntelCapture>("IntelCapture", {0x17, 0x32, 0x01},
                                        record<PacketIntelCapture>([](auto& p) { p = {0x32, 1}; }),
                                        read_PacketIntelCapture, write_PacketIntelCapture, below(3)));
    // 24: player id.
    r.push_back(row<PacketIntelPickup>("IntelPickup", {0x18, 0x33},
                                       record<PacketIntelPickup>([](auto& p) { p.player_id = 0x33; }),
                                       read_PacketIntelPickup, write_PacketIntelPickup, below(2)));
    // 25: player id, x, y, z where the intel lies (map coordinates, unconverted).
    r.push_back(row<PacketIntelDrop>(
        "IntelDrop", {0x19, 0x34, 0x00, 0x80, 0x4A, 0x43, 0x00, 0x00, 0x36, 0x42, 0x00, 0x00, 0x74, 0x42},
        record<PacketIntelDrop>([](auto& p) {
            p.player_id = 0x34;
            p.position = {202.5f, 45.5f, 61.0f};
        }),
        read_PacketIntelDrop, write_PacketIntelDrop, below(14)));
    // 26: the payload is not read.
    r.push_back(row<PacketRestock>("Restock", {0x1A}, record<PacketRestock>([](auto&) {}), read_PacketRestock,
                                   write_PacketRestock));
    // 27: a byte not read, then blue, green, red.
    const auto fog = record<PacketFogColor>([](auto& p) { p.color = {0x71, 0x82, 0x93}; });
    r.push_back(row<PacketFogColor>("FogColor", {0x1B, 0x00, 0x93, 0x82, 0x71}, fog, read_PacketFogColor,
                                    write_PacketFogColor, below(5)));
    r.push_back(row<PacketFogColor>("FogColorUnreadByte", {0x1B, 0xEE, 0x93, 0x82, 0x71}, fog, read_PacketFogColor,
                                    write_PacketFogColor, below(5), READ_ONLY));
    // 28: player id, clip, reserve.
    r.push_back(row<PacketReload>("Reload", {0x1C, 0x35, 0x04, 0x2A},
                                  record<PacketReload>([](auto& p) { p = {0x35, 4, 42}; }), read_PacketReload,
                                  write_PacketReload, below(4)));
    // 29: the local id, the new team.
    r.push_back(row<PacketTeamChange>("TeamChange", {0x1D, 0x36, 0xFF},
                                      record<PacketTeamChange>([](auto& p) { p = {0x36, TEAM_SPECTATOR}; }),
                                      read_PacketTeamChange, write_PacketTeamChange, below(3)));
    // 30: player id, weapon.
    r.push_back(row<PacketChangeWeapon>("ChangeWeapon", {0x1E, 0x37, 0x01},
                                        record<PacketChangeWeapon>([](auto& p) { p = {0x37, WEAPON_SMG}; }),
                                        read_PacketChangeWeapon, write_PacketChangeWeapon, below(3)));

    // 31 (S) and 32 (C): the same opaque bytes out as came in.
    r.push_back(row<PacketHandshakeChallenge>(
        "HandshakeChallenge", {0x1F, 0x5A, 0x00, 0xC3, 0x7E, 0x00, 0x01},
        record<PacketHandshakeChallenge>([](auto& p) { p = {CHALLENGE, (int)sizeof(CHALLENGE)}; }),
        read_PacketHandshakeChallenge, write_PacketHandshakeChallenge, {}, BOTH,
        same_view<PacketHandshakeChallenge>));
    r.push_back(row<PacketHandshakeReply>(
        "HandshakeReply", {0x20, 0x5A, 0x00, 0xC3, 0x7E, 0x00, 0x01},
        record<PacketHandshakeReply>([](auto& p) { p = {CHALLENGE, (int)sizeof(CHALLENGE)}; }),
        read_PacketHandshakeReply, write_PacketHandshakeReply, {}, BOTH, same_view<PacketHandshakeReply>));
    // 31 (C): 1 when the announced map came from the cache.
    r.push_back(row<PacketMapCached>("MapCached", {0x1F, 0x01},
                                     record<PacketMapCached>([](auto& p) { p.cached = 1; }), read_PacketMapCached,
                                     write_PacketMapCached, below(2)));
    // 33: the payload is not read.
    r.push_back(row<PacketVersionQuery>("VersionQuery", {0x21}, record<PacketVersionQuery>([](auto&) {}),
                                        read_PacketVersionQuery, write_PacketVersionQuery));
    // 34: client identifier, major, minor, revision, the system text without a zero.
    r.push_back(row<PacketVersionInfo>(
        "VersionInfo",
        {0x22, 0x54, 0x03, 0x08, 0x0B, 'T', 'o', 'l', 'v', 'a', 'n', 'e', ' ', '(', 'L', 'i', 'n', 'u', 'x', ')', ' ',
         '2', '1', 'D', 'e', 'c', '2', '6'},
        record<PacketVersionInfo>([](auto& p) {
            p.client_id = CLIENT_IDENTIFIER;
            p.major = 3;
            p.minor = 8;
            p.revision = 11;
            strcpy(p.system, "Tolvane (Linux) 21Dec26");
        }),
        read_PacketVersionInfo, write_PacketVersionInfo, below(5)));

    // 60: the count, then (id, version) pairs; the count promises the pairs.
    r.push_back(row<PacketExtensionInfo>(
        "ExtensionInfo", {0x3C, 0x03, 0x05, 0x02, 0xC3, 0x07, 0x11, 0x09},
        record<PacketExtensionInfo>([](auto& p) {
            p.count = 3;
            p.entries[0] = {0x05, 2};
            p.entries[1] = {0xC3, 7};
            p.entries[2] = {0x11, 9};
        }),
        read_PacketExtensionInfo, write_PacketExtensionInfo, below(8)));
    // The client's own: four extensions of version 1, ten bytes in all.
    r.push_back(row<PacketExtensionInfo>(
        "ExtensionInfoLocal", {0x3C, 0x04, 0x00, 0x01, 0xC0, 0x01, 0xC1, 0x01, 0xC2, 0x01},
        record<PacketExtensionInfo>([](auto& p) { packet_extension_info_local(&p); }), read_PacketExtensionInfo,
        write_PacketExtensionInfo, below(10)));

    // 64: sub-id 0, player id, health, blocks, grenades, clip, reserve, score (u32).
    r.push_back(row<PacketPlayerProperties>(
        "PlayerProperties", {0x40, 0x00, 0x38, 0x5A, 0x28, 0x02, 0x08, 0x18, 0xEE, 0xFF, 0xC0, 0x00},
        record<PacketPlayerProperties>([](auto& p) {
            p.sub_id = PLAYER_PROPERTIES_SUB_ID;
            p.player_id = 0x38;
            p.health = 90;
            p.blocks = 40;
            p.grenades = 2;
            p.ammo = 8;
            p.ammo_reserve = 24;
            p.score = 0x00C0FFEE;
        }),
        read_PacketPlayerProperties, write_PacketPlayerProperties, below(12)));
    return r;
}

}  // namespace

TEST(PacketBytes, WritersMakeAndReadersTakeTheBytesOfTheLayouts) {
    std::vector<uint8_t> out(PACKET_MAX_WRITE);
    for (const ByteRow& r : rows()) {
        SCOPED_TRACE(r.name);
        if (r.direction == BOTH) {
            memset(out.data(), 0xCC, out.size());
            const int n = r.write(out.data(), (int)out.size());
            ASSERT_EQ((int)r.bytes.size(), n);
            EXPECT_EQ(r.bytes, Bytes(out.begin(), out.begin() + n)) << "written: " << hex(out.data(), (size_t)n);
            // Exactly the packet's room is enough, one byte less is refused.
            EXPECT_EQ(n, r.write(out.data(), n));
            EXPECT_EQ(0, r.write(out.data(), n - 1));
        }
        const ExactPayload payload(r.bytes.data() + 1, (int)r.bytes.size() - 1);
        std::string        differs;
        ASSERT_TRUE(r.read(payload.bytes.get(), payload.length, &differs));
        EXPECT_EQ("", differs);
        for (int total : r.refused) {
            const ExactPayload cut(r.bytes.data() + 1, total - 1);
            bool               changed = true;
            EXPECT_FALSE(r.read_only(cut.bytes.get(), cut.length, &changed)) << "length " << total;
            EXPECT_FALSE(changed) << "length " << total;
        }
    }
}

// Every packet id of the catalogue has a row, in both directions where both exist.
TEST(PacketBytes, EveryPacketOfTheCatalogueHasARow) {
    const uint8_t catalogue[] = {
        PACKET_POSITION,         PACKET_ORIENTATION,       PACKET_PLAYER_STATES,  PACKET_INPUT_KEYS,
        PACKET_WEAPON_BUTTONS,   PACKET_HEALTH,            PACKET_GRENADE,        PACKET_TOOL_CHANGE,
        PACKET_BLOCK_COLOR,      PACKET_PLAYER_INFO,       PACKET_SHORT_PLAYER_DATA, PACKET_OBJECT_MOVE,
        PACKET_PLAYER_SPAWN,     PACKET_BLOCK_ACTION,      PACKET_BLOCK_LINE,     PACKET_STATE_DATA,
        PACKET_KILL,             PACKET_CHAT,              PACKET_MAP_START,      PACKET_MAP_CHUNK,
        PACKET_PLAYER_LEFT,      PACKET_TERRITORY_CAPTURE, PACKET_CAPTURE_PROGRESS, PACKET_INTEL_CAPTURE,
        PACKET_INTEL_PICKUP,     PACKET_INTEL_DROP,        PACKET_RESTOCK,        PACKET_FOG_COLOR,
        PACKET_RELOAD,           PACKET_TEAM_CHANGE,       PACKET_CHANGE_WEAPON,  PACKET_HANDSHAKE_CHALLENGE,
        PACKET_HANDSHAKE_REPLY,  PACKET_VERSION_QUERY,     PACKET_VERSION_INFO,   PACKET_EXTENSION_INFO,
        PACKET_PLAYER_PROPERTIES,
    };
    const std::vector<ByteRow> all = rows();
    for (uint8_t id : catalogue) {
        int written = 0;
        for (const ByteRow& r : all)
            written += r.bytes[0] == id && r.direction == BOTH;
        EXPECT_GE(written, 1) << "packet " << (int)id;
    }
    // Ids 5 and 31 name two packets each: the health report and the hit, the challenge and
    // the cache answer.
    int fives = 0, thirty_ones = 0;
    for (const ByteRow& r : all) {
        fives += r.bytes[0] == 5 && r.direction == BOTH;
        thirty_ones += r.bytes[0] == 31 && r.direction == BOTH;
    }
    EXPECT_EQ(2, fives);
    EXPECT_EQ(2, thirty_ones);
}
