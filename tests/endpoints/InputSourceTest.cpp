// The input source: key bindings accepted and refused, reports for bound and
// unbound codes, touch and touchpad reports with their pointer order,
// feedback, and reports on a closed channel; driven through the router.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "EndpointHarness.h"
#include "InputSource.h"
#include "protos.pb.h"

namespace eptest {
namespace {

// The channel the fixture opens. describeAll fails any sent message that carries a different one.
constexpr uint8_t kChannel = 5;

// Codes go into the request in the given order, with duplicates and negatives kept, so table cases
// can send exactly what they expect refused. An empty list gives a request with no codes.
std::string keyBinding(std::vector<int32_t> codes) {
  ovra::KeyBindingRequest request;
  for (int32_t code : codes) request.add_keycodes(code);
  return typed(ovra::INPUT_MESSAGE_KEY_BINDING_REQUEST, request);
}

// Only the two types the input source sends are named. Every other type yields empty text, so
// describeMessage falls back to "type N" with the hex payload.
std::string describeType(const Outgoing& message) {
  switch (message.type()) {
    case ovra::INPUT_MESSAGE_INPUT_REPORT:
      return "InputReport {" + parseBody<ovra::InputReport>(message).ShortDebugString() + "}";
    case ovra::INPUT_MESSAGE_KEY_BINDING_RESPONSE:
      return "KeyBindingResponse {" +
             parseBody<ovra::KeyBindingResponse>(message).ShortDebugString() + "}";
    default:
      return std::string();
  }
}

std::vector<std::string> describeAll(const std::vector<Outgoing>& messages) {
  return describeMessages(messages, kChannel, describeType);
}

// Records each delivered feedback event in arrival order and always reports success.
class FeedbackRecorder : public IInputFeedbackCallbacks {
 public:
  int inputFeedbackCallback(const ovra::InputFeedback& feedback) override {
    events.push_back(feedback.event());
    return 0;
  }
  std::vector<int> events;
};

// The car offers keys 3, 4, 19 and the rotary controller, a touch screen,
// and, when asked, a touchpad; its input channel is open on kChannel.
struct InputFixture {
  // The first constructor argument is the service id, shown as "id: 4" in the discovery test.
  // harness is declared before source, so the router exists when source is built; keep that member
  // order.
  explicit InputFixture(bool touchScreen = true, bool touchPad = false)
      : source(4, &harness.router) {
    // Listed out of order on purpose; the discovery test expects them ascending.
    source.mKeycodes = {19, 3, 4, ovra::KEYCODE_ROTARY_CONTROLLER};
    source.mHasDisplayId = true;
    source.mDisplayId = 0;
    if (touchScreen) {
      source.mHasTouchScreen = true;
      source.mTouchScreenWidth = 800;
      source.mTouchScreenHeight = 480;
      source.mTouchScreenType = ovra::RESISTIVE;
    }
    if (touchPad) {
      source.mHasTouchPad = true;
      source.mTouchPadWidth = 240;
      source.mTouchPadHeight = 240;
      source.mTouchPadPhysicalWidth = 55;
      source.mTouchPadPhysicalHeight = 55;
      source.mTouchPadSensitivity = 5;
    }
    // Opening happens after all settings are in place. open drains, so every test starts with
    // nothing queued. EXPECT rather than ASSERT lets the constructor finish on failure.
    EXPECT_EQ(harness.open(source, kChannel), ovra::STATUS_SUCCESS);
  }

  // An ASSERT here returns only from bind, not from the calling test.
  void bind(std::vector<int32_t> codes) {
    ASSERT_EQ(harness.route(kChannel, keyBinding(codes)), 0);
    // Discards the binding response, so later drains see only what the test itself causes.
    harness.drain();
  }

  EndpointHarness harness;
  InputSource source;
};

// ---- key bindings ----

struct BindingCase {
  const char* name;
  // Sent one after another to the same fixture, so later requests see the binding left by earlier
  // ones.
  std::vector<std::vector<int32_t>> requests;  // in order
  // Aligned by index with requests; each refused request answers -18 and keeps the previous
  // binding.
  std::vector<int> statuses;                   // answered, in order
  // Compared as a set, so a code sent twice counts once.
  std::set<int32_t> bound;                     // bound afterwards
};

// The cases show the rules: one unoffered or negative code refuses the whole request, each
// accepted request replaces the binding, and an empty request clears it. For example, {3, 19} then
// {3, 5} answers 0 then -18 and keeps {3, 19}.
std::vector<BindingCase> bindingCases() {
  return {
      {"OfferedCodesAreBound", {{3, 19}}, {0}, {3, 19}},
      {"ACodeNotOfferedRefusesTheWholeRequest", {{3, 19}, {3, 5}}, {0, -18}, {3, 19}},
      {"RefusedFirstRequestBindsNothing", {{5}}, {-18}, {}},
      {"EmptyRequestUnbindsEverything", {{3, 19}, {}}, {0, 0}, {}},
      {"ACodeListedTwiceIsBoundOnce", {{3, 3, 4}}, {0}, {3, 4}},
      {"EachRequestReplacesTheBinding", {{3, 19}, {4}}, {0, 0}, {4}},
      {"NegativeCodeIsRefused", {{3, -3}}, {-18}, {}},
      {"RotaryControllerCanBeBound", {{ovra::KEYCODE_ROTARY_CONTROLLER}}, {0},
       {ovra::KEYCODE_ROTARY_CONTROLLER}},
  };
}

class KeyBindingTable : public ::testing::TestWithParam<BindingCase> {};

TEST_P(KeyBindingTable, AllOrNothing) {
  const BindingCase& c = GetParam();
  InputFixture f;
  std::vector<std::string> expected;
  // Every request is routed before a single drain, so all answers are compared together and in
  // order.
  for (size_t i = 0; i < c.requests.size(); ++i) {
    EXPECT_EQ(f.harness.route(kChannel, keyBinding(c.requests[i])), 0);
    expected.push_back("KeyBindingResponse {status: " + std::to_string(c.statuses[i]) + "}");
  }
  EXPECT_EQ(describeAll(f.harness.drain()), expected);
  EXPECT_EQ(f.source.mBoundKeycodes, c.bound);
  // isBound is checked only for the three plain offered codes; the rotary code is covered by the
  // set comparison above.
  for (int32_t code : {3, 4, 19}) EXPECT_EQ(f.source.isBound(code), c.bound.count(code) == 1);
}

// Case names become test names, so each must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Requests, KeyBindingTable, ::testing::ValuesIn(bindingCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InputSource, UnpackedKeyBindingIsAccepted) {
  InputFixture f;
  // Field 1 as two single varints (3 and 19) instead of one packed run.
  EXPECT_EQ(f.harness.route(kChannel, typed(ovra::INPUT_MESSAGE_KEY_BINDING_REQUEST,
                                            std::string("\x08\x03\x08\x13", 4))),
            0);
  EXPECT_EQ(describeAll(f.harness.drain()),
            (std::vector<std::string>{"KeyBindingResponse {status: 0}"}));
  EXPECT_EQ(f.source.mBoundKeycodes, (std::set<int32_t>{3, 19}));
}

// ---- reports ----

using Report = std::function<int(InputSource&)>;

// report runs against the source and returns its status; sent holds the descriptions expected
// afterwards, in order.
struct ReportCase {
  const char* name;
  bool touchScreen;
  bool touchPad;
  Report report;
  int status;
  std::vector<std::string> sent;
};

// Entry i of each array is one pointer; kIds[0], kXs[0] and kYs[0] describe the first pointer.
const uint32_t kIds[] = {0, 1};
// Puts id 1 first, so a report that sorted pointers by id would fail the two-finger case.
const uint32_t kSwappedIds[] = {1, 0};
const uint32_t kXs[] = {100, 200};
const uint32_t kYs[] = {50, 60};

// Codes are bound to 3, 19 and the rotary controller before each report. Offered but unbound 4 and
// never offered 66 both return STATUS_KEYCODE_NOT_BOUND and send nothing. The rotary code appears
// as 65536 in the report. Touch and touchpad reports are refused only when the matching surface is
// not described.
std::vector<ReportCase> reportCases() {
  return {
      {"KeyDownForABoundCode", true, false,
       [](InputSource& s) { return s.reportKey(1000, 3, true, 0); }, 0,
       {"InputReport {timestamp: 1000 key_event { keys { keycode: 3 down: true metastate: 0 "
        "longpress: false } }}"}},
      {"KeyUpForABoundCode", true, false,
       [](InputSource& s) { return s.reportKey(2000, 19, false, 0); }, 0,
       {"InputReport {timestamp: 2000 key_event { keys { keycode: 19 down: false metastate: 0 "
        "longpress: false } }}"}},
      {"KeyForAnOfferedButUnboundCode", true, false,
       [](InputSource& s) { return s.reportKey(1000, 4, true, 0); },
       ovra::STATUS_KEYCODE_NOT_BOUND, {}},
      {"KeyForACodeNeverOffered", true, false,
       [](InputSource& s) { return s.reportKey(1000, 66, true, 0); },
       ovra::STATUS_KEYCODE_NOT_BOUND, {}},
      {"LongPressIsADownWithLongpress", true, false,
       [](InputSource& s) { return s.reportKeyLongPress(3000, 3, 0); }, 0,
       {"InputReport {timestamp: 3000 key_event { keys { keycode: 3 down: true metastate: 0 "
        "longpress: true } }}"}},
      {"LongPressForAnUnboundCode", true, false,
       [](InputSource& s) { return s.reportKeyLongPress(3000, 4, 0); },
       ovra::STATUS_KEYCODE_NOT_BOUND, {}},
      {"RotaryTurnForTheBoundController", true, false,
       [](InputSource& s) { return s.reportRelative(4000, ovra::KEYCODE_ROTARY_CONTROLLER, -2); },
       0,
       {"InputReport {timestamp: 4000 relative_event { data { keycode: 65536 delta: -2 } }}"}},
      {"RelativeForAnUnboundCode", true, false,
       [](InputSource& s) { return s.reportRelative(4000, 4, 1); },
       ovra::STATUS_KEYCODE_NOT_BOUND, {}},
      {"AbsoluteForABoundCode", true, false,
       [](InputSource& s) { return s.reportAbsolute(5000, 19, 1); }, 0,
       {"InputReport {timestamp: 5000 absolute_event { data { keycode: 19 value: 1 } }}"}},
      {"AbsoluteForAnUnboundCode", true, false,
       [](InputSource& s) { return s.reportAbsolute(5000, 4, 1); },
       ovra::STATUS_KEYCODE_NOT_BOUND, {}},
      {"OneFingerTouch", true, false,
       [](InputSource& s) { return s.reportTouch(6000, 1, kIds, kXs, kYs, ovra::ACTION_DOWN, 0); },
       0,
       {"InputReport {timestamp: 6000 touch_event { pointer_data { x: 100 y: 50 pointer_id: 0 } "
        "action_index: 0 action: ACTION_DOWN }}"}},
      {"TwoFingersKeepTheArgumentOrder", true, false,
       [](InputSource& s) {
         // Count 2 with swapped ids: pointer_data comes out as ids 1 then 0, with coordinates in
         // argument order.
         return s.reportTouch(7000, 2, kSwappedIds, kXs, kYs, ovra::ACTION_POINTER_DOWN, 1);
       },
       0,
       {"InputReport {timestamp: 7000 touch_event { pointer_data { x: 100 y: 50 pointer_id: 1 } "
        "pointer_data { x: 200 y: 60 pointer_id: 0 } action_index: 1 action: "
        "ACTION_POINTER_DOWN }}"}},
      {"TouchWithoutPointers", true, false,
       [](InputSource& s) { return s.reportTouch(8000, 0, kIds, kXs, kYs, ovra::ACTION_UP, 0); },
       0, {"InputReport {timestamp: 8000 touch_event { action_index: 0 action: ACTION_UP }}"}},
      {"TouchWithoutATouchScreen", false, false,
       [](InputSource& s) { return s.reportTouch(6000, 1, kIds, kXs, kYs, ovra::ACTION_DOWN, 0); },
       ovra::STATUS_INVALID_INPUT, {}},
      {"TouchpadTwoFingers", false, true,
       [](InputSource& s) {
         // Built with a touchpad and no touch screen, so this report is accepted on the touchpad
         // alone.
         return s.reportTouchPad(9000, 2, kIds, kXs, kYs, ovra::ACTION_MOVED, 1);
       },
       0,
       {"InputReport {timestamp: 9000 touchpad_event { pointer_data { x: 100 y: 50 pointer_id: 0 "
        "} pointer_data { x: 200 y: 60 pointer_id: 1 } action_index: 1 action: ACTION_MOVED "
        "}}"}},
      {"TouchpadWithoutATouchpad", true, false,
       [](InputSource& s) { return s.reportTouchPad(9000, 1, kIds, kXs, kYs, ovra::ACTION_UP, 0); },
       ovra::STATUS_INVALID_INPUT, {}},
      {"TouchIgnoresTheKeyBinding", true, false,
       [](InputSource& s) {
         // A refused report for unbound 4 comes first, and its result is ignored. It must leave no
         // trace in what is sent.
         s.reportKey(1, 4, true, 0);
         return s.reportTouch(10000, 1, kIds, kXs, kYs, ovra::ACTION_MOVED, 0);
       },
       0,
       {"InputReport {timestamp: 10000 touch_event { pointer_data { x: 100 y: 50 pointer_id: 0 "
        "} action_index: 0 action: ACTION_MOVED }}"}},
  };
}

class ReportTable : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportTable, BoundCodesAndDescribedSurfacesOnly) {
  const ReportCase& c = GetParam();
  InputFixture f(c.touchScreen, c.touchPad);
  // The binding response is drained inside bind, so only the report's own messages are compared.
  f.bind({3, 19, ovra::KEYCODE_ROTARY_CONTROLLER});
  EXPECT_EQ(c.report(f.source), c.status);
  EXPECT_EQ(describeAll(f.harness.drain()), c.sent);
}

TEST_P(ReportTable, NothingIsSentOnAClosedChannel) {
  const ReportCase& c = GetParam();
  InputFixture f(c.touchScreen, c.touchPad);
  f.bind({3, 19, ovra::KEYCODE_ROTARY_CONTROLLER});
  f.harness.close(kChannel);
  // Checked straight after close with no drain in between; the close notification has already
  // taken effect by then.
  EXPECT_FALSE(f.source.isChannelOpen());
  // A refusal stays a refusal; a report that would be sent counts as sent.
  EXPECT_EQ(c.report(f.source), c.status);
  EXPECT_TRUE(f.harness.drain().empty());
}

INSTANTIATE_TEST_SUITE_P(Reports, ReportTable, ::testing::ValuesIn(reportCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InputSource, KeysAreRefusedUntilThePhoneBindsThem) {
  // No bind call here, so even offered codes are refused.
  InputFixture f;
  EXPECT_EQ(f.source.reportKey(1000, 3, true, 0), ovra::STATUS_KEYCODE_NOT_BOUND);
  EXPECT_TRUE(f.harness.drain().empty());
}

TEST(InputSource, TwoFingerGestureSendsFourReportsInOrder) {
  InputFixture f;
  const std::pair<int, int> steps[] = {{ovra::ACTION_DOWN, 0},
                                       {ovra::ACTION_POINTER_DOWN, 1},
                                       {ovra::ACTION_UP, 0},
                                       {ovra::ACTION_POINTER_UP, 1}};
  // Post-incremented, so the four reports carry 1000 through 1003.
  uint64_t timestamp = 1000;
  for (const auto& step : steps) {
    EXPECT_EQ(f.source.reportTouch(timestamp++, 2, kIds, kXs, kYs, step.first, step.second), 0);
  }
  std::vector<std::pair<int, int>> seen;
  for (const Outgoing& message : f.harness.drain()) {
    auto report = parseBody<ovra::InputReport>(message);
    // ASSERT inside the loop ends the test on the first report that is not a two-pointer touch.
    ASSERT_TRUE(report.has_touch_event());
    ASSERT_EQ(report.touch_event().pointer_data_size(), 2);
    EXPECT_EQ(report.touch_event().pointer_data(0).pointer_id(), 0u);
    EXPECT_EQ(report.touch_event().pointer_data(1).pointer_id(), 1u);
    seen.emplace_back(report.touch_event().action(),
                      static_cast<int>(report.touch_event().action_index()));
  }
  // Each step is (action, action_index); they must come back in the order they were reported.
  const std::vector<std::pair<int, int>> expected(std::begin(steps), std::end(steps));
  EXPECT_EQ(seen, expected);
}

// ---- messages from the phone ----

struct FeedbackCase {
  const char* name;
  // Assigned to mFeedbackEvents before binding; an empty set means no feedback is offered at all.
  std::set<ovra::FeedbackEvent> offered;
  std::string payload;
  // Events the recorder should receive, in order.
  std::vector<int> delivered;
  std::vector<std::string> sent;
};

// Feedback is delivered only for offered events, and an absent or zero event reads as select.
// Unoffered events, malformed bodies, and types the head unit itself sends are all answered with
// the notice. emptyPayload is an InputFeedback with no fields set, so its body is empty.
std::vector<FeedbackCase> feedbackCases() {
  ovra::InputFeedback drag;
  drag.set_event(ovra::FEEDBACK_DRAG_START);
  const std::string dragPayload = typed(ovra::INPUT_MESSAGE_INPUT_FEEDBACK, drag);
  const std::string emptyPayload = typed(ovra::INPUT_MESSAGE_INPUT_FEEDBACK, ovra::InputFeedback());
  return {
      {"FeedbackWithoutOfferedEventsIsUnexpected", {}, dragPayload, {}, {kNotice}},
      {"FeedbackForAnOfferedEventIsDelivered",
       {ovra::FEEDBACK_SELECT, ovra::FEEDBACK_DRAG_START}, dragPayload,
       {ovra::FEEDBACK_DRAG_START}, {}},
      {"FeedbackForAnotherEventIsUnexpected", {ovra::FEEDBACK_SELECT}, dragPayload, {},
       {kNotice}},
      {"FeedbackWithoutEventReadsSelect", {ovra::FEEDBACK_SELECT}, emptyPayload,
       {ovra::FEEDBACK_SELECT}, {}},
      {"FeedbackWithEventZeroReadsSelect", {ovra::FEEDBACK_SELECT},
       typed(ovra::INPUT_MESSAGE_INPUT_FEEDBACK, std::string("\x08\x00", 2)),
       {ovra::FEEDBACK_SELECT}, {}},
      {"MalformedFeedbackIsUnexpected", {ovra::FEEDBACK_SELECT},
       typed(ovra::INPUT_MESSAGE_INPUT_FEEDBACK, "\x08"), {}, {kNotice}},
      {"MalformedKeyBindingIsUnexpected", {}, typed(ovra::INPUT_MESSAGE_KEY_BINDING_REQUEST, "\x0a\x05\x03"),
       {}, {kNotice}},
      {"InputReportFromThePhoneIsUnexpected", {},
       typed(ovra::INPUT_MESSAGE_INPUT_REPORT, "\x08\x01"), {}, {kNotice}},
      {"KeyBindingResponseFromThePhoneIsUnexpected", {},
       typed(ovra::INPUT_MESSAGE_KEY_BINDING_RESPONSE, std::string("\x08\x00", 2)), {},
       {kNotice}},
      {"UnknownTypeIsUnexpected", {}, typed(0x0001, "x"), {}, {kNotice}},
  };
}

class PhoneMessageTable : public ::testing::TestWithParam<FeedbackCase> {};

TEST_P(PhoneMessageTable, Dispatch) {
  const FeedbackCase& c = GetParam();
  InputFixture f;
  auto recorder = std::make_shared<FeedbackRecorder>();
  f.source.mFeedbackEvents = c.offered;
  // Callbacks are set before bind, and the route result is ignored; only what is delivered and
  // sent is compared.
  f.source.mFeedbackCallbacks = recorder;
  f.bind({3});
  f.harness.route(kChannel, c.payload);
  EXPECT_EQ(recorder->events, c.delivered);
  EXPECT_EQ(describeAll(f.harness.drain()), c.sent);
  // Nothing the phone sends here changes the binding.
  EXPECT_EQ(f.source.mBoundKeycodes, (std::set<int32_t>{3}));
}

INSTANTIATE_TEST_SUITE_P(Messages, PhoneMessageTable, ::testing::ValuesIn(feedbackCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- description and settings ----

TEST(InputSource, DescribesItsInputInAscendingOrder) {
  // Both surfaces are configured. The feedback events are given as DRAG_END then SELECT, but the
  // expected text lists SELECT first, in the set's order.
  InputFixture f(true, true);
  f.source.mFeedbackEvents = {ovra::FEEDBACK_DRAG_END, ovra::FEEDBACK_SELECT};
  ovra::ServiceDiscoveryResponse response;
  f.source.addDiscoveryInfo(&response);
  ASSERT_EQ(response.services_size(), 1);
  EXPECT_EQ(response.services(0).ShortDebugString(),
            "id: 4 input_source_service { keycodes_supported: 3 keycodes_supported: 4 "
            "keycodes_supported: 19 keycodes_supported: 65536 touchscreen { width: 800 height: 480 "
            "type: RESISTIVE is_secondary: false } touchpad { width: 240 height: 240 "
            "ui_navigation: false physical_width: 55 physical_height: 55 ui_absolute: false "
            "tap_as_select: false sensitivity: 5 } feedback_events_supported: FEEDBACK_SELECT "
            "feedback_events_supported: FEEDBACK_DRAG_END display_id: 0 }");
}

TEST(InputSource, DescribesNoSurfaceItDoesNotHave) {
  // No fixture and no open. An unconfigured source describes only its id and an empty input
  // service.
  EndpointHarness harness;
  InputSource source(9, &harness.router);
  ovra::ServiceDiscoveryResponse response;
  source.addDiscoveryInfo(&response);
  EXPECT_EQ(response.services(0).ShortDebugString(), "id: 9 input_source_service { }");
}

TEST(InputSource, TouchpadSensitivityIsOneToTen) {
  struct Case {
    bool touchPad;
    int sensitivity;
    int status;
    int stored;
  };
  // Sensitivity outside 1 to 10 returns -20 and keeps the stored 5. Without a touchpad, even 5 is
  // refused and the field stays 0, since the fixture never set it.
  const Case cases[] = {{true, 0, -20, 5},  {true, 11, -20, 5}, {true, -1, -20, 5},
                        {true, 10, 0, 10},  {true, 1, 0, 1},    {false, 5, -20, 0}};
  for (const Case& c : cases) {
    InputFixture f(true, c.touchPad);
    // The attempted value is streamed into the failure text to tell the cases apart.
    EXPECT_EQ(f.source.updateTouchPadUiSensitivity(c.sensitivity), c.status) << c.sensitivity;
    EXPECT_EQ(f.source.mTouchPadSensitivity, c.stored) << c.sensitivity;
  }
}

TEST(InputSource, ReportsFromAnotherThreadWhileThePhoneRebinds) {
  // Every report sees either the old or the new binding as a whole.
  InputFixture f;
  f.bind({3});
  std::atomic<bool> done{false};
  std::atomic<int> odd{0};
  // Captures by reference; the join below must come before f goes out of scope.
  std::thread reporter([&] {
    while (!done) {
      const int a = f.source.reportKey(1, 3, true, 0);
      const int b = f.source.reportKey(1, 19, true, 0);
      // Any result other than success or -18 counts as odd.
      if ((a != 0 && a != -18) || (b != 0 && b != -18)) ++odd;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    // Even i binds {19} and odd i binds {3}; with 2000 rounds, the last binding is {3}.
    f.harness.route(kChannel, keyBinding(i % 2 ? std::vector<int32_t>{3} : std::vector<int32_t>{19}));
  }
  done = true;
  reporter.join();
  EXPECT_EQ(odd, 0);
}

}  // namespace
}  // namespace eptest
