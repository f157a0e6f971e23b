// connections: the practice server's ENet host and what travels on it below the game.
//
// Owns the host (range-coder compression as the client, one channel, a few peers beyond
// the player limit so that a full server can say so), connect and disconnect (protocol
// versions 3 and 4, the handshake challenge, the version query), the dispatch of every
// received packet by its id (the connection-level packets here, the game packets to the
// rules), the map transfer that opens each join (map start, chunks, or the client's
// cached copy, then the state data, the players already here and the block changes made
// meanwhile), and the server browser's "HELLO" / "HELLOLAN" answers on the same port.
//
// Threads: the server thread. Everything but connections_wait runs under the server's
// state mutex (practice.cpp takes it); connections_wait must not hold it, so that the
// queries are answered while the socket is idle. Locks: none of its own.
#pragma once

#include "clients.h"

#include <cstdint>

// Initialises ENet and listens on the configured address and port. False (logged) when
// ENet cannot start, the address does not resolve or cannot be bound; nothing stays open.
bool     connections_open();
// Tells every client "Server shutdown", gives the disconnects half a second to leave, and
// destroys the host. Nothing without a host.
void     connections_close();
bool     connections_listening();
// The port actually bound (useful with port 0); 0 without a host.
uint16_t connections_port();

// Waits up to timeout_ms for a datagram (without the state mutex).
void connections_wait(int timeout_ms);
// Handles every event that is waiting: connects, packets, disconnects.
void connections_service();
// Sends the next chunks of every map transfer under way; a finished one ends with the
// state data.
void connections_transfers_update();
// True while some client is still receiving its map.
bool connections_transfers_pending();
// Sends what is queued now.
void connections_flush();

// Ends a client's connection at once (its process is known to be gone): its player leaves
// as at a disconnect.
void connections_drop(Client* c);

// After a map change: every connected client keeps its connection (handshake and version
// answers), starts over as a player and gets the new map. Returns how many.
int  connections_rejoin_all();
