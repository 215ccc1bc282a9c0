/*
 * Console commands that send input to the phone through a display's Screen: DpadInput sends one
 * key code, RotaryInput a fixed rotary step count, and InjectTapCommand a tap at parsed
 * coordinates. The register functions create one instance per command name and hand ownership to
 * the CommandManager under the "Controller" or "Touch" group. Each command here does nothing when
 * it runs without a screen.
 */
#include "InputCommands.h"

#include <cstdlib>
#include <memory>
#include <sstream>

#include "CommandManager.h"
#include "Log.h"
#include "Screen.h"

void DpadInput::execute(Screen* screen, const std::string& args) {
  // Args are matched exactly, so "Down" or " down" falls to the last branch and sends a full press
  // followed by a release.
  if (args == "down") {
    executeKeyboard(screen, true);
  } else if (args == "up") {
    executeKeyboard(screen, false);
  } else {
    executeKeyboard(screen, true);
    executeKeyboard(screen, false);
  }
}

void DpadInput::executeKeyboard(Screen* screen, bool pressed) {
  // Without a screen the key is dropped silently; the press and the release of the default branch
  // both pass through here.
  if (screen != nullptr) {
    screen->sendKeyEvent(static_cast<uint32_t>(mKeyCode), pressed);
  }
}

void DpadInput::printDetails() const {
  utils::Log::IO("Send keycode '%u' to the phone.", static_cast<unsigned>(mKeyCode));
}

std::string DpadInput::getUsage(const std::string& name) const { return name + " [down|up]"; }

void DpadInput::getCompletions(std::vector<std::string>& completions) const {
  completions.push_back("down");
  completions.push_back("up");
}

void RotaryInput::execute(Screen* screen, const std::string& /*args*/) {
  if (screen != nullptr) {
    screen->sendRotaryEvent(mSteps);
  }
}

void RotaryInput::printDetails() const {
  // For mSteps of -5 this prints 5 clicks counter-clockwise; the sign only picks the prefix.
  utils::Log::IO("Rotate the rotary controller %d clicks %sclockwise", std::abs(mSteps),
                 mSteps < 0 ? "counter-" : "");
}

bool InjectTapCommand::parseCoordinates(const std::string& args, uint32_t* x, uint32_t* y) {
  std::istringstream stream(args);
  // Read as long long so negative and beyond-uint32 values still parse and are then clamped
  // instead of failing; text after the second number is ignored.
  long long first = 0;
  long long second = 0;
  if (!(stream >> first >> second)) {
    return false;
  }
  // Far-off values end up at the picture's edge when the screen scales them.
  auto clamp = [](long long value) -> uint32_t {
    if (value < 0) return 0;
    if (value > 0x7FFFFFFF) return 0x7FFFFFFF;
    return static_cast<uint32_t>(value);
  };
  *x = clamp(first);
  *y = clamp(second);
  return true;
}

void InjectTapCommand::execute(Screen* screen, const std::string& args) {
  uint32_t x = 0;
  uint32_t y = 0;
  if (!parseCoordinates(args, &x, &y)) {
    utils::Log::E("Invalid parameters.");
    return;
  }
  if (screen != nullptr) {
    // Two events at the same clamped point, first with 0 and then with 1, make up the tap.
    screen->injectMouseEvent(x, y, 0);
    screen->injectMouseEvent(x, y, 1);
  }
}

void InjectTapCommand::printDetails() const {
  utils::Log::IO("Inject a tap event. (0, 0) is the top-left corner.");
}

std::string InjectTapCommand::getUsage(const std::string& name) const {
  return name + " <x-coord> <y-coord>";
}

void registerControllerCommands(CommandManager* manager) {
  const std::string group = "Controller";
  // ovra::KeyCode values.
  const struct {
    const char* name;
    int32_t keyCode;
  } keys[] = {
      {"dpad up", 19},        {"dpad down", 20},       {"dpad left", 21},
      {"dpad right", 22},     {"dpad ur", 270},        {"dpad dl", 269},
      {"dpad ul", 268},       {"dpad dr", 271},        {"dpad click", 23},
      {"dpad back", 4},       {"dpad soft left", 1},   {"dpad soft right", 2},
  };
  for (const auto& key : keys) {
    manager->RegisterCommand(std::make_unique<DpadInput>(key.keyCode), key.name, group);
  }
  // Digits map to consecutive codes from 7: "dpad 0" sends 7 and "dpad 9" sends 16.
  for (int digit = 0; digit <= 9; ++digit) {
    manager->RegisterCommand(std::make_unique<DpadInput>(7 + digit),
                             "dpad " + std::to_string(digit), group);
  }
  manager->RegisterCommand(std::make_unique<DpadInput>(17), "dpad *", group);
  manager->RegisterCommand(std::make_unique<DpadInput>(18), "dpad #", group);
  manager->RegisterCommand(std::make_unique<DpadInput>(81), "dpad +", group);

  // A rotate is one step and a flick five, negative for the left commands.
  manager->RegisterCommand(std::make_unique<RotaryInput>(-1), "dpad rotate left", group);
  manager->RegisterCommand(std::make_unique<RotaryInput>(-5), "dpad flick left", group);
  manager->RegisterCommand(std::make_unique<RotaryInput>(1), "dpad rotate right", group);
  manager->RegisterCommand(std::make_unique<RotaryInput>(5), "dpad flick right", group);
}

void registerTouchCommands(CommandManager* manager) {
  manager->RegisterCommand(std::make_unique<InjectTapCommand>(), "tap", "Touch");
}
