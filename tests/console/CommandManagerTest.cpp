// The command manager: line splitting into command and arguments,
// registration with groups and shortcuts, modifier folding, keyboard
// events, the help outputs and the names offered for completion.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "CommandManager.h"
#include "Configuration.h"
#include "Log.h"
#include "SdlApp.h"
#include "SystemCommands.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// One recorded run of a command; equality compares both fields so the tests can compare whole run
// vectors with EXPECT_EQ.
struct CommandRun {
  std::string name;
  std::string args;  // "<key down>" / "<key up>" for keyboard runs
  bool operator==(const CommandRun& other) const { return name == other.name && args == other.args; }
};

// Lets gtest print runs as {name, 'args'} in failure messages instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const CommandRun& run) {
  return out << "{" << run.name << ", '" << run.args << "'}";
}

// Records every run into a shared log.
class RecordingCommand : public Command {
 public:
  // The log is the fixture's runs vector, shared by every recording command and not owned by it.
  // The keyboard flag decides whether key events are logged or handed to the base class.
  RecordingCommand(std::string name, std::vector<CommandRun>* log, bool terminal = false,
                   std::vector<std::string> completions = {}, bool keyboard = false)
      : mName(std::move(name)),
        mLog(log),
        mTerminal(terminal),
        mCompletions(std::move(completions)),
        mKeyboard(keyboard) {}
  void execute(Screen*, const std::string& args) override { mLog->push_back({mName, args}); }
  // Without the keyboard flag the base Command handles the event, so only commands built with
  // keyboard set to true add "<key down>" or "<key up>" entries.
  void executeKeyboard(Screen* screen, bool pressed) override {
    if (!mKeyboard) {
      Command::executeKeyboard(screen, pressed);
      return;
    }
    mLog->push_back({mName, pressed ? "<key down>" : "<key up>"});
  }
  // The help test expects this line on stdout, so the details show up in the captured output.
  void printDetails() const override { utils::Log::IO("Details of %s.", mName.c_str()); }
  bool isTerminalCommand() const override { return mTerminal; }
  // Appends to the caller's vector and never clears it; the expected completion names show each
  // given word being joined to the command name.
  void getCompletions(std::vector<std::string>& completions) const override {
    completions.insert(completions.end(), mCompletions.begin(), mCompletions.end());
  }

 private:
  std::string mName;
  std::vector<CommandRun>* mLog;
  bool mTerminal;
  std::vector<std::string> mCompletions;
  bool mKeyboard;
};

class CommandManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the event subsystem is needed, for the SDL_QUIT queue that quitQueued inspects. The
    // flush keeps events left by an earlier test from counting.
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  void TearDown() override {
    // The manager was built with a raw pointer to the app, so it is destroyed first, and SDL is
    // shut down only after both are gone.
    manager.reset();
    app.reset();
    SDL_Quit();
  }

  // A manager with recording commands only (no built-in ones).
  void makeManager() {
    // The app reads the fixture's configuration here, so any [keyboard] entries must be set before
    // makeManager is called.
    app = std::make_unique<SdlApp>("olvane", true, configuration);
    manager = std::make_unique<CommandManager>(app.get());
  }
  void add(const std::string& name, const std::string& group, bool terminal = false,
           std::vector<std::string> completions = {}) {
    // Always registers with keyboard logging on, so shortcut tests see key events as runs.
    manager->RegisterCommand(
        std::make_unique<RecordingCommand>(name, &runs, terminal, std::move(completions), true),
        name, group);
  }
  // Takes at most one SDL_QUIT event, then flushes the whole queue so the next call starts from an
  // empty queue.
  static bool quitQueued() {
    SDL_Event event;
    const bool quit = SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_QUIT, SDL_QUIT) == 1;
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    return quit;
  }
  // A minimal key event: the state follows the type, and repeat 1 stands for key auto-repeat.
  static SDL_KeyboardEvent key(Uint32 type, SDL_Keycode sym, Uint16 mod, Uint8 repeat = 0) {
    SDL_KeyboardEvent event{};
    event.type = type;
    event.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.repeat = repeat;
    event.keysym.sym = sym;
    event.keysym.mod = mod;
    return event;
  }

  Configuration configuration;
  std::unique_ptr<SdlApp> app;
  std::unique_ptr<CommandManager> manager;
  std::vector<CommandRun> runs;
};

struct LineCase {
  const char* line;
  std::vector<CommandRun> runs;
  // The expected stderr up to the command text; the test appends the fixed "is not a known
  // command" tail.
  const char* error;  // the whole stderr, or "" for none
  bool terminal;
};

// The longest registered name that starts the line wins: "focus video on" runs "focus video" with
// "on". One separator space is removed, so "sleep  2" gives " 2". Outer whitespace is trimmed,
// while matching is case sensitive and a doubled inner space breaks a name.
TEST_F(CommandManagerTest, LongestLeadingNameWinsAndTheRestIsTheArgumentString) {
  makeManager();
  for (const char* name : {"dpad up", "focus video", "focus video toggle", "help", "sleep", "quit"}) {
    add(name, "Any", std::string(name) == "quit");
  }
  const std::string unknown = "\" is not a known command. Type \"help\" to see a list of commands.\n";
  const std::vector<LineCase> cases = {
      {"dpad up", {{"dpad up", ""}}, "", false},
      {"dpad up down", {{"dpad up", "down"}}, "", false},
      {"focus video toggle", {{"focus video toggle", ""}}, "", false},
      {"focus video on", {{"focus video", "on"}}, "", false},
      {"help dpad up", {{"help", "dpad up"}}, "", false},
      {"sleep  2", {{"sleep", " 2"}}, "", false},
      {"help a  b   c", {{"help", "a  b   c"}}, "", false},
      {"   help   ", {{"help", ""}}, "", false},
      {"quit now", {{"quit", "now"}}, "", true},
      {"dpad  up", {}, "[E]: \"dpad  up", false},
      {"Help", {}, "[E]: \"Help", false},
      {"\t", {}, "[E]: \"\t", false},
      {"", {}, "[E]: \"", false},
      {"help;help", {}, "[E]: \"help;help", false},
  };
  for (const LineCase& c : cases) {
    runs.clear();
    CaptureStderr();
    // The return value reports whether the command run was terminal; only "quit" is registered as
    // terminal here.
    const bool terminal = manager->ProcessCommand(c.line);
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(runs, c.runs) << "line '" << c.line << "'";
    EXPECT_EQ(terminal, c.terminal) << "line '" << c.line << "'";
    // An empty expected error means stderr must be empty, not merely free of the unknown-command
    // text.
    EXPECT_EQ(err, std::string(c.error).empty() ? "" : c.error + unknown)
        << "line '" << c.line << "'";
  }
}

// Left or right keys of a pair map to the combined mask, and Num, Caps and Mode are removed.
// Example: 0xFFFF keeps only the four pair masks.
TEST(ModifierFoldingTest, EitherKeyOfAPairStandsForBothAndLocksAreDropped) {
  const struct {
    uint16_t in;
    uint16_t out;
  } cases[] = {
      {0, 0},
      {KMOD_LSHIFT, KMOD_SHIFT},
      {KMOD_RSHIFT, KMOD_SHIFT},
      {KMOD_LCTRL, KMOD_CTRL},
      {KMOD_RALT, KMOD_ALT},
      {KMOD_LGUI, KMOD_GUI},
      {KMOD_NUM | KMOD_CAPS | KMOD_MODE, 0},
      {KMOD_CAPS | KMOD_RCTRL | KMOD_LSHIFT, KMOD_CTRL | KMOD_SHIFT},
      {0xFFFF, KMOD_SHIFT | KMOD_CTRL | KMOD_ALT | KMOD_GUI},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProcessModifier(c.in), c.out) << std::hex << c.in;
  }
}

// The configured "up" for "dpad down" collides with the built-in default of "dpad up", which was
// registered first.
TEST_F(CommandManagerTest, RegistrationKeepsTheFirstNameAndTheFirstShortcut) {
  // "dpad down" on the up arrow collides with the default of "dpad up".
  configuration.SetContent("keyboard", "dpad down", "up");
  configuration.SetContent("keyboard", "extra", "ctrl+x");
  makeManager();
  CaptureStderr();
  add("dpad up", "Controller");
  add("dpad down", "Controller");
  const std::string err = GetCapturedStderr();
  // A single warning for the collision, naming the key as SDL spells it.
  EXPECT_EQ(err, "[W]: Warning: Duplicate keyboard shortcut for Up\n");
  EXPECT_EQ(manager->GetKeyboardShortcutName("dpad up"), "Up");
  // The losing command gets no shortcut at all, not some other key.
  EXPECT_EQ(manager->GetKeyboardShortcutName("dpad down"), "");

  // The same name again: the first command keeps it.
  manager->RegisterCommand(std::make_unique<RecordingCommand>("second", &runs), "dpad up",
                           "Controller");
  manager->ProcessCommand("dpad up");
  EXPECT_EQ(runs, (std::vector<CommandRun>{{"dpad up", ""}}));

  runs.clear();
  manager->ProcessKeyboardEvent(nullptr, key(SDL_KEYDOWN, SDLK_UP, 0));
  EXPECT_EQ(runs, (std::vector<CommandRun>{{"dpad up", "<key down>"}}));

  // A [keyboard] entry for a name that is registered later binds then.
  runs.clear();
  add("extra", "Other");
  // Right ctrl folds to ctrl, so the event matches the configured "ctrl+x" that was bound when
  // "extra" was registered.
  manager->ProcessKeyboardEvent(nullptr, key(SDL_KEYDOWN, SDLK_x, KMOD_RCTRL));
  EXPECT_EQ(runs, (std::vector<CommandRun>{{"extra", "<key down>"}}));
}

TEST_F(CommandManagerTest, ShortcutsFoldModifiersRepeatAndRelease) {
  makeManager();
  add("dpad soft left", "Controller");  // default shift+left
  add("dpad up", "Controller");         // default up
  // Modifiers must match exactly after folding: left without shift, or with shift plus ctrl, runs
  // nothing. Caps is ignored, a repeat still runs, and release produces a key-up run.
  const std::vector<std::pair<SDL_KeyboardEvent, std::vector<CommandRun>>> cases = {
      {key(SDL_KEYDOWN, SDLK_LEFT, KMOD_RSHIFT), {{"dpad soft left", "<key down>"}}},
      {key(SDL_KEYDOWN, SDLK_LEFT, KMOD_LSHIFT | KMOD_CAPS | KMOD_NUM),
       {{"dpad soft left", "<key down>"}}},
      {key(SDL_KEYDOWN, SDLK_LEFT, 0), {}},
      {key(SDL_KEYDOWN, SDLK_LEFT, KMOD_LSHIFT | KMOD_LCTRL), {}},
      {key(SDL_KEYDOWN, SDLK_UP, KMOD_CAPS), {{"dpad up", "<key down>"}}},
      {key(SDL_KEYDOWN, SDLK_UP, 0, 1), {{"dpad up", "<key down>"}}},
      {key(SDL_KEYUP, SDLK_UP, 0), {{"dpad up", "<key up>"}}},
      {key(SDL_KEYDOWN, SDLK_DOWN, 0), {}},
  };
  for (const auto& c : cases) {
    runs.clear();
    manager->ProcessKeyboardEvent(nullptr, c.first);
    EXPECT_EQ(runs, c.second) << SDL_GetKeyName(c.first.keysym.sym) << " " << c.first.keysym.mod;
  }
  // No terminal command is bound here, so no event should queue a quit.
  EXPECT_FALSE(quitQueued());
}

TEST_F(CommandManagerTest, TerminalCommandOnItsShortcutQuits) {
  makeManager();
  // Registers the built-in system commands, including "quit" bound to alt+Q.
  registerSystemCommands(manager.get());
  ASSERT_EQ(manager->GetKeyboardShortcutName("quit"), "alt+Q");
  // Releasing a terminal shortcut does not quit; pressing it with right alt does, because alt
  // folds from either side.
  manager->ProcessKeyboardEvent(nullptr, key(SDL_KEYUP, SDLK_q, KMOD_LALT));
  EXPECT_FALSE(quitQueued());
  manager->ProcessKeyboardEvent(nullptr, key(SDL_KEYDOWN, SDLK_q, KMOD_RALT));
  EXPECT_TRUE(quitQueued());
  // exit has no shortcut of its own; typed, quit and exit are terminal.
  EXPECT_TRUE(manager->ProcessCommand("exit"));
  EXPECT_TRUE(manager->ProcessCommand("quit"));
  // A typed terminal command only reports true; asking for the quit is left to the caller.
  EXPECT_FALSE(quitQueued());  // the console asks for the quit, not the manager
}

TEST_F(CommandManagerTest, HelpListingDetailsAndCompletions) {
  makeManager();
  add("zeta", "B group");
  add("alpha", "B group");
  // Completions make GetCommandNames list "dpad up down" and "dpad up up" in place of the bare
  // name.
  add("dpad up", "A group", false, {"down", "up"});
  add("dpad up", "A group");  // a repeated name is listed again
  CaptureStdout();
  manager->PrintListOfCommands();
  // Groups come out in alphabetical order, and names within a group in registration order,
  // duplicates included.
  EXPECT_EQ(GetCapturedStdout(),
            "\tA group:\n\t\t\"dpad up\" \"dpad up\" \n\tB group:\n\t\t\"zeta\" \"alpha\" \n");

  CaptureStdout();
  EXPECT_TRUE(manager->PrintCommandDetails("dpad up"));
  // Details need a whole registered name; a prefix such as "dpad" fails.
  EXPECT_FALSE(manager->PrintCommandDetails("dpad"));
  EXPECT_EQ(GetCapturedStdout(),
            "Command: \"dpad up\"\nKeyboard shortcut: \"Up\"\nDetails of dpad up.\n");

  // Each listed "dpad up" entry expands with the completions down and up, even the second
  // registration that was given none.
  EXPECT_EQ(manager->GetCommandNames(),
            (std::vector<std::string>{"dpad up down", "dpad up up", "dpad up down", "dpad up up",
                                      "zeta", "alpha"}));
}

TEST_F(CommandManagerTest, BuiltInCommandsInTheirGroups) {
  app = std::make_unique<SdlApp>("olvane", true, configuration);
  // Create registers the built-in commands, unlike makeManager, which leaves the manager empty.
  manager = CommandManager::Create(nullptr, app.get());
  const std::vector<std::string> names = manager->GetCommandNames();
  for (const char* name :
       {"help", "quit", "exit", "licenses", "sleep", "screenshot", "dpad up down", "dpad 7 up",
        "dpad + down", "dpad rotate left", "dpad flick right", "focus audio toggle",
        "focus nav unlock", "focus video off-transient", "focus video toggle", "tap"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  CaptureStdout();
  manager->PrintListOfCommands();
  const std::string listing = GetCapturedStdout();
  // Built-in groups also list alphabetically: Controller, Focus, System, Touch.
  EXPECT_LT(listing.find("\tController:"), listing.find("\tFocus:"));
  EXPECT_LT(listing.find("\tFocus:"), listing.find("\tSystem:"));
  EXPECT_LT(listing.find("\tSystem:"), listing.find("\tTouch:"));
  EXPECT_NE(listing.find("\t\t\"help\" \"quit\" \"exit\" \"licenses\" \"sleep\" \"screenshot\" \n"),
            std::string::npos);

  CaptureStdout();
  EXPECT_TRUE(manager->PrintCommandDetails("exit"));
  // Details accept a command line with its argument ("dpad flick left"), while "focus nav" prints
  // its argument choices in the heading.
  EXPECT_TRUE(manager->PrintCommandDetails("dpad flick left"));
  EXPECT_TRUE(manager->PrintCommandDetails("focus nav"));
  EXPECT_EQ(GetCapturedStdout(),
            "Command: \"exit\"\nQuit the olvane.\n"
            "Command: \"dpad flick left\"\nKeyboard shortcut: \"shift+1\"\n"
            "Rotate the rotary controller 5 clicks counter-clockwise\n"
            "Command: \"focus nav [lock|off|on|unlock|toggle]\"\nGets or sets nav focus.\n");
}

}  // namespace
