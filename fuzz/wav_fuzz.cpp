// libFuzzer target for the WAV reader: any bytes must be refused or decoded without a read or
// write outside the input and the sample buffer.
#include "sound/wav.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WavSamples wav;
    if (wav_decode_s16(data, size, &wav)) {
        if (wav.channels < 1 || wav.channels > WAV_CHANNELS_MAX || wav.sample_rate < 1 ||
            wav.sample_count < 0 || wav.sample_count % wav.channels != 0)
            abort();
        // Touch every sample so that a short buffer shows up, then mix the way sound_load does.
        int64_t sum = 0;
        for (int i = 0; i < wav.sample_count; i++)
            sum += wav.samples[i];
        if (wav.channels > 1 && wav.sample_count > 0)
            wav_mix_to_mono(wav.samples, wav.sample_count / wav.channels, wav.channels, wav.samples);
        (void)sum;
        wav_free(&wav);
    } else if (wav.samples || wav.sample_count) {
        abort();
    }
    return 0;
}
