// player_render: see player_render.h.
#include "render/player_render.h"
#include "base/coords.h"  // coords_float_to_int
#include "base/clock.h"

#include "game/camera.h"
#include "game/camera_motion.h"  // camera_inside_body
#include "base/config.h"
#include "render/font.h"
#include "game/game_state.h"
#include "game/grenade.h"
#include "game/hitbox.h"
#include "render/matrix.h"
#include "render/model.h"
#include "game/particle.h"
#include "mesh/tesselator.h"
#include "game/tracer.h"
#include "game/weapon.h"
#include "render/world_light.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

// Neck height above eye y: the local player's is the camera height.
static const float NECK_LOCAL_STANDING = 1.1f;
static const float NECK_LOCAL_CROUCHING = 1.05f;

// ===========================================================================
// [SECTION] Helpers
// ===========================================================================
static void draw_model(Kv6Model* m, uint8_t team) {
    matrix_load_modelview();
    kv6_draw(m, team);
}

static void rotate_x(float degrees) { matrix_rotate_degrees(&matrix_model, degrees, 1.0f, 0.0f, 0.0f); }
static void rotate_y(float degrees) { matrix_rotate_degrees(&matrix_model, degrees, 0.0f, 1.0f, 0.0f); }
static void rotate_z(float degrees) { matrix_rotate_degrees(&matrix_model, degrees, 0.0f, 0.0f, 1.0f); }
static void translate(float x, float y, float z) { matrix_translate(&matrix_model, x, y, z); }

static float facing_length(const Player* p) {
    return sqrtf(p->facing.x * p->facing.x + p->facing.y * p->facing.y + p->facing.z * p->facing.z);
}

// ===========================================================================
// [SECTION] Parts of the body
// ===========================================================================
static const float NAME_FULL_SIZE_DISTANCE = 12.0f;  // blocks

// Name above the head, turned to face the spectator camera.
static void player_draw_name(const Player* p, bool crouching) {
    matrix_stack_push(&matrix_model);
    translate(p->position.x, p->eye.y + (crouching ? NECK_LOCAL_CROUCHING : NECK_LOCAL_STANDING) + 1.25f,
              p->position.z);
    rotate_y(camera.yaw / 3.1415f * 180.0f + 180.0f);
    rotate_x(-camera.pitch / 3.1415f * 180.0f + 90.0f);
    // Full size from NAME_FULL_SIZE_DISTANCE on; nearer, the name shrinks with the distance
    // so that it keeps one size on screen instead of filling it.
    const float dx = p->position.x - camera.position.x, dy = p->eye.y - camera.position.y,
                dz = p->position.z - camera.position.z;
    const float distance = sqrtf(dx * dx + dy * dy + dz * dz);
    matrix_scale_uniform(&matrix_model, 0.010869565f * std::min(1.0f, distance / NAME_FULL_SIZE_DISTANCE));
    matrix_load_modelview();
    const uint32_t c = game_state_team_display_color(p->team);
    glColor3ub((GLubyte)(c & 255), (GLubyte)((c >> 8) & 255), (GLubyte)((c >> 16) & 255));
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.5f);
    glDisable(GL_DEPTH_TEST);
    font_type = FONT_FIXEDSYS;
    font_draw_text(p->name, -font_text_width(p->name, 64.0f) / 2.0f, 0.0f, 64.0f);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_ALPHA_TEST);
    matrix_stack_pop(&matrix_model);
}

static void player_draw_dead(const Player* p, Vec3f d, float now) {
    matrix_stack_push(&matrix_model);
    translate(p->position.x, p->position.y + 0.25f, p->position.z);
    matrix_point_to(d.x, 0.0f, d.z);
    rotate_y(90.0f);
    // A body in the water layer bobs on the waves.
    if (p->velocity.y < 0.05f && p->position.y < 1.5f)
        translate(0.0f, (sinf(now * 1.5f) - 1.0f) * 0.1f, 0.0f);
    draw_model(&model_playerdead, p->team);
    matrix_stack_pop(&matrix_model);
}

// The intel of team index `intel_team` on the carrier's back.
static void player_draw_intel(const Player* p, Vec3f n, Vec3f d, const Kv6Model* torso, bool crouching,
                              uint8_t intel_team) {
    const float ts = torso->scale;
    const float f = crouching ? 0.125f : 0.25f;
    matrix_stack_push(&matrix_model);
    translate(n.x, n.y, n.z);
    matrix_point_to(-d.z, 0.0f, d.x);
    translate(ts * ((float)torso->xsiz - (float)model_intel.xsiz) * 0.5f,
              -ts * (torso->zpivot - (float)torso->zsiz * 0.5f + (float)model_intel.zsiz * f),
              ts * (torso->ypivot + model_intel.ypivot));
    matrix_scale_uniform(&matrix_model, ts / model_intel.scale);
    if (crouching)
        rotate_x(-45.0f);
    draw_model(&model_intel, intel_team);
    matrix_stack_pop(&matrix_model);
}

static void player_draw_body(const Player* p, int id, Vec3f n, Vec3f d, bool crouching, float now) {
    Kv6Model* torso = crouching ? &model_playertorsoc : &model_playertorso;
    Kv6Model* leg = crouching ? &model_playerlegc : &model_playerleg;

    // A facing longer than 1 enlarges the head about its base.
    const float fl = facing_length(p);
    const float hs = model_playerhead.scale;
    matrix_stack_push(&matrix_model);
    translate(n.x, n.y, n.z);
    translate(0.0f, (fl * hs - hs) * model_playerhead.zpivot, 0.0f);
    matrix_scale_uniform(&matrix_model, fl);
    matrix_point_to(d.x, d.y, d.z);
    rotate_y(90.0f);
    draw_model(&model_playerhead, p->team);
    matrix_stack_pop(&matrix_model);

    matrix_stack_push(&matrix_model);
    translate(n.x, n.y, n.z);
    matrix_point_to(d.x, 0.0f, d.z);
    rotate_y(90.0f);
    draw_model(torso, p->team);
    matrix_stack_pop(&matrix_model);

    if (game_state.mode == GAMEMODE_CTF && id >= 0 && id < PLAYERS_MAX) {
        const CtfStateWire& ctf = game_state.ctf;
        if ((ctf.carried & INTEL_TEAM_1_HELD) && ctf.team_1_intel.carrier_id == id)
            player_draw_intel(p, n, d, torso, crouching, TEAM_1);
        if ((ctf.carried & INTEL_TEAM_2_HELD) && ctf.team_2_intel.carrier_id == id)
            player_draw_intel(p, n, d, torso, crouching, TEAM_2);
    }

    const float y0 = crouching ? -(float)torso->zsiz * 0.1f * 0.6f : -(float)torso->zsiz * 0.1f;
    const float z0 = crouching ? -(float)torso->zsiz * 0.1f * 0.75f : 0.0f;
    float swing_x = 0.0f, swing_z = 0.0f;
    player_leg_swing(p, now, &swing_x, &swing_z);
    for (int side = 0; side < 2; side++) {
        const float sigma = side == 0 ? 1.0f : -1.0f;
        matrix_stack_push(&matrix_model);
        translate(n.x, n.y, n.z);
        matrix_point_to(d.x, 0.0f, d.z);
        rotate_y(90.0f);
        translate(sigma * ((float)torso->xsiz - (float)leg->xsiz) * 0.1f * 0.5f, y0, z0);
        rotate_x(sigma * swing_x);
        rotate_z(sigma * swing_z);
        draw_model(leg, p->team);
        matrix_stack_pop(&matrix_model);
    }
}

// The first-person gun kick, spade thrust and grenade pull, then the walking bob.
static void player_view_model_motion(const Player* p, bool local_first_person, float now) {
    const float sp = 4.0f * sqrtf(p->velocity.x * p->velocity.x + p->velocity.z * p->velocity.z);
    float ux = 0.0f, uy = 0.0f, uz = 0.0f;
    if (local_first_person && now - p->tool_switch_time >= 0.5f) {
        if (p->tool == TOOL_GUN && weapon_info(p->weapon)) {
            // The kick fades over one delay between shots.
            const float delay = weapon_info(p->weapon)->delay;
            const float since = now - local_player.last_shot_time;
            if (since < delay && local_player.ammo > 0)
                uz = -VIEW_MODEL_KICK[p->weapon] * (1.0f - since / delay);
        } else if (p->tool == TOOL_SPADE && p->dig_kind == DIG_KIND_DIG) {
            const float s = now - p->dig_time;
            if (s > 0.4f && s <= 0.7f)
                uz = (s - 0.4f) / 0.3f * 0.8f;
            else if (s > 0.7f && s <= 1.0f)
                uz = (0.3f - (s - 0.7f)) / 0.3f * 0.8f;
        } else if (p->tool == TOOL_GRENADE && (p->buttons & BUTTON_PRIMARY)) {
            uy = (now - p->primary_press_time) * 1.3f;
            ux = -uy;
        }
    }
    translate(ux, uy, uz + sp * hitbox_tri(hitbox_frac(now)) * 0.1f);
}

static Kv6Model* player_held_model(Player* p, bool eye_view) {
    switch (p->tool) {
    case TOOL_SPADE: return &model_spade;
    case TOOL_BLOCK: return model_block_in(p->block_color);
    case TOOL_GRENADE: return &model_grenade;
    case TOOL_GUN:
        // Aiming through the sights shows no gun.
        if (eye_view && (p->buttons & BUTTON_SECONDARY))
            return nullptr;
        return model_weapon(p->weapon, 0);
    default: return nullptr;
    }
}

static void player_draw_arms(Player* p, Vec3f n, Vec3f d, bool eye_view, bool local_first_person,
                             bool crouching, bool sprinting, float now) {
    matrix_stack_push(&matrix_model);
    translate(n.x, n.y, n.z);
    if (eye_view) {
        matrix_point_to(d.x, d.y, d.z);
        rotate_y(90.0f);
        translate(0.0f, -0.2f, -0.2f);
        player_view_model_motion(p, local_first_person, now);
    } else {
        translate(0.0f, 0.1f * (crouching ? 1.0f : 0.0f) - 0.2f, 0.0f);
        matrix_point_to(d.x, d.y, d.z);
        rotate_y(90.0f);
    }
    if (sprinting && !crouching)
        rotate_x(45.0f);  // lowered
    if (eye_view && now - p->tool_switch_time < 0.5f)
        rotate_x(45.0f - (now - p->tool_switch_time) * 90.0f);  // raised

    // Seen through the local player's own eyes the spade turns alone, below.
    float a = 0.0f, b = 0.0f;
    if (p->tool == TOOL_SPADE) {
        spade_swing_angles(p, local_first_person, now, &a, &b);
        if (!local_first_person) {
            rotate_x(a);
            rotate_y(b);
        }
    }
    if (!eye_view || settings.show_player_arms)
        draw_model(&model_playerarms, p->team);

    translate(PLAYER_HAND_OFFSET[0], PLAYER_HAND_OFFSET[1], PLAYER_HAND_OFFSET[2]);
    if (local_first_person && p->tool == TOOL_SPADE && now - p->tool_switch_time >= 0.5f) {
        const float e = (model_spade.zpivot - (float)model_spade.zsiz) * 0.05f;
        translate(0.0f, e, 0.0f);
        rotate_x(a);
        rotate_y(b);
        translate(0.0f, -e, 0.0f);
    }
    draw_model(player_held_model(p, eye_view), p->team);

    // Casings of the next shot leave from here.
    glm::vec4 near_end = matrix_model * glm::vec4(0.1f, 0.0f, -0.3f, 1.0f);
    glm::vec4 far_end = matrix_model * glm::vec4(1.1f, 0.0f, -0.3f, 1.0f);
    if (near_end.w != 0.0f)
        near_end /= near_end.w;
    if (far_end.w != 0.0f)
        far_end /= far_end.w;
    p->eject_point = {near_end.x, near_end.y, near_end.z};
    p->eject_dir = {near_end.x - far_end.x, near_end.y - far_end.y, near_end.z - far_end.z};
    matrix_stack_pop(&matrix_model);
}

// ===========================================================================
// [SECTION] Players
// ===========================================================================
void player_draw_at(Player* p, int id, float now) {
    world_set_model_light(coords_float_to_int(p->position.x), coords_float_to_int(p->position.y),
                          coords_float_to_int(p->position.z));
    const bool  crouching = (p->input_keys & INPUT_CROUCH) != 0;
    const bool  sprinting = (p->input_keys & INPUT_SPRINT) != 0;
    const bool  local = id == (int)local_player_id;
    const Vec3f d = hitbox_normalize(p->facing_smooth);

    if (camera.mode == CAMERA_SPECTATOR && !camera.follow_eye && p->team != TEAM_SPECTATOR)
        player_draw_name(p, crouching);

    if (!p->alive) {
        if (local && camera.mode == CAMERA_DEATH)
            return;
        player_draw_dead(p, d, now);
        return;
    }

    const float neck = local ? (crouching ? NECK_LOCAL_CROUCHING : NECK_LOCAL_STANDING)
                             : (crouching ? HITBOX_NECK_CROUCHING : HITBOX_NECK_STANDING);
    const Vec3f n = {p->eye.x, p->eye.y + neck, p->eye.z};
    const bool  local_first_person = local && camera.mode == CAMERA_FIRST_PERSON;
    const bool  eye_view = local_first_person ||
                          ((camera.mode == CAMERA_SPECTATOR || camera.mode == CAMERA_THIRD_PERSON) &&
                           camera.follow_eye && id == camera.follow_id);
    if (!eye_view && !camera_inside_body(id))
        player_draw_body(p, id, n, d, crouching, now);
    player_draw_arms(p, n, d, eye_view, local_first_person, crouching, sprinting, now);
}

void player_draw(Player* p, int id) { player_draw_at(p, id, clock_now()); }

// ===========================================================================
// [SECTION] Effects
// ===========================================================================
void particle_draw(const Particle* particle, Tesselator* cubes) {
    const float now = clock_now();
    const float dx = particle->position[0] - camera.position.x, dz = particle->position[2] - camera.position.z;
    if (dx * dx + dz * dz > render_distance * render_distance)
        return;
    if (particle->kind == PARTICLE_CUBE) {
        // Shrinks to nothing over two seconds.
        const float r = (1.0f - (now - particle->created) * 0.5f) * particle->size * 0.5f;
        tesselator_set_color(cubes, particle->colour);
        for (int face = FACE_NEG_X; face <= FACE_POS_Z; face++)
            tesselator_add_face_float(cubes, face, particle->position[0] - r, particle->position[1] - r,
                                      particle->position[2] - r, 2.0f * r);
        return;
    }
    Kv6Model* casing = model_casing(particle->kind);
    if (!casing)
        return;
    // The casing tips over within half a second.
    const float k = fmaxf(0.0f, 1.0f - (now - particle->created) * 2.0f);
    matrix_stack_push(&matrix_model);
    matrix_set_identity(&matrix_model);
    translate(particle->position[0], particle->position[1], particle->position[2]);
    matrix_point_to(particle->orientation[0], particle->orientation[1] * k, particle->orientation[2]);
    rotate_y(90.0f);
    draw_model(casing, TEAM_NONE);
    matrix_stack_pop(&matrix_model);
}

void tracer_draw(const Tracer* tracer) {
    Kv6Model* m = tracer->weapon >= 0 && tracer->weapon <= WEAPON_SHOTGUN ? model_tracer((uint8_t)tracer->weapon)
                                                                          : nullptr;
    if (!m)
        return;
    matrix_stack_push(&matrix_model);
    translate(tracer->position.x, tracer->position.y, tracer->position.z);
    matrix_point_to(tracer->velocity.x, tracer->velocity.y, tracer->velocity.z);
    rotate_y(90.0f);
    draw_model(m, TEAM_NONE);
    matrix_stack_pop(&matrix_model);
}

void grenade_draw(const Grenade* grenade) {
    const Kv6Model& m = model_grenade;
    const Vec3f     v = grenade->velocity;
    matrix_stack_push(&matrix_model);
    translate(grenade->position.x, grenade->position.y + (2.0f * (float)m.zsiz + m.zpivot) * m.scale,
              grenade->position.z);
    // Rolling while it moves; a grenade dropping straight down has no rolling axis (a zero
    // axis would turn the matrix into NaNs and hide it).
    const bool moving = fabsf(v.x) > 0.05f || fabsf(v.y) > 0.05f || fabsf(v.z) > 0.05f;
    if (moving && (v.x != 0.0f || v.z != 0.0f))
        matrix_rotate_degrees(&matrix_model, clock_now() * -720.0f, -v.z, 0.0f, v.x);
    world_set_model_light(coords_float_to_int(grenade->position.x), coords_float_to_int(grenade->position.y),
                          coords_float_to_int(grenade->position.z));
    draw_model(&model_grenade, grenade->team);
    matrix_stack_pop(&matrix_model);
}

// ===========================================================================
// [SECTION] Game-mode objects
// ===========================================================================
// An object at map position (x, y, z), standing on the block below it.
static void game_object_draw(Kv6Model* m, MapPoint at, uint8_t team) {
    const float x = at.x, y = 64.0f - at.z, z = at.y;
    matrix_stack_push(&matrix_model);
    translate(x, y, z);
    world_set_model_light(coords_float_to_int(x), coords_float_to_int(y), coords_float_to_int(z));
    draw_model(m, team);
    matrix_stack_pop(&matrix_model);
}

void game_objects_draw() {
    if (game_state.mode == GAMEMODE_CTF) {
        const CtfStateWire& ctf = game_state.ctf;
        if (!(ctf.carried & INTEL_TEAM_1_HELD))
            game_object_draw(&model_intel, game_state_intel_position(ctf.team_1_intel), TEAM_1);
        if (!(ctf.carried & INTEL_TEAM_2_HELD))
            game_object_draw(&model_intel, game_state_intel_position(ctf.team_2_intel), TEAM_2);
        for (const uint8_t team : {TEAM_1, TEAM_2}) {
            const MapPoint base = game_state_base_position(ctf, team);
            if (base.x > 0.0f || base.y > 0.0f)
                game_object_draw(&model_cp, base, team);
        }
    } else if (game_state.mode == GAMEMODE_TC) {
        const int count = game_state.tc.territory_count < TERRITORIES_MAX ? game_state.tc.territory_count
                                                                          : TERRITORIES_MAX;
        for (int i = 0; i < count; i++) {
            const TerritoryWire& t = game_state.tc.territories[i];
            const uint8_t        team = (t.team == TEAM_1 || t.team == TEAM_2) ? t.team : 2;
            game_object_draw(&model_cp, game_state_territory_position(t), team);
        }
    }
}
