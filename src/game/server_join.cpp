// server_join: see server_join.h.
#include "game/server_join.h"

#include "game/camera.h"
#include "game/demo_playback.h"
#include "base/config.h"
#include "base/file.h"
#include "game/game_state.h"
#include "base/log.h"
#include "world/map.h"
#include "net/network.h"
#include "net/serverlist.h"

#include <cstdio>
#include <cstdlib>

// Per run: installed by the program's wiring (or a test), never reset.
static ServerJoinHooks server_join_hooks{};

void server_join_set_hooks(const ServerJoinHooks* hooks) {
    server_join_hooks = hooks ? *hooks : ServerJoinHooks{};
}

void server_join_record(const char* server_name) {
    network_record_demos(settings.record_demos ? DEMO_FOLDER : nullptr, server_name);
}

// A recorded game played without a server.
static bool server_join_demo(const char* path) {
    const ServerJoinHooks& h = server_join_hooks;
    if (!demo_playback_open(path))
        return false;
    if (h.set_title) {
        char title[320];
        snprintf(title, sizeof(title), "Tolvane %s - %s", CLIENT_VERSION_TEXT, path);
        h.set_title(title);
    }
    if (h.enter_game)
        h.enter_game();
    return true;
}

bool server_join(const char* target, const char* name, bool typed_by_player) {
    const ServerJoinHooks& h = server_join_hooks;
    if (typed_by_player && demo_playback_is_demo(target))
        return server_join_demo(target);
    JoinPlan plan = serverlist_join_plan(target, name, typed_by_player);
    if (plan.kind == JOIN_MAP_FILE) {
        size_t length = 0;
        char* data = file_try_load(target, &length);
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
        server_join_record(name);
        if (!network_connect(target))
            return false;
        serverlist_record_join(target, name);
    }
    if (h.enter_game)
        h.enter_game();
    return true;
}
