// One audio stream of the phone (guidance, system audio, media, telephony):
// its sink endpoint and one output per supported audio configuration, so
// that output n serves configuration n.
#pragma once

#include <memory>
#include <vector>

#include "AudioCallback.h"
#include "AudioSink.h"

class Ovra;

class AudioMixer {
 public:
  // Builds the sink with the connection's next service id and its first
  // configuration; the caller registers the sink.
  AudioMixer(Ovra* connection, int streamType, int codecType, int sampleRate, int bitsPerSample,
             int channels);
  // Stops every output, closes the streams still open and destroys the sink.
  ~AudioMixer();
  AudioMixer(const AudioMixer&) = delete;
  AudioMixer& operator=(const AudioMixer&) = delete;

  // A further configuration with its own output.
  void addSupportedConfiguration(int sampleRate, int bitsPerSample, int channels);

  int streamType() const { return mStreamType; }
  int codecType() const { return mCodecType; }
  AudioSink& sink() { return mSink; }
  const std::vector<std::shared_ptr<AudioCallback>>& callbacks() const { return mCallbacks; }

 private:
  const int mStreamType;  // ovra::AudioStreamType
  const int mCodecType;   // ovra::MediaCodecType
  AudioSink mSink;
  // One per configuration, in configuration order; also held by the sink.
  std::vector<std::shared_ptr<AudioCallback>> mCallbacks;
};
