// How a session ends: the phone's bye-bye, and broken frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HeadUnitHarness.h"
#include "TestSteps.h"

namespace controltest {
namespace {

using phonepeer::BrokenFrame;
using phonepeer::PhonePeer;
using Kind = ControllerEvent::Kind;

// The phone's bye-bye is passed on with its reason; the stack itself sends
// nothing back and keeps the link up (ending it is the application's part).
class ByeBye : public ::testing::TestWithParam<ovra::ByeByeReason> {};

TEST_P(ByeBye, ReachesTheCallbackAndDrawsNoFrame) {
  auto session = openTcpSession();
  ASSERT_TRUE(session);
  ASSERT_TRUE(establishAndDiscover(*session));
  PhonePeer& phone = *session->phone;

  ASSERT_TRUE(phone.sendByeByeRequest(GetParam()));
  ASSERT_TRUE(nothingBeforeEcho(phone, "after-byebye"));
  auto events = session->headUnit->callbacks().eventsOf(Kind::ByeByeRequest);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].value, GetParam());

  // The stack's end of the link, as the application ends it.
  ASSERT_TRUE(session->finish());
  EXPECT_TRUE(phone.inbox().empty()) << phone.inbox().front().describe();
  EXPECT_TRUE(session->headUnit->callbacks().eventsOf(Kind::UnrecoverableError).empty());
}

INSTANTIATE_TEST_SUITE_P(Reasons, ByeBye,
                         ::testing::Values(ovra::USER_SELECTION, ovra::DEVICE_SWITCH,
                                           ovra::NOT_SUPPORTED, ovra::NOT_CURRENTLY_SUPPORTED,
                                           ovra::PROBE_SUPPORTED),
                         [](const auto& info) { return ovra::ByeByeReason_Name(info.param); });

// Broken frames on an authenticated link end the session: the reader gets
// STATUS_FRAMING_ERROR and stops, and (but for a fragmented channel-control
// message, which is refused at once) the phone gets the framing-error
// notice on channel 0 and the application an unrecoverable error.
struct BrokenCase {
  BrokenFrame kind;
  uint8_t channel;
  bool notice;
};

const BrokenCase kBrokenCases[] = {
    {BrokenFrame::ContinuationWithoutFirst, 0, true},
    {BrokenFrame::LastWithoutFirst, 0, true},
    {BrokenFrame::FirstWhileInProgress, 0, true},
    {BrokenFrame::UnfragmentedWhileInProgress, 0, true},
    {BrokenFrame::TotalBelowFirstFragment, 0, true},
    {BrokenFrame::FragmentsShortOfTotal, 0, true},
    {BrokenFrame::FragmentsBeyondTotal, 0, true},
    {BrokenFrame::HugeTotalLength, 0, true},
    {BrokenFrame::ShortControlMessage, 1, true},
    {BrokenFrame::FragmentedControlMessage, 1, false},
    {BrokenFrame::ContinuationWithoutFirst, 1, true},  // an open service channel
    {BrokenFrame::LastWithoutFirst, 9, true},          // a channel never opened
};

class BrokenFrames : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenFrames, EndTheSession) {
  const BrokenCase& c = GetParam();
  HeadUnitOptions options;
  options.services = {describeAudioSink(ovra::AUDIO_STREAM_MEDIA)};
  auto session = openTcpSession(options);
  ASSERT_TRUE(session);
  ASSERT_TRUE(establishAndDiscover(*session));
  PhonePeer& phone = *session->phone;
  HeadUnitHarness& headUnit = *session->headUnit;
  ASSERT_EQ(phone.openChannel(1, 1).value_or(1), 0);

  ASSERT_TRUE(phone.sendBrokenFrame(c.kind, c.channel)) << phone.lastError();
  ASSERT_TRUE(headUnit.waitStopped());
  EXPECT_EQ(headUnit.stopStatus().value_or(0), ovra::STATUS_FRAMING_ERROR);

  auto errors = headUnit.callbacks().eventsOf(Kind::UnrecoverableError);
  if (c.notice) {
    EXPECT_TRUE(phone.readFramingError()) << phone.lastError();
    // The writer sends what the control channel still holds, then stops.
    EXPECT_TRUE(headUnit.waitWriterEnded());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].value, ovra::STATUS_FRAMING_ERROR);
  } else {
    EXPECT_TRUE(errors.empty()) << headUnit.callbacks().describe();
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, BrokenFrames, ::testing::ValuesIn(kBrokenCases),
                         [](const auto& info) {
                           return std::string(phonepeer::brokenFrameName(info.param.kind)) +
                                  "_OnChannel" + std::to_string(info.param.channel);
                         });

// A frame whose TLS records cannot be decrypted breaks the stream.
TEST(BrokenFrames, UndecryptableRecordEndsTheSession) {
  auto session = openTcpSession();
  ASSERT_TRUE(session);
  ASSERT_TRUE(establishAndDiscover(*session));
  PhonePeer& phone = *session->phone;
  phonepeer::WireFrame frame;
  frame.channel = 0;
  frame.flags = phonepeer::makeFlags(phonepeer::FragKind::Unfragmented, false, true);
  frame.payload = std::string("\x17\x03\x03\x00\x20", 5) + std::string(32, '\x5a');
  ASSERT_TRUE(phone.sendFrame(frame, phonepeer::Protection::FlagOnly));
  ASSERT_TRUE(session->headUnit->waitStopped());
  EXPECT_EQ(session->headUnit->stopStatus().value_or(0), ovra::STATUS_FRAMING_ERROR);
  EXPECT_TRUE(phone.readFramingError()) << phone.lastError();
}

// Fragments from a phone before authentication that could hold memory for
// ever, or that announce a message of nothing, end the session with a
// framing error.
TEST(HostileFragments, EndTheSessionBeforeAuthentication) {
  using phonepeer::FragKind;
  using phonepeer::WireFrame;
  auto fragment = [](FragKind kind, const std::string& payload, uint32_t total = 0) {
    WireFrame frame;
    frame.channel = 0;
    frame.flags = phonepeer::makeFlags(kind);
    frame.totalLength = total;
    frame.payload = payload;
    return frame;
  };
  struct Case {
    const char* name;
    std::vector<WireFrame> frames;
  };
  std::vector<WireFrame> flood = {fragment(FragKind::First, std::string("\x00\x02", 2), 8)};
  // About 1.6 MB on the wire; the message announces 8 bytes.
  flood.insert(flood.end(), 400000, fragment(FragKind::Continuation, ""));
  const Case cases[] = {
      {"empty continuation fragments", flood},
      {"a total of nothing", {fragment(FragKind::First, "", 0), fragment(FragKind::Last, "")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = openTcpSession();
    ASSERT_TRUE(session);
    PhonePeer& phone = *session->phone;
    ASSERT_TRUE(phone.readVersionRequest());
    // The head unit stops reading at the framing error: the rest of the
    // flood may not get through.
    phone.sendFrames(c.frames, phonepeer::Protection::Plain);
    ASSERT_TRUE(session->headUnit->waitStopped());
    EXPECT_EQ(session->headUnit->stopStatus().value_or(0), ovra::STATUS_FRAMING_ERROR);
    EXPECT_TRUE(phone.readFramingError()) << phone.lastError();
    auto errors = session->headUnit->callbacks().eventsOf(Kind::UnrecoverableError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].value, ovra::STATUS_FRAMING_ERROR);
  }
}

}  // namespace
}  // namespace controltest
