// sound: see sound.h.
//
// [SECTION] State
// [SECTION] Start-up and shutdown
// [SECTION] Loading
// [SECTION] Sources
#include "sound/sound.h"

#include "base/settings.h"
#include "base/log.h"
#include "base/paths.h"
#include "sound/wav.h"

#include <al.h>
#include <alc.h>

#include <cstdlib>

// ===========================================================================
// [SECTION] State
// ===========================================================================
bool                    sound_enabled = false;
// Indexed by SoundId. With sound off the entries keep buffer 0, because sound_load returns before
// it touches them.
Sound                   sounds[SOUND_COUNT];
// Each entry holds the only kept copy of its OpenAL source name, so the source has to be deleted
// before its entry is dropped.
EntityList<SoundSource> sound_sources;

// Per run: set by sound_init, cleared by sound_shutdown.
static struct {
    ALCdevice*        device  = nullptr;
    ALCcontext*       context = nullptr;
    // sound_shutdown leaves this pointer in place, so it still holds after a second sound_init.
    SoundPlayerLookup lookup  = nullptr;  // registered once by the start-up
} audio;

// The effects in load order, with the distance from which each is silent (in blocks).
static const struct {
    // Decides the slot in sounds that is filled, so the order of the rows need not match the enum.
    SoundId     id;
    const char* path;
    float       max_distance;
} SOUND_EFFECTS[SOUND_COUNT] = {
    {SOUND_FOOTSTEP1, "wav/footstep1.wav", 32},
    {SOUND_FOOTSTEP2, "wav/footstep2.wav", 32},
    {SOUND_FOOTSTEP3, "wav/footstep3.wav", 32},
    {SOUND_FOOTSTEP4, "wav/footstep4.wav", 32},
    {SOUND_WADE1, "wav/wade1.wav", 32},
    {SOUND_WADE2, "wav/wade2.wav", 32},
    {SOUND_WADE3, "wav/wade3.wav", 32},
    {SOUND_WADE4, "wav/wade4.wav", 32},
    {SOUND_JUMP, "wav/jump.wav", 32},
    {SOUND_LAND, "wav/land.wav", 32},
    {SOUND_WATERJUMP, "wav/waterjump.wav", 32},
    {SOUND_WATERLAND, "wav/waterland.wav", 32},
    {SOUND_EXPLODE, "wav/explode.wav", 53},
    {SOUND_WATEREXPLODE, "wav/waterexplode.wav", 53},
    {SOUND_GRENADEBOUNCE, "wav/grenadebounce.wav", 48},
    {SOUND_PIN, "wav/pin.wav", 48},
    {SOUND_FALLHURT, "wav/fallhurt.wav", 32},
    {SOUND_PICKUP, "wav/pickup.wav", 1024},
    {SOUND_HORN, "wav/horn.wav", 1024},
    {SOUND_SEMISHOOT, "wav/semishoot.wav", 96},
    {SOUND_SEMIRELOAD, "wav/semireload.wav", 16},
    {SOUND_SMGSHOOT, "wav/smgshoot.wav", 96},
    {SOUND_SMGRELOAD, "wav/smgreload.wav", 16},
    {SOUND_SHOTGUNSHOOT, "wav/shotgunshoot.wav", 96},
    {SOUND_SHOTGUNRELOAD, "wav/shotgunreload.wav", 16},
    {SOUND_COCK, "wav/cock.wav", 16},
    {SOUND_HITGROUND, "wav/hitground.wav", 32},
    {SOUND_HITPLAYER, "wav/hitplayer.wav", 32},
    {SOUND_BUILD, "wav/build.wav", 32},
    {SOUND_WOOSH, "wav/woosh.wav", 32},
    {SOUND_WHACK, "wav/whack.wav", 32},
    {SOUND_DEATH, "wav/death.wav", 24},
    {SOUND_BEEP1, "wav/beep1.wav", 1024},
    {SOUND_BEEP2, "wav/beep2.wav", 1024},
    {SOUND_SWITCH, "wav/switch.wav", 1024},
    {SOUND_EMPTY, "wav/empty.wav", 1024},
    {SOUND_INTRO, "wav/intro.wav", 1024},
    {SOUND_DEBRIS, "wav/debris.wav", 53},
    {SOUND_BOUNCE, "wav/bounce.wav", 32},
    {SOUND_IMPACT, "wav/impact.wav", 53},
    {SOUND_HIT, "wav/hit.wav", 1024},
    {SOUND_HEADSHOT, "wav/headshot.wav", 1024},
};

// Clamps first, then scales linearly: 7 gives 0.7, 15 gives 1.0 and -3 gives 0.
static float volume_gain(int volume) {
    volume = volume < 0 ? 0 : (volume > 10 ? 10 : volume);
    return (float)volume / 10.0f;
}

// ===========================================================================
// [SECTION] Start-up and shutdown
// ===========================================================================
void sound_init() {
    // Comes before the device is opened, so the list has been created even when a failure below
    // leaves sound off.
    entitylist_create(sound_sources, 256);
    sound_enabled = false;

    audio.device = alcOpenDevice(nullptr);
    if (!audio.device) {
        log_warn("Could not open sound device!");
        return;
    }
    audio.context = alcCreateContext(audio.device, nullptr);
    // Two failures meet here: no context at all, or one that exists but could not be made current.
    // Only the second has a context to destroy, and that must happen before the device is closed.
    if (!audio.context || !alcMakeContextCurrent(audio.context)) {
        log_warn("Could not enter sound device context!");
        if (audio.context)
            alcDestroyContext(audio.context);
        alcCloseDevice(audio.device);
        audio.context = nullptr;
        audio.device = nullptr;
        return;
    }
    // Must be set before the loading loop, since sound_load does nothing while it is false.
    sound_enabled = true;

    // Gain falls in a straight line from the reference to the maximum distance. A footstep with a
    // maximum of 32 blocks has the range 0.06 to 19.2 units, so at 16 blocks (9.6 units) its gain
    // is 1 - 9.54 / 19.14, about 0.5.
    alDistanceModel(AL_LINEAR_DISTANCE_CLAMPED);
    alListenerf(AL_GAIN, volume_gain(settings.volume));

    for (const auto& effect : SOUND_EFFECTS)
        sound_load(&sounds[effect.id], paths_data(effect.path).c_str(), effect.max_distance);
}

// Searches the constant table only, so it also answers while sound is off.
const char* sound_effect_file(int id) {
    for (const auto& effect : SOUND_EFFECTS)
        if ((int)effect.id == id)
            return effect.path;
    return nullptr;
}

void sound_shutdown() {
    {
        // Sources go before buffers: OpenAL refuses to delete a buffer that is still attached to a
        // source.
        std::lock_guard<std::mutex> lock(sound_sources.mutex);
        for (uint32_t i = 0; i < sound_sources.count; i++) {
            ALuint source = sound_sources.storage[i].source;
            alSourceStop(source);
            alDeleteSources(1, &source);
        }
        sound_sources.count = 0;
    }
    for (Sound& sound : sounds) {
        // Buffer 0 means the effect was never loaded, as after a start without a device.
        if (sound.buffer) {
            ALuint buffer = sound.buffer;
            alDeleteBuffers(1, &buffer);
        }
        sound = Sound{};
    }
    if (audio.context) {
        // The context is released first, because a current context must not be destroyed.
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(audio.context);
    }
    if (audio.device)
        alcCloseDevice(audio.device);
    // Cleared so that a repeated shutdown skips the context and device calls above.
    audio.context = nullptr;
    audio.device = nullptr;
    sound_enabled = false;
}

void sound_set_player_lookup(SoundPlayerLookup lookup) { audio.lookup = lookup; }

// ===========================================================================
// [SECTION] Loading
// ===========================================================================
void sound_load(Sound* sound, const char* path, float max_distance) {
    if (!sound_enabled)
        return;
    WavSamples wav;
    if (!wav_read_s16(path, &wav)) {
        log_fatal("Could not load sound %s", path);
    }
    // sample_count covers all channels: 88200 samples in stereo are 44100 frames. The division is
    // sound because the WAV reader rejects a file with zero channels.
    int            frames = wav.sample_count / wav.channels;
    const int16_t* mono = wav.samples;
    int16_t*       mixed = nullptr;
    // OpenAL places only mono buffers in space; a stereo one would play without distance or
    // direction.
    if (wav.channels > 1) {
        // Files with more than two channels are mixed down the same way, all channels evenly.
        mixed = (int16_t*)malloc(frames ? (size_t)frames * sizeof(int16_t) : 1);
        // At least one byte is requested above, so null means out of memory even for a file
        // without frames.
        if (!mixed)
            FATAL_OOM();
        wav_mix_to_mono(wav.samples, frames, wav.channels, mixed);
        mono = mixed;
    }

    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    // OpenAL copies the samples during this call, so both the mixed and the decoded memory can be
    // freed right after it.
    alBufferData(buffer, AL_FORMAT_MONO16, mono, (ALsizei)((size_t)frames * sizeof(int16_t)), wav.sample_rate);
    free(mixed);
    wav_free(&wav);

    sound->buffer = buffer;
    sound->min_distance = 0.1f;
    sound->max_distance = max_distance;
}

// ===========================================================================
// [SECTION] Sources
// ===========================================================================
void sound_create(bool local, const Sound* sound, int player, float x, float y, float z) {
    if (!sound_enabled || !sound)
        return;
    // Clears an error left by an earlier call, which the check below would otherwise take for a
    // failed alGenSources.
    alGetError();
    ALuint source = 0;
    alGenSources(1, &source);
    if (alGetError() != AL_NO_ERROR)
        return;

    const float s = SOUND_UNIT_SCALE;
    alSourcef(source, AL_PITCH, 1.0f);
    alSourcef(source, AL_GAIN, 1.0f);
    // For a local sound the distance is 0, which equals the reference distance, so the linear
    // model yields full gain. Others are scaled like the positions: 53 blocks become 31.8 units.
    alSourcef(source, AL_REFERENCE_DISTANCE, local ? 0.0f : sound->min_distance * s);
    alSourcef(source, AL_MAX_DISTANCE, local ? 2048.0f : sound->max_distance * s);
    if (local)
        alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
    else
        alSource3f(source, AL_POSITION, x * s, y * s, z * s);
    alSource3f(source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    // A relative source takes its position as an offset from the listener, so the zero position of
    // a local sound stays with the listener as it moves.
    alSourcei(source, AL_SOURCE_RELATIVE, local ? AL_TRUE : AL_FALSE);
    alSourcei(source, AL_LOOPING, AL_FALSE);
    alSourcei(source, AL_BUFFER, (ALint)sound->buffer);
    alSourcePlay(source);
    // Covers every call since the source was generated. On failure the source is deleted here, as
    // no list entry exists yet that would lead to its deletion.
    if (alGetError() != AL_NO_ERROR) {
        alDeleteSources(1, &source);
        return;
    }
    // From here on sound_update or sound_shutdown deletes the source.
    entitylist_add(sound_sources, SoundSource{source, (uint8_t)(local ? 1 : 0), (int32_t)player});
}

void sound_create_local(const Sound* sound) {
    if (sound_enabled)
        sound_create(true, sound, -1, 0.0f, 0.0f, 0.0f);
}

void sound_create_for_player(const Sound* sound, int player) {
    if (!sound_enabled || player < 0)
        return;
    // Without a registered lookup the defaults stand and the sound starts at 0, 0, 0. The lookup
    // runs here without the list's lock, unlike in sound_update.
    SoundPlayerPose pose;
    if (audio.lookup)
        audio.lookup(player, &pose);
    // A slot that has already gone still gets its sound; the next sound_update retires it.
    sound_create(false, sound, player, pose.position[0], pose.position[1], pose.position[2]);
}

// SOUND_COUNT itself is out of range and gives null, as does any negative id.
static const Sound* sound_of(int id) { return id >= 0 && id < SOUND_COUNT ? &sounds[id] : nullptr; }

// A null from sound_of needs no check here, since sound_create returns on it.
void sound_play_at(int id, float x, float y, float z) { sound_create(false, sound_of(id), -1, x, y, z); }

void sound_play_local(int id) {
    if (const Sound* s = sound_of(id))
        sound_create_local(s);
}

void sound_play_for(int id, int player) {
    if (const Sound* s = sound_of(id))
        sound_create_for_player(s, player);
}

void sound_update(const SoundListener& listener) {
    if (!sound_enabled)
        return;
    const float s = SOUND_UNIT_SCALE;
    alListener3f(AL_POSITION, listener.position[0] * s, listener.position[1] * s, listener.position[2] * s);
    // Listener and source velocities feed OpenAL's Doppler shift, so both need the same scale.
    alListener3f(AL_VELOCITY, listener.velocity[0] * s, listener.velocity[1] * s, listener.velocity[2] * s);
    // OpenAL expects the forward vector first, then up. They are directions, so they are not
    // scaled.
    const float orientation[6] = {listener.forward[0], listener.forward[1], listener.forward[2],
                                  listener.up[0],      listener.up[1],      listener.up[2]};
    alListenerfv(AL_ORIENTATION, orientation);

    const SoundPlayerLookup lookup = audio.lookup;
    // Returning true removes the entry from the list, so the callback has to delete the source
    // before it does.
    entitylist_update(sound_sources, [&](SoundSource& entry) {
        ALuint source = entry.source;
        // Starts as stopped, so a query that fails without writing a state retires the entry.
        ALint  state = AL_STOPPED;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        bool retire = state == AL_STOPPED;
        // A local sound tied to a player is also retired when that player leaves, but it is never
        // moved, because its position is relative to the listener.
        if (!retire && entry.player >= 0 && lookup) {
            SoundPlayerPose pose;
            lookup(entry.player, &pose);
            if (!pose.connected) {
                retire = true;
            } else if (!entry.local) {
                alSource3f(source, AL_POSITION, pose.position[0] * s, pose.position[1] * s, pose.position[2] * s);
                alSource3f(source, AL_VELOCITY, pose.velocity[0] * s, pose.velocity[1] * s, pose.velocity[2] * s);
            }
        }
        if (retire) {
            // A source whose player has left may still be playing at this point.
            alSourceStop(source);
            alDeleteSources(1, &source);
        }
        return retire;
    });
}

void sound_set_volume(int volume) {
    // With sound off the value is dropped; a later sound_init takes its gain from settings.volume.
    if (sound_enabled)
        alListenerf(AL_GAIN, volume_gain(volume));
}

// A finished sound still counts until the next sound_update retires it.
uint32_t sound_source_count() { return entitylist_size(sound_sources); }
