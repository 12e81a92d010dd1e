// The process's memory limits, set from the physical memory size when a session starts.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>

#include "platform/velk.h"

constexpr const char *LOG_TAG = "memory";  // the log lines of this module

int working_set_range(uint64_t physical, uint64_t *minimum, uint64_t *maximum) {
  const uint64_t mib = 1024 * 1024;
  if (physical < 64 * mib) return 0;
  uint64_t max = (physical < 2048 * mib ? physical : 2048 * mib) - 32 * mib;
  *maximum = max;
  *minimum = max < 1024 * mib ? max : 1024 * mib;
  return 1;
}

// Linux has no working-set range; the nearest sound equivalent is the amount of memory
// the process may lock (RLIMIT_MEMLOCK), raised towards the minimum but never above the
// hard limit the administrator allows, and never lowered.
void adjust_working_set() {
  long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
  uint64_t physical = pages > 0 && page_size > 0 ? (uint64_t)pages * (uint64_t)page_size : 0;
  uint64_t minimum, maximum;
  if (!working_set_range(physical, &minimum, &maximum)) {
    velk_log_tagged(LOG_TAG, "Working set left alone - less than 64 MB physical memory\n");
    return;
  }
  velk_log_tagged(LOG_TAG, "Setting working set range to %u - %u\n", (unsigned)minimum, (unsigned)maximum);
  struct rlimit limit;
  if (getrlimit(RLIMIT_MEMLOCK, &limit) != 0) {
    velk_log_tagged(LOG_TAG, "Working set update failed\n");
    return;
  }
  rlim_t want = (rlim_t)minimum;
  if (limit.rlim_max != RLIM_INFINITY && want > limit.rlim_max) want = limit.rlim_max;
  if (limit.rlim_cur != RLIM_INFINITY && want > limit.rlim_cur) {
    limit.rlim_cur = want;
    if (setrlimit(RLIMIT_MEMLOCK, &limit) != 0) {
      velk_log_tagged(LOG_TAG, "Working set update failed\n");
      return;
    }
  }
  velk_log_tagged(LOG_TAG, "Working set successfully updated\n");
}
