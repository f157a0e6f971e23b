// demo_playback: see demo_playback.h.
#include "game/demo_playback.h"

#include "base/clock.h"
#include "base/log.h"
#include "game/camera.h"
#include "game/chat.h"
#include "game/game_state.h"
#include "game/handlers.h"
#include "game/hud_keys.h"
#include "game/session.h"
#include "net/map_transfer.h"
#include "net/network.h"
#include "net/wire.h"
#include "sound/sound.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>

// Library key codes of the playback keys.
constexpr int DEMO_KEY_P = 80;
constexpr int DEMO_KEY_LEFT_BRACKET = 91;
constexpr int DEMO_KEY_RIGHT_BRACKET = 93;
constexpr int DEMO_KEY_RIGHT = 262;
constexpr int DEMO_KEY_LEFT = 263;
constexpr int DEMO_KEY_DOWN = 264;
constexpr int DEMO_KEY_UP = 265;
constexpr int DEMO_KEY_HOME = 268;

constexpr double DEMO_SEEK_STEP = 10.0;
constexpr double DEMO_SEEK_STEP_LONG = 60.0;

// ---------------------------------------------------------------------------
// State (per playback: set by demo_playback_open, cleared by demo_playback_close)
// ---------------------------------------------------------------------------
static struct {
    bool       active = false;
    bool       reported_end = false;  // the end has been logged
    DemoPlayer player;
    char       path[256] = {};
} play;

// ---------------------------------------------------------------------------
// Dispatch
// ---------------------------------------------------------------------------
// The handlers would give the camera to the recording player (its spawn, its death, the
// overview of a state data) and open the team menu; the viewer keeps the spectator camera.
static void keep_spectator_view() {
    if (camera.mode != CAMERA_SPECTATOR && camera.mode != CAMERA_THIRD_PERSON)
        camera_set_mode(CAMERA_SPECTATOR);
    hud_menu = HUD_MENU_NONE;
    network_set_joined(false);
}

// The map of the last map start did not come (a demo recorded before maps taken from the
// cache were written into it, played where that cache file is not): the viewer sees an
// empty map, and is told why on screen, not only in the log.
static void report_missing_map() {
    const MapTransfer* t = map_transfer_state();
    if (!t->missing)
        return;
    char line[200];
    if (t->has_crc) {
        char cache[32];
        map_transfer_cache_path(t->crc, cache);
        snprintf(line, sizeof(line), "This demo holds no map: it was recorded with %s, which is not here", cache);
    } else {
        snprintf(line, sizeof(line), "This demo holds no whole map");
    }
    log_warn("%s", line);
    chat_push(line, CHAT_COLOR_RED);
    // Long enough to outlast the meshing of the empty map, which hides the notice meanwhile.
    centre_message_set_titled("The demo cannot show its map", "NO MAP IN THIS DEMO", CENTRE_RED, 30.0f);
}

static void dispatch(const uint8_t* packet, int length) {
    network_dispatch(packet, length);
    keep_spectator_view();
    if (length > 0 && packet[0] == PACKET_STATE_DATA)
        report_missing_map();
}

// Back to the state before the first packet. The chat too: its lines would come again.
static void restart() {
    session_reset(SESSION_CONNECTION);
    chat_reset();
}

static void report_end() {
    if (!play.player.finished || play.reported_end)
        return;
    play.reported_end = true;
    const DemoReader& r = play.player.reader;
    char line[160];
    if (r.stop == DEMO_CUT)
        snprintf(line, sizeof(line), "The demo is damaged after %.1f s (byte %zu): it stops there",
                 r.duration_ms / 1000.0, r.stop_offset);
    else
        snprintf(line, sizeof(line), "End of the demo (%.1f s)", r.duration_ms / 1000.0);
    log_info("%s", line);
    chat_push(line, CHAT_COLOR_RED);
}

// The lines of one pause report: a bounded list (the players, the kill feed lines on
// screen) that the viewer asks for with a key, so none of it falls to the log's flood limit.
#define log_pause(...) log_print(LOG_INFO | LOG_EVERY_LINE, __FILE_NAME__, __LINE__, __VA_ARGS__)

// What the viewer sees at the moment of a pause, in the log: the time, every player with
// the place the replay put it (map coordinates, feet) and the kill feed lines on screen.
// The kill feed is logged nowhere else, and a bug report about a replay needs the moment.
static void report_pause() {
    log_pause("Demo paused at %.2f s", play.player.time);
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player& p = players[i];
        if (!p.connected)
            continue;
        const Vec3f at = coords_position_to_map(p.position.x, p.position.y, p.position.z);
        const char* team = game_state_team_name(p.team);  // "" before the state data names the teams
        log_pause("  player %i %s%s%s%s%s at %.2f %.2f %.2f", i, p.name, team[0] ? " (" : "", team,
                  team[0] ? ")" : "", p.alive ? "" : ", dead", at.x, at.y, at.z);
    }
    const float now = clock_now();
    for (int i = CHAT_LINES_SHOWN - 1; i >= 0; i--)
        if (chat_line_visible(&kill_feed[i], now, 0))
            log_pause("  kill feed: %s", kill_feed[i].text);
}

// ---------------------------------------------------------------------------
// Opening and closing
// ---------------------------------------------------------------------------
std::vector<DemoFileEntry> demo_playback_list(const char* folder) {
    std::vector<DemoFileEntry> out;
    DIR* dir = opendir(folder);
    if (!dir)
        return out;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".demo") != 0)
            continue;
        const std::string path = std::string(folder) + "/" + name;
        struct stat st = {};
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        out.push_back({path, name.substr(0, name.size() - 5), (int64_t)st.st_mtime, (uint64_t)st.st_size});
    }
    closedir(dir);
    std::sort(out.begin(), out.end(), [](const DemoFileEntry& a, const DemoFileEntry& b) {
        return a.modified != b.modified ? a.modified > b.modified : a.name > b.name;
    });
    return out;
}

bool demo_playback_is_demo(const char* path) {
    const size_t n = path ? strlen(path) : 0;
    struct stat st = {};
    return n > 5 && strcmp(path + n - 5, ".demo") == 0 && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool demo_playback_open(const char* path) {
    demo_playback_close();
    DemoReader reader;
    char       error[128] = {};
    if (!demo_open(&reader, path, error, sizeof(error))) {
        log_warn("Could not play the demo '%s': %s", path, error);
        char notice[256];
        snprintf(notice, sizeof(notice), "Not a demo: %s", error);
        centre_message_set_titled("Could not play the demo", notice, CENTRE_RED, 10.0f);
        return false;
    }
    // A live connection would take the handlers' sends and mix its packets in.
    network_disconnect();
    restart();
    handlers_set_replay(true);
    hud_keys_set_replay(true);
    map_transfer_set_replay(true);
    camera_follow_any = true;
    demo_player_start(&play.player, &reader);
    play.active = true;
    play.reported_end = false;
    snprintf(play.path, sizeof(play.path), "%s", path);
    log_info("Playing the demo '%s' of %s (%s), %.1f s, %u packets", path, play.player.reader.header.server_name,
             play.player.reader.header.address, demo_player_length(&play.player), play.player.reader.records);
    camera_set_mode(CAMERA_SPECTATOR);
    return true;
}

void demo_playback_close() {
    if (!play.active)
        return;
    demo_player_close(&play.player);
    play.active = false;
    handlers_set_replay(false);
    hud_keys_set_replay(false);
    map_transfer_set_replay(false);
    camera_follow_any = false;
    session_reset(SESSION_CONNECTION);
    log_info("Demo playback ended");
}

bool demo_playback_active() { return play.active; }

// ---------------------------------------------------------------------------
// Controls
// ---------------------------------------------------------------------------
void demo_playback_step(double dt) {
    if (!play.active)
        return;
    demo_player_step(&play.player, dt, dispatch);
    report_end();
}

void demo_playback_toggle_pause() {
    if (!play.active)
        return;
    play.player.paused = !play.player.paused;
    if (play.player.paused)
        report_pause();
}

void demo_playback_speed_step(int up) {
    if (play.active)
        demo_player_set_speed(&play.player, up > 0 ? play.player.speed * 2.0f : play.player.speed * 0.5f);
}

void demo_playback_seek(double seconds) {
    if (!play.active)
        return;
    // What runs at once is not heard: a minute of shots and blocks in one frame.
    const bool sound = sound_enabled;
    sound_enabled = false;
    demo_player_seek(&play.player, seconds, dispatch, restart);
    sound_enabled = sound;
    if (!play.player.finished)
        play.reported_end = false;
    report_end();
}

bool demo_playback_key(int key) {
    if (!play.active)
        return false;
    const double t = play.player.time;
    switch (key) {
    case DEMO_KEY_P: demo_playback_toggle_pause(); return true;
    case DEMO_KEY_LEFT_BRACKET: demo_playback_speed_step(-1); return true;
    case DEMO_KEY_RIGHT_BRACKET: demo_playback_speed_step(1); return true;
    case DEMO_KEY_LEFT: demo_playback_seek(t - DEMO_SEEK_STEP); return true;
    case DEMO_KEY_RIGHT: demo_playback_seek(t + DEMO_SEEK_STEP); return true;
    case DEMO_KEY_DOWN: demo_playback_seek(t - DEMO_SEEK_STEP_LONG); return true;
    case DEMO_KEY_UP: demo_playback_seek(t + DEMO_SEEK_STEP_LONG); return true;
    case DEMO_KEY_HOME: demo_playback_seek(0.0); return true;
    default: return false;
    }
}

DemoPlaybackStatus demo_playback_status() {
    DemoPlaybackStatus s = {};
    s.active = play.active;
    if (!play.active)
        return s;
    s.time = play.player.time;
    s.length = demo_player_length(&play.player);
    s.speed = play.player.speed;
    s.paused = play.player.paused;
    s.finished = play.player.finished;
    s.stop = play.player.reader.stop;
    snprintf(s.server_name, sizeof(s.server_name), "%s", play.player.reader.header.server_name);
    snprintf(s.path, sizeof(s.path), "%s", play.path);
    return s;
}
