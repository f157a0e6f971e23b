// camera_motion: see camera_motion.h.
#include "game/camera_motion.h"

#include "game/camera.h"
#include "base/bindings.h"
#include "base/settings.h"
#include "game/game_state.h"
#include "base/input.h"  // MOUSE_* buttons
#include "world/map.h"

#include <algorithm>
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>

// ---------------------------------------------------------------------------
// State (per run)
// ---------------------------------------------------------------------------
CameraView camera_view;

// The normals point inwards: a point is on the inner side of a plane when dot(normal, point) + w
// is positive. camera_set_frustum must have filled them before a visibility test; while they are
// all zero, every box counts as outside.
static struct {
    glm::vec4 planes[6];  // right, left, bottom, top, far, near
} view;

static const float CAMERA_NEAR = 0.1f;
static const float CAMERA_AIM_FOV = 0.8228485f;  // radians, while aiming down the sights

// Per run: a view held for measurements (camera_fixed_view_set), read from TOLVANE_VIEW at
// the first camera step.
static struct {
    // Also set by camera_fixed_view_set, so a view set or released before the first camera step
    // takes precedence over the environment.
    bool  env_read = false;
    bool  held = false;
    Vec3f position{};
    float yaw = 0.0f, pitch = 0.0f;
} fixed_view;

static const float CAMERA_BOX = 0.4f;  // half-size of the camera's collision box

static glm::vec3 to_glm(Vec3f v) { return glm::vec3(v.x, v.y, v.z); }
static Vec3f from_glm(glm::vec3 v) { return {v.x, v.y, v.z}; }

static bool camera_box_hits(glm::vec3 p) {
    return map_box_collides(p.x - CAMERA_BOX, p.y - CAMERA_BOX, p.z - CAMERA_BOX, p.x + CAMERA_BOX, p.y + CAMERA_BOX,
                            p.z + CAMERA_BOX);
}

// ---------------------------------------------------------------------------
// Following players
// ---------------------------------------------------------------------------
static bool camera_slot_ok(int id) { return id >= 0 && id < PLAYERS_MAX; }

// A player on a team may follow that team alone, unless camera_follow_any is set; otherwise
// everyone who is not a spectator qualifies. Being alive is not required here, so callers that
// need a living player test it themselves.
bool camera_follow_valid(int id) {
    if (!camera_slot_ok(id) || !players[id].connected)
        return false;
    uint8_t local_team = players[local_player_id].team;
    if (local_team != TEAM_SPECTATOR && !camera_follow_any)
        return players[id].team == local_team;
    return players[id].team != TEAM_SPECTATOR;
}

// Keeps the current player while it is valid, else moves up to the next valid slot. With nobody to
// follow, the two full rounds end on the starting slot, so follow_id is a legal index afterwards
// in any case.
void camera_follow_validate() {
    int id = camera_slot_ok(camera.follow_id) ? camera.follow_id : 0;
    for (int i = 0; i < 2 * PLAYERS_MAX; i++) {
        if (camera_follow_valid(id)) {
            camera.follow_id = id;
            return;
        }
        id = (id + 1) % PLAYERS_MAX;
    }
    camera.follow_id = id;
}

static void camera_follow_scan(int direction) {
    int id = camera_slot_ok(camera.follow_id) ? camera.follow_id : 0;
    for (int i = 0; i < PLAYERS_MAX; i++) {
        // Steps before testing, so the current slot is tried last. Adding PLAYERS_MAX keeps the
        // left side from going negative: slot 0 with direction -1 becomes PLAYERS_MAX - 1. When no
        // slot is valid, follow_id stays unchanged.
        id = (id + direction + PLAYERS_MAX) % PLAYERS_MAX;
        if (camera_follow_valid(id)) {
            camera.follow_id = id;
            return;
        }
    }
}

void camera_follow_next() { camera_follow_scan(1); }
void camera_follow_prev() { camera_follow_scan(-1); }

bool camera_follow_has_other() {
    for (int id = 0; id < PLAYERS_MAX; id++)
        if (id != camera.follow_id && players[id].alive && camera_follow_valid(id))
            return true;
    return false;
}

// Half the width of a player's body box: an orbit shorter than this starts inside it.
static const float CAMERA_BODY_REACH = 1.0f;

// The orbit distance is negative when the camera has been pushed in front of its target, hence the
// absolute value.
bool camera_inside_body(int id) {
    return camera.mode == CAMERA_THIRD_PERSON && !camera.follow_eye && id == camera.follow_id &&
           fabsf(camera.orbit_distance) < CAMERA_BODY_REACH;
}

void camera_follow_closest() {
    float best = 0.0f;
    int   best_id = -1;
    for (int id = 0; id < PLAYERS_MAX; id++) {
        if (id == camera.follow_id || !players[id].alive || !camera_follow_valid(id))
            continue;
        // Distances are taken from the camera, not from the player followed now. Squares are
        // enough for comparing, and on a tie the lower slot wins.
        glm::vec3 d = to_glm(players[id].position) - to_glm(camera.position);
        float dist = glm::dot(d, d);
        if (best_id < 0 || dist < best) {
            best = dist;
            best_id = id;
        }
    }
    if (best_id >= 0)
        camera.follow_id = best_id;
}

void camera_button(int button) {
    if (camera.mode != CAMERA_SPECTATOR && camera.mode != CAMERA_THIRD_PERSON)
        return;
    if (button == MOUSE_LEFT || button == MOUSE_RIGHT) {
        // A click in free flight switches to the view from a player's eyes. The scan that follows
        // leaves the current slot first, so the first click already moves on to another valid
        // player if there is one.
        if (camera.mode == CAMERA_SPECTATOR)
            camera.follow_eye = 1;
        if (button == MOUSE_LEFT)
            camera_follow_prev();
        else
            camera_follow_next();
        // Makes the third-person camera start at the new target and pull out again, instead of
        // jumping to the old distance.
        camera.orbit_distance = 0.0f;
    } else if (button == MOUSE_MIDDLE && camera.mode == CAMERA_THIRD_PERSON) {
        camera_follow_closest();
    }
}

// The followed player's eye as the camera sees it.
static glm::vec3 camera_eye_of(const Player* p) {
    return to_glm(p->eye) + glm::vec3(0.0f, (p->input_keys & INPUT_CROUCH) ? CAMERA_EYE_CROUCHED : CAMERA_EYE_STANDING, 0.0f);
}

// The third-person target: the followed player's position, 1 higher while dead.
static glm::vec3 camera_target() {
    const Player* p = &players[camera_slot_ok(camera.follow_id) ? camera.follow_id : 0];
    return to_glm(p->position) + glm::vec3(0.0f, p->alive ? 0.0f : 1.0f, 0.0f);
}

Vec3f camera_eye_position(int id) { return from_glm(camera_eye_of(&players[camera_slot_ok(id) ? id : 0])); }

static const Player* camera_followed() { return &players[camera_slot_ok(camera.follow_id) ? camera.follow_id : 0]; }

// ---------------------------------------------------------------------------
// Steps per mode
// ---------------------------------------------------------------------------
void camera_place_first_person() {
    // Takes over position and velocity but not the angles, which belong to the mouse look.
    const Player* p = &players[local_player_id];
    camera.position = from_glm(camera_eye_of(p));
    camera.velocity = p->velocity;
}

static void camera_update_spectator(float step, const GameCommand* command) {
    glm::vec3 d = to_glm(camera_direction());
    glm::vec3 fly = to_glm(camera.fly_step);
    // While the keys are captured elsewhere, the last step is kept and fades out through the
    // damping below, so the camera glides to a stop.
    if (!command->keys_captured) {
        const uint8_t held = command->keys;
        glm::vec3     dir(0.0f);
        if (held & INPUT_FORWARD)
            dir += d;
        if (held & INPUT_BACKWARD)
            dir -= d;
        // A quarter turn from the yaw with no vertical part, so moving sideways stays level
        // however steeply the camera looks. Forward and backward follow the full view direction.
        if (held & INPUT_LEFT)
            dir += glm::vec3(sinf(camera.yaw + 1.57f), 0.0f, cosf(camera.yaw + 1.57f));
        if (held & INPUT_RIGHT)
            dir += glm::vec3(sinf(camera.yaw - 1.57f), 0.0f, cosf(camera.yaw - 1.57f));
        if (held & INPUT_JUMP)
            dir += glm::vec3(0.0f, 1.0f, 0.0f);
        else if (held & INPUT_CROUCH)
            dir += glm::vec3(0.0f, -1.0f, 0.0f);
        // Normalised, so that two keys together are no faster than one. Forward and backward
        // cancel to length 0, which keeps the old step and avoids a division by zero. The result
        // is a displacement: a step of 0.01 s gives 0.32.
        float len = glm::length(dir);
        if (len > 0.0f)
            fly = dir / len * 32.0f * step;
    }
    // The exponent makes the decay independent of the frame rate: two steps of 0.5 s multiply by
    // 0.05 each, which is the 0.0025 of one whole second. Components of 1 or more are left
    // undamped.
    float damping = powf(0.0025f, step);
    for (int i = 0; i < 3; i++)
        if (fabsf(fly[i]) < 1.0f)
            fly[i] *= damping;

    // One axis at a time, so that a wall stops only the axis that runs into it.
    glm::vec3 p = to_glm(camera.position);
    glm::vec3 next = p + glm::vec3(fly.x, 0.0f, 0.0f);
    // The map bounds apply to x and z, with game z checked against the map's y size. Height has a
    // lower bound but no upper one.
    if (next.x < 0.0f || next.x > (float)MAP_SIZE_X || camera_box_hits(next))
        fly.x = 0.0f;
    else
        p = next;
    next = p + glm::vec3(0.0f, fly.y, 0.0f);
    if (next.y < 0.0f || camera_box_hits(next))
        fly.y = 0.0f;
    else
        p = next;
    next = p + glm::vec3(0.0f, 0.0f, fly.z);
    if (next.z < 0.0f || next.z > (float)MAP_SIZE_Y || camera_box_hits(next))
        fly.z = 0.0f;
    camera.fly_step = from_glm(fly);

    // The flight step is worked out and stored even while following. Once the followed player is
    // dead, the camera flies on freely from its last position.
    if (camera.follow_eye) {
        camera_follow_validate();
        const Player* target = camera_followed();
        if (target->alive) {
            camera.position = from_glm(camera_eye_of(target));
            camera.velocity = target->velocity;
            return;
        }
    }
    camera.position = from_glm(to_glm(camera.position) + fly);
    camera.velocity = camera.fly_step;
}

static void camera_update_third_person(float step) {
    // Must come before the target is read, since it may change follow_id.
    camera_follow_validate();
    glm::vec3 target = camera_target();
    glm::vec3 d = to_glm(camera_direction());
    float rear = -1.0f, front = -1.0f;  // -1: not found
    bool  blocked_at_target = false;
    // Samples both directions from the target in steps of 0.05 up to 4.95, behind it for the first
    // wall and ahead of it for the first free place.
    for (int i = 0; i < 100; i++) {
        float t = (float)i * 0.05f;
        // Stops 0.1 short of the wall: a first hit at 2.0 gives 1.9. The lower limit of 0 keeps
        // the result apart from the -1 that means not found.
        if (rear < 0.0f && camera_box_hits(target - t * d)) {
            rear = std::max(t - 0.1f, 0.0f);
            blocked_at_target = i == 0;
        }
        if (front < 0.0f && !camera_box_hits(target + t * d))
            front = std::max(t - 0.1f, 0.0f);
        // The free place in front matters only if the target itself is blocked, so otherwise the
        // search ends at the first wall.
        if (rear >= 0.0f && (!blocked_at_target || front >= 0.0f))
            break;
    }
    // Behind the target up to the first wall; with a wall right at the target, in front of it.
    float wanted = rear < 0.0f ? 5.0f : rear;
    // A negative distance puts the camera ahead of the target, because the position is target -
    // distance * d.
    if (blocked_at_target)
        wanted = front < 0.0f ? -5.0f : -front;

    // Moving out is gradual, 8 units per second, so going from 0 to 5 takes 0.625 s. Moving in
    // happens at once, since a gradual approach would leave the camera inside the wall for some
    // frames.
    if (camera.orbit_distance <= wanted)
        camera.orbit_distance = std::min(camera.orbit_distance + 8.0f * step, wanted);
    else
        camera.orbit_distance = wanted;

    const Player* p = camera_followed();
    camera.position = from_glm(target - camera.orbit_distance * d);
    camera.velocity = p->velocity;
    // Comes last, so the orbit distance keeps up to date while the eye view is shown and is ready
    // when that player dies.
    if (camera.follow_eye && p->alive)
        camera.position = from_glm(camera_eye_of(p));
}

static void camera_update_death(float step) {
    glm::vec3 v = to_glm(camera.throw_velocity);
    glm::vec3 p = to_glm(camera.position);
    glm::vec3 falling = v - glm::vec3(0.0f, 32.0f * step, 0.0f);
    // Tests the place that this step would reach with gravity included, before anything is
    // changed. On a hit the position therefore stays at the last free place.
    if (camera_box_hits(p + falling * step)) {
        // The bounce halves the speed and reverses the vertical part: (2, -4, 0) becomes (1, 2,
        // 0). Below a speed of 0.05 the camera settles and orbits the follow_id given to
        // camera_start_death.
        v = glm::vec3(v.x * 0.5f, -v.y * 0.5f, v.z * 0.5f);
        if (glm::length(v) < 0.05f)
            camera.mode = CAMERA_THIRD_PERSON;
    } else {
        v.y -= 32.0f * step;
        p += v * step;
    }
    camera.throw_velocity = from_glm(v);
    camera.position = from_glm(p);
}

// Null releases the held view and counts as success. The old view is dropped before parsing, so
// malformed text leaves no view held either.
bool camera_fixed_view_set(const char* text) {
    fixed_view.env_read = true;
    fixed_view.held = false;
    if (!text)
        return true;
    float x, y, z, yaw, pitch;
    char  rest;
    // The final %c is there to fail: trailing blanks are skipped, but any other character after
    // the fifth number makes the count 6.
    if (sscanf(text, "%f %f %f %f %f %c", &x, &y, &z, &yaw, &pitch, &rest) != 5)
        return false;
    // sscanf also accepts nan and inf as numbers, and clamping would not remove a nan.
    for (const float v : {x, y, z, yaw, pitch})
        if (!std::isfinite(v))
            return false;
    fixed_view.position = {x, y, z};
    // Clamped rather than wrapped: a yaw of 7 becomes 6.283.
    fixed_view.yaw = std::clamp(yaw, 0.0f, CAMERA_YAW_MAX);
    fixed_view.pitch = std::clamp(pitch, CAMERA_PITCH_MIN, CAMERA_PITCH_MAX);
    fixed_view.held = true;
    return true;
}

bool camera_fixed_view_held() { return fixed_view.held; }

// After the mode's own step, so that nothing the step does moves a held view.
static void camera_hold_fixed_view() {
    if (!fixed_view.env_read) {
        const char* text = getenv("TOLVANE_VIEW");
        if (!camera_fixed_view_set(text))
            fixed_view.held = false;  // a malformed view is no view
    }
    if (!fixed_view.held)
        return;
    // Mode and velocity keep what the step gave them; just the place and the angles are held.
    camera.position = fixed_view.position;
    camera.yaw = fixed_view.yaw;
    camera.pitch = fixed_view.pitch;
}

void camera_update(float step, const GameCommand* command) {
    switch (camera.mode) {
    case CAMERA_OVERVIEW:
        camera.position = {256.0f, 79.0f, 256.0f};
        camera.velocity = {0.0f, 0.0f, 0.0f};
        break;
    case CAMERA_FIRST_PERSON: camera_place_first_person(); break;
    case CAMERA_SPECTATOR: camera_update_spectator(step, command); break;
    case CAMERA_THIRD_PERSON: camera_update_third_person(step); break;
    case CAMERA_DEATH: camera_update_death(step); break;
    default: break;
    }
    camera_hold_fixed_view();
}

// ---------------------------------------------------------------------------
// View matrix and frustum
// ---------------------------------------------------------------------------
// A look-at that stays defined when the eye sits on the point looked at.
static glm::mat4 camera_look(glm::vec3 eye, glm::vec3 center, glm::vec3 fallback_dir) {
    // lookAt normalises center - eye, so equal points would fill the matrix with nan. This happens
    // in third person while the orbit distance is still 0.
    if (glm::length(center - eye) < 1e-6f)
        center = eye + fallback_dir;
    return glm::lookAt(eye, center, glm::vec3(0.0f, 1.0f, 0.0f));
}

// Reads the camera record without changing it, so it belongs after the frame's camera_update.
void camera_apply(glm::mat4* out) {
    glm::vec3 pos = to_glm(camera.position);
    glm::vec3 d = to_glm(camera_direction());
    const Player* followed = camera_followed();
    switch (camera.mode) {
    case CAMERA_OVERVIEW:
        *out = glm::rotate(glm::mat4(1.0f), 1.5707964f, glm::vec3(1.0f, 0.0f, 0.0f));
        *out = glm::translate(*out, -pos);
        return;
    case CAMERA_SPECTATOR:
    case CAMERA_THIRD_PERSON:
        // The same condition under which the update steps put the camera at that player's eye, so
        // position and direction come from the same player.
        if (camera.follow_eye && followed->alive) {
            glm::vec3 f = to_glm(followed->facing_smooth);
            // A player whose facing is still zero has no direction to normalise, so the camera's
            // own angles are used.
            f = glm::length(f) > 0.0f ? glm::normalize(f) : d;
            *out = camera_look(pos, pos + f, d);
            return;
        }
        if (camera.mode == CAMERA_THIRD_PERSON) {
            // The eye is derived again from the target and looks at it. With a negative orbit
            // distance it therefore stands in front and looks back at the player.
            glm::vec3 target = camera_target();
            *out = camera_look(target - camera.orbit_distance * d, target, d);
            return;
        }
        *out = camera_look(pos, pos + d, d);
        return;
    // The thrown camera keeps looking where the local player faced, not along its own angles or
    // its flight.
    case CAMERA_DEATH:
        *out = camera_look(pos, pos + to_glm(players[local_player_id].facing), d);
        return;
    case CAMERA_FIRST_PERSON:
    default:
        *out = camera_look(pos, pos + d, d);
        return;
    }
}

// Based on the player whose eyes are used, so a followed player's aim narrows the view as well.
// Sprinting cancels it.
bool camera_aiming() {
    const Player* p = camera_eye_player();
    return p && p->alive && p->tool == TOOL_GUN && (p->buttons & BUTTON_SECONDARY) && !(p->input_keys & INPUT_SPRINT);
}

void camera_view_update(int width, int height) {
    const float aspect = height > 0 ? (float)width / (float)height : 1.0f;
    // The setting is in degrees, so 70 becomes about 1.222 radians; the aiming value is in radians
    // already.
    const float fov = camera_aiming() ? CAMERA_AIM_FOV : settings.camera_fov * 3.14159265f / 180.0f;
    camera_view.projection = glm::perspective(fov, aspect, CAMERA_NEAR, render_distance + 64.0f);
    camera_apply(&camera_view.view);
    // The order matters: the planes come from the projection and view matrices written just above.
    // Taken earlier, they would cull with the previous frame's view.
    camera_set_frustum(camera_view.projection * camera_view.view * glm::mat4(1.0f));
}

// A clip-space point is inside when each of x, y and z lies between -w and w. Each plane is one of
// these six inequalities written in the rows of m; w - x > 0, for instance, is the right side. m
// maps world to clip space, so the planes are in world space.
void camera_set_frustum(const glm::mat4& m) {
    glm::vec4 row[4];
    // glm stores matrices by column, so a row has to be gathered across the four columns.
    for (int r = 0; r < 4; r++)
        row[r] = glm::vec4(m[0][r], m[1][r], m[2][r], m[3][r]);
    view.planes[0] = row[3] - row[0];  // right
    view.planes[1] = row[3] + row[0];  // left
    view.planes[2] = row[3] + row[1];  // bottom
    view.planes[3] = row[3] - row[1];  // top
    view.planes[4] = row[3] - row[2];  // far
    view.planes[5] = row[3] + row[2];  // near
    for (glm::vec4& p : view.planes) {
        float len = glm::length(glm::vec3(p));
        if (len > 0.0f)
            p /= len;
    }
}

// Returns 0 for outside, 1 for possibly visible and 2 for wholly inside. The box is not symmetric
// in height: it spans y - r to y + h, but x and z by r to both sides.
int camera_box_visible(float x, float y, float z, float r, float h) {
    int inside = 0;
    for (const glm::vec4& p : view.planes) {
        int front = 0;
        // The three bits of c choose the corner: c = 5 is x + r, y - r, z + r.
        for (int c = 0; c < 8; c++) {
            float cx = (c & 1) ? x + r : x - r;
            float cy = (c & 2) ? y + h : y - r;
            float cz = (c & 4) ? z + r : z - r;
            if (p.x * cx + p.y * cy + p.z * cz + p.w > 0.0f)
                front++;
        }
        // All corners behind one plane proves the box invisible. A box outside near a frustum
        // corner may straddle several planes and still give 1, which costs some drawing but hides
        // nothing.
        if (front == 0)
            return 0;
        if (front == 8)
            inside++;
    }
    return inside == 6 ? 2 : 1;
}

// ---------------------------------------------------------------------------
// Mouse look
// ---------------------------------------------------------------------------
void camera_look(float dx, float dy) {
    if (settings.inverty)
        dy = -dy;
    // At a sensitivity of 5, one unit of pointer movement turns by 0.002 radians, so dx = 100
    // lowers the yaw by 0.2. The minus sign is needed because a growing yaw turns left.
    camera_look_turn(-(dx * settings.mouse_sensitivity / 5.0f * 0.002f), dy * settings.mouse_sensitivity / 5.0f * 0.002f);
}

// Halving is exact in floats, so the pointer's turn is the same whether the factor comes
// before or after the sensitivity.
void camera_look_turn(float yaw, float pitch) {
    const Player* local = &players[local_player_id];
    const float   factor =
        camera.mode == CAMERA_FIRST_PERSON && local->tool == TOOL_GUN && (local->buttons & BUTTON_SECONDARY) ? 0.5f
                                                                                                              : 1.0f;
    camera_turn(factor * yaw, factor * pitch);
}

void camera_turn(float yaw, float pitch) {
    // The yaw is wrapped once, which suffices for turns of less than a full circle per call: 6.2 +
    // 0.2 becomes 0.117. The pitch stops at its limits, which keeps the view off the vertical,
    // where the look-at has no defined sideways axis.
    camera.yaw += yaw;
    camera.pitch = std::clamp(camera.pitch + pitch, CAMERA_PITCH_MIN, CAMERA_PITCH_MAX);
    if (camera.yaw > CAMERA_YAW_MAX)
        camera.yaw -= CAMERA_YAW_MAX;
    if (camera.yaw < 0.0f)
        camera.yaw += CAMERA_YAW_MAX;
}

// Null in the overview, in free flight, in the orbit and during the death camera. The player
// returned may be dead, so callers that care test alive.
const Player* camera_eye_player() {
    if (camera.mode == CAMERA_FIRST_PERSON)
        return &players[local_player_id];
    if ((camera.mode == CAMERA_SPECTATOR || camera.mode == CAMERA_THIRD_PERSON) && camera.follow_eye &&
        camera_slot_ok(camera.follow_id))
        return &players[camera.follow_id];
    return nullptr;
}

bool camera_player_visible(int slot) {
    const Player* p = &players[slot & 0xFF];
    // Uses the planes of the last camera_set_frustum, so the result is as current as that call.
    if (!camera_box_visible(p->position.x, p->position.y, p->position.z, 1.0f, 2.0f))
        return false;
    // The distance is horizontal, so height does not count. The limit is 130 squared, 16900:
    // offsets of 100 and 80 give 16400 and pass, while 100 and 85 give 17225 and fail.
    const float dx = p->position.x - camera.position.x, dz = p->position.z - camera.position.z;
    const float reach = render_distance + 2.0f;
    return dx * dx + dz * dz <= reach * reach;
}
