// Arbitrary packets into every packet reader and into the dispatch.
//
// Input: the whole packet (id in byte 0, payload after it). The payload is copied into a
// heap block of exactly its size, so any read past its end is caught. Every reader gets
// the payload whatever the id; what a reader accepts is written back out, which must fit
// and must be accepted again. The dispatch then gets the packet with the handlers that
// are registered, the map transfer's among them (not connected, so nothing is sent).
#include "net/map_transfer.h"
#include "net/network.h"
#include "net/packets.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

volatile uint8_t sink;

// Stands in for the map store (fuzzed on its own): reads every byte it is given.
bool touch(const uint8_t* vxl, size_t length) {
    uint8_t x = 0;
    for (size_t i = 0; i < length; i++)
        x ^= vxl[i];
    sink = x;
    return true;
}

template <typename T>
void check(const uint8_t* payload, int length, bool (*reader)(const uint8_t*, int, T*),
           int (*writer)(const T*, uint8_t*, int)) {
    static std::vector<uint8_t> out(PACKET_MAX_WRITE + 70000);
    auto record = std::make_unique<T>();
    memset((void*)record.get(), 0, sizeof(T));
    if (!reader(payload, length, record.get()))
        return;
    const int n = writer(record.get(), out.data(), (int)out.size());
    if (n < 1)
        abort();  // everything a reader accepts can be written again
    // The rewritten packet must be accepted again and keep its length. (Bytes may differ:
    // 63 - (63 - z) is not always z in floats.)
    const std::vector<uint8_t> copy(out.begin(), out.begin() + n);
    auto again = std::make_unique<T>();
    memset((void*)again.get(), 0, sizeof(T));
    if (!reader(copy.data() + 1, n - 1, again.get()))
        abort();
    const int m = writer(again.get(), out.data(), (int)out.size());
    if (m != n)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        const bool ok = network_init(nullptr);
        static const MapTransferHooks hooks = {touch, nullptr, nullptr, nullptr};
        map_transfer_init(&hooks);  // map start, chunk and state data
        return ok;
    }();
    (void)ready;
    if (size < 1 || size > 70000)
        return 0;
    const int length = (int)size - 1;
    std::unique_ptr<uint8_t[]> payload(new uint8_t[size]);
    memcpy(payload.get(), data + 1, (size_t)length);
    const uint8_t* p = payload.get();

    check(p, length, read_PacketPosition, write_PacketPosition);
    check(p, length, read_PacketOrientation, write_PacketOrientation);
    check(p, length, read_PacketPlayerStates, write_PacketPlayerStates);
    check(p, length, read_PacketInputKeys, write_PacketInputKeys);
    check(p, length, read_PacketWeaponButtons, write_PacketWeaponButtons);
    check(p, length, read_PacketHealth, write_PacketHealth);
    check(p, length, read_PacketHit, write_PacketHit);
    check(p, length, read_PacketGrenade, write_PacketGrenade);
    check(p, length, read_PacketToolChange, write_PacketToolChange);
    check(p, length, read_PacketBlockColor, write_PacketBlockColor);
    check(p, length, read_PacketPlayerInfo, write_PacketPlayerInfo);
    check(p, length, read_PacketShortPlayerData, write_PacketShortPlayerData);
    check(p, length, read_PacketObjectMove, write_PacketObjectMove);
    check(p, length, read_PacketPlayerSpawn, write_PacketPlayerSpawn);
    check(p, length, read_PacketBlockAction, write_PacketBlockAction);
    check(p, length, read_PacketBlockLine, write_PacketBlockLine);
    check(p, length, read_PacketStateData, write_PacketStateData);
    check(p, length, read_PacketKill, write_PacketKill);
    check(p, length, read_PacketChat, write_PacketChat);
    check(p, length, read_PacketMapStart, write_PacketMapStart);
    check(p, length, read_PacketMapChunk, write_PacketMapChunk);
    check(p, length, read_PacketPlayerLeft, write_PacketPlayerLeft);
    check(p, length, read_PacketTerritoryCapture, write_PacketTerritoryCapture);
    check(p, length, read_PacketCaptureProgress, write_PacketCaptureProgress);
    check(p, length, read_PacketIntelCapture, write_PacketIntelCapture);
    check(p, length, read_PacketIntelPickup, write_PacketIntelPickup);
    check(p, length, read_PacketIntelDrop, write_PacketIntelDrop);
    check(p, length, read_PacketRestock, write_PacketRestock);
    check(p, length, read_PacketFogColor, write_PacketFogColor);
    check(p, length, read_PacketReload, write_PacketReload);
    check(p, length, read_PacketTeamChange, write_PacketTeamChange);
    check(p, length, read_PacketChangeWeapon, write_PacketChangeWeapon);
    check(p, length, read_PacketHandshakeChallenge, write_PacketHandshakeChallenge);
    check(p, length, read_PacketHandshakeReply, write_PacketHandshakeReply);
    check(p, length, read_PacketMapCached, write_PacketMapCached);
    check(p, length, read_PacketVersionQuery, write_PacketVersionQuery);
    check(p, length, read_PacketVersionInfo, write_PacketVersionInfo);
    check(p, length, read_PacketExtensionInfo, write_PacketExtensionInfo);
    check(p, length, read_PacketPlayerProperties, write_PacketPlayerProperties);

    std::unique_ptr<uint8_t[]> packet(new uint8_t[size]);
    memcpy(packet.get(), data, size);
    network_dispatch(packet.get(), (int)size);
    return 0;
}
