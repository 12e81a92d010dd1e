// The protocol's byte helpers, proofs and racer info texts, shared by client and server.
#include <cstdio>
#include <cstring>

#include "common/common.h"
#include "net/net.h"
#include "race/race.h"

// Builds a reader over a byte range with reading starting at start; a start beyond length makes
// the reader bad from the outset, so every read from it fails.
NetReader net_reader(const void *data, size_t length, size_t start) {
  return NetReader{(const uint8_t *)data, length, start, start > length};
}

// The next n bytes, or null when fewer are left: the reader is then bad and at its end.
static const uint8_t *take_bytes(NetReader *r, size_t n) {
  if (net_left(r) < n) {
    r->bad = 1;
    // Moving to the end makes every later read fail as well, so a caller can read a whole group of
    // fields and test bad once afterwards.
    r->pos = r->length;
    return nullptr;
  }
  const uint8_t *p = r->data + r->pos;
  r->pos += n;
  return p;
}

// An n-byte little-endian field (0 when short).
static uint32_t get_le(NetReader *r, size_t n) {
  const uint8_t *p = take_bytes(r, n);
  uint32_t v = 0;
  if (p)
    for (size_t i = n; i-- > 0;) v = v << 8 | p[i];
  return v;
}

uint8_t net_get_u8(NetReader *r) { return (uint8_t)get_le(r, 1); }
uint16_t net_get_u16(NetReader *r) { return (uint16_t)get_le(r, 2); }
uint32_t net_get_u32(NetReader *r) { return get_le(r, 4); }

int net_get_bytes(NetReader *r, void *out, size_t n) {
  const uint8_t *p = take_bytes(r, n);
  // With n = 0 nothing is copied and the call still succeeds; the result is 1 only when all n
  // bytes were there.
  if (p && n) memcpy(out, p, n);
  return p != nullptr;
}

// Every message is built from here: the writer is emptied, the overflow flag is cleared and the
// type byte becomes byte 0.
void net_writer_start(NetWriter *w, uint8_t type) {
  w->length = 0;
  w->overflow = 0;
  net_put_u8(w, type);
}

void net_put_bytes(NetWriter *w, const void *data, size_t n) {
  // A write that does not fit is skipped whole and sets overflow, which stays set until the next
  // start; net_endpoint_send refuses such a writer, so a cut-short message is never sent.
  if (w->length + n > NET_MAX_DATAGRAM) {
    w->overflow = 1;
    return;
  }
  if (n) memcpy(w->data + w->length, data, n);
  w->length += n;
}

// v as n little-endian bytes.
static void le_bytes(uint32_t v, uint8_t *out, size_t n) {
  // The lowest byte goes first: 0x1234 with n = 2 gives 0x34, 0x12.
  for (size_t i = 0; i < n; i++) out[i] = (uint8_t)(v >> (8 * i));
}
static void put_le(NetWriter *w, uint32_t v, size_t n) {
  uint8_t b[4];
  le_bytes(v, b, n);
  net_put_bytes(w, b, n);
}
void net_put_u8(NetWriter *w, uint8_t v) { put_le(w, v, 1); }
void net_put_u16(NetWriter *w, uint16_t v) { put_le(w, v, 2); }
void net_put_u32(NetWriter *w, uint32_t v) { put_le(w, v, 4); }

// The header that every client message except hello carries: the type, then the slot and the nonce
// from the welcome, which the server checks against the sender's address.
void net_writer_client(NetWriter *w, uint8_t type, uint32_t slot, uint32_t nonce) {
  net_writer_start(w, type);
  net_put_u32(w, slot);
  net_put_u32(w, nonce);
}

// Any socket the endpoint already holds is closed first; the result is 1 when the new socket
// opened.
int net_endpoint_open(NetEndpoint *e, int port, int any_address) {
  net_endpoint_close(e);
  e->socket = velk_udp_open(port, any_address);
  return e->socket >= 0;
}

// A socket of -1 marks the endpoint closed, so closing twice does nothing.
void net_endpoint_close(NetEndpoint *e) {
  if (e->socket >= 0) velk_udp_close(e->socket);
  e->socket = -1;
}

// Returns 0 when nothing was tried (closed endpoint or overflowed writer), 1 when sent and -1 on a
// send error; bytes_sent counts the attempt even when it fails.
int net_endpoint_send(NetEndpoint *e, VelkAddress to, const NetWriter *w) {
  if (e->socket < 0 || w->overflow) return 0;
  e->bytes_sent += (long)w->length;
  return velk_udp_send(e->socket, to, w->data, w->length) ? 1 : -1;
}

// The buffer has one byte more than the largest valid datagram, so an over-long datagram can show
// up with more than NET_MAX_DATAGRAM bytes and be rejected by the caller.
int net_endpoint_receive(NetEndpoint *e, uint8_t buf[NET_MAX_DATAGRAM + 1], VelkAddress *from) {
  if (e->socket < 0) return 0;
  return velk_udp_receive(e->socket, buf, NET_MAX_DATAGRAM + 1, from);
}

uint32_t net_password_proof(const char *password, uint32_t server_nonce) {
  // An empty or missing password gives 0; otherwise the proof is the SHA-1 of the password
  // followed by the nonce's four little-endian bytes.
  if (!password || !password[0]) return 0;
  Sha1 s;
  uint8_t nonce[4], d[20];
  le_bytes(server_nonce, nonce, 4);
  sha1_init(&s);
  sha1_update(&s, password, strlen(password));
  sha1_update(&s, nonce, 4);
  sha1_final(&s, d);
  // Bytes 9-12 of the message hold d3 d2 d1 d0.
  return (uint32_t)d[3] | (uint32_t)d[2] << 8 | (uint32_t)d[1] << 16 | (uint32_t)d[0] << 24;
}

// Client and server compute this alike: SHA-1 over the server nonce, the client nonce and the
// build fingerprint written as lowercase hex text, so both sides must hold the same fingerprint to
// agree.
void net_build_proof(uint32_t server_nonce, uint32_t client_nonce, uint8_t out[20]) {
  uint8_t fp[FINGERPRINT_SIZE], a[4], b[4];
  char text[FINGERPRINT_SIZE * 2 + 1];
  build_fingerprint(fp);
  // Each step writes two hex digits and a terminator; the next step overwrites that terminator,
  // and the last one ends the string at text[2 * FINGERPRINT_SIZE].
  for (int i = 0; i < FINGERPRINT_SIZE; i++) snprintf(text + 2 * i, 3, "%02x", fp[i]);
  le_bytes(server_nonce, a, 4);
  le_bytes(client_nonce, b, 4);
  Sha1 s;
  sha1_init(&s);
  sha1_update(&s, a, 4);
  sha1_update(&s, b, 4);
  sha1_update(&s, text, strlen(text));
  sha1_final(&s, out);
}

// Copies the text between p and end into out (cut to fit, control bytes dropped).
static void take(const char *p, const char *end, char *out, size_t size) {
  size_t n = 0;
  for (; p < end && n + 1 < size; p++)
    if ((unsigned char)*p >= 32) out[n++] = *p;
  out[n] = 0;
}

// The text is "model|rider|bike|wheel|head", a newline, the number, a newline and the name;
// without two newlines nothing is parsed, and success also needs a non-empty model.
int net_parse_info(const char *text, size_t length, NetRacerInfo *out) {
  *out = NetRacerInfo{};
  const char *end = text + length;
  const char *nl1 = (const char *)memchr(text, '\n', length);
  if (!nl1) return 0;
  const char *nl2 = (const char *)memchr(nl1 + 1, '\n', (size_t)(end - nl1 - 1));
  if (!nl2) return 0;
  // The first line: the model, then up to four texture names after '|'.
  char *fields[5] = {out->model, out->rider, out->bike, out->wheel, out->head};
  const char *p = text;
  // Fields are filled in order until the line runs out of '|': "m|r" gives the model m and the
  // rider r, and the other three stay empty; text after a fifth '|' is ignored.
  for (int i = 0; i < 5 && p <= nl1; i++) {
    const char *bar = (const char *)memchr(p, '|', (size_t)(nl1 - p));
    const char *stop = bar ? bar : nl1;
    take(p, stop, fields[i], sizeof out->model);
    if (!bar) break;
    p = bar + 1;
  }
  take(nl1 + 1, nl2, out->number, sizeof out->number);
  take(nl2 + 1, end, out->name, sizeof out->name);
  return out->model[0] != 0;
}

size_t net_format_info(const NetRacerInfo *info, char *out, size_t size) {
  int n = snprintf(out, size, "%s|%s|%s|%s|%s\n%s\n%s", info->model, info->rider, info->bike,
                   info->wheel, info->head, info->number, info->name);
  // When the full form does not fit, the short form without texture names is written instead,
  // which net_parse_info still accepts.
  if (n < 0 || (size_t)n >= size)
    n = snprintf(out, size, "%s\n%s\n%s", info->model, info->number, info->name);
  if (n < 0) n = 0;
  // Returns the length written, at most size - 1: snprintf reports the untruncated length, so a
  // short buffer of size 10 returns 9.
  return (size_t)n < size ? (size_t)n : (size ? size - 1 : 0);
}

void identity_from_info(const NetRacerInfo *info, RacerIdentity *id) {
  *id = RacerIdentity{};
  snprintf(id->name, sizeof id->name, "%s", info->name);
  snprintf(id->number, sizeof id->number, "%s", info->number);
  snprintf(id->model, sizeof id->model, "%s", info->model);
  snprintf(id->rider_texture, sizeof id->rider_texture, "%s", info->rider);
  snprintf(id->head_texture, sizeof id->head_texture, "%s", info->head);
  snprintf(id->bike_texture, sizeof id->bike_texture, "%s", info->bike);
  snprintf(id->wheel_texture, sizeof id->wheel_texture, "%s", info->wheel);
}

void info_from_identity(const RacerIdentity *id, NetRacerInfo *info) {
  *info = NetRacerInfo{};
  snprintf(info->model, sizeof info->model, "%s", id->model);
  snprintf(info->rider, sizeof info->rider, "%s", id->rider_texture);
  snprintf(info->head, sizeof info->head, "%s", id->head_texture);
  snprintf(info->bike, sizeof info->bike, "%s", id->bike_texture);
  snprintf(info->wheel, sizeof info->wheel, "%s", id->wheel_texture);
  snprintf(info->number, sizeof info->number, "%s", id->number);
  snprintf(info->name, sizeof info->name, "%s", id->name);
}
