// A map start naming a cached map, with a hostile cache file, decoded by the real map
// store. The server must be told "cached" exactly when the file decoded into a whole map,
// and the transfer must go on either way.
//
// A whole 512 x 512 map takes at least a megabyte, which a fuzzer does not reach byte by
// byte, so the input is the file's start and the target may complete it: byte 0 chooses
// what stands at the cache path (bits 0-1: a file, a directory, nothing) and whether the
// input is followed by enough one-block columns to fill the map (bit 2), cut short by
// bytes 1-2 times 8 bytes when bit 3 is set. The rest of the input comes first in the file.
#include "base/file.h"
#include "net/map_transfer.h"
#include "net/network.h"
#include "world/map.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace {

int  loads = 0;
bool last_whole = false;

bool load(const uint8_t* vxl, size_t length) {
    loads++;
    last_whole = map_load(vxl, length);
    return last_whole;
}

void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "cache: %s\n", what);
        abort();
    }
}

// A scratch directory of this process, the working directory from the first input on.
void enter_scratch() {
    char tmpl[] = "/tmp/tolvane_cache_fuzz_XXXXXX";
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0)
        abort();
    std::filesystem::create_directory("cache");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        enter_scratch();
        map_init();
        network_init(nullptr);
        static const MapTransferHooks hooks = {load, nullptr, nullptr, nullptr};
        map_transfer_init(&hooks);
        return true;
    }();
    (void)ready;
    if (size == 0)
        return 0;
    const uint32_t crc = 0x12345678;
    char path[32];
    map_transfer_cache_path(crc, path);
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    const int kind = (data[0] & 3) % 3;
    if (kind == 0) {
        FILE* f = fopen(path, "wb");
        if (!f)
            abort();
        const size_t head = size < 3 ? size : 3;
        if (size > head)
            fwrite(data + head, 1, size - head, f);
        if (data[0] & 4) {
            // A column of one block in the bottom layer: no colours below, air above.
            static const uint8_t COLUMN[8] = {0, 63, 63, 0, 0x40, 0x80, 0x20, 0x7F};
            size_t columns = (size_t)MAP_SIZE_X * MAP_SIZE_Y;
            if ((data[0] & 8) && size >= 3)
                columns -= std::min(columns, (size_t)(data[1] | data[2] << 8) + 1);
            static std::vector<uint8_t> filler;
            filler.clear();
            for (size_t i = 0; i < columns; i++)
                filler.insert(filler.end(), COLUMN, COLUMN + 8);
            fwrite(filler.data(), 1, filler.size(), f);
        }
        fclose(f);
    } else if (kind == 1) {
        std::filesystem::create_directory(path);
    }

    loads = 0;
    uint8_t start[12] = {0x10, 0, 0, 0};
    memcpy(start + 4, &crc, 4);
    memcpy(start + 8, "map", 3);
    map_transfer_on_map_start(start, 11);
    const MapTransfer* t = map_transfer_state();
    check(t->loading, "a map start opens a transfer");
    check(t->from_cache == (loads == 1 && last_whole), "cached exactly when the file decoded whole");
    check(kind == 0 || loads == 0, "only a regular file is read");

    // The transfer goes on: a state data without chunks keeps the map it has.
    uint8_t state[83] = {};
    map_transfer_on_state_data(state, (int)sizeof(state));
    check(!map_transfer_state()->loading, "the state data closes the transfer");
    map_transfer_reset();
    return 0;
}
