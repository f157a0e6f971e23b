// demo_playback: watching a recorded game (net/demo.h) without a server. The packets go
// through network_dispatch, the same handler table a live game uses, at their recorded
// times, with the network not connected, so every send the handlers try is dropped and
// nothing leaves the machine. The camera is the spectator's (free flight; the spectator
// keys follow players); the recording player moves as the server said.
//
// Keys (library key codes, taken before the in-game keys): P pauses and resumes (a pause
// logs the time, every player's place and the kill feed lines on screen), [ and ]
// halve and double the speed (0.25x to 8x), Left and Right seek 10 s back and forward,
// Down and Up 60 s, Home goes back to the start. Seeking back restarts the game state
// (session_reset(SESSION_CONNECTION), the chat too) and runs from the start at once, silent.
//
// Main thread only; no locks. One playback at a time.
#pragma once

#include "net/demo.h"

#include <cstdint>
#include <string>
#include <vector>

// What the playback bar shows.
struct DemoPlaybackStatus {
    bool       active;
    double     time;     // seconds played
    double     length;   // seconds of the recording
    float      speed;
    bool       paused;
    bool       finished;
    DemoStatus stop;     // DEMO_CUT: the file is damaged after length
    char       server_name[DEMO_TEXT_SIZE];
    char       path[256];  // of the file, as opened
};

// A demo file in a folder, for the browser's list.
struct DemoFileEntry {
    std::string path;      // folder/name
    std::string name;      // the file name without ".demo"
    int64_t     modified;  // seconds since 1970
    uint64_t    size;      // bytes
};

// The regular files named *.demo in folder, newest first (by modification time, then name).
// Empty when the folder cannot be read.
std::vector<DemoFileEntry> demo_playback_list(const char* folder);

// Whether path names a demo file (ends in ".demo" and is a regular file).
bool demo_playback_is_demo(const char* path);

// Opens path and starts playing it from the start, closing any playback first. False, with
// the reason in the log and the centred notice, for a file that is no demo.
bool demo_playback_open(const char* path);
// Ends the playback and forgets its game (session_reset(SESSION_CONNECTION)). Nothing when
// none runs.
void demo_playback_close();
bool demo_playback_active();

// One frame: dt seconds of real time, times the speed, unless paused.
void demo_playback_step(double dt);

// Logs the moment when it pauses (see above).
void demo_playback_toggle_pause();
// Doubles (up > 0) or halves the speed, within DEMO_SPEED_MIN .. DEMO_SPEED_MAX.
void demo_playback_speed_step(int up);
// To seconds of the recording, clamped to its length.
void demo_playback_seek(double seconds);

// The playback's keys on a release (see above); true when the key was one of them.
bool demo_playback_key(int key);

DemoPlaybackStatus demo_playback_status();
