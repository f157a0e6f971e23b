// gun: what the local player does with the gun (reloads, shots and their recoil) and the
// shots of the other players, seen from their buttons. The weapons themselves are the
// weapon table's; the hit test is shot's.
//
// Main thread only. Map queries take map_lock for reading; tracers and particles are appended
// under their lists' mutexes; the local player's hits, block requests and reloads go out
// through the outbox. The clock is clock_now (base/clock.h).
#pragma once

#include <cstdint>

// How a shot turns the local player's view (camera_turn): yaw and pitch, in radians.
struct GunKick {
    float yaw = 0.0f;
    float pitch = 0.0f;
};

// Per map: no reload or shot of the local player under way (session_reset).
void gun_reset();

// The reload key: with the gun held, a reserve left, no reload running and room in the clip,
// a reload starts and the server is told the rounds it starts from.
void gun_reload_start();
// The trigger pressed with the gun: a running shotgun reload stops (the gun is ready at
// once), and an empty clip clicks and asks for a reload.
void gun_trigger(float now);
// Per frame in first person: the reload's progress, then a shot when the trigger is held, the
// gun ready, the clip not empty and the delay since the last shot over (never while the team
// or weapon menu is open). Returns the kick of the shot (none without one).
GunKick gun_frame_local(float now, bool menu_open);
// One shot of the local player: the pellets with their hits, tracers and packets, the sound
// and the casing. Returns its recoil.
GunKick gun_fire_local(float now);
// Another player's shot while its trigger is held and its delay is over: the pellet, its
// tracer and effects, no packets.
void gun_remote_shot(int slot, float now);
