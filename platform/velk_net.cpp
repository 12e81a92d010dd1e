// VELK network services on POSIX sockets.
#include "platform/velk_net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// The last error's name, overwritten by each failure noted here and never cleared on success.
static char g_error[64];

// Returns the table's static name when the error is listed, else writes the decimal number into
// buf and returns buf, so that result lives only as long as buf.
const char *velk_net_error_name(int error, char *buf, size_t size) {
  // The Winsock names of the POSIX errors a UDP socket can meet.
  static const struct {
    int error;
    const char *name;
  } names[] = {
      {EINTR, "WSAEINTR"},
      {EBADF, "WSAEBADF"},
      {EACCES, "WSAEACCES"},
      {EFAULT, "WSAEFAULT"},
      {EINVAL, "WSAEINVAL"},
      {EMFILE, "WSAEMFILE"},
      {EWOULDBLOCK, "WSAEWOULDBLOCK"},
      {EINPROGRESS, "WSAEINPROGRESS"},
      {EALREADY, "WSAEALREADY"},
      {ENOTSOCK, "WSAENOTSOCK"},
      {EDESTADDRREQ, "WSAEDESTADDRREQ"},
      {EMSGSIZE, "WSAEMSGSIZE"},
      {EPROTOTYPE, "WSAEPROTOTYPE"},
      {ENOPROTOOPT, "WSAENOPROTOOPT"},
      {EPROTONOSUPPORT, "WSAEPROTONOSUPPORT"},
      {EOPNOTSUPP, "WSAEOPNOTSUPP"},
      {EAFNOSUPPORT, "WSAEAFNOSUPPORT"},
      {EADDRINUSE, "WSAEADDRINUSE"},
      {EADDRNOTAVAIL, "WSAEADDRNOTAVAIL"},
      {ENETDOWN, "WSAENETDOWN"},
      {ENETUNREACH, "WSAENETUNREACH"},
      {ENETRESET, "WSAENETRESET"},
      {ECONNABORTED, "WSAECONNABORTED"},
      {ECONNRESET, "WSAECONNRESET"},
      {ECONNREFUSED, "WSAECONNRESET"},  // a port that is not listening: Winsock's reset
      {ENOBUFS, "WSAENOBUFS"},
      {EISCONN, "WSAEISCONN"},
      {ENOTCONN, "WSAENOTCONN"},
      {ETIMEDOUT, "WSAETIMEDOUT"},
      {EHOSTDOWN, "WSAEHOSTDOWN"},
      {EHOSTUNREACH, "WSAEHOSTUNREACH"},
  };
  for (const auto &n : names)
    if (n.error == error) return n.name;
  snprintf(buf, size, "%d", error);
  return buf;
}

// Copies into g_error because a decimal fallback lives only in this stack buffer.
static void note_error(int error) {
  char buf[16];
  const char *name = velk_net_error_name(error, buf, sizeof buf);
  snprintf(g_error, sizeof g_error, "%s", name);
}

const char *velk_net_error() { return g_error; }

// Example: "server:27910" gives port 27910 and host "server". "server:abc" or "server:70000" keeps
// the whole text as host with the default port, and so does a trailing ':' with nothing after it.
// The host is cut to fit size.
int velk_split_address(const char *text, char *host, size_t size, int default_port) {
  int port = default_port;
  snprintf(host, size, "%s", text);
  char *colon = strrchr(host, ':');
  if (colon && colon[1]) {
    char *end;
    long p = strtol(colon + 1, &end, 10);
    if (!*end && p >= 0 && p <= 65535) {
      port = (int)p;
      *colon = 0;
    }
  }
  return port;
}

int velk_resolve_address(const char *text, int default_port, VelkAddress *out) {
  // Null or empty text fails, and so does an empty host such as ":27910".
  if (!text || !text[0]) return 0;
  char host[256];
  int port = velk_split_address(text, host, sizeof host, default_port);
  if (!host[0]) return 0;
  struct in_addr a;
  // A dotted quad is taken as it stands, with no lookup.
  if (inet_pton(AF_INET, host, &a) == 1) {
    out->ip = ntohl(a.s_addr);
    out->port = (uint16_t)port;
    return 1;
  }
  struct addrinfo hints = {}, *found = nullptr;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  // Only the first IPv4 result is used.
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return 0;
  out->ip = ntohl(((struct sockaddr_in *)found->ai_addr)->sin_addr.s_addr);
  out->port = (uint16_t)port;
  freeaddrinfo(found);
  return 1;
}

void velk_address_text(VelkAddress a, char *out, size_t size) {
  snprintf(out, size, "%u.%u.%u.%u:%u", a.ip >> 24, (a.ip >> 16) & 255, (a.ip >> 8) & 255,
           a.ip & 255, a.port);
}

int velk_udp_open(int bind_port, int any_address) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) {
    note_error(errno);
    return -1;
  }
  // Non-blocking, so send and receive return at once; callers wait with velk_udp_wait.
  int flags = fcntl(s, F_GETFL, 0);
  if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) {
    note_error(errno);
    close(s);
    return -1;
  }
  // A bind_port of 0 binds an ephemeral port, which velk_udp_port reads back; below 0 the socket
  // stays unbound until its first send.
  if (bind_port >= 0) {
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)bind_port);
    sa.sin_addr.s_addr = htonl(any_address ? INADDR_ANY : INADDR_LOOPBACK);
    if (bind(s, (struct sockaddr *)&sa, sizeof sa) < 0) {
      note_error(errno);
      close(s);
      return -1;
    }
  }
  return s;
}

void velk_udp_close(int socket) {
  if (socket >= 0) close(socket);
}

int velk_udp_port(int socket) {
  struct sockaddr_in sa = {};
  socklen_t len = sizeof sa;
  if (getsockname(socket, (struct sockaddr *)&sa, &len) < 0) return 0;
  return ntohs(sa.sin_port);
}

int velk_udp_send(int socket, VelkAddress to, const void *data, size_t length) {
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(to.port);
  sa.sin_addr.s_addr = htonl(to.ip);
  for (;;) {
    ssize_t n = sendto(socket, data, length, 0, (struct sockaddr *)&sa, sizeof sa);
    if (n >= 0) return 1;
    // EINTR retries; a full send buffer drops the datagram and still reports success.
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 1;
    note_error(errno);
    return 0;
  }
}

int velk_udp_receive(int socket, void *buf, size_t size, VelkAddress *from) {
  for (;;) {
    struct sockaddr_in sa = {};
    socklen_t len = sizeof sa;
    // With MSG_TRUNC, Linux returns the datagram's full length even when only size bytes were
    // copied, which is how callers spot an oversized one.
    ssize_t n = recvfrom(socket, buf, size, MSG_TRUNC, (struct sockaddr *)&sa, &len);
    if (n >= 0) {
      if (from) {
        from->ip = ntohl(sa.sin_addr.s_addr);
        from->port = ntohs(sa.sin_port);
      }
      return (int)n;  // above `size`: the datagram was longer and is cut
    }
    // An interrupted call reports nothing pending instead of retrying.
    if (errno == EINTR) return 0;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    // An earlier datagram's refusal (no one listening) is reported here; it is not fatal
    // for a datagram socket, so it is skipped like Winsock's WSAECONNRESET.
    if (errno == ECONNREFUSED) continue;
    note_error(errno);
    return -1;
  }
}

int velk_udp_wait(int socket, double seconds) {
  struct pollfd p = {socket, POLLIN, 0};
  // Rounded to whole milliseconds: 0.0004 s gives 0 and polls without waiting, and 0.0015 s gives
  // 2. A poll error returns 0, the same as a timeout.
  int ms = seconds <= 0 ? 0 : (int)(seconds * 1000 + 0.5);
  return poll(&p, 1, ms) > 0 && (p.revents & POLLIN);
}
