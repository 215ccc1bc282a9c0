// The media sinks' message table, driven through the router with real
// payloads: setup, start, stop, data, codec configuration, focus and UI
// configuration, acknowledgements, unknown and malformed messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "AudioSink.h"
#include "EndpointHarness.h"
#include "PeerCodec.h"
#include "VideoSink.h"
#include "protos.pb.h"

namespace eptest {
namespace {

// The channel every fixture opens. It also appears as "channel 3" in the expected log text of the
// unknown-type test.
constexpr uint8_t kChannel = 3;

// ---- payloads the phone sends ----

std::string setup(int codec) {
  ovra::Setup message;
  // The number is cast to the enum without checking, so codecs without configurations can be sent.
  message.set_type(static_cast<ovra::MediaCodecType>(codec));
  return typed(ovra::MEDIA_MESSAGE_SETUP, message);
}

std::string start(int32_t session, uint32_t index) {
  ovra::Start message;
  message.set_session_id(session);
  // The index is unsigned, so cases can send values above the int range.
  message.set_configuration_index(index);
  return typed(ovra::MEDIA_MESSAGE_START, message);
}

std::string stop() { return typed(ovra::MEDIA_MESSAGE_STOP, ovra::Stop()); }

std::string data(uint64_t timestamp, const std::string& bytes) {
  // Not a protobuf: the type, then the timestamp as 8 bytes from appendU64, then the raw media
  // bytes. data(5, "") is exactly 10 bytes long.
  std::string payload = typed(ovra::MEDIA_MESSAGE_DATA);
  phonepeer::appendU64(&payload, timestamp);
  return payload + bytes;
}

std::string codecConfig(const std::string& bytes) {
  // The bytes are the body as they stand, with no proto around them.
  return typed(ovra::MEDIA_MESSAGE_CODEC_CONFIG, bytes);
}

std::string focusRequest(int mode, int reason) {
  ovra::VideoFocusRequestNotification message;
  // Zero leaves a field unset, so focusRequest(0, 0) sends an empty body and tests the defaults.
  if (mode != 0) message.set_mode(static_cast<ovra::VideoFocusMode>(mode));
  if (reason != 0) message.set_reason(static_cast<ovra::VideoFocusReason>(reason));
  return typed(ovra::MEDIA_MESSAGE_VIDEO_FOCUS_REQUEST, message);
}

std::string uiConfigReply(const ovra::UiConfig* config) {
  ovra::UpdateUiConfigReply message;
  // nullptr leaves ui_config absent, which a reply must treat as no change.
  if (config != nullptr) message.mutable_ui_config()->CopyFrom(*config);
  return typed(ovra::MEDIA_MESSAGE_UPDATE_UI_CONFIG_REPLY, message);
}

// An identity function; it marks table payloads that were built by hand.
std::string raw(const std::string& bytes) { return bytes; }

// What the head unit sent on a media channel, as "Name {fields}".
std::string describeType(const Outgoing& message) {
  // Names only what the head unit sends on media channels; anything else falls back to "type N"
  // with the hex payload.
  switch (message.type()) {
    case ovra::MEDIA_MESSAGE_CONFIG:
      return "Config {" + parseBody<ovra::Config>(message).ShortDebugString() + "}";
    case ovra::MEDIA_MESSAGE_ACK:
      return "Ack {" + parseBody<ovra::Ack>(message).ShortDebugString() + "}";
    case ovra::MEDIA_MESSAGE_VIDEO_FOCUS_NOTIFICATION:
      return "VideoFocusNotification {" +
             parseBody<ovra::VideoFocusNotification>(message).ShortDebugString() + "}";
    case ovra::MEDIA_MESSAGE_UPDATE_UI_CONFIG_REQUEST:
      return "UpdateUiConfigRequest {" +
             parseBody<ovra::UpdateUiConfigRequest>(message).ShortDebugString() + "}";
    case ovra::MEDIA_MESSAGE_AUDIO_UNDERFLOW_NOTIFICATION:
      return "AudioUnderflowNotification {" +
             parseBody<ovra::AudioUnderflowNotification>(message).ShortDebugString() + "}";
    default:
      return std::string();
  }
}

std::vector<std::string> describeAll(const std::vector<Outgoing>& messages) {
  return describeMessages(messages, kChannel, describeType);
}

// ---- the application's side ----

class VideoRecorder : public IVideoSinkCallbacks {
 public:
  using IVideoSinkCallbacks::dataAvailableCallback;
  using IVideoSinkCallbacks::sourceVideoConfigCallback;

  void dataAvailableCallback(int session, uint64_t timestamp, uint8_t* bytes,
                             size_t length) override {
    events.push_back("data " + std::to_string(session) + " " + std::to_string(timestamp) + " " +
                     std::string(reinterpret_cast<char*>(bytes), length));
  }
  int codecConfigCallback(uint8_t* bytes, size_t length) override {
    events.push_back("codec " + std::string(reinterpret_cast<char*>(bytes), length));
    return 0;
  }
  int setupCallback(int codec) override {
    events.push_back("setup " + std::to_string(codec));
    // A nonzero setupResult makes the sink refuse the setup; the case with 1 expects
    // STATUS_MEDIA_CONFIG_MISMATCH and nothing sent.
    return setupResult;
  }
  void playbackStartCallback(int session) override {
    events.push_back("start " + std::to_string(session));
  }
  void playbackStopCallback(int session) override {
    events.push_back("stop " + std::to_string(session));
  }
  void sourceVideoConfigCallback(int index) override {
    events.push_back("config " + std::to_string(index));
  }
  void videoFocusCallback(int mode, int reason) override {
    events.push_back("focus " + std::to_string(mode) + " " + std::to_string(reason));
  }

  int setupResult = 0;
  std::vector<std::string> events;
};

// All recorders write to one shared vector, and each event is prefixed with the recorder's name,
// so the order of calls across outputs is visible.
class AudioRecorder : public IAudioSinkCallbacks {
 public:
  AudioRecorder(std::string name, std::vector<std::string>* events, int setupResult = 0)
      : name_(std::move(name)), events_(events), setupResult_(setupResult) {}
  using IAudioSinkCallbacks::dataAvailableCallback;

  void dataAvailableCallback(int session, uint64_t timestamp, uint8_t* bytes,
                             size_t length) override {
    add("data " + std::to_string(session) + " " + std::to_string(timestamp) + " " +
        std::string(reinterpret_cast<char*>(bytes), length));
  }
  int codecConfigCallback(uint8_t* bytes, size_t length) override {
    add("codec " + std::string(reinterpret_cast<char*>(bytes), length));
    return 0;
  }
  int setupCallback(int codec) override {
    add("setup " + std::to_string(codec));
    return setupResult_;
  }
  void playbackStartCallback(int session) override { add("start " + std::to_string(session)); }
  void playbackStopCallback(int session) override { add("stop " + std::to_string(session)); }

 private:
  void add(const std::string& event) { events_->push_back(name_ + " " + event); }
  std::string name_;
  // Not owned; the vector must outlive the recorder. AudioFixture declares events before sink, so
  // sink and the recorders it holds are destroyed first.
  std::vector<std::string>* events_;
  int setupResult_;
};

ovra::UiConfig marginsConfig(uint32_t top, uint32_t bottom, uint32_t left, uint32_t right) {
  ovra::UiConfig config;
  config.mutable_margins()->set_top(top);
  config.mutable_margins()->set_bottom(bottom);
  config.mutable_margins()->set_left(left);
  config.mutable_margins()->set_right(right);
  config.set_ui_theme(ovra::UI_THEME_DARK);
  return config;
}

// A video sink with two H.264 configurations (the first with a UI
// configuration) and one VP9 configuration, opened on kChannel.
struct VideoFixture {
  // Member order matters: harness and recorder are built before sink, which takes the router and
  // later the recorder.
  explicit VideoFixture(bool autoFocus = true) : sink(1, &harness.router, autoFocus) {
    sink.mCodecType = ovra::MEDIA_CODEC_VIDEO_H264_BP;
    sink.mMaxUnacked = 2;
    // Configurations get indices 0, 1 and 2 in the order they are added. Those are the indices
    // that Config messages and start refer to.
    sink.addSupportedConfiguration(ovra::VIDEO_800x480, 30, 160, 160, 0, 10000,
                                   ovra::MEDIA_CODEC_VIDEO_H264_BP, marginsConfig(10, 20, 30, 40));
    sink.addSupportedConfiguration(ovra::VIDEO_1280x720, 60, 8, 4, 240, 240, 0, 10000,
                                   ovra::MEDIA_CODEC_VIDEO_H264_BP);
    sink.addSupportedConfiguration(ovra::VIDEO_1920x1080, 60, 0, 0, 320, 320, 0, 10000,
                                   ovra::MEDIA_CODEC_VIDEO_VP9);
    // Callbacks are set after the configurations and before the channel opens.
    sink.mCallbacks = recorder;
    EXPECT_EQ(harness.open(sink, kChannel), ovra::STATUS_SUCCESS);
  }

  EndpointHarness harness;
  std::shared_ptr<VideoRecorder> recorder = std::make_shared<VideoRecorder>();
  VideoSink sink;
};

// ---- the video sink's message table ----

struct VideoCase {
  const char* name;
  std::vector<std::string> payloads;  // received in this order
  int lastStatus;                     // the router's result for the last one
  std::vector<std::string> events;    // callbacks, in order
  std::vector<std::string> sent;      // messages sent, in order
  // Defaults used by most cases; only the refused-setup case sets setupResult, and only the
  // no-autofocus case sets autoFocus.
  int setupResult = 0;
  bool autoFocus = true;
};

// The Config a setup of the fixture's H.264 codec produces: indices 0 and 1, with max_unacked 2
// from the fixture.
const std::string kConfigH264 =
    "Config {status: STATUS_READY max_unacked: 2 configuration_indices: 0 "
    "configuration_indices: 1}";
// Sent after Config on every accepted setup while the sink was built with autoFocus.
const std::string kFocusUnsolicited =
    "VideoFocusNotification {focus: VIDEO_FOCUS_PROJECTED unsolicited: true}";

// Start checks the index against the three configurations: 3, 0x80000000 and 0xFFFFFFFF are all
// refused with STATUS_INVALID_INPUT and no callbacks. A refused start still sets the session, so
// stop then reports 9, while stop before any start reports -1. The timestamp 0x0102030405060708
// arrives as 72623859790382856. A data message shorter than 10 bytes, such as 2, 6 or 9 bytes,
// gets the notice.
std::vector<VideoCase> videoCases() {
  return {
    {"SetupOffersTheConfigurationsOfItsCodecThenFocus", {setup(3)}, 0, {"setup 3"},
     {kConfigH264, kFocusUnsolicited}},
    {"SetupWithoutAutoFocusSendsConfigOnly", {setup(3)}, 0, {"setup 3"}, {kConfigH264}, 0,
     false},
    {"SetupOfAnotherCodecOffersOnlyItsConfigurations", {setup(5)}, 0, {"setup 5"},
     {"Config {status: STATUS_READY max_unacked: 2 configuration_indices: 2}",
      kFocusUnsolicited}},
    {"SetupOfACodecWithoutConfigurationsOffersNone", {setup(7)}, 0, {"setup 7"},
     {"Config {status: STATUS_READY max_unacked: 2}", kFocusUnsolicited}},
    {"RefusedSetupSendsNothing", {setup(3)}, ovra::STATUS_MEDIA_CONFIG_MISMATCH, {"setup 3"},
     {}, 1},
    {"SetupWithoutCodecIsUnexpected", {raw(typed(ovra::MEDIA_MESSAGE_SETUP, std::string("\x08\x00", 2)))}, 0,
     {}, {kNotice}},
    {"StartSelectsTheConfigurationAndStartsPlayback", {start(7, 1)}, 0,
     {"config 1", "start 7"}, {}},
    {"StartAfterSetup", {setup(3), start(7, 0)}, 0,
     {"setup 3", "config 0", "start 7"}, {kConfigH264, kFocusUnsolicited}},
    {"StartWithIndexEqualToTheCountIsRefused", {start(8, 3)}, ovra::STATUS_INVALID_INPUT, {},
     {}},
    {"StartWithIndexAboveIntRangeIsRefused", {start(8, 0x80000000u)},
     ovra::STATUS_INVALID_INPUT, {}, {}},
    {"StartWithLargestIndexIsRefused", {start(8, 0xFFFFFFFFu)}, ovra::STATUS_INVALID_INPUT, {},
     {}},
    {"StartWithoutIndexIsUnexpected",
     {raw(typed(ovra::MEDIA_MESSAGE_START, std::string("\x08\x07", 2)))}, 0, {}, {kNotice}},
    {"StopReportsTheSessionOfTheLastStart", {start(7, 0), stop()}, 0,
     {"config 0", "start 7", "stop 7"}, {}},
    {"StopBeforeAnyStartReportsNoSession", {stop()}, 0, {"stop -1"}, {}},
    {"RefusedStartStillReplacesTheSession", {start(7, 0), start(9, 5), stop()}, 0,
     {"config 0", "start 7", "stop 9"}, {}},
    {"DataReachesTheDecoderWithSessionAndTimestamp",
     {start(7, 0), data(0x0102030405060708ull, "frame")}, 0,
     {"config 0", "start 7", "data 7 72623859790382856 frame"}, {}},
    {"DataOfExactlyTenBytesHasNoMediaBytes", {data(5, "")}, 0, {"data -1 5 "}, {}},
    {"DataWithTypeOnlyIsRefused", {raw(std::string("\x00\x00", 2))}, 0, {}, {kNotice}},
    {"DataWithHalfATimestampIsRefused", {raw(std::string("\x00\x00\x01\x02\x03\x04", 6))}, 0,
     {}, {kNotice}},
    {"DataOfNineBytesIsRefused", {raw(std::string("\x00\x00\x01\x02\x03\x04\x05\x06\x07", 9))},
     0, {}, {kNotice}},
    {"CodecConfigurationReachesTheDecoder", {codecConfig("sps-pps")}, 0, {"codec sps-pps"}, {}},
    {"EmptyCodecConfiguration", {codecConfig("")}, 0, {"codec "}, {}},
    {"FocusRequestPassesModeAndReason", {focusRequest(3, 1)}, 0, {"focus 3 1"}, {}},
    {"EmptyFocusRequestReadsProjectedWithoutReason", {focusRequest(0, 0)}, 0, {"focus 1 0"},
     {}},
    {"UiConfigReplyIsTaken", {uiConfigReply(nullptr)}, 0, {}, {}},
    {"ConfigFromThePhoneIsUnexpected", {raw(typed(ovra::MEDIA_MESSAGE_CONFIG, "\x08\x02"))}, 0,
     {}, {kNotice}},
    {"AckFromThePhoneIsUnexpected", {raw(typed(ovra::MEDIA_MESSAGE_ACK, "\x08\x01"))}, 0, {},
     {kNotice}},
    {"MicrophoneRequestIsUnexpected",
     {raw(typed(ovra::MEDIA_MESSAGE_MICROPHONE_REQUEST, "\x08\x01"))}, 0, {}, {kNotice}},
    {"UnknownTypeIsUnexpected", {raw(typed(0x7777, "abc"))}, 0, {}, {kNotice}},
    {"MalformedFocusRequestIsUnexpected",
     {raw(typed(ovra::MEDIA_MESSAGE_VIDEO_FOCUS_REQUEST, "\x10"))}, 0, {}, {kNotice}},
  };
}

class VideoSinkTable : public ::testing::TestWithParam<VideoCase> {};

TEST_P(VideoSinkTable, Dispatch) {
  const VideoCase& c = GetParam();
  VideoFixture f(c.autoFocus);
  f.recorder->setupResult = c.setupResult;
  // Starts at 1, so a case with no payloads cannot pass a 0 expectation. Only the last payload's
  // status is compared.
  int status = 1;
  for (const auto& payload : c.payloads) status = f.harness.route(kChannel, payload);
  EXPECT_EQ(status, c.lastStatus);
  EXPECT_EQ(f.recorder->events, c.events);
  EXPECT_EQ(describeAll(f.harness.drain()), c.sent);
}

INSTANTIATE_TEST_SUITE_P(Messages, VideoSinkTable, ::testing::ValuesIn(videoCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VideoSink, UnknownTypeIsLoggedWithItsWholeLength) {
  VideoFixture f;
  ::testing::internal::CaptureStderr();
  // The logged size, 4, counts the two type bytes as well as the two body bytes. The type is
  // printed in decimal.
  f.harness.route(kChannel, typed(ovra::MEDIA_MESSAGE_CONFIG, "\x08\x02"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Failed to dispatch message of type 32771 size=4\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Sending unexpected message on channel 3\n"), std::string::npos) << log;
}

TEST(VideoSink, ParseFailureIsLoggedWithItsSource) {
  VideoFixture f;
  ::testing::internal::CaptureStderr();
  // An empty Setup body is missing its codec, so the full parse fails.
  f.harness.route(kChannel, typed(ovra::MEDIA_MESSAGE_SETUP, ""));
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Matched only up to the colon, so the line number in the message may change.
  EXPECT_NE(log.find("Failed to parse proto at projection_protocol/dev/receiver_lib/"
                     "MediaSinkBase.cpp:"),
            std::string::npos)
      << log;
}

TEST(VideoSink, MessagesArriveThroughTheIncomingRoad) {
  // A data message larger than one fragment crosses the channel manager as
  // several frames and reaches the decoder whole.
  VideoFixture f;
  std::string frame(40000, 'x');
  // A repeating alphabet, so any fragment reassembled in the wrong place changes the bytes
  // compared below.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(f.harness.feed(kChannel, setup(3)), 0);
  ASSERT_EQ(f.harness.feed(kChannel, start(4, 0)), 0);
  ASSERT_EQ(f.harness.feed(kChannel, data(99, frame)), 0);
  // Setup, config 0, start 4, then the data: four events.
  ASSERT_EQ(f.recorder->events.size(), 4u);
  EXPECT_EQ(f.recorder->events[3], "data 4 99 " + frame);
  EXPECT_EQ(describeAll(f.harness.drain()),
            (std::vector<std::string>{kConfigH264, kFocusUnsolicited}));
}

TEST(VideoSink, UiConfigFollowsTheStartedConfigurationAndTheReplies) {
  VideoFixture f;
  ovra::UiConfig expected = marginsConfig(10, 20, 30, 40);

  // mCurrentConfigurationIndex and mUiConfig are not declared by VideoRecorder, so they come from
  // its callbacks base class.
  f.harness.route(kChannel, start(1, 0));
  EXPECT_EQ(f.recorder->mCurrentConfigurationIndex, 0);
  EXPECT_EQ(f.recorder->mUiConfig.ShortDebugString(), expected.ShortDebugString());

  // A reply merges edge by edge; an absent ui_config changes nothing.
  ovra::UiConfig reply;
  reply.mutable_margins()->set_left(5);
  reply.set_ui_theme(ovra::UI_THEME_LIGHT);
  f.harness.route(kChannel, uiConfigReply(&reply));
  f.harness.route(kChannel, uiConfigReply(nullptr));
  expected.mutable_margins()->set_left(5);
  expected.set_ui_theme(ovra::UI_THEME_LIGHT);
  EXPECT_EQ(f.recorder->mUiConfig.ShortDebugString(), expected.ShortDebugString());

  // Starting the configuration in use again keeps the merged state.
  f.harness.route(kChannel, start(2, 0));
  EXPECT_EQ(f.recorder->mUiConfig.ShortDebugString(), expected.ShortDebugString());

  // A setup makes the next start take the configuration's own again.
  f.harness.route(kChannel, setup(3));
  // Setup resets the index to -1, so the next start takes configuration 0's own UI configuration
  // again instead of the merged one.
  EXPECT_EQ(f.recorder->mCurrentConfigurationIndex, -1);
  f.harness.route(kChannel, start(3, 0));
  EXPECT_EQ(f.recorder->mUiConfig.ShortDebugString(),
            marginsConfig(10, 20, 30, 40).ShortDebugString());

  // A configuration without a UI configuration leaves an empty one.
  f.harness.route(kChannel, start(4, 1));
  // Configuration 1 was added without a UI configuration, so nothing is left set.
  EXPECT_EQ(f.recorder->mUiConfig.ByteSizeLong(), 0u);
}

TEST(VideoSink, FramesCarryTheCurrentUiConfig) {
  struct FrameUi : VideoRecorder {
    using VideoRecorder::dataAvailableCallback;
    // Overrides the overload that also receives the UI configuration. The using-declaration above
    // keeps the four-argument one visible.
    void dataAvailableCallback(int, uint64_t, uint8_t*, size_t,
                               const ovra::UiConfig& ui) override {
      seen.push_back(ui.ShortDebugString());
    }
    std::vector<std::string> seen;
  };
  VideoFixture f;
  auto recorder = std::make_shared<FrameUi>();
  // Replaced after the channel is open; the sink uses the new callbacks from the next message on.
  f.sink.mCallbacks = recorder;
  f.harness.route(kChannel, start(1, 0));
  f.harness.route(kChannel, data(1, "a"));
  ovra::UiConfig reply;
  reply.mutable_content_insets()->set_top(7);
  f.harness.route(kChannel, uiConfigReply(&reply));
  f.harness.route(kChannel, data(2, "b"));

  ovra::UiConfig expected = marginsConfig(10, 20, 30, 40);
  ASSERT_EQ(recorder->seen.size(), 2u);
  EXPECT_EQ(recorder->seen[0], expected.ShortDebugString());
  // Protobuf MergeFrom semantics: the content insets are added and the margins from configuration
  // 0 are kept.
  expected.MergeFrom(reply);
  EXPECT_EQ(recorder->seen[1], expected.ShortDebugString());
}

TEST(VideoSink, AcknowledgesFramesWhileTheChannelIsOpen) {
  VideoFixture f;
  EXPECT_TRUE(f.sink.ackFrames(7, 1u));
  // The count form sends ack 1; the list form sends ack 2, one per timestamp, and lists the
  // timestamps.
  EXPECT_TRUE(f.sink.ackFrames(0, std::vector<uint64_t>{1000, 2000}));
  EXPECT_EQ(describeAll(f.harness.drain()),
            (std::vector<std::string>{
                "Ack {session_id: 7 ack: 1}",
                "Ack {session_id: 0 ack: 2 receive_timestamp_ns: 1000 receive_timestamp_ns: 2000}"}));

  // Closed: nothing is sent, and that is no failure.
  f.harness.close(kChannel);
  // Still returns true while closed, so callers cannot tell a dropped acknowledgement from a sent
  // one.
  EXPECT_TRUE(f.sink.ackFrames(7, 1u));
  f.sink.setVideoFocus(ovra::VIDEO_FOCUS_NATIVE, true);
  EXPECT_TRUE(f.harness.drain().empty());
}

TEST(VideoSink, FocusAndUiConfigRequests) {
  VideoFixture f;
  // An explicit focus request goes out with unsolicited false.
  f.sink.setVideoFocus(ovra::VIDEO_FOCUS_NATIVE, false);
  f.sink.updateUiConfig(marginsConfig(1, 2, 3, 4));
  EXPECT_EQ(describeAll(f.harness.drain()),
            (std::vector<std::string>{
                "VideoFocusNotification {focus: VIDEO_FOCUS_NATIVE unsolicited: false}",
                "UpdateUiConfigRequest {ui_config { margins { top: 1 bottom: 2 left: 3 right: 4 "
                "} ui_theme: UI_THEME_DARK }}"}));
}

TEST(VideoSink, AllowedConfigurationsNarrowTheOffer) {
  VideoFixture f;
  uint32_t tooMany[4] = {0, 1, 2, 0};
  // Four entries with three configurations are refused.
  EXPECT_FALSE(f.sink.resetAllowedConfigurations(tooMany, 4));
  uint32_t outOfRange[2] = {1, 3};
  // Index 3 is past the last configuration, so this is refused too; neither failure changes the
  // list.
  EXPECT_FALSE(f.sink.resetAllowedConfigurations(outOfRange, 2));
  EXPECT_TRUE(f.sink.mAllowedConfigurations.empty());
  uint32_t allowed[3] = {2, 1, 1};
  ASSERT_TRUE(f.sink.resetAllowedConfigurations(allowed, 3));
  f.harness.route(kChannel, setup(3));
  // From {2, 1, 1}, index 2 (the VP9 configuration) is left out of an H.264 setup, while the
  // duplicate 1 is offered twice.
  EXPECT_EQ(describeAll(f.harness.drain()),
            (std::vector<std::string>{
                "Config {status: STATUS_READY max_unacked: 2 configuration_indices: 1 "
                "configuration_indices: 1}",
                kFocusUnsolicited}));
  // A null list of length 0 is accepted and clears the restriction.
  EXPECT_TRUE(f.sink.resetAllowedConfigurations(nullptr, 0));
  EXPECT_TRUE(f.sink.mAllowedConfigurations.empty());
}

TEST(VideoSink, DescribesItsDisplay) {
  struct Case {
    int displayType;
    bool hasInfo;
    int viewingDistance;
    const char* expected;
  };
  // The two %s slots take the same viewing distance text, or nothing when the distance is 0.
  const std::string configs =
      "video_configs { codec_resolution: VIDEO_800x480 frame_rate: VIDEO_FPS_30 width_margin: 70 "
      "height_margin: 30 density: 160 decoder_additional_depth: 0 %s"
      "pixel_aspect_ratio_e4: 10000 real_density: 160 video_codec_type: "
      "MEDIA_CODEC_VIDEO_H264_BP ui_config { margins { top: 10 bottom: 20 left: 30 right: 40 } "
      "ui_theme: UI_THEME_DARK } } "
      "video_configs { codec_resolution: VIDEO_1280x720 frame_rate: VIDEO_FPS_60 width_margin: 8 "
      "height_margin: 4 density: 240 decoder_additional_depth: 0 %s"
      "pixel_aspect_ratio_e4: 10000 real_density: 240 video_codec_type: "
      "MEDIA_CODEC_VIDEO_H264_BP }";
  // Display id and type are described only when hasInfo is set. The initial content keycode is
  // added only for the auxiliary display.
  const Case cases[] = {
      {ovra::DISPLAY_TYPE_MAIN, false, 0, ""},
      {ovra::DISPLAY_TYPE_MAIN, true, 500, " display_id: 4 display_type: DISPLAY_TYPE_MAIN"},
      {ovra::DISPLAY_TYPE_CLUSTER, true, 0, " display_id: 4 display_type: DISPLAY_TYPE_CLUSTER"},
      {ovra::DISPLAY_TYPE_AUXILIARY, true, 0,
       " display_id: 4 display_type: DISPLAY_TYPE_AUXILIARY initial_content_keycode: "
       "KEYCODE_HOME"},
  };
  for (const Case& c : cases) {
    EndpointHarness harness;
    VideoSink sink(6, &harness.router, false);
    sink.mCodecType = ovra::MEDIA_CODEC_VIDEO_H264_BP;
    sink.addSupportedConfiguration(ovra::VIDEO_800x480, 30, 160, 160, 0, 10000,
                                   ovra::MEDIA_CODEC_VIDEO_H264_BP, marginsConfig(10, 20, 30, 40));
    sink.addSupportedConfiguration(ovra::VIDEO_1280x720, 60, 8, 4, 240, 240, 0, 10000,
                                   ovra::MEDIA_CODEC_VIDEO_H264_BP);
    sink.mViewingDistance = c.viewingDistance;
    sink.mDisplayId = 4;
    sink.mDisplayType = c.displayType;
    sink.mHasDisplayInfo = c.hasInfo;
    sink.mInitialContentKeycode = ovra::KEYCODE_HOME;
    ovra::ServiceDiscoveryResponse response;
    sink.addDiscoveryInfo(&response);
    ASSERT_EQ(response.services_size(), 1);
    EXPECT_EQ(response.services(0).id(), 6);
    const std::string distance =
        c.viewingDistance ? "viewing_distance: " + std::to_string(c.viewingDistance) + " " : "";
    // The expected text is built with snprintf into a fixed buffer of 2048 bytes, which the
    // formatted string must fit.
    char expected[2048];
    snprintf(expected, sizeof(expected), configs.c_str(), distance.c_str(), distance.c_str());
    EXPECT_EQ(response.services(0).media_sink_service().ShortDebugString(),
              std::string(expected) + c.expected);
  }
}

TEST(VideoSink, OnlySixtyFramesPerSecondIsAdvertisedAsSixty) {
  EndpointHarness harness;
  VideoSink sink(1, &harness.router, false);
  // The codec is passed as a plain 3. Each frame rate gets its own configuration, at indices 0
  // through 4.
  for (int fps : {60, 59, 30, 61, 0}) {
    sink.addSupportedConfiguration(ovra::VIDEO_800x480, fps, 0, 0, 160, 160, 0, 10000, 3);
  }
  // Only exactly 60 is advertised as 60; 59, 61, 0 and 30 are all advertised as 30.
  const ovra::VideoFrameRateType expected[] = {ovra::VIDEO_FPS_60, ovra::VIDEO_FPS_30,
                                               ovra::VIDEO_FPS_30, ovra::VIDEO_FPS_30,
                                               ovra::VIDEO_FPS_30};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(sink.mConfigurations[i]->frame_rate(), expected[i]);
}

// ---- the audio sink ----

struct AudioFixture {
  explicit AudioFixture(std::vector<int> setupResults) : sink(2, &harness.router) {
    sink.mCodecType = ovra::MEDIA_CODEC_AUDIO_PCM;
    sink.mAudioStreamType = ovra::AUDIO_STREAM_MEDIA;
    sink.mMaxUnacked = 4096;
    // Indexed by entry, so a fixture takes at most three setup results.
    const uint32_t rates[] = {48000, 16000, 8000};
    for (size_t i = 0; i < setupResults.size(); ++i) {
      sink.mCallbacks.push_back(
          std::make_shared<AudioRecorder>("cb" + std::to_string(i), &events, setupResults[i]));
      // The first configuration is stereo and the rest are mono, as the discovery test expects.
      sink.addSupportedConfiguration(rates[i], 16, i == 0 ? 2 : 1);
    }
    EXPECT_EQ(harness.open(sink, kChannel), ovra::STATUS_SUCCESS);
  }

  EndpointHarness harness;
  std::vector<std::string> events;
  AudioSink sink;
};

struct AudioCase {
  const char* name;
  // Each entry adds one recorder, named cb0, cb1 and so on, and the configuration of the same
  // index.
  std::vector<int> setupResults;  // one configuration per entry
  std::vector<std::string> payloads;
  int lastStatus;
  std::vector<std::string> events;
  std::vector<std::string> sent;
};

// Setup asks each output in order and stops at the first refusal: cb2 is never asked, and no
// Config is sent. A start routes the stream to the recorder of its configuration. Before any
// start, data goes to cb0 with session -1. A refused start(8, 1) still sets session 8, and data
// then reaches cb0. Focus requests and UI replies are video-only and get the notice.
std::vector<AudioCase> audioCases() {
  return {
    {"SetupAcceptedByEveryOutputOffersEveryConfiguration", {0, 0, 0}, {setup(1)}, 0,
     {"cb0 setup 1", "cb1 setup 1", "cb2 setup 1"},
     {"Config {status: STATUS_READY max_unacked: 4096 configuration_indices: 0 "
      "configuration_indices: 1 configuration_indices: 2}"}},
    {"SetupRefusedByTheSecondOutputStopsThere", {0, 3, 0}, {setup(2)},
     ovra::STATUS_MEDIA_CONFIG_MISMATCH, {"cb0 setup 2", "cb1 setup 2"}, {}},
    {"StreamGoesToTheSelectedConfiguration", {0, 0},
     {start(7, 1), codecConfig("cc"), data(3, "pcm"), stop()}, 0,
     {"cb1 start 7", "cb1 codec cc", "cb1 data 7 3 pcm", "cb1 stop 7"}, {}},
    {"DataBeforeAnyStartGoesToTheFirstConfiguration", {0, 0}, {data(3, "pcm")}, 0,
     {"cb0 data -1 3 pcm"}, {}},
    {"StartOutsideTheConfigurationsIsRefused", {0}, {start(8, 1), data(1, "x")},
     0, {"cb0 data 8 1 x"}, {}},
    {"StartWithLargestIndexIsRefused", {0}, {start(8, 0xFFFFFFFFu)}, ovra::STATUS_INVALID_INPUT,
     {}, {}},
    {"ShortDataIsRefused", {0}, {raw(std::string("\x00\x00\x00", 3))}, 0, {}, {kNotice}},
    {"FocusRequestIsUnexpectedOnAudio", {0}, {focusRequest(1, 0)}, 0, {}, {kNotice}},
    {"UiConfigReplyIsUnexpectedOnAudio", {0}, {uiConfigReply(nullptr)}, 0, {}, {kNotice}},
    {"UnknownTypeIsUnexpected", {0}, {raw(typed(ovra::MEDIA_MESSAGE_AUDIO_UNDERFLOW_NOTIFICATION,
                                                 "\x08\x01"))},
     0, {}, {kNotice}},
  };
}

class AudioSinkTable : public ::testing::TestWithParam<AudioCase> {};

TEST_P(AudioSinkTable, Dispatch) {
  const AudioCase& c = GetParam();
  AudioFixture f(c.setupResults);
  int status = 1;
  // As in the video table, only the last status is compared, and the initial 1 fails a case with
  // no payloads.
  for (const auto& payload : c.payloads) status = f.harness.route(kChannel, payload);
  EXPECT_EQ(status, c.lastStatus);
  EXPECT_EQ(f.events, c.events);
  EXPECT_EQ(describeAll(f.harness.drain()), c.sent);
}

INSTANTIATE_TEST_SUITE_P(Messages, AudioSinkTable, ::testing::ValuesIn(audioCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AudioSink, RefusedStartKeepsItsSessionAndStartsNothing) {
  AudioFixture f({0});
  EXPECT_EQ(f.harness.route(kChannel, start(8, 1)), ovra::STATUS_INVALID_INPUT);
  EXPECT_EQ(f.sink.mSessionId, 8);
  // The refused index 1 is not taken; configuration 0 stays current.
  EXPECT_EQ(f.sink.mCurrentConfiguration, 0);
  EXPECT_TRUE(f.events.empty());
}

TEST(AudioSink, AcknowledgementsAndUnderflow) {
  AudioFixture f({0});
  // A single timestamp gives ack 1.
  EXPECT_TRUE(f.sink.ackFrames(7, std::vector<uint64_t>{1234000}));
  f.sink.sendUnderflowNotification(7);
  EXPECT_EQ(describeAll(f.harness.drain()),
            (std::vector<std::string>{"Ack {session_id: 7 ack: 1 receive_timestamp_ns: 1234000}",
                                      "AudioUnderflowNotification {session_id: 7}"}));
  f.harness.close(kChannel);
  f.sink.sendUnderflowNotification(7);
  // After close, neither the underflow notice nor a Config is sent.
  f.sink.sendConfig(ovra::Config_Status_STATUS_READY);
  EXPECT_TRUE(f.harness.drain().empty());
}

TEST(AudioSink, AConfigurationWithoutItsOutputDropsTheStream) {
  // Two configurations but only one callbacks object: selecting the second
  // must not reach past the list.
  AudioFixture f({0});
  // Added after open, so configuration 1 has no recorder at index 1.
  f.sink.addSupportedConfiguration(16000, 16, 1);
  EXPECT_EQ(f.harness.route(kChannel, start(5, 1)), 0);
  EXPECT_EQ(f.harness.route(kChannel, data(1, "x")), 0);
  EXPECT_EQ(f.harness.route(kChannel, stop()), 0);
  EXPECT_TRUE(f.events.empty());
}

TEST(AudioSink, DescribesItsStream) {
  AudioFixture f({0, 0});
  ovra::ServiceDiscoveryResponse response;
  f.sink.addDiscoveryInfo(&response);
  ASSERT_EQ(response.services_size(), 1);
  // Only the configurations are listed, in the order they were added, with the codec and stream
  // type from the fixture.
  EXPECT_EQ(response.services(0).ShortDebugString(),
            "id: 2 media_sink_service { available_type: MEDIA_CODEC_AUDIO_PCM audio_type: "
            "AUDIO_STREAM_MEDIA audio_configs { sampling_rate: 48000 number_of_bits: 16 "
            "number_of_channels: 2 } audio_configs { sampling_rate: 16000 number_of_bits: 16 "
            "number_of_channels: 1 } }");
}

}  // namespace
}  // namespace eptest
