// Fuzz target: the race server's datagram reader. The input is a run of datagrams, each a
// sender byte (one of four riders' addresses), a 16-bit little-endian length and its bytes.
#include <stdint.h>
#include <stddef.h>
#include <stdio.h>

#include <string>

#include "fuzz_support.h"
#include "net/net.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string dir = fuzz_support::data_dirs("net_server", "home", "data");
  server_reset();
  static ServerConfig config;
  snprintf(config.folder, sizeof config.folder, "%s/srv", dir.c_str());
  config.upload_limit = 4096;
  server_set_config(&config);
  size_t at = 0;
  double t = 1;
  for (int n = 0; n < 64 && at + 3 <= size; n++) {
    VelkAddress from = {0x7f000001u, (uint16_t)(40000 + (data[at] & 3))};
    size_t length = data[at + 1] | data[at + 2] << 8;
    at += 3;
    if (length > size - at) length = size - at;
    server_receive(from, data + at, length, t);
    t += 0.01;
    at += length;
  }
  server_reset();
  return 0;
}
