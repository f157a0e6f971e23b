// hud_serverlist: see hud_serverlist.h.
#include "ui/hud_serverlist.h"

#include "base/clock.h"
#include "base/paths.h"
#include "base/settings.h"
#include "render/display.h"
#include "ui/hud.h"
#include "ui/hud_settings.h"
#include "game/demo_playback.h"
#include "game/session.h"
#include "net/network.h"
#include "net/serverlist.h"
#include "game/server_join.h"
#include "render/texture.h"
#include "ui/ui.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// State (per run; the news textures are re-made whenever the news changes)
// ---------------------------------------------------------------------------
static struct {
    // Matched against serverlist_screen.news_generation each frame. The textures are rebuilt when
    // this or the number of items differs.
    uint32_t             news_generation = 0;
    std::vector<Texture> news_textures;  // one per news item (VRAM); name 0 without an image
} browser;

// The recorded games in DEMO_FOLDER, read again at every init of the browser (per visit).
static std::vector<DemoFileEntry> browser_demo_files;

// The cells are measured in texture coordinates, not pixels. 14 columns of 0.0703125 cover
// 0.984375 of the width, so a narrow strip at the right belongs to no cell.
static const int FLAG_COLUMNS = 14;
static const float FLAG_CELL_W = 0.0703125f, FLAG_CELL_H = 0.046875f;
// Cell 251 is column 13 of row 17 (17 * 14 + 13), which gives u = 0.9140625 and v = 0.796875.
static const int FLAG_UNKNOWN_CELL = 251;

// ===========================================================================
// [SECTION] Init
// ===========================================================================
// The documents again, and the recorded games: the init's and Refresh's part.
static void browser_refresh() {
    serverlist_refresh();
    browser_demo_files = demo_playback_list(paths_user(DEMO_FOLDER).c_str());
}

void hud_serverlist_init() {
    // An update notice seen on an earlier visit is not shown again this run.
    if (serverlist_screen.update_notice_shown)
        serverlist_screen.update_notice_done = true;
    if (network_connected())
        network_disconnect();
    // Whatever the last server left (a transfer it cut off, its players, an open team menu)
    // would otherwise carry over into a saved map walked without a server.
    session_reset(SESSION_CONNECTION);
    display_set_title("Tolvane " CLIENT_VERSION_TEXT);
    if (display_window && glfwGetInputMode(display_window, GLFW_CURSOR) == GLFW_CURSOR_DISABLED)
        glfwSetInputMode(display_window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
    browser_refresh();
}

// ===========================================================================
// [SECTION] Images
// ===========================================================================
static void browser_news_textures_update() {
    const ServerBrowserState& s = serverlist_screen;
    // This runs every frame, so the usual case must leave before any GL call. The size is compared
    // as well because the textures are looked up by the index of their news item.
    if (browser.news_generation == s.news_generation && browser.news_textures.size() == s.news.size())
        return;
    // The old names have to be deleted before assign overwrites them, as nothing else here would
    // free that video memory. Items without an image have name 0 and are passed over.
    for (Texture& t : browser.news_textures)
        if (t.name)
            glDeleteTextures(1, &t.name);
    // One empty entry is made per item, with or without an image, so that news_textures[i] belongs
    // to news[i]. Image id 32 + i relies on this.
    browser.news_textures.assign(s.news.size(), Texture{});
    for (size_t i = 0; i < s.news.size(); i++) {
        const NewsItem& n = s.news[i];
        Texture& t = browser.news_textures[i];
        // RGBA takes 4 bytes per pixel, so a 64 x 32 image needs 8192 bytes. A shorter buffer
        // would make glTexImage2D read past its end. The casts widen the sizes before multiplying.
        // A skipped item keeps name 0 and is drawn without a picture.
        if (n.pixels.empty() || n.width <= 0 || n.height <= 0 ||
            n.pixels.size() < (size_t)n.width * (size_t)n.height * 4)
            continue;
        t.width = n.width;
        t.height = n.height;
        glGenTextures(1, &t.name);
        glBindTexture(GL_TEXTURE_2D, t.name);
        // The alignment is context-wide state that other uploads may have changed. Rows of 4-byte
        // pixels are always a multiple of 4 long, so this value means no padding between them.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, n.width, n.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, n.pixels.data());
        // GL's default minifying filter expects mipmaps. With only level 0 uploaded, the texture
        // would be incomplete and could not be sampled without this line.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // Clamping keeps linear filtering from blending in the opposite edge at the image's
        // border.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindTexture(GL_TEXTURE_2D, 0);
        // The item gets a copy of the name, but deletion goes through browser.news_textures. After
        // a rebuild the old name is no longer valid. The write goes through the global because s
        // and n are const references to the same data.
        serverlist_screen.news[i].texture = t.name;
        // Swapping with an empty temporary gives the memory back, where clear() would keep the
        // capacity. Released pixels cannot be uploaded again, so a later rebuild shows images just
        // for items that arrive with new ones.
        std::vector<uint8_t>().swap(serverlist_screen.news[i].pixels);  // the GPU holds them now
    }
    browser.news_generation = s.news_generation;
}

// Turns an icon id into a texture: 16 and 17 are this screen's button icons, ids from 32 on are
// news images, and the rest go to the shared menu icons. A news pointer points into a vector and
// holds only until the textures are next rebuilt.
const Texture* hud_serverlist_image(int icon, bool* own_size) {
    *own_size = false;
    switch (icon) {
    case 16: return &texture_ui_join;
    case 17: return &texture_ui_wait;
    default: break;
    }
    // Id 34 is news_textures[2]; an index past the end gives null. Flag ids from 64 on would land
    // in this branch as well, so flags have to be drawn through hud_serverlist_flag_cell instead.
    if (icon >= 32) {
        size_t i = (size_t)(icon - 32);
        return i < browser.news_textures.size() ? &browser.news_textures[i] : nullptr;
    }
    return hud_menu_icon(icon, own_size);
}

// The cell number is split into column and row. Icon 80 is cell 16, so column 2 of row 1: u =
// 0.140625, v = 0.046875.
void hud_serverlist_flag_cell(int icon, float* u, float* v, float* uw, float* vh) {
    // Ids below 64 and ids past the last known country both fall back to the unknown flag, so the
    // result stays inside the known cells.
    int cell = icon >= 64 && icon < 64 + serverlist_country_count() ? icon - 64 : FLAG_UNKNOWN_CELL;
    *u = (float)(cell % FLAG_COLUMNS) * FLAG_CELL_W;
    *v = (float)(cell / FLAG_COLUMNS) * FLAG_CELL_H;
    *uw = FLAG_CELL_W;
    *vh = FLAG_CELL_H;
}

// ===========================================================================
// [SECTION] Widgets
// ===========================================================================

// A button of width w with the icon as a square of the button's height at its left and the
// label right-aligned.
static bool browser_icon_button(const char* label, int icon, float w) {
    // The button below has the same "##button" id each time, so the label is pushed to keep Join
    // and Refresh apart.
    ImGui::PushID(label);
    // The position is taken before the button is made, because ImGui::Button moves the cursor on
    // to the next item.
    ImVec2 at = ImGui::GetCursorScreenPos();
    float h = ImGui::GetFrameHeight();
    // The button itself has no visible label. Icon and text are added to the draw list afterwards
    // and so lie on top of its background.
    bool clicked = ImGui::Button("##button", ImVec2(w, h));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    bool own = false;
    const Texture* t = hud_serverlist_image(icon, &own);
    float pad = ImGui::GetStyle().FramePadding.y;
    // With a frame height of 24 and a padding of 3, the icon is an 18 pixel square.
    float side = h - 2.0f * pad;
    if (t && t->name)
        draw->AddImage(ui_texture_id(t), ImVec2(at.x + pad, at.y + pad), ImVec2(at.x + pad + side, at.y + pad + side));
    ImVec2 text = ImGui::CalcTextSize(label);
    draw->AddText(ImVec2(at.x + w - text.x - ImGui::GetStyle().FramePadding.x, at.y + (h - text.y) * 0.5f),
                  ImGui::GetColorU32(ImGuiCol_Text), label);
    ImGui::PopID();
    return clicked;
}

// A frameless button of width w showing the flag of icon, two thirds of the row height high.
static bool browser_flag_button(int icon, float w) {
    ImVec2 at = ImGui::GetCursorScreenPos();
    bool clicked = hud_frameless_button("##flag", w, 0.5f, 0);
    // Without the flag texture the cell stays empty but can still be clicked, so the row behaves
    // the same.
    if (!texture_use(&texture_ui_flags)->name)
        return clicked;
    float u, v, uw, vh;
    hud_serverlist_flag_cell(icon, &u, &v, &uw, &vh);
    float h = ImGui::GetFrameHeight();
    float side = (w < h ? w : h) * 0.667f;
    // uw / vh is 1.5. In a 24 x 24 cell, side is 16.008 and fw becomes 24.012, just over the
    // width. The next step then scales it to 24 x 16.
    float fw = side * (uw / vh), fh = side;  // keep the cell's aspect
    if (fw > w) {
        fh *= w / fw;
        fw = w;
    }
    // The flag is centred in the cell in both directions.
    ImVec2 p0(at.x + (w - fw) * 0.5f, at.y + (h - fh) * 0.5f);
    ImGui::GetWindowDrawList()->AddImage(ui_texture_id(&texture_ui_flags), p0, ImVec2(p0.x + fw, p0.y + fh),
                                         ImVec2(u, v), ImVec2(u + uw, v + vh));
    return clicked;
}

// ===========================================================================
// [SECTION] Page parts
// ===========================================================================

struct JoinRequest {
    // The page parts only fill in this request; hud_serverlist_render carries it out once the page
    // is finished. A part drawn later in the same frame overwrites the target of an earlier one.
    bool        wanted = false;
    bool        typed = false;  // typed by the player: may name a local map file
    std::string target;
    std::string name;
    // When false, server_join is given a null name instead of an empty string.
    bool        has_name = false;
};

// Draws the news tiles side by side, each a picture above its caption. Until news is loaded, or
// when it is switched off or empty, no panel is made and the parts below move up.
static void browser_news(float height, JoinRequest* join) {
    const ServerBrowserState& s = serverlist_screen;
    if (!s.news_loaded || !settings.show_news || s.news.empty())
        return;
    ImGui::BeginChild("News", ImVec2(0.0f, (float)(int)(height * 0.3f)), false,
                      ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar |
                          ImGuiWindowFlags_NoScrollWithMouse);
    float text_h = ImGui::GetTextLineHeight();
    // The caption gets 4.125 text lines of the panel. At height 1000 with 16 pixel text the panel
    // is 300 high and the image 300 - 66 = 234.
    float image_h = (float)(int)(0.3f * height - 4.125f * text_h);
    // A low window could make this zero or negative, and InvisibleButton asserts on a zero size.
    // The tile width is held to at least 1 for the same reason.
    if (image_h < 1.0f)
        image_h = 1.0f;
    for (size_t i = 0; i < s.news.size(); i++) {
        const NewsItem& n = s.news[i];
        float w = (float)(int)(image_h * n.tile_size);
        if (w < 1.0f)
            w = 1.0f;
        if (i > 0)
            ImGui::SameLine();
        // The tiles share widget ids such as "##image", so the index tells them apart.
        ImGui::PushID((int)i);
        // The group makes picture and caption one item, so that SameLine puts the next tile beside
        // the whole tile and not beside its caption.
        ImGui::BeginGroup();
        bool own = false;
        const Texture* t = hud_serverlist_image(32 + (int)i, &own);
        bool clicked = false;
        if (t && t->name) {
            clicked = ImGui::ImageButton(ui_texture_id(t), ImVec2(w, image_h), ImVec2(0, 0), ImVec2(1, 1), 0);
        } else {
            // An item without a picture keeps an invisible area of the same size, so the tiles
            // stay aligned and the link can still be clicked.
            clicked = ImGui::InvisibleButton("##image", ImVec2(w, image_h));
        }
        // The colour is packed with red in the lowest byte: 0x0080FF gives red 255, green 128,
        // blue 0. Its top byte is ignored and the text is opaque.
        ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(n.color & 0xFF, (n.color >> 8) & 0xFF, (n.color >> 16) & 0xFF, 255));
        // The wrap position is an x within the window, not a width, so the tile's own start is
        // added to it.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
        ImGui::TextUnformatted(n.caption);
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        ImGui::EndGroup();
        ImGui::PopID();
        if (clicked) {
            // A link that names a server becomes a join request with the caption as server name.
            // It is not marked as typed. Other links are opened as a page.
            if (serverlist_news_is_join(&n)) {
                join->wanted = true;
                join->target = n.url;
                join->name = n.caption;
                join->has_name = true;
            } else {
                serverlist_open_url(n.url);
            }
        }
    }
    ImGui::EndChild();
}

// The hint of the empty address box: the server joined last, which Enter or "Join" joins
// again. False when no server was joined yet.
static bool browser_last_joined(char* hint, size_t size, std::string* target) {
    // The list is copied, and last points into that local copy. What the caller needs is therefore
    // written out before returning.
    SavedServerList saved;
    serverlist_saved_copy(&saved);
    const SavedServer* last = saved_servers_last_joined(saved);
    // hint is left untouched here, so the caller's default text stays in the box.
    if (!last)
        return false;
    if (last->name[0])
        snprintf(hint, size, "Enter: join %s again (%s)", last->name, last->identifier);
    else
        snprintf(hint, size, "Enter: join %s again", last->identifier);
    *target = last->identifier;
    return true;
}

static void browser_address_row(JoinRequest* join) {
    ServerBrowserState& s = serverlist_screen;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    float a = (float)(int)(2.0f * ImGui::CalcTextSize("Join").x) + ImGui::GetFrameHeight();
    float b = (float)(int)(1.6f * ImGui::CalcTextSize("Refresh").x) + ImGui::GetFrameHeight();
    float rest = ImGui::GetContentRegionAvail().x;
    char        hint[160] = "Filter, or type zel://host:port and Enter";
    std::string last;
    const bool  has_last = browser_last_joined(hint, sizeof(hint), &last);
    ImGui::SetNextItemWidth(rest - a - b - 2.0f * spacing);
    bool entered = ImGui::InputTextWithHint("##address", hint, s.filter, sizeof(s.filter),
                                            ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine();
    bool join_clicked = browser_icon_button("Join", 16, a);
    ImGui::SameLine();
    if (browser_icon_button("Refresh", 17, b) && serverlist_refresh_allowed())
        browser_refresh();
    if ((entered || join_clicked) && s.filter[0]) {
        join->wanted = true;
        join->typed = true;
        join->target = s.filter;
    } else if ((entered || join_clicked) && has_last) {
        join->wanted = true;
        join->target = last;
    }
}

// The recorded games, newest first, folded away until opened; a click plays one.
static void browser_demos(float height, JoinRequest* join) {
    if (browser_demo_files.empty())
        return;
    char label[48];
    // ImGui takes the id from the part after ###, so the header stays open when the count in the
    // label changes.
    snprintf(label, sizeof(label), "Demos (%zu)###Demos", browser_demo_files.size());
    if (!ImGui::CollapsingHeader(label))
        return;
    // Up to six rows are shown, but no more than a quarter of the height; the rest scrolls. Twenty
    // demos at 24 pixels a row take 144 at height 1000, and 120 at height 480.
    const float rows = (float)std::min<size_t>(browser_demo_files.size(), 6);
    ImGui::BeginChild("DemoList", ImVec2(0.0f, std::min(rows * ImGui::GetFrameHeightWithSpacing(), height * 0.25f)));
    const float w = ImGui::GetContentRegionAvail().x;
    for (const DemoFileEntry& d : browser_demo_files) {
        char row[320];
        snprintf(row, sizeof(row), "%s  (%.1f MB)", d.name.c_str(), (double)d.size / (1024.0 * 1024.0));
        // The full path is the id, so two rows with the same text still count as different
        // buttons.
        ImGui::PushID(d.path.c_str());
        if (hud_frameless_button(row, w, 0.0f, 0)) {
            join->wanted = true;
            // The target is a path on this machine, so it carries the same mark as text typed by
            // the player.
            join->typed = true;
            join->target = d.path;
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
}

// Column starts of the table as fractions of the panel width (the flag sits after the
// players column inside the name column's share).
static const float COLUMN_AT[6] = {0.0f, 0.12f, 0.538f, 0.758f, 0.875f, 1.0f};

// text cut to fit width w (less the button's padding), ending in an ellipsis when cut;
// a UTF-8 sequence is never split.
static const char* browser_fit_text(const char* text, float w, char* out, size_t size) {
    const float room = w - 2.0f * ImGui::GetStyle().FramePadding.x;
    // Text that fits is returned as it is and out stays unused. The result may thus point to
    // either buffer, and both must outlive its use.
    if (ImGui::CalcTextSize(text).x <= room)
        return text;
    static const char ELLIPSIS[] = "\xE2\x80\xA6";
    const float ellipsis_w = ImGui::CalcTextSize(ELLIPSIS).x;
    size_t n = strlen(text);
    // sizeof(ELLIPSIS) is 4, three bytes and the terminator, so a 96-byte buffer keeps at most 92
    // bytes of text. size must be at least 4, or the subtraction would wrap around.
    if (n + sizeof(ELLIPSIS) > size)
        n = size - sizeof(ELLIPSIS);
    while (n > 0) {
        n--;
        // Bytes of the form 10xxxxxx continue a character, so the cut moves back to its first
        // byte. For the bytes 61 C3 A9, n goes from 3 to 2 and then to 1, which drops the whole
        // accented letter.
        while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80)
            n--;
        // The loop stops at the longest piece that fits together with the ellipsis. If none does,
        // n reaches 0 and the ellipsis stands alone.
        if (ImGui::CalcTextSize(text, text + n).x + ellipsis_w <= room)
            break;
    }
    memcpy(out, text, n);
    memcpy(out + n, ELLIPSIS, sizeof(ELLIPSIS));
    return out;
}

// The x of each cell of a row, and the width of the flag and star squares.
struct RowLayout {
    // Positions are relative to the window, as SetCursorPosX and SameLine expect, and not screen
    // coordinates.
    float at[7];  // players, flag, star, name, map, mode, ping
    float end;
    float square;
    float spacing;
};

enum RowAction { ROW_NONE = 0, ROW_JOIN, ROW_STAR };

// The mark of a server found on the local network, a tag of width w in the name column;
// a click on it joins like the rest of the row.
static bool browser_lan_tag(float w) {
    ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(40, 110, 120, 255));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(60, 140, 150, 255));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, IM_COL32(60, 140, 150, 255));
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(230, 250, 250, 255));
    const bool clicked = ImGui::Button("LAN##lan", ImVec2(w, 0.0f));
    ImGui::PopStyleColor(4);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Found on the local network");
    return clicked;
}

// One server row. A server only kept (no list names it now) shows when it was joined in
// place of the map, and is not dimmed; its widgets are identified by its address.
static int browser_row(const RowLayout& l, const ServerRow& row, int64_t now) {
    const ServerEntry& e = row.entry;
    const int fullness = row.live ? serverlist_fullness(&e) : 1;
    const int grey = 230 / fullness;
    const ImU32 text = IM_COL32(grey, grey, grey, 255);
    char players[32], ping[32], name[96], map[96], mode[64], age[32] = "";
    serverlist_players_text(&e, players, sizeof(players));
    serverlist_ping_text(e.ping, ping, sizeof(ping));
    saved_servers_age_text(row.joined, now, age, sizeof(age));
    ImU32 ping_colour = text;
    const int bright = 255 / fullness;
    switch (serverlist_ping_color(e.ping)) {
    case PING_GREEN: ping_colour = IM_COL32(0, bright, 0, 255); break;
    case PING_YELLOW: ping_colour = IM_COL32(bright, bright, 0, 255); break;
    case PING_RED: ping_colour = IM_COL32(bright, 0, 0, 255); break;
    default: break;
    }
    const float* at = l.at;
    const float  sp = l.spacing;
    int action = ROW_NONE;
    ImGui::PushID(e.identifier);
    ImGui::SetCursorPosX(at[0]);
    if (hud_frameless_button(players, at[1] - at[0] - sp, 0.5f, text))
        action = ROW_JOIN;
    ImGui::SameLine(at[1]);
    if (browser_flag_button(serverlist_flag_icon(row.lan ? "LAN" : e.country), l.square))
        action = ROW_JOIN;
    ImGui::SameLine(at[2]);
    // Filled and gold when kept, a faint outline otherwise.
    if (hud_frameless_button(row.favourite ? "\xE2\x98\x85##star" : "\xE2\x98\x86##star", l.square, 0.5f,
                             row.favourite ? IM_COL32(255, 200, 40, 255) : IM_COL32(150, 150, 150, 255)))
        action = ROW_STAR;
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(row.favourite ? "Remove from favourites" : "Add to favourites");
    // The LAN tag stands at the end of the name's column, so that the names stay aligned.
    const float tag_w = row.lan ? ImGui::CalcTextSize("LAN").x + 2.0f * ImGui::GetStyle().FramePadding.x : 0.0f;
    const float name_w = at[4] - at[3] - sp - (row.lan ? tag_w + sp : 0.0f);
    ImGui::SameLine(at[3]);
    const char* shown_map = row.live ? e.map : age;
    if (hud_frameless_button(browser_fit_text(e.name, name_w, name, sizeof(name)), name_w, 0.0f, text))
        action = ROW_JOIN;
    if (row.live && age[0] && ImGui::IsItemHovered())
        ImGui::SetTooltip("Joined %s", age);
    if (row.lan) {
        ImGui::SameLine(at[4] - sp - tag_w);
        if (browser_lan_tag(tag_w))
            action = ROW_JOIN;
    }
    ImGui::SameLine(at[4]);
    if (hud_frameless_button(browser_fit_text(shown_map, at[5] - at[4] - sp, map, sizeof(map)), at[5] - at[4] - sp, 0.0f, text))
        action = ROW_JOIN;
    ImGui::SameLine(at[5]);
    if (hud_frameless_button(browser_fit_text(e.game_mode, at[6] - at[5] - sp, mode, sizeof(mode)), at[6] - at[5] - sp, 0.5f, text))
        action = ROW_JOIN;
    ImGui::SameLine(at[6]);
    if (hud_frameless_button(ping, l.end - at[6], 0.0f, ping_colour))
        action = ROW_JOIN;
    ImGui::PopID();
    return action;
}

static void browser_group_label(const char* label) {
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(160, 160, 160, 255));
    ImGui::TextUnformatted(label);
    ImGui::PopStyleColor();
}

// The column headers; a click sorts (again: the other way), the sorted one shows its arrow.
static void browser_headers(float x0, float W, float spacing) {
    static const char* HEADERS[5] = {"Players", "Name", "Map", "Mode", "Ping"};
    // HEADERS, SORTS and COLUMN_AT share their index. COLUMN_AT has one more entry, the right edge
    // of the last column.
    static const int   SORTS[5] = {SERVER_SORT_PLAYERS, SERVER_SORT_NAME, SERVER_SORT_MAP, SERVER_SORT_MODE,
                                   SERVER_SORT_PING};
    int  column = SERVER_SORT_DEFAULT;
    bool reversed = false;
    {
        // The sort state is copied under the lock, which is let go before drawing. The click is
        // handed over at the end, with the lock no longer held.
        std::lock_guard<std::mutex> lock(serverlist.mutex);
        column = serverlist.sort_column;
        reversed = serverlist.sort_reversed;
    }
    int clicked = -1;
    for (int c = 0; c < 5; c++) {
        if (c > 0)
            ImGui::SameLine(x0 + COLUMN_AT[c] * W);
        // At a width of 1000 with spacing 8, the name column is 418 - 8 = 410 wide. The last
        // column has no neighbour and keeps its full width.
        float w = (COLUMN_AT[c + 1] - COLUMN_AT[c]) * W - (c < 4 ? spacing : 0.0f);
        char label[64];
        // The arrow changes the visible label, but the id after ### stays the same, so ImGui sees
        // one button before and after a sort.
        if (SORTS[c] == column)
            snprintf(label, sizeof(label), "%s %s###%s", HEADERS[c],
                     serverlist_sort_ascending(column, reversed) ? "\xE2\x96\xB2" : "\xE2\x96\xBC", HEADERS[c]);
        else
            snprintf(label, sizeof(label), "%s###%s", HEADERS[c], HEADERS[c]);
        if (ImGui::Button(label, ImVec2(w, 0.0f)))
            clicked = SORTS[c];
    }
    if (clicked >= 0)
        serverlist_sort_click(clicked);
}

static void browser_join_row(const ServerEntry& e, JoinRequest* join) {
    join->wanted = true;
    join->target = e.identifier;
    join->name = e.name;
    join->has_name = e.name[0] != 0;
}

// Every server once: the favourites, the servers joined lately, then the rest of the list.
// Returns what was clicked (ROW_NONE, or the row in *clicked).
static int browser_rows(const RowLayout& l, const char* filter, ServerRow* clicked) {
    std::vector<ServerRow> rows;
    serverlist_table(filter, &rows);
    const int64_t now = clock_unix_seconds();
    int group = -1;
    for (const ServerRow& row : rows) {
        if (row.group != group) {
            if (row.group == SERVER_ROW_LISTED && group >= 0)
                ImGui::Separator();
            else if (row.group != SERVER_ROW_LISTED)
                browser_group_label(row.group == SERVER_ROW_FAVOURITE ? "Favourites" : "Recently joined");
            group = row.group;
        }
        ImGui::PushID(row.group == SERVER_ROW_LISTED ? "listed" : "kept");
        const int action = browser_row(l, row, now);
        ImGui::PopID();
        if (action != ROW_NONE) {
            *clicked = row;
            return action;
        }
    }
    if (group >= 0 && group != SERVER_ROW_LISTED)
        ImGui::Separator();
    return ROW_NONE;
}

// What stands in for the public list while it has nothing to show.
static void browser_status_rows(float W) {
    char status[160], hint[160];
    serverlist_status_text(status, sizeof(status), hint, sizeof(hint));
    hud_frameless_button(status, W, 0.5f, 0);
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(160, 160, 160, 255));
    // The hint is split at line breaks so that each line is centred on its own. The last line ends
    // at the terminator, where the loop stops; an empty hint draws nothing.
    for (const char* line = hint; *line;) {
        const char* end = strchr(line, '\n');
        if (!end)
            end = line + strlen(line);
        ImGui::SetCursorPosX((ImGui::GetWindowWidth() - ImGui::CalcTextSize(line, end).x) * 0.5f);
        ImGui::TextUnformatted(line, end);
        line = *end ? end + 1 : end;
    }
    ImGui::PopStyleColor();
}

static void browser_table(JoinRequest* join) {
    ImGui::BeginChild("Servers", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
    const float W = ImGui::GetContentRegionAvail().x;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float x0 = ImGui::GetCursorPosX();
    browser_headers(x0, W, spacing);

    RowLayout l{};
    l.square = ImGui::GetFrameHeight();
    l.spacing = spacing;
    l.at[0] = x0;
    l.at[1] = x0 + COLUMN_AT[1] * W;
    l.at[2] = l.at[1] + l.square + spacing;
    l.at[3] = l.at[2] + l.square + spacing;
    l.at[4] = x0 + COLUMN_AT[2] * W;
    l.at[5] = x0 + COLUMN_AT[3] * W;
    l.at[6] = x0 + COLUMN_AT[4] * W;
    l.end = x0 + W;
    ServerRow clicked{};
    const int action = browser_rows(l, serverlist_screen.filter, &clicked);
    if (action == ROW_JOIN)
        browser_join_row(clicked.entry, join);
    else if (action == ROW_STAR)
        serverlist_toggle_favourite(clicked.entry.identifier, clicked.entry.name);
    // Servers found on this network do not stand for the public list: while it is missing,
    // say so below them.
    bool has_public = false;
    {
        std::lock_guard<std::mutex> lock(serverlist.mutex);
        has_public = std::any_of(serverlist.entries.begin(), serverlist.entries.end(),
                                 [](const ServerEntry& e) { return strcmp(e.country, "LAN") != 0; });
    }
    if (!has_public)
        browser_status_rows(W);
    ImGui::EndChild();
}

// The notices are opaque: they sit over the table. Their title bars look the same whichever
// of them has the focus: both are notices, neither is dimmed for the other.
static const ImVec4 NOTICE_BACKGROUND(0.06f, 0.06f, 0.06f, 1.0f);

static void browser_notice_style_push() {
    ImGui::PushStyleColor(ImGuiCol_WindowBg, NOTICE_BACKGROUND);
    ImGui::PushStyleColor(ImGuiCol_TitleBg, ImGui::GetStyleColorVec4(ImGuiCol_TitleBgActive));
}

static void browser_notice_style_pop() { ImGui::PopStyleColor(2); }

// Whether the notice of the last disconnect is up (it is shown while it lasts).
static bool browser_disconnect_notice_shown() { return centre_message.start + centre_message.duration > clock_now(); }

// The update notice, once per run. It gives way to the disconnect notice: while that is up
// the update notice stands below it, so that the reason stays readable.
static void browser_update_notice(float width, float scale) {
    ServerBrowserState& s = serverlist_screen;
    if (!s.update_available || s.update_notice_done)
        return;
    s.update_notice_shown = true;
    const float top = browser_disconnect_notice_shown() ? (250.0f + 100.0f + 10.0f) * scale : 200.0f * scale;
    browser_notice_style_push();
    ImGui::SetNextWindowPos(ImVec2((width - 350.0f * scale) / 2.0f, top));
    ImGui::SetNextWindowSize(ImVec2(350.0f * scale, 200.0f * scale));
    bool open = true;
    if (ImGui::Begin("NEW CLIENT VERSION AVAILABLE!", &open,
                     ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse)) {
        ImGui::TextWrapped("Your game is outdated. Please update it immediately to keep playing on the "
                           "servers. You can find the newest version on the project's web page:");
        ImGui::TextWrapped("%s", settings.update_url);
        if (ImGui::Button("Go to website"))
            serverlist_open_url(settings.update_url);
        ImGui::SameLine();
        if (ImGui::Button("Close"))
            open = false;
    }
    ImGui::End();
    browser_notice_style_pop();
    if (!open)
        s.update_notice_done = true;
}

static void browser_disconnect_notice(float width, float scale) {
    if (!browser_disconnect_notice_shown())
        return;
    browser_notice_style_push();
    ImGui::SetNextWindowPos(ImVec2((width - 300.0f * scale) / 2.0f, 250.0f * scale));
    ImGui::SetNextWindowSize(ImVec2(300.0f * scale, 100.0f * scale));
    // One window whatever its heading: the part after "###" names it.
    const bool disconnect = !centre_message.title[0];
    char       title[96];
    snprintf(title, sizeof(title), "%s###notice", disconnect ? "Disconnected from server" : centre_message.title);
    if (ImGui::Begin(title, nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse)) {
        if (disconnect)
            ImGui::TextUnformatted("Reason:");
        ImGui::TextWrapped("%s", centre_message.text);
    }
    ImGui::End();
    browser_notice_style_pop();
}

// ===========================================================================
// [SECTION] Render
// ===========================================================================
void hud_serverlist_render(UiContext* ui, float scale_x, float scale_y) {
    serverlist_poll();
    browser_news_textures_update();
    const ImVec2 display = ImGui::GetIO().DisplaySize;

    char summary[64];
    int count = 0, total = 0;
    serverlist_table_totals(&count, &total);
    if (count > 0)
        snprintf(summary, sizeof(summary), "%i players on %i servers", total, count);
    else
        snprintf(summary, sizeof(summary), "No servers");

    JoinRequest join;
    HudScreen* chosen = hud_page_begin(&hud_serverlist, summary);
    browser_news(display.y, &join);
    browser_address_row(&join);
    browser_demos(display.y, &join);
    browser_table(&join);
    hud_page_end();
    browser_update_notice(display.x, scale_y);
    browser_disconnect_notice(display.x, scale_y);

    if (chosen)
        hud_change(chosen);
    else if (join.wanted)
        server_join(join.target.c_str(), join.has_name ? join.name.c_str() : nullptr, join.typed);
}

// ===========================================================================
// [SECTION] The screen
// ===========================================================================
HudScreen hud_serverlist = {
    .init = hud_serverlist_init,
    .render_2d = hud_serverlist_render,
    .ui_image = hud_serverlist_image,
};
