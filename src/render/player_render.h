// player_render: the voxel people and the small moving objects on screen. Every player as
// head, torso, two legs, arms and held item in its team colour (the same routine draws the
// local player's first-person view model), dead players as one lying model, name tags in
// the spectator camera, the intel on its carrier's back, and the game-mode objects.
//
// Models come from model.h; every part is placed by the player's pose (pose.h), the frames
// the hit boxes are placed by too. Drawing reads the game's records and changes none. Main
// thread only (OpenGL); the effect lists are walked by the world pass under their own
// mutexes, not here.
#pragma once

#include <cstdint>

struct Grenade;
struct Particle;
struct Player;
struct PlayerPose;
struct Tesselator;
struct Tracer;

// Draws p (player slot id; any other value such as PLAYERS_MAX for a display figure) where its
// pose puts it: the game step's pose_of(id), or the local player's pose_own_view(). Reads
// only; leaves matrix_model as it found it (the parts go on top of it).
void player_draw(const Player* p, int id, const PlayerPose* pose);

// A display figure (the menus', the drawing tests') posed on the spot at clock now, as
// others see it, or as the local player's own view when id is local_player_id.
void player_draw_figure(const Player* p, int id, float now);

// One particle at the clock clock_now(): a cube goes into cubes (the world pass's particle
// tesselator, drawn by the caller), a casing is drawn at once. Beyond the render distance
// nothing happens.
void particle_draw(const Particle* particle, Tesselator* cubes);

// A tracer model pointing along its flight.
void tracer_draw(const Tracer* tracer);

// A grenade in its thrower's team colour, rolling while it moves.
void grenade_draw(const Grenade* grenade);

// The capture-the-intel intel and bases, or the territories, at their map positions.
void game_objects_draw();

