/*
 * Defaults for a command: key-down runs it with empty arguments, key-up does nothing, usage is the
 * bare name, no completions.
 */
#include "Command.h"

void Command::executeKeyboard(Screen* screen, bool pressed) {
  if (pressed) {
    execute(screen, std::string());
  }
}

std::string Command::getUsage(const std::string& name) const { return name; }

bool Command::isTerminalCommand() const { return false; }

bool Command::isDisplaySpecific() const { return false; }

void Command::getCompletions(std::vector<std::string>& completions) const {
  static_cast<void>(completions);
}
