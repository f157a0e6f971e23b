// packets: readers and writers, one pair per packet, in id order.
//
// Offsets in the get_ and put_ calls are packet offsets (0 = the id), as in the layout
// tables; readers receive the payload, so the getters subtract the id byte.
#include "net/packets.h"

#include "base/log.h"

#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>

// The 4-byte getters and putters copy raw bytes with memcpy, and the state-data pair copies whole
// CtfStateWire and TcStateWire blocks, so the numbers come out right only where the host stores
// them low byte first, as the wire does. On a big-endian host the bytes 01 00 00 00 would read as
// 16777216 instead of 1.
static_assert(std::endian::native == std::endian::little,
              "wire fields are copied in host order; a big-endian host needs byte swaps");

// ===========================================================================
// [SECTION] Field helpers (private)
// ===========================================================================
// Payload bytes needed to reach the end of a packet of total length total.
static bool has_length(int length, int total, const char* name) {
    // The id byte counts in total but not in length, hence the minus one: a packet of 13 bytes in
    // all needs 12 payload bytes. A longer payload passes too, and the fixed-size readers ignore
    // what follows their last field.
    if (length >= total - 1)
        return true;
    log_debug("%s too short: %i payload bytes, %i needed", name, length, total - 1);
    return false;
}

// None of the getters checks bounds, so the reader must have passed has_length for the field's
// last byte first. The smallest valid offset is 1, which is payload[0]; offset 0 would read in
// front of the buffer.
static uint8_t get_u8(const uint8_t* payload, int offset) { return payload[offset - 1]; }

// Fields sit at any byte offset (PacketPlayerInfo has a 32-bit score at 5), so the value is copied
// with memcpy; reading through a uint32_t pointer could be misaligned and would break the aliasing
// rules.
static uint32_t get_u32(const uint8_t* payload, int offset) {
    uint32_t v;
    memcpy(&v, payload + offset - 1, 4);
    return v;
}

// The cast keeps the bit pattern, so FF FF FF FF comes out as -1.
static int32_t get_i32(const uint8_t* payload, int offset) { return (int32_t)get_u32(payload, offset); }

// Returns the bits as sent, which may be NaN, infinite or far out of range. Readers go through
// get_held or get_coordinate instead, so that no such value reaches a record.
static float get_f32(const uint8_t* payload, int offset) {
    float v;
    memcpy(&v, payload + offset - 1, 4);
    return v;
}

// v held to lo..hi, NaN taken as 0 (or the nearer limit when 0 is outside).
static float hold(float v, float lo, float hi) {
    // Only NaN differs from itself. Without this step a NaN would fall through both comparisons
    // below, since each is false for it, and be returned unchanged. The test needs IEEE
    // comparisons, so a compiler mode that assumes there are no NaNs would remove it.
    if (v != v)
        v = 0.0f;
    // The replaced NaN passes through here as well: with limits 2 to 5 it becomes 0 and then 2.
    // Infinities end at the limit on their side.
    return v < lo ? lo : v > hi ? hi : v;
}

// For fields with limits of their own, such as the fuse and the capture progress; map coordinates
// use get_coordinate, whose limits depend on the axis.
static float get_held(const uint8_t* payload, int offset, float lo, float hi) {
    return hold(get_f32(payload, offset), lo, hi);
}

// A map coordinate along an axis of the given size, held to the margin around the map.
static float hold_coordinate(float v, int size) {
    // The margin applies on both sides, so positions somewhat outside the map survive: with a size
    // of 512 and a margin of 10, say, the range would be -10 to 522.
    return hold(v, -WIRE_POSITION_MARGIN, (float)size + WIRE_POSITION_MARGIN);
}

// Takes one axis at a time because PacketHealth carries only x and y; get_map_position calls it
// three times for a full position.
static float get_coordinate(const uint8_t* payload, int offset, int size) {
    return hold_coordinate(get_f32(payload, offset), size);
}

// A position in map coordinates, unconverted.
static Vec3f get_map_position(const uint8_t* payload, int offset) {
    // Three consecutive floats, x, y, z, 12 bytes in all, each held to its own axis.
    // PacketObjectMove and PacketIntelDrop store this result directly, and their writers send it
    // back without conversion.
    return {get_coordinate(payload, offset, MAP_SIZE_X), get_coordinate(payload, offset + 4, MAP_SIZE_Y),
            get_coordinate(payload, offset + 8, MAP_SIZE_Z)};
}

// The limits are those of the map's axes, so the values must be held before the conversion to game
// coordinates, not after it.
static Vec3f get_position(const uint8_t* payload, int offset) {
    const Vec3f m = get_map_position(payload, offset);
    return coords_position_from_map(m.x, m.y, m.z);
}

// Serves both facings and the grenade's velocity. Each component is held separately and nothing is
// normalised, so the result need not have length 1.
static Vec3f get_direction(const uint8_t* payload, int offset) {
    const float lo = -WIRE_DIRECTION_MAX, hi = WIRE_DIRECTION_MAX;
    const Vec3f m = {get_held(payload, offset, lo, hi), get_held(payload, offset + 4, lo, hi),
                     get_held(payload, offset + 8, lo, hi)};
    return coords_direction_from_map(m.x, m.y, m.z);
}

// A map position inside a block copied whole from the wire (the state data's packed mode
// blocks, hence bytes), held in place.
static void hold_map_position(uint8_t* block, size_t offset) {
    // The floats go through a local array because the block is packed: its members may be
    // misaligned, and a float pointer into it would not be valid. The result stays in map
    // coordinates, since the block keeps its wire layout.
    float p[3];
    memcpy(p, block + offset, sizeof(p));
    p[0] = hold_coordinate(p[0], MAP_SIZE_X);
    p[1] = hold_coordinate(p[1], MAP_SIZE_Y);
    p[2] = hold_coordinate(p[2], MAP_SIZE_Z);
    memcpy(block + offset, p, sizeof(p));
}

// Three bytes blue, green, red.
static Rgb8 get_bgr(const uint8_t* payload, int offset) {
    // The bytes are passed in wire order, blue first, and coords_color_from_bgr sorts them into
    // the record's fields. put_bgr is the reverse.
    return coords_color_from_bgr(get_u8(payload, offset), get_u8(payload, offset + 1),
                                 get_u8(payload, offset + 2));
}

// Text from offset to a zero byte or the end of the payload, at most max_chars characters
// (and never more than the buffer of size bytes holds), always zero-terminated.
static void get_text(const uint8_t* payload, int length, int offset, char* out, int size,
                     int max_chars) {
    // Keeps one byte free for the terminator even when the caller's limit is larger than the
    // buffer allows: with a size of 11 and max_chars of 16, at most 10 characters are copied.
    if (max_chars > size - 1)
        max_chars = size - 1;
    int n = 0;
    // The length test comes before the byte is read, so text that was left out altogether gives an
    // empty string: when the payload ends where the text would begin, the loop does not run and
    // only the zero is stored.
    for (int i = offset - 1; i < length && n < max_chars && payload[i] != 0; i++)
        out[n++] = (char)payload[i];
    out[n] = 0;
}

// The putters receive the whole packet, id included, so their offsets index out directly, without
// the minus one of the getters. They do not check capacity; begin must have succeeded first.
static void put_u8(uint8_t* out, int offset, uint8_t v) { out[offset] = v; }
static void put_u32(uint8_t* out, int offset, uint32_t v) { memcpy(out + offset, &v, 4); }
static void put_i32(uint8_t* out, int offset, int32_t v) { put_u32(out, offset, (uint32_t)v); }
static void put_f32(uint8_t* out, int offset, float v) { memcpy(out + offset, &v, 4); }

// Writes 12 bytes with no conversion. Used directly for records that hold map coordinates, and
// through put_position and put_direction for those in game coordinates.
static void put_vec3(uint8_t* out, int offset, Vec3f v) {
    put_f32(out, offset, v.x);
    put_f32(out, offset + 4, v.y);
    put_f32(out, offset + 8, v.z);
}

// The inverse of get_position, except that nothing is held to the map here: the record's values go
// out as they are.
static void put_position(uint8_t* out, int offset, Vec3f game) {
    put_vec3(out, offset, coords_position_to_map(game.x, game.y, game.z));
}

// Counterpart of get_direction, also used for the grenade's velocity; the components are not
// limited on the way out.
static void put_direction(uint8_t* out, int offset, Vec3f game) {
    put_vec3(out, offset, coords_direction_to_map(game.x, game.y, game.z));
}

static void put_bgr(uint8_t* out, int offset, Rgb8 c) {
    out[offset] = c.b;
    out[offset + 1] = c.g;
    out[offset + 2] = c.r;
}

// Characters of a record's text field that go on the wire.
static int text_length(const char* text, int size) { return (int)strnlen(text, (size_t)size - 1); }

// Starts a packet of total length total, or returns false when it does not fit.
static bool begin(uint8_t* out, int capacity, int total, uint8_t id) {
    // Runs before the first write, so a packet that does not fit leaves the buffer untouched.
    // Every writer turns this false into a return value of 0.
    if (total > capacity || total < 1)
        return false;
    // The writers rely on the cleared bytes: text terminators, the padding of the team names and
    // the unused byte 1 of PacketFogColor are never written explicitly. Filling in fields before
    // this call would lose them.
    memset(out, 0, (size_t)total);
    out[0] = id;
    return true;
}

// ===========================================================================
// [SECTION] 0-9: movement, input, health, grenades, tools, colours, player info
// ===========================================================================
bool read_PacketPosition(const uint8_t* payload, int length, PacketPosition* out) {
    // The readers follow this order throughout: check the length, then fill the record. A reader
    // that returns false has therefore not changed *out.
    if (!has_length(length, PACKET_POSITION_SIZE, "PacketPosition"))
        return false;
    out->position = get_position(payload, 1);
    return true;
}

// Like all the writers, returns the number of bytes written including the id, or 0 when nothing
// was written, so the result can serve both as the send length and as the success test.
int write_PacketPosition(const PacketPosition* p, uint8_t* out, int capacity) {
    if (!begin(out, capacity, PACKET_POSITION_SIZE, PACKET_POSITION))
        return 0;
    put_position(out, 1, p->position);
    return PACKET_POSITION_SIZE;
}

bool read_PacketOrientation(const uint8_t* payload, int length, PacketOrientation* out) {
    if (!has_length(length, PACKET_ORIENTATION_SIZE, "PacketOrientation"))
        return false;
    // Goes through get_direction, so the vector is held and converted but may have any length up
    // to the limits, including zero.
    out->facing = get_direction(payload, 1);
    return true;
}

int write_PacketOrientation(const PacketOrientation* p, uint8_t* out, int capacity) {
    if (!begin(out, capacity, PACKET_ORIENTATION_SIZE, PACKET_ORIENTATION))
        return 0;
    put_direction(out, 1, p->facing);
    return PACKET_ORIENTATION_SIZE;
}

bool read_PacketPlayerStates(const uint8_t* payload, int length, PacketPlayerStates* out) {
    int entry_size;
    // Nothing in the packet says which form it has, so the payload length decides. The 24-byte
    // form is tried first and wins where both divide: 600 bytes are read as 25 entries without
    // ids. An empty payload also lands here and gives a count of 0.
    if (length % 24 == 0)
        entry_size = 24;
    else if (length % 25 == 0)
        entry_size = 25;
    else {
        log_debug("PacketPlayerStates of %i bytes is neither 24 nor 25 bytes per entry", length);
        return false;
    }
    int count = length / entry_size;
    // The cap protects out->entries from a longer list, and the surplus entries at the end are
    // dropped while the packet still counts as valid.
    if (count > PLAYERS_MAX) {
        log_debug("PacketPlayerStates: %i entries, only %i kept", count, PLAYERS_MAX);
        count = PLAYERS_MAX;
    }
    out->with_ids = entry_size == 25;
    out->count = count;
    for (int i = 0; i < count; i++) {
        // With ids, entry 2 starts at 1 + 2 * 25 = 51: its id is at 51, the position at 52 to 63
        // and the facing at 64 to 75. That is packet offset 75 for the last byte, or payload index
        // 74, the end of a 75-byte payload of three entries.
        const int base = 1 + i * entry_size;  // packet offset of the entry
        const int field = out->with_ids ? base + 1 : base;
        PlayerStateEntry* e = &out->entries[i];
        // Without ids the place in the list is the player id, so entry 5 belongs to player 5.
        e->player_id = out->with_ids ? get_u8(payload, base) : (uint8_t)i;
        e->position = get_position(payload, field);
        e->facing = get_direction(payload, field + 12);
    }
    return true;
}

// The 24-byte form needs entry i to be player i; it is the caller's choice via with_ids.
int write_PacketPlayerStates(const PacketPlayerStates* p, uint8_t* out, int capacity) {
    // Checked before the total is computed, because the loop below indexes entries up to count.
    // Unlike the reader, which trims a long list, the writer refuses it. A count of 0 is valid and
    // gives a packet of just the id.
    if (p->count < 0 || p->count > PLAYERS_MAX)
        return 0;
    const int entry_size = p->with_ids ? 25 : 24;
    const int total = 1 + p->count * entry_size;
    if (!begin(out, capacity, total, PACKET_PLAYER_STATES))
        return 0;
    for (int i = 0; i < p->count; i++) {
        const int base = 1 + i * entry_size;
        const int field = p->with_ids ? base + 1 : base;
        // In the form without ids the stored player_id is not looked at; the receiver takes the
        // index instead.
        if (p->with_ids)
            put_u8(out, base, p->entries[i].player_id);
        put_position(out, field, p->entries[i].position);
        put_direction(out, field + 12, p->entries[i].facing);
    }
    return total;
}

// Packets of the form (player id, one byte).
static bool read_id_and_byte(const uint8_t* payload, int length, const char* name, uint8_t* id,
                             uint8_t* value) {
    // The packet's name is passed in only for the log message, so that a short packet is reported
    // under its own type and not under this shared helper.
    if (!has_length(length, PACKET_ID_AND_BYTE_SIZE, name))
        return false;
    *id = get_u8(payload, 1);
    *value = get_u8(payload, 2);
    return true;
}

// Shared by the writers of this form. All three parameters before out are uint8_t, so swapping
// them compiles without complaint; the order is packet id, player id, value.
static int write_id_and_byte(uint8_t packet_id, uint8_t id, uint8_t value, uint8_t* out,
                             int capacity) {
    if (!begin(out, capacity, PACKET_ID_AND_BYTE_SIZE, packet_id))
        return 0;
    put_u8(out, 1, id);
    put_u8(out, 2, value);
    return PACKET_ID_AND_BYTE_SIZE;
}

// The bytes go straight into the record's fields. The key bits are not interpreted or masked here.
bool read_PacketInputKeys(const uint8_t* payload, int length, PacketInputKeys* out) {
    return read_id_and_byte(payload, length, "PacketInputKeys", &out->player_id, &out->keys);
}

int write_PacketInputKeys(const PacketInputKeys* p, uint8_t* out, int capacity) {
    return write_id_and_byte(PACKET_INPUT_KEYS, p->player_id, p->keys, out, capacity);
}

bool read_PacketWeaponButtons(const uint8_t* payload, int length, PacketWeaponButtons* out) {
    return read_id_and_byte(payload, length, "PacketWeaponButtons", &out->player_id,
                            &out->buttons);
}

int write_PacketWeaponButtons(const PacketWeaponButtons* p, uint8_t* out, int capacity) {
    return write_id_and_byte(PACKET_WEAPON_BUTTONS, p->player_id, p->buttons, out, capacity);
}

bool read_PacketHealth(const uint8_t* payload, int length, PacketHealth* out) {
    if (!has_length(length, PACKET_HEALTH_SIZE, "PacketHealth"))
        return false;
    out->health = get_u8(payload, 1);
    // The cast does not check the value, so a byte that matches no DamageType is passed on as it
    // is. The same holds for the kill, chat and block action types.
    out->type = (DamageType)get_u8(payload, 2);
    // The source is kept in map coordinates and has no z on the wire, so get_position cannot be
    // used; each axis is held with its own size.
    out->source_x = get_coordinate(payload, 3, MAP_SIZE_X);
    out->source_y = get_coordinate(payload, 7, MAP_SIZE_Y);
    return true;
}

int write_PacketHealth(const PacketHealth* p, uint8_t* out, int capacity) {
    if (!begin(out, capacity, PACKET_HEALTH_SIZE, PACKET_HEALTH))
        return 0;
    put_u8(out, 1, p->health);
    put_u8(out, 2, (uint8_t)p->type);
    // Written without conversion, matching the reader, which leaves these two in map coordinates.
    put_f32(out, 3, p->source_x);
    put_f32(out, 7, p->source_y);
    return PACKET_HEALTH_SIZE;
}

bool read_PacketHit(const uint8_t* payload, int length, PacketHit* out) {
    return read_id_and_byte(payload, length, "PacketHit", &out->player_id, &out->hit_type);
}

int write_PacketHit(const PacketHit* p, uint8_t* out, int capacity) {
    return write_id_and_byte(PACKET_HIT, p->player_id, p->hit_type, out, capacity);
}

bool read_PacketGrenade(const uint8_t* payload, int length, PacketGrenade* out) {
    if (!has_length(length, PACKET_GRENADE_SIZE, "PacketGrenade"))
        return false;
    out->player_id = get_u8(payload, 1);
    // Held to 0..WIRE_FUSE_MAX, so a negative or NaN fuse arrives as 0 and an infinite one as the
    // maximum.
    out->fuse = get_held(payload, 2, 0.0f, WIRE_FUSE_MAX);
    out->position = get_position(payload, 6);
    // A velocity changes axes like a direction, without the offset a position may have, hence
    // get_direction. Its components are held to the direction limits too.
    out->velocity = get_direction(payload, 18);
    return true;
}

int write_PacketGrenade(const PacketGrenade* p, uint8_t* out, int capacity) {
    if (!begin(out, capacity, PACKET_GRENADE_SIZE, PACKET_GRENADE))
        return 0;
    put_u8(out, 1, p->player_id);
    put_f32(out, 2, p->fuse);
    put_position(out, 6, p->position);
    put_direction(out, 18, p->velocity);
    return PACKET_GRENADE_SIZE;
}

bool read_PacketToolChange(const uint8_t* payload, int length, PacketToolChange* out) {
    return read_id_and_byte(payload, length, "PacketToolChange", &out->player_id, &out->tool);
}

int write_PacketToolChange(const PacketToolChange* p, uint8_t* out, int capacity) {
    return write_id_and_byte(PACKET_TOOL_CHANGE, p->player_id, p->tool, out, capacity);
}

bool read_PacketBlockColor(const uint8_t* payload, int length, PacketBlockColor* out) {
    if (!has_length(length, PACKET_BLOCK_COLOR_SIZE, "PacketBlockColor"))
        return false;
    out->player_id = get_u8(payload, 1);
    out->color = get_bgr(payload, 2);
    return true;
}

int write_PacketBlockColor(const PacketBlockColor* p, uint8_t* out, int capacity) {
    if (!begin(out, capacity, PACKET_BLOCK_COLOR_SIZE, PACKET_BLOCK_COLOR))
        return 0;
    put_u8(out, 1, p->player_id);
    put_bgr(out, 2, p->color);
    return PACKET_BLOCK_COLOR_SIZE;
}

bool read_PacketPlayerInfo(const uint8_t* payload, int length, PacketPlayerInfo* out) {
    if (!has_length(length, PACKET_PLAYER_INFO_FIXED, "PacketPlayerInfo"))
        return false;
    // The fixed part is known to be present at this point; only the name after it may be missing
    // or cut short, which get_text handles.
    out->player_id = get_u8(payload, 1);
    out->team = get_u8(payload, 2);
    out->weapon = get_u8(payload, 3);
    out->tool = get_u8(payload, 4);
    out->score = get_u32(payload, 5);
    out->color = get_bgr(payload, 9);
    // Reads at most 16 characters whatever the size of the record's field, and needs no
    // terminator: the name may also end with the payload.
    get_text(payload, length, PACKET_PLAYER_INFO_FIXED, out->name, sizeof(out->name), 16);
    return true;
}

int write_PacketPlayerInfo(const PacketPlayerInfo* p, uint8_t* out, int capacity) {
    const int n = text_length(p->name, sizeof(p->name));
    // A name of 4 characters adds 5 bytes. Counting the zero in the total makes begin both reserve
    // and clear it.
    const int total = PACKET_PLAYER_INFO_FIXED + n + 1;  // the zero after the name
    if (!begin(out, capacity, total, PACKET_PLAYER_INFO))
        return 0;
    put_u8(out, 1, p->player_id);
    put_u8(out, 2, p->team);
    put_u8(out, 3, p->weapon);
    put_u8(out, 4, p->tool);
    put_u32(out, 5, p->score);
    put_bgr(out, 9, p->color);
    memcpy(out + PACKET_PLAYER_INFO_FIXED, p->name, (size_t)n);  // the zero after it is already there
    return total;
}

// ===========================================================================
// [SECTION] 10-19: objects, spawns, blocks, state data, kills, chat, map
// ===========================================================================
bool read_PacketShortPlayerData(const uint8_t* payload, int length, PacketShortPlayerData* out) {
    // The payload is not used and *out is left as it was, so any length is accepted, an empty one
    // included.
    return true;
}

int write_PacketShortPlayerData(const PacketShortPlayerData* p, uint8_t* out, int capacity) {
    return begin(out, capacity, PACKET_ID_ONLY_SIZE, PACKET_SHORT_PLAYER_DATA) ? PACKET_ID_ONLY_SIZE : 0;
}

bool read_PacketObjectMove(const uint8_t* payload, int length, PacketObjectMove* out) {
    if (!has_length(length, PACKET_OBJECT_MOVE_SIZE, "PacketObjectMove"))
        return false;
    out->object_id = get_u8(payload, 1);
    out->team = get_u8(payload, 2);
    // Stays in map coordinates, unlike the player positions, which get_position converts. Code
    // that uses both kinds has to convert this one itself.
    out->position = get_map_position(payload, 3);
    return true;
}

int write_PacketObjectMove(const PacketObjectMove* p, uint8_t* out, int capacity) {
    if (!begin(out, capacity, PACKET_OBJECT_MOVE_SIZE, PACKET_OBJECT_MOVE))
        return 0;
    put_u8(out, 1, p->object_id);
    put_u8(out, 2, p->team);
    put_vec3(out, 3, p->position);
    return PACKET_OBJECT_MOVE_SIZE;
}

bool read_PacketPlayerSpawn(const uint8_t* payload, int length, PacketPlayerSpawn* out) {
    if (!has_length(length, PACKET_PLAYER_SPAWN_FIXED, "PacketPlayerSpawn"))
        return false;
    out->player_id = get_u8(payload, 1);
    out->weapon = get_u8(payload, 2);
    out->team = get_u8(payload, 3);
    out->position = get_position(payload, 4);
    // The same limit of 16 characters as in PacketPlayerInfo; here the writer sends no terminator,
    // so the end of the payload usually ends the name.
    get_text(payload, length, PACKET_PLAYER_SPAWN_FIXED, out->name, sizeof(out->name), 16);
    return true;
}

int write_PacketPlayerSpawn(const PacketPlayerSpawn* p, uint8_t* out, int capacity) {
    const int n = text_length(p->name, sizeof(p->name));
    // No byte is added for a zero: the packet ends with the last character of the name, and an
    // empty name gives exactly PACKET_PLAYER_SPAWN_FIXED bytes.
    const int total = PACKET_PLAYER_SPAWN_FIXED + n;
    if (!begin(out, capacity, total, PACKET_PLAYER_SPAWN))
        return 0;
    put_u8(out, 1, p->player_id);
    put_u8(out, 2, p->weapon);
    put_u8(out, 3, p->team);
    put_position(out, 4, p->position);
    memcpy(out + PACKET_PLAYER_SPAWN_FIXED, p->name, (size_t)n);
    return total;
}

bool read_PacketBlockAction(const uint8_t* payload, int length, PacketBlockAction* out) {
    if (!has_length(length, PACKET_BLOCK_ACTION_SIZE, "PacketBlockAction"))
        return false;
    out->player_id = get_u8(payload, 1);
    out->action = (BlockAction)get_u8(payload, 2);
    // Block coordinates are signed 32-bit integers in map axes, neither held nor converted, so
    // they can be negative or beyond the map, and code that indexes with them has to test the
    // range.
    out->x = get_i32(payload, 3);
    out->y = get_i32(payload, 7);
    out->z = get_i32(payload, 11);
    return true;
}

int write_PacketBlockAction(const PacketBlockAction* p, uint8_t* out, int capacity) {
    if (!begin(out, capacity, PACKET_BLOCK_ACTION_SIZE, PACKET_BLOCK_ACTION))
        return 0;
    put_u8(out, 1, p->player_id);
    put_u8(out, 2, (uint8_t)p->action);
    put_i32(out, 3, p->x);
    put_i32(out, 7, p->y);
    put_i32(out, 11, p->z);
    return PACKET_BLOCK_ACTION_SIZE;
}

bool read_PacketBlockLine(const uint8_t* payload, int length, PacketBlockLine* out) {
    if (!has_length(length, PACKET_BLOCK_LINE_SIZE, "PacketBlockLine"))
        return false;
    out->player_id = get_u8(payload, 1);
    for (int i = 0; i < 3; i++) {
        // The two corners follow one another as x, y, z triples: start at 2, 6 and 10, end at 14,
        // 18 and 22. As in PacketBlockAction, the numbers are taken over as sent.
        out->start[i] = get_i32(payload, 2 + 4 * i);
        out->end[i] = get_i32(payload, 14 + 4 * i);
    }
    return true;
}

int write_PacketBlockLine(const PacketBlockLine* p, uint8_t* out, int capacity) {
    if (!begin(out, capacity, PACKET_BLOCK_LINE_SIZE, PACKET_BLOCK_LINE))
        return 0;
    put_u8(out, 1, p->player_id);
    for (int i = 0; i < 3; i++) {
        put_i32(out, 2 + 4 * i, p->start[i]);
        put_i32(out, 14 + 4 * i, p->end[i]);
    }
    return PACKET_BLOCK_LINE_SIZE;
}

// Total length of a state-data packet of the given mode; unknown modes carry no block.
static int state_data_length(uint8_t mode) {
    // Used by both the reader and the writer so that they agree on the size. A new mode with a
    // block needs a case here as well as in both copy steps, or its block would be copied past the
    // checked length.
    if (mode == GAMEMODE_CTF)
        return PACKET_STATE_DATA_FIXED + (int)sizeof(CtfStateWire);
    if (mode == GAMEMODE_TC)
        return PACKET_STATE_DATA_FIXED + (int)sizeof(TcStateWire);
    return PACKET_STATE_DATA_FIXED;
}

bool read_PacketStateData(const uint8_t* payload, int length, PacketStateData* out) {
    if (!has_length(length, PACKET_STATE_DATA_FIXED, "PacketStateData"))
        return false;
    // The mode decides how long the packet must be, so the length is checked twice: first for the
    // fixed part, which makes this byte readable, then for the block that belongs to the mode.
    const uint8_t mode = get_u8(payload, 31);
    if (!has_length(length, state_data_length(mode), "PacketStateData"))
        return false;
    out->local_player_id = get_u8(payload, 1);
    out->fog_color = get_bgr(payload, 2);
    out->team_1_color = get_bgr(payload, 5);
    out->team_2_color = get_bgr(payload, 8);
    // The names sit in fixed 10-byte fields: read only those bytes.
    get_text(payload, 20, 11, out->team_1_name, sizeof(out->team_1_name), 10);
    // The length argument is the payload index just after the field, not the payload's length. For
    // this name the scan covers payload indices 20 to 29, packet offsets 21 to 30, so a name that
    // fills all 10 bytes does not run on into the mode byte.
    get_text(payload, 30, 21, out->team_2_name, sizeof(out->team_2_name), 10);
    out->mode = mode;
    if (mode == GAMEMODE_CTF) {
        // The block starts at packet offset 32, which is payload index 31. It must be copied
        // before the tests below, since they read the carried flags from the copy.
        memcpy(&out->ctf, payload + 31, sizeof(CtfStateWire));
        uint8_t* const block = (uint8_t*)&out->ctf;
        // A carried intel's bytes hold the carrier's id, not a position.
        if (!(out->ctf.carried & INTEL_TEAM_1_HELD))
            hold_map_position(block, offsetof(CtfStateWire, team_1_intel));
        if (!(out->ctf.carried & INTEL_TEAM_2_HELD))
            hold_map_position(block, offsetof(CtfStateWire, team_2_intel));
        // Bases have no carried state, so their positions are held unconditionally.
        hold_map_position(block, offsetof(CtfStateWire, team_1_base));
        hold_map_position(block, offsetof(CtfStateWire, team_2_base));
    } else if (mode == GAMEMODE_TC) {
        // The whole territory table is copied, and each of the TERRITORIES_MAX slots is then held,
        // used or not, so no slot keeps a NaN or a far-off coordinate. For a mode with neither
        // block, ctf and tc stay as they were in *out.
        memcpy(&out->tc, payload + 31, sizeof(TcStateWire));
        for (int i = 0; i < TERRITORIES_MAX; i++)
            hold_map_position((uint8_t*)&out->tc, offsetof(TcStateWire, territories) + (size_t)i * sizeof(TerritoryWire) +
                                                      offsetof(TerritoryWire, position));
    }
    return true;
}

int write_PacketStateData(const PacketStateData* p, uint8_t* out, int capacity) {
    // The size follows from the record's own mode, so mode must be set before writing; a mode
    // other than the two known ones produces just the fixed part.
    const int total = state_data_length(p->mode);
    if (!begin(out, capacity, total, PACKET_STATE_DATA))
        return 0;
    put_u8(out, 1, p->local_player_id);
    put_bgr(out, 2, p->fog_color);
    put_bgr(out, 5, p->team_1_color);
    put_bgr(out, 8, p->team_2_color);
    // Copies only the characters. The rest of the field is already zero from begin, which is what
    // ends a short name for the reader.
    memcpy(out + 11, p->team_1_name, (size_t)text_length(p->team_1_name, sizeof(p->team_1_name)));
    memcpy(out + 21, p->team_2_name, (size_t)text_length(p->team_2_name, sizeof(p->team_2_name)));
    put_u8(out, 31, p->mode);
    if (p->mode == GAMEMODE_CTF)
        memcpy(out + 32, &p->ctf, sizeof(CtfStateWire));
    else if (p->mode == GAMEMODE_TC)
        memcpy(out + 32, &p->tc, sizeof(TcStateWire));
    return total;
}

bool read_PacketKill(const uint8_t* payload, int length, PacketKill* out) {
    if (!has_length(length, PACKET_KILL_SIZE, "PacketKill"))
        return false;
    out->victim_id = get_u8(payload, 1);
    out->killer_id = get_u8(payload, 2);
    out->kill_type = (KillType)get_u8(payload, 3);
    // A single byte, so the delay ranges from 0 to 255 seconds.
    out->respawn_seconds = get_u8(payload, 4);
    return true;
}

int write_PacketKill(const PacketKill* p, uint8_t* out, int capacity) {
    if (!begin(out, capacity, PACKET_KILL_SIZE, PACKET_KILL))
        return 0;
    put_u8(out, 1, p->victim_id);
    put_u8(out, 2, p->killer_id);
    put_u8(out, 3, (uint8_t)p->kill_type);
    put_u8(out, 4, p->respawn_seconds);
    return PACKET_KILL_SIZE;
}

bool read_PacketChat(const uint8_t* payload, int length, PacketChat* out) {
    if (!has_length(length, PACKET_CHAT_FIXED, "PacketChat"))
        return false;
    out->player_id = get_u8(payload, 1);
    out->type = (ChatType)get_u8(payload, 2);
    // Longer text is cut to what the record can hold instead of being rejected, and a missing
    // terminator is accepted.
    get_text(payload, length, PACKET_CHAT_FIXED, out->text, sizeof(out->text), sizeof(out->text) - 1);
    return true;
}

int write_PacketChat(const PacketChat* p, uint8_t* out, int capacity) {
    const int n = text_length(p->text, sizeof(p->text));
    // An empty message still sends its zero, so the smallest packet is PACKET_CHAT_FIXED + 1
    // bytes.
    const int total = PACKET_CHAT_FIXED + n + 1;  // the zero after the text
    if (!begin(out, capacity, total, PACKET_CHAT))
        return 0;
    put_u8(out, 1, p->player_id);
    put_u8(out, 2, (uint8_t)p->type);
    memcpy(out + PACKET_CHAT_FIXED, p->text, (size_t)n);
    return total;
}

// A payload of 5 to 7 bytes is too short for the CRC: it is taken as the short form.
bool read_PacketMapStart(const uint8_t* payload, int length, PacketMapStart* out) {
    if (!has_length(length, PACKET_MAP_START_SHORT_SIZE, "PacketMapStart"))
        return false;
    out->size = get_u32(payload, 1);
    // The length alone tells the two forms apart: the CRC ends at packet offset 8, so 8 payload
    // bytes are enough for the long form, with an empty name.
    out->has_crc = length >= PACKET_MAP_START_FIXED - 1;
    out->crc = out->has_crc ? get_u32(payload, 5) : 0;
    // Cleared first so that the short form leaves an empty string and not whatever the record held
    // before.
    out->name[0] = 0;
    if (out->has_crc)
        get_text(payload, length, PACKET_MAP_START_FIXED, out->name, sizeof(out->name), sizeof(out->name) - 1);
    return true;
}

int write_PacketMapStart(const PacketMapStart* p, uint8_t* out, int capacity) {
    // Without a CRC the name is dropped, because the short form ends after the size and has no
    // place for it. Test has_crc rather than crc itself: 0 is what the reader stores when there is
    // none.
    const int n = p->has_crc ? text_length(p->name, sizeof(p->name)) : 0;
    const int total = p->has_crc ? PACKET_MAP_START_FIXED + n : PACKET_MAP_START_SHORT_SIZE;
    if (!begin(out, capacity, total, PACKET_MAP_START))
        return 0;
    put_u32(out, 1, p->size);
    if (p->has_crc) {
        put_u32(out, 5, p->crc);
        memcpy(out + PACKET_MAP_START_FIXED, p->name, (size_t)n);
    }
    return total;
}

bool read_PacketMapChunk(const uint8_t* payload, int length, PacketMapChunk* out) {
    if (length < 0)
        return false;
    // Nothing is copied: the record points into the received payload and is valid only as long as
    // that buffer is. Code that keeps the chunk longer must copy it. A length of 0 is accepted.
    out->data = payload;
    out->length = length;
    return true;
}

int write_PacketMapChunk(const PacketMapChunk* p, uint8_t* out, int capacity) {
    // Compares with capacity - 1 rather than adding 1 to the length, which would overflow for a
    // length of INT_MAX. After this test the sum below cannot overflow.
    if (p->length < 0 || p->length > capacity - 1)
        return 0;
    if (!begin(out, capacity, 1 + p->length, PACKET_MAP_CHUNK))
        return 0;
    // An empty chunk may have a null data pointer, and memcpy must not be given one even for zero
    // bytes.
    if (p->length > 0)
        memcpy(out + 1, p->data, (size_t)p->length);
    return 1 + p->length;
}

// ===========================================================================
// [SECTION] 20-30: departures, game-mode events, restock, fog, reload, team, weapon
// ===========================================================================
bool read_PacketPlayerLeft(const uint8_t* payload, int length, PacketPlayerLeft* out) {
    if (!has_length(length, PACKET_PLAYER_LEFT_SIZE, "PacketPlayerLeft"))
        return false;
    out->player_id = get_u8(payload, 1);
    return true;
}

int write_PacketPlayerLeft(const PacketPlayerLeft* p, uint8_t* out, int capacity) {
    if (!begin(out, capacity, PACKET_PLAYER_LEFT_SIZE, PACKET_PLAYER_LEFT))
        return 0;
    put_u8(out, 1, p->player_id);
    return PACKET_PLAYER_LEFT_SIZE;
}

bool read_PacketTerritoryCapture(const uint8_t* payload, int length, PacketTerritoryCapture* out) {
    if (!has_length(length, PACKET_TERRITORY_CAPTURE_SIZE, "PacketTerritoryCapture"))
        return false;
    out->territory = get_u8(payload, 1);
    out->winning = get_u8(payload, 2);
    out->team = get_u8(payload, 3);
    return true;
}

int write_PacketTerritoryCapture(const PacketTerritoryCapture* p, uint8_t* out, int capacity) {
    if (!begin(out, capacity, PACKET_TERRITORY_CAPTURE_SIZE, PACKET_TERRITORY_CAPTURE))
        return 0;
    put_u8(out, 1, p->territory);
    put_u8(out, 2, p->winning);
    put_u8(out, 3, p->team);
    return PACKET_TERRITORY_CAPTURE_SIZE;
}

bool read_PacketCaptureProgress(const uint8_t* payload, int length, PacketCaptureProgress* out) {
    if (!has_length(length, PACKET_CAPTURE_PROGRESS_SIZE, "PacketCaptureProgress"))
        return false;
    out->territory = get_u8(payload, 1);
    out->team = get_u8(payload, 2);
    // The rate is signed on the wire: the byte FE means -2. Without the cast through int8_t it
    // would arrive as 254. The writer's cast to uint8_t restores the same bits.
    out->rate = (int8_t)get_u8(payload, 3);
    // Held to 0..1, so a progress of 1.2 arrives as 1 and NaN as 0.
    out->progress = get_held(payload, 4, 0.0f, 1.0f);
    return true;
}

int write_PacketCaptureProgress(const PacketCaptureProgress* p, uint8_t* out, int capacity) {
    if (!begin(out, capacity, PACKET_CAPTURE_PROGRESS_SIZE, PACKET_CAPTURE_PROGRESS))
        return 0;
    put_u8(out, 1, p->territory);
    put_u8(out, 2, p->team);
    put_u8(out, 3, (uint8_t)p->rate);
    put_f32(out, 4, p->progress);
    return PACKET_CAPTURE_PROGRESS_SIZE;
}

bool read_PacketIntelCapture(const uint8_t* payload, int length, PacketIntelCapture* out) {
    return read_id_and_byte(payload, length, "PacketIntelCapture", &out->player_id,
                            &out->winning);
}

int write_PacketIntelCapture(const PacketIntelCapture* p, uint8_t* out, int capacity) {
    return write_id_and_byte(PACKET_INTEL_CAPTURE, p->player_id, p->winning, out, capacity);
}

bool read_PacketIntelPickup(const uint8_t* payload, int length, PacketIntelPickup* out) {
    if (!has_length(length, PACKET_INTEL_PICKUP_SIZE, "PacketIntelPickup"))
        return false;
    out->player_id = get_u8(payload, 1);
    return true;
}

int write_PacketIntelPickup(const PacketIntelPickup* p, uint8_t* out, int capacity) {
    if (!begin(out, capacity, PACKET_INTEL_PICKUP_SIZE, PACKET_INTEL_PICKUP))
        return 0;
    put_u8(out, 1, p->player_id);
    return PACKET_INTEL_PICKUP_SIZE;
}

bool read_PacketIntelDrop(const uint8_t* payload, int length, PacketIntelDrop* out) {
    if (!has_length(length, PACKET_INTEL_DROP_SIZE, "PacketIntelDrop"))
        return false;
    out->player_id = get_u8(payload, 1);
    // In map coordinates, as in PacketObjectMove; the writer sends them back unconverted with
    // put_vec3.
    out->position = get_map_position(payload, 2);
    return true;
}

int write_PacketIntelDrop(const PacketIntelDrop* p, uint8_t* out, int capacity) {
    if (!begin(out, capacity, PACKET_INTEL_DROP_SIZE, PACKET_INTEL_DROP))
        return 0;
    put_u8(out, 1, p->player_id);
    put_vec3(out, 2, p->position);
    return PACKET_INTEL_DROP_SIZE;
}

bool read_PacketRestock(const uint8_t* payload, int length, PacketRestock* out) {
    // Accepts any payload, so the player id that servers append is skipped without being read or
    // stored.
    return true;
}

// Servers send a player id after the id; the client ignores it, so none is written.
int write_PacketRestock(const PacketRestock* p, uint8_t* out, int capacity) {
    return begin(out, capacity, PACKET_ID_ONLY_SIZE, PACKET_RESTOCK) ? PACKET_ID_ONLY_SIZE : 0;
}

bool read_PacketFogColor(const uint8_t* payload, int length, PacketFogColor* out) {
    if (!has_length(length, PACKET_FOG_COLOR_SIZE, "PacketFogColor"))
        return false;
    // The colour starts at offset 2; byte 1 is passed over by the reader and left at zero by the
    // writer, where begin has cleared it.
    out->color = get_bgr(payload, 2);
    return true;
}

int write_PacketFogColor(const PacketFogColor* p, uint8_t* out, int capacity) {
    if (!begin(out, capacity, PACKET_FOG_COLOR_SIZE, PACKET_FOG_COLOR))
        return 0;
    put_bgr(out, 2, p->color);
    return PACKET_FOG_COLOR_SIZE;
}

bool read_PacketReload(const uint8_t* payload, int length, PacketReload* out) {
    if (!has_length(length, PACKET_RELOAD_SIZE, "PacketReload"))
        return false;
    out->player_id = get_u8(payload, 1);
    out->ammo = get_u8(payload, 2);
    out->ammo_reserve = get_u8(payload, 3);
    return true;
}

int write_PacketReload(const PacketReload* p, uint8_t* out, int capacity) {
    if (!begin(out, capacity, PACKET_RELOAD_SIZE, PACKET_RELOAD))
        return 0;
    put_u8(out, 1, p->player_id);
    put_u8(out, 2, p->ammo);
    put_u8(out, 3, p->ammo_reserve);
    return PACKET_RELOAD_SIZE;
}

bool read_PacketTeamChange(const uint8_t* payload, int length, PacketTeamChange* out) {
    return read_id_and_byte(payload, length, "PacketTeamChange", &out->player_id, &out->team);
}

int write_PacketTeamChange(const PacketTeamChange* p, uint8_t* out, int capacity) {
    return write_id_and_byte(PACKET_TEAM_CHANGE, p->player_id, p->team, out, capacity);
}

bool read_PacketChangeWeapon(const uint8_t* payload, int length, PacketChangeWeapon* out) {
    return read_id_and_byte(payload, length, "PacketChangeWeapon", &out->player_id,
                            &out->weapon);
}

int write_PacketChangeWeapon(const PacketChangeWeapon* p, uint8_t* out, int capacity) {
    return write_id_and_byte(PACKET_CHANGE_WEAPON, p->player_id, p->weapon, out, capacity);
}

// ===========================================================================
// [SECTION] 31-64: connection-level packets
// ===========================================================================
static int write_opaque(uint8_t id, const uint8_t* data, int length, uint8_t* out, int capacity) {
    // The same limits as in write_PacketMapChunk, tested before 1 + length is computed so that a
    // huge length cannot overflow. The bytes are copied unchanged; this helper gives them no
    // meaning.
    if (length < 0 || length > capacity - 1)
        return 0;
    if (!begin(out, capacity, 1 + length, id))
        return 0;
    if (length > 0)
        memcpy(out + 1, data, (size_t)length);
    return 1 + length;
}

bool read_PacketHandshakeChallenge(const uint8_t* payload, int length,
                                   PacketHandshakeChallenge* out) {
    if (length < 0)
        return false;
    // Borrowed, not copied: the pointer refers to the received payload, so a reply built from it
    // must be written before that buffer is released or reused.
    out->data = payload;
    out->length = length;
    return true;
}

int write_PacketHandshakeChallenge(const PacketHandshakeChallenge* p, uint8_t* out, int capacity) {
    return write_opaque(PACKET_HANDSHAKE_CHALLENGE, p->data, p->length, out, capacity);
}

bool read_PacketHandshakeReply(const uint8_t* payload, int length, PacketHandshakeReply* out) {
    if (length < 0)
        return false;
    // Points into the payload as in the challenge, with the same limit on its lifetime.
    out->data = payload;
    out->length = length;
    return true;
}

int write_PacketHandshakeReply(const PacketHandshakeReply* p, uint8_t* out, int capacity) {
    return write_opaque(PACKET_HANDSHAKE_REPLY, p->data, p->length, out, capacity);
}

bool read_PacketMapCached(const uint8_t* payload, int length, PacketMapCached* out) {
    if (!has_length(length, PACKET_MAP_CACHED_SIZE, "PacketMapCached"))
        return false;
    out->cached = get_u8(payload, 1);
    return true;
}

int write_PacketMapCached(const PacketMapCached* p, uint8_t* out, int capacity) {
    if (!begin(out, capacity, PACKET_MAP_CACHED_SIZE, PACKET_MAP_CACHED))
        return 0;
    put_u8(out, 1, p->cached);
    return PACKET_MAP_CACHED_SIZE;
}

bool read_PacketVersionQuery(const uint8_t* payload, int length, PacketVersionQuery* out) {
    // Nothing follows the id, so there is nothing to check or store.
    return true;
}

int write_PacketVersionQuery(const PacketVersionQuery* p, uint8_t* out, int capacity) {
    return begin(out, capacity, PACKET_ID_ONLY_SIZE, PACKET_VERSION_QUERY) ? PACKET_ID_ONLY_SIZE : 0;
}

bool read_PacketVersionInfo(const uint8_t* payload, int length, PacketVersionInfo* out) {
    if (!has_length(length, PACKET_VERSION_INFO_FIXED, "PacketVersionInfo"))
        return false;
    out->client_id = get_u8(payload, 1);
    out->major = get_u8(payload, 2);
    out->minor = get_u8(payload, 3);
    out->revision = get_u8(payload, 4);
    // The system text runs to a zero byte or the end of the payload and is cut to the size of the
    // record's field.
    get_text(payload, length, PACKET_VERSION_INFO_FIXED, out->system, sizeof(out->system), sizeof(out->system) - 1);
    return true;
}

int write_PacketVersionInfo(const PacketVersionInfo* p, uint8_t* out, int capacity) {
    const int n = text_length(p->system, sizeof(p->system));
    // The text is the last field and goes out without a terminator, so its length is implied by
    // the length of the packet.
    const int total = PACKET_VERSION_INFO_FIXED + n;
    if (!begin(out, capacity, total, PACKET_VERSION_INFO))
        return 0;
    put_u8(out, 1, p->client_id);
    put_u8(out, 2, p->major);
    put_u8(out, 3, p->minor);
    put_u8(out, 4, p->revision);
    memcpy(out + PACKET_VERSION_INFO_FIXED, p->system, (size_t)n);
    return total;
}

bool read_PacketExtensionInfo(const uint8_t* payload, int length, PacketExtensionInfo* out) {
    if (!has_length(length, PACKET_EXTENSION_INFO_FIXED, "PacketExtensionInfo"))
        return false;
    const int count = get_u8(payload, 1);
    // A second check, because the count read from the first byte sets how much must follow: 3
    // entries need 6 bytes beyond the fixed part. A list cut short is refused as a whole rather
    // than read in part.
    if (!has_length(length, PACKET_EXTENSION_INFO_FIXED + 2 * count, "PacketExtensionInfo"))
        return false;
    out->count = count;
    // The count comes from a byte, so up to 255 entries are stored and the record's array must
    // have room for that many. Entry i takes offsets 2 + 2i and 3 + 2i, so entry 2 is at 6 and 7.
    for (int i = 0; i < count; i++) {
        out->entries[i].id = get_u8(payload, 2 + 2 * i);
        out->entries[i].version = get_u8(payload, 3 + 2 * i);
    }
    return true;
}

int write_PacketExtensionInfo(const PacketExtensionInfo* p, uint8_t* out, int capacity) {
    // The count is sent as one byte; 256 would be written as 0 while the packet still carried 256
    // entries, and the receiver would ignore them.
    if (p->count < 0 || p->count > 255)
        return 0;
    const int total = PACKET_EXTENSION_INFO_FIXED + 2 * p->count;
    if (!begin(out, capacity, total, PACKET_EXTENSION_INFO))
        return 0;
    put_u8(out, 1, (uint8_t)p->count);
    for (int i = 0; i < p->count; i++) {
        put_u8(out, 2 + 2 * i, p->entries[i].id);
        put_u8(out, 3 + 2 * i, p->entries[i].version);
    }
    return total;
}

bool read_PacketPlayerProperties(const uint8_t* payload, int length, PacketPlayerProperties* out) {
    if (!has_length(length, PACKET_PLAYER_PROPERTIES_SIZE, "PacketPlayerProperties"))
        return false;
    // The first payload byte selects a layout, and only one is understood here. Any other is
    // refused before the fields are read, because their offsets apply to this layout alone.
    if (get_u8(payload, 1) != PLAYER_PROPERTIES_SUB_ID) {
        log_debug("PacketPlayerProperties with sub-id %i ignored", get_u8(payload, 1));
        return false;
    }
    out->sub_id = PLAYER_PROPERTIES_SUB_ID;
    out->player_id = get_u8(payload, 2);
    out->health = get_u8(payload, 3);
    out->blocks = get_u8(payload, 4);
    out->grenades = get_u8(payload, 5);
    out->ammo = get_u8(payload, 6);
    out->ammo_reserve = get_u8(payload, 7);
    out->score = get_u32(payload, 8);
    return true;
}

int write_PacketPlayerProperties(const PacketPlayerProperties* p, uint8_t* out, int capacity) {
    if (!begin(out, capacity, PACKET_PLAYER_PROPERTIES_SIZE, PACKET_PLAYER_PROPERTIES))
        return 0;
    // Taken from the record, not filled in, so the caller must set it to PLAYER_PROPERTIES_SUB_ID;
    // read_PacketPlayerProperties refuses anything else.
    put_u8(out, 1, p->sub_id);
    put_u8(out, 2, p->player_id);
    put_u8(out, 3, p->health);
    put_u8(out, 4, p->blocks);
    put_u8(out, 5, p->grenades);
    put_u8(out, 6, p->ammo);
    put_u8(out, 7, p->ammo_reserve);
    put_u32(out, 8, p->score);
    return PACKET_PLAYER_PROPERTIES_SIZE;
}

// ===========================================================================
// [SECTION] The client's own answers
// ===========================================================================
#if defined(__linux__)
#define TOLVANE_OS_NAME "Linux"
#elif defined(_WIN32)
// _WIN32 is defined for 64-bit Windows targets as well, so one test covers both.
#define TOLVANE_OS_NAME "Windows"
#elif defined(__APPLE__)
#define TOLVANE_OS_NAME "macOS"
#elif defined(__FreeBSD__)
#define TOLVANE_OS_NAME "FreeBSD"
#else
// The fallback keeps the name defined on every platform, as packet_version_info_local uses it
// unconditionally.
#define TOLVANE_OS_NAME "Unknown"
#endif

// Seven characters naming the build: its compile date as DDMmmYY ("20Dec26"), unless the
// build system passes its own TOLVANE_BUILD_ID.
static void build_identifier(char out[8]) {
#ifdef TOLVANE_BUILD_ID
    // The size of 8 cuts a longer identifier to seven characters and always leaves room for the
    // zero.
    snprintf(out, 8, "%s", TOLVANE_BUILD_ID);
#else
    const char* date = __DATE__;  // "Mmm dd yyyy", day padded with a space
    // A day below 10 is padded with a space in __DATE__, which would put a gap in the identifier,
    // so it becomes a zero: "Dec  5 2026" gives "05Dec26". Indices 9 and 10 are the last two
    // digits of the year.
    out[0] = date[4] == ' ' ? '0' : date[4];
    out[1] = date[5];
    out[2] = date[0];
    out[3] = date[1];
    out[4] = date[2];
    out[5] = date[9];
    out[6] = date[10];
    out[7] = 0;
#endif
}

// Fills a record for write_PacketVersionInfo, describing this client. It sends nothing itself.
void packet_version_info_local(PacketVersionInfo* out) {
    char build[8];
    // Must run before the text is put together below; it fills all eight bytes' worth of room at
    // most and always terminates the string.
    build_identifier(build);
    out->client_id = CLIENT_IDENTIFIER;
    out->major = 0;
    out->minor = 1;
    out->revision = 5;
    // The build comes last, so if the text is too long for the field it is the build that snprintf
    // cuts first; the result is terminated either way.
    snprintf(out->system, sizeof(out->system), "Tolvane (%s) %s", TOLVANE_OS_NAME, build);
}

// Builds the list for write_PacketExtensionInfo, giving every entry version 1. The count and the
// loop limit are written out as 4, so adding an id to the table means changing both, or the new
// one would not be announced.
void packet_extension_info_local(PacketExtensionInfo* out) {
    static const uint8_t IDS[] = {0x00, 0xC0, 0xC1, 0xC2};
    out->count = 4;
    for (int i = 0; i < 4; i++)
        out->entries[i] = {IDS[i], 1};
}
