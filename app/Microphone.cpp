#include "Microphone.h"

#include <cstdint>
#include <cstring>

#include "AudioCallback.h"
#include "AudioSource.h"
#include "Log.h"
#include "protos.pb.h"
#include "util.h"

namespace {

uint32_t readLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t readLe16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// WAVE_FORMAT_PCM, and WAVE_FORMAT_EXTENSIBLE whose sub-format then says PCM.
constexpr uint16_t kWavePcm = 1;
constexpr uint16_t kWaveExtensible = 0xFFFE;

}  // namespace

Microphone::Microphone(AudioSource* source) : mSource(source) {}

Microphone::~Microphone() {
  stop();
  std::lock_guard<std::mutex> guard(mMutex);
  if (mFile != nullptr) std::fclose(mFile);
  mFile = nullptr;
}

int Microphone::microphoneRequestCallback(bool open, bool /*noiseCancelling*/,
                                          bool /*echoCancelling*/, int maxUnacked) {
  {
    std::lock_guard<std::mutex> guard(mMutex);
    if (open == mOpen) return -1;
    if (open && mReject) return -1;
    if (open) {
      // A new session: nothing of an earlier one is outstanding.
      mOpen = true;
      mMaxUnacked = maxUnacked;
      mUnacked = 0;
      mPending.clear();
    } else {
      // From here on the capture callback sends nothing.
      mOpen = false;
      mMaxUnacked = 0;
    }
  }
  if (open) {
    if (!start()) {
      std::lock_guard<std::mutex> guard(mMutex);
      mOpen = false;
      mMaxUnacked = 0;
      // STATUS_INTERNAL_ERROR: the microphone could not be opened.
      return ovra::STATUS_INTERNAL_ERROR;
    }
    return kSession;
  }
  stop();
  std::lock_guard<std::mutex> guard(mMutex);
  mPending.clear();
  return kSession;
}

void Microphone::ackCallback(int sessionId, uint32_t count) {
  std::unique_lock<std::mutex> lock(mMutex);
  if (count > static_cast<uint32_t>(mMaxUnacked)) {
    // The phone acknowledged more than it was allowed to have outstanding:
    // capture stops and nothing more is sent.
    const bool wasOpen = mOpen;
    mOpen = false;
    mPending.clear();
    lock.unlock();
    stop();
    if (wasOpen) {
      utils::Log::W("The phone acknowledged %u microphone buffers, more than the %d it allows: "
                    "microphone closed.",
                    count, mMaxUnacked);
    }
    return;
  }
  if (sessionId != kSession) return;
  for (uint32_t i = 0; i < count; ++i) {
    if (!mPending.empty()) {
      mSource->send(getCurrentNanos(), mPending.front());
      mPending.pop_front();
    } else if (mUnacked > 0) {
      --mUnacked;
    }
  }
}

bool Microphone::start() {
  if (!AudioCallback::isPortAudioAvailable() || mStream) return false;
  AudioDevice& device = audioDevice();
  // Without an input device the request is refused; start-up said so once.
  if (!device.hasInputDevice()) return false;
  AudioStreamParameters parameters;
  parameters.inputChannels = 1;
  parameters.outputChannels = 0;
  parameters.format = SampleFormat::kInt16;
  parameters.sampleRate = kSampleRate;
  parameters.framesPerBuffer = kFramesPerBuffer;
  parameters.callback = &Microphone::RecordCallback;
  parameters.user = this;
  int error = 0;
  std::unique_ptr<AudioStream> stream = device.open(parameters, &error);
  if (!stream) {
    AudioCallback::printPortAudioError(error);
    return false;
  }
  error = stream->start();
  if (error != 0) {
    // The stream that did not start is closed, so that a later open can
    // succeed.
    AudioCallback::printPortAudioError(error);
    return false;
  }
  mStream = std::move(stream);
  return true;
}

bool Microphone::stop() {
  if (!mStream) return false;
  const int error = mStream->stop();
  if (error != 0) {
    AudioCallback::printPortAudioError(error);
    return false;
  }
  mStream.reset();
  std::lock_guard<std::mutex> guard(mMutex);
  if (mFile != nullptr) std::fclose(mFile);
  mFile = nullptr;
  return true;
}

void Microphone::RecordCallback(const void* input, void* /*output*/, unsigned long frames,
                                void* user) {
  static_cast<Microphone*>(user)->record(input, frames);
}

void Microphone::record(const void* input, unsigned long frames) {
  const size_t bytes = static_cast<size_t>(frames) * 2;
  std::lock_guard<std::mutex> guard(mMutex);
  if (!mOpen) return;
  auto buffer = std::make_shared<IoBuffer>();
  if (!buffer->allocate(bytes)) return;
  if (mFile != nullptr) {
    const size_t wanted = bytes < mFileRemaining ? bytes : mFileRemaining;
    const size_t got = wanted > 0 ? std::fread(buffer->begin(), 1, wanted, mFile) : 0;
    mFileRemaining -= got;
    if (got < wanted) mFileRemaining = 0;
    std::memset(buffer->begin() + got, 0, bytes - got);
  } else if (input != nullptr) {
    std::memcpy(buffer->begin(), input, bytes);
  } else {
    std::memset(buffer->begin(), 0, bytes);
  }
  if (mUnacked < mMaxUnacked) {
    mSource->send(getCurrentNanos(), buffer);
    ++mUnacked;
    return;
  }
  mPending.push_back(std::move(buffer));
  if (mPending.size() > kMaxPending) {
    mPending.pop_front();
    if (mDropped++ == 0) {
      utils::Log::W("The phone does not acknowledge the microphone's audio: dropping the "
                    "oldest buffers.");
    }
  } else if (mPending.size() < kMaxPending) {
    mDropped = 0;
  }
}

bool Microphone::openRecording(const std::string& path, FILE* file, size_t* sampleBytes) {
  *sampleBytes = SIZE_MAX;
  unsigned char header[12];
  const size_t got = std::fread(header, 1, sizeof(header), file);
  if (got < sizeof(header) || std::memcmp(header, "RIFF", 4) != 0 ||
      std::memcmp(header + 8, "WAVE", 4) != 0) {
    // Raw samples from the first byte.
    std::rewind(file);
    return true;
  }
  bool formatSeen = false;
  bool formatGood = false;
  for (;;) {
    unsigned char chunk[8];
    if (std::fread(chunk, 1, sizeof(chunk), file) != sizeof(chunk)) break;
    const uint32_t size = readLe32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      unsigned char format[40] = {};
      const size_t length = size < sizeof(format) ? size : sizeof(format);
      if (size < 16 || std::fread(format, 1, length, file) != length) break;
      uint16_t tag = readLe16(format);
      if (tag == kWaveExtensible && length >= 26) tag = readLe16(format + 24);
      formatSeen = true;
      formatGood = tag == kWavePcm && readLe16(format + 2) == 1 &&
                   readLe32(format + 4) == static_cast<uint32_t>(kSampleRate) &&
                   readLe16(format + 14) == 16;
      const long rest = static_cast<long>(size - length) + (size & 1);
      if (rest > 0 && std::fseek(file, rest, SEEK_CUR) != 0) break;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (formatSeen && formatGood) {
        *sampleBytes = size;
        return true;
      }
      break;
    } else if (std::fseek(file, static_cast<long>(size) + (size & 1), SEEK_CUR) != 0) {
      break;
    }
  }
  utils::Log::E("The file '%s' is not a 16 kHz 16-bit mono PCM WAV file.", path.c_str());
  return false;
}

bool Microphone::PlayFile(const std::string& path) {
  {
    std::lock_guard<std::mutex> guard(mMutex);
    if (mFile != nullptr) {
      utils::Log::E("The microphone is currently in use, please try again later.");
      return false;
    }
    mLastPath = path;
    if (mReject) {
      utils::Log::E("Microphone requests are being rejected.");
      return false;
    }
  }
  FILE* file = std::fopen(util::globPath(path).c_str(), "rb");
  if (file == nullptr) return false;
  size_t sampleBytes = 0;
  if (!openRecording(path, file, &sampleBytes)) {
    std::fclose(file);
    return false;
  }
  std::lock_guard<std::mutex> guard(mMutex);
  if (mFile != nullptr) {
    std::fclose(file);
    utils::Log::E("The microphone is currently in use, please try again later.");
    return false;
  }
  mFile = file;
  mFileRemaining = sampleBytes;
  return true;
}

bool Microphone::PlayPreviousFile() {
  std::string path;
  {
    std::lock_guard<std::mutex> guard(mMutex);
    path = mLastPath;
  }
  if (path.empty()) {
    utils::Log::E(
        "You have not played voice before, please try using the \"mic play\" command first.");
    return false;
  }
  PlayFile(path);
  return true;
}

void Microphone::SetRejectMicrophoneRequests(bool reject) {
  {
    std::lock_guard<std::mutex> guard(mMutex);
    mReject = reject;
  }
  utils::Log::I("%s mic requests.", reject ? "Rejecting" : "Accepting");
}

bool Microphone::isOpen() const {
  std::lock_guard<std::mutex> guard(mMutex);
  return mOpen;
}

int Microphone::unacknowledged() const {
  std::lock_guard<std::mutex> guard(mMutex);
  return mUnacked;
}

size_t Microphone::pending() const {
  std::lock_guard<std::mutex> guard(mMutex);
  return mPending.size();
}

bool Microphone::isInjecting() const {
  std::lock_guard<std::mutex> guard(mMutex);
  return mFile != nullptr;
}
