// The loopback rule of bots: which hosts count as this machine. Only parsing and a hosts
// file of the test's own: nothing is sent anywhere, no name goes to DNS.
#include "net/address.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <string>

namespace {

// Checks how a host string is sorted into loopback, outside or unknown, and how a ready socket
// address is judged. The first test writes a small hosts file to the test temp directory, runs
// each HostCase row through address_resolve_loopback with it, and removes it. The second calls the
// same function without a usable file, and the third hands address_is_loopback addresses built in
// place. In the rows, numeric is empty wherever the scope is not loopback.
struct HostCase {
    const char*  host;
    AddressScope scope;
    const char*  numeric;  // what a loopback host is connected to
};

std::string write_hosts_file() {
    const std::string path = testing::TempDir() + "address_test_hosts";
    FILE*             f = fopen(path.c_str(), "w");
    fputs("# names of this test only\n"
          "127.0.0.1\tlocalhost\n"
          "127.0.0.7   myself.test alias.test  # trailing.test\n"
          "::1 six.test\n"
          "10.1.2.3 elsewhere.test\n"
          "127.0.0.1 mixed.test\n"
          "192.168.1.1 MIXED.test\n"
          "not-an-address odd.test\n"
          "::1 both.test\n"
          "127.0.0.2 both.test\n",
          f);
    fclose(f);
    return path;
}

}  // namespace

TEST(Address, LoopbackIsTheLoopbackNetAndOnlyIt) {
    const std::string hosts = write_hosts_file();
    // bots.localhost is not in the file and still counts, while localhost.example does not: the
    // name must end in localhost, not start with it. odd.test has an address that cannot be
    // parsed, which makes it outside, not unknown.
    const HostCase    cases[] = {
        {"127.0.0.1", ADDRESS_LOOPBACK, "127.0.0.1"},
        {"127.255.255.254", ADDRESS_LOOPBACK, "127.255.255.254"},
        {"127.1", ADDRESS_LOOPBACK, "127.0.0.1"},              // the short form getaddrinfo reads
        {"128.0.0.1", ADDRESS_OUTSIDE, ""},
        {"126.255.255.255", ADDRESS_OUTSIDE, ""},
        {"10.0.0.1", ADDRESS_OUTSIDE, ""},
        {"0.0.0.0", ADDRESS_OUTSIDE, ""},                      // "any": names no peer
        {"255.255.255.255", ADDRESS_OUTSIDE, ""},              // broadcast
        {"::1", ADDRESS_LOOPBACK, "::1"},
        {"::", ADDRESS_OUTSIDE, ""},
        {"::ffff:127.0.0.1", ADDRESS_LOOPBACK, "::ffff:127.0.0.1"},  // mapped: stays here
        {"::ffff:10.0.0.1", ADDRESS_OUTSIDE, ""},
        {"::127.0.0.1", ADDRESS_OUTSIDE, ""},                  // the old compatible form
        {"fe80::1", ADDRESS_OUTSIDE, ""},
        {"localhost", ADDRESS_LOOPBACK, "127.0.0.1"},
        {"LocalHost", ADDRESS_LOOPBACK, "127.0.0.1"},
        {"bots.localhost", ADDRESS_LOOPBACK, "127.0.0.1"},
        {"myself.test", ADDRESS_LOOPBACK, "127.0.0.7"},
        {"ALIAS.test", ADDRESS_LOOPBACK, "127.0.0.7"},
        {"six.test", ADDRESS_LOOPBACK, "::1"},
        {"both.test", ADDRESS_LOOPBACK, "127.0.0.2"},          // IPv4 preferred: ENet speaks it
        {"elsewhere.test", ADDRESS_OUTSIDE, ""},
        {"mixed.test", ADDRESS_OUTSIDE, ""},                   // one of its lines points away
        {"odd.test", ADDRESS_OUTSIDE, ""},
        {"trailing.test", ADDRESS_UNKNOWN, ""},                // only in a comment
        {"unlisted.example", ADDRESS_UNKNOWN, ""},             // never asked of DNS
        {"localhost.example", ADDRESS_UNKNOWN, ""},
        {"", ADDRESS_UNKNOWN, ""},
    };
    for (const HostCase& c : cases) {
        // Filled beforehand so that a refused host passes only if the resolver itself empties the
        // text.
        char numeric[ADDRESS_TEXT_SIZE] = "stale";
        EXPECT_EQ(address_resolve_loopback(c.host, hosts.c_str(), numeric), c.scope) << c.host;
        EXPECT_STREQ(numeric, c.numeric) << c.host;
    }
    remove(hosts.c_str());
}

TEST(Address, NamesNeedTheHostsFile) {
    // The output buffer may be null. Names stay unknown with a null or unreadable file, while a
    // literal address needs no file at all.
    EXPECT_EQ(address_resolve_loopback("myself.test", nullptr, nullptr), ADDRESS_UNKNOWN);
    EXPECT_EQ(address_resolve_loopback("myself.test", "/nonexistent/hosts", nullptr), ADDRESS_UNKNOWN);
    EXPECT_EQ(address_resolve_loopback("127.0.0.1", nullptr, nullptr), ADDRESS_LOOPBACK);
    EXPECT_EQ(address_resolve_loopback(nullptr, nullptr, nullptr), ADDRESS_UNKNOWN);
}

TEST(Address, TheRuleOnResolvedAddresses) {
    sockaddr_in v4 = {};
    v4.sin_family = AF_INET;
    inet_pton(AF_INET, "127.42.0.1", &v4.sin_addr);
    EXPECT_TRUE(address_is_loopback((const sockaddr*)&v4));
    inet_pton(AF_INET, "192.0.2.1", &v4.sin_addr);
    EXPECT_FALSE(address_is_loopback((const sockaddr*)&v4));
    sockaddr_in6 v6 = {};
    v6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "::1", &v6.sin6_addr);
    EXPECT_TRUE(address_is_loopback((const sockaddr*)&v6));
    inet_pton(AF_INET6, "2001:db8::1", &v6.sin6_addr);
    EXPECT_FALSE(address_is_loopback((const sockaddr*)&v6));
    // Any family but the two IP ones is refused, and so is a null pointer.
    sockaddr other = {};
    other.sa_family = AF_UNIX;
    EXPECT_FALSE(address_is_loopback(&other));
    EXPECT_FALSE(address_is_loopback(nullptr));
}
