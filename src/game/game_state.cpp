// game_state: the player slots, teams, game modes, local counters and fog, and the updates
// the server's events make to them.
#include "game/game_state.h"

#include "base/setting_table.h"  // team_colours and the named colours
#include "base/settings.h"
#include "game/weapon.h"  // clip and reserve sizes
#include "base/log.h"
#include "sound/sound.h"  // the player lookup's pose

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------
// Per map: every slot is freed at each map start (players_reset_all), and zero-filled as at
// process start by game_state_reset_connection; a freed slot's other fields survive until
// the slot is filled again.
Player  players[PLAYERS_MAX];

// Per connection: reset by game_state_reset_connection (session_reset, at every connect
// attempt and disconnect). Within a connection the state data replaces the teams and mode,
// the fog packets the fog, and the local player's spawns refill its counters.
uint8_t local_player_id = 0;
GameState game_state;

static constexpr LocalPlayerState LOCAL_PLAYER_START = {
    LOCAL_HEALTH_FULL, LOCAL_BLOCKS_FULL, LOCAL_GRENADES_FULL,
    10,  // clip of the rifle, weapon 0 of a zero-filled slot
    50,  // its reserve
    0, 0, 0.0f, 0.0f, 0.0f, 0, 0.0f, {0.0f, 0.0f},
    -1000.0f,  // no hit yet: long before the clock's start
    0, "",
};
LocalPlayerState local_player = LOCAL_PLAYER_START;

static constexpr float FOG_COLOR_START[4] = {0.5f, 0.9098f, 1.0f, 1.0f};
float fog_color[4] = {FOG_COLOR_START[0], FOG_COLOR_START[1], FOG_COLOR_START[2], FOG_COLOR_START[3]};

void game_state_reset_connection() {
    memset(players, 0, sizeof(players));
    local_player_id = 0;
    memset(&game_state, 0, sizeof(game_state));  // both mode blocks of the union
    local_player = LOCAL_PLAYER_START;
    memcpy(fog_color, FOG_COLOR_START, sizeof(fog_color));
}

// ---------------------------------------------------------------------------
// Teams
// ---------------------------------------------------------------------------
static Team* team_find(uint8_t team) {
    if (team == TEAM_1)
        return &game_state.team_1;
    if (team == TEAM_2)
        return &game_state.team_2;
    return nullptr;
}

const Team* game_state_team(uint8_t team) {
    return team_find(team);
}

const char* game_state_team_name(uint8_t team) {
    if (team == TEAM_SPECTATOR)
        return "Spectator";
    const Team* t = game_state_team(team);
    return t ? t->name : "";
}

uint32_t game_state_team_color(uint8_t team) {
    const Team* t = game_state_team(team);
    return t ? coords_color_pack(t->color) : 0;
}

// Blue and orange of the Okabe-Ito palette: apart for every kind of colour vision.
static const uint32_t TEAM_COLOUR_BLIND[2] = {0xB27200, 0x009FE6};

uint32_t game_state_team_display_color(uint8_t team) {
    if (!game_state_team(team))
        return 0;
    const int i = team == TEAM_1 ? 0 : 1;
    switch (settings.team_colours) {
    case TEAM_COLOURS_COLOUR_BLIND: return TEAM_COLOUR_BLIND[i];
    case TEAM_COLOURS_CUSTOM: return config_named_colour(i == 0 ? settings.team_1_colour : settings.team_2_colour)->packed;
    default: return game_state_team_color(team);
    }
}

// Copies at most limit bytes of text (stopping at a zero byte) and terminates it.
static void copy_bounded(char* out, const char* text, size_t text_length, size_t limit) {
    size_t n = 0;
    if (text)
        while (n < text_length && n < limit && text[n] != '\0') {
            out[n] = text[n];
            n++;
        }
    out[n] = '\0';
}

void game_state_team_set(uint8_t team, const char* name, size_t name_length, Rgb8 color) {
    Team* t = team_find(team);
    if (!t)
        return;
    memset(t->name, 0, sizeof(t->name));
    copy_bounded(t->name, name, name_length, TEAM_NAME_SIZE - 1);
    t->color = color;
}

void game_state_copy_name(char* out, const char* name, size_t name_length) {
    memset(out, 0, PLAYER_NAME_SIZE);
    copy_bounded(out, name, name_length, PLAYER_NAME_SIZE - 1);
}

// ---------------------------------------------------------------------------
// Players
// ---------------------------------------------------------------------------
static constexpr Rgb8 SPAWN_BLOCK_COLOR = {PLAYER_SPAWN_BLOCK_COLOR, PLAYER_SPAWN_BLOCK_COLOR, PLAYER_SPAWN_BLOCK_COLOR};

// The movement state a slot starts from whenever the server (re)creates it.
static void player_clear_motion(Player* p) {
    p->velocity = {0.0f, 0.0f, 0.0f};
    p->jump_request = 0;
    p->airborne = 0;
    p->in_water = 0;
    p->input_keys = 0;
    p->buttons = 0;
}

void game_state_sound_pose(int slot, SoundPlayerPose* pose) {
    if (slot < 0 || slot >= PLAYERS_MAX || !players[slot].connected) {
        pose->connected = false;
        return;
    }
    const Player* p = &players[slot];
    pose->connected = true;
    pose->position[0] = p->position.x;
    pose->position[1] = p->position.y;
    pose->position[2] = p->position.z;
    pose->velocity[0] = p->velocity.x;
    pose->velocity[1] = p->velocity.y;
    pose->velocity[2] = p->velocity.z;
}

void game_state_reset_map() {
    for (Player& p : players) {
        p.connected = 0;
        p.alive = 0;
        p.tool = TOOL_GUN;
        p.score = 0;
        player_clear_motion(&p);
        p.block_color = SPAWN_BLOCK_COLOR;
    }
}

// A system line for the chat list.
static void effects_chat(GameStateEffects* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
static void effects_chat(GameStateEffects* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(out->chat, sizeof(out->chat), format, args);
    va_end(args);
    out->chat_color = GAME_STATE_SYSTEM_COLOR;
}

// The join line of a slot that was free. name is already bounded.
static void player_announce_join(const Player* p, const char* name, uint8_t team, GameStateEffects* out) {
    if (p->connected)
        return;
    effects_chat(out, "%s joined the %s team", name, game_state_team_name(team));
}

static void player_fill_ammo(Player* p) {
    p->ammo = weapon_clip_size(p->weapon);
    p->ammo_reserve = weapon_reserve_size(p->weapon);
}

// What a slot gets whenever the server puts a player into it (a spawn or a player already
// in the game): the join line if it was free, a still body, its name, team, weapon and a
// full gun. The announcement comes first, while the slot still says whether it was in use.
static void player_take_slot(Player* p, uint8_t team, uint8_t weapon, const char* name,
                             size_t name_length, GameStateEffects* out) {
    char bounded[PLAYER_NAME_SIZE];
    game_state_copy_name(bounded, name, name_length);
    player_announce_join(p, bounded, team, out);

    player_clear_motion(p);
    p->connected = 1;
    p->alive = 1;
    p->team = team;
    p->weapon = weapon;
    memcpy(p->name, bounded, sizeof(p->name));
    player_fill_ammo(p);
}

int game_state_player_spawn(uint8_t id, uint8_t weapon, uint8_t team, Vec3f position, const char* name,
                            size_t name_length, GameStateEffects* out) {
    *out = GameStateEffects{};
    Player* p = &players[id];
    player_take_slot(p, team, weapon, name, name_length, out);
    p->tool = TOOL_GUN;
    p->block_color = SPAWN_BLOCK_COLOR;
    p->position = position;
    const float facing_x = team == TEAM_1 ? 1.0f : -1.0f;
    p->facing = {facing_x, 0.0f, 0.0f};
    p->facing_smooth = p->facing;

    if (id != local_player_id)
        return 0;
    out->camera = team == TEAM_SPECTATOR ? GAME_STATE_CAMERA_SPECTATOR : GAME_STATE_CAMERA_FIRST_PERSON;
    out->camera_at = p->position;
    out->camera_yaw = team == TEAM_1 ? SPAWN_YAW_TEAM_1 : SPAWN_YAW_OTHER;
    out->camera_pitch = SPAWN_PITCH;
    game_state_local_refill();
    local_player.previous_tool = TOOL_GUN;
    return 1;
}

void game_state_player_info(uint8_t id, uint8_t team, uint8_t weapon, uint8_t tool, uint32_t kills, Rgb8 color,
                            const char* name, size_t name_length, GameStateEffects* out) {
    *out = GameStateEffects{};
    Player* p = &players[id];
    player_take_slot(p, team, weapon, name, name_length, out);
    p->tool = tool;
    p->score = (int32_t)kills;
    p->block_color = color;
}

void game_state_player_left(uint8_t id, GameStateEffects* out) {
    *out = GameStateEffects{};
    Player* p = &players[id];
    p->alive = 0;
    p->connected = 0;
    p->score = 0;
    effects_chat(out, "%s disconnected", p->name);
}

// The kill-feed text of a kill type (already checked to be at most KILL_TYPE_LAST).
static void kill_feed_text(char* out, size_t size, const Player* killer, const Player* victim,
                           KillType type) {
    const char* k = killer->name;
    const char* v = victim->name;
    out[0] = 0;
    switch (type) {
    case KillType::WEAPON:
        snprintf(out, size, "%s killed %s (%s)", k, v, weapon_name(killer->weapon));
        break;
    case KillType::HEADSHOT: snprintf(out, size, "%s killed %s (Headshot)", k, v); break;
    case KillType::SPADE: snprintf(out, size, "%s killed %s (Spade)", k, v); break;
    case KillType::GRENADE: snprintf(out, size, "%s killed %s (Grenade)", k, v); break;
    case KillType::FALL: snprintf(out, size, "%s fell too far", v); break;
    case KillType::TEAM_CHANGE: snprintf(out, size, "%s changed teams", v); break;
    case KillType::WEAPON_CHANGE: snprintf(out, size, "%s changed weapons", v); break;
    }
}

// What killed the local player, as its death message says it: the kill feed's word for it
// (the killer's weapon, "Headshot", "Spade", "Grenade"); the fall and the changes of team or
// weapon say it their own way.
static void death_text(char* out, size_t size, const Player* killer, bool self, KillType type) {
    const char* with = "";
    switch (type) {
    case KillType::WEAPON: with = weapon_name(killer->weapon); break;
    case KillType::HEADSHOT: with = "Headshot"; break;
    case KillType::SPADE: with = "Spade"; break;
    case KillType::GRENADE: with = "Grenade"; break;
    case KillType::FALL: snprintf(out, size, "You fell too far"); return;
    case KillType::TEAM_CHANGE:
    case KillType::WEAPON_CHANGE: out[0] = 0; return;
    }
    if (self)
        snprintf(out, size, "You killed yourself (%s)", with);
    else
        snprintf(out, size, "You were killed by %s (%s)", killer->name, with);
}

int game_state_player_kill(uint8_t victim_id, uint8_t killer_id, KillType type, uint8_t respawn_seconds, float now,
                           GameStateEffects* out) {
    *out = GameStateEffects{};
    if (type > KILL_TYPE_LAST)
        return 0;
    Player* victim = &players[victim_id];
    Player* killer = &players[killer_id];

    if (victim_id == local_player_id) {
        local_player.death_time = now;
        local_player.respawn_seconds = respawn_seconds;
        death_text(local_player.death_text, sizeof(local_player.death_text), killer, killer_id == victim_id, type);
        // A suicide throws the camera away from the origin, i.e. along its own position.
        out->camera = GAME_STATE_CAMERA_DEATH;
        out->camera_at = {0.0f, 0.0f, 0.0f};
        if (killer_id != victim_id) {
            out->camera_at = killer->position;
            local_player.damage_time = local_player.death_time;
            local_player.damage_source[0] = killer->position.x;
            local_player.damage_source[1] = killer->position.z;
        }
    }

    victim->alive = 0;
    victim->input_keys = 0;
    victim->buttons = 0;
    if (killer_id != victim_id)
        killer->score++;

    if (killer_id == local_player_id || victim_id == local_player_id)
        out->kill_feed_color = GAME_STATE_KILL_LOCAL_COLOR;
    else if (game_state_team(killer->team))
        out->kill_feed_color = game_state_team_display_color(killer->team);
    else
        return 1;  // a killer on neither team: no line
    kill_feed_text(out->kill_feed, sizeof(out->kill_feed), killer, victim, type);
    return 1;
}

// ---------------------------------------------------------------------------
// Local player
// ---------------------------------------------------------------------------
static void local_player_fill_stock() {
    local_player.health = LOCAL_HEALTH_FULL;
    local_player.blocks = LOCAL_BLOCKS_FULL;
    local_player.grenades = LOCAL_GRENADES_FULL;
    local_player.ammo_reserve = (uint8_t)weapon_reserve_size(players[local_player_id].weapon);
    local_player.reloading = 0;
}

void game_state_local_refill() {
    local_player_fill_stock();
    local_player.ammo = (uint8_t)weapon_clip_size(players[local_player_id].weapon);
}

void game_state_local_assign(uint8_t id) {
    local_player_id = id;
    game_state_local_refill();
    players[id].block_color = SPAWN_BLOCK_COLOR;
}

void game_state_local_restock() {
    local_player_fill_stock();
}

void game_state_fog_set(Rgb8 color) {
    fog_color[0] = color.r / 255.0f;
    fog_color[1] = color.g / 255.0f;
    fog_color[2] = color.b / 255.0f;
    fog_color[3] = 1.0f;
}

// ---------------------------------------------------------------------------
// Game modes
// ---------------------------------------------------------------------------
int game_state_set_mode(uint8_t mode, const uint8_t* block, size_t block_length) {
    size_t need = 0;
    if (mode == GAMEMODE_CTF)
        need = sizeof(CtfStateWire);
    else if (mode == GAMEMODE_TC)
        need = sizeof(TcStateWire);
    if (block_length < need)
        return 0;
    game_state.mode = mode;
    if (mode == GAMEMODE_CTF)
        memcpy(&game_state.ctf, block, sizeof(CtfStateWire));
    else if (mode == GAMEMODE_TC)
        memcpy(&game_state.tc, block, sizeof(TcStateWire));
    else
        log_error("Unknown gamemode!");
    return 1;
}

// The intel a player of this team takes, drops or captures, and the bit that says it is
// carried; nullptr for a player on neither team.
static IntelWire* intel_of_opponent(uint8_t team, uint8_t* held_bit, const char** owner) {
    if (team == TEAM_1) {
        *held_bit = INTEL_TEAM_2_HELD;
        *owner = game_state.team_2.name;
        return &game_state.ctf.team_2_intel;
    }
    if (team == TEAM_2) {
        *held_bit = INTEL_TEAM_1_HELD;
        *owner = game_state.team_1.name;
        return &game_state.ctf.team_1_intel;
    }
    return nullptr;
}

int game_state_intel_pickup(uint8_t player_id, GameStateEffects* out) {
    *out = GameStateEffects{};
    if (game_state.mode != GAMEMODE_CTF)
        return 0;
    const Player* p = &players[player_id];
    uint8_t bit = 0;
    const char* owner = "";
    IntelWire* intel = intel_of_opponent(p->team, &bit, &owner);
    if (!intel)
        return 0;
    game_state.ctf.carried |= bit;
    intel->carrier_id = player_id;
    effects_chat(out, "%s has the %s Intel", p->name, owner);
    return 1;
}

// A map position into a packed record's three floats, by value.
static void put_point(IntelWire* intel, MapPoint at) {
    intel->position[0] = at.x;
    intel->position[1] = at.y;
    intel->position[2] = at.z;
}

int game_state_intel_drop(uint8_t player_id, MapPoint at, GameStateEffects* out) {
    *out = GameStateEffects{};
    if (game_state.mode != GAMEMODE_CTF)
        return 0;
    const Player* p = &players[player_id];
    uint8_t bit = 0;
    const char* owner = "";
    IntelWire* intel = intel_of_opponent(p->team, &bit, &owner);
    if (!intel)
        return 0;
    game_state.ctf.carried &= (uint8_t)~bit;
    put_point(intel, at);
    effects_chat(out, "%s has dropped the %s Intel", p->name, owner);
    return 1;
}

static void notice_clear(char* notice) {
    if (notice)
        notice[0] = '\0';
}

static void notice_team_wins(char* notice, uint8_t team) {
    if (notice)
        snprintf(notice, GAME_STATE_NOTICE_SIZE, "%s Team Wins!", game_state_team_name(team));
}

int game_state_intel_capture(uint8_t player_id, uint8_t winning, char* notice, GameStateEffects* out) {
    *out = GameStateEffects{};
    notice_clear(notice);
    if (game_state.mode != GAMEMODE_CTF)
        return 0;
    Player* p = &players[player_id];
    uint8_t bit = 0;
    const char* owner = "";
    if (!intel_of_opponent(p->team, &bit, &owner))
        return 0;
    if (p->team == TEAM_1)
        game_state.ctf.team_1_score++;
    else
        game_state.ctf.team_2_score++;
    p->score += 10;
    effects_chat(out, "%s has captured the %s Intel", p->name, owner);
    if (winning) {
        notice_team_wins(notice, p->team);
        game_state.ctf.team_1_score = 0;
        game_state.ctf.team_2_score = 0;
    }
    return 1;
}

// One grid letter or digit: floor(v / 64) within the 8 x 8 grid of the map. Positions off
// the map (or not numbers at all) take the nearest edge cell rather than an unrepresentable
// integer conversion.
static int territory_grid_cell(float v) {
    if (!(v >= 0.0f))
        return 0;
    if (v >= (float)MAP_SIZE_X)
        return MAP_SIZE_X / 64 - 1;
    return (int)std::floor(v / 64.0f);
}

void game_state_territory_name(float x, float y, char* out) {
    out[0] = (char)('A' + territory_grid_cell(x));
    out[1] = (char)('1' + territory_grid_cell(y));
    out[2] = '\0';
}

// The territory at index when the mode is territory control and the index is listed.
static TerritoryWire* territory_find(uint8_t index) {
    if (game_state.mode != GAMEMODE_TC)
        return nullptr;
    if (index >= game_state.tc.territory_count || index >= TERRITORIES_MAX)
        return nullptr;
    return &game_state.tc.territories[index];
}

int game_state_territory_capture(uint8_t index, uint8_t winning, uint8_t team, char* notice, GameStateEffects* out) {
    *out = GameStateEffects{};
    notice_clear(notice);
    TerritoryWire* t = territory_find(index);
    if (!t)
        return 0;
    t->team = team;
    if (!game_state_team(team))
        return 1;
    char           grid[3];
    const MapPoint at = game_state_territory_position(*t);
    game_state_territory_name(at.x, at.y, grid);
    effects_chat(out, "%s have captured %s", game_state_team_name(team), grid);
    if (winning)
        notice_team_wins(notice, team);
    return 1;
}

int game_state_object_move(uint8_t object_id, uint8_t team, MapPoint at) {
    if (game_state.mode == GAMEMODE_CTF) {
        CtfStateWire& ctf = game_state.ctf;
        switch (object_id) {
        case OBJECT_TEAM_1_INTEL:
            ctf.carried &= (uint8_t)~INTEL_TEAM_1_HELD;
            put_point(&ctf.team_1_intel, at);
            return 1;
        case OBJECT_TEAM_2_INTEL:
            ctf.carried &= (uint8_t)~INTEL_TEAM_2_HELD;
            put_point(&ctf.team_2_intel, at);
            return 1;
        case OBJECT_TEAM_1_BASE:
            ctf.team_1_base[0] = at.x, ctf.team_1_base[1] = at.y, ctf.team_1_base[2] = at.z;
            return 1;
        case OBJECT_TEAM_2_BASE:
            ctf.team_2_base[0] = at.x, ctf.team_2_base[1] = at.y, ctf.team_2_base[2] = at.z;
            return 1;
        default: return 0;
        }
    }
    TerritoryWire* t = territory_find(object_id);
    if (!t)
        return 0;
    t->position[0] = at.x;
    t->position[1] = at.y;
    t->position[2] = at.z;
    t->team = team;
    return 1;
}
