// game_wiring: see game_wiring.h.
#include "game/game_wiring.h"

#include "game/handlers.h"
#include "game/hud_keys.h"
#include "game/session.h"
#include "net/map_transfer.h"
#include "net/network.h"

// Every connect attempt starts from what the previous connection left cleared.
static void game_wiring_connection_reset() { session_reset(SESSION_CONNECTION); }

bool game_wiring_install(const GameWiringHooks* above) {
    const GameWiringHooks none = {};
    // Stands in for a null argument, so the reads of a below need no null test; every hook taken
    // from it is then null.
    const GameWiringHooks& a = above ? *above : none;
    // Filled by position, so the order must match the fields of NetworkHooks. The record is a
    // local that ends with this call, so network_init has to copy it.
    const NetworkHooks network = {a.server_disconnected, a.step_end, handlers_local_player,
                                  game_wiring_connection_reset};
    const bool host = network_init(&network);
    const HandlerHooks handlers = {hud_keys_team_menu_open, hud_keys_joined};
    handlers_register(&handlers);
    const MapTransferHooks transfer = {nullptr, a.map_replaced, session_map_started, handlers_state_data};
    map_transfer_init(&transfer);
    return host;
}
