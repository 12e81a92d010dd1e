// Frame timing: how much simulated time one pass of the frame loop advances.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/common.h"
#include "core/frame.h"

constexpr double MAX_FRAME_ADVANCE = 0.125;  // s offline: a slow machine runs in slow motion
constexpr int WARP_TICKS = 100;

void frame_timing_reset(FrameTiming *t, double now) {
  memset(t, 0, sizeof *t);
  t->last = now;
  // Starts at 1 s so that the first std::min in frame_timing_step replaces it with any shorter
  // advance.
  t->shortest = 1.0;
}

double frame_scale_to_server(double w, double lead, bool race_started) {
  // Once the race has started, a lead only speeds the loop up by a little. For example, w = 0.01
  // and lead = 0.05 gives 0.01 * (1 + 0.125 * 0.4) = 0.0105. Any lead of 0.125 or more caps the
  // speed-up at 12.5%.
  if (lead >= 0 && race_started) return w * (1 + 0.125 * std::clamp(8 * lead, 0.0, 1.0));
  if (lead >= 0) return w * (1 + 3 * std::clamp(lead, 0.0, 1.0));
  // A negative lead slows the loop down: lead -0.5 gives w * 0.75, and a lead of -1 or less halves
  // w.
  return w * (0.5 + 0.5 * std::clamp(lead + 1, 0.0, 1.0));
}

double frame_timing_step(FrameTiming *t, const FrameTimingMode *mode, const FrameClock *clock) {
  double now = clock->now(clock->user);
  double w;
  bool first = true;
  for (;;) {
    double n = now - t->last;
    if (first) {
      int k = 0;
      while (k < 7 && !(n < TICK * (double)(1 << k))) k++;
      // Only the pass's first gap is counted. Bucket k holds gaps below TICK * 2^k, and any gap of
      // 64 TICK or more lands in bucket 7.
      t->histogram[k]++;
      first = false;
    }
    if (!mode->connected && mode->locked_fps > 0) {
      double frame = 1.0 / mode->locked_fps;
      // Sleeping out the rest of the frame keeps the offline locked rate. The advance is always
      // one frame, even when the pass ran longer.
      if (n < frame) {
        clock->sleep(clock->user, frame - n);
        now = clock->now(clock->user);
      }
      w = frame;
      break;
    }
    if (!mode->connected && mode->warp) {
      w = WARP_TICKS * TICK;
      break;
    }
    if (n >= TICK) {
      w = std::min(n, MAX_FRAME_ADVANCE);
      break;
    }
    // Less than a tick has passed, so the loop sleeps out the remainder and measures again. An
    // unlocked, unwarped advance is therefore never below TICK.
    clock->sleep(clock->user, TICK - n);
    now = clock->now(clock->user);
  }
  // The extremes are taken before the server scaling, so they record the loop's own pacing.
  t->shortest = std::min(t->shortest, w);
  t->longest = std::max(t->longest, w);
  if (mode->connected) w = frame_scale_to_server(w, mode->server_lead, mode->race_started);
  t->last = now;
  t->target += w;
  t->total += w;
  return w;
}

Frustum projection_extents(int width, int height, float fov_degrees) {
  double a = fov_degrees * M_PI / 360.0;
  Frustum f;
  // Wider than 4:3: the vertical half extent is tan(fov/2) * 0.75 and the width follows the
  // aspect. For example, 90 degrees at 1600x900 gives half_height 0.75 and half_width 1.333.
  if (height > 0 && (double)width / height > 4.0 / 3.0) {
    f.half_height = (float)(std::tan(a) * 0.75);
    f.half_width = f.half_height * (float)width / (float)height;
  } else {
    f.half_width = (float)std::tan(a);
    f.half_height = width > 0 ? f.half_width * (float)height / (float)width : f.half_width;
  }
  return f;
}
