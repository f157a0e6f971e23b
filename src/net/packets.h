// packets: the byte layout of every message between client and server.
//
// One record per packet, one reader and one writer per record, side by side. A packet is
// one ENet packet: byte 0 is the id, the payload follows. Readers take the payload (the
// bytes after the id) and its length; writers produce the whole packet, id included.
// Multi-byte fields are little-endian, floats IEEE-754 single precision.
//
// Readers check the length before touching a field: a payload shorter than its layout
// returns false (logged at DEBUG) and leaves the record as it was. Text fields are read up
// to a zero byte or the end of the payload, whichever comes first, and are cut to the
// record's buffer. Writers return the packet's total length, or 0 when it does not fit
// the given capacity.
//
// Every float field is held on reading to the range wire.h gives it (NaN read as 0): a
// record never holds a number that is not finite or lies far off the map.
//
// Positions and directions of the records marked "game" are converted by the reader and
// writer between the wire's map coordinates (z down, 0 = top) and game coordinates
// (y up); fields marked "map" travel unconverted. Colours travel as blue, green, red and
// are kept as red, green, blue (Rgb8).
//
// Pure functions over caller-owned buffers: any thread. No ENet here; the send path is
// network_send (network.h).
#pragma once

#include "base/coords.h"
#include "net/wire.h"  // packet ids, limits and the codes the fields carry

#include <cstdint>

// ===========================================================================
// [SECTION] Game-mode blocks of the state data, byte for byte as on the wire
// ===========================================================================
// The game state copies these into its own records; positions are map coordinates.
#pragma pack(push, 1)
union IntelWire {
    uint8_t carrier_id;   // while the carried bit is set
    float   position[3];  // x, y, z otherwise
};

struct CtfStateWire {
    uint8_t   team_1_score;
    uint8_t   team_2_score;
    uint8_t   capture_limit;
    uint8_t   carried;  // INTEL_TEAM_*_HELD
    IntelWire team_1_intel;
    IntelWire team_2_intel;
    float     team_1_base[3];
    float     team_2_base[3];
};

struct TerritoryWire {
    float   position[3];
    uint8_t team;
};

struct TcStateWire {
    uint8_t       territory_count;
    TerritoryWire territories[TERRITORIES_MAX];
};
#pragma pack(pop)

static_assert(sizeof(IntelWire) == 12);
static_assert(sizeof(CtfStateWire) == 52);
static_assert(sizeof(TerritoryWire) == 13);
static_assert(sizeof(TcStateWire) == 209);

// ===========================================================================
// [SECTION] Records
// ===========================================================================
struct PacketPosition {
    Vec3f position;  // game
};

struct PacketOrientation {
    Vec3f facing;  // game
};

struct PlayerStateEntry {
    uint8_t player_id;
    Vec3f   position;  // game
    Vec3f   facing;    // game
};

// Two forms: 24-byte entries where entry i is player i, or 25-byte entries that start with
// the player id. A payload that fits both is the 24-byte form. Entries past the 256th are
// not kept.
struct PacketPlayerStates {
    bool             with_ids;  // 25-byte form
    int              count;
    PlayerStateEntry entries[PLAYERS_MAX];
};

struct PacketInputKeys {
    uint8_t player_id;
    uint8_t keys;  // INPUT_* bits
};

struct PacketWeaponButtons {
    uint8_t player_id;
    uint8_t buttons;  // BUTTON_* bits
};

struct PacketHealth {
    uint8_t    health;
    DamageType type;
    float      source_x;  // map
    float      source_y;  // map
};

struct PacketHit {
    uint8_t player_id;
    uint8_t hit_type;  // HIT_*: the body part, or HIT_SPADE
};

struct PacketGrenade {
    uint8_t player_id;
    float   fuse;      // seconds to the explosion
    Vec3f   position;  // game
    Vec3f   velocity;  // game (converted like a direction)
};

struct PacketToolChange {
    uint8_t player_id;
    uint8_t tool;  // TOOL_*; not range-checked here
};

struct PacketBlockColor {
    uint8_t player_id;
    Rgb8    color;
};

// The server's form ends at the end of the packet, the client's with a zero byte; the
// writer always adds the zero.
struct PacketPlayerInfo {
    uint8_t  player_id;
    uint8_t  team;
    uint8_t  weapon;
    uint8_t  tool;
    uint32_t score;
    Rgb8     color;
    char     name[PLAYER_NAME_SIZE];
};

struct PacketShortPlayerData {};

struct PacketObjectMove {
    uint8_t object_id;
    uint8_t team;
    Vec3f   position;  // map
};

struct PacketPlayerSpawn {
    uint8_t player_id;
    uint8_t weapon;
    uint8_t team;
    Vec3f   position;  // game
    char    name[PLAYER_NAME_SIZE];
};

struct PacketBlockAction {
    uint8_t     player_id;
    BlockAction action;
    int32_t     x, y, z;  // map
};

struct PacketBlockLine {
    uint8_t player_id;
    int32_t start[3];  // map
    int32_t end[3];    // map
};

// Only the block of the announced mode is read and written; the other stays as it was.
struct PacketStateData {
    uint8_t      local_player_id;
    Rgb8         fog_color;
    Rgb8         team_1_color;
    Rgb8         team_2_color;
    char         team_1_name[TEAM_NAME_SIZE];
    char         team_2_name[TEAM_NAME_SIZE];
    uint8_t      mode;  // GAMEMODE_*, anything else unknown
    CtfStateWire ctf;
    TcStateWire  tc;
};

struct PacketKill {
    uint8_t  victim_id;
    uint8_t  killer_id;
    KillType kill_type;  // not range-checked here
    uint8_t  respawn_seconds;
};

// The server's text runs to the end of the packet, the client's ends with a zero byte;
// the writer always adds the zero.
struct PacketChat {
    uint8_t  player_id;
    ChatType type;
    char     text[PACKET_CHAT_SIZE];
};

struct PacketMapStart {
    uint32_t size;     // announced compressed size; may be an estimate
    bool     has_crc;  // long form
    uint32_t crc;
    char     name[PACKET_MAP_NAME_SIZE];
};

// A view into the received packet: valid only while the handler runs.
struct PacketMapChunk {
    const uint8_t* data;
    int            length;
};

struct PacketPlayerLeft {
    uint8_t player_id;
};

struct PacketTerritoryCapture {
    uint8_t territory;
    uint8_t winning;
    uint8_t team;
};

struct PacketCaptureProgress {
    uint8_t territory;
    uint8_t team;
    int8_t  rate;
    float   progress;  // clamped to 0..1 by the reader
};

struct PacketIntelCapture {
    uint8_t player_id;
    uint8_t winning;
};

struct PacketIntelPickup {
    uint8_t player_id;
};

struct PacketIntelDrop {
    uint8_t player_id;
    Vec3f   position;  // map
};

struct PacketRestock {};

struct PacketFogColor {
    Rgb8 color;
};

struct PacketReload {
    uint8_t player_id;
    uint8_t ammo;
    uint8_t ammo_reserve;
};

struct PacketTeamChange {
    uint8_t player_id;
    uint8_t team;  // TEAM_1, TEAM_2 or TEAM_SPECTATOR
};

struct PacketChangeWeapon {
    uint8_t player_id;
    uint8_t weapon;  // WEAPON_*
};

// Challenge and reply carry the same opaque bytes. A view into the received packet.
struct PacketHandshakeChallenge {
    const uint8_t* data;
    int            length;
};

struct PacketHandshakeReply {
    const uint8_t* data;
    int            length;
};

struct PacketMapCached {
    uint8_t cached;  // 1: loaded from the cache
};

struct PacketVersionQuery {};

struct PacketVersionInfo {
    uint8_t client_id;
    uint8_t major;
    uint8_t minor;
    uint8_t revision;
    char    system[PACKET_SYSTEM_SIZE];  // sent without a terminating zero
};

struct ExtensionEntry {
    uint8_t id;  // EXTENSION_PACKETLESS_FIRST and above: packetless
    uint8_t version;
};

struct PacketExtensionInfo {
    int            count;
    ExtensionEntry entries[255];
};

// Read only when the payload is longer than 10 bytes and the sub-id is 0.
struct PacketPlayerProperties {
    uint8_t  sub_id;
    uint8_t  player_id;
    uint8_t  health;
    uint8_t  blocks;
    uint8_t  grenades;
    uint8_t  ammo;
    uint8_t  ammo_reserve;
    uint32_t score;
};

// ===========================================================================
// [SECTION] Readers and writers
// ===========================================================================
// Total length of each packet, id byte included, as the layout tables give it. A packet
// that ends in a text or a list has the length of its fixed part here; the reader needs at
// least that much, and the writer adds the text (and the zero the client sends after it).
constexpr int PACKET_POSITION_SIZE          = 13;
constexpr int PACKET_ORIENTATION_SIZE       = 13;
constexpr int PACKET_ID_AND_BYTE_SIZE       = 3;   // input keys, buttons, hit, tool, intel capture, team, weapon
constexpr int PACKET_HEALTH_SIZE            = 11;  // a server may send more; the rest is not read
constexpr int PACKET_GRENADE_SIZE           = 30;
constexpr int PACKET_BLOCK_COLOR_SIZE       = 5;
constexpr int PACKET_PLAYER_INFO_FIXED      = 12;  // then the name (the client's ends with a zero)
constexpr int PACKET_OBJECT_MOVE_SIZE       = 15;
constexpr int PACKET_PLAYER_SPAWN_FIXED     = 16;  // then the name
constexpr int PACKET_BLOCK_ACTION_SIZE      = 15;
constexpr int PACKET_BLOCK_LINE_SIZE        = 26;
constexpr int PACKET_STATE_DATA_FIXED       = 32;  // then the block of the game mode
constexpr int PACKET_KILL_SIZE              = 5;
constexpr int PACKET_CHAT_FIXED             = 3;   // then the text (the client's ends with a zero)
constexpr int PACKET_MAP_START_SHORT_SIZE   = 5;   // the size alone
constexpr int PACKET_MAP_START_FIXED        = 9;   // size and CRC, then the name
constexpr int PACKET_PLAYER_LEFT_SIZE       = 2;
constexpr int PACKET_TERRITORY_CAPTURE_SIZE = 4;
constexpr int PACKET_CAPTURE_PROGRESS_SIZE  = 8;
constexpr int PACKET_INTEL_PICKUP_SIZE      = 2;
constexpr int PACKET_INTEL_DROP_SIZE        = 14;
constexpr int PACKET_FOG_COLOR_SIZE         = 5;
constexpr int PACKET_RELOAD_SIZE            = 4;
constexpr int PACKET_MAP_CACHED_SIZE        = 2;
constexpr int PACKET_VERSION_INFO_FIXED     = 5;   // then the system text, without a zero
constexpr int PACKET_EXTENSION_INFO_FIXED   = 2;   // then two bytes per extension
constexpr int PACKET_PLAYER_PROPERTIES_SIZE = 12;
constexpr int PACKET_ID_ONLY_SIZE           = 1;   // packets whose payload is not read

// The largest packet any writer here produces except the handshake reply, whose size is
// the challenge's.
constexpr int PACKET_MAX_WRITE = 1 + 25 * PLAYERS_MAX;

bool read_PacketPosition(const uint8_t* payload, int length, PacketPosition* out);
int  write_PacketPosition(const PacketPosition* packet, uint8_t* out, int capacity);
bool read_PacketOrientation(const uint8_t* payload, int length, PacketOrientation* out);
int  write_PacketOrientation(const PacketOrientation* packet, uint8_t* out, int capacity);
bool read_PacketPlayerStates(const uint8_t* payload, int length, PacketPlayerStates* out);
int  write_PacketPlayerStates(const PacketPlayerStates* packet, uint8_t* out, int capacity);
bool read_PacketInputKeys(const uint8_t* payload, int length, PacketInputKeys* out);
int  write_PacketInputKeys(const PacketInputKeys* packet, uint8_t* out, int capacity);
bool read_PacketWeaponButtons(const uint8_t* payload, int length, PacketWeaponButtons* out);
int  write_PacketWeaponButtons(const PacketWeaponButtons* packet, uint8_t* out, int capacity);
bool read_PacketHealth(const uint8_t* payload, int length, PacketHealth* out);
int  write_PacketHealth(const PacketHealth* packet, uint8_t* out, int capacity);
bool read_PacketHit(const uint8_t* payload, int length, PacketHit* out);
int  write_PacketHit(const PacketHit* packet, uint8_t* out, int capacity);
bool read_PacketGrenade(const uint8_t* payload, int length, PacketGrenade* out);
int  write_PacketGrenade(const PacketGrenade* packet, uint8_t* out, int capacity);
bool read_PacketToolChange(const uint8_t* payload, int length, PacketToolChange* out);
int  write_PacketToolChange(const PacketToolChange* packet, uint8_t* out, int capacity);
bool read_PacketBlockColor(const uint8_t* payload, int length, PacketBlockColor* out);
int  write_PacketBlockColor(const PacketBlockColor* packet, uint8_t* out, int capacity);
bool read_PacketPlayerInfo(const uint8_t* payload, int length, PacketPlayerInfo* out);
int  write_PacketPlayerInfo(const PacketPlayerInfo* packet, uint8_t* out, int capacity);
bool read_PacketShortPlayerData(const uint8_t* payload, int length, PacketShortPlayerData* out);
int  write_PacketShortPlayerData(const PacketShortPlayerData* packet, uint8_t* out, int capacity);
bool read_PacketObjectMove(const uint8_t* payload, int length, PacketObjectMove* out);
int  write_PacketObjectMove(const PacketObjectMove* packet, uint8_t* out, int capacity);
bool read_PacketPlayerSpawn(const uint8_t* payload, int length, PacketPlayerSpawn* out);
int  write_PacketPlayerSpawn(const PacketPlayerSpawn* packet, uint8_t* out, int capacity);
bool read_PacketBlockAction(const uint8_t* payload, int length, PacketBlockAction* out);
int  write_PacketBlockAction(const PacketBlockAction* packet, uint8_t* out, int capacity);
bool read_PacketBlockLine(const uint8_t* payload, int length, PacketBlockLine* out);
int  write_PacketBlockLine(const PacketBlockLine* packet, uint8_t* out, int capacity);
bool read_PacketStateData(const uint8_t* payload, int length, PacketStateData* out);
int  write_PacketStateData(const PacketStateData* packet, uint8_t* out, int capacity);
bool read_PacketKill(const uint8_t* payload, int length, PacketKill* out);
int  write_PacketKill(const PacketKill* packet, uint8_t* out, int capacity);
bool read_PacketChat(const uint8_t* payload, int length, PacketChat* out);
int  write_PacketChat(const PacketChat* packet, uint8_t* out, int capacity);
bool read_PacketMapStart(const uint8_t* payload, int length, PacketMapStart* out);
int  write_PacketMapStart(const PacketMapStart* packet, uint8_t* out, int capacity);
bool read_PacketMapChunk(const uint8_t* payload, int length, PacketMapChunk* out);
int  write_PacketMapChunk(const PacketMapChunk* packet, uint8_t* out, int capacity);
bool read_PacketPlayerLeft(const uint8_t* payload, int length, PacketPlayerLeft* out);
int  write_PacketPlayerLeft(const PacketPlayerLeft* packet, uint8_t* out, int capacity);
bool read_PacketTerritoryCapture(const uint8_t* payload, int length, PacketTerritoryCapture* out);
int  write_PacketTerritoryCapture(const PacketTerritoryCapture* packet, uint8_t* out, int capacity);
bool read_PacketCaptureProgress(const uint8_t* payload, int length, PacketCaptureProgress* out);
int  write_PacketCaptureProgress(const PacketCaptureProgress* packet, uint8_t* out, int capacity);
bool read_PacketIntelCapture(const uint8_t* payload, int length, PacketIntelCapture* out);
int  write_PacketIntelCapture(const PacketIntelCapture* packet, uint8_t* out, int capacity);
bool read_PacketIntelPickup(const uint8_t* payload, int length, PacketIntelPickup* out);
int  write_PacketIntelPickup(const PacketIntelPickup* packet, uint8_t* out, int capacity);
bool read_PacketIntelDrop(const uint8_t* payload, int length, PacketIntelDrop* out);
int  write_PacketIntelDrop(const PacketIntelDrop* packet, uint8_t* out, int capacity);
bool read_PacketRestock(const uint8_t* payload, int length, PacketRestock* out);
int  write_PacketRestock(const PacketRestock* packet, uint8_t* out, int capacity);
bool read_PacketFogColor(const uint8_t* payload, int length, PacketFogColor* out);
int  write_PacketFogColor(const PacketFogColor* packet, uint8_t* out, int capacity);
bool read_PacketReload(const uint8_t* payload, int length, PacketReload* out);
int  write_PacketReload(const PacketReload* packet, uint8_t* out, int capacity);
bool read_PacketTeamChange(const uint8_t* payload, int length, PacketTeamChange* out);
int  write_PacketTeamChange(const PacketTeamChange* packet, uint8_t* out, int capacity);
bool read_PacketChangeWeapon(const uint8_t* payload, int length, PacketChangeWeapon* out);
int  write_PacketChangeWeapon(const PacketChangeWeapon* packet, uint8_t* out, int capacity);
bool read_PacketHandshakeChallenge(const uint8_t* payload, int length, PacketHandshakeChallenge* out);
int  write_PacketHandshakeChallenge(const PacketHandshakeChallenge* packet, uint8_t* out, int capacity);
bool read_PacketHandshakeReply(const uint8_t* payload, int length, PacketHandshakeReply* out);
int  write_PacketHandshakeReply(const PacketHandshakeReply* packet, uint8_t* out, int capacity);
bool read_PacketMapCached(const uint8_t* payload, int length, PacketMapCached* out);
int  write_PacketMapCached(const PacketMapCached* packet, uint8_t* out, int capacity);
bool read_PacketVersionQuery(const uint8_t* payload, int length, PacketVersionQuery* out);
int  write_PacketVersionQuery(const PacketVersionQuery* packet, uint8_t* out, int capacity);
bool read_PacketVersionInfo(const uint8_t* payload, int length, PacketVersionInfo* out);
int  write_PacketVersionInfo(const PacketVersionInfo* packet, uint8_t* out, int capacity);
bool read_PacketExtensionInfo(const uint8_t* payload, int length, PacketExtensionInfo* out);
int  write_PacketExtensionInfo(const PacketExtensionInfo* packet, uint8_t* out, int capacity);
bool read_PacketPlayerProperties(const uint8_t* payload, int length, PacketPlayerProperties* out);
int  write_PacketPlayerProperties(const PacketPlayerProperties* packet, uint8_t* out, int capacity);

// The client's own version packet: identifier 0x54, version 0.1.5 and
// "Tolvane (<operating system>) <build>" with a seven-character build identifier.
void packet_version_info_local(PacketVersionInfo* out);

// The client's own extension list: 0x00, 0xC0, 0xC1, 0xC2, each of version 1.
void packet_extension_info_local(PacketExtensionInfo* out);
