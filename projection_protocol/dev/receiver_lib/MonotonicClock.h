// Millisecond clock of the stack: the steady clock, or a simulated time that
// a test can set so that ping timestamps and latencies are fully predictable.
#pragma once

#include <atomic>
#include <cstdint>

namespace OvraUtil {

class MonotonicClock {
 public:
  // Milliseconds from an arbitrary start; never jumps or runs backwards
  // unless a simulated time is set.
  static int64_t GetCurrentMonoTimeMs();

  // Sets the simulated time; a negative value returns to the steady clock.
  static void SetSimulatedTimeMs(long long timeMs);

  // The simulated time in milliseconds, or -1 when none is set.
  static std::atomic<int64_t> sSimulatedTime;
};

}  // namespace OvraUtil
