// The multiplayer client against a scripted server on 127.0.0.1: the handshake to racing,
// versions, the reliable channel's order, states, commands, restarts, time-outs and
// hostile datagrams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "common/common.h"
#include "files/config.h"
#include "files/files.h"
#include "net/net.h"
#include "platform/velk.h"
#include "race/demo.h"
#include "race/race.h"
#include "track/track.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes *b, uint32_t v) {
  for (int i = 0; i < 4; i++) b->push_back((uint8_t)(v >> (8 * i)));
}
void put16(Bytes *b, uint16_t v) {
  b->push_back((uint8_t)v);
  b->push_back((uint8_t)(v >> 8));
}
void put_text(Bytes *b, const char *t) { b->insert(b->end(), t, t + strlen(t)); }
uint32_t get32(const Bytes &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

Bytes message(uint8_t type, std::initializer_list<uint32_t> fields, const char *text = nullptr) {
  Bytes b{type};
  for (uint32_t f : fields) put32(&b, f);
  if (text) put_text(&b, text);
  return b;
}
Bytes reliable(uint32_t sequence, uint8_t kind, const Bytes &body) {
  Bytes b{NET_RELIABLE};
  put32(&b, sequence);
  b.push_back(kind);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
Bytes text_bytes(const char *t) { return Bytes(t, t + strlen(t)); }
std::string read_file_text(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return "";
  std::string out;
  char buf[512];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  fclose(f);
  return out;
}

constexpr uint32_t RACE = 5;
const char *kOther = "450sxf(2013)||||\n30\nOther";
const char *kOwn = "450sxf(2013)||||\n7\nMe";

// The lines shown since the message log was cleared, oldest first.
std::vector<std::string> shown() {
  std::vector<std::string> out;
  const MessageLog *log = message_log();
  for (int i = 0; i < log->write_index && i < MESSAGE_LOG_LINES; i++) out.push_back(log->lines[i]);
  return out;
}
int count_shown(const std::string &text) {
  int n = 0;
  for (const std::string &s : shown()) n += s.find(text) != std::string::npos;
  return n;
}

class NetClient : public ::testing::Test {
 protected:
  static std::string home;
  static uint8_t practice_digest[20];
  int server = -1;
  VelkAddress client_address = {};
  double clock = 100;

  static void SetUpTestSuite() {
    SessionHooks hooks = {};
    hooks.place_remote = place_remote_from_history;
    home = test_support::session_suite_begin("net", &hooks);
    // The digest of the practice track, as a server would send it.
    track_select("practice", nullptr);
    int lineup[MAX_RACERS] = {LINEUP_HUMAN};
    ASSERT_EQ(start_session(lineup, 0, 0, 0, 1, 1), 1);
    memcpy(practice_digest, track_digest(), 20);
  }
  static void TearDownTestSuite() {
    net_reset();
    test_support::session_suite_end(home);
  }
  void SetUp() override {
    net_reset();
    net_set_clock(clock);
    message_log_clear();
    server = velk_udp_open(0, 0);
    ASSERT_GE(server, 0);
    char address[64];
    snprintf(address, sizeof address, "127.0.0.1:%d", velk_udp_port(server));
    net_connect(address, nullptr);
  }
  void TearDown() override {
    net_reset();
    velk_udp_close(server);
    *session_options() = SessionOptions{};
  }

  // Runs one client tick after `seconds` more on its clock.
  void tick(double seconds = 0) {
    clock += seconds;
    net_set_clock(clock);
    net_tick();
  }
  // What the client sent since the last call.
  std::vector<Bytes> sent() {
    std::vector<Bytes> out;
    uint8_t buf[2048];
    VelkAddress from;
    for (int n; velk_udp_wait(server, 0.05) && (n = velk_udp_receive(server, buf, sizeof buf, &from)) > 0;) {
      client_address = from;
      out.push_back(Bytes(buf, buf + n));
    }
    return out;
  }
  static int count_type(const std::vector<Bytes> &all, uint8_t type) {
    int n = 0;
    for (const Bytes &b : all) n += !b.empty() && b[0] == type;
    return n;
  }
  // Sends a datagram to the client and lets it take it.
  void reply(const Bytes &b) {
    ASSERT_TRUE(velk_udp_send(server, client_address, b.data(), b.size()));
    usleep(2000);
    tick();
  }
  Bytes track(uint32_t race, const uint8_t *digest, const char *name = "practice",
              uint32_t start_tick = 4000) {
    Bytes b = message(NET_TRACK, {race, 0, 2, start_tick});
    b.insert(b.end(), digest, digest + 20);
    put_text(&b, name);
    return b;
  }
  // From contact to the given state: welcome, track, one other racer (slot 0), entry.
  void join(int until = NET_RACING, uint32_t racing_slot = 1, uint32_t start_tick = 4000) {
    tick();
    std::vector<Bytes> hello = sent();
    ASSERT_EQ(count_type(hello, NET_HELLO), 1);
    reply(message(NET_WELCOME, {2, 77, NET_PROTOCOL_VERSION}));
    ASSERT_EQ(net_state(), NET_SENDING_INFO);
    if (until == NET_SENDING_INFO) return;
    reply(track(RACE, practice_digest, "practice", start_tick));
    ASSERT_EQ(net_state(), NET_TRACK_KNOWN);
    if (until == NET_TRACK_KNOWN) return;
    reply(message(NET_RACER, {RACE, 0}, kOther));
    ASSERT_EQ(net_state(), NET_RACERS);
    if (until == NET_RACERS) return;
    reply(message(NET_ENTRY, {RACE, racing_slot}, kOwn));
    ASSERT_EQ(net_state(), NET_ENTERED);
    if (until == NET_ENTERED) return;
    reply(message(NET_CLOCK, {RACE, 5000, 0}));
    ASSERT_EQ(net_state(), NET_RACING);
  }
};
std::string NetClient::home;
uint8_t NetClient::practice_digest[20];

TEST(NetAddress, PortAfterTheLastColonOnlyWhenItIsANumber) {
  struct Case {
    const char *text, *host;
    int port;
  } cases[] = {
      {"localhost:2000", "localhost", 2000},
      {"server.example:abc", "server.example:abc", NET_DEFAULT_PORT},
      {"a:b:7", "a:b", 7},
      {"host", "host", NET_DEFAULT_PORT},
  };
  for (const Case &c : cases) {
    char host[64];
    EXPECT_EQ(velk_split_address(c.text, host, sizeof host, NET_DEFAULT_PORT), c.port) << c.text;
    EXPECT_STREQ(host, c.host) << c.text;
  }
  VelkAddress a;
  ASSERT_TRUE(velk_resolve_address("127.0.0.1:2000", NET_DEFAULT_PORT, &a));
  EXPECT_EQ(a.ip, 0x7f000001u);
  EXPECT_EQ(a.port, 2000);
}

TEST(NetProtocol, InfoTextBothFormsAndProofs) {
  NetRacerInfo info;
  const char *full = "kx250f|@rider_body-alt1.png||@wheels-alt1.png|@rider_head-alt1.png\n42\nAnna";
  ASSERT_TRUE(net_parse_info(full, strlen(full), &info));
  EXPECT_STREQ(info.model, "kx250f");
  EXPECT_STREQ(info.rider, "@rider_body-alt1.png");
  EXPECT_STREQ(info.bike, "");
  EXPECT_STREQ(info.head, "@rider_head-alt1.png");
  EXPECT_STREQ(info.number, "42");
  EXPECT_STREQ(info.name, "Anna");
  char out[64];
  // Too long for the room: the short form.
  size_t n = net_format_info(&info, out, 20);
  EXPECT_EQ(std::string(out, n), "kx250f\n42\nAnna");
  EXPECT_FALSE(net_parse_info("no newlines", 11, &info));
  // The password proof is the first four digest bytes, reversed; none without a password.
  EXPECT_EQ(net_password_proof("", 5), 0u);
  EXPECT_NE(net_password_proof("secret", 5), net_password_proof("secret", 6));
}

TEST_F(NetClient, HandshakeToRacingSendsStatesEveryFourTicks) {
  join();
  EXPECT_EQ(net_slot(), 2);
  EXPECT_EQ(session_clock()->tick, 5000);  // the first clock sets the local tick
  EXPECT_EQ(count_shown("2 laps"), 1);
  Racer *other = racer_at(0);
  ASSERT_TRUE(other->bike);
  EXPECT_EQ(other->kind, RACER_REMOTE);
  EXPECT_STREQ(other->name, "Other");
  EXPECT_EQ(racer_at(2)->kind, RACER_HUMAN);
  EXPECT_STREQ(racer_at(2)->name, "Me");
  sent();
  for (int i = 0; i < 8; i++) {
    tick(TICK);
    run_tick();
  }
  std::vector<Bytes> out = sent();
  ASSERT_EQ(count_type(out, NET_STATES), 2);
  for (const Bytes &b : out)
    if (b[0] == NET_STATES) {
      EXPECT_EQ(b.size(), (size_t)NET_STATE_MESSAGE);
      EXPECT_EQ(get32(b, 1), 2u);
      EXPECT_EQ(get32(b, 9), RACE);
      EXPECT_EQ(get32(b, 13), 5000u);
    }
}

// Before the gate drops, a bike left standing where it was put on the grid is no false
// start; moved 3 ft or more, it is (once).
TEST_F(NetClient, FalseStartOnlyWhenTheBikeMovesOffItsPlace) {
  join(NET_RACING, 1, 5000 + 1024);
  Racer *me = racer_at(net_slot());
  ASSERT_TRUE(me && me->bike);
  for (int i = 0; i < 64; i++) {
    tick(TICK);
    run_tick();
  }
  EXPECT_EQ(count_shown("false start"), 0);
  translate_racer(me->bike, 3.5f, 0, 0);
  for (int i = 0; i < 4; i++) {
    tick(TICK);
    run_tick();
  }
  EXPECT_EQ(count_shown("15 second false start penalty"), 1);
}

TEST_F(NetClient, InWarmUpNoStatesOrCrossingsAreSent) {
  join(NET_RACING, NET_NO_SLOT);
  sent();
  for (int i = 0; i < 16; i++) {
    tick(TICK);
    run_tick();
  }
  std::vector<Bytes> out = sent();
  EXPECT_EQ(count_type(out, NET_STATES), 0);
  EXPECT_EQ(count_type(out, NET_RELIABLE), 0);
  EXPECT_STREQ(net_status_text(), "Warm-up");
}

TEST_F(NetClient, WelcomeOfAnotherVersionLeavesUntilDisconnected) {
  tick();
  sent();
  reply(message(NET_WELCOME, {0, 1, 7}));
  EXPECT_EQ(net_state(), NET_LEAVING);
  EXPECT_EQ(count_shown("Server version does not match client version"), 1);
  tick(1.1);
  tick(1.1);
  EXPECT_EQ(count_type(sent(), NET_LEAVE), 2);  // a leave every second
  reply(message(NET_LEAVE, {}));
  EXPECT_FALSE(net_active());
  EXPECT_EQ(count_shown("Disconnected"), 1);
}

TEST_F(NetClient, ReliableMessagesAreDeliveredOnceInOrder) {
  join(NET_SENDING_INFO);
  sent();
  message_log_clear();
  reply(reliable(3, NET_KIND_CHAT, text_bytes("d")));
  reply(reliable(0, NET_KIND_CHAT, text_bytes("a")));
  reply(reliable(2, NET_KIND_CHAT, text_bytes("c")));
  reply(reliable(2, NET_KIND_CHAT, text_bytes("c")));  // held twice: kept once
  reply(reliable(1, NET_KIND_CHAT, text_bytes("b")));
  reply(reliable(1, NET_KIND_CHAT, text_bytes("b")));  // delivered before: only acknowledged
  std::vector<std::string> lines = shown();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_EQ(lines[1], "b");
  EXPECT_EQ(lines[2], "c");
  EXPECT_EQ(lines[3], "d");
  EXPECT_EQ(count_type(sent(), NET_ACK), 6);
}

TEST_F(NetClient, ServerCommands) {
  join(NET_SENDING_INFO);
  reply(reliable(0, NET_KIND_COMMAND, text_bytes("knockout 5 7")));
  const int *k = net_knockout();
  EXPECT_EQ(k[0], 5);
  for (int i = 1; i < 16; i++) EXPECT_EQ(k[i], 7) << i;
  reply(reliable(1, NET_KIND_COMMAND, text_bytes("knockout")));
  for (int i = 0; i < 16; i++) EXPECT_EQ(net_knockout()[i], 0) << i;
  reply(reliable(2, NET_KIND_COMMAND, text_bytes("off_course_bias 4.5")));
  EXPECT_FLOAT_EQ(remote_view()->off_course_bias, 4.5f);
  reply(reliable(3, NET_KIND_COMMAND, text_bytes("off_course_scale 2")));
  EXPECT_FLOAT_EQ(net_off_course_scale(), 2.0f);
  reply(reliable(4, NET_KIND_COMMAND, text_bytes("senddenied")));
  EXPECT_EQ(count_shown("Send file denied"), 1);
}

TEST_F(NetClient, StatePacketShorterThanItsCountKeepsWhatItHolds) {
  join();
  Bytes b = message(NET_STATES, {RACE, 5010, 0, 3});
  for (int r = 0; r < 2; r++) {
    put16(&b, 0);
    put16(&b, 9);
    put32(&b, 5004 + 4 * r);
    for (int i = 0; i < COMPACT_STATE_BYTES; i++) b.push_back((uint8_t)(i + r));
  }
  reply(b);
  EXPECT_EQ(count_shown("State packet too small"), 1);
  EXPECT_EQ(remote_view()->newest_tick[0], 5008);
  EXPECT_EQ(net_ping_ticks(0), 9);
  EXPECT_EQ(net_newest_server_tick(), 5010);
  int older, newer;
  ASSERT_TRUE(history_bracket(state_history(0), 5008, &older, &newer));
}

TEST_F(NetClient, SilentServerIsGivenUpInEveryState) {
  for (int until : {NET_CONTACTING, NET_SENDING_INFO, NET_RACING}) {
    if (until != NET_CONTACTING) {
      TearDown();
      SetUp();
      join(until);
    } else {
      tick();
    }
    ASSERT_TRUE(net_active());
    for (int i = 0; i < 20 && net_active(); i++) tick(1);
    EXPECT_FALSE(net_active()) << "state " << until;
    EXPECT_STREQ(net_last_message(), "No answer from server - giving up\n");
  }
}

// A restart: the new race's track takes the server's clock afresh and the lineup starts
// over, so a lower slot than before is taken.
TEST_F(NetClient, RestartTakesTheNewClockAndLineup) {
  join();
  reply(message(NET_STATES, {RACE, 9000, 0, 0}));
  EXPECT_EQ(net_newest_server_tick(), 9000);
  reply(message(NET_RESTART, {RACE + 1}));
  EXPECT_EQ(net_state(), NET_RESTARTING);
  reply(track(RACE + 1, practice_digest));
  EXPECT_EQ(net_state(), NET_TRACK_KNOWN);
  reply(message(NET_RACER, {RACE + 1, 0}, kOther));
  EXPECT_EQ(net_state(), NET_RACERS);
  reply(message(NET_ENTRY, {RACE + 1, 0}, kOwn));
  reply(message(NET_CLOCK, {RACE + 1, 400000, 0}));
  EXPECT_EQ(net_state(), NET_RACING);
  EXPECT_EQ(session_clock()->tick, 400000);  // jumped to the server's tick again
}

TEST_F(NetClient, RestartWhileStillJoiningIsNotLost) {
  join(NET_RACERS);
  reply(message(NET_RESTART, {RACE + 1}));
  EXPECT_EQ(net_state(), NET_RESTARTING);
  tick(1.1);
  std::vector<Bytes> out = sent();
  ASSERT_GE(count_type(out, NET_RESTART), 1);
  for (const Bytes &b : out)
    if (b[0] == NET_RESTART) {
      EXPECT_EQ(get32(b, 9), RACE + 1);
    }
}

TEST_F(NetClient, HostileDatagramsChangeNothing) {
  join();
  long bad = net_counters()->dropped_bad;
  struct Case {
    const char *what;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"unknown type", {99, 1, 2}},
      {"short welcome", {NET_WELCOME, 1}},
      {"short clock", {NET_CLOCK, 5, 0, 0, 0}},
      {"short reliable", {NET_RELIABLE, 0, 0}},
      {"short ack", {NET_ACK, 1}},
  };
  for (const Case &c : cases) net_client_receive(c.bytes.data(), c.bytes.size());
  EXPECT_EQ(net_counters()->dropped_bad - bad, 6);
  EXPECT_EQ(net_state(), NET_RACING);
  // A crossing list claiming a billion records holds one; an index far out is skipped.
  Bytes body;
  put32(&body, RACE);
  put32(&body, 1000000000u);
  put32(&body, 0);
  put32(&body, 3);
  put32(&body, 6000);
  reply(reliable(0, NET_KIND_CROSSING, body));
  EXPECT_EQ(crossing_count(racer_at(0)->bike->timing), 4);
  EXPECT_EQ(crossing_tick(racer_at(0)->bike->timing, 3), 6000);
  Bytes far;
  put32(&far, RACE);
  put32(&far, 1);
  put32(&far, 0);
  put32(&far, 2000000000u);
  put32(&far, 7000);
  reply(reliable(1, NET_KIND_CROSSING, far));
  EXPECT_EQ(crossing_count(racer_at(0)->bike->timing), 4);
  // Messages far ahead fill the hold list up to its limit and are not acknowledged beyond.
  sent();
  for (int i = 0; i < NET_MAX_HELD + 20; i++) {
    Bytes m = reliable(100 + i, NET_KIND_CHAT, text_bytes("x"));
    net_client_receive(m.data(), m.size());
  }
  EXPECT_EQ(count_type(sent(), NET_ACK), NET_MAX_HELD);
}

TEST_F(NetClient, ServerHistoryPushesNewAddressesInFront) {
  const Config *cfg = config();
  for (int i = 0; i < SERVER_HISTORY; i++) {
    char key[32], value[8];
    snprintf(key, sizeof key, "server_name_hist%02d", i);
    snprintf(value, sizeof value, "h%d", i);
    config_apply(key, value);
  }
  net_push_server_history("h0");  // the same as entry 0: unchanged
  EXPECT_STREQ(cfg->server_name_hist[1], "h1");
  net_push_server_history("");
  EXPECT_STREQ(cfg->server_name_hist[0], "h0");
  net_push_server_history("new:2000");
  EXPECT_STREQ(cfg->server_name_hist[0], "new:2000");
  EXPECT_STREQ(cfg->server_name_hist[1], "h0");
  EXPECT_STREQ(cfg->server_name_hist[SERVER_HISTORY - 1], "h14");  // h15 is gone
  config_reset_defaults();
}

TEST_F(NetClient, ChatNeedsAConnectionAndPatience) {
  net_reset();
  net_set_clock(clock);
  EXPECT_FALSE(net_send_chat("hello"));
  EXPECT_STREQ(net_last_message(), "Not connected to server");
  TearDown();
  SetUp();
  join(NET_SENDING_INFO);
  EXPECT_TRUE(net_send_chat("hello"));
  EXPECT_FALSE(net_send_chat("again"));
  EXPECT_STREQ(net_last_message(), "No one likes a spammer");
  tick(2.1);
  EXPECT_TRUE(net_send_chat("again"));
  EXPECT_FALSE(net_send_file("../etc"));
  EXPECT_STREQ(net_last_message(), "Filename may only contain alphanumeric characters, '_' or '.'");
}

}  // namespace

namespace {

// The server's reader with a rider socket of the test's own on 127.0.0.1.
class NetServer : public ::testing::Test {
 protected:
  std::string folder = "/tmp/dv_test_net_server_" + std::to_string(getpid());
  int rider = -1;
  VelkAddress server_address = {};
  void SetUp() override {
    (void)system(("rm -rf " + folder).c_str());
    ServerConfig config;
    config.port = 0;
    config.any_address = 0;
    config.max_riders = 1;
    config.wait_riders = 2;  // no race opens: the reader alone
    config.upload_limit = 300;
    snprintf(config.password, sizeof config.password, "pw");
    snprintf(config.folder, sizeof config.folder, "%s", folder.c_str());
    ASSERT_TRUE(server_start(&config));
    server_address = {0x7f000001u, (uint16_t)server_port()};
    rider = velk_udp_open(0, 0);
    ASSERT_GE(rider, 0);
  }
  void TearDown() override {
    server_reset();
    velk_udp_close(rider);
    (void)system(("rm -rf " + folder).c_str());
  }
  // Sends from the rider socket and lets the server answer; returns its answers.
  std::vector<Bytes> exchange(const Bytes &b, int from = -1) {
    velk_udp_send(from >= 0 ? from : rider, server_address, b.data(), b.size());
    usleep(2000);
    server_poll(10);
    std::vector<Bytes> out;
    uint8_t buf[2048];
    VelkAddress who;
    for (int n; velk_udp_wait(from >= 0 ? from : rider, 0.05) &&
                (n = velk_udp_receive(from >= 0 ? from : rider, buf, sizeof buf, &who)) > 0;)
      out.push_back(Bytes(buf, buf + n));
    return out;
  }
  // The build proof made here: SHA-1 of both nonces and this build's fingerprint in hex.
  static Bytes build_proof(uint32_t server_nonce, uint32_t client_nonce) {
    uint8_t print[FINGERPRINT_SIZE], digest[20];
    build_fingerprint(print);
    Bytes in;
    put32(&in, server_nonce);
    put32(&in, client_nonce);
    for (uint8_t v : print) {
      char hex[3];
      snprintf(hex, sizeof hex, "%02x", v);
      put_text(&in, hex);
    }
    Sha1 s;
    sha1_init(&s);
    sha1_update(&s, in.data(), in.size());
    sha1_final(&s, digest);
    return Bytes(digest, digest + 20);
  }
  // A client info with client nonce 77 and the given build proof (the right one by default).
  Bytes info(uint32_t nonce, const char *password, Bytes proof = {}) {
    if (proof.empty()) proof = build_proof(nonce, 77);
    Bytes b = message(NET_CLIENT_INFO, {0, nonce, net_password_proof(password, nonce), 0, 77});
    b.insert(b.end(), proof.begin(), proof.end());
    put_text(&b, kOwn);
    return b;
  }
  uint32_t welcome() {
    std::vector<Bytes> got = exchange(message(NET_HELLO, {1, 0, NET_CLIENT_BUILD}));
    return got.size() == 1 && got[0][0] == NET_WELCOME ? get32(got[0], 5) : 0;
  }
};

// Another build's proof, one replayed from another client nonce, and a zero proof are
// refused with the version message and the rider is let go; the right proof is taken.
TEST_F(NetServer, OnlyTheSameBuildIsTaken) {
  const std::string refusal = "Server version does not match client version\n";
  for (int k = 0; k < 4; k++) {
    SCOPED_TRACE(k);
    uint32_t nonce = welcome();
    ASSERT_NE(nonce, 0u);
    Bytes proof = build_proof(nonce, 77);
    if (k == 0) proof[7] ^= 1;                  // another fingerprint's hash, near enough
    if (k == 1) proof = build_proof(nonce, 78);  // made for another connection
    if (k == 2) proof.assign(20, 0);
    std::vector<Bytes> got = exchange(info(nonce, "pw", proof));
    if (k == 3) {
      EXPECT_TRUE(got.empty());
      EXPECT_EQ(server_rider_count(), 1);
      // Waiting for a second rider, it is sent something twice a second all the same, or
      // its client would give the server up.
      for (double t = 10.5; t < 20; t += 0.5) {
        server_poll(t);
        uint8_t buf[64];
        VelkAddress who;
        int n = velk_udp_wait(rider, 0.05) ? velk_udp_receive(rider, buf, sizeof buf, &who) : 0;
        EXPECT_GT(n, 0) << t;
      }
      EXPECT_EQ(server_rider_count(), 1);
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][0], NET_REFUSE);
    EXPECT_EQ(std::string(got[0].begin() + 1, got[0].end()), refusal);
    EXPECT_EQ(server_rider_count(), 0);
  }
}

TEST_F(NetServer, WelcomePasswordFullAndUploads) {
  std::vector<Bytes> got = exchange(message(NET_HELLO, {1, 0, NET_CLIENT_BUILD}));
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0][0], NET_WELCOME);
  EXPECT_EQ(get32(got[0], 9), (uint32_t)NET_PROTOCOL_VERSION);
  uint32_t nonce = get32(got[0], 5);
  // A second rider on a one-rider server.
  int other = velk_udp_open(0, 0);
  got = exchange(message(NET_HELLO, {0, 0, NET_CLIENT_BUILD}), other);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][0], NET_FULL);
  velk_udp_close(other);
  // Nonsense from a known address is counted, nothing else.
  long bad = server_dropped_bad();
  exchange(Bytes{NET_TRACK_ACK, 0, 0});
  exchange(message(NET_READY, {0, nonce + 1, 0}));  // a wrong nonce
  EXPECT_EQ(server_dropped_bad() - bad, 2);
  // The right password is taken (the wrong one is refused in the loopback test).
  got = exchange(info(nonce, "pw"));
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(server_rider_count(), 1);
  // An upload: granted, parts, a file in the folder; then one over the limit is dropped.
  auto upload = [&](uint32_t seq, const char *text, size_t extra = 0) {
    Bytes body = text_bytes(text);
    body.resize(body.size() + extra, 'z');
    Bytes b = message(NET_RELIABLE, {0, nonce, seq});
    b.push_back(NET_KIND_COMMAND);
    b.insert(b.end(), body.begin(), body.end());
    return exchange(b);
  };
  upload(0, "sendfile");
  upload(1, "sendpart -hello ");
  upload(2, "sendpart -world");
  upload(3, "namefile notes.txt");
  EXPECT_EQ(read_file_text(folder + "/uploads/notes.txt"), "hello world");
  upload(4, "sendfile");
  upload(5, "sendpart -", 200);
  upload(6, "sendpart -", 200);
  upload(7, "namefile big.txt");
  EXPECT_EQ(access((folder + "/uploads/big.txt").c_str(), F_OK), -1);
  upload(8, "sendfile");
  upload(9, "namefile ../escape");
  EXPECT_EQ(access((folder + "/escape").c_str(), F_OK), -1);
}

TEST(NetServerConfig, KeysAndBadValues) {
  ServerConfig c;
  struct Case {
    const char *key, *value;
    int ok;
  } cases[] = {
      {"riders", "40", 1},   {"riders", "41", 0},      {"riders", "eight", 0},
      {"port", "0", 0},      {"port", "2000", 1},      {"track", "rabbithill", 1},
      {"track", "../x", 0},  {"gate_delay", "2.5", 1}, {"gate_delay", "nan", 0},
      {"upload_limit", "-1", 0}, {"bogus", "1", 0},
  };
  for (const Case &k : cases) EXPECT_EQ(server_config_set(&c, k.key, k.value), k.ok) << k.key << "=" << k.value;
  EXPECT_EQ(c.max_riders, 40);
  EXPECT_EQ(c.port, 2000);
  EXPECT_EQ(c.track_count, 1);
  EXPECT_DOUBLE_EQ(c.gate_delay, 2.5);
}

}  // namespace
