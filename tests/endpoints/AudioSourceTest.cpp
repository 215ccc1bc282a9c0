// The microphone endpoint: requests handed to the microphone and answered,
// acknowledgements passed on, captured audio framed as media data, its
// description, and the messages it refuses; driven through the router.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioSource.h"
#include "EndpointHarness.h"
#include "protos.pb.h"

namespace eptest {
namespace {

// Channel number the fixture opens the source on; the router is driven on it and drained messages
// are described only for it.
constexpr uint8_t kChannel = 7;

// Renders a microphone response as its parsed body inside "MicrophoneResponse {…}" so the table
// can compare text; every other message type yields an empty string and is left to
// describeMessages.
std::string describeType(const Outgoing& message) {
  switch (message.type()) {
    case ovra::MEDIA_MESSAGE_MICROPHONE_RESPONSE:
      return "MicrophoneResponse {" +
             parseBody<ovra::MicrophoneResponse>(message).ShortDebugString() + "}";
    default:
      return std::string();
  }
}

// Records each callback as one string so a case can compare the exact sequence of calls; the
// request callback returns whatever result the case put there.
class RecordingMicrophone : public IAudioSourceCallbacks {
 public:
  void ackCallback(int session, uint32_t ack) override {
    calls.push_back("ack " + std::to_string(session) + " " + std::to_string(ack));
  }
  int microphoneRequestCallback(bool open, bool anc, bool ec, int maxUnacked) override {
    // The three flags print as 0/1 digits run together, so open, no anc and ec with 2 unacked
    // gives "request 101 2".
    calls.push_back("request " + std::to_string(open) + std::to_string(anc) +
                    std::to_string(ec) + " " + std::to_string(maxUnacked));
    return result;
  }
  std::vector<std::string> calls;
  // In the Open case the 5 set here comes back as session_id 5 in the response; -1 turns the
  // response into status -1 and the router result into STATUS_INTERNAL_ERROR.
  int result = 0;
};

struct SourceFixture {
  // Id 6 is the id the discovery description reports; the callbacks and the 16 kHz, 16-bit mono
  // format are set before the channel opens, and every test expects opening to succeed.
  SourceFixture() : source(6, &harness.router), microphone(std::make_shared<RecordingMicrophone>()) {
    source.mCallbacks = microphone;
    source.setConfig(16000, 16, 1);
    EXPECT_EQ(harness.open(source, kChannel), ovra::STATUS_SUCCESS);
  }
  EndpointHarness harness;
  AudioSource source;
  std::shared_ptr<RecordingMicrophone> microphone;
};

// Builds a microphone request payload with all four fields set, typed as
// MEDIA_MESSAGE_MICROPHONE_REQUEST.
std::string request(bool open, bool anc, bool ec, int32_t maxUnacked) {
  ovra::MicrophoneRequest message;
  message.set_open(open);
  message.set_anc_enabled(anc);
  message.set_ec_enabled(ec);
  message.set_max_unacked(maxUnacked);
  return typed(ovra::MEDIA_MESSAGE_MICROPHONE_REQUEST, message);
}

struct RequestCase {
  const char* name;
  std::string payload;
  int callbackResult;
  // The router's result: what it sends for a refused message is the notice.
  int status;
  std::vector<std::string> calls;
  std::vector<std::string> sent;
};

class AudioSourceRoutingTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(AudioSourceRoutingTest, HandsOnAndAnswers) {
  const RequestCase& c = GetParam();
  SourceFixture fixture;
  fixture.microphone->result = c.callbackResult;
  EXPECT_EQ(fixture.harness.route(kChannel, c.payload), c.status);
  EXPECT_EQ(fixture.microphone->calls, c.calls);
  EXPECT_EQ(describeMessages(fixture.harness.drain(), kChannel, describeType), c.sent);
}

// Leaves the ack count unset when none is given; the table then expects the callback to receive 0,
// as in "ack 4 0".
ovra::Ack ackWith(int32_t session, std::optional<uint32_t> count) {
  ovra::Ack ack;
  ack.set_session_id(session);
  if (count) ack.set_ack(*count);
  return ack;
}

// Each hand-built body, and every message type the source does not take, draws kNotice with router
// status 0 and no callback; a close request expects zeros for the other fields whatever was sent.
INSTANTIATE_TEST_SUITE_P(
    Messages, AudioSourceRoutingTest,
    ::testing::Values(
        RequestCase{"Open", request(true, false, true, 2), 5, 0, {"request 101 2"},
                    {"MicrophoneResponse {status: 0 session_id: 5}"}},
        RequestCase{"CloseIgnoresTheOtherFields", request(false, true, true, 9), 0, 0,
                    {"request 000 0"}, {"MicrophoneResponse {status: 0 session_id: 0}"}},
        RequestCase{"Refused", request(true, false, false, 2), -1, ovra::STATUS_INTERNAL_ERROR,
                    {"request 100 2"}, {"MicrophoneResponse {status: -1}"}},
        RequestCase{"AckWithCount", typed(ovra::MEDIA_MESSAGE_ACK, ackWith(0, 3)), 0, 0,
                    {"ack 0 3"}, {}},
        RequestCase{"AckWithoutCount", typed(ovra::MEDIA_MESSAGE_ACK, ackWith(4, std::nullopt)),
                    0, 0, {"ack 4 0"}, {}},
        RequestCase{"AckWithoutSession", typed(ovra::MEDIA_MESSAGE_ACK, std::string("\x10\x01", 2)),
                    0, 0, {}, {kNotice}},
        RequestCase{"RequestWithoutOpen",
                    typed(ovra::MEDIA_MESSAGE_MICROPHONE_REQUEST, std::string("\x20\x01", 2)), 0,
                    0, {}, {kNotice}},
        RequestCase{"SinkMessage", typed(ovra::MEDIA_MESSAGE_SETUP, std::string("\x08\x01", 2)),
                    0, 0, {}, {kNotice}},
        RequestCase{"Data", typed(ovra::MEDIA_MESSAGE_DATA, std::string(12, 'd')), 0,
                    0, {}, {kNotice}}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

// The buffer holds 2051 bytes valued by index; with start at 3, 2048 are sent, so the payload is 2
// leading zero bytes, the 8-byte timestamp most significant byte first, then the data: 2 + 8 +
// 2048 = 2058.
TEST(AudioSourceTest, SendFramesTheBufferBehindItsTimestamp) {
  SourceFixture fixture;
  auto buffer = std::make_shared<IoBuffer>();
  ASSERT_TRUE(buffer->allocate(2048 + 3));
  for (size_t i = 0; i < buffer->capacity; ++i) buffer->data[i] = static_cast<unsigned char>(i);
  buffer->start = 3;  // only the valid range is sent
  fixture.source.send(0x0102030405060708ULL, buffer);
  const auto sent = fixture.harness.drain();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].payload.size(), 2058u);
  EXPECT_EQ(sent[0].payload.substr(0, 10),
            std::string("\x00\x00\x01\x02\x03\x04\x05\x06\x07\x08", 10));
  EXPECT_EQ(sent[0].payload.substr(10),
            std::string(reinterpret_cast<char*>(buffer->begin()), 2048));

  // Nothing goes out on a closed channel.
  fixture.harness.close(kChannel);
  fixture.source.send(1, buffer);
  // Neither a data send nor a microphone response goes out once the channel is closed.
  fixture.source.microphoneResponse(0, 0);
  EXPECT_TRUE(fixture.harness.drain().empty());
}

TEST(AudioSourceTest, DescribesItsOneConfiguration) {
  SourceFixture fixture;
  ovra::ServiceDiscoveryResponse response;
  fixture.source.addDiscoveryInfo(&response);
  ASSERT_EQ(response.services_size(), 1);
  EXPECT_EQ(response.services(0).ShortDebugString(),
            "id: 6 media_source_service { available_type: MEDIA_CODEC_AUDIO_PCM audio_config { "
            "sampling_rate: 16000 number_of_bits: 16 number_of_channels: 1 } }");
}

}  // namespace
}  // namespace eptest
