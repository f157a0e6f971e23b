// wiring: see wiring.h.
#include "app/wiring.h"

#include "app/window.h"  // window_cursor_position

#include "mesh/chunk.h"
#include "game/build.h"
#include "game/chat.h"
#include "game/demo_playback.h"
#include "base/clock.h"
#include "base/config.h"
#include "render/display.h"
#include "game/game_state.h"
#include "game/game_wiring.h"
#include "game/gameplay.h"
#include "ui/hud.h"
#include "game/hud_keys.h"
#include "world/map.h"
#include "render/model.h"
#include "net/network.h"
#include "net/serverlist.h"
#include "game/server_join.h"
#include "sound/sound.h"
#include "render/texture.h"
#include "render/world.h"

#include <GLFW/glfw3.h>

// ---------------------------------------------------------------------------
// The screens
// ---------------------------------------------------------------------------
// A refusal while connecting is followed by the next protocol version: the loading screen
// stays, and the end of the connect decides the screen.
static void wiring_show_browser() {
    if (!network_connecting())
        hud_change(&hud_serverlist);
}
static void wiring_enter_game() { hud_change(&hud_ingame); }

// Leaving for the browser ends the connection too (or gives up the connect): the server
// frees the slot at once and the other players see the player go.
static void wiring_leave_game() {
    network_disconnect();
    demo_playback_close();
    hud_change(&hud_serverlist);
}

// The exit question's menus open over the game; the connection goes on meanwhile.
static void wiring_open_game_menu(int menu) {
    hud_change(menu == HUD_EXIT_CONTROLS ? &hud_game_controls : &hud_game_settings);
}

// A new map, received or opened from a file: every chunk is meshed again, and the count of
// meshed chunks (the "World ready" figure) starts over.
static void wiring_map_replaced() {
    world_chunks_meshed_reset();
    chunk_rebuild_all();
}

// ---------------------------------------------------------------------------
// The window
// ---------------------------------------------------------------------------
static const char* wiring_clipboard() { return display_window ? glfwGetClipboardString(display_window) : nullptr; }

static int wiring_cursor_mode() {
    if (!display_window)
        return HUD_CURSOR_NORMAL;
    switch (glfwGetInputMode(display_window, GLFW_CURSOR)) {
    case GLFW_CURSOR_DISABLED: return HUD_CURSOR_DISABLED;
    case GLFW_CURSOR_HIDDEN: return HUD_CURSOR_HIDDEN;
    default: return HUD_CURSOR_NORMAL;
    }
}

static void wiring_set_cursor_mode(int mode) {
    if (!display_window)
        return;
    const int value = mode == HUD_CURSOR_DISABLED ? GLFW_CURSOR_DISABLED
                      : mode == HUD_CURSOR_HIDDEN ? GLFW_CURSOR_HIDDEN
                                                  : GLFW_CURSOR_NORMAL;
    glfwSetInputMode(display_window, GLFW_CURSOR, value);
}

// ---------------------------------------------------------------------------
// The sound
// ---------------------------------------------------------------------------
// Where a sound that follows a player finds it.
// ---------------------------------------------------------------------------
// Installing
// ---------------------------------------------------------------------------
bool wiring_install() {
    // The game's side of the network, with what lies above the core: the browser after a
    // drop, the blocks marked by a step's packets queued for meshing at its end, and every
    // chunk meshed again after a new map.
    static const GameWiringHooks game = {wiring_show_browser, chunk_queue_dirty, wiring_map_replaced};
    const bool host = game_wiring_install(&game);

    // The screens' parts of the browser's join and of the in-game keys.
    static const ServerJoinHooks join = {display_set_title, wiring_map_replaced, wiring_enter_game};
    server_join_set_hooks(&join);
    static const HudKeysHooks keys = {wiring_cursor_mode, wiring_set_cursor_mode, wiring_leave_game,
                                      wiring_open_game_menu, window_cursor_position};
    hud_keys_set_hooks(&keys);
    build_set_palette(palette_color);  // the block tool's colours are the palette texture's

    // The chat's clipboard, the GPU memory of breaking groups and of the
    // models, and the players that sounds follow.
    chat_clipboard = wiring_clipboard;
    falling_mesh_destroy = world_release_falling_mesh;
    config_on_save = model_release_all;
    sound_set_player_lookup(game_state_sound_pose);
    return host;
}
