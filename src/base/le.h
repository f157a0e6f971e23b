// le: reading little-endian fields out of a byte buffer (file formats: VXL, KV6, WAV, demos).
// Pure inline functions, any thread. The caller checks that the bytes are there.
#pragma once

#include <cstdint>
#include <cstring>

inline uint16_t le_u16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline int16_t  le_s16(const uint8_t* p) { return (int16_t)le_u16(p); }
inline uint32_t le_u32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline uint64_t le_u64(const uint8_t* p) { return (uint64_t)le_u32(p) | ((uint64_t)le_u32(p + 4) << 32); }
// An IEEE 754 single held in four little-endian bytes.
inline float le_f32(const uint8_t* p) {
    const uint32_t bits = le_u32(p);
    float          f;
    memcpy(&f, &bits, sizeof f);
    return f;
}
