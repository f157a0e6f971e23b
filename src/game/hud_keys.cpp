// hud_keys: see hud_keys.h.
#include "game/hud_keys.h"

#include "game/camera.h"
#include "game/build.h"  // PALETTE_*
#include "game/command.h"
#include "game/chat.h"
#include "base/bindings.h"
#include "base/settings.h"
#include "game/game_state.h"
#include "game/handlers.h"
#include "base/log.h"
#include "net/network.h"
#include "net/packets.h"
#include "sound/sound.h"

#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------
// Per connection: reset by hud_keys_reset (session_reset(SESSION_CONNECTION)); within a
// connection the state data opens the team menu.
int     hud_menu = HUD_MENU_NONE;
uint8_t pending_team = 0;
static bool keys_exit_shown = false;  // "EXIT GAME? Y/N"
// The key whose release answered the exit question, until the next press: a key that is
// both the answer (Y, N) and another action (team chat on Y) answers and does nothing more.
static int  keys_exit_answer = 0;

// Per run: installed by the in-game screen.
static HudKeysHooks keys_hooks = {};

// Per playback: set while a recorded game plays (hud_keys_set_replay).
static bool keys_replay = false;

// Only hud_keys_keyboard reads this flag; the menus ask the network directly, so their choices
// send no packet just because a replay runs.
void hud_keys_set_replay(bool replay) { keys_replay = replay; }

void hud_keys_reset() {
    hud_menu = HUD_MENU_NONE;
    pending_team = 0;
    keys_exit_shown = false;  // the screen's init moves the cursor
}

// The table is copied, so the caller's struct may go away afterwards. Null empties every slot.
void hud_keys_set_hooks(const HudKeysHooks* hooks) { keys_hooks = hooks ? *hooks : HudKeysHooks{}; }

void hud_keys_team_menu_open() { hud_menu = HUD_MENU_TEAM; }

void hud_keys_joined() { hud_menu = HUD_MENU_NONE; }

// Without the hook the mode reads as normal, so showing the exit question sets no cursor mode.
static int keys_cursor_mode() { return keys_hooks.cursor_mode ? keys_hooks.cursor_mode() : HUD_CURSOR_NORMAL; }

static void keys_set_cursor_mode(int mode) {
    if (keys_hooks.set_cursor_mode)
        keys_hooks.set_cursor_mode(mode);
}

// The game has the mouse from here on: its look counts from where the pointer is now. When
// that cannot be asked, a position this screen last saw stays good (stale false: the exit
// question's free cursor kept reporting to it); after another screen had the pointer
// (stale), the next position only records where it is.
static void keys_pointer_taken(bool stale) {
    double x = 0.0, y = 0.0;
    if (keys_hooks.cursor_position && keys_hooks.cursor_position(&x, &y))
        command_gather_pointer_taken(x, y);
    else if (stale)
        command_gather_pointer_unknown();
}

// Looks the slot up afresh on each call, since local_player_id can change; do not keep the pointer
// across such a change.
static Player* keys_local() { return &players[local_player_id]; }

// ---------------------------------------------------------------------------
// Exit question and init
// ---------------------------------------------------------------------------
bool hud_keys_exit_shown() { return keys_exit_shown; }

void hud_keys_exit_toggle() {
    keys_exit_shown = !keys_exit_shown;
    if (keys_exit_shown && keys_cursor_mode() == HUD_CURSOR_DISABLED)
        keys_set_cursor_mode(HUD_CURSOR_NORMAL);
    else if (!keys_exit_shown && keys_cursor_mode() == HUD_CURSOR_NORMAL)
        keys_set_cursor_mode(HUD_CURSOR_DISABLED);
    if (!keys_exit_shown)
        keys_pointer_taken(false);
}

static void keys_exit_off() {
    keys_exit_shown = false;
    if (keys_cursor_mode() == HUD_CURSOR_NORMAL)
        keys_set_cursor_mode(HUD_CURSOR_DISABLED);
    keys_pointer_taken(false);
}

void hud_keys_exit_choose(int choice) {
    if (!keys_exit_shown)
        return;
    switch (choice) {
    case HUD_EXIT_LEAVE:
        if (keys_hooks.leave_game)
            keys_hooks.leave_game();
        return;
    case HUD_EXIT_STAY: keys_exit_off(); return;
    case HUD_EXIT_SETTINGS:
    case HUD_EXIT_CONTROLS:
        if (keys_hooks.open_menu)
            keys_hooks.open_menu(choice);
        return;
    default: return;
    }
}

// The menus' letters on the exit question, by the key printed on the keyboard (the window
// library's codes of letters are their upper-case ASCII), whatever action they are bound to.
static const struct {
    int key;
    int choice;
} EXIT_MENU_KEYS[] = {{'S', HUD_EXIT_SETTINGS}, {'C', HUD_EXIT_CONTROLS}};

// Returns true for a listed letter even when no open_menu hook is installed, so the key is used up
// and never reaches its binding.
static bool keys_exit_menu_key(int key) {
    for (const auto& k : EXIT_MENU_KEYS)
        if (k.key == key) {
            hud_keys_exit_choose(k.choice);
            return true;
        }
    return false;
}

void hud_keys_init() {
    chat_close();
    keys_exit_off();
    keys_pointer_taken(true);
}

// ---------------------------------------------------------------------------
// Menus
// ---------------------------------------------------------------------------
static void keys_send_player_info(uint8_t team, uint8_t weapon) {
    const Player*    p = keys_local();
    PacketPlayerInfo info = {};
    info.player_id = local_player_id;
    info.team = team;
    info.weapon = weapon;
    info.tool = TOOL_GUN;
    info.score = 0;
    info.color = p->block_color;
    const size_t n = strnlen(settings.name, sizeof(settings.name));
    memcpy(info.name, settings.name, n < sizeof(info.name) - 1 ? n : sizeof(info.name) - 1);
    network_send_record(info, write_PacketPlayerInfo);
}

static void keys_choose_team(uint8_t team) {
    if (network_joined()) {
        if (network_connected())
            network_send_record(PacketTeamChange{local_player_id, team}, write_PacketTeamChange);
        hud_menu = HUD_MENU_NONE;
        return;
    }
    pending_team = team;
    if (team == TEAM_SPECTATOR) {
        if (network_connected())
            keys_send_player_info(TEAM_SPECTATOR, WEAPON_RIFLE);  // a spectator holds no weapon
        hud_menu = HUD_MENU_NONE;
    } else {
        hud_menu = HUD_MENU_WEAPON;
    }
}

static void keys_choose_weapon(uint8_t weapon) {
    if (network_joined()) {
        if (network_connected())
            network_send_record(PacketChangeWeapon{local_player_id, weapon}, write_PacketChangeWeapon);
    } else if (network_connected()) {
        keys_send_player_info(pending_team, weapon);
    }
    hud_menu = HUD_MENU_NONE;
}

// What the keys 1, 2 and 3 choose in the two menus.
static const uint8_t MENU_TEAMS[3] = {TEAM_1, TEAM_2, TEAM_SPECTATOR};
static const uint8_t MENU_WEAPONS[3] = {WEAPON_RIFLE, WEAPON_SMG, WEAPON_SHOTGUN};

// The keys of an open menu. Returns true when the key was one of them (acted or not).
static bool keys_menu(int id) {
    // The subtraction relies on the three digit ids being consecutive: KEY_DIGIT_2 gives index 1,
    // which is TEAM_2 or WEAPON_SMG. The caller guarantees an open menu, so "not the team menu"
    // means the weapon menu.
    if (id >= KEY_DIGIT_1 && id <= KEY_DIGIT_3) {
        const int choice = id - KEY_DIGIT_1;
        if (hud_menu == HUD_MENU_TEAM)
            keys_choose_team(MENU_TEAMS[choice]);
        else
            keys_choose_weapon(MENU_WEAPONS[choice]);
        return true;
    }
    // The key that opened a menu also closes it. The other menu's key is refused, so one menu
    // cannot be swapped for the other directly.
    const int own_key = hud_menu == HUD_MENU_TEAM ? KEY_CHANGE_TEAM : KEY_CHANGE_WEAPON;
    if (id != own_key && id != KEY_QUIT_GAME)
        return false;
    // Connected but not yet joined, the player must choose: escape still offers the way out.
    if (network_connected() && !network_joined()) {
        if (id == KEY_QUIT_GAME)
            hud_keys_exit_toggle();
        return true;
    }
    hud_menu = HUD_MENU_NONE;
    return true;
}

// ---------------------------------------------------------------------------
// Keyboard
// ---------------------------------------------------------------------------
static void keys_volume(int delta) {
    int vol = settings.volume;
    // Clamping before the step stops the value at the ends: up from 10 gives 9 + 1 = 10, down from
    // 0 gives 1 - 1 = 0.
    vol = delta > 0 ? (vol < 9 ? vol : 9) + 1 : (vol > 1 ? vol : 1) - 1;
    settings.volume = vol;
    // The setting and the notice change even with sound disabled; only the call into the sound
    // module is skipped.
    if (sound_enabled)
        sound_set_volume(vol);
    char line[32];
    snprintf(line, sizeof(line), "Volume: %i", vol);
    chat_notice(line, CHAT_COLOR_RED);
}

static void keys_debug_teleport() {
    // Logged before the move, so the line records the camera's place and angles at the key press,
    // not the destination.
    log_debug("%f,%f,%f,%f,%f", camera.position.x, camera.position.y, camera.position.z, camera.yaw, camera.pitch);
    keys_local()->position = {256.0f, 63.0f, 256.0f};
}

// The colour-sample key, the last row every unmatched key reaches.
static void keys_last_row(int id) {
    if (id == KEY_CUBE_COLOR_SAMPLE && keys_local()->tool == TOOL_BLOCK)
        command_gather(COMMAND_PICK_COLOR, 0);
}

void hud_keys_keyboard(int id, LibraryKeyAction action, int control, int key) {
    if (chat_mode != CHAT_CLOSED) {
        ChatOutgoing out;
        if (chat_keyboard(id, action, control, &out))
            handlers_send_chat(&out);
        return;
    }
    // A held key acts once, when it is let go; so the T that opens the chat is not typed.
    if (action == LibraryKeyAction::PRESS)
        keys_exit_answer = 0;
    if (action != LibraryKeyAction::RELEASE)
        return;
    if (keys_exit_shown && keys_exit_menu_key(key))
        return;
    const bool connected = network_connected() || keys_replay;
    const bool first_person = camera.mode == CAMERA_FIRST_PERSON;
    const bool holds_block = keys_local()->tool == TOOL_BLOCK;

    if (!connected) {
        switch (id) {
        case KEY_F1: camera_set_mode(CAMERA_OVERVIEW); return;
        case KEY_F2: camera_set_mode(CAMERA_FIRST_PERSON); return;
        case KEY_F3: camera_set_mode(CAMERA_SPECTATOR); return;
        case KEY_F4: camera_set_mode(CAMERA_THIRD_PERSON); return;
        case KEY_SNEAK: keys_debug_teleport(); return;
        case KEY_CROUCH: keys_local()->alive = !keys_local()->alive; return;
        default: break;
        }
    }
    switch (id) {
    case KEY_LAST_TOOL: command_gather(COMMAND_LAST_TOOL, 0); return;
    case KEY_VOLUME_UP: keys_volume(1); return;
    case KEY_VOLUME_DOWN: keys_volume(-1); return;
    case KEY_CHAT_COMMAND: chat_open(CHAT_ALL, "/"); return;
    case KEY_CHAT_GLOBAL: chat_open(CHAT_ALL, ""); return;
    case KEY_YES:
        if (keys_exit_shown) {
            keys_exit_answer = key;
            hud_keys_exit_choose(HUD_EXIT_LEAVE);
        }
        return;
    case KEY_CHAT_TEAM:
        if (!keys_exit_shown && (key == 0 || key != keys_exit_answer))
            chat_open(CHAT_TEAM, "");
        return;
    default: break;
    }
    if (id == KEY_NO && keys_exit_shown) {
        keys_exit_answer = key;
        hud_keys_exit_choose(HUD_EXIT_STAY);
        return;
    }
    if (id >= KEY_CUBE_COLOR_UP && id <= KEY_CUBE_COLOR_RIGHT && first_person && holds_block) {
        command_gather(COMMAND_PALETTE, PALETTE_UP + (id - KEY_CUBE_COLOR_UP));
        return;
    }
    if (id == KEY_RELOAD && first_person) {
        command_gather(COMMAND_RELOAD, 0);
        return;
    }
    if (id == KEY_SNEAK && connected && (camera.mode == CAMERA_SPECTATOR || camera.mode == CAMERA_THIRD_PERSON)) {
        command_gather(COMMAND_FOLLOW_EYE, 0);
        return;
    }
    if (hud_menu != HUD_MENU_NONE) {
        if (!keys_menu(id))
            keys_last_row(id);
        return;
    }
    switch (id) {
    case KEY_TOOL_SPADE:
    case KEY_TOOL_BLOCK:
    case KEY_TOOL_GUN:
    case KEY_TOOL_GRENADE:
        if (first_person)
            command_gather(COMMAND_TOOL, TOOL_SPADE + (id - KEY_TOOL_SPADE));
        return;
    case KEY_CHANGE_TEAM: hud_menu = HUD_MENU_TEAM; return;
    case KEY_CHANGE_WEAPON: hud_menu = HUD_MENU_WEAPON; return;
    case KEY_QUIT_GAME: hud_keys_exit_toggle(); return;
    default: keys_last_row(id); return;
    }
}

void hud_keys_scroll(double offset) {
    if (camera.mode == CAMERA_FIRST_PERSON && hud_menu == HUD_MENU_NONE && offset != 0.0)
        command_gather(COMMAND_SCROLL, offset > 0.0 ? 1 : -1);
}

void hud_keys_pointer(double x, double y) { command_gather_pointer(x, y, !keys_exit_shown); }
