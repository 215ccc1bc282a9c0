// Link supervision by pings: one ping per interval on the timer's thread,
// timeouts of the oldest unanswered ping reported at every beat while they
// last, and high latency (and its end) reported once per change, judged on
// the latest round-trip times. The phone tunes it through the ping part of
// the connection configuration.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "IConnectionConfigurationListener.h"
#include "IPingControllerCallbacks.h"
#include "IntervalTimer.h"
#include "protos.pb.h"

namespace OvraService {

class PingService : public IConnectionConfigurationListener {
 public:
  static constexpr int kDefaultIntervalMs = 1000;
  static constexpr int kDefaultTimeoutMs = 3000;
  static constexpr int kDefaultHighLatencyThresholdMs = 200;
  static constexpr int kDefaultTrackedPingCount = 5;
  // Most unanswered pings remembered. When a silent phone lets more pile up,
  // the oldest one stays (it decides the timeout) and the one after it goes.
  static constexpr size_t kMaxPendingPings = 256;

  explicit PingService(IPingControllerCallbacks* callbacks);
  ~PingService() override;

  PingService(const PingService&) = delete;
  PingService& operator=(const PingService&) = delete;

  // Starts the beat; only the first call has an effect.
  void start();
  // Test seam, for the fuzz target of the incoming byte path only: start
  // leaves the timer thread off and the caller beats by calling heartBeat
  // itself. Called before the link runs.
  void beatManuallyForTesting() { mManualBeats = true; }
  // Stops the beat and joins the timer thread.
  void shutdown();

  // One beat: notes and sends a ping, reports a timeout and latency changes.
  void heartBeat();
  // The phone answered; true when the timestamp matched a pending ping.
  bool pingResponseCallback(long long timestamp);

  void addPendingPing(long long timestamp);
  bool removePendingPing(long long timestamp);
  void detectPingTimeout(long long now);
  void detectHighLatency();
  void addTrackedLatency(int latencyMs);
  bool hasEnoughTrackedLatencies();

  void setIntervalMs(int intervalMs);
  int getIntervalMs();
  void setTimeoutMs(int timeoutMs);
  int getTimeoutMs();
  void setHighLatencyThresholdMs(int thresholdMs);
  int getHighLantecyThresholdMs();
  void setTrackedPingCount(int count);
  int getTrackedPingCount();

  // Number of pings sent and not yet answered.
  size_t pendingPingCount();

  void applyConnectionConfiguration(const ovra::ConnectionConfiguration& configuration) override;
  ovra::ConnectionConfiguration getConnectionConfiguration() override;

 private:
  IPingControllerCallbacks* mCallbacks;
  std::atomic<int> mIntervalMs{kDefaultIntervalMs};
  int mTimeoutMs = kDefaultTimeoutMs;
  int mHighLatencyThresholdMs = kDefaultHighLatencyThresholdMs;
  int mTrackedPingCount = kDefaultTrackedPingCount;
  // A high-latency report is standing; touched only on the thread that beats
  // (the timer thread, or the caller of beatManuallyForTesting).
  bool mHighLatency = false;
  // Set before the link runs (beatManuallyForTesting), read-only after.
  bool mManualBeats = false;
  OvraUtil::IntervalTimer mTimer;
  std::mutex mLock;
  std::deque<long long> mPendingPings;  // oldest first
  std::deque<int> mTrackedLatencies;    // oldest first
};

}  // namespace OvraService
