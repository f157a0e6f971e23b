// hud_status: the in-game HUD's status displays — the loading screen with its bar, the
// network statistics graph, the territory capture bar, the frame statistics and the demo
// playback bar. Each draws from the records it reads (the map transfer, the network's
// traffic samples, the capture progress, the demo playback) and changes none of them.
//
// Owns no state. Main thread only (OpenGL). sx = window width / 800, sy = height / 600.
#pragma once

#include <cstdint>

struct MapTransfer;

// The loading bar's filled fraction: received / expected within 0..1; 0 when nothing is
// expected. Servers may announce only an estimate of the map size.
float hud_status_loading_fraction(int32_t received, int32_t expected);

// The splash picture, the bar of the map received so far, "Loading Map" (or
// "Connecting..." before the map starts) and the credits line.
void hud_status_draw_loading(float sx, float sy, const MapTransfer* transfer);
// The traffic and ping bars of the last seconds in a see-through frame at the left,
// framed in white while loading (else black).
void hud_status_draw_network_stats(float sx, float sy, bool loading);
// Territory control: the bar of the capture the local player stands at, while it runs.
void hud_status_draw_capture_bar(float sy, float now);
// "%i fps  %i ms" at the left, when the setting show_fps is on.
void hud_status_draw_frame_stats(float sy);
// The frame statistics' top (window pixels, y up).
float hud_status_frame_stats_top(float sy);
// While a recorded game plays: the part played along the bottom, time, length and speed.
void hud_status_draw_demo_bar(float sy);
