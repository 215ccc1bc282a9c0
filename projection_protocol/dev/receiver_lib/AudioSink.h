// The media sink of one audio stream. It advertises its audio
// configurations and forwards the stream to the callbacks object of the
// configuration the phone selected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "IAudioSinkCallbacks.h"
#include "MediaSinkBase.h"

class AudioSink : public MediaSinkBase {
 public:
  AudioSink(unsigned char serviceId, MessageRouter* router);
  ~AudioSink() override;

  int handleSetup(int codecType) override;
  int handleCodecConfig(void* data, size_t length) override;
  int handleDataAvailable(uint64_t timestamp, const std::shared_ptr<IoBuffer>& buffer,
                          size_t offset) override;
  void sendConfig(int status) override;
  int playbackStart(int sessionId) override;
  int playbackStop(int sessionId) override;
  int handleMediaConfiguration(int index) override;
  // Neither message belongs on an audio channel: both return false.
  bool handleVideoFocusRequest(const ovra::VideoFocusRequestNotification& request) override;
  bool handleUpdateUiConfigReply(const ovra::UpdateUiConfigReply& reply) override;
  int getNumberOfConfigurations() override;
  void addDiscoveryInfo(ovra::ServiceDiscoveryResponse* response) override;

  // Appends a configuration and returns its index.
  int addSupportedConfiguration(uint32_t samplingRate, uint32_t numberOfBits,
                                uint32_t numberOfChannels);
  // Tells the phone that the output of this stream ran dry.
  void sendUnderflowNotification(int sessionId);

  // One callbacks object per configuration, in configuration order; the
  // application appends them in step with addSupportedConfiguration.
  std::vector<std::shared_ptr<IAudioSinkCallbacks>> mCallbacks;
  // The advertised configurations; index = configuration index.
  std::vector<std::shared_ptr<ovra::AudioConfiguration>> mConfigurations;
  // Advertised stream type (ovra::AudioStreamType); set by the application.
  int32_t mAudioStreamType = 0;
  // Configuration selected by the last accepted Start.
  int32_t mCurrentConfiguration = 0;

 private:
  // The callbacks object of the selected configuration; null when the
  // application gave none for it.
  IAudioSinkCallbacks* currentCallbacks() const;
};
