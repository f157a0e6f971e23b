// fuzz_sound: sound switched on for a fuzz target, so that the effects the server's packets
// start at the positions they name go through OpenAL: OpenAL Soft's silent backend, and every
// effect file written as a few samples of PCM into dir/wav/, loaded from there (the working
// directory is dir while they load, then what it was: libFuzzer reads its corpus by the
// paths it was given). Header-only, for the fuzz targets; call once.
#pragma once

#include "sound/sound.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

inline void fuzz_sound_start(const char* dir) {
    char previous[4096];
    if (!getcwd(previous, sizeof(previous)) || chdir(dir) != 0 || (mkdir("wav", 0755) != 0 && errno != EEXIST))
        abort();
    // 32 samples of mono 16-bit PCM at 22050 Hz.
    const uint32_t samples = 32, rate = 22050, data_bytes = samples * 2;
    uint8_t        wav[44 + 64] = {};
    auto put32 = [&](int at, uint32_t v) { memcpy(wav + at, &v, 4); };
    auto put16 = [&](int at, uint16_t v) { memcpy(wav + at, &v, 2); };
    memcpy(wav, "RIFF", 4);
    put32(4, 36 + data_bytes);
    memcpy(wav + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, rate);
    put32(28, rate * 2);
    put16(32, 2);
    put16(34, 16);
    memcpy(wav + 36, "data", 4);
    put32(40, data_bytes);
    for (uint32_t i = 0; i < samples; i++)
        put16(44 + 2 * (int)i, (uint16_t)(i * 1000));
    for (int id = 0; id < SOUND_COUNT; id++) {
        FILE* f = fopen(sound_effect_file(id), "wb");
        if (!f || fwrite(wav, 1, sizeof(wav), f) != sizeof(wav))
            abort();
        fclose(f);
    }
    setenv("ALSOFT_DRIVERS", "null", 1);
    sound_init();
    if (!sound_enabled || chdir(previous) != 0)
        abort();  // the silent backend is part of OpenAL Soft: sound must be on here
}
