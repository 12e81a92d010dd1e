// The race server at work: one second of racing (128 polls, every rider's state every 4
// ticks, relayed to all the others) for 8 and 40 riders, against one second of the idle
// server's loop in the same iteration. Riders are fake addresses on 127.0.0.1 fed straight
// into the server's reader; its answers go out through its real socket.
// Counters: "cpu_per_rider_vs_idle" = thread CPU time per rider-second / idle CPU time per
// second; "wire_vs_states" = bytes per rider per second on the wire (both ways, headers
// included) / the bytes of the 39-byte compact states alone.
#include <benchmark/benchmark.h>
#include <ode/ode.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "files/config.h"
#include "files/files.h"
#include "net/net.h"
#include "race/race.h"

namespace {

double thread_cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

void world() {
  static bool done = [] {
    if (!getenv("DV_HOME")) setenv("DV_HOME", DV_BINARY_DIR, 1);
    std::string home = "/tmp/dv_bench_net_" + std::to_string(getpid());
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    datafile_reset_for_tests();
    config_reset_defaults();
    dInitODE2(0);
    physics_world_create();
    racer_table_reset();
    return true;
  }();
  (void)done;
}

std::vector<uint8_t> datagram(uint8_t type, std::initializer_list<uint32_t> fields) {
  std::vector<uint8_t> b{type};
  for (uint32_t f : fields)
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)(f >> (8 * i)));
  return b;
}

VelkAddress rider_address(int i) { return VelkAddress{0x7f000001u, (uint16_t)(31000 + i)}; }

// A server with `riders` riders racing on practice; returns the time reached.
double start_server(int riders) {
  ServerConfig config;
  config.port = 0;
  config.any_address = 0;
  config.max_riders = SERVER_MAX_RIDERS;
  config.wait_riders = riders > 0 ? riders : 1;
  snprintf(config.tracks[0], sizeof config.tracks[0], "practice");
  config.track_count = 1;
  config.laps = 100;
  config.gate_delay = 1;
  config.silence_limit = 600;
  snprintf(config.folder, sizeof config.folder, "/tmp");
  if (!server_start(&config)) abort();
  double t = 1000;
  server_poll(t);
  for (int i = 0; i < riders; i++) {
    std::vector<uint8_t> hello = datagram(NET_HELLO, {0, 0, NET_CLIENT_BUILD});
    server_receive(rider_address(i), hello.data(), hello.size(), t);
    uint32_t nonce = server_rider_nonce(i);
    std::vector<uint8_t> info = datagram(NET_CLIENT_INFO, {(uint32_t)i, nonce, 0, 0, 0});
    info.resize(info.size() + 20);
    char text[64];
    snprintf(text, sizeof text, "450sxf(2013)||||\n%d\nRider %d", 10 + i, i);
    info.insert(info.end(), text, text + strlen(text));
    server_receive(rider_address(i), info.data(), info.size(), t);
  }
  server_poll(t += 0.01);  // the race opens
  uint32_t race = (uint32_t)server_race_id();
  for (int i = 0; i < riders; i++) {
    uint32_t nonce = server_rider_nonce(i);
    for (auto b : {datagram(NET_TRACK_ACK, {(uint32_t)i, nonce, race}),
                   datagram(NET_RACER_ACK, {(uint32_t)i, nonce, race, SERVER_MAX_RIDERS - 1}),
                   datagram(NET_READY, {(uint32_t)i, nonce, race})})
      server_receive(rider_address(i), b.data(), b.size(), t);
  }
  return t;
}

// One second of racing: 128 polls; every 4th tick each rider's state comes in.
long race_second(int riders, double *t, int32_t *tick) {
  uint32_t race = (uint32_t)server_race_id();
  long client_bytes = 0;
  for (int k = 0; k < 128; k++) {
    *t += 1.0 / 128;
    ++*tick;
    if (*tick % 4 == 0)
      for (int i = 0; i < riders; i++) {
        std::vector<uint8_t> b =
            datagram(NET_STATES, {(uint32_t)i, server_rider_nonce(i), race, 0, (uint32_t)*tick});
        b.resize(NET_STATE_MESSAGE, (uint8_t)(i + *tick));
        server_receive(rider_address(i), b.data(), b.size(), *t);
        client_bytes += (long)b.size();
      }
    server_poll(*t);
  }
  return client_bytes;
}

void BM_ServerRidersVsIdle(benchmark::State &state) {
  world();
  int riders = (int)state.range(0);
  double race_cpu = 0, idle_cpu = 0;
  double wire = 0, floor = 0;
  for (auto _ : state) {
    double t = start_server(riders);
    int32_t tick = 0;
    race_second(riders, &t, &tick);  // warm up: the first relays carry everyone
    long sent0 = server_bytes_sent();
    double c0 = thread_cpu_seconds();
    long client_bytes = race_second(riders, &t, &tick);
    race_cpu += thread_cpu_seconds() - c0;
    wire += (double)(server_bytes_sent() - sent0 + client_bytes) / riders;
    floor += 39.0 * 32 * riders;  // its own state up, the others' down, 32 times a second
    server_reset();
    session_end();

    double ti = start_server(0);
    int32_t idle_tick = 0;
    c0 = thread_cpu_seconds();
    race_second(0, &ti, &idle_tick);
    idle_cpu += thread_cpu_seconds() - c0;
    server_reset();
  }
  state.counters["cpu_per_rider_vs_idle"] = race_cpu / riders / idle_cpu;
  state.counters["us_per_rider_second"] = race_cpu / riders / state.iterations() * 1e6;
  state.counters["us_idle_second"] = idle_cpu / state.iterations() * 1e6;
  state.counters["wire_vs_states"] = wire / floor;
  state.counters["bytes_per_rider_second"] = wire / state.iterations();
}

BENCHMARK(BM_ServerRidersVsIdle)->Arg(8)->Arg(40)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
