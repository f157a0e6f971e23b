// wav: reading WAV sound files into interleaved signed 16-bit samples.
//
// Containers: RIFF/WAVE and Sony Wave64. Encodings: integer PCM of 1 to 64 bits, IEEE float
// (32 and 64 bits), A-law, mu-law, Microsoft ADPCM and IMA ADPCM, also behind the extensible
// format tag. The files are treated as untrusted: every size is checked against the bytes
// actually present, and a file that does not make sense is refused rather than guessed at.
//
// Owns nothing global; any thread may call it. The sample buffer of a WavSamples is malloc'd
// by the reader and released with wav_free.
#pragma once

#include <cstddef>
#include <cstdint>

// Channel counts above this are refused (no real sound file comes close; a header with more
// is damaged or hostile).
constexpr int WAV_CHANNELS_MAX = 64;

struct WavSamples {
    int16_t* samples      = nullptr;  // interleaved frames, malloc'd; release with wav_free
    int      channels     = 0;
    int      sample_rate  = 0;
    int      sample_count = 0;        // frames x channels
};

// Reads a whole file. Returns false (and leaves out empty) when the file cannot be read, is
// not RIFF/WAVE or Wave64, is damaged, or uses an encoding not listed above.
bool wav_read_s16(const char* path, WavSamples* out);

// The same for a file already in memory (size bytes at data; only read).
bool wav_decode_s16(const uint8_t* data, size_t size, WavSamples* out);

// Releases the sample buffer and empties out.
void wav_free(WavSamples* out);

// Mixes interleaved frames down to one channel: each output sample is the sum of the frame's
// channels divided by the channel count, truncated toward zero (for stereo: (left + right) / 2).
// out receives frames samples; in and out may be the same buffer.
void wav_mix_to_mono(const int16_t* in, int frames, int channels, int16_t* out);
