// test_sound: what the sound tests share to play through a real OpenAL Soft device, whose
// file-writing backend stands in for a sound card: a scratch directory for the effect files
// (removed when the process exits), the effect files as sox tones, the backend's
// configuration, and reading back which effect each new source plays.
//
// Header-only, for the test programs. The set-up runs once per process on the test's thread,
// before the first OpenAL call (the library reads its configuration only once); the
// read-back takes sound_sources.mutex.
#pragma once

#include "sound/sound.h"

#include <al.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

// The file names of the effects, in SoundId order, as sound_init loads them from "wav/".
inline const char* const TEST_EFFECT_FILES[SOUND_COUNT] = {
    "footstep1", "footstep2", "footstep3",    "footstep4",     "wade1",     "wade2",     "wade3",
    "wade4",     "jump",      "land",         "waterjump",     "waterland", "explode",   "waterexplode",
    "grenadebounce", "pin",   "fallhurt",     "pickup",        "horn",      "semishoot", "semireload",
    "smgshoot",  "smgreload", "shotgunshoot", "shotgunreload", "cock",      "hitground", "hitplayer",
    "build",     "woosh",     "whack",        "death",         "beep1",     "beep2",     "switch",
    "empty",     "intro",     "debris",       "bounce",        "impact",    "hit",       "headshot"};

// Makes a fresh directory from a mkdtemp template ("/tmp/name_XXXXXX") into *dir; it is
// removed with all it holds when the process exits. Once per process.
inline void test_scratch_create(const char* templ, std::filesystem::path* dir) {
    static std::filesystem::path made;
    std::string name = templ;
    ASSERT_NE(mkdtemp(name.data()), nullptr) << templ;
    made = name;
    *dir = made;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(made, ignored);
    });
}

// Writes every effect file under dir/wav as a copy of one mono 22050 Hz tone lasting
// seconds (a sox duration).
inline void test_write_tone_effects(const std::filesystem::path& dir, const char* seconds) {
    std::filesystem::create_directories(dir / "wav");
    const std::string tone = (dir / "wav/tone.wav").string();
    const std::string cmd = "sox -V1 -n -r 22050 -c 1 -e signed-integer -b 16 '" + tone + "' synth " +
                            seconds + " sine 440 vol 0.5";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    for (const char* name : TEST_EFFECT_FILES)
        std::filesystem::copy_file(tone, dir / (std::string("wav/") + name + ".wav"),
                                   std::filesystem::copy_options::overwrite_existing);
}

// Points OpenAL Soft at its wave backend, writing mono int16 at frequency into out_file
// (general_extra: more lines for the [general] section), and makes dir the working directory
// so that sound_init finds dir/wav.
inline void test_use_wave_backend(const std::filesystem::path& dir, const std::filesystem::path& out_file,
                                  int frequency, const char* general_extra = "") {
    std::ofstream conf(dir / "alsoft.conf");
    conf << "[general]\ndrivers = wave\nchannels = mono\nsample-type = int16\nfrequency = " << frequency
         << "\n" << general_extra << "[wave]\nfile = " << out_file.string() << "\n";
    conf.close();
    setenv("ALSOFT_CONF", (dir / "alsoft.conf").c_str(), 1);
    unsetenv("ALSOFT_DRIVERS");
    ASSERT_EQ(chdir(dir.c_str()), 0);
}

// A source created since some mark, as OpenAL reports it.
struct TestPlayed {
    SoundId effect;  // SOUND_COUNT: a buffer of no known effect
    bool    local;   // relative to the listener
    float   position[3];
};

// The sources created from index first on, in order.
inline std::vector<TestPlayed> test_sources_from(uint32_t first) {
    std::vector<TestPlayed>     out;
    std::lock_guard<std::mutex> lock(sound_sources.mutex);
    for (uint32_t i = first; i < sound_sources.count; i++) {
        const ALuint source = sound_sources.storage[i].source;
        ALint        buffer = 0, relative = 0;
        alGetSourcei(source, AL_BUFFER, &buffer);
        alGetSourcei(source, AL_SOURCE_RELATIVE, &relative);
        TestPlayed p = {SOUND_COUNT, relative == AL_TRUE, {}};
        for (int s = 0; s < SOUND_COUNT; s++)
            if ((ALint)sounds[s].buffer == buffer)
                p.effect = (SoundId)s;
        alGetSource3f(source, AL_POSITION, &p.position[0], &p.position[1], &p.position[2]);
        out.push_back(p);
    }
    return out;
}
