// The head unit's microphone: what the microphone endpoint calls when the
// phone opens or closes it and acknowledges audio. While open it captures
// the default input device at 16 kHz, 16-bit mono (or reads an injected
// recording instead) and sends buffers of 1024 samples, keeping no more
// unacknowledged than the phone allows and queueing a few seconds of the
// rest. The console's mic commands inject recordings and make it refuse
// the phone's requests.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "AudioDevice.h"
#include "IAudioSourceCallbacks.h"
#include "IoBuffer.h"

class AudioSource;

class Microphone : public IAudioSourceCallbacks {
 public:
  static constexpr int kSampleRate = 16000;
  static constexpr unsigned long kFramesPerBuffer = 1024;
  // The session id of every microphone session.
  static constexpr int kSession = 0;
  // Buffers kept while the phone does not acknowledge: about three seconds;
  // the oldest is dropped beyond.
  static constexpr size_t kMaxPending = 48;

  explicit Microphone(AudioSource* source);
  ~Microphone() override;
  Microphone(const Microphone&) = delete;
  Microphone& operator=(const Microphone&) = delete;

  // Reader thread.
  void ackCallback(int sessionId, uint32_t count) override;
  // 0 (the session) when carried out; -1 for a request that changes nothing
  // or an open while requests are rejected; STATUS_INTERNAL_ERROR when
  // capture cannot start.
  int microphoneRequestCallback(bool open, bool noiseCancelling, bool echoCancelling,
                                int maxUnacked) override;

  // Open and close the capture stream; reader thread.
  bool start();
  bool stop();

  // The most bytes an injected recording may hold: about 17 minutes of
  // 16 kHz 16-bit mono samples, all kept in memory while injected.
  static constexpr size_t kMaxRecordingBytes = 32 * 1024 * 1024;

  // Console thread. Reads the recording at util::globPath(path) through
  // util::readFileBounded (regular files and pipes only, at most
  // kMaxRecordingBytes); false, with the reason logged, when it cannot be
  // read.
  static bool ReadRecording(const std::string& path, std::string* bytes);
  // Console thread. PlayRecording injects a recording read from `path`: raw
  // 16 kHz 16-bit mono samples, or a WAV file of that format whose samples
  // are sent without its header. false when it was refused (and logged).
  // PlayFile reads the file (ReadRecording) once the microphone would take
  // a recording, and is false as well when it cannot be read.
  bool PlayRecording(const std::string& path, std::string bytes);
  bool PlayFile(const std::string& path);
  // PlayFile of the last path given to it; false when there is none.
  bool PlayPreviousFile();
  void SetRejectMicrophoneRequests(bool reject);

  // State, for whoever watches it; any thread.
  bool isOpen() const;
  int unacknowledged() const;
  size_t pending() const;
  bool isInjecting() const;

 private:
  static void RecordCallback(const void* input, void* output, unsigned long frames, void* user);
  void record(const void* input, unsigned long frames);
  // Where the recording's samples are in its bytes: [*begin, *end). false,
  // with an error logged, for a WAV file of another format or a broken one.
  static bool findSamples(const std::string& path, const std::string& bytes, size_t* begin,
                          size_t* end);
  // Whether a recording may be injected now: false, logged, while one is
  // injected or requests are rejected. The path is remembered for
  // PlayPreviousFile unless one is injected.
  bool admit(const std::string& path);
  // Makes the recording the input; false, logged, when its format is wrong
  // or another one was injected meanwhile.
  bool inject(const std::string& path, std::string bytes);

  AudioSource* const mSource;
  // The capture stream; reader thread (and the destructor).
  std::unique_ptr<AudioStream> mStream;

  // Guards everything below.
  mutable std::mutex mMutex;
  int mMaxUnacked = 0;
  int mUnacked = 0;
  bool mReject = false;
  bool mOpen = false;
  std::deque<std::shared_ptr<IoBuffer>> mPending;
  // Buffers dropped from the full queue since it last had room.
  size_t mDropped = 0;
  // The injected recording, whose samples are the bytes from mRecordingAt
  // (the next to send) to mRecordingEnd; injecting while mInjecting.
  bool mInjecting = false;
  std::string mRecording;
  size_t mRecordingAt = 0;
  size_t mRecordingEnd = 0;
  std::string mLastPath;
};
