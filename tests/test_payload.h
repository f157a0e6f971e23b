// test_payload: what the packet tests share: a payload in a heap block of exactly its size,
// so that AddressSanitizer catches a reader that reads past its end, and a reader's run on
// a record of a fixed pattern that tells whether the reader changed it.
//
// Header-only, for the test programs; any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

struct ExactPayload {
    std::unique_ptr<uint8_t[]> bytes;
    int                        length;
    ExactPayload(const uint8_t* data, int n) : bytes(new uint8_t[n > 0 ? n : 1]), length(n) {
        if (n > 0)
            memcpy(bytes.get(), data, (size_t)n);
    }
};

// Reads payload into a record filled with one byte pattern: whether the reader accepted
// it, and in changed whether the record is other than it was.
template <typename T>
bool test_read_changes(bool (*reader)(const uint8_t*, int, T*), const uint8_t* payload, int length, bool* changed) {
    auto out = std::make_unique<T>();
    auto before = std::make_unique<T>();
    memset((void*)out.get(), 0x5A, sizeof(T));
    memcpy((void*)before.get(), (const void*)out.get(), sizeof(T));
    const bool ok = reader(payload, length, out.get());
    *changed = memcmp((const void*)out.get(), (const void*)before.get(), sizeof(T)) != 0;
    return ok;
}
