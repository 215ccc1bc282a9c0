// The output of one audio configuration of one audio stream. It receives the
// phone's PCM on the transport reader thread, keeps it in its own ring and
// plays it through its own output stream, whose callback thread drains the
// ring; it acknowledges every payload and tells the phone when the output
// ran dry. The process-wide start-up and shut-down of the sound device and
// the buffer behaviour chosen on the command line live here too.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "AudioDevice.h"
#include "CircularBuffer.h"
#include "IAudioSinkCallbacks.h"

class AudioSink;

class AudioCallback : public IAudioSinkCallbacks {
 public:
  // What a start and a stop do with the stream and the buffered audio.
  enum BufferBehavior {
    // Every stop closes the stream; buffered audio plays after the next start.
    legacy = 0,
    // The stream stays open; a start drops the buffered audio.
    clear_on_start = 1,
    // The stream stays open; nothing is dropped.
    clear_on_clear = 2,
  };

  // Bytes of the ring. It stores whole sample frames only: when a payload
  // does not fit, the part stored and the part dropped are whole frames.
  static constexpr size_t kRingSize = 262144;
  // Frames of each buffer of the output stream.
  static constexpr unsigned long kFramesPerBuffer = 512;
  // While the ring is full the reader waits in steps of this many ms, at
  // most kFullRingMaxWaitMs for one payload; what still does not fit is
  // dropped, and so is what does not fit at once until the ring has taken
  // a whole payload again. Both are whole sample frames.
  static constexpr int kFullRingStepMs = 5;
  static constexpr int kFullRingMaxWaitMs = 100;

  // Starts the sound device on a thread of its own (main, before the
  // configuration is read), which says once when there is no device to play
  // or record on; a second call while one start stands does nothing.
  static void initializePortAudio(BufferBehavior behavior);
  // Waits for the start to end, then shuts the device down.
  static void shutdownPortAudio();
  // Whether the device started; waits while its start is still running.
  static bool isPortAudioAvailable();
  static BufferBehavior bufferBehavior();
  // The three error lines of a device error.
  static void printPortAudioError(int code);

  // bitsPerSample must be 16, 24 or 32 (the configuration is refused at
  // start-up otherwise); samples are played in that format.
  AudioCallback(AudioSink* sink, int sampleRate, int bitsPerSample, int channels);
  ~AudioCallback() override;

  using IAudioSinkCallbacks::dataAvailableCallback;
  void dataAvailableCallback(int sessionId, uint64_t timestamp, uint8_t* data,
                             size_t length) override;
  int codecConfigCallback(uint8_t* data, size_t length) override;
  int setupCallback(int codecType) override;
  void playbackStartCallback(int sessionId) override;
  void playbackStopCallback(int sessionId) override;

  // Closes the stream when one is open (the mixer's teardown).
  void closeStream();

  // Ring access without acknowledgement.
  size_t writePcm(const uint8_t* data, size_t length);
  size_t readData(uint8_t* destination, size_t length);
  bool hasData() const;
  size_t buffered() const { return mRing.fill(); }
  // Whether an output stream is open (reader thread).
  bool isStreamOpen() const { return mStream != nullptr; }

  // One buffer of `frames` frames for the device: the ring's bytes, then
  // silence, and the underflow notice when the ring ran dry.
  void copyAudio(void* output, unsigned long frames);

 private:
  static void playbackCallback(const void* input, void* output, unsigned long frames,
                               void* user);
  // Stores a payload, waiting a bounded time while the ring is full.
  void store(const uint8_t* data, size_t length);

  CircularBuffer mRing;
  AudioSink* const mSink;
  // Session of the current stream: the phone's session id of the last Start
  // or payload; written on the reader thread, read on the device thread.
  std::atomic<int> mSession{-1};
  // Set by setupCallback; reader thread.
  int mCodecType = -1;
  const int mChannels;
  const int mSampleRate;
  const int mBitsPerSample;
  const SampleFormat mFormat;
  // Reader thread (and the mixer's teardown, once no thread delivers data).
  std::unique_ptr<AudioStream> mStream;
  // Set on the reader thread, read and set on the device thread.
  std::atomic<bool> mPlaying{false};
  std::atomic<bool> mUnderflowReported{false};
  // A full ring has made the reader drop audio since the ring last took a
  // whole payload; reader thread.
  bool mOverflowing = false;
  size_t mDroppedBytes = 0;
};
