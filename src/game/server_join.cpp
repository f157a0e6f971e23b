// server_join: see server_join.h.
#include "game/server_join.h"

#include "game/camera.h"
#include "game/demo_playback.h"
#include "base/settings.h"
#include "base/file.h"
#include "game/game_state.h"
#include "base/log.h"
#include "base/paths.h"
#include "world/map.h"
#include "net/network.h"
#include "net/serverlist.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// Per run: installed by the program's wiring (or a test), never reset.
static ServerJoinHooks server_join_hooks{};

// The hooks are copied, so the caller's struct need not outlive the call. Null restores empty
// slots, and every use tests its slot first.
void server_join_set_hooks(const ServerJoinHooks* hooks) {
    server_join_hooks = hooks ? *hooks : ServerJoinHooks{};
}

void server_join_record(const char* server_name) {
    network_record_demos(settings.record_demos ? paths_user(DEMO_FOLDER).c_str() : nullptr, server_name);
}

// The connect in progress, recorded as a recent server once it succeeds (per connect).
static struct {
    // target, name and has_name mean something only while this is set.
    bool        pending = false;
    // Own copies, because the connect ends in a later server_join_poll, when the caller's strings
    // may be gone.
    std::string target, name;
    // Keeps a null name apart from an empty one, which the string alone could not.
    bool        has_name = false;
} server_join_current;

bool server_join_connect(const char* target, const char* name) {
    server_join_record(name);
    // Cleared before the attempt, so a connect that cannot begin does not leave the previous
    // target waiting to be recorded.
    server_join_current.pending = false;
    if (!network_connect_begin(target))
        return false;
    server_join_current.pending = true;
    server_join_current.target = target;
    server_join_current.has_name = name != nullptr;
    server_join_current.name = name ? name : "";
    return true;
}

ConnectOutcome server_join_poll() {
    const ConnectOutcome outcome = network_connect_poll();
    if (outcome == CONNECT_SUCCEEDED && server_join_current.pending)
        serverlist_record_join(server_join_current.target.c_str(),
                               server_join_current.has_name ? server_join_current.name.c_str() : nullptr);
    // Any end, success or failure, clears the record, so a later poll that reports success again
    // does not record the server twice.
    if (outcome != CONNECT_PENDING)
        server_join_current.pending = false;
    return outcome;
}

// A recorded game played without a server.
static bool server_join_demo(const char* path) {
    const ServerJoinHooks& h = server_join_hooks;
    if (!demo_playback_open(path))
        return false;
    if (h.set_title) {
        char title[320];
        // A long path is cut to fit the 320 bytes, terminator included.
        snprintf(title, sizeof(title), "Tolvane %s - %s", CLIENT_VERSION_TEXT, path);
        h.set_title(title);
    }
    if (h.enter_game)
        h.enter_game();
    return true;
}

bool server_join(const char* target, const char* name, bool typed_by_player) {
    const ServerJoinHooks& h = server_join_hooks;
    // Demos are recognised before the join plan is made, and only for typed targets; a listed
    // server whose address looked like one would still be connected to.
    if (typed_by_player && demo_playback_is_demo(target))
        return server_join_demo(target);
    JoinPlan plan = serverlist_join_plan(target, name, typed_by_player);
    if (plan.kind == JOIN_MAP_FILE) {
        size_t length = 0;
        char* data = file_try_load(target, &length);
        // A file that cannot be read returns here, before the map, the player or the camera has
        // changed.
        if (!data)
            return false;
        bool loaded = map_load((const uint8_t*)data, length);
        free(data);
        if (h.map_replaced)
            h.map_replaced();  // the map changed even when the data was malformed
        if (!loaded) {
            log_warn("'%s' is not a map file", target);
            return false;
        }
        players[local_player_id].position = Vec3f{256.0f, 63.0f, 256.0f};
        camera_set_mode(CAMERA_FIRST_PERSON);
        if (h.set_title)
            h.set_title(plan.title);
    } else {
        if (h.set_title)
            h.set_title(plan.title);
        if (!server_join_connect(target, name))
            return false;  // the loop steps the connect; the game screen shows it meanwhile
    }
    // Reached by both the map and the connect, and last, so the game screen opens with the title
    // set and, for a map file, the player and camera already placed.
    if (h.enter_game)
        h.enter_game();
    return true;
}
