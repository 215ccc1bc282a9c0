// The link from its first byte to an accepted service discovery, and what
// the head unit refuses before authentication has succeeded.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "HeadUnitHarness.h"
#include "TestSteps.h"

namespace controltest {
namespace {

using phonepeer::PhonePeer;
using phonepeer::Protection;
using Kind = ControllerEvent::Kind;

// ---------------------------------------------------------------------------
// The whole set-up, over both kinds of stream.

enum class Stream { Tcp, Pipe };

// Each instance runs with one kind of byte stream, so the same set-up is checked over loopback TCP
// and over the in-process pipe.
class WholeSetUp : public ::testing::TestWithParam<Stream> {};

TEST_P(WholeSetUp, ReachesAnAcceptedDiscovery) {
  HeadUnitOptions options;
  options.services = {describeSensorSource({ovra::SENSOR_LOCATION, ovra::SENSOR_NIGHT_MODE}),
                      describeAudioSink(ovra::AUDIO_STREAM_MEDIA),
                      describeInputSource(800, 480)};
  // Both openers take the same options, so the three stub services get ids 1, 2 and 3 in the order
  // listed above, whichever stream is chosen.
  auto session = GetParam() == Stream::Tcp ? openTcpSession(options) : openPipeSession(options);
  ASSERT_TRUE(session);
  PhonePeer& phone = *session->phone;

  // The first message: exactly the version request, unencrypted, whole.
  auto request = phone.nextMessage();
  ASSERT_TRUE(request) << phone.lastError();
  EXPECT_EQ(request->channel, 0);
  EXPECT_EQ(request->flags, 0x03);
  // The expected payload holds zero bytes, so it is built with an explicit length of six; a plain
  // literal would end at the first zero.
  EXPECT_EQ(request->payload, std::string("\x00\x01\x00\x01\x00\x07", 6));

  ASSERT_TRUE(phone.sendVersionResponse(0));
  // The version response with status 0 must come before the handshake; the cases further down show
  // that without an accepted version no handshake starts.
  ASSERT_TRUE(phone.doHandshake()) << phone.lastError();
  auto status = phone.readAuthResponse();
  ASSERT_TRUE(status) << phone.lastError();
  EXPECT_EQ(*status, 0);
  // The TLS session negotiated by doHandshake is expected to use this protocol version.
  EXPECT_EQ(phone.tls().protocolVersion(), "TLSv1.2");

  ovra::ServiceDiscoveryRequest discoveryRequest;
  // The icon holds a zero byte, so the length is given explicitly; the callback check below then
  // shows that the whole six bytes reach the head unit and nothing is cut off at the zero.
  discoveryRequest.set_small_icon(std::string("\x89PNG\0s", 6));
  discoveryRequest.set_medium_icon("medium");
  discoveryRequest.set_large_icon("large");
  discoveryRequest.set_label_text("Label");
  discoveryRequest.set_device_name("Phone 7");
  discoveryRequest.mutable_phone_info()->set_instance_id("instance-42");
  auto response = phone.discover(discoveryRequest);
  ASSERT_TRUE(response) << phone.lastError();

  // The response lists the services in service-id order, and each one carries the descriptor its
  // describer wrote: two sensors, the media stream type, and a touchscreen 800 wide.
  ASSERT_EQ(response->services_size(), 3);
  EXPECT_EQ(response->services(0).id(), 1);
  EXPECT_EQ(response->services(0).sensor_source_service().sensors_size(), 2);
  EXPECT_EQ(response->services(1).id(), 2);
  EXPECT_EQ(response->services(1).media_sink_service().audio_type(), ovra::AUDIO_STREAM_MEDIA);
  EXPECT_EQ(response->services(2).id(), 3);
  EXPECT_EQ(response->services(2).input_source_service().touchscreen(0).width(), 800);

  auto calls = session->headUnit->callbacks().eventsOf(Kind::ServiceDiscoveryRequest);
  ASSERT_EQ(calls.size(), 1u);
  // The recorded texts follow the callback's parameter order: small, medium and large icon, label,
  // device name, then the instance id taken from phone_info.
  EXPECT_EQ(calls[0].texts, (std::vector<std::string>{std::string("\x89PNG\0s", 6), "medium",
                                                     "large", "Label", "Phone 7",
                                                     "instance-42"}));
  EXPECT_TRUE(session->headUnit->callbacks().eventsOf(Kind::UnrecoverableError).empty());
}

// The name generator gives each instance a readable suffix, Tcp or Pipe, in place of an index.
INSTANTIATE_TEST_SUITE_P(Streams, WholeSetUp, ::testing::Values(Stream::Tcp, Stream::Pipe),
                         [](const auto& info) {
                           return std::string(info.param == Stream::Tcp ? "Tcp" : "Pipe");
                         });

// ---------------------------------------------------------------------------
// What the discovery response says, for several head-unit set-ups.

struct DiscoveryCase {
  // Used as the suffix of the instantiated test name, so it has to be a valid identifier.
  const char* name;
  // Changes the default HeadUnitOptions before the session is opened.
  std::function<void(HeadUnitOptions*)> configure;
  // Checks what only this case expects; expectIdentity runs for every case first.
  std::function<void(const ovra::ServiceDiscoveryResponse&)> check;
};

// The identity is checked twice, at the top level of the response and again inside headunit_info,
// against the same options. A failed ASSERT here leaves only this helper, so the case's own check
// still runs afterwards.
void expectIdentity(const ovra::ServiceDiscoveryResponse& r, const HeadUnitOptions& o) {
  EXPECT_EQ(r.make(), o.make);
  EXPECT_EQ(r.model(), o.model);
  EXPECT_EQ(r.year(), o.year);
  EXPECT_EQ(r.vehicle_id(), o.vehicleId);
  EXPECT_EQ(r.head_unit_make(), o.headUnitMake);
  EXPECT_EQ(r.head_unit_model(), o.headUnitModel);
  EXPECT_EQ(r.head_unit_software_build(), o.headUnitSoftwareBuild);
  EXPECT_EQ(r.head_unit_software_version(), o.headUnitSoftwareVersion);
  ASSERT_TRUE(r.has_headunit_info());
  const auto& info = r.headunit_info();
  EXPECT_EQ(info.make(), o.make);
  EXPECT_EQ(info.model(), o.model);
  EXPECT_EQ(info.year(), o.year);
  EXPECT_EQ(info.vehicle_id(), o.vehicleId);
  EXPECT_EQ(info.head_unit_make(), o.headUnitMake);
  EXPECT_EQ(info.head_unit_model(), o.headUnitModel);
  EXPECT_EQ(info.head_unit_software_build(), o.headUnitSoftwareBuild);
  EXPECT_EQ(info.head_unit_software_version(), o.headUnitSoftwareVersion);
  EXPECT_EQ(r.driver_position(), o.driverPosition);
  EXPECT_EQ(r.vehicle_type(), o.vehicleType);
  EXPECT_FALSE(r.has_can_play_native_media_during_vr());
}

const DiscoveryCase kDiscoveryCases[] = {
    {"NoServicesDefaults", [](HeadUnitOptions*) {},
     [](const ovra::ServiceDiscoveryResponse& r) {
       EXPECT_EQ(r.services_size(), 0);
       // These fields are expected to be present even though they hold default values (false,
       // empty, 0), so the head unit sets them explicitly and does not leave them out.
       EXPECT_TRUE(r.has_probe_for_support());
       EXPECT_FALSE(r.probe_for_support());
       EXPECT_TRUE(r.has_display_name());
       EXPECT_EQ(r.display_name(), "");
       EXPECT_TRUE(r.has_session_configuration());
       EXPECT_EQ(r.session_configuration(), 0);
       ASSERT_TRUE(r.has_connection_configuration());
       const auto& ping = r.connection_configuration().ping_configuration();
       // With no options for it, the response carries these ping values: 3000 ms timeout, 1000 ms
       // interval, 200 ms high-latency threshold, and 5 tracked pings.
       EXPECT_EQ(ping.timeout_ms(), 3000u);
       EXPECT_EQ(ping.interval_ms(), 1000u);
       EXPECT_EQ(ping.high_latency_threshold_ms(), 200u);
       EXPECT_EQ(ping.tracked_ping_count(), 5u);
       EXPECT_FALSE(r.connection_configuration().has_wireless_tcp_configuration());
     }},
    {"StubServicesInServiceIdOrder",
     [](HeadUnitOptions* o) {
       o->services = {describeVendorExtension("com.olvane.echo"),
                      describeAudioSink(ovra::AUDIO_STREAM_GUIDANCE),
                      describeSensorSource({ovra::SENSOR_DRIVING_STATUS_DATA}),
                      describeInputSource(1280, 720)};
     },
     [](const ovra::ServiceDiscoveryResponse& r) {
       ASSERT_EQ(r.services_size(), 4);
       // Ids run 1 to 4 in the order the describers were given, whatever kind of service each one
       // is.
       for (int i = 0; i < 4; ++i) EXPECT_EQ(r.services(i).id(), i + 1);
       EXPECT_EQ(r.services(0).vendor_extension_service().service_name(), "com.olvane.echo");
       EXPECT_EQ(r.services(1).media_sink_service().audio_type(), ovra::AUDIO_STREAM_GUIDANCE);
       EXPECT_EQ(r.services(2).sensor_source_service().sensors(0).sensor_type(),
                 ovra::SENSOR_DRIVING_STATUS_DATA);
       EXPECT_EQ(r.services(3).input_source_service().touchscreen(0).height(), 720);
       EXPECT_TRUE(r.has_connection_configuration());
     }},
    {"ProbeOnlyHasNoServices",
     [](HeadUnitOptions* o) {
       o->probeOnly = true;
       o->services = {describeAudioSink(ovra::AUDIO_STREAM_MEDIA)};
     },
     [](const ovra::ServiceDiscoveryResponse& r) {
       // Probe-only mode leaves out the configured audio sink and the connection configuration,
       // but the identity and the probe flag are still sent.
       EXPECT_EQ(r.services_size(), 0);
       EXPECT_TRUE(r.probe_for_support());
       EXPECT_FALSE(r.has_connection_configuration());
       EXPECT_TRUE(r.has_headunit_info());
     }},
    {"DisplayNameAndSessionFlags",
     [](HeadUnitOptions* o) {
       o->displayName = "Olvane Car";
       o->sessionConfiguration = ovra::UI_CONFIG_HIDE_CLOCK | ovra::UI_CONFIG_HIDE_BATTERY_LEVEL;
       o->driverPosition = ovra::DRIVER_POSITION_RIGHT;
       o->vehicleType = ovra::VEHICLE_TYPE_TRUCK;
     },
     [](const ovra::ServiceDiscoveryResponse& r) {
       EXPECT_EQ(r.display_name(), "Olvane Car");
       // The expected 5 is the OR of the two UI flags set in configure, so the flag word reaches
       // the response unchanged.
       EXPECT_EQ(r.session_configuration(), 5);
     }},
    {"EmptyIdentityStillPresent",
     [](HeadUnitOptions* o) {
       o->make = o->model = o->year = o->vehicleId = "";
       o->headUnitMake = o->headUnitModel = "";
       o->headUnitSoftwareBuild = o->headUnitSoftwareVersion = "";
     },
     [](const ovra::ServiceDiscoveryResponse& r) {
       // Empty strings still count as set fields: the head unit sends empty identity values
       // instead of leaving them out.
       EXPECT_TRUE(r.has_make());
       EXPECT_TRUE(r.has_head_unit_software_version());
       EXPECT_TRUE(r.headunit_info().has_vehicle_id());
     }},
};

class DiscoveryResponse : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(DiscoveryResponse, CarriesTheHeadUnitsDescription) {
  HeadUnitOptions options;
  // configure edits a local copy of the options, and expectIdentity later compares the response
  // against that same copy.
  GetParam().configure(&options);
  auto session = openTcpSession(options);
  ASSERT_TRUE(session);
  ovra::ServiceDiscoveryResponse response;
  ASSERT_TRUE(establishAndDiscover(*session, phonepeer::VersionReply(), &response));
  expectIdentity(response, options);
  GetParam().check(response);
}

INSTANTIATE_TEST_SUITE_P(Cases, DiscoveryResponse, ::testing::ValuesIn(kDiscoveryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Discovery is not a one-time step: a second request gets a full answer too, and the callback
// fires for each request, so the count reaches 2.
TEST(Discovery, EveryRequestIsAnsweredAgain) {
  HeadUnitOptions options;
  options.services = {describeAudioSink(ovra::AUDIO_STREAM_MEDIA)};
  auto session = openTcpSession(options);
  ASSERT_TRUE(session);
  ASSERT_TRUE(establishAndDiscover(*session));
  PhonePeer& phone = *session->phone;
  auto second = phone.discover();
  ASSERT_TRUE(second) << phone.lastError();
  EXPECT_EQ(second->services_size(), 1);
  EXPECT_EQ(session->headUnit->callbacks().count(Kind::ServiceDiscoveryRequest), 2u);
}

TEST(Discovery, RefusedAfterALaterRefusingVersionResponse) {
  // A later version response is taken again: one that refuses the version
  // leaves discovery refused from then on.
  auto session = openTcpSession();
  ASSERT_TRUE(session);
  ASSERT_TRUE(establishAndDiscover(*session));
  PhonePeer& phone = *session->phone;
  // Per the test's comment, this later response refuses the version. It comes after a successful
  // set-up, so it shows that the head unit takes a version response again at any time.
  ASSERT_TRUE(phone.sendPayload(0, phonepeer::makePayload(kVersionResponse, std::string(
                                       "\x00\x01\x00\x07\x00\x01", 6))));
  ASSERT_TRUE(phone.sendServiceDiscoveryRequest());
  // The discovery that follows is answered as unexpected on the control channel, and it never
  // reaches the callback: the count stays at the first call's 1.
  EXPECT_TRUE(phone.readUnexpectedMessage(0)) << phone.lastError();
  EXPECT_EQ(session->headUnit->callbacks().count(Kind::ServiceDiscoveryRequest), 1u);
}

// ---------------------------------------------------------------------------
// The phone's version response.

struct VersionCase {
  const char* name;
  std::string body;        // after the two type bytes
  bool handshakeStarts;
  const char* logged;      // a line the head unit writes, if any
};

// Builds the part of a version response after the type bytes: three appendU16 values (major,
// minor, status) followed by the raw option bytes. For example, versionBody(1, 7, 0) is the three
// values and nothing else.
std::string versionBody(uint16_t major, uint16_t minor, uint16_t status,
                        const std::string& options = std::string()) {
  std::string body;
  phonepeer::appendU16(&body, major);
  phonepeer::appendU16(&body, minor);
  phonepeer::appendU16(&body, status);
  return body + options;
}

const VersionCase kVersionCases[] = {
    {"AcceptedWithoutOptions", versionBody(1, 7, 0), true, "Phone reported protocol version 1.7"},
    {"OtherVersionNumbersAccepted", versionBody(2, 3, 0), true,
     "Phone reported protocol version 2.3"},
    {"MalformedOptionsStillAccepted", versionBody(1, 7, 0, "\x0a\x05\x01"), true,
     "Failed to parse proto at projection_protocol/dev/receiver_lib/Controller.cpp"},
    {"RefusedByStatus", versionBody(1, 7, 1), false, "Phone reported protocol version 1.7"},
    {"TooShortIsLogged", std::string("\x00\x01\x00\x07\x00", 5), false,
     "Version response too short: 5 bytes"},
    {"EmptyIsLogged", std::string(), false, "Version response too short: 0 bytes"},
};

class VersionResponse : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionResponse, DecidesWhetherTheHandshakeStarts) {
  auto session = openTcpSession();
  ASSERT_TRUE(session);
  PhonePeer& phone = *session->phone;
  ASSERT_TRUE(phone.readVersionRequest()) << phone.lastError();

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(phone.sendPayload(0, phonepeer::makePayload(kVersionResponse, GetParam().body),
                                Protection::Plain));
  ASSERT_TRUE(session->quiesce());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(GetParam().logged), std::string::npos) << log;

  if (GetParam().handshakeStarts) {
    ASSERT_TRUE(phone.doHandshake()) << phone.lastError();
    auto status = phone.readAuthResponse();
    ASSERT_TRUE(status) << phone.lastError();
    EXPECT_EQ(*status, 0);
  } else {
    // Nothing answers it: the head unit starts no handshake.
    ASSERT_TRUE(session->finish());
    // The text after << is built only when the expectation fails, which is the only time front()
    // is read, when the inbox holds something.
    EXPECT_TRUE(phone.inbox().empty()) << phone.inbox().front().describe();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionResponse, ::testing::ValuesIn(kVersionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VersionResponse, ShortThenProperStillSetsUp) {
  auto session = openTcpSession();
  ASSERT_TRUE(session);
  PhonePeer& phone = *session->phone;
  ASSERT_TRUE(phone.readVersionRequest());
  // A two-byte body is too short to be a version response; the head unit does not end the link
  // over it, and the proper response that follows still leads to a successful handshake.
  ASSERT_TRUE(phone.sendPayload(0, phonepeer::makePayload(kVersionResponse, std::string("\x00\x01", 2)),
                                Protection::Plain));
  ASSERT_TRUE(phone.sendVersionResponse(0));
  ASSERT_TRUE(phone.doHandshake()) << phone.lastError();
  EXPECT_EQ(phone.readAuthResponse().value_or(-1), 0);
}

// ---------------------------------------------------------------------------
// Before authentication has succeeded: only the version response and the
// handshake records are taken. Everything else is answered as unexpected
// and not acted on; in particular the car's identity is not sent.

struct PreAuthCase {
  const char* name;
  // When false, the message is sent right after the version request, and its notice is read before
  // any version response is sent.
  bool afterVersion;  // sent once the version is accepted, before the handshake
  // The channel the unexpected notice comes back on: the opened or closed channel for channel
  // messages, otherwise the control channel 0.
  uint8_t noticeChannel;
  std::function<bool(PhonePeer&)> send;
};

const PreAuthCase kPreAuthCases[] = {
    {"DiscoveryBeforeVersion", false, 0,
     [](PhonePeer& p) { return p.sendServiceDiscoveryRequest(); }},
    {"DiscoveryAfterVersion", true, 0,
     [](PhonePeer& p) { return p.sendServiceDiscoveryRequest(); }},
    {"ChannelOpen", true, 1, [](PhonePeer& p) { return p.sendChannelOpenRequest(1, 1); }},
    {"ChannelOpenBeforeVersion", false, 2,
     [](PhonePeer& p) { return p.sendChannelOpenRequest(2, 1); }},
    {"ChannelClose", true, 1, [](PhonePeer& p) { return p.closeChannel(1); }},
    {"Ping", true, 0, [](PhonePeer& p) { return p.sendPingRequest(77, true, "x"); }},
    {"NavigationFocus", true, 0,
     [](PhonePeer& p) { return p.sendNavFocusRequest(ovra::NAV_FOCUS_PROJECTED); }},
    {"AudioFocus", false, 0,
     [](PhonePeer& p) { return p.sendAudioFocusRequest(ovra::AUDIO_FOCUS_GAIN); }},
    {"ByeBye", true, 0, [](PhonePeer& p) { return p.sendByeByeRequest(ovra::USER_SELECTION); }},
    {"AuthCompleteFromPhone", true, 0,
     [](PhonePeer& p) {
       ovra::AuthResponse response;
       response.set_status(0);
       return p.sendControl(kAuthComplete, response);
     }},
};

class BeforeAuthentication : public ::testing::TestWithParam<PreAuthCase> {};

TEST_P(BeforeAuthentication, OnlyTheSetUpIsTaken) {
  HeadUnitOptions options;
  options.services = {describeAudioSink(ovra::AUDIO_STREAM_MEDIA)};
  auto session = openTcpSession(options);
  ASSERT_TRUE(session);
  PhonePeer& phone = *session->phone;
  HeadUnitHarness& headUnit = *session->headUnit;
  const PreAuthCase& c = GetParam();

  ASSERT_TRUE(phone.readVersionRequest()) << phone.lastError();
  if (c.afterVersion) {
    ASSERT_TRUE(phone.sendVersionResponse(0));
  }
  ASSERT_TRUE(c.send(phone)) << phone.lastError();
  if (!c.afterVersion) {
    ASSERT_TRUE(phone.readUnexpectedMessage(c.noticeChannel)) << phone.lastError();
    ASSERT_TRUE(phone.sendVersionResponse(0));
  }
  ASSERT_TRUE(phone.doHandshake()) << phone.lastError();
  ASSERT_EQ(phone.readAuthResponse().value_or(-1), 0) << phone.lastError();
  if (c.afterVersion) {
    // In this order the unexpected notice is read only after the auth response has been read.
    ASSERT_TRUE(phone.readUnexpectedMessage(c.noticeChannel)) << phone.lastError();
  }
  // Nothing else came before authentication: no discovery response, no
  // channel-open response, no ping response.
  EXPECT_TRUE(phone.inbox().empty()) << phone.inbox().front().describe();

  // Nothing was acted on.
  auto events = headUnit.callbacks().events();
  EXPECT_TRUE(events.empty()) << headUnit.callbacks().describe();
  // The channel-open request sent before authentication never reached the stub service.
  EXPECT_EQ(headUnit.service(0).openedCount(), 0);

  // The link goes on normally.
  auto discovery = phone.discover();
  ASSERT_TRUE(discovery) << phone.lastError();
  EXPECT_EQ(discovery->services_size(), 1);
  // value_or(1) makes a missing reply fail just as a nonzero status would.
  EXPECT_EQ(phone.openChannel(1, 1).value_or(1), 0) << phone.lastError();
  // quiesce makes sure the stack has handled the open before the count is read, so the count
  // cannot race the head unit's reader.
  ASSERT_TRUE(session->quiesce());
  EXPECT_EQ(headUnit.service(0).openedCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, BeforeAuthentication, ::testing::ValuesIn(kPreAuthCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Frames that cannot be right before encryption is on end the link.
struct RefusedFrameCase {
  const char* name;
  uint8_t channel;
  Protection protection;
};

// Per the comment above, each case is a frame that cannot be right before encryption is on: the
// encrypted flag on any channel, or plain data on a service channel.
const RefusedFrameCase kRefusedFrameCases[] = {
    {"EncryptedFlagOnControlChannel", 0, Protection::FlagOnly},
    {"EncryptedFlagOnServiceChannel", 3, Protection::FlagOnly},
    {"UnencryptedOnServiceChannel", 3, Protection::Plain},
};

class BeforeEncryption : public ::testing::TestWithParam<RefusedFrameCase> {};

TEST_P(BeforeEncryption, FrameIsAFramingError) {
  auto session = openTcpSession();
  ASSERT_TRUE(session);
  PhonePeer& phone = *session->phone;
  ASSERT_TRUE(phone.readVersionRequest());
  ASSERT_TRUE(phone.sendVersionResponse(0));
  ASSERT_TRUE(phone.sendPayload(GetParam().channel,
                                phonepeer::makePayload(kServiceDiscoveryRequest),
                                GetParam().protection));
  // The head unit's reader stops feeding on the rejected frame; stopStatus keeps the result of the
  // call that made it stop.
  ASSERT_TRUE(session->headUnit->waitStopped());
  // value_or(0) makes a missing stop status fail the comparison.
  EXPECT_EQ(session->headUnit->stopStatus().value_or(0), ovra::STATUS_FRAMING_ERROR);
  EXPECT_TRUE(phone.readFramingError()) << phone.lastError();
  // After the framing error the writer's getEncodedFrame returns false, so the head unit sends
  // nothing more.
  EXPECT_TRUE(session->headUnit->waitWriterEnded());
  auto errors = session->headUnit->callbacks().eventsOf(Kind::UnrecoverableError);
  ASSERT_EQ(errors.size(), 1u);
  // The same status is reported exactly once through unrecoverableErrorCallback, and the discovery
  // inside the refused frame was never acted on.
  EXPECT_EQ(errors[0].value, ovra::STATUS_FRAMING_ERROR);
  EXPECT_EQ(session->headUnit->callbacks().count(Kind::ServiceDiscoveryRequest), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, BeforeEncryption, ::testing::ValuesIn(kRefusedFrameCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace controltest
