// hud_prompts: see hud_prompts.h.
#include "ui/hud_prompts.h"

#include "base/settings.h"
#include "base/bindings.h"
#include "base/input.h"          // input_find_binding
#include "game/camera.h"
#include "game/camera_motion.h"  // camera_follow_has_other
#include "game/game_state.h"     // players, teams, local_player, weapon_name
#include "game/gameplay.h"       // gameplay_frame: the countdown
#include "game/hud_keys.h"       // hud_menu, the exit question
#include "game/shot.h"           // shot_state
#include "game/weapon.h"         // weapon_info
#include "net/network.h"         // joined, the centred notice
#include "render/font.h"
#include "render/texture.h"
#include "ui/hud_draw.h"
#include "ui/hud_scoreboard.h"   // the splash keeps clear of the team panels
#include "ui/hud_settings.h"     // hud_controls_key_name

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>

static const char* const BODY_PART_NAMES[4] = {"torso", "head", "arms", "legs"};

// x sy: clear of the 53 x sy health and counter digits; the overview shows none of those,
// and its controls help needs the room above.
static const float MENU_PROMPT_Y = 104.0f;
static const float MENU_PROMPT_Y_OVERVIEW = 61.0f;
static const char* const WEAPON_NOTE = "Changing weapon respawns you";
// x sy: a weapon card's name size and its padding inside the card's edges.
static const float CARD_NAME_SIZE = 27.0f, CARD_PAD = 6.0f;

// ===========================================================================
// [SECTION] Team and weapon menus
// ===========================================================================
int hud_prompts_menu(float sy, HudPrompt out[3]) {
    if (hud_menu != HUD_MENU_TEAM && hud_menu != HUD_MENU_WEAPON)
        return 0;
    const float xres = (float)settings.xres;
    // Left, middle and right prompt; the middle one is option 3 in the team menu.
    if (hud_menu == HUD_MENU_TEAM) {
        snprintf(out[0].text, sizeof(out[0].text), "Press 1 to join %.10s", game_state.team_1.name);
        snprintf(out[1].text, sizeof(out[1].text), "Press 3 to spectate");
        snprintf(out[2].text, sizeof(out[2].text), "Press 2 to join %.10s", game_state.team_2.name);
    } else {
        for (int i = 0; i < 3; i++)
            snprintf(out[i].text, sizeof(out[i].text), "Press %i to select", i + 1);
    }
    // Centred at a quarter, a half and three quarters of the width while they fit there;
    // long names push the side prompts outwards, and a row wider than the window is drawn
    // smaller, so the three never run into each other.
    float size = 18.0f * sy;
    for (int attempt = 0; attempt < 4; attempt++) {
        const float gap = hud_draw_text_width("   ", size);
        float       w[3];
        for (int i = 0; i < 3; i++)
            w[i] = hud_draw_text_width(out[i].text, size);
        const float total = w[0] + w[1] + w[2] + 2.0f * gap;
        if (total > xres && attempt < 3) {
            size *= xres / total * 0.97f;
            continue;
        }
        float x0 = xres / 4.0f - w[0] / 2.0f, x1 = xres / 2.0f - w[1] / 2.0f;
        float x2 = 3.0f * xres / 4.0f - w[2] / 2.0f;
        x0 = std::min(x0, x1 - gap - w[0]);
        x2 = std::max(x2, x1 + w[1] + gap);
        // Pushed past an edge: the row moves back in (it fits, so one pass each way does).
        if (x0 < 0.0f) {
            x0 = 0.0f;
            x1 = std::max(x1, x0 + w[0] + gap);
            x2 = std::max(x2, x1 + w[1] + gap);
        }
        if (x2 + w[2] > xres) {
            x2 = xres - w[2];
            x1 = std::min(x1, x2 - gap - w[1]);
            x0 = std::min(x0, x1 - gap - w[0]);
        }
        out[0].x = x0;
        out[1].x = x1;
        out[2].x = x2;
        for (int i = 0; i < 3; i++) {
            out[i].y = (camera.mode == CAMERA_OVERVIEW ? MENU_PROMPT_Y_OVERVIEW : MENU_PROMPT_Y) * sy;
            out[i].width = w[i];
            out[i].size = size;
        }
        break;
    }
    return 3;
}

const char* hud_prompts_weapon_note() { return network_joined() ? WEAPON_NOTE : ""; }

int hud_prompts_weapon_cards(float sy, const HudPrompt prompts[3], HudWeaponCard out[3]) {
    if (hud_menu != HUD_MENU_WEAPON)
        return 0;
    const float name_size = CARD_NAME_SIZE * sy, size = prompts[0].size, pad = CARD_PAD * sy;
    for (int i = 0; i < 3; i++) {
        const WeaponInfo* info = weapon_info((uint8_t)i);
        HudWeaponCard&    c = out[i];
        snprintf(c.name, sizeof(c.name), "%s", weapon_name((uint8_t)i));
        const int clip = weapon_clip_size((uint8_t)i);
        const float rate = info->delay > 0.0f ? 1.0f / info->delay : 0.0f;
        snprintf(c.lines[0], sizeof(c.lines[0]), "Clip %i", clip);
        snprintf(c.lines[1], sizeof(c.lines[1]), rate == 1.0f ? "%g shot/s" : "%g shots/s", rate);
        if (info->pellets > 1)
            snprintf(c.lines[2], sizeof(c.lines[2]), "Block damage %i x%i", info->block_damage, info->pellets);
        else
            snprintf(c.lines[2], sizeof(c.lines[2]), "Block damage %i", info->block_damage);
        float width = std::max(font_text_width(c.name, name_size), prompts[i].width);
        for (const char* line : c.lines)
            width = std::max(width, font_text_width(line, size));
        // The card ends just above its prompt and is never wider than the prompt's share
        // of the window, so that neighbouring cards keep apart.
        const float centre = prompts[i].x + prompts[i].width / 2.0f;
        c.width = width + 2.0f * pad;
        c.height = name_size + HUD_CARD_LINES * size + 2.0f * pad;
        c.left = centre - c.width / 2.0f;
        c.top = prompts[i].y + c.height + 4.0f * sy;
    }
    // Keep the cards inside the window and apart (the prompts are, so a shift suffices).
    const float gap = 6.0f * sy, xres = (float)settings.xres;
    out[0].left = std::max(out[0].left, 0.0f);
    out[2].left = std::min(out[2].left, xres - out[2].width);
    out[1].left = std::clamp(out[1].left, out[0].left + out[0].width + gap, out[2].left - gap - out[1].width);
    return 3;
}

static void hud_prompts_draw_weapon_cards(float sy, const HudPrompt prompts[3]) {
    HudWeaponCard cards[3];
    if (hud_prompts_weapon_cards(sy, prompts, cards) == 0)
        return;
    const float name_size = CARD_NAME_SIZE * sy, size = prompts[0].size, pad = CARD_PAD * sy;
    for (const HudWeaponCard& c : cards) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glColor4f(0, 0, 0, 0.55f);
        draw_quad(c.left, c.top, c.width, c.height);
        glDisable(GL_BLEND);
        const float centre = c.left + c.width / 2.0f;
        glColor3f(1, 1, 0);
        hud_draw_text_centred(c.name, centre, c.top - pad, name_size);
        glColor3f(1, 1, 1);
        for (int k = 0; k < HUD_CARD_LINES; k++)
            hud_draw_text_centred(c.lines[k], centre, c.top - pad - name_size - size * (float)k, size);
    }
    const char* note = hud_prompts_weapon_note();
    if (note[0]) {
        const float top = cards[0].top + name_size + 8.0f * sy;
        glColor3f(1, 1, 1);
        hud_draw_shadowed_centred(note, (float)settings.xres / 2.0f, top, size);
    }
}

void hud_prompts_draw_menus(float sy) {
    HudPrompt prompts[3];
    const int n = hud_prompts_menu(sy, prompts);
    if (n == 0)
        return;
    hud_prompts_draw_weapon_cards(sy, prompts);
    glColor3f(1, 0, 0);
    for (int i = 0; i < n; i++)
        hud_draw_shadowed(prompts[i].text, (int)sizeof(prompts[i].text), prompts[i].x, prompts[i].y, prompts[i].size);
    glColor3f(1, 1, 1);
}

// ===========================================================================
// [SECTION] Controls help
// ===========================================================================
// What each row does and the bindings whose keys it names, in the order a player needs them.
static const struct {
    const char* label;
    int         keys[4];  // binding ids (KEY_*); 0 ends the list
    const char* more;     // after the key names: the wheel has no binding
} CONTROLS_HELP[HUD_HELP_ROWS] = {
    {"Movement", {KEY_MOVE_FORWARD, KEY_MOVE_BACKWARD, KEY_MOVE_LEFT, KEY_MOVE_RIGHT}, ""},
    {"Fire", {KEY_PRIMARY_FIRE}, ""},
    {"Gunsight", {KEY_SECONDARY_FIRE}, ""},
    {"Weapons", {KEY_TOOL_SPADE, KEY_TOOL_BLOCK, KEY_TOOL_GUN, KEY_TOOL_GRENADE}, "/Wheel"},
    {"Reload", {KEY_RELOAD}, ""},
    {"Jump", {KEY_JUMP}, ""},
    {"Crouch", {KEY_CROUCH}, ""},
    {"Sneak", {KEY_SNEAK}, ""},
    {"Sprint", {KEY_SPRINT}, ""},
    {"View Score", {KEY_SCORE}, ""},
    {"Map", {KEY_MAP}, ""},
    {"Change Team", {KEY_CHANGE_TEAM}, ""},
    {"Change Weapon", {KEY_CHANGE_WEAPON}, ""},
    {"Global Chat", {KEY_CHAT_GLOBAL}, ""},
    {"Team Chat", {KEY_CHAT_TEAM}, ""},
    {"Color Select", {KEY_CUBE_COLOR_UP, KEY_CUBE_COLOR_DOWN, KEY_CUBE_COLOR_LEFT, KEY_CUBE_COLOR_RIGHT}, ""},
    {"Grab Color", {KEY_CUBE_COLOR_SAMPLE}, ""},
    {"Quit", {KEY_QUIT_GAME}, ""},
};

void hud_prompts_controls_help(HudHelpLine out[HUD_HELP_ROWS]) {
    for (int i = 0; i < HUD_HELP_ROWS; i++) {
        HudHelpLine& line = out[i];
        line.label = CONTROLS_HELP[i].label;
        size_t n = 0;
        line.keys[0] = 0;
        for (const int id : CONTROLS_HELP[i].keys) {
            const KeyBinding* b = id ? input_find_binding(id) : nullptr;
            if (!b)
                continue;
            char name[40];
            hud_controls_key_name(b->key, name, sizeof(name));
            n += (size_t)snprintf(line.keys + n, sizeof(line.keys) - n, "%s%s", n ? " " : "", name);
            n = std::min(n, sizeof(line.keys) - 1);
        }
        snprintf(line.keys + n, sizeof(line.keys) - n, "%s", CONTROLS_HELP[i].more);
    }
}

// x sy. Rows from HELP_TOP down, HELP_ROW apart, each label right-aligned at the middle of
// the window and its keys a space right of it.
static const float HELP_SPLASH_W = 240.0f, HELP_SPLASH_H = 180.0f, HELP_SPLASH_TOP = 599.0f, HELP_SPLASH_MARGIN = 4.0f;
static const float HELP_TITLE_Y = 420.0f, HELP_TITLE_SIZE = 27.0f;
static const float HELP_TOP = 393.0f, HELP_ROW = 18.0f, HELP_TEXT_SIZE = 18.0f;

HudBar hud_prompts_splash(float sy) {
    // The overview always shows the scoreboard: the picture keeps its shape and fits
    // between the two team panels, clear of their headers.
    static HudScoreRow rows[PLAYERS_MAX];
    const int          count = hud_scoreboard_rows(rows);
    HudScoreLayout     layout;
    hud_scoreboard_layout(sy, rows, count, &layout);
    const float gap_left = layout.panels[0].x + layout.panels[0].w, gap_right = layout.panels[1].x;
    const float w = std::max(0.0f, std::min(HELP_SPLASH_W * sy, gap_right - gap_left - 2.0f * HELP_SPLASH_MARGIN * sy));
    const float h = w * HELP_SPLASH_H / HELP_SPLASH_W;
    return {(gap_left + gap_right - w) / 2.0f, HELP_SPLASH_TOP * sy, w, h};
}

void hud_prompts_draw_controls_help(float sy) {
    const float xres = (float)settings.xres;
    glColor3f(1, 1, 1);
    const HudBar splash = hud_prompts_splash(sy);
    if (splash.w > 0.0f)
        hud_draw_image(&texture_splash, splash.x, splash.y, splash.w, splash.h);
    glColor3f(1, 1, 0);
    hud_draw_text_centred("CONTROLS", xres / 2.0f, HELP_TITLE_Y * sy, HELP_TITLE_SIZE * sy);
    HudHelpLine lines[HUD_HELP_ROWS];
    hud_prompts_controls_help(lines);
    const float size = HELP_TEXT_SIZE * sy, space = font_text_width(" ", size);
    for (int i = 0; i < HUD_HELP_ROWS; i++) {
        const float y = (HELP_TOP - HELP_ROW * i) * sy;
        hud_draw_text_right(lines[i].label, xres / 2.0f, y, size);
        font_draw_text(lines[i].keys, xres / 2.0f + space, y, size);
    }
    glColor3f(1, 1, 1);
}

// ===========================================================================
// [SECTION] Follow texts and the respawn countdown
// ===========================================================================
// x sy: the countdown's size and top; seen from the followed player's eye it stands higher,
// clear of the panel's digits.
static const float COUNTDOWN_SIZE = 53.0f, COUNTDOWN_Y = 53.0f, COUNTDOWN_Y_EYE = 106.0f;

void hud_prompts_draw_follow(float sy) {
    const float xres = (float)settings.xres, yres = (float)settings.yres;
    const int   id = camera.follow_id;
    if (id >= 0 && id < PLAYERS_MAX && id != local_player_id) {
        hud_draw_team_color(players[id].team);
        font_type = FONT_TERMINAL;
        hud_draw_shadowed_centred(players[id].name, xres / 2.0f, 0.25f * yres, hud_draw_small_size(sy) * 1.25f, PLAYER_NAME_SIZE);
        font_type = FONT_FIXEDSYS;
    }
    if (camera_follow_has_other()) {
        glColor3f(1, 1, 0);
        hud_draw_text_centred("Click to switch players", xres / 2.0f, yres, 18.0f * sy);
    }

    const int n = gameplay_frame.countdown;
    if (n >= 0) {
        char text[32];
        snprintf(text, sizeof(text), "INSERT COIN:%i", n);
        glColor3f(1, 0, 0);
        hud_draw_text_centred(text, xres / 2.0f, (camera.follow_eye ? COUNTDOWN_Y_EYE : COUNTDOWN_Y) * sy,
                              COUNTDOWN_SIZE * sy);
    }
    glColor3f(1, 1, 1);
}

// ===========================================================================
// [SECTION] Death message
// ===========================================================================
// x sy: the message's size, and how far above the middle of the window it stands (clear of
// the exit question and the centred notice below it, of the scoreboard's headers above).
static const float DEATH_SIZE = 18.0f, DEATH_ABOVE_MIDDLE = 110.0f;
// Seconds it stays at least, however soon the server respawns the player.
static const float DEATH_SHOWN_MIN = 3.0f;

const char* hud_prompts_death_message(float now) {
    const Player& me = players[local_player_id];
    const float   since = now - local_player.death_time;
    if (me.alive || me.team == TEAM_SPECTATOR || !local_player.death_text[0] || camera.mode == CAMERA_FIRST_PERSON ||
        !(since >= 0.0f && since <= std::max((float)local_player.respawn_seconds, DEATH_SHOWN_MIN)))
        return nullptr;
    return local_player.death_text;
}

void hud_prompts_draw_death(float sy, float now) {
    const char* text = hud_prompts_death_message(now);
    if (!text)
        return;
    glColor3f(1, 1, 1);
    hud_draw_shadowed_centred(text, (float)settings.xres / 2.0f, (float)settings.yres / 2.0f + DEATH_ABOVE_MIDDLE * sy,
                              DEATH_SIZE * sy, GAME_STATE_DEATH_TEXT_SIZE);
}

// ===========================================================================
// [SECTION] Target name
// ===========================================================================
// x sy: the name's top stands this far below the window's middle, under the crosshair and
// its hit marker and far above the chat's rows.
static const float TARGET_BELOW_MIDDLE = 26.0f;

float hud_prompts_target_name_top(float sy) { return (float)settings.yres / 2.0f - TARGET_BELOW_MIDDLE * sy; }

void hud_prompts_draw_target_name(float sy) {
    const int id = shot_state.crosshair_player;
    if (id < 0 || id >= PLAYERS_MAX || shot_state.crosshair_part > 3)
        return;
    const Player& target = players[id];
    const uint8_t my_team = players[local_player_id].team;
    if (my_team != TEAM_SPECTATOR && target.team != my_team)
        return;
    char text[64];
    snprintf(text, sizeof(text), "%.16s's %s", target.name, BODY_PART_NAMES[shot_state.crosshair_part]);
    if (!hud_draw_team_color(target.team))
        glColor3f(1, 1, 1);
    font_type = FONT_TERMINAL;
    hud_draw_shadowed_centred(text, (float)settings.xres / 2.0f, hud_prompts_target_name_top(sy), hud_draw_small_size(sy) * 1.25f);
    font_type = FONT_FIXEDSYS;
    glColor3f(1, 1, 1);
}

// ===========================================================================
// [SECTION] Exit question and notice
// ===========================================================================
// x sy: the question's size (and that of the notice under it), its menus' size and how far
// their tops stand below the middle, and the right end of "Playing for", just left of the
// small map, which would otherwise cover it.
static const float EXIT_SIZE = 53.0f, EXIT_MENU_SIZE = 27.0f, EXIT_MENU_BELOW = 70.0f;
static const float PLAYED_SIZE = 27.0f, PLAYED_RIGHT = 150.0f;

// The menus besides leaving; offset: of the text's centre from the middle of the window,
// in 800 x 600 pixels.
static const struct {
    const char* text;
    int         choice;
    float       offset;
} EXIT_MENUS[HUD_EXIT_MENU_COUNT] = {{"S  Settings", HUD_EXIT_SETTINGS, -120.0f},
                                     {"C  Controls", HUD_EXIT_CONTROLS, 120.0f}};

HudExitMenu hud_prompts_exit_menu(int i) {
    const float sy = (float)settings.yres / 600.0f;
    const float size = EXIT_MENU_SIZE * sy;
    const float centre = (float)settings.xres / 2.0f + EXIT_MENUS[i].offset * sy;
    return {EXIT_MENUS[i].text, EXIT_MENUS[i].choice, centre - font_text_width(EXIT_MENUS[i].text, size) / 2.0f,
            (float)settings.yres / 2.0f - EXIT_MENU_BELOW * sy, size};
}

void hud_prompts_draw_exit_and_notice(float sy, float now) {
    const float xres = (float)settings.xres, yres = (float)settings.yres;
    if (hud_keys_exit_shown()) {
        glColor3f(1, 0, 0);
        hud_draw_text_centred("EXIT GAME? Y/N", xres / 2.0f, yres / 2.0f + EXIT_SIZE * sy, EXIT_SIZE * sy);
        glColor3f(1, 1, 0);
        for (int i = 0; i < HUD_EXIT_MENU_COUNT; i++) {
            const HudExitMenu at = hud_prompts_exit_menu(i);
            hud_draw_shadowed(at.text, HUD_TEXT_SIZE, at.left, at.top, at.size);
        }
        const int seconds = (int)now;
        char      text[48];
        snprintf(text, sizeof(text), "Playing for %im%is", seconds / 60, seconds % 60);
        hud_draw_text_right(text, xres - PLAYED_RIGHT * sy, yres, PLAYED_SIZE * sy);
    }
    if (now - centre_message.start < centre_message.duration) {
        hud_draw_color_bytes(centre_message.color);
        char clean[HUD_TEXT_SIZE];
        hud_draw_clean_text(centre_message.text, sizeof(centre_message.text), clean, sizeof(clean));
        font_draw_text(clean, xres / 2.0f - font_text_width(clean, EXIT_SIZE * sy) / 2.0f, yres / 2.0f, EXIT_SIZE * sy);
    }
    glColor3f(1, 1, 1);
}
