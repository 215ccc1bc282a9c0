// The video sink and the input source end to end: a phone peer over
// loopback TCP with real TLS sets up, starts and streams video and binds
// keys; the application's side acknowledges every frame as the decoder does.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "HeadUnitHarness.h"
#include "InputSource.h"
#include "PeerCodec.h"
#include "VideoSink.h"
#include "protos.pb.h"

namespace eptest {
namespace {

using controltest::kWait;

// Channel numbers the phone opens for the video sink (service id 1) and the input source (service
// id 2) in connect().
constexpr uint8_t kVideoChannel = 1;
constexpr uint8_t kInputChannel = 2;

// Stands in for the decoder: records what reaches it and acknowledges each
// frame to the phone when it takes it, as the decoding thread does.
class AckingDecoder : public IVideoSinkCallbacks {
 public:
  using IVideoSinkCallbacks::dataAvailableCallback;
  using IVideoSinkCallbacks::sourceVideoConfigCallback;

  // Each frame is recorded with its session and timestamp under the lock, and the acknowledgement
  // is sent after the lock is released, so sending to the phone never happens while lock_ is held.
  void dataAvailableCallback(int session, uint64_t timestamp, uint8_t* bytes,
                             size_t length) override {
    {
      std::lock_guard<std::mutex> lock(lock_);
      frames_.push_back(std::to_string(session) + " " + std::to_string(timestamp) + " " +
                        std::string(reinterpret_cast<char*>(bytes), length));
    }
    // Acknowledges one frame for the frame's own session, which is why the phone expects
    // "session_id: 5 ack: 1" for each frame after Start with session 5.
    sink->ackFrames(session, 1u);
  }
  int codecConfigCallback(uint8_t* bytes, size_t length) override {
    add("codec " + std::string(reinterpret_cast<char*>(bytes), length));
    // The codec configuration is acknowledged with session 0, matching the "session_id: 0 ack: 1"
    // the test expects after sending "sps".
    sink->ackFrames(0, 1u);
    return 0;
  }
  int setupCallback(int codec) override {
    add("setup " + std::to_string(codec));
    return 0;
  }
  void playbackStartCallback(int session) override { add("start " + std::to_string(session)); }
  void playbackStopCallback(int session) override { add("stop " + std::to_string(session)); }
  void sourceVideoConfigCallback(int index) override { add("config " + std::to_string(index)); }
  void videoFocusCallback(int mode, int reason) override {
    add("focus " + std::to_string(mode) + " " + std::to_string(reason));
  }

  // Both accessors return copies under the lock, so the test can read them while the stack's
  // threads may still be calling back.
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(lock_);
    return events_;
  }
  std::vector<std::string> frames() {
    std::lock_guard<std::mutex> lock(lock_);
    return frames_;
  }

  // Must point at the sink before any frame or codec configuration arrives, since both callbacks
  // acknowledge through it; ScreenSession sets it before installing the callbacks.
  VideoSink* sink = nullptr;

 private:
  void add(const std::string& event) {
    std::lock_guard<std::mutex> lock(lock_);
    events_.push_back(event);
  }
  std::mutex lock_;
  std::vector<std::string> events_;
  std::vector<std::string> frames_;
};

// The head unit with a screen's two endpoints, as the application sets them
// up, joined to the phone peer.
struct ScreenSession {
  // Both endpoints are configured and registered before the head unit starts on its transport end;
  // if the listener or either TCP end fails, construction stops early with session left null, and
  // connect() asserts on that.
  ScreenSession() {
    auto headUnit = std::make_unique<controltest::HeadUnitHarness>();
    EXPECT_TRUE(headUnit->ready());
    OvraReceiver& receiver = headUnit->receiver();

    video = std::make_unique<VideoSink>(1, receiver.router(), true);
    // Surfaces in the Config reply as max_unacked: 2.
    video->mMaxUnacked = 2;
    video->mCodecType = ovra::MEDIA_CODEC_VIDEO_H264_BP;
    ovra::UiConfig ui;
    ui.mutable_margins()->set_top(0);
    ui.mutable_margins()->set_bottom(0);
    ui.mutable_margins()->set_left(0);
    ui.mutable_margins()->set_right(0);
    ui.mutable_content_insets();
    ui.mutable_stable_content_insets();
    ui.set_ui_theme(ovra::UI_THEME_AUTOMATIC);
    // The single supported configuration is index 0, reported as configuration_indices: 0; the
    // later Start with index 1 is out of range because of it.
    video->addSupportedConfiguration(ovra::VIDEO_800x480, 30, 160, 160, 0, 10000,
                                     ovra::MEDIA_CODEC_VIDEO_H264_BP, ui);
    video->mViewingDistance = 500;
    video->mDisplayId = 0;
    video->mDisplayType = ovra::DISPLAY_TYPE_MAIN;
    video->mHasDisplayInfo = true;
    decoder->sink = video.get();
    video->mCallbacks = decoder;
    EXPECT_TRUE(receiver.registerService(video.get()));

    input = std::make_unique<InputSource>(2, receiver.router());
    EXPECT_TRUE(receiver.registerService(input.get()));
    // Eight keycodes, which discovery reports as keycodes_supported_size 8; only these can later
    // be bound.
    input->mKeycodes = {3, 4, 19, 20, 21, 22, 23, ovra::KEYCODE_ROTARY_CONTROLLER};
    input->mDisplayId = 0;
    input->mHasDisplayId = true;
    input->mTouchScreenWidth = 800;
    input->mTouchScreenHeight = 480;
    input->mTouchScreenType = ovra::RESISTIVE;
    input->mTouchScreenIsSecondary = false;
    input->mHasTouchScreen = true;

    auto listener = phonepeer::TcpListener::open();
    EXPECT_TRUE(listener);
    if (!listener) return;
    auto headUnitEnd = phonepeer::TcpTransport::connect(listener->port(), kWait);
    auto phoneEnd = listener->accept(kWait);
    EXPECT_TRUE(headUnitEnd && phoneEnd);
    if (!headUnitEnd || !phoneEnd) return;
    session = std::make_unique<controltest::Session>();
    // The phone peer takes ownership of the counting transport, so phoneStream keeps only a raw
    // pointer to it for the session to use.
    auto counting = std::make_unique<controltest::CountingTransport>(std::move(phoneEnd));
    session->phoneStream = counting.get();
    session->phone = std::make_unique<phonepeer::PhonePeer>(
        std::move(counting), controltest::acceptedPhoneOptions());
    // Started before being moved into the session, and the destructor stops it through the
    // session.
    headUnit->start(std::move(headUnitEnd));
    session->headUnit = std::move(headUnit);
  }

  // The destructor body runs before any member is destroyed, so the stop comes before video and
  // input go; with no session, nothing was started and nothing is stopped.
  ~ScreenSession() {
    // The stack's threads end before the endpoints go.
    if (session) session->headUnit->stop();
  }

  phonepeer::PhonePeer& phone() { return *session->phone; }

  // Link, discovery and both channels open.
  void connect() {
    ASSERT_TRUE(session);
    ASSERT_TRUE(phone().establish()) << phone().lastError();
    auto discovery = phone().discover();
    ASSERT_TRUE(discovery) << phone().lastError();
    this->discovery = *discovery;
    ASSERT_EQ(phone().openChannel(kVideoChannel, 1), 0) << phone().lastError();
    ASSERT_EQ(phone().openChannel(kInputChannel, 2), 0) << phone().lastError();
  }

  std::shared_ptr<AckingDecoder> decoder = std::make_shared<AckingDecoder>();
  std::unique_ptr<VideoSink> video;
  std::unique_ptr<InputSource> input;
  ovra::ServiceDiscoveryResponse discovery;
  std::unique_ptr<controltest::Session> session;
};

// Media data as the phone sends it: the type header, an 8-byte timestamp, then the raw frame
// bytes.
std::string mediaData(uint64_t timestamp, const std::string& bytes) {
  std::string payload = phonepeer::makePayload(ovra::MEDIA_MESSAGE_DATA);
  phonepeer::appendU64(&payload, timestamp);
  return payload + bytes;
}

TEST(EndToEnd, VideoIsSetUpStartedStreamedAcknowledgedAndStopped) {
  ScreenSession s;
  ASSERT_NO_FATAL_FAILURE(s.connect());
  auto& phone = s.phone();

  // The display and its input as service discovery describes them.
  ASSERT_EQ(s.discovery.services_size(), 2);
  const auto& sink = s.discovery.services(0);
  EXPECT_EQ(sink.id(), 1);
  ASSERT_EQ(sink.media_sink_service().video_configs_size(), 1);
  EXPECT_EQ(sink.media_sink_service().video_configs(0).codec_resolution(), ovra::VIDEO_800x480);
  EXPECT_EQ(sink.media_sink_service().video_configs(0).viewing_distance(), 500u);
  // The sink is described only by its video configuration, with no available type set.
  EXPECT_FALSE(sink.media_sink_service().has_available_type());
  const auto& input = s.discovery.services(1);
  EXPECT_EQ(input.id(), 2);
  EXPECT_EQ(input.input_source_service().touchscreen(0).width(), 800);
  EXPECT_EQ(input.input_source_service().keycodes_supported_size(), 8);

  // Setup: Config with the H.264 configuration, then the start-up focus.
  ovra::Setup setup;
  setup.set_type(ovra::MEDIA_CODEC_VIDEO_H264_BP);
  ASSERT_TRUE(phone.sendMessage(kVideoChannel, ovra::MEDIA_MESSAGE_SETUP, setup));
  auto config = phone.expectProto<ovra::Config>(kVideoChannel, ovra::MEDIA_MESSAGE_CONFIG);
  ASSERT_TRUE(config) << phone.lastError();
  EXPECT_EQ(config->ShortDebugString(),
            "status: STATUS_READY max_unacked: 2 configuration_indices: 0");
  auto focus = phone.expectProto<ovra::VideoFocusNotification>(
      kVideoChannel, ovra::MEDIA_MESSAGE_VIDEO_FOCUS_NOTIFICATION);
  ASSERT_TRUE(focus) << phone.lastError();
  EXPECT_EQ(focus->ShortDebugString(), "focus: VIDEO_FOCUS_PROJECTED unsolicited: true");

  // Start, codec configuration, then frames: one Ack per frame, with the
  // session; a frame larger than one fragment arrives whole.
  ovra::Start start;
  start.set_session_id(5);
  start.set_configuration_index(0);
  ASSERT_TRUE(phone.sendMessage(kVideoChannel, ovra::MEDIA_MESSAGE_START, start));
  ASSERT_TRUE(phone.sendPayload(kVideoChannel,
                                phonepeer::makePayload(ovra::MEDIA_MESSAGE_CODEC_CONFIG, "sps")));
  auto codecAck = phone.expectProto<ovra::Ack>(kVideoChannel, ovra::MEDIA_MESSAGE_ACK);
  ASSERT_TRUE(codecAck) << phone.lastError();
  EXPECT_EQ(codecAck->ShortDebugString(), "session_id: 0 ack: 1");

  std::string big(50000, 'b');
  // Fills the large frame with varying bytes (i * 7 truncated to a char), so the comparison would
  // catch reordered or lost fragments.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  const std::vector<std::string> frames = {"idr-frame", big, "p-frame"};
  for (size_t i = 0; i < frames.size(); ++i) {
    // Timestamps 1000, 1001 and 1002 in frame order, which is what the expected frame list records
    // under session 5.
    ASSERT_TRUE(phone.sendPayload(kVideoChannel, mediaData(1000 + i, frames[i])));
    auto ack = phone.expectProto<ovra::Ack>(kVideoChannel, ovra::MEDIA_MESSAGE_ACK);
    ASSERT_TRUE(ack) << phone.lastError();
    EXPECT_EQ(ack->ShortDebugString(), "session_id: 5 ack: 1");
  }

  // Media data shorter than its header is refused with the notice and
  // reaches nobody.
  ASSERT_TRUE(phone.sendPayload(kVideoChannel, std::string("\x00\x00\x01\x02\x03", 5)));
  ASSERT_TRUE(phone.readUnexpectedMessage(kVideoChannel)) << phone.lastError();

  // A start with an index out of range starts nothing, but its session
  // becomes the one acknowledged.
  start.set_session_id(6);
  // Only index 0 exists; the decoder sees no "start 6" event, yet the later frame and the stop
  // carry session 6.
  start.set_configuration_index(1);
  ASSERT_TRUE(phone.sendMessage(kVideoChannel, ovra::MEDIA_MESSAGE_START, start));
  ASSERT_TRUE(phone.sendPayload(kVideoChannel, mediaData(2000, "late")));
  auto late = phone.expectProto<ovra::Ack>(kVideoChannel, ovra::MEDIA_MESSAGE_ACK);
  ASSERT_TRUE(late) << phone.lastError();
  EXPECT_EQ(late->ShortDebugString(), "session_id: 6 ack: 1");

  // An unknown type draws the notice; Stop ends the session.
  ASSERT_TRUE(phone.sendPayload(kVideoChannel, phonepeer::makePayload(0x8003, "\x08\x02")));
  ASSERT_TRUE(phone.readUnexpectedMessage(kVideoChannel)) << phone.lastError();
  ASSERT_TRUE(phone.sendMessage(kVideoChannel, ovra::MEDIA_MESSAGE_STOP, ovra::Stop()));
  // Waits until the head unit has taken every message, so the recorded events and frames are
  // complete before comparing them.
  ASSERT_TRUE(s.session->quiesce()) << "the head unit did not take everything";

  // Setup, configuration index and start come in the order the phone sent them; the codec
  // configuration follows start, and the stop carries the last session.
  EXPECT_EQ(s.decoder->events(), (std::vector<std::string>{"setup 3", "config 0", "start 5",
                                                           "codec sps", "stop 6"}));
  const std::vector<std::string> expectedFrames = {"5 1000 idr-frame", "5 1001 " + big,
                                                   "5 1002 p-frame", "6 2000 late"};
  EXPECT_EQ(s.decoder->frames(), expectedFrames);
  // None of the refused or out-of-range messages may count as an unrecoverable error for the head
  // unit.
  EXPECT_EQ(s.session->headUnit->callbacks().count(
                controltest::ControllerEvent::Kind::UnrecoverableError),
            0u)
      << s.session->headUnit->callbacks().describe();
}

TEST(EndToEnd, InputIsBoundAndReported) {
  ScreenSession s;
  ASSERT_NO_FATAL_FAILURE(s.connect());
  auto& phone = s.phone();

  // Until the phone binds keys, keys are refused; touch is not.
  EXPECT_EQ(s.input->reportKey(1000, 19, true, 0), ovra::STATUS_KEYCODE_NOT_BOUND);

  ovra::KeyBindingRequest refused;
  refused.add_keycodes(19);
  // 99 is not among the offered keycodes, and the whole request is refused for it.
  refused.add_keycodes(99);
  ASSERT_TRUE(phone.sendMessage(kInputChannel, ovra::INPUT_MESSAGE_KEY_BINDING_REQUEST, refused));
  auto no = phone.expectProto<ovra::KeyBindingResponse>(kInputChannel,
                                                        ovra::INPUT_MESSAGE_KEY_BINDING_RESPONSE);
  ASSERT_TRUE(no) << phone.lastError();
  EXPECT_EQ(no->status(), ovra::STATUS_KEYCODE_NOT_BOUND);

  ovra::KeyBindingRequest request;
  request.add_keycodes(19);
  request.add_keycodes(ovra::KEYCODE_ROTARY_CONTROLLER);
  ASSERT_TRUE(phone.sendMessage(kInputChannel, ovra::INPUT_MESSAGE_KEY_BINDING_REQUEST, request));
  auto yes = phone.expectProto<ovra::KeyBindingResponse>(kInputChannel,
                                                         ovra::INPUT_MESSAGE_KEY_BINDING_RESPONSE);
  ASSERT_TRUE(yes) << phone.lastError();
  EXPECT_EQ(yes->status(), ovra::STATUS_SUCCESS);

  EXPECT_EQ(s.input->reportKey(2000, 19, true, 0), 0);
  // 20 is offered but was not in the accepted binding, so only the requested keys are bound.
  EXPECT_EQ(s.input->reportKey(2001, 20, true, 0), ovra::STATUS_KEYCODE_NOT_BOUND);
  EXPECT_EQ(s.input->reportRelative(3000, ovra::KEYCODE_ROTARY_CONTROLLER, 1), 0);
  const uint32_t ids[] = {0, 1};
  const uint32_t xs[] = {10, 700};
  const uint32_t ys[] = {20, 400};
  EXPECT_EQ(s.input->reportTouch(4000, 2, ids, xs, ys, ovra::ACTION_POINTER_DOWN, 1), 0);
  // Only a touch screen is configured, so the touch pad report is refused while the touch screen
  // report is sent.
  EXPECT_EQ(s.input->reportTouchPad(4001, 2, ids, xs, ys, ovra::ACTION_DOWN, 0),
            ovra::STATUS_INVALID_INPUT);

  // Reports in the order they were made; the refused key and touch pad reports send nothing, and
  // the rotary controller appears by its numeric keycode.
  const char* expected[] = {
      "timestamp: 2000 key_event { keys { keycode: 19 down: true metastate: 0 longpress: false } }",
      "timestamp: 3000 relative_event { data { keycode: 65536 delta: 1 } }",
      "timestamp: 4000 touch_event { pointer_data { x: 10 y: 20 pointer_id: 0 } pointer_data { "
      "x: 700 y: 400 pointer_id: 1 } action_index: 1 action: ACTION_POINTER_DOWN }",
  };
  for (const char* text : expected) {
    auto report =
        phone.expectProto<ovra::InputReport>(kInputChannel, ovra::INPUT_MESSAGE_INPUT_REPORT);
    ASSERT_TRUE(report) << phone.lastError();
    EXPECT_EQ(report->ShortDebugString(), text);
  }

  // Feedback is offered for no event, so the phone's feedback is unexpected.
  ovra::InputFeedback feedback;
  feedback.set_event(ovra::FEEDBACK_SELECT);
  ASSERT_TRUE(phone.sendMessage(kInputChannel, ovra::INPUT_MESSAGE_INPUT_FEEDBACK, feedback));
  ASSERT_TRUE(phone.readUnexpectedMessage(kInputChannel)) << phone.lastError();

  // Once the phone closes the channel, a report is dropped as sent.
  ASSERT_TRUE(phone.closeChannel(kInputChannel));
  ASSERT_TRUE(s.session->quiesce());
  // After the close the channel is shut on the head unit's side, yet reportKey still returns 0 for
  // a report that is not sent.
  EXPECT_FALSE(s.input->isChannelOpen());
  EXPECT_EQ(s.input->reportKey(5000, 19, false, 0), 0);
}

}  // namespace
}  // namespace eptest
