// Small steps shared by the control-channel tests.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "HeadUnitHarness.h"
#include "MonotonicClock.h"
#include "PhonePeer.h"

namespace controltest {

// Control message types, as the wire numbers them.
enum : uint16_t {
  kVersionRequest = 1,
  kVersionResponse = 2,
  kEncapsulatedSsl = 3,
  kAuthComplete = 4,
  kServiceDiscoveryRequest = 5,
  kServiceDiscoveryResponse = 6,
  kChannelOpenRequest = 7,
  kChannelOpenResponse = 8,
  kChannelCloseNotification = 9,
  kPingRequest = 11,
  kPingResponse = 12,
  kNavFocusRequest = 13,
  kNavFocusNotification = 14,
  kByeByeRequest = 15,
  kByeByeResponse = 16,
  kVoiceSessionNotification = 17,
  kAudioFocusRequest = 18,
  kAudioFocusNotification = 19,
  kCarConnectedDevicesRequest = 20,
  kCarConnectedDevicesResponse = 21,
  kUserSwitchRequest = 22,
  kBatteryStatusNotification = 23,
  kCallAvailabilityStatus = 24,
  kUserSwitchResponse = 25,
  kUnexpectedMessage = 255,
  kFramingError = 65535,
};

// Sets the stack's simulated clock for the life of the object.
class SimulatedClock {
 public:
  explicit SimulatedClock(long long startMs) : now_(startMs) { set(startMs); }
  ~SimulatedClock() { OvraUtil::MonotonicClock::SetSimulatedTimeMs(-1); }
  void set(long long ms) {
    now_ = ms;
    OvraUtil::MonotonicClock::SetSimulatedTimeMs(ms);
  }
  void advance(long long ms) { set(now_ + ms); }
  long long now() const { return now_; }

 private:
  long long now_;
};

// A version response that tunes the head unit's pings.
inline phonepeer::VersionReply pingTuning(std::optional<uint32_t> intervalMs,
                                          std::optional<uint32_t> timeoutMs = std::nullopt,
                                          std::optional<uint32_t> thresholdMs = std::nullopt,
                                          std::optional<uint32_t> trackedCount = std::nullopt) {
  phonepeer::VersionReply reply;
  ovra::VersionResponseOptions options;
  auto* ping = options.mutable_connection_configuration()->mutable_ping_configuration();
  if (intervalMs) ping->set_interval_ms(*intervalMs);
  if (timeoutMs) ping->set_timeout_ms(*timeoutMs);
  if (thresholdMs) ping->set_high_latency_threshold_ms(*thresholdMs);
  if (trackedCount) ping->set_tracked_ping_count(*trackedCount);
  reply.options = options;
  return reply;
}

// Sets the link up to an answered discovery.
inline ::testing::AssertionResult establishAndDiscover(
    Session& session, const phonepeer::VersionReply& reply = phonepeer::VersionReply(),
    ovra::ServiceDiscoveryResponse* response = nullptr) {
  auto& phone = *session.phone;
  if (!phone.establish(reply)) {
    return ::testing::AssertionFailure() << "set-up: " << phone.lastError();
  }
  auto discovery = phone.discover();
  if (!discovery) return ::testing::AssertionFailure() << "discovery: " << phone.lastError();
  if (response) *response = *discovery;
  return ::testing::AssertionSuccess();
}

// The phone pings with a tag and the very next control message must be the
// echo: nothing the head unit sent before it is left unread.
inline ::testing::AssertionResult nothingBeforeEcho(phonepeer::PhonePeer& phone,
                                                    const std::string& tag) {
  if (!phone.sendPingRequest(424242, false, tag)) {
    return ::testing::AssertionFailure() << "ping: " << phone.lastError();
  }
  auto next = phone.nextMessageOn(0);
  if (!next) return ::testing::AssertionFailure() << "no echo: " << phone.lastError();
  ovra::PingResponse response;
  if (next->type() != kPingResponse || !response.ParseFromString(next->body()) ||
      response.data() != tag) {
    return ::testing::AssertionFailure() << "before the echo came " << next->describe();
  }
  return ::testing::AssertionSuccess();
}

// Reads the head unit's pings until one stamped `timestamp`; others go.
inline std::optional<ovra::PingRequest> awaitPingStamped(phonepeer::PhonePeer& phone,
                                                         long long timestamp) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    auto ping = phone.readPingRequest();
    if (!ping) return std::nullopt;
    if (ping->timestamp() == timestamp) return ping;
  }
  return std::nullopt;
}

}  // namespace controltest
