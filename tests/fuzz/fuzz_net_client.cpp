// Fuzz target: the multiplayer client's datagram reader. The input is a run of datagrams,
// each a 16-bit little-endian length and its bytes, handed to the client in order as if
// they came from the server.
#include <stdint.h>
#include <stddef.h>

#include "fuzz_support.h"
#include "net/net.h"
#include "race/demo.h"
#include "race/race.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_support::data_dirs("net_client", "home", "data");
  net_reset();
  net_set_clock(10);
  size_t at = 0;
  for (int n = 0; n < 64 && at + 2 <= size; n++) {
    size_t length = data[at] | data[at + 1] << 8;
    at += 2;
    if (length > size - at) length = size - at;
    net_client_receive(data + at, length);
    at += length;
  }
  net_reset();
  message_log_clear();
  return 0;
}
