// A hostile map transfer: a sequence of map starts, chunks and state data in any order,
// any sizes. Input: records of [kind][length low][length high][bytes], kind % 3 being map
// start, chunk, state data. The load hook reads every byte it is given, so a wrong length
// is caught by AddressSanitizer.
#include "net/map_transfer.h"
#include "net/network.h"

#include <cstring>
#include <memory>

static volatile uint8_t sink;

static bool touch(const uint8_t* vxl, size_t length) {
    uint8_t x = 0;
    for (size_t i = 0; i < length; i++)
        x ^= vxl[i];
    sink = x;
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        network_init(nullptr);
        static const MapTransferHooks hooks = {touch, nullptr, nullptr, nullptr};
        map_transfer_init(&hooks);
        return true;
    }();
    (void)ready;
    size_t at = 0;
    while (at + 3 <= size) {
        const int    kind = data[at] % 3;
        const size_t want = (size_t)data[at + 1] | ((size_t)data[at + 2] << 8);
        at += 3;
        const size_t n = want < size - at ? want : size - at;
        std::unique_ptr<uint8_t[]> payload(new uint8_t[n + 1]);
        memcpy(payload.get(), data + at, n);
        at += n;
        if (kind == 0)
            map_transfer_on_map_start(payload.get(), (int)n);
        else if (kind == 1)
            map_transfer_on_map_chunk(payload.get(), (int)n);
        else
            map_transfer_on_state_data(payload.get(), (int)n);
        // Consistency after every packet.
        const MapTransfer* t = map_transfer_state();
        if (t->received < 0 || (t->received > t->capacity && t->capacity != 0))
            __builtin_trap();
    }
    map_transfer_reset();
    return 0;
}
