// saved_servers: the servers the player keeps — favourites (starred in the browser) and the
// last SAVED_RECENT_MAX servers joined — and their file, "servers.txt" beside config.ini.
//
// The file is one server per line, fields separated by a single tab:
//     <flags> <TAB> <joined> <TAB> <identifier> <TAB> <name>
// flags is "f" (favourite), "r" (recently joined) or "fr"; joined is the Unix time in
// seconds of the last join (0 for never); identifier is the "zel://" address; name is the
// rest of the line (may be empty). Lines starting with '#' are comments. The file is written
// by the program and read as untrusted input: it is read bounded (SAVED_FILE_MAX bytes),
// every line is checked, and a damaged line is skipped without touching the others. It is
// written whole to a temporary file that is then renamed over it, so a crash never leaves
// half a file.
//
// Threads: the functions on a SavedServerList are pure; the browser's shared copy lives in
// serverlist (under its mutex). saved_servers_load and saved_servers_save touch only the
// file they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t SAVED_RECENT_MAX = 10;       // recently joined servers kept
constexpr size_t SAVED_FAVOURITES_MAX = 100;  // stars past this are refused
constexpr size_t SAVED_FILE_MAX = 64u << 10;  // a longer file is read up to here only
constexpr size_t SAVED_LINE_MAX = 256;        // a longer line is skipped

#define SAVED_SERVERS_FILE "servers.txt"

struct SavedServer {
    char    identifier[32];  // "zel://" address, as listed or typed
    char    name[32];        // the name it was listed under when last seen; may be empty
    int64_t joined;          // Unix seconds of the last join; 0: never joined
    bool    favourite;
    bool    recent;          // among the last SAVED_RECENT_MAX joined
    int32_t ping;            // milliseconds, -1 = not measured (not saved)
};

// Favourites first (in the order they were starred), then the recent servers that are not
// favourites, newest first; at most one row per identifier.
using SavedServerList = std::vector<SavedServer>;

// Parses the file's text into out (replacing it). Never fails: lines that are not well
// formed, duplicates and rows past the limits are skipped.
void saved_servers_parse(const char* text, size_t length, SavedServerList* out);

// Rows with the same identifier (one server written two ways in the file, once both forms
// are written alike) become one: a favourite when either is, recent when either is, the
// later join, the first row's name unless it has none. Then the order and bounds of a
// parsed list.
void saved_servers_merge(SavedServerList* list);

// The file's text for list (every row is written, ping left out).
void saved_servers_format(const SavedServerList& list, std::vector<char>* out);

// Reads path into out; a missing or unreadable file gives an empty list.
void saved_servers_load(const char* path, SavedServerList* out);

// Writes list to path through path + ".tmp" and a rename. Returns false (the old file
// intact) when the file could not be written.
bool saved_servers_save(const char* path, const SavedServerList& list);

// Canonical identifier of a join target: the text from "zel://" up to the first blank or
// control character. False when the target holds no "zel://" or it does not fit.
bool saved_servers_identifier(const char* target, char* out, size_t size);

// A join of identifier at unix time now: the row becomes the newest recent server (its name
// updated when name is non-empty) and the oldest recent server past SAVED_RECENT_MAX drops
// out (and its row with it unless it is a favourite).
void saved_servers_record_join(SavedServerList* list, const char* identifier, const char* name, int64_t now);

// Stars or un-stars identifier (a new favourite is added with name). Returns the new state;
// false also when SAVED_FAVOURITES_MAX are starred already.
bool saved_servers_toggle_favourite(SavedServerList* list, const char* identifier, const char* name);

// The row of identifier, or null.
SavedServer*       saved_servers_find(SavedServerList* list, const char* identifier);
const SavedServer* saved_servers_find_const(const SavedServerList& list, const char* identifier);

// The most recently joined server, or null.
const SavedServer* saved_servers_last_joined(const SavedServerList& list);

// "just now", "5 min ago", "3 h ago", "2 days ago" for a join at joined seen at now; "" for 0.
void saved_servers_age_text(int64_t joined, int64_t now, char* out, size_t size);
