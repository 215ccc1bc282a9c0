// Waiting in tests for something that gives no signal of its own (a child
// process, a file another process writes, a /proc entry, a sound server):
// the condition is tried again after each short pause until it holds or
// the time is up.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// True as soon as `condition` holds, false once `timeout` has passed
// without it; the condition is tried once more at the deadline.
template <typename Condition>
bool pollUntil(Condition condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds pause = std::chrono::milliseconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace testsupport
