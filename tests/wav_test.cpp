// The WAV reader against sox: every encoding and both containers are written by sox during the
// test and must decode to what sox itself decodes; damaged files must be refused without any
// read outside the file (the buffers handed to the reader have exactly the file's size, so
// AddressSanitizer sees every stray read).
#include "sound/wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static fs::path fixture_dir;

static void make_fixture_dir() {
    if (!fixture_dir.empty())
        return;
    char templ[] = "/tmp/tolvane_wav_test_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    fixture_dir = templ;
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(fixture_dir, ignored);
    });
}

static int run(const std::string& cmd) { return std::system(cmd.c_str()); }

static std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// sox's own decoding of a file, as interleaved 16-bit samples (no dither, so it is repeatable).
static std::vector<int16_t> sox_reference(const fs::path& file) {
    fs::path raw = file;
    raw += ".ref.raw";
    std::string cmd = "sox -D -V1 '" + file.string() + "' -t raw -e signed-integer -b 16 -L '" + raw.string() + "'";
    EXPECT_EQ(run(cmd), 0) << cmd;
    std::vector<uint8_t> bytes = read_bytes(raw);
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = (int16_t)(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return samples;
}

static void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}
static void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

// Finds a RIFF chunk by identifier; returns the offset of its 8-byte header.
static size_t riff_chunk(const std::vector<uint8_t>& b, const char* id) {
    size_t pos = 12;
    while (pos + 8 <= b.size()) {
        uint32_t size = b[pos + 4] | (b[pos + 5] << 8) | (b[pos + 6] << 16) | ((uint32_t)b[pos + 7] << 24);
        if (memcmp(&b[pos], id, 4) == 0)
            return pos;
        pos += 8 + size + (size & 1);
    }
    ADD_FAILURE() << "no chunk " << id;
    return 0;
}

// The frame count in a Wave64 file's "fact" chunk, 0 when there is none.
static uint64_t w64_fact(const std::vector<uint8_t>& b) {
    const uint8_t fact_guid[16] = {'f', 'a', 'c', 't', 0xF3, 0xAC, 0xD3, 0x11,
                                   0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    for (size_t pos = 40; pos + 32 <= b.size();) {
        uint64_t size = 0;
        for (int i = 7; i >= 0; i--)
            size = (size << 8) | b[pos + 16 + i];
        if (memcmp(&b[pos], fact_guid, 16) == 0) {
            uint64_t frames = 0;
            for (int i = 7; i >= 0; i--)
                frames = (frames << 8) | b[pos + 24 + i];
            return frames;
        }
        if (size < 24)
            return 0;
        pos += (size + 7) & ~(uint64_t)7;
    }
    return 0;
}

// The same chunks in a Wave64 container (16-byte identifiers, 64-bit sizes that count the
// chunk header, 8-byte alignment); chunks other than "fmt ", "fact" and "data" are dropped.
static std::vector<uint8_t> riff_to_w64(const std::vector<uint8_t>& riff) {
    static const uint8_t tail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    static const uint8_t riff_guid[16] = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11,
                                          0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    std::vector<uint8_t> out(riff_guid, riff_guid + 16);
    out.resize(40);
    memcpy(&out[24], "wave", 4);
    memcpy(&out[28], tail, 12);
    auto put64 = [](std::vector<uint8_t>& b, size_t at, uint64_t v) {
        for (int i = 0; i < 8; i++)
            b[at + i] = (uint8_t)(v >> (8 * i));
    };
    size_t pos = 12;
    while (pos + 8 <= riff.size()) {
        uint32_t size = riff[pos + 4] | (riff[pos + 5] << 8) | (riff[pos + 6] << 16) | ((uint32_t)riff[pos + 7] << 24);
        if (!memcmp(&riff[pos], "fmt ", 4) || !memcmp(&riff[pos], "fact", 4) || !memcmp(&riff[pos], "data", 4)) {
            size_t at = out.size();
            out.resize(at + 24);
            memcpy(&out[at], &riff[pos], 4);
            memcpy(&out[at + 4], tail, 12);
            put64(out, at + 16, 24 + (uint64_t)size);
            if (!memcmp(&riff[pos], "fact", 4)) {  // Wave64 keeps a 64-bit frame count
                out.resize(at + 32, 0);
                memcpy(&out[at + 24], &riff[pos + 8], 4);
                put64(out, at + 16, 32);
            } else {
                out.insert(out.end(), riff.begin() + (long)pos + 8, riff.begin() + (long)(pos + 8 + size));
            }
            out.resize((out.size() + 7) & ~(size_t)7, 0);
        }
        pos += 8 + size + (size & 1);
    }
    put64(out, 16, out.size());
    return out;
}

// A RIFF file from a format chunk body and data bytes.
static std::vector<uint8_t> riff_file(const std::vector<uint8_t>& fmt, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> b(12 + 8 + fmt.size() + 8 + data.size());
    memcpy(&b[0], "RIFF", 4);
    put32(b, 4, (uint32_t)b.size() - 8);
    memcpy(&b[8], "WAVE", 4);
    memcpy(&b[12], "fmt ", 4);
    put32(b, 16, (uint32_t)fmt.size());
    memcpy(&b[20], fmt.data(), fmt.size());
    size_t d = 20 + fmt.size();
    memcpy(&b[d], "data", 4);
    put32(b, d + 4, (uint32_t)data.size());
    memcpy(&b[d + 8], data.data(), data.size());
    return b;
}

static std::vector<uint8_t> pcm_fmt(uint16_t tag, int channels, uint32_t rate, int block_align, int bits) {
    std::vector<uint8_t> f(16);
    put16(f, 0, tag);
    put16(f, 2, channels);
    put32(f, 4, rate);
    put32(f, 8, rate * block_align);
    put16(f, 12, block_align);
    put16(f, 14, bits);
    return f;
}

// Decodes from a heap buffer of exactly the file's size.
static bool decode(const std::vector<uint8_t>& bytes, WavSamples* out) {
    std::vector<uint8_t> exact(bytes);
    exact.shrink_to_fit();
    return wav_decode_s16(exact.data(), exact.size(), out);
}

// ===========================================================================
// Every encoding in both containers matches sox's decoding
// ===========================================================================
struct EncodingCase {
    const char* name;
    const char* sox_args;   // encoding options for the file sox writes
    int         channels;
    int         tolerance;  // largest difference allowed per sample
    bool        adpcm;      // padded last block; the "fact" count decides the length
};

static const EncodingCase ENCODINGS[] = {
    {"u8", "-e unsigned-integer -b 8", 1, 0, false},
    {"s16", "-e signed-integer -b 16", 1, 0, false},
    {"s16_stereo", "-e signed-integer -b 16", 2, 0, false},
    {"s24", "-e signed-integer -b 24", 1, 1, false},
    {"s24_plain_stereo", "-t wavpcm -e signed-integer -b 24", 2, 1, false},
    {"s32", "-e signed-integer -b 32", 1, 1, false},
    {"float32", "-e floating-point -b 32", 1, 1, false},
    {"float64", "-e floating-point -b 64", 2, 1, false},
    {"alaw", "-e a-law", 1, 0, false},
    {"mulaw", "-e u-law", 2, 0, false},
    {"ima_adpcm", "-e ima-adpcm", 1, 0, true},
    {"ima_adpcm_stereo", "-e ima-adpcm", 2, 0, true},
    {"ms_adpcm", "-e ms-adpcm", 1, 0, true},
    {"ms_adpcm_stereo", "-e ms-adpcm", 2, 0, true},
    {"s16_six_channels", "-e signed-integer -b 16", 6, 0, false},
};

class WavEncodingTest : public ::testing::TestWithParam<std::tuple<EncodingCase, const char*>> {};

TEST_P(WavEncodingTest, MatchesSoxDecoding) {
    make_fixture_dir();
    const EncodingCase& c = std::get<0>(GetParam());
    const std::string   ext = std::get<1>(GetParam());
    // -t wavpcm only exists for RIFF; Wave64 gets the same samples in its own container.
    std::string args = c.sox_args, type = ext;
    if (args.rfind("-t wavpcm ", 0) == 0) {
        args = args.substr(10);
        if (ext == "wav")
            type = "wavpcm";
    }
    fs::path file = fixture_dir / (std::string(c.name) + "." + ext);
    // A sweep with a second, different tone per extra channel, loud enough to use the range.
    std::string synth = " synth 0.1 sine 200-5000";
    for (int i = 1; i < c.channels; i++)
        synth += " sine " + std::to_string(300 + 150 * i);
    std::string cmd = "sox -V1 -n -r 22050 -c " + std::to_string(c.channels) + " " + args + " -t " + type + " '" +
                      file.string() + "'" + synth + " vol 0.9";
    ASSERT_EQ(run(cmd), 0) << cmd;

    // sox's Wave64 writer and reader mishandle IEEE float (64-bit samples are stored scaled
    // by 2^31, 32-bit ones are read back rescaled), so for float the Wave64 file is sox's
    // RIFF file with the same chunks rewrapped, and the reference is sox's decoding of that.
    std::vector<int16_t> ref;
    if (ext == "w64" && args.find("floating-point") != std::string::npos) {
        fs::path    twin = fixture_dir / (std::string(c.name) + "_twin.wav");
        std::string twin_cmd = "sox -V1 -n -r 22050 -c " + std::to_string(c.channels) + " " + args + " -t wav '" +
                               twin.string() + "'" + synth + " vol 0.9";
        ASSERT_EQ(run(twin_cmd), 0) << twin_cmd;
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        std::vector<uint8_t> w64 = riff_to_w64(read_bytes(twin));
        out.write((const char*)w64.data(), (std::streamsize)w64.size());
        out.close();
        ref = sox_reference(twin);
    } else {
        ref = sox_reference(file);
    }
    WavSamples           wav;
    ASSERT_TRUE(wav_read_s16(file.c_str(), &wav)) << file;
    EXPECT_EQ(wav.channels, c.channels);
    EXPECT_EQ(wav.sample_rate, 22050);
    ASSERT_EQ(wav.sample_count % c.channels, 0);
    const int frames = wav.sample_count / c.channels;
    const int written = 2205;  // 0.1 s at 22050 Hz
    if (!c.adpcm) {
        EXPECT_EQ(wav.sample_count, (int)ref.size());
        EXPECT_EQ(frames, written);
    } else {
        // sox decodes whole blocks; the reader stops at the frame count of "fact" (which sox
        // writes correctly only in RIFF files).
        EXPECT_LE(wav.sample_count, (int)ref.size());
        if (ext == "wav") {
            EXPECT_EQ(frames, written);
        } else {
            // sox's Wave64 writer leaves a block-based count in "fact", which still rules.
            uint64_t fact = w64_fact(read_bytes(file));
            ASSERT_GT(fact, 0u);
            EXPECT_EQ((uint64_t)frames, std::min<uint64_t>(fact, ref.size() / c.channels));
        }
    }
    int worst = 0, loudest = 0;
    for (int i = 0; i < wav.sample_count && i < (int)ref.size(); i++) {
        worst = std::max(worst, std::abs(wav.samples[i] - ref[i]));
        loudest = std::max(loudest, std::abs((int)ref[i]));
    }
    EXPECT_LE(worst, c.tolerance);
    EXPECT_GT(loudest, 20000) << "the fixture should use most of the range";
    wav_free(&wav);
    EXPECT_EQ(wav.samples, nullptr);
}

INSTANTIATE_TEST_SUITE_P(AllEncodings, WavEncodingTest,
                         ::testing::Combine(::testing::ValuesIn(ENCODINGS), ::testing::Values("wav", "w64")),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
                         });

// Widths sox cannot write: samples are left-justified in their container, and the reader
// takes the top 16 bits (12 bits in 2 bytes, 20 in 3, 40 in 5, 64 in 8).
TEST(WavTest, OddIntegerWidthsTakeTheTopSixteenBits) {
    const int16_t values[] = {0, 1234, -1234, 32767, -32768, 0x7FF0, -0x7FF0, 16};
    for (int bits : {12, 20, 40, 64}) {
        const int            container = (bits + 7) / 8;
        std::vector<uint8_t> data;
        for (int16_t v : values) {
            uint8_t bytes[8] = {};
            // Low bytes carry the value's lower bits, which the reader ignores.
            for (int i = 0; i < container - 2; i++)
                bytes[i] = (uint8_t)(0xA5 + i);
            int16_t top = bits == 12 ? (int16_t)(v & ~0xF) : v;
            bytes[container - 2] = (uint8_t)top;
            bytes[container - 1] = (uint8_t)(top >> 8);
            data.insert(data.end(), bytes, bytes + container);
        }
        WavSamples wav;
        ASSERT_TRUE(decode(riff_file(pcm_fmt(1, 1, 8000, container, bits), data), &wav)) << bits;
        ASSERT_EQ(wav.sample_count, 8);
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(wav.samples[i], bits == 12 ? (int16_t)(values[i] & ~0xF) : values[i]) << bits << " " << i;
        wav_free(&wav);
    }
}

// A block_align wider than the frame is the stride between frames.
TEST(WavTest, BlockAlignLargerThanFrameIsTheStride) {
    std::vector<uint8_t> data = {0x01, 0x00, 0xEE, 0xEE, 0xFF, 0xFF, 0xEE, 0xEE, 0x00, 0x80};
    WavSamples           wav;
    ASSERT_TRUE(decode(riff_file(pcm_fmt(1, 1, 8000, 4, 16), data), &wav));
    ASSERT_EQ(wav.sample_count, 2);  // the trailing 2 bytes are not a whole frame
    EXPECT_EQ(wav.samples[0], 1);
    EXPECT_EQ(wav.samples[1], -1);
    wav_free(&wav);
}

TEST(WavTest, FloatOutOfRangeClipsAndNanIsSilence) {
    const float          values[] = {2.0f, -2.0f, 0.5f, NAN, -INFINITY};
    std::vector<uint8_t> data(sizeof(values));
    memcpy(data.data(), values, sizeof(values));
    WavSamples wav;
    ASSERT_TRUE(decode(riff_file(pcm_fmt(3, 1, 8000, 4, 32), data), &wav));
    ASSERT_EQ(wav.sample_count, 5);
    EXPECT_EQ(wav.samples[0], 32767);
    EXPECT_EQ(wav.samples[1], -32768);
    EXPECT_EQ(wav.samples[2], 16384);
    EXPECT_EQ(wav.samples[3], 0);
    EXPECT_EQ(wav.samples[4], -32768);
    wav_free(&wav);
}

// ===========================================================================
// Mixing down
// ===========================================================================
TEST(WavTest, MixToMonoHalvesStereoAndTruncatesTowardZero) {
    const int16_t in[] = {100, 200, -3, 0, 32767, 32767, -32768, -32768, -1, 2, 7, -8};
    int16_t       out[6];
    wav_mix_to_mono(in, 6, 2, out);
    const int16_t want[] = {150, -1, 32767, -32768, 0, 0};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(out[i], want[i]) << i;

    const int16_t three[] = {3, 3, 4, -10, -10, -11};
    wav_mix_to_mono(three, 2, 3, out);
    EXPECT_EQ(out[0], 3);    // 10 / 3
    EXPECT_EQ(out[1], -10);  // -31 / 3
}

TEST(WavTest, StereoSoxFileMixesToHalfAsManySamples) {
    make_fixture_dir();
    fs::path file = fixture_dir / "stereo_mix.wav";
    ASSERT_EQ(run("sox -V1 -n -r 11025 -c 2 -e signed-integer -b 16 '" + file.string() +
                  "' synth 0.05 sine 440 square 100"),
              0);
    WavSamples wav;
    ASSERT_TRUE(wav_read_s16(file.c_str(), &wav));
    ASSERT_EQ(wav.channels, 2);
    const int            frames = wav.sample_count / 2;
    std::vector<int16_t> mono(frames);
    wav_mix_to_mono(wav.samples, frames, 2, mono.data());
    EXPECT_EQ(frames * 2, wav.sample_count);
    // sox's own remix to one channel, at half gain per channel, is the same average.
    fs::path             mono_file = fixture_dir / "stereo_mix_mono.wav";
    ASSERT_EQ(run("sox -V1 -D '" + file.string() + "' '" + mono_file.string() + "' remix 1v0.5,2v0.5"), 0);
    std::vector<int16_t> ref = sox_reference(mono_file);
    ASSERT_EQ((int)ref.size(), frames);
    for (int i = 0; i < frames; i++)
        ASSERT_LE(std::abs(mono[i] - ref[i]), 1) << i;
    wav_free(&wav);
}

// ===========================================================================
// Damaged files
// ===========================================================================
static std::vector<uint8_t> sox_file(const char* name, const char* args) {
    make_fixture_dir();
    fs::path file = fixture_dir / name;
    if (!fs::exists(file)) {
        EXPECT_EQ(run(std::string("sox -V1 -n -r 8000 ") + args + " '" + file.string() + "' synth 0.05 sine 440"), 0);
    }
    return read_bytes(file);
}

struct DamageCase {
    const char* name;
    const char* base_args;  // sox options of the intact file ("" for an empty start)
    const char* base_name;
    std::function<void(std::vector<uint8_t>&)> damage;
};

static const char* PCM = "-e signed-integer -b 16 -t wav";
static const char* IMA = "-e ima-adpcm -t wav";
static const char* MS = "-e ms-adpcm -t wav";
static const char* W64 = "-e signed-integer -b 16 -t w64";

static const DamageCase DAMAGES[] = {
    {"empty", PCM, "pcm.wav", [](auto& b) { b.clear(); }},
    {"header_only", PCM, "pcm.wav", [](auto& b) { b.resize(4); }},
    {"wrong_form_type", PCM, "pcm.wav", [](auto& b) { b[11] = 'X'; }},
    {"not_riff", PCM, "pcm.wav", [](auto& b) { memcpy(&b[0], "RIFX", 4); }},
    {"first_chunk_not_fmt", PCM, "pcm.wav", [](auto& b) { memcpy(&b[12], "LIST", 4); }},
    {"fmt_past_the_end", PCM, "pcm.wav", [](auto& b) { put32(b, 16, 0x7FFFFFF0); }},
    {"fmt_too_short", PCM, "pcm.wav", [](auto& b) { b.resize(12 + 8 + 10); put32(b, 16, 10); }},
    {"zero_tag", PCM, "pcm.wav", [](auto& b) { put16(b, 20, 0); }},
    {"zero_channels", PCM, "pcm.wav", [](auto& b) { put16(b, 22, 0); }},
    {"absurd_channels", PCM, "pcm.wav", [](auto& b) { put16(b, 22, 65535); }},
    {"zero_rate", PCM, "pcm.wav", [](auto& b) { put32(b, 24, 0); }},
    {"zero_block_align", PCM, "pcm.wav", [](auto& b) { put16(b, 32, 0); }},
    {"block_align_below_frame", PCM, "pcm.wav", [](auto& b) { put16(b, 32, 1); }},
    {"zero_bits", PCM, "pcm.wav", [](auto& b) { put16(b, 34, 0); }},
    {"pcm_over_64_bits", PCM, "pcm.wav", [](auto& b) { put16(b, 34, 72); put16(b, 32, 9); }},
    {"unsupported_tag", PCM, "pcm.wav", [](auto& b) { put16(b, 20, 0x55); }},
    {"float_of_16_bits", PCM, "pcm.wav", [](auto& b) { put16(b, 20, 3); }},
    {"alaw_of_16_bits", PCM, "pcm.wav", [](auto& b) { put16(b, 20, 6); }},
    {"data_past_the_end", PCM, "pcm.wav", [](auto& b) { put32(b, riff_chunk(b, "data") + 4, (uint32_t)b.size()); }},
    {"data_size_huge", PCM, "pcm.wav", [](auto& b) { put32(b, riff_chunk(b, "data") + 4, 0xFFFFFFFF); }},
    {"truncated_in_data", PCM, "pcm.wav", [](auto& b) { b.erase(b.end() - 3, b.end()); }},
    {"no_data_chunk", PCM, "pcm.wav", [](auto& b) { b.resize(riff_chunk(b, "data")); }},
    {"truncated_chunk_header", PCM, "pcm.wav", [](auto& b) { b.resize(riff_chunk(b, "data") + 5); }},
    {"extensible_without_subformat", "-e signed-integer -b 24 -t wav", "s24.wav",
     [](auto& b) { put32(b, 16, 18); put16(b, 36, 0); }},
    {"ima_bad_step_index", IMA, "ima.wav", [](auto& b) { b[riff_chunk(b, "data") + 8 + 2] = 89; }},
    {"ima_block_align_below_header", IMA, "ima.wav", [](auto& b) { put16(b, 32, 3); }},
    {"ima_three_bit", IMA, "ima.wav", [](auto& b) { put16(b, 34, 3); }},
    {"ms_bad_predictor", MS, "ms.wav", [](auto& b) { b[riff_chunk(b, "data") + 8] = 7; }},
    {"ms_coefficients_past_fmt", MS, "ms.wav", [](auto& b) { put16(b, 20 + 20, 200); }},
    {"ms_no_coefficients", MS, "ms.wav", [](auto& b) { put16(b, 20 + 16, 0); }},
    {"ms_block_align_below_header", MS, "ms.wav", [](auto& b) { put16(b, 32, 6); }},
    {"w64_chunk_smaller_than_header", W64, "pcm.w64", [](auto& b) { put32(b, 40 + 16, 10); put32(b, 40 + 20, 0); }},
    {"w64_fmt_past_the_end", W64, "pcm.w64", [](auto& b) { put32(b, 40 + 20, 1); }},
    {"w64_truncated", W64, "pcm.w64", [](auto& b) { b.pop_back(); }},
};

class WavDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(WavDamageTest, IsRefused) {
    const DamageCase&    c = GetParam();
    std::vector<uint8_t> intact = sox_file(c.base_name, c.base_args);
    ASSERT_GT(intact.size(), 100u);
    WavSamples wav;
    ASSERT_TRUE(decode(intact, &wav)) << "the intact file must decode";
    wav_free(&wav);

    std::vector<uint8_t> bytes = intact;
    c.damage(bytes);
    wav.channels = 99;
    EXPECT_FALSE(decode(bytes, &wav));
    EXPECT_EQ(wav.samples, nullptr);
    EXPECT_EQ(wav.sample_count, 0);
    EXPECT_EQ(wav.channels, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, WavDamageTest, ::testing::ValuesIn(DAMAGES),
                         [](const auto& info) { return std::string(info.param.name); });

// Every prefix of a small file of each kind: refused or decoded, never a stray read.
TEST(WavTest, EveryTruncationIsHandled) {
    const char* kinds[][2] = {{"pcm.wav", PCM}, {"ima.wav", IMA}, {"ms.wav", MS}, {"pcm.w64", W64},
                              {"ima.w64", "-e ima-adpcm -t w64"}, {"s24.wav", "-e signed-integer -b 24 -t wav"}};
    for (const auto& kind : kinds) {
        std::vector<uint8_t> intact = sox_file(kind[0], kind[1]);
        int                  decoded = 0;
        for (size_t n = 0; n < intact.size(); n++) {
            std::vector<uint8_t> prefix(intact.begin(), intact.begin() + (long)n);
            WavSamples           wav;
            if (decode(prefix, &wav)) {
                decoded++;
                EXPECT_GT(wav.channels, 0);
                wav_free(&wav);
            }
        }
        // Only the prefixes that end inside a trailing pad of the data chunk may still decode.
        EXPECT_LE(decoded, 8) << kind[0];
    }
}

// The last IMA block may be cut short of block_align: its whole groups still decode.
TEST(WavTest, ShortLastAdpcmBlockDecodesItsWholeGroups) {
    std::vector<uint8_t> fmt = pcm_fmt(0x11, 1, 8000, 36, 4);  // 4 header + 32 data bytes
    fmt.push_back(2);                                          // extra size
    fmt.push_back(0);
    fmt.push_back(65);  // samples per block
    fmt.push_back(0);
    std::vector<uint8_t> data(36 + 4 + 4 + 2, 0);
    data[0] = 0x10;  // first block: sample 16, step index 0
    data[36] = 0x20; // second block (short): sample 32, then one group of 8 and 2 loose bytes
    WavSamples wav;
    ASSERT_TRUE(decode(riff_file(fmt, data), &wav));
    EXPECT_EQ(wav.sample_count, 65 + 9);
    EXPECT_EQ(wav.samples[0], 16);
    EXPECT_EQ(wav.samples[65], 32);
    wav_free(&wav);
}

TEST(WavTest, MissingFileFails) {
    WavSamples wav;
    EXPECT_FALSE(wav_read_s16("/nonexistent/file.wav", &wav));
    EXPECT_EQ(wav.samples, nullptr);
}

// The extensible tag hands over to the codec named by its sub-format. IMA ADPCM behind it has
// no samples-per-block field and decodes whole blocks.
TEST(WavTest, ExtensibleTagUsesTheSubFormat) {
    std::vector<uint8_t> plain = sox_file("ima.wav", IMA);
    WavSamples           want;
    ASSERT_TRUE(decode(plain, &want));

    const size_t         fmt = riff_chunk(plain, "fmt ");
    std::vector<uint8_t> ext(plain.begin() + (long)fmt + 8, plain.begin() + (long)fmt + 8 + 16);
    put16(ext, 0, 0xFFFE);
    // extra size, valid bits, channel mask, then the sub-format GUID (the tag and a fixed tail)
    const uint8_t extension[24] = {22,   0,    4,    0,    4,    0,    0,    0,    0x11, 0,    0,    0,
                                   0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    ext.insert(ext.end(), extension, extension + 24);
    const size_t         data = riff_chunk(plain, "data");
    const uint32_t       data_size = plain[data + 4] | (plain[data + 5] << 8);
    std::vector<uint8_t> body(plain.begin() + (long)data + 8, plain.begin() + (long)(data + 8 + data_size));
    WavSamples           got;
    ASSERT_TRUE(decode(riff_file(ext, body), &got));
    EXPECT_EQ(got.channels, want.channels);
    ASSERT_GE(got.sample_count, want.sample_count);
    for (int i = 0; i < want.sample_count; i++)
        ASSERT_EQ(got.samples[i], want.samples[i]) << i;
    wav_free(&got);
    wav_free(&want);

    // Microsoft ADPCM needs the coefficient table that only its own header carries.
    std::vector<uint8_t> ms = sox_file("ms.wav", MS);
    put16(ext, 24, 0x0002);
    std::vector<uint8_t> ms_body(ms.begin() + (long)riff_chunk(ms, "data") + 8, ms.end());
    EXPECT_FALSE(decode(riff_file(ext, ms_body), &got));
}
