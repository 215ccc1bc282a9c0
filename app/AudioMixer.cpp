/*
 * Creates the sink for one phone audio stream, taking the connection's next service id. Output n
 * stays paired with configuration n, because each added configuration puts one output on both the
 * mixer's list and the sink's list before the sink learns the configuration. Teardown stops and
 * then closes every output and empties both lists.
 */
#include "AudioMixer.h"

#include "Ovra.h"

namespace {

// Unacknowledged payloads the phone may send on each audio stream.
constexpr int kAudioMaxUnacked = 4096;

}  // namespace

AudioMixer::AudioMixer(Ovra* connection, int streamType, int codecType, int sampleRate,
                       int bitsPerSample, int channels)
    : mStreamType(streamType),
      mCodecType(codecType),
      mSink(static_cast<unsigned char>(connection->nextServiceId++), connection->router()) {
  mSink.mAudioStreamType = streamType;
  mSink.mCodecType = codecType;
  mSink.mMaxUnacked = kAudioMaxUnacked;
  addSupportedConfiguration(sampleRate, bitsPerSample, channels);
}

AudioMixer::~AudioMixer() {
  // Every output gets its stop callback before any stream is closed.
  for (const auto& callback : mCallbacks) callback->playbackStopCallback(-1);
  for (const auto& callback : mCallbacks) callback->closeStream();
  mSink.mCallbacks.clear();
  mCallbacks.clear();
}

void AudioMixer::addSupportedConfiguration(int sampleRate, int bitsPerSample, int channels) {
  auto callback = std::make_shared<AudioCallback>(&mSink, sampleRate, bitsPerSample, channels);
  mCallbacks.push_back(callback);
  mSink.mCallbacks.push_back(callback);
  mSink.addSupportedConfiguration(static_cast<uint32_t>(sampleRate),
                                  static_cast<uint32_t>(bitsPerSample),
                                  static_cast<uint32_t>(channels));
}
