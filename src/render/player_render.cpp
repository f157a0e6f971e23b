// player_render: see player_render.h.
#include "render/player_render.h"
#include "base/coords.h"  // coords_float_to_int
#include "base/clock.h"

#include "game/camera.h"
#include "render/font.h"
#include "game/game_state.h"
#include "game/grenade.h"
#include "game/pose.h"
#include "render/matrix.h"
#include "render/model.h"
#include "game/particle.h"
#include "mesh/tesselator.h"
#include "game/tracer.h"
#include "render/world_light.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

// ===========================================================================
// [SECTION] Helpers
// ===========================================================================
static void draw_model(Kv6Model* m, uint8_t team) {
    // The modelview is loaded from the current matrices, so matrix_model must be complete by now;
    // a later change would not reach this draw.
    matrix_load_modelview();
    kv6_draw(m, team);
}

// These shorthands multiply onto the right of matrix_model, so the call written last acts first on
// the model's vertices.
static void rotate_x(float degrees) { matrix_rotate_degrees(&matrix_model, degrees, 1.0f, 0.0f, 0.0f); }
static void rotate_y(float degrees) { matrix_rotate_degrees(&matrix_model, degrees, 0.0f, 1.0f, 0.0f); }
static void translate(float x, float y, float z) { matrix_translate(&matrix_model, x, y, z); }

// A model placed by a frame of the pose, on top of the caller's model matrix.
static void draw_posed(Kv6Model* m, const glm::mat4& frame, uint8_t team) {
    // The push and pop give the next part the caller's matrix again. Keeping that matrix on the
    // left lets a whole figure be moved from outside, as the team menu does.
    matrix_stack_push(&matrix_model);
    matrix_model = matrix_model * frame;
    draw_model(m, team);
    matrix_stack_pop(&matrix_model);
}

// ===========================================================================
// [SECTION] Parts of the body
// ===========================================================================
static const float NAME_FULL_SIZE_DISTANCE = 12.0f;  // blocks
static const float NAME_ABOVE_STANDING = 1.1f;       // above the eye, then 1.25 higher
static const float NAME_ABOVE_CROUCHING = 1.05f;

// Name above the head, turned to face the spectator camera.
static void player_draw_name(const Player* p, const PlayerPose* pose) {
    matrix_stack_push(&matrix_model);
    // The two offsets add up to 2.35 above the eye when standing and 2.3 when crouching.
    translate(p->position.x, pose->eye_y + (pose->crouching ? NAME_ABOVE_CROUCHING : NAME_ABOVE_STANDING) + 1.25f,
              p->position.z);
    rotate_y(camera.yaw / 3.1415f * 180.0f + 180.0f);
    // Radians become degrees here; a pitch of half pi gives no tilt.
    rotate_x(-camera.pitch / 3.1415f * 180.0f + 90.0f);
    // Full size from NAME_FULL_SIZE_DISTANCE on; nearer, the name shrinks with the distance
    // so that it keeps one size on screen instead of filling it.
    const float dx = p->position.x - camera.position.x, dy = pose->eye_y - camera.position.y,
                dz = p->position.z - camera.position.z;
    const float distance = sqrtf(dx * dx + dy * dy + dz * dz);
    // The factor is 1/92, so text of height 64 is about 0.7 blocks tall at 12 blocks or more, and
    // half that at 6 blocks.
    matrix_scale_uniform(&matrix_model, 0.010869565f * std::min(1.0f, distance / NAME_FULL_SIZE_DISTANCE));
    matrix_load_modelview();
    const uint32_t c = game_state_team_display_color(p->team);
    // The packed colour holds red in its lowest byte, then green, then blue.
    glColor3ub((GLubyte)(c & 255), (GLubyte)((c >> 8) & 255), (GLubyte)((c >> 16) & 255));
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.5f);
    // Without the depth test a name shows through walls and bodies. Both tests are set to fixed
    // states afterwards, not to what the caller had, and font_type keeps the value set next.
    glDisable(GL_DEPTH_TEST);
    font_type = FONT_FIXEDSYS;
    // Starting half the text width to the left centres the name over the player.
    font_draw_text(p->name, -font_text_width(p->name, 64.0f) / 2.0f, 0.0f, 64.0f);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_ALPHA_TEST);
    matrix_stack_pop(&matrix_model);
}

static void player_draw_dead(const Player* p, Vec3f d, float now) {
    // The direction is flattened to the horizontal so the body lies level wherever the player was
    // looking. The bobbing offset runs from -0.2 to 0, so a floating body dips below its resting
    // height but never rises above it.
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
static void player_draw_intel(const PlayerPose* pose, const Kv6Model* torso, uint8_t intel_team) {
    const Vec3f n = pose->neck, d = pose->direction;
    const float ts = torso->scale;
    const float f = pose->crouching ? 0.125f : 0.25f;
    matrix_stack_push(&matrix_model);
    translate(n.x, n.y, n.z);
    // This is the view direction turned a quarter turn in the horizontal plane, which sets the
    // model's axis across the carrier's back.
    matrix_point_to(-d.z, 0.0f, d.x);
    // Offsets are counted in torso voxels, which works because the intel is rescaled below to the
    // same voxel size. Half the difference in width centres it: a torso 10 wide and an intel 6
    // wide would leave 2 voxels on each side.
    translate(ts * ((float)torso->xsiz - (float)model_intel.xsiz) * 0.5f,
              -ts * (torso->zpivot - (float)torso->zsiz * 0.5f + (float)model_intel.zsiz * f),
              ts * (torso->ypivot + model_intel.ypivot));
    // Cancels the intel's own scale in favour of the torso's. It comes after the translation, so
    // the offset above is not scaled a second time.
    matrix_scale_uniform(&matrix_model, ts / model_intel.scale);
    if (pose->crouching)
        rotate_x(-45.0f);
    draw_model(&model_intel, intel_team);
    matrix_stack_pop(&matrix_model);
}

static void player_draw_body(const Player* p, int id, const PlayerPose* pose) {
    // Torso and leg must be the same stance as the pose, since pose_leg below works out the hip
    // from the sizes of the models chosen here.
    Kv6Model* torso = pose->crouching ? &model_playertorsoc : &model_playertorso;
    Kv6Model* leg = pose->crouching ? &model_playerlegc : &model_playerleg;
    draw_posed(&model_playerhead, pose_head(pose, model_playerhead.scale, model_playerhead.zpivot), p->team);
    draw_posed(torso, pose->torso, p->team);
    // Ids outside the player table, such as PLAYERS_MAX for menu figures, skip the carrier test
    // and cannot match a carrier id by accident.
    if (game_state.mode == GAMEMODE_CTF && id >= 0 && id < PLAYERS_MAX) {
        const CtfStateWire& ctf = game_state.ctf;
        if ((ctf.carried & INTEL_TEAM_1_HELD) && ctf.team_1_intel.carrier_id == id)
            player_draw_intel(pose, torso, TEAM_1);
        if ((ctf.carried & INTEL_TEAM_2_HELD) && ctf.team_2_intel.carrier_id == id)
            player_draw_intel(pose, torso, TEAM_2);
    }
    for (int side = 0; side < 2; side++)
        draw_posed(leg, pose_leg(pose, side, torso->xsiz, torso->zsiz, leg->xsiz), p->team);
}

static Kv6Model* player_held_model(const Player* p, const PlayerPose* pose) {
    // Only the gun respects item_hidden. A null result is allowed, for a hidden gun as for an
    // unknown tool or weapon, because kv6_draw draws nothing for it.
    switch (p->tool) {
    case TOOL_SPADE: return &model_spade;
    // The tint belongs to the one shared block model, so it has to be drawn before another
    // player's colour is set.
    case TOOL_BLOCK: return model_block_in(p->block_color);
    case TOOL_GRENADE: return &model_grenade;
    case TOOL_GUN: return pose->item_hidden ? nullptr : model_weapon(p->weapon, 0);
    default: return nullptr;
    }
}

static void player_draw_arms(const Player* p, const PlayerPose* pose) {
    if (pose->arms_shown)
        draw_posed(&model_playerarms, pose->arms, p->team);
    // A copy, because the pose is read-only here and the spade turn changes the frame.
    glm::mat4 item = pose->hand;
    if (pose->spade_turn) {
        // The first-person spade turns about its own pivot, not the hand.
        const float e = (model_spade.zpivot - (float)model_spade.zsiz) * 0.05f;
        // Moving by e, turning and moving back by -e puts the centre of both turns at height e in
        // the hand's frame; without the pair the spade would swing around the hand.
        matrix_translate(&item, 0.0f, e, 0.0f);
        matrix_rotate_degrees(&item, pose->spade_a, 1.0f, 0.0f, 0.0f);
        matrix_rotate_degrees(&item, pose->spade_b, 0.0f, 1.0f, 0.0f);
        matrix_translate(&item, 0.0f, -e, 0.0f);
    }
    draw_posed(player_held_model(p, pose), item, p->team);
}

// ===========================================================================
// [SECTION] Players
// ===========================================================================
void player_draw(const Player* p, int id, const PlayerPose* pose) {
    // Set once, ahead of all parts, so that head, torso, legs and item share the light of the
    // player's own block.
    world_set_model_light(coords_float_to_int(p->position.x), coords_float_to_int(p->position.y),
                          coords_float_to_int(p->position.z));
    // Tested before the alive check, so a free-flying spectator sees the names of dead players
    // too.
    if (camera.mode == CAMERA_SPECTATOR && !camera.follow_eye && p->team != TEAM_SPECTATOR)
        player_draw_name(p, pose);
    if (!p->alive) {
        // In the death camera the local player's own body is left out; other bodies are still
        // drawn.
        if (id == (int)local_player_id && camera.mode == CAMERA_DEATH)
            return;
        player_draw_dead(p, pose->direction, pose->now);
        return;
    }
    // The body can be switched off by the pose while the arms and item are still drawn, as they
    // are for every living player.
    if (pose->body_shown)
        player_draw_body(p, id, pose);
    player_draw_arms(p, pose);
}

void player_draw_figure(const Player* p, int id, float now) {
    PlayerPose pose;
    // The pose is worked out afresh for each call and lives only on this stack frame; player_draw
    // reads it and keeps no pointer.
    pose_player(p, id, id == (int)local_player_id, p->eye.y, now, &pose);
    player_draw(p, id, &pose);
}

// ===========================================================================
// [SECTION] Effects
// ===========================================================================
void particle_draw(const Particle* particle, Tesselator* cubes) {
    const float now = clock_now();
    const float dx = particle->position[0] - camera.position.x, dz = particle->position[2] - camera.position.z;
    // Only the horizontal distance counts, compared as squares to spare a square root.
    if (dx * dx + dz * dz > render_distance * render_distance)
        return;
    // Cubes are only added to the caller's tesselator, which has to draw them later, while casings
    // are drawn at once. A cube of size 0.2 has an edge of 0.1 after one second.
    if (particle->kind == PARTICLE_CUBE) {
        // Shrinks to nothing over two seconds.
        const float r = (1.0f - (now - particle->created) * 0.5f) * particle->size * 0.5f;
        tesselator_set_color(cubes, particle->colour);
        // Walking the faces this way relies on the six face values being consecutive.
        for (int face = FACE_NEG_X; face <= FACE_POS_Z; face++)
            tesselator_add_face_float(cubes, face, particle->position[0] - r, particle->position[1] - r,
                                      particle->position[2] - r, 2.0f * r);
        return;
    }
    // For anything but a cube, kind is a weapon value that selects the casing; values without a
    // casing draw nothing.
    Kv6Model* casing = model_casing(particle->kind);
    if (!casing)
        return;
    // The casing tips over within half a second.
    const float k = fmaxf(0.0f, 1.0f - (now - particle->created) * 2.0f);
    matrix_stack_push(&matrix_model);
    // Unlike the other draws here, a casing ignores the caller's model matrix and is placed
    // directly in the world.
    matrix_set_identity(&matrix_model);
    translate(particle->position[0], particle->position[1], particle->position[2]);
    // Scaling the vertical part by k levels the casing: k is 0.5 after a quarter of a second and
    // stays 0 from half a second on, so it never tips past the horizontal.
    matrix_point_to(particle->orientation[0], particle->orientation[1] * k, particle->orientation[2]);
    rotate_y(90.0f);
    draw_model(casing, TEAM_NONE);
    matrix_stack_pop(&matrix_model);
}

void tracer_draw(const Tracer* tracer) {
    // The range is checked before the cast, since -1 would turn into 255 as an unsigned byte.
    Kv6Model* m = tracer->weapon >= 0 && tracer->weapon <= WEAPON_SHOTGUN ? model_tracer((uint8_t)tracer->weapon)
                                                                          : nullptr;
    if (!m)
        return;
    matrix_stack_push(&matrix_model);
    translate(tracer->position.x, tracer->position.y, tracer->position.z);
    // Pointing along the velocity lays the tracer on its line of flight, climbing or falling
    // included.
    matrix_point_to(tracer->velocity.x, tracer->velocity.y, tracer->velocity.z);
    rotate_y(90.0f);
    draw_model(m, TEAM_NONE);
    matrix_stack_pop(&matrix_model);
}

void grenade_draw(const Grenade* grenade) {
    const Kv6Model& m = model_grenade;
    const Vec3f     at = grenade_position(grenade);
    const Vec3f     v = grenade_velocity(grenade);
    matrix_stack_push(&matrix_model);
    translate(at.x, at.y + (2.0f * (float)m.zsiz + m.zpivot) * m.scale, at.z);
    // Rolling while it moves; a grenade dropping straight down has no rolling axis (a zero
    // axis would turn the matrix into NaNs and hide it).
    const bool moving = fabsf(v.x) > 0.05f || fabsf(v.y) > 0.05f || fabsf(v.z) > 0.05f;
    // The axis is horizontal and at right angles to the motion: flight along +x gives (0, 0, 1).
    // The angle follows the clock, not the distance covered, at two turns a second.
    if (moving && (v.x != 0.0f || v.z != 0.0f))
        matrix_rotate_degrees(&matrix_model, clock_now() * -720.0f, -v.z, 0.0f, v.x);
    // Light is taken at the grenade's real position, not at the raised point where the model is
    // drawn.
    world_set_model_light(coords_float_to_int(at.x), coords_float_to_int(at.y), coords_float_to_int(at.z));
    draw_model(&model_grenade, grenade->team);
    matrix_stack_pop(&matrix_model);
}

// ===========================================================================
// [SECTION] Game-mode objects
// ===========================================================================
// An object at map position (x, y, z), standing on the block below it.
static void game_object_draw(Kv6Model* m, MapPoint at, uint8_t team) {
    // Map z counts downwards and map y becomes the world's z: a map point at z 60 stands at height
    // 4.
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
        // An intel that is held is left to player_draw_body, which puts it on the carrier's back,
        // so it does not appear in both places.
        if (!(ctf.carried & INTEL_TEAM_1_HELD))
            game_object_draw(&model_intel, game_state_intel_position(ctf.team_1_intel), TEAM_1);
        if (!(ctf.carried & INTEL_TEAM_2_HELD))
            game_object_draw(&model_intel, game_state_intel_position(ctf.team_2_intel), TEAM_2);
        for (const uint8_t team : {TEAM_1, TEAM_2}) {
            const MapPoint base = game_state_base_position(ctf, team);
            // A base at (0, 0) counts as not placed and gets no tent; one coordinate above zero is
            // enough to draw it.
            if (base.x > 0.0f || base.y > 0.0f)
                game_object_draw(&model_cp, base, team);
        }
    } else if (game_state.mode == GAMEMODE_TC) {
        const int count = game_state.tc.territory_count < TERRITORIES_MAX ? game_state.tc.territory_count
                                                                          : TERRITORIES_MAX;
        for (int i = 0; i < count; i++) {
            const TerritoryWire& t = game_state.tc.territories[i];
            // Any owner but the two teams becomes 2, for which kv6_draw paints the team voxels
            // black.
            const uint8_t        team = (t.team == TEAM_1 || t.team == TEAM_2) ? t.team : 2;
            game_object_draw(&model_cp, game_state_territory_position(t), team);
        }
    }
}
