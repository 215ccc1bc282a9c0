/*
 * Implements the console's microphone commands. "mic play" reads a recording file and hands it to
 * the Microphone as input, "mic repeat" plays the previous file again, and after either one the
 * search key is pressed on the first display. "mic reject" switches refusal of the phone's
 * microphone requests, and "mic begin" sends the search key alone. registerMicrophoneCommands
 * wires all four to the app's first display and audio focus manager.
 */
#include "MicrophoneCommands.h"

#include <memory>
#include <string>
#include <utility>

#include "AudioFocusManager.h"
#include "CommandManager.h"
#include "InputCommands.h"
#include "Log.h"
#include "Microphone.h"
#include "Screen.h"
#include "SdlApp.h"
#include "protos.pb.h"

namespace {

// The search key makes the phone open its microphone and listen, unless it
// is already in a voice session.
void pressSearch(Screen* screen, AudioFocusManager* audioFocus) {
  // No display means no key; a running voice session also stops the key so that the session is not
  // restarted.
  if (screen == nullptr || (audioFocus != nullptr && audioFocus->isVoiceSessionActive())) {
    return;
  }
  // Key down, then key up, as one press.
  screen->sendKeyEvent(ovra::KEYCODE_SEARCH, true);
  screen->sendKeyEvent(ovra::KEYCODE_SEARCH, false);
}

}  // namespace

void MicrophoneCommand::execute(Screen* /*screen*/, const std::string& args) {
  std::string recording;
  // An unreadable file logs an error; nothing is played and no key is sent.
  if (!Microphone::ReadRecording(args, &recording)) {
    utils::Log::E("The file '%s' cannot be opened for reading.", args.c_str());
    return;
  }
  mMicrophone->PlayRecording(args, std::move(recording));
  pressSearch(mScreen, mAudioFocus);
}

void MicrophoneCommand::printDetails() const {
  utils::Log::IO("Play the wav file as microphone input.");
}

std::string MicrophoneCommand::getUsage(const std::string& name) const {
  return name + " filename.wav";
}

void RepeatMicrophoneCommand::execute(Screen* /*screen*/, const std::string& /*args*/) {
  // The key is sent only when a previous file was played again.
  if (mMicrophone->PlayPreviousFile()) pressSearch(mScreen, mAudioFocus);
}

void RepeatMicrophoneCommand::printDetails() const {
  utils::Log::IO("Play the last wav file you have played as microphone input.");
}

void RejectMicrophoneCommand::execute(Screen* /*screen*/, const std::string& args) {
  // Any argument other than "on" or "off" is ignored without a message.
  if (args == "on") {
    mMicrophone->SetRejectMicrophoneRequests(true);
  } else if (args == "off") {
    mMicrophone->SetRejectMicrophoneRequests(false);
  }
}

void RejectMicrophoneCommand::printDetails() const {
  utils::Log::IO("Sets rejecting of microphone requests.");
}

std::string RejectMicrophoneCommand::getUsage(const std::string& name) const {
  return name + " on|off";
}

void registerMicrophoneCommands(CommandManager* manager, Microphone* microphone) {
  SdlApp* app = manager->getApp();
  // Without a microphone or an app, none of the four commands is registered.
  if (microphone == nullptr || app == nullptr) return;
  const std::string group = "Microphone";
  // With no displays the play and repeat commands still inject audio but send no key.
  Screen* screen = app->getDisplays().empty() ? nullptr : app->getDisplays().front();
  AudioFocusManager* audioFocus = app->getAudioFocusManager();
  // "mic begin" sends the search key through DpadInput and does not pass the voice-session check
  // in pressSearch.
  manager->RegisterCommand(std::make_unique<DpadInput>(ovra::KEYCODE_SEARCH), "mic begin", group);
  manager->RegisterCommand(std::make_unique<MicrophoneCommand>(microphone, screen, audioFocus),
                           "mic play", group);
  manager->RegisterCommand(
      std::make_unique<RepeatMicrophoneCommand>(microphone, screen, audioFocus), "mic repeat",
      group);
  manager->RegisterCommand(std::make_unique<RejectMicrophoneCommand>(microphone), "mic reject",
                           group);
}
