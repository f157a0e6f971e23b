// handlers: the game-state packet handlers, in packet id order, then the glue.
#include "game/handlers.h"

#include "game/camera.h"
#include "game/chat.h"
#include "game/game_state.h"
#include "game/grenade.h"
#include "base/clock.h"
#include "base/log.h"
#include "world/map.h"
#include "game/particle.h"
#include "game/weapon.h"
#include "sound/sound.h"

#include <cstring>

// ===========================================================================
// [SECTION] State
// ===========================================================================
// Per map: reset by handlers_reset_map (session_reset(SESSION_MAP)).
CaptureProgress capture_progress = {};

// Per connection: reset by handlers_reset_connection (session_reset(SESSION_CONNECTION)),
// together with the death it counts down from (local_player).
uint8_t countdown_last_second = 0;

void handlers_reset_map() { capture_progress = {}; }

void handlers_reset_connection() { countdown_last_second = 0; }

// Per run: set by handlers_register and handlers_set_replay.
static struct {
    HandlerHooks hooks;
    bool         replay;  // a recorded game: the recording player moves as the server said
} run = {};

void handlers_set_replay(bool replay) { run.replay = replay; }

// Whether the server's word on this player's movement is taken over. Live, the local player's
// keys and place are its own; in a replay nobody's are.
static bool moved_by_server(uint8_t player_id) { return run.replay || player_id != local_player_id; }

// A remote player's reported position replaces the current one only when it moved more
// than 0.1 block (squared distance), so small corrections do not make it jitter.
static constexpr float STATE_MOVE_MIN_SQUARED = 0.010000001f;

static constexpr float NOTICE_SECONDS = 5.0f;

static Player* local_slot() { return &players[local_player_id]; }

// An effect at the listener; nothing without a sound device.
static void play_local(SoundId id) {
    if (sound_enabled)
        sound_create_local(&sounds[id]);
}

// The capture sounds of both game modes.
static void play_capture(uint8_t winning) { play_local(winning ? SOUND_HORN : SOUND_PICKUP); }

// A notice from game_state (a win) becomes the red centred message.
static void show_notice(const char* notice) {
    if (notice[0])
        centre_message_set(notice, CENTRE_RED, NOTICE_SECONDS);
}

static_assert(GAME_STATE_LINE_SIZE == CHAT_LINE_SIZE, "an event's line fits a chat line as it is");

// What a game-state event asked of the chat lists and the camera.
static void apply_game_state_effects(const GameStateEffects& fx) {
    if (fx.chat[0])
        chat_push(fx.chat, fx.chat_color);
    switch (fx.camera) {
    case GAME_STATE_CAMERA_FIRST_PERSON:
        camera_set_mode(CAMERA_FIRST_PERSON);
        camera_set_angles(fx.camera_yaw, fx.camera_pitch);
        break;
    case GAME_STATE_CAMERA_SPECTATOR:
        camera_set_mode(CAMERA_SPECTATOR);
        camera_set_position(fx.camera_at.x, fx.camera_at.y, fx.camera_at.z);
        camera_set_angles(fx.camera_yaw, fx.camera_pitch);
        break;
    case GAME_STATE_CAMERA_DEATH:
        camera_start_death(local_player_id, camera.position.x - fx.camera_at.x, camera.position.y - fx.camera_at.y,
                           camera.position.z - fx.camera_at.z);
        break;
    default: break;
    }
    if (fx.kill_feed[0])
        kill_feed_push(fx.kill_feed, fx.kill_feed_color);
}

// ===========================================================================
// [SECTION] Handlers (payload after the id)
// ===========================================================================
static void on_position(const uint8_t* payload, int length) {
    PacketPosition p;
    if (read_PacketPosition(payload, length, &p))
        local_slot()->position = p.position;
}

static void on_orientation(const uint8_t* payload, int length) {
    PacketOrientation p;
    if (read_PacketOrientation(payload, length, &p))
        local_slot()->facing = p.facing;
}

static void on_player_states(const uint8_t* payload, int length) {
    static PacketPlayerStates p;  // 7 KiB: kept off the handler's stack
    if (!read_PacketPlayerStates(payload, length, &p))
        return;
    for (int i = 0; i < p.count; i++) {
        const PlayerStateEntry* e = &p.entries[i];
        Player* player = &players[e->player_id];
        if (!player->connected || !player->alive || !moved_by_server(e->player_id))
            continue;
        const float dx = e->position.x - player->position.x;
        const float dy = e->position.y - player->position.y;
        const float dz = e->position.z - player->position.z;
        if (dx * dx + dy * dy + dz * dz > STATE_MOVE_MIN_SQUARED)
            player->position = e->position;
        player->facing = e->facing;
    }
}

static void on_input_keys(const uint8_t* payload, int length) {
    PacketInputKeys p;
    if (!read_PacketInputKeys(payload, length, &p))
        return;
    Player* player = &players[p.player_id];
    // The local player's keys are its own; only the jump the server saw is taken over.
    if (moved_by_server(p.player_id))
        player->input_keys = p.keys;
    player->jump_request = (p.keys & INPUT_JUMP) ? 1 : 0;
}

static void on_weapon_buttons(const uint8_t* payload, int length) {
    PacketWeaponButtons p;
    if (!read_PacketWeaponButtons(payload, length, &p) || !moved_by_server(p.player_id))
        return;
    Player* player = &players[p.player_id];
    const uint8_t bits = p.buttons & (BUTTON_PRIMARY | BUTTON_SECONDARY);
    player->buttons = (uint8_t)((player->buttons & ~(BUTTON_PRIMARY | BUTTON_SECONDARY)) | bits);
    if (bits & BUTTON_PRIMARY)
        player->primary_press_time = clock_now();
    if (bits & BUTTON_SECONDARY)
        player->secondary_press_time = clock_now();
}

static void on_health(const uint8_t* payload, int length) {
    PacketHealth p;
    if (!read_PacketHealth(payload, length, &p))
        return;
    local_player.health = p.health;
    if (p.type == DamageType::FROM_PLAYER) {
        local_player.damage_time = clock_now();
        play_local(SOUND_HITPLAYER);
    }
    // Map x and y are the game's x and z.
    local_player.damage_source[0] = p.source_x;
    local_player.damage_source[1] = p.source_y;
}

static void on_tool_change(const uint8_t* payload, int length) {
    PacketToolChange p;
    if (read_PacketToolChange(payload, length, &p) && p.tool <= TOOL_GRENADE)
        players[p.player_id].tool = p.tool;
}

static void on_block_color(const uint8_t* payload, int length) {
    PacketBlockColor p;
    if (!read_PacketBlockColor(payload, length, &p))
        return;
    players[p.player_id].block_color = p.color;
}

static void on_player_info(const uint8_t* payload, int length) {
    PacketPlayerInfo p;
    if (!read_PacketPlayerInfo(payload, length, &p))
        return;
    GameStateEffects fx;
    game_state_player_info(p.player_id, p.team, p.weapon, p.tool, p.score, p.color, p.name,
                           strnlen(p.name, sizeof(p.name)), &fx);
    apply_game_state_effects(fx);
}

static void on_object_move(const uint8_t* payload, int length) {
    PacketObjectMove p;
    if (read_PacketObjectMove(payload, length, &p))
        game_state_object_move(p.object_id, p.team, {p.position.x, p.position.y, p.position.z});
}

static void on_player_spawn(const uint8_t* payload, int length) {
    PacketPlayerSpawn p;
    if (!read_PacketPlayerSpawn(payload, length, &p))
        return;
    GameStateEffects fx;
    const int        local =
        game_state_player_spawn(p.player_id, p.weapon, p.team, p.position, p.name, strnlen(p.name, sizeof(p.name)), &fx);
    apply_game_state_effects(fx);
    if (!local)
        return;
    const bool was_joined = network_joined();
    network_set_joined(true);
    if (!was_joined && run.hooks.joined)
        run.hooks.joined();
}

// The player's block colour packed as the map layer takes it (red in the low byte).
static uint32_t build_color(uint8_t player_id) { return coords_color_pack(players[player_id].block_color); }

// The sound and debris a block change asks for, after the map has been changed.
static void play_block_effects(const BlockEffects* fx) {
    if (fx->build_sound && sound_enabled)
        sound_create(false, &sounds[SOUND_BUILD], -1, fx->build_sound_at[0], fx->build_sound_at[1],
                     fx->build_sound_at[2]);
    if (fx->debris)
        particle_burst(fx->debris_color, fx->debris_at, 2.5f, 0.25f);
}

// No action reaches farther than one cell from its position, so a position more than one
// cell outside the map changes nothing; dropping it keeps the map layer's height arithmetic
// (63 - z) away from the ends of the integer range a hostile server can send.
static bool block_action_near_map(const PacketBlockAction* p) {
    return p->x >= -1 && p->x <= MAP_SIZE_X && p->y >= -1 && p->y <= MAP_SIZE_Y && p->z >= -1 &&
           p->z <= MAP_SIZE_Z;
}

// A line builds at most BLOCK_LINE_MAX cells from its start, yet its direction comes from
// both ends: ends this far out are no line any client draws, and the line arithmetic
// (differences times 1024) would overflow on them.
static constexpr int32_t BLOCK_LINE_COORD_MAX = 1 << 20;

static bool block_line_sane(const PacketBlockLine* p) {
    for (int i = 0; i < 3; i++)
        if (p->start[i] < -BLOCK_LINE_COORD_MAX || p->start[i] > BLOCK_LINE_COORD_MAX ||
            p->end[i] < -BLOCK_LINE_COORD_MAX || p->end[i] > BLOCK_LINE_COORD_MAX)
            return false;
    return true;
}

static void on_block_action(const uint8_t* payload, int length) {
    PacketBlockAction p;
    if (!read_PacketBlockAction(payload, length, &p) || !block_action_near_map(&p))
        return;
    BlockEffects fx;
    switch (p.action) {
    case BlockAction::BUILD: fx = map_block_build(p.x, p.y, p.z, build_color(p.player_id)); break;
    case BlockAction::DESTROY: fx = map_block_destroy(p.x, p.y, p.z); break;
    case BlockAction::DIG: fx = map_block_dig(p.x, p.y, p.z); break;
    case BlockAction::GRENADE: fx = map_block_blast(p.x, p.y, p.z); break;
    default: return;  // an action this client does not know
    }
    play_block_effects(&fx);
}

static void on_block_line(const uint8_t* payload, int length) {
    PacketBlockLine p;
    if (!read_PacketBlockLine(payload, length, &p) || !block_line_sane(&p))
        return;
    const BlockEffects fx = map_block_line(p.start, p.end, build_color(p.player_id));
    play_block_effects(&fx);
}

static void on_kill(const uint8_t* payload, int length) {
    PacketKill p;
    if (!read_PacketKill(payload, length, &p))
        return;
    GameStateEffects fx;
    const int killed = game_state_player_kill(p.victim_id, p.killer_id, p.kill_type, p.respawn_seconds, clock_now(), &fx);
    apply_game_state_effects(fx);
    if (killed && p.victim_id == local_player_id) {
        countdown_last_second = 255;
        play_local(SOUND_DEATH);
    }
}

static void on_chat(const uint8_t* payload, int length) {
    PacketChat p;
    if (!read_PacketChat(payload, length, &p))
        return;
    const size_t text_length = strnlen(p.text, sizeof(p.text));
    switch (p.type) {
    case ChatType::SYSTEM:
        if (p.player_id == CHAT_SENDER_SERVER) {
            // Announces why the server is about to drop us; shown at the disconnect.
            network_set_custom_reason(p.text);
            return;
        }
        break;
    case ChatType::NOTICE_RED:
        centre_message_set(p.text, CENTRE_RED, NOTICE_SECONDS);
        return;
    case ChatType::NOTICE_WHITE:
        centre_message_set(p.text, CENTRE_WHITE, NOTICE_SECONDS);
        return;
    case ChatType::NOTICE_YELLOW:
        play_local(SOUND_BEEP1);
        centre_message_set(p.text, CENTRE_YELLOW, NOTICE_SECONDS);
        return;
    case ChatType::NOTICE_BEEP:
        play_local(SOUND_BEEP2);
        centre_message_set(p.text, CENTRE_RED, NOTICE_SECONDS);
        return;
    default:
        break;
    }
    char line[CHAT_LINE_SIZE];
    uint32_t color = 0;
    chat_build_received(p.player_id, p.type, p.text, text_length, line, &color);
    chat_push(line, color);
}

static void on_player_left(const uint8_t* payload, int length) {
    PacketPlayerLeft p;
    if (!read_PacketPlayerLeft(payload, length, &p))
        return;
    GameStateEffects fx;
    game_state_player_left(p.player_id, &fx);
    apply_game_state_effects(fx);
}

static void on_territory_capture(const uint8_t* payload, int length) {
    PacketTerritoryCapture p;
    if (!read_PacketTerritoryCapture(payload, length, &p))
        return;
    char notice[GAME_STATE_NOTICE_SIZE];
    GameStateEffects fx;
    const int captured = game_state_territory_capture(p.territory, p.winning, p.team, notice, &fx);
    apply_game_state_effects(fx);
    if (captured) {
        play_capture(p.winning);
        show_notice(notice);
    }
}

static void on_capture_progress(const uint8_t* payload, int length) {
    PacketCaptureProgress p;
    if (!read_PacketCaptureProgress(payload, length, &p))
        return;
    // The count is as received and may exceed the table the HUD indexes with this.
    if (game_state.mode != GAMEMODE_TC || p.territory >= game_state.tc.territory_count ||
        p.territory >= TERRITORIES_MAX)
        return;
    capture_progress = {p.territory, p.team, (float)p.rate, p.progress, clock_now()};
}

static void on_intel_capture(const uint8_t* payload, int length) {
    PacketIntelCapture p;
    if (!read_PacketIntelCapture(payload, length, &p))
        return;
    char notice[GAME_STATE_NOTICE_SIZE];
    GameStateEffects fx;
    const int captured = game_state_intel_capture(p.player_id, p.winning, notice, &fx);
    apply_game_state_effects(fx);
    if (captured) {
        play_capture(p.winning);
        show_notice(notice);
    }
}

static void on_intel_pickup(const uint8_t* payload, int length) {
    PacketIntelPickup p;
    if (!read_PacketIntelPickup(payload, length, &p))
        return;
    GameStateEffects fx;
    const int picked = game_state_intel_pickup(p.player_id, &fx);
    apply_game_state_effects(fx);
    if (picked)
        play_local(SOUND_PICKUP);
}

static void on_intel_drop(const uint8_t* payload, int length) {
    PacketIntelDrop p;
    if (!read_PacketIntelDrop(payload, length, &p))
        return;
    GameStateEffects fx;
    game_state_intel_drop(p.player_id, {p.position.x, p.position.y, p.position.z}, &fx);
    apply_game_state_effects(fx);
}

static void on_restock(const uint8_t* payload, int length) {
    PacketRestock p;
    if (!read_PacketRestock(payload, length, &p))
        return;
    game_state_local_restock();
    play_local(SOUND_SWITCH);
}

static void on_fog_color(const uint8_t* payload, int length) {
    PacketFogColor p;
    if (read_PacketFogColor(payload, length, &p))
        game_state_fog_set(p.color);
}

static void on_reload(const uint8_t* payload, int length) {
    PacketReload p;
    if (!read_PacketReload(payload, length, &p))
        return;
    if (p.player_id == local_player_id) {
        local_player.ammo = p.ammo;
        local_player.ammo_reserve = p.ammo_reserve;
        return;
    }
    // Another player's counts are not sent reliably: refill from the tables (0 for a
    // weapon value outside them).
    Player* player = &players[p.player_id];
    if (const WeaponInfo* w = weapon_info(player->weapon))
        sound_play_at(w->reload_sound, player->position.x, player->position.y, player->position.z);
    player->ammo = weapon_clip_size(player->weapon);
    player->ammo_reserve = weapon_reserve_size(player->weapon);
}

static void on_change_weapon(const uint8_t* payload, int length) {
    PacketChangeWeapon p;
    if (!read_PacketChangeWeapon(payload, length, &p))
        return;
    if (p.player_id == local_player_id) {
        log_warn("Unexpected ChangeWeaponPacket");
        return;
    }
    players[p.player_id].weapon = p.weapon;
}

static void on_player_properties(const uint8_t* payload, int length) {
    PacketPlayerProperties p;
    if (!read_PacketPlayerProperties(payload, length, &p))
        return;
    Player* player = &players[p.player_id];
    player->ammo = p.ammo;
    player->ammo_reserve = p.ammo_reserve;
    player->score = (int32_t)p.score;
    if (p.player_id == local_player_id) {
        local_player.health = p.health;
        local_player.blocks = p.blocks;
        local_player.grenades = p.grenades;
        local_player.ammo = p.ammo;
        local_player.ammo_reserve = p.ammo_reserve;
    }
}

// ===========================================================================
// [SECTION] Registration
// ===========================================================================
struct HandlerEntry {
    uint8_t       id;
    PacketHandler handler;
};

static const HandlerEntry HANDLERS[] = {
    {PACKET_POSITION, on_position},
    {PACKET_ORIENTATION, on_orientation},
    {PACKET_PLAYER_STATES, on_player_states},
    {PACKET_INPUT_KEYS, on_input_keys},
    {PACKET_WEAPON_BUTTONS, on_weapon_buttons},
    {PACKET_HEALTH, on_health},
    {PACKET_GRENADE, grenade_on_packet},
    {PACKET_TOOL_CHANGE, on_tool_change},
    {PACKET_BLOCK_COLOR, on_block_color},
    {PACKET_PLAYER_INFO, on_player_info},
    {PACKET_OBJECT_MOVE, on_object_move},
    {PACKET_PLAYER_SPAWN, on_player_spawn},
    {PACKET_BLOCK_ACTION, on_block_action},
    {PACKET_BLOCK_LINE, on_block_line},
    {PACKET_KILL, on_kill},
    {PACKET_CHAT, on_chat},
    {PACKET_PLAYER_LEFT, on_player_left},
    {PACKET_TERRITORY_CAPTURE, on_territory_capture},
    {PACKET_CAPTURE_PROGRESS, on_capture_progress},
    {PACKET_INTEL_CAPTURE, on_intel_capture},
    {PACKET_INTEL_PICKUP, on_intel_pickup},
    {PACKET_INTEL_DROP, on_intel_drop},
    {PACKET_RESTOCK, on_restock},
    {PACKET_FOG_COLOR, on_fog_color},
    {PACKET_RELOAD, on_reload},
    {PACKET_CHANGE_WEAPON, on_change_weapon},
    {PACKET_PLAYER_PROPERTIES, on_player_properties},
};

void handlers_register(const HandlerHooks* hooks) {
    run.hooks = hooks ? *hooks : HandlerHooks{};
    for (const HandlerEntry& e : HANDLERS)
        network_set_handler(e.id, e.handler);
}

// ===========================================================================
// [SECTION] Map transfer steps
// ===========================================================================
void handlers_state_data(const PacketStateData* p) {
    game_state_team_set(TEAM_1, p->team_1_name, strnlen(p->team_1_name, sizeof(p->team_1_name)), p->team_1_color);
    game_state_team_set(TEAM_2, p->team_2_name, strnlen(p->team_2_name, sizeof(p->team_2_name)), p->team_2_color);
    if (p->mode == GAMEMODE_CTF)
        game_state_set_mode(p->mode, (const uint8_t*)&p->ctf, sizeof(p->ctf));
    else if (p->mode == GAMEMODE_TC)
        game_state_set_mode(p->mode, (const uint8_t*)&p->tc, sizeof(p->tc));
    else
        game_state_set_mode(p->mode, nullptr, 0);  // logs the unknown mode
    play_local(SOUND_INTRO);
    game_state_fog_set(p->fog_color);
    game_state_local_assign(p->local_player_id);
    camera_set_mode(CAMERA_OVERVIEW);
    // The camera now looks down on the map and the team menu is open: the local player
    // plays again only when the server creates it, whether this is the first state data
    // or one sent again in the middle of a game.
    network_set_joined(false);
    if (run.hooks.team_menu_open)
        run.hooks.team_menu_open();
    centre_message.duration = 0.0f;
}

// ===========================================================================
// [SECTION] Glue
// ===========================================================================
bool handlers_local_player(LocalPlayerUpload* out) {
    const Player* p = local_slot();
    if (!p->connected)
        return false;
    out->player_id = local_player_id;
    out->team = p->team;
    out->alive = p->alive;
    out->input_keys = p->input_keys;
    out->buttons = p->buttons;
    out->tool = p->tool;
    out->position = p->position;
    out->facing = p->facing;
    out->block_color = p->block_color;
    return true;
}

void handlers_send_chat(const ChatOutgoing* line) {
    if (!network_connected() || line->length <= 0)
        return;
    PacketChat p = {};
    p.player_id = local_player_id;
    p.type = line->type;
    size_t n = (size_t)line->length;
    if (n > sizeof(p.text) - 1)
        n = sizeof(p.text) - 1;
    memcpy(p.text, line->text, n);
    network_send_record(p, write_PacketChat);
}
