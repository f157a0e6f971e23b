// player_render: the voxel people and the small moving objects on screen. Every player as
// head, torso, two legs, arms and held item in its team colour (the same routine draws the
// local player's first-person view model), dead players as one lying model, name tags in
// the spectator camera, the intel on its carrier's back, and the game-mode objects.
//
// Models come from model.h; the body is posed with the matrix module exactly as hitbox.h
// poses the hit boxes. Main thread only (OpenGL); the effect lists are walked by the world
// pass under their own mutexes, not here.
#pragma once

#include <cstdint>

struct Grenade;
struct Particle;
struct Player;
struct Tesselator;
struct Tracer;

// Gun kick distance of the first-person view model, by weapon.
constexpr float VIEW_MODEL_KICK[3] = {0.3f, 0.125f, 0.75f};

// Offset of the hand from the shoulder point, applied before the held item.
constexpr float PLAYER_HAND_OFFSET[3] = {-0.34f, 0.0f, 1.0f};

// Draws p (player slot id; any other value such as 256 for a display figure) at the clock
// clock_now(). Refreshes p's eject_point and eject_dir. Leaves matrix_model as it found it.
void player_draw(Player* p, int id);

// The same at a given clock (the drawing tests use fixed times).
void player_draw_at(Player* p, int id, float now);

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

