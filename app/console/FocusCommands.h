// The "Focus" commands: the head unit takes or gives audio, navigation and
// video focus, locks it against the phone's requests, or reports it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Command.h"

class AudioFocusManager;
class CommandManager;

// A focus with its state words: "toggle", no word (report), a state word
// (set its value); the subclasses handle their lock words first.
class FocusCommand : public Command {
 public:
  void execute(Screen* screen, const std::string& args) override;
  void printDetails() const override;
  std::string getUsage(const std::string& name) const override;
  void getCompletions(std::vector<std::string>& completions) const override;

  // Whether the projection holds this focus.
  virtual bool getValue(Screen* screen) const = 0;
  virtual void setValue(Screen* screen, int value) = 0;

 protected:
  FocusCommand(std::map<std::string, int32_t> states, std::pair<int32_t, int32_t> toggle,
               std::string focusName)
      : mStates(std::move(states)), mToggle(toggle), mFocusName(std::move(focusName)) {}

 private:
  // State word to value; lock words map to -1.
  std::map<std::string, int32_t> mStates;
  // The value to set when the focus is not projected, then when it is.
  std::pair<int32_t, int32_t> mToggle;
  std::string mFocusName;
};

class AudioFocusCommand : public FocusCommand {
 public:
  explicit AudioFocusCommand(AudioFocusManager* manager);
  void execute(Screen* screen, const std::string& args) override;
  bool getValue(Screen* screen) const override;
  void setValue(Screen* screen, int value) override;

 private:
  AudioFocusManager* mManager;  // not owned
};

class NavigationFocusCommand : public FocusCommand {
 public:
  explicit NavigationFocusCommand(AudioFocusManager* manager);
  void execute(Screen* screen, const std::string& args) override;
  bool getValue(Screen* screen) const override;
  void setValue(Screen* screen, int value) override;

 private:
  AudioFocusManager* mManager;  // not owned
};

// Acts on the video focus manager of the display it runs on.
class VideoFocusCommand : public FocusCommand {
 public:
  VideoFocusCommand();
  void execute(Screen* screen, const std::string& args) override;
  bool getValue(Screen* screen) const override;
  void setValue(Screen* screen, int value) override;
  bool isDisplaySpecific() const override { return true; }
};

class VideoFocusToggleCommand : public Command {
 public:
  void execute(Screen* screen, const std::string& args) override;
  void printDetails() const override;
  bool isDisplaySpecific() const override { return true; }
};

void registerFocusCommands(CommandManager* manager);
