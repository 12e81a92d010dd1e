// The race server: the server side of the client protocol. It welcomes riders, opens races
// on a rotation of tracks, sends each rider the track, the lineup and its entry, relays
// every rider's states to the others every 4 ticks, turns crossing reports into official
// results (its own session of the race library, nothing simulated), relays chat, takes file
// uploads and drops riders that go silent.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "files/files.h"
#include "net/net.h"
#include "platform/velk.h"
#include "race/demo.h"
#include "race/race.h"
#include "track/track.h"

constexpr const char *LOG_TAG = "dvserver";  // the log lines of this module

namespace {

// The order matters: take_crossing tests phase >= TRACK to find riders that are being sent a race.
enum Phase {
  WELCOMED,   // waiting for the client info
  WAITING,    // info taken; waiting for a race to open
  TRACK,      // track message sent, waiting for its acknowledgment
  RACERS,     // racer messages one at a time
  ENTRY,      // entry sent, waiting for ready
  RACING,     // clock and states
  RESTART,    // restart announced, waiting for its acknowledgment
};

// The whole datagram is kept so that it can be sent again unchanged until its sequence is
// acknowledged; resend is the time of the next send, 0 meaning at once.
struct Outgoing {
  double resend;
  uint32_t sequence;
  NetWriter datagram;
};

struct Rider {
  // A zero marks a free entry; slot is always the entry's index in the riders array.
  int used;
  VelkAddress address;
  // The client must send this value with its slot in every datagram after hello.
  uint32_t nonce;
  int slot;
  int build;
  int phase;
  double last_heard, last_sent;
  NetRacerInfo info;
  int in_race;      // in the current race's lineup
  int racing_slot;  // grid position, 160 in warm-up
  // The highest lineup slot the client has acknowledged, NET_NO_SLOT when none.
  int highest_acked;
  // -- states --
  CompactRacerState state;
  int32_t state_tick;  // -1 = none
  int32_t echo_tick;   // the client tick to echo
  int ping;            // ticks
  int32_t relayed[NET_NO_SLOT];  // newest tick of each slot relayed to this rider
  // -- reliable channel --
  std::deque<Outgoing> out;
  // out_sequence is the number given to the next queued message; in_sequence is the next number
  // expected from the client.
  uint32_t out_sequence, in_sequence;
  // Messages that came ahead of in_sequence, stored as their kind byte followed by the body.
  std::map<uint32_t, std::vector<uint8_t>> held;
  std::vector<uint32_t> crossings;  // slot, index, tick triples waiting to be relayed
  // -- upload --
  int uploading;
  std::string upload;
  // Set once a racing rider has asked for a restart; cleared when a race opens.
  int restart_vote;
};

// One global server; t0 stays negative until the first poll, which fixes the moment that tick 0
// stands for.
struct Server {
  ServerConfig config;
  NetEndpoint link;  // the server's socket and what went out through it
  double t0 = -1;
  double now;        // s, the time of the poll or datagram being handled
  // Ticks since t0, at 128 per second.
  int32_t tick;
  uint32_t race_id;
  int race_open;       // a race's lineup is fixed
  int results_done;    // its results are final
  double results_at;
  int rotation;
  int races_run;
  Rider riders[SERVER_MAX_RIDERS];
  long dropped_bad;
  uint32_t random = 0x2545f491;
  std::map<std::string, int> points;  // "number name" -> points over the races
};

Server sv;

// A xorshift step with shifts 13, 17 and 5; it gives the welcome nonces.
uint32_t next_random() {
  sv.random ^= sv.random << 13;
  sv.random ^= sv.random >> 17;
  sv.random ^= sv.random << 5;
  return sv.random;
}

void logf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Prints the message with the local date and time in front; a message is cut at 1023 characters.
void logf(const char *format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  printf("%04d-%02d-%02d %02d:%02d:%02d %s\n", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
         tm.tm_hour, tm.tm_min, tm.tm_sec, text);
  fflush(stdout);
}

void bad(const char *why, int type) {
  // Only counts and logs the dropped datagram; the sender gets no answer.
  sv.dropped_bad++;
  velk_log_tagged(LOG_TAG, "dropped a datagram of type %d (%s)\n", type, why);
}

void send_to(VelkAddress to, const NetWriter *w) {
  // A send error is only logged; the caller carries on.
  if (net_endpoint_send(&sv.link, to, w) < 0)
    velk_log_tagged(LOG_TAG, "sendto error (%.100s)\n", velk_net_error());
}

// A message to a rider restarts its half-second resend timer.
void send_rider(Rider *r, const NetWriter *w) {
  send_to(r->address, w);
  r->last_sent = sv.now;
}

void send_type_only(VelkAddress to, uint8_t type) {
  NetWriter w;
  net_writer_start(&w, type);
  send_to(to, &w);
}

void send_refusal(VelkAddress to, const char *text) {
  NetWriter w;
  net_writer_start(&w, NET_REFUSE);
  net_put_bytes(&w, text, strlen(text));
  send_to(to, &w);
}

void queue_reliable(Rider *r, uint8_t kind, const void *body, size_t length) {
  // A full queue drops the new message without notice, and a long body is cut to
  // NET_RELIABLE_BODY; the datagram holds the type, the sequence, the kind and the body.
  if (r->out.size() >= (size_t)NET_MAX_QUEUED) return;
  if (length > (size_t)NET_RELIABLE_BODY) length = NET_RELIABLE_BODY;
  Outgoing m;
  m.resend = 0;
  m.sequence = r->out_sequence++;
  net_writer_start(&m.datagram, NET_RELIABLE);
  net_put_u32(&m.datagram, m.sequence);
  net_put_u8(&m.datagram, kind);
  net_put_bytes(&m.datagram, body, length);
  r->out.push_back(m);
}

void queue_text(Rider *r, uint8_t kind, const char *text) {
  queue_reliable(r, kind, text, strlen(text));
}

// Riders are found by address alone; the caller then checks slot and nonce.
Rider *rider_at(VelkAddress a) {
  for (Rider &r : sv.riders)
    if (r.used && r.address == a) return &r;
  return nullptr;
}

int rider_count() {
  int n = 0;
  for (const Rider &r : sv.riders) n += r.used;
  return n;
}

void info_text(const Rider *r, char *out, size_t size) { net_format_info(&r->info, out, size); }

void drop_rider(Rider *r, const char *why) {
  logf("rider %d (%s) leaves: %s", r->slot, r->info.name, why);
  int slot = r->slot;
  // Destroying and rebuilding the entry value-initializes it, so used becomes 0 and its queues and
  // upload are emptied; the slot is put back so it still matches the entry's index.
  r->~Rider();
  new (r) Rider();
  r->slot = slot;
  // Its racer stays in the race; silent, it counts as done for the results.
}

// ---------------------------------------------------------------------------------------
// The race
// ---------------------------------------------------------------------------------------
void send_track(Rider *r) {
  // The race id, the race length (duration and extra laps), the start tick, a 20-byte track digest
  // and then the track directory name filling the rest.
  NetWriter w;
  net_writer_start(&w, NET_TRACK);
  net_put_u32(&w, sv.race_id);
  net_put_u32(&w, (uint32_t)session_clock()->duration);
  net_put_u32(&w, (uint32_t)session_clock()->extra_laps);
  net_put_u32(&w, (uint32_t)session_clock()->start_tick);
  net_put_bytes(&w, track_digest(), 20);
  net_put_bytes(&w, track_directory(), strlen(track_directory()));
  send_rider(r, &w);
}

// The lineup slot after `after` (160 = from the start) other than the rider's own.
int next_racer(const Rider *r, int after) {
  // Slots are scanned upward from the one after `after`, skipping the rider's own slot and slots
  // with no known racer; -1 means the lineup has been sent.
  for (int s = after == NET_NO_SLOT ? 0 : after + 1; s < SERVER_MAX_RIDERS; s++)
    if (s != r->slot && online_race()->known[s]) return s;
  return -1;
}

void send_racer(Rider *r, int slot) {
  NetWriter w;
  net_writer_start(&w, NET_RACER);
  net_put_u32(&w, sv.race_id);
  net_put_u32(&w, (uint32_t)slot);
  NetRacerInfo info;
  info_from_identity(&online_race()->racers[slot], &info);
  char text[NET_MAX_DATAGRAM];
  // The +1 leaves room for snprintf's terminator: with 9 header bytes the text gets at most
  // NET_MAX_DATAGRAM - 9 characters, which fits exactly.
  size_t n = net_format_info(&info, text, NET_MAX_DATAGRAM - w.length + 1);
  net_put_bytes(&w, text, n);
  send_rider(r, &w);
}

void send_entry(Rider *r) {
  NetWriter w;
  net_writer_start(&w, NET_ENTRY);
  net_put_u32(&w, sv.race_id);
  // The rider's grid position, or NET_NO_SLOT for a rider joining in warm-up.
  net_put_u32(&w, (uint32_t)r->racing_slot);
  char text[NET_MAX_DATAGRAM];
  info_text(r, text, NET_MAX_DATAGRAM - w.length + 1);
  net_put_bytes(&w, text, strlen(text));
  send_rider(r, &w);
}

void send_clock(Rider *r) {
  NetWriter w;
  net_writer_start(&w, NET_CLOCK);
  net_put_u32(&w, sv.race_id);
  net_put_u32(&w, (uint32_t)sv.tick);
  // The client's own tick sent back to it.
  net_put_u32(&w, (uint32_t)r->echo_tick);
  send_rider(r, &w);
}

void send_restart(Rider *r) {
  NetWriter w;
  net_writer_start(&w, NET_RESTART);
  net_put_u32(&w, sv.race_id);
  send_rider(r, &w);
}

// The step after the track or a racer was acknowledged: the next racer, or the entry.
void advance_lineup(Rider *r) {
  // After the track ack highest_acked is still NET_NO_SLOT, so the search starts at slot 0.
  int next = next_racer(r, r->highest_acked);
  if (next >= 0) {
    r->phase = RACERS;
    send_racer(r, next);
  } else {
    r->phase = ENTRY;
    send_entry(r);
  }
}

// Opens the next race on the rotation with every rider whose info is known.
int open_race() {
  const ServerConfig &c = sv.config;
  // Without a track nothing opens and the caller carries on as before.
  if (c.track_count < 1) return 0;
  // The rotation counter is raised on every opening, so a restart lowers it first to get the same
  // track again.
  const char *track = c.tracks[sv.rotation % c.track_count];
  sv.rotation++;
  sv.race_id++;
  OnlineRace *o = online_race();
  memset(o->known, 0, sizeof o->known);
  int lineup[MAX_RACERS] = {};
  // The grid goes by rider number (then slot), so that a lineup does not depend on the
  // order in which the riders happened to arrive.
  std::vector<Rider *> grid_order;
  // Every rider past WELCOMED is on the grid, including those in the middle of the previous race.
  for (Rider &r : sv.riders) {
    r.in_race = 0;
    if (!r.used || r.phase == WELCOMED) continue;
    grid_order.push_back(&r);
  }
  // A number that is not numeric counts as 0; the stable sort keeps riders with equal numbers in
  // slot order.
  std::stable_sort(grid_order.begin(), grid_order.end(), [](const Rider *a, const Rider *b) {
    return atoi(a->info.number) < atoi(b->info.number);
  });
  int grid = 0;
  for (Rider *r : grid_order) {
    r->in_race = 1;
    r->racing_slot = grid++;
    identity_from_info(&r->info, &o->racers[r->slot]);
    o->known[r->slot] = 1;
    lineup[r->slot] = LINEUP_SERVER;
  }
  // The tick is recomputed from now because open_race can also run from a restart vote between
  // polls.
  sv.tick = (int32_t)((sv.now - sv.t0) * 128);
  // The gate drops on a whole second of the clock: what the bikes do every 32 ticks (the
  // automatic gearbox) then falls on the same ticks of every race.
  o->start_tick = (sv.tick + (int32_t)(c.gate_delay * 128)) / 128 * 128 + 128;
  o->grid_position = 0;
  session_options()->online = 1;
  RemoteView *v = remote_view();
  v->connected = 1;
  // The server has no racer of its own.
  v->own_slot = NET_NO_SLOT;
  v->racing_slot = 0;
  track_select(track, nullptr);
  if (!start_session(lineup, 0, 0, c.minutes * 60 * 128, c.laps, 1)) {
    logf("cannot load the track '%s'", track);
    return 0;
  }
  clock_set_tick(sv.tick);
  memset(v->newest_tick, 0, sizeof v->newest_tick);
  // Each slot starts with ten seconds of credit, so no racer counts as silent before its first
  // state arrives.
  for (int s = 0; s < HISTORY_SLOTS; s++) v->newest_tick[s] = sv.tick + 10 * 128;  // grace
  sv.race_open = 1;
  sv.results_done = 0;
  char length[64];
  race_length_text(length, sizeof length, session_clock()->duration, session_clock()->extra_laps);
  logf("race %u opens on %s, %d riders, %s, gate drops in %.0f s", sv.race_id, track, grid,
       length, c.gate_delay);
  for (Rider &r : sv.riders) {
    if (!r.used || r.phase == WELCOMED) continue;
    for (int s = 0; s < NET_NO_SLOT; s++) r.relayed[s] = -1;
    r.highest_acked = NET_NO_SLOT;
    r.crossings.clear();
    r.restart_vote = 0;
    // Riders who were waiting get the track at once; the others first take a restart notice and
    // get the track after acknowledging it.
    if (r.phase == WAITING) {
      r.phase = TRACK;
      send_track(&r);
    } else {
      r.phase = RESTART;
      send_restart(&r);
    }
  }
  return 1;
}

// A rider who arrives while a race runs rides it in warm-up.
void join_running_race(Rider *r) {
  r->in_race = 0;
  r->racing_slot = NET_NO_SLOT;
  r->highest_acked = NET_NO_SLOT;
  for (int s = 0; s < NET_NO_SLOT; s++) r->relayed[s] = -1;
  r->phase = TRACK;
  send_track(r);
}

// Points go in finishing order to finished racers only, keyed by number and name: the third
// finisher gets 20, and from the 21st on a finisher gets 0.
void award_points() {
  static const int table[] = {25, 22, 20, 18, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  int count;
  const RunningOrder *order = final_order(&count);
  int place = 0;
  for (int i = 0; i < count; i++) {
    const Racer *racer = racer_at(order[i].slot);
    if (!racer || !racer->bike || !racer->bike->timing->finished) continue;
    std::string who = std::string(racer->number) + " " + racer->name;
    sv.points[who] += place < 20 ? table[place] : 0;
    place++;
  }
}

std::string folder_file(const char *name) {
  std::string dir = sv.config.folder;
  // A folder of "races" gives "races/results.txt"; an empty folder gives the bare name.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + name;
}

void write_text_file(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) {
    logf("cannot write %s", path.c_str());
    return;
  }
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

void finish_race() {
  sv.results_done = 1;
  sv.results_at = sv.now;
  sv.races_run++;
  long now = (long)time(nullptr);
  // The first call only measures; the second writes into a string of that length, the extra byte
  // taking the terminator.
  size_t n = format_results(nullptr, 0, now);
  std::string text(n, '\0');
  format_results(&text[0], n + 1, now);
  write_text_file(folder_file("results.txt"), text);
  char numbered[64];
  // Race 7 gives results007.txt beside the results.txt that each race overwrites.
  snprintf(numbered, sizeof numbered, "results%03u.txt", sv.race_id);
  write_text_file(folder_file(numbered), text);
  award_points();
  std::string standings;
  // One line per rider: the points, then the number and name.
  for (const auto &p : sv.points) standings += std::to_string(p.second) + " " + p.first + "\n";
  write_text_file(folder_file("standings.txt"), standings);
  logf("race %u results are final", sv.race_id);
  int count;
  const RunningOrder *order = final_order(&count);
  for (int i = 0; i < count; i++) {
    const Racer *racer = racer_at(order[i].slot);
    if (racer && racer->bike && racer->bike->timing->finished)
      logf("  %d. %s %s", i + 1, racer->number, racer->name);
  }
  // Tell everyone.
  char line[200];
  for (Rider &r : sv.riders) {
    if (!r.used) continue;
    snprintf(line, sizeof line, "Race over - next race in %.0f seconds", sv.config.results_delay);
    queue_text(&r, NET_KIND_CHAT, line);
  }
}

// ---------------------------------------------------------------------------------------
// Receiving
// ---------------------------------------------------------------------------------------
void relay_chat(Rider *from, const uint8_t *body, size_t length) {
  char text[NET_RELIABLE_BODY + 1];
  // The text is cut to NET_RELIABLE_BODY, control bytes other than escape become spaces, and the
  // line is prefixed with the sender's name or "rider".
  size_t n = length < (size_t)NET_RELIABLE_BODY ? length : (size_t)NET_RELIABLE_BODY;
  memcpy(text, body, n);
  text[n] = 0;
  for (size_t i = 0; i < n; i++)
    if ((unsigned char)text[i] < 32 && text[i] != 27) text[i] = ' ';
  char line[NET_RELIABLE_BODY + 80];
  snprintf(line, sizeof line, "%s: %s", from->info.name[0] ? from->info.name : "rider", text);
  logf("chat %s", line);
  for (Rider &r : sv.riders)
    if (r.used && &r != from && r.phase != WELCOMED) queue_text(&r, NET_KIND_CHAT, line);
}

bool upload_name_ok(const char *name) {
  // Only letters, digits, '_' and '.' are allowed, not as the first character '.', and under 200
  // characters; with no '/' the file stays inside the uploads folder.
  if (!name[0] || name[0] == '.') return false;
  for (const char *p = name; *p; p++)
    if (!isalnum((unsigned char)*p) && *p != '_' && *p != '.') return false;
  return strlen(name) < 200;
}

// An upload is "sendfile", any number of "sendpart -" messages whose text after those 10
// characters is appended, and "namefile " with the name; parts and names without a started upload
// are ignored.
void upload_command(Rider *r, const uint8_t *body, size_t length) {
  std::string text((const char *)body, length);
  if (text == "sendfile") {
    if (sv.config.upload_limit <= 0) {
      queue_text(r, NET_KIND_COMMAND, "senddenied");
      return;
    }
    r->uploading = 1;
    r->upload.clear();
    queue_text(r, NET_KIND_COMMAND, "sendready");
  } else if (text.compare(0, 10, "sendpart -") == 0) {
    if (!r->uploading) return;
    // The limit is checked before appending; going over stops the upload and discards what came so
    // far.
    if ((long)(r->upload.size() + text.size() - 10) > sv.config.upload_limit) {
      r->uploading = 0;
      r->upload.clear();
      queue_text(r, NET_KIND_CHAT, "File too large - upload stopped");
      logf("rider %d: upload over the limit, dropped", r->slot);
      return;
    }
    r->upload.append(text, 10, std::string::npos);
  } else if (text.compare(0, 9, "namefile ") == 0) {
    if (!r->uploading) return;
    std::string name = text.substr(9);
    r->uploading = 0;
    if (!upload_name_ok(name.c_str())) {
      queue_text(r, NET_KIND_CHAT, "Bad file name - upload dropped");
      r->upload.clear();
      return;
    }
    std::string dir = folder_file("uploads");
    mkdir(dir.c_str(), 0755);
    write_text_file(dir + "/" + name, r->upload);
    logf("rider %d uploaded %s (%zu bytes)", r->slot, name.c_str(), r->upload.size());
    r->upload.clear();
    queue_text(r, NET_KIND_CHAT, "File received");
  }
}

void take_crossing(Rider *from, const uint8_t *body, size_t length) {
  NetReader rd = net_reader(body, length);
  uint32_t race = net_get_u32(&rd), index = net_get_u32(&rd);
  int32_t tick = (int32_t)net_get_u32(&rd);
  if (rd.bad) return bad("short crossing report", NET_RELIABLE);
  // Reports for another race, from a rider not in the lineup or while no race is open are ignored
  // without counting as bad.
  if (race != sv.race_id || !from->in_race || !sv.race_open) return;
  if (index >= (uint32_t)NET_MAX_CROSSING) return bad("crossing index out of range", NET_RELIABLE);
  Racer *racer = racer_at(from->slot);
  if (!racer || !racer->bike) return;
  store_crossing(racer->bike->timing, (int)index, tick);
  // Each other rider that has reached TRACK or a later phase gets the crossing through
  // flush_crossings on its next step.
  for (Rider &r : sv.riders)
    if (r.used && &r != from && r.phase >= TRACK) {
      r.crossings.push_back((uint32_t)from->slot);
      r.crossings.push_back(index);
      r.crossings.push_back((uint32_t)tick);
    }
  update_results();
}

void deliver(Rider *r, uint8_t kind, const uint8_t *body, size_t length) {
  // Any other kind is ignored; new rider info replaces the old only when it parses.
  if (kind == NET_KIND_CHAT) {
    relay_chat(r, body, length);
  } else if (kind == NET_KIND_CROSSING) {
    take_crossing(r, body, length);
  } else if (kind == NET_KIND_COMMAND) {
    upload_command(r, body, length);
  } else if (kind == NET_KIND_INFO) {
    NetRacerInfo info;
    if (net_parse_info((const char *)body, length, &info)) r->info = info;
  }
}

void receive_reliable(Rider *r, NetReader *rd) {
  uint32_t sequence = net_get_u32(rd);
  uint8_t kind = net_get_u8(rd);
  if (rd->bad) return bad("short reliable message", NET_RELIABLE);
  // A message ahead of in_sequence that would need a new held entry is dropped unacknowledged when
  // the held store is full or it is more than 2^20 ahead; the client's resend brings it back.
  if (sequence > r->in_sequence && r->held.find(sequence) == r->held.end() &&
      (r->held.size() >= (size_t)NET_MAX_HELD || sequence - r->in_sequence > 1u << 20))
    return;  // not acknowledged: it comes again
  NetWriter w;
  net_writer_start(&w, NET_ACK);
  net_put_u32(&w, sequence);
  send_rider(r, &w);
  // Old duplicates are acknowledged again but not delivered a second time.
  if (sequence < r->in_sequence) return;
  const uint8_t *body = rd->data + rd->pos;
  size_t length = net_left(rd);
  // A message ahead is held: with in_sequence 5, number 7 waits here until 5 and 6 have arrived.
  if (sequence > r->in_sequence) {
    std::vector<uint8_t> m(1 + length);
    m[0] = kind;
    if (length) memcpy(m.data() + 1, body, length);
    r->held.emplace(sequence, m);
    return;
  }
  r->in_sequence++;
  deliver(r, kind, body, length);
  // Held messages that now follow in order are delivered: after 6 arrives, 6 and then the held 7
  // go out and in_sequence becomes 8; the loop stops if the entry is no longer in use.
  while (r->used) {
    auto it = r->held.find(r->in_sequence);
    if (it == r->held.end()) break;
    // The message is copied because erasing the map entry frees it.
    std::vector<uint8_t> m = it->second;
    r->held.erase(it);
    r->in_sequence++;
    deliver(r, m[0], m.data() + 1, m.size() - 1);
  }
  // Held entries below in_sequence can no longer be delivered and are removed.
  for (auto it = r->held.begin(); it != r->held.end();)
    it = it->first < r->in_sequence ? r->held.erase(it) : std::next(it);
}

void hello(VelkAddress from, NetReader *rd) {
  // Four single bytes and one u32 are read and not used; only the build number is kept.
  net_get_u8(rd);  // password flag
  net_get_u8(rd);
  net_get_u8(rd);
  net_get_u8(rd);
  net_get_u32(rd);
  uint32_t build = net_get_u32(rd);
  if (rd->bad) return bad("short hello", NET_HELLO);
  Rider *r = rider_at(from);
  // A repeated hello from a known address creates nothing new; the same slot and nonce are
  // welcomed again.
  if (!r) {
    if (rider_count() >= sv.config.max_riders) {
      send_type_only(from, NET_FULL);
      return;
    }
    // Only the first max_riders entries are searched for a free one.
    for (int i = 0; i < sv.config.max_riders && !r; i++)
      if (!sv.riders[i].used) r = &sv.riders[i];
    if (!r) return;
    int slot = (int)(r - sv.riders);
    r->~Rider();
    new (r) Rider();
    r->used = 1;
    r->slot = slot;
    r->address = from;
    r->nonce = next_random();
    r->build = (int)build;
    r->phase = WELCOMED;
    r->state_tick = -1;
    r->highest_acked = NET_NO_SLOT;
    r->racing_slot = NET_NO_SLOT;
    r->last_heard = sv.now;
    char a[32];
    velk_address_text(from, a, sizeof a);
    logf("hello from %s (build %u): slot %d", a, build, slot);
  }
  NetWriter w;
  net_writer_start(&w, NET_WELCOME);
  net_put_u32(&w, (uint32_t)r->slot);
  net_put_u32(&w, r->nonce);
  net_put_u32(&w, NET_PROTOCOL_VERSION);
  send_rider(r, &w);
}

// The message holds the password proof, an unused u32, the client nonce, the 20-byte build proof
// and then the rider info text.
void client_info(Rider *r, NetReader *rd) {
  uint32_t proof = net_get_u32(rd);
  net_get_u32(rd);
  uint32_t client_nonce = net_get_u32(rd);
  uint8_t build_proof[20];
  net_get_bytes(rd, build_proof, 20);
  if (rd->bad) return bad("short client info", NET_CLIENT_INFO);
  // Client info counts only once, in WELCOMED; repeats after acceptance are ignored.
  if (r->phase != WELCOMED) return;
  // Only the same build races here: the same build number, and the proof that the client
  // holds this server's build fingerprint (hashed with both nonces, so it cannot be replayed).
  uint8_t expected[20];
  net_build_proof(r->nonce, client_nonce, expected);
  int other_build = r->build != NET_CLIENT_BUILD;
  if (other_build || memcmp(build_proof, expected, sizeof expected) != 0) {
    send_refusal(r->address, "Server version does not match client version\n");
    drop_rider(r, other_build ? "wrong version" : "other build");
    return;
  }
  // A password is checked only when the configuration has one.
  if (sv.config.password[0] && proof != net_password_proof(sv.config.password, r->nonce)) {
    send_refusal(r->address, "Wrong password\n");
    drop_rider(r, "wrong password");
    return;
  }
  NetRacerInfo info;
  if (!net_parse_info((const char *)rd->data + rd->pos, net_left(rd), &info)) {
    send_refusal(r->address, "Bad rider info\n");
    drop_rider(r, "bad rider info");
    return;
  }
  r->info = info;
  r->phase = WAITING;
  logf("rider %d is %s, number %s, on %s", r->slot, info.name, info.number, info.model);
  // During the results pause the rider waits for the next race instead of joining.
  if (sv.race_open && !sv.results_done) join_running_race(r);
}

void rider_state(Rider *r, NetReader *rd) {
  uint32_t race = net_get_u32(rd);
  int32_t server_tick = (int32_t)net_get_u32(rd), client_tick = (int32_t)net_get_u32(rd);
  CompactRacerState state;
  net_get_bytes(rd, state.bytes, COMPACT_STATE_BYTES);
  if (rd->bad) return bad("short state", NET_STATES);
  if (race != sv.race_id) return;
  // The first state after the entry counts as the rider being ready.
  if (r->phase == ENTRY) r->phase = RACING;
  if (r->phase != RACING || !r->in_race) return;
  r->echo_tick = client_tick;
  // The ping is the server's tick now minus the server tick the client echoed: 5000 - 4990 gives
  // 10 ticks; it is kept between 0 and 65535.
  int ping = sv.tick - server_tick;
  r->ping = ping < 0 ? 0 : (ping > 65535 ? 65535 : ping);
  // Only a state newer than the stored one replaces it; late or repeated states still update the
  // ping and echo.
  if (client_tick <= r->state_tick) return;
  // A state from far outside the server's clock is not believed.
  if (client_tick > sv.tick + 10 * 128) return;
  r->state = state;
  r->state_tick = client_tick;
  // Whether a rider has gone silent is judged by when the server last heard it: a
  // client's clock may run a second or more behind the server's (a slow link or machine),
  // and its rider is still racing.
  remote_view()->newest_tick[r->slot] = sv.tick;
}

}  // namespace

void server_receive(VelkAddress from, const uint8_t *data, size_t length, double seconds) {
  // Every datagram other than hello is a type byte, the slot and nonce from the welcome, and a
  // body that depends on the type.
  sv.now = seconds;
  if (length < 1) return bad("empty", -1);
  if (length > (size_t)NET_MAX_DATAGRAM) return bad("too long", data[0]);
  int type = data[0];
  NetReader rd = net_reader(data, length, 1);
  if (type == NET_HELLO) return hello(from, &rd);
  uint32_t slot = net_get_u32(&rd), nonce = net_get_u32(&rd);
  if (rd.bad) return bad("no slot and nonce", type);
  Rider *r = rider_at(from);
  // The slot and nonce must match the rider at this address; otherwise the datagram is dropped.
  if (!r || (uint32_t)r->slot != slot || r->nonce != nonce) {
    // A leave from someone unknown (refused, dropped) is still answered.
    if (type == NET_LEAVE) send_type_only(from, NET_LEAVE);
    else bad("unknown rider", type);
    return;
  }
  // Any matching datagram, even one later found bad, resets the rider's silence timer.
  r->last_heard = seconds;
  switch (type) {
    case NET_CLIENT_INFO:
      return client_info(r, &rd);
    case NET_TRACK_ACK: {
      uint32_t race = net_get_u32(&rd);
      if (rd.bad) return bad("short track ack", type);
      // Acks for another race or out of phase are ignored: the track resends continue until the
      // right one arrives.
      if (r->phase == TRACK && race == sv.race_id) advance_lineup(r);
      return;
    }
    case NET_RACER_ACK: {
      uint32_t race = net_get_u32(&rd), highest = net_get_u32(&rd);
      if (rd.bad) return bad("short racer ack", type);
      if (r->phase != RACERS || race != sv.race_id || highest >= (uint32_t)NET_NO_SLOT) return;
      // Only an ack beyond the highest so far moves the lineup on, so repeated or old acks change
      // nothing.
      if (r->highest_acked == NET_NO_SLOT || (int)highest > r->highest_acked) {
        r->highest_acked = (int)highest;
        advance_lineup(r);
      }
      return;
    }
    case NET_READY: {
      uint32_t race = net_get_u32(&rd);
      if (rd.bad) return bad("short ready", type);
      // A ready in RACING is answered with the clock again, so a client whose clock message was
      // lost can ask anew.
      if (race != sv.race_id || (r->phase != ENTRY && r->phase != RACING)) return;
      r->phase = RACING;
      send_clock(r);
      return;
    }
    case NET_STATES:
      return rider_state(r, &rd);
    case NET_VALUE: {
      net_get_u32(&rd);
      if (rd.bad) return bad("short restart request", type);
      // Each racing rider in the lineup votes once per race.
      if (r->phase != RACING || !r->in_race || r->restart_vote) return;
      r->restart_vote = 1;
      int votes = 0, racing = 0;
      for (const Rider &o : sv.riders)
        if (o.used && o.in_race) {
          racing++;
          votes += o.restart_vote;
        }
      logf("rider %d asks for a restart (%d of %d)", r->slot, votes, racing);
      // A restart needs more than half the lineup: with 3 racing, 2 votes suffice (4 > 3); with 2
      // racing, both must vote.
      if (votes * 2 > racing) {
        sv.rotation--;  // the same track again
        open_race();
      }
      return;
    }
    case NET_RESTART: {
      uint32_t race = net_get_u32(&rd);
      if (rd.bad) return bad("short restart ack", type);
      if (r->phase == RESTART && race == sv.race_id) {
        r->phase = TRACK;
        send_track(r);
      }
      return;
    }
    case NET_LEAVE:
      send_type_only(from, NET_LEAVE);
      drop_rider(r, "left");
      return;
    case NET_RELIABLE:
      return receive_reliable(r, &rd);
    case NET_ACK: {
      uint32_t sequence = net_get_u32(&rd);
      if (rd.bad) return bad("short ack", type);
      // Acks may come in any order; the one queued message with that sequence is removed, and an
      // unknown sequence changes nothing.
      for (auto it = r->out.begin(); it != r->out.end(); ++it)
        if (it->sequence == sequence) {
          r->out.erase(it);
          break;
        }
      return;
    }
    default:
      return bad("unknown type", type);
  }
}

// ---------------------------------------------------------------------------------------
// The server's own clock
// ---------------------------------------------------------------------------------------
namespace {

// Every 4 ticks each racing rider gets the newer states of everyone else.
void relay_states(Rider *to) {
  NetWriter w;
  int count = 0;
  size_t count_at = 0;
  // Each datagram starts with the race id, the server tick, the rider's echo tick and a count
  // field that is filled in when the datagram is sent.
  auto begin = [&]() {
    net_writer_start(&w, NET_STATES);
    net_put_u32(&w, sv.race_id);
    net_put_u32(&w, (uint32_t)sv.tick);
    net_put_u32(&w, (uint32_t)to->echo_tick);
    count_at = w.length;
    net_put_u32(&w, 0);
    count = 0;
  };
  auto flush = [&]() {
    // The count goes into its four bytes little-endian; only the low 16 bits are used.
    w.data[count_at] = (uint8_t)count;
    w.data[count_at + 1] = (uint8_t)(count >> 8);
    w.data[count_at + 2] = w.data[count_at + 3] = 0;
    send_rider(to, &w);
  };
  begin();
  for (Rider &r : sv.riders) {
    if (!r.used || &r == to || !r.in_race || r.state_tick < 0) continue;
    // A slot's state is sent to this rider only once per state tick; relayed is reset to -1 when a
    // race opens.
    if (r.state_tick <= to->relayed[r.slot]) continue;
    // A record that would not fit sends the current datagram and starts another.
    if (w.length + NET_STATE_RECORD > (size_t)NET_MAX_DATAGRAM) {
      flush();
      begin();
    }
    net_put_u16(&w, (uint16_t)r.slot);
    net_put_u16(&w, (uint16_t)r.ping);
    net_put_u32(&w, (uint32_t)r.state_tick);
    net_put_bytes(&w, r.state.bytes, COMPACT_STATE_BYTES);
    to->relayed[r.slot] = r.state_tick;
    count++;
  }
  // An empty datagram is sent only when the tick is a multiple of 32, so that racing riders still
  // get the clock with nothing new.
  if (count > 0 || sv.tick % 32 == 0) flush();
}

void flush_crossings(Rider *r) {
  while (!r->crossings.empty()) {
    // Each crossing is three u32 values, 12 bytes, after an 8-byte header of race id and count;
    // one message holds as many as fit in NET_RELIABLE_BODY.
    size_t take = r->crossings.size() / 3;
    size_t most = (NET_RELIABLE_BODY - 8) / 12;
    if (take > most) take = most;
    std::vector<uint8_t> body(8 + take * 12);
    NetWriter w;
    // The writer is started by hand, without a type byte, because it builds only the body handed
    // to queue_reliable.
    w.length = 0;
    w.overflow = 0;
    net_put_u32(&w, sv.race_id);
    net_put_u32(&w, (uint32_t)take);
    for (size_t i = 0; i < take * 3; i++) net_put_u32(&w, r->crossings[i]);
    queue_reliable(r, NET_KIND_CROSSING, w.data, w.length);
    r->crossings.erase(r->crossings.begin(), r->crossings.begin() + (long)(take * 3));
  }
}

void rider_step(Rider *r, double seconds, int relay) {
  // A rider not heard from for longer than silence_limit seconds is told to leave and dropped.
  if (seconds - r->last_heard > sv.config.silence_limit) {
    send_type_only(r->address, NET_LEAVE);
    drop_rider(r, "silent");
    return;
  }
  // Resends of the step the rider is on, twice a second.
  if (seconds - r->last_sent >= 0.5) {
    switch (r->phase) {
      case TRACK: send_track(r); break;
      case RACERS: {
        int next = next_racer(r, r->highest_acked);
        // The racer resent is the next one after the highest acknowledged.
        if (next >= 0) send_racer(r, next);
        break;
      }
      case ENTRY: send_entry(r); break;
      case RESTART: send_restart(r); break;
      case WAITING: {
        // Nothing else reaches a rider waiting for the race to open: this keeps its
        // client from taking the server for gone (a value message, which changes nothing).
        NetWriter w;
        net_writer_start(&w, NET_VALUE);
        net_put_u32(&w, 0);
        send_rider(r, &w);
        break;
      }
      default: break;
    }
    // The timer is reset here even for phases that sent nothing.
    r->last_sent = seconds;
  }
  if (r->phase == RACING && relay) relay_states(r);
  flush_crossings(r);
  // Only the first 32 queued messages are sent; each goes out at once when new and again every
  // half second until acknowledged.
  int window = 0;
  for (Outgoing &m : r->out) {
    if (++window > 32) break;
    if (m.resend <= seconds) {
      send_to(r->address, &m.datagram);
      m.resend = seconds + 0.5;
    }
  }
}

}  // namespace

// Returns 0 when the socket is closed or when the configured number of races has been run,
// otherwise 1.
int server_poll(double seconds) {
  if (sv.link.socket < 0) return 0;
  if (sv.t0 < 0) sv.t0 = seconds;
  sv.now = seconds;
  uint8_t buf[NET_MAX_DATAGRAM + 1];
  // At most 4096 datagrams are handled per poll, so a flood cannot keep the clock and resends from
  // running.
  for (int i = 0; i < 4096; i++) {
    VelkAddress from;
    int n = net_endpoint_receive(&sv.link, buf, &from);
    if (n <= 0) break;
    server_receive(from, buf, (size_t)n, seconds);
  }
  int32_t before = sv.tick;
  sv.tick = (int32_t)((seconds - sv.t0) * 128);
  // States are relayed when the tick passes into a new group of 4.
  int relay = sv.tick / 4 != before / 4;
  if (sv.race_open) {
    clock_set_tick(sv.tick);
    const SessionClock *c = session_clock();
    // Results are refreshed when the tick passes into a new group of 512, every four seconds.
    if (!sv.results_done && sv.tick / 512 != before / 512) update_results();
    if (!sv.results_done && c->results_final) finish_race();
    // A race nobody rides any more ends at once.
    int riding = 0;
    for (const Rider &r : sv.riders) riding += r.used && r.in_race;
    if (!sv.results_done && riding == 0) {
      logf("race %u ends: every rider left", sv.race_id);
      sv.race_open = 0;
    }
  }
  // After the results pause the next race opens if anyone is connected; otherwise the server waits
  // until enough riders are waiting.
  if (sv.race_open && sv.results_done && seconds - sv.results_at >= sv.config.results_delay) {
    if (sv.config.races > 0 && sv.races_run >= sv.config.races) return 0;
    if (rider_count() > 0) open_race();
    else sv.race_open = 0;
  }
  if (!sv.race_open) {
    int ready = 0;
    for (const Rider &r : sv.riders) ready += r.used && r.phase == WAITING;
    // A race opens when at least wait_riders riders, and at least one, have sent their info and
    // are waiting.
    if (ready >= sv.config.wait_riders && ready > 0) open_race();
  }
  for (Rider &r : sv.riders)
    if (r.used) rider_step(&r, seconds, relay);
  return 1;
}

// The configuration is replaced as given, without the limits server_start applies.
void server_set_config(const ServerConfig *config) { sv.config = *config; }

int server_start(const ServerConfig *config) {
  // The reset closes any open socket and restores every default, including the random seed.
  server_reset();
  sv.config = *config;
  // The rider limit is kept between 1 and SERVER_MAX_RIDERS, and an empty rotation gets the track
  // "practice".
  if (sv.config.max_riders < 1) sv.config.max_riders = 1;
  if (sv.config.max_riders > SERVER_MAX_RIDERS) sv.config.max_riders = SERVER_MAX_RIDERS;
  if (sv.config.track_count == 0) {
    snprintf(sv.config.tracks[0], sizeof sv.config.tracks[0], "practice");
    sv.config.track_count = 1;
  }
  if (!net_endpoint_open(&sv.link, sv.config.port, sv.config.any_address)) {
    fprintf(stderr, "dvserver: cannot open UDP port %d (%s)\n", sv.config.port, velk_net_error());
    return 0;
  }
  sv.random ^= (uint32_t)(velk_clock_seconds() * 1000003);
  // A xorshift state of zero would give zero forever, so it is avoided.
  if (!sv.random) sv.random = 1;
  if (sv.config.folder[0]) mkdir(sv.config.folder, 0755);
  logf("dvserver listening on UDP port %d, up to %d riders", velk_udp_port(sv.link.socket),
       sv.config.max_riders);
  return 1;
}

void server_wait(double seconds) {
  if (sv.link.socket >= 0) velk_udp_wait(sv.link.socket, seconds);
}

void server_stop() {
  // Each connected rider is sent a refusal and a leave before the socket closes; nothing waits for
  // their answers.
  if (sv.link.socket < 0) return;
  for (Rider &r : sv.riders)
    if (r.used) {
      send_refusal(r.address, "Server shutting down\n");
      send_type_only(r.address, NET_LEAVE);
    }
  net_endpoint_close(&sv.link);
  logf("dvserver stopped");
}

int server_port() { return sv.link.socket >= 0 ? velk_udp_port(sv.link.socket) : 0; }
int server_rider_count() { return rider_count(); }
int server_race_id() { return (int)sv.race_id; }
long server_dropped_bad() { return sv.dropped_bad; }
long server_bytes_sent() { return sv.link.bytes_sent; }
uint32_t server_rider_nonce(int slot) {
  // Gives 0 for a slot out of range or not in use.
  return slot >= 0 && slot < SERVER_MAX_RIDERS && sv.riders[slot].used ? sv.riders[slot].nonce : 0;
}

void server_reset() {
  net_endpoint_close(&sv.link);
  // The global is destroyed and rebuilt, so its member initializers set t0 and the random seed
  // again and every rider becomes free.
  sv.~Server();
  new (&sv) Server();
}

// ---------------------------------------------------------------------------------------
// The configuration file: "key = value" lines, '#' comments.
// ---------------------------------------------------------------------------------------
int server_config_set(ServerConfig *c, const char *p, const char *v) {
  char *tail;
  // A value is an integer when strtol consumes all of it and numeric when strtod does: "12" is
  // both, "1.5" only numeric.
  long n = strtol(v, &tail, 10);
  bool integer = *v && !*tail;
  double d = strtod(v, &tail);
  bool numeric = *v && !*tail;
  if (!strcmp(p, "port")) {
    if (!integer || n <= 0 || n >= 65536) return 0;
    c->port = (int)n;
  } else if (!strcmp(p, "riders")) {
    if (!integer || n < 1 || n > SERVER_MAX_RIDERS) return 0;
    c->max_riders = (int)n;
  } else if (!strcmp(p, "password")) {
    snprintf(c->password, sizeof c->password, "%s", v);
  } else if (!strcmp(p, "track")) {
    // A track name must be non-empty, without '/', under 64 characters, and the rotation must have
    // room.
    if (c->track_count >= SERVER_MAX_TRACKS || !*v || strchr(v, '/') || strlen(v) >= 64) return 0;
    snprintf(c->tracks[c->track_count++], sizeof c->tracks[0], "%s", v);
  } else if (!strcmp(p, "laps")) {
    if (!integer || n < 0 || n > 1000) return 0;
    c->laps = (int)n;
  } else if (!strcmp(p, "minutes")) {
    if (!integer || n < 0 || n > 600) return 0;
    c->minutes = (int)n;
  } else if (!strcmp(p, "wait_riders")) {
    if (!integer || n < 1 || n > SERVER_MAX_RIDERS) return 0;
    c->wait_riders = (int)n;
  } else if (!strcmp(p, "gate_delay")) {
    if (!numeric || !(d >= 1 && d <= 600)) return 0;
    c->gate_delay = d;
  } else if (!strcmp(p, "results_delay")) {
    if (!numeric || !(d >= 0 && d <= 600)) return 0;
    c->results_delay = d;
  } else if (!strcmp(p, "silence_limit")) {
    if (!numeric || !(d >= 1 && d <= 600)) return 0;
    c->silence_limit = d;
  } else if (!strcmp(p, "upload_limit")) {
    if (!integer || n < 0 || n > (64L << 20)) return 0;
    c->upload_limit = n;
  } else if (!strcmp(p, "folder")) {
    if (strlen(v) >= sizeof c->folder) return 0;
    snprintf(c->folder, sizeof c->folder, "%s", v);
  } else if (!strcmp(p, "races")) {
    if (!integer || n < 0) return 0;
    c->races = (int)n;
  } else {
    return 0;
  }
  return 1;
}

// Returns 0 only when the file cannot be opened; lines without '=' or with a bad key or value are
// reported on stderr and skipped.
int server_read_config(const char *file, ServerConfig *c) {
  FILE *f = fopen(file, "rb");
  if (!f) return 0;
  char line[1024];
  int number = 0;
  while (fgets(line, sizeof line, f)) {
    number++;
    char *p = line;
    while (isspace((unsigned char)*p)) p++;
    if (!*p || *p == '#') continue;
    char *eq = strchr(p, '=');
    if (!eq) {
      fprintf(stderr, "dvserver: %s:%d: no '='\n", file, number);
      continue;
    }
    // The key is cut at the '=' with the spaces before it removed, and the value loses its spaces
    // at both ends.
    char *end = eq;
    while (end > p && isspace((unsigned char)end[-1])) end--;
    *end = 0;
    char *v = eq + 1;
    while (isspace((unsigned char)*v)) v++;
    char *ve = v + strlen(v);
    while (ve > v && isspace((unsigned char)ve[-1])) *--ve = 0;
    if (!server_config_set(c, p, v)) fprintf(stderr, "dvserver: %s:%d: bad line '%s'\n", file, number, p);
  }
  fclose(f);
  return 1;
}
