// Everything the server browser reads from the network: the server-list, news and version
// documents, LAN replies, Base64 and PNG data and the address in an identifier.
#include "net/serverlist.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Gives the same bytes to each parser in turn, so input shaped for one format also tests how the
// others refuse it. Refusal is a normal result; the aborts here fire when accepted input yields a
// result that breaks a rule.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = (const char*)data;

    std::vector<ServerEntry> entries;
    if (serverlist_parse_list(text, size, &entries)) {
        for (const ServerEntry& e : entries) {
            // Terminators are checked first because the calls below take identifier and country as
            // C strings.
            if (!memchr(e.name, 0, sizeof(e.name)) || !memchr(e.identifier, 0, sizeof(e.identifier)) ||
                !memchr(e.country, 0, sizeof(e.country)) || e.ping != -1)
                abort();
            serverlist_matches(&e, "ctf");
            serverlist_fullness(&e);
            serverlist_flag_icon(e.country);
            char host[64];
            uint16_t port;
            serverlist_ping_target(e.identifier, host, sizeof(host), &port);
        }
        std::stable_sort(entries.begin(), entries.end(), serverlist_default_before);
    }

    ServerEntry lan;
    if (serverlist_parse_lan_reply(text, size, 0x0100007Fu, 32887, 0.5f, &lan) &&
        (strcmp(lan.country, "LAN") != 0 || strncmp(lan.identifier, "zel://", 6) != 0))
        abort();

    std::vector<NewsItem> news;
    if (serverlist_parse_news(text, size, &news)) {
        // Four bytes per pixel: a 2 by 3 image must hold 24, and a 0 by 0 one none.
        for (const NewsItem& n : news)
            if (n.pixels.size() != (size_t)n.width * (size_t)n.height * 4 || !memchr(n.caption, 0, sizeof(n.caption)))
                abort();
    }

    serverlist_version_differs(text, size);

    std::vector<uint8_t> bytes;
    // Four characters carry three bytes and a partial group at most two: 7 characters allow 7 / 4
    // * 3 + 2 = 5.
    if (serverlist_base64_decode(text, size, &bytes) && bytes.size() > size / 4 * 3 + 2)
        abort();
    NewsItem item{};
    if (serverlist_decode_image(data, size, NEWS_PIXEL_BYTES_MAX, &item) &&
        item.pixels.size() != (size_t)item.width * (size_t)item.height * 4)
        abort();

    // The input has no terminator of its own, so this bounded copy supplies one.
    std::string identifier(text, std::min<size_t>(size, 64));
    char host[64];
    uint16_t port;
    serverlist_ping_target(identifier.c_str(), host, sizeof(host), &port);
    return 0;
}
