// coords: conversions between map coordinates (VXL and wire: z down, 0 = top layer) and
// game coordinates (y up, 0 = bottom layer), between the wire's blue-green-red colour
// order and the game's red-green-blue, and the one checked float-to-int conversion.
// Pure functions, any thread.
//
// Game cell (x, y, z) is map cell (x, z, 63 - y).
#pragma once

#include <cstdint>

constexpr int MAP_SIZE_X = 512;
constexpr int MAP_SIZE_Y = 512;  // horizontal, map coordinates
constexpr int MAP_SIZE_Z = 64;   // vertical, map coordinates

struct Vec3f {
    float x, y, z;
};

// A position received as (x, y, z) is stored as (x, 63 - z, y).
inline Vec3f coords_position_from_map(float x, float y, float z) { return {x, 63.0f - z, y}; }
// A position (x, y, z) goes out as (x, z, 63 - y).
inline Vec3f coords_position_to_map(float x, float y, float z) { return {x, z, 63.0f - y}; }
// A direction (x, y, z) is stored as (x, -z, y).
inline Vec3f coords_direction_from_map(float x, float y, float z) { return {x, -z, y}; }
// A direction (x, y, z) goes out as (x, z, -y).
inline Vec3f coords_direction_to_map(float x, float y, float z) { return {x, z, -y}; }

// The float-to-int conversion for every number that came from outside (a server, a file)
// or was computed from one. A plain cast of NaN, an infinity or anything beyond the int
// range is undefined behaviour; this truncates toward zero like the cast, holds the result
// to +-COORDS_INT_LIMIT and gives 0 for NaN. The limit leaves room to add a few cells
// without overflow. Callers that want the floor pass floorf(v).
constexpr int32_t COORDS_INT_LIMIT = 1 << 30;

inline int32_t coords_float_to_int(float v) {
    if (v != v)
        return 0;
    if (v <= -(float)COORDS_INT_LIMIT)
        return -COORDS_INT_LIMIT;
    if (v >= (float)COORDS_INT_LIMIT)
        return COORDS_INT_LIMIT;
    return (int32_t)v;
}

struct Rgb8 {
    uint8_t r, g, b;
    bool operator==(const Rgb8&) const = default;
};

// Wire and map files carry colours as b, g, r.
inline Rgb8 coords_color_from_bgr(uint8_t b, uint8_t g, uint8_t r) { return {r, g, b}; }

// A colour as one value with red in the low byte (red | green << 8 | blue << 16), the form
// the map layer, the palette, the chat and the drawing take.
inline uint32_t coords_color_pack(Rgb8 c) { return (uint32_t)c.r | (uint32_t)c.g << 8 | (uint32_t)c.b << 16; }
inline Rgb8 coords_color_unpack(uint32_t packed) {
    return {(uint8_t)(packed & 0xFF), (uint8_t)((packed >> 8) & 0xFF), (uint8_t)((packed >> 16) & 0xFF)};
}
