#include "AudioCallback.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "AudioSink.h"
#include "Log.h"
#include "StopSignals.h"
#include "protos.pb.h"
#include "util.h"

namespace {

// Whether the sound device started; set by the start-up thread, cleared at
// shut-down, read by every audio user once the start-up has ended.
std::atomic<bool> gPortAudioInitialized{false};
std::atomic<int> gBufferBehavior{AudioCallback::legacy};

// The sound device's start-up runs on the thread "audio-start" beside the rest
// of the program's start, since probing the sound system takes tens of
// milliseconds that the connection need not wait for. gStartLock guards
// gStarting and gStartThread; gStartEnded is signalled when a start ends.
std::mutex gStartLock;
std::condition_variable gStartEnded;
bool gStarting = false;
// A process that ends without shutting the device down (exit) still waits
// for the start rather than ending with a running thread.
struct StartThread {
  std::thread thread;
  ~StartThread() {
    if (thread.joinable()) thread.join();
  }
} gStartThread;

void startSoundDevice() {
  AudioDevice& device = audioDevice();
  const int error = device.initialize();
  if (error != 0) {
    AudioCallback::printPortAudioError(error);
    return;
  }
  gPortAudioInitialized = true;
  const bool output = device.hasOutputDevice();
  const bool input = device.hasInputDevice();
  if (!output && !input) {
    utils::Log::W("No sound device: the phone's audio is acknowledged and dropped, and its "
                  "microphone requests are refused.");
  } else if (!output) {
    utils::Log::W("No sound output device: the phone's audio is acknowledged and dropped.");
  } else if (!input) {
    utils::Log::W("No sound input device: the phone's microphone requests are refused.");
  }
}

// The format samples of `bits` bits are played in; 16-bit for a depth the
// configuration check refused.
SampleFormat playedFormat(int bits) {
  SampleFormat format = SampleFormat::kInt16;
  if (!sampleFormatForBits(bits, &format)) format = SampleFormat::kInt16;
  return format;
}

// Returns once no start-up is running.
void awaitStart() {
  std::unique_lock<std::mutex> lock(gStartLock);
  gStartEnded.wait(lock, [] { return !gStarting; });
}

}  // namespace

void AudioCallback::initializePortAudio(BufferBehavior behavior) {
  gBufferBehavior = behavior;
  std::lock_guard<std::mutex> guard(gStartLock);
  if (gStarting || gStartThread.thread.joinable()) return;
  gStarting = true;
  // The start-up thread, and the sound system's threads it starts, take no
  // stop signal: it may end just as one comes, and the main thread must see it.
  stopsignals::BlockedStopSignals blocked;
  gStartThread.thread = std::thread([] {
    startSoundDevice();
    std::lock_guard<std::mutex> ended(gStartLock);
    gStarting = false;
    gStartEnded.notify_all();
  });
  // Named here rather than by the thread itself, so that the name stands
  // before this returns and stays until the start-up ends. The thread is
  // still there: its end waits for gStartLock, held here.
  pthread_setname_np(gStartThread.thread.native_handle(), "audio-start");
}

void AudioCallback::shutdownPortAudio() {
  std::thread start;
  {
    std::lock_guard<std::mutex> guard(gStartLock);
    start = std::move(gStartThread.thread);
  }
  if (start.joinable()) start.join();
  if (gPortAudioInitialized.exchange(false)) audioDevice().terminate();
}

bool AudioCallback::isPortAudioAvailable() {
  awaitStart();
  return gPortAudioInitialized.load();
}

AudioCallback::BufferBehavior AudioCallback::bufferBehavior() {
  return static_cast<BufferBehavior>(gBufferBehavior.load());
}

void AudioCallback::printPortAudioError(int code) {
  utils::Log::E("An error occurred while using the portaudio stream");
  utils::Log::E("Error number: %d", code);
  utils::Log::E("Error message: %s", audioDevice().errorText(code).c_str());
}

AudioCallback::AudioCallback(AudioSink* sink, int sampleRate, int bitsPerSample, int channels)
    // The ring keeps whole sample frames, so that a payload cut short by a
    // full ring never shifts the samples after it by part of a frame.
    : mRing(kRingSize, bytesPerSample(playedFormat(bitsPerSample)) *
                           static_cast<size_t>(std::max(channels, 1))),
      mSink(sink),
      mChannels(channels),
      mSampleRate(sampleRate),
      mBitsPerSample(bitsPerSample),
      mFormat(playedFormat(bitsPerSample)) {}

AudioCallback::~AudioCallback() { closeStream(); }

void AudioCallback::dataAvailableCallback(int sessionId, uint64_t /*timestamp*/, uint8_t* data,
                                          size_t length) {
  const uint64_t received = getCurrentNanos();
  mSession = sessionId;
  if (mCodecType == ovra::MEDIA_CODEC_AUDIO_PCM && mStream) {
    store(data, length);
  }
  if (mSink != nullptr) mSink->ackFrames(sessionId, std::vector<uint64_t>{received});
}

void AudioCallback::store(const uint8_t* data, size_t length) {
  size_t stored = mRing.put(data, length);
  // Cleared after the first bytes are in, so that the device thread cannot
  // count the moment before them as running dry.
  mUnderflowReported = false;
  if (stored < length && !mOverflowing) {
    // Measured on the clock, so that late wake-ups do not add up.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kFullRingMaxWaitMs);
    for (auto now = std::chrono::steady_clock::now(); stored < length && now < deadline;
         now = std::chrono::steady_clock::now()) {
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(kFullRingStepMs),
                                                        deadline - now));
      stored += mRing.put(data + stored, length - stored);
    }
  }
  if (stored < length) {
    if (!mOverflowing) {
      utils::Log::W("Audio buffer of stream %d is full: dropping audio until it drains.",
                    mSink != nullptr ? mSink->mAudioStreamType : 0);
      mOverflowing = true;
      mDroppedBytes = 0;
    }
    mDroppedBytes += length - stored;
  } else if (mOverflowing) {
    mOverflowing = false;
    utils::Log::W("Audio buffer of stream %d drained: %zu bytes were dropped.",
                  mSink != nullptr ? mSink->mAudioStreamType : 0, mDroppedBytes);
  }
}

int AudioCallback::codecConfigCallback(uint8_t* /*data*/, size_t /*length*/) { return 0; }

int AudioCallback::setupCallback(int codecType) {
  mCodecType = codecType;
  return 0;
}

void AudioCallback::playbackStartCallback(int sessionId) {
  mSession = sessionId;
  if (!isPortAudioAvailable() || mChannels == 0) {
    utils::Log::E("Audio start error: Port audio not initialized correctly.");
    return;
  }
  if (bufferBehavior() == clear_on_start) mRing.clear();
  if (mStream) {
    utils::Log::W("Audio start: Audio stream already playing.");
    return;
  }
  AudioDevice& device = audioDevice();
  // Without an output device the audio is acknowledged and dropped; start-up
  // said so once.
  if (!device.hasOutputDevice()) return;
  AudioStreamParameters parameters;
  parameters.outputChannels = mChannels;
  parameters.format = mFormat;
  parameters.sampleRate = mSampleRate;
  parameters.framesPerBuffer = kFramesPerBuffer;
  parameters.callback = &AudioCallback::playbackCallback;
  parameters.user = this;
  int error = 0;
  std::unique_ptr<AudioStream> stream = device.open(parameters, &error);
  if (!stream) {
    printPortAudioError(error);
    return;
  }
  error = stream->start();
  if (error != 0) {
    printPortAudioError(error);
  } else {
    mStream = std::move(stream);
  }
  mUnderflowReported = true;
  mPlaying = true;
}

void AudioCallback::playbackStopCallback(int /*sessionId*/) {
  if (!isPortAudioAvailable() || !mStream || !mStream->isActive()) return;
  utils::Log::I("Audio stream close, buffered = %d", static_cast<int>(mRing.fill()));
  if (bufferBehavior() == legacy) {
    const int error = mStream->stop();
    if (error != 0) {
      printPortAudioError(error);
    } else {
      mStream.reset();
    }
  }
  mPlaying = false;
}

void AudioCallback::closeStream() {
  if (!mStream) return;
  const int error = mStream->stop();
  if (error != 0) printPortAudioError(error);
  mStream.reset();
}

size_t AudioCallback::writePcm(const uint8_t* data, size_t length) {
  return mRing.put(data, length);
}

size_t AudioCallback::readData(uint8_t* destination, size_t length) {
  return mRing.get(destination, length);
}

bool AudioCallback::hasData() const { return mRing.fill() != 0; }

void AudioCallback::playbackCallback(const void* /*input*/, void* output, unsigned long frames,
                                     void* user) {
  static_cast<AudioCallback*>(user)->copyAudio(output, frames);
}

void AudioCallback::copyAudio(void* output, unsigned long frames) {
  const size_t wanted = static_cast<size_t>(frames) * static_cast<size_t>(mChannels) *
                        bytesPerSample(mFormat);
  auto* bytes = static_cast<uint8_t*>(output);
  const size_t got = mRing.get(bytes, wanted);
  if (got < wanted) {
    std::memset(bytes + got, 0, wanted - got);
    if (!mUnderflowReported.exchange(true) && mPlaying && mSink != nullptr) {
      mSink->sendUnderflowNotification(mSession.load());
    }
  }
}
