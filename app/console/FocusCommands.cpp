/*
 * Console commands that read, set, toggle and lock audio, navigation and video focus. FocusCommand
 * holds a table from state words to focus values, a pair of values for toggle and a focus name,
 * and runs the shared forms. Each subclass catches its lock words in execute first and supplies
 * getValue and setValue through the app's AudioFocusManager or the screen's VideoFocusManager.
 * registerFocusCommands adds all of them to the "Focus" group, but adds the audio and navigation
 * ones only when the app has an audio focus manager.
 */
#include "FocusCommands.h"

#include <memory>

#include "AudioFocusManager.h"
#include "CommandManager.h"
#include "Log.h"
#include "Screen.h"
#include "SdlApp.h"
#include "VideoFocusManager.h"
#include "protos.pb.h"

namespace {
// Value of the lock words in the state tables; these words are there for the usage and
// completions, and each subclass's execute handles them before the table is looked up.
constexpr int32_t kLockWord = -1;
}  // namespace

// "toggle" picks the pair's second value when focus is held, otherwise the first. For audio,
// holding focus sends AUDIO_FOCUS_STATE_LOSS. No arguments prints the current state; any other
// word must be a table key.
void FocusCommand::execute(Screen* screen, const std::string& args) {
  if (args == "toggle") {
    setValue(screen, getValue(screen) ? mToggle.second : mToggle.first);
    return;
  }
  if (args.empty()) {
    utils::Log::I("Has %s focus: %s", mFocusName.c_str(), getValue(screen) ? "true" : "false");
    return;
  }
  auto found = mStates.find(args);
  if (found == mStates.end()) {
    utils::Log::E("Invalid state '%s'", args.c_str());
    return;
  }
  setValue(screen, found->second);
}

void FocusCommand::printDetails() const {
  utils::Log::IO("Gets or sets %s focus.", mFocusName.c_str());
}

// Example: states "off" and "on" under the name "focus nav" give "focus nav [off|on|toggle]", in
// the table's iteration order.
std::string FocusCommand::getUsage(const std::string& name) const {
  std::string usage = name + " [";
  for (const auto& state : mStates) {
    usage += state.first + "|";
  }
  return usage + "toggle]";
}

void FocusCommand::getCompletions(std::vector<std::string>& completions) const {
  completions.push_back("toggle");
  for (const auto& state : mStates) {
    completions.push_back(state.first);
  }
}

AudioFocusCommand::AudioFocusCommand(AudioFocusManager* manager)
    : FocusCommand(
          {
              {"lock", kLockWord},
              {"lock-guidance-only", kLockWord},
              {"lock-media-only", kLockWord},
              {"unlock", kLockWord},
              {"off", ovra::AUDIO_FOCUS_STATE_LOSS},
              {"off-transient", ovra::AUDIO_FOCUS_STATE_LOSS_TRANSIENT},
              {"off-transient-duck", ovra::AUDIO_FOCUS_STATE_LOSS_TRANSIENT_CAN_DUCK},
              {"on", ovra::AUDIO_FOCUS_STATE_GAIN},
              {"on-media", ovra::AUDIO_FOCUS_STATE_GAIN_MEDIA_ONLY},
              {"on-transient", ovra::AUDIO_FOCUS_STATE_GAIN_TRANSIENT},
              {"on-transient-guidance", ovra::AUDIO_FOCUS_STATE_GAIN_TRANSIENT_GUIDANCE_ONLY},
          },
          {ovra::AUDIO_FOCUS_STATE_GAIN, ovra::AUDIO_FOCUS_STATE_LOSS}, "audio"),
      mManager(manager) {}

// Each lock word sets both media and guidance locks, so "lock-media-only" also clears a guidance
// lock left by an earlier "lock".
void AudioFocusCommand::execute(Screen* screen, const std::string& args) {
  if (args == "lock") {
    mManager->setMediaLocked(true);
    mManager->setGuidanceLocked(true);
  } else if (args == "lock-media-only") {
    mManager->setMediaLocked(true);
    mManager->setGuidanceLocked(false);
  } else if (args == "lock-guidance-only") {
    mManager->setGuidanceLocked(true);
    mManager->setMediaLocked(false);
  } else if (args == "unlock") {
    mManager->setMediaLocked(false);
    mManager->setGuidanceLocked(false);
  } else {
    FocusCommand::execute(screen, args);
  }
}

bool AudioFocusCommand::getValue(Screen* /*screen*/) const { return mManager->hasAudioFocus(); }

void AudioFocusCommand::setValue(Screen* /*screen*/, int value) { mManager->setAudioFocus(value); }

NavigationFocusCommand::NavigationFocusCommand(AudioFocusManager* manager)
    : FocusCommand(
          {
              {"lock", kLockWord},
              {"unlock", kLockWord},
              {"off", ovra::NAV_FOCUS_NATIVE},
              {"on", ovra::NAV_FOCUS_PROJECTED},
          },
          {ovra::NAV_FOCUS_PROJECTED, ovra::NAV_FOCUS_NATIVE}, "nav"),
      mManager(manager) {}

void NavigationFocusCommand::execute(Screen* screen, const std::string& args) {
  if (args == "lock") {
    mManager->setNavigationLocked(true);
  } else if (args == "unlock") {
    mManager->setNavigationLocked(false);
  } else {
    FocusCommand::execute(screen, args);
  }
}

bool NavigationFocusCommand::getValue(Screen* /*screen*/) const {
  return mManager->hasNavigationFocus();
}

void NavigationFocusCommand::setValue(Screen* /*screen*/, int value) {
  mManager->setNavigationFocus(value);
}

VideoFocusCommand::VideoFocusCommand()
    : FocusCommand(
          {
              {"lock", kLockWord},
              {"unlock", kLockWord},
              {"off", ovra::VIDEO_FOCUS_NATIVE},
              {"off-transient", ovra::VIDEO_FOCUS_NATIVE_TRANSIENT},
              {"on", ovra::VIDEO_FOCUS_PROJECTED},
          },
          {ovra::VIDEO_FOCUS_PROJECTED, ovra::VIDEO_FOCUS_NATIVE}, "video") {}

// With no display, lock and unlock do nothing, getValue reports no focus and setValue does
// nothing.
void VideoFocusCommand::execute(Screen* screen, const std::string& args) {
  if (args == "lock" || args == "unlock") {
    if (screen != nullptr) {
      screen->getVideoFocusManager()->setLocked(args == "lock");
    }
    return;
  }
  FocusCommand::execute(screen, args);
}

bool VideoFocusCommand::getValue(Screen* screen) const {
  return screen != nullptr && screen->getVideoFocusManager()->isProjected();
}

void VideoFocusCommand::setValue(Screen* screen, int value) {
  if (screen != nullptr) {
    screen->getVideoFocusManager()->setVideoFocus(value);
  }
}

// Arguments are ignored; with no display nothing happens.
void VideoFocusToggleCommand::execute(Screen* screen, const std::string& /*args*/) {
  if (screen == nullptr) {
    return;
  }
  VideoFocusManager* manager = screen->getVideoFocusManager();
  manager->setVideoFocus(manager->isProjected() ? ovra::VIDEO_FOCUS_NATIVE
                                                : ovra::VIDEO_FOCUS_PROJECTED);
}

void VideoFocusToggleCommand::printDetails() const { utils::Log::IO("Toggles video focus."); }

void registerFocusCommands(CommandManager* manager) {
  const std::string group = "Focus";
  // The audio and navigation commands share the app's AudioFocusManager; without an app or that
  // manager, only the video commands are registered.
  AudioFocusManager* audio =
      manager->getApp() != nullptr ? manager->getApp()->getAudioFocusManager() : nullptr;
  if (audio != nullptr) {
    manager->RegisterCommand(std::make_unique<AudioFocusCommand>(audio), "focus audio", group);
    manager->RegisterCommand(std::make_unique<NavigationFocusCommand>(audio), "focus nav", group);
  }
  manager->RegisterCommand(std::make_unique<VideoFocusCommand>(), "focus video", group);
  // Registered under its own name, so it is found by the longest match before "focus video" with
  // the argument "toggle".
  manager->RegisterCommand(std::make_unique<VideoFocusToggleCommand>(), "focus video toggle",
                           group);
}
