// The "System" commands: help, quit and its alias exit, the licence texts,
// sleep and screenshot; and Alias, a second name for a command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Command.h"

class CommandManager;

class HelpCommand : public Command {
 public:
  explicit HelpCommand(CommandManager* manager) : mManager(manager) {}
  void execute(Screen* screen, const std::string& args) override;
  void printDetails() const override;
  std::string getUsage(const std::string& name) const override;

 private:
  CommandManager* mManager;  // not owned
};

class QuitCommand : public Command {
 public:
  void execute(Screen* screen, const std::string& args) override;
  void printDetails() const override;
  bool isTerminalCommand() const override { return true; }
};

// Runs its target under another name; the target stays registered under its
// own name and is owned there.
class Alias : public Command {
 public:
  explicit Alias(Command* target) : mTarget(target) {}
  void execute(Screen* screen, const std::string& args) override;
  void executeKeyboard(Screen* screen, bool pressed) override;
  void printDetails() const override;
  bool isTerminalCommand() const override;
  void getCompletions(std::vector<std::string>& completions) const override;

 private:
  Command* mTarget;  // not owned
};

class LicensesCommand : public Command {
 public:
  void execute(Screen* screen, const std::string& args) override;
  void printDetails() const override;
};

class SleepCommand : public Command {
 public:
  explicit SleepCommand(CommandManager* manager) : mManager(manager) {}
  void execute(Screen* screen, const std::string& args) override;
  void printDetails() const override;
  std::string getUsage(const std::string& name) const override;

  // The wait in milliseconds for an argument string: 1000 for none; false
  // (with *seconds the value read) when the value is not a positive number
  // of seconds that fits a 32-bit millisecond count.
  static bool parseDuration(const std::string& args, uint32_t* milliseconds, double* seconds);

 private:
  CommandManager* mManager;  // not owned; its wait ends early at shutdown
};

class ScreenshotCommand : public Command {
 public:
  void execute(Screen* screen, const std::string& args) override;
  void printDetails() const override;
  std::string getUsage(const std::string& name) const override;
  bool isDisplaySpecific() const override { return true; }
};

void registerSystemCommands(CommandManager* manager);
