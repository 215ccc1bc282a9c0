/*
 * Supervises the link by pings. The timer calls heartBeat once per interval, and each beat sends a
 * ping. The beat first records the send time as pending, then checks the oldest pending ping
 * against the timeout and judges the latency window. A reply removes its pending entry and adds
 * its round-trip time to a window of the latest mTrackedPingCount samples. mLock guards the
 * pending list, the window and the settings. mIntervalMs is atomic, and mHighLatency belongs to
 * the beating thread alone.
 */
#include "PingService.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "MonotonicClock.h"

namespace OvraService {

namespace {

// The phone's settings are unsigned; ours are signed. Values beyond the
// signed range are held at its top rather than wrapped to negative numbers.
int clampToInt(uint32_t value) {
  // Example: 3,000,000,000 from the phone becomes 2,147,483,647.
  constexpr uint32_t kMax = static_cast<uint32_t>(std::numeric_limits<int>::max());
  return static_cast<int>(std::min(value, kMax));
}

}  // namespace

PingService::PingService(IPingControllerCallbacks* callbacks)
    : mCallbacks(callbacks), mTimer([this] { heartBeat(); }, kDefaultIntervalMs) {}

// Stopping the timer first means heartBeat cannot run on a destroyed object.
PingService::~PingService() { shutdown(); }

void PingService::start() {
  // With manual beats the timer is never started, and the caller drives heartBeat.
  if (mManualBeats) return;
  mTimer.start();
}

void PingService::shutdown() { mTimer.stop(); }

void PingService::heartBeat() {
  const long long now = OvraUtil::MonotonicClock::GetCurrentMonoTimeMs();
  // The ping is recorded before it is sent, so a fast reply always finds it pending.
  addPendingPing(now);
  detectPingTimeout(now);
  detectHighLatency();
  // The send time doubles as the ping's id, and the reply echoes it back.
  mCallbacks->sendPingRequest(now, false);
}

bool PingService::pingResponseCallback(long long timestamp) {
  // An unknown or repeated timestamp gives no sample; a second reply to the same ping finds
  // nothing to remove.
  if (!removePendingPing(timestamp)) return false;
  const long long now = OvraUtil::MonotonicClock::GetCurrentMonoTimeMs();
  // Example: sent at 10,000 and answered at 10,150 gives a latency of 150.
  const long long latency = now - timestamp;
  // The phone may echo any timestamp it saw; keep the sample within int.
  addTrackedLatency(static_cast<int>(std::clamp<long long>(
      latency, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
  return true;
}

void PingService::addPendingPing(long long timestamp) {
  std::lock_guard<std::mutex> lock(mLock);
  // Once the list is full, index 1 is dropped. The front entry, the oldest, stays because it
  // decides the timeout.
  if (mPendingPings.size() >= kMaxPendingPings) {
    mPendingPings.erase(mPendingPings.begin() + 1);
  }
  mPendingPings.push_back(timestamp);
}

bool PingService::removePendingPing(long long timestamp) {
  std::lock_guard<std::mutex> lock(mLock);
  const size_t before = mPendingPings.size();
  // Every entry equal to the timestamp goes, so two pings sent in the same millisecond are both
  // cleared by one reply.
  mPendingPings.erase(std::remove(mPendingPings.begin(), mPendingPings.end(), timestamp),
                      mPendingPings.end());
  return mPendingPings.size() != before;
}

void PingService::detectPingTimeout(long long now) {
  long long oldest = 0;
  int timeout = 0;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // Values are copied under the lock, and the callback runs outside it.
    if (mPendingPings.empty()) return;
    oldest = mPendingPings.front();
    timeout = mTimeoutMs;
  }
  // Example: oldest sent at 1,000, now 4,500, timeout 3,000; 3,500 > 3,000, so a timeout is
  // reported. It repeats at every beat while that ping stays unanswered. Exactly 3,000 is not
  // reported.
  if (now - oldest > timeout) {
    mCallbacks->unrecoverableError(ovra::STATUS_PING_TIMEOUT);
  }
}

void PingService::detectHighLatency() {
  std::vector<int> latencies;
  int threshold = 0;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // No judgement before enough round trips are known; a count of 0 never
    // judges at all.
    if (mTrackedPingCount <= 0 ||
        mTrackedLatencies.size() < static_cast<size_t>(mTrackedPingCount)) {
      return;
    }
    latencies.assign(mTrackedLatencies.begin(), mTrackedLatencies.end());
    threshold = mHighLatencyThresholdMs;
  }
  // Only a uniform window changes the state. With threshold 200, the window [210, 250, 199, 230,
  // 240] is neither all slow nor all fast, so nothing happens. A latency equal to the threshold
  // counts as slow.
  const bool allSlow = std::all_of(latencies.begin(), latencies.end(),
                                   [threshold](int latency) { return latency >= threshold; });
  const bool allFast = std::all_of(latencies.begin(), latencies.end(),
                                   [threshold](int latency) { return latency < threshold; });
  // Each report fires once per change of state, not at every beat.
  if (allSlow && !mHighLatency) {
    mHighLatency = true;
    mCallbacks->highLatencyCallback(latencies);
  } else if (allFast && mHighLatency) {
    mHighLatency = false;
    mCallbacks->latencyBackToNormalCallback(latencies);
  }
}

void PingService::addTrackedLatency(int latencyMs) {
  std::lock_guard<std::mutex> lock(mLock);
  mTrackedLatencies.push_back(latencyMs);
  // A count of 0 or less keeps no samples. A lowered count trims the window at the next sample.
  const size_t keep = mTrackedPingCount > 0 ? static_cast<size_t>(mTrackedPingCount) : 0;
  while (mTrackedLatencies.size() > keep) mTrackedLatencies.pop_front();
}

bool PingService::hasEnoughTrackedLatencies() {
  std::lock_guard<std::mutex> lock(mLock);
  return mTrackedPingCount > 0 &&
         mTrackedLatencies.size() >= static_cast<size_t>(mTrackedPingCount);
}

void PingService::setIntervalMs(int intervalMs) {
  // The value is stored before the timer is told, so getIntervalMs already shows the new interval.
  mIntervalMs.store(intervalMs);
  mTimer.updateIntervalMs(intervalMs);
}

int PingService::getIntervalMs() { return mIntervalMs.load(); }

void PingService::setTimeoutMs(int timeoutMs) {
  std::lock_guard<std::mutex> lock(mLock);
  mTimeoutMs = timeoutMs;
}

int PingService::getTimeoutMs() {
  std::lock_guard<std::mutex> lock(mLock);
  return mTimeoutMs;
}

void PingService::setHighLatencyThresholdMs(int thresholdMs) {
  std::lock_guard<std::mutex> lock(mLock);
  mHighLatencyThresholdMs = thresholdMs;
}

int PingService::getHighLantecyThresholdMs() {
  std::lock_guard<std::mutex> lock(mLock);
  return mHighLatencyThresholdMs;
}

void PingService::setTrackedPingCount(int count) {
  std::lock_guard<std::mutex> lock(mLock);
  mTrackedPingCount = count;
}

int PingService::getTrackedPingCount() {
  std::lock_guard<std::mutex> lock(mLock);
  return mTrackedPingCount;
}

size_t PingService::pendingPingCount() {
  std::lock_guard<std::mutex> lock(mLock);
  return mPendingPings.size();
}

void PingService::applyConnectionConfiguration(
    const ovra::ConnectionConfiguration& configuration) {
  if (!configuration.has_ping_configuration()) return;
  const ovra::PingConfiguration& ping = configuration.ping_configuration();
  // Fields the phone leaves out keep their current values.
  if (ping.has_tracked_ping_count()) setTrackedPingCount(clampToInt(ping.tracked_ping_count()));
  if (ping.has_high_latency_threshold_ms()) {
    setHighLatencyThresholdMs(clampToInt(ping.high_latency_threshold_ms()));
  }
  if (ping.has_interval_ms()) setIntervalMs(clampToInt(ping.interval_ms()));
  if (ping.has_timeout_ms()) setTimeoutMs(clampToInt(ping.timeout_ms()));
}

ovra::ConnectionConfiguration PingService::getConnectionConfiguration() {
  // All four fields are always set, reporting the values now in use.
  ovra::ConnectionConfiguration configuration;
  ovra::PingConfiguration* ping = configuration.mutable_ping_configuration();
  ping->set_tracked_ping_count(static_cast<uint32_t>(getTrackedPingCount()));
  ping->set_high_latency_threshold_ms(static_cast<uint32_t>(getHighLantecyThresholdMs()));
  ping->set_interval_ms(static_cast<uint32_t>(getIntervalMs()));
  ping->set_timeout_ms(static_cast<uint32_t>(getTimeoutMs()));
  return configuration;
}

}  // namespace OvraService
