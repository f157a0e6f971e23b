// ui: the immediate-mode UI kit of the menu screens (Dear ImGui), fed by the input layer
// and drawn through the fixed-function pipeline.
//
// Every screen that uses the kit owns one UiContext for the whole run: an ImGui context
// plus the input record the window layer writes. All contexts share one font atlas, baked
// from the program's UI font at ui_scale x 16 pixels and re-baked when that
// size changes; its alpha texture lives in VRAM. Main thread only (ImGui keeps one
// current-context pointer).
#pragma once

#include "base/input.h"

struct ImGuiContext;
struct Texture;
struct ImDrawData;

struct UiContext {
    ImGuiContext* imgui = nullptr;
    UiInput       input;
};

// The images a screen gives the kit's icon ids below 63 (its HudScreen's ui_image): the
// texture, or none; sets *own_size to draw it at its own size.
using UiImageLookup = const Texture* (*)(int icon, bool* own_size);

// Creates the shared font atlas (before the first context).
void ui_init();
// A context for a screen (RAM, kept for the run).
UiContext* ui_context_create();
void ui_context_destroy(UiContext* ui);
// Discards everything of the previous visit: widget state, text being edited, pop-ups,
// and the input not yet consumed.
void ui_context_reset(UiContext* ui);

// The scale of the menus and the HUD: window height / 600, and on a monitor that scales its
// content (the window library's content scale, above 1) at least that scale, so text is never
// smaller than the monitor asks for. At content scale 1 or below it is the height's alone.
float ui_scale(int window_height, float content_scale);
// The kit's text height at a scale (16 pixels at 1).
float ui_text_height(float scale);

// Feeds the context its input, scales its style (ui_scale) and begins a frame; the screen
// then issues its widgets. Until ui_frame_end the icons come from images (null: none).
void ui_frame_begin(UiContext* ui, int width, int height, float scale, UiImageLookup images);
// Ends the frame and draws it with blending and scissoring.
void ui_frame_end(UiContext* ui, int width, int height);
// Draws a finished frame's lists (origin top left, y down, in window pixels).
void ui_draw_data(const ImDrawData* data, int width, int height);

// A texture as the kit's image id (its OpenGL name).
void* ui_texture_id(const Texture* t);
// Places the framed screen's image for icon (ids below 63, from ui_frame_begin's images) as a
// widget: at the image's own size when the screen asks for it, else at w x h. Without an
// image, the space stays empty.
void ui_icon(int icon, float w, float h);
