// The thin device layer under audio playback and microphone capture: a
// process-wide device that opens streams on the desktop's default output or
// input, and calls a stream's callback on its own thread for every buffer.
// PortAudioDevice plays and captures for real; FakeAudioDevice is paced by
// the clock and lets in-process tests and benchmarks feed and watch the
// streams.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Sample formats of the streams: signed little-endian integers, 24-bit
// samples packed in three bytes.
enum class SampleFormat { kInt16, kInt24, kInt32 };

// Bytes per sample of a format.
size_t bytesPerSample(SampleFormat format);
// The format of a bit depth: 16, 24 or 32; false for any other depth.
bool sampleFormatForBits(int bits, SampleFormat* format);

// Called on the stream's thread for each buffer of `frames` frames: `input`
// holds the captured frames of an input stream (null without input
// channels), `output` is to be filled for an output stream (null without
// output channels). It must not block for long.
using AudioStreamCallback = void (*)(const void* input, void* output, unsigned long frames,
                                     void* user);

struct AudioStreamParameters {
  int inputChannels = 0;
  int outputChannels = 0;
  SampleFormat format = SampleFormat::kInt16;
  double sampleRate = 0;
  unsigned long framesPerBuffer = 0;
  AudioStreamCallback callback = nullptr;
  void* user = nullptr;
};

// One open stream; destroying it closes it (stopping it first).
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  // 0, or the device's error code.
  virtual int start() = 0;
  // Stops the callbacks; when it returns no callback runs any more.
  virtual int stop() = 0;
  virtual bool isActive() = 0;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // Process-wide start-up and shut-down: 0, or the device's error code.
  virtual int initialize() = 0;
  virtual void terminate() = 0;
  // Whether a default output or input device exists.
  virtual bool hasOutputDevice() = 0;
  virtual bool hasInputDevice() = 0;
  // A stream on the default device(s); null with *error set when it cannot
  // be opened.
  virtual std::unique_ptr<AudioStream> open(const AudioStreamParameters& parameters,
                                            int* error) = 0;
  virtual std::string errorText(int error) = 0;
};

// The process's device: PortAudio unless another was installed. Installing
// is for tests and benchmarks, before any stream is opened.
AudioDevice& audioDevice();
void installAudioDevice(std::shared_ptr<AudioDevice> device);

class PortAudioDevice : public AudioDevice {
 public:
  int initialize() override;
  void terminate() override;
  bool hasOutputDevice() override;
  bool hasInputDevice() override;
  std::unique_ptr<AudioStream> open(const AudioStreamParameters& parameters,
                                    int* error) override;
  std::string errorText(int error) override;
};

// Streams paced by the steady clock: each started stream has a thread that
// calls the callback once per buffer period. What the output callbacks
// write is recorded; what input callbacks get comes from `inputSource`.
class FakeAudioDevice : public AudioDevice {
 public:
  // Error codes of the fake.
  static constexpr int kOpenFailed = -1;
  static constexpr int kStartFailed = -2;

  // One stream as the fake saw it.
  struct Stream {
    AudioStreamParameters parameters;
    std::atomic<bool> active{false};
    std::atomic<bool> closed{false};
    // Callbacks run so far.
    std::atomic<uint64_t> callbacks{0};
    // Everything the output callbacks wrote, guarded by lock.
    std::mutex lock;
    std::string played;
  };

  FakeAudioDevice() = default;
  ~FakeAudioDevice() override = default;

  int initialize() override { return 0; }
  void terminate() override {}
  bool hasOutputDevice() override { return mHasOutput.load(); }
  bool hasInputDevice() override { return mHasInput.load(); }
  std::unique_ptr<AudioStream> open(const AudioStreamParameters& parameters,
                                    int* error) override;
  std::string errorText(int error) override;

  // Every stream opened so far, in order.
  std::vector<std::shared_ptr<Stream>> streams();
  // The last stream opened, or null.
  std::shared_ptr<Stream> lastStream();

  // Settings; any thread.
  std::atomic<bool> mHasOutput{true};
  std::atomic<bool> mHasInput{true};
  // The next this many opens or starts fail.
  std::atomic<int> mFailOpens{0};
  std::atomic<int> mFailStarts{0};
  // While set, started streams skip their callbacks (a stalled device).
  std::atomic<bool> mFrozen{false};
  // Buffer periods are divided by this (1: real time).
  std::atomic<double> mSpeed{1.0};
  // Fills captured bytes for input streams (device thread); zeros without.
  // Set before streams start.
  std::function<void(void* input, size_t bytes)> mInputSource;
  // Called after each output callback with what it wrote (device thread).
  // Set before streams start.
  std::function<void(const uint8_t* output, size_t bytes)> mOutputObserver;
  // Played bytes kept per stream at most.
  size_t mMaxRecorded = 64u << 20;

 private:
  class FakeStream;
  // Guards mStreams.
  std::mutex mLock;
  std::vector<std::shared_ptr<Stream>> mStreams;
};
