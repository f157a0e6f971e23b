// test_server: a scripted game server for tests, a real ENet host on 127.0.0.1.
//
// The server runs its ENet host on a thread of its own, so a test can block in
// network_connect while the server answers. Tests drive it step by step: queue packets
// and disconnects for the connected client, and take the packets it received in order.
// All functions may be called from the test's thread; one mutex guards the queues.
#pragma once

#include <cstdint>
#include <vector>

struct TestServer;

// Binds 127.0.0.1 on a free port. A client whose connect data is in accepted becomes the
// server's client; any other version is disconnected at once with refuse_reason.
TestServer* test_server_start(const std::vector<uint32_t>& accepted, uint32_t refuse_reason);
void        test_server_stop(TestServer* server);
// A version not accepted is refused with reason instead of refuse_reason.
void        test_server_refuse(TestServer* server, uint32_t version, uint32_t reason);

uint16_t test_server_port(const TestServer* server);
// "zel://127.0.0.1:<port>"
void test_server_address(const TestServer* server, char* out, int size);

// Sends a whole packet (id in byte 0) reliably to the current client. Empty packets are
// refused: ENet's range coder cannot compress them.
void test_server_send(TestServer* server, const uint8_t* packet, int length);
// Disconnects the current client with the given ENet disconnect data.
void test_server_disconnect(TestServer* server, uint32_t data);

// The connect data of every connection attempt seen so far, in order.
std::vector<uint32_t> test_server_versions(TestServer* server);
// True while a client is connected and accepted.
bool test_server_has_client(TestServer* server);

// Waits for the next received packet, calling pump (the client's network_update) between
// looks. Returns false on timeout (scaled for the machine as every test wait).
bool test_server_next_packet(TestServer* server, std::vector<uint8_t>* packet, double timeout_s,
                             bool (*pump)());
// Drops every packet received so far.
void test_server_clear(TestServer* server);
