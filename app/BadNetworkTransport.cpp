/*
 * Throttles reads of a wrapped transport. Each read adds the bits received to a debt. The reader
 * then pays the debt off in waits of at most 100 ms, at the rate of the current wall-clock phase,
 * until the debt is gone or a stop is requested. prepareToStop sets the flag under the wait lock
 * and signals, so a waiting reader wakes at once, and init clears the flag for a new run.
 */
#include "BadNetworkTransport.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "Log.h"

namespace {

// The longest single wait, so that a change of phase is followed.
constexpr int kMaxDelayMs = 100;

std::string describe(const char* what, int value) {
  char text[160];
  snprintf(text, sizeof(text), "%s must be positive, got %d.", what, value);
  return text;
}

}  // namespace

BadNetworkTransport::BadNetworkTransport(Transport* inner, int goodBitrate, int goodSeconds,
                                         int badBitrate, int badSeconds)
    : inner(inner),
      goodBitrate(goodBitrate),
      goodSeconds(goodSeconds),
      badBitrate(badBitrate),
      badSeconds(badSeconds) {
  utils::Log::I("Limiting bitrate to %.2f mbit/s", goodBitrate / 1000000.0);
  if (badBitrate != goodBitrate) {
    utils::Log::I("%d out of %d seconds, bitrate will be %.2f mbit/s", badSeconds,
                  goodSeconds + badSeconds, badBitrate / 1000000.0);
  }
}

BadNetworkTransport::~BadNetworkTransport() { delete inner; }

std::string BadNetworkTransport::validate(int goodBitrate, int goodSeconds, int badBitrate,
                                          int badSeconds) {
  if (goodBitrate <= 0) return describe("The bit rate", goodBitrate);
  if (goodSeconds <= 0) return describe("The duration of the good phase", goodSeconds);
  if (badBitrate <= 0) return describe("The bit rate of the bad phase", badBitrate);
  if (badSeconds <= 0) return describe("The duration of the bad phase", badSeconds);
  // The sum is taken in 64 bits so that two large ints cannot overflow before the comparison; read
  // uses the period as a modulus of the time.
  if (static_cast<int64_t>(goodSeconds) + badSeconds > INT32_MAX) {
    return "The good and bad phases together must be shorter than 2147483648 seconds.";
  }
  return std::string();
}

bool BadNetworkTransport::init() {
  stopping = false;
  return inner->init();
}

void BadNetworkTransport::stop() { inner->stop(); }

void BadNetworkTransport::prepareToStop() {
  {
    std::lock_guard<std::mutex> guard(mWaitLock);
    stopping = true;
  }
  mStopRequested.notify_all();
  inner->prepareToStop();
}

bool BadNetworkTransport::write(const uint8_t* data, int length, int* sent, int timeoutMs) {
  return inner->write(data, length, sent, timeoutMs);
}

bool BadNetworkTransport::read(uint8_t* buffer, int length, int* received, int timeoutMs) {
  const bool result = inner->read(buffer, length, received, timeoutMs);
  // Example: 1500 bytes received add 12000 bits of debt.
  if (*received > 0) debt += 8.0f * static_cast<float>(*received);

  const int64_t period = static_cast<int64_t>(goodSeconds) + badSeconds;
  while (debt > 0 && !stopping) {
    int rate = goodBitrate;
    // A schedule without a positive period has no bad phase.
    if (period > 0 && static_cast<int64_t>(time(nullptr)) % period >= goodSeconds) {
      rate = badBitrate;
    }
    int delay = kMaxDelayMs;
    if (rate >= 1) {
      // Example: a debt of 12000 bits at 1000000 bit/s gives 12 ms. At 100000 bit/s it gives 120
      // ms, capped at 100, which pays 10000 bits and leaves 2000 for the next pass.
      const double wanted = static_cast<double>(debt) * 1000.0 / rate;
      delay = wanted >= kMaxDelayMs ? kMaxDelayMs : static_cast<int>(wanted);
    }
    // A debt worth less than one millisecond at the current rate ends the loop and is carried into
    // the next read.
    if (delay == 0) break;
    if (rate >= 1) debt -= static_cast<float>(static_cast<double>(rate) * delay / 1000.0);
    std::unique_lock<std::mutex> guard(mWaitLock);
    // The predicate ends the wait early once stopping is set, and it also guards against spurious
    // wakeups.
    mStopRequested.wait_for(guard, std::chrono::milliseconds(delay),
                            [this] { return stopping.load(); });
  }
  return result;
}
