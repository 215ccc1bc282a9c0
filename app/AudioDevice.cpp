/*
 * Maps sample formats to byte sizes, keeps the process-wide device behind a lock, and provides a
 * device backed by PortAudio plus a fake paced by the steady clock. A PortAudioStream hands each
 * PortAudio callback to the callback in its AudioStreamParameters through a static trampoline.
 * PortAudioDevice::initialize mutes ALSA and JACK reports only while Pa_Initialize probes. The
 * fake keeps a shared Stream record for every stream it opens, so tests can still read activity,
 * callback counts and played bytes after the stream object is gone; its failure counters make the
 * next opens or starts fail.
 */
#include "AudioDevice.h"

#include <dlfcn.h>
#include <portaudio.h>

#include <chrono>
#include <cstdio>
#include <cstring>

size_t bytesPerSample(SampleFormat format) {
  switch (format) {
    case SampleFormat::kInt16:
      return 2;
    case SampleFormat::kInt24:
      return 3;
    case SampleFormat::kInt32:
      return 4;
  }
  // Reached only for a value outside the enum's three members, which is then sized as 16-bit.
  return 2;
}

// On false `*format` is left as it was, so a caller that preset a default keeps it, as
// playedFormat does with kInt16.
bool sampleFormatForBits(int bits, SampleFormat* format) {
  switch (bits) {
    case 16:
      *format = SampleFormat::kInt16;
      return true;
    case 24:
      *format = SampleFormat::kInt24;
      return true;
    case 32:
      *format = SampleFormat::kInt32;
      return true;
    default:
      return false;
  }
}

namespace {

// Guards gDevice.
std::mutex gDeviceLock;
std::shared_ptr<AudioDevice> gDevice;

}  // namespace

// Creates the PortAudio device on first use unless installAudioDevice ran first; the returned
// reference points into the device that gDevice holds.
AudioDevice& audioDevice() {
  std::lock_guard<std::mutex> guard(gDeviceLock);
  if (!gDevice) gDevice = std::make_shared<PortAudioDevice>();
  return *gDevice;
}

// Installing null makes the next audioDevice call create a PortAudio device again.
void installAudioDevice(std::shared_ptr<AudioDevice> device) {
  std::lock_guard<std::mutex> guard(gDeviceLock);
  gDevice = std::move(device);
}

// ---------------------------------------------------------------------------
// PortAudio

namespace {

PaSampleFormat portAudioFormat(SampleFormat format) {
  switch (format) {
    case SampleFormat::kInt16:
      return paInt16;
    case SampleFormat::kInt24:
      return paInt24;
    case SampleFormat::kInt32:
      return paInt32;
  }
  return paInt16;
}

// Keeps its own copy of the parameters, so the callback and user pointer stay with the stream for
// its whole life.
class PortAudioStream : public AudioStream {
 public:
  explicit PortAudioStream(const AudioStreamParameters& parameters) : mParameters(parameters) {}
  ~PortAudioStream() override {
    if (mStream != nullptr) {
      Pa_StopStream(mStream);
      Pa_CloseStream(mStream);
    }
  }

  // Passes `this` as PortAudio's user data, so the object must stay at one address;
  // PortAudioDevice::open keeps it behind a unique_ptr for that reason.
  int open() {
    return Pa_OpenDefaultStream(&mStream, mParameters.inputChannels, mParameters.outputChannels,
                                portAudioFormat(mParameters.format), mParameters.sampleRate,
                                mParameters.framesPerBuffer, &PortAudioStream::trampoline, this);
  }
  int start() override { return Pa_StartStream(mStream); }
  int stop() override { return Pa_StopStream(mStream); }
  bool isActive() override { return Pa_IsStreamActive(mStream) == 1; }

 private:
  // Drops the timing info and status flags and always answers paContinue, so the stream runs until
  // stop is called.
  static int trampoline(const void* input, void* output, unsigned long frames,
                        const PaStreamCallbackTimeInfo* /*time*/,
                        PaStreamCallbackFlags /*flags*/, void* user) {
    auto* self = static_cast<PortAudioStream*>(user);
    self->mParameters.callback(input, output, frames, self->mParameters.user);
    return paContinue;
  }

  const AudioStreamParameters mParameters;
  // Set by open; the PortAudio stream until destruction.
  PaStream* mStream = nullptr;
};

// The sound libraries under PortAudio (ALSA and its plug-ins, JACK) write a
// line to standard error for every device they look for and do not find.
// While PortAudio probes, their reporting hooks swallow those lines; start-up
// says in one line what is missing instead. Afterwards their reports go to
// standard error again, as the libraries themselves would write them. The
// hooks are looked up among the libraries already loaded with PortAudio, so
// a PortAudio built without ALSA or JACK simply has nothing to quiet.
// gProbing: set and cleared by the thread that starts the device, read by
// whichever thread JACK reports on.
std::atomic<bool> gProbing{false};

using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int error,
                                  const char* format, ...);
using AlsaSetErrorHandler = int (*)(AlsaErrorHandler handler);
using JackMessageHandler = void (*)(const char* message);
using JackSetMessageHandler = void (*)(JackMessageHandler handler);

void quietAlsa(const char* /*file*/, int /*line*/, const char* /*function*/, int /*error*/,
               const char* /*format*/, ...) {}

// Swallows JACK's lines while gProbing is set and prints them after it clears, because this
// handler stays installed past the probe.
void jackMessage(const char* message) {
  if (!gProbing.load()) std::fprintf(stderr, "%s\n", message);
}

// RTLD_DEFAULT searches the objects already loaded, so a library that PortAudio did not bring in
// yields null and is never loaded here.
template <typename Function>
Function loadedFunction(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

}  // namespace

int PortAudioDevice::initialize() {
  const auto setAlsaHandler = loadedFunction<AlsaSetErrorHandler>("snd_lib_error_set_handler");
  const auto setJackError = loadedFunction<JackSetMessageHandler>("jack_set_error_function");
  const auto setJackInfo = loadedFunction<JackSetMessageHandler>("jack_set_info_function");
  // Set before any handler is installed, so every JACK report made during the probe is swallowed.
  gProbing = true;
  if (setAlsaHandler != nullptr) setAlsaHandler(&quietAlsa);
  if (setJackError != nullptr) setJackError(&jackMessage);
  if (setJackInfo != nullptr) setJackInfo(&jackMessage);
  // Its error is returned only after the ALSA handler is restored, so a failed start-up does not
  // leave ALSA muted.
  const int error = Pa_Initialize();
  // ALSA's own handler again (a null handler restores it).
  if (setAlsaHandler != nullptr) setAlsaHandler(nullptr);
  gProbing = false;
  return error;
}

void PortAudioDevice::terminate() { Pa_Terminate(); }

bool PortAudioDevice::hasOutputDevice() { return Pa_GetDefaultOutputDevice() != paNoDevice; }

bool PortAudioDevice::hasInputDevice() { return Pa_GetDefaultInputDevice() != paNoDevice; }

std::unique_ptr<AudioStream> PortAudioDevice::open(const AudioStreamParameters& parameters,
                                                   int* error) {
  auto stream = std::make_unique<PortAudioStream>(parameters);
  *error = stream->open();
  if (*error != paNoError) return nullptr;
  return stream;
}

std::string PortAudioDevice::errorText(int error) { return Pa_GetErrorText(error); }

// ---------------------------------------------------------------------------
// The fake

class FakeAudioDevice::FakeStream : public AudioStream {
 public:
  FakeStream(FakeAudioDevice* device, std::shared_ptr<Stream> record)
      : mDevice(device), mRecord(std::move(record)) {}
  ~FakeStream() override {
    stop();
    mRecord->closed = true;
  }

  int start() override {
    if (mThread.joinable()) return 0;
    // Takes one failure atomically: a failed compare_exchange reloads `failures`. With mFailStarts
    // at 2, the first start reads 2, stores 1 and fails; the second stores 0 and fails; the third
    // reads 0 and runs.
    int failures = mDevice->mFailStarts.load();
    while (failures > 0 && !mDevice->mFailStarts.compare_exchange_weak(failures, failures - 1)) {
    }
    if (failures > 0) return kStartFailed;
    mRunning = true;
    mRecord->active = true;
    mThread = std::thread([this] { run(); });
    return 0;
  }

  // Joins the thread, so no callback runs once this returns, as AudioStream requires; it is also
  // safe to call on a stream that never started.
  int stop() override {
    mRunning = false;
    if (mThread.joinable()) mThread.join();
    mRecord->active = false;
    return 0;
  }

  bool isActive() override { return mRecord->active.load(); }

 private:
  void run() {
    const AudioStreamParameters& p = mRecord->parameters;
    const size_t frameBytes = bytesPerSample(p.format);
    // Sized as frames × sample bytes × channels; 512 frames of 16-bit stereo is 2048 bytes. With
    // no channels a buffer stays empty and the callback gets null for it.
    std::vector<uint8_t> input(p.framesPerBuffer * frameBytes * p.inputChannels);
    std::vector<uint8_t> output(p.framesPerBuffer * frameBytes * p.outputChannels);
    auto next = std::chrono::steady_clock::now();
    while (mRunning) {
      // One buffer's duration, divided by the speed: 512 frames at 48000 Hz is about 10.7 ms, or
      // about 5.3 ms at speed 2. The speed is read again on each pass.
      const double seconds =
          static_cast<double>(p.framesPerBuffer) / p.sampleRate / mDevice->mSpeed.load();
      // `next` advances from the previous deadline rather than from the wake-up time, so
      // oversleeping does not drift; after a long stall the loop runs back to back until it
      // catches up.
      next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(seconds));
      std::this_thread::sleep_until(next);
      if (!mRunning) break;
      // The schedule has already advanced, so a frozen device skips these periods instead of
      // sending them in a burst after it thaws.
      if (mDevice->mFrozen) continue;
      if (!input.empty()) {
        if (mDevice->mInputSource) {
          mDevice->mInputSource(input.data(), input.size());
        } else {
          std::memset(input.data(), 0, input.size());
        }
      }
      p.callback(input.empty() ? nullptr : input.data(), output.empty() ? nullptr : output.data(),
                 p.framesPerBuffer, p.user);
      ++mRecord->callbacks;
      if (!output.empty()) {
        if (mDevice->mOutputObserver) mDevice->mOutputObserver(output.data(), output.size());
        std::lock_guard<std::mutex> guard(mRecord->lock);
        // Once the next buffer would pass mMaxRecorded, whole buffers are dropped from the record,
        // while callbacks are still counted.
        if (mRecord->played.size() + output.size() <= mDevice->mMaxRecorded) {
          mRecord->played.append(reinterpret_cast<const char*>(output.data()), output.size());
        }
      }
    }
  }

  FakeAudioDevice* const mDevice;
  const std::shared_ptr<Stream> mRecord;
  // Written by start and stop (the owner's thread), read by the stream thread.
  std::atomic<bool> mRunning{false};
  std::thread mThread;
};

std::unique_ptr<AudioStream> FakeAudioDevice::open(const AudioStreamParameters& parameters,
                                                   int* error) {
  // A pending failure is used up even when a check below would have refused the open anyway.
  int failures = mFailOpens.load();
  while (failures > 0 && !mFailOpens.compare_exchange_weak(failures, failures - 1)) {
  }
  const bool missingDevice = (parameters.outputChannels > 0 && !mHasOutput) ||
                      (parameters.inputChannels > 0 && !mHasInput);
  if (failures > 0 || missingDevice || parameters.callback == nullptr || parameters.sampleRate <= 0 ||
      parameters.framesPerBuffer == 0) {
    *error = kOpenFailed;
    return nullptr;
  }
  auto record = std::make_shared<Stream>();
  record->parameters = parameters;
  {
    std::lock_guard<std::mutex> guard(mLock);
    // Appended under mLock, so streams and lastStream see whole records in opening order.
    mStreams.push_back(record);
  }
  *error = 0;
  return std::make_unique<FakeStream>(this, record);
}

std::string FakeAudioDevice::errorText(int error) {
  switch (error) {
    case kOpenFailed:
      return "The fake device cannot open this stream";
    case kStartFailed:
      return "The fake device cannot start this stream";
    default:
      return "Unknown fake device error";
  }
}

std::vector<std::shared_ptr<FakeAudioDevice::Stream>> FakeAudioDevice::streams() {
  std::lock_guard<std::mutex> guard(mLock);
  // Returns a copy of the list; the records themselves are shared with the streams that are still
  // running.
  return mStreams;
}

std::shared_ptr<FakeAudioDevice::Stream> FakeAudioDevice::lastStream() {
  std::lock_guard<std::mutex> guard(mLock);
  return mStreams.empty() ? nullptr : mStreams.back();
}
