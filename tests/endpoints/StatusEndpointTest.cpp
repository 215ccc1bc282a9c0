// The status endpoints: navigation, phone and playback status messages as
// the phone sends them, what reaches the callbacks (with the fill-ins for
// absent fields), what is refused with the unexpected-message notice, the
// service descriptors and the head unit's own messages; driven through the
// router.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EndpointHarness.h"
#include "MediaPlaybackStatusEndpoint.h"
#include "NavigationStatusEndpoint.h"
#include "PeerCodec.h"
#include "PhoneStatusEndpoint.h"
#include "protos.pb.h"

namespace eptest {
namespace {

// Channel on which every fixture opens its endpoint, to which tests route and from which they
// drain; the service ids 7, 8 and 9 are separate from it, as the descriptors test shows.
constexpr uint8_t kChannel = 6;

// Every callback as one line of text.
class Recorder : public INavigationStatusCallbacks,
                 public IPhoneStatusCallbacks,
                 public IMediaPlaybackStatusCallbacks {
 public:
  // Each callback appends one line to calls, so a test compares the whole ordered history at once;
  // enum values print as numbers, so ACTIVE shows as status 1.
  void navigationStatusCallback(int status) override {
    calls.push_back("status " + std::to_string(status));
  }
  void navigationNextTurnCallback(const std::string& road, int side, int event,
                                  const std::string& image, int angle, int number) override {
    // The image is recorded only by its size, so binary data stays printable: the 12-byte image of
    // TurnWithEverything prints as image 12, and an absent one as image 0.
    calls.push_back("turn " + road + " side " + std::to_string(side) + " event " +
                    std::to_string(event) + " image " + std::to_string(image.size()) +
                    " angle " + std::to_string(angle) + " number " + std::to_string(number));
  }
  void navigationNextTurnDistanceCallback(
      int meters, int seconds, int e3,
      ovra::NavigationNextTurnDistanceEvent_DistanceUnits unit) override {
    // Fields print in call order: metres, seconds, the e3 display distance, then the unit as a
    // number. So METERS with e3 unset reads distance 250 30 0 1.
    calls.push_back("distance " + std::to_string(meters) + " " + std::to_string(seconds) + " " +
                    std::to_string(e3) + " " + std::to_string(unit));
  }
  void navigationStateCallback(const ovra::NavigationState& state) override {
    // Whole messages are recorded through ShortDebugString, which prints only the fields that are
    // set, so an expected text lists exactly what the phone sent.
    calls.push_back("state {" + state.ShortDebugString() + "}");
  }
  void navigationCurrentPositionCallback(const ovra::NavigationCurrentPosition& position) override {
    calls.push_back("position {" + position.ShortDebugString() + "}");
  }
  void phoneStatusCallback(const PhoneStatusStruct& status) override {
    // Each call is printed in brackets as state, duration, number, id, number type and thumbnail
    // size, with strings quoted so that an empty one shows as ''.
    std::string text = "phone " + std::to_string(status.numCalls) + " calls, signal " +
                       std::to_string(status.signalStrength);
    // numCalls must agree with the calls vector; a mismatch fails the running test, though the
    // line is still recorded.
    EXPECT_EQ(status.calls.size(), static_cast<size_t>(status.numCalls));
    for (const PhoneCallStruct& call : status.calls) {
      text += " [" + std::to_string(call.state) + " " + std::to_string(call.callDurationSeconds) +
              " '" + call.callerNumber + "' '" + call.callerId + "' '" + call.callerNumberType +
              "' " + std::to_string(call.callerThumbnail.size()) + "]";
    }
    calls.push_back(text);
  }
  void mediaPlaybackStatusCallback(const MediaPlaybackStatusStruct& s) override {
    // The three flags print as digits run together, shuffle then repeat then repeatOne, so 100
    // means shuffle alone.
    calls.push_back("playback " + std::to_string(s.state) + " '" + s.mediaSource + "' " +
                    std::to_string(s.playbackSeconds) + " " + std::to_string(s.shuffle) +
                    std::to_string(s.repeat) + std::to_string(s.repeatOne));
  }
  void mediaPlaybackMetadataCallback(const MediaPlaybackMetadataStruct& m) override {
    // Metadata prints song, album, artist in that order, which is not the order the test sets
    // them; album art shows only as its size.
    calls.push_back("metadata '" + m.song + "' '" + m.album + "' '" + m.artist + "' " +
                    std::to_string(m.albumArt.size()) + " '" + m.playlist + "' " +
                    std::to_string(m.durationSeconds) + " " + std::to_string(m.rating));
  }

  // Every callback line in arrival order; it stays empty when a message was refused or dropped.
  std::vector<std::string> calls;
};

enum class Kind { Navigation, Phone, Playback };

// One endpoint of the kind, registered on kChannel, with a recorder.
struct StatusFixture {
  // For navigation, 250, 64, 96 and 24 reappear in the descriptor as minimum_interval_ms, height,
  // width and colour_depth_bits, and clusterType as its type; 7, 8 and 9 become the service ids.
  // The recorder is shared with the endpoint as its callbacks.
  explicit StatusFixture(Kind kind, int clusterType = ovra::NavigationStatusService::IMAGE) {
    switch (kind) {
      case Kind::Navigation:
        endpoint = std::make_unique<NavigationStatusEndpoint>(7, &harness.router, 250, clusterType,
                                                              64, 96, 24, recorder);
        break;
      case Kind::Phone:
        endpoint = std::make_unique<PhoneStatusEndpoint>(8, &harness.router, recorder);
        break;
      case Kind::Playback:
        endpoint = std::make_unique<MediaPlaybackStatusEndpoint>(9, &harness.router, recorder);
        break;
    }
    // A failed open is reported, but construction goes on, so the later checks in the same test
    // still run.
    EXPECT_EQ(harness.open(*endpoint, kChannel), ovra::STATUS_SUCCESS);
  }

  // Routes the payload; the texts of what the head unit sent back.
  std::vector<std::string> route(const std::string& payload, int* status = nullptr) {
    // The router's result is written to status only when a pointer is given; the dispatch test
    // passes none.
    const int result = harness.route(kChannel, payload);
    if (status != nullptr) *status = result;
    // Drains every queued outgoing message and describes each one on kChannel; the describer
    // passed here returns an empty string for each message.
    return describeMessages(harness.drain(), kChannel, [](const Outgoing&) { return std::string(); });
  }

  // The harness is declared before recorder and endpoint, so it is destroyed after the endpoint
  // that holds a pointer to its router.
  EndpointHarness harness;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::unique_ptr<ProtocolEndpointBase> endpoint;
};

// A message body built by the test.
template <class Proto>
std::string body(std::function<void(Proto*)> fill) {
  // SerializePartialAsString skips the required-field check, so cases such as TurnWithoutRoad and
  // DistanceWithoutTime can send a message that lacks one.
  Proto proto;
  fill(&proto);
  return proto.SerializePartialAsString();
}

// One row of the dispatch table. name becomes the test name, kind picks the endpoint, type and
// body form the routed payload, and calls lists the expected recorder lines in order.
struct DispatchCase {
  const char* name;
  Kind kind;
  uint16_t type;
  std::string body;
  std::vector<std::string> calls;
  bool notice;  // answered with the unexpected-message notice
};

class StatusDispatch : public ::testing::TestWithParam<DispatchCase> {};

// Each case gets a fresh fixture, so recorder lines and queued replies from one case never carry
// into another.
TEST_P(StatusDispatch, PassesOnWhatThePhoneSent) {
  const DispatchCase& c = GetParam();
  StatusFixture f(c.kind);
  const std::vector<std::string> sent = f.route(typed(c.type, c.body));
  EXPECT_EQ(f.recorder->calls, c.calls);
  // A refused message must produce exactly one notice and no callback; an accepted or quietly
  // ignored one must send nothing back.
  EXPECT_EQ(sent, c.notice ? std::vector<std::string>{kNotice} : std::vector<std::string>{});
}

std::vector<DispatchCase> dispatchCases() {
  using NS = ovra::NavigationNextTurnDistanceEvent;
  // 8 bytes plus the 4 of rest give the 12 that TurnWithEverything expects as image 12.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  return {
      {"NavigationStatusActive", Kind::Navigation, ovra::INSTRUMENT_CLUSTER_NAVIGATION_STATUS,
       body<ovra::NavigationStatus>([](auto* m) { m->set_status(ovra::NavigationStatus::ACTIVE); }),
       {"status 1"}, false},
      {"NavigationStatusMissing", Kind::Navigation, ovra::INSTRUMENT_CLUSTER_NAVIGATION_STATUS, "",
       {}, true},
      // 4 is no declared status: the required field stays unset.
      {"NavigationStatusUndeclared", Kind::Navigation, ovra::INSTRUMENT_CLUSTER_NAVIGATION_STATUS,
       std::string("\x08\x04", 2), {}, true},
      {"TurnWithRoadOnly", Kind::Navigation, ovra::INSTRUMENT_CLUSTER_NAVIGATION_TURN_EVENT,
       body<ovra::NavigationNextTurnEvent>([](auto* m) { m->set_road("Main St"); }),
       {"turn Main St side 0 event 0 image 0 angle -1 number -1"}, false},
      {"TurnWithEverything", Kind::Navigation, ovra::INSTRUMENT_CLUSTER_NAVIGATION_TURN_EVENT,
       body<ovra::NavigationNextTurnEvent>([&png](auto* m) {
         // Every turn field is set. LEFT arrives as side 1, ROUNDABOUT_ENTER as event 11, and
         // angle 0 as 0. TurnWithRoadOnly shows an unset angle and number filled in as -1, and an
         // unset side and event as 0.
         m->set_road("Ring");
         m->set_turn_side(ovra::NavigationNextTurnEvent::LEFT);
         m->set_event(ovra::NavigationNextTurnEvent::ROUNDABOUT_ENTER);
         m->set_image(png);
         m->set_turn_number(2);
         m->set_turn_angle(0);
       }),
       {"turn Ring side 1 event 11 image 12 angle 0 number 2"}, false},
      // A side outside 1..3 and an event of 15 read as absent.
      {"TurnUndeclaredSideAndEvent", Kind::Navigation,
       ovra::INSTRUMENT_CLUSTER_NAVIGATION_TURN_EVENT,
       body<ovra::NavigationNextTurnEvent>([](auto* m) { m->set_road("R"); }) +
           std::string("\x10\x07\x18\x0f", 4),
       {"turn R side 0 event 0 image 0 angle -1 number -1"}, false},
      {"TurnWithoutRoad", Kind::Navigation, ovra::INSTRUMENT_CLUSTER_NAVIGATION_TURN_EVENT,
       body<ovra::NavigationNextTurnEvent>([](auto* m) { m->set_turn_number(1); }), {}, true},
      {"DistanceInMetres", Kind::Navigation, ovra::INSTRUMENT_CLUSTER_NAVIGATION_DISTANCE_EVENT,
       body<NS>([](auto* m) {
         // With METERS and no e3 value, the callback gets e3 0 and unit 1.
         m->set_distance_meters(250);
         m->set_time_to_turn_seconds(30);
         m->set_display_distance_unit(NS::METERS);
       }),
       {"distance 250 30 0 1"}, false},
      {"DistanceWithoutUnit", Kind::Navigation, ovra::INSTRUMENT_CLUSTER_NAVIGATION_DISTANCE_EVENT,
       body<NS>([](auto* m) {
         // Without a unit the message is dropped quietly: no callback and, unlike
         // DistanceWithoutTime, no notice.
         m->set_distance_meters(250);
         m->set_time_to_turn_seconds(30);
         m->set_display_distance_e3(250000);
       }),
       {}, false},
      {"DistanceWithUnknownUnit", Kind::Navigation,
       ovra::INSTRUMENT_CLUSTER_NAVIGATION_DISTANCE_EVENT,
       body<NS>([](auto* m) {
         // UNKNOWN_DISTANCE_UNIT is handled like an absent unit: dropped with no callback and no
         // notice.
         m->set_distance_meters(250);
         m->set_time_to_turn_seconds(30);
         m->set_display_distance_unit(NS::UNKNOWN_DISTANCE_UNIT);
       }),
       {}, false},
      {"DistanceWithoutTime", Kind::Navigation, ovra::INSTRUMENT_CLUSTER_NAVIGATION_DISTANCE_EVENT,
       body<NS>([](auto* m) {
         // A missing time to turn, by contrast, draws the notice.
         m->set_distance_meters(250);
         m->set_display_distance_unit(NS::METERS);
       }),
       {}, true},
      {"StateWithDestinationOnly", Kind::Navigation, ovra::INSTRUMENT_CLUSTER_NAVIGATION_STATE,
       body<ovra::NavigationState>([](auto* m) { m->add_destinations()->set_address("Home"); }),
       {"state {destinations { address: \"Home\" }}"}, false},
      {"EmptyState", Kind::Navigation, ovra::INSTRUMENT_CLUSTER_NAVIGATION_STATE, "", {}, false},
      {"PositionWithRoad", Kind::Navigation, ovra::INSTRUMENT_CLUSTER_NAVIGATION_CURRENT_POSITION,
       body<ovra::NavigationCurrentPosition>(
           [](auto* m) { m->mutable_current_road()->set_name("A1"); }),
       {"position {current_road { name: \"A1\" }}"}, false},
      {"EmptyPosition", Kind::Navigation, ovra::INSTRUMENT_CLUSTER_NAVIGATION_CURRENT_POSITION,
       "", {}, false},
      {"StartFromThePhone", Kind::Navigation, ovra::INSTRUMENT_CLUSTER_START, "", {}, true},
      {"StopFromThePhone", Kind::Navigation, ovra::INSTRUMENT_CLUSTER_STOP, "", {}, true},
      {"TwoCallsNoSignal", Kind::Phone, ovra::PHONE_STATUS,
       body<ovra::PhoneStatus>([](auto* m) {
         // Trace: IN_CALL prints 1, the absent caller_id prints '' and the 3-byte thumbnail prints
         // 3. The second call, ON_HOLD as 2, has no number, type or thumbnail, so it prints '' ''
         // and 0. An unset signal strength arrives as -1.
         auto* first = m->add_calls();
         first->set_phone_state(ovra::PhoneStatus::IN_CALL);
         first->set_call_duration_seconds(125);
         first->set_caller_number("+3312");
         first->set_caller_number_type("mobile");
         first->set_caller_thumbnail("jpg");
         auto* second = m->add_calls();
         second->set_phone_state(ovra::PhoneStatus::ON_HOLD);
         second->set_call_duration_seconds(4);
         second->set_caller_id("Bob");
       }),
       {"phone 2 calls, signal -1 [1 125 '+3312' '' 'mobile' 3] [2 4 '' 'Bob' '' 0]"}, false},
      {"NoCallsFullSignal", Kind::Phone, ovra::PHONE_STATUS,
       body<ovra::PhoneStatus>([](auto* m) { m->set_signal_strength(4294967295u); }),
       {"phone 0 calls, signal 4294967295"}, false},
      {"CallWithoutDuration", Kind::Phone, ovra::PHONE_STATUS,
       body<ovra::PhoneStatus>(
           [](auto* m) { m->add_calls()->set_phone_state(ovra::PhoneStatus::IN_CALL); }),
       {}, true},
      {"PhoneStatusInputFromThePhone", Kind::Phone, ovra::PHONE_STATUS_INPUT, "", {}, true},
      {"EmptyPlaybackStatus", Kind::Playback, ovra::MEDIA_PLAYBACK_STATUS, "",
       {"playback 1 '' 0 000"}, false},
      {"PlaybackStatus", Kind::Playback, ovra::MEDIA_PLAYBACK_STATUS,
       body<ovra::MediaPlaybackStatus>([](auto* m) {
         // PLAYING prints 2, and shuffle alone gives flags 100. EmptyPlaybackStatus shows an empty
         // body accepted with state 1, an empty source, 0 seconds and all flags off.
         m->set_state(ovra::MediaPlaybackStatus::PLAYING);
         m->set_media_source("Radio");
         m->set_playback_seconds(125);
         m->set_shuffle(true);
       }),
       {"playback 2 'Radio' 125 100"}, false},
      {"PlaybackMetadata", Kind::Playback, ovra::MEDIA_PLAYBACK_METADATA,
       body<ovra::MediaPlaybackMetadata>([](auto* m) {
         // Non-ASCII UTF-8 text passes unchanged; the 4-byte art prints as 4, and a rating of -1
         // is passed on as -1.
         m->set_song("Été");
         m->set_artist("Björk");
         m->set_album("Début");
         m->set_album_art("art!");
         m->set_playlist("Mix");
         m->set_duration_seconds(59);
         m->set_rating(-1);
       }),
       {"metadata 'Été' 'Début' 'Björk' 4 'Mix' 59 -1"}, false},
      {"UndecodablePlayback", Kind::Playback, ovra::MEDIA_PLAYBACK_METADATA, "\xff", {}, true},
      {"PlaybackInputFromThePhone", Kind::Playback, ovra::MEDIA_PLAYBACK_INPUT, "", {}, true},
  };
}

// The case name becomes the test name suffix, so each name must be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Messages, StatusDispatch, ::testing::ValuesIn(dispatchCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StatusEndpoints, ParseFailuresNameTheirSource) {
  // One row per endpoint: a message type that the endpoint parses, and the source file name
  // expected in its parse-failure log.
  const struct {
    Kind kind;
    uint16_t type;
    const char* file;
  } rows[] = {
      {Kind::Navigation, ovra::INSTRUMENT_CLUSTER_NAVIGATION_STATUS, "NavigationStatusEndpoint"},
      {Kind::Phone, ovra::PHONE_STATUS, "PhoneStatusEndpoint"},
      {Kind::Playback, ovra::MEDIA_PLAYBACK_STATUS, "MediaPlaybackStatusEndpoint"},
  };
  // A fresh fixture per row, so only one endpoint is registered on kChannel during each capture.
  for (const auto& row : rows) {
    StatusFixture f(row.kind);
    ::testing::internal::CaptureStderr();
    // A one-byte body that fails to parse, as in UndecodablePlayback; only the log is checked
    // here, not the reply.
    f.route(typed(row.type, "\xff"));
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The log must name the endpoint's own source path followed by .cpp: and, on failure, the
    // captured log is printed.
    EXPECT_NE(log.find(std::string("Failed to parse proto at projection_protocol/dev/"
                                   "receiver_lib/") +
                       row.file + ".cpp:"),
              std::string::npos)
        << log;
  }
}

// With nullptr in place of callbacks, a valid message is parsed but goes nowhere, and no notice is
// sent either.
TEST(StatusEndpoints, WithoutCallbacksAParsedMessageIsDropped) {
  EndpointHarness harness;
  // Built directly rather than through StatusFixture, which always supplies the recorder.
  NavigationStatusEndpoint navigation(7, &harness.router, 500, 1, 100, 100, 16, nullptr);
  ASSERT_EQ(harness.open(navigation, kChannel), ovra::STATUS_SUCCESS);
  ovra::NavigationStatus status;
  status.set_status(ovra::NavigationStatus::ACTIVE);
  harness.route(kChannel, typed(ovra::INSTRUMENT_CLUSTER_NAVIGATION_STATUS, status));
  EXPECT_TRUE(harness.drain().empty());
}

TEST(StatusEndpoints, DescriptorsAnnounceTheServices) {
  ovra::ServiceDiscoveryResponse response;
  StatusFixture image(Kind::Navigation);
  // ENUM gives a descriptor without image_options, although the same 64, 96 and 24 are passed.
  StatusFixture enumType(Kind::Navigation, ovra::NavigationStatusService::ENUM);
  StatusFixture phone(Kind::Phone);
  StatusFixture playback(Kind::Playback);
  for (StatusFixture* f : {&image, &enumType, &phone, &playback}) {
    f->endpoint->addDiscoveryInfo(&response);
  }
  // Services appear in the order addDiscoveryInfo was called, so indexes 0 to 3 match image,
  // enumType, phone and playback.
  ASSERT_EQ(response.services_size(), 4);
  EXPECT_EQ(response.services(0).ShortDebugString(),
            "id: 7 navigation_status_service { minimum_interval_ms: 250 type: IMAGE "
            "image_options { height: 64 width: 96 colour_depth_bits: 24 } }");
  EXPECT_EQ(response.services(1).ShortDebugString(),
            "id: 7 navigation_status_service { minimum_interval_ms: 250 type: ENUM }");
  // The phone and playback descriptors carry only the id and an empty sub-message.
  EXPECT_EQ(response.services(2).ShortDebugString(), "id: 8 phone_status_service { }");
  EXPECT_EQ(response.services(3).ShortDebugString(), "id: 9 media_playback_service { }");
  // An empty descriptor is written as its tag with length 0.
  ovra::Service service;
  service.set_id(8);
  service.mutable_phone_status_service();
  // Calling mutable_phone_status_service alone marks the empty sub-message as present, which is
  // what puts its tag into the bytes.
  EXPECT_EQ(service.SerializeAsString(), std::string("\x08\x08\x52\x00", 4));
}

TEST(StatusEndpoints, HeadUnitMessages) {
  StatusFixture navigation(Kind::Navigation);
  auto* nav = static_cast<NavigationStatusEndpoint*>(navigation.endpoint.get());
  // start and stop each return 0 and queue one message; the two payloads are compared in that
  // order.
  EXPECT_EQ(nav->start(), 0);
  EXPECT_EQ(nav->stop(), 0);
  std::vector<std::string> payloads;
  for (const Outgoing& message : navigation.harness.drain()) payloads.push_back(message.payload);
  EXPECT_EQ(payloads, (std::vector<std::string>{"\x80\x01", "\x80\x02"}));

  StatusFixture phone(Kind::Phone);
  auto* phoneEndpoint = static_cast<PhoneStatusEndpoint*>(phone.endpoint.get());
  // reportAction takes number, id and action. With empty strings only the action is written, so
  // action 7 gives input { action: CALL }; action 0 is UNKNOWN and carries both strings.
  EXPECT_EQ(phoneEndpoint->reportAction("", "", 7), 0);
  EXPECT_EQ(phoneEndpoint->reportAction("+33", "Ann", 0), 0);
  // Action 8 and the largest 32-bit value are refused with STATUS_INVALID_INPUT and queue nothing,
  // which is why inputs holds only two entries.
  EXPECT_EQ(phoneEndpoint->reportAction("+33", "Ann", 8), ovra::STATUS_INVALID_INPUT);
  EXPECT_EQ(phoneEndpoint->reportAction("+33", "Ann", 0xFFFFFFFFu), ovra::STATUS_INVALID_INPUT);
  std::vector<std::string> inputs;
  for (const Outgoing& message : phone.harness.drain()) {
    // Every queued message must be of type PHONE_STATUS_INPUT.
    EXPECT_EQ(message.type(), ovra::PHONE_STATUS_INPUT);
    inputs.push_back(parseBody<ovra::PhoneStatusInput>(message).ShortDebugString());
  }
  EXPECT_EQ(inputs, (std::vector<std::string>{
                        "input { action: CALL }",
                        "input { action: UNKNOWN } caller_number: \"+33\" caller_id: \"Ann\""}));

  StatusFixture playback(Kind::Playback);
  auto* playbackEndpoint = static_cast<MediaPlaybackStatusEndpoint*>(playback.endpoint.get());
  // Action 5 is sent and 8 is refused, so exactly one message is queued, and it is checked byte
  // for byte.
  EXPECT_EQ(playbackEndpoint->reportAction(5), 0);
  EXPECT_EQ(playbackEndpoint->reportAction(8), ovra::STATUS_INVALID_INPUT);
  const std::vector<Outgoing> sent = playback.harness.drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload, std::string("\x80\x02\x08\x05", 4));

  // With the channel closed nothing is sent, and the result is success.
  playback.harness.close(kChannel);
  // Discards whatever closing queued, so the next check sees only what reportAction sends.
  playback.harness.drain();
  // A closed channel still gives 0: the action is dropped rather than reported as an error.
  EXPECT_EQ(playbackEndpoint->reportAction(1), 0);
  EXPECT_TRUE(playback.harness.drain().empty());
}

}  // namespace
}  // namespace eptest
