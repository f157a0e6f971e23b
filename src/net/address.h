// address: whether a host names this machine and nothing beyond it.
//
// Bots are for practice and tests, never for public servers: they connect only to the
// IPv4 loopback net 127.0.0.0/8 and the IPv6 loopback ::1. An IPv4-mapped address of the
// loopback net (::ffff:127.x.y.z) counts as loopback too: a dual-stack socket sends it to
// 127.x.y.z, so its traffic stays on this machine. Everything else is outside, 0.0.0.0 and
// :: included (they name no peer), as are the deprecated IPv4-compatible forms (::127.0.0.1).
//
// Finding out where a name points must itself stay on this machine, so names are never sent
// to DNS: "localhost" and names ending in ".localhost" are loopback by definition (RFC 6761),
// and any other name is looked up in the hosts file only. A name the hosts file does not
// list is unknown, and refused like an outside one.
//
// Threads: any; no state. Locks: none.
#pragma once

#include <cstddef>
#include <sys/socket.h>

enum AddressScope {
    ADDRESS_LOOPBACK,  // every address the host names is on this machine
    ADDRESS_OUTSIDE,   // at least one address lies beyond it
    ADDRESS_UNKNOWN,   // neither numeric nor a name this machine can resolve without DNS
};

constexpr const char* ADDRESS_HOSTS_FILE = "/etc/hosts";
constexpr size_t      ADDRESS_TEXT_SIZE = 64;  // room for any numeric IPv4 or IPv6 address

// The rule on a resolved address (AF_INET or AF_INET6; any other family is outside).
bool address_is_loopback(const struct sockaddr* address);

// Where host points: a numeric address (every form getaddrinfo reads without a lookup,
// "127.1" and "::ffff:127.0.0.1" among them), "localhost", or a name of hosts_file (null:
// no file). For ADDRESS_LOOPBACK, numeric (ADDRESS_TEXT_SIZE bytes, may be null) receives
// the address to connect to in numeric form, an IPv4 one when there is one, so that the
// connection goes where the check looked; otherwise it is left empty.
AddressScope address_resolve_loopback(const char* host, const char* hosts_file, char* numeric);
