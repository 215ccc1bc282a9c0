// Authentication failures: the phone gets AUTH_COMPLETE with the status of
// the failure, the application the same status as an unrecoverable error,
// and after it the head unit sends nothing and acts on nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "HeadUnitHarness.h"
#include "SslWrapper.h"
#include "TestSteps.h"

namespace controltest {
namespace {

using phonepeer::PhoneCredential;
using phonepeer::PhonePeer;
using phonepeer::Protection;
using Kind = ControllerEvent::Kind;
namespace creds = phonepeer::phonecreds;

struct AuthCase {
  const char* name;
  std::function<PhoneCredential()> credential;
  int status;
};

const std::string kExpected = SslWrapper::kDefaultExpectedPeerName;

const AuthCase kAuthCases[] = {
    {"Accepted", [] { return creds::standard(kExpected); }, ovra::STATUS_SUCCESS},
    {"AcceptedThroughIntermediate", [] { return creds::viaIntermediate(kExpected); },
     ovra::STATUS_SUCCESS},
    {"NameOneLonger", [] { return creds::standard(kExpected + "X"); },
     ovra::STATUS_AUTHENTICATION_FAILURE},
    {"NameOneShorter", [] { return creds::standard(kExpected.substr(0, kExpected.size() - 1)); },
     ovra::STATUS_AUTHENTICATION_FAILURE},
    {"OtherName", [] { return creds::standard("VantrelApp"); },
     ovra::STATUS_AUTHENTICATION_FAILURE},
    {"Expired", [] { return creds::expired(kExpected); },
     ovra::STATUS_AUTHENTICATION_FAILURE_CERT_EXPIRED},
    {"NotYetValid", [] { return creds::notYetValid(kExpected); },
     ovra::STATUS_AUTHENTICATION_FAILURE_CERT_NOT_YET_VALID},
    {"OtherAuthority", [] { return creds::otherAuthority(kExpected); },
     ovra::STATUS_AUTHENTICATION_FAILURE},
};

class Authentication : public ::testing::TestWithParam<AuthCase> {};

TEST_P(Authentication, GivesTheStatusAndNothingAfterAFailure) {
  const AuthCase& c = GetParam();
  HeadUnitOptions options;
  options.services = {describeAudioSink(ovra::AUDIO_STREAM_MEDIA)};
  auto session = openTcpSession(options, acceptedPhoneOptions(c.credential()));
  ASSERT_TRUE(session);
  PhonePeer& phone = *session->phone;
  RecordingCallbacks& callbacks = session->headUnit->callbacks();

  ASSERT_TRUE(phone.readVersionRequest()) << phone.lastError();
  ASSERT_TRUE(phone.sendVersionResponse(0));
  ASSERT_TRUE(phone.doHandshake()) << phone.lastError();
  auto status = phone.readAuthResponse();
  ASSERT_TRUE(status) << phone.lastError();
  EXPECT_EQ(*status, c.status);

  if (c.status == ovra::STATUS_SUCCESS) {
    EXPECT_TRUE(phone.discover()) << phone.lastError();
    EXPECT_TRUE(callbacks.eventsOf(Kind::UnrecoverableError).empty());
    return;
  }

  // The phone carries on as if it had been accepted, in every form it could.
  ASSERT_TRUE(phone.sendServiceDiscoveryRequest());
  ASSERT_TRUE(phone.sendPayload(0, phonepeer::makePayload(kServiceDiscoveryRequest),
                                Protection::Plain));
  ASSERT_TRUE(phone.sendPingRequest(99, true, "data"));
  ASSERT_TRUE(phone.sendChannelOpenRequest(1, 1));
  ASSERT_TRUE(phone.sendNavFocusRequest(ovra::NAV_FOCUS_PROJECTED));
  ASSERT_TRUE(phone.sendVersionResponse(0));
  ASSERT_TRUE(phone.sendBrokenFrame(phonepeer::BrokenFrame::LastWithoutFirst, 0));

  // Everything was taken without effect, and nothing came after AUTH_COMPLETE.
  ASSERT_TRUE(session->quiesce());
  EXPECT_FALSE(session->headUnit->stopStatus());
  ASSERT_TRUE(session->finish());
  EXPECT_TRUE(phone.inbox().empty()) << phone.inbox().front().describe();

  auto events = callbacks.events();
  ASSERT_EQ(events.size(), 1u) << callbacks.describe();
  EXPECT_EQ(events[0].kind, Kind::UnrecoverableError);
  EXPECT_EQ(events[0].value, c.status);
  EXPECT_EQ(session->headUnit->service(0).openedCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Authentication, ::testing::ValuesIn(kAuthCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A handshake that the phone breaks off fails authentication as well.
TEST(Authentication, BrokenHandshakeFails) {
  auto session = openTcpSession();
  ASSERT_TRUE(session);
  PhonePeer& phone = *session->phone;
  ASSERT_TRUE(phone.readVersionRequest());
  ASSERT_TRUE(phone.sendVersionResponse(0));
  ASSERT_TRUE(phone.expectMessage(0, kEncapsulatedSsl)) << phone.lastError();
  // Not a TLS record: the handshake fails on it.
  ASSERT_TRUE(phone.sendPayload(0, phonepeer::makePayload(kEncapsulatedSsl, "not a record"),
                                Protection::Plain));
  auto status = phone.readAuthResponse();
  ASSERT_TRUE(status) << phone.lastError();
  EXPECT_EQ(*status, ovra::STATUS_AUTHENTICATION_FAILURE);
  // The application hears of it right after the phone.
  ASSERT_TRUE(session->headUnit->callbacks().waitForCount(Kind::UnrecoverableError, 1));
  auto errors = session->headUnit->callbacks().eventsOf(Kind::UnrecoverableError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].value, ovra::STATUS_AUTHENTICATION_FAILURE);
}

}  // namespace
}  // namespace controltest
