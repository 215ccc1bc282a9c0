/*
 * Derives the factor that stretches test deadlines, read once per process from the environment or
 * the build, and applies it to durations.
 */
#include "TestTime.h"

#include <cstdlib>

#ifndef OLVANE_TEST_TIME_SCALE
#define OLVANE_TEST_TIME_SCALE 1
#endif

namespace testsupport {

namespace {

double readTimeScale() {
  const char* text = std::getenv("OLVANE_TEST_TIME_SCALE");
  if (text != nullptr) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // Trailing characters, a non-positive value or one above 1000 fall back to the build's value;
    // "2.5" turns the 30-second deadline into 75000 ms.
    if (end != text && *end == '\0' && value > 0 && value <= 1000) return value;
  }
  return OLVANE_TEST_TIME_SCALE;
}

}  // namespace

double timeScale() {
  static const double scale = readTimeScale();
  return scale;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds duration) {
  const double scaledCount = static_cast<double>(duration.count()) * timeScale();
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(scaledCount));
}

std::chrono::milliseconds deadline() { return scaled(std::chrono::seconds(30)); }

}  // namespace testsupport
