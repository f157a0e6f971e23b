// address: see address.h.
#include "net/address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Decides whether a host text stays on this machine, without asking DNS. address_resolve_loopback
// tries the text as a numeric address, then as a localhost name, then in the hosts file. Numeric
// text, typed or listed, goes through numeric_scope, which puts each parsed address to
// address_is_loopback. No state is kept between calls.
bool address_is_loopback(const struct sockaddr* address) {
    if (!address)
        return false;
    if (address->sa_family == AF_INET) {
        const sockaddr_in* a = (const sockaddr_in*)address;
        return (ntohl(a->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        const in6_addr* a = &((const sockaddr_in6*)address)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(a))
            return true;
        // A mapped address holds its IPv4 octets in bytes 12 to 15, in network order, so no swap
        // is needed.
        return IN6_IS_ADDR_V4MAPPED(a) && a->s6_addr[12] == 127;
    }
    return false;
}

// The scope of a numeric address, with its text when loopback; false when text is not
// numeric (nothing is looked up).
static bool numeric_scope(const char* text, AddressScope* scope, std::string* loopback_text) {
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    // Makes getaddrinfo fail on a name instead of looking it up.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (getaddrinfo(text, nullptr, &hints, &found) != 0 || !found)
        return false;
    *scope = ADDRESS_LOOPBACK;
    std::string ipv4, ipv6;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (!address_is_loopback(a->ai_addr)) {
            *scope = ADDRESS_OUTSIDE;
            // Nothing below sets the scope back, so one outside address decides the result.
            continue;
        }
        char buf[ADDRESS_TEXT_SIZE] = {};
        if (getnameinfo(a->ai_addr, a->ai_addrlen, buf, sizeof(buf), nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        (a->ai_family == AF_INET ? ipv4 : ipv6) = buf;
    }
    freeaddrinfo(found);
    *loopback_text = !ipv4.empty() ? ipv4 : ipv6;
    return true;
}

// The addresses the hosts file gives a name (case does not matter in names).
static std::vector<std::string> hosts_file_addresses(const char* path, const char* name) {
    std::vector<std::string> out;
    FILE* f = path ? fopen(path, "r") : nullptr;
    if (!f)
        return out;
    char line[1024];
    while (fgets(line, sizeof(line), f)) {
        // Cut before splitting, so words in a comment never count as names.
        if (char* hash = strchr(line, '#'))
            *hash = 0;
        char*       save = nullptr;
        const char* address = strtok_r(line, " \t\r\n", &save);
        if (!address)
            continue;
        for (const char* n = strtok_r(nullptr, " \t\r\n", &save); n; n = strtok_r(nullptr, " \t\r\n", &save))
            if (strcasecmp(n, name) == 0) {
                out.emplace_back(address);
                // A line that repeats the name still adds its address once.
                break;
            }
    }
    fclose(f);
    return out;
}

static bool is_localhost_name(const char* host) {
    // "a.localhost" has 11 characters against a suffix of 10, so the comparison starts at index 1;
    // a bare ".localhost" fails n > suffix.
    const size_t n = strlen(host), suffix = strlen(".localhost");
    return strcasecmp(host, "localhost") == 0 ||
           (n > suffix && strcasecmp(host + n - suffix, ".localhost") == 0);
}

AddressScope address_resolve_loopback(const char* host, const char* hosts_file, char* numeric) {
    if (numeric)
        numeric[0] = 0;
    if (!host || !host[0])
        return ADDRESS_UNKNOWN;
    // Stays unknown when the hosts file yields no address.
    AddressScope scope = ADDRESS_UNKNOWN;
    std::string  text;
    if (numeric_scope(host, &scope, &text)) {
        // A numeric address is judged as it stands.
    } else if (is_localhost_name(host)) {
        scope = ADDRESS_LOOPBACK;
        text = "127.0.0.1";
    } else {
        // Every line that names the host must point here: a name listed both here and
        // elsewhere may go elsewhere.
        for (const std::string& a : hosts_file_addresses(hosts_file, host)) {
            AddressScope one = ADDRESS_UNKNOWN;
            std::string  one_text;
            // A listed address that does not parse counts as outside too.
            if (!numeric_scope(a.c_str(), &one, &one_text) || one != ADDRESS_LOOPBACK) {
                scope = ADDRESS_OUTSIDE;
                break;
            }
            scope = ADDRESS_LOOPBACK;
            const bool ipv4 = one_text.find(':') == std::string::npos;
            if (text.empty() || (ipv4 && text.find(':') != std::string::npos))
                text = one_text;
        }
    }
    // The scope is tested because text may still hold an earlier loopback line after an outside
    // one ended the loop.
    if (scope == ADDRESS_LOOPBACK && numeric)
        snprintf(numeric, ADDRESS_TEXT_SIZE, "%s", text.c_str());
    return scope;
}
