// serverlist: see serverlist.h.
#include "net/serverlist.h"

#include "base/clock.h"
#include "base/settings.h"
#include "base/file.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "net/network.h"
#include "net/ping.h"

#include <enet/enet.h>
#include <lodepng.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <string>
#include <thread>
#include <unordered_map>

// Runs the data side of the server browser: fetches the public list, version and news over HTTP,
// collects pings and local replies, and builds the rows and texts to show. serverlist_refresh
// starts the requests; serverlist_poll advances them and hands a finished list to
// serverlist_install, which queues the pings. Results come back on the pinger's thread through
// serverlist_ping_report. The two threads meet in serverlist, whose entries and saved rows are
// guarded by its mutex; functions ending in _locked expect the caller to hold it. Name lookups and
// writing the saved file are done outside that mutex.
extern char** environ;

using json = nlohmann::json;

// ---------------------------------------------------------------------------
// State (per run)
// ---------------------------------------------------------------------------
ServerList         serverlist;
// Used here without the mutex, so code that runs on the pinger's thread, such as
// serverlist_ping_report, must stay out of it.
ServerBrowserState serverlist_screen;

static const char ZEL_PREFIX[] = "zel://";

// True when ping a comes before ping b: low first (high first when reversed), and an
// unmeasured ping (negative) after every measured one either way.
static bool ping_before(int32_t a, int32_t b, bool reversed) {
    // Decided before reversed is looked at: 40, 90 and -1 sort as 40, 90, -1, and reversed as 90,
    // 40, -1.
    if ((a < 0) != (b < 0))
        return b < 0;
    return reversed ? a > b : a < b;
}

// ===========================================================================
// [SECTION] Text and JSON helpers
// ===========================================================================


static void skip_bom(const char** text, size_t* length) {
    // The casts matter where char is signed: there the byte 0xEF would read as -17 and the mark
    // would not be recognised.
    if (*length >= 3 && (unsigned char)(*text)[0] == 0xEF && (unsigned char)(*text)[1] == 0xBB &&
        (unsigned char)(*text)[2] == 0xBF) {
        *text += 3;
        *length -= 3;
    }
}

static json parse_json(const char* text, size_t length) {
    skip_bom(&text, &length);
    // With exceptions turned off, malformed text gives a discarded value that is neither array nor
    // object, so the type checks of the callers catch syntax errors too.
    return json::parse(text, text + length, nullptr, false);
}

static void json_string(const json& object, const char* key, char* out, size_t size) {
    // Emptied first, so a missing key or a value that is not a string leaves an empty text.
    out[0] = 0;
    auto it = object.find(key);
    if (it != object.end() && it->is_string()) {
        const std::string& s = it->get_ref<const std::string&>();
        text_copy(out, size, s.data(), s.size());
    }
}

static double json_number(const json& object, const char* key, double fallback) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return fallback;
    return it->get<double>();
}

static int32_t json_int32(const json& object, const char* key) {
    double v = json_number(object, key, 0.0);
    // Clamped before the cast, because converting an out-of-range double to an integer is
    // undefined. 3000000000 becomes 2147483647, and 2.9 becomes 2.
    return (int32_t)std::clamp(v, -2147483648.0, 2147483647.0);
}

static void entry_from_json(const json& object, ServerEntry* e) {
    // Clearing by memset needs ServerEntry to stay plain data. Both ways out then set ping to -1,
    // since the zero left by the clearing would show as a measured 0 ms.
    memset(e, 0, sizeof(*e));
    if (!object.is_object()) {
        e->ping = -1;
        return;
    }
    e->players_current = json_int32(object, "players_current");
    e->players_max = json_int32(object, "players_max");
    json_string(object, "name", e->name, sizeof(e->name));
    json_string(object, "map", e->map, sizeof(e->map));
    json_string(object, "game_mode", e->game_mode, sizeof(e->game_mode));
    json_string(object, "identifier", e->identifier, sizeof(e->identifier));
    json_string(object, "country", e->country, sizeof(e->country));
    e->ping = -1;
}

// ===========================================================================
// [SECTION] Documents
// ===========================================================================
bool serverlist_parse_list(const char* text, size_t length, std::vector<ServerEntry>* out) {
    // Cleared before parsing, so after a false return the caller holds an empty list, not the
    // previous one.
    out->clear();
    json root = parse_json(text, length);
    if (!root.is_array())
        return false;
    // The cap comes before the resize, so the length of the array received cannot set how much
    // memory is taken.
    size_t n = std::min(root.size(), SERVERLIST_MAX_ENTRIES);
    try {
        out->resize(n);
    } catch (const std::bad_alloc&) {
        FATAL_OOM();
    }
    // An element that is not an object still takes its row, with empty texts and no ping.
    for (size_t i = 0; i < n; i++)
        entry_from_json(root[i], &(*out)[i]);
    return true;
}

bool serverlist_parse_lan_reply(const char* data, size_t length, uint32_t host, uint16_t port,
                                float since_start, ServerEntry* out) {
    json root = parse_json(data, length);
    if (!root.is_object())
        return false;
    // Country and identifier are overwritten below from the datagram's sender, so a reply cannot
    // list itself under another server's address.
    entry_from_json(root, out);
    text_copy(out->country, sizeof(out->country), "LAN", 3);
    // The host as the number whose lowest byte is the first octet, whatever the machine's order.
    const uint8_t* octets = (const uint8_t*)&host;
    uint32_t number = (uint32_t)octets[0] | (uint32_t)octets[1] << 8 | (uint32_t)octets[2] << 16 |
                      (uint32_t)octets[3] << 24;
    snprintf(out->identifier, sizeof(out->identifier), "zel://%u:%u", number, (unsigned)port);
    // Rounds up, so 0.0123 s shows as 13 ms. The clamp holds the result to at most 10^9 ms, which
    // fits an int32_t.
    out->ping = (int32_t)std::ceil(std::clamp(since_start, 0.0f, 1e6f) * 1000.0f);
    return true;
}

// Collects six bits per character and writes three bytes for every four characters: "TWFu" gives
// "Man". Blanks and line breaks are skipped; any other foreign character fails the whole text, and
// out may then hold the bytes decoded so far.
bool serverlist_base64_decode(const char* text, size_t length, std::vector<uint8_t>* out) {
    out->clear();
    out->reserve(length / 4 * 3 + 3);
    uint32_t bits = 0;
    int      count = 0;  // sextets in bits
    bool     padding = false;
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        else if (c == '=') {
            padding = true;
            continue;
        } else
            return false;
        if (padding)
            return false;  // data after padding
        bits = (bits << 6) | (uint32_t)v;
        if (++count == 4) {
            out->push_back((uint8_t)(bits >> 16));
            out->push_back((uint8_t)(bits >> 8));
            out->push_back((uint8_t)bits);
            bits = 0;
            count = 0;
        }
    }
    // A single left-over character carries six bits, too few for a byte. The count of left-over
    // characters alone decides the ending, so text without its "=" signs decodes as well.
    if (count == 1)
        return false;
    // Two characters hold 12 bits, one byte and 4 spare; three hold 18, two bytes and 2 spare. The
    // shifts drop the spare bits: "TWE=" gives "Ma".
    if (count == 2) {
        out->push_back((uint8_t)(bits >> 4));
    } else if (count == 3) {
        out->push_back((uint8_t)(bits >> 10));
        out->push_back((uint8_t)(bits >> 2));
    }
    return true;
}

// Reads the size from the header first, so an image that is too large is refused before memory is
// taken for its pixels. On failure the item is left without pixels and with a size of 0 by 0.
bool serverlist_decode_image(const uint8_t* data, size_t length, size_t max_bytes, NewsItem* item) {
    item->pixels.clear();
    item->width = item->height = 0;
    unsigned w = 0, h = 0;
    LodePNGState state;
    lodepng_state_init(&state);
    unsigned error = lodepng_inspect(&w, &h, &state, data, length);
    lodepng_state_cleanup(&state);
    // The product is formed in size_t, since the unsigned sides could wrap around when multiplied,
    // and only after both have passed the side limit.
    if (error || w == 0 || h == 0 || w > NEWS_IMAGE_MAX_SIDE || h > NEWS_IMAGE_MAX_SIDE ||
        (size_t)w * h * 4 > max_bytes)
        return false;
    std::vector<unsigned char> pixels;
    error = lodepng::decode(pixels, w, h, data, length, LCT_RGBA, 8);
    // decode sets w and h again, so the buffer is checked against these final values before they
    // are stored as its size.
    if (error || pixels.size() != (size_t)w * h * 4)
        return false;
    item->pixels.swap(pixels);
    item->width = (int32_t)w;
    item->height = (int32_t)h;
    return true;
}

bool serverlist_parse_news(const char* text, size_t length, std::vector<NewsItem>* out) {
    json root = parse_json(text, length);
    if (!root.is_array())
        return false;
    // Built aside and swapped in at the end: when the text is no array, the news already in out
    // stays.
    std::vector<NewsItem> items;
    std::vector<uint8_t>  png;
    // One pixel budget for all items together. Each decoded image lowers what the next may use, so
    // a later image can be refused where the same one would have fitted earlier.
    size_t                pixel_bytes_left = NEWS_PIXEL_BYTES_MAX;
    for (const json& object : root) {
        if (items.size() >= NEWS_ITEMS_MAX)
            break;
        if (!object.is_object())
            continue;
        NewsItem item{};
        json_string(object, "caption", item.caption, sizeof(item.caption));
        json_string(object, "url", item.url, sizeof(item.url));
        item.tile_size = (float)std::clamp(json_number(object, "tilesize", 1.0), 0.0, 64.0);
        double color = json_number(object, "color", (double)0xE6E6E6);
        // Takes a colour written as a signed or an unsigned 32-bit number: -1 and 4294967295 both
        // end up as -1, all bits set. The step through int64_t is needed because converting a
        // negative double straight to unsigned is undefined.
        item.color = (int32_t)(uint32_t)(int64_t)std::clamp(color, -4294967295.0, 4294967295.0);
        auto image = object.find("image");
        if (image != object.end() && image->is_string()) {
            const std::string& b64 = image->get_ref<const std::string&>();
            // A picture that cannot be decoded costs the item only its image; the caption and link
            // are still added.
            if (serverlist_base64_decode(b64.data(), b64.size(), &png) &&
                serverlist_decode_image(png.data(), png.size(), pixel_bytes_left, &item))
                pixel_bytes_left -= item.pixels.size();
        }
        items.push_back(std::move(item));
    }
    out->swap(items);
    return true;
}

bool serverlist_version_differs(const char* body, size_t length) {
    static const char CURRENT[] = CLIENT_VERSION_TEXT;
    // Compares exact bytes, so an extra line feed in the body already counts as a difference. The
    // length test comes first and keeps memcmp inside both texts.
    return length != sizeof(CURRENT) - 1 || memcmp(body, CURRENT, length) != 0;
}

bool serverlist_ping_target(const char* identifier, char* host, size_t host_size, uint16_t* port) {
    const char* p = strstr(identifier, ZEL_PREFIX);
    if (!p)
        return false;
    p += sizeof(ZEL_PREFIX) - 1;
    size_t host_len = strcspn(p, ":");
    if (host_len == 0)
        return false;
    *port = SERVER_DEFAULT_PORT;
    if (p[host_len] == ':') {
        char* end = nullptr;
        long value = strtol(p + host_len + 1, &end, 10);
        // An end pointer that has not moved means no digits were read. A number too large for long
        // comes back as the limit of its range and fails the range test.
        if (end == p + host_len + 1 || value <= 0 || value > 65535)
            return false;
        *port = (uint16_t)value;
    }
    // A dot marks a host name or dotted address, which is copied as it stands. A name without a
    // dot, such as "localhost", goes on to the number rule below and is refused at its first
    // letter.
    if (memchr(p, '.', host_len)) {
        if (host_len >= host_size)
            return false;
        memcpy(host, p, host_len);
        host[host_len] = 0;
        return true;
    }
    // A decimal number, lowest byte first. Anything else names no address.
    uint64_t number = 0;
    // Ten digits are enough for any 32-bit number, and 9999999999 still fits in 64 bits, so the
    // sum cannot wrap before the range test that follows.
    for (size_t i = 0; i < host_len; i++) {
        if (p[i] < '0' || p[i] > '9' || i >= 10)
            return false;
        number = number * 10 + (uint64_t)(p[i] - '0');
    }
    if (number > 0xFFFFFFFFu)
        return false;
    snprintf(host, host_size, "%i.%i.%i.%i", (int)(number & 255), (int)(number >> 8 & 255),
             (int)(number >> 16 & 255), (int)(number >> 24 & 255));
    return true;
}

// ===========================================================================
// [SECTION] The list
// ===========================================================================
bool serverlist_default_before(const ServerEntry& a, const ServerEntry& b) {
    const bool a_lan = !strcmp(a.country, "LAN"), b_lan = !strcmp(b.country, "LAN");
    if (a_lan != b_lan)
        return a_lan;
    if (a.players_current != b.players_current)
        return a.players_current > b.players_current;
    // Equal pings must fall through to the name; ping_before alone would return false both ways
    // and leave the tie open.
    if (a.ping != b.ping)
        return ping_before(a.ping, b.ping, false);
    return strcmp(a.name, b.name) < 0;
}

void serverlist_sort_default_locked() {
    std::stable_sort(serverlist.entries.begin(), serverlist.entries.end(), serverlist_default_before);
}

// a before b in column, in its own direction or against it; unmeasured pings stay last.
static bool column_before(int column, bool reversed, const ServerEntry& a, const ServerEntry& b) {
    int c = 0;
    switch (column) {
    // The two comparisons give -1, 0 or 1 without a subtraction that could overflow. With 12
    // players in a and 5 in b, c is -1, so the fuller server comes first in this column's own
    // direction.
    case SERVER_SORT_PLAYERS: c = (b.players_current > a.players_current) - (b.players_current < a.players_current); break;
    case SERVER_SORT_NAME: c = strcmp(a.name, b.name); break;
    case SERVER_SORT_MAP: c = strcmp(a.map, b.map); break;
    case SERVER_SORT_MODE: c = strcmp(a.game_mode, b.game_mode); break;
    // Returns here because ping_before handles the direction itself; turning c around below would
    // put unmeasured servers on top.
    case SERVER_SORT_PING: return a.ping != b.ping && ping_before(a.ping, b.ping, reversed);
    default: return serverlist_default_before(a, b);
    }
    // Equal rows must give false in both directions, as the sort requires, so the reversed case
    // tests c > 0 instead of negating c < 0.
    return reversed ? c > 0 : c < 0;
}

// Applies the chosen column again after the entries change. The sort is stable, so rows that tie
// keep the order they had before.
void serverlist_sort_current_locked() {
    const int  column = serverlist.sort_column;
    const bool reversed = serverlist.sort_reversed;
    std::stable_sort(serverlist.entries.begin(), serverlist.entries.end(),
                     [column, reversed](const ServerEntry& a, const ServerEntry& b) {
                         return column_before(column, reversed, a, b);
                     });
}

void serverlist_sort(int column, bool reversed) {
    std::lock_guard<std::mutex> lock(serverlist.mutex);
    if (column < SERVER_SORT_DEFAULT || column > SERVER_SORT_PING)
        return;
    serverlist.sort_column = column;
    // The default order has no reverse, so the flag is dropped for it.
    serverlist.sort_reversed = column != SERVER_SORT_DEFAULT && reversed;
    serverlist_sort_current_locked();
}

void serverlist_sort_click(int column) {
    bool reversed = false;
    {
        // The lock ends with this block because serverlist_sort takes the same mutex, which is not
        // recursive. A first click on a column sorts its own way, a second reverses it and a third
        // turns it back.
        std::lock_guard<std::mutex> lock(serverlist.mutex);
        reversed = serverlist.sort_column == column && !serverlist.sort_reversed;
    }
    serverlist_sort(column, reversed);
}

bool serverlist_sort_ascending(int column, bool reversed) {
    // Players run from most to fewest in their own direction; the others from small up.
    const bool own_ascending = column != SERVER_SORT_PLAYERS;
    // Players unreversed gives false != false, so descending; reversed gives ascending. For the
    // other columns it is the other way round.
    return own_ascending != reversed;
}

// Drops every listed server except those found on the local network.
static void serverlist_keep_lan_locked() {
    auto& v = serverlist.entries;
    v.erase(std::remove_if(v.begin(), v.end(),
                           [](const ServerEntry& e) { return strcmp(e.country, "LAN") != 0; }),
            v.end());
}

static bool serverlist_resolve(const char* host, uint16_t port, PingRequest* r) {
    ENetAddress address{};
    // Tries the text as a numeric address first, so only real host names cost a lookup.
    if (enet_address_set_host_ip(&address, host) != 0 && enet_address_set_host(&address, host) != 0)
        return false;
    r->host = address.host;
    r->port = port;
    return true;
}

// A ping request for identifier, or false when it names no target that resolves. Name
// lookups may take a while: never called with the mutex held.
static bool serverlist_ping_request(const char* identifier, float now, PingRequest* r) {
    char     host[64];
    uint16_t port = 0;
    *r = PingRequest{};
    if (!serverlist_ping_target(identifier, host, sizeof(host), &port) || !serverlist_resolve(host, port, r))
        return false;
    // Keeps the identifier exactly as the caller wrote it, because serverlist_ping_report finds
    // the row by comparing these bytes.
    text_copy(r->identifier, sizeof(r->identifier), identifier, strlen(identifier));
    r->sent = now;
    r->tries = 0;
    return true;
}

// Requests for the saved servers that are not in entries (those are pinged with the list).
static void serverlist_saved_requests(const std::vector<ServerEntry>& entries, float now,
                                      std::vector<PingRequest>* out) {
    SavedServerList saved;
    // Works on a copy, so the mutex is free again while the loop below resolves names.
    serverlist_saved_copy(&saved);
    for (const SavedServer& s : saved) {
        // Compares by meaning, not by text, since the list may write an address as a number where
        // the saved row has it dotted. A plain comparison would ping such a server twice.
        const bool listed = std::any_of(entries.begin(), entries.end(), [&s](const ServerEntry& e) {
            return serverlist_same_server(e.identifier, s.identifier);
        });
        PingRequest r;
        if (!listed && serverlist_ping_request(s.identifier, now, &r))
            out->push_back(r);
    }
}

// Works in two phases: all requests are prepared first without the mutex, as resolving may block
// and serverlist_saved_requests locks it itself; then the rows are swapped in and the pings queued
// under one lock. An entry that does not resolve is still listed, just not pinged.
void serverlist_install(std::vector<ServerEntry>* entries) {
    std::vector<PingRequest> requests;
    const float now = clock_now();
    for (const ServerEntry& e : *entries) {
        PingRequest r;
        if (serverlist_ping_request(e.identifier, now, &r))
            requests.push_back(r);
    }
    // Emptying the queue below drops the saved servers' pings not yet taken: queue them again.
    serverlist_saved_requests(*entries, now, &requests);

    std::lock_guard<std::mutex> lock(serverlist.mutex);
    // Old requests go before the new ones are queued. A reply that arrives early waits in
    // serverlist_ping_report for this mutex and so finds its row in place.
    ping_clear_queue();
    serverlist_keep_lan_locked();
    // Summed in 64 bits, because the counts come from the network and a few large ones would
    // overflow 32.
    int64_t total = 0;
    try {
        // Counts the LAN rows that stayed as well as the new ones, so the loop below does not
        // reallocate.
        serverlist.entries.reserve(serverlist.entries.size() + entries->size());
    } catch (const std::bad_alloc&) {
        FATAL_OOM();
    }
    for (const ServerEntry& e : *entries) {
        serverlist.entries.push_back(e);
        total += e.players_current;
    }
    serverlist.player_total = (int32_t)std::clamp<int64_t>(total, INT32_MIN, INT32_MAX);
    for (const PingRequest& r : requests)
        ping_queue(&r);
    serverlist_sort_current_locked();
}

// A discovered server. Anyone on the network can answer the discovery, as often as it
// likes: a repeat from the same address and port updates its row (keeping the ping measured
// from the broadcast), rows past SERVERLIST_LAN_ROWS_MAX are dropped, and the list is
// re-sorted only when the order can have changed, so that a flood keeps the mutex for short
// moments. Returns true when the order must be restored.
static bool serverlist_lan_reply_locked(const ServerEntry& entry) {
    size_t lan_rows = 0;
    for (ServerEntry& e : serverlist.entries) {
        if (strcmp(e.country, "LAN") != 0)
            continue;
        lan_rows++;
        if (strcmp(e.identifier, entry.identifier) != 0)
            continue;
        // The ping is left out of this test because the row keeps its old one.
        const bool    reorder = e.players_current != entry.players_current || strcmp(e.name, entry.name) != 0;
        const int32_t ping = e.ping;
        e = entry;
        e.ping = ping;
        return reorder;
    }
    // Checked only after the whole list was searched, so servers already listed go on being
    // updated when the LAN rows are full.
    if (lan_rows >= SERVERLIST_LAN_ROWS_MAX)
        return false;
    serverlist.entries.push_back(entry);
    return true;
}

// Runs on the pinger's thread. A LAN reply is parsed before the lock is taken, so the JSON work
// does not hold up the other thread, and a reply that is no object ends here.
void serverlist_ping_report(const PingReport* report) {
    ServerEntry found;
    if (!report->identifier &&
        !serverlist_parse_lan_reply(report->data, report->length, report->host, report->port, report->seconds, &found))
        return;
    std::lock_guard<std::mutex> lock(serverlist.mutex);
    if (!report->identifier) {
        // False means that nothing moved, so both the sort and the change count are skipped.
        if (!serverlist_lan_reply_locked(found))
            return;
    } else {
        const int32_t ping = (int32_t)std::ceil(std::clamp(report->seconds, 0.0f, 1e6f) * 1000.0f);
        // The same server can stand in the entries and among the saved rows, so both are updated.
        // The saved value is what serverlist_table shows while the server is not listed.
        for (ServerEntry& e : serverlist.entries) {
            if (!strcmp(e.identifier, report->identifier)) {
                e.ping = ping;
                break;
            }
        }
        if (SavedServer* saved = saved_servers_find(&serverlist.saved, report->identifier))
            saved->ping = ping;
    }
    serverlist_sort_current_locked();
    serverlist.changes++;
}

// ===========================================================================
// [SECTION] Fetching
// ===========================================================================
static void serverlist_url(char* out, size_t size, const char* host, int port, const char* path) {
    snprintf(out, size, "http://%s:%i%s", host, port, path);
}

void serverlist_url_list(char* out, size_t size) {
    serverlist_url(out, size, settings.serverlist_host, settings.serverlist_port, "/serverlist.json");
}
void serverlist_url_version(char* out, size_t size) {
    serverlist_url(out, size, settings.news_host, settings.news_port, "/qx/version/");
}
void serverlist_url_news(char* out, size_t size) {
    serverlist_url(out, size, settings.news_host, settings.news_port, "/qx/news/");
}

static HttpRequest* serverlist_start(void (*url_of)(char*, size_t)) {
    char url[256];
    url_of(url, sizeof(url));
    return http_get(url);
}

// Another search of the local network (its replies come through serverlist_ping_report).
static void serverlist_discover() {
    ping_discover();
    // Restarts the wait in serverlist_poll, so a search made by a refresh also puts off the next
    // periodic one.
    serverlist_screen.lan_discovery_at = clock_seconds();
}

// Starts a new round: drops pending pings and public rows, searches the LAN, measures the saved
// servers and starts requests not already running. It takes the mutex in short blocks and through
// its helpers, so the caller must not hold it.
void serverlist_refresh() {
    ServerBrowserState& s = serverlist_screen;
    ping_clear_queue();
    serverlist_discover();
    serverlist_saved_load();
    {
        std::lock_guard<std::mutex> lock(serverlist.mutex);
        serverlist.player_total = 0;
        serverlist_keep_lan_locked();
        // Back to unmeasured, so an old value is not shown as the result of this round.
        for (SavedServer& saved : serverlist.saved)
            saved.ping = -1;
    }
    // The saved servers are measured at once, whatever becomes of the list.
    std::vector<PingRequest> requests;
    // The empty list means no server counts as listed, so every saved one that resolves gets a
    // request. This stands outside the block above because the call locks the mutex.
    serverlist_saved_requests({}, clock_now(), &requests);
    for (const PingRequest& r : requests)
        ping_queue(&r);
    s.update_available = false;
    // A request still under way is kept: starting it again would only lose its progress.
    if (!s.request_list) {
        s.request_list = serverlist_start(serverlist_url_list);
        s.list_retry_at = -1.0;  // this is the retry
        s.list_received = false;
    }
    if (!s.request_version)
        s.request_version = serverlist_start(serverlist_url_version);
    // News is fetched until it has loaded once; after a failure the next refresh tries again.
    if (!s.news_loaded && !s.request_news)
        s.request_news = serverlist_start(serverlist_url_news);
    s.filter[0] = 0;
    serverlist.changes++;
}

bool serverlist_refresh_allowed() {
    return serverlist_screen.request_list == nullptr;
}

// Advances each request by one step per call and does not wait for an answer. A request is
// released and its pointer cleared once it is done or has failed, and the null pointer is what
// lets serverlist_refresh start it again.
void serverlist_poll() {
    ServerBrowserState& s = serverlist_screen;

    if (s.request_news) {
        int state = http_process(s.request_news);
        // The flag is set only when the body parses, so an answer that is no array leaves the
        // earlier news in place and counts as not loaded.
        if (state == HTTP_DONE &&
            serverlist_parse_news(s.request_news->body, s.request_news->body_length, &s.news)) {
            s.news_loaded = true;
            s.news_generation++;
        }
        if (state != HTTP_IN_PROGRESS) {
            serverlist.changes++;
            http_release(s.request_news);
            s.request_news = nullptr;
        }
    }

    if (s.request_version) {
        int state = http_process(s.request_version);
        if (state == HTTP_DONE) {
            log_info("newest game version: %s", s.request_version->body);
            log_info("current game version: %s", CLIENT_VERSION_TEXT);
            s.update_available =
                serverlist_version_differs(s.request_version->body, s.request_version->body_length);
        }
        if (state != HTTP_IN_PROGRESS) {
            serverlist.changes++;
            http_release(s.request_version);
            s.request_version = nullptr;
        }
    }

    if (s.request_list) {
        int state = http_process(s.request_list);
        if (state == HTTP_FAILED) {
            http_release(s.request_list);
            s.request_list = nullptr;
            // A host that refuses fails at once: without a pause it would be connected to
            // every frame.
            s.list_failures++;
            // Doubles the pause with every failure in a row: 1, 2, 4, 8 times LIST_RETRY_FIRST_S,
            // up to LIST_RETRY_MAX_S. The exponent stops at 16, which keeps the factor at 65536 or
            // less however long the host is away.
            const double delay =
                std::min(LIST_RETRY_FIRST_S * std::exp2(std::min(s.list_failures - 1, 16)), LIST_RETRY_MAX_S);
            s.list_retry_at = clock_seconds() + delay;
            log_warn("Server list request failed (%i in a row); trying again in %.0f s", s.list_failures, delay);
        } else if (state == HTTP_DONE) {
            std::vector<ServerEntry> entries;
            // A body that is no array gives no entries. Installing none still removes the public
            // rows and leaves those of the LAN.
            serverlist_parse_list(s.request_list->body, s.request_list->body_length, &entries);
            serverlist_install(&entries);
            serverlist.changes++;
            http_release(s.request_list);
            s.request_list = nullptr;
            // Ends the run of failures, so the next one waits the shortest pause again and the
            // status text stops reporting an unreachable host.
            s.list_failures = 0;
            s.list_received = true;
        }
    }

    if (clock_seconds() - s.lan_discovery_at >= LAN_DISCOVERY_INTERVAL_S)
        serverlist_discover();

    // A negative time means that no retry is planned; serverlist_refresh sets it when it starts
    // the list request, so one failure leads to one retry.
    if (!s.request_list && s.list_retry_at >= 0.0 && clock_seconds() >= s.list_retry_at) {
        // A new attempt, not a new visit: an address being typed stays.
        char typed[sizeof(s.filter)];
        memcpy(typed, s.filter, sizeof(typed));
        serverlist_refresh();
        memcpy(s.filter, typed, sizeof(typed));
    }
}

// ===========================================================================
// [SECTION] Drawing rules
// ===========================================================================
int serverlist_fullness(const ServerEntry* e) {
    // A negative maximum counts as 0, which no player count can be below. 8 of 16 gives 1; 16 of
    // 16, 0 of 0 and an unknown count of -1 give 2.
    int32_t max = std::max(e->players_max, 0);
    return (e->players_current >= 0 && e->players_current < max) ? 1 : 2;
}

#define TYPED_ADDRESS_HINT "Or type zel://host:port above and press Join."

void serverlist_status_text(char* out, size_t size, char* hint, size_t hint_size) {
    const ServerBrowserState& s = serverlist_screen;
    // Failures are tested first because the count stays up until a list arrives: during a retry
    // the text still names the unreachable host, and only the hint changes.
    if (s.list_failures > 0) {
        snprintf(out, size, "No server list (%s:%i unreachable)", settings.serverlist_host, settings.serverlist_port);
        if (s.request_list)
            snprintf(hint, hint_size, "Trying again...\n" TYPED_ADDRESS_HINT);
        else
            snprintf(hint, hint_size, "Trying again in %.0f s.\n" TYPED_ADDRESS_HINT,
                     std::max(std::ceil(s.list_retry_at - clock_seconds()), 0.0));
    } else if (s.list_received) {
        snprintf(out, size, "The server list is empty");
        snprintf(hint, hint_size, "%s", TYPED_ADDRESS_HINT);
    } else {
        snprintf(out, size, "Fetching the server list from %s:%i...", settings.serverlist_host, settings.serverlist_port);
        snprintf(hint, hint_size, "Servers on this network appear as they answer.\n" TYPED_ADDRESS_HINT);
    }
}

// Plain substring search, so case matters. An empty filter lets everything through.
bool serverlist_matches(const ServerEntry* e, const char* filter) {
    if (!filter[0])
        return true;
    return strstr(e->name, filter) || strstr(e->identifier, filter) || strstr(e->map, filter) ||
           strstr(e->game_mode, filter);
}

void serverlist_players_text(const ServerEntry* e, char* out, size_t size) {
    // serverlist_table sets -1 for a saved server that neither the LAN nor the list has reported.
    if (e->players_current < 0)
        snprintf(out, size, "-");
    else
        snprintf(out, size, "%i/%i", e->players_current, e->players_max);
}

int serverlist_ping_color(int32_t ping) {
    if (ping < 0)
        return PING_UNKNOWN;
    if (ping < 110)
        return PING_GREEN;
    // 109 ms is still green, 110 to 199 yellow, and 200 or more red.
    if (ping >= 200)
        return PING_RED;
    return PING_YELLOW;
}

void serverlist_ping_text(int32_t ping, char* out, size_t size) {
    if (ping < 0)
        snprintf(out, size, "?");
    else
        snprintf(out, size, "%ims", ping);
}

// Must stay in strcmp order, "LAN" between "LA" and "LB" included, or the binary search misses
// entries. The position also sets the icon number, so adding a code shifts the icons of all that
// follow.
static const char* const COUNTRIES[] = {
    "AD", "AE", "AF", "AG", "AI", "AL", "AM", "AN", "AO", "AQ", "AR", "AS", "AT", "AU", "AW", "AX",
    "AZ", "BA", "BB", "BD", "BE", "BF", "BG", "BH", "BI", "BJ", "BL", "BM", "BN", "BO", "BR", "BS",
    "BT", "BV", "BW", "BY", "BZ", "CA", "CC", "CD", "CF", "CG", "CH", "CI", "CK", "CL", "CM", "CN",
    "CO", "CR", "CS", "CU", "CV", "CX", "CY", "CZ", "DE", "DJ", "DK", "DM", "DO", "DZ", "EC", "EE",
    "EG", "EH", "ER", "ES", "ET", "FI", "FJ", "FK", "FM", "FO", "FR", "FX", "GA", "GB", "GD", "GE",
    "GF", "GG", "GH", "GI", "GL", "GM", "GN", "GP", "GQ", "GR", "GS", "GT", "GU", "GW", "GY", "HK",
    "HM", "HN", "HR", "HT", "HU", "ID", "IE", "IL", "IN", "IO", "IQ", "IR", "IS", "IT", "JE", "JM",
    "JO", "JP", "KE", "KG", "KH", "KI", "KM", "KN", "KP", "KR", "KW", "KY", "KZ", "LA", "LAN", "LB",
    "LC", "LI", "LK", "LR", "LS", "LT", "LU", "LV", "LY", "MA", "MC", "MD", "ME", "MF", "MG", "MH",
    "MK", "ML", "MM", "MN", "MO", "MP", "MQ", "MR", "MS", "MT", "MU", "MV", "MW", "MX", "MY", "MZ",
    "NA", "NC", "NE", "NF", "NG", "NI", "NL", "NO", "NP", "NR", "NU", "NZ", "OM", "PA", "PE", "PF",
    "PG", "PH", "PK", "PL", "PM", "PN", "PR", "PS", "PT", "PW", "PY", "QA", "RE", "RO", "RS", "RU",
    "RW", "SA", "SB", "SC", "SD", "SE", "SG", "SH", "SI", "SJ", "SK", "SL", "SM", "SN", "SO", "SR",
    "ST", "SV", "SY", "SZ", "TC", "TD", "TF", "TG", "TH", "TJ", "TK", "TL", "TM", "TN", "TO", "TP",
    "TR", "TT", "TV", "TW", "TZ", "UA", "UG", "UM", "US", "UY", "UZ", "VA", "VC", "VE", "VG", "VI",
    "VN", "VU", "WF", "WS", "XT", "YE", "YT", "YU", "ZA", "ZM", "ZW",
};

int serverlist_country_count() {
    return (int)(sizeof(COUNTRIES) / sizeof(COUNTRIES[0]));
}

// Binary search: "AD" at position 0 gives icon 64 and "AE" gives 65. A code that is not in the
// table, the empty one included, gives 63.
int serverlist_flag_icon(const char* country) {
    int lo = 0, hi = serverlist_country_count() - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = strcmp(country, COUNTRIES[mid]);
        if (c == 0)
            return 64 + mid;
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return 63;
}

const char* serverlist_icon_path(int icon_id) {
    switch (icon_id) {
    case 2: return "png/ui/box_check.png";
    case 3: return "png/ui/collapsed.png";
    case 4: return "png/ui/expanded.png";
    case 16: return "png/ui/join.png";
    case 17: return "png/ui/wait.png";
    default: return nullptr;
    }
}

bool serverlist_icon_is_square(int icon_id) {
    return icon_id == 16 || icon_id == 17;
}

const NewsItem* serverlist_news_icon(int icon_id) {
    if (icon_id < 32)
        return nullptr;
    // Icon 32 is the first news item. Numbers past the loaded items give null, and the pointer is
    // good only until the news is replaced.
    size_t i = (size_t)(icon_id - 32);
    return i < serverlist_screen.news.size() ? &serverlist_screen.news[i] : nullptr;
}

// ===========================================================================
// [SECTION] The table
// ===========================================================================
namespace {

// The address a server is known by: as it is kept (serverlist_saved_identifier), or the
// identifier as it stands when it names no address the browser can read.
struct ServerKey {
    char text[sizeof(SavedServer::identifier)];
};

ServerKey server_key(const char* identifier) {
    ServerKey key;
    if (!serverlist_saved_identifier(identifier, key.text, sizeof(key.text)))
        snprintf(key.text, sizeof(key.text), "%s", identifier);
    return key;
}

// The entries that name one server: the first LAN reply and the first public list row.
struct ServerSources {
    // Both are positions in the entries vector, -1 for none, so they hold only while that vector
    // is unchanged.
    int  lan = -1;
    int  listed = -1;
    bool shown = false;  // its row is made
};

using SourceTable = std::unordered_map<std::string, ServerSources>;

// By the key of each entry (keys[i] is the key of entries[i]).
SourceTable server_sources(const std::vector<ServerEntry>& entries, const std::vector<ServerKey>& keys) {
    SourceTable table;
    table.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); i++) {
        ServerSources& sources = table[keys[i].text];
        // A later entry with the same key and origin finds the slot taken and is ignored, so the
        // current sort order decides which duplicate is shown.
        int& slot = strcmp(entries[i].country, "LAN") == 0 ? sources.lan : sources.listed;
        if (slot < 0)
            slot = (int)i;
    }
    return table;
}

void fill_text(char* into, size_t size, const char* from) {
    if (!into[0])
        snprintf(into, size, "%s", from);
}

// What the LAN and the list say of one server now.
ServerEntry server_live(const std::vector<ServerEntry>& entries, const ServerSources& sources) {
    // Every record in the table was made from an entry, so without a LAN row the listed position
    // is set.
    if (sources.lan < 0)
        return entries[(size_t)sources.listed];
    // The LAN reply leads and the public row only fills its gaps: empty texts and a missing ping.
    // Player counts are taken from the LAN reply even when the list says otherwise.
    ServerEntry e = entries[(size_t)sources.lan];
    if (sources.listed >= 0) {
        const ServerEntry& listed = entries[(size_t)sources.listed];
        fill_text(e.name, sizeof(e.name), listed.name);
        fill_text(e.map, sizeof(e.map), listed.map);
        fill_text(e.game_mode, sizeof(e.game_mode), listed.game_mode);
        if (e.ping < 0)
            e.ping = listed.ping;
    }
    return e;
}

bool row_matches(const ServerRow& row, const ServerKey& key, const char* filter) {
    // Also searches the key, so typing "127.0" finds a server that the list names by number.
    return serverlist_matches(&row.entry, filter) || (filter[0] && strstr(key.text, filter));
}

}  // namespace

// Builds the rows in two passes under one lock: the saved servers first, in their own order, then
// the remaining entries in the current sort order. Servers are matched by key, so one that is both
// saved and listed gets a single row.
void serverlist_table(const char* filter, std::vector<ServerRow>* out) {
    out->clear();
    std::lock_guard<std::mutex> lock(serverlist.mutex);
    const std::vector<ServerEntry>& entries = serverlist.entries;
    std::vector<ServerKey> keys(entries.size());
    for (size_t i = 0; i < entries.size(); i++)
        keys[i] = server_key(entries[i].identifier);
    SourceTable sources = server_sources(entries, keys);

    for (const SavedServer& s : serverlist.saved) {
        ServerRow row{};
        row.group = s.favourite ? SERVER_ROW_FAVOURITE : SERVER_ROW_RECENT;
        row.favourite = s.favourite;
        row.joined = s.recent ? s.joined : 0;
        const ServerKey key = server_key(s.identifier);
        const auto      found = sources.find(key.text);
        if (found != sources.end()) {
            // Marked even if the filter then hides the row, so the second pass does not treat the
            // server again.
            found->second.shown = true;
            row.entry = server_live(entries, found->second);
            row.lan = found->second.lan >= 0;
            row.live = true;
            // The saved row may hold a ping measured under its own spelling of the address when
            // the listed entry has none.
            if (row.entry.ping < 0)
                row.entry.ping = s.ping;
        } else {
            row.entry.players_current = -1;
            snprintf(row.entry.name, sizeof(row.entry.name), "%s", s.name[0] ? s.name : s.identifier);
            snprintf(row.entry.identifier, sizeof(row.entry.identifier), "%s", s.identifier);
            row.entry.ping = s.ping;
        }
        if (row_matches(row, key, filter))
            out->push_back(row);
    }
    for (size_t i = 0; i < entries.size(); i++) {
        // The key is already in the table, since it was built from these same keys, so the
        // brackets add nothing.
        ServerSources& server = sources[keys[i].text];
        if (server.shown)
            continue;
        server.shown = true;
        ServerRow row{};
        row.group = SERVER_ROW_LISTED;
        row.entry = server_live(entries, server);
        row.lan = server.lan >= 0;
        row.live = true;
        if (row_matches(row, keys[i], filter))
            out->push_back(row);
    }
}

// Counts servers, not entries: one found on the LAN and in the public list adds its players once.
// The filter and saved servers that nobody reported play no part.
void serverlist_table_totals(int* servers, int* players) {
    *servers = 0;
    int64_t total = 0;
    std::lock_guard<std::mutex> lock(serverlist.mutex);
    const std::vector<ServerEntry>& entries = serverlist.entries;
    std::vector<ServerKey> keys(entries.size());
    for (size_t i = 0; i < entries.size(); i++)
        keys[i] = server_key(entries[i].identifier);
    for (const auto& [key, server] : server_sources(entries, keys)) {
        (*servers)++;
        // A negative count from the network adds nothing instead of lowering the sum.
        total += std::max(server_live(entries, server).players_current, 0);
    }
    *players = (int)std::min<int64_t>(total, INT32_MAX);
}

// ===========================================================================
// [SECTION] Saved servers
// ===========================================================================
void serverlist_saved_load() {
    std::lock_guard<std::mutex> lock(serverlist.mutex);
    // The file is read once per run. After that the list in memory leads, and edits made to the
    // file meanwhile are not picked up.
    if (serverlist.saved_loaded)
        return;
    saved_servers_load(paths_config(serverlist.saved_path).c_str(), &serverlist.saved);
    // A hand-edited file (or one of an older version) may name a server another way than
    // the program writes it, and twice, once in each form: one row per server.
    for (SavedServer& saved : serverlist.saved) {
        char identifier[sizeof(saved.identifier)];
        if (serverlist_saved_identifier(saved.identifier, identifier, sizeof(identifier)))
            memcpy(saved.identifier, identifier, sizeof(identifier));
    }
    saved_servers_merge(&serverlist.saved);
    serverlist.saved_loaded = true;
}

// Writes a copy taken under the mutex, so the file is written without holding it.
static void serverlist_saved_write(const SavedServerList& copy) {
    std::string path;
    {
        // Locked only to read the path, so the caller must have released the mutex already.
        std::lock_guard<std::mutex> lock(serverlist.mutex);
        path = paths_config(serverlist.saved_path);
    }
    saved_servers_save(path.c_str(), copy);
}

bool serverlist_saved_identifier(const char* target, char* out, size_t size) {
    char text[sizeof(SavedServer::identifier)];
    if (!saved_servers_identifier(target, text, sizeof(text)))
        return false;
    char     host[64];
    uint16_t port = 0;
    if (!serverlist_ping_target(text, host, sizeof(host), &port)) {
        snprintf(out, size, "%s", text);
        return strlen(text) < size;
    }
    const int n = snprintf(out, size, "%s%s:%u", ZEL_PREFIX, host, (unsigned)port);
    return n > 0 && (size_t)n < size;
}

bool serverlist_same_server(const char* a, const char* b) {
    if (!strcmp(a, b))
        return true;
    char     host_a[64], host_b[64];
    uint16_t port_a = 0, port_b = 0;
    // Addresses that cannot be read are equal only when their texts are. Host names ignore case,
    // as DNS does, and are compared without a lookup.
    return serverlist_ping_target(a, host_a, sizeof(host_a), &port_a) &&
           serverlist_ping_target(b, host_b, sizeof(host_b), &port_b) && port_a == port_b &&
           strcasecmp(host_a, host_b) == 0;
}

void serverlist_record_join(const char* target, const char* name) {
    char identifier[sizeof(SavedServer::identifier)];
    if (!serverlist_saved_identifier(target, identifier, sizeof(identifier)))
        return;
    // Loading must come first: otherwise the write below would replace the file with a list that
    // holds only this join. It locks the mutex itself, so it stands outside the block.
    serverlist_saved_load();
    SavedServerList copy;
    {
        std::lock_guard<std::mutex> lock(serverlist.mutex);
        saved_servers_record_join(&serverlist.saved, identifier, name, clock_unix_seconds());
        copy = serverlist.saved;
    }
    serverlist_saved_write(copy);
}

bool serverlist_toggle_favourite(const char* target, const char* name) {
    char identifier[sizeof(SavedServer::identifier)];
    if (!serverlist_saved_identifier(target, identifier, sizeof(identifier)))
        return false;
    serverlist_saved_load();
    SavedServerList copy;
    bool            starred = false;
    {
        std::lock_guard<std::mutex> lock(serverlist.mutex);
        // False can mean un-starred or refused because the favourites are full; the list is
        // written in either case.
        starred = saved_servers_toggle_favourite(&serverlist.saved, identifier, name);
        copy = serverlist.saved;
    }
    serverlist_saved_write(copy);
    return starred;
}

void serverlist_saved_copy(SavedServerList* out) {
    std::lock_guard<std::mutex> lock(serverlist.mutex);
    *out = serverlist.saved;
}

// ===========================================================================
// [SECTION] Actions
// ===========================================================================
static bool starts_with_nocase(const char* s, const char* prefix) {
    return strncasecmp(s, prefix, strlen(prefix)) == 0;
}

bool serverlist_open_url(const char* url) {
    // Only web pages: a link from the network must not open local files or programs.
    if (!url || !(starts_with_nocase(url, "http://") || starts_with_nocase(url, "https://")))
        return false;
    char program[] = "xdg-open";
    // The link is passed as one argument and no shell is involved, so quotes or semicolons in it
    // have no special meaning on the way to xdg-open.
    char* argv[] = {program, (char*)url, nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) {
        log_warn("Could not start xdg-open");
        return false;
    }
    // Reap it without blocking the caller.
    std::thread([pid] {
        // A child that ends stays behind as a zombie until it is waited for. The thread holds its
        // own copy of the pid, so it can outlive this call.
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

static bool is_regular_file(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

JoinPlan serverlist_join_plan(const char* target, const char* name, bool typed_by_player) {
    JoinPlan plan{};
    // Only text the player typed is tried as a local file; a target from a list or news link is
    // treated as a server even if a file of that name exists. Directories and devices do not count
    // as map files.
    if (typed_by_player && target && target[0] && is_regular_file(target)) {
        plan.kind = JOIN_MAP_FILE;
        snprintf(plan.title, sizeof(plan.title), "Tolvane %s - %s", CLIENT_VERSION_TEXT, target);
        return plan;
    }
    plan.kind = JOIN_SERVER;
    // The precision cuts the name at 127 bytes, so a long name from the network cannot fill the
    // title without limit.
    if (name)
        snprintf(plan.title, sizeof(plan.title), "Tolvane %s - %.127s", CLIENT_VERSION_TEXT, name);
    else
        snprintf(plan.title, sizeof(plan.title), "Tolvane %s", CLIENT_VERSION_TEXT);
    return plan;
}

bool serverlist_news_is_join(const NewsItem* item) {
    // The link must begin with the prefix. An address further inside a web link does not count,
    // although saved_servers_identifier would find it there.
    return strncmp(item->url, ZEL_PREFIX, sizeof(ZEL_PREFIX) - 1) == 0;
}
