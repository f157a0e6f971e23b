// The server browser's data: document parsing, the order, filter and colour rules, the
// join decision, URL opening, and the three documents fetched from Python's http.server
// on 127.0.0.1.
#include "game/camera.h"
#include "base/clock.h"
#include "base/settings.h"
#include "game/game_state.h"
#include "world/map.h"
#include "net/ping.h"
#include "net/serverlist.h"
#include "game/server_join.h"
#include "test_support.h"
#include "test_wait.h"
#include "test_clock.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

// A 3 x 2 PNG with known pixels.
std::vector<unsigned char> small_png() {
    // Six pixels of four bytes, row by row. The second row counts up from 1, so a value tells its
    // own position: byte 16, the start of the second pixel in that row, is 5.
    std::vector<unsigned char> rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,
                                       1,   2, 3, 4,   5, 6,   7, 8,   9, 10, 11, 12};
    std::vector<unsigned char> png;
    lodepng::encode(png, rgba, 3, 2);
    return png;
}

// Drops the parser's result, so it suits documents whose entries are checked. The tests of refused
// documents call the parser directly.
std::vector<ServerEntry> parse_list(const std::string& text) {
    std::vector<ServerEntry> out;
    serverlist_parse_list(text.data(), text.size(), &out);
    return out;
}

// Builds an entry as if it had been parsed. snprintf cuts a text to its field and terminates it,
// so an overlong argument cannot run into the next field.
ServerEntry entry(const char* name, int current, int max, int ping, const char* country = "US",
                  const char* map = "", const char* mode = "", const char* id = "") {
    ServerEntry e{};
    snprintf(e.name, sizeof(e.name), "%s", name);
    snprintf(e.map, sizeof(e.map), "%s", map);
    snprintf(e.game_mode, sizeof(e.game_mode), "%s", mode);
    snprintf(e.identifier, sizeof(e.identifier), "%s", id);
    snprintf(e.country, sizeof(e.country), "%s", country);
    e.players_current = current;
    e.players_max = max;
    e.ping = ping;
    return e;
}

// Copies the names under the mutex, because ping reports can change the entries meanwhile. The
// mutex is not recursive, so a caller must not hold it already.
std::vector<std::string> names() {
    std::lock_guard<std::mutex> lock(serverlist.mutex);
    std::vector<std::string> out;
    for (const ServerEntry& e : serverlist.entries)
        out.push_back(e.name);
    return out;
}

// Replaces the whole list without sorting it, so a test decides the starting order itself.
void set_entries(std::vector<ServerEntry> v) {
    std::lock_guard<std::mutex> lock(serverlist.mutex);
    serverlist.entries = std::move(v);
}

// A scratch directory removed at the end of the test.
struct TempDir : TestTempDir {
    TempDir() : TestTempDir("tolvane_sl_") {}
};

}  // namespace

// ===========================================================================
// Documents
// ===========================================================================
TEST(ServerListParse, Fields) {
    // The three bytes in front are a UTF-8 byte order mark, which the parser has to skip before
    // the array.
    auto v = parse_list("\xEF\xBB\xBF[{\"players_current\":5,\"players_max\":12,\"name\":\"Alpha\","
                        "\"map\":\"hallway\",\"game_mode\":\"ctf\",\"identifier\":\"zel://1.2.3.4:32887\","
                        "\"country\":\"DE\"}]");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].players_current, 5);
    EXPECT_EQ(v[0].players_max, 12);
    EXPECT_STREQ(v[0].name, "Alpha");
    EXPECT_STREQ(v[0].map, "hallway");
    EXPECT_STREQ(v[0].game_mode, "ctf");
    EXPECT_STREQ(v[0].identifier, "zel://1.2.3.4:32887");
    EXPECT_STREQ(v[0].country, "DE");
    // The document carries no ping; -1 marks the entry as not measured yet.
    EXPECT_EQ(v[0].ping, -1);
}

TEST(ServerListParse, WrongTypesAbsentFieldsAndLongTexts) {
    std::string long_name(40, 'n');
    // A field of the wrong type counts as absent, so the text "5" gives 0 players. A number too
    // large for an int is held at 2147483647, and texts are cut to their fields: 31 bytes of name,
    // 7 of mode, 3 of country.
    auto v = parse_list("[{\"players_current\":\"5\",\"players_max\":1e300,\"name\":\"" + long_name +
                        "\",\"map\":7,\"game_mode\":\"babel_mode\",\"country\":\"GBR1\"},"
                        "3, null, [1], {\"players_current\":-4.7, \"name\":\"\xC3\xA9\"}]");
    // Elements that are not objects still take a place, so the five elements give five entries.
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[0].players_current, 0);
    EXPECT_EQ(v[0].players_max, 2147483647);
    EXPECT_EQ(std::string(v[0].name), long_name.substr(0, 31));
    EXPECT_STREQ(v[0].map, "");
    EXPECT_STREQ(v[0].game_mode, "babel_m");
    EXPECT_STREQ(v[0].country, "GBR");
    for (int i = 1; i <= 3; i++) {  // not objects: empty entries
        EXPECT_STREQ(v[i].name, "");
        EXPECT_EQ(v[i].players_current, 0);
        EXPECT_EQ(v[i].ping, -1);
    }
    // The fraction is cut off towards zero, so -4.7 becomes -4 and not -5. Negative counts are
    // kept as they are.
    EXPECT_EQ(v[4].players_current, -4);
    EXPECT_STREQ(v[4].name, "\xC3\xA9");

    // A cut never splits a UTF-8 sequence: 30 ASCII bytes, then a 2-byte character.
    auto w = parse_list("[{\"name\":\"" + std::string(30, 'a') + "\xC3\xA9\"}]");
    // 30 + 2 bytes are one more than the 31 that fit. The character is dropped whole, which leaves
    // 30 bytes rather than 31 with a broken end.
    EXPECT_EQ(std::string(w[0].name), std::string(30, 'a'));
}

TEST(ServerListParse, RootsThatAreNotArrays) {
    // Besides wrong types these are documents that break off, half a byte order mark, and a good
    // array with text behind it: the whole document has to be one array.
    for (const char* text : {"", "{}", "\"x\"", "[1,", "nul", "\xEF\xBB", "42", "[{\"name\":\"a\"}] x"}) {
        // Starts with three entries, so the check below shows that a refused document also clears
        // the list.
        std::vector<ServerEntry> out(3);
        EXPECT_FALSE(serverlist_parse_list(text, strlen(text), &out)) << text;
        EXPECT_TRUE(out.empty());
    }
}

TEST(ServerListParse, LanReply) {
    ServerEntry e;
    const char reply[] = "{\"name\":\"Basement\",\"game_mode\":\"tc\",\"map\":\"island\","
                         "\"players_current\":3,\"players_max\":\"x\",\"country\":\"US\"}";
    uint32_t host;
    // Copied as bytes, so the address is in network order in memory on any machine. Read as a
    // little-endian number it is 16777343, the form found in the identifier below.
    memcpy(&host, "\x7F\x00\x00\x01", 4);  // 127.0.0.1 in network order
    ASSERT_TRUE(serverlist_parse_lan_reply(reply, sizeof(reply) - 1, host, 32887, 0.0123f, &e));
    // The reply claims "US". The LAN mark replaces it, since the way the server was found decides
    // this field.
    EXPECT_STREQ(e.country, "LAN");
    EXPECT_STREQ(e.identifier, "zel://16777343:32887");
    EXPECT_STREQ(e.name, "Basement");
    EXPECT_STREQ(e.game_mode, "tc");
    EXPECT_STREQ(e.map, "island");
    EXPECT_EQ(e.players_current, 3);
    // The maximum is a text in this reply, so it counts as absent, as in the list documents.
    EXPECT_EQ(e.players_max, 0);
    // 0.0123 s is 12.3 ms.
    EXPECT_EQ(e.ping, 13);  // rounded up
    // "HI" is what a server answers to a ping, so it must not be taken for a LAN description.
    for (const char* bad : {"[]", "HI", "", "{", "\xEF\xBB\xBF"})
        EXPECT_FALSE(serverlist_parse_lan_reply(bad, strlen(bad), host, 1, 0, &e)) << bad;
    // An empty object is enough for an entry, and a byte order mark may stand before it: 3 + 2 = 5
    // bytes.
    EXPECT_TRUE(serverlist_parse_lan_reply("\xEF\xBB\xBF{}", 5, host, 1, 0, &e));
}

// The comparison covers every byte and the length. A newline at the end, a missing last character
// or a zero byte behind the text all count as a different version; the explicit length 7 is what
// keeps that zero byte in the string.
TEST(ServerListParse, VersionDiffers) {
    struct Case {
        std::string body;
        bool        differs;
    } cases[] = {
        {"v0.1.5", false}, {"v0.1.5\n", true}, {"v0.1.6", true}, {"", true}, {"v0.1.", true},
        {std::string("v0.1.5\0", 7), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(serverlist_version_differs(c.body.data(), c.body.size()), c.differs) << c.body;
}

// Missing padding is accepted and line breaks are skipped. A single character is refused because
// its 6 bits do not fill a byte, and so are text after the padding and the "-" and "_" of the URL
// variant.
TEST(ServerListParse, Base64) {
    struct Case {
        std::string text;
        bool        ok;
        std::string out;
    } cases[] = {
        {"", true, ""},
        {"TWFu", true, "Man"},
        {"TWE=", true, "Ma"},
        {"TWE", true, "Ma"},
        {"TQ==", true, "M"},
        {"TW\r\nFu", true, "Man"},
        {"T", false, ""},
        {"TWFu!", false, ""},
        {"TQ==TQ==", false, ""},
        {"TWFu-_", false, ""},
        {"\xC3\xA9", false, ""},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        EXPECT_EQ(serverlist_base64_decode(c.text.data(), c.text.size(), &out), c.ok) << c.text;
        // The output is compared for accepted texts; what a refused one leaves in the vector is
        // not fixed here.
        if (c.ok) {
            EXPECT_EQ(std::string(out.begin(), out.end()), c.out) << c.text;
        }
    }
}

TEST(ServerListParse, News) {
    std::string png = test_base64(small_png());
    // Five elements: a complete item, two with unusable images, a bare number, and one whose
    // fields have wrong types or sizes.
    std::string doc = "[{\"caption\":\"Hello\",\"url\":\"zel://1.2.3.4\",\"tilesize\":2.5,\"color\":255,"
                      "\"image\":\"" + png + "\"},"
                      "{\"caption\":\"Broken base64\",\"image\":\"***\"},"
                      "{\"caption\":\"Not a PNG\",\"image\":\"TWFu\"},"
                      "5,"
                      "{\"caption\":7,\"url\":\"" + std::string(200, 'u') + "\",\"tilesize\":-3,\"image\":12}]";
    std::vector<NewsItem> news;
    ASSERT_TRUE(serverlist_parse_news(doc.data(), doc.size(), &news));
    // The bare 5 is dropped, unlike in the server list, where such an element becomes an empty
    // entry. An item with a bad image stays, without pixels.
    ASSERT_EQ(news.size(), 4u);
    EXPECT_STREQ(news[0].caption, "Hello");
    EXPECT_STREQ(news[0].url, "zel://1.2.3.4");
    EXPECT_FLOAT_EQ(news[0].tile_size, 2.5f);
    EXPECT_EQ(news[0].color, 255);
    EXPECT_EQ(news[0].width, 3);
    EXPECT_EQ(news[0].height, 2);
    // 3 x 2 pixels of four bytes each.
    ASSERT_EQ(news[0].pixels.size(), 24u);
    EXPECT_EQ(news[0].pixels[4 * 4 + 0], 5);  // second row, second pixel
    // Parsing leaves the texture at 0 and just fills the pixels.
    EXPECT_EQ(news[0].texture, 0u);
    EXPECT_TRUE(serverlist_news_is_join(&news[0]));
    for (int i = 1; i <= 3; i++) {
        EXPECT_TRUE(news[i].pixels.empty());
        EXPECT_EQ(news[i].width, 0);
    }
    EXPECT_STREQ(news[3].caption, "");
    // The address field holds 128 bytes of text, and the rest of the 200 is cut off.
    EXPECT_EQ(std::string(news[3].url), std::string(128, 'u'));
    // A tile size that is present but negative becomes 0, while an absent one becomes 1, as the
    // next check shows.
    EXPECT_EQ(news[3].tile_size, 0.0f);
    EXPECT_EQ(news[1].tile_size, 1.0f);       // absent: square
    EXPECT_EQ(news[1].color, 0xE6E6E6);       // absent: the default text colour
    EXPECT_FALSE(serverlist_news_is_join(&news[3]));

    // Malformed documents leave the list alone.
    for (const char* bad : {"{}", "[", "", "news"}) {
        // Here the four items from before stay, whereas serverlist_parse_list empties its output
        // when it refuses a document.
        EXPECT_FALSE(serverlist_parse_news(bad, strlen(bad), &news));
        EXPECT_EQ(news.size(), 4u);
    }
}

TEST(ServerListParse, OversizedImageIsNotDecoded) {
    // One pixel too wide but a single row high. Its decoded size is far below
    // NEWS_PIXEL_BYTES_MAX, so it is the limit on a side that refuses it.
    std::vector<unsigned char> rgba((size_t)(NEWS_IMAGE_MAX_SIDE + 1) * 4, 200);
    std::vector<unsigned char> png;
    lodepng::encode(png, rgba, NEWS_IMAGE_MAX_SIDE + 1, 1);
    NewsItem item{};
    EXPECT_FALSE(serverlist_decode_image(png.data(), png.size(), NEWS_PIXEL_BYTES_MAX, &item));
    EXPECT_TRUE(item.pixels.empty());
    // A truncated PNG fails too.
    std::vector<unsigned char> good = small_png();
    EXPECT_FALSE(serverlist_decode_image(good.data(), good.size() / 2, NEWS_PIXEL_BYTES_MAX, &item));
    // The same item takes a good image after two failures, so a refused one leaves nothing behind
    // that blocks the next.
    EXPECT_TRUE(serverlist_decode_image(good.data(), good.size(), NEWS_PIXEL_BYTES_MAX, &item));
}

namespace {
// A 1-bit grey PNG of side x side pixels, all black: a few hundred bytes that decode to
// side x side x 4 bytes of RGBA.
std::vector<unsigned char> one_bit_png(unsigned side) {
    // Both the raw input and the PNG are set to 1-bit grey, so the raw pixels go into the file in
    // the form they already have.
    lodepng::State state;
    state.info_raw.colortype = LCT_GREY;
    state.info_raw.bitdepth = 1;
    state.info_png.color.colortype = LCT_GREY;
    state.info_png.color.bitdepth = 1;
    // Otherwise lodepng may pick another colour type for the file by itself.
    state.encoder.auto_convert = 0;
    // Eight pixels share a byte, so side x side has to be a multiple of 8 for the division to
    // leave nothing out.
    std::vector<unsigned char> raw((size_t)side * side / 8, 0);
    std::vector<unsigned char> png;
    EXPECT_EQ(lodepng::encode(png, raw, side, side, state), 0u);
    return png;
}

// Puts the texts into the JSON without escaping, so a caption must not contain quotes or
// backslashes. Base64 has neither.
std::string news_item(const std::string& caption, const std::string& image_b64) {
    return "{\"caption\":\"" + caption + "\",\"image\":\"" + image_b64 + "\"}";
}
}  // namespace

// A small document must not take gigabytes: the items and the decoded pixels of one
// document are bounded, and what is past the pixel bound leaves its item without an image.
TEST(ServerListParse, NewsDocumentIsBoundedInItemsAndPixels) {
    const std::string big = test_base64(one_bit_png(NEWS_IMAGE_MAX_SIDE));
    const std::string small = test_base64(small_png());
    const size_t      big_bytes = (size_t)NEWS_IMAGE_MAX_SIDE * NEWS_IMAGE_MAX_SIDE * 4;
    // Whole big images within the pixel bound; the division rounds down. The image strings in the
    // cases below are written for exactly four, so a change of either limit stops the test at the
    // assertion instead of giving puzzling differences.
    const size_t      bigs_that_fit = NEWS_PIXEL_BYTES_MAX / big_bytes;
    ASSERT_LT(big.size(), 4096u) << "the point: a tiny PNG with a huge image";
    ASSERT_EQ(bigs_that_fit, 4u) << "the cases below count on four big images filling the bound";
    struct Case {
        const char* name;
        std::string items;   // one letter per item: B the big image, S the small one
        size_t      kept;
        std::string images;  // one letter per kept item: 1 with pixels, 0 without
    };
    // In "BBBSBBS" three big images and a small one leave less than one big image of room. The
    // next two big ones therefore get no pixels, but the last small one needs just 24 bytes and is
    // decoded: 1111001. An image that does not fit does not end the decoding.
    const Case cases[] = {
        {"many small images", std::string(100, 'S'), NEWS_ITEMS_MAX, std::string(NEWS_ITEMS_MAX, '1')},
        {"big images past the pixel bound", "BBBBBB", 6, "111100"},
        {"what still fits is decoded", "BBBSBBS", 7, "1111001"},
        {"many big images", std::string(100, 'B'), NEWS_ITEMS_MAX, "1111" + std::string(NEWS_ITEMS_MAX - 4, '0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string doc = "[";
        // The caption carries the item's index, which later tells which items were kept.
        for (size_t i = 0; i < c.items.size(); i++)
            doc += std::string(i ? "," : "") + news_item("item " + std::to_string(i), c.items[i] == 'B' ? big : small);
        doc += "]";
        std::vector<NewsItem> news;
        ASSERT_TRUE(serverlist_parse_news(doc.data(), doc.size(), &news));
        ASSERT_EQ(news.size(), c.kept);
        std::string images;
        size_t      pixel_bytes = 0;
        for (const NewsItem& n : news) {
            // Turns the result into the same notation as the case, so a failure shows at a glance
            // which item differs.
            images += n.pixels.empty() ? '0' : '1';
            pixel_bytes += n.pixels.size();
        }
        EXPECT_EQ(images, c.images);
        EXPECT_LE(pixel_bytes, NEWS_PIXEL_BYTES_MAX);
        // The last kept caption has the index kept - 1, so the items past the limit are cut from
        // the end of the document.
        EXPECT_STREQ(news.back().caption, ("item " + std::to_string(c.kept - 1)).c_str());
    }
}

TEST(ServerListParse, PingTargets) {
    struct Case {
        const char* identifier;
        bool        ok;
        const char* host;
        int         port;
    } cases[] = {
        {"zel://16777343", true, "127.0.0.1", 32887},
        {"zel://16777343:1234", true, "127.0.0.1", 1234},
        {"zel://127.0.0.1", true, "127.0.0.1", 32887},
        {"zel://game.example.org:32888", true, "game.example.org", 32888},
        {"name zel://4294967295:5", true, "255.255.255.255", 5},
        {"zel://4294967296", false, "", 0},
        {"zel://localhost:32887", false, "", 0},
        {"zel://:32887", false, "", 0},
        {"zel://1.2.3.4:0", false, "", 0},
        {"zel://1.2.3.4:70000", false, "", 0},
        {"zel://1.2.3.4:x", false, "", 0},
        {"1.2.3.4:32887", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        char host[64] = "";
        uint16_t port = 0;
        EXPECT_EQ(serverlist_ping_target(c.identifier, host, sizeof(host), &port), c.ok) << c.identifier;
        // Host and port are compared for accepted targets; for the others the false result is what
        // counts.
        if (c.ok) {
            EXPECT_STREQ(host, c.host) << c.identifier;
            EXPECT_EQ(port, c.port) << c.identifier;
        }
    }
}

// ===========================================================================
// Order, filter and drawing rules
// ===========================================================================
TEST(ServerListRules, DefaultOrder) {
    // Shows the rules one after the other: the LAN server leads although it is empty, then more
    // players go first (busy with 9), then the lower ping, then the name (a before b at 80 ms). A
    // server without players comes last in spite of its 10 ms.
    set_entries({entry("b", 5, 10, 80), entry("a", 5, 10, 80), entry("far", 5, 10, 300),
                 entry("busy", 9, 10, 500), entry("new", 5, 10, -1), entry("lan", 0, 10, 20, "LAN"),
                 entry("empty", 0, 10, 10)});
    {
        // The sort expects its caller to hold the mutex. The block ends before names(), which
        // locks the same mutex itself.
        std::lock_guard<std::mutex> lock(serverlist.mutex);
        serverlist_sort_default_locked();
    }
    // An unmeasured ping comes after every measured one.
    EXPECT_EQ(names(), (std::vector<std::string>{"lan", "busy", "a", "b", "far", "new", "empty"}));
}

TEST(ServerListRules, ColumnSorts) {
    // Sorting changes the entries in place, so the list is filled again for every case. Otherwise
    // the order left by one case could decide the ties of the next.
    auto fill = [] {
        set_entries({entry("m", 3, 10, 50, "US", "zz", "tc"), entry("c", 8, 10, -1, "US", "aa", "ctf"),
                     entry("x", 1, 10, 20, "US", "mm", "babel"), entry("q", 5, 10, -1, "US", "bb", "arena")});
    };
    // "reversed" is relative to the column's own direction, while "ascending" is what the arrow
    // shows. Players start with the fullest server, so there the unreversed order is the
    // descending one.
    struct Case {
        int                      column;
        bool                     reversed;
        std::vector<std::string> expect;
        bool                     ascending;  // the header's arrow
    } cases[] = {
        {SERVER_SORT_PLAYERS, false, {"c", "q", "m", "x"}, false},
        {SERVER_SORT_PLAYERS, true, {"x", "m", "q", "c"}, true},
        {SERVER_SORT_NAME, false, {"c", "m", "q", "x"}, true},
        {SERVER_SORT_NAME, true, {"x", "q", "m", "c"}, false},
        {SERVER_SORT_MAP, false, {"c", "q", "x", "m"}, true},
        {SERVER_SORT_MODE, false, {"q", "x", "c", "m"}, true},
        {SERVER_SORT_MODE, true, {"m", "c", "x", "q"}, false},
        // Unmeasured pings ("?") last in both directions.
        {SERVER_SORT_PING, false, {"x", "m", "c", "q"}, true},
        {SERVER_SORT_PING, true, {"m", "x", "c", "q"}, false},
    };
    for (const Case& c : cases) {
        // Gives every combination its own number: the column doubled, plus 1 when reversed.
        SCOPED_TRACE(c.column * 2 + c.reversed);
        fill();
        serverlist_sort(c.column, c.reversed);
        EXPECT_EQ(names(), c.expect);
        EXPECT_EQ(serverlist_sort_ascending(c.column, c.reversed), c.ascending);
    }
    // The chosen sort is shared state that outlives the test, so it goes back to the default.
    serverlist_sort(SERVER_SORT_DEFAULT, false);
}

// A header clicked again turns the order round; another header starts in its own direction;
// ping results keep the chosen order instead of falling back to the default one.
TEST(ServerListRules, HeaderClicksAndPingResultsKeepTheChosenSort) {
    // Players, pings and names each put these three in a different order or leave one unmeasured,
    // so the order found tells which sort is in force.
    set_entries({entry("b", 1, 10, 80, "US", "", "", "zel://1.1.1.1"), entry("a", 9, 10, -1, "US", "", "", "zel://2.2.2.2"),
                 entry("c", 5, 10, 30, "US", "", "", "zel://3.3.3.3")});
    serverlist_sort(SERVER_SORT_DEFAULT, false);
    serverlist_sort_click(SERVER_SORT_NAME);
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c"}));
    serverlist_sort_click(SERVER_SORT_NAME);
    EXPECT_EQ(names(), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_TRUE(serverlist.sort_reversed);
    PingReport report;
    report.identifier = "zel://2.2.2.2";
    // 10 ms for server a, which had no ping. Under the default sort its 9 players would bring it
    // to the front, so an order that stays c, b, a shows that the reversed name sort was kept.
    report.seconds = 0.01f;
    serverlist_ping_report(&report);
    EXPECT_EQ(names(), (std::vector<std::string>{"c", "b", "a"}));
    serverlist_sort_click(SERVER_SORT_PING);
    // The name column was reversed; the ping column does not take that over. With the new ping the
    // order is a at 10, c at 30, b at 80.
    EXPECT_FALSE(serverlist.sort_reversed);
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "c", "b"}));
    serverlist_sort(SERVER_SORT_DEFAULT, false);
    // This equals the ping order by coincidence: the default sort goes by the players, 9, 5 and 1.
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "c", "b"}));
}

TEST(ServerListRules, FilterMatchesNameIdentifierMapOrMode) {
    // The first four contain "ctf" in a different field each. "tc only" has it in none, and "CTF"
    // fails because the comparison respects case.
    std::vector<ServerEntry> v = {
        entry("ctf fun", 1, 2, 1), entry("x", 1, 2, 1, "US", "", "", "zel://ctf.example.org"),
        entry("y", 1, 2, 1, "US", "ctfmap"), entry("z", 1, 2, 1, "US", "", "ctf"),
        entry("tc only", 1, 2, 1, "US", "island", "tc", "zel://1.2.3.4"), entry("CTF", 1, 2, 1)};
    std::vector<std::string> listed;
    for (const ServerEntry& e : v)
        if (serverlist_matches(&e, "ctf"))
            listed.push_back(e.name);
    EXPECT_EQ(listed, (std::vector<std::string>{"ctf fun", "x", "y", "z"}));
    // An empty filter lets every entry through, so the unfiltered list needs no separate path.
    for (const ServerEntry& e : v)
        EXPECT_TRUE(serverlist_matches(&e, ""));
}

TEST(ServerListRules, FullnessAndPlayersText) {
    // Fullness is 1 while there is room and 2 otherwise, which includes more players than places
    // and a maximum of zero or less. A count of -1 means unknown, as for a saved server that no
    // source lists at the moment; it reads "-" and not "-1/12".
    struct Case {
        int         current, max, fullness;
        const char* text;
    } cases[] = {
        {12, 12, 2, "12/12"}, {0, 12, 1, "0/12"}, {5, 12, 1, "5/12"}, {11, 12, 1, "11/12"},
        {13, 12, 2, "13/12"}, {3, -5, 2, "3/-5"}, {-1, 12, 2, "-"}, {0, 0, 2, "0/0"},
    };
    for (const Case& c : cases) {
        ServerEntry e = entry("s", c.current, c.max, 0);
        EXPECT_EQ(serverlist_fullness(&e), c.fullness) << c.current << "/" << c.max;
        char text[32];
        serverlist_players_text(&e, text, sizeof(text));
        EXPECT_STREQ(text, c.text);
    }
}

TEST(ServerListRules, PingColoursAndText) {
    // The limits belong to the worse colour: 110 is already yellow and 200 already red. An
    // unmeasured ping has a colour of its own, so it does not look like a fast one.
    struct Case {
        int         ping, color;
        const char* text;
    } cases[] = {
        {-1, PING_UNKNOWN, "?"}, {0, PING_GREEN, "0ms"},     {109, PING_GREEN, "109ms"},
        {110, PING_YELLOW, "110ms"}, {199, PING_YELLOW, "199ms"}, {200, PING_RED, "200ms"},
        {5000, PING_RED, "5000ms"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(serverlist_ping_color(c.ping), c.color) << c.ping;
        char text[32];
        serverlist_ping_text(c.ping, text, sizeof(text));
        EXPECT_STREQ(text, c.text);
    }
}

TEST(ServerListRules, FlagIcons) {
    // The icons of the table's 251 codes run from 64 to 64 + 250 = 314. The positions expected
    // below depend on the table's order, so a code added or removed moves the ones after it.
    EXPECT_EQ(serverlist_country_count(), 251);
    // An unknown code gets 63, the place just before the first flag. The comparison takes the
    // whole code and its case: "LA" and "LAN" are neighbours, 125 and 126, and "de" is not "DE".
    struct Case {
        const char* country;
        int         icon;
    } cases[] = {
        {"AD", 64}, {"AE", 65}, {"DE", 64 + 56}, {"LAN", 64 + 126}, {"ZW", 64 + 250},
        {"", 63},   {"XX", 63}, {"de", 63},      {"LA", 64 + 125},
    };
    for (const Case& c : cases)
        EXPECT_EQ(serverlist_flag_icon(c.country), c.icon) << c.country;
}

// ===========================================================================
// Actions
// ===========================================================================
TEST(ServerListActions, JoinPlan) {
    TempDir dir;
    // The content is not a map on purpose: the plan goes by the path being a regular file and does
    // not read it. Reading it is left to the join itself.
    dir.write("vxl/1700000000.vxl", "not really a map");
    std::string file = (dir.path / "vxl/1700000000.vxl").string();
    std::string folder = (dir.path / "vxl").string();

    // The last argument tells whether the player typed the target. Just with true may a path open
    // a file.
    JoinPlan p = serverlist_join_plan(file.c_str(), nullptr, true);
    EXPECT_EQ(p.kind, JOIN_MAP_FILE);
    EXPECT_EQ(std::string(p.title), "Tolvane v0.1.5 - " + file);

    // From the network (a list row or a news link) a path is never opened.
    EXPECT_EQ(serverlist_join_plan(file.c_str(), "Evil", false).kind, JOIN_SERVER);
    // Neither a folder nor a device is a regular file, so both fall through to being treated as a
    // server address, even when typed.
    EXPECT_EQ(serverlist_join_plan(folder.c_str(), nullptr, true).kind, JOIN_SERVER);
    EXPECT_EQ(serverlist_join_plan("/dev/null", nullptr, true).kind, JOIN_SERVER);

    p = serverlist_join_plan("zel://1.2.3.4:32887", "Alpha", false);
    EXPECT_EQ(p.kind, JOIN_SERVER);
    EXPECT_STREQ(p.title, "Tolvane v0.1.5 - Alpha");
    p = serverlist_join_plan("zel://1.2.3.4", nullptr, true);
    // Without a name the title is the program's alone, with no dash at the end.
    EXPECT_STREQ(p.title, "Tolvane v0.1.5");
    std::string long_name(300, 'n');
    p = serverlist_join_plan("zel://1.2.3.4", long_name.c_str(), false);
    // The name part is cut at 127 bytes; the prefix is not counted in them.
    EXPECT_EQ(std::string(p.title), "Tolvane v0.1.5 - " + long_name.substr(0, 127));
}

TEST(ServerListActions, OpenUrlPassesOneArgumentToXdgOpen) {
    TempDir dir;
    std::string log = (dir.path / "args").string();
    // A stand-in xdg-open that records each argument on its own line.
    dir.write("bin/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log + "'; done\n");
    fs::permissions(dir.path / "bin/xdg-open", fs::perms::owner_all);
    std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", ((dir.path / "bin").string() + ":" + old_path).c_str(), 1);

    // Holds a blank, a semicolon, a command substitution and quotes. If a shell saw this address,
    // it would fall into several arguments or create a file named "pwned".
    const std::string url = "http://127.0.0.1/a b;$(touch pwned)&c='d'";
    EXPECT_TRUE(serverlist_open_url(url.c_str()));
    // These three must not start the program at all: a local file, a text that would be read as an
    // option, and a game address, which is joined instead.
    EXPECT_FALSE(serverlist_open_url("file:///etc/passwd"));
    EXPECT_FALSE(serverlist_open_url("--help"));
    EXPECT_FALSE(serverlist_open_url("zel://1.2.3.4"));
    // PATH belongs to the whole process, so it is put back for the tests that follow.
    setenv("PATH", old_path.c_str(), 1);

    std::string got;
    // The started program runs on its own, so its log is read again every 10 ms for at most about
    // 5 s.
    for (int i = 0; i < 500 && got.empty(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(log);
        got.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(got, url + "\n");
    EXPECT_FALSE(fs::exists("pwned"));
}

// ===========================================================================
// The documents from a real HTTP server
// ===========================================================================
namespace {

// A UDP game server stand-in answering "HELLO" with "HI".
struct HiServer {
    int         fd = -1;
    int         port = 0;
    std::thread thread;
    // Written by the test's thread and read by the server's, hence atomic.
    std::atomic<bool> stop{false};
    HiServer() {
        fd = test_udp_socket(&port, 20000);
        thread = std::thread([this] {
            char buf[64];
            // stop is looked at between two receives, so the join in the destructor relies on
            // recvfrom returning now and then even when no datagram comes.
            while (!stop) {
                sockaddr_in from{};
                socklen_t fl = sizeof(from);
                ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, (sockaddr*)&from, &fl);
                // The length is tested first: a failed receive gives -1, and a shorter datagram
                // would leave part of buf unset.
                if (n == 5 && !memcmp(buf, "HELLO", 5))
                    sendto(fd, "HI", 2, 0, (sockaddr*)&from, fl);
            }
        });
    }
    // The order matters: the thread has to be gone before the socket is closed, or it could go on
    // receiving on a descriptor that has been given to something else.
    ~HiServer() {
        stop = true;
        thread.join();
        close(fd);
    }
};

}  // namespace

TEST(ServerListFetch, ThreeDocumentsFromHttpServer) {
    TempDir dir;
    HiServer game;
    // The list names the server by number, so a measured ping also shows that this form is
    // resolved to 127.0.0.1.
    std::string id = "zel://16777343:" + std::to_string(game.port);  // 127.0.0.1 as a number
    dir.write("serverlist.json",
              "\xEF\xBB\xBF[{\"name\":\"Quiet\",\"players_current\":1,\"players_max\":8,\"identifier\":\"zel://"
              "127.0.0.1:9\",\"country\":\"FR\"},"
              "{\"name\":\"Measured\",\"players_current\":4,\"players_max\":8,\"identifier\":\"" + id +
              "\",\"country\":\"DE\",\"map\":\"island\",\"game_mode\":\"ctf\"}]");
    // The newline behind the version makes it differ from the program's own, which is how the
    // update notice is provoked further down.
    dir.write("qx/version/index.html", "v0.1.5\n");
    dir.write("qx/news/index.html", "[{\"caption\":\"Patch\",\"url\":\"http://127.0.0.1/p\",\"image\":\"" +
                                        test_base64(small_png()) + "\"}]");
    TestHttpServer http(dir.path);
    ASSERT_GT(http.port, 0);

    PingOptions options;
    options.discovery_host = htonl(INADDR_LOOPBACK);
    // Discovery is aimed at a single loopback port without an answer, so no server from the real
    // network can get into the list.
    options.discovery_port_first = options.discovery_port_last = 9;  // discard: nothing answers
    options.discovery_window = 0.0f;
    options.report = serverlist_ping_report;
    // Pinging is started before the refresh, so that it is ready when the fetched list brings
    // servers to measure.
    ASSERT_TRUE(ping_start(&options));

    snprintf(settings.serverlist_host, sizeof(settings.serverlist_host), "127.0.0.1");
    snprintf(settings.news_host, sizeof(settings.news_host), "127.0.0.1");
    settings.serverlist_port = settings.news_port = http.port;
    // The news is fetched while it is not loaded, and an earlier test may have loaded it.
    serverlist_screen.news_loaded = false;
    set_entries({});
    serverlist_refresh();
    ASSERT_NE(serverlist_screen.request_list, nullptr);
    ASSERT_NE(serverlist_screen.request_version, nullptr);
    ASSERT_NE(serverlist_screen.request_news, nullptr);
    // With requests still under way another refresh is not allowed; it is again once they have
    // ended.
    EXPECT_FALSE(serverlist_refresh_allowed());

    auto deadline = test_deadline(10);
    bool measured = false;
    // Stands in for the frames of the program: serverlist_poll takes in what has arrived. Real
    // time limits the loop, so a request that hangs fails the test instead of blocking it.
    while (std::chrono::steady_clock::now() < deadline) {
        serverlist_poll();
        {
            // Held for the look at the entries only, so that neither the poll nor the ping reports
            // have to wait through the pause below.
            std::lock_guard<std::mutex> lock(serverlist.mutex);
            for (const ServerEntry& e : serverlist.entries)
                measured |= !strcmp(e.name, "Measured") && e.ping >= 0;
        }
        // The list request needs no test of its own: "Measured" can have a ping just when the list
        // has arrived.
        if (measured && !serverlist_screen.request_news && !serverlist_screen.request_version)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Stopped before the checks, so that no late report changes the entries while they are read.
    ping_stop();

    EXPECT_TRUE(serverlist_refresh_allowed());
    EXPECT_TRUE(measured);
    EXPECT_TRUE(serverlist_screen.update_available);  // "v0.1.5\n" is not "v0.1.5"
    ASSERT_TRUE(serverlist_screen.news_loaded);
    ASSERT_EQ(serverlist_screen.news.size(), 1u);
    EXPECT_STREQ(serverlist_screen.news[0].caption, "Patch");
    EXPECT_EQ(serverlist_screen.news[0].width, 3);
    // News pictures use the icon numbers from 32 on, so 33 would be a second item, which this
    // document does not have.
    EXPECT_EQ(serverlist_news_icon(32), &serverlist_screen.news[0]);
    EXPECT_EQ(serverlist_news_icon(33), nullptr);
    // The counts of both servers, 1 + 4.
    EXPECT_EQ(serverlist.player_total, 5);
    EXPECT_EQ(names(), (std::vector<std::string>{"Measured", "Quiet"}));

    // A refresh does not fetch news again once it is loaded.
    serverlist_refresh();
    EXPECT_EQ(serverlist_screen.request_news, nullptr);
    // The refresh empties the list and its total at once and does not wait for the new document.
    EXPECT_EQ(serverlist.player_total, 0);
    EXPECT_TRUE(names().empty());
    // These requests are not awaited. Setting the pointers to null keeps a later poll from using a
    // released request.
    http_release(serverlist_screen.request_list);
    http_release(serverlist_screen.request_version);
    serverlist_screen.request_list = serverlist_screen.request_version = nullptr;
}

TEST(ServerListFetch, MalformedListGivesNoEntries) {
    TempDir dir;
    dir.write("serverlist.json", "{\"not\":\"an array\"}");
    TestHttpServer http(dir.path);
    ASSERT_GT(http.port, 0);
    snprintf(settings.serverlist_host, sizeof(settings.serverlist_host), "127.0.0.1");
    snprintf(settings.news_host, sizeof(settings.news_host), "127.0.0.1");
    settings.serverlist_port = settings.news_port = http.port;
    // Marks the news as loaded, so this refresh does not ask for it.
    serverlist_screen.news_loaded = true;
    serverlist_refresh();
    ASSERT_NE(serverlist_screen.request_list, nullptr);
    // Added after the refresh, which empties the list itself. The entry has to vanish through the
    // malformed document, or the final check would prove nothing.
    set_entries({entry("old", 1, 2, 3)});
    // One deadline for both loops: whatever the list takes is missing from the time for the
    // version.
    auto deadline = test_deadline(10);
    while (serverlist_screen.request_list && std::chrono::steady_clock::now() < deadline) {
        serverlist_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(serverlist_screen.request_list, nullptr);
    EXPECT_TRUE(names().empty());
    // The missing version page (404) fails quietly: no notice.
    while (serverlist_screen.request_version && std::chrono::steady_clock::now() < deadline)
        serverlist_poll();
    EXPECT_FALSE(serverlist_screen.update_available);
}

namespace {
// The program's clock, stepped by the test: from 1000 s on, and never back (a retry time
// of the previous test stays in the past).
struct SteppedClock {
    SteppedClock() {
        // max keeps the time from running backwards from one test to the next; the first one
        // starts at 1000.
        test_now = std::max(test_now, 1000.0f);
        clock_set_source(test_clock);
    }
    // Detaches the stepped clock, so that later tests do not run on a time that stands still.
    ~SteppedClock() { clock_set_source(nullptr); }
};

// A port on 127.0.0.1 that refuses connections: bound, then closed again.
int refusing_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(a);
    bind(fd, (sockaddr*)&a, sizeof(a));
    getsockname(fd, (sockaddr*)&a, &n);
    close(fd);
    return ntohs(a.sin_port);
}

// Changes the settings for requests that start afterwards, so a test can move the host between two
// attempts.
void fetch_from(int port) {
    snprintf(settings.serverlist_host, sizeof(settings.serverlist_host), "127.0.0.1");
    snprintf(settings.news_host, sizeof(settings.news_host), "127.0.0.1");
    settings.serverlist_port = settings.news_port = port;
}

// Polls like frames on a stopped clock until the list request has ended.
bool poll_until_list_ends() {
    return wait_for(10.0, [] {
        serverlist_poll();
        return serverlist_screen.request_list == nullptr;
    }, 1);
}

void release_requests() {
    ServerBrowserState& s = serverlist_screen;
    // Goes over the addresses of the three pointers, so that each one can be set to null after its
    // release.
    for (HttpRequest** r : {&s.request_list, &s.request_version, &s.request_news}) {
        http_release(*r);
        *r = nullptr;
    }
    // The failure count and the retry time are shared as well; left as they are, they would carry
    // this test's pause into the next.
    s.list_failures = 0;
    s.list_retry_at = -1.0;
}
}  // namespace

// A refused list is tried again after 1, 2, 4 ... 60 s of the program's clock, however many
// frames pass in between; a list that arrives resets the pause.
TEST(ServerListFetch, FailedListIsRetriedWithABackOff) {
    SteppedClock clock;
    TempDir dir;
    dir.write("serverlist.json", "[]");
    TestHttpServer http(dir.path);
    ASSERT_GT(http.port, 0);
    serverlist_screen.news_loaded = false;
    // The first attempt goes to a closed port. The real server is already running but comes into
    // play after the pauses.
    fetch_from(refusing_port());
    serverlist_refresh();
    ASSERT_NE(serverlist_screen.request_list, nullptr);
    ASSERT_TRUE(poll_until_list_ends());
    EXPECT_EQ(serverlist_screen.list_failures, 1);

    // The pause doubles with every failure until it would pass 60: after 32 s comes 60 and not 64,
    // and it stays there.
    const double expected_delays[] = {1, 2, 4, 8, 16, 32, 60, 60, 60};
    int failures = 1;
    for (double delay : expected_delays) {
        SCOPED_TRACE(delay);
        // The clock has not moved since the attempt ended, so this is the moment from which the
        // pause counts.
        const double failed_at = test_now;
        // Many frames just before the pause ends: no new attempt.
        test_now = failed_at + delay - 0.01;
        // A retry tied to the number of frames rather than to the clock would show up within these
        // 200 polls.
        for (int frame = 0; frame < 200; frame++)
            serverlist_poll();
        EXPECT_EQ(serverlist_screen.request_list, nullptr);
        EXPECT_EQ(serverlist_screen.list_failures, failures);
        // Once it has passed: one attempt, which fails again.
        test_now = failed_at + delay;
        serverlist_poll();
        ASSERT_TRUE(poll_until_list_ends());
        // One more failure per step shows that the pause led to a single attempt and not to
        // several.
        EXPECT_EQ(serverlist_screen.list_failures, ++failures);
    }

    // The host answers at the next try: the pause starts again from 1 s.
    fetch_from(http.port);
    // 60 s is the longest pause, so the next attempt is due whatever the failure count.
    test_now += 60.0;
    serverlist_poll();
    ASSERT_TRUE(poll_until_list_ends());
    EXPECT_EQ(serverlist_screen.list_failures, 0);
    fetch_from(refusing_port());
    // After the success a new failure counts as the first again, which gives a pause of 1 s
    // instead of 60.
    serverlist_refresh();
    ASSERT_TRUE(poll_until_list_ends());
    EXPECT_EQ(serverlist_screen.list_failures, 1);
    EXPECT_DOUBLE_EQ(serverlist_screen.list_retry_at, test_now + 1.0);
    release_requests();
}

// The browser's table lists each server once, whichever sources name it and under which
// form of its address: the kept star and join, the LAN mark and the lists' fields together.
TEST(ServerListTable, EachServerOnceWithWhatEachSourceKnows) {
    TempDir dir;
    dir.write("servers.txt", "f\t0\tzel://127.0.0.1:32887\tTolvane practice\n"
                             "r\t1766289600\tzel://16777343:32887\tTolvane practice\n"
                             "r\t1766000000\tzel://10.0.0.9:1\tGone\n");
    const std::string saved_path = (dir.path / "servers.txt").string();
    serverlist.saved_path = saved_path.c_str();
    serverlist.saved_loaded = false;
    serverlist_saved_load();
    set_entries({
        entry("Tolvane practice", 2, 32, 3, "LAN", "", "ctf", "zel://16777343:32887"),
        entry("Tolvane practice (list)", 2, 32, -1, "DE", "practice-1", "ctf", "zel://127.0.0.1:32887"),
        entry("Tolvane practice again", 2, 32, -1, "DE", "practice-1", "ctf", "zel://127.0.0.1"),
        entry("Basement", 1, 8, 2, "LAN", "", "", "zel://16777226:32890"),  // 10.0.0.1
        entry("Basement (list)", 1, 8, 40, "FR", "island", "tc", "zel://10.0.0.1:32890"),
        entry("Far away", 5, 12, 90, "US", "desert", "tc", "zel://10.0.0.2:32887"),
    });
    std::vector<ServerRow> rows;
    serverlist_table("", &rows);
    ASSERT_EQ(rows.size(), 4u);
    const ServerRow& kept = rows[0];
    EXPECT_EQ(kept.group, SERVER_ROW_FAVOURITE);
    EXPECT_TRUE(kept.favourite && kept.lan && kept.live);
    // The join comes from the second saved line, the star from the first: the two were merged
    // before the table was built.
    EXPECT_EQ(kept.joined, 1766289600);
    EXPECT_STREQ(kept.entry.name, "Tolvane practice") << "the server's own word";
    EXPECT_STREQ(kept.entry.map, "practice-1") << "what the LAN leaves empty, the list fills";
    // The three entries of this server all say 2 players. They describe the same people, so the
    // counts are not added up.
    EXPECT_EQ(kept.entry.players_current, 2);
    // The measured 3 ms of the LAN entry win over the -1 of the list entries.
    EXPECT_EQ(kept.entry.ping, 3);
    // A saved server that no source names keeps its row but is not live. Its player count is -1,
    // which is unknown and not the same as empty.
    const ServerRow& gone = rows[1];
    EXPECT_EQ(gone.group, SERVER_ROW_RECENT);
    EXPECT_FALSE(gone.live || gone.lan || gone.favourite);
    EXPECT_STREQ(gone.entry.name, "Gone");
    EXPECT_EQ(gone.entry.players_current, -1);
    const ServerRow& basement = rows[2];
    EXPECT_EQ(basement.group, SERVER_ROW_LISTED);
    EXPECT_TRUE(basement.lan && !basement.favourite);
    EXPECT_STREQ(basement.entry.name, "Basement");
    EXPECT_STREQ(basement.entry.map, "island");
    // Both entries have a ping here, and the LAN entry's 2 ms are shown instead of the 40 ms from
    // the list.
    EXPECT_EQ(basement.entry.ping, 2);
    EXPECT_STREQ(rows[3].entry.name, "Far away");
    EXPECT_FALSE(rows[3].lan);

    int servers = 0, players = 0;
    // Counts live servers once each: "Gone" is left out, and the players are 2 + 1 + 5 = 8.
    serverlist_table_totals(&servers, &players);
    EXPECT_EQ(servers, 3);
    EXPECT_EQ(players, 8);

    // The filter finds a server by its address in either form.
    serverlist_table("10.0.0.1:", &rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_STREQ(rows[0].entry.name, "Basement");
    serverlist_table("island", &rows);
    ASSERT_EQ(rows.size(), 1u) << "the list's map of a LAN server is searched too";

    // Entries, saved rows and the path are shared, so they are put back for the tests that follow.
    set_entries({});
    serverlist.saved_path = SAVED_SERVERS_FILE;
    serverlist.saved.clear();
    serverlist.saved_loaded = false;
}

// Whether "HELLOLAN" reaches fd within about tries x 10 ms; from receives its sender.
bool hellolan_within(int fd, int tries, sockaddr_in* from) {
    for (int i = 0; i < tries; i++) {
        char      buf[64];
        // recvfrom overwrites the length with the size of the sender's address, so it is set again
        // for every call.
        socklen_t fl = sizeof(*from);
        const ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, (sockaddr*)from, &fl);
        if (n == 8 && !memcmp(buf, "HELLOLAN", 8))
            return true;
    }
    return false;
}

// Tests the LAN mark as well as the name, so an entry of that name from the fetched list would not
// count.
bool has_lan_row(const char* name) {
    std::lock_guard<std::mutex> lock(serverlist.mutex);
    return std::any_of(serverlist.entries.begin(), serverlist.entries.end(), [name](const ServerEntry& e) {
        return !strcmp(e.country, "LAN") && !strcmp(e.name, name);
    });
}

// A server started on the local network after the client is found: Refresh searches for
// servers again, and so does the browser every LAN_DISCOVERY_INTERVAL_S while it is shown.
TEST(ServerListFetch, TheLocalNetworkIsSearchedAgainAtARefreshAndNowAndThen) {
    SteppedClock clock;
    TempDir dir;
    dir.write("serverlist.json", "[]");
    TestHttpServer http(dir.path);
    ASSERT_GT(http.port, 0);
    fetch_from(http.port);
    int       lan_port = 0;
    const int lan = test_udp_socket(&lan_port, 10000);
    PingOptions options;
    // Discovery is aimed at the test's own socket on loopback, which plays the local network.
    options.discovery_host = htonl(INADDR_LOOPBACK);
    options.discovery_port_first = options.discovery_port_last = (uint16_t)lan_port;
    options.discovery_window = 600.0f;
    options.report = serverlist_ping_report;
    set_entries({});
    ASSERT_TRUE(ping_start(&options));
    sockaddr_in from{};
    // About 3 s at 10 ms a try, stretched by the time scale for slow machines.
    const int   tries = (int)(300 * test_time_scale());
    // Takes the first search off the socket, so that it cannot be mistaken for the one the refresh
    // sends.
    ASSERT_TRUE(hellolan_within(lan, tries, &from)) << "the search at start";  // nobody answers it yet

    serverlist_refresh();  // Refresh
    ASSERT_TRUE(hellolan_within(lan, tries, &from)) << "Refresh does not search the network again";
    const char reply[] = "{\"name\":\"Started later\",\"players_current\":0,\"players_max\":8}";
    // Answers the address the latest search came from, which hellolan_within has stored in from.
    sendto(lan, reply, sizeof(reply) - 1, 0, (sockaddr*)&from, sizeof(from));
    // Waits for the row and for the end of the list request together: the fetched list is empty,
    // and its arrival must not remove the server found on the network.
    EXPECT_TRUE(wait_for(10.0, [] {
        serverlist_poll();
        return has_lan_row("Started later") && serverlist_screen.request_list == nullptr;
    }, 1));

    // While the browser polls, a search goes out when the interval has passed, not before.
    test_now += (float)LAN_DISCOVERY_INTERVAL_S - 1.0f;
    serverlist_poll();
    // Nothing is expected here, so a few tries, about 50 ms, are enough; the full number would
    // just make the test slower.
    EXPECT_FALSE(hellolan_within(lan, 5, &from)) << "searched before the interval passed";
    test_now += 1.5f;
    serverlist_poll();
    EXPECT_TRUE(hellolan_within(lan, tries, &from)) << "no search once the interval passed";
    // Pinging ends before its requests and the socket it talks to are taken away.
    ping_stop();
    release_requests();
    close(lan);
}

// What the empty list says: what it waits for, then that the host is down, then (once it
// answers) that the list is empty; each with the typed-address path.
TEST(ServerListFetch, StatusSaysWhatTheListWaitsForAndWhenItsHostIsDown) {
    SteppedClock clock;
    TempDir dir;
    dir.write("serverlist.json", "[]");
    TestHttpServer http(dir.path);
    ASSERT_GT(http.port, 0);
    serverlist_screen.news_loaded = true;
    const int refusing = refusing_port();
    fetch_from(refusing);
    char status[160], hint[160];
    // The status has to match as a whole, while the hint is searched for a part, so its wording
    // can change as long as that part stays.
    auto status_is = [&](const std::string& expect, const char* in_hint) {
        serverlist_status_text(status, sizeof(status), hint, sizeof(hint));
        EXPECT_EQ(std::string(status), expect);
        EXPECT_NE(strstr(hint, in_hint), nullptr) << hint;
    };
    serverlist_refresh();
    status_is("Fetching the server list from 127.0.0.1:" + std::to_string(refusing) + "...", "zel://");
    ASSERT_TRUE(poll_until_list_ends());
    status_is("No server list (127.0.0.1:" + std::to_string(refusing) + " unreachable)", "Trying again in 1 s");
    EXPECT_NE(strstr(hint, "zel://"), nullptr);
    // Exactly the 1 s that the hint announced, so the next poll starts the retry.
    test_now += 1.0;
    serverlist_poll();  // the retry is under way: the host is still the one that was down
    status_is("No server list (127.0.0.1:" + std::to_string(refusing) + " unreachable)", "zel://");
    ASSERT_TRUE(poll_until_list_ends());
    // The second failure doubled the pause to 2 s, hence the step below; the attempt after it goes
    // to the host that answers.
    fetch_from(http.port);
    test_now += 2.0;
    serverlist_poll();
    ASSERT_TRUE(poll_until_list_ends());
    status_is("The server list is empty", "zel://");
    release_requests();
}

// A list host that hangs up on every connection: each attempt fails and starts the next
// once its pause has passed; what the player typed into the address box meanwhile stays.
TEST(ServerListFetch, RetriesOfAFailedListKeepTheTypedAddress) {
    SteppedClock clock;
    // Non-blocking, so that the accept loop below ends with -1 when nobody is waiting instead of
    // stopping the test.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(a);
    ASSERT_EQ(bind(listener, (sockaddr*)&a, sizeof(a)), 0);
    ASSERT_EQ(listen(listener, 16), 0);
    // Bound with port 0, so the port the system chose has to be asked for before the settings can
    // name it.
    ASSERT_EQ(getsockname(listener, (sockaddr*)&a, &n), 0);
    snprintf(settings.serverlist_host, sizeof(settings.serverlist_host), "127.0.0.1");
    snprintf(settings.news_host, sizeof(settings.news_host), "127.0.0.1");
    settings.serverlist_port = settings.news_port = ntohs(a.sin_port);
    serverlist_screen.news_loaded = true;
    serverlist_refresh();
    EXPECT_STREQ(serverlist_screen.filter, "") << "a new visit starts with an empty box";
    // Typed after the refresh, since the refresh empties the box. From here on just automatic
    // retries happen, and they must leave it alone.
    snprintf(serverlist_screen.filter, sizeof(serverlist_screen.filter), "zel://127.0.0.1:32887");
    int  hung_up = 0;  // connections of the list and the version requests
    auto deadline = test_deadline(5);
    // The first visit opens one list and one version request. Eight connections can therefore be
    // reached just when the failed list is tried again several times.
    while (hung_up < 8 && std::chrono::steady_clock::now() < deadline) {
        // Takes every waiting connection and closes it without an answer, which the client sees as
        // a failed request and not as a refused one.
        for (int c; (c = accept(listener, nullptr, nullptr)) >= 0; hung_up++)
            close(c);
        serverlist_poll();
        test_now += 0.5;  // the longest pause of these attempts passes within a few frames
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close(listener);
    EXPECT_GE(hung_up, 8) << "the failed list was not tried again";
    EXPECT_STREQ(serverlist_screen.filter, "zel://127.0.0.1:32887");
    // Every step of 60 s covers the longest pause, so retries keep coming, now against a closed
    // port: the other way of failing has to spare the text too.
    for (int i = 0; i < 20; i++) {
        serverlist_poll();  // the last attempts fail on the closed port
        test_now += 60.0;
    }
    EXPECT_STREQ(serverlist_screen.filter, "zel://127.0.0.1:32887");
    release_requests();
}

TEST(ServerListRules, IconLookup) {
    EXPECT_STREQ(serverlist_icon_path(2), "png/ui/box_check.png");
    EXPECT_STREQ(serverlist_icon_path(16), "png/ui/join.png");
    EXPECT_STREQ(serverlist_icon_path(17), "png/ui/wait.png");
    // Numbers without a picture give null, and so does 32, because the news pictures start there
    // and come from the document instead of a file.
    EXPECT_EQ(serverlist_icon_path(5), nullptr);
    EXPECT_EQ(serverlist_icon_path(32), nullptr);
    EXPECT_TRUE(serverlist_icon_is_square(16));
    EXPECT_FALSE(serverlist_icon_is_square(3));
    // With an empty news list even the first news number has no item. 31 lies below the range and
    // has to be caught before it is turned into an index.
    serverlist_screen.news.clear();
    EXPECT_EQ(serverlist_news_icon(32), nullptr);
    EXPECT_EQ(serverlist_news_icon(31), nullptr);
}

namespace {
// Lives outside the test because the hooks are lambdas without captures, which can reach global
// data but no local variables.
struct JoinRecord {
    std::string title;
    int         rebuilt = 0, entered = 0;
} join_record;
}  // namespace

TEST(ServerJoin, SavedMapFileOpensWithoutServer) {
    TempDir dir;
    map_init();
    {
        // The map is shared between threads, so it is written under the exclusive lock, which the
        // block releases before the map is saved.
        std::unique_lock<std::shared_mutex> lock(map_lock);
        voxel_map_set(&map_current, 10, 20, 30, 0x7F123456u);  // map coordinates
    }
    fs::create_directories(dir.path / "vxl");
    std::string path = (dir.path / "vxl/1700000000.vxl").string();
    // A result of 0 would mean that nothing was written, and the rest of the test would have no
    // file to open.
    ASSERT_GT(map_save(path.c_str()), 0u);
    // 100 bytes of 0xFF: a regular file, so it is planned as a map file, but its content cannot be
    // read as one.
    dir.write("garbage.vxl", std::string(100, '\xFF'));
    std::string garbage = (dir.path / "garbage.vxl").string();

    // The braces set every hook to null first, so one that is not assigned below is not left with
    // a random value.
    ServerJoinHooks hooks{};
    hooks.set_title = [](const char* t) { join_record.title = t; };
    hooks.map_replaced = [] { join_record.rebuilt++; };
    hooks.enter_game = [] { join_record.entered++; };
    server_join_set_hooks(&hooks);

    // Without this the block would still be there from the setup, and finding it after the join
    // would not show that the file was read.
    map_init();  // a fresh floor: the block is gone
    // Map coordinates count the height downwards and as the third value: (10, 20, 30) in the map
    // is x 10, y 63 - 30 = 33, z 20 in the game.
    ASSERT_FALSE(map_is_solid(10, 63 - 30, 20));
    // Set to another mode first, so that the first-person camera found after the join is the
    // join's doing.
    camera_set_mode(CAMERA_OVERVIEW);
    join_record = {};
    ASSERT_TRUE(server_join(path.c_str(), nullptr, true));
    EXPECT_TRUE(map_is_solid(10, 63 - 30, 20));
    // The stored 0x7F123456 loses its top byte, and the three colour bytes change order: 12 34 56
    // becomes 56 34 12.
    EXPECT_EQ(map_color(10, 63 - 30, 20), 0x563412u);  // game order
    EXPECT_EQ(camera.mode, CAMERA_FIRST_PERSON);
    EXPECT_EQ(players[local_player_id].position.x, 256.0f);
    EXPECT_EQ(players[local_player_id].position.y, 63.0f);
    EXPECT_EQ(players[local_player_id].position.z, 256.0f);
    EXPECT_EQ(join_record.title, "Tolvane v0.1.5 - " + path);
    // The map was replaced once and the game entered once. Both hooks are counted, so a double
    // call would be noticed too.
    EXPECT_EQ(join_record.rebuilt, 1);
    EXPECT_EQ(join_record.entered, 1);

    // Not a map: stays on the browser.
    join_record = {};
    // The plan accepts this file, and the failure comes when it is loaded. The game must not be
    // entered then.
    EXPECT_FALSE(server_join(garbage.c_str(), nullptr, true));
    EXPECT_EQ(join_record.entered, 0);

    // The same path from the network is an address, and not a valid one.
    join_record = {};
    // The file exists and opened a moment ago, so the false at the end is the one thing that keeps
    // it closed. The map stays untouched, although the title has already been set to the given
    // name.
    EXPECT_FALSE(server_join(path.c_str(), "Evil", false));
    EXPECT_EQ(join_record.rebuilt, 0);
    EXPECT_EQ(join_record.entered, 0);
    EXPECT_EQ(join_record.title, "Tolvane v0.1.5 - Evil");
    // The hooks struct is local to this test, so it is detached before it goes out of scope.
    server_join_set_hooks(nullptr);
}
