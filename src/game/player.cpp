// player: see player.h.
#include "game/player.h"

#include "game/camera.h"
#include "game/game_state.h"
#include "base/coords.h"  // coords_float_to_int
#include "base/clock.h"
#include "world/map.h"
#include "sound/sound.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

// Advances players through the block map and turns the local player's keys and view into the state
// that this movement reads. player_local_control writes input_keys and jump_request,
// player_local_settle writes facing, and player_move consumes them from the same player slot.
// player_move works in map coordinates, where z grows downward, and converts back before it
// returns. The order of its steps matters, since later ones use the velocity, position and flags
// left by earlier ones. Collisions with blocks go through player_clip_point, except for dead
// bodies, which use a box test.
float view_model_height = 0.0f;

// ===========================================================================
// [SECTION] Collision queries
// ===========================================================================
bool player_clip_point(float x, float y, float z) {
    // Written as a negated range so that a NaN coordinate also counts as blocked. It also
    // guarantees that the casts below get non-negative values inside the map.
    if (!(x >= 0.0f && x < (float)MAP_SIZE_X && y >= 0.0f && y < (float)MAP_SIZE_Y))
        return true;
    if (z < 0.0f)
        return false;
    int k = coords_float_to_int(z);
    // A point in the lowest layer gets the answer of the layer above it. Where that one is empty,
    // a player can sink into the lowest layer but not below it.
    if (k == MAP_SIZE_Z - 1)
        k = MAP_SIZE_Z - 2;
    if (k >= MAP_SIZE_Z)
        return true;
    std::shared_lock<std::shared_mutex> lock(map_lock);
    return voxel_map_is_solid(&map_current, (int32_t)x, (int32_t)y, k);
}

// ===========================================================================
// [SECTION] Movement step
// ===========================================================================
// Acceleration per step: straight and diagonal, for airborne, crouching, aiming or sneaking,
// sprinting and plain walking, in the order the rules are tried.
static const float ACCELERATION[5][2] = {
    {0.0016666668f, 0.0011785114f},
    {0.0050000004f, 0.003535534f},
    {0.008333334f, 0.0058925566f},
    {0.021666666f, 0.015320647f},
    {0.016666668f, 0.011785113f},
};

// The height axis flips around 63: game y 2 is map z 61. Directions change sign without the
// offset. Each to_ function must stay the exact inverse of its from_ partner.
static inline Vec3f to_map_position(Vec3f p) { return {p.x, p.z, 63.0f - p.y}; }
static inline Vec3f from_map_position(Vec3f p) { return {p.x, 63.0f - p.z, p.y}; }
static inline Vec3f to_map_direction(Vec3f d) { return {d.x, d.z, -d.y}; }
static inline Vec3f from_map_direction(Vec3f d) { return {d.x, -d.z, d.y}; }

// The probes of one side of the box at heights h, h - 0.9, ... while h >= lowest. The
// wall runs along the other horizontal axis: (a, b0) and (a, b1) are the two corners.
static bool side_blocked(bool along_x, float a, float b0, float b1, float nz, float h,
                         float lowest) {
    // A larger h is nearer the feet. Standing gives 1.35, 0.45, -0.45 and -1.35; crouching gives
    // 0.9, 0 and -0.9. The limits lie 0.01 past the last intended probe, so rounding in the
    // repeated subtraction cannot drop it. Steps of 0.9 are shorter than a block, so no block fits
    // between two probes.
    for (; h >= lowest; h -= 0.9f) {
        const float z = nz + h;
        if (along_x) {
            if (player_clip_point(a, b0, z) || player_clip_point(a, b1, z))
                return true;
        } else {
            if (player_clip_point(b0, a, z) || player_clip_point(b1, a, z))
                return true;
        }
    }
    return false;
}

// Jump and landing sounds sit where the player is (not positioned for the local player in
// first person); footsteps follow a remote player.
static void play_at(bool local, int id, Vec3f p) {
    sound_create(local, &sounds[id], -1, p.x, p.y, p.z);
}

static void play_move_sounds(const PlayerMoveResult& r, int slot, bool local, Vec3f start, Vec3f end) {
    if (!sound_enabled)
        return;
    if (r.events & PLAYER_EVENT_JUMP)
        play_at(local, SOUND_JUMP, start);
    if (r.events & PLAYER_EVENT_WATERJUMP)
        play_at(local, SOUND_WATERJUMP, start);
    if (r.events & PLAYER_EVENT_FALLHURT)
        play_at(local, SOUND_FALLHURT, end);
    if (r.events & PLAYER_EVENT_WATERLAND)
        play_at(local, SOUND_WATERLAND, end);
    if (r.events & PLAYER_EVENT_LAND)
        play_at(local, SOUND_LAND, end);
    if (r.events & (PLAYER_EVENT_FOOTSTEP | PLAYER_EVENT_WADE)) {
        // Relies on the four variants of each sound having consecutive ids: a wading step with
        // footstep 2 plays SOUND_WADE1 + 2.
        const int id = ((r.events & PLAYER_EVENT_WADE) ? SOUND_WADE1 : SOUND_FOOTSTEP1) + (r.footstep & 3);
        if (local)
            sound_create_local(&sounds[id]);
        else
            sound_create_for_player(&sounds[id], slot);
    }
}

PlayerMoveResult player_move(int slot, bool local) {
    PlayerMoveResult result;
    Player&     pl = players[slot & 0xFF];
    const float now = clock_now();
    const Vec3f start = pl.position;

    // Step 1: map coordinates until the end of the step.
    Vec3f p = to_map_position(pl.position);
    Vec3f v = to_map_direction(pl.velocity);
    const Vec3f f = to_map_direction(pl.facing);

    const uint8_t keys = pl.input_keys;
    const bool    crouch = (keys & INPUT_CROUCH) != 0;
    const bool    sprint = (keys & INPUT_SPRINT) != 0;

    // Step 2: jump.
    if (pl.jump_request) {
        // Clearing the request makes it good for one jump. Whether the player stands on the ground
        // is not checked here; player_local_control does that when it sets the request.
        result.events |= pl.in_water ? PLAYER_EVENT_WATERJUMP : PLAYER_EVENT_JUMP;
        pl.jump_request = 0;
        v.z = PLAYER_JUMP_VELOCITY;
    }

    // Step 3: acceleration.
    const bool diagonal = (keys & (INPUT_FORWARD | INPUT_BACKWARD)) && (keys & (INPUT_LEFT | INPUT_RIGHT));
    // The first match wins: a crouching player who holds sprint gets row 1, and one who aims while
    // sprinting gets row 2.
    int        row;
    if (pl.airborne)
        row = 0;
    else if (crouch)
        row = 1;
    else if (((pl.buttons & BUTTON_SECONDARY) && pl.tool == TOOL_GUN) || (keys & INPUT_SNEAK))
        row = 2;
    else if (sprint)
        row = 3;
    else
        row = 4;
    // The diagonal column is the straight one divided by the square root of 2, so two pushes at
    // right angles add up to one straight push.
    const float a = ACCELERATION[row][diagonal ? 1 : 0];

    // Step 4: forward and backward along the raw facing, strafing along its unit normal.
    if (keys & INPUT_FORWARD) {
        // Only the horizontal part of the facing pushes, so looking 60 degrees up or down halves
        // this acceleration, while strafing keeps its full strength.
        v.x += f.x * a;
        v.y += f.y * a;
    } else if (keys & INPUT_BACKWARD) {
        v.x -= f.x * a;
        v.y -= f.y * a;
    }
    const float len = std::sqrt(f.x * f.x + f.y * f.y);
    // Looking straight up or down leaves no horizontal direction to strafe along.
    if (len > 0.0f) {
        const float sx = f.y / len;
        const float sy = -f.x / len;
        if (keys & INPUT_LEFT) {
            v.x += a * sx;
            v.y += a * sy;
        } else if (keys & INPUT_RIGHT) {
            v.x -= a * sx;
            v.y -= a * sy;
        }
    }

    // Step 5: gravity and vertical drag.
    v.z = (v.z + 0.016666668f) / 1.0166667f;
    // Kept for step 11, because step 9 zeroes v.z on contact. Positive means falling, and the
    // formula above levels off at 1.
    const float fall_speed = v.z;

    // Step 6: horizontal drag.
    const float drag = pl.in_water ? 1.1f : (pl.airborne ? 1.0166667f : 1.0666667f);
    // in_water changes only on landing, so water drag also lasts through a jump out of water. On
    // the ground, walking straight with a level view settles at 0.016667 / 0.066667 = 0.25.
    v.x /= drag;
    v.y /= drag;

    // Step 7: horizontal box move with climbing.
    const float nx = p.x + v.x * PLAYER_SPEED_FACTOR;
    const float ny = p.y + v.y * PLAYER_SPEED_FACTOR;
    const float offset = crouch ? 0.45f : 0.9f;
    float       m = crouch ? 0.9f : 1.35f;
    float       nz = p.z + offset;
    bool        climbed = false;
    // Map z points down, so a facing more than 30 degrees below the horizon rules out climbing, as
    // do crouching and sprinting.
    const bool  may_climb = !crouch && f.z < 0.5f && !sprint;

    {
        // Half the body width towards the motion, so the probes sit on the leading face.
        const float s = v.x < 0.0f ? -0.45f : 0.45f;
        if (!side_blocked(true, nx + s, p.y - 0.45f, p.y + 0.45f, nz, m, -1.36f)) {
            p.x = nx;
        } else if (may_climb && !side_blocked(true, nx + s, p.y - 0.45f, p.y + 0.45f, nz, 0.35f, -2.36f)) {
            // The second test used the same box one block higher, with probes from 0.35 up to
            // -2.35. A ledge of one block passes it; a wall of two blocks stops its lowest probe.
            p.x = nx;
            climbed = true;
        } else {
            v.x = 0.0f;
        }
    }
    {
        const float s = v.y < 0.0f ? -0.45f : 0.45f;
        // Uses p.x as the x move left it, so a diagonal move is tested against its real new column
        // instead of cutting a corner.
        if (!side_blocked(false, ny + s, p.x - 0.45f, p.x + 0.45f, nz, m, -1.36f)) {
            p.y = ny;
        } else if (climbed) {
            // Already stepping up on the x axis: keep y and its speed.
        } else if (may_climb && !side_blocked(false, ny + s, p.x - 0.45f, p.x + 0.45f, nz, 0.35f, -2.36f)) {
            p.y = ny;
            climbed = true;
        } else {
            v.y = 0.0f;
        }
    }

    // Step 8: vertical.
    if (climbed) {
        v.x *= 0.5f;
        v.y *= 0.5f;
        pl.last_climb_time = now;
        // Lifts the body one block. The negative m then makes step 9 probe the head at the new
        // height instead of the feet.
        nz -= 1.0f;
        m = -1.35f;
        result.events |= PLAYER_EVENT_CLIMB;
    } else {
        // Moving up probes the head side and falling probes the feet.
        if (v.z < 0.0f)
            m = -m;
        nz += v.z * PLAYER_SPEED_FACTOR;
    }

    // Step 9: ground or ceiling.
    pl.airborne = 1;
    // airborne was set just above and is cleared only by a hit while moving down, so bumping a
    // ceiling stops the rise but leaves the player in the air.
    const float fz = nz + m;
    if (player_clip_point(p.x - 0.45f, p.y - 0.45f, fz) || player_clip_point(p.x - 0.45f, p.y + 0.45f, fz) ||
        player_clip_point(p.x + 0.45f, p.y - 0.45f, fz) || player_clip_point(p.x + 0.45f, p.y + 0.45f, fz)) {
        if (v.z >= 0.0f) {
            pl.airborne = 0;
            pl.in_water = p.z > PLAYER_WATER_DEPTH;
        }
        v.z = 0.0f;
    } else {
        // Only a free path changes the height; on a hit p.z keeps its value from before the step.
        p.z = nz - offset;
    }

    // Step 10: eye, lagging behind a climb for a quarter of a second.
    Vec3f eye = p;
    // Zero at the moment of a climb and negative afterwards. The eye starts a full block below the
    // raised body, which is its old height, is half a block below after 0.125 seconds and level
    // after 0.25.
    const float d = pl.last_climb_time - now;
    if (d > -0.25f && !crouch) {
        eye.z += (d + 0.25f) * 4.0f;
        if (local)
            view_model_height = 63.0f - eye.z;
    }

    // Step 11: landing.
    if (v.z == 0.0f && fall_speed > 0.24f) {
        // A v.z of exactly 0 marks the contact found in step 9. Standing still gives a fall_speed
        // of only about 0.016, and a ceiling hit a negative one, so neither counts as a landing.
        v.x *= 0.5f;
        v.y *= 0.5f;
        if (fall_speed > 0.58f)
            result.events |= PLAYER_EVENT_FALLHURT;
        else if (pl.in_water)
            result.events |= PLAYER_EVENT_WATERLAND;
        else
            result.events |= PLAYER_EVENT_LAND;
    }

    // Step 12: back to game coordinates.
    pl.position = from_map_position(p);
    pl.eye = from_map_position(eye);
    pl.velocity = from_map_direction(v);
    pl.facing = from_map_direction(f);

    // Step 13: footsteps and the walk cycle.
    if (keys & (INPUT_FORWARD | INPUT_BACKWARD | INPUT_LEFT | INPUT_RIGHT)) {
        // The stride toggles at this interval while a direction key is held, even in the air or
        // sneaking; a footstep needs more.
        const float limit = sprint ? 0.3846154f : 0.5f;
        const Vec3f gv = pl.velocity;
        if (now - pl.last_footstep_time > limit && !crouch && !(keys & INPUT_SNEAK) && !pl.airborne &&
            gv.x * gv.x + gv.z * gv.z > 0.015625f) {
            // The random value only picks a sound variant and never touches the movement, which
            // has to agree with the server.
            result.footstep = rand() % 4;
            result.events |= pl.in_water ? PLAYER_EVENT_WADE : PLAYER_EVENT_FOOTSTEP;
            pl.last_footstep_time = now;
        }
        if (now - pl.stride_time > limit) {
            pl.stride_time = now;
            pl.stride_phase ^= 1;
            result.events |= PLAYER_EVENT_STRIDE;
        }
    }
    play_move_sounds(result, slot & 0xFF, local, start, pl.position);
    return result;
}

// ===========================================================================
// [SECTION] Dead bodies
// ===========================================================================
void player_corpse_step(int slot) {
    Player& pl = players[slot & 0xFF];
    // Works directly in game coordinates, where y points up, so gravity is subtracted here.
    pl.velocity.y -= 0.016666668f;
    const Vec3f c = {pl.position.x + pl.velocity.x * PLAYER_SPEED_FACTOR,
                     pl.position.y + pl.velocity.y * PLAYER_SPEED_FACTOR,
                     pl.position.z + pl.velocity.z * PLAYER_SPEED_FACTOR};
    // The whole move is tested at once. On a hit the body stays where it is and only its velocity
    // changes: a fall of -0.5 becomes a rise of 0.18.
    if (map_box_collides(c.x - 0.35f, c.y - 0.075f, c.z - 0.35f, c.x + 0.35f, c.y + 0.075f, c.z + 0.35f)) {
        pl.velocity = {pl.velocity.x * 0.36f, pl.velocity.y * -0.36f, pl.velocity.z * 0.36f};
    } else {
        pl.position = c;
    }
}

// ===========================================================================
// [SECTION] Local control
// ===========================================================================
bool player_stand_up(int slot, bool local) {
    Player&     pl = players[slot & 0xFF];
    const Vec3f p = to_map_position(pl.position);
    auto corners_free = [&](float z) {
        return !player_clip_point(p.x - 0.45f, p.y - 0.45f, z) && !player_clip_point(p.x - 0.45f, p.y + 0.45f, z) &&
               !player_clip_point(p.x + 0.45f, p.y - 0.45f, z) && !player_clip_point(p.x + 0.45f, p.y + 0.45f, z);
    };
    // In the air the legs extend downward: standing feet are 0.9 + 1.35 = 2.25 below p.z. If that
    // level is free, nothing needs to move; otherwise the test below tries to raise the body.
    if (pl.airborne && corners_free(p.z + 2.25f))
        return true;
    // Raising the body by 0.9 puts the standing head probe at 0.9 + 0.45 = 1.35 above the present
    // p.z.
    if (corners_free(p.z - 1.35f)) {
        Vec3f mp = p;
        Vec3f me = to_map_position(pl.eye);
        mp.z -= 0.9f;
        me.z -= 0.9f;
        pl.position = from_map_position(mp);
        pl.eye = from_map_position(me);
        if (local)
            view_model_height += 0.9f;
        return true;
    }
    return false;
}

void player_local_control(const GameCommand* command) {
    Player& pl = players[local_player_id];
    pl.alive = 1;
    pl.connected = 1;

    // Recomputed on each call, before the crouch changes below adjust it. Upward speed lowers the
    // model: a rise of 0.36 puts it 0.144 under the eye.
    view_model_height = pl.eye.y - pl.velocity.y * 0.4f;

    if (command->keys_captured)
        return;
    const uint8_t held = command->keys;
    const uint8_t moves = INPUT_FORWARD | INPUT_BACKWARD | INPUT_LEFT | INPUT_RIGHT;
    // Only the direction keys are replaced. The crouch bit must survive, because the code below
    // compares it with the held key to find a change.
    pl.input_keys = (uint8_t)((pl.input_keys & (INPUT_JUMP | INPUT_CROUCH | INPUT_SNEAK | INPUT_SPRINT)) | (held & moves));

    const bool crouched = (pl.input_keys & INPUT_CROUCH) != 0;
    const bool crouch_held = (held & INPUT_CROUCH) != 0;
    if (crouch_held && !crouched) {
        // Crouched feet are 1.35 below the position and standing feet 2.25, so dropping by 0.9
        // keeps them on the ground. In the air the position stays and the feet are drawn up
        // instead.
        if (!pl.airborne) {
            pl.position.y -= PLAYER_CROUCH_DROP;
            pl.eye.y -= PLAYER_CROUCH_DROP;
            view_model_height -= PLAYER_CROUCH_DROP;
        }
        pl.input_keys |= INPUT_CROUCH;
    } else if (!crouch_held && crouched) {
        // Without room the crouch bit stays set, so standing up is tried again on later calls
        // while the key is released.
        if (player_stand_up(local_player_id, true))
            pl.input_keys &= (uint8_t)~INPUT_CROUCH;
    }

    pl.input_keys &= (uint8_t)~(INPUT_JUMP | INPUT_SNEAK | INPUT_SPRINT);
    pl.input_keys |= held & (INPUT_JUMP | INPUT_SNEAK | INPUT_SPRINT);
    // The request stays set until player_move consumes it, so it survives frames without a
    // movement step. Holding the key jumps again after each landing.
    if ((held & INPUT_JUMP) && !pl.airborne)
        pl.jump_request = 1;
}

void player_local_settle(float step, const GameCommand* command) {
    Player& pl = players[local_player_id];
    if (command->keys_captured) {
        pl.input_keys = 0;
        pl.buttons = 0;
    }

    // The share of the old direction kept, independent of the frame rate: one step of 1/30 keeps
    // 0.49, the same as two steps of 1/60 at 0.7 each.
    const float k = std::pow(0.7f, step * 60.0f);
    const Vec3f d = camera_direction();
    Vec3f&      s = pl.facing_smooth;
    s = {d.x * (1.0f - k) + s.x * k, d.y * (1.0f - k) + s.y * k, d.z * (1.0f - k) + s.z * k};
    const float n = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
    // Opposite directions can cancel to zero length; facing then keeps its last value instead of
    // being divided by zero.
    if (n > 0.0f)
        pl.facing = {s.x / n, s.y / n, s.z / n};
}

// Writes only facing_smooth; facing, which player_move steers by, is left alone.
void player_smooth_facing(float step) {
    const double n = (double)step * 60.0;
    const double keep = std::pow(0.9, n);
    const double take = std::pow(0.1, n);
    for (int i = 0; i < PLAYERS_MAX; i++) {
        Player& pl = players[i];
        // The first-person step smooths the local player's own facing; seen from outside (a
        // replay followed from its eye) it is smoothed like the others'.
        if (!pl.connected || (i == local_player_id && camera.mode == CAMERA_FIRST_PERSON))
            continue;
        pl.facing_smooth = {(float)(pl.facing_smooth.x * keep + pl.facing.x * take),
                            (float)(pl.facing_smooth.y * keep + pl.facing.y * take),
                            (float)(pl.facing_smooth.z * keep + pl.facing.z * take)};
    }
}
