// The protocol's byte helpers, proofs and racer info texts, shared by client and server.
#include <cstdio>
#include <cstring>

#include "common/common.h"
#include "net/net.h"
#include "race/race.h"

NetReader net_reader(const void *data, size_t length, size_t start) {
  return NetReader{(const uint8_t *)data, length, start, start > length};
}

uint8_t net_get_u8(NetReader *r) {
  if (net_left(r) < 1) {
    r->bad = 1;
    return 0;
  }
  return r->data[r->pos++];
}

uint16_t net_get_u16(NetReader *r) {
  if (net_left(r) < 2) {
    r->bad = 1;
    r->pos = r->length;
    return 0;
  }
  uint16_t v = (uint16_t)(r->data[r->pos] | r->data[r->pos + 1] << 8);
  r->pos += 2;
  return v;
}

uint32_t net_get_u32(NetReader *r) {
  if (net_left(r) < 4) {
    r->bad = 1;
    r->pos = r->length;
    return 0;
  }
  const uint8_t *p = r->data + r->pos;
  r->pos += 4;
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

int net_get_bytes(NetReader *r, void *out, size_t n) {
  if (net_left(r) < n) {
    r->bad = 1;
    return 0;
  }
  memcpy(out, r->data + r->pos, n);
  r->pos += n;
  return 1;
}

void net_writer_start(NetWriter *w, uint8_t type) {
  w->length = 0;
  w->overflow = 0;
  net_put_u8(w, type);
}

void net_put_bytes(NetWriter *w, const void *data, size_t n) {
  if (w->length + n > NET_MAX_DATAGRAM) {
    w->overflow = 1;
    return;
  }
  if (n) memcpy(w->data + w->length, data, n);
  w->length += n;
}
void net_put_u8(NetWriter *w, uint8_t v) { net_put_bytes(w, &v, 1); }
void net_put_u16(NetWriter *w, uint16_t v) {
  uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
  net_put_bytes(w, b, 2);
}
void net_put_u32(NetWriter *w, uint32_t v) {
  uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
  net_put_bytes(w, b, 4);
}
void net_writer_client(NetWriter *w, uint8_t type, uint32_t slot, uint32_t nonce) {
  net_writer_start(w, type);
  net_put_u32(w, slot);
  net_put_u32(w, nonce);
}

static void nonce_bytes(uint32_t v, uint8_t out[4]) {
  out[0] = (uint8_t)v;
  out[1] = (uint8_t)(v >> 8);
  out[2] = (uint8_t)(v >> 16);
  out[3] = (uint8_t)(v >> 24);
}

uint32_t net_password_proof(const char *password, uint32_t server_nonce) {
  if (!password || !password[0]) return 0;
  Sha1 s;
  uint8_t nonce[4], d[20];
  nonce_bytes(server_nonce, nonce);
  sha1_init(&s);
  sha1_update(&s, password, strlen(password));
  sha1_update(&s, nonce, 4);
  sha1_final(&s, d);
  // Bytes 9-12 of the message hold d3 d2 d1 d0.
  return (uint32_t)d[3] | (uint32_t)d[2] << 8 | (uint32_t)d[1] << 16 | (uint32_t)d[0] << 24;
}

void net_build_proof(uint32_t server_nonce, uint32_t client_nonce, uint8_t out[20]) {
  uint8_t fp[FINGERPRINT_SIZE], a[4], b[4];
  char text[FINGERPRINT_SIZE * 2 + 1];
  build_fingerprint(fp);
  for (int i = 0; i < FINGERPRINT_SIZE; i++) snprintf(text + 2 * i, 3, "%02x", fp[i]);
  nonce_bytes(server_nonce, a);
  nonce_bytes(client_nonce, b);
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
  if (n < 0 || (size_t)n >= size)
    n = snprintf(out, size, "%s\n%s\n%s", info->model, info->number, info->name);
  if (n < 0) n = 0;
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
