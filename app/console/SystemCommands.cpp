/*
 * Implements the console's system commands and registers them with a CommandManager. help and
 * sleep keep the manager they were made with, to list commands or to wait. exit is an Alias that
 * forwards every call to the quit command, including isTerminalCommand. screenshot needs a Screen
 * and expands only a leading '~'. registerSystemCommands adds all six commands under the "System"
 * group.
 */
#include "SystemCommands.h"

#include <cstdlib>
#include <limits>
#include <memory>

#include "CommandManager.h"
#include "Log.h"
#include "Screen.h"
#include "licenses.h"
#include "util.h"

void HelpCommand::execute(Screen* /*screen*/, const std::string& args) {
  if (args.empty()) {
    utils::Log::IO("Vantrel - Olvane");
    utils::Log::IO("  Build: %s", OLVANE_BUILD_LABEL);
    utils::Log::IO("  Version: %s", OLVANE_VERSION_TEXT);
    utils::Log::IO("\nThe available commands are:");
    mManager->PrintListOfCommands();
    return;
  }
  // A non-empty argument is taken whole as a command name; when the manager reports false, the
  // name is logged as not found.
  if (!mManager->PrintCommandDetails(args)) {
    utils::Log::E("Command '%s' was not found.", args.c_str());
  }
}

void HelpCommand::printDetails() const {
  utils::Log::IO(
      "Print out a list of available commands. Type 'help <command>' for more details on the "
      "command.");
}

std::string HelpCommand::getUsage(const std::string& name) const { return name + " [command]"; }

void QuitCommand::execute(Screen* /*screen*/, const std::string& /*args*/) {
  // Terminal: whoever ran it (the console, a shortcut) ends the program.
}

void QuitCommand::printDetails() const { utils::Log::IO("Quit the olvane."); }

// Each Alias method forwards to the target, so exit behaves exactly like quit, including whether
// running it ends the program.
void Alias::execute(Screen* screen, const std::string& args) { mTarget->execute(screen, args); }

void Alias::executeKeyboard(Screen* screen, bool pressed) {
  mTarget->executeKeyboard(screen, pressed);
}

void Alias::printDetails() const { mTarget->printDetails(); }

bool Alias::isTerminalCommand() const { return mTarget->isTerminalCommand(); }

void Alias::getCompletions(std::vector<std::string>& completions) const {
  mTarget->getCompletions(completions);
}

void LicensesCommand::execute(Screen* /*screen*/, const std::string& /*args*/) {
  // Each license is printed through a "%s" format, so any percent signs in its text appear as they
  // are.
  for (size_t i = 0; i < OPENSOURCE_LICENSES_SIZE; ++i) {
    utils::Log::IO("%s", OPENSOURCE_LICENSES[i].c_str());
  }
}

void LicensesCommand::printDetails() const {
  utils::Log::IO("Show information about open source licenses.");
}

bool SleepCommand::parseDuration(const std::string& args, uint32_t* milliseconds,
                                 double* seconds) {
  // With no argument the wait is one second.
  if (args.empty()) {
    *seconds = 1.0;
    *milliseconds = 1000;
    return true;
  }
  // Leading white space skipped, trailing text ignored, no number reads as 0.
  const double value = std::strtod(args.c_str(), nullptr);
  *seconds = value;
  // Infinite, not-a-number and negative values, and waits longer than a
  // 32-bit millisecond count, are refused rather than converted. The
  // milliseconds are those of the decimal as written (2.01 s is 2010 ms).
  long long scaled = 0;
  // Example: "2.01" gives 2010 ms. "0", "-1" and "abc" (read as 0) are refused by the > 0 test,
  // which also rejects NaN. "5000000" is 5e9 ms, above 4294967295, and is refused.
  if (!(value > 0.0) || !util::scaleDecimal(value, 3, &scaled) ||
      scaled > static_cast<long long>(std::numeric_limits<uint32_t>::max())) {
    return false;
  }
  *milliseconds = static_cast<uint32_t>(scaled);
  return true;
}

void SleepCommand::execute(Screen* /*screen*/, const std::string& args) {
  uint32_t milliseconds = 0;
  double seconds = 0.0;
  if (!parseDuration(args, &milliseconds, &seconds)) {
    // seconds holds the parsed number even on refusal, so the message shows what was read, for
    // example 0.000000 for "abc".
    utils::Log::E("%f seconds is not a valid sleep time period.", seconds);
    return;
  }
  mManager->waitFor(milliseconds);
}

void SleepCommand::printDetails() const {
  utils::Log::IO("Sleep for a given number of seconds.");
  utils::Log::IO("The main utility of this command is for scripting head unit interaction.");
}

std::string SleepCommand::getUsage(const std::string& name) const {
  return name + " [seconds]";
}

void ScreenshotCommand::execute(Screen* screen, const std::string& args) {
  if (args.empty()) {
    utils::Log::E("Please specify a filename.");
    return;
  }
  // The filename is checked first, so that error is the one shown when both the name and the video
  // focus are missing.
  if (screen == nullptr) {
    utils::Log::E("Don't have video focus - nothing to screenshot.");
    return;
  }
  // Only a leading '~' is expanded: a file name is never matched against
  // existing files, so a pattern cannot pick a file to overwrite.
  screen->screenshot(util::expandHome(args));
}

void ScreenshotCommand::printDetails() const {
  utils::Log::IO("Save screenshot to filename in PNG format.");
}

std::string ScreenshotCommand::getUsage(const std::string& name) const {
  return name + " filename.png";
}

void registerSystemCommands(CommandManager* manager) {
  const std::string group = "System";
  manager->RegisterCommand(std::make_unique<HelpCommand>(manager), "help", group);
  auto quit = std::make_unique<QuitCommand>();
  // The raw pointer is taken before the move, since quit is empty afterwards.
  Command* quitCommand = quit.get();
  manager->RegisterCommand(std::move(quit), "quit", group);
  manager->RegisterCommand(std::make_unique<Alias>(quitCommand), "exit", group);
  manager->RegisterCommand(std::make_unique<LicensesCommand>(), "licenses", group);
  manager->RegisterCommand(std::make_unique<SleepCommand>(manager), "sleep", group);
  manager->RegisterCommand(std::make_unique<ScreenshotCommand>(), "screenshot", group);
}
