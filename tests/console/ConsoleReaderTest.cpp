// The console reader over a pipe: whole lines however long, the refusal of
// lines over 64 KiB, line splitting at ';', the end of input and terminal
// commands asking the application to quit, and stop waking and joining a
// reader that waits for input or sleeps.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Command.h"
#include "CommandManager.h"
#include "Configuration.h"
#include "Console.h"
#include "PollUntil.h"
#include "SdlApp.h"
#include "SystemCommands.h"
#include "TestTime.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Every run's name and arguments, with a wait for a number of runs.
class RunLog {
 public:
  // Appends under the mutex and wakes every waiter, so each waitFor re-checks its count after any
  // new run.
  void add(const std::string& run) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRuns.push_back(run);
    mChanged.notify_all();
  }
  // False when fewer than `count` runs arrived before the deadline.
  bool waitFor(size_t count) {
    // The predicate form counts runs that arrived before the call and ignores spurious wakeups;
    // the result is the predicate's value at the deadline.
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, testsupport::deadline(),
                             [&] { return mRuns.size() >= count; });
  }
  // Returns a copy taken under the lock, so a test can compare it while the reader thread may
  // still be adding runs.
  std::vector<std::string> runs() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRuns;
  }

 private:
  std::mutex mMutex;  // guards mRuns
  std::condition_variable mChanged;
  std::vector<std::string> mRuns;
};

// Logs "name args", or the bare name when args are empty; the tests register "stop" and "quit" as
// terminal and expect nothing after them on a line to run.
class LoggingCommand : public Command {
 public:
  LoggingCommand(std::string name, RunLog* log, bool terminal = false)
      : mName(std::move(name)), mLog(log), mTerminal(terminal) {}
  void execute(Screen*, const std::string& args) override {
    // For example, "echo" with args "a" logs "echo a". The expected "echo  b" from "echo  b "
    // shows that the extra space inside the args survives and the trailing one does not.
    mLog->add(args.empty() ? mName : mName + " " + args);
  }
  void printDetails() const override {}
  bool isTerminalCommand() const override { return mTerminal; }

 private:
  std::string mName;
  RunLog* mLog;
  bool mTerminal;
};

class ConsoleReaderTest : public ::testing::Test {
 protected:
  // Events are flushed so that a quit left over from an earlier test cannot satisfy waitForQuit.
  // The app is built before the manager that takes it, and the commands are registered before the
  // Console is built around the pipe.
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    app = std::make_unique<SdlApp>("olvane", true, configuration);
    manager = std::make_unique<CommandManager>(app.get());
    manager->RegisterCommand(std::make_unique<LoggingCommand>("echo", &log), "echo", "Test");
    manager->RegisterCommand(std::make_unique<LoggingCommand>("stop", &log, true), "stop", "Test");
    manager->RegisterCommand(std::make_unique<SleepCommand>(manager.get()), "sleep", "Test");
    int fds[2];
    // The Console reads from fds[0]; the test writes lines into fds[1].
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    readEnd = fds[0];
    writeEnd = fds[1];
    console = std::make_unique<Console>(manager.get(), "olvane", app.get(), readEnd);
  }
  // The console goes first, so its reader is stopped before the pipe closes and before the manager
  // and app it uses are destroyed.
  void TearDown() override {
    console.reset();
    closeInput();
    if (readEnd >= 0) close(readEnd);
    manager.reset();
    app.reset();
    SDL_Quit();
  }

  // This loops because a pipe write may take only part of the text. For a 64 KiB line it can also
  // wait until the running reader drains the pipe, so the reader must be started before long lines
  // are written.
  void write(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(writeEnd, text.data() + done, text.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<size_t>(n);
    }
  }
  // Setting -1 makes a second call, and the one in TearDown, do nothing. Closing the write end is
  // what the reader sees as end of input.
  void closeInput() {
    if (writeEnd >= 0) close(writeEnd);
    writeEnd = -1;
  }
  // Waits (bounded) for the application's quit request.
  static bool waitForQuit() {
    // Pumps and then removes at most one SDL_QUIT event on each poll, until the deadline.
    return testsupport::pollUntil(
        [] {
          SDL_PumpEvents();
          SDL_Event event;
          return SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_QUIT, SDL_QUIT) == 1;
        },
        testsupport::deadline());
  }
  // A single check with no waiting, used to show that no quit was asked for.
  static bool quitQueued() {
    SDL_PumpEvents();
    SDL_Event event;
    return SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_QUIT, SDL_QUIT) == 1;
  }

  Configuration configuration;
  std::unique_ptr<SdlApp> app;
  std::unique_ptr<CommandManager> manager;
  std::unique_ptr<Console> console;
  RunLog log;
  int readEnd = -1;
  int writeEnd = -1;
};

// Six runs are expected: the 1500-byte line, the longest allowed line, the three pieces of "echo
// a;echo  b ;echo c;" and "echo tab\t". The over-long line, blank lines and the empty piece after
// the last ';' give none.
TEST_F(ConsoleReaderTest, LinesAreReadWholeAndOverLongOnesRefused) {
  const std::string x1500(1500, 'x');
  // "echo " (5 bytes) plus this is exactly kMaxLineLength, which the error text gives as 65536;
  // this line is still accepted.
  const std::string longest(Console::kMaxLineLength - 5, 'y');  // "echo " + this = 64 KiB
  const std::string tooLong(Console::kMaxLineLength, 'z');
  console->start();
  CaptureStderr();
  write("echo " + x1500 + "\n");
  write("echo " + longest + "\n");
  // Refused as a whole, so its ";stop" never runs and the reader goes on to the next line.
  write("echo " + tooLong + ";stop\n");
  // An empty line and a line of spaces ending in "\r" are skipped, with no run and no error.
  write("\n   \r\n");
  write("echo a;echo  b ;echo c;\n");
  // The trailing space and "\r" are trimmed, but the tab before them is kept.
  write("echo tab\t \r\n");
  ASSERT_TRUE(log.waitFor(6));
  // Written only after the six runs, so its error follows the refusal in stderr; a tab-only line
  // is not skipped but reported as an unknown command.
  write("\t\n");
  closeInput();
  // End of input makes the reader ask the application to quit.
  ASSERT_TRUE(waitForQuit());
  console->stop();
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(log.runs(), (std::vector<std::string>{"echo " + x1500, "echo " + longest, "echo a",
                                                  "echo  b", "echo c", "echo tab\t"}));
  EXPECT_EQ(err,
            "[E]: Line longer than 65536 bytes refused; nothing of it was run.\n"
            "[E]: \"\t\" is not a known command. Type \"help\" to see a list of commands.\n");
}

TEST_F(ConsoleReaderTest, TerminalCommandEndsTheReaderAndAsksToQuit) {
  console->start();
  // "echo 2" after the terminal stop never runs, and neither does the whole next line.
  write("echo 1; stop; echo 2\necho 3\n");
  ASSERT_TRUE(waitForQuit());
  console->stop();
  EXPECT_EQ(log.runs(), (std::vector<std::string>{"echo 1", "stop"}));
}

TEST_F(ConsoleReaderTest, EndOfInputAfterALastLineWithoutNewline) {
  console->start();
  // A last line with no newline still runs when input ends.
  write("echo last");
  closeInput();
  ASSERT_TRUE(waitForQuit());
  console->stop();
  EXPECT_EQ(log.runs(), (std::vector<std::string>{"echo last"}));
}

TEST_F(ConsoleReaderTest, StopWakesAWaitingReaderAndLaterLinesAreNotRun) {
  console->start();
  write("echo before\n");
  ASSERT_TRUE(log.waitFor(1));
  console->stop();  // returns only once the reader has ended
  // The reader has ended, so this line stays unread; the test also expects that a stop by itself
  // asks for no quit.
  write("echo after\n");
  EXPECT_EQ(log.runs(), (std::vector<std::string>{"echo before"}));
  EXPECT_FALSE(quitQueued());
  console->stop();  // a second stop does nothing
}

TEST_F(ConsoleReaderTest, StopEndsARunningSleep) {
  console->start();
  // "sleep 3600" would last an hour, and "echo never" waits behind it on the next line.
  write("echo go;sleep 3600\necho never\n");
  ASSERT_TRUE(log.waitFor(1));
  // The reader is in the sleep or about to be: either way stop ends it, long
  // before the hour is over.
  const auto before = std::chrono::steady_clock::now();
  console->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, testsupport::deadline());
  EXPECT_EQ(log.runs(), (std::vector<std::string>{"echo go"}));
}

// A Console built without a descriptor, driven straight through dispatchLine, which returns true
// when a terminal piece ran. An empty piece before or between semicolons gives one unknown-command
// error for ""; an empty piece after the last ';' gives none; pieces after a terminal one never
// run.
TEST(ConsoleDispatchTest, PiecesBetweenSemicolons) {
  Configuration configuration;
  SdlApp app("olvane", true, configuration);
  RunLog log;
  CommandManager manager(&app);
  manager.RegisterCommand(std::make_unique<LoggingCommand>("a", &log), "a", "Test");
  manager.RegisterCommand(std::make_unique<LoggingCommand>("quit", &log, true), "quit", "Test");
  Console console(&manager, "olvane", &app);
  const std::string unknown =
      "[E]: \"\" is not a known command. Type \"help\" to see a list of commands.\n";
  const struct {
    const char* line;
    bool terminal;
    std::vector<std::string> runs;
    std::string err;
  } cases[] = {
      {"a;a x", false, {"a", "a x"}, ""},
      {"a;", false, {"a"}, ""},
      {";", false, {}, unknown},
      {"a;;a", false, {"a", "a"}, unknown},
      {";a", false, {"a"}, unknown},
      {"quit;a", true, {"quit"}, ""},
      {"quit;", true, {"quit"}, ""},
      {"a; quit ;a", true, {"a", "quit"}, ""},
  };
  // Counts the runs logged by earlier cases, so each case compares only its own.
  size_t seen = 0;
  for (const auto& c : cases) {
    CaptureStderr();
    EXPECT_EQ(console.dispatchLine(c.line), c.terminal) << c.line;
    EXPECT_EQ(GetCapturedStderr(), c.err) << c.line;
    const std::vector<std::string> all = log.runs();
    EXPECT_EQ(std::vector<std::string>(all.begin() + seen, all.end()), c.runs) << c.line;
    seen = all.size();
  }
}

// Empty args mean 1000 ms and a leading number is read even when text follows it. Milliseconds
// come from the decimal digits as typed, cut off rather than rounded: "0.0019" gives 1 and
// "0.0001" gives 0, which is accepted. "0" is refused. 4294967.295 s is the largest value
// accepted, and anything one step above it is refused.
TEST(SleepDurationTest, ValuesAndRefusals) {
  const struct {
    const char* args;
    bool ok;
    uint32_t milliseconds;
  } cases[] = {
      {"", true, 1000},
      {"0.25", true, 250},
      {" 2", true, 2000},
      {"1.5 seconds", true, 1500},
      {"0.0001", true, 0},
      {"4294967.295", true, 4294967295u},
      // The decimal as typed: 2.01 * 1000 is 2009.99... in binary.
      {"2.01", true, 2010},
      {"1.005", true, 1005},
      {"0.0019", true, 1},
      {"0", false, 0},
      {"-1", false, 0},
      {"abc", false, 0},
      {"nan", false, 0},
      {"inf", false, 0},
      {"-inf", false, 0},
      {"1e300", false, 0},
      {"4294967.296", false, 0},
  };
  for (const auto& c : cases) {
    // Preset to a value no case expects, so an accepted parse must overwrite it; seconds are not
    // checked.
    uint32_t milliseconds = 12345;
    double seconds = 0;
    EXPECT_EQ(SleepCommand::parseDuration(c.args, &milliseconds, &seconds), c.ok) << c.args;
    if (c.ok) {
      EXPECT_EQ(milliseconds, c.milliseconds) << c.args;
    }
  }
}

}  // namespace
