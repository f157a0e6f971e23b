// saved_servers: see saved_servers.h.
#include "net/saved_servers.h"

#include "base/file.h"
#include "base/log.h"
#include "base/text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Keeps the player's saved servers as a vector of rows and turns them to and from a tab-separated
// text file. Loading runs read, parse and trim; saving runs format and a whole-file write; joins
// and stars change one row at a time in between. Steps that can upset the order or the limits end
// in saved_trim, which caps the recent marks, drops unmarked rows and sorts, so favourites can be
// counted on to stand first. Nothing here locks or keeps state between calls: the caller owns the
// list and guards it.
static const char ZEL_PREFIX[] = "zel://";

// ===========================================================================
// [SECTION] Rows
// ===========================================================================


// Favourites keep their place; the recent ones follow, newest first.
static void saved_order(SavedServerList* list) {
    std::stable_sort(list->begin(), list->end(), [](const SavedServer& a, const SavedServer& b) {
        if (a.favourite != b.favourite)
            return a.favourite;
        // Two favourites compare as equal, so the stable sort leaves them in the order they were
        // starred.
        if (a.favourite)
            return false;
        return a.joined > b.joined;
    });
}

// Drops the recent mark of all but the newest SAVED_RECENT_MAX, and rows left with no mark.
static void saved_trim(SavedServerList* list) {
    // These pointers lead into the list itself, so the marks must be cleared before the erase
    // below moves the rows.
    std::vector<const SavedServer*> recent;
    for (const SavedServer& s : *list)
        if (s.recent)
            recent.push_back(&s);
    if (recent.size() > SAVED_RECENT_MAX) {
        std::stable_sort(recent.begin(), recent.end(),
                         [](const SavedServer* a, const SavedServer* b) { return a->joined > b->joined; });
        // With 12 recent rows and a cap of 10, the rows at 10 and 11, the two oldest joins, lose
        // the mark. A favourite among them stays in the list as a favourite only.
        for (size_t i = SAVED_RECENT_MAX; i < recent.size(); i++)
            const_cast<SavedServer*>(recent[i])->recent = false;
    }
    list->erase(std::remove_if(list->begin(), list->end(),
                               [](const SavedServer& s) { return !s.favourite && !s.recent; }),
                list->end());
    saved_order(list);
}

// Copies the first row of each identifier and folds later ones into it. Identifiers compare byte
// for byte, so the caller must bring them to one spelling first.
void saved_servers_merge(SavedServerList* list) {
    SavedServerList merged;
    for (const SavedServer& s : *list) {
        SavedServer* kept = saved_servers_find(&merged, s.identifier);
        if (!kept) {
            merged.push_back(s);
            continue;
        }
        kept->favourite = kept->favourite || s.favourite;
        kept->recent = kept->recent || s.recent;
        kept->joined = std::max(kept->joined, s.joined);
        if (!kept->name[0])
            memcpy(kept->name, s.name, sizeof(kept->name));
        // Below zero means unmeasured: a later row may fill the gap but does not replace a
        // measured value.
        if (kept->ping < 0)
            kept->ping = s.ping;
    }
    list->swap(merged);
    // Folding can star a row or give it a later join, so its place and the recent cap are worked
    // out again.
    saved_trim(list);
}

// The result points into the vector: adding, erasing or sorting rows makes it stale.
SavedServer* saved_servers_find(SavedServerList* list, const char* identifier) {
    for (SavedServer& s : *list)
        if (!strcmp(s.identifier, identifier))
            return &s;
    return nullptr;
}

const SavedServer* saved_servers_find_const(const SavedServerList& list, const char* identifier) {
    return saved_servers_find(const_cast<SavedServerList*>(&list), identifier);
}

static size_t saved_favourite_count(const SavedServerList& list) {
    return (size_t)std::count_if(list.begin(), list.end(), [](const SavedServer& s) { return s.favourite; });
}

// Ping starts at -1 because the zeroed field would read as a measured 0 ms; joined stays 0, which
// means never.
static SavedServer saved_row(const char* identifier, const char* name) {
    SavedServer s{};
    text_copy(s.identifier, sizeof(s.identifier), identifier, strlen(identifier));
    if (name)
        text_copy(s.name, sizeof(s.name), name, strlen(name));
    s.ping = -1;
    return s;
}

bool saved_servers_identifier(const char* target, char* out, size_t size) {
    const char* start = target ? strstr(target, ZEL_PREFIX) : nullptr;
    if (!start)
        return false;
    size_t n = 0;
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed, and
    // would end the address like a blank.
    while (start[n] && (unsigned char)start[n] > ' ' && start[n] != 0x7F)
        n++;
    if (n <= sizeof(ZEL_PREFIX) - 1 || n >= size)
        return false;
    memcpy(out, start, n);
    out[n] = 0;
    return true;
}

void saved_servers_record_join(SavedServerList* list, const char* identifier, const char* name, int64_t now) {
    SavedServer* s = saved_servers_find(list, identifier);
    if (!s) {
        list->push_back(saved_row(identifier, name));
        // Taken after push_back, which may have moved the rows. The trim at the end makes the
        // pointer stale again, so the row is filled in before it.
        s = &list->back();
    } else if (name && name[0]) {
        text_copy(s->name, sizeof(s->name), name, strlen(name));
    }
    s->recent = true;
    s->joined = now;
    saved_trim(list);
}

bool saved_servers_toggle_favourite(SavedServerList* list, const char* identifier, const char* name) {
    SavedServer* s = saved_servers_find(list, identifier);
    if (s && s->favourite) {
        s->favourite = false;
        // Without its star the row either moves among the recent ones or, if it is not recent,
        // leaves the list.
        saved_trim(list);
        return false;
    }
    // Tested before a row is added, so a refused star leaves the list as it was.
    if (saved_favourite_count(*list) >= SAVED_FAVOURITES_MAX)
        return false;
    if (!s) {
        list->push_back(saved_row(identifier, name));
        s = &list->back();
    } else if (!s->name[0] && name) {
        text_copy(s->name, sizeof(s->name), name, strlen(name));
    }
    s->favourite = true;
    // A new star goes to the end of the favourites.
    SavedServer starred = *s;
    // The row was copied first because erasing shifts the vector under s. It goes back in before
    // the first row without a star, or at the end when there is none; the other rows keep their
    // order, so no trim is needed.
    list->erase(list->begin() + (s - list->data()));
    auto after = std::find_if(list->begin(), list->end(), [](const SavedServer& r) { return !r.favourite; });
    list->insert(after, starred);
    return true;
}

const SavedServer* saved_servers_last_joined(const SavedServerList& list) {
    const SavedServer* best = nullptr;
    // Favourites without the recent mark do not count, and on equal times the earlier row wins.
    for (const SavedServer& s : list)
        if (s.recent && (!best || s.joined > best->joined))
            best = &s;
    return best;
}

void saved_servers_age_text(int64_t joined, int64_t now, char* out, size_t size) {
    if (joined <= 0) {
        snprintf(out, size, "%s", "");
        return;
    }
    // A join time ahead of the clock counts as age 0, "just now". Otherwise the division rounds
    // down: 300 s gives "5 min ago", 90000 s "yesterday" and 200000 s "2 days ago".
    const int64_t age = std::max<int64_t>(now - joined, 0);
    if (age < 60)
        snprintf(out, size, "just now");
    else if (age < 3600)
        snprintf(out, size, "%i min ago", (int)(age / 60));
    else if (age < 86400)
        snprintf(out, size, "%i h ago", (int)(age / 3600));
    else if (age / 86400 == 1)
        snprintf(out, size, "yesterday");
    else
        snprintf(out, size, "%lli days ago", (long long)std::min<int64_t>(age / 86400, 99999));
}

// ===========================================================================
// [SECTION] The file
// ===========================================================================

// One line (without its line feed) into a row; false for anything not well formed.
static bool saved_parse_line(const char* line, size_t length, SavedServer* out) {
    const char* fields[4];
    size_t      lengths[4];
    size_t      start = 0, count = 0;
    // Runs one step past the last byte so that the end of the line closes the last field. Only the
    // first three tabs split; a fourth stays inside the name and is refused below.
    for (size_t i = 0; i <= length && count < 4; i++) {
        if (i == length || (line[i] == '\t' && count < 3)) {
            fields[count] = line + start;
            lengths[count] = i - start;
            count++;
            start = i + 1;
        }
    }
    if (count != 4)
        return false;
    for (size_t i = 0; i < length; i++)
        if ((unsigned char)line[i] < ' ' && line[i] != '\t')
            return false;
    if (memchr(fields[3], '\t', lengths[3]))
        return false;

    *out = saved_row("", "");
    for (size_t i = 0; i < lengths[0]; i++) {
        if (fields[0][i] == 'f')
            out->favourite = true;
        else if (fields[0][i] == 'r')
            out->recent = true;
        else
            return false;
    }
    if (!out->favourite && !out->recent)
        return false;

    // Eighteen digits at most, so the sum below stays under 10^18 and cannot overflow an int64_t.
    if (lengths[1] == 0 || lengths[1] > 18)
        return false;
    int64_t joined = 0;
    for (size_t i = 0; i < lengths[1]; i++) {
        if (fields[1][i] < '0' || fields[1][i] > '9')
            return false;
        joined = joined * 10 + (fields[1][i] - '0');
    }
    out->joined = joined;

    if (lengths[2] >= sizeof(out->identifier) || lengths[2] <= sizeof(ZEL_PREFIX) - 1 ||
        memcmp(fields[2], ZEL_PREFIX, sizeof(ZEL_PREFIX) - 1) != 0 || memchr(fields[2], ' ', lengths[2]))
        return false;
    memcpy(out->identifier, fields[2], lengths[2]);
    out->identifier[lengths[2]] = 0;
    text_copy(out->name, sizeof(out->name), fields[3], lengths[3]);
    return true;
}

// A repeated identifier is skipped, so the first row in the file wins. The final trim restores the
// order even if lines were moved by hand.
void saved_servers_parse(const char* text, size_t length, SavedServerList* out) {
    out->clear();
    length = std::min(length, SAVED_FILE_MAX);
    size_t favourites = 0;
    size_t at = 0;
    while (at < length) {
        const char* nl = (const char*)memchr(text + at, '\n', length - at);
        size_t      end = nl ? (size_t)(nl - text) : length;
        size_t      n = end - at;
        if (n > 0 && text[at + n - 1] == '\r')
            n--;
        SavedServer s;
        if (n > 0 && n <= SAVED_LINE_MAX && text[at] != '#' && saved_parse_line(text + at, n, &s) &&
            !saved_servers_find(out, s.identifier)) {
            // A star past the limit is taken off rather than the row refused: an "fr" row lives on
            // as a recent server, an "f" row is dropped.
            if (s.favourite && favourites >= SAVED_FAVOURITES_MAX)
                s.favourite = false;
            favourites += s.favourite ? 1 : 0;
            if (s.favourite || s.recent)
                out->push_back(s);
        }
        at = end + 1;
    }
    saved_trim(out);
}

void saved_servers_format(const SavedServerList& list, std::vector<char>* out) {
    static const char HEADER[] = "# Tolvane saved servers: flags (f favourite, r recent)\tjoined (Unix time)\taddress\tname\n";
    out->assign(HEADER, HEADER + sizeof(HEADER) - 1);
    for (const SavedServer& s : list) {
        char line[SAVED_LINE_MAX + 2];
        // Names from the network could hold a tab or line feed: they become spaces.
        char name[sizeof(s.name)];
        memcpy(name, s.name, sizeof(name));
        name[sizeof(name) - 1] = 0;
        for (char* c = name; *c; c++)
            if ((unsigned char)*c < ' ')
                *c = ' ';
        int n = snprintf(line, sizeof(line), "%s%s\t%lli\t%s\t%s\n", s.favourite ? "f" : "", s.recent ? "r" : "",
                         (long long)std::max<int64_t>(s.joined, 0), s.identifier, name);
        // The longest row, with 19 digits of time and two 31-character texts, takes 87 bytes, well
        // inside the buffer; a row that did not fit would be left out whole, not cut.
        if (n > 0 && (size_t)n < sizeof(line))
            out->insert(out->end(), line, line + n);
    }
}

void saved_servers_load(const char* path, SavedServerList* out) {
    out->clear();
    // Only a regular file, and never more than SAVED_FILE_MAX of it.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    // Asks about the open descriptor, not the path, so the file checked is the file read.
    // O_NONBLOCK above keeps the open from hanging on a pipe that has no writer.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return;
    }
    std::vector<char> text(SAVED_FILE_MAX);
    size_t            length = 0;
    // One read may return less than asked for, so it repeats until the end, an error or a full
    // buffer; what arrived before an error is still parsed.
    while (length < text.size()) {
        ssize_t got = read(fd, text.data() + length, text.size() - length);
        if (got <= 0)
            break;
        length += (size_t)got;
    }
    close(fd);
    saved_servers_parse(text.data(), length, out);
}

bool saved_servers_save(const char* path, const SavedServerList& list) {
    std::vector<char> text;
    saved_servers_format(list, &text);
    return file_write_whole(path, text.data(), text.size());
}
