// Multiplayer: the UDP protocol to a race server, the client that races on one, and the
// server side of the same protocol (tools/dvserver). Everything runs on the main thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/velk_net.h"

// ---------------------------------------------------------------------------------------
// The protocol
// ---------------------------------------------------------------------------------------
constexpr int NET_PROTOCOL_VERSION = 6;   // the welcome's version this client speaks
constexpr int NET_CLIENT_BUILD = 20;      // the hello's build number
constexpr int NET_DEFAULT_PORT = 19800;
constexpr int NET_MAX_DATAGRAM = 1023;    // longer datagrams are dropped
constexpr int NET_NO_SLOT = 160;
constexpr int NET_RELIABLE_HEADER = 14;
constexpr int NET_RELIABLE_BODY = 466;    // chat and texts are cut to this
constexpr int NET_STATE_RECORD = 47;      // slot, ping, tick, 39-byte state
constexpr int NET_STATE_MESSAGE = 60;
constexpr int NET_STATE_HEADER = 17;      // type 11 from the server: up to the records
constexpr int NET_MAX_HELD = 256;         // out-of-order reliable messages kept
constexpr int NET_MAX_QUEUED = 4096;      // reliable messages waiting to go out
constexpr int NET_MAX_CROSSING = 65536;   // highest crossing index taken from a report
constexpr double NET_SILENCE_LIMIT = 15;  // s without a datagram before giving up

enum NetType : uint8_t {
  NET_HELLO = 0,
  NET_FULL = 1,
  NET_WELCOME = 2,
  NET_CLIENT_INFO = 3,
  NET_TRACK = 4,
  NET_TRACK_ACK = 5,
  NET_RACER = 6,
  NET_RACER_ACK = 7,
  NET_ENTRY = 8,
  NET_READY = 9,
  NET_CLOCK = 10,
  NET_STATES = 11,   // client -> server: its state; server -> client: the others' states
  NET_VALUE = 13,    // server -> client; client -> server: restart request
  NET_RESTART = 14,  // server -> client: new race id; client -> server: acknowledgment
  NET_LEAVE = 15,    // client -> server: leave; server -> client: disconnect
  NET_REFUSE = 16,
  NET_RELIABLE = 17,
  NET_ACK = 18,
};
enum NetKind : uint8_t {
  NET_KIND_INFO = 3,
  NET_KIND_CHAT = 19,
  NET_KIND_CROSSING = 21,
  NET_KIND_COMMAND = 24,
};

// Little-endian field access with bounds: a read past the end sets `bad` and gives 0.
struct NetReader {
  const uint8_t *data;
  size_t length, pos;
  int bad;
};
NetReader net_reader(const void *data, size_t length, size_t start = 0);
uint32_t net_get_u32(NetReader *r);
uint16_t net_get_u16(NetReader *r);
uint8_t net_get_u8(NetReader *r);
// Copies n bytes (all or none).
int net_get_bytes(NetReader *r, void *out, size_t n);
inline size_t net_left(const NetReader *r) { return r->pos < r->length ? r->length - r->pos : 0; }

// A datagram being written; writes past `size` set `overflow` and are dropped.
struct NetWriter {
  uint8_t data[NET_MAX_DATAGRAM + 1];
  size_t length;
  int overflow;
};
void net_writer_start(NetWriter *w, uint8_t type);
void net_put_u32(NetWriter *w, uint32_t v);
void net_put_u16(NetWriter *w, uint16_t v);
void net_put_u8(NetWriter *w, uint8_t v);
void net_put_bytes(NetWriter *w, const void *data, size_t n);
// Type byte, then the slot and nonce header of every client message after the welcome.
void net_writer_client(NetWriter *w, uint8_t type, uint32_t slot, uint32_t nonce);

// One end of the protocol: a non-blocking UDP socket and the bytes sent through it.
struct NetEndpoint {
  int socket = -1;
  long bytes_sent = 0;
};
// Opens the socket bound to `port` (any port when negative) on every address or on
// 127.0.0.1 only. 0 when it cannot (velk_net_error says why).
int net_endpoint_open(NetEndpoint *e, int port, int any_address);
void net_endpoint_close(NetEndpoint *e);
// Sends a finished datagram: 1 when sent, 0 when there is no socket or the datagram
// overflowed (nothing goes out), -1 on a send error (velk_net_error says which).
int net_endpoint_send(NetEndpoint *e, VelkAddress to, const NetWriter *w);
// The next waiting datagram into buf: its length (more than NET_MAX_DATAGRAM when it was
// too long), 0 when none waits or there is no socket, -1 on a receive error.
int net_endpoint_receive(NetEndpoint *e, uint8_t buf[NET_MAX_DATAGRAM + 1], VelkAddress *from);

// The password proof: the first four bytes of SHA-1(password, nonce's four bytes),
// reversed; 0 without a password.
uint32_t net_password_proof(const char *password, uint32_t server_nonce);
// The build proof: SHA-1 of the server nonce, the client nonce and the fingerprint text.
void net_build_proof(uint32_t server_nonce, uint32_t client_nonce, uint8_t out[20]);

// A racer's identity as the info text carries it:
// "model|rider gear|bike graphics|wheel graphics|helmet\nnumber\nname", or the short form
// "model\nnumber\nname".
struct NetRacerInfo {
  char model[128], rider[128], bike[128], wheel[128], head[128];
  char number[8], name[64];
};
// Parses an info text (not terminated; `length` bytes). 0 when it has no model line.
int net_parse_info(const char *text, size_t length, NetRacerInfo *out);
// Writes the info text (the short form when the long one would not fit in `size`).
// Returns its length.
size_t net_format_info(const NetRacerInfo *info, char *out, size_t size);
// Between the info text's fields and the race's identity of a racer.
struct RacerIdentity;  // race/race.h
void identity_from_info(const NetRacerInfo *info, RacerIdentity *id);
void info_from_identity(const RacerIdentity *id, NetRacerInfo *info);

// ---------------------------------------------------------------------------------------
// The client
// ---------------------------------------------------------------------------------------
enum NetState {
  NET_CONTACTING = 0,
  NET_SENDING_INFO = 3,
  NET_TRACK_KNOWN = 5,
  NET_RACERS = 7,
  NET_ENTERED = 9,
  NET_RACING = 11,
  NET_RESTARTING = 14,
  NET_LEAVING = 15,
};

// What the client needs from above (core/ or a tool fills it; null members are skipped).
struct NetHooks {
  int (*fixed_files_ok)();  // the fixed shape files passed their check (1 when null)
  int (*info_blocked)();    // a menu is editing the rider's choices: hold the info
  int (*track_known)(const char *dir);  // a known track (else: "terrain.hf" exists)
  int record_demo;          // online races are recorded
};
void net_set_hooks(const NetHooks *hooks);

// Sets the address (and the password, null for none); the next net_tick connects.
void net_connect(const char *address, const char *password);
// Once per simulated tick (the frame loop's tick loop; before run_tick).
void net_tick();
// Sends the leave message, shows "Disconnecting\n", closes and resets to offline.
void net_leave();
// Sends a chat line (kind 19). 1 when queued.
int net_send_chat(const char *text);
// Starts an upload of "@outgoing/" + name. 1 when queued.
int net_send_file(const char *name);
// "Request Restart": only while racing. 1 when sent.
int net_request_restart();
// The rider's setup or identity changed: the info is sent again while racing.
void net_info_changed();
// The testing aids: delivered datagrams are held `lag_ms` and dropped at `loss_percent`.
void net_set_fake(int lag_ms, int loss_percent);
// Pushes a server address to the front of the configuration's history (when it differs
// from entry 0 and is not empty).
void net_push_server_history(const char *address);

int net_active();      // a socket is open or a connect is pending
int net_state();       // NetState
int net_slot();        // this client's slot (160 = none)
int net_racing_slot(); // 160 while the server is in warm-up
int32_t net_newest_server_tick();
int32_t net_server_tick_estimate();
int net_ping_ticks(int slot);
const int *net_knockout();     // the 16 knockout values the server set
float net_off_course_scale();  // the slot's ping as the server reports it (own: measured)
// The connection as a short text for the menu ("Racing", "Contacting server", ...).
const char *net_status_text();
// The last message shown by the client (for tools): "" when none.
const char *net_last_message();
// Counters: datagrams dropped as short, long or garbled; reliable messages delivered.
struct NetCounters {
  long received, dropped_bad, dropped_fake, sent, delivered, resent;
};
const NetCounters *net_counters();

// Tests and the fuzz target: handle one datagram as if it came from the server.
void net_client_receive(const uint8_t *data, size_t length);
// Tests: closes the socket and forgets everything (hooks included).
void net_reset();
// Tests: the version this client expects in the welcome (default 6).
void net_set_protocol_version(int version);
// Tests: pins the clock the client reads (seconds); a negative value restores the real one.
void net_set_clock(double seconds);

// ---------------------------------------------------------------------------------------
// The server (tools/dvserver)
// ---------------------------------------------------------------------------------------
constexpr int SERVER_MAX_RIDERS = 40;
constexpr int SERVER_MAX_TRACKS = 32;

struct ServerConfig {
  int port = NET_DEFAULT_PORT;
  int any_address = 1;         // 0: bind 127.0.0.1 only
  int max_riders = 8;          // 1 .. 40
  char password[64] = "";
  char tracks[SERVER_MAX_TRACKS][64] = {};  // rotation
  int track_count = 0;
  int laps = 3;
  int minutes = 0;
  int wait_riders = 1;         // riders needed before the first race opens
  double gate_delay = 20;      // s from a race's opening to the gate drop
  double results_delay = 10;   // s after the results before the next race
  double silence_limit = 10;   // s without a datagram before a rider is dropped
  int races = 0;               // stop after this many races (0: run until a signal)
  long upload_limit = 1 << 20; // bytes per uploaded file; 0 refuses uploads
  char folder[512] = "";       // uploads, results and standings ("" = the home directory)
};
// Reads "key = value" lines into the config (unknown keys and bad values are reported on
// stderr and skipped). 0 when the file cannot be read.
int server_read_config(const char *file, ServerConfig *config);
// One setting by its key ("riders", "track", ...). 0 for an unknown key or a bad value.
int server_config_set(ServerConfig *config, const char *key, const char *value);
// Takes a configuration without opening a socket (tests, the fuzz target).
void server_set_config(const ServerConfig *config);
// Opens the socket. 0 with a message on stderr when it cannot.
int server_start(const ServerConfig *config);
// Receives, answers and runs the clock; `seconds` the time now. Returns 0 once the
// configured number of races has run.
int server_poll(double seconds);
// Waits up to `seconds` for a datagram.
void server_wait(double seconds);
// Tells every rider the server goes and closes the socket.
void server_stop();
// The fuzz target and tests: one datagram from `from`.
void server_receive(VelkAddress from, const uint8_t *data, size_t length, double seconds);
int server_port();
int server_rider_count();
int server_race_id();
long server_dropped_bad();
long server_bytes_sent();             // every datagram the server sent, in bytes
uint32_t server_rider_nonce(int slot);  // tests and benchmarks: the nonce a rider was given
// Tests: forget everything.
void server_reset();
