// ui: see ui.h.
#include "ui/ui.h"

#include "base/clock.h"
#include "render/font.h"
#include "base/log.h"
#include "render/texture.h"

#include <GL/glew.h>
#include <imgui.h>

#include <cmath>
#include <cstdint>

// Indices of the three keys the kit receives in ImGui's key table.
enum { UI_IMGUI_KEY_BACKSPACE = 1, UI_IMGUI_KEY_RETURN = 2 };

// ---------------------------------------------------------------------------
// State (per run; the atlas is re-baked when the text height changes)
// ---------------------------------------------------------------------------
static struct {
    ImFontAtlas*  atlas = nullptr;
    float         atlas_px = 0.0f;  // text height the atlas was baked at
    GLuint        atlas_texture = 0;
    double        last_frame = 0.0;
    UiContext*    in_frame = nullptr;     // the context between ui_frame_begin and ui_frame_end
    UiImageLookup images = nullptr;       // its screen's icon images, for the same span
    bool          reset_pending = false;  // that context was reset from inside its own frame
} ui;

void ui_init() {
    if (!ui.atlas)
        ui.atlas = IM_NEW(ImFontAtlas)();
}

float ui_scale(int window_height, float content_scale) {
    const float by_height = (float)window_height / 600.0f;
    if (!(content_scale > 1.0f))
        return by_height;
    return by_height > content_scale ? by_height : content_scale;
}

float ui_text_height(float scale) { return scale * 16.0f; }

// Latin-1, and the few signs the screens draw: the ellipsis of a cut text, the arrows of
// a sorted column, the stars of kept servers. The atlas must outlive the ranges.
static const ImWchar UI_GLYPH_RANGES[] = {
    0x0020, 0x00FF, 0x2026, 0x2026, 0x25B2, 0x25B2, 0x25BC, 0x25BC, 0x2605, 0x2606, 0,
};

static void ui_bake_atlas(float px) {
    ui.atlas->Clear();
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    config.SizePixels = px;
    size_t size = 0;
    const unsigned char* data = font_file_data(FONT_FIXEDSYS, &size);
    if (data && font_usable(FONT_FIXEDSYS))
        ui.atlas->AddFontFromMemoryTTF((void*)data, (int)size, px, &config, UI_GLYPH_RANGES);
    else
        ui.atlas->AddFontDefault(&config);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    ui.atlas->GetTexDataAsAlpha8(&pixels, &w, &h);
    if (!ui.atlas_texture)
        glGenTextures(1, &ui.atlas_texture);
    glBindTexture(GL_TEXTURE_2D, ui.atlas_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, w, h, 0, GL_ALPHA, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    ui.atlas->SetTexID((ImTextureID)(intptr_t)ui.atlas_texture);
    ui.atlas->ClearTexData();
    ui.atlas_px = px;
}

static void ui_context_setup(UiContext* ctx) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ctx->imgui = ImGui::CreateContext(ui.atlas);
    ImGui::SetCurrentContext(ctx->imgui);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // the screens lay themselves out every frame
    io.LogFilename = nullptr;
    io.KeyMap[ImGuiKey_Backspace] = UI_IMGUI_KEY_BACKSPACE;
    io.KeyMap[ImGuiKey_Enter] = UI_IMGUI_KEY_RETURN;
    io.KeyMap[ImGuiKey_KeyPadEnter] = UI_IMGUI_KEY_RETURN;

    ImGuiStyle& style = ImGui::GetStyle();
    style = ImGuiStyle();
    ImGui::StyleColorsDark(&style);
    style.Colors[ImGuiCol_ChildBg] = ImVec4(10 / 255.0f, 10 / 255.0f, 10 / 255.0f, 192 / 255.0f);
    style.Colors[ImGuiCol_ButtonHovered] = ImVec4(95 / 255.0f, 95 / 255.0f, 70 / 255.0f, 1.0f);
    style.Colors[ImGuiCol_ScrollbarGrab] = ImVec4(128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1.0f);
    ImGui::SetCurrentContext(previous == ctx->imgui ? nullptr : previous);
}

UiContext* ui_context_create() {
    ui_init();
    UiContext* ctx = new UiContext();
    ui_context_setup(ctx);
    return ctx;
}

void ui_context_destroy(UiContext* ctx) {
    if (!ctx)
        return;
    if (ctx->imgui)
        ImGui::DestroyContext(ctx->imgui);
    delete ctx;
}

void ui_context_reset(UiContext* ctx) {
    // A screen that switches to itself from inside its frame is reset once the frame ends.
    if (ctx == ui.in_frame) {
        ui.reset_pending = true;
        return;
    }
    if (ctx->imgui)
        ImGui::DestroyContext(ctx->imgui);
    ctx->input = UiInput();
    ui_context_setup(ctx);
}

// ===========================================================================
// [SECTION] Frame
// ===========================================================================
static void ui_feed_input(UiInput* in) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((float)in->mouse_x, (float)in->mouse_y);
    // A press and release between two frames still counts as one click.
    int buttons = in->mouse_down | in->mouse_pressed;
    io.MouseDown[0] = (buttons & UI_MOUSE_LEFT) != 0;
    io.MouseDown[1] = (buttons & UI_MOUSE_RIGHT) != 0;
    io.MouseDown[2] = (buttons & UI_MOUSE_MIDDLE) != 0;
    io.MouseWheel += (float)-in->scroll_y / 50.0f;
    io.MouseWheelH += (float)-in->scroll_x / 50.0f;
    int keys = in->key_down | in->key_pressed;
    io.KeysDown[UI_IMGUI_KEY_BACKSPACE] = (keys & UI_KEY_BACKSPACE) != 0;
    io.KeysDown[UI_IMGUI_KEY_RETURN] = (keys & UI_KEY_RETURN) != 0;
    io.KeyShift = (keys & UI_KEY_SHIFT) != 0;
    // The menus promise [SHIFT]+LMB for typing into a number box, which the kit does on its
    // control key. While a text box has the keyboard, shift stays only shift: the kit drops
    // typed characters while control is down, and capitals and ':' need shift. Set here,
    // before the frame begins, because the kit checks at the end of the frame that the
    // modifiers did not change during it.
    io.KeyCtrl = io.KeyShift && !io.WantTextInput;
    for (const char* p = in->text; *p; p++)
        io.AddInputCharacter((unsigned char)*p);
    in->mouse_pressed = 0;
    in->key_pressed = 0;
    in->scroll_x = in->scroll_y = 0;
    in->text[0] = 0;
}

static void ui_scale_style(float s) {
    ImGuiStyle& style = ImGui::GetStyle();
    float padding = (float)(int)(s * 10.0f - 5.0f);
    float spacing = (float)(int)(s * 8.0f - 4.0f);
    style.WindowPadding = ImVec2(padding, padding);
    style.FramePadding = ImVec2(padding, (float)(int)(padding * 0.5f));
    style.ItemSpacing = ImVec2(spacing, spacing);
    style.ItemInnerSpacing = ImVec2(spacing, spacing);
    style.ScrollbarSize = (float)(int)(s * 12.0f);
    style.GrabMinSize = (float)(int)(s * 8.0f);
}

void ui_frame_begin(UiContext* ctx, int width, int height, float scale, UiImageLookup images) {
    float px = ui_text_height(scale);
    if (px != ui.atlas_px)
        ui_bake_atlas(px);
    ImGui::SetCurrentContext(ctx->imgui);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2((float)(width > 0 ? width : 1), (float)(height > 0 ? height : 1));
    double now = clock_seconds();
    io.DeltaTime = now > ui.last_frame ? (float)(now - ui.last_frame) : 1.0f / 60.0f;
    if (io.DeltaTime <= 0.0f)
        io.DeltaTime = 1.0f / 60.0f;
    ui.last_frame = now;
    ui_feed_input(&ctx->input);
    ui_scale_style(scale);
    ImGui::NewFrame();
    ui.in_frame = ctx;
    ui.images = images;
}

void ui_frame_end(UiContext* ctx, int width, int height) {
    ImGui::SetCurrentContext(ctx->imgui);
    ImGui::Render();
    ui_draw_data(ImGui::GetDrawData(), width, height);
    ui.in_frame = nullptr;
    ui.images = nullptr;
    if (ui.reset_pending) {
        ui.reset_pending = false;
        ui_context_reset(ctx);
    }
}

void ui_draw_data(const ImDrawData* data, int width, int height) {
    if (!data || data->CmdListsCount == 0)
        return;
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_TRANSFORM_BIT | GL_SCISSOR_BIT | GL_TEXTURE_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glEnable(GL_SCISSOR_TEST);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0.0, (double)width, (double)height, 0.0, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);

    for (int n = 0; n < data->CmdListsCount; n++) {
        const ImDrawList* list = data->CmdLists[n];
        const ImDrawVert* vtx = list->VtxBuffer.Data;
        const ImDrawIdx*  idx = list->IdxBuffer.Data;
        glVertexPointer(2, GL_FLOAT, sizeof(ImDrawVert), (const char*)vtx + offsetof(ImDrawVert, pos));
        glTexCoordPointer(2, GL_FLOAT, sizeof(ImDrawVert), (const char*)vtx + offsetof(ImDrawVert, uv));
        glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(ImDrawVert), (const char*)vtx + offsetof(ImDrawVert, col));
        for (int c = 0; c < list->CmdBuffer.Size; c++) {
            const ImDrawCmd* cmd = &list->CmdBuffer[c];
            if (cmd->UserCallback) {
                cmd->UserCallback(list, cmd);
                continue;
            }
            float x0 = cmd->ClipRect.x - data->DisplayPos.x, y0 = cmd->ClipRect.y - data->DisplayPos.y;
            float x1 = cmd->ClipRect.z - data->DisplayPos.x, y1 = cmd->ClipRect.w - data->DisplayPos.y;
            if (x1 <= x0 || y1 <= y0)
                continue;
            // The window's y axis points up.
            glScissor((GLint)x0, (GLint)((float)height - y1), (GLsizei)(x1 - x0), (GLsizei)(y1 - y0));
            glBindTexture(GL_TEXTURE_2D, (GLuint)(intptr_t)cmd->GetTexID());
            glDrawElements(GL_TRIANGLES, (GLsizei)cmd->ElemCount,
                           sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, idx + cmd->IdxOffset);
        }
    }

    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glBindTexture(GL_TEXTURE_2D, 0);
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glPopAttrib();
    glMatrixMode(GL_MODELVIEW);
}

// ===========================================================================
// [SECTION] Images
// ===========================================================================
void* ui_texture_id(const Texture* t) { return (void*)(intptr_t)t->name; }

void ui_icon(int icon, float w, float h) {
    const Texture* t = nullptr;
    bool own_size = false;
    if (icon < 63 && ui.images)
        t = ui.images(icon, &own_size);
    if (!t || !t->name) {
        ImGui::Dummy(ImVec2(w, h));
        return;
    }
    ImVec2 size = own_size ? ImVec2((float)t->width, (float)t->height) : ImVec2(w, h);
    ImGui::Image(ui_texture_id(t), size);
}
