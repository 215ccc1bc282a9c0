// A console command: run from a typed line (on the console thread) or from
// a keyboard shortcut (on the main thread). CommandManager owns every
// command and hands each run the display it acts on.
#pragma once

#include <string>
#include <vector>

class Screen;

class Command {
 public:
  Command() = default;
  virtual ~Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Runs the command with the argument string of the line (the words after
  // the command's name, inner spacing kept). `screen` may be null when the
  // application has no display.
  virtual void execute(Screen* screen, const std::string& args) = 0;
  // A bound key went down (pressed true, also for each auto-repeat) or up.
  // By default a key-down runs execute with no arguments.
  virtual void executeKeyboard(Screen* screen, bool pressed);
  // Writes the description lines through utils::Log::IO.
  virtual void printDetails() const = 0;
  // The usage text for the name the command is registered under.
  virtual std::string getUsage(const std::string& name) const;
  // True for the commands that end the console (quit, exit).
  virtual bool isTerminalCommand() const;
  // True for the commands that act on a display.
  virtual bool isDisplaySpecific() const;
  // Appends the argument words that complete the command's name.
  virtual void getCompletions(std::vector<std::string>& completions) const;
};
