// The ping service's bookkeeping, beat by beat, where the wire cannot show
// it: how many unanswered pings it keeps while a phone stays silent.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "PingService.h"
#include "TestSteps.h"

namespace controltest {
namespace {

// Records each callback the ping service makes into a vector for the tests to inspect. Every ping
// request must carry bugReport false; a true value fails the test without stopping it.
class FakeController : public OvraService::IPingControllerCallbacks {
 public:
  void sendPingRequest(long long timestamp, bool bugReport) override {
    sent.push_back(timestamp);
    EXPECT_FALSE(bugReport);
  }
  void unrecoverableError(ovra::MessageStatus status) override { errors.push_back(status); }
  void highLatencyCallback(std::vector<int> latencies) override { high.push_back(latencies); }
  void latencyBackToNormalCallback(std::vector<int> latencies) override {
    normal.push_back(latencies);
  }

  std::vector<long long> sent;
  std::vector<int> errors;
  std::vector<std::vector<int>> high;
  std::vector<std::vector<int>> normal;
};

// Runs 1000 beats 10 ms apart and never answers. Every beat still sends a ping, but the pending
// list must never grow past kMaxPendingPings.
TEST(PingService, SilentPhoneKeepsTheListBoundedAndTheTimeoutGoing) {
  // The clock is set before each beat; the response at 0 below matches the first ping, so the
  // ping's stamp follows this clock.
  SimulatedClock clock(0);
  FakeController controller;
  OvraService::PingService service(&controller);
  constexpr int kBeats = 1000;
  for (int beat = 0; beat < kBeats; ++beat) {
    clock.set(beat * 10LL);
    service.heartBeat();
    ASSERT_LE(service.pendingPingCount(), OvraService::PingService::kMaxPendingPings);
  }
  EXPECT_EQ(controller.sent.size(), static_cast<size_t>(kBeats));
  // The oldest ping (time 0) stays: every beat past 3000 ms reports.
  const size_t firstLate = 3000 / 10 + 1;
  EXPECT_EQ(controller.errors.size(), kBeats - firstLate);
  for (int status : controller.errors) EXPECT_EQ(status, ovra::STATUS_PING_TIMEOUT);

  // The answer to the oldest ping ends the timeout: what is left is recent.
  EXPECT_TRUE(service.pingResponseCallback(0));
  const size_t reported = controller.errors.size();
  // Beat at 10000 ms; the pings still pending are recent enough that no new error appears.
  clock.set(kBeats * 10LL);
  service.heartBeat();
  EXPECT_EQ(controller.errors.size(), reported);
  // A dropped ping's answer matches nothing.
  EXPECT_FALSE(service.pingResponseCallback(10));
}

// A setting as the phone sends it, unsigned 32-bit, and the int the service must hold for it.
struct ClampCase {
  const char* name;
  uint32_t value;
  int expected;
};

// Values up to 0x7FFFFFFF are kept as given; 0x80000000 and above are held at the largest int
// rather than wrapping to a negative number.
const ClampCase kClampCases[] = {
    {"Zero", 0, 0},
    {"Small", 1500, 1500},
    {"TopOfSignedRange", 0x7FFFFFFFu, std::numeric_limits<int>::max()},
    {"JustBeyond", 0x80000000u, std::numeric_limits<int>::max()},
    {"Largest", 0xFFFFFFFFu, std::numeric_limits<int>::max()},
};

class PingSettingClamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(PingSettingClamp, HoldsTheSettingWithinTheSignedRange) {
  FakeController controller;
  OvraService::PingService service(&controller);
  ovra::ConnectionConfiguration configuration;
  auto* ping = configuration.mutable_ping_configuration();
  ping->set_timeout_ms(GetParam().value);
  ping->set_interval_ms(GetParam().value);
  ping->set_high_latency_threshold_ms(GetParam().value);
  ping->set_tracked_ping_count(GetParam().value);
  // The same value goes into all four fields, so each getter checks its own clamp.
  service.applyConnectionConfiguration(configuration);
  EXPECT_EQ(service.getTimeoutMs(), GetParam().expected);
  EXPECT_EQ(service.getIntervalMs(), GetParam().expected);
  EXPECT_EQ(service.getHighLantecyThresholdMs(), GetParam().expected);
  EXPECT_EQ(service.getTrackedPingCount(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PingSettingClamp, ::testing::ValuesIn(kClampCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With a tracked count of zero, six latencies alternating 5, 500, 5, 500, 5, 500 are added and
// judged after each one. The service never has enough to judge, so neither latency callback fires.
TEST(PingService, TrackedCountZeroNeverJudges) {
  FakeController controller;
  OvraService::PingService service(&controller);
  service.setTrackedPingCount(0);
  for (int beat = 0; beat < 6; ++beat) {
    service.addTrackedLatency(beat % 2 ? 500 : 5);
    service.detectHighLatency();
  }
  EXPECT_FALSE(service.hasEnoughTrackedLatencies());
  EXPECT_TRUE(controller.high.empty());
  EXPECT_TRUE(controller.normal.empty());
}

}  // namespace
}  // namespace controltest
