// Packet readers and writers: every packet survives a write-read-write round trip byte for
// byte, every payload shorter than its layout is refused without being read past its end,
// and the conversions and edge cases of the layouts hold.
#include "net/packets.h"

#include "test_payload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// One packet type's checks with the record type erased: the closures capture a record, a reader
// and a writer of a concrete type, so cases for unrelated packet structs fit in one vector and run
// through one loop.
struct RoundTripCase {
    const char* name;
    // Writes a packet and returns its length; reads it back and writes the result again.
    std::function<int(uint8_t* out, int capacity)>                          write;
    // A false result means either that the reader refused the payload or that the rewritten packet
    // has another length. The bytes themselves are left in again for the caller to compare.
    std::function<bool(const uint8_t* payload, int length, uint8_t* again)> read_and_rewrite;
    // Reads a payload into a fresh record and reports whether the record changed.
    std::function<bool(const uint8_t* payload, int length, bool* changed)> read_only;
    // Counts the packet id as well, so Position is 1 + 3 * 4 = 13, while the payload handed to a
    // reader is one byte shorter.
    int expected_length;
    int min_length;  // shortest packet (id included) that the reader accepts
};

// The record comes by value and is copied into the write closure, so callers may change or drop
// theirs afterwards. T is deduced from the record, the reader and the writer together, so a
// mismatched pair does not compile. A copied record still shares whatever its pointers refer to.
template <typename T>
RoundTripCase make_case(const char* name, T record, int expected_length, int min_length,
                        bool (*reader)(const uint8_t*, int, T*),
                        int (*writer)(const T*, uint8_t*, int)) {
    RoundTripCase c;
    c.name = name;
    c.expected_length = expected_length;
    c.min_length = min_length;
    c.write = [record, writer](uint8_t* out, int capacity) { return writer(&record, out, capacity); };
    c.read_and_rewrite = [reader, writer](const uint8_t* payload, int length, uint8_t* again) {
        auto out = std::make_unique<T>();
        // Fills the record with a pattern before reading. A field the reader forgot to set would
        // then be written out as 0xA5 bytes and show up in the byte comparison, where a zeroed
        // record could hide it.
        memset((void*)out.get(), 0xA5, sizeof(T));
        if (!reader(payload, length, out.get()))
            return false;
        // The payload leaves out the packet id and the writer puts it back, hence the one extra
        // byte.
        return writer(out.get(), again, PACKET_MAX_WRITE) == length + 1;
    };
    c.read_only = [reader](const uint8_t* payload, int length, bool* changed) {
        return test_read_changes(reader, payload, length, changed);
    };
    return c;
}

// Clears the record's whole storage, so fields a case does not set go out as zero and the text
// buffers start out empty.
template <typename T> T zeroed() {
    T t;
    memset((void*)&t, 0, sizeof(T));
    return t;
}

std::vector<RoundTripCase> all_cases() {
    // These arrays are static because the chunk and handshake records hold only a pointer and a
    // length. The cases are run after this function has returned, when a local array would be
    // gone.
    static const uint8_t challenge_bytes[] = {0, 1, 2, 0xFF, 0, 7};
    static const uint8_t chunk_bytes[] = {0x78, 0x9C, 1, 2, 3, 4, 5};

    std::vector<RoundTripCase> cases;
    cases.push_back(make_case("Position", PacketPosition{{10, 33, 20}}, 13, 13,
                              read_PacketPosition, write_PacketPosition));
    cases.push_back(make_case("Orientation", PacketOrientation{{0.5f, -0.25f, 0.75f}}, 13, 13,
                              read_PacketOrientation, write_PacketOrientation));
    {
        // One heap record serves both player state cases. make_case copies it, so the changes made
        // for the second case do not reach the first.
        auto p = std::make_unique<PacketPlayerStates>(zeroed<PacketPlayerStates>());
        p->with_ids = true;
        p->count = 3;
        for (int i = 0; i < 3; i++)
            p->entries[i] = {(uint8_t)(7 * i + 1), {1.0f + i, 2.0f, 3.0f}, {0, 1, 0}};
        // Three entries of 1 id byte and 24 bytes of floats make 75, which is not a multiple of
        // 24, so the reader can only take the form with ids. A min_length of 1 means there is no
        // shorter payload to refuse.
        cases.push_back(make_case("PlayerStates25", *p, 1 + 75, 1, read_PacketPlayerStates,
                                  write_PacketPlayerStates));
        // The form without ids lets an entry's index stand for the player, so the ids become 0, 1
        // and 2. Its 3 * 24 = 72 bytes are not a multiple of 25, which keeps the form unambiguous.
        p->with_ids = false;
        for (int i = 0; i < 3; i++)
            p->entries[i].player_id = (uint8_t)i;
        cases.push_back(make_case("PlayerStates24", *p, 1 + 72, 1, read_PacketPlayerStates,
                                  write_PacketPlayerStates));
    }
    cases.push_back(make_case("InputKeys", PacketInputKeys{4, 0x91}, 3, 3, read_PacketInputKeys,
                              write_PacketInputKeys));
    cases.push_back(make_case("WeaponButtons", PacketWeaponButtons{5, 3}, 3, 3,
                              read_PacketWeaponButtons, write_PacketWeaponButtons));
    cases.push_back(make_case("Health", PacketHealth{55, DamageType::FROM_PLAYER, 100.5f, 200.25f}, 11, 11,
                              read_PacketHealth, write_PacketHealth));
    cases.push_back(make_case("Hit", PacketHit{9, 4}, 3, 3, read_PacketHit, write_PacketHit));
    // The length is 1 id + 1 player + 4 for the single float + 12 for the position + 12 for the
    // velocity = 30.
    cases.push_back(make_case("Grenade",
                              PacketGrenade{3, 2.5f, {100, 40, 200}, {0.1f, 0.2f, -0.3f}}, 30,
                              30, read_PacketGrenade, write_PacketGrenade));
    cases.push_back(make_case("ToolChange", PacketToolChange{2, 3}, 3, 3, read_PacketToolChange,
                              write_PacketToolChange));
    cases.push_back(make_case("BlockColor", PacketBlockColor{2, {10, 20, 30}}, 5, 5,
                              read_PacketBlockColor, write_PacketBlockColor));
    {
        PacketPlayerInfo p = zeroed<PacketPlayerInfo>();
        p = {12, 1, 2, 2, 123456, {1, 2, 3}, {}};
        strcpy(p.name, "Deuce");
        // The fixed part is 12 bytes with the id. The five letters of the name and a closing zero
        // bring it to 18, and the reader also accepts an empty name.
        cases.push_back(make_case("PlayerInfo", p, 13 + 5, 12, read_PacketPlayerInfo,
                                  write_PacketPlayerInfo));
    }
    cases.push_back(make_case("ShortPlayerData", PacketShortPlayerData{}, 1, 1,
                              read_PacketShortPlayerData, write_PacketShortPlayerData));
    cases.push_back(make_case("ObjectMove", PacketObjectMove{2, 1, {256, 128, 60}}, 15, 15,
                              read_PacketObjectMove, write_PacketObjectMove));
    {
        // The name is exactly 16 characters and this packet carries no closing zero: 16 fixed
        // bytes + 16 = 32. Compare PlayerInfo, whose length includes one.
        PacketPlayerSpawn p = zeroed<PacketPlayerSpawn>();
        p = {7, 1, 0, {255.5f, 10, 300}, {}};
        strcpy(p.name, "sixteen_chars_16");
        cases.push_back(make_case("PlayerSpawn", p, 16 + 16, 16, read_PacketPlayerSpawn,
                                  write_PacketPlayerSpawn));
    }
    // A negative coordinate checks that the sign survives. The three coordinates take 4 bytes
    // each: 1 + 1 + 1 + 12 = 15.
    cases.push_back(make_case("BlockAction", PacketBlockAction{1, BlockAction::DIG, -5, 511, 63}, 15, 15,
                              read_PacketBlockAction, write_PacketBlockAction));
    cases.push_back(make_case("BlockLine", PacketBlockLine{1, {1, 2, 3}, {-4, 500, 62}}, 26, 26,
                              read_PacketBlockLine, write_PacketBlockLine));
    {
        PacketStateData p = zeroed<PacketStateData>();
        p.local_player_id = 3;
        p.fog_color = {128, 232, 255};
        p.team_1_color = {0, 0, 255};
        p.team_2_color = {0, 255, 0};
        strcpy(p.team_1_name, "Blue");
        strcpy(p.team_2_name, "Greenteam0");  // all 10 characters
        p.mode = GAMEMODE_CTF;
        // One intel is given by its carrier and the other by a position, so both uses of the intel
        // field pass through a single packet. The block takes 4 single bytes and four 12-byte
        // fields, so the packet is 1 + 31 common + 52 = 84.
        p.ctf.team_1_score = 2;
        p.ctf.capture_limit = 10;
        p.ctf.carried = 1;
        p.ctf.team_1_intel.carrier_id = 5;
        p.ctf.team_2_intel.position[0] = 400;
        p.ctf.team_1_base[2] = 60;
        cases.push_back(make_case("StateDataCtf", p, 84, 84, read_PacketStateData,
                                  write_PacketStateData));
        PacketStateData t = zeroed<PacketStateData>();
        t.mode = GAMEMODE_TC;
        // Each territory takes 13 bytes, three floats and a team, so the packet is 1 + 31 common +
        // 1 count + 16 * 13 = 241.
        t.tc.territory_count = 16;
        for (int i = 0; i < 16; i++)
            t.tc.territories[i] = {{(float)i * 30, (float)i * 20, 50}, (uint8_t)(i % 3)};
        cases.push_back(make_case("StateDataTc", t, 241, 241, read_PacketStateData,
                                  write_PacketStateData));
    }
    cases.push_back(make_case("Kill", PacketKill{1, 2, KillType::GRENADE, 5}, 5, 5, read_PacketKill,
                              write_PacketKill));
    {
        PacketChat p = zeroed<PacketChat>();
        p.player_id = 4;
        p.type = ChatType::TEAM;
        strcpy(p.text, "hello, team");
        // Three bytes come before the text, and the eleven characters are followed by a closing
        // zero: 3 + 11 + 1 = 15.
        cases.push_back(make_case("Chat", p, 4 + 11, 3, read_PacketChat, write_PacketChat));
    }
    {
        PacketMapStart p = zeroed<PacketMapStart>();
        p.size = 123456;
        cases.push_back(make_case("MapStartShort", p, 5, 5, read_PacketMapStart,
                                  write_PacketMapStart));
        // The long form adds a 4-byte CRC and the name without a closing zero: 1 + 4 + 4 + 7 = 16.
        // The minimum stays at 5 because a payload too short for the CRC is still valid as the
        // short form.
        p.has_crc = true;
        p.crc = 0x12345678;
        strcpy(p.name, "hallway");
        cases.push_back(make_case("MapStartLong", p, 9 + 7, 5, read_PacketMapStart,
                                  write_PacketMapStart));
    }
    cases.push_back(make_case("MapChunk", PacketMapChunk{chunk_bytes, (int)sizeof(chunk_bytes)},
                              1 + (int)sizeof(chunk_bytes), 1, read_PacketMapChunk,
                              write_PacketMapChunk));
    cases.push_back(make_case("PlayerLeft", PacketPlayerLeft{200}, 2, 2, read_PacketPlayerLeft,
                              write_PacketPlayerLeft));
    cases.push_back(make_case("TerritoryCapture", PacketTerritoryCapture{3, 1, 0}, 4, 4,
                              read_PacketTerritoryCapture, write_PacketTerritoryCapture));
    // The rate is negative to check its sign, and the progress lies inside 0 to 1 so that the
    // reader's clamp leaves it alone and the bytes can match.
    cases.push_back(make_case("CaptureProgress", PacketCaptureProgress{2, 1, -3, 0.5f}, 8, 8,
                              read_PacketCaptureProgress, write_PacketCaptureProgress));
    cases.push_back(make_case("IntelCapture", PacketIntelCapture{6, 1}, 3, 3,
                              read_PacketIntelCapture, write_PacketIntelCapture));
    cases.push_back(make_case("IntelPickup", PacketIntelPickup{6}, 2, 2, read_PacketIntelPickup,
                              write_PacketIntelPickup));
    cases.push_back(make_case("IntelDrop", PacketIntelDrop{6, {10, 20, 61}}, 14, 14,
                              read_PacketIntelDrop, write_PacketIntelDrop));
    cases.push_back(make_case("Restock", PacketRestock{}, 1, 1, read_PacketRestock,
                              write_PacketRestock));
    // Five bytes for three colour channels: the id, one byte that the reader ignores, then the
    // colour. The writer has to give that ignored byte the same value each time for the comparison
    // to hold.
    cases.push_back(make_case("FogColor", PacketFogColor{{200, 100, 50}}, 5, 5,
                              read_PacketFogColor, write_PacketFogColor));
    cases.push_back(make_case("Reload", PacketReload{1, 10, 50}, 4, 4, read_PacketReload,
                              write_PacketReload));
    cases.push_back(make_case("TeamChange", PacketTeamChange{1, 255}, 3, 3,
                              read_PacketTeamChange, write_PacketTeamChange));
    cases.push_back(make_case("ChangeWeapon", PacketChangeWeapon{1, 2}, 3, 3,
                              read_PacketChangeWeapon, write_PacketChangeWeapon));
    // The bytes include zeros at the start and in the middle, so the length has to come from the
    // packet size; treating the data as a string would cut it short.
    cases.push_back(make_case("HandshakeChallenge",
                              PacketHandshakeChallenge{challenge_bytes, (int)sizeof(challenge_bytes)},
                              7, 1, read_PacketHandshakeChallenge, write_PacketHandshakeChallenge));
    cases.push_back(make_case("HandshakeReply",
                              PacketHandshakeReply{challenge_bytes, (int)sizeof(challenge_bytes)},
                              7, 1, read_PacketHandshakeReply, write_PacketHandshakeReply));
    cases.push_back(make_case("MapCached", PacketMapCached{1}, 2, 2, read_PacketMapCached,
                              write_PacketMapCached));
    cases.push_back(make_case("VersionQuery", PacketVersionQuery{}, 1, 1, read_PacketVersionQuery,
                              write_PacketVersionQuery));
    {
        PacketVersionInfo v = zeroed<PacketVersionInfo>();
        // The system text depends on the build, so the expected length is worked out from it. The
        // text has no closing zero on the wire.
        packet_version_info_local(&v);
        cases.push_back(make_case("VersionInfo", v, 5 + (int)strlen(v.system), 5,
                                  read_PacketVersionInfo, write_PacketVersionInfo));
    }
    {
        PacketExtensionInfo e = zeroed<PacketExtensionInfo>();
        packet_extension_info_local(&e);
        // The length is 1 id + 1 count + 4 pairs of 2 bytes = 10, so changing the number of
        // extensions the client announces means changing this number too.
        cases.push_back(make_case("ExtensionInfo", e, 10, 2, read_PacketExtensionInfo,
                                  write_PacketExtensionInfo));
    }
    // Seven single bytes, the first being the sub id 0, and a 4-byte score follow the packet id: 1
    // + 7 + 4 = 12.
    cases.push_back(make_case("PlayerProperties", PacketPlayerProperties{0, 3, 90, 40, 2, 8, 24, 77},
                              12, 12, read_PacketPlayerProperties, write_PacketPlayerProperties));
    return cases;
}

}  // namespace

TEST(Packets, EveryPacketRoundTripsAndRefusesShortPayloads) {
    std::vector<uint8_t> buffer(PACKET_MAX_WRITE), again(PACKET_MAX_WRITE);
    for (const RoundTripCase& c : all_cases()) {
        SCOPED_TRACE(c.name);
        const int n = c.write(buffer.data(), (int)buffer.size());
        // Stops the test on a wrong length, because the steps below use n to cut the payload and
        // to compare the buffers.
        ASSERT_EQ(n, c.expected_length);
        // Re-encoding what was read gives the same bytes.
        const ExactPayload payload(buffer.data() + 1, n - 1);
        ASSERT_TRUE(c.read_and_rewrite(payload.bytes.get(), payload.length, again.data()));
        EXPECT_EQ(0, memcmp(buffer.data(), again.data(), (size_t)n));
        // Every shorter payload is refused and leaves the record alone.
        for (int len = 0; len < c.min_length - 1; len++) {
            // The loop counts payload bytes while min_length includes the id, so the longest
            // refused payload is min_length - 2. For Position, with a minimum of 13, the lengths 0
            // to 11 are tried.
            const ExactPayload cut(buffer.data() + 1, len);
            // Starts as true so that a check which never sets the flag fails instead of passing by
            // accident.
            bool changed = true;
            EXPECT_FALSE(c.read_only(cut.bytes.get(), len, &changed)) << "length " << len;
            EXPECT_FALSE(changed) << "length " << len;
        }
        // A buffer one byte too small is refused by the writer.
        EXPECT_EQ(0, c.write(buffer.data(), n - 1));
    }
}

// The offset counts from the packet id at byte 0. memcpy is used because the floats sit at
// unaligned offsets such as 1 and 5, and it takes the bytes in the host's own order.
static float wire_float(const uint8_t* packet, int offset) {
    float f;
    memcpy(&f, packet + offset, 4);
    return f;
}

TEST(Packets, PositionsAndDirectionsConvertBetweenGameAndMapCoordinates) {
    uint8_t b[64];
    // A game position (x, y, z) goes out as (x, z, 63 - y), so (10, 33, 20) becomes (10, 20, 30).
    // Reading applies the same swap and flip and must give the first values back.
    const PacketPosition p = {{10, 33, 20}};
    ASSERT_EQ(13, write_PacketPosition(&p, b, sizeof(b)));
    EXPECT_EQ(PACKET_POSITION, b[0]);
    EXPECT_EQ(10.0f, wire_float(b, 1));
    EXPECT_EQ(20.0f, wire_float(b, 5));
    EXPECT_EQ(30.0f, wire_float(b, 9));
    PacketPosition in;
    ASSERT_TRUE(read_PacketPosition(b + 1, 12, &in));
    EXPECT_EQ(10.0f, in.position.x);
    EXPECT_EQ(33.0f, in.position.y);
    EXPECT_EQ(20.0f, in.position.z);

    // Directions: (x, y, z) on the wire is (x, -z, y) in the game.
    const PacketOrientation o = {{1, 2, 3}};
    ASSERT_EQ(13, write_PacketOrientation(&o, b, sizeof(b)));
    EXPECT_EQ(1.0f, wire_float(b, 1));
    EXPECT_EQ(3.0f, wire_float(b, 5));
    EXPECT_EQ(-2.0f, wire_float(b, 9));

    // Grenade velocity converts like a direction, its position like a position.
    const PacketGrenade g = {1, 3.0f, {5, 60, 7}, {1, 2, 3}};
    // The single float starts at byte 2, the position at 6 and the velocity at 18. Position (5,
    // 60, 7) is sent as (5, 7, 3), so bytes 10 and 14 hold 7 and 3; velocity (1, 2, 3) is sent as
    // (1, 3, -2), so byte 26 holds -2.
    ASSERT_EQ(30, write_PacketGrenade(&g, b, sizeof(b)));
    EXPECT_EQ(3.0f, wire_float(b, 2));
    EXPECT_EQ(7.0f, wire_float(b, 10));
    EXPECT_EQ(3.0f, wire_float(b, 14));
    EXPECT_EQ(-2.0f, wire_float(b, 26));

    // Map-coordinate fields travel unchanged.
    const PacketIntelDrop d = {1, {10, 20, 30}};
    ASSERT_EQ(14, write_PacketIntelDrop(&d, b, sizeof(b)));
    // The floats start at byte 2, which puts z at 10. It stays 30 where a converted position would
    // have had its height flipped.
    EXPECT_EQ(30.0f, wire_float(b, 10));
}

TEST(Packets, ColoursTravelBlueGreenRed) {
    uint8_t b[16];
    const PacketBlockColor c = {9, {1, 2, 3}};  // red 1, green 2, blue 3
    ASSERT_EQ(5, write_PacketBlockColor(&c, b, sizeof(b)));
    EXPECT_EQ(9, b[1]);
    EXPECT_EQ(3, b[2]);
    EXPECT_EQ(2, b[3]);
    EXPECT_EQ(1, b[4]);

    const uint8_t fog[] = {0xEE, 50, 100, 200};  // unread byte, blue, green, red
    PacketFogColor f;
    ASSERT_TRUE(read_PacketFogColor(fog, 4, &f));
    EXPECT_EQ(200, f.color.r);
    EXPECT_EQ(100, f.color.g);
    EXPECT_EQ(50, f.color.b);
}

TEST(Packets, PlayerStatesChooseTheirFormByLength) {
    auto out = std::make_unique<PacketPlayerStates>();
    // 600 bytes fit both forms: 25 entries of 24 bytes, players 0 to 24.
    std::vector<uint8_t> payload(600);
    for (int i = 0; i < 25; i++) {
        // Gives each entry its own x, the first float of the entry, so that reading with the wrong
        // stride would put wrong values into the later players.
        const float x = (float)i;
        memcpy(&payload[i * 24], &x, 4);
    }
    // 600 is both 25 * 24 and 24 * 25. The reader must settle this tie for the form without ids,
    // or a full set of 25 players would be misread.
    ASSERT_TRUE(read_PacketPlayerStates(payload.data(), 600, out.get()));
    EXPECT_FALSE(out->with_ids);
    ASSERT_EQ(25, out->count);
    EXPECT_EQ(24, out->entries[24].player_id);
    EXPECT_EQ(24.0f, out->entries[24].position.x);

    // 50 bytes: two entries of 25 bytes with their ids.
    std::vector<uint8_t> with_ids(50);
    // An id of 200 cannot be mistaken for an entry index, and byte 25 is where the second entry
    // starts. 50 is not a multiple of 24, so only the form with ids fits.
    with_ids[0] = 200;
    with_ids[25] = 7;
    ASSERT_TRUE(read_PacketPlayerStates(with_ids.data(), 50, out.get()));
    EXPECT_TRUE(out->with_ids);
    ASSERT_EQ(2, out->count);
    EXPECT_EQ(200, out->entries[0].player_id);
    EXPECT_EQ(7, out->entries[1].player_id);
    // Map z 0 is game y 63.
    EXPECT_EQ(63.0f, out->entries[0].position.y);

    // Neither form: nothing changes.
    out->count = 99;
    // 601 leaves a remainder of 1 with either entry size. The count of 99 is a marker that must
    // still be there after the refusal.
    EXPECT_FALSE(read_PacketPlayerStates(payload.data(), 601, out.get()));
    EXPECT_EQ(99, out->count);

    // More entries than slots: only 256 are kept.
    std::vector<uint8_t> huge(25 * 300);
    // 7500 bytes are 300 entries with ids and not a multiple of 24. The surplus entries are
    // dropped and the packet is still accepted.
    ASSERT_TRUE(read_PacketPlayerStates(huge.data(), (int)huge.size(), out.get()));
    EXPECT_EQ(256, out->count);
}

TEST(Packets, PlayerPropertiesNeedElevenBytesAndSubIdZero) {
    const uint8_t bytes[11] = {0, 3, 90, 40, 2, 8, 24, 77, 0, 0, 0};
    PacketPlayerProperties p = {};
    // The temporary payload lives until the end of the full expression, so its pointer stays valid
    // for the length of the call.
    EXPECT_FALSE(read_PacketPlayerProperties(ExactPayload(bytes, 10).bytes.get(), 10, &p));
    uint8_t other[11];
    memcpy(other, bytes, 11);
    other[0] = 1;
    EXPECT_FALSE(read_PacketPlayerProperties(other, 11, &p));
    // The same bytes with sub id 0 are accepted, which shows that the sub id alone caused the
    // refusal above. The score is the last four bytes, lowest byte first.
    ASSERT_TRUE(read_PacketPlayerProperties(bytes, 11, &p));
    EXPECT_EQ(3, p.player_id);
    EXPECT_EQ(77u, p.score);
}

TEST(Packets, TextFieldsStayInsideThePacketAndTheirBuffers) {
    // A server name without a terminating zero ends with the packet.
    std::vector<uint8_t> info = {1, 0, 2, 2, 0, 0, 0, 0, 1, 2, 3};
    // The eleven bytes above are the whole fixed part, so the name starts at payload byte 11 and
    // runs to the last byte of the packet.
    for (char c : std::string("Averyveryverylongname"))
        info.push_back((uint8_t)c);
    PacketPlayerInfo pi;
    const ExactPayload ip(info.data(), (int)info.size());
    ASSERT_TRUE(read_PacketPlayerInfo(ip.bytes.get(), ip.length, &pi));
    EXPECT_STREQ("Averyveryverylon", pi.name);  // the first 16 characters

    // Fifteen bytes is the shortest spawn payload the reader accepts; the letters added after them
    // are the name, with no closing zero.
    std::vector<uint8_t> spawn(15, 0);
    for (char c : std::string("abc"))
        spawn.push_back((uint8_t)c);
    PacketPlayerSpawn ps;
    const ExactPayload sp(spawn.data(), (int)spawn.size());
    ASSERT_TRUE(read_PacketPlayerSpawn(sp.bytes.get(), sp.length, &ps));
    EXPECT_STREQ("abc", ps.name);

    // Chat text is cut at 255 characters.
    std::vector<uint8_t> chat = {3, 0};
    chat.insert(chat.end(), 400, 'x');
    PacketChat pc;
    const ExactPayload cp(chat.data(), (int)chat.size());
    ASSERT_TRUE(read_PacketChat(cp.bytes.get(), cp.length, &pc));
    EXPECT_EQ(255u, strlen(pc.text));

    // A map name of 100 characters keeps 63; a zero byte ends it early.
    std::vector<uint8_t> start = {1, 0, 0, 0, 0x78, 0x56, 0x34, 0x12};
    start.insert(start.end(), 100, 'm');
    PacketMapStart ms;
    const ExactPayload mp(start.data(), (int)start.size());
    ASSERT_TRUE(read_PacketMapStart(mp.bytes.get(), mp.length, &ms));
    EXPECT_TRUE(ms.has_crc);
    EXPECT_EQ(0x12345678u, ms.crc);
    EXPECT_EQ(63u, strlen(ms.name));
    // The name starts at payload byte 8, after the size and the CRC, so byte 10 is its third
    // character and two letters remain.
    start[10] = 0;
    ASSERT_TRUE(read_PacketMapStart(start.data(), (int)start.size(), &ms));
    EXPECT_STREQ("mm", ms.name);

    // Team names fill their 10-byte fields without spilling into the next.
    auto sd = std::make_unique<PacketStateData>();
    // 83 is 31 common bytes and the 52-byte CTF block. The team names take bytes 10 to 19 and 20
    // to 29, the mode is byte 30 and the block starts at 31.
    std::vector<uint8_t> state(83, 0);
    memset(&state[10], 'A', 10);
    memset(&state[20], 'B', 10);
    state[30] = GAMEMODE_CTF;
    state[31] = 9;  // team 1 score
    ASSERT_TRUE(read_PacketStateData(state.data(), 83, sd.get()));
    // All ten characters come back as a proper string, so the record's buffer needs an eleventh
    // byte for the zero that the wire field has no room for.
    EXPECT_STREQ("AAAAAAAAAA", sd->team_1_name);
    EXPECT_STREQ("BBBBBBBBBB", sd->team_2_name);
    EXPECT_EQ(9, sd->ctf.team_1_score);
}

TEST(Packets, MapStartFormsAndStateDataModes) {
    const uint8_t four[4] = {0x10, 0x27, 0, 0};
    PacketMapStart ms;
    // Four bytes hold only the size, lowest byte first: 0x2710 is 10000.
    ASSERT_TRUE(read_PacketMapStart(four, 4, &ms));
    EXPECT_FALSE(ms.has_crc);
    EXPECT_EQ(10000u, ms.size);
    // Too short for the CRC: read as the short form.
    const uint8_t six[6] = {1, 0, 0, 0, 9, 9};
    ASSERT_TRUE(read_PacketMapStart(six, 6, &ms));
    EXPECT_FALSE(ms.has_crc);

    auto sd = std::make_unique<PacketStateData>();
    std::vector<uint8_t> state(240, 0);
    state[30] = GAMEMODE_TC;
    // The territory count in this payload is 0, yet 239 bytes are refused: the block has a fixed
    // size of 1 + 16 * 13 = 209 bytes after the 31 common ones, however many territories are in
    // use.
    EXPECT_FALSE(read_PacketStateData(state.data(), 239, sd.get()));
    ASSERT_TRUE(read_PacketStateData(state.data(), 240, sd.get()));
    EXPECT_EQ(GAMEMODE_TC, sd->mode);
    state[30] = GAMEMODE_CTF;
    // One byte short of the 31 + 52 = 83 that a CTF payload needs.
    EXPECT_FALSE(read_PacketStateData(state.data(), 82, sd.get()));
    // An unknown mode carries no block; the common part is still read.
    state[30] = 7;
    state[0] = 42;
    // 31 bytes are just the common part up to and including the mode. A mode with no block needs
    // nothing more.
    ASSERT_TRUE(read_PacketStateData(state.data(), 31, sd.get()));
    EXPECT_EQ(7, sd->mode);
    EXPECT_EQ(42, sd->local_player_id);
}

TEST(Packets, CaptureProgressIsClampedAndExtensionCountChecked) {
    PacketCaptureProgress cp;
    // The third byte is the signed rate, where 0xFE reads as -2. The progress float fills bytes 3
    // to 6 and is replaced on each pass of the loop.
    uint8_t b[7] = {1, 0, 0xFE};
    // Covers a value above the range, one below it, NaN and one inside. NaN needs its own case
    // because it compares false with both limits and would slip through a plain range check; the
    // reader must turn it into 0.
    const float values[] = {1.5f, -0.5f, NAN, 0.25f};
    const float expected[] = {1.0f, 0.0f, 0.0f, 0.25f};
    for (int i = 0; i < 4; i++) {
        memcpy(b + 3, &values[i], 4);
        ASSERT_TRUE(read_PacketCaptureProgress(b, 7, &cp));
        EXPECT_EQ(expected[i], cp.progress);
        EXPECT_EQ(-2, cp.rate);
    }

    const uint8_t promise[] = {3, 0x00, 1, 0xC0, 1};  // 3 pairs promised, 2 present
    PacketExtensionInfo e;
    // A marker for the refusal: three pairs need 1 + 3 * 2 = 7 bytes and only 5 are given, so the
    // reader must check the promised count against the length before it stores the count.
    e.count = -1;
    EXPECT_FALSE(read_PacketExtensionInfo(promise, 5, &e));
    EXPECT_EQ(-1, e.count);
}

TEST(Packets, VersionInfoNamesTheSystemAndABuild) {
    PacketVersionInfo v;
    packet_version_info_local(&v);
    EXPECT_EQ(0x54, v.client_id);
    EXPECT_EQ(0, v.major);
    EXPECT_EQ(1, v.minor);
    EXPECT_EQ(5, v.revision);
#ifdef __linux__
    const std::string prefix = "Tolvane (Linux) ";
#else
    const std::string prefix = "Tolvane (";
#endif
    const std::string text = v.system;
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" test that yields 0 or npos.
    ASSERT_EQ(0u, text.rfind(prefix, 0)) << text;
    // Whatever follows the last space must be exactly 7 characters. In a 23-character text with
    // its last space at index 15, that is 23 - 15 - 1 = 7.
    EXPECT_EQ(7u, text.size() - text.rfind(' ') - 1) << text;
    uint8_t b[96];
    const int n = write_PacketVersionInfo(&v, b, sizeof(b));
    EXPECT_EQ(5 + (int)text.size(), n);
    EXPECT_NE(0, b[n - 1]);  // no terminating zero on the wire
}
