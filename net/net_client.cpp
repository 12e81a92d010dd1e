// The multiplayer client: the connection's state machine, every message to and from the
// race server, the reliable channel both ways, the clock, chat, crossing reports, server
// commands, uploads and the testing aids. Runs on the main thread, once per tick.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <cstdarg>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "files/config.h"
#include "files/files.h"
#include "net/net.h"
#include "platform/velk.h"
#include "race/demo.h"
#include "race/race.h"
#include "track/track.h"

// Drives one connection to a race server through a fixed handshake: a hello until a welcome gives
// a slot, the client info until a track message arrives, acknowledgments as racers arrive, then
// the entry that starts a local online session, and from the first clock message on, racing.
// Everything lives in the single `Client` value `c`, which `reset_offline` rebuilds whenever the
// connection ends. `net_tick` drives each tick in a fixed order: connect if pending, drain the
// socket through the testing aids into `handle`, give up after 15 s of silence, feed the upload,
// send the head of the reliable queue, then run `periodic` for the current state. Reliable
// messages go out one at a time from the head of `outbound` and are resent every 0.5 s until
// acknowledged; incoming ones are delivered strictly in sequence order, with early arrivals held
// in `held`.
constexpr const char *LOG_TAG = "net";  // the log lines of this module

namespace {

// One queued outgoing reliable message, kept as its finished datagram so a resend needs no
// re-encoding.
struct Reliable {
  double resend;  // s; 0 = due now
  uint32_t sequence;
  NetWriter datagram;
};

// A received datagram held back by the lag aid until `arrival` on the `now()` clock.
struct Delayed {
  double arrival;  // s
  std::vector<uint8_t> bytes;
};

// A file upload in progress: nothing is sent until the server's "sendready" sets `allowed`, then
// one part goes out at most every 0.25 s, and `final_text` is queued when the file runs out.
struct Upload {
  DataFile *file;
  std::string final_text;
  int allowed;
  double last_part;
};

// All client state. `reset_offline` value-initializes a fresh one, so every field without an
// initializer starts at zero (state NET_CONTACTING, race id 0).
struct Client {
  // -- connection --
  char address[256];
  int has_address;
  char password[64];
  NetEndpoint link;  // the socket to the server
  VelkAddress server;
  int state;
  // NET_NO_SLOT until a welcome arrives; `handle` ignores most message types while it holds that
  // value.
  int slot = NET_NO_SLOT;
  uint32_t server_nonce, client_nonce;
  uint32_t race_id;
  // The grid slot from the entry message; NET_NO_SLOT means warm-up, in which no states or
  // crossings are sent.
  int racing_slot = NET_NO_SLOT;
  // The highest racer slot taken for the current race; racer messages at or below it are ignored
  // as repeats, and the racer acknowledgment names it.
  int highest_racer = NET_NO_SLOT;
  // `estimate` follows the newest server tick and is advanced by one in each `net_tick` in
  // between; both are 0 until the first clock of a race.
  int32_t newest_server_tick, estimate;
  // How many of the local rider's crossings have been queued for the server; compared with the
  // timing's count in `racing_step`.
  int reported_crossings;
  std::deque<Reliable> outbound;
  // `out_sequence` numbers the next message queued; `in_sequence` is the next sequence that may be
  // delivered.
  uint32_t out_sequence, in_sequence;
  std::map<uint32_t, std::vector<uint8_t>> held;  // sequence -> kind + body
  // `last_send` paces the once-a-second handshake messages; setting it to -1e9 makes the next
  // `periodic` send at once. `last_heard` is updated by any datagram from the server.
  double last_send, last_heard;
  float off_course_bias = 10, off_course_scale = 1.5f;
  int knockout[16];
  int arcade_disabled;
  int info_changed;
  Upload upload;
  // Far in the past so the first chat line is never refused by the 2 s spacing.
  double last_chat = -1e9;
  // Ping in ticks per slot: the own slot's is measured from echoed ticks, the others' come from
  // state records.
  int ping[NET_NO_SLOT];
  uint32_t value;
  // -- the race the server announced --
  int32_t duration, laps, start_tick;
  // The track digest the server announced, compared with the loaded track once the race has
  // started.
  uint8_t digest[20];
  char track[256];
  // -- testing aids --
  int lag_ms, loss_percent;
  std::deque<Delayed> delayed;
  // Seed of the linear congruential generator behind the loss aid; restored to this value by each
  // reset.
  uint32_t loss_random = 12345;
  // -- tools and tests --
  char last_message[1024];
  NetCounters counters;
};

Client c;
NetHooks g_hooks;
int g_version = NET_PROTOCOL_VERSION;
// A negative value means the real clock; tests pin it through net_set_clock.
double g_pinned_clock = -1;

double now() { return g_pinned_clock >= 0 ? g_pinned_clock : velk_clock_seconds(); }

// Keeps a copy for net_last_message before showing the text.
void say(const char *text) {
  snprintf(c.last_message, sizeof c.last_message, "%s", text);
  show_message(text);
}

void sayf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Formats into 512 bytes, so longer results are cut before they reach `say`.
void sayf(const char *format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  say(text);
}

// Counts and logs only; the caller returns, and the datagram's remaining content is not used.
void bad_datagram(const char *why, int type) {
  c.counters.dropped_bad++;
  velk_log_tagged(LOG_TAG, "dropped a datagram of type %d from the server (%s)\n", type, why);
}

void close_socket() { net_endpoint_close(&c.link); }

// Every field back to its offline value; the testing aids and the hooks stay.
void reset_offline() {
  // The upload file is closed before the rebuild because the fresh Client no longer holds its
  // pointer.
  close_socket();
  if (c.upload.file) datafile_close(c.upload.file);
  int lag = c.lag_ms, loss = c.loss_percent;
  NetCounters counters = c.counters;
  char message[sizeof c.last_message];
  memcpy(message, c.last_message, sizeof message);
  // Destroying and rebuilding in place restores every initializer (slot 160, off-course defaults,
  // loss seed) and empties the queues and maps; only the fields saved above are copied back.
  c.~Client();
  new (&c) Client();
  c.lag_ms = lag;
  c.loss_percent = loss;
  c.counters = counters;
  memcpy(c.last_message, message, sizeof message);
  // The race side is reset too: arcade allowed, no crash penalties, the remote view disconnected
  // with its default off-course values, and the online option off.
  set_arcade_disabled(0);
  int none[CRASH_PENALTY_SLOTS] = {};
  set_crash_penalty_ticks(none);
  RemoteView *v = remote_view();
  v->connected = 0;
  v->own_slot = v->racing_slot = NET_NO_SLOT;
  v->off_course_bias = 10;
  v->off_course_scale = 1.5f;
  memset(v->newest_tick, 0, sizeof v->newest_tick);
  session_options()->online = 0;
}

// 1 only when the datagram went out. Nothing is counted when there is no socket or the writer
// overflowed; a send error is shown to the player.
int send(const NetWriter *w) {
  if (c.link.socket < 0 || w->overflow) return 0;
  c.counters.sent++;
  if (net_endpoint_send(&c.link, c.server, w) < 0) {
    sayf("sendto error (%.100s)", velk_net_error());
    return 0;
  }
  return 1;
}

// The common shape of most client messages: the slot-and-nonce header, then `count` 32-bit fields.
void send_simple(uint8_t type, const uint32_t *fields, int count) {
  NetWriter w;
  net_writer_client(&w, type, (uint32_t)c.slot, c.server_nonce);
  for (int i = 0; i < count; i++) net_put_u32(&w, fields[i]);
  send(&w);
}

void send_hello() {
  NetWriter w;
  net_writer_start(&w, NET_HELLO);
  net_put_u8(&w, c.password[0] ? 1 : 0);
  net_put_u8(&w, 0);
  net_put_u8(&w, 0);
  net_put_u8(&w, 0);
  net_put_u32(&w, 0);  // the server's to interpret; this client sends none
  // The default protocol version sends NET_CLIENT_BUILD (20); any version set through
  // net_set_protocol_version sends 21.
  net_put_u32(&w, (uint32_t)(g_version == NET_PROTOCOL_VERSION ? NET_CLIENT_BUILD
                                                                : NET_CLIENT_BUILD + 1));
  // The message is shown only when the datagram was actually sent.
  if (send(&w)) say("Contacting server\n");
}

// The racer info text of the local rider.
size_t info_text(char *out, size_t size) {
  // Goes from the local rider's identity through NetRacerInfo to the text form, so the same fields
  // reach the handshake and later info updates.
  RacerIdentity id;
  local_identity(&id);
  NetRacerInfo info;
  info_from_identity(&id, &info);
  return net_format_info(&info, out, size);
}

void send_client_info() {
  NetWriter w;
  net_writer_client(&w, NET_CLIENT_INFO, (uint32_t)c.slot, c.server_nonce);
  // The password proof and the build proof both depend on the server nonce from the welcome, so
  // this message can only be built after it.
  net_put_u32(&w, net_password_proof(c.password, c.server_nonce));
  net_put_u32(&w, 0);  // the server's to interpret; this client sends none
  net_put_u32(&w, c.client_nonce);
  uint8_t proof[20];
  net_build_proof(c.server_nonce, c.client_nonce, proof);
  net_put_bytes(&w, proof, 20);
  char text[NET_MAX_DATAGRAM];
  // The size handed over is the room left after the fixed fields; net_format_info falls back to
  // the short form when the long one does not fit.
  size_t n = info_text(text, NET_MAX_DATAGRAM - w.length + 1);
  net_put_bytes(&w, text, n);
  if (send(&w)) say("Sending client info\n");
  // Cleared here because the handshake already carried the current choices.
  c.info_changed = 0;
}

// Queues a reliable message of a kind with its body (cut to 466 bytes).
int queue_reliable(uint8_t kind, const void *body, size_t length) {
  // Nothing is queued without a socket; at 4096 waiting messages new ones are dropped with a log
  // line.
  if (c.link.socket < 0) return 0;
  if (c.outbound.size() >= (size_t)NET_MAX_QUEUED) {
    velk_log_tagged(LOG_TAG, "outbound queue full, message of kind %d dropped\n", kind);
    return 0;
  }
  if (length > (size_t)NET_RELIABLE_BODY) length = NET_RELIABLE_BODY;
  Reliable m;
  m.resend = 0;
  // The sequence is taken at queue time, so the queued messages carry consecutive numbers in queue
  // order.
  m.sequence = c.out_sequence++;
  net_writer_client(&m.datagram, NET_RELIABLE, (uint32_t)c.slot, c.server_nonce);
  net_put_u32(&m.datagram, m.sequence);
  net_put_u8(&m.datagram, kind);
  net_put_bytes(&m.datagram, body, length);
  c.outbound.push_back(m);
  return 1;
}

int queue_text(uint8_t kind, const char *text) { return queue_reliable(kind, text, strlen(text)); }

// ---------------------------------------------------------------------------------------
// Receiving
// ---------------------------------------------------------------------------------------
void set_state(int state) { c.state = state; }

// A type 10 or 11: the ping, the first server tick, the newest tick.
void clock_message(int32_t server_tick, int32_t echoed) {
  // `echoed` is the local tick this client put in its own state message, so the difference is the
  // round trip in ticks; 0 means nothing was echoed.
  const SessionClock *clock = session_clock();
  if (echoed != 0 && c.slot < NET_NO_SLOT) c.ping[c.slot] = clock->tick - echoed;
  // The first clock after a race starts (newest tick still 0) sets the local session clock to the
  // server's tick.
  if (c.newest_server_tick == 0) clock_set_tick(server_tick);
  if (server_tick > c.newest_server_tick) {
    c.newest_server_tick = server_tick;
    c.estimate = server_tick;
  }
  // The first clock message after the entry starts the race and announces its length.
  if (c.state == NET_ENTERED) {
    set_state(NET_RACING);
    // For example, a duration worth 600 s of ticks gives 10 minutes, shown as "10 minutes + 3
    // laps" with three laps, or "10 minutes" with none; below half a minute only the laps are
    // shown.
    int minutes = (int)std::lround(c.duration * TICK / 60);
    if (minutes < 1)
      sayf("%d laps", c.laps);
    else if (c.laps == 0)
      sayf("%d minutes", minutes);
    else
      sayf("%d minutes + %d laps", minutes, c.laps);
  }
}

int track_known(const char *dir) {
  if (g_hooks.track_known) return g_hooks.track_known(dir);
  // Without a hook, names that are empty or contain a path separator or ".." are refused before
  // "@<dir>/terrain.hf" is tried.
  if (!dir[0] || strchr(dir, '/') || strchr(dir, '\\') || strstr(dir, "..")) return 0;
  char name[300];
  snprintf(name, sizeof name, "@%s/terrain.hf", dir);
  DataFile *f = datafile_open(name, "rb");
  datafile_close(f);
  return f != nullptr;
}

// The entry: start the online race with the lineup received.
void start_online_race(int racing_slot, const NetRacerInfo *own) {
  OnlineRace *o = online_race();
  // The own identity comes from the entry message; other slots were marked known by racer messages
  // since the track message cleared the list.
  identity_from_info(own, &o->racers[c.slot]);
  o->known[c.slot] = 1;
  o->start_tick = c.start_tick;
  // Warm-up (NET_NO_SLOT) starts the rider on grid position 0.
  o->grid_position = racing_slot < NET_NO_SLOT ? racing_slot : 0;
  int lineup[MAX_RACERS] = {};
  for (int i = 0; i < MAX_RACERS; i++)
    if (o->known[i]) lineup[i] = i == c.slot ? LINEUP_HUMAN : LINEUP_SERVER;
  c.racing_slot = racing_slot;
  c.reported_crossings = 0;
  session_options()->online = 1;
  RemoteView *v = remote_view();
  v->connected = 1;
  v->own_slot = c.slot;
  v->racing_slot = racing_slot;
  v->off_course_bias = c.off_course_bias;
  v->off_course_scale = c.off_course_scale;
  memset(v->newest_tick, 0, sizeof v->newest_tick);
  track_select(c.track, nullptr);
  // On failure the state becomes NET_LEAVING, which the entry handler checks right after this
  // call.
  if (!start_session(lineup, 0, g_hooks.record_demo, c.duration, c.laps, session_skill())) {
    sayf("Can't find track '%.150s'\n", c.track);
    set_state(NET_LEAVING);
    return;
  }
  // The session starts at tick 0; the next clock message sets the server's.
  c.newest_server_tick = 0;
  c.estimate = 0;
  Racer *me = racer_at(c.slot);
  if (me && me->bike) set_arcade(me->bike, choice_text(&bike_setup()->arcade), c.arcade_disabled);
}

// The body holds the race id, a count, then 12-byte records of slot, crossing index and tick.
void deliver_crossings(NetReader *r) {
  uint32_t race = net_get_u32(r);
  uint32_t count = net_get_u32(r);
  if (r->bad) return bad_datagram("short crossing list", NET_RELIABLE);
  if (race != c.race_id) return;
  // The count is checked against what the message holds.
  if (count > net_left(r) / 12) {
    bad_datagram("crossing list longer than its message", NET_RELIABLE);
    count = (uint32_t)(net_left(r) / 12);
  }
  for (uint32_t i = 0; i < count; i++) {
    uint32_t slot = net_get_u32(r), index = net_get_u32(r);
    int32_t tick = (int32_t)net_get_u32(r);
    // The own slot is skipped because the local timing already holds its crossings.
    if (slot >= (uint32_t)NET_NO_SLOT || (int)slot == c.slot) continue;
    if (index >= (uint32_t)NET_MAX_CROSSING) {
      bad_datagram("crossing index out of range", NET_RELIABLE);
      continue;
    }
    Racer *racer = racer_at((int)slot);
    if (!racer || !racer->bike) continue;
    store_crossing(racer->bike->timing, (int)index, tick);
  }
  update_results();
}

// Handles the text commands the server sends over the reliable channel; unknown ones are only
// logged.
void server_command(const char *text) {
  if (!strcmp(text, "no_arcade")) {
    BikeSetup *setup = bike_setup();
    // Read before disabling so the message appears only for a rider who had arcade physics on.
    int was_on = !strcmp(choice_text(&setup->arcade), "Yes");
    c.arcade_disabled = 1;
    set_arcade_disabled(1);
    for (int slot = 0; slot < racer_count(); slot++) {
      Racer *r = racer_at(slot);
      // Only local human riders get the change applied; the disabled flag keeps later set_arcade
      // calls off as well.
      if (r->bike && r->kind == RACER_HUMAN) set_arcade(r->bike, choice_text(&setup->arcade), 1);
    }
    if (was_on) say("Arcade physics disabled");
  } else if (!strncmp(text, "off_course_bias ", 16)) {
    float v;
    // Values that fail to parse or are not finite leave the current setting alone.
    if (sscanf(text + 16, "%f", &v) == 1 && std::isfinite(v)) {
      c.off_course_bias = v;
      remote_view()->off_course_bias = v;
    }
  } else if (!strncmp(text, "off_course_scale ", 17)) {
    float v;
    if (sscanf(text + 17, "%f", &v) == 1 && std::isfinite(v)) {
      c.off_course_scale = v;
      remote_view()->off_course_scale = v;
    }
  } else if (!strncmp(text, "knockout", 8) && (text[8] == 0 || isspace((unsigned char)text[8]))) {
    const char *p = text + 8;
    int previous = 0;
    // Up to 16 integers; a missing or unparsable one repeats the last value read. For example,
    // "knockout 5 10" gives 5, 10 and then 10 for the other fourteen, and a bare "knockout" gives
    // all zeros.
    for (int i = 0; i < 16; i++) {
      char *end;
      long v = strtol(p, &end, 10);
      if (end != p) {
        previous = (int)v;
        p = end;
      }
      c.knockout[i] = previous;
    }
    set_crash_penalty_ticks(c.knockout);
  } else if (!strcmp(text, "sendready")) {
    // Ignored when no upload is waiting.
    if (c.upload.file) c.upload.allowed = 1;
  } else if (!strcmp(text, "senddenied")) {
    say("Send file denied");
    if (c.upload.file) datafile_close(c.upload.file);
    c.upload = Upload{};
  } else {
    velk_log_tagged(LOG_TAG, "unknown server command '%.60s'\n", text);
  }
}

// Called only in sequence order by `receive_reliable`. Chat and command bodies are cut to 466
// bytes and terminated before use.
void deliver(uint8_t kind, const uint8_t *body, size_t length) {
  c.counters.delivered++;
  if (kind == NET_KIND_CHAT) {
    char text[NET_RELIABLE_BODY + 1];
    size_t n = length < (size_t)NET_RELIABLE_BODY ? length : (size_t)NET_RELIABLE_BODY;
    memcpy(text, body, n);
    text[n] = 0;
    say(text);
    // Chat lines also go into a demo being recorded.
    if (demo_recording()) write_demo_text(text);
  } else if (kind == NET_KIND_CROSSING) {
    NetReader r = net_reader(body, length);
    deliver_crossings(&r);
  } else if (kind == NET_KIND_COMMAND) {
    char text[NET_RELIABLE_BODY + 1];
    size_t n = length < (size_t)NET_RELIABLE_BODY ? length : (size_t)NET_RELIABLE_BODY;
    memcpy(text, body, n);
    text[n] = 0;
    server_command(text);
  } else {
    velk_log_tagged(LOG_TAG, "reliable message of unknown kind %d\n", kind);
  }
}

// Classifies a sequence as old (acknowledged again, dropped), early (acknowledged and held) or
// next (delivered, then any held messages that follow it). For example, with `in_sequence` at 5,
// arrivals 7, 6, 5 hold 7 and 6, then deliver 5, 6 and 7 and leave `in_sequence` at 8.
void receive_reliable(NetReader *r) {
  uint32_t sequence = net_get_u32(r);
  uint8_t kind = net_get_u8(r);
  if (r->bad) return bad_datagram("short reliable message", NET_RELIABLE);
  const uint8_t *body = r->data + r->pos;
  size_t length = net_left(r);
  // A message too far ahead to hold is neither kept nor acknowledged: it comes again.
  if (sequence > c.in_sequence && c.held.find(sequence) == c.held.end()) {
    // The hold list stops at 256 entries, and a gap of more than 2^20 is refused as well; since no
    // acknowledgment goes out, the message has to arrive again.
    if (c.held.size() >= (size_t)NET_MAX_HELD || sequence - c.in_sequence > 1u << 20) {
      velk_log_tagged(LOG_TAG, "hold list full, reliable message %u left for later\n", sequence);
      return;
    }
  }
  uint32_t ack = sequence;
  // The acknowledgment goes out before the old/early/next checks, so repeats of delivered messages
  // are acknowledged again.
  send_simple(NET_ACK, &ack, 1);
  if (sequence < c.in_sequence) return;  // delivered before
  if (sequence > c.in_sequence) {
    if (c.held.find(sequence) == c.held.end()) {
      std::vector<uint8_t> m(1 + length);
      m[0] = kind;
      if (length) memcpy(m.data() + 1, body, length);
      c.held[sequence] = m;
    }
    return;
  }
  c.in_sequence++;
  deliver(kind, body, length);
  // Held messages that continue the sequence.
  for (auto it = c.held.begin(); it != c.held.end() && c.link.socket >= 0;) {
    if (it->first < c.in_sequence) {
      it = c.held.erase(it);
      continue;
    }
    if (it->first != c.in_sequence) break;
    // Copied before erasing, because erasing the entry frees the vector the iterator pointed to.
    std::vector<uint8_t> m = it->second;
    it = c.held.erase(it);
    c.in_sequence++;
    deliver(m[0], m.data() + 1, m.size() - 1);
  }
}

// After the race id: server tick, echoed tick and a record count, then 47-byte records (slot u16,
// ping u16, tick u32, the compact state).
void receive_states(NetReader *r) {
  int32_t server_tick = (int32_t)net_get_u32(r);
  int32_t echoed = (int32_t)net_get_u32(r);
  uint32_t count = net_get_u32(r);
  if (r->bad) return bad_datagram("short state message", NET_STATES);
  RemoteView *v = remote_view();
  for (uint32_t i = 0; i < count; i++) {
    // A record count larger than the bytes hold stops at the last whole record; the clock part is
    // still used.
    if (net_left(r) < (size_t)NET_STATE_RECORD) {
      say("State packet too small");
      c.counters.dropped_bad++;
      break;
    }
    int slot = net_get_u16(r);
    int ping = net_get_u16(r);
    int32_t tick = (int32_t)net_get_u32(r);
    CompactRacerState state;
    net_get_bytes(r, state.bytes, COMPACT_STATE_BYTES);
    if (slot >= NET_NO_SLOT || slot == c.slot) continue;
    Racer *racer = racer_at(slot);
    // Only remote racers of the running session take states; records for the own slot or unknown
    // slots are read past.
    if (!racer || !racer->bike || racer->kind != RACER_REMOTE) continue;
    // States arriving out of order are dropped per slot, so history only moves forward.
    if (tick <= v->newest_tick[slot]) continue;
    c.ping[slot] = ping;
    v->newest_tick[slot] = tick;
    add_state_to_history(slot, &state, tick);
  }
  clock_message(server_tick, echoed);
}

// Checks the length, then the state and race id a message type needs, before acting on it.
void handle(const uint8_t *data, size_t length) {
  c.counters.received++;
  if (length < 1) return bad_datagram("empty", -1);
  if (length > (size_t)NET_MAX_DATAGRAM) return bad_datagram("too long", data[0]);
  int type = data[0];
  NetReader r = net_reader(data, length, 1);
  // Any datagram of a valid length counts as hearing from the server, even one later dropped as
  // bad or out of state.
  c.last_heard = now();
  // Before a welcome only these four types are accepted; all others are ignored without counting.
  bool needs_slot = type != NET_FULL && type != NET_WELCOME && type != NET_LEAVE &&
                    type != NET_REFUSE;
  if (needs_slot && c.slot >= NET_NO_SLOT) return;
  switch (type) {
    case NET_FULL:
      say("Server is full\n");
      return;
    case NET_WELCOME: {
      uint32_t slot = net_get_u32(&r), nonce = net_get_u32(&r), version = net_get_u32(&r);
      if (r.bad) return bad_datagram("short welcome", type);
      // Only the first welcome counts; repeats after the slot was taken are ignored.
      if (c.state != NET_CONTACTING) return;
      if (version != (uint32_t)g_version) {
        say("Server version does not match client version\n");
        set_state(NET_LEAVING);
        return;
      }
      if (slot >= (uint32_t)NET_NO_SLOT) return bad_datagram("slot out of range", type);
      c.slot = (int)slot;
      c.server_nonce = nonce;
      set_state(NET_SENDING_INFO);
      c.last_send = -1e9;  // the client info goes at once
      return;
    }
    case NET_TRACK: {
      uint32_t race = net_get_u32(&r);
      int32_t duration = (int32_t)net_get_u32(&r), laps = (int32_t)net_get_u32(&r);
      int32_t start = (int32_t)net_get_u32(&r);
      uint8_t digest[20];
      net_get_bytes(&r, digest, 20);
      if (r.bad) return bad_datagram("short track message", type);
      // Accepted while sending info or restarting; once a race id is known only that race's track
      // is taken, and a restart sets the new id beforehand.
      if (c.state != NET_SENDING_INFO && c.state != NET_RESTARTING) return;
      if (c.race_id != 0 && race != c.race_id) return;
      c.race_id = race;
      c.duration = duration > 0 ? duration : 0;
      // Laps are clamped to 0 .. 1000000 and a negative duration becomes 0.
      c.laps = laps > 0 ? (laps < 1000000 ? laps : 1000000) : 0;
      c.start_tick = start;
      memcpy(c.digest, digest, 20);
      // The track name is the rest of the message, at most 255 bytes.
      size_t n = net_left(&r) < sizeof c.track - 1 ? net_left(&r) : sizeof c.track - 1;
      memcpy(c.track, r.data + r.pos, n);
      c.track[n] = 0;
      // A new race: the server's clock is taken afresh and the lineup starts over.
      c.newest_server_tick = 0;
      c.estimate = 0;
      c.highest_racer = NET_NO_SLOT;
      // A NUL inside the name makes strlen shorter than the bytes copied, and such a name is
      // refused like an unknown track.
      if (strlen(c.track) != n || !track_known(c.track)) {
        sayf("Can't find track '%.150s'\n", c.track);
        set_state(NET_LEAVING);
        return;
      }
      OnlineRace *o = online_race();
      memset(o->known, 0, sizeof o->known);
      demo_clear_history();
      set_state(NET_TRACK_KNOWN);
      c.last_send = -1e9;
      return;
    }
    case NET_RACER: {
      uint32_t race = net_get_u32(&r), slot = net_get_u32(&r);
      if (r.bad) return bad_datagram("short racer message", type);
      if (c.state != NET_TRACK_KNOWN && c.state != NET_RACERS) return;
      if (race != c.race_id) return;
      if (slot >= (uint32_t)NET_NO_SLOT) return bad_datagram("racer slot out of range", type);
      // Only slots above the highest taken are accepted, so racers are taken in rising slot order
      // and repeats are ignored.
      if (c.highest_racer != NET_NO_SLOT && (int)slot <= c.highest_racer) return;
      NetRacerInfo info;
      if (!net_parse_info((const char *)r.data + r.pos, net_left(&r), &info))
        return bad_datagram("racer info without a model", type);
      OnlineRace *o = online_race();
      identity_from_info(&info, &o->racers[slot]);
      o->known[slot] = 1;
      c.highest_racer = (int)slot;
      set_state(NET_RACERS);
      c.last_send = -1e9;
      return;
    }
    case NET_ENTRY: {
      uint32_t race = net_get_u32(&r), racing = net_get_u32(&r);
      if (r.bad) return bad_datagram("short entry", type);
      if (c.state != NET_TRACK_KNOWN && c.state != NET_RACERS) return;
      if (race != c.race_id) return;
      // Any value above NET_NO_SLOT becomes NET_NO_SLOT, which means warm-up.
      if (racing > (uint32_t)NET_NO_SLOT) racing = NET_NO_SLOT;
      NetRacerInfo own;
      // Without a usable own info text, the model, number and name of the local identity are used.
      if (!net_parse_info((const char *)r.data + r.pos, net_left(&r), &own)) {
        RacerIdentity id;
        local_identity(&id);
        own = NetRacerInfo{};
        snprintf(own.model, sizeof own.model, "%s", id.model);
        snprintf(own.number, sizeof own.number, "%s", id.number);
        snprintf(own.name, sizeof own.name, "%s", id.name);
      }
      // Set before the start so that a failed start, which sets NET_LEAVING, is seen by the check
      // after it.
      set_state(NET_ENTERED);
      start_online_race((int)racing, &own);
      if (c.state != NET_ENTERED) return;
      c.last_send = -1e9;
      // The digest is compared only after start_online_race has selected and started the track.
      if (memcmp(track_digest(), c.digest, 20) != 0) {
        sayf("Client track modified - does not match server's track (%.100s)\n", c.track);
        set_state(NET_LEAVING);
      }
      return;
    }
    case NET_CLOCK: {
      uint32_t race = net_get_u32(&r);
      int32_t server_tick = (int32_t)net_get_u32(&r), echoed = (int32_t)net_get_u32(&r);
      if (r.bad) return bad_datagram("short clock", type);
      if (c.state != NET_ENTERED && c.state != NET_RACING) return;
      if (race != c.race_id) return;
      clock_message(server_tick, echoed);
      return;
    }
    case NET_STATES: {
      uint32_t race = net_get_u32(&r);
      if (r.bad) return bad_datagram("short state message", type);
      if (c.state != NET_ENTERED && c.state != NET_RACING) return;
      if (race != c.race_id) return;
      receive_states(&r);
      return;
    }
    case NET_VALUE: {
      uint32_t v = net_get_u32(&r);
      if (r.bad) return bad_datagram("short value", type);
      // Stored only in a race; in other states the value is dropped.
      if (c.state == NET_ENTERED || c.state == NET_RACING) c.value = v;
      return;
    }
    case NET_RESTART: {
      uint32_t race = net_get_u32(&r);
      if (r.bad) return bad_datagram("short restart", type);
      // Also while still joining the previous race: the new race must not be missed.
      if (c.state != NET_ENTERED && c.state != NET_RACING && c.state != NET_TRACK_KNOWN &&
          c.state != NET_RACERS && c.state != NET_RESTARTING)
        return;
      // Only a newer race id is accepted, so repeated restart messages for the same race change
      // nothing.
      if (race <= c.race_id) return;
      c.race_id = race;
      set_state(NET_RESTARTING);
      c.last_send = -1e9;
      return;
    }
    case NET_LEAVE:
      say("Disconnected\n");
      // Resets at once without sending a leave of its own.
      reset_offline();
      return;
    case NET_REFUSE: {
      char text[NET_MAX_DATAGRAM + 1];
      size_t n = net_left(&r);
      // The text is the rest of the datagram; `handle` has already refused datagrams longer than
      // NET_MAX_DATAGRAM, so it fits with its terminator.
      memcpy(text, r.data + r.pos, n);
      text[n] = 0;
      say(text);
      // NET_LEAVING makes `periodic` send leave messages once a second.
      set_state(NET_LEAVING);
      return;
    }
    case NET_RELIABLE:
      receive_reliable(&r);
      return;
    case NET_ACK: {
      uint32_t sequence = net_get_u32(&r);
      if (r.bad) return bad_datagram("short acknowledgment", type);
      // Only the head of the queue is ever in flight, so an acknowledgment for any other sequence
      // is ignored.
      if (!c.outbound.empty() && c.outbound.front().sequence == sequence) c.outbound.pop_front();
      return;
    }
    default:
      return bad_datagram("unknown type", type);
  }
}

// The testing aids stand between the socket and the handler.
void receive_all() {
  uint8_t buf[NET_MAX_DATAGRAM + 1];
  double t = now();
  while (c.link.socket >= 0) {
    VelkAddress from;
    int n = net_endpoint_receive(&c.link, buf, &from);
    if (n == 0) break;
    if (n < 0) {
      velk_log_tagged(LOG_TAG, "receive error %s\n", velk_net_error());
      break;
    }
    if (!(from == c.server)) continue;  // only the server speaks to us
    if ((size_t)n > (size_t)NET_MAX_DATAGRAM) {
      bad_datagram("too long", buf[0]);
      continue;
    }
    if (c.loss_percent > 0) {
      c.loss_random = c.loss_random * 1103515245u + 12345u;
      // The generator's 15-bit value, 0 .. 32767, is compared with 327 per percent; for example,
      // 10 percent drops values below 3270.
      if ((int)((c.loss_random >> 16) & 0x7fff) < 327 * c.loss_percent) {
        c.counters.dropped_fake++;
        continue;
      }
    }
    if (c.lag_ms > 0) {
      // The lag queue holds at most 1024 datagrams; further arrivals are dropped as faked loss.
      if (c.delayed.size() >= 1024) {
        c.counters.dropped_fake++;
        continue;
      }
      c.delayed.push_back(Delayed{t + c.lag_ms / 1000.0, std::vector<uint8_t>(buf, buf + n)});
      continue;
    }
    handle(buf, (size_t)n);
  }
  // Stops if a handled datagram closed the socket, leaving the rest unhandled.
  while (!c.delayed.empty() && c.delayed.front().arrival <= t && c.link.socket >= 0) {
    Delayed d = c.delayed.front();
    c.delayed.pop_front();
    handle(d.bytes.data(), d.bytes.size());
  }
}

// A pending connect is used once: `has_address` is cleared first, so a failure shows its message
// and does not retry on the next tick.
void connect_now() {
  c.has_address = 0;
  if (g_hooks.fixed_files_ok && !g_hooks.fixed_files_ok()) {
    say("Fixed file mismatch\n");
    return;
  }
  if (!velk_resolve_address(c.address, NET_DEFAULT_PORT, &c.server)) {
    say("Can't resolve address\n");
    return;
  }
  if (!net_endpoint_open(&c.link, -1, 0)) {
    say("Can't create socket\n");
    return;
  }
  set_state(NET_CONTACTING);
  double t = now();
  // The fractional second of the wall clock plus session time seeds the client nonce through one
  // generator step.
  double f = (t + session_clock()->tick * TICK) - std::floor(t + session_clock()->tick * TICK);
  c.client_nonce = (uint32_t)(f * 1000000) * 1103515245u + 12345u;
  c.last_send = t;
  c.last_heard = t;
  // Set with the socket open so the session runs as online from the hello onwards.
  session_options()->online = 1;
  send_hello();
}

void upload_step() {
  if (!c.upload.file || !c.upload.allowed) return;
  double t = now();
  // Parts go into the reliable queue at most every 0.25 s, each "sendpart -" plus up to 256 file
  // bytes.
  if (t - c.upload.last_part < 0.25) return;
  c.upload.last_part = t;
  char part[10 + 256];
  memcpy(part, "sendpart -", 10);
  size_t n = datafile_read(c.upload.file, part + 10, 256);
  if (n > 0) queue_reliable(NET_KIND_COMMAND, part, 10 + n);
  // A short read ends the upload. For example, a 600-byte file goes as 256, 256 and 88 bytes, then
  // "namefile <name>"; a 512-byte file gets no third part, only the final text.
  if (n < 256) {
    datafile_close(c.upload.file);
    queue_text(NET_KIND_COMMAND, c.upload.final_text.c_str());
    c.upload = Upload{};
  }
}

void racing_step() {
  const SessionClock *clock = session_clock();
  Racer *me = racer_at(c.slot);
  // Only in a race with a grid slot, and only while the own racer is a human rider with a bike.
  if (c.racing_slot != NET_NO_SLOT && me && me->bike && me->kind == RACER_HUMAN) {
    RacerTiming *t = me->bike->timing;
    int count = crossing_count(t);
    // Reports the newest crossing, index count - 1, with its tick; the count is then remembered so
    // the same crossing is not queued twice.
    if (count != c.reported_crossings && count > 0) {
      uint8_t body[12];
      // The writer serves only to lay out the three little-endian fields; no type byte is written,
      // so the 12 bytes are the body.
      NetWriter w;
      w.length = 0;
      w.overflow = 0;
      net_put_u32(&w, c.race_id);
      net_put_u32(&w, (uint32_t)(count - 1));
      net_put_u32(&w, (uint32_t)crossing_tick(t, count - 1));
      memcpy(body, w.data, 12);
      queue_reliable(NET_KIND_CROSSING, body, 12);
      c.reported_crossings = count;
    }
    // Every fourth tick the own state goes out with the newest server tick, which the server
    // echoes back for the ping.
    if (clock->tick % 4 == 0) {
      NetWriter w;
      net_writer_client(&w, NET_STATES, (uint32_t)c.slot, c.server_nonce);
      net_put_u32(&w, c.race_id);
      net_put_u32(&w, (uint32_t)c.newest_server_tick);
      net_put_u32(&w, (uint32_t)clock->tick);
      CompactRacerState state;
      encode_racer_state(me->bike, &state);
      net_put_bytes(&w, state.bytes, COMPACT_STATE_BYTES);
      send(&w);
    }
  }
  // A changed identity is sent as a reliable info message once the menu hook no longer holds it;
  // this also runs in warm-up.
  if (c.info_changed && !(g_hooks.info_blocked && g_hooks.info_blocked())) {
    char text[NET_RELIABLE_BODY + 1];
    size_t n = info_text(text, sizeof text);
    queue_reliable(NET_KIND_INFO, text, n);
    c.info_changed = 0;
  }
}

// Outside a race each state's message is repeated once a second until the server's answer moves
// the state on; a race runs `racing_step` every tick.
void periodic() {
  double t = now();
  if (c.state != NET_RACING) {
    if (t - c.last_send < 1) return;
    c.last_send = t;
  }
  uint32_t race = c.race_id;
  switch (c.state) {
    case NET_CONTACTING:
      send_hello();
      break;
    case NET_SENDING_INFO:
      send_client_info();
      break;
    case NET_TRACK_KNOWN:
      send_simple(NET_TRACK_ACK, &race, 1);
      say("Sending track acknowledgment\n");
      break;
    case NET_RACERS: {
      uint32_t f[2] = {race, (uint32_t)c.highest_racer};
      send_simple(NET_RACER_ACK, f, 2);
      sayf("Sending bike acknowledgment %d\n", c.highest_racer);
      break;
    }
    case NET_ENTERED:
      send_simple(NET_READY, &race, 1);
      break;
    case NET_RACING:
      racing_step();
      break;
    case NET_RESTARTING:
      send_simple(NET_RESTART, &race, 1);
      say("Sending restart\n");
      break;
    case NET_LEAVING:
      send_simple(NET_LEAVE, nullptr, 0);
      say("Disconnecting\n");
      break;
  }
}

// Allows only letters, digits, '_' and '.', so no path separator can reach the "@outgoing/" path.
bool valid_upload_name(const char *name) {
  if (!name[0]) return false;
  for (const char *p = name; *p; p++)
    if (!isalnum((unsigned char)*p) && *p != '_' && *p != '.') return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The interface
// ---------------------------------------------------------------------------------------
void net_set_hooks(const NetHooks *hooks) { g_hooks = hooks ? *hooks : NetHooks{}; }

// An open connection is left first; a scheme prefix is stripped, and the actual connect waits for
// the next net_tick.
void net_connect(const char *address, const char *password) {
  if (c.link.socket >= 0) net_leave();
  if (address && !strncmp(address, "dirtvane:", 9)) address += 9;
  snprintf(c.address, sizeof c.address, "%s", address ? address : "");
  snprintf(c.password, sizeof c.password, "%s", password ? password : "");
  // An empty address leaves nothing pending.
  c.has_address = c.address[0] != 0;
}

void net_tick() {
  if (c.has_address && c.link.socket < 0) connect_now();
  if (c.link.socket < 0) return;
  // Between server ticks the estimate moves on by one per local tick, once a race's clock is
  // known.
  if (c.estimate > 0) c.estimate++;
  receive_all();
  // Receiving may have closed the connection (a leave from the server), so the socket is checked
  // again.
  if (c.link.socket < 0) return;
  // A server silent for too long is given up, whatever the state.
  if (now() - c.last_heard > NET_SILENCE_LIMIT) {
    say("No answer from server - giving up\n");
    reset_offline();
    return;
  }
  upload_step();
  if (!c.outbound.empty()) {
    Reliable &head = c.outbound.front();
    double t = now();
    // A queued message has resend 0, so it goes out as soon as it reaches the head; after that it
    // is resent every 0.5 s, and only those resends are counted.
    if (head.resend <= t) {
      if (head.resend > 0) c.counters.resent++;
      send(&head.datagram);
      head.resend = t + 0.5;
    }
  }
  periodic();
}

// Only one leave datagram is sent, since the reset closes the socket right after it.
void net_leave() {
  if (c.link.socket >= 0) {
    send_simple(NET_LEAVE, nullptr, 0);
    say("Disconnecting\n");
  }
  reset_offline();
}

int net_send_chat(const char *text) {
  if (c.link.socket < 0) {
    say("Not connected to server");
    return 0;
  }
  double t = now();
  // Lines closer than 2 s apart are refused; the time is taken before queuing, so a failed queue
  // also starts the wait.
  if (t - c.last_chat < 2) {
    say("No one likes a spammer");
    return 0;
  }
  c.last_chat = t;
  return queue_text(NET_KIND_CHAT, text);
}

int net_send_file(const char *name) {
  while (*name && isspace((unsigned char)*name)) name++;
  if (!valid_upload_name(name)) {
    say("Filename may only contain alphanumeric characters, '_' or '.'");
    return 0;
  }
  // The name plus the upload path prefix and the final command text must stay below 1024 bytes.
  if (strlen(name) + strlen("@outgoing/") + strlen("namefile ") >= 1024) {
    say("Filename too long");
    return 0;
  }
  if (c.upload.file) {
    say("Stopping previous transfer");
    datafile_close(c.upload.file);
    c.upload = Upload{};
  }
  std::string path = std::string("@outgoing/") + name;
  // The file is opened before the socket check and closed again when not connected.
  DataFile *f = datafile_open(path.c_str(), "rb");
  if (!f) {
    say("Can't open file");
    return 0;
  }
  if (c.link.socket < 0) {
    datafile_close(f);
    say("Not connected to server");
    return 0;
  }
  c.upload.file = f;
  // The upload waits until the server answers "sendfile" with "sendready"; "senddenied" cancels
  // it.
  c.upload.final_text = std::string("namefile ") + name;
  c.upload.allowed = 0;
  c.upload.last_part = 0;
  queue_text(NET_KIND_COMMAND, "sendfile");
  say("Sending file");
  return 1;
}

int net_request_restart() {
  if (c.link.socket < 0 || c.state != NET_RACING) return 0;
  uint32_t one = 1;
  // A single unreliable value message; it is not repeated if lost.
  send_simple(NET_VALUE, &one, 1);
  say("Requesting restart\n");
  return 1;
}

void net_set_fake(int lag_ms, int loss_percent) {
  // The lag is clamped to 0 .. 1000 ms and the loss to 0 .. 100 percent.
  c.lag_ms = lag_ms < 0 ? 0 : (lag_ms > 1000 ? 1000 : lag_ms);
  c.loss_percent = loss_percent < 0 ? 0 : (loss_percent > 100 ? 100 : loss_percent);
}

void net_push_server_history(const char *address) { config_remember_server(address); }

void net_info_changed() { c.info_changed = 1; }

int net_active() { return c.link.socket >= 0 || c.has_address; }
int net_state() { return c.state; }
int net_slot() { return c.slot; }
int net_racing_slot() { return c.racing_slot; }
int32_t net_newest_server_tick() { return c.newest_server_tick; }
int32_t net_server_tick_estimate() { return c.estimate; }
int net_ping_ticks(int slot) { return slot >= 0 && slot < NET_NO_SLOT ? c.ping[slot] : 0; }
const int *net_knockout() { return c.knockout; }
float net_off_course_scale() { return c.off_course_scale; }
const char *net_last_message() { return c.last_message; }
const NetCounters *net_counters() { return &c.counters; }

const char *net_status_text() {
  if (c.link.socket < 0) return c.has_address ? "Connecting" : "Not connected";
  switch (c.state) {
    case NET_CONTACTING: return "Contacting server";
    case NET_SENDING_INFO: return "Sending client info";
    case NET_TRACK_KNOWN: return "Receiving track";
    case NET_RACERS: return "Receiving riders";
    case NET_ENTERED: return "Waiting for the clock";
    // In a race, a missing grid slot means warm-up.
    case NET_RACING: return c.racing_slot == NET_NO_SLOT ? "Warm-up" : "Racing";
    case NET_RESTARTING: return "Restarting";
    case NET_LEAVING: return "Disconnecting";
  }
  return "";
}

void net_client_receive(const uint8_t *data, size_t length) { handle(data, length); }

// Unlike a disconnect, this also clears the testing aids, counters, last message, hooks, test
// version and pinned clock.
void net_reset() {
  reset_offline();
  c.lag_ms = c.loss_percent = 0;
  c.counters = NetCounters{};
  c.last_message[0] = 0;
  g_hooks = NetHooks{};
  g_version = NET_PROTOCOL_VERSION;
  g_pinned_clock = -1;
}

void net_set_protocol_version(int version) { g_version = version; }
void net_set_clock(double seconds) { g_pinned_clock = seconds; }
