// Wraps another transport and throttles its reads to simulate a slow link.
// Each period of the wall clock begins with `goodSeconds` at the good bit
// rate and ends with `badSeconds` at the bad one. Writes are not throttled.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "Transport.h"

class BadNetworkTransport : public Transport {
 public:
  // Takes ownership of `inner`. Every value must be positive (see validate).
  BadNetworkTransport(Transport* inner, int goodBitrate, int goodSeconds, int badBitrate,
                      int badSeconds);
  ~BadNetworkTransport() override;

  // Empty when the rates (bits per second) and durations (seconds) give a
  // usable schedule, else a one-line description of the first bad value.
  static std::string validate(int goodBitrate, int goodSeconds, int badBitrate, int badSeconds);

  bool init() override;
  void stop() override;
  // Also ends a throttling wait of the reader at once.
  void prepareToStop() override;
  bool read(uint8_t* buffer, int length, int* received, int timeoutMs) override;
  bool write(const uint8_t* data, int length, int* sent, int timeoutMs) override;

 private:
  Transport* inner;
  int goodBitrate;
  int goodSeconds;
  int badBitrate;
  int badSeconds;
  // Bits received and not yet paid for by waiting; reader thread.
  float debt = 0;
  // Set by prepareToStop (any thread) under mWaitLock, so that a throttling
  // wait of the reader ends at once.
  std::atomic<bool> stopping{false};
  std::mutex mWaitLock;
  // Signalled when stopping is set.
  std::condition_variable mStopRequested;
};
