// Every console command under its name, the names in groups for the help
// listing, and the keyboard shortcuts bound to them. A command line is split
// into the longest leading run of words that names a command and the
// argument string after it; the command runs on the application's first
// display. Shortcuts run the bound command on the display whose window had
// the key.
//
// Threads: the tables are filled on the main thread during SdlApp::init
// (Create, RegisterKeyCode and the features' RegisterCommand calls) and are
// only read afterwards: ProcessCommand on the console thread,
// ProcessKeyboardEvent on the main thread. Registration after the console
// has started is not supported.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Command;
class Screen;
class SdlApp;
class VirtualCar;

// Folds an SDL modifier mask: keeps shift, ctrl, alt and command (dropping
// the lock keys and everything else) and lets either key of a pair stand for
// both.
uint16_t ProcessModifier(uint16_t mod);

class CommandManager {
 public:
  // A manager for `app` with the built-in commands registered (Init).
  static std::unique_ptr<CommandManager> Create(VirtualCar* car, SdlApp* app);

  explicit CommandManager(SdlApp* app);
  virtual ~CommandManager();
  CommandManager(const CommandManager&) = delete;
  CommandManager& operator=(const CommandManager&) = delete;

  // Registers the built-in commands in their fixed order.
  void Init(VirtualCar* car);

  // Takes ownership of the command and registers it under `name` (exact,
  // case-sensitive; single spaces between words) in the help group `group`,
  // binding the shortcut the configuration gives the name. A name that is
  // taken keeps its earlier command; a shortcut that is taken keeps its
  // earlier binding ("Warning: Duplicate keyboard shortcut for %s").
  void RegisterCommand(std::unique_ptr<Command> command, const std::string& name,
                       const std::string& group);
  // A key command ("keycode " + keyName, group "Keycode") that sends
  // keyCode, an ovra::KeyCode value.
  void RegisterKeyCode(int keyCode, const std::string& keyName);

  // A key-down or key-up of a display's window, main thread. A terminal
  // command bound to a key (quit) asks the application to quit.
  void ProcessKeyboardEvent(Screen* screen, SDL_KeyboardEvent event);
  // Runs one command (no ';' splitting) on the first display. True when the
  // command was a terminal one; false also when no command matched.
  bool ProcessCommand(const std::string& line);

  // The help listing, to standard output: the groups in name order, the
  // names of a group in registration order.
  void PrintListOfCommands() const;
  // The usage, shortcut and description of the command with exactly that
  // name; false when there is none.
  bool PrintCommandDetails(const std::string& name) const;
  // Every name, in help order, each followed by its completions ("dpad up
  // down", "dpad up up") or alone when it has none.
  std::vector<std::string> GetCommandNames() const;
  // The text of the shortcut bound to the command ("alt+Q"), or "".
  std::string GetKeyboardShortcutName(const std::string& name) const;

  // Waits that many milliseconds unless interruptWaits has been called (or
  // is called meanwhile); false when the wait was cut short. Any thread.
  bool waitFor(uint32_t milliseconds);
  // Ends every current and later waitFor at once (at shutdown).
  void interruptWaits();

  // The command registered under the name, or null.
  Command* FindCommand(const std::string& name) const;
  SdlApp* getApp() const { return mApp; }

 private:
  using KeyBinding = std::pair<int32_t, uint16_t>;

  // The first display of the application, or null.
  Screen* firstDisplay() const;

  // Not owned.
  SdlApp* mApp;
  // Shortcut table; the commands are owned through mCommands or mShadowed.
  std::map<KeyBinding, Command*> mKeyBindings;
  // Every registered command by name; owning.
  std::map<std::string, std::unique_ptr<Command>> mCommands;
  // Commands registered under a name that was taken: reachable only through
  // a shortcut they may have won; owned here.
  std::vector<std::unique_ptr<Command>> mShadowed;
  // The text of each bound shortcut, by command name.
  std::map<std::string, std::string> mShortcutNames;
  // Help groups: group name to command names, in registration order.
  std::multimap<std::string, std::string> mGroups;

  // Guards mInterrupted; mWaitCondition is signalled when it is set.
  SDL_mutex* mWaitMutex;
  SDL_cond* mWaitCondition;
  bool mInterrupted = false;
};
