// The endpoint through which the head unit streams microphone audio to the
// phone. It advertises one audio configuration, hands the phone's open and
// close requests and acknowledgements to the application's microphone,
// answers each request and sends captured audio as media data messages. It
// keeps no stream state of its own: limiting the unacknowledged buffers is
// the microphone's job.
#pragma once

#include <cstdint>
#include <memory>

#include "IAudioSourceCallbacks.h"
#include "IoBuffer.h"
#include "ProtocolEndpointBase.h"
#include "protos.pb.h"

class MessageRouter;

class AudioSource : public ProtocolEndpointBase {
 public:
  AudioSource(unsigned char serviceId, MessageRouter* router);
  ~AudioSource() override;

  int routeMessage(unsigned char channel, unsigned short type,
                   const std::shared_ptr<IoBuffer>& message) override;
  void addDiscoveryInfo(ovra::ServiceDiscoveryResponse* response) override;

  // The advertised configuration.
  void setConfig(int samplingRate, int numberOfBits, int numberOfChannels);
  // Sends one buffer of captured audio behind its timestamp. Any thread.
  void send(uint64_t timestamp, const std::shared_ptr<IoBuffer>& buffer);
  // MicrophoneResponse; the session id goes out only with status 0.
  void microphoneResponse(int status, int sessionId);

  int handleMicrophoneRequest(const ovra::MicrophoneRequest& request);
  int handleAck(const ovra::Ack& ack);

  // The microphone; set by the application before registration.
  std::shared_ptr<IAudioSourceCallbacks> mCallbacks;
  // Advertised codec (ovra::MediaCodecType).
  int32_t mCodecType = ovra::MEDIA_CODEC_AUDIO_PCM;
  int32_t mSamplingRate = 0;
  int32_t mNumberOfBits = 0;
  int32_t mNumberOfChannels = 0;
};
