/*
 * Connects the capture stream to the phone's microphone session. The phone's open request starts a
 * 16 kHz, 16-bit mono capture stream. Each captured buffer, or a slice of an injected recording,
 * is sent at once while fewer than the phone's limit are unacknowledged, and queued otherwise.
 * Each acknowledgement sends a queued buffer or lowers the outstanding count. One mutex guards the
 * session, queue and injection state that the audio callback, the reader thread and the console
 * share. A console play goes through admit, then the file read, then inject, which locates the WAV
 * samples and installs the recording.
 */
#include "Microphone.h"

#include <cstdint>
#include <cstring>

#include "AudioCallback.h"
#include "AudioSource.h"
#include "Log.h"
#include "protos.pb.h"
#include "util.h"

namespace {

// Reads a 32-bit little-endian value, the byte order WAV headers use. The caller must make sure
// four bytes are readable at p.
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

Microphone::~Microphone() { stop(); }

int Microphone::microphoneRequestCallback(bool open, bool /*noiseCancelling*/,
                                          bool /*echoCancelling*/, int maxUnacked) {
  {
    std::lock_guard<std::mutex> guard(mMutex);
    // A repeated open or close changes nothing and answers -1.
    if (open == mOpen) return -1;
    if (open && mReject) return -1;
    // mOpen is set before the stream starts because record discards every buffer while mOpen is
    // false, so the first captured buffer already goes to the phone.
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
  // start and stop run without the lock. stop takes mMutex itself and std::mutex is not recursive,
  // so calling it while holding the guard would deadlock.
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
  // mOpen is already false, so a callback still running sends nothing. The queue is emptied only
  // after the stream has stopped, so no buffer of this session is left.
  stop();
  std::lock_guard<std::mutex> guard(mMutex);
  mPending.clear();
  return kSession;
}

void Microphone::ackCallback(int sessionId, uint32_t count) {
  std::unique_lock<std::mutex> lock(mMutex);
  // This limit check comes before the session check, so an excess count closes the microphone
  // whatever session id it carries.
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
  // Each acknowledged buffer frees one slot, which a queued buffer fills at once. With a limit of
  // 2, two buffers sent and one queued, an ack of 1 sends the queued buffer and mUnacked stays 2.
  // A further ack of 2 finds the queue empty and lowers mUnacked to 0.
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
  // A second start while a stream exists opens nothing more and returns false.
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
  // If the stream fails to stop, it is kept and the injection state is left as it is.
  if (!mStream) return false;
  const int error = mStream->stop();
  if (error != 0) {
    AudioCallback::printPortAudioError(error);
    return false;
  }
  mStream.reset();
  std::lock_guard<std::mutex> guard(mMutex);
  mInjecting = false;
  // Swapping with an empty string frees the recording's memory, which can be up to
  // kMaxRecordingBytes, instead of only emptying it.
  std::string().swap(mRecording);
  mRecordingAt = mRecordingEnd = 0;
  return true;
}

void Microphone::RecordCallback(const void* input, void* /*output*/, unsigned long frames,
                                void* user) {
  static_cast<Microphone*>(user)->record(input, frames);
}

void Microphone::record(const void* input, unsigned long frames) {
  // Two bytes per mono 16-bit frame, so 1024 frames make 2048 bytes.
  const size_t bytes = static_cast<size_t>(frames) * 2;
  std::lock_guard<std::mutex> guard(mMutex);
  // Runs on the audio library's callback thread. Buffers captured while the session is closed are
  // dropped here.
  if (!mOpen) return;
  auto buffer = std::make_shared<IoBuffer>();
  if (!buffer->allocate(bytes)) return;
  if (mInjecting) {
    // Copies whatever is left of the recording and pads the rest with zeros. Once the recording is
    // used up, every buffer is silence until stop clears mInjecting.
    const size_t left = mRecordingEnd - mRecordingAt;
    const size_t got = bytes < left ? bytes : left;
    std::memcpy(buffer->begin(), mRecording.data() + mRecordingAt, got);
    mRecordingAt += got;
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
  // The queue never holds more than kMaxPending buffers, so the 49th push drops the oldest.
  // mDropped makes only the first drop of a run log a warning. It resets only when the queue is
  // below full and stays unchanged at exactly kMaxPending.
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

bool Microphone::findSamples(const std::string& path, const std::string& bytes, size_t* begin,
                             size_t* end) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  *begin = 0;
  *end = size;
  // The RIFF header is 12 bytes: "RIFF", a length, then "WAVE". Anything else is treated wholly as
  // raw samples.
  if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) {
    // Raw samples from the first byte.
    return true;
  }
  bool formatSeen = false;
  bool formatGood = false;
  size_t at = 12;
  // Chunks are walked in order, each with an 8-byte header of id and little-endian length. at
  // never passes size, because every advance is checked against the bytes left, so size - at
  // cannot wrap.
  while (size - at >= 8) {
    const unsigned char* chunk = data + at;
    const uint32_t length = readLe32(chunk + 4);
    at += 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // The fmt fields read are the tag at offset 0, channels at 2, sample rate at 4 and bits per
      // sample at 14. An extensible format's sub-format tag sits at 24 and is read only when 26
      // bytes exist.
      if (length < 16 || size - at < 16) break;
      const unsigned char* format = data + at;
      uint16_t tag = readLe16(format);
      if (tag == kWaveExtensible && length >= 26 && size - at >= 26) tag = readLe16(format + 24);
      formatSeen = true;
      formatGood = tag == kWavePcm && readLe16(format + 2) == 1 &&
                   readLe32(format + 4) == static_cast<uint32_t>(kSampleRate) &&
                   readLe16(format + 14) == 16;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // A data chunk found before a matching fmt chunk fails the whole file.
      if (!formatSeen || !formatGood) break;
      // A data chunk longer than the file ends with the file.
      *begin = at;
      *end = size - at < length ? size : at + length;
      return true;
    }
    // The next chunk, after the padding byte of an odd length.
    const uint64_t next = static_cast<uint64_t>(length) + (length & 1);
    if (next > size - at) break;
    at += static_cast<size_t>(next);
  }
  utils::Log::E("The file '%s' is not a 16 kHz 16-bit mono PCM WAV file.", path.c_str());
  return false;
}

bool Microphone::ReadRecording(const std::string& path, std::string* bytes) {
  const std::string expanded = util::globPath(path);
  std::string problem;
  if (!util::readFileBounded(expanded, kMaxRecordingBytes, bytes, &problem)) {
    utils::Log::E("Could not read '%s': %s.", expanded.c_str(), problem.c_str());
    return false;
  }
  return true;
}

bool Microphone::admit(const std::string& path) {
  std::lock_guard<std::mutex> guard(mMutex);
  if (mInjecting) {
    utils::Log::E("The microphone is currently in use, please try again later.");
    return false;
  }
  // The path is stored before the reject check, so a play refused while requests are rejected can
  // still be repeated by PlayPreviousFile.
  mLastPath = path;
  if (mReject) {
    utils::Log::E("Microphone requests are being rejected.");
    return false;
  }
  return true;
}

bool Microphone::inject(const std::string& path, std::string bytes) {
  size_t begin = 0;
  size_t end = 0;
  if (!findSamples(path, bytes, &begin, &end)) return false;
  // The samples are located before the lock is taken, and admit's lock has been released, so the
  // check against a concurrent injection is repeated under this lock.
  std::lock_guard<std::mutex> guard(mMutex);
  if (mInjecting) {
    utils::Log::E("The microphone is currently in use, please try again later.");
    return false;
  }
  mInjecting = true;
  mRecording = std::move(bytes);
  mRecordingAt = begin;
  mRecordingEnd = end;
  return true;
}

bool Microphone::PlayFile(const std::string& path) {
  std::string bytes;
  // admit runs first so that a refused play reads no file, and the file is parsed only once it has
  // been read.
  return admit(path) && ReadRecording(path, &bytes) && inject(path, std::move(bytes));
}

bool Microphone::PlayRecording(const std::string& path, std::string bytes) {
  return admit(path) && inject(path, std::move(bytes));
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
  return mInjecting;
}
