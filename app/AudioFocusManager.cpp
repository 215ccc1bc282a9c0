/*
 * Tracks whether the phone or the head unit (native) holds audio and navigation focus and answers
 * the phone's focus requests. The head unit's own changes set both flags and forward the state to
 * the controller. Phone audio requests go through decideAudioFocus, which depends only on its
 * arguments, before anything is stored.
 */
#include "AudioFocusManager.h"

#include "Log.h"
#include "Ovra.h"
#include "SdlApp.h"

AudioFocusManager::AudioFocusManager(SdlApp* app) : app(app) {}

void AudioFocusManager::setAudioFocus(int state) {
  // Transient gain counts as gain; every other state hands the audio to the head unit.
  const bool gain =
      state == ovra::AUDIO_FOCUS_STATE_GAIN || state == ovra::AUDIO_FOCUS_STATE_GAIN_TRANSIENT;
  audioFocus.store(gain);
  audioNative.store(!gain);
  app->getOvra()->mController.setAudioFocus(static_cast<ovra::AudioFocusStateType>(state), true);
}

void AudioFocusManager::setNavigationFocus(int type) {
  const bool projected = type == ovra::NAV_FOCUS_PROJECTED;
  navigationFocus.store(projected);
  navigationNative.store(!projected);
  app->getOvra()->mController.setNavigationFocus(static_cast<ovra::NavFocusType>(type));
}

// Writes `*state` only when granting. For example, a transient request while native with media
// locked and guidance free passes the first three checks and is granted guidance only.
AudioFocusManager::Decision AudioFocusManager::decideAudioFocus(int request, bool mediaLocked,
                                                                bool guidanceLocked,
                                                                bool audioNative, int* state,
                                                                bool* gain) {
  bool transient = false;
  switch (request) {
    case ovra::AUDIO_FOCUS_GAIN:
      break;
    case ovra::AUDIO_FOCUS_GAIN_TRANSIENT:
    case ovra::AUDIO_FOCUS_GAIN_TRANSIENT_MAY_DUCK:
      transient = true;
      break;
    case ovra::AUDIO_FOCUS_RELEASE:
      // Giving focus back is always granted.
      *state = ovra::AUDIO_FOCUS_STATE_LOSS;
      *gain = false;
      return Decision::kGranted;
    default:
      return Decision::kUnknown;
  }
  *gain = true;
  const int mapped =
      transient ? ovra::AUDIO_FOCUS_STATE_GAIN_TRANSIENT : ovra::AUDIO_FOCUS_STATE_GAIN;
  // A lock only counts while the head unit holds the focus itself.
  if (!audioNative || (!mediaLocked && !guidanceLocked)) {
    *state = mapped;
    return Decision::kGranted;
  }
  if (mediaLocked && guidanceLocked) {
    return Decision::kRefused;
  }
  if (guidanceLocked) {
    // The head unit keeps guidance: the phone may play media only.
    *state = ovra::AUDIO_FOCUS_STATE_GAIN_MEDIA_ONLY;
    return Decision::kGranted;
  }
  // The head unit keeps media: only a transient request gets guidance.
  if (!transient) {
    return Decision::kRefused;
  }
  *state = ovra::AUDIO_FOCUS_STATE_GAIN_TRANSIENT_GUIDANCE_ONLY;
  return Decision::kGranted;
}

void AudioFocusManager::onOvraRequestedAudioFocus(ovra::AudioFocusRequestType request) {
  int state = 0;
  bool gain = false;
  switch (decideAudioFocus(request, mediaLocked.load(), guidanceLocked.load(), audioNative.load(),
                           &state, &gain)) {
    case Decision::kUnknown:
      utils::Log::W("Unknown audio focus request type. Ignoring.");
      return;
    case Decision::kRefused:
      utils::Log::W("Ignoring audio focus request while locked.");
      return;
    case Decision::kGranted:
      break;
  }
  // A phone request changes only audioFocus; audioNative stays as the head unit last set it.
  audioFocus.store(gain);
  app->getOvra()->mController.setAudioFocus(static_cast<ovra::AudioFocusStateType>(state), false);
}

void AudioFocusManager::onOvraRequestedNavigationFocus(ovra::NavFocusType type) {
  const bool projected = type == ovra::NAV_FOCUS_PROJECTED;
  // Only a request for projected focus can be refused; giving focus back to the head unit always
  // passes.
  if (projected && navigationLocked.load() && navigationNative.load()) {
    utils::Log::W("Ignoring nav focus request while locked.");
    return;
  }
  navigationFocus.store(projected);
  navigationNative.store(!projected);
  app->getOvra()->mController.setNavigationFocus(type);
}

void AudioFocusManager::SetVoiceSessionStatus(ovra::VoiceSessionStatus status) {
  // Any status other than the start of a session counts as inactive.
  voiceSessionActive.store(status == ovra::VOICE_SESSION_START);
}
