// fuzz_reader: reads a fuzz input as a stream of fields, for targets that build their
// calls or documents from records. Past the end every field reads as zero, so any input
// is a whole sequence of records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct FuzzReader {
    const uint8_t* data;
    size_t         size;
    size_t         at = 0;

    bool     done() const { return at >= size; }
    uint8_t  u8() { return at < size ? data[at++] : 0; }
    uint16_t u16() {  // little-endian
        const uint8_t low = u8();
        return (uint16_t)(low | u8() << 8);
    }
    float    f32() {
        uint8_t b[4] = {u8(), u8(), u8(), u8()};
        float   v;
        memcpy(&v, b, 4);
        return v;
    }
    // A text of any bytes: its length first, then at most that many bytes of the input.
    const char* text(size_t* length) {
        size_t want = u8();
        if (want > size - at)
            want = size - at;
        const char* t = (const char*)data + at;
        at += want;
        *length = want;
        return t;
    }
};
