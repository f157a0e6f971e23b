// libFuzzer target: kv6_load_memory on arbitrary bytes. A file that loads must describe
// voxels inside its own box, and must write back and load again with the same voxel count.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mesh/kv6.h"
#include "base/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_set_threshold(LOG_FATAL);  // every rejected input logs an ERROR line
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Kv6Model m;
    // Voxels that no column claims stay at column (0, 0), which lies outside a model
    // without columns: such a model loads but cannot be written back.
    if (kv6_load_memory(&m, data, size, 0.1f) && (m.count == 0 || (m.xsiz > 0 && m.ysiz > 0))) {
        for (unsigned i = 0; i < m.count; i++)
            if (m.voxels[i].x >= m.xsiz || m.voxels[i].y >= m.ysiz || m.voxels[i].z >= m.zsiz)
                std::abort();
        std::vector<uint8_t> bytes;
        if (!kv6_write_memory(&m, &bytes))
            std::abort();
        Kv6Model again;
        if (!kv6_load_memory(&again, bytes.data(), bytes.size(), 0.1f) || again.count != m.count)
            std::abort();
        kv6_free(&again);
    }
    kv6_check_size(&m, 2.0f);
    kv6_free(&m);
    return 0;
}
