// server_join: see server_join.h.
#include "game/server_join.h"

#include "game/camera.h"
#include "base/file.h"
#include "game/game_state.h"
#include "base/log.h"
#include "world/map.h"
#include "net/network.h"
#include "net/serverlist.h"

#include <cstdlib>

// Per run: installed by the program's wiring (or a test), never reset.
static ServerJoinHooks server_join_hooks{};

void server_join_set_hooks(const ServerJoinHooks* hooks) {
    server_join_hooks = hooks ? *hooks : ServerJoinHooks{};
}

bool server_join(const char* target, const char* name, bool typed_by_player) {
    const ServerJoinHooks& h = server_join_hooks;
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
        if (!network_connect(target))
            return false;
        serverlist_record_join(target, name);
    }
    if (h.enter_game)
        h.enter_game();
    return true;
}
