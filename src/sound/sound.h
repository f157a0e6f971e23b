// sound: the sound effects and the sources that play them, through OpenAL.
//
// Owns the audio device and context, the 42 effect buffers (loaded once, kept until
// sound_shutdown or the end of the process) and the list of playing sources. Without an
// audio device sound_enabled is false and every call here does nothing.
//
// Positions are game coordinates (y up, in blocks); everything handed to OpenAL is scaled by
// SOUND_UNIT_SCALE. The module knows nothing of the camera or the player records: the main
// loop passes the listener to sound_update, and a player lookup registered once tells it where
// a player is and whether the slot is still connected.
//
// Threads: main thread only (OpenAL's current context is process-wide). sound_sources has its
// own mutex, taken by sound_create (append) and for the whole pass of sound_update; never
// call sound_create from inside a pass over sound_sources.
#pragma once

#include "base/list.h"

#include <cstdint>

// Game blocks to audio units, for positions, velocities and distances alike.
constexpr float SOUND_UNIT_SCALE = 0.6f;

// One effect file, uploaded as one mono buffer.
struct Sound {
    uint32_t buffer       = 0;     // OpenAL buffer name (GPU-side audio memory of the library)
    float    min_distance = 0.0f;  // full gain up to here (always 0.1 once loaded)
    float    max_distance = 0.0f;  // silent from here on
};

// One playing effect.
struct SoundSource {
    uint32_t source = 0;   // OpenAL source name
    uint8_t  local  = 0;   // 1: relative to the listener, not attenuated
    int32_t  player = -1;  // slot the sound follows, or -1
};

// The effects, in load order.
enum SoundId {
    SOUND_FOOTSTEP1, SOUND_FOOTSTEP2, SOUND_FOOTSTEP3, SOUND_FOOTSTEP4,
    SOUND_WADE1, SOUND_WADE2, SOUND_WADE3, SOUND_WADE4,
    SOUND_JUMP, SOUND_LAND, SOUND_WATERJUMP, SOUND_WATERLAND,
    SOUND_EXPLODE, SOUND_WATEREXPLODE, SOUND_GRENADEBOUNCE, SOUND_PIN,
    SOUND_FALLHURT, SOUND_PICKUP, SOUND_HORN,
    SOUND_SEMISHOOT, SOUND_SEMIRELOAD, SOUND_SMGSHOOT, SOUND_SMGRELOAD,
    SOUND_SHOTGUNSHOOT, SOUND_SHOTGUNRELOAD, SOUND_COCK,
    SOUND_HITGROUND, SOUND_HITPLAYER, SOUND_BUILD, SOUND_WOOSH, SOUND_WHACK, SOUND_DEATH,
    SOUND_BEEP1, SOUND_BEEP2, SOUND_SWITCH, SOUND_EMPTY, SOUND_INTRO,
    SOUND_DEBRIS, SOUND_BOUNCE, SOUND_IMPACT,
    SOUND_HIT, SOUND_HEADSHOT,  // the local player's hit on a player confirmed, heard by it alone
    SOUND_COUNT
};

// Where the listener is this frame, in game coordinates.
struct SoundListener {
    float position[3] = {0, 0, 0};
    float velocity[3] = {0, 0, 0};
    float forward[3]  = {0, 0, -1};  // viewing direction
    float up[3]       = {0, 1, 0};
};

// What the player lookup reports for one slot.
struct SoundPlayerPose {
    bool  connected   = false;
    float position[3] = {0, 0, 0};
    float velocity[3] = {0, 0, 0};
};

// Fills pose for slot (any value >= 0; a slot outside the player table must come back with
// connected false). Called on the main thread, with sound_sources locked.
typedef void (*SoundPlayerLookup)(int slot, SoundPlayerPose* pose);

extern bool                    sound_enabled;       // set by sound_init, per run
extern Sound                   sounds[SOUND_COUNT];  // per run, loaded by sound_init
extern EntityList<SoundSource> sound_sources;        // per run, initial capacity 256

// Creates the source list, opens the default device and its context, sets the linear clamped
// distance model and the listener gain from settings.volume, then loads the 42 effects from
// "wav/". A failed device or context leaves sound off for the run (logged as a warning);
// a missing or unreadable effect file ends the process.
void sound_init();

// Stops and deletes every source and buffer and closes the device; sound_enabled becomes
// false. For the exit path and tests; sound_init may be called again afterwards.
void sound_shutdown();

// Registers how followers find their player (nullptr: followers are left where they started
// and are only retired when they stop).
void sound_set_player_lookup(SoundPlayerLookup lookup);

// The file sound_init loads an effect from ("wav/explode.wav"), null outside the table.
const char* sound_effect_file(int id);

// Reads path with wav_read_s16, mixes it down to mono and uploads it as sound's buffer.
// Does nothing when sound is off; a file that cannot be read is fatal.
void sound_load(Sound* sound, const char* path, float max_distance);

// Starts sound. local: relative to the listener at the origin, never attenuated (x, y, z are
// ignored); otherwise at (x, y, z), and when player >= 0 it follows that player from the next
// sound_update on. Skipped silently when OpenAL refuses a source.
void sound_create(bool local, const Sound* sound, int player, float x, float y, float z);

// A local effect (menus, the local player's own actions).
void sound_create_local(const Sound* sound);

// An effect at a player's position that follows the player until it ends or the player leaves.
void sound_create_for_player(const Sound* sound, int player);

// The effect of a SoundId: at a place, at the listener, or following a player. Nothing when
// sound is off or id is not an effect.
void sound_play_at(int id, float x, float y, float z);
void sound_play_local(int id);
void sound_play_for(int id, int player);

// Once per frame: moves the listener, retires stopped sources and sources whose player has
// left, and moves the other followers with their player.
void sound_update(const SoundListener& listener);

// Listener gain = volume / 10 (volume 0 to 10).
void sound_set_volume(int volume);

// Number of sources alive (playing or not yet retired).
uint32_t sound_source_count();
