// Sound through a real OpenAL Soft device: its file-writing backend stands in for a sound card
// (configured through ALSOFT_CONF before the library first reads its configuration), and the
// test reads back what was played. The backend runs in real time, so every clip is short.
// The 42 effect files are written by sox into a scratch directory that becomes the working
// directory.
#include "sound/sound.h"

#include "base/settings.h"
#include "test_sound.h"
#include "sound/wav.h"

#include <al.h>
#include <alc.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// Also serves as the flag of setup_once: empty means that nothing has been set up yet in this
// process.
static fs::path scratch;      // working directory of the test process
static fs::path output_file;  // where the device writes what it plays

static int run(const std::string& cmd) { return std::system(cmd.c_str()); }

// Effects the scenarios rely on; every other effect is a short tone.
static const char* const LONG_TONE = "wav/footstep1.wav";  // 1 s, outlasts every scenario
static const char* const STEREO = "wav/horn.wav";          // two channels
static const char* const SIX_CHANNELS = "wav/pickup.wav";  // mixed down evenly
static const char* const ADPCM = "wav/intro.wav";          // IMA ADPCM

// Writes the plain tones for all effects first, then overwrites four of them; in the other order
// the special files would be lost. The plain tones last 0.15 s, which is why the tests pump for
// 0.25 s or more when they wait for an effect to finish.
static void write_effects(const fs::path& dir) {
    ASSERT_NO_FATAL_FAILURE(test_write_tone_effects(dir, "0.15"));
    auto sox = [&](const std::string& format, const char* name, const std::string& synth) {
        std::string cmd = "sox -V1 -n " + format + " '" + (dir / name).string() + "' synth " + synth;
        ASSERT_EQ(run(cmd), 0) << cmd;
    };
    sox("-r 22050 -c 1 -e signed-integer -b 16", LONG_TONE, "1.0 sine 440 vol 0.5");
    sox("-r 11025 -c 2 -e signed-integer -b 16", STEREO, "0.1 sine 300 sine 500");
    sox("-r 16000 -c 6 -e signed-integer -b 16", SIX_CHANNELS, "0.1 sine 300 sine 400 sine 500 sine 600 sine 700 sine 800");
    sox("-r 22050 -c 1 -e ima-adpcm", ADPCM, "0.1 sine 440");
}

// Once per process, before the first OpenAL call.
static void setup_once() {
    // SetUp calls this before each test, but OpenAL Soft reads its configuration once, so the
    // files and settings stay in use for the whole process.
    if (!scratch.empty())
        return;
    ASSERT_NO_FATAL_FAILURE(test_scratch_create("/tmp/tolvane_sound_test_XXXXXX", &scratch));
    output_file = scratch / "out.wav";
    ASSERT_NO_FATAL_FAILURE(write_effects(scratch));
    // Without dither, silence is written as exact zeros, which the tests for a peak of 0 need.
    // Without the limiter, loud output isn't turned down, so ratios between peaks reflect the
    // gains alone.
    ASSERT_NO_FATAL_FAILURE(
        test_use_wave_backend(scratch, output_file, 44100, "dither = false\noutput-limiter = false\n"));
}

// What the device wrote between sound_init and sound_shutdown.
struct Output {
    std::vector<int16_t> samples;
    int                  rate = 0;
    // Sum of squares: the whole effect's energy, whatever silence surrounds it.
    double energy() const {
        // A double, because a full-scale square is about 1.07e9 and three of them already overflow
        // a 32-bit int.
        double sum = 0;
        for (int16_t s : samples)
            sum += (double)s * s;
        return sum;
    }
    // Looks at the samples from "from" up to but not including "to", and returns 0 for an empty
    // range. A peak of 0 alone therefore doesn't prove silence, and the tests that expect it check
    // the length of the output as well. Samples are widened to int first, as -32768 has no
    // positive 16-bit counterpart.
    int peak(size_t from = 0, size_t to = SIZE_MAX) const {
        to = std::min(to, samples.size());
        int p = 0;
        for (size_t i = from; i < to; i++)
            p = std::max(p, std::abs((int)samples[i]));
        return p;
    }
};

// Call it after sound_shutdown, when the device is closed and the file complete. The samples are
// copied into the result before wav_free releases them. The output is mono, so index / rate is the
// time in seconds: 8820 / 44100 is 0.2 s.
static Output read_output() {
    Output     out;
    WavSamples wav;
    EXPECT_TRUE(wav_read_s16(output_file.c_str(), &wav));
    EXPECT_EQ(wav.channels, 1);
    out.samples.assign(wav.samples, wav.samples + wav.sample_count);
    out.rate = wav.sample_rate;
    wav_free(&wav);
    return out;
}

// The main loop's share: the listener and the sources, every few milliseconds, for a while.
static void pump(double seconds, const SoundListener& listener) {
    // The device plays in real time, so the waiting has to be real too. The updates in between are
    // what move followers and retire finished sources.
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        sound_update(listener);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

static SoundListener listener_at(float x, float y, float z, float fx = 0, float fy = 0, float fz = -1) {
    SoundListener l;
    l.position[0] = x, l.position[1] = y, l.position[2] = z;
    l.forward[0] = fx, l.forward[1] = fy, l.forward[2] = fz;
    return l;
}

// Player slots as the lookup sees them.
static SoundPlayerPose test_players[8];

static void test_lookup(int slot, SoundPlayerPose* pose) {
    *pose = slot >= 0 && slot < 8 ? test_players[slot] : SoundPlayerPose{};
}

class SoundTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setup_once();
        // Set again for each test because VolumeScalesTheListenerGain leaves it at 5, and
        // sound_init takes the volume from here.
        settings.volume = 10;
        for (auto& p : test_players)
            p = SoundPlayerPose{};
        sound_set_player_lookup(test_lookup);
    }
    // Also runs after tests that have already shut the sound down or found no device, so
    // sound_shutdown has to accept a call with nothing open.
    void TearDown() override { sound_shutdown(); }

    void start() {
        sound_init();
        ASSERT_TRUE(sound_enabled) << "the file-writing device should open";
    }
};

// ===========================================================================
// Start-up and loading
// ===========================================================================
TEST_F(SoundTest, LoadsEveryEffectAsMonoWithItsDistances) {
    start();
    for (int i = 0; i < SOUND_COUNT; i++) {
        ALint channels = 0, bits = 0;
        ASSERT_NE(sounds[i].buffer, 0u) << TEST_EFFECT_FILES[i];
        alGetBufferi(sounds[i].buffer, AL_CHANNELS, &channels);
        alGetBufferi(sounds[i].buffer, AL_BITS, &bits);
        EXPECT_EQ(channels, 1) << TEST_EFFECT_FILES[i];
        EXPECT_EQ(bits, 16) << TEST_EFFECT_FILES[i];
        EXPECT_FLOAT_EQ(sounds[i].min_distance, 0.1f);
    }
    EXPECT_FLOAT_EQ(sounds[SOUND_FOOTSTEP1].max_distance, 32);
    EXPECT_FLOAT_EQ(sounds[SOUND_EXPLODE].max_distance, 53);
    EXPECT_FLOAT_EQ(sounds[SOUND_GRENADEBOUNCE].max_distance, 48);
    EXPECT_FLOAT_EQ(sounds[SOUND_PICKUP].max_distance, 1024);
    EXPECT_FLOAT_EQ(sounds[SOUND_SEMISHOOT].max_distance, 96);
    EXPECT_FLOAT_EQ(sounds[SOUND_COCK].max_distance, 16);
    EXPECT_FLOAT_EQ(sounds[SOUND_DEATH].max_distance, 24);
    EXPECT_FLOAT_EQ(sounds[SOUND_IMPACT].max_distance, 53);
    // An OpenAL error stays recorded until it is read, so this one check covers all the buffer
    // queries above.
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

// Multi-channel files become one channel of the same length and rate.
TEST_F(SoundTest, MultiChannelFilesBecomeMonoBuffersOfHalfTheSamples) {
    start();
    struct {
        SoundId     id;
        const char* path;
    } cases[] = {{SOUND_HORN, STEREO}, {SOUND_PICKUP, SIX_CHANNELS}, {SOUND_INTRO, ADPCM}, {SOUND_JUMP, "wav/jump.wav"}};
    for (const auto& c : cases) {
        WavSamples wav;
        ASSERT_TRUE(wav_read_s16(c.path, &wav));
        ALint size = 0, frequency = 0;
        alGetBufferi(sounds[c.id].buffer, AL_SIZE, &size);
        alGetBufferi(sounds[c.id].buffer, AL_FREQUENCY, &frequency);
        // For a stereo file with 2000 samples, 2000 / 2 gives 1000 frames, and at 2 bytes each
        // that is 2000 bytes, the sample count again. For six channels, 6000 samples also come to
        // 2000 bytes.
        EXPECT_EQ(size, (ALint)(wav.sample_count / wav.channels * sizeof(int16_t))) << c.path;
        EXPECT_EQ(frequency, wav.sample_rate) << c.path;
        if (c.id == SOUND_HORN) {
            EXPECT_EQ(wav.channels, 2);
            EXPECT_EQ(size, wav.sample_count);  // bytes of mono = samples of stereo
        }
        wav_free(&wav);
    }
}

TEST_F(SoundTest, NoDeviceLeavesTheGameSilent) {
    // The device cannot create its output file when a directory stands in the way.
    fs::remove(output_file);
    fs::create_directory(output_file);
    testing::internal::CaptureStderr();
    sound_init();
    std::string log = testing::internal::GetCapturedStderr();
    fs::remove(output_file);
    EXPECT_FALSE(sound_enabled);
    EXPECT_NE(log.find("Could not open sound device!"), std::string::npos) << log;
    EXPECT_EQ(sounds[SOUND_JUMP].buffer, 0u) << "nothing is loaded without a device";
    sound_create_local(&sounds[SOUND_SWITCH]);
    sound_create(false, &sounds[SOUND_JUMP], -1, 1, 2, 3);
    // The player is connected so that a missing player can't be the reason why no source appears.
    test_players[1].connected = true;
    sound_create_for_player(&sounds[SOUND_FOOTSTEP2], 1);
    sound_update(listener_at(0, 0, 0));
    sound_set_volume(3);
    EXPECT_EQ(sound_source_count(), 0u);
}

TEST_F(SoundTest, MissingEffectFileIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style runs this test again in a fresh child process, which does its own
    // setup_once. The chdir and the exit happen there, so this process keeps its directory.
    // exit(0) is reached if sound_init returns, and then fails the test, which expects code 1.
    EXPECT_EXIT(
        {
            fs::path broken = scratch / "broken";
            write_effects(broken);
            fs::remove(broken / "wav/impact.wav");
            if (chdir(broken.c_str()) == 0)
                sound_init();
            exit(0);
        },
        testing::ExitedWithCode(1), "Could not load sound wav/impact.wav");
}

// ===========================================================================
// What is heard
// ===========================================================================
static Output play_local_at(const SoundListener& listener) {
    // Runs a whole session from init to shutdown, so the file read at the end holds this one
    // effect and nothing from an earlier pose. The pump of 0.3 s outlasts the 0.15 s tone.
    sound_init();
    EXPECT_TRUE(sound_enabled);
    sound_update(listener);
    sound_create_local(&sounds[SOUND_SWITCH]);
    EXPECT_EQ(sound_source_count(), 1u);
    pump(0.3, listener);
    EXPECT_EQ(sound_source_count(), 0u) << "a finished effect is retired";
    sound_shutdown();
    return read_output();
}

TEST_F(SoundTest, LocalEffectIsEquallyLoudWhereverTheListenerIs) {
    const SoundListener poses[] = {listener_at(0, 0, 0), listener_at(400, 50, 100, 1, 0, 0),
                                   listener_at(10, 2, 500, 0, 0.8f, 0.6f), listener_at(256, 60, 256, -0.6f, -0.8f, 0)};
    std::vector<double> energies;
    std::vector<int>    peaks;
    for (const auto& pose : poses) {
        Output out = play_local_at(pose);
        ASSERT_EQ(out.rate, 44100);
        energies.push_back(out.energy());
        peaks.push_back(out.peak());
    }
    EXPECT_GT(peaks[0], 15000) << "the effect is at full gain";
    for (size_t i = 1; i < peaks.size(); i++) {
        EXPECT_NEAR(energies[i], energies[0], energies[0] * 0.02) << i;
        EXPECT_NEAR(peaks[i], peaks[0], 40) << i;
    }
}

// The control for the test above: the same effect played at a point is quieter far away.
TEST_F(SoundTest, PositionalEffectFadesWithDistance) {
    std::vector<int> peaks;
    for (float distance : {1.0f, 512.0f}) {
        sound_init();
        SoundListener listener = listener_at(0, 0, 0);
        sound_update(listener);
        sound_create(false, &sounds[SOUND_SWITCH], -1, distance, 0, 0);
        pump(0.3, listener);
        sound_shutdown();
        peaks.push_back(read_output().peak());
    }
    // At one block the gain is 1 - 0.9 / 1023.9, about 0.999, so the ratio below measures
    // practically the far gain alone.
    EXPECT_GT(peaks[0], 10000);
    // Linear clamped: 1 - (512 - 0.1) / (1024 - 0.1), about half.
    EXPECT_NEAR((double)peaks[1] / peaks[0], 0.5, 0.05);
}

TEST_F(SoundTest, PositionalEffectBeyondMaxDistanceIsSilent) {
    const SoundListener listener = listener_at(100, 30, 100);
    // The listener faces -z, so the offsets lie both in front of it and behind. At 30 blocks the
    // gain is 1 - 29.9 / 31.9, about 0.06, hence the low threshold of 200; at 33 the distance is
    // clamped to 32 and the gain is 0.
    struct {
        float offset;  // blocks from the listener; the jump is silent from 32 on
        bool  heard;
    } cases[] = {{33, false}, {4, true}, {-40, false}, {30, true}};
    for (const auto& c : cases) {
        sound_init();
        sound_update(listener);
        sound_create(false, &sounds[SOUND_JUMP], -1, 100, 30, 100 + c.offset);
        EXPECT_EQ(sound_source_count(), 1u);
        pump(0.25, listener);
        EXPECT_EQ(sound_source_count(), 0u);
        sound_shutdown();
        Output out = read_output();
        ASSERT_GT(out.samples.size(), 4000u);
        if (c.heard)
            EXPECT_GT(out.peak(), 200) << c.offset;
        else
            EXPECT_EQ(out.peak(), 0) << c.offset;
    }
}

TEST_F(SoundTest, VolumeScalesTheListenerGain) {
    std::vector<int> peaks;
    for (int volume : {10, 5}) {
        settings.volume = volume;  // sound_init takes the configured volume
        sound_init();
        sound_update(listener_at(0, 0, 0));
        sound_create_local(&sounds[SOUND_SWITCH]);
        pump(0.25, listener_at(0, 0, 0));
        sound_shutdown();
        peaks.push_back(read_output().peak());
    }
    EXPECT_NEAR((double)peaks[1] / peaks[0], 0.5, 0.03);
}

TEST_F(SoundTest, VolumeZeroIsSilentButSourcesComeAndGo) {
    start();
    // Set after sound_init has taken volume 10, so this covers a change while running. The three
    // ways of creating an effect follow, local, at a point and for a player, and each has to yield
    // a source although nothing is heard.
    sound_set_volume(0);
    const SoundListener listener = listener_at(10, 10, 10);
    sound_update(listener);
    sound_create_local(&sounds[SOUND_SWITCH]);
    sound_create(false, &sounds[SOUND_JUMP], -1, 11, 10, 10);
    test_players[2] = {true, {12, 10, 10}, {0, 0, 0}};
    sound_create_for_player(&sounds[SOUND_LAND], 2);
    EXPECT_EQ(sound_source_count(), 3u);
    pump(0.3, listener);
    EXPECT_EQ(sound_source_count(), 0u);
    sound_shutdown();
    Output out = read_output();
    ASSERT_GT(out.samples.size(), 8000u);
    EXPECT_EQ(out.peak(), 0);
}

// ===========================================================================
// Sources that follow a player
// ===========================================================================
TEST_F(SoundTest, FootstepOfAPlayerWhoLeavesStopsAtOnce) {
    start();
    const SoundListener listener = listener_at(52, 20, 50);
    test_players[3] = {true, {50, 20, 50}, {0, 0, 0}};
    sound_update(listener);
    sound_create_for_player(&sounds[SOUND_FOOTSTEP1], 3);  // a whole second long
    pump(0.15, listener);
    ASSERT_EQ(sound_source_count(), 1u);

    test_players[3].connected = false;
    sound_update(listener);
    EXPECT_EQ(sound_source_count(), 0u);
    pump(0.35, listener);
    sound_shutdown();

    Output out = read_output();
    const size_t tail = (size_t)(0.2 * out.rate);
    // Besides asking for 0.1 s of output before the tail, this keeps samples.size() - tail from
    // wrapping around, since both are unsigned. At 44100 Hz the tail is 8820 samples. The 0.35 s
    // pumped after the player left are longer than the 0.2 s tail, which leaves room for audio
    // already buffered.
    ASSERT_GT(out.samples.size(), tail + (size_t)(0.1 * out.rate));
    // The tone is made at half volume, a peak of about 16000. At two blocks the gain is 1 - 1.9 /
    // 31.9, about 0.94, so roughly 15000 is left.
    EXPECT_GT(out.peak(0, out.samples.size() - tail), 10000) << "heard while the player was there";
    EXPECT_EQ(out.peak(out.samples.size() - tail), 0) << "silent after the player left";
}

TEST_F(SoundTest, FollowerMovesWithItsPlayer) {
    start();
    const SoundListener listener = listener_at(0, 10, 0);
    test_players[5] = {true, {2, 10, 0}, {0, 0, 0}};
    sound_update(listener);
    sound_create_for_player(&sounds[SOUND_FOOTSTEP1], 5);
    pump(0.15, listener);

    // The player runs beyond the footstep's range: still playing, no longer heard.
    test_players[5].position[0] = 40;
    test_players[5].velocity[0] = 5;
    pump(0.35, listener);
    EXPECT_EQ(sound_source_count(), 1u);
    ALint state = 0;
    {
        // Held while the first entry of the source list is read, and released at the end of the
        // block, before sound_shutdown.
        std::lock_guard<std::mutex> lock(sound_sources.mutex);
        alGetSourcei(sound_sources.storage[0].source, AL_SOURCE_STATE, &state);
        ALfloat x = 0, y = 0, z = 0;
        alGetSource3f(sound_sources.storage[0].source, AL_POSITION, &x, &y, &z);
        EXPECT_FLOAT_EQ(x, 40 * SOUND_UNIT_SCALE);
        EXPECT_FLOAT_EQ(y, 10 * SOUND_UNIT_SCALE);
        alGetSource3f(sound_sources.storage[0].source, AL_VELOCITY, &x, &y, &z);
        EXPECT_FLOAT_EQ(x, 5 * SOUND_UNIT_SCALE);
    }
    EXPECT_EQ(state, AL_PLAYING);
    sound_shutdown();

    Output       out = read_output();
    const size_t tail = (size_t)(0.2 * out.rate);
    ASSERT_GT(out.samples.size(), tail + (size_t)(0.1 * out.rate));
    EXPECT_GT(out.peak(0, out.samples.size() - tail), 10000);
    EXPECT_EQ(out.peak(out.samples.size() - tail), 0);
}

// A local effect tied to a player (the local player's own footsteps) stays at the listener
// but still ends when that player goes.
TEST_F(SoundTest, LocalFollowerStaysAtTheListener) {
    start();
    test_players[6] = {true, {300, 10, 300}, {0, 0, 0}};
    sound_update(listener_at(0, 0, 0));
    // True makes the effect local and 6 ties it to that slot. The player stands far away at 300,
    // so a position copied from the player would show up in the check below.
    sound_create(true, &sounds[SOUND_FOOTSTEP1], 6, 0, 0, 0);
    pump(0.1, listener_at(0, 0, 0));
    ASSERT_EQ(sound_source_count(), 1u);
    {
        std::lock_guard<std::mutex> lock(sound_sources.mutex);
        // These start at 1 so that a query which writes nothing can't pass for the expected 0.
        ALfloat x = 1, y = 1, z = 1;
        alGetSource3f(sound_sources.storage[0].source, AL_POSITION, &x, &y, &z);
        EXPECT_EQ(x, 0.0f);
        EXPECT_EQ(z, 0.0f);
    }
    test_players[6].connected = false;
    sound_update(listener_at(0, 0, 0));
    EXPECT_EQ(sound_source_count(), 0u);
}

TEST_F(SoundTest, ListenerFollowsThePoseItIsGiven) {
    start();
    SoundListener l = listener_at(10, 20, 30, 0, 0, 1);
    l.velocity[0] = 1, l.velocity[1] = 2, l.velocity[2] = 3;
    sound_update(l);
    ALfloat p[3], v[3], o[6];
    alGetListenerfv(AL_POSITION, p);
    alGetListenerfv(AL_VELOCITY, v);
    alGetListenerfv(AL_ORIENTATION, o);
    // Block coordinates are scaled for OpenAL: 10 becomes 6, so the factor is 0.6.
    EXPECT_FLOAT_EQ(p[0], 6);
    EXPECT_FLOAT_EQ(p[1], 12);
    EXPECT_FLOAT_EQ(p[2], 18);
    EXPECT_FLOAT_EQ(v[2], 3 * SOUND_UNIT_SCALE);
    // OpenAL returns the orientation as the forward vector in entries 0 to 2 and the up vector in
    // 3 to 5, so this is forward z and the next check is up y.
    EXPECT_FLOAT_EQ(o[2], 1);
    EXPECT_FLOAT_EQ(o[4], 1);
    ALint model = 0;
    // The gains worked out in the distance tests hold under this model, which falls off in a
    // straight line and clamps the distance to the range between minimum and maximum.
    model = alGetInteger(AL_DISTANCE_MODEL);
    EXPECT_EQ(model, AL_LINEAR_DISTANCE_CLAMPED);
}
