// Decoding speed of the WAV reader: one second of 22050 Hz mono per iteration, built in memory
// (PCM from a sine, ADPCM blocks with valid headers and pseudo-random nibbles).
#include "sound/wav.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

// Builds whole WAV files in memory and times wav_decode_s16 on them. The byte helpers append
// little-endian fields to a vector, riff puts the header in front of a data chunk, and pcm16_file
// and adpcm_file supply the samples. Each benchmark builds its file as the argument to decode,
// before the timed loop starts, so the loop covers just decoding and freeing.
static void put_bytes(std::vector<uint8_t>& b, std::initializer_list<uint8_t> bytes) {
    for (uint8_t x : bytes)
        b.push_back(x);
}
static void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
static void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

static const int RATE = 22050;

// tag, block align, bits, codec extra bytes, then the data bytes.
static std::vector<uint8_t> riff(uint16_t tag, uint16_t block_align, uint16_t bits, const std::vector<uint8_t>& extra,
                                 const std::vector<uint8_t>& data) {
    std::vector<uint8_t> b;
    put_bytes(b, {'R', 'I', 'F', 'F'});
    put32(b, 0);
    put_bytes(b, {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // The fmt chunk is 16 bytes for PCM. With codec data it also counts the 2-byte length field:
    // 16 + 2 + 2 = 20 for IMA, 16 + 2 + 32 = 50 for MS.
    put32(b, 16 + (extra.empty() ? 0 : 2 + (uint32_t)extra.size()));
    put16(b, tag);
    put16(b, 1);
    put32(b, RATE);
    put32(b, RATE * 2);
    put16(b, block_align);
    put16(b, bits);
    if (!extra.empty()) {
        put16(b, (uint32_t)extra.size());
        b.insert(b.end(), extra.begin(), extra.end());
    }
    put_bytes(b, {'d', 'a', 't', 'a'});
    put32(b, (uint32_t)data.size());
    b.insert(b.end(), data.begin(), data.end());
    // The size field excludes the 8 bytes of the RIFF tag and the field itself, and is known only
    // now that the data is in. The memcpy stores host byte order, so this needs a little-endian
    // host.
    uint32_t riff_size = (uint32_t)b.size() - 8;
    memcpy(&b[4], &riff_size, 4);
    return b;
}

static std::vector<uint8_t> pcm16_file() {
    std::vector<uint8_t> data;
    // The peak of 20000 fits int16_t. Going through int16_t first matters because converting a
    // negative double straight to an unsigned type is undefined.
    for (int i = 0; i < RATE; i++)
        put16(data, (uint16_t)(int16_t)(20000 * std::sin(i * 0.125)));
    return riff(1, 2, 16, {}, data);
}

static std::vector<uint8_t> adpcm_file(bool ms) {
    const int            block = 512;
    // Samples per 512-byte block, two per byte after the header plus those stored in the header:
    // (512 - 7) * 2 + 2 = 1012 for MS, (512 - 4) * 2 + 1 = 1017 for IMA.
    const int            spb = ms ? (block - 7) * 2 + 2 : (block - 4) * 2 + 1;
    std::vector<uint8_t> extra;
    put16(extra, spb);
    if (ms) {
        const int16_t coefs[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
        put16(extra, 7);
        for (const auto& c : coefs) {
            put16(extra, (uint16_t)c[0]);
            put16(extra, (uint16_t)c[1]);
        }
    }
    std::vector<uint8_t> data;
    uint32_t             noise = 12345;
    // Blocks are whole, so the last one runs past RATE: 22 blocks give 22264 frames for MS and
    // 22374 for IMA.
    for (int frames = 0; frames < RATE; frames += spb) {
        size_t start = data.size();
        // The remainders keep the header fields in range: a predictor index of 0-6 for the seven
        // coefficient pairs above, or an IMA step index of 0-88.
        if (ms)
            put_bytes(data, {(uint8_t)(frames % 7), 64, 0, 0, 0, 0, 0});
        else
            put_bytes(data, {0, 0, (uint8_t)(frames % 89), 0});
        while (data.size() - start < (size_t)block) {
            noise = noise * 1103515245u + 12345u;
            data.push_back((uint8_t)(noise >> 16));
        }
    }
    return riff(ms ? 2 : 0x11, block, 4, extra, data);
}

static void decode(benchmark::State& state, const std::vector<uint8_t>& file) {
    int64_t samples = 0;
    for (auto _ : state) {
        WavSamples wav;
        if (!wav_decode_s16(file.data(), file.size(), &wav)) {
            state.SkipWithError("decode failed");
            break;
        }
        // Counts what the decoder reports, so the rate stays right for ADPCM files longer than one
        // second.
        samples += wav.sample_count;
        benchmark::DoNotOptimize(wav.samples);
        wav_free(&wav);
    }
    state.counters["samples/s"] = benchmark::Counter((double)samples, benchmark::Counter::kIsRate);
}

static void BM_WavPcm16(benchmark::State& state) { decode(state, pcm16_file()); }
static void BM_WavImaAdpcm(benchmark::State& state) { decode(state, adpcm_file(false)); }
static void BM_WavMsAdpcm(benchmark::State& state) { decode(state, adpcm_file(true)); }
BENCHMARK(BM_WavPcm16);
BENCHMARK(BM_WavImaAdpcm);
BENCHMARK(BM_WavMsAdpcm);
