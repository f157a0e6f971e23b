// game_state: the game as the client sees it. The 256 player slots, the two teams and the
// state of the game mode (capture the intel or territory control), the local player's own
// counters and the fog colour, together with the updates the server's events make to them.
//
// Every record here is a global with static storage: it exists, zero-filled or with its
// initial value, from process start and nothing allocates or frees it. Main thread only
// (the packet handlers run inside the main loop's network update); no locks.
//
// The operations take the values the packet layer made of what the server sent (ids, game
// positions, Rgb8 colours, name bytes with their available length; the game-mode objects
// in map coordinates, as the state data keeps them) and never read outside a table for an
// out-of-range id. What an event asks of other modules comes back to the caller: chat and
// kill-feed lines and camera moves in a GameStateEffects record, and the sounds and centred
// notices each operation names in its comment. Uses the packet records and the weapon
// table below it; nothing of the game above.
#pragma once

#include "base/coords.h"
#include "net/packets.h"  // the state data's mode records
#include "net/wire.h"     // team, weapon, tool and mode bytes, key and button bits, limits

#include <cstddef>
#include <cstdint>

// ===========================================================================
// [SECTION] Constants
// ===========================================================================
// Player::dig_kind: the kind of the last spade stroke.
constexpr uint8_t DIG_KIND_NONE = 0;
constexpr uint8_t DIG_KIND_HIT = 1;  // primary: a hit
constexpr uint8_t DIG_KIND_DIG = 2;  // secondary: a dig

// Join, leave, intel and territory chat lines (packed red | green << 8 | blue << 16).
constexpr uint32_t GAME_STATE_SYSTEM_COLOR = 0x0000FF;
// A kill-feed line that involves the local player (red).
constexpr uint32_t GAME_STATE_KILL_LOCAL_COLOR = 0x0000FF;
// A chat or kill-feed line of an event: 255 characters and a zero, as the chat lists keep.
constexpr int GAME_STATE_LINE_SIZE = 256;

constexpr uint8_t PLAYER_SPAWN_BLOCK_COLOR = 111;
// "You were killed by " and a 15-character name with the longest kill kind, and a zero.
constexpr int GAME_STATE_DEATH_TEXT_SIZE = 64;

constexpr uint8_t LOCAL_HEALTH_FULL = 100;
constexpr uint8_t LOCAL_BLOCKS_FULL = 50;
constexpr uint8_t LOCAL_GRENADES_FULL = 3;

// Camera angles given to the local player at a spawn.
constexpr float SPAWN_YAW_TEAM_1 = 1.57075f;
constexpr float SPAWN_YAW_OTHER = 4.71225f;
constexpr float SPAWN_PITCH = 1.57075f;

// Size of a centred-notice text that intel_capture and territory_capture fill.
constexpr int GAME_STATE_NOTICE_SIZE = 256;

// ===========================================================================
// [SECTION] Players
// ===========================================================================
struct Player {
    char     name[PLAYER_NAME_SIZE];  // byte 16 is always 0
    Vec3f    position;                // feet, game coordinates
    Vec3f    facing;                  // unit view direction, game coordinates
    Vec3f    facing_smooth;           // drawn view direction
    float    last_shot_time;
    int32_t  ammo;
    int32_t  ammo_reserve;
    float    dig_time;
    uint8_t  dig_active;
    uint8_t  dig_kind;                // DIG_KIND_*
    int32_t  score;
    uint8_t  team;                    // TEAM_1, TEAM_2, TEAM_SPECTATOR
    uint8_t  weapon;                  // WEAPON_*; above 2 means no weapon
    uint8_t  tool;                    // TOOL_*
    uint8_t  alive;
    uint8_t  connected;
    float    tool_switch_time;
    float    gun_ready_time;
    float    raise_start_time;
    uint8_t  raising;
    Rgb8     block_color;
    uint8_t  input_keys;              // INPUT_* bits
    uint8_t  buttons;                 // BUTTON_* bits
    float    primary_press_time;
    float    secondary_press_time;
    uint8_t  jump_request;
    uint8_t  airborne;
    uint8_t  in_water;
    float    last_climb_time;
    Vec3f    velocity;                // blocks per 1/32 s, game coordinates
    Vec3f    eye;                     // camera base, game coordinates
    float    last_footstep_time;
    float    stride_time;
    uint8_t  stride_phase;
};

// Indexed by the server's player id; a slot with connected = 0 is ignored everywhere.
extern Player  players[PLAYERS_MAX];
extern uint8_t local_player_id;  // set by the state-data packet

// ===========================================================================
// [SECTION] Teams and game modes
// ===========================================================================
// The mode blocks are the state data's own records (CtfStateWire, TcStateWire of packets.h),
// kept as they came: positions in map coordinates. Their floats sit at odd offsets: read them
// by value through the records (the *_position helpers below), never through a float pointer.
#pragma pack(push, 1)
struct Team {
    char name[TEAM_NAME_SIZE];  // byte 10 is always 0
    Rgb8 color;
};

struct GameState {
    Team    team_1;
    Team    team_2;
    uint8_t mode;  // GAMEMODE_*; any other value as received
    union {
        CtfStateWire ctf;
        TcStateWire  tc;
    };
};
#pragma pack(pop)

static_assert(sizeof(Team) == 14);

// A position of the game-mode objects (an intel, a base, a territory): map coordinates, as
// the server sends them.
struct MapPoint {
    float x, y, z;
};

inline MapPoint game_state_intel_position(const IntelWire& intel) {
    return {intel.position[0], intel.position[1], intel.position[2]};
}
inline MapPoint game_state_base_position(const CtfStateWire& ctf, uint8_t team) {
    return team == TEAM_1 ? MapPoint{ctf.team_1_base[0], ctf.team_1_base[1], ctf.team_1_base[2]}
                          : MapPoint{ctf.team_2_base[0], ctf.team_2_base[1], ctf.team_2_base[2]};
}
inline MapPoint game_state_territory_position(const TerritoryWire& t) {
    return {t.position[0], t.position[1], t.position[2]};
}

// Replaced by each state-data packet (teams, mode and mode block); zeroed at every connect
// attempt and disconnect (game_state_reset_connection).
extern GameState game_state;

// ===========================================================================
// [SECTION] Local player and fog
// ===========================================================================
struct LocalPlayerState {
    uint8_t health;
    uint8_t blocks;
    uint8_t grenades;
    uint8_t ammo;              // the clip the HUD shows and firing and reloading change
    uint8_t ammo_reserve;
    uint8_t previous_tool;     // for the last_tool binding
    uint8_t reloading;
    float   reload_start_time; // reload or current shotgun shell
    float   last_shot_time;
    float   death_time;
    uint8_t respawn_seconds;
    float   damage_time;
    float   damage_source[2];  // game x and z of the last damage source
    float   hit_time;          // clock of the last hit the local player reported on a player
    uint8_t hit_part;          // its hit type: a body part HIT_* or HIT_SPADE
    // Who killed the local player last and with what ("You were killed by Deuce (Rifle)");
    // empty after a team or weapon change, which is no death to explain.
    char    death_text[GAME_STATE_DEATH_TEXT_SIZE];
};

// Refilled at each spawn of the local player and by the state-data packet; back to its
// start values at every connect attempt and disconnect (game_state_reset_connection).
extern LocalPlayerState local_player;

// Red, green, blue, alpha in 0..1; alpha stays 1. Set by the state-data and fog packets;
// the default (0.5, 0.9098, 1, 1) again at every connect attempt and disconnect.
extern float fog_color[4];

// ===========================================================================
// [SECTION] Teams and names
// ===========================================================================
// team_1's or team_2's name, "Spectator" for TEAM_SPECTATOR, "" for any other value.
const char* game_state_team_name(uint8_t team);

// team_1's or team_2's colour packed as red | green << 8 | blue << 16; 0 for any other value.
uint32_t game_state_team_color(uint8_t team);
// The colour this player is shown for team 0 or 1, packed like game_state_team_color: the
// server's colour, or the local choice of the setting team_colours; 0 for any other team.
// Every team colour drawn on screen (texts, scoreboard, names, chat, models) goes through it.
uint32_t game_state_team_display_color(uint8_t team);

// The team record for TEAM_1 or TEAM_2, nullptr otherwise.
const Team* game_state_team(uint8_t team);

// Copies at most 10 bytes of a team name (stopping at a zero) and the colour.
void game_state_team_set(uint8_t team, const char* name, size_t name_length, Rgb8 color);

// Copies at most 16 bytes of a name (stopping at a zero) into a player name buffer; byte 16
// becomes 0.
void game_state_copy_name(char* out, const char* name, size_t name_length);

// ===========================================================================
// [SECTION] Effects
// ===========================================================================
// What an event asks of the camera (GameStateEffects::camera). Spawns place the camera
// at camera_at only for the spectator; both set the angles camera_yaw and camera_pitch.
enum GameStateCamera {
    GAME_STATE_CAMERA_NONE = 0,
    GAME_STATE_CAMERA_FIRST_PERSON,  // the local player spawned on a team
    GAME_STATE_CAMERA_SPECTATOR,     // the local player spawned as a spectator, at camera_at
    GAME_STATE_CAMERA_DEATH,         // the local player died: the death camera is thrown from
                                     // the camera's position directly away from camera_at
};

// What one event asks of the chat lists and the camera, which belong to modules above this
// one; the packet handler that applied the event makes it happen. Every operation that
// takes one fills it afresh.
struct GameStateEffects {
    char     chat[GAME_STATE_LINE_SIZE] = "";       // chat_push(chat, chat_color) unless empty
    uint32_t chat_color = 0;
    char     kill_feed[GAME_STATE_LINE_SIZE] = "";  // kill_feed_push(...) unless empty
    uint32_t kill_feed_color = 0;
    int      camera = GAME_STATE_CAMERA_NONE;       // GameStateCamera
    Vec3f    camera_at = {0.0f, 0.0f, 0.0f};        // game coordinates
    float    camera_yaw = 0.0f;
    float    camera_pitch = 0.0f;
};

// ===========================================================================
// [SECTION] Operations
// ===========================================================================
// Frees every slot: connected, alive, score, velocity, keys, buttons and the jump and ground
// flags to 0, tool TOOL_GUN, block colour 111, 111, 111. Other fields keep their values.
// Called by main_init and at every map start (session_reset).
void game_state_reset_map();

// Where a player slot's sounds follow it (the sound module's player lookup): any slot, one
// outside the table or not connected reports connected false.
struct SoundPlayerPose;
void game_state_sound_pose(int slot, SoundPlayerPose* pose);

// Back to what the process started with: every slot zero-filled, local_player_id 0, teams
// and mode zero, the local counters full, the default fog. Called at every connect attempt
// and disconnect (session_reset), so a new server starts from the state of the first join.
void game_state_reset_connection();

// A create-player event (spawn or respawn) at position (game coordinates); name holds
// name_length bytes (need not be zero-terminated). A slot that was free asks for the chat
// line "%s joined the %s team". For the local slot local_player is refilled and the camera
// asked to be placed (first person, or a free spectator camera at the spawn point for
// TEAM_SPECTATOR) at the team's spawn angles. Returns 1 when the local player spawned: the
// caller marks the connection as joined.
int game_state_player_spawn(uint8_t id, uint8_t weapon, uint8_t team, Vec3f position, const char* name,
                            size_t name_length, GameStateEffects* out);

// An existing-player event sent while joining. Same join line rule; position and facing are
// left for the next world update.
void game_state_player_info(uint8_t id, uint8_t team, uint8_t weapon, uint8_t tool, uint32_t kills, Rgb8 color,
                            const char* name, size_t name_length, GameStateEffects* out);

// A player-left event: frees the slot, clears its score, chat line "%s disconnected".
void game_state_player_left(uint8_t id, GameStateEffects* out);

// A kill event. Types above KILL_TYPE_LAST are ignored and return 0. Otherwise: the victim dies, its
// keys and buttons clear, the killer scores unless it killed itself, and the kill-feed line
// of the type is asked for (red when the local player is involved, else in the killer's
// team colour, none when the killer is on neither team). When the victim is the local
// player: death_time = now, respawn_seconds, the death message (death_text: "You were killed
// by NAME (Rifle)", "You killed yourself (Grenade)", "You fell too far", none for a change of
// team or weapon), the death camera (thrown away from the killer, or from the origin for a
// suicide), and a kill by another player records the damage source.
// Sound (caller): "wav/death.wav" unpositioned when victim == local_player_id; the respawn
// countdown's countdown_last_second = 255 then too.
int game_state_player_kill(uint8_t victim, uint8_t killer, KillType type, uint8_t respawn_seconds, float now,
                           GameStateEffects* out);

// health, blocks, grenades full; clip and reserve from the tables for the local slot's
// weapon; reloading cleared.
void game_state_local_refill();

// The state-data packet names the local slot: local_player_id = id, game_state_local_refill,
// and the slot's block colour back to 111, 111, 111.
void game_state_local_assign(uint8_t id);

// The restock event: like game_state_local_refill but the clip keeps its rounds.
// Sound (caller): "wav/switch.wav" unpositioned.
void game_state_local_restock();

// fog_color = the colour / 255, alpha 1.
void game_state_fog_set(Rgb8 color);

// Sets the mode and copies the mode block (block_length bytes available) as the state-data
// packet carries it: 52 bytes for capture the intel, 209 for territory control. An unknown
// mode is logged as "Unknown gamemode!", stored as received, and nothing is copied. Returns
// 0 when the block is too short (nothing changes).
int game_state_set_mode(uint8_t mode, const uint8_t* block, size_t block_length);

// Intel picked up (capture the intel only). The carrier's team decides which intel: a
// team 1 player takes team 2's intel and the other way round. Chat line "%s has the %s
// Intel". Returns 1 when applied (0 in another mode or for a carrier on neither team).
// Sound (caller, when 1 is returned): "wav/pickup.wav" unpositioned.
int game_state_intel_pickup(uint8_t player_id, GameStateEffects* out);

// Intel dropped at a map position (stored as received). Chat line "%s has dropped the %s
// Intel". Returns 1 when applied. No sound.
int game_state_intel_drop(uint8_t player_id, MapPoint at, GameStateEffects* out);

// Intel captured: the capturer's team scores, the capturer gets 10 points, chat line "%s has
// captured the %s Intel". When winning, notice receives "%s Team Wins!" (capturer's team)
// and both team scores return to 0; otherwise notice is emptied. notice holds
// GAME_STATE_NOTICE_SIZE bytes (may be nullptr). Returns 1 when applied.
// Caller, when 1 is returned: "wav/horn.wav" unpositioned if winning, else
// "wav/pickup.wav"; when notice is not empty, the red centred notice for 5 s.
int game_state_intel_capture(uint8_t player_id, uint8_t winning, char* notice, GameStateEffects* out);

// The grid name of a map position: "A" + floor(x / 64), "1" + floor(y / 64) (map x and y,
// clamped to the map). out holds 3 bytes.
void game_state_territory_name(float x, float y, char* out);

// Territory captured (territory control only, index below the count). Sets the owner; for
// team 0 or 1 adds "%s have captured %c%c" and, when winning, fills notice with "%s Team
// Wins!". Returns 1 when applied.
// Caller, when 1 is returned: "wav/horn.wav" unpositioned if winning, else
// "wav/pickup.wav"; when notice is not empty, the red centred notice for 5 s.
int game_state_territory_capture(uint8_t index, uint8_t winning, uint8_t team, char* notice, GameStateEffects* out);

// Move object: capture the intel 0/1 = team 1's/team 2's intel (no longer carried), 2/3 =
// the bases; territory control: a territory index and its new owner. Returns 1 when
// something changed.
int game_state_object_move(uint8_t object_id, uint8_t team, MapPoint at);
