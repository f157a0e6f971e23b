// hud_status: see hud_status.h.
#include "ui/hud_status.h"

#include "base/settings.h"
#include "game/demo_playback.h"
#include "game/game_state.h"  // players, the territories, team_display_color
#include "game/handlers.h"    // capture_progress
#include "net/map_transfer.h"
#include "net/network.h"      // traffic samples, round trip, connecting
#include "render/display.h"   // display_fps
#include "render/font.h"
#include "render/texture.h"
#include "render/world.h"     // world_map_meshing
#include "ui/hud_draw.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>

static const char* const LOADING_CREDITS = "Tolvane - build, dig and fight in a world of blocks";

// ===========================================================================
// [SECTION] Network statistics
// ===========================================================================
void hud_status_draw_network_stats(float sx, float sy, bool loading) {
    const float shade = loading ? 1.0f : 0.0f;
    GLint depth_func = GL_LEQUAL;
    glGetIntegerv(GL_DEPTH_FUNC, &depth_func);
    // The graph area goes into the depth buffer only, so the frame drawn after it leaves
    // the area itself see-through.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    draw_quad(8.0f * sx, 380.0f * sy, 160.0f * sy, 160.0f * sy);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthFunc(GL_NOTEQUAL);
    glColor3f(shade, shade, shade);
    draw_quad(7.0f * sx, 381.0f * sy, 162.0f * sy, 162.0f * sy);
    glDepthFunc((GLenum)depth_func);
    glDisable(GL_DEPTH_TEST);

    const TrafficSample* samples = network_traffic();
    int                  max = 0;
    for (int i = 0; i < TRAFFIC_SAMPLES; i++)
        max = std::max(max, samples[i].bytes_out + samples[i].bytes_in);
    font_type = FONT_TERMINAL;
    if (max > 0)
        for (int i = 0; i < TRAFFIC_SAMPLES; i++) {
            const TrafficSample& s = samples[TRAFFIC_SAMPLES - 1 - i];
            const float          x = 8.0f * sx + 4.0f * i * sy;
            const float          bars[3] = {
                (float)(s.bytes_out + s.bytes_in) / (float)max * 160.0f,
                (float)s.bytes_in / (float)max * 160.0f,
                std::min(160.0f, (float)s.ping / 25.0f),
            };
            const float colours[3][3] = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
            for (int b = 0; b < 3; b++) {
                const float h = std::max(0.0f, bars[b]);
                glColor3fv(colours[b]);
                draw_quad(x, (220.0f + h) * sy, 4.0f * sy, h * sy);
            }
        }
    const TrafficSample& last = samples[1];
    char                 text[64];
    glColor3f(0, 0, 1);
    snprintf(text, sizeof(text), "out: %i b/s", last.bytes_out);
    font_draw_text(text, 8.0f * sx + 80.0f * sy, 212.0f * sy, 8.0f * sy);
    glColor3f(0, 1, 0);
    snprintf(text, sizeof(text), "in: %i b/s", last.bytes_in);
    font_draw_text(text, 8.0f * sx, 212.0f * sy, 8.0f * sy);
    glColor3f(1, 0, 0);
    snprintf(text, sizeof(text), "ping: %i", last.ping);
    font_draw_text(text, 8.0f * sx, 202.0f * sy, 8.0f * sy);
    font_type = FONT_FIXEDSYS;
    glColor3f(1, 1, 1);
}

// ===========================================================================
// [SECTION] Loading screen and progress bars
// ===========================================================================
float hud_status_loading_fraction(int32_t received, int32_t expected) {
    if (expected <= 0 || received <= 0)
        return 0.0f;
    const float p = (float)received / (float)expected;
    return p < 1.0f ? p : 1.0f;
}

// The bar of the loading screen and of the capture: BAR_WIDTH by BAR_HEIGHT (x sy),
// centred, its top a quarter of the window up; the rest in one colour, the filled part
// from the left in another.
static const float BAR_WIDTH = 440.0f, BAR_HEIGHT = 20.0f;

static void hud_status_bar(float sy, float fraction, uint32_t rest, uint32_t filled) {
    const float xres = (float)settings.xres, yres = (float)settings.yres;
    const float w = BAR_WIDTH * sy, h = BAR_HEIGHT * sy, left = (xres - w) / 2.0f, top = yres / 4.0f;
    fraction = std::clamp(fraction, 0.0f, 1.0f);
    hud_draw_color_bytes(rest);
    hud_draw_image(&texture_white, left + fraction * w, top, w - fraction * w, h);
    hud_draw_color_bytes(filled);
    hud_draw_image(&texture_white, left, top, fraction * w, h);
    glColor3f(1, 1, 1);
}

void hud_status_draw_loading(float sx, float sy, const MapTransfer* transfer) {
    const float xres = (float)settings.xres, yres = (float)settings.yres;
    glColor3f(1, 1, 1);
    const float h = 0.7f * yres, w = h * 4.0f / 3.0f;
    hud_draw_image(&texture_splash, (xres - w) / 2.0f, 560.0f * sy, w, h);
    hud_status_bar(sy, hud_status_loading_fraction(transfer->received, transfer->expected), 0x444444, 0x32FFFF);
    char text[64];
    // The map stays "loading" until its chunks are meshed as well.
    if (transfer->loading || (world_map_meshing() && !network_connecting()))
        snprintf(text, sizeof(text), "Loading Map %iKB/%iKB", transfer->received / 1024, transfer->expected / 1024);
    else
        snprintf(text, sizeof(text), "Connecting...");  // the server has not sent its map yet
    glColor3ub(69, 69, 69);
    hud_draw_text_centred(text, xres / 2.0f, 130.0f * sy, 27.0f * sy);
    glColor3f(1, 1, 0);
    font_type = FONT_TERMINAL;
    font_draw_text(LOADING_CREDITS, 0.0f, 8.0f * sy, 8.0f * sy);
    font_type = FONT_FIXEDSYS;
    glColor3f(1, 1, 1);
}

// ===========================================================================
// [SECTION] Capture bar
// ===========================================================================
void hud_status_draw_capture_bar(float sy, float now) {
    if (game_state.mode != GAMEMODE_TC)
        return;
    const CaptureProgress& cp = capture_progress;
    if (cp.territory >= game_state.tc.territory_count || cp.territory >= TERRITORIES_MAX)
        return;
    const TerritoryWire& t = game_state.tc.territories[cp.territory];
    const float          f = cp.progress + (now - cp.start) * cp.rate * 0.05f;
    if (t.team == cp.team || !(f < 1.0f))
        return;
    const Player&  me = players[local_player_id];
    const MapPoint at = game_state_territory_position(t);
    const float    dx = me.position.x - at.x, dy = me.position.y - (63.0f - at.z), dz = me.position.z - at.y;
    if (dx * dx + dy * dy + dz * dz >= 400.0f)
        return;
    hud_status_bar(sy, f, game_state_team_display_color(t.team), game_state_team_display_color(cp.team));
}

// ===========================================================================
// [SECTION] Frame statistics
// ===========================================================================
void hud_status_draw_frame_stats(float sy) {
    if (!settings.show_fps)
        return;
    char text[32];
    glColor3f(1, 1, 1);
    font_type = FONT_FIXEDSYS;
    snprintf(text, sizeof(text), "%i fps  %i ms", display_fps, network_round_trip_ms());
    hud_draw_shadowed(text, (int)sizeof(text), 11.0f * sy, hud_status_frame_stats_top(sy), std::max(HUD_TEXT_MIN, 16.0f * sy));
}

float hud_status_frame_stats_top(float sy) {
    // In the bottom left corner, under the chat's lowest row and over a demo's time bar,
    // where only a team column of more than 22 players reaches (a third of the height up,
    // where it stood before, every panel of a busy server covered it).
    return 40.0f * sy;
}

// ===========================================================================
// [SECTION] Demo playback bar
// ===========================================================================
// "m:ss" of whole seconds.
static void hud_status_demo_time(double seconds, char* out, size_t size) {
    const int s = seconds > 0.0 ? (int)seconds : 0;
    snprintf(out, size, "%i:%02i", s / 60, s % 60);
}

// Along the bottom the part played; at the top left the time and length and the speed.
void hud_status_draw_demo_bar(float sy) {
    const DemoPlaybackStatus s = demo_playback_status();
    if (!s.active)
        return;
    const float xres = (float)settings.xres;
    const float h = 6.0f * sy, y = 12.0f * sy, x = 10.0f * sy, w = xres - 20.0f * sy;  // y: the top edge
    const float played = s.length > 0.0 ? (float)(s.time / s.length) : 1.0f;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(0.0f, 0.0f, 0.0f, 0.6f);
    draw_quad(x, y, w, h);
    glColor4f(1.0f, 0.8f, 0.2f, 1.0f);
    draw_quad(x, y, w * std::clamp(played, 0.0f, 1.0f), h);
    glDisable(GL_BLEND);

    char now[16], length[16], text[HUD_TEXT_SIZE];
    hud_status_demo_time(s.time, now, sizeof(now));
    hud_status_demo_time(s.length, length, sizeof(length));
    snprintf(text, sizeof(text), "DEMO %s / %s %gx%s%s", now, length, s.speed, s.paused ? " PAUSED" : "",
             s.finished ? (s.stop == DEMO_CUT ? " CUT" : " END") : "");
    glColor3f(1, 1, 1);
    font_type = FONT_FIXEDSYS;
    font_draw_text(text, x, (float)settings.yres - 4.0f * sy, 18.0f * sy);
}
