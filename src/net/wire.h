// wire: every value that crosses the wire between client and server, named once.
//
// Protocol versions, packet ids, the limits that the one-byte ids and fixed text fields
// set, the team, weapon and tool bytes, the input-key and weapon-button bits, the game
// modes with their carried bits and object ids, and the codes of hits, damage reports,
// block actions, kills, chat lines, extensions and disconnects. The client and the
// practice server both speak through these names; packets.h lays out the packets that
// carry them.
//
// Bytes that records keep as they arrived (a player's team, weapon or tool, the key and
// button bits, the mode) are constants of the byte's type. Codes that pick one of several
// meanings (block actions, kills, chat lines, damage reports, disconnects) are enum classes
// over the wire's integer, so that one code cannot stand where another is meant. Such a
// code may hold any value of that integer as received: whoever acts on it checks its range.
//
// Constants only: any thread.
#pragma once

#include <cstdint>

// ===========================================================================
// [SECTION] Connection
// ===========================================================================
// Sent as the ENet connect data; the client tries A, then B.
constexpr uint32_t PROTOCOL_VERSION_A = 3;
constexpr uint32_t PROTOCOL_VERSION_B = 4;

// The data of a server's ENet disconnect. Values without a name read as "Unknown".
enum class DisconnectReason : uint32_t {
    BANNED           = 1,
    CONNECTION_LIMIT = 2,
    WRONG_PROTOCOL   = 3,
    SERVER_FULL      = 4,
    SERVER_SHUTDOWN  = 5,
    KICKED           = 10,
    INVALID_NAME     = 20,
};

// ===========================================================================
// [SECTION] Packet ids
// ===========================================================================
// S = sent by the server, C = sent by the client. Ids 5 and 31 mean different packets in
// the two directions.
constexpr uint8_t PACKET_POSITION            = 0;   // S, C
constexpr uint8_t PACKET_ORIENTATION         = 1;   // S, C
constexpr uint8_t PACKET_PLAYER_STATES       = 2;   // S
constexpr uint8_t PACKET_INPUT_KEYS          = 3;   // S, C
constexpr uint8_t PACKET_WEAPON_BUTTONS      = 4;   // S, C
constexpr uint8_t PACKET_HEALTH              = 5;   // S
constexpr uint8_t PACKET_HIT                 = 5;   // C
constexpr uint8_t PACKET_GRENADE             = 6;   // S, C
constexpr uint8_t PACKET_TOOL_CHANGE         = 7;   // S, C
constexpr uint8_t PACKET_BLOCK_COLOR         = 8;   // S, C
constexpr uint8_t PACKET_PLAYER_INFO         = 9;   // S, C
constexpr uint8_t PACKET_SHORT_PLAYER_DATA   = 10;  // S
constexpr uint8_t PACKET_OBJECT_MOVE         = 11;  // S
constexpr uint8_t PACKET_PLAYER_SPAWN        = 12;  // S
constexpr uint8_t PACKET_BLOCK_ACTION        = 13;  // S, C
constexpr uint8_t PACKET_BLOCK_LINE          = 14;  // S, C
constexpr uint8_t PACKET_STATE_DATA          = 15;  // S
constexpr uint8_t PACKET_KILL                = 16;  // S
constexpr uint8_t PACKET_CHAT                = 17;  // S, C
constexpr uint8_t PACKET_MAP_START           = 18;  // S
constexpr uint8_t PACKET_MAP_CHUNK           = 19;  // S
constexpr uint8_t PACKET_PLAYER_LEFT         = 20;  // S
constexpr uint8_t PACKET_TERRITORY_CAPTURE   = 21;  // S
constexpr uint8_t PACKET_CAPTURE_PROGRESS    = 22;  // S
constexpr uint8_t PACKET_INTEL_CAPTURE       = 23;  // S
constexpr uint8_t PACKET_INTEL_PICKUP        = 24;  // S
constexpr uint8_t PACKET_INTEL_DROP          = 25;  // S
constexpr uint8_t PACKET_RESTOCK             = 26;  // S
constexpr uint8_t PACKET_FOG_COLOR           = 27;  // S
constexpr uint8_t PACKET_RELOAD              = 28;  // S, C
constexpr uint8_t PACKET_TEAM_CHANGE         = 29;  // C
constexpr uint8_t PACKET_CHANGE_WEAPON       = 30;  // S, C
constexpr uint8_t PACKET_HANDSHAKE_CHALLENGE = 31;  // S
constexpr uint8_t PACKET_MAP_CACHED          = 31;  // C
constexpr uint8_t PACKET_HANDSHAKE_REPLY     = 32;  // C
constexpr uint8_t PACKET_VERSION_QUERY       = 33;  // S
constexpr uint8_t PACKET_VERSION_INFO        = 34;  // C
constexpr uint8_t PACKET_EXTENSION_INFO      = 60;  // S, C
constexpr uint8_t PACKET_PLAYER_PROPERTIES   = 64;  // S

// ===========================================================================
// [SECTION] Limits
// ===========================================================================
constexpr int PLAYERS_MAX           = 256;  // player ids are one byte and name every slot
constexpr int PLAYER_NAME_SIZE      = 17;   // 16 characters and a zero
constexpr int TEAM_NAME_SIZE        = 11;   // 10 characters and a zero
constexpr int TERRITORIES_MAX       = 16;   // entries of the territory-control block
constexpr int PACKET_MAP_NAME_SIZE  = 64;   // 63 characters and a zero
constexpr int PACKET_CHAT_SIZE      = 256;  // 255 characters and a zero
constexpr int PACKET_SYSTEM_SIZE    = 64;   // version text, 63 characters and a zero
// The version text of a bot (src/bot, tools/bot.cpp): this, then the token it was given,
// which the practice server that started it tells its own bots from people by.
constexpr const char* BOT_VERSION_PREFIX = "Tolvane bot ";
constexpr int         BOT_TOKEN_SIZE     = 33;  // 32 characters and a zero
// The most compressed map data one map start is followed by, and the most it may inflate
// to: the client drops the chunks past it (and the demo recorder leaves them out).
constexpr uint64_t MAP_TRANSFER_LIMIT = 128u << 20;

// Every float a packet carries is held to a range on reading, NaN taken as 0, so that no
// hostile number travels further. The ranges are wide of anything a game sends: positions
// reach this far beyond each side of the map (map coordinates), direction and velocity
// components (a facing longer than 1 is a real server's big-head effect) and fuses stop at
// their limits.
constexpr float WIRE_POSITION_MARGIN = 512.0f;
constexpr float WIRE_DIRECTION_MAX   = 64.0f;
constexpr float WIRE_FUSE_MAX        = 60.0f;  // seconds

// ===========================================================================
// [SECTION] Players: teams, weapons, tools, keys and buttons
// ===========================================================================
constexpr uint8_t TEAM_1         = 0;
constexpr uint8_t TEAM_2         = 1;
constexpr uint8_t TEAM_SPECTATOR = 255;

// Any value above WEAPON_SHOTGUN is no weapon.
constexpr uint8_t WEAPON_RIFLE   = 0;
constexpr uint8_t WEAPON_SMG     = 1;
constexpr uint8_t WEAPON_SHOTGUN = 2;

// Any value above TOOL_GRENADE is no tool.
constexpr uint8_t TOOL_SPADE   = 0;
constexpr uint8_t TOOL_BLOCK   = 1;
constexpr uint8_t TOOL_GUN     = 2;
constexpr uint8_t TOOL_GRENADE = 3;

// Movement bits of the input-keys byte (and of Player::input_keys). Named INPUT_* because
// config.h already uses KEY_* for the key-binding identifiers.
constexpr uint8_t INPUT_FORWARD  = 1 << 0;
constexpr uint8_t INPUT_BACKWARD = 1 << 1;
constexpr uint8_t INPUT_LEFT     = 1 << 2;
constexpr uint8_t INPUT_RIGHT    = 1 << 3;
constexpr uint8_t INPUT_JUMP     = 1 << 4;
constexpr uint8_t INPUT_CROUCH   = 1 << 5;
constexpr uint8_t INPUT_SNEAK    = 1 << 6;
constexpr uint8_t INPUT_SPRINT   = 1 << 7;

// Bits of the weapon-buttons byte (and of Player::buttons); the client sends only these.
constexpr uint8_t BUTTON_PRIMARY   = 1 << 0;
constexpr uint8_t BUTTON_SECONDARY = 1 << 1;

// The hit type of the client's hit report: the body part a shot hit, or a spade blow.
constexpr uint8_t HIT_TORSO = 0;
constexpr uint8_t HIT_HEAD  = 1;
constexpr uint8_t HIT_ARMS  = 2;
constexpr uint8_t HIT_LEGS  = 3;
constexpr uint8_t HIT_SPADE = 4;

// The type of the server's health report.
enum class DamageType : uint8_t {
    OTHER       = 0,  // fall, grenade of one's own, anything else
    FROM_PLAYER = 1,  // the client shows where it came from and plays the hit sound
};

// ===========================================================================
// [SECTION] Game modes
// ===========================================================================
constexpr uint8_t GAMEMODE_CTF = 0;  // capture the intel
constexpr uint8_t GAMEMODE_TC  = 1;  // territory control

// Carried bits of the capture-the-intel block.
constexpr uint8_t INTEL_TEAM_1_HELD = 1 << 0;
constexpr uint8_t INTEL_TEAM_2_HELD = 1 << 1;

// Object ids of the move-object packet in capture the intel (in territory control the id
// is a territory index).
constexpr uint8_t OBJECT_TEAM_1_INTEL = 0;
constexpr uint8_t OBJECT_TEAM_2_INTEL = 1;
constexpr uint8_t OBJECT_TEAM_1_BASE  = 2;
constexpr uint8_t OBJECT_TEAM_2_BASE  = 3;

// ===========================================================================
// [SECTION] Events
// ===========================================================================
// What a block-action packet does at its cell. Clients send BUILD, DESTROY and DIG; only
// servers send GRENADE.
enum class BlockAction : uint8_t {
    BUILD   = 0,  // one block in the player's block colour
    DESTROY = 1,  // one block (a spade hit or a bullet)
    DIG     = 2,  // the block and the ones directly above and below it
    GRENADE = 3,  // the 3 x 3 x 3 cube around the cell
};

// Why a player died. Values above KILL_TYPE_LAST make the client ignore the packet.
enum class KillType : uint8_t {
    WEAPON        = 0,
    HEADSHOT      = 1,
    SPADE         = 2,
    GRENADE       = 3,
    FALL          = 4,
    TEAM_CHANGE   = 5,
    WEAPON_CHANGE = 6,
};
constexpr KillType KILL_TYPE_LAST = KillType::WEAPON_CHANGE;

// Chat lines. Clients send ALL and TEAM; the notices are the server's big centred texts.
enum class ChatType : uint8_t {
    ALL           = 0,
    TEAM          = 1,
    SYSTEM        = 2,
    NOTICE_RED    = 3,
    NOTICE_WHITE  = 4,
    NOTICE_YELLOW = 5,  // with a beep
    NOTICE_BEEP   = 6,  // red, with another beep
};

// The sender id of a SYSTEM chat line that announces why the server will drop us.
constexpr uint8_t CHAT_SENDER_SERVER = 255;

// The only sub-id of the player-properties packet.
constexpr uint8_t PLAYER_PROPERTIES_SUB_ID = 0;

// ===========================================================================
// [SECTION] Version and extensions
// ===========================================================================
constexpr uint8_t CLIENT_IDENTIFIER = 0x54;

// Extension ids from this one up need no packets of their own.
constexpr uint8_t EXTENSION_PACKETLESS_FIRST = 0xC0;
