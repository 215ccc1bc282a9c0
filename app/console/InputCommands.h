// The "Controller", "Keycode" and "Touch" commands: key presses, rotary
// steps and taps sent through a display's input source.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Command.h"

class CommandManager;

// Sends one key code (an ovra::KeyCode value): "down" presses, "up"
// releases, anything else presses and releases. A bound key presses on
// key-down (and each auto-repeat) and releases on key-up.
class DpadInput : public Command {
 public:
  explicit DpadInput(int32_t keyCode) : mKeyCode(keyCode) {}
  void execute(Screen* screen, const std::string& args) override;
  void executeKeyboard(Screen* screen, bool pressed) override;
  void printDetails() const override;
  std::string getUsage(const std::string& name) const override;
  bool isDisplaySpecific() const override { return true; }
  void getCompletions(std::vector<std::string>& completions) const override;

 private:
  int32_t mKeyCode;
};

// Turns the rotary controller by a step count (negative: counter-clockwise).
class RotaryInput : public Command {
 public:
  explicit RotaryInput(int32_t steps) : mSteps(steps) {}
  void execute(Screen* screen, const std::string& args) override;
  void printDetails() const override;
  bool isDisplaySpecific() const override { return true; }

 private:
  int32_t mSteps;
};

// A tap at window coordinates: press and release through the display's
// mouse-to-touch mapping.
class InjectTapCommand : public Command {
 public:
  void execute(Screen* screen, const std::string& args) override;
  void printDetails() const override;
  std::string getUsage(const std::string& name) const override;
  bool isDisplaySpecific() const override { return true; }

  // The two integers x and y at the start of the argument string; false when
  // either is missing. Negative values are clamped to 0.
  static bool parseCoordinates(const std::string& args, uint32_t* x, uint32_t* y);
};

void registerControllerCommands(CommandManager* manager);
void registerTouchCommands(CommandManager* manager);
