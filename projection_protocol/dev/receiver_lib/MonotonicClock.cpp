/*
 * Returns milliseconds from the steady clock. A non-negative simulated time stored by a test takes
 * over instead.
 */
#include "MonotonicClock.h"

#include <chrono>

namespace OvraUtil {

std::atomic<int64_t> MonotonicClock::sSimulatedTime{-1};

int64_t MonotonicClock::GetCurrentMonoTimeMs() {
  const int64_t simulated = sSimulatedTime.load();
  if (simulated >= 0) return simulated;
  const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
  // Integer division truncates, so 1999999 ns gives 1 ms.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(sinceStart).count() / 1000000;
}

void MonotonicClock::SetSimulatedTimeMs(long long timeMs) {
  sSimulatedTime.store(timeMs < 0 ? -1 : static_cast<int64_t>(timeMs));
}

}  // namespace OvraUtil
