// The head unit's side of the audio and navigation focus negotiation. The
// user side (focus commands) takes the focus to the head unit or gives it to
// the projection and tells the phone unsolicited; the phone side answers the
// phone's requests, refusing them while the user has locked the focus that
// the head unit holds.
#pragma once

#include <atomic>

#include "protos.pb.h"

class SdlApp;

class AudioFocusManager {
 public:
  explicit AudioFocusManager(SdlApp* app);
  AudioFocusManager(const AudioFocusManager&) = delete;
  AudioFocusManager& operator=(const AudioFocusManager&) = delete;

  // ---- User side ----
  // An ovra::AudioFocusStateType value, sent unsolicited.
  void setAudioFocus(int state);
  // An ovra::NavFocusType value.
  void setNavigationFocus(int type);

  // ---- Phone side (transport reader thread) ----
  void onOvraRequestedAudioFocus(ovra::AudioFocusRequestType request);
  void onOvraRequestedNavigationFocus(ovra::NavFocusType type);
  void SetVoiceSessionStatus(ovra::VoiceSessionStatus status);

  // The answer to a phone's audio focus request (an
  // ovra::AudioFocusRequestType value), given the lock and native flags. When
  // granted, *state is the ovra::AudioFocusStateType to answer with and *gain
  // tells whether the request was one to gain focus.
  enum class Decision { kGranted, kRefused, kUnknown };
  static Decision decideAudioFocus(int request, bool mediaLocked, bool guidanceLocked,
                                   bool audioNative, int* state, bool* gain);

  // ---- Flags, read and set by the focus commands ----
  bool hasAudioFocus() const { return audioFocus.load(); }
  bool hasNavigationFocus() const { return navigationFocus.load(); }
  bool isMediaLocked() const { return mediaLocked.load(); }
  bool isGuidanceLocked() const { return guidanceLocked.load(); }
  bool isAudioNative() const { return audioNative.load(); }
  bool isNavigationLocked() const { return navigationLocked.load(); }
  bool isNavigationNative() const { return navigationNative.load(); }
  bool isVoiceSessionActive() const { return voiceSessionActive.load(); }
  void setMediaLocked(bool locked) { mediaLocked.store(locked); }
  void setGuidanceLocked(bool locked) { guidanceLocked.store(locked); }
  void setNavigationLocked(bool locked) { navigationLocked.store(locked); }

 private:
  SdlApp* app;
  std::atomic<bool> audioFocus{true};
  std::atomic<bool> navigationFocus{false};
  std::atomic<bool> mediaLocked{false};
  std::atomic<bool> guidanceLocked{false};
  std::atomic<bool> audioNative{false};
  std::atomic<bool> navigationLocked{false};
  std::atomic<bool> navigationNative{false};
  std::atomic<bool> voiceSessionActive{false};
};
