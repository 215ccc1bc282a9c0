// Runs the real olvane program for end-to-end tests: a temporary HOME, the
// dummy SDL video and audio drivers, standard input on a pipe the test holds,
// standard output and standard error captured in files (or standard output
// on a pipe that the helper drains). Every wait is
// bounded; a program still running when the helper goes away is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestTime.h"

namespace olvanetest {

using Millis = std::chrono::milliseconds;

// The path of the built olvane program.
const char* olvaneBinary();

class OlvaneProcess {
 public:
  OlvaneProcess();
  ~OlvaneProcess();
  OlvaneProcess(const OlvaneProcess&) = delete;
  OlvaneProcess& operator=(const OlvaneProcess&) = delete;

  // The temporary HOME, removed with everything in it at the end.
  const std::string& home() const { return home_; }
  // Writes a file below HOME and returns its path.
  std::string writeFile(const std::string& name, const std::string& content);
  // An INI file below HOME holding `sections` after a [general] section that
  // names the test PKI's head-unit credentials; returns its path.
  std::string writeConfig(const std::string& name, const std::string& general = "",
                          const std::string& sections = "");

  // Starts the program with the arguments; the extra variables are added to
  // (or replace those of) the test's environment.
  bool start(const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& environment = {});
  pid_t pid() const { return pid_; }
  // The next start leaves standard input closed instead of on the pipe.
  void closeStandardInputAtStart() { closeStdinAtStart_ = true; }
  // The next start puts standard output on a pipe instead of a file, as a
  // program reading olvane's output sees it; a thread of the helper drains
  // the pipe as the program writes, and out() gives what came so far.
  void standardOutputOnPipe() { stdoutOnPipe_ = true; }

  bool writeStdin(const std::string& text);
  void closeStdin();
  void sendSignal(int signal);

  // The exit status (0 to 255) once the program has ended, or -N when a
  // signal N ended it; nothing when it is still running after the timeout
  // (it is then killed).
  std::optional<int> waitExit(Millis timeout = testsupport::deadline());
  // Runs the program to its end with standard input closed.
  std::optional<int> run(const std::vector<std::string>& args,
                         Millis timeout = testsupport::deadline());

  std::string out() const;
  std::string err() const;
  // True once standard output, or standard error, holds the text.
  bool waitForOut(const std::string& text, Millis timeout = testsupport::deadline()) const;
  bool waitForErr(const std::string& text, Millis timeout = testsupport::deadline()) const;
  // True once the program's main thread waits for data while it loads its
  // configuration (from a pipe or a FIFO).
  bool waitUntilReadingPipe(Millis timeout = testsupport::deadline()) const;
  // True once the program's sound start-up (its thread "audio-start") has
  // ended, whether or not it found a device.
  bool waitUntilSoundStarted(Millis timeout = testsupport::deadline()) const;

 private:
  void killNow();

  std::string home_;
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  std::optional<int> exitStatus_;
  bool closeStdinAtStart_ = false;
  bool stdoutOnPipe_ = false;
  // Drains the standard output pipe until the program and its children have
  // closed it; joined when the helper goes away.
  std::thread stdoutReader_;
  // Guards pipedOut_, what the pipe gave so far (written by stdoutReader_).
  mutable std::mutex pipedOutLock_;
  std::string pipedOut_;
};

// Occurrences of `needle` in `text`.
size_t countOf(const std::string& text, const std::string& needle);

}  // namespace olvanetest
