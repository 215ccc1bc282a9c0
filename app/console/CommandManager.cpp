/*
 * Owns the console commands and runs them by typed name or by key. Under each name the first
 * registered command is the one that runs, and later ones are kept alive but unreachable by name.
 * Typed lines run on the first display, matched by their longest known name. Keys are matched by
 * their folded key and modifiers.
 */
#include "CommandManager.h"

#include <cstdio>

#include "Command.h"
#include "Configuration.h"
#include "Log.h"
#include "SdlApp.h"
#include "Screen.h"
#include "SdlMutexGuard.h"
#include "SystemCommands.h"
#include "InputCommands.h"
#include "MicrophoneCommands.h"
#include "VirtualCar.h"
#include "FocusCommands.h"
#include "VehicleDataCommands.h"
#include "util.h"

// Keeps only Shift, Ctrl, Alt and GUI, setting both side bits of each one present, so
// KMOD_LCTRL|KMOD_NUM becomes KMOD_CTRL and either side's key matches.
uint16_t ProcessModifier(uint16_t mod) {
  uint16_t folded = mod & (KMOD_SHIFT | KMOD_CTRL | KMOD_ALT | KMOD_GUI);
  if (folded & KMOD_CTRL) folded |= KMOD_CTRL;
  if (folded & KMOD_SHIFT) folded |= KMOD_SHIFT;
  if (folded & KMOD_ALT) folded |= KMOD_ALT;
  if (folded & KMOD_GUI) folded |= KMOD_GUI;
  return folded;
}

std::unique_ptr<CommandManager> CommandManager::Create(VirtualCar* car, SdlApp* app) {
  auto manager = std::make_unique<CommandManager>(app);
  manager->Init(car);
  return manager;
}

CommandManager::CommandManager(SdlApp* app)
    : mApp(app), mWaitMutex(SDL_CreateMutex()), mWaitCondition(SDL_CreateCond()) {}

CommandManager::~CommandManager() {
  SDL_DestroyCond(mWaitCondition);
  SDL_DestroyMutex(mWaitMutex);
}

// True after the full time, false once interruptWaits has run, including before the call. Without
// the lock or the condition it just sleeps and reports true.
bool CommandManager::waitFor(uint32_t milliseconds) {
  const Uint64 frequency = SDL_GetPerformanceFrequency();
  const Uint64 deadline = SDL_GetPerformanceCounter() + milliseconds * frequency / 1000;
  SdlMutexGuard guard(mWaitMutex);
  if (!guard.locked() || mWaitCondition == nullptr) {
    SDL_Delay(milliseconds);
    return true;
  }
  while (!mInterrupted) {
    const Uint64 now = SDL_GetPerformanceCounter();
    if (now >= deadline) {
      return true;
    }
    // Rounds up by one so the wait never ends just short of the deadline: 1500 ticks at 1 MHz give
    // 2 ms.
    const Uint64 left = (deadline - now) * 1000 / frequency + 1;
    SDL_CondWaitTimeout(mWaitCondition, mWaitMutex, static_cast<Uint32>(left));
  }
  return false;
}

// The flag is set under the wait mutex, so a waiter between its check and its wait cannot miss the
// broadcast.
void CommandManager::interruptWaits() {
  SdlMutexGuard guard(mWaitMutex);
  mInterrupted = true;
  if (mWaitCondition != nullptr) {
    SDL_CondBroadcast(mWaitCondition);
  }
}

// On a shared name or shortcut the command registered first wins.
void CommandManager::Init(VirtualCar* car) {
  registerSystemCommands(this);
  registerDayNightCommands(this, car);
  registerTollCardCommands(this, car);
  registerControllerCommands(this);
  registerDrivingRestrictionCommands(this, car);
  // The microphone commands, when the configuration has a microphone.
  if (car != nullptr && mApp != nullptr && mApp->getConfiguration().HasMicrophone()) {
    registerMicrophoneCommands(this, car->mMicrophone);
  }
  registerFocusCommands(this);
  registerTouchCommands(this);
  registerFuelCommands(this, car);
  registerMiscellaneousSensorCommands(this, car);
}

// A null command is ignored. A command under a taken name goes to mShadowed, so a key binding to
// it stays valid. A configured shortcut is bound unless that folded pair is already taken, in
// which case it is warned about and skipped.
void CommandManager::RegisterCommand(std::unique_ptr<Command> command, const std::string& name,
                                     const std::string& group) {
  if (!command) {
    return;
  }
  Command* registered = command.get();
  if (mCommands.find(name) == mCommands.end()) {
    mCommands.emplace(name, std::move(command));
  } else {
    mShadowed.push_back(std::move(command));
  }
  mGroups.emplace(group, name);

  if (mApp == nullptr) {
    return;
  }
  int key = 0;
  uint16_t modifiers = 0;
  mApp->getConfiguration().GetKeyboardShortcut(name, &key, &modifiers);
  if (key == 0) {
    return;
  }
  const KeyBinding binding(key, ProcessModifier(modifiers));
  const std::string text = util::keyCodeToText(binding.first, binding.second);
  if (mKeyBindings.find(binding) != mKeyBindings.end()) {
    utils::Log::W("Warning: Duplicate keyboard shortcut for %s", text.c_str());
    return;
  }
  mKeyBindings.emplace(binding, registered);
  // Only the command that is reachable under the name shows the shortcut
  // in its help.
  if (mCommands[name].get() == registered) {
    mShortcutNames[name] = text;
  }
}

// The command is named "keycode <keyName>", which is also the name its shortcut is looked up
// under.
void CommandManager::RegisterKeyCode(int keyCode, const std::string& keyName) {
  RegisterCommand(std::make_unique<DpadInput>(keyCode), "keycode " + keyName, "Keycode");
}

// Key-down, auto-repeat and key-up all reach the bound command; only a press of a terminal command
// also quits.
void CommandManager::ProcessKeyboardEvent(Screen* screen, SDL_KeyboardEvent event) {
  const KeyBinding binding(event.keysym.sym, ProcessModifier(event.keysym.mod));
  auto found = mKeyBindings.find(binding);
  if (found == mKeyBindings.end()) {
    return;
  }
  Command* command = found->second;
  const bool pressed = event.type == SDL_KEYDOWN;
  command->executeKeyboard(screen, pressed);
  // A terminal command ends the program from a key as from the console.
  if (pressed && command->isTerminalCommand() && mApp != nullptr) {
    mApp->requestQuit();
  }
}

Screen* CommandManager::firstDisplay() const {
  if (mApp == nullptr || mApp->getDisplays().empty()) {
    return nullptr;
  }
  return mApp->getDisplays().front();
}

// Tries the whole line, then moves its last word to the front of the arguments: for "keycode home
// now" it runs "keycode home" with "now". Returns whether the command is terminal.
bool CommandManager::ProcessCommand(const std::string& line) {
  const std::string trimmed = util::trim(line);
  std::string key = trimmed;
  std::string args;
  while (!key.empty()) {
    auto found = mCommands.find(key);
    if (found != mCommands.end()) {
      Command* command = found->second.get();
      command->execute(firstDisplay(), args);
      return command->isTerminalCommand();
    }
    const size_t space = key.rfind(' ');
    // With no space left, the whole key becomes an argument and the empty key ends the loop.
    const size_t pos = space == std::string::npos ? 0 : space;
    std::string tail = key.substr(pos);
    // The word after the space, without the space itself.
    if (space != std::string::npos) {
      tail = key.substr(pos + 1);
    }
    args = args.empty() ? tail : tail + " " + args;
    key = key.substr(0, pos);
  }
  utils::Log::E("\"%s\" is not a known command. Type \"help\" to see a list of commands.",
                trimmed.c_str());
  return false;
}

// Prints one header per group, which assumes that entries of a group sit next to each other in
// mGroups.
void CommandManager::PrintListOfCommands() const {
  const std::string* previous = nullptr;
  for (const auto& entry : mGroups) {
    if (previous == nullptr || *previous != entry.first) {
      if (previous != nullptr) {
        std::fputs("\n", stdout);
      }
      std::printf("\t%s:\n\t\t", entry.first.c_str());
    }
    std::printf("\"%s\" ", entry.second.c_str());
    previous = &entry.first;
  }
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

bool CommandManager::PrintCommandDetails(const std::string& name) const {
  auto found = mCommands.find(name);
  if (found == mCommands.end()) {
    return false;
  }
  utils::Log::IO("Command: \"%s%s\"", "", found->second->getUsage(name).c_str());
  auto shortcut = mShortcutNames.find(name);
  if (shortcut != mShortcutNames.end() && !shortcut->second.empty()) {
    utils::Log::IO("Keyboard shortcut: \"%s\"", shortcut->second.c_str());
  }
  found->second->printDetails();
  return true;
}

// Each listed name yields itself, or one "name word" per completion instead.
std::vector<std::string> CommandManager::GetCommandNames() const {
  std::vector<std::string> names;
  for (const auto& entry : mGroups) {
    const Command* command = FindCommand(entry.second);
    std::vector<std::string> completions;
    if (command != nullptr) {
      command->getCompletions(completions);
    }
    if (completions.empty()) {
      names.push_back(entry.second);
    }
    for (const std::string& completion : completions) {
      names.push_back(entry.second + " " + completion);
    }
  }
  return names;
}

std::string CommandManager::GetKeyboardShortcutName(const std::string& name) const {
  auto found = mShortcutNames.find(name);
  return found == mShortcutNames.end() ? std::string() : found->second;
}

// Never returns a shadowed command.
Command* CommandManager::FindCommand(const std::string& name) const {
  auto found = mCommands.find(name);
  return found == mCommands.end() ? nullptr : found->second.get();
}
