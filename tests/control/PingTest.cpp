// Pings in both directions: the phone's pings echoed, the head unit's pings
// with their latency judgement and timeouts, and the phone's ping settings.
// The head unit's clock is simulated; beats come from the real timer at a
// short interval, and each check waits for a ping stamped with the time it
// set, never for a span of time.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "HeadUnitHarness.h"
#include "TestSteps.h"

namespace controltest {
namespace {

using phonepeer::PhonePeer;
using phonepeer::PingPolicy;
using Kind = ControllerEvent::Kind;

// ---------------------------------------------------------------------------
// The phone's pings.

struct EchoCase {
  const char* name;
  std::optional<bool> bugReport;
  std::optional<std::string> data;
};

const EchoCase kEchoCases[] = {
    {"Bare", std::nullopt, std::nullopt},
    {"BugReportFalse", false, std::nullopt},
    {"BugReportWithData", true, std::string("\x01\x02\x03", 3)},
    {"EmptyDataStaysPresent", std::nullopt, std::string()},
    {"LongData", false, std::string(20000, 'd')},
};

class PhonePing : public ::testing::TestWithParam<EchoCase> {};

TEST_P(PhonePing, IsEchoed) {
  const EchoCase& c = GetParam();
  auto session = openTcpSession();
  ASSERT_TRUE(session);
  ASSERT_TRUE(establishAndDiscover(*session));
  PhonePeer& phone = *session->phone;

  const int64_t timestamp = -1234567890123LL;
  ASSERT_TRUE(phone.sendPingRequest(timestamp, c.bugReport, c.data));
  auto response = phone.readPingResponse();
  ASSERT_TRUE(response) << phone.lastError();
  EXPECT_EQ(response->timestamp(), timestamp);
  EXPECT_EQ(response->has_data(), c.data.has_value());
  if (c.data) {
    EXPECT_EQ(response->data(), *c.data);
  }

  auto reports = session->headUnit->callbacks().eventsOf(Kind::BugreportRequest);
  if (c.bugReport.value_or(false)) {
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].value, timestamp);
  } else {
    EXPECT_TRUE(reports.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PhonePing, ::testing::ValuesIn(kEchoCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PhonePing, MalformedIsUnexpected) {
  auto session = openTcpSession();
  ASSERT_TRUE(session);
  ASSERT_TRUE(establishAndDiscover(*session));
  PhonePeer& phone = *session->phone;
  // A ping request without its required timestamp.
  ASSERT_TRUE(phone.sendPayload(0, phonepeer::makePayload(kPingRequest, std::string("\x10\x01", 2))));
  EXPECT_TRUE(phone.readUnexpectedMessage(0)) << phone.lastError();
}

// ---------------------------------------------------------------------------
// The head unit's pings.

// A session whose head unit beats every few milliseconds and whose phone
// keeps the head unit's pings for the test to answer.
std::unique_ptr<Session> pingSession(const phonepeer::VersionReply& reply) {
  auto options = acceptedPhoneOptions();
  options.headUnitPings = PingPolicy::Keep;
  auto session = openTcpSession(HeadUnitOptions(), options);
  if (!session || !establishAndDiscover(*session, reply)) return nullptr;
  return session;
}

constexpr uint32_t kBeatMs = 5;

TEST(HeadUnitPing, CarriesTheClockAndNoData) {
  SimulatedClock clock(5000);
  auto session = pingSession(pingTuning(kBeatMs));
  ASSERT_TRUE(session);
  auto ping = awaitPingStamped(*session->phone, 5000);
  ASSERT_TRUE(ping) << session->phone->lastError();
  EXPECT_TRUE(ping->has_bug_report());
  EXPECT_FALSE(ping->bug_report());
  EXPECT_FALSE(ping->has_data());
}

struct LatencyCase {
  const char* name;
  std::vector<int> latencies;  // round trips of successive answers, in order
  std::optional<uint32_t> threshold;
  std::optional<uint32_t> trackedCount;
  // The reports expected, in order: kind and the list passed.
  std::vector<std::pair<Kind, std::vector<int>>> expected;
};

const LatencyCase kLatencyCases[] = {
    {"AllSlow", {250, 300, 210, 220, 400}, std::nullopt, std::nullopt,
     {{Kind::HighLatency, {250, 300, 210, 220, 400}}}},
    {"SlowThenFast", {250, 300, 210, 220, 400, 100, 50, 20, 10, 199}, std::nullopt, std::nullopt,
     {{Kind::HighLatency, {250, 300, 210, 220, 400}},
      {Kind::LatencyBackToNormal, {100, 50, 20, 10, 199}}}},
    {"MixedSaysNothing", {150, 250, 150, 250, 150}, std::nullopt, std::nullopt, {}},
    {"TooFewSaysNothing", {300, 300, 300, 300}, std::nullopt, std::nullopt, {}},
    {"ThresholdCountsAsSlow", {200, 200, 200, 200, 200}, std::nullopt, std::nullopt,
     {{Kind::HighLatency, {200, 200, 200, 200, 200}}}},
    {"ReportedOncePerChange", {300, 300, 300, 300, 300, 300, 300}, std::nullopt, std::nullopt,
     {{Kind::HighLatency, {300, 300, 300, 300, 300}}}},
    {"FastFromTheStartSaysNothing", {10, 10, 10, 10, 10}, std::nullopt, std::nullopt, {}},
    {"PhoneSetsThresholdAndCount", {60, 70, 80}, 50, 3, {{Kind::HighLatency, {60, 70, 80}}}},
    {"TrackedCountZeroJudgesNothing", {300, 300, 300, 10, 10, 10}, std::nullopt, 0, {}},
};

class Latency : public ::testing::TestWithParam<LatencyCase> {};

TEST_P(Latency, IsJudgedOnTheLatestRoundTrips) {
  const LatencyCase& c = GetParam();
  SimulatedClock clock(1000000);
  // A long timeout keeps timeout reports out of the picture.
  auto session = pingSession(pingTuning(kBeatMs, 1000000, c.threshold, c.trackedCount));
  ASSERT_TRUE(session);
  PhonePeer& phone = *session->phone;

  for (int latency : c.latencies) {
    const long long sent = clock.now();
    ASSERT_TRUE(awaitPingStamped(phone, sent)) << phone.lastError();
    clock.advance(latency);
    ASSERT_TRUE(phone.sendPingResponse(sent));
    ASSERT_TRUE(session->quiesce());
    // The answer is taken. The next ping awaited is stamped after it, so
    // its beat has judged the round trips up to this one before the next
    // answer comes (a beat between the advance above and the answer would
    // otherwise pass for it).
    clock.advance(1);
  }
  // The last beat awaited began after the last answer was taken: it has
  // judged them all.
  ASSERT_TRUE(awaitPingStamped(phone, clock.now())) << phone.lastError();

  std::vector<std::pair<Kind, std::vector<int>>> reports;
  for (const auto& event : session->headUnit->callbacks().events()) {
    if (event.kind == Kind::HighLatency || event.kind == Kind::LatencyBackToNormal) {
      reports.emplace_back(event.kind, event.latencies);
    }
  }
  EXPECT_EQ(reports, c.expected) << session->headUnit->callbacks().describe();
}

INSTANTIATE_TEST_SUITE_P(Cases, Latency, ::testing::ValuesIn(kLatencyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// While the oldest unanswered ping is older than the timeout, every beat
// reports a ping timeout; the session goes on.
struct TimeoutCase {
  const char* name;
  std::optional<uint32_t> timeoutMs;
  long long age;  // how old the oldest ping gets
  bool timesOut;
};

const TimeoutCase kTimeoutCases[] = {
    {"DefaultAtTheLimit", std::nullopt, 3000, false},
    {"DefaultPastTheLimit", std::nullopt, 3001, true},
    {"PhoneSetTimeout", 100, 101, true},
    {"PhoneSetTimeoutNotReached", 100, 100, false},
    // Beyond the signed range the setting is held at its top, not wrapped
    // to a negative time-out that every ping would exceed.
    {"HugeTimeoutIsClamped", std::numeric_limits<uint32_t>::max(), 1000000000LL, false},
};

class PingTimeout : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(PingTimeout, IsReportedAtEveryBeatWhileItLasts) {
  const TimeoutCase& c = GetParam();
  SimulatedClock clock(2000000);
  const long long first = clock.now();
  auto session = pingSession(pingTuning(kBeatMs, c.timeoutMs));
  ASSERT_TRUE(session);
  PhonePeer& phone = *session->phone;
  RecordingCallbacks& callbacks = session->headUnit->callbacks();

  ASSERT_TRUE(awaitPingStamped(phone, first));
  clock.advance(c.age);
  for (int beat = 0; beat < 3; ++beat) {
    ASSERT_TRUE(awaitPingStamped(phone, clock.now())) << phone.lastError();
  }
  auto timeouts = callbacks.eventsOf(Kind::UnrecoverableError);
  if (!c.timesOut) {
    EXPECT_TRUE(timeouts.empty()) << callbacks.describe();
    return;
  }
  // Each beat reports before it sends its ping: three pings, three reports.
  ASSERT_GE(timeouts.size(), 3u);
  for (const auto& event : timeouts) EXPECT_EQ(event.value, ovra::STATUS_PING_TIMEOUT);

  // The answer to the oldest pings ends the timeout.
  ASSERT_TRUE(phone.sendPingResponse(first));
  ASSERT_TRUE(session->quiesce());
  clock.advance(1);
  ASSERT_TRUE(awaitPingStamped(phone, clock.now()));
  const size_t settled = callbacks.count(Kind::UnrecoverableError);
  for (int beat = 0; beat < 3; ++beat) ASSERT_TRUE(awaitPingStamped(phone, clock.now()));
  EXPECT_EQ(callbacks.count(Kind::UnrecoverableError), settled);
}

INSTANTIATE_TEST_SUITE_P(Cases, PingTimeout, ::testing::ValuesIn(kTimeoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The phone's ping settings, as the discovery response announces them.

struct SettingsCase {
  const char* name;
  phonepeer::VersionReply reply;
  uint32_t timeout, interval, threshold, count;
};

const uint32_t kMaxInt = static_cast<uint32_t>(std::numeric_limits<int>::max());

const SettingsCase kSettingsCases[] = {
    {"Defaults", phonepeer::VersionReply(), 3000, 1000, 200, 5},
    {"IntervalOnly", pingTuning(500), 3000, 500, 200, 5},
    {"AllFour", pingTuning(250, 900, 80, 9), 900, 250, 80, 9},
    {"IntervalZeroStopsPings", pingTuning(0), 3000, 0, 200, 5},
    {"BeyondSignedRangeIsClamped",
     pingTuning(0x80000000u, 0xFFFFFFFFu, 4000000000u, 3000000000u), kMaxInt, kMaxInt,
     kMaxInt, kMaxInt},
    {"TopOfSignedRangeKept", pingTuning(kMaxInt, kMaxInt, kMaxInt, kMaxInt), kMaxInt, kMaxInt,
     kMaxInt, kMaxInt},
};

class PingSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(PingSettings, AreAppliedAndAnnounced) {
  const SettingsCase& c = GetParam();
  auto session = openTcpSession();
  ASSERT_TRUE(session);
  ovra::ServiceDiscoveryResponse response;
  ASSERT_TRUE(establishAndDiscover(*session, c.reply, &response));
  const auto& ping = response.connection_configuration().ping_configuration();
  EXPECT_EQ(ping.timeout_ms(), c.timeout);
  EXPECT_EQ(ping.interval_ms(), c.interval);
  EXPECT_EQ(ping.high_latency_threshold_ms(), c.threshold);
  EXPECT_EQ(ping.tracked_ping_count(), c.count);
}

INSTANTIATE_TEST_SUITE_P(Cases, PingSettings, ::testing::ValuesIn(kSettingsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PingSettings, RefusedVersionStillTunesThePings) {
  // The settings apply whatever the status; a second, accepted response
  // without settings leaves them as the first set them.
  auto session = openTcpSession();
  ASSERT_TRUE(session);
  PhonePeer& phone = *session->phone;
  ASSERT_TRUE(phone.readVersionRequest());
  auto refused = pingTuning(700);
  refused.status = 1;
  ASSERT_TRUE(phone.sendVersionResponse(refused));
  ASSERT_TRUE(phone.sendVersionResponse(0));
  ASSERT_TRUE(phone.doHandshake()) << phone.lastError();
  ASSERT_EQ(phone.readAuthResponse().value_or(-1), 0);
  auto response = phone.discover();
  ASSERT_TRUE(response) << phone.lastError();
  EXPECT_EQ(response->connection_configuration().ping_configuration().interval_ms(), 700u);
}

}  // namespace
}  // namespace controltest
