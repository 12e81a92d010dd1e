// VELK network services: IPv4 UDP sockets on POSIX, non-blocking, with name lookup.
// Errors come back as the error's Winsock-style name ("WSAECONNRESET") so that the
// multiplayer client's messages read the same on every platform.
#pragma once
#include <cstddef>
#include <cstdint>

// An IPv4 address and port in host byte order.
struct VelkAddress {
  uint32_t ip;
  uint16_t port;
};
inline bool operator==(VelkAddress a, VelkAddress b) { return a.ip == b.ip && a.port == b.port; }

// Resolves "host", "host:port" (split at the last ':'; a tail that does not read as an
// integer leaves the whole text as the host name) with `default_port`. 1 when found.
int velk_resolve_address(const char *text, int default_port, VelkAddress *out);
// The host part of an address into `host` and its port: the tail after the last ':' when
// it reads as an integer, else `default_port` with the whole text as the host.
int velk_split_address(const char *text, char *host, size_t size, int default_port);
// Formats "a.b.c.d:port" into out (at least 22 bytes).
void velk_address_text(VelkAddress a, char *out, size_t size);

// Opens a non-blocking IPv4 UDP socket; bound to `bind_port` on 127.0.0.1 or any address
// (`any_address` 1) when `bind_port` is above 0, else to an ephemeral port. -1 on failure
// (the error in velk_net_error()).
int velk_udp_open(int bind_port, int any_address);  // bind_port < 0: not bound
void velk_udp_close(int socket);
// The local port of an open socket (0 when unknown).
int velk_udp_port(int socket);
// Sends one datagram. 1 when sent or when the send would block (dropped, as UDP may);
// 0 on an error (velk_net_error()).
int velk_udp_send(int socket, VelkAddress to, const void *data, size_t length);
// Receives one datagram into buf: its length, 0 when none is pending (would block or
// interrupted), -1 on an error. A datagram longer than `size` is cut to `size` and its
// whole length returned (the caller drops it as too long).
int velk_udp_receive(int socket, void *buf, size_t size, VelkAddress *from);
// Waits up to `seconds` for a datagram on the socket; 1 when one is pending.
int velk_udp_wait(int socket, double seconds);

// The last error's name: "WSAECONNRESET" style, or the decimal error number.
const char *velk_net_error();
// The name of a POSIX errno value in the Winsock style (for tests).
const char *velk_net_error_name(int error, char *buf, size_t size);
