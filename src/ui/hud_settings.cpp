// hud_settings: see hud_settings.h.
#include "ui/hud_settings.h"

#include "base/bindings.h"
#include "base/config.h"
#include "base/setting_table.h"
#include "base/settings.h"
#include "render/display.h"
#include "ui/hud.h"
#include "base/menu.h"
#include "game/camera_motion.h"
#include "mesh/chunk.h"
#include "sound/sound.h"
#include "render/texture.h"
#include "ui/ui.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

static const ImU32 HUD_YELLOW = IM_COL32(255, 255, 0, 255);
static const ImU32 HUD_RED = IM_COL32(255, 0, 0, 255);

// ===========================================================================
// [SECTION] Page frame
// ===========================================================================

// The tiled background, at half brightness. It stands still: a menu is drawn only when
// something on it changes, and a drift would jump at every redraw.
static void hud_page_background(float width, float height) {
    if (!texture_ui_bg.name)
        return;
    const float drift = 0.0f;
    ImGui::GetBackgroundDrawList()->AddImage(
        ui_texture_id(&texture_ui_bg), ImVec2(0.0f, 0.0f), ImVec2(width, height), ImVec2(drift, drift),
        ImVec2(drift + width / 512.0f, drift + height / 512.0f), IM_COL32(128, 128, 128, 255));
}

bool hud_frameless_button(const char* label, float w, float align_x, uint32_t colour) {
    ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, IM_COL32(0, 0, 0, 0));
    if (colour)
        ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::PushStyleVar(ImGuiStyleVar_ButtonTextAlign, ImVec2(align_x, 0.5f));
    bool clicked = ImGui::Button(label, ImVec2(w, 0.0f));
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(colour ? 3 : 2);
    return clicked;
}

// A label the width of w that does not react to the mouse.
static void hud_static_label(const char* label, float w, float align_x, ImU32 colour) {
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(0, 0, 0, 0));
    hud_frameless_button(label, w, align_x, colour);
    ImGui::PopStyleColor();
}

// The menus drawn over the running game: the world shows through, dimmed, and the first
// tab leads back into the game instead of to the server list.
static bool hud_over_game(const HudScreen* screen) {
    return screen == &hud_game_settings || screen == &hud_game_controls;
}

struct PageTab {
    const char* label;
    HudScreen*  screen;
};
static const PageTab BROWSER_TABS[3] = {
    {"Servers", &hud_serverlist}, {"Settings", &hud_settings}, {"Controls", &hud_controls}};
static const PageTab GAME_TABS[3] = {
    {"Back to game", &hud_ingame}, {"Settings", &hud_game_settings}, {"Controls", &hud_game_controls}};

HudScreen* hud_page_begin(const HudScreen* current, const char* right_text, const char* right_short) {
    const ImGuiIO& io = ImGui::GetIO();
    const float width = io.DisplaySize.x, height = io.DisplaySize.y;
    const bool over_game = hud_over_game(current);
    if (over_game)
        ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0.0f, 0.0f), ImVec2(width, height),
                                                      IM_COL32(0, 0, 0, 150));
    else
        hud_page_background(width, height);

    ImGui::SetNextWindowPos(ImVec2((float)(int)(width * 0.125f), 0.0f));
    ImGui::SetNextWindowSize(ImVec2((float)(int)(width * 0.75f), (float)(int)height));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("Main", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar();
    // A see-through slider thumb keeps the preset labels readable where it covers them.
    ImGui::PushStyleColor(ImGuiCol_SliderGrab, ImVec4(0.26f, 0.59f, 0.98f, 0.45f));
    ImGui::PushStyleColor(ImGuiCol_SliderGrabActive, ImVec4(0.26f, 0.59f, 0.98f, 0.65f));

    const PageTab* TABS = over_game ? GAME_TABS : BROWSER_TABS;
    HudScreen* chosen = nullptr;
    for (int i = 0; i < 3; i++) {
        if (i > 0)
            ImGui::SameLine();
        float w = (float)(int)(ImGui::CalcTextSize(TABS[i].label).x * 1.5f) + ImGui::GetStyle().FramePadding.x * 2.0f;
        if (TABS[i].screen == current)
            hud_static_label(TABS[i].label, w, 0.5f, HUD_YELLOW);
        else if (ImGui::Button(TABS[i].label, ImVec2(w, 0.0f)))
            chosen = TABS[i].screen;
    }
    ImGui::SameLine();
    const float rest = ImGui::GetContentRegionAvail().x;
    const float pad = 2.0f * ImGui::GetStyle().FramePadding.x;
    auto fits = [&](const char* text) { return text && ImGui::CalcTextSize(text).x + pad <= rest; };
    const char* shown = fits(right_text) ? right_text : fits(right_short) ? right_short : nullptr;
    hud_static_label(shown ? shown : "##rest", rest > 1.0f ? rest : 1.0f, 1.0f, 0);
    return chosen;
}

void hud_page_end() {
    ImGui::PopStyleColor(2);
    ImGui::End();
}

// The '?' whose help box is open, or 0 (one visit of a menu screen).
static ImGuiID hud_help_shown = 0;

// The help box does not take the mouse: the click that closes it also reaches what it lands
// on (the first click on "Apply changes" applies), and nothing moves under the pointer.
void hud_help_button(const char* text, float w) {
    const ImGuiID id = ImGui::GetID("?");
    if (ImGui::Button("?", ImVec2(w, 0.0f)))
        hud_help_shown = hud_help_shown == id ? 0 : id;
    else if (hud_help_shown == id && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !ImGui::IsItemHovered())
        hud_help_shown = 0;
    if (hud_help_shown != id) {
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", text);
        return;
    }
    ImGui::SetNextWindowPos(ImGui::GetItemRectMax(), ImGuiCond_Always, ImVec2(1.0f, 0.0f));
    ImGui::Begin("Help", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoInputs |
                     ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted(text);
    ImGui::End();
}

bool hud_header(const char* label) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID id = ImGui::GetID(label);
    bool open = storage->GetBool(id, false);
    const float h = ImGui::GetFrameHeight();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::PushID(label);
    if (ImGui::Button("##header", ImVec2(ImGui::GetContentRegionAvail().x, h))) {
        open = !open;
        storage->SetBool(id, open);
    }
    ImGui::PopID();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float pad = ImGui::GetStyle().FramePadding.y;
    const float side = h - 2.0f * pad;
    bool own = false;
    const Texture* icon = hud_menu_icon(open ? 4 : 3, &own);
    if (icon && icon->name)
        draw->AddImage(ui_texture_id(icon), ImVec2(at.x + pad, at.y + pad), ImVec2(at.x + pad + side, at.y + pad + side));
    const float text_h = ImGui::GetTextLineHeight();
    draw->AddText(ImVec2(at.x + 2.0f * pad + side + ImGui::GetStyle().ItemInnerSpacing.x, at.y + (h - text_h) * 0.5f),
                  ImGui::GetColorU32(ImGuiCol_Text), label);
    return open;
}

const Texture* hud_menu_icon(int icon, bool* own_size) {
    *own_size = false;
    switch (icon) {
    case 2: return &texture_ui_box_check;
    case 3: return &texture_ui_collapsed;
    case 4: return &texture_ui_expanded;
    default: return nullptr;
    }
}

// Opens the panel "Content" that fills the rest of the window but for footer pixels at its
// foot.
static void hud_content_begin(float footer) {
    ImGui::BeginChild("Content", ImVec2(0.0f, footer > 0.0f ? -footer : 0.0f), false,
                      ImGuiWindowFlags_AlwaysUseWindowPadding);
}

// The three (or four) columns of a menu row: 0.65 of the width for the label, the control
// up to 0.05 from the right edge, and the rest for the help button.
struct MenuRow {
    float width;     // panel content width
    float control;   // where the control column starts
    float help;      // where the help column starts
};

static MenuRow hud_menu_row() {
    MenuRow r;
    r.width = ImGui::GetContentRegionAvail().x;
    r.control = (float)(int)(r.width * 0.65f);
    r.help = (float)(int)(r.width * 0.95f);
    return r;
}

// ===========================================================================
// [SECTION] Settings screen
// ===========================================================================

// A check box drawn with the check-mark image; returns true when clicked.
static bool hud_check_box(int32_t* value) {
    float side = ImGui::GetFrameHeight();
    ImVec2 at = ImGui::GetCursorScreenPos();
    bool clicked = ImGui::Button("##check", ImVec2(side, side));
    if (clicked)
        *value = *value ? 0 : 1;
    if (*value && texture_ui_box_check.name)
        ImGui::GetWindowDrawList()->AddImage(ui_texture_id(&texture_ui_box_check), at,
                                             ImVec2(at.x + side, at.y + side));
    return clicked;
}

// The preset control being typed into (one visit of the settings screen).
static struct {
    const SettingItem* item;
    int32_t            typed;
    int                frames;      // since typing began
    bool               was_active;  // the box has had the keyboard
} hud_typing;

// Ends typing into a preset control; the number is kept when commit is set.
static void hud_typing_end(bool commit) {
    if (commit && hud_typing.item)
        menu_setting_type_int(hud_typing.item, hud_typing.typed);
    hud_typing = {};
}

// A preset item: dragging walks through the presets (a click alone changes nothing), and
// [SHIFT]+click types any number, kept as typed within the item's limits.
// The box names the value itself, so a typed one shows as it is.
static void hud_preset_control(const SettingItem* item, float width) {
    int32_t* value = (int32_t*)item->value;
    if (hud_typing.item == item) {
        if (hud_typing.frames++ == 0)
            ImGui::SetKeyboardFocusHere();
        ImGui::InputInt("##typed", &hud_typing.typed, 0, 0);
        const bool active = ImGui::IsItemActive();
        if (active)
            hud_typing.was_active = true;
        else if (hud_typing.was_active)
            hud_typing_end(true);  // Enter, or a click elsewhere
        else if (hud_typing.frames > 3)
            hud_typing_end(false);  // the box never got the keyboard
        return;
    }
    int index = menu_preset_index(item, *value);
    char text[64] = "";
    if (item->label)
        item->label(text, sizeof(text), *value, index);
    else
        snprintf(text, sizeof(text), "%i", *value);
    // The label is the control's whole format; a '%' in it would be read as a conversion.
    for (char* p = text; *p; p++)
        if (*p == '%')
            *p = ' ';
    const float speed = (float)item->preset_count / (width > 1.0f ? width : 1.0f);
    if (ImGui::DragInt("##preset", &index, speed, 0, item->preset_count - 1, text, ImGuiSliderFlags_NoInput))
        *value = item->presets[index < 0 ? 0 : index >= item->preset_count ? item->preset_count - 1 : index];
    // The kit sees [SHIFT] as its control key here (ui.cpp).
    if (ImGui::IsItemHovered() && ImGui::GetIO().KeyCtrl && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        hud_typing = {};
        hud_typing.item = item;
        hud_typing.typed = *value;
    }
}

// The choice control being pressed (one visit of the settings screen): whether the press
// has become a drag, which then does not also step.
static struct {
    bool   dragged;
    ImVec2 pressed_at;
} hud_choice;

// A choice item (a colour, a style): a click steps to the next choice, a click on the left
// third of the box (its "<") or a right click to the one before, round at the ends; a drag
// walks the choices as on a preset control.
static void hud_choice_control(const SettingItem* item, float width) {
    int32_t* value = (int32_t*)item->value;
    int      index = menu_preset_index(item, *value);
    char     text[64] = "";
    item->label(text, sizeof(text), *value, index);
    for (char* p = text; *p; p++)  // the label is the control's whole format
        if (*p == '%')
            *p = ' ';
    const float speed = (float)item->preset_count / (width > 1.0f ? width : 1.0f);
    const bool  moved = ImGui::DragInt("##choice", &index, speed, 0, item->preset_count - 1, text, ImGuiSliderFlags_NoInput);
    const ImGuiIO& io = ImGui::GetIO();
    if (ImGui::IsItemActivated())
        hud_choice = {false, io.MousePos};
    if (moved) {
        *value = item->presets[std::clamp(index, 0, item->preset_count - 1)];
        hud_choice.dragged = true;
    }
    const float dx = io.MousePos.x - hud_choice.pressed_at.x, dy = io.MousePos.y - hud_choice.pressed_at.y;
    if (dx * dx + dy * dy > io.MouseDragThreshold * io.MouseDragThreshold)
        hud_choice.dragged = true;
    const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
    if (ImGui::IsItemDeactivated() && !hud_choice.dragged)
        *value = menu_preset_step(item, *value, hud_choice.pressed_at.x < lo.x + (hi.x - lo.x) / 3.0f ? -1 : 1);
    else if (ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right))
        *value = menu_preset_step(item, *value, -1);
    // Arrows at the ends say that the box steps through choices.
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    const float  y = lo.y + (hi.y - lo.y - ImGui::GetTextLineHeight()) * 0.5f;
    ImDrawList*  draw = ImGui::GetWindowDrawList();
    const ImU32  colour = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    draw->AddText(ImVec2(lo.x + pad.x, y), colour, "<");
    draw->AddText(ImVec2(hi.x - pad.x - ImGui::CalcTextSize(">").x, y), colour, ">");
}

// Draws the item's control; an edit is brought back within the item's limits at once.
static void hud_setting_control(const SettingItem* item, float width) {
    ImGui::SetNextItemWidth(width);
    bool edited = false;
    switch (menu_setting_control(item)) {
    case SETTING_CONTROL_CHECKBOX:
        hud_check_box((int32_t*)item->value);
        break;
    case SETTING_CONTROL_PRESETS:
        hud_preset_control(item, width);
        break;
    case SETTING_CONTROL_CHOICE:
        hud_choice_control(item, width);
        break;
    case SETTING_CONTROL_INT_BOX: {
        int32_t* value = (int32_t*)item->value;
        float f = (float)*value;
        if (ImGui::DragFloat("##number", &f, 1.0f, 0.0f, 0.0f, "%.0f")) {
            // Rounded in double: a float near the int32 range does not fit a long on every platform.
            *value = (int32_t)config_setting_clamp(item->setting, std::round((double)f));
            edited = true;
        }
        break;
    }
    case SETTING_CONTROL_INT_SLIDER: {
        int32_t* value = (int32_t*)item->value;
        float f = (float)*value;
        if (ImGui::SliderFloat("##slider", &f, (float)item->min, (float)item->max, "%.0f")) {
            *value = (int32_t)config_setting_clamp(item->setting, std::round((double)f));
            edited = true;
        }
        break;
    }
    case SETTING_CONTROL_FLOAT_BOX: {
        float* value = (float*)item->value;
        // The mouse sensitivity lives around 0.002: two decimals would show it as 0.00 and
        // steps of 0.1 would multiply it fifty-fold, so small values get finer digits and steps.
        const float magnitude = fabsf(*value);
        const bool  small = magnitude < 0.1f;
        const float step = small ? (magnitude > 0.0f ? magnitude * 0.05f : 0.0001f) : 0.1f;
        ImGui::DragFloat("##number", value, step, 0.0f, 0.0f, small ? "%.4f" : "%.2f");
        edited = true;  // whatever it holds, the box shows a value within the limits
        break;
    }
    case SETTING_CONTROL_FLOAT_SLIDER:
        edited = ImGui::SliderFloat("##slider", (float*)item->value, (float)item->min, (float)item->max, "%.2f");
        break;
    case SETTING_CONTROL_TEXT:
        ImGui::InputText("##text", (char*)item->value, (size_t)item->max + 1);
        break;
    }
    if (edited)
        menu_setting_limit(item);
}

void hud_settings_init() {
    config_chosen_settings(&settings_tmp);  // not the size the fullscreen key gave the window
    hud_typing = {};
    hud_choice = {};
    hud_help_shown = 0;
}

bool hud_settings_apply() {
    char why[256];
    if (!menu_settings_saveable(why, sizeof(why)))
        return false;
    int mode_w = settings_tmp.xres, mode_h = settings_tmp.yres, refresh = 0;
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (mode) {
        mode_w = mode->width;
        mode_h = mode->height;
        refresh = mode->refreshRate;
    }
    const int32_t greedy = settings.greedy_meshing, occlusion = settings.ambient_occlusion;
    MenuApplyPlan plan = menu_apply_settings(mode_w, mode_h);
    glfwWindowHint(GLFW_SAMPLES, plan.samples);  // only windows created later
    if (display_window) {
        glfwSetWindowSize(display_window, plan.width, plan.height);
        glfwSwapInterval(plan.swap_interval);
        if (plan.fullscreen && monitor)
            glfwSetWindowMonitor(display_window, monitor, 0, 0, plan.width, plan.height, refresh);
        else
            glfwSetWindowMonitor(display_window, nullptr, plan.x, plan.y, plan.width, plan.height, 0);
    }
    sound_set_volume(plan.volume);  // does nothing without a sound device
    // The loaded map is meshed again in the new way; the old meshes stay drawn meanwhile.
    if (settings.greedy_meshing != greedy || settings.ambient_occlusion != occlusion)
        chunk_rebuild_all();
    config_save();
    return true;
}

// Over the game the tab row's free end says how to get back (in short where the row is
// narrow).
static const char* over_game_hint(const HudScreen* screen) {
    return hud_over_game(screen) ? "Escape: back to the game" : nullptr;
}
static const char* over_game_hint_short(const HudScreen* screen) {
    return hud_over_game(screen) ? "Esc: back" : nullptr;
}

static const char HUD_SETTINGS_HELP[] =
    "To edit a value directly, [SHIFT]+LMB on its container to change it using the keyboard. You can also "
    "drag on a container to modify its value relative to its current one. A choice (a colour, the crosshair) "
    "steps to the next one with a click, back with a click on its < or a right click.\n\nWhen finished click [Apply "
    "changes] so that your settings are not lost.";

// The rows of one header.
static void hud_setting_rows(int section) {
    int count = 0;
    const SettingItem* items = menu_setting_items(&count);
    for (int i = 0; i < count; i++) {
        const SettingItem* item = &items[i];
        if (item->setting->menu.section != section)
            continue;
        ImGui::PushID(i);
        MenuRow row = hud_menu_row();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(item->name);
        ImGui::SameLine(row.control);
        hud_setting_control(item, row.help - row.control - ImGui::GetStyle().ItemSpacing.x);
        if (item->help[0]) {
            ImGui::SameLine(row.help);
            hud_help_button(item->help, row.width - row.help);
        }
        ImGui::PopID();
    }
}

// "Apply changes" and what keeps it from applying stand below the scrolled rows, so that
// they are in reach however many rows are open and whatever the window's height: the
// button's row and two rows of the reason.
static float hud_apply_height() {
    return ImGui::GetFrameHeightWithSpacing() + 2.0f * ImGui::GetTextLineHeightWithSpacing();
}

static void hud_apply_footer() {
    if (ImGui::Button("Apply changes"))
        hud_settings_apply();
    char why[256];
    if (!menu_settings_saveable(why, sizeof(why))) {
        ImGui::PushStyleColor(ImGuiCol_Text, HUD_RED);
        ImGui::TextWrapped("%s", why);
        ImGui::PopStyleColor();
    }
}

void hud_settings_render(UiContext* ui, float scale_x, float scale_y) {
    HudScreen* chosen = hud_page_begin(hud_current, over_game_hint(hud_current), over_game_hint_short(hud_current));
    hud_content_begin(hud_apply_height());
    static const char* const SECTIONS[SETTING_SECTION_COUNT] = {"All settings", "Crosshair and team colours"};
    for (int section = 0; section < SETTING_SECTION_COUNT; section++)
        if (hud_header(SECTIONS[section]))
            hud_setting_rows(section);
    if (hud_header("Help"))
        ImGui::TextWrapped("%s", HUD_SETTINGS_HELP);
    ImGui::EndChild();
    hud_apply_footer();
    hud_page_end();
    if (chosen)
        hud_change(chosen);
}

// ===========================================================================
// [SECTION] Controls screen
// ===========================================================================
void hud_controls_init() {
    menu_binding_edited = nullptr;
    hud_help_shown = 0;
}

void hud_controls_key_name(int key, char* out, size_t size) {
    // The window library names keys only: a mouse button (or a code it does not know) would
    // be an error to it.
    if (binding_is_mouse(key) || key < GLFW_KEY_SPACE || key > GLFW_KEY_LAST) {
        menu_key_name_fallback(key, out, size);
        return;
    }
    const char* name = glfwGetKeyName(key, glfwGetKeyScancode(key));
    if (name && name[0]) {
        snprintf(out, size, "%.32s", name);
        if (out[0] >= 'a' && out[0] <= 'z' && out[1] == 0)
            out[0] = (char)(out[0] - 'a' + 'A');  // letters as printed on the keys
    }
    else
        menu_key_name_fallback(key, out, size);
}

void hud_controls_render(UiContext* ui, float scale_x, float scale_y) {
    HudScreen* chosen =
        hud_page_begin(hud_current, menu_binding_edited ? "Escape cancels" : over_game_hint(hud_current),
                       menu_binding_edited ? nullptr : over_game_hint_short(hud_current));
    hud_content_begin(0.0f);
    KeyBinding* rows[KEY_ID_COUNT];
    const int count = std::min(menu_controls_rows(rows, KEY_ID_COUNT), (int)KEY_ID_COUNT);
    const char* category = nullptr;
    bool open = false;
    for (int i = 0; i < count; i++) {
        KeyBinding* b = rows[i];
        if (!category || strcmp(category, b->category) != 0) {
            category = b->category;
            open = hud_header(b->category);
        }
        if (!open)
            continue;
        ImGui::PushID(b);
        MenuRow row = hud_menu_row();
        const float spacing = ImGui::GetStyle().ItemSpacing.x;
        // A key that two actions share does only one of them in game: both rows say so in red.
        const KeyBinding* other = menu_binding_conflict(b);
        ImGui::AlignTextToFramePadding();
        if (other)
            ImGui::TextColored(ImColor(HUD_RED), "%s (also %s)", b->display, other->display);
        else
            ImGui::TextUnformatted(b->display);
        ImGui::SameLine(row.control);
        float key_start = row.control;
        if (b->key != b->def) {
            float reset_w = (float)(int)(ImGui::CalcTextSize("Reset").x * 1.5f) + ImGui::GetStyle().FramePadding.x * 2.0f;
            if (ImGui::Button("Reset", ImVec2(reset_w, 0.0f)) && menu_binding_reset(b))
                config_save();
            key_start = row.control + reset_w + spacing;
            ImGui::SameLine(key_start);
        }
        char name[40];
        hud_controls_key_name(b->key, name, sizeof(name));
        const bool edited = menu_binding_edited == b;
        const float key_w = row.help - key_start - spacing;
        if (edited) {
            const bool fits = ImGui::CalcTextSize("Press a key").x + 2.0f * ImGui::GetStyle().FramePadding.x <= key_w;
            snprintf(name, sizeof(name), "%s", fits ? "Press a key" : "...");
        }
        if (edited || other)
            ImGui::PushStyleColor(ImGuiCol_Text, HUD_RED);
        if (ImGui::Button(name, ImVec2(key_w, 0.0f)))
            menu_binding_click(b);
        if (edited || other)
            ImGui::PopStyleColor();
        ImGui::SameLine(row.help);
        hud_help_button(b->name, row.width - row.help);
        ImGui::PopID();
    }
    ImGui::EndChild();
    hud_page_end();
    if (chosen)
        hud_change(chosen);
}

// Escape over the game goes back into it when it is let go, unless its press was the one
// that cancelled editing a key (one visit of a menu over the game).
static bool hud_escape_armed = false;

static void hud_game_menu_escape(int id, LibraryKeyAction action) {
    if (id != KEY_QUIT_GAME)
        return;
    if (action == LibraryKeyAction::PRESS)
        hud_escape_armed = true;
    else if (action == LibraryKeyAction::RELEASE && hud_escape_armed)
        hud_change(&hud_ingame);
}

void hud_controls_keyboard(int id, LibraryKeyAction action, int control, int key) {
    const bool editing = menu_binding_edited != nullptr;
    if (menu_binding_key(key))
        config_save();
    if (editing)
        hud_escape_armed = false;
    else if (hud_over_game(hud_current))
        hud_game_menu_escape(id, action);
}

static void hud_game_settings_keyboard(int id, LibraryKeyAction action, int control, int key) {
    hud_game_menu_escape(id, action);
}

// Over the game the world goes on behind the menu, seen as the game left it; the local player
// takes no keys until the game is current again (only the in-game screen hands the game its
// input).
static void hud_game_menu_enter() {
    hud_escape_armed = false;
}

static void hud_game_settings_init() {
    hud_settings_init();
    hud_game_menu_enter();
}

static void hud_game_controls_init() {
    hud_controls_init();
    hud_game_menu_enter();
}

// ===========================================================================
// [SECTION] The screens
// ===========================================================================
HudScreen hud_settings = {
    .init = hud_settings_init,
    .render_2d = hud_settings_render,
    .ui_image = hud_menu_icon,
};
HudScreen hud_controls = {
    .init = hud_controls_init,
    .render_2d = hud_controls_render,
    .keyboard = hud_controls_keyboard,
    .ui_image = hud_menu_icon,
};
// Over the game: the world is simulated and drawn behind them, the connection is serviced
// by the main loop as always; the view model stays as the game left it (their init).
HudScreen hud_game_settings = {
    .init = hud_game_settings_init,
    .render_2d = hud_settings_render,
    .keyboard = hud_game_settings_keyboard,
    .ui_image = hud_menu_icon,
    .render_world = 1,
    .render_local_player = 1,  // when the game step says so, as behind the in-game screen
};
HudScreen hud_game_controls = {
    .init = hud_game_controls_init,
    .render_2d = hud_controls_render,
    .keyboard = hud_controls_keyboard,
    .ui_image = hud_menu_icon,
    .render_world = 1,
    .render_local_player = 1,  // when the game step says so, as behind the in-game screen
};
