// wav: see wav.h.
//
// [SECTION] Little-endian reads
// [SECTION] Sample conversions (G.711 tables, float)
// [SECTION] Codecs (PCM, float, A-law, mu-law, IMA ADPCM, Microsoft ADPCM)
// [SECTION] Containers (RIFF, Wave64) and the chunk walk
// [SECTION] Public entry points
#include "sound/wav.h"

#include "base/file.h"
#include "base/le.h"
#include "base/log.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// ===========================================================================
// [SECTION] Sample conversions
// ===========================================================================
// The G.711 expansions (as in the ITU reference code), built once at compile time.
static constexpr int16_t alaw_expand(uint8_t a) {
    a ^= 0x55;
    int t = (a & 0x0F) << 4;
    int segment = (a & 0x70) >> 4;
    if (segment == 0)
        t += 8;
    else
        t = (t + 0x108) << (segment - 1);
    return (int16_t)((a & 0x80) ? t : -t);
}

static constexpr int16_t mulaw_expand(uint8_t u) {
    u = (uint8_t)~u;
    int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return (int16_t)((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

struct G711Tables {
    int16_t alaw[256];
    int16_t mulaw[256];
};

static constexpr G711Tables g711_build() {
    G711Tables t{};
    for (int i = 0; i < 256; i++) {
        t.alaw[i] = alaw_expand((uint8_t)i);
        t.mulaw[i] = mulaw_expand((uint8_t)i);
    }
    return t;
}

static constexpr G711Tables G711 = g711_build();

// Full scale (+-1.0) maps to the 16-bit range; out-of-range values clip, NaN is silence.
static int16_t float_to_s16(double v) {
    if (!(v == v))
        return 0;
    v *= 32768.0;
    if (v >= 32767.0)
        return 32767;
    if (v <= -32768.0)
        return -32768;
    return (int16_t)std::lround(v);
}

static int16_t clamp_s16(int64_t v) { return (int16_t)(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// ===========================================================================
// [SECTION] Codecs
// ===========================================================================
namespace {

// What the "fmt " chunk (and a "fact" chunk) said, already checked for non-zero fields.
struct WavFormat {
    uint16_t       tag               = 0;  // real tag (taken from the sub-format for extensible)
    int            channels          = 0;
    uint32_t       sample_rate       = 0;
    uint32_t       block_align       = 0;
    int            bits              = 0;
    uint32_t       samples_per_block = 0;  // ADPCM, 0 when the header does not say
    const uint8_t* coefs             = nullptr;  // Microsoft ADPCM: coef_count pairs of int16
    int            coef_count        = 0;
    bool           has_fact          = false;
    uint64_t       fact_frames       = 0;
};

// One encoding. decode fills out->samples and out->sample_count from the data chunk;
// false means the data or the header cannot be decoded. uses_fact: the "fact" frame count
// cuts off the padding of the last block.
struct WavCodec {
    uint16_t tag;
    bool     uses_fact;
    bool (*decode)(const WavFormat& fmt, const uint8_t* data, size_t size, WavSamples* out);
};

}  // namespace

static bool alloc_frames(WavSamples* out, uint64_t frames, int channels) {
    uint64_t count = frames * (uint64_t)channels;
    if (frames > 0x7FFFFFFFu || count > 0x7FFFFFFFu)
        return false;
    out->samples = (int16_t*)malloc(count ? count * sizeof(int16_t) : 1);
    if (!out->samples) {
        log_error("wav: no memory for %llu samples", (unsigned long long)count);
        return false;
    }
    out->sample_count = (int)count;
    return true;
}

// Frames of fixed size container_bytes per channel; block_align is the frame stride.
static bool frames_fixed(const WavFormat& fmt, size_t container_bytes, size_t size, uint64_t* frames) {
    if (fmt.block_align < container_bytes * (size_t)fmt.channels)
        return false;
    *frames = size / fmt.block_align;
    return true;
}

// Interleaved frames of container bytes per channel, block_align apart: sample(p) turns the
// container at p into one output sample.
template <class Sample>
static bool decode_fixed(const WavFormat& fmt, size_t container, const uint8_t* data, size_t size,
                         WavSamples* out, Sample sample) {
    uint64_t frames = 0;
    if (!frames_fixed(fmt, container, size, &frames) || !alloc_frames(out, frames, fmt.channels))
        return false;
    int16_t* o = out->samples;
    for (uint64_t f = 0; f < frames; f++) {
        const uint8_t* p = data + f * fmt.block_align;
        for (int c = 0; c < fmt.channels; c++, p += container)
            *o++ = sample(p);
    }
    return true;
}

// Integer PCM: up to 8 bits unsigned, above that signed and left-justified in its container,
// so the container's top two bytes are the top 16 bits of the value.
static bool decode_pcm(const WavFormat& fmt, const uint8_t* data, size_t size, WavSamples* out) {
    if (fmt.bits > 64)
        return false;
    const size_t container = (size_t)(fmt.bits + 7) / 8;
    return decode_fixed(fmt, container, data, size, out, [container](const uint8_t* p) {
        return container == 1 ? (int16_t)((p[0] - 128) * 256) : le_s16(p + container - 2);
    });
}

static bool decode_float(const WavFormat& fmt, const uint8_t* data, size_t size, WavSamples* out) {
    if (fmt.bits != 32 && fmt.bits != 64)
        return false;
    const size_t container = (size_t)fmt.bits / 8;
    return decode_fixed(fmt, container, data, size, out, [container](const uint8_t* p) {
        double v;
        if (container == 4) {
            uint32_t bits = le_u32(p);
            float    x;
            memcpy(&x, &bits, sizeof(x));
            v = x;
        } else {
            uint64_t bits = le_u64(p);
            memcpy(&v, &bits, sizeof(v));
        }
        return float_to_s16(v);
    });
}

static bool decode_g711(const WavFormat& fmt, const uint8_t* data, size_t size, WavSamples* out,
                        const int16_t* table) {
    if (fmt.bits != 8)
        return false;
    return decode_fixed(fmt, 1, data, size, out, [table](const uint8_t* p) { return table[p[0]]; });
}

static bool decode_alaw(const WavFormat& fmt, const uint8_t* data, size_t size, WavSamples* out) {
    return decode_g711(fmt, data, size, out, G711.alaw);
}

static bool decode_mulaw(const WavFormat& fmt, const uint8_t* data, size_t size, WavSamples* out) {
    return decode_g711(fmt, data, size, out, G711.mulaw);
}

// Block codecs: data is a run of block_align blocks, the last possibly shorter. block_frames
// says how many frames a block of n bytes holds (0: too short for its header).
typedef uint32_t (*BlockFrames)(const WavFormat& fmt, uint32_t spb, size_t n);
typedef bool (*BlockDecode)(const WavFormat& fmt, const uint8_t* block, uint32_t frames, int16_t* out);

static bool decode_blocks(const WavFormat& fmt, const uint8_t* data, size_t size, WavSamples* out,
                          uint32_t spb, BlockFrames block_frames, BlockDecode block_decode) {
    uint64_t full = size / fmt.block_align;
    size_t   rest = size % fmt.block_align;
    uint32_t rest_frames = rest ? block_frames(fmt, spb, rest) : 0;
    uint64_t frames = full * spb + rest_frames;
    if (!alloc_frames(out, frames, fmt.channels))
        return false;
    int16_t* o = out->samples;
    for (uint64_t b = 0; b <= full; b++) {
        uint32_t n = b < full ? spb : rest_frames;
        if (n == 0)
            continue;
        if (!block_decode(fmt, data + b * fmt.block_align, n, o))
            return false;
        o += (size_t)n * fmt.channels;
    }
    return true;
}

// ---------------------------------------------------------------------------
// IMA ADPCM: per channel a 4-byte header (first sample, step index, reserved), then groups of
// 4 bytes per channel holding 8 samples each, low nibble first.
// ---------------------------------------------------------------------------
static const int16_t IMA_STEPS[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
static const int8_t IMA_INDEX_STEP[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

static uint32_t ima_block_frames(const WavFormat& fmt, uint32_t spb, size_t n) {
    size_t header = 4 * (size_t)fmt.channels;
    if (n < header)
        return 0;
    uint64_t frames = 1 + (uint64_t)((n - header) / header) * 8;
    return (uint32_t)(frames < spb ? frames : spb);
}

static bool ima_block_decode(const WavFormat& fmt, const uint8_t* block, uint32_t frames, int16_t* out) {
    const int ch = fmt.channels;
    for (int c = 0; c < ch; c++) {
        const uint8_t* h = block + 4 * c;
        int predictor = le_s16(h);
        int index = h[2];
        if (index > 88)
            return false;
        out[c] = (int16_t)predictor;
        for (uint32_t k = 1; k < frames; k++) {
            uint32_t g = (k - 1) / 8, j = (k - 1) % 8;
            uint8_t  byte = block[4 * ch + ((size_t)g * ch + c) * 4 + j / 2];
            int      nibble = (j & 1) ? byte >> 4 : byte & 0x0F;
            int      step = IMA_STEPS[index];
            int      diff = step >> 3;
            if (nibble & 1)
                diff += step >> 2;
            if (nibble & 2)
                diff += step >> 1;
            if (nibble & 4)
                diff += step;
            predictor = clamp_s16((nibble & 8) ? predictor - diff : predictor + diff);
            index += IMA_INDEX_STEP[nibble & 7];
            index = index < 0 ? 0 : (index > 88 ? 88 : index);
            out[(size_t)k * ch + c] = (int16_t)predictor;
        }
    }
    return true;
}

static bool decode_ima_adpcm(const WavFormat& fmt, const uint8_t* data, size_t size, WavSamples* out) {
    if (fmt.bits != 4)
        return false;
    uint32_t spb = ima_block_frames(fmt, 0xFFFFFFFFu, fmt.block_align);
    if (spb == 0)
        return false;
    if (fmt.samples_per_block && fmt.samples_per_block < spb)
        spb = fmt.samples_per_block;
    return decode_blocks(fmt, data, size, out, spb, ima_block_frames, ima_block_decode);
}

// ---------------------------------------------------------------------------
// Microsoft ADPCM: per block and channel a predictor index, the initial delta and two
// samples (the older one is output first), then one nibble per sample, high nibble first,
// channels interleaved.
// ---------------------------------------------------------------------------
static const int16_t MS_ADAPTATION[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                          768, 614, 512, 409, 307, 230, 230, 230};
// Keeps hostile streams from growing the delta without bound; real encoders stay far below.
static const int64_t MS_DELTA_MAX = 1 << 24;

static uint32_t ms_block_frames(const WavFormat& fmt, uint32_t spb, size_t n) {
    size_t header = 7 * (size_t)fmt.channels;
    if (n < header)
        return 0;
    uint64_t frames = 2 + (uint64_t)(n - header) * 2 / fmt.channels;
    return (uint32_t)(frames < spb ? frames : spb);
}

static bool ms_block_decode(const WavFormat& fmt, const uint8_t* block, uint32_t frames, int16_t* out) {
    const int ch = fmt.channels;
    int64_t   coef1[WAV_CHANNELS_MAX], coef2[WAV_CHANNELS_MAX];
    int64_t   delta[WAV_CHANNELS_MAX], s1[WAV_CHANNELS_MAX], s2[WAV_CHANNELS_MAX];
    for (int c = 0; c < ch; c++) {
        int predictor = block[c];
        if (predictor >= fmt.coef_count)
            return false;
        coef1[c] = le_s16(fmt.coefs + 4 * predictor);
        coef2[c] = le_s16(fmt.coefs + 4 * predictor + 2);
        delta[c] = le_s16(block + ch + 2 * c);
        s1[c] = le_s16(block + 3 * ch + 2 * c);
        s2[c] = le_s16(block + 5 * ch + 2 * c);
        out[c] = (int16_t)s2[c];
        if (frames > 1)
            out[ch + c] = (int16_t)s1[c];
    }
    const uint8_t* nibbles = block + 7 * ch;
    size_t         t = 0;
    for (uint32_t k = 2; k < frames; k++) {
        for (int c = 0; c < ch; c++, t++) {
            int     nibble = (t & 1) ? nibbles[t / 2] & 0x0F : nibbles[t / 2] >> 4;
            int64_t predicted = (s1[c] * coef1[c] + s2[c] * coef2[c]) >> 8;
            int64_t sample = clamp_s16(predicted + (int64_t)(nibble >= 8 ? nibble - 16 : nibble) * delta[c]);
            delta[c] = (MS_ADAPTATION[nibble] * delta[c]) >> 8;
            delta[c] = delta[c] < 16 ? 16 : (delta[c] > MS_DELTA_MAX ? MS_DELTA_MAX : delta[c]);
            s2[c] = s1[c];
            s1[c] = sample;
            out[(size_t)k * ch + c] = (int16_t)sample;
        }
    }
    return true;
}

static bool decode_ms_adpcm(const WavFormat& fmt, const uint8_t* data, size_t size, WavSamples* out) {
    if (fmt.bits != 4 || fmt.coef_count == 0)
        return false;
    uint32_t spb = ms_block_frames(fmt, 0xFFFFFFFFu, fmt.block_align);
    if (spb == 0)
        return false;
    if (fmt.samples_per_block && fmt.samples_per_block < spb)
        spb = fmt.samples_per_block;
    return decode_blocks(fmt, data, size, out, spb, ms_block_frames, ms_block_decode);
}

static const uint16_t WAV_TAG_EXTENSIBLE = 0xFFFE;

static const WavCodec WAV_CODECS[] = {
    {0x0001, false, decode_pcm},
    {0x0003, false, decode_float},
    {0x0006, false, decode_alaw},
    {0x0007, false, decode_mulaw},
    {0x0002, true, decode_ms_adpcm},
    {0x0011, true, decode_ima_adpcm},
};

// ===========================================================================
// [SECTION] Containers
// ===========================================================================
namespace {

// How one container lays out its chunks.
struct WavContainer {
    size_t         header_size;         // bytes before the first chunk
    size_t         id_size;             // chunk identifier bytes
    size_t         size_field;          // chunk size bytes (4 or 8), after the identifier
    bool           size_counts_header;  // the size includes identifier and size field
    size_t         align;               // chunks start on multiples of this
    const uint8_t* form;                // identifier at offset 0
    const uint8_t* form_type;           // identifier after the form's size
    const uint8_t* fmt;
    const uint8_t* fact;
    const uint8_t* data;
};

}  // namespace

static const uint8_t RIFF_RIFF[4] = {'R', 'I', 'F', 'F'};
static const uint8_t RIFF_WAVE[4] = {'W', 'A', 'V', 'E'};
static const uint8_t RIFF_FMT[4] = {'f', 'm', 't', ' '};
static const uint8_t RIFF_FACT[4] = {'f', 'a', 'c', 't'};
static const uint8_t RIFF_DATA[4] = {'d', 'a', 't', 'a'};

// Wave64 identifiers are GUIDs; all but "riff" share the same last 12 bytes.
#define W64_GUID(a, b, c, d) {a, b, c, d, 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}
static const uint8_t W64_RIFF[16] = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11,
                                     0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
static const uint8_t W64_WAVE[16] = W64_GUID('w', 'a', 'v', 'e');
static const uint8_t W64_FMT[16] = W64_GUID('f', 'm', 't', ' ');
static const uint8_t W64_FACT[16] = W64_GUID('f', 'a', 'c', 't');
static const uint8_t W64_DATA[16] = W64_GUID('d', 'a', 't', 'a');
#undef W64_GUID

static const WavContainer WAV_CONTAINERS[] = {
    {12, 4, 4, false, 2, RIFF_RIFF, RIFF_WAVE, RIFF_FMT, RIFF_FACT, RIFF_DATA},
    {40, 16, 8, true, 8, W64_RIFF, W64_WAVE, W64_FMT, W64_FACT, W64_DATA},
};

static bool parse_fmt(const uint8_t* body, size_t size, WavFormat* fmt) {
    if (size < 16)
        return false;
    fmt->tag = le_u16(body);
    uint32_t channels = le_u16(body + 2);
    fmt->sample_rate = le_u32(body + 4);
    fmt->block_align = le_u16(body + 12);
    fmt->bits = le_u16(body + 14);
    if (fmt->tag == 0 || channels == 0 || fmt->sample_rate == 0 || fmt->block_align == 0 || fmt->bits == 0)
        return false;
    if (channels > (uint32_t)WAV_CHANNELS_MAX || fmt->sample_rate > 0x7FFFFFFFu)
        return false;
    fmt->channels = (int)channels;

    // Extra bytes after the basic record, as far as both the count and the chunk allow.
    size_t         extra_size = 0;
    const uint8_t* extra = body + 18;
    if (size >= 18) {
        extra_size = le_u16(body + 16);
        if (extra_size > size - 18)
            extra_size = size - 18;
    }
    if (fmt->tag == WAV_TAG_EXTENSIBLE) {
        // valid bits (2), channel mask (4), then the sub-format GUID led by the real tag; the
        // extra fields of the codecs below have no room there.
        if (extra_size < 22)
            return false;
        fmt->tag = le_u16(extra + 6);
        if (fmt->tag == 0 || fmt->tag == WAV_TAG_EXTENSIBLE)
            return false;
        extra_size = 0;
    }
    if (fmt->tag == 0x0011 && extra_size >= 2)
        fmt->samples_per_block = le_u16(extra);
    if (fmt->tag == 0x0002) {
        if (extra_size < 4)
            return false;
        fmt->samples_per_block = le_u16(extra);
        size_t count = le_u16(extra + 2);
        if (count * 4 > extra_size - 4)
            return false;
        fmt->coefs = extra + 4;
        fmt->coef_count = (int)count;
    }
    return true;
}

// Walks the chunks of a file whose form header matched: "fmt " first, an optional "fact",
// then "data". Returns the decoded samples in out.
static bool read_container(const WavContainer& k, const uint8_t* file, size_t size, WavSamples* out) {
    const size_t chunk_header = k.id_size + k.size_field;
    WavFormat    fmt;
    bool         have_fmt = false;
    size_t       pos = k.header_size;
    while (size - pos >= chunk_header) {
        const uint8_t* id = file + pos;
        uint64_t body_size = k.size_field == 4 ? le_u32(id + k.id_size) : le_u64(id + k.id_size);
        if (k.size_counts_header) {
            if (body_size < chunk_header)
                return false;
            body_size -= chunk_header;
        }
        size_t body = pos + chunk_header;
        if (body_size > size - body)
            return false;  // runs past the end of the file
        const uint8_t* b = file + body;
        if (!have_fmt) {
            if (memcmp(id, k.fmt, k.id_size) != 0 || !parse_fmt(b, (size_t)body_size, &fmt))
                return false;
            have_fmt = true;
        } else if (memcmp(id, k.fact, k.id_size) == 0) {
            if (body_size >= 8 && k.size_field == 8)
                fmt.fact_frames = le_u64(b);
            else if (body_size >= 4)
                fmt.fact_frames = le_u32(b);
            else
                return false;
            fmt.has_fact = true;
        } else if (memcmp(id, k.data, k.id_size) == 0) {
            for (const WavCodec& codec : WAV_CODECS) {
                if (codec.tag != fmt.tag)
                    continue;
                if (!codec.decode(fmt, b, (size_t)body_size, out)) {
                    wav_free(out);
                    return false;
                }
                out->channels = fmt.channels;
                out->sample_rate = (int)fmt.sample_rate;
                uint64_t frames = (uint64_t)out->sample_count / fmt.channels;
                if (codec.uses_fact && fmt.has_fact && fmt.fact_frames < frames)
                    out->sample_count = (int)(fmt.fact_frames * fmt.channels);
                return true;
            }
            return false;  // encoding not supported
        }
        // Next chunk, padded to the container's alignment (a missing final pad is harmless).
        size_t next = body + (size_t)body_size;
        size_t pad = (k.align - next % k.align) % k.align;
        if (pad > size - next)
            return false;
        pos = next + pad;
    }
    return false;  // no "data" chunk
}

// ===========================================================================
// [SECTION] Public entry points
// ===========================================================================
bool wav_decode_s16(const uint8_t* data, size_t size, WavSamples* out) {
    *out = WavSamples{};
    for (const WavContainer& k : WAV_CONTAINERS) {
        if (size < k.header_size || memcmp(data, k.form, k.id_size) != 0 ||
            memcmp(data + k.id_size + k.size_field, k.form_type, k.id_size) != 0)
            continue;
        // The form's own size is not trusted (writers get it wrong); each chunk is checked
        // against the bytes really present instead.
        return read_container(k, data, size, out);
    }
    return false;
}

bool wav_read_s16(const char* path, WavSamples* out) {
    *out = WavSamples{};
    size_t length = 0;
    char*  file = file_try_load(path, &length);
    if (!file)
        return false;
    bool ok = wav_decode_s16((const uint8_t*)file, length, out);
    free(file);
    return ok;
}

void wav_free(WavSamples* out) {
    free(out->samples);
    *out = WavSamples{};
}

void wav_mix_to_mono(const int16_t* in, int frames, int channels, int16_t* out) {
    for (int f = 0; f < frames; f++) {
        int sum = 0;
        for (int c = 0; c < channels; c++)
            sum += in[(size_t)f * channels + c];
        out[f] = (int16_t)(sum / channels);
    }
}
