// The saved servers: favourites and the last servers joined, their file read as untrusted
// input (damaged lines, oversized files, things that are not files) and written through a
// temporary file, and the browser's shared copy pinged like the listed servers.
#include "net/saved_servers.h"
#include "net/ping.h"
#include "net/serverlist.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Hands the parser a pointer and a length, so text with zero bytes inside reaches it in full, as
// the binary junk case below needs.
SavedServerList parse(const std::string& text) {
    SavedServerList out;
    saved_servers_parse(text.data(), text.size(), &out);
    return out;
}

// The addresses come out in list order, so comparing the result with an expected vector checks the
// order of the rows as well as which ones are there.
std::vector<std::string> identifiers(const SavedServerList& list) {
    std::vector<std::string> out;
    for (const SavedServer& s : list)
        out.push_back(s.identifier);
    return out;
}

// The text is built from a byte range, so it does not depend on a terminating zero in the
// formatter's output.
std::string format(const SavedServerList& list) {
    std::vector<char> text;
    saved_servers_format(list, &text);
    return std::string(text.begin(), text.end());
}

std::string zel(int i) { return "zel://10.0.0." + std::to_string(i) + ":32887"; }

struct TempDir : TestTempDir {
    TempDir() : TestTempDir("tolvane_saved_") {}
};

}  // namespace

// ===========================================================================
// The file's lines
// ===========================================================================
TEST(SavedServers, EachLineIsCheckedAndADamagedOneIsSkipped) {
    // For a line with kept = false the expected fields are placeholders: the loop leaves such a
    // case before it reads them.
    struct Case {
        const char* line;
        bool        kept;
        const char* identifier;
        const char* name;
        bool        favourite, recent;
        int64_t     joined;
    } cases[] = {
        {"f\t0\tzel://1.2.3.4:32887\tAlpha", true, "zel://1.2.3.4:32887", "Alpha", true, false, 0},
        {"r\t1766289600\tzel://16777343:32887\t", true, "zel://16777343:32887", "", false, true, 1766289600},
        {"fr\t5\tzel://1.2.3.4\tName with\xC2\xA0spaces", true, "zel://1.2.3.4", "Name with\xC2\xA0spaces", true, true, 5},
        {"rf\t5\tzel://1.2.3.4\tx\r", true, "zel://1.2.3.4", "x", true, true, 5},  // CRLF file
        {"f\t0\tzel://1.2.3.4\tA name far longer than the thirty-one bytes kept", true, "zel://1.2.3.4",
         "A name far longer than the thir", true, false, 0},
        {"f\t0\tzel://1.2.3.4\t\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
         true, "zel://1.2.3.4", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", true, false, 0},  // never half a character
        {"# a comment", false, "", "", false, false, 0},
        {"", false, "", "", false, false, 0},
        {"f\t0\tzel://1.2.3.4", false, "", "", false, false, 0},               // three fields
        {"f 0 zel://1.2.3.4 Alpha", false, "", "", false, false, 0},           // spaces, not tabs
        {"x\t0\tzel://1.2.3.4\tA", false, "", "", false, false, 0},            // unknown flag
        {"\t0\tzel://1.2.3.4\tA", false, "", "", false, false, 0},             // no flag
        {"f\t-5\tzel://1.2.3.4\tA", false, "", "", false, false, 0},           // negative time
        {"f\t\tzel://1.2.3.4\tA", false, "", "", false, false, 0},             // no time
        {"f\t99999999999999999999\tzel://1.2.3.4\tA", false, "", "", false, false, 0},  // overflow
        {"f\t0\thttp://1.2.3.4\tA", false, "", "", false, false, 0},           // not a zel address
        {"f\t0\tzel://\tA", false, "", "", false, false, 0},                   // no host
        {"f\t0\tzel://1.2.3.4 x\tA", false, "", "", false, false, 0},          // blank in the address
        {"f\t0\tzel://a.very.long.host.name.example:32887\tA", false, "", "", false, false, 0},  // too long
        {"f\t0\tzel://1.2.3.4\tA\tB", false, "", "", false, false, 0},         // tab in the name
        {"f\t0\tzel://1.2.3.4\tA\x01", false, "", "", false, false, 0},        // control byte
    };
    // Every case runs on a fresh list, so a row from one line cannot be taken for the duplicate of
    // another; many of them share the address 1.2.3.4.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The damaged line sits between two good ones, which survive it.
        SavedServerList list = parse(std::string("f\t0\tzel://9.9.9.9\tBefore\n") + c.line +
                                     "\nf\t0\tzel://8.8.8.8\tAfter\n");
        // Three rows mean the line was kept, two that it was dropped. This must be an ASSERT,
        // because front() and back() below need a list that is not empty.
        ASSERT_EQ(list.size(), c.kept ? 3u : 2u);
        EXPECT_STREQ(list.front().name, "Before");
        // Favourites stand before rows that are only recent. A kept "f" line therefore lies
        // between Before and After, while the plain "r" line moves behind both, and its empty name
        // is the one found at the back.
        EXPECT_STREQ(list.back().name, c.recent && !c.favourite ? c.name : "After");
        if (!c.kept)
            continue;
        // Looked up by address, not by index, since the position of the row depends on its flags.
        const SavedServer* s = saved_servers_find_const(list, c.identifier);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s->name, c.name);
        EXPECT_EQ(s->favourite, c.favourite);
        EXPECT_EQ(s->recent, c.recent);
        EXPECT_EQ(s->joined, c.joined);
        // The file has no field for a ping, so a loaded row starts as unmeasured, which is -1.
        EXPECT_EQ(s->ping, -1);
    }
}

TEST(SavedServers, FileIsBoundedInSizeLinesAndRows) {
    // A line past SAVED_LINE_MAX is skipped, not cut.
    std::string long_line = "f\t0\tzel://1.2.3.4\t" + std::string(SAVED_LINE_MAX, 'n');
    // The fields before the name take 18 bytes, so the line is 18 longer than SAVED_LINE_MAX. An
    // overlong name alone would just be cut to 31 bytes, as in the cases above; an empty result
    // shows that the line limit applied.
    EXPECT_TRUE(parse(long_line + "\n").empty());
    // Duplicates: the first row of an address wins.
    SavedServerList d = parse("f\t0\tzel://1.2.3.4\tFirst\nr\t9\tzel://1.2.3.4\tSecond\n");
    // The second line has another flag and a later time, yet the parser does not add a row for it,
    // and the first line's name stays.
    ASSERT_EQ(d.size(), 1u);
    EXPECT_STREQ(d[0].name, "First");
    // At most SAVED_FAVOURITES_MAX stars and SAVED_RECENT_MAX recent rows (the newest).
    std::string many;
    // Rows 0 to 149 are stars and 150 to 299 are recent, and the row number doubles as the join
    // time. The address is split at 250 to keep its last part in range: row 299 becomes 10.0.1.49.
    for (int i = 0; i < 300; i++)
        many += std::string(i < 150 ? "f" : "r") + "\t" + std::to_string(i) + "\tzel://10.0." +
                std::to_string(i / 250) + "." + std::to_string(i % 250) + "\tS\n";
    SavedServerList m = parse(many);
    size_t stars = 0, recent = 0;
    for (const SavedServer& s : m) {
        // The flags are bools, so adding them counts the rows that have them set.
        stars += s.favourite;
        recent += s.recent;
        if (s.recent) {
            // The ten newest of the joins 150 to 299 are 290 to 299. The oldest come first in the
            // text, so a parser that kept the first ones it met would fail here.
            EXPECT_GE(s.joined, 290);
        }
    }
    EXPECT_EQ(stars, SAVED_FAVOURITES_MAX);
    EXPECT_EQ(recent, SAVED_RECENT_MAX);
    // Text past SAVED_FILE_MAX is not read.
    std::string big(SAVED_FILE_MAX, '#');
    // Ends the filler on the last byte inside the bound. The good line then starts exactly at
    // offset SAVED_FILE_MAX, on a line of its own, so it is the size bound that drops it and not
    // the comment before it.
    big[SAVED_FILE_MAX - 1] = '\n';
    big += "f\t0\tzel://1.2.3.4\tLate\n";
    EXPECT_TRUE(parse(big).empty());
    // Binary junk and zero bytes give nothing and do not stop the good lines.
    static const char JUNK[] = "\x00\xFF\xFE\n\x89PNG\r\n\x1A\nf\t0\tzel://1.2.3.4\tOK\n";
    // The explicit length keeps the zero byte at the front, where a plain C string would end at
    // once, and leaves out the terminator that sizeof counts.
    std::string junk(JUNK, sizeof(JUNK) - 1);
    SavedServerList j = parse(junk);
    ASSERT_EQ(j.size(), 1u);
    EXPECT_STREQ(j[0].name, "OK");
}

// ===========================================================================
// Joins and stars
// ===========================================================================
TEST(SavedServers, TheLastTenJoinsAreKeptNewestFirstBehindTheFavourites) {
    SavedServerList list;
    // With no join recorded there is no row to return, so callers have to check for null.
    EXPECT_EQ(saved_servers_last_joined(list), nullptr);
    // The return value is the new state of the star: true when it is now set.
    EXPECT_TRUE(saved_servers_toggle_favourite(&list, zel(100).c_str(), "Starred"));
    // Twelve joins at the times 1000 to 1011 against a limit of ten: servers 0 and 1 are the
    // oldest and drop out, which leaves 11 down to 2.
    for (int i = 0; i < 12; i++)
        saved_servers_record_join(&list, zel(i).c_str(), ("S" + std::to_string(i)).c_str(), 1000 + i);
    // The favourite comes first although it was never joined; the recent rows follow it.
    std::vector<std::string> expect = {zel(100)};
    for (int i = 11; i >= 2; i--)
        expect.push_back(zel(i));
    EXPECT_EQ(identifiers(list), expect);
    ASSERT_NE(saved_servers_last_joined(list), nullptr);
    EXPECT_EQ(saved_servers_last_joined(list)->identifier, zel(11));

    // Joining again moves it to the front, keeps its name when none is given.
    saved_servers_record_join(&list, zel(5).c_str(), nullptr, 2000);
    // Index 1 is the first place behind the one favourite. The new time, 2000, is later than the
    // 1011 of server 11, so server 5 passes it.
    EXPECT_EQ(identifiers(list)[1], zel(5));
    EXPECT_STREQ(list[1].name, "S5");
    saved_servers_record_join(&list, zel(5).c_str(), "Renamed", 2001);
    EXPECT_STREQ(list[1].name, "Renamed");

    // A starred server joined is both; un-starring a recent one keeps it as recent, and
    // un-starring one that is only a favourite removes it.
    saved_servers_record_join(&list, zel(100).c_str(), nullptr, 3000);
    EXPECT_TRUE(list[0].favourite && list[0].recent);
    // The search for the last join covers the favourites too: this row has the time 3000 and a
    // star.
    EXPECT_EQ(saved_servers_last_joined(list)->identifier, zel(100));
    // False means that the star is now off. The row itself stays because it has been joined.
    EXPECT_FALSE(saved_servers_toggle_favourite(&list, zel(100).c_str(), nullptr));
    ASSERT_NE(saved_servers_find(&list, zel(100).c_str()), nullptr);
    EXPECT_EQ(identifiers(list)[0], zel(100));  // now the newest recent one
    // Server 50 was never joined, so its star is the one reason for its row, and taking the star
    // away removes the row.
    EXPECT_TRUE(saved_servers_toggle_favourite(&list, zel(50).c_str(), "Fifty"));
    EXPECT_FALSE(saved_servers_toggle_favourite(&list, zel(50).c_str(), "Fifty"));
    EXPECT_EQ(saved_servers_find(&list, zel(50).c_str()), nullptr);

    // Stars stop at the limit.
    SavedServerList full;
    for (size_t i = 0; i < SAVED_FAVOURITES_MAX; i++)
        EXPECT_TRUE(saved_servers_toggle_favourite(&full, ("zel://10.1.0." + std::to_string(i)).c_str(), ""));
    // A refused star also returns false, the same value as a star taken off. The unchanged size
    // shows that no row without a star was left behind.
    EXPECT_FALSE(saved_servers_toggle_favourite(&full, "zel://10.2.0.1", ""));
    EXPECT_EQ(full.size(), SAVED_FAVOURITES_MAX);
}

// This check trims blanks and tests the form but does not convert: 16777343 stays a number here,
// whereas serverlist_saved_identifier, tested further down, turns it into 127.0.0.1.
TEST(SavedServers, IdentifiersOfJoinTargets) {
    struct Case {
        const char* target;
        bool        ok;
        const char* identifier;
    } cases[] = {
        {"zel://127.0.0.1:32887", true, "zel://127.0.0.1:32887"},
        {"  zel://127.0.0.1:32887  ", true, "zel://127.0.0.1:32887"},
        {"zel://16777343:32887\n", true, "zel://16777343:32887"},
        {"127.0.0.1:32887", false, ""},
        {"zel://", false, ""},
        {"zel://a.host.name.much.too.long.to.keep:1", false, ""},
        {"vxl/saved.vxl", false, ""},
    };
    for (const Case& c : cases) {
        // Room for 31 bytes and the terminator. A longer address is refused rather than cut, since
        // a shortened one would name another host or port.
        char out[32] = "";
        EXPECT_EQ(saved_servers_identifier(c.target, out, sizeof(out)), c.ok) << c.target;
        // Checked for refused targets as well: their buffer has to stay an empty string.
        EXPECT_STREQ(out, c.identifier) << c.target;
    }
}

// The ages lie on both sides of each change of unit. Units are rounded down: 3599 s is 59 whole
// minutes and 86399 s is 23 whole hours. A join that lies in the future, as after the clock was
// set back, reads "just now".
TEST(SavedServers, AgeTexts) {
    struct Case {
        int64_t     age;
        const char* text;
    } cases[] = {
        {0, "just now"}, {59, "just now"}, {60, "1 min ago"}, {3599, "59 min ago"}, {3600, "1 h ago"},
        {86399, "23 h ago"}, {86400, "yesterday"}, {2 * 86400, "2 days ago"}, {-100, "just now"},
    };
    for (const Case& c : cases) {
        char out[32];
        saved_servers_age_text(1000000, 1000000 + c.age, out, sizeof(out));
        EXPECT_STREQ(out, c.text) << c.age;
    }
    // Filled beforehand so that the check proves the function wrote an empty text. A join time of
    // 0 stands for a server never joined, not for one joined long ago.
    char out[32] = "x";
    saved_servers_age_text(0, 1000, out, sizeof(out));
    EXPECT_STREQ(out, "");
}

// ===========================================================================
// The file on disk
// ===========================================================================
TEST(SavedServers, SavedFileReadsBackAndIsReplacedWhole) {
    TempDir dir;
    const std::string path = (dir.path / "servers.txt").string();
    SavedServerList list;
    // Tab and newline separate the fields and lines of the file. They have to become blanks, or
    // this name would read back as a damaged row.
    saved_servers_toggle_favourite(&list, "zel://1.2.3.4:32887", "Tab\there\nand line");
    saved_servers_record_join(&list, "zel://16777343:32887", "Practice", 1766289600);
    ASSERT_TRUE(saved_servers_save(path.c_str(), list));
    // The temporary file is gone after a successful save, so nothing is left beside the real one.
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    SavedServerList back;
    saved_servers_load(path.c_str(), &back);
    ASSERT_EQ(identifiers(back), identifiers(list));
    EXPECT_STREQ(back[0].name, "Tab here and line");
    EXPECT_STREQ(back[1].name, "Practice");
    EXPECT_EQ(back[1].joined, 1766289600);
    // What was read back formats to the same text as the original list, so loading and saving
    // again does not change the file.
    EXPECT_EQ(format(back), format(list));

    // A folder that cannot be written: the save fails and the old file stays as it was.
    const std::string before = format(back);
    // Root may write whatever the permission bits say, so the save would succeed and this part
    // could not be tested.
    if (geteuid() != 0) {
        // Without write permission on the folder no temporary file can be created in it. The old
        // file itself is still writable, so a save that wrote it in place would be noticed by the
        // comparison below.
        fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
        saved_servers_record_join(&list, "zel://5.5.5.5", "New", 1766289700);
        EXPECT_FALSE(saved_servers_save(path.c_str(), list));
        // Given back before the test ends, or the temporary directory could not be emptied and
        // removed.
        fs::permissions(dir.path, fs::perms::owner_all, fs::perm_options::add);
        SavedServerList still;
        saved_servers_load(path.c_str(), &still);
        EXPECT_EQ(format(still), before);
    }
}

TEST(SavedServers, WhatIsNotAFileLoadsAsNothing) {
    TempDir dir;
    SavedServerList out;
    // The list starts with a row to show that a failed load empties it instead of leaving old
    // servers in place.
    saved_servers_toggle_favourite(&out, "zel://1.1.1.1", "stale");
    saved_servers_load((dir.path / "missing.txt").string().c_str(), &out);
    EXPECT_TRUE(out.empty());
    fs::create_directories(dir.path / "folder.txt");
    saved_servers_load((dir.path / "folder.txt").string().c_str(), &out);
    EXPECT_TRUE(out.empty());
    const std::string fifo = (dir.path / "fifo.txt").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits until somebody opens it for writing. Nobody does
    // here, so a plain open would hang the test.
    saved_servers_load(fifo.c_str(), &out);  // must not block waiting for a writer
    EXPECT_TRUE(out.empty());
}

// The number is the IPv4 address with its first byte lowest: 127 + 1 x 2^24 = 16777343 is
// 127.0.0.1. Both forms become the dotted one, and a missing port becomes 32887, so that one
// server has one spelling.
TEST(SavedServers, OneServerUnderEveryFormOfItsAddress) {
    struct Case {
        const char* target;
        bool        ok;
        const char* kept;
    } cases[] = {
        {"zel://127.0.0.1:32887", true, "zel://127.0.0.1:32887"},
        {"zel://127.0.0.1", true, "zel://127.0.0.1:32887"},
        {"zel://16777343", true, "zel://127.0.0.1:32887"},
        {"zel://16777343:40000", true, "zel://127.0.0.1:40000"},
        {" zel://10.0.0.2:5 ", true, "zel://10.0.0.2:5"},
        {"zel://localhost:32887", true, "zel://localhost:32887"},  // not pinged, kept as typed
        {"127.0.0.1:32887", false, ""},
    };
    for (const Case& c : cases) {
        char out[32] = "";
        EXPECT_EQ(serverlist_saved_identifier(c.target, out, sizeof(out)), c.ok) << c.target;
        EXPECT_STREQ(out, c.kept) << c.target;
    }
    // Here both differences are bridged at once: number against dotted form, and a written port
    // against the default one.
    EXPECT_TRUE(serverlist_same_server("zel://16777343:32887", "zel://127.0.0.1"));
    EXPECT_TRUE(serverlist_same_server("zel://localhost:1", "zel://localhost:1"));
    // The port is part of what makes a server: two ports on one host are two servers.
    EXPECT_FALSE(serverlist_same_server("zel://127.0.0.1:32887", "zel://127.0.0.1:32888"));
    EXPECT_FALSE(serverlist_same_server("zel://127.0.0.1", "zel://127.0.0.2"));
}

// One server kept twice, once under each form of its address (the file of an older
// version): one row, starred and recent, with the later join and a name.
TEST(SavedServers, OneServerKeptUnderTwoFormsIsOneRow) {
    TempDir dir;
    const std::string path = (dir.path / "servers.txt").string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the load below reads the file.
    std::ofstream(path) << "f\t0\tzel://127.0.0.1:32887\tTolvane practice\n"
                           "r\t1766289600\tzel://16777343:32887\t\n"
                           "r\t1766200000\tzel://127.0.0.1\tOld name\n"
                           "r\t1766000000\tzel://10.0.0.9:1\tOther\n";
    // The browser's state is shared by the whole test program. It is pointed at this test's file
    // and marked as not loaded, so that the load starts from that file.
    serverlist.saved_path = path.c_str();
    serverlist.saved_loaded = false;
    serverlist_saved_load();
    SavedServerList copy;
    serverlist_saved_copy(&copy);
    // The first three lines are one server. The star and name come from the first, the join time
    // from the second, whose own name is empty; "Old name" has the earlier join and is not used.
    ASSERT_EQ(identifiers(copy), (std::vector<std::string>{"zel://127.0.0.1:32887", "zel://10.0.0.9:1"}));
    EXPECT_TRUE(copy[0].favourite);
    EXPECT_TRUE(copy[0].recent);
    EXPECT_EQ(copy[0].joined, 1766289600);
    EXPECT_STREQ(copy[0].name, "Tolvane practice");
    EXPECT_STREQ(saved_servers_last_joined(copy)->identifier, "zel://127.0.0.1:32887");
    // Puts the shared state back, so that later tests do not use a file in the directory removed
    // here.
    serverlist.saved_path = SAVED_SERVERS_FILE;
    serverlist.saved.clear();
    serverlist.saved_loaded = false;
}

// The browser's copy: recorded joins land in its file, and ping results reach the saved rows.
TEST(SavedServers, BrowserRecordsJoinsAndPingsReachSavedRows) {
    TempDir dir;
    const std::string path = (dir.path / "servers.txt").string();
    std::ofstream(path) << "f\t0\tzel://127.0.0.1:40001\tStarred\n";
    serverlist.saved_path = path.c_str();
    serverlist.saved_loaded = false;
    serverlist_saved_load();
    // A recorded join is written to the file at once, which the comparison of on_disk with the
    // copy shows. The target after it is not a zel address and adds no row.
    serverlist_record_join("zel://127.0.0.1:40002", "Joined");
    serverlist_record_join("not an address", "Ignored");
    SavedServerList copy;
    serverlist_saved_copy(&copy);
    EXPECT_EQ(identifiers(copy), (std::vector<std::string>{"zel://127.0.0.1:40001", "zel://127.0.0.1:40002"}));
    SavedServerList on_disk;
    saved_servers_load(path.c_str(), &on_disk);
    EXPECT_EQ(identifiers(on_disk), identifiers(copy));

    PingReport report;
    report.identifier = "zel://127.0.0.1:40002";
    // 42.1 ms, which is rounded up to 43.
    report.seconds = 0.0421f;
    serverlist_ping_report(&report);
    serverlist_saved_copy(&copy);
    // The copy is a snapshot, so it was taken again after the report. The other server's row is
    // still unmeasured.
    EXPECT_EQ(copy[0].ping, -1);
    EXPECT_EQ(copy[1].ping, 43);

    // The same server reached under another form of its address is the same row.
    serverlist_record_join("zel://16777343:40002", "Found on the network");
    serverlist_saved_copy(&copy);
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_STREQ(copy[1].name, "Found on the network");

    // This server was starred but not joined, so it leaves the list and, in the same call, the
    // file.
    EXPECT_FALSE(serverlist_toggle_favourite("zel://127.0.0.1:40001", nullptr));
    saved_servers_load(path.c_str(), &on_disk);
    EXPECT_EQ(identifiers(on_disk), (std::vector<std::string>{"zel://127.0.0.1:40002"}));
    serverlist.saved_path = SAVED_SERVERS_FILE;
    serverlist.saved.clear();
}
