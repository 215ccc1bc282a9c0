// Fuzz target for the service endpoints as an authenticated phone reaches
// them: through the message router, past framing and TLS.
//
// Every endpoint of kEndpoints is built afresh for each input, registered
// with service id i + 1 and opened on channel i + 1 by the phone's
// channel-open request. The input is then a sequence of records:
//   byte 0      channel
//   byte 1      flags: 0x04 marks a channel-control message (open, close)
//   bytes 2-3   payload length, big-endian (cut at the end of the input)
//   payload     the message as the router takes it: type and body
// Each payload sits at the very end of a heap block of its own, so that a
// read past it is a heap overflow that the sanitizers report. What the
// endpoints send is encoded by the writer's path at the end.
//
// An endpoint is added with one line in kEndpoints (and, where it needs
// them, callbacks below).
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AudioSink.h"
#include "AudioSource.h"
#include "Echo.h"
#include "FrameCodec.h"
#include "IAudioSinkCallbacks.h"
#include "IInputFeedbackCallbacks.h"
#include "IVideoOutput.h"
#include "InputSource.h"
#include "MediaPlaybackStatusEndpoint.h"
#include "NavigationStatusEndpoint.h"
#include "PhoneStatusEndpoint.h"
#include "SensorSource.h"
#include "StackHarness.h"
#include "VideoDecoder.h"
#include "VideoSink.h"
#include "protos.pb.h"
#include "util.h"

namespace {

using Endpoint = std::unique_ptr<ProtocolEndpointBase>;
using EndpointFactory = Endpoint (*)(unsigned char serviceId, MessageRouter* router);

// Reads every byte handed over, so that a wrong pointer or length shows.
void touch(const uint8_t* data, size_t length) {
  volatile uint8_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum ^ data[i]);
}

class AudioCallbacks : public IAudioSinkCallbacks {
 public:
  void dataAvailableCallback(int, uint64_t, uint8_t* data, size_t length) override {
    touch(data, length);
  }
  int codecConfigCallback(uint8_t* data, size_t length) override {
    touch(data, length);
    return 0;
  }
  int setupCallback(int codecType) override { return codecType == ovra::MEDIA_CODEC_AUDIO_PCM ? 0 : 1; }
  void playbackStartCallback(int) override {}
  void playbackStopCallback(int) override {}
};

class FeedbackCallbacks : public IInputFeedbackCallbacks {
 public:
  int inputFeedbackCallback(const ovra::InputFeedback& feedback) override {
    return static_cast<int>(feedback.ByteSizeLong() & 1);
  }
};

// The application's video decoder behind the video sink, with a back end
// that never decodes: the queue's bounds are what it exercises.
class NoOutput : public IVideoOutput {
 public:
  void ChangeConfiguration(int, int, int) override {}
  void GotFrame(uint32_t, uint64_t, const ovra::UiConfig&) override {}
  void DrawFrame(int, int, int*, const uint8_t**) override {}
  void OnVideoFocusChange(int) override {}
};

class IdleBackEnd : public DecoderImpl {
 public:
  using DecoderImpl::DecoderImpl;
  bool init() override { return true; }
  bool start() override { return true; }
  void stop() override {}
};

std::unique_ptr<DecoderImpl> makeIdleBackEnd(VideoDecoder* owner) {
  return std::make_unique<IdleBackEnd>(owner);
}

// The decoder's output outlives every decoder.
NoOutput gVideoOutput;

Endpoint makeAudioSink(unsigned char serviceId, MessageRouter* router) {
  auto sink = std::make_unique<AudioSink>(serviceId, router);
  sink->mAudioStreamType = ovra::AUDIO_STREAM_MEDIA;
  sink->mCodecType = ovra::MEDIA_CODEC_AUDIO_PCM;
  sink->mMaxUnacked = 4;
  for (uint32_t rate : {48000u, 16000u}) {
    sink->addSupportedConfiguration(rate, 16, 2);
    sink->mCallbacks.push_back(std::make_shared<AudioCallbacks>());
  }
  return sink;
}

Endpoint makeVideoSink(unsigned char serviceId, MessageRouter* router) {
  auto sink = std::make_unique<VideoSink>(serviceId, router, true);
  sink->mCodecType = ovra::MEDIA_CODEC_VIDEO_H264_BP;
  sink->mMaxUnacked = 2;
  ovra::UiConfig ui;
  ui.mutable_margins()->set_left(4);
  sink->addSupportedConfiguration(ovra::VIDEO_800x480, 30, 160, 160, 0, 10000,
                                  ovra::MEDIA_CODEC_VIDEO_H264_BP, ui);
  sink->addSupportedConfiguration(ovra::VIDEO_1280x720, 60, 2, 6, 240, 200, 1, 15000,
                                  ovra::MEDIA_CODEC_VIDEO_VP9);
  sink->mCallbacks = std::make_shared<VideoDecoder>(&gVideoOutput, &makeIdleBackEnd);
  return sink;
}

Endpoint makeInputSource(unsigned char serviceId, MessageRouter* router) {
  auto source = std::make_unique<InputSource>(serviceId, router);
  source->mHasTouchScreen = true;
  source->mTouchScreenWidth = 800;
  source->mTouchScreenHeight = 480;
  source->mHasTouchPad = true;
  source->mTouchPadWidth = 300;
  source->mTouchPadHeight = 200;
  for (int key : {ovra::KEYCODE_HOME, ovra::KEYCODE_BACK, ovra::KEYCODE_MEDIA_PLAY}) {
    source->mKeycodes.insert(key);
  }
  source->mFeedbackEvents.insert(ovra::FEEDBACK_SELECT);
  source->mFeedbackCallbacks = std::make_shared<FeedbackCallbacks>();
  return source;
}

Endpoint makeSensorSource(unsigned char serviceId, MessageRouter* router) {
  auto source = std::make_unique<SensorSource>(
      serviceId, router, 3u, std::set<ovra::FuelType>{ovra::FUEL_TYPE_UNLEADED},
      std::vector<ovra::EvConnectorType>{ovra::EV_CONNECTOR_TYPE_J1772});
  for (int type : {ovra::SENSOR_SPEED, ovra::SENSOR_NIGHT_MODE, ovra::SENSOR_LOCATION}) {
    source->mSensorTypes.insert(type);
  }
  return source;
}

// The application's echo extension with its own callbacks (which print and
// send back what they get).
Endpoint makeEchoExtension(unsigned char serviceId, MessageRouter* router) {
  auto extension = std::make_unique<EchoVendorExtension>(serviceId, router);
  extension->mCallbacks = std::make_shared<EchoCallbacks>(*extension);
  return extension;
}

// The status windows' part: texts are read, images decoded as the windows
// decode them.
void readImage(const std::string& bytes) {
  if (bytes.empty()) return;
  SDL_Surface* surface =
      util::pngToSurface(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  if (surface != nullptr) SDL_FreeSurface(surface);
}

void readText(const std::string& text) {
  touch(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

class NavigationCallbacks : public INavigationStatusCallbacks {
 public:
  void navigationStatusCallback(int) override {}
  void navigationNextTurnCallback(const std::string& road, int, int, const std::string& image, int,
                                  int) override {
    readText(road);
    readImage(image);
  }
  void navigationNextTurnDistanceCallback(
      int, int, int, ovra::NavigationNextTurnDistanceEvent_DistanceUnits) override {}
  void navigationStateCallback(const ovra::NavigationState& state) override {
    readText(state.SerializeAsString());
  }
  void navigationCurrentPositionCallback(const ovra::NavigationCurrentPosition& position) override {
    readText(position.SerializeAsString());
  }
};

class PhoneCallbacks : public IPhoneStatusCallbacks {
 public:
  void phoneStatusCallback(const PhoneStatusStruct& status) override {
    for (const PhoneCallStruct& call : status.calls) {
      readText(call.callerNumber);
      readText(call.callerId);
      readText(call.callerNumberType);
      readImage(call.callerThumbnail);
    }
  }
};

class PlaybackCallbacks : public IMediaPlaybackStatusCallbacks {
 public:
  void mediaPlaybackStatusCallback(const MediaPlaybackStatusStruct& status) override {
    readText(status.mediaSource);
  }
  void mediaPlaybackMetadataCallback(const MediaPlaybackMetadataStruct& metadata) override {
    for (const std::string* text :
         {&metadata.song, &metadata.album, &metadata.artist, &metadata.playlist}) {
      readText(*text);
    }
    readImage(metadata.albumArt);
  }
};

Endpoint makeNavigationStatus(unsigned char serviceId, MessageRouter* router) {
  return std::make_unique<NavigationStatusEndpoint>(serviceId, router, 500, 1, 256, 256, 16,
                                                    std::make_shared<NavigationCallbacks>());
}

Endpoint makePhoneStatus(unsigned char serviceId, MessageRouter* router) {
  return std::make_unique<PhoneStatusEndpoint>(serviceId, router,
                                               std::make_shared<PhoneCallbacks>());
}

Endpoint makePlaybackStatus(unsigned char serviceId, MessageRouter* router) {
  return std::make_unique<MediaPlaybackStatusEndpoint>(serviceId, router,
                                                       std::make_shared<PlaybackCallbacks>());
}

class MicrophoneCallbacks : public IAudioSourceCallbacks {
 public:
  void ackCallback(int, uint32_t) override {}
  int microphoneRequestCallback(bool open, bool, bool, int maxUnacked) override {
    return open && maxUnacked >= 0 ? 1 : -1;
  }
};

Endpoint makeAudioSource(unsigned char serviceId, MessageRouter* router) {
  auto source = std::make_unique<AudioSource>(serviceId, router);
  source->setConfig(16000, 16, 1);
  source->mCallbacks = std::make_shared<MicrophoneCallbacks>();
  return source;
}

// The endpoints under test, one line each.
const EndpointFactory kEndpoints[] = {
    makeAudioSink,
    makeVideoSink,
    makeInputSource,
    makeSensorSource,
    makeEchoExtension,
    makeNavigationStatus,
    makePhoneStatus,
    makePlaybackStatus,
    makeAudioSource,
};

// The payload at the very end of a block of its own.
std::shared_ptr<IoBuffer> ownBlock(const uint8_t* data, size_t length) {
  auto buffer = std::make_shared<IoBuffer>();
  buffer->allocate(length);
  if (length > 0) memcpy(buffer->data, data, length);
  return buffer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  stacktest::StackHarness stack;
  std::vector<Endpoint> endpoints;
  for (EndpointFactory make : kEndpoints) {
    const auto id = static_cast<unsigned char>(endpoints.size() + 1);
    endpoints.push_back(make(id, &stack.router));
    stack.open(*endpoints.back(), id);
  }

  size_t offset = 0;
  while (offset + FrameCodec::kHeaderSize <= size) {
    const uint8_t* header = data + offset;
    size_t length = FrameCodec::readBe16(header + 2);
    offset += FrameCodec::kHeaderSize;
    if (length > size - offset) length = size - offset;
    std::shared_ptr<IoBuffer> payload = ownBlock(data + offset, length);
    offset += length;
    if (header[1] & FrameCodec::kFlagChannelControl) {
      auto frame = std::make_shared<Frame>();
      frame->channel = header[0];
      frame->flags = static_cast<uint8_t>(header[1] | ovra::FRAG_UNFRAGMENTED);
      frame->length = static_cast<uint16_t>(length);
      frame->payload = payload->data;
      frame->buffer = payload;
      stack.router.routeChannelControlMsg(frame, payload->data, length);
    } else {
      stack.router.routeMessage(header[0], payload);
    }
  }
  stack.drain();
  return 0;
}
