// The "Microphone" commands: the search key that makes the phone listen,
// recordings injected as microphone input, and refusing the phone's
// microphone requests.
#pragma once

#include <string>

#include "Command.h"

class AudioFocusManager;
class CommandManager;
class Microphone;

// "mic play": injects a recording, then presses and releases the search key
// on the display of registration unless a voice session is running.
class MicrophoneCommand : public Command {
 public:
  MicrophoneCommand(Microphone* microphone, Screen* screen, AudioFocusManager* audioFocus)
      : mMicrophone(microphone), mScreen(screen), mAudioFocus(audioFocus) {}
  void execute(Screen* screen, const std::string& args) override;
  void printDetails() const override;
  std::string getUsage(const std::string& name) const override;

 private:
  // None owned.
  Microphone* mMicrophone;
  Screen* mScreen;
  AudioFocusManager* mAudioFocus;
};

// "mic repeat": injects the last recording again, then the search key as
// "mic play" sends it.
class RepeatMicrophoneCommand : public Command {
 public:
  RepeatMicrophoneCommand(Microphone* microphone, Screen* screen, AudioFocusManager* audioFocus)
      : mMicrophone(microphone), mScreen(screen), mAudioFocus(audioFocus) {}
  void execute(Screen* screen, const std::string& args) override;
  void printDetails() const override;

 private:
  // None owned.
  Microphone* mMicrophone;
  Screen* mScreen;
  AudioFocusManager* mAudioFocus;
};

// "mic reject on|off".
class RejectMicrophoneCommand : public Command {
 public:
  explicit RejectMicrophoneCommand(Microphone* microphone) : mMicrophone(microphone) {}
  void execute(Screen* screen, const std::string& args) override;
  void printDetails() const override;
  std::string getUsage(const std::string& name) const override;

 private:
  // Not owned.
  Microphone* mMicrophone;
};

// "mic begin", "mic play", "mic repeat" and "mic reject", acting on the
// application's microphone and first display.
void registerMicrophoneCommands(CommandManager* manager, Microphone* microphone);
