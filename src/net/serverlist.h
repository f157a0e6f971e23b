// serverlist: the server browser's data — the shared list of servers, the three documents
// it fetches (server list, newest version, news), their parsing, and the order, filter
// and colour rules the browser screen draws with.
//
// Threads: serverlist.entries is shared by the main thread (parsing, sorting, drawing)
// and the pinger thread (serverlist_ping_report); every access holds serverlist.mutex. Everything
// in serverlist_screen and every other function here is for the main thread only; the
// parse functions are pure and may run anywhere. Functions named *_locked expect the
// caller to hold serverlist.mutex; serverlist_sort and serverlist_install take it.
#pragma once

#include "net/http.h"
#include "net/saved_servers.h"

struct PingReport;

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#define CLIENT_VERSION_TEXT "v0.1.5"

constexpr uint16_t SERVER_DEFAULT_PORT = 32887;
constexpr size_t   SERVERLIST_MAX_ENTRIES = 4096;  // elements past this are ignored
constexpr uint32_t NEWS_IMAGE_MAX_SIDE = 2048;     // larger images are not shown
// Bounds of one news document: items past the first NEWS_ITEMS_MAX are ignored, and
// images stop being decoded once their RGBA pixels would pass NEWS_PIXEL_BYTES_MAX in all
// (a PNG of a few hundred bytes can decode to 16 MiB).
constexpr size_t   NEWS_ITEMS_MAX = 64;
constexpr size_t   NEWS_PIXEL_BYTES_MAX = 64u << 20;
// A failed server-list request is tried again after a pause that starts at
// LIST_RETRY_FIRST_S and doubles with each failure in a row, up to LIST_RETRY_MAX_S.
constexpr double   LIST_RETRY_FIRST_S = 1.0;
constexpr double   LIST_RETRY_MAX_S = 60.0;
// While the browser is shown the local network is searched again this often (and at every
// refresh), so that a server started after the client appears.
constexpr double   LAN_DISCOVERY_INTERVAL_S = 10.0;

struct ServerEntry {
    int32_t players_current;
    int32_t players_max;
    char    name[32];
    char    map[21];
    char    game_mode[8];
    int32_t ping;            // milliseconds; -1 = not measured yet
    char    identifier[32];  // "zel://" address
    char    country[4];      // "LAN" for servers found on the local network
};

struct NewsItem {
    int32_t              width;
    int32_t              height;
    uint32_t             texture;  // GL name; 0 until the screen uploads pixels (GPU memory is the screen's)
    std::vector<uint8_t> pixels;   // RGBA, top row first; empty when the image did not decode,
                                   // and freed by the screen once the texture is made
    char                 caption[65];
    char                 url[129];
    float                tile_size;
    int32_t              color;    // lowest byte red, then green, then blue
};

// Column sorts chosen by the player (SERVER_SORT_DEFAULT: the default order).
enum ServerSort {
    SERVER_SORT_DEFAULT = -1,
    SERVER_SORT_PLAYERS = 0,  // players_current descending
    SERVER_SORT_NAME,         // strcmp
    SERVER_SORT_MAP,
    SERVER_SORT_MODE,
    SERVER_SORT_PING,         // ascending; unmeasured pings last either way
};

// Shared with the pinger thread (lifetime: the run; entries replaced by each list, the
// saved servers loaded once from SAVED_SERVERS_FILE and written back on every change).
struct ServerList {
    std::mutex               mutex;
    std::vector<ServerEntry> entries;
    int32_t                  player_total = 0;
    int                      sort_column = SERVER_SORT_DEFAULT;  // kept across ping results
    bool                     sort_reversed = false;              // against the column's own direction
    SavedServerList          saved;                              // favourites, then recent
    bool                     saved_loaded = false;
    const char*              saved_path = SAVED_SERVERS_FILE;    // tests point it elsewhere
    // Bumped by every change the browser shows (a ping, a list, news, the update notice),
    // so that an idle browser draws again only when it has something new; no lock needed.
    std::atomic<uint32_t>    changes{0};
};
extern ServerList serverlist;

// The browser's own state, main thread (lifetime: the run; requests per refresh).
struct ServerBrowserState {
    HttpRequest*          request_list = nullptr;
    HttpRequest*          request_version = nullptr;
    HttpRequest*          request_news = nullptr;
    bool                  news_loaded = false;   // once set, news is not fetched again
    bool                  update_available = false;
    // The update notice is shown once per run: it has been drawn (on this visit of the
    // browser), and it is done with, closed or left behind with the browser.
    bool                  update_notice_shown = false;
    bool                  update_notice_done = false;
    uint32_t              news_generation = 0;   // bumped when news changes: re-make textures
    std::vector<NewsItem> news;
    char                  filter[128] = "";      // the address/filter text box
    int32_t               list_failures = 0;     // failed list requests in a row; reset by a list
    bool                  list_received = false; // a list arrived since the last refresh
    double                list_retry_at = -1.0;  // clock_seconds() of the next try; < 0: none due
    double                lan_discovery_at = -1.0;  // clock_seconds() of the last LAN search
};
extern ServerBrowserState serverlist_screen;

// ===========================================================================
// [SECTION] Fetching (main thread)
// ===========================================================================

// The data half of the screen's init: empties the pinger's queue, searches the local
// network again (ping_discover), clears the player total, the listed servers (servers found
// on the local network stay), the update flag and the filter text, and starts the list and
// version requests, and the news request unless news is loaded; a request still pending is
// kept instead of started again.
void serverlist_refresh();

// True when "Refresh" may run: no server-list request is pending (a retry that is only
// waiting for its back-off may be run at once).
bool serverlist_refresh_allowed();

// Polls the pending requests once and applies every document that arrived. Called once
// per frame by the screen. A failed server-list request runs serverlist_refresh again,
// keeping the filter text, once its back-off has passed on the program's clock; the local
// network is searched again every LAN_DISCOVERY_INTERVAL_S.
void serverlist_poll();

// The URLs of the three documents, built from the settings.
void serverlist_url_list(char* out, size_t size);
void serverlist_url_version(char* out, size_t size);
void serverlist_url_news(char* out, size_t size);

// ===========================================================================
// [SECTION] Documents (pure)
// ===========================================================================

// Parses a server-list document (an optional UTF-8 byte-order mark, then a JSON array of
// objects) into out, replacing its contents; every entry has ping -1. Returns false when
// the root is not an array (out is then empty).
bool serverlist_parse_list(const char* text, size_t length, std::vector<ServerEntry>* out);

// Parses one LAN discovery reply from host (network byte order) and port. Returns false
// unless it is a JSON object. since_start is the time since the discovery broadcast.
bool serverlist_parse_lan_reply(const char* data, size_t length, uint32_t host, uint16_t port,
                                float since_start, ServerEntry* out);

// Parses a news document (a JSON array of objects) into out, replacing its contents: at
// most NEWS_ITEMS_MAX items and NEWS_PIXEL_BYTES_MAX bytes of pixels in all (an image past
// that leaves its item without one). Returns false, leaving out untouched, when the root is
// not an array.
bool serverlist_parse_news(const char* text, size_t length, std::vector<NewsItem>* out);

// True when the version body is anything other than exactly CLIENT_VERSION_TEXT.
bool serverlist_version_differs(const char* body, size_t length);

// Decodes standard Base64 (white space ignored, '=' padding optional). Returns false for
// any other character or a truncated group. Output is at most 3/4 of the input length.
bool serverlist_base64_decode(const char* text, size_t length, std::vector<uint8_t>* out);

// Decodes PNG data into RGBA pixels of at most NEWS_IMAGE_MAX_SIDE per side and at most
// max_bytes in all (checked from the header, before decoding). On failure returns false and
// leaves the item without an image.
bool serverlist_decode_image(const uint8_t* data, size_t length, size_t max_bytes, NewsItem* item);

// The target a ping goes to, from an identifier containing "zel://": the host text
// (dotted text as given, or a decimal 32-bit number written as "a.b.c.d" from its lowest
// byte up) and the port (32887 when none is given). False when there is no usable target.
bool serverlist_ping_target(const char* identifier, char* host, size_t host_size, uint16_t* port);

// ===========================================================================
// [SECTION] The list
// ===========================================================================

// Installs a freshly parsed list under the mutex: servers found on the local network are
// kept, the player total is recomputed from the list, every entry with a target is queued
// for the pinger (with its first "HELLO"), and the array is put in the default order.
void serverlist_install(std::vector<ServerEntry>* entries);

// Sorts by column (SERVER_SORT_*), against its own direction when reversed; the choice
// holds until another is made, ping results keep it.
void serverlist_sort(int column, bool reversed);
// A click on a column header: the same column again turns the direction round, another
// column starts in its own direction.
void serverlist_sort_click(int column);
// True when the chosen sort runs from small to large (A to Z, low ping first), which the
// header shows as an arrow up.
bool serverlist_sort_ascending(int column, bool reversed);
// The current sort, applied: the chosen column or the default order.
void serverlist_sort_current_locked();

// At most this many servers found on the local network are listed.
constexpr size_t SERVERLIST_LAN_ROWS_MAX = 256;

// The pinger's report function (PingOptions::report; runs on the pinger's thread, takes the
// mutex). A LAN reply that parses (serverlist_parse_lan_reply) is appended, or updates the
// row found earlier at the same address and port (its ping stays), and is dropped when
// SERVERLIST_LAN_ROWS_MAX rows are listed; a measured ping sets the first entry with its
// identifier to seconds x 1000 rounded up. Then the default order (not after a repeat that
// leaves the order as it was).
void serverlist_ping_report(const PingReport* report);

// The default order: "LAN" first, then players descending, ping ascending (unmeasured
// last), name.
void serverlist_sort_default_locked();
bool serverlist_default_before(const ServerEntry& a, const ServerEntry& b);

// ===========================================================================
// [SECTION] Drawing rules (pure)
// ===========================================================================

// 2 (dimmed) when the server cannot be joined: full (players_current at or past
// players_max; a negative maximum counts as 0) or its count unknown (negative); else 1.
// An empty server is joinable and is not dimmed.
int serverlist_fullness(const ServerEntry* e);

// True when the filter is empty or the name, identifier, map or mode contains it.
bool serverlist_matches(const ServerEntry* e, const char* filter);

// "%i/%i" or "-" when players_current is negative; its grey is 230 / fullness.
void serverlist_players_text(const ServerEntry* e, char* out, size_t size);

enum PingColor { PING_UNKNOWN = 0, PING_GREEN, PING_YELLOW, PING_RED };
// Green below 110 ms, red from 200 ms, yellow between; unknown for a negative ping.
int serverlist_ping_color(int32_t ping);
// "%ims", or "?" for a negative ping.
void serverlist_ping_text(int32_t ping, char* out, size_t size);

// The flag icon id: 64 + the country's index in the country list, or 63 when unknown.
int serverlist_flag_icon(const char* country);
int serverlist_country_count();

// The image file of a fixed UI icon (2 check box, 3 collapsed, 4 expanded, 16 join,
// 17 wait), or null. Join and wait are drawn as a square of their rectangle's smaller side.
const char* serverlist_icon_path(int icon_id);
bool        serverlist_icon_is_square(int icon_id);

// Icon ids 32 and up show the news images; returns the item or null.
const NewsItem* serverlist_news_icon(int icon_id);

// What the list area says while it has no public servers to show: what it waits for and
// the typed-address path, or why there is no list.
//   "Fetching the server list from host:port..."  (a request under way, none failed yet)
//   "No server list (host:port unreachable)"      (the last request failed)
//   "The server list is empty"                    (it came and held no server)
// hint receives the lines under it (the retry, the typed-address path), split by '\n'.
void serverlist_status_text(char* out, size_t size, char* hint, size_t hint_size);

// ===========================================================================
// [SECTION] The table: each server once
// ===========================================================================
enum ServerRowGroup { SERVER_ROW_FAVOURITE = 0, SERVER_ROW_RECENT, SERVER_ROW_LISTED };

// One row of the browser's table: one server, whatever knows of it. The same server may be
// kept as a favourite, among the servers joined lately, answer the LAN discovery and be on
// the public list, under the dotted or the integer form of its address: it is one row, with
// what each of them knows (the star, the last join, the LAN mark, the list's fields).
struct ServerRow {
    ServerEntry entry;      // what the row shows and joins; players -1 when nothing lists it now
    int         group;      // SERVER_ROW_*
    bool        favourite;
    bool        lan;        // it answered the LAN discovery
    bool        live;       // the LAN or the public list names it now (else it is only kept)
    int64_t     joined;     // Unix seconds of its last join; 0: never
};

// The rows whose server matches filter (serverlist_matches on the row, or its address as it
// is kept): the favourites and the servers joined lately first, in their saved order, then
// every other listed server in the list's current order. Of a server both found on the LAN
// and on the public list, the LAN's reply shows (the server's own word), the list filling
// what it leaves empty. Takes serverlist.mutex; main thread (the saved rows are its).
void serverlist_table(const char* filter, std::vector<ServerRow>* out);
// The servers listed now (on the LAN or the public list), each counted once, and their players.
void serverlist_table_totals(int* servers, int* players);

// ===========================================================================
// [SECTION] Saved servers (main thread; they take the mutex)
// ===========================================================================

// The identifier a server is kept under: "zel://<host>:<port>" with the host dotted (the
// decimal form turned into "a.b.c.d") and the port written out, so that the same server
// reached as "zel://127.0.0.1", "zel://127.0.0.1:32887" or "zel://16777343:32887" is one
// row. False when target names no server.
bool serverlist_saved_identifier(const char* target, char* out, size_t size);
// True when the identifiers a and b name the same host and port (or are equal text).
bool serverlist_same_server(const char* a, const char* b);

// Loads serverlist.saved_path once per run (nothing when it is missing or damaged).
void serverlist_saved_load();
// Records a successful join of target (name may be null: typed or from the command line)
// as the newest recent server and writes the file. Targets without "zel://" are ignored.
void serverlist_record_join(const char* target, const char* name);
// Stars or un-stars the server of identifier (kept under serverlist_saved_identifier) and
// writes the file; returns the new state.
bool serverlist_toggle_favourite(const char* identifier, const char* name);
// A copy of the saved rows with their pings, for drawing.
void serverlist_saved_copy(SavedServerList* out);

// ===========================================================================
// [SECTION] Actions
// ===========================================================================

// Opens an "http://" or "https://" URL in the user's web browser (xdg-open, started
// directly with the URL as its only argument). Returns false for any other URL or when
// the program could not be started.
bool serverlist_open_url(const char* url);

enum JoinKind {
    JOIN_SERVER = 0,  // connect to target
    JOIN_MAP_FILE,    // load target as a VXL map and walk it without a server
};
struct JoinPlan {
    int  kind;
    char title[160];  // window title to set
};
// Decides what server_join (game/server_join) does with target. Only a target typed by the player may name a
// local map file; identifiers and news links from the network always mean a server.
JoinPlan serverlist_join_plan(const char* target, const char* name, bool typed_by_player);

// What a click on a news image does: join the url ("zel://") or open it in the browser.
bool serverlist_news_is_join(const NewsItem* item);
