/*
 * Carries one audio stream from the phone to the application. The phone picks one of the
 * advertised configurations, and codec data, stream data and playback start and stop then go to
 * that configuration's callbacks object. mConfigurations and mCallbacks run in parallel by index,
 * and mCurrentConfiguration selects the entry in both. Setup differs: it goes to every callbacks
 * object, not only the selected one.
 */
#include "AudioSink.h"

#include "MessageRouter.h"

AudioSink::AudioSink(unsigned char serviceId, MessageRouter* router)
    : MediaSinkBase(serviceId, router) {}

AudioSink::~AudioSink() = default;

IAudioSinkCallbacks* AudioSink::currentCallbacks() const {
  // Checked against mCallbacks because handleMediaConfiguration checks only mConfigurations; three
  // configurations with two callbacks objects and index 2 give null here.
  if (mCurrentConfiguration < 0 ||
      static_cast<size_t>(mCurrentConfiguration) >= mCallbacks.size()) {
    return nullptr;
  }
  return mCallbacks[static_cast<size_t>(mCurrentConfiguration)].get();
}

int AudioSink::handleSetup(int codecType) {
  // Every configuration's output must take the codec; the first refusal
  // ends the handling and the phone gets no Config.
  for (const auto& callbacks : mCallbacks) {
    if (callbacks->setupCallback(codecType) != 0) return ovra::STATUS_MEDIA_CONFIG_MISMATCH;
  }
  // With no callbacks objects the loop does nothing, and READY is sent.
  sendConfig(ovra::Config_Status_STATUS_READY);
  return ovra::STATUS_SUCCESS;
}

int AudioSink::handleCodecConfig(void* data, size_t length) {
  IAudioSinkCallbacks* callbacks = currentCallbacks();
  // With no receiver the codec data is dropped, but success is still returned, so the channel
  // stays up.
  if (callbacks == nullptr) return ovra::STATUS_SUCCESS;
  return callbacks->codecConfigCallback(static_cast<uint8_t*>(data), length);
}

int AudioSink::handleDataAvailable(uint64_t timestamp, const std::shared_ptr<IoBuffer>& buffer,
                                   size_t offset) {
  IAudioSinkCallbacks* callbacks = currentCallbacks();
  if (callbacks == nullptr) return ovra::STATUS_SUCCESS;
  // offset is where the media bytes begin and must not exceed the buffer's size. Offset 10 in a
  // 1010-byte buffer hands over a pointer 10 bytes in and a length of 1000, along with the shared
  // buffer itself.
  callbacks->dataAvailableCallback(mSessionId, timestamp, buffer, buffer->begin() + offset,
                                   buffer->size() - offset);
  return ovra::STATUS_SUCCESS;
}

void AudioSink::sendConfig(int status) { MediaSinkBase::sendConfig(status); }

int AudioSink::playbackStart(int sessionId) {
  IAudioSinkCallbacks* callbacks = currentCallbacks();
  if (callbacks != nullptr) callbacks->playbackStartCallback(sessionId);
  return ovra::STATUS_SUCCESS;
}

int AudioSink::playbackStop(int sessionId) {
  IAudioSinkCallbacks* callbacks = currentCallbacks();
  if (callbacks != nullptr) callbacks->playbackStopCallback(sessionId);
  return ovra::STATUS_SUCCESS;
}

int AudioSink::handleMediaConfiguration(int index) {
  // With two configurations, index 2 or -1 returns STATUS_INVALID_INPUT, and the earlier selection
  // stays.
  if (index < 0 || index >= getNumberOfConfigurations()) return ovra::STATUS_INVALID_INPUT;
  mCurrentConfiguration = index;
  return ovra::STATUS_SUCCESS;
}

bool AudioSink::handleVideoFocusRequest(const ovra::VideoFocusRequestNotification& /*request*/) {
  return false;
}

bool AudioSink::handleUpdateUiConfigReply(const ovra::UpdateUiConfigReply& /*reply*/) {
  return false;
}

int AudioSink::getNumberOfConfigurations() { return static_cast<int>(mConfigurations.size()); }

void AudioSink::addDiscoveryInfo(ovra::ServiceDiscoveryResponse* response) {
  ovra::Service* service = response->add_services();
  service->set_id(mServiceId);
  ovra::MediaSinkService* sink = service->mutable_media_sink_service();
  sink->set_available_type(static_cast<ovra::MediaCodecType>(mCodecType));
  sink->set_audio_type(static_cast<ovra::AudioStreamType>(mAudioStreamType));
  // Entries follow index order, so the position the phone picks is the index
  // handleMediaConfiguration receives.
  for (const auto& configuration : mConfigurations) {
    ovra::AudioConfiguration* entry = sink->add_audio_configs();
    entry->set_sampling_rate(configuration->sampling_rate());
    entry->set_number_of_bits(configuration->number_of_bits());
    entry->set_number_of_channels(configuration->number_of_channels());
  }
}

int AudioSink::addSupportedConfiguration(uint32_t samplingRate, uint32_t numberOfBits,
                                         uint32_t numberOfChannels) {
  auto configuration = std::make_shared<ovra::AudioConfiguration>();
  configuration->set_sampling_rate(samplingRate);
  configuration->set_number_of_bits(numberOfBits);
  configuration->set_number_of_channels(numberOfChannels);
  mConfigurations.push_back(configuration);
  // The first call returns 0 and the next returns 1; the matching callbacks object goes into
  // mCallbacks at the same position.
  return static_cast<int>(mConfigurations.size()) - 1;
}

void AudioSink::sendUnderflowNotification(int sessionId) {
  ovra::AudioUnderflowNotification notification;
  notification.set_session_id(sessionId);
  sendProto(ovra::MEDIA_MESSAGE_AUDIO_UNDERFLOW_NOTIFICATION, notification);
}
