// The news document with many images, built from the input rather than taken from it:
// random bytes almost never make JSON holding Base64 holding a PNG, so the input is read
// as a list of item records, and each becomes a JSON object with a real PNG (any size up to
// past the side limit, any colour type and bit depth, optionally with bytes flipped).
//
// Record: flags (1 has an image, 2 flip bytes of the PNG, 4 the image is not Base64, 8 the
// element is no object), width and height (16 bits each), colour mode, fill byte, flip
// offset (16 bits) and mask, caption length and bytes.
//
// Checks: the document is accepted; at most NEWS_ITEMS_MAX items, in order; each image is
// whole or absent, within the side limit; the decoded pixels stay within
// NEWS_PIXEL_BYTES_MAX in all; an image that is intact, within the limits and within what
// is left of the pixel bound is decoded.
#include "fuzz_reader.h"
#include "net/serverlist.h"

#include <lodepng.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct Mode {
    LodePNGColorType type;
    unsigned         depth;
};
const Mode MODES[] = {{LCT_GREY, 1},  {LCT_GREY, 2},       {LCT_GREY, 4},      {LCT_GREY, 8},
                      {LCT_GREY, 16}, {LCT_RGB, 8},        {LCT_RGB, 16},      {LCT_PALETTE, 1},
                      {LCT_PALETTE, 8}, {LCT_GREY_ALPHA, 8}, {LCT_RGBA, 8},      {LCT_RGBA, 16}};

// Encoded images by (width, height, mode, fill), kept across inputs: encoding a large
// image costs far more than decoding it.
std::map<std::tuple<unsigned, unsigned, unsigned, unsigned>, std::vector<unsigned char>> png_cache;

const std::vector<unsigned char>& png_of(unsigned w, unsigned h, unsigned mode, unsigned fill) {
    auto key = std::make_tuple(w, h, mode, fill);
    auto it = png_cache.find(key);
    if (it != png_cache.end())
        return it->second;
    if (png_cache.size() > 64)
        png_cache.clear();
    const Mode m = MODES[mode];
    lodepng::State state;
    state.info_raw.colortype = m.type;
    state.info_raw.bitdepth = m.depth;
    state.info_png.color.colortype = m.type;
    state.info_png.color.bitdepth = m.depth;
    state.encoder.auto_convert = 0;
    if (m.type == LCT_PALETTE)
        for (unsigned i = 0; i < (1u << m.depth); i++) {
            lodepng_palette_add(&state.info_raw, (unsigned char)i, (unsigned char)(i * 7), (unsigned char)fill, 255);
            lodepng_palette_add(&state.info_png.color, (unsigned char)i, (unsigned char)(i * 7), (unsigned char)fill, 255);
        }
    const unsigned channels = m.type == LCT_RGB ? 3 : m.type == LCT_GREY_ALPHA ? 2 : m.type == LCT_RGBA ? 4 : 1;
    const size_t   bits = (size_t)channels * m.depth;
    std::vector<unsigned char> raw(((size_t)w * bits + 7) / 8 * h, (unsigned char)fill);
    if (m.type == LCT_PALETTE && m.depth == 8)
        for (size_t i = 0; i < raw.size(); i++)
            raw[i] = 0;  // index 0 of a one-entry-per-value palette
    std::vector<unsigned char> png;
    lodepng::encode(png, raw, w, h, state);
    return png_cache[key] = png;
}

std::string base64(const std::vector<unsigned char>& bytes) {
    static const char T[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t v = (uint32_t)bytes[i] << 16 | (i + 1 < bytes.size() ? (uint32_t)bytes[i + 1] << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += T[v >> 18 & 63];
        out += T[v >> 12 & 63];
        out += i + 1 < bytes.size() ? T[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? T[v & 63] : '=';
    }
    return out;
}

void check(bool ok, const char* what, size_t item) {
    if (!ok) {
        fprintf(stderr, "news: %s (item %zu)\n", what, item);
        abort();
    }
}

struct Expected {
    bool     object;
    bool     intact;  // an unflipped Base64 PNG
    unsigned width, height;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in{data, size};
    std::string           doc = "[";
    std::vector<Expected> expected;
    while (!in.done() && expected.size() < 100) {
        const uint32_t flags = in.u8();
        const unsigned w = 1 + in.u16() % (NEWS_IMAGE_MAX_SIDE + 64);
        const unsigned h = 1 + in.u16() % (NEWS_IMAGE_MAX_SIDE + 64);
        const unsigned mode = in.u8() % (sizeof(MODES) / sizeof(MODES[0]));
        const unsigned fill = in.u8();
        const unsigned flip_at = in.u16(), flip_mask = in.u8();
        std::string caption;
        for (uint32_t n = in.u8() % 80; n > 0; n--)
            caption += "abcdefghijklmnopqrstuvwxyz0123456789 "[in.u8() % 37];
        if (!expected.empty())
            doc += ",";
        if (flags & 8) {
            doc += "\"" + caption + "\"";
            expected.push_back({false, false, 0, 0});
            continue;
        }
        doc += "{\"caption\":\"" + caption + "\",\"url\":\"zel://127.0.0.1\"";
        Expected e{true, false, w, h};
        if (flags & 1) {
            std::vector<unsigned char> png = png_of(w, h, mode, fill);
            if ((flags & 2) && flip_mask && !png.empty())
                png[flip_at % png.size()] ^= (unsigned char)flip_mask;
            else
                e.intact = !(flags & 4);
            doc += ",\"image\":\"" + ((flags & 4) ? std::string("not base64!") : base64(png)) + "\"";
        }
        doc += "}";
        expected.push_back(e);
    }
    doc += "]";

    std::vector<NewsItem> news;
    check(serverlist_parse_news(doc.data(), doc.size(), &news), "the document is an array", 0);
    check(news.size() <= NEWS_ITEMS_MAX, "too many items", news.size());
    size_t pixel_bytes = 0, next = 0;
    for (size_t i = 0; i < news.size(); i++) {
        while (next < expected.size() && !expected[next].object)
            next++;
        check(next < expected.size(), "an item from nowhere", i);
        const Expected& e = expected[next++];
        const NewsItem& n = news[i];
        check(memchr(n.caption, 0, sizeof(n.caption)) != nullptr, "caption unterminated", i);
        check(n.pixels.size() == (size_t)n.width * (size_t)n.height * 4, "pixels do not match the size", i);
        check(n.width >= 0 && (uint32_t)n.width <= NEWS_IMAGE_MAX_SIDE && (uint32_t)n.height <= NEWS_IMAGE_MAX_SIDE,
              "an image past the side limit", i);
        const size_t wanted = (size_t)e.width * e.height * 4;
        if (e.intact && e.width <= NEWS_IMAGE_MAX_SIDE && e.height <= NEWS_IMAGE_MAX_SIDE &&
            pixel_bytes + wanted <= NEWS_PIXEL_BYTES_MAX)
            check(n.pixels.size() == wanted, "an image that fits was not decoded", i);
        pixel_bytes += n.pixels.size();
        check(pixel_bytes <= NEWS_PIXEL_BYTES_MAX, "pixels past the bound", i);
    }
    size_t objects = 0;
    for (const Expected& e : expected)
        objects += e.object ? 1 : 0;
    check(news.size() == std::min(objects, NEWS_ITEMS_MAX), "items lost or added", news.size());
    return 0;
}
