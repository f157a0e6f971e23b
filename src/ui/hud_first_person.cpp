// hud_first_person: see hud_first_person.h.
#include "ui/hud_first_person.h"

#include "base/settings.h"
#include "base/setting_table.h"
#include "game/camera.h"      // the damage direction is seen from the camera
#include "game/game_state.h"  // players, local_player
#include "game/weapon.h"      // weapon_info
#include "render/texture.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

// ===========================================================================
// [SECTION] Layout (x sy, from the bottom of the window)
// ===========================================================================
// The digits of health and of the held item's counter stand DIGITS_SIZE high with their
// tops at DIGITS_SIZE; each icon, ICON_SIZE square, has its top at ICON_TOP. Health is
// right-aligned at the middle of the window with its icon right of it; the counter ends
// COUNTER_RIGHT left of the right edge with its icon there, moved left by the palette's
// width while the block is held.
static const float DIGITS_SIZE = 53.0f, ICON_TOP = 44.0f, ICON_SIZE = 32.0f, COUNTER_RIGHT = 44.0f;
// The palette: PALETTE_SIDE square in the bottom right corner, cells of PALETTE_CELL.
static const float PALETTE_SIDE = 64.0f, PALETTE_CELL = 8.0f;
// The damage direction: a fixed-size picture round the middle of the window (pixels).
static const float DAMAGE_SIZE = 200.0f;

// ===========================================================================
// [SECTION] Pictures per weapon
// ===========================================================================
// Asked for on every first-person frame, aimed or not, so that a scope picture is loaded
// when its weapon is first shown rather than on the first aim.
static const Texture* hud_scope_image(uint8_t weapon) {
    static Texture* const IMAGES[3] = {&texture_gun_semi, &texture_gun_smg, &texture_gun_shotgun};
    return weapon <= WEAPON_SHOTGUN ? texture_use(IMAGES[weapon]) : nullptr;
}

static const Texture* hud_ammo_icon(uint8_t weapon) {
    static const Texture* const ICONS[3] = {&texture_ammo_semi, &texture_ammo_smg, &texture_ammo_shotgun};
    return weapon <= WEAPON_SHOTGUN ? ICONS[weapon] : nullptr;
}

// ===========================================================================
// [SECTION] Crosshair
// ===========================================================================
int hud_first_person_crosshair_bars(int32_t style, int32_t size, int32_t gap, float cx, float cy, HudBar out[4]) {
    const float length = (float)std::clamp(size, 2, 64), thickness = std::max(2.0f, 2.0f * roundf(length / 16.0f));
    if (style == CROSSHAIR_DOT) {
        const float side = std::max(thickness, roundf(length / 4.0f));
        out[0] = {cx - side / 2.0f, cy + side / 2.0f, side, side};
        return 1;
    }
    if (style != CROSSHAIR_CROSS)
        return 0;
    // Four arms from the gap outwards; a gap wider than the cross leaves arms of 1 pixel.
    const float inner = std::min((float)std::clamp(gap, 0, 32), length / 2.0f - 1.0f);
    const float arm = length / 2.0f - inner, half = thickness / 2.0f;
    out[0] = {cx - length / 2.0f, cy + half, arm, thickness};  // left
    out[1] = {cx + inner, cy + half, arm, thickness};          // right
    out[2] = {cx - half, cy + length / 2.0f, thickness, arm};  // top
    out[3] = {cx - half, cy - inner, thickness, arm};          // bottom
    return 4;
}

// A ring of short rotated bars around (cx, cy), grown by grow pixels on each side.
static void hud_ring(float cx, float cy, float radius, float thickness, float grow) {
    static const int SEGMENTS = 32;
    const float      step = 2.0f * 3.14159265f / (float)SEGMENTS;
    const float      length = 2.0f * radius * tanf(step / 2.0f) + 1.0f + 2.0f * grow;
    for (int k = 0; k < SEGMENTS; k++) {
        const float a = step * (float)k;
        draw_quad_rotated(cx + radius * cosf(a), cy + radius * sinf(a), length, thickness + 2.0f * grow, a + 3.14159265f / 2.0f);
    }
}

// The crosshair of the settings at the centre of the window: the classic image, or bars
// and rings in the chosen colour over a one pixel dark outline, so that it stands out on
// bright sky and sand as on dark ground.
static void hud_crosshair(float xres, float yres) {
    const int32_t style = settings.crosshair_style;
    if (style == CROSSHAIR_IMAGE || style < 0 || style >= CROSSHAIR_STYLE_COUNT) {
        glColor3f(1, 1, 1);
        hud_draw_image(&texture_target, (float)(int)((xres - 16.0f) / 2.0f), (float)(int)((yres + 16.0f) / 2.0f), 16.0f, 16.0f);
        return;
    }
    const float cx = (float)(int)(xres / 2.0f), cy = (float)(int)(yres / 2.0f);
    HudBar      bars[4];
    const int   count = hud_first_person_crosshair_bars(style, settings.crosshair_size, settings.crosshair_gap, cx, cy, bars);
    const float length = (float)std::clamp(settings.crosshair_size, 2, 64);
    const float thickness = std::max(2.0f, 2.0f * roundf(length / 16.0f));
    const uint32_t colour = config_named_colour(settings.crosshair_colour)->packed;
    for (int pass = 0; pass < 2; pass++) {
        const float grow = pass == 0 ? 1.0f : 0.0f;
        if (pass == 0)
            glColor3f(0, 0, 0);
        else
            hud_draw_color_bytes(colour);
        for (int k = 0; k < count; k++)
            draw_quad(bars[k].x - grow, bars[k].y + grow, bars[k].w + 2.0f * grow, bars[k].h + 2.0f * grow);
        if (style == CROSSHAIR_CIRCLE) {
            hud_ring(cx, cy, length / 2.0f, thickness, grow);
            draw_quad(cx - 1.0f - grow, cy + 1.0f + grow, 2.0f + 2.0f * grow, 2.0f + 2.0f * grow);
        }
    }
    glColor3f(1, 1, 1);
}

// ===========================================================================
// [SECTION] Hit marker
// ===========================================================================
// x sy: each of the marker's four diagonal strokes is HIT_STROKE long, its middle HIT_REACH
// from the window's centre along the diagonal, clear of every crosshair of the settings.
static const float HIT_REACH = 14.0f, HIT_STROKE = 9.0f, HIT_THICK = 2.0f;

void hud_first_person_hit_marker_at(float sy, float xres, float yres, float out[4][2]) {
    const float cx = (float)(int)(xres / 2.0f), cy = (float)(int)(yres / 2.0f), d = HIT_REACH * sy * 0.70710678f;
    const float corners[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    for (int k = 0; k < 4; k++) {
        out[k][0] = cx + corners[k][0] * d;
        out[k][1] = cy + corners[k][1] * d;
    }
}

// The last hit the local player reported, for HUD_HIT_MARKER_SECONDS: four strokes around
// the crosshair, white for the body and the spade, red for the head, over a dark outline.
static void hud_hit_marker(float sy, float now) {
    const float since = now - local_player.hit_time;
    if (!(since >= 0.0f && since < HUD_HIT_MARKER_SECONDS))
        return;
    float at[4][2];
    hud_first_person_hit_marker_at(sy, (float)settings.xres, (float)settings.yres, at);
    const float length = std::max(4.0f, HIT_STROKE * sy), thick = std::max(2.0f, roundf(HIT_THICK * sy));
    for (int pass = 0; pass < 2; pass++) {
        const float grow = pass == 0 ? 1.0f : 0.0f;
        if (pass == 0)
            glColor3f(0, 0, 0);
        else if (local_player.hit_part == HIT_HEAD)
            glColor3f(1.0f, 0.15f, 0.15f);
        else
            glColor3f(1, 1, 1);
        for (int k = 0; k < 4; k++) {
            // Strokes point at the centre: up-left and down-right lean one way, the others
            // the other.
            const float angle = (k % 2 == 0 ? -1.0f : 1.0f) * 3.14159265f / 4.0f;
            draw_quad_rotated(at[k][0], at[k][1], length + 2.0f * grow, thick + 2.0f * grow, angle);
        }
    }
    glColor3f(1, 1, 1);
}

// ===========================================================================
// [SECTION] Sights, counters and the panel
// ===========================================================================
// The scope image over the window, with its edge columns stretched over the rest.
static bool hud_sight(int s, bool local, float now) {
    const Player&     p = players[s];
    const Texture*    scope = hud_scope_image(p.weapon);
    const WeaponInfo* info = weapon_info(p.weapon);
    if (p.tool != TOOL_GUN || !(p.buttons & BUTTON_SECONDARY) || !p.alive || !scope || !info || scope->height <= 0)
        return false;
    const float xres = (float)settings.xres, yres = (float)settings.yres;
    const float t = now - (local ? local_player.last_shot_time : p.last_shot_time);
    const float zoom = std::max(1.0f + 0.25f * (1.0f - t / info->delay), 1.0f);
    const float a = (float)scope->width / (float)scope->height;
    const float h = yres * zoom, w = a * h, left = (xres - w) / 2.0f, top = yres * (0.5f + 0.5f * zoom);
    const float texel = 1.0f / (float)scope->width;
    glColor3f(1, 1, 1);
    hud_draw_image(scope, left, top, w, h);
    if (left > 0.0f) {
        draw_texture_region(scope, 0.0f, top, left, h, 0.0f, 0.0f, texel, 1.0f);
        draw_texture_region(scope, left + w, top, xres - (left + w), h, (float)(scope->width - 1) * texel, 0.0f, texel,
                            1.0f);
    }
    return true;
}

static void hud_counter(float sy, const char* text, const Texture* icon, float offset) {
    const float xres = (float)settings.xres;
    hud_draw_text_right(text, xres - COUNTER_RIGHT * sy - offset, DIGITS_SIZE * sy, DIGITS_SIZE * sy);
    if (icon)
        hud_draw_image(icon, xres - COUNTER_RIGHT * sy - offset, ICON_TOP * sy, ICON_SIZE * sy, ICON_SIZE * sy);
}

void hud_first_person_draw(int s, float sy, float now) {
    const float   xres = (float)settings.xres, yres = (float)settings.yres;
    const bool    local = s == local_player_id;
    const Player& p = players[s];

    // 1. Sights or crosshair, and the marker of a hit just made.
    if (!hud_sight(s, local, now))
        hud_crosshair(xres, yres);
    if (local)
        hud_hit_marker(sy, now);

    // 2. Where the last damage came from.
    if (local && now - local_player.damage_time <= 0.5f) {
        const float angle = atan2f(p.facing.z, p.facing.x) -
                            atan2f(camera.position.z - local_player.damage_source[1],
                                   camera.position.x - local_player.damage_source[0]) +
                            3.1415f;
        glColor3f(1, 1, 1);
        hud_draw_image_rotated(&texture_indicator, xres / 2.0f, yres / 2.0f, DAMAGE_SIZE, DAMAGE_SIZE, angle);
    }

    // 3. Health.
    int  health = 0;
    bool healthy = false;
    if (p.alive) {
        health = local ? local_player.health : 100;
        healthy = health > 30;
    }
    char text[32];
    snprintf(text, sizeof(text), "%i", health);
    if (healthy)
        glColor3f(1, 1, 1);
    else
        glColor3f(1, 0, 0);
    hud_draw_text_right(text, xres / 2.0f, DIGITS_SIZE * sy, DIGITS_SIZE * sy);
    hud_draw_image(&texture_health, xres / 2.0f, ICON_TOP * sy, ICON_SIZE * sy, ICON_SIZE * sy);

    // 4. The counter of the held item.
    glColor3f(1, 1, 0);
    switch (p.tool) {
    case TOOL_GUN: {
        const int clip = local ? local_player.ammo : p.ammo;
        const int reserve = local ? local_player.ammo_reserve : p.ammo_reserve;
        if (clip == 0)
            glColor3f(1, 0, 0);
        snprintf(text, sizeof(text), "%i-%i", clip, reserve);
        hud_counter(sy, text, hud_ammo_icon(p.weapon), 0.0f);
        break;
    }
    case TOOL_GRENADE:
        snprintf(text, sizeof(text), "%i", local ? local_player.grenades : 3);
        hud_counter(sy, text, &texture_grenade, 0.0f);
        break;
    default:
        snprintf(text, sizeof(text), "%i", local ? local_player.blocks : 50);
        hud_counter(sy, text, &texture_block, p.tool == TOOL_BLOCK ? (float)(int)(PALETTE_SIDE * sy) : 0.0f);
        break;
    }

    // 5. The palette with the held colour blinking.
    if (p.tool == TOOL_BLOCK) {
        const uint32_t held = coords_color_pack(p.block_color);
        bool           found = false;
        for (int r = 0; r < 8 && !found; r++)
            for (int c = 0; c < 8 && !found; c++)
                if (palette_color(c, r) == held) {
                    found = true;
                    const uint8_t v = ((int)truncf(now * 4.0f)) & 1 ? 255 : 0;
                    glColor3ub(v, v, v);
                    draw_quad(xres + (PALETTE_CELL * c - (PALETTE_SIDE + 1.0f)) * sy,
                              ((PALETTE_SIDE + 1.0f) - PALETTE_CELL * r) * sy, PALETTE_CELL * sy, PALETTE_CELL * sy);
                }
        glColor3f(1, 1, 1);
        hud_draw_image(&palette_texture, xres - PALETTE_SIDE * sy, PALETTE_SIDE * sy, PALETTE_SIDE * sy, PALETTE_SIDE * sy);
    }
    glColor3f(1, 1, 1);
}
