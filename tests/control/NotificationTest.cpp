// The phone's focus requests and other notifications reach the application's
// callbacks without an answer of the stack's own; the head unit's sends
// reach the phone with their fields.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "HeadUnitHarness.h"
#include "TestSteps.h"

namespace controltest {
namespace {

using phonepeer::PhonePeer;
using Kind = ControllerEvent::Kind;

// Describes one message the phone sends and the single event it must produce: type and body go on
// the wire, kind picks which recorded events to compare, and value, texts and numbers must equal
// that event's fields exactly. For example, the Battery case expects numbers {80, 3600, 1}, with
// the critical flag as 1, and BatteryLevelOnly expects {5, 0, 0} because unset fields read as
// zero.
struct NotificationCase {
  const char* name;
  uint16_t type;
  std::function<std::string()> body;  // serialised message
  Kind kind;
  long long value;
  std::vector<std::string> texts;
  std::vector<long long> numbers;
};

// Turns a field-filling function into a generator that builds a fresh Proto on each call.
// SerializePartialAsString does not require required fields to be set, so cases with an empty
// filler still yield a body. The lambda captures fill by value, so the generator stays usable
// after bodyOf returns.
template <class Proto>
std::function<std::string()> bodyOf(std::function<void(Proto*)> fill) {
  // The message is built only when the test calls body(), not when the table is initialised.
  return [fill] {
    Proto message;
    fill(&message);
    return message.SerializePartialAsString();
  };
}

// Each entry becomes its own test instance named by its name field, so names must be unique and
// made only of letters, digits and underscores. The cases with empty fillers check what the head
// unit reports for absent fields: native navigation focus, voice session start, an empty device
// name with id 0.
const NotificationCase kNotificationCases[] = {
    {"NavFocusProjected", kNavFocusRequest,
     bodyOf<ovra::NavFocusRequestNotification>(
         [](auto* m) { m->set_focus_type(ovra::NAV_FOCUS_PROJECTED); }),
     Kind::NavigationFocus, ovra::NAV_FOCUS_PROJECTED, {}, {}},
    {"NavFocusNative", kNavFocusRequest,
     bodyOf<ovra::NavFocusRequestNotification>(
         [](auto* m) { m->set_focus_type(ovra::NAV_FOCUS_NATIVE); }),
     Kind::NavigationFocus, ovra::NAV_FOCUS_NATIVE, {}, {}},
    {"NavFocusAbsentIsNative", kNavFocusRequest,
     bodyOf<ovra::NavFocusRequestNotification>([](auto*) {}), Kind::NavigationFocus,
     ovra::NAV_FOCUS_NATIVE, {}, {}},
    {"AudioFocusGain", kAudioFocusRequest,
     bodyOf<ovra::AudioFocusRequestNotification>(
         [](auto* m) { m->set_request(ovra::AUDIO_FOCUS_GAIN); }),
     Kind::AudioFocusRequest, ovra::AUDIO_FOCUS_GAIN, {}, {}},
    {"AudioFocusGainTransient", kAudioFocusRequest,
     bodyOf<ovra::AudioFocusRequestNotification>(
         [](auto* m) { m->set_request(ovra::AUDIO_FOCUS_GAIN_TRANSIENT); }),
     Kind::AudioFocusRequest, ovra::AUDIO_FOCUS_GAIN_TRANSIENT, {}, {}},
    {"AudioFocusMayDuck", kAudioFocusRequest,
     bodyOf<ovra::AudioFocusRequestNotification>(
         [](auto* m) { m->set_request(ovra::AUDIO_FOCUS_GAIN_TRANSIENT_MAY_DUCK); }),
     Kind::AudioFocusRequest, ovra::AUDIO_FOCUS_GAIN_TRANSIENT_MAY_DUCK, {}, {}},
    {"AudioFocusRelease", kAudioFocusRequest,
     bodyOf<ovra::AudioFocusRequestNotification>(
         [](auto* m) { m->set_request(ovra::AUDIO_FOCUS_RELEASE); }),
     Kind::AudioFocusRequest, ovra::AUDIO_FOCUS_RELEASE, {}, {}},
    {"VoiceSessionEnd", kVoiceSessionNotification,
     bodyOf<ovra::VoiceSessionNotification>(
         [](auto* m) { m->set_status(ovra::VOICE_SESSION_END); }),
     Kind::VoiceSession, ovra::VOICE_SESSION_END, {}, {}},
    {"VoiceSessionAbsentIsStart", kVoiceSessionNotification,
     bodyOf<ovra::VoiceSessionNotification>([](auto*) {}), Kind::VoiceSession,
     ovra::VOICE_SESSION_START, {}, {}},
    {"CarConnectedDevicesRequest", kCarConnectedDevicesRequest,
     bodyOf<ovra::CarConnectedDevicesRequest>([](auto*) {}), Kind::CarConnectedDevicesRequest,
     0, {}, {}},
    {"UserSwitch", kUserSwitchRequest,
     bodyOf<ovra::UserSwitchRequest>([](auto* m) {
       // The name and id come back through the event as texts {"Pixel"} and numbers {7}.
       m->mutable_selected_device()->set_device_name("Pixel");
       m->mutable_selected_device()->set_device_id(7);
     }),
     Kind::UserSwitchRequest, 0, {"Pixel"}, {7}},
    {"UserSwitchWithoutDevice", kUserSwitchRequest,
     bodyOf<ovra::UserSwitchRequest>([](auto*) {}), Kind::UserSwitchRequest, 0, {""}, {0}},
    {"Battery", kBatteryStatusNotification,
     bodyOf<ovra::BatteryStatusNotification>([](auto* m) {
       // All three battery fields are set here; the BatteryLevelOnly case sets only the level.
       m->set_battery_level(80);
       m->set_time_remaining_s(3600);
       m->set_critical_battery(true);
     }),
     Kind::BatteryStatus, 0, {}, {80, 3600, 1}},
    {"BatteryLevelOnly", kBatteryStatusNotification,
     bodyOf<ovra::BatteryStatusNotification>([](auto* m) { m->set_battery_level(5); }),
     Kind::BatteryStatus, 0, {}, {5, 0, 0}},
    {"ByeByeResponse", kByeByeResponse, bodyOf<ovra::ByeByeResponse>([](auto*) {}),
     Kind::ByeByeResponse, 0, {}, {}},
};

// Empty fixture that exists so TEST_P can take a NotificationCase as its parameter.
class Notification : public ::testing::TestWithParam<NotificationCase> {};

TEST_P(Notification, ReachesTheCallbackUnanswered) {
  const NotificationCase& c = GetParam();
  // Every case opens its own TCP session and runs the full setup, so no state carries over from
  // one case to the next.
  auto session = openTcpSession();
  ASSERT_TRUE(session);
  ASSERT_TRUE(establishAndDiscover(*session));
  PhonePeer& phone = *session->phone;
  RecordingCallbacks& callbacks = session->headUnit->callbacks();

  // Sent on channel 0, the control channel; body() serialises the case's message at this point.
  ASSERT_TRUE(phone.sendPayload(0, phonepeer::makePayload(c.type, c.body())));
  // Must succeed, and the callbacks are read only after it returns. This is how the test checks
  // that the stack sent no reply of its own before the ping was echoed.
  ASSERT_TRUE(nothingBeforeEcho(phone, c.name));

  // Only events of the case's kind are compared, so events of other kinds recorded during setup do
  // not count.
  auto events = callbacks.eventsOf(c.kind);
  // On failure, describe() prints every recorded event, which shows what arrived instead.
  ASSERT_EQ(events.size(), 1u) << callbacks.describe();
  EXPECT_EQ(events[0].value, c.value);
  EXPECT_EQ(events[0].texts, c.texts);
  EXPECT_EQ(events[0].numbers, c.numbers);
}

// Uses each case's name as the test name; the lambda must return std::string.
INSTANTIATE_TEST_SUITE_P(Cases, Notification, ::testing::ValuesIn(kNotificationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Control messages the head unit does not take are answered with the bare
// unexpected-message notice and reach no callback.
struct UnexpectedCase {
  const char* name;
  uint16_t type;
  // Kept as a literal std::string built with an explicit length, so bodies with embedded zero
  // bytes keep their full length instead of stopping at the first NUL.
  std::string body;
};

// Mixes well-formed messages the head unit only sends itself (the FromPhone cases), bodies it
// cannot accept, and the raw type 10. Every case must draw the bare notice and leave the callbacks
// untouched.
const UnexpectedCase kUnexpectedCases[] = {
    {"BatteryWithoutLevel", kBatteryStatusNotification, std::string("\x10\x05", 2)},
    {"NavFocusNotificationFromPhone", kNavFocusNotification, std::string("\x08\x02", 2)},
    {"AudioFocusWithUndeclaredRequest", kAudioFocusRequest, std::string("\x08\x09", 2)},
    {"DiscoveryResponseFromPhone", kServiceDiscoveryResponse, std::string()},
    {"CarConnectedDevicesFromPhone", kCarConnectedDevicesResponse, std::string()},
    {"CallAvailabilityFromPhone", kCallAvailabilityStatus, std::string()},
    {"UserSwitchResponseFromPhone", kUserSwitchResponse, std::string()},
    {"VersionRequestFromPhone", kVersionRequest, std::string("\x00\x01\x00\x07", 4)},
    {"ChannelOpenWithoutControlBit", kChannelOpenRequest, std::string("\x08\x00\x10\x01", 4)},
    {"TypeTen", 10, std::string()},
    {"UnexpectedNoticeFromPhone", kUnexpectedMessage, std::string()},
    {"FramingNoticeFromPhone", kFramingError, std::string()},
    {"HandshakeRecordAfterAuthentication", kEncapsulatedSsl, std::string("\x16\x03\x03", 3)},
    {"UnparsableByeBye", kByeByeRequest, std::string("\xff", 1)},
};

// Empty fixture for the parameterised test below.
class UnexpectedMessage : public ::testing::TestWithParam<UnexpectedCase> {};

TEST_P(UnexpectedMessage, IsAnsweredWithTheNotice) {
  auto session = openTcpSession();
  ASSERT_TRUE(session);
  ASSERT_TRUE(establishAndDiscover(*session));
  PhonePeer& phone = *session->phone;
  // Counts the events recorded before the send, so that events from setup are not taken for a
  // callback the bad message caused.
  const size_t before = session->headUnit->callbacks().events().size();

  // Unlike NotificationCase, the body is sent exactly as written, with no serialisation step.
  ASSERT_TRUE(phone.sendPayload(0, phonepeer::makePayload(GetParam().type, GetParam().body)));
  // The notice is expected on channel 0; on failure the phone's last error explains why it was
  // missing.
  ASSERT_TRUE(phone.readUnexpectedMessage(0)) << phone.lastError();
  // The link goes on: a ping is still echoed, and nothing reached a callback.
  EXPECT_TRUE(nothingBeforeEcho(phone, "still-up"));
  // An unchanged total means the message reached no callback of any kind.
  EXPECT_EQ(session->headUnit->callbacks().events().size(), before)
      << session->headUnit->callbacks().describe();
}

INSTANTIATE_TEST_SUITE_P(Cases, UnexpectedMessage, ::testing::ValuesIn(kUnexpectedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The head unit's own sends, called from the test's thread as the
// application calls them from its main thread.
struct SendCase {
  // Names one send made through the head unit's Controller, the message type the phone must
  // receive for it, and a check run on the received body. An ASSERT inside check returns only from
  // the lambda, which is enough because nothing in it follows a failed parse.
  const char* name;
  std::function<void(Controller&)> send;
  uint16_t type;
  std::function<void(const std::string& body)> check;
};

// Each case drives one Controller method and decodes what reached the phone. The has_ checks show
// that a false flag is written out explicitly rather than left absent.
const SendCase kSendCases[] = {
    {"NavigationFocus", [](Controller& c) { c.setNavigationFocus(ovra::NAV_FOCUS_PROJECTED); },
     kNavFocusNotification,
     [](const std::string& body) {
       ovra::NavFocusNotification m;
       ASSERT_TRUE(m.ParseFromString(body));
       EXPECT_EQ(m.focus_type(), ovra::NAV_FOCUS_PROJECTED);
     }},
    {"AudioFocusAnswer",
     [](Controller& c) { c.setAudioFocus(ovra::AUDIO_FOCUS_STATE_GAIN_TRANSIENT, false); },
     kAudioFocusNotification,
     [](const std::string& body) {
       ovra::AudioFocusNotification m;
       ASSERT_TRUE(m.ParseFromString(body));
       EXPECT_EQ(m.focus_state(), ovra::AUDIO_FOCUS_STATE_GAIN_TRANSIENT);
       // has_unsolicited must be true even though the value is false: the field is present on the
       // wire, not defaulted.
       EXPECT_TRUE(m.has_unsolicited());
       EXPECT_FALSE(m.unsolicited());
     }},
    {"AudioFocusUnsolicited",
     [](Controller& c) { c.setAudioFocus(ovra::AUDIO_FOCUS_STATE_LOSS, true); },
     kAudioFocusNotification,
     [](const std::string& body) {
       ovra::AudioFocusNotification m;
       ASSERT_TRUE(m.ParseFromString(body));
       EXPECT_EQ(m.focus_state(), ovra::AUDIO_FOCUS_STATE_LOSS);
       EXPECT_TRUE(m.unsolicited());
     }},
    {"ByeByeRequest", [](Controller& c) { c.sendByeByeRequest(ovra::DEVICE_SWITCH); },
     kByeByeRequest,
     [](const std::string& body) {
       ovra::ByeByeRequest m;
       ASSERT_TRUE(m.ParseFromString(body));
       EXPECT_EQ(m.reason(), ovra::DEVICE_SWITCH);
     }},
    {"ByeByeResponse", [](Controller& c) { c.sendByeByeResponse(); }, kByeByeResponse,
     [](const std::string& body) { EXPECT_TRUE(body.empty()); }},
    {"CarConnectedDevices",
     [](Controller& c) { c.sendCarConnectedDevices({{"Phone A", 1}, {"Phone B", -2}}, true, false); },
     kCarConnectedDevicesResponse,
     [](const std::string& body) {
       // The arguments (list, true, false) come back as unsolicited true and final_list false, so
       // the second argument sets unsolicited and the third sets final_list. The negative id -2
       // passes through unchanged.
       ovra::CarConnectedDevices m;
       ASSERT_TRUE(m.ParseFromString(body));
       ASSERT_EQ(m.connected_devices_size(), 2);
       EXPECT_EQ(m.connected_devices(0).device_name(), "Phone A");
       EXPECT_EQ(m.connected_devices(1).device_id(), -2);
       EXPECT_TRUE(m.unsolicited());
       EXPECT_TRUE(m.has_final_list());
       EXPECT_FALSE(m.final_list());
     }},
    {"CarConnectedDevicesEmpty", [](Controller& c) { c.sendCarConnectedDevices({}, false, true); },
     kCarConnectedDevicesResponse,
     [](const std::string& body) {
       // With (empty list, false, true) the list is empty, but both flags are still present with
       // the values passed.
       ovra::CarConnectedDevices m;
       ASSERT_TRUE(m.ParseFromString(body));
       EXPECT_EQ(m.connected_devices_size(), 0);
       EXPECT_TRUE(m.has_unsolicited());
       EXPECT_FALSE(m.unsolicited());
       EXPECT_TRUE(m.has_final_list());
       EXPECT_TRUE(m.final_list());
     }},
    {"UserSwitchResponse",
     [](Controller& c) { c.sendUserSwitchResponse(ovra::ERROR_HU_INTERNAL, {"Pixel", 9}); },
     kUserSwitchResponse,
     [](const std::string& body) {
       // The selected device is sent along with an error status; the failure status does not drop
       // it.
       ovra::UserSwitchResponse m;
       ASSERT_TRUE(m.ParseFromString(body));
       EXPECT_EQ(m.status(), ovra::ERROR_HU_INTERNAL);
       EXPECT_EQ(m.selected_device().device_name(), "Pixel");
       EXPECT_EQ(m.selected_device().device_id(), 9);
     }},
    {"CallAvailability", [](Controller& c) { c.setCallAvailability(false); },
     kCallAvailabilityStatus,
     [](const std::string& body) {
       ovra::CallAvailabilityStatus m;
       ASSERT_TRUE(m.ParseFromString(body));
       // call_available must be present so that false reaches the phone as an explicit value.
       EXPECT_TRUE(m.has_call_available());
       EXPECT_FALSE(m.call_available());
     }},
};

class HeadUnitSend : public ::testing::TestWithParam<SendCase> {};

// send runs on the test's thread. expectMessage waits for the given type on channel 0, and
// decrypted shows the message came through the encrypted path before check examines its body.
TEST_P(HeadUnitSend, ReachesThePhoneEncrypted) {
  auto session = openTcpSession();
  ASSERT_TRUE(session);
  ASSERT_TRUE(establishAndDiscover(*session));
  PhonePeer& phone = *session->phone;

  // Calls the case's Controller method directly; the phone's reply, if any, is not part of this
  // check.
  GetParam().send(session->headUnit->controller());
  auto message = phone.expectMessage(0, GetParam().type);
  ASSERT_TRUE(message) << phone.lastError();
  EXPECT_TRUE(message->decrypted);
  GetParam().check(message->body());
}

// Uses each case's name as the test name, as the other suites do.
INSTANTIATE_TEST_SUITE_P(Cases, HeadUnitSend, ::testing::ValuesIn(kSendCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace controltest
