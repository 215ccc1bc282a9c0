/*
 * Runs the program's binary as a child process inside its own temporary home directory, for
 * end-to-end tests. The constructor creates the directory, and writeFile and writeConfig place
 * inputs in it. start then forks and execs with HOME pointing there, and sends stdout either to a
 * file or, when stdoutOnPipe_ is set, to a pipe. A reader thread drains that pipe into a
 * mutex-guarded string. Tests feed stdin, poll output or /proc state, and collect the exit status
 * with waitExit, which caches it in exitStatus_; the destructor kills a child still running, joins
 * the reader and deletes the directory.
 */
#include "OlvaneProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CredentialFiles.h"
#include "PollUntil.h"

extern char** environ;

namespace olvanetest {

namespace {

// A file that cannot be opened extracts no characters, so the result is an empty string rather
// than an error.
std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

const char* olvaneBinary() { return OLVANE_BINARY_PATH; }

// Searching resumes past the end of each match, so occurrences never overlap: "aaaa" with needle
// "aa" counts 2.
size_t countOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// mkdtemp fills in the X's of the local array in place; on failure home_ stays empty, and start
// then refuses to run.
OlvaneProcess::OlvaneProcess() {
  char pattern[] = "/tmp/olvane-e2e-XXXXXX";
  const char* made = mkdtemp(pattern);
  home_ = made != nullptr ? made : "";
}

OlvaneProcess::~OlvaneProcess() {
  // A set exitStatus_ means the child has already been reaped, so only a child not yet waited for
  // is killed.
  if (pid_ > 0 && !exitStatus_) {
    killNow();
  }
  closeStdin();
  // By now the child has exited or been killed, so the stdout pipe's write end is closed and the
  // reader's read returns 0, which lets join finish.
  if (stdoutReader_.joinable()) stdoutReader_.join();
  if (!home_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
}

std::string OlvaneProcess::writeFile(const std::string& name, const std::string& content) {
  const std::string path = home_ + "/" + name;
  // Names may contain subdirectories, which are created first.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  return path;
}

std::string OlvaneProcess::writeConfig(const std::string& name, const std::string& general,
                                       const std::string& sections) {
  const std::string pki = home_ + "/pki";
  std::filesystem::create_directories(pki);
  // The credential files go into home_/pki, and the general section they produce comes before the
  // caller's general text.
  const auto files = testsupport::CredentialFiles::writeTo(pki);
  return writeFile(name, files.generalSection() + general + "\n" + sections);
}

bool OlvaneProcess::start(const std::vector<std::string>& args,
                          const std::vector<std::pair<std::string, std::string>>& environment) {
  // Fails when no home directory could be made or a child was already started.
  if (home_.empty() || pid_ > 0) return false;
  std::vector<std::pair<std::string, std::string>> overrides = {
      {"HOME", home_}, {"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}};
  // Caller entries follow the defaults, and every name in the combined list is stripped from the
  // inherited environment below.
  overrides.insert(overrides.end(), environment.begin(), environment.end());

  // Everything the child needs is prepared before fork.
  std::vector<std::string> envStrings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    for (const auto& pair : overrides) {
      // Matching "NAME=" rather than just NAME keeps a variable such as HOMEDIR from being taken
      // for HOME.
      if (text.compare(0, pair.first.size() + 1, pair.first + "=") == 0) replaced = true;
    }
    if (!replaced) envStrings.push_back(text);
  }
  for (const auto& pair : overrides) envStrings.push_back(pair.first + "=" + pair.second);
  std::vector<char*> envp;
  // These pointers point into envStrings, so that vector must not grow after this point.
  for (std::string& text : envStrings) envp.push_back(text.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStrings = {olvaneBinary()};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& text : argStrings) argv.push_back(text.data());
  argv.push_back(nullptr);

  const std::string outPath = home_ + "/stdout.txt";
  const std::string errPath = home_ + "/stderr.txt";
  int outPipe[2] = {-1, -1};
  // O_CLOEXEC keeps these descriptors out of the executed program, except the copies that dup2
  // places on 0, 1 and 2, since dup2 clears the flag.
  if (stdoutOnPipe_ && pipe2(outPipe, O_CLOEXEC) != 0) return false;
  const int outFd = stdoutOnPipe_
                        ? outPipe[1]
                        : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int stdinPipe[2];
  // In pipe mode outFd is outPipe[1], so closing outFd also releases that end.
  if (outFd < 0 || errFd < 0 || pipe2(stdinPipe, O_CLOEXEC) != 0) {
    if (outFd >= 0) close(outFd);
    if (outPipe[0] >= 0) close(outPipe[0]);
    if (errFd >= 0) close(errFd);
    return false;
  }

  const pid_t child = fork();
  // The child only rearranges descriptors and execs, using argv and envp built before the fork.
  if (child == 0) {
    if (closeStdinAtStart_) {
      // closeStdinAtStart_ leaves the child with no descriptor 0 at all, not merely an empty pipe.
      close(0);
    } else {
      dup2(stdinPipe[0], 0);
    }
    dup2(outFd, 1);
    dup2(errFd, 2);
    execve(argv[0], argv.data(), envp.data());
    // Exit code 127 marks a failed execve.
    _exit(127);
  }
  // The parent must drop its copies of the child's ends, or the stdout pipe would never reach
  // end-of-file.
  close(stdinPipe[0]);
  close(outFd);
  close(errFd);
  if (child < 0) {
    close(stdinPipe[1]);
    if (outPipe[0] >= 0) close(outPipe[0]);
    return false;
  }
  pid_ = child;
  stdinFd_ = stdinPipe[1];
  if (outPipe[0] >= 0) {
    const int readFd = outPipe[0];
    stdoutReader_ = std::thread([this, readFd] {
      char chunk[4096];
      for (;;) {
        const ssize_t n = read(readFd, chunk, sizeof(chunk));
        // A read interrupted by a signal is retried; 0 means every writer has closed stdout.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> guard(pipedOutLock_);
        pipedOut_.append(chunk, static_cast<size_t>(n));
      }
      close(readFd);
    });
  }
  return true;
}

bool OlvaneProcess::writeStdin(const std::string& text) {
  if (stdinFd_ < 0) return false;
  // A program that has ended must not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  size_t done = 0;
  while (done < text.size()) {
    // Partial writes are continued; any error, including a pipe the child has closed, returns
    // false.
    const ssize_t n = write(stdinFd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void OlvaneProcess::closeStdin() {
  if (stdinFd_ >= 0) {
    close(stdinFd_);
    stdinFd_ = -1;
  }
}

void OlvaneProcess::sendSignal(int signalNumber) {
  if (pid_ > 0 && !exitStatus_) kill(pid_, signalNumber);
}

// Assumes a started child; the stored -SIGKILL matches the negative-signal encoding used by
// waitExit.
void OlvaneProcess::killNow() {
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  exitStatus_ = -SIGKILL;
}

std::optional<int> OlvaneProcess::waitExit(Millis timeout) {
  if (pid_ <= 0) return std::nullopt;
  // The pid has already been reaped, so the cached status is returned rather than waiting again.
  if (exitStatus_) return exitStatus_;
  int status = 0;
  // Checks without blocking every 10 ms; on timeout the child is killed, so later calls report
  // -SIGKILL.
  if (!testsupport::pollUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout,
                              Millis(10))) {
    killNow();
    return std::nullopt;
  }
  // A normal exit gives its code, and death by a signal gives the negated signal number, e.g.
  // SIGTERM becomes -15.
  exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return exitStatus_;
}

std::optional<int> OlvaneProcess::run(const std::vector<std::string>& args, Millis timeout) {
  if (!start(args)) return std::nullopt;
  // Closing stdin at once gives a program that reads it end-of-file straight away.
  closeStdin();
  return waitExit(timeout);
}

std::string OlvaneProcess::out() const {
  // The reader thread appends concurrently, so a copy is taken under the lock.
  if (stdoutOnPipe_) {
    std::lock_guard<std::mutex> guard(pipedOutLock_);
    return pipedOut_;
  }
  return readFile(home_ + "/stdout.txt");
}

std::string OlvaneProcess::err() const { return readFile(home_ + "/stderr.txt"); }

bool OlvaneProcess::waitForOut(const std::string& text, Millis timeout) const {
  return testsupport::pollUntil([&] { return out().find(text) != std::string::npos; }, timeout,
                                Millis(10));
}

bool OlvaneProcess::waitForErr(const std::string& text, Millis timeout) const {
  return testsupport::pollUntil([&] { return err().find(text) != std::string::npos; }, timeout,
                                Millis(10));
}

bool OlvaneProcess::waitUntilReadingPipe(Millis timeout) const {
  const std::string task = "/proc/" + std::to_string(pid_);
  return testsupport::pollUntil(
      [&] {
        // The main thread waits for the pipe in poll() (system call 7)
        // without a timeout (the third argument, -1 as an int), beside the
        // stop descriptor, or in a read (0) of the pipe itself (a kernel
        // function of a pipe's such as pipe_read, or "0" where the kernel
        // hides its symbols). Nothing else on that thread polls without a
        // timeout before the main loop.
        const std::string syscall = readFile(task + "/syscall");
        std::istringstream fields(syscall);
        std::string number, first, second, third;
        fields >> number >> first >> second >> third;
        // /proc prints arguments in hex, so -1 appears either as 32 bits of ones or sign-extended
        // to 64 bits.
        if (number == "7") return third == "0xffffffff" || third == "0xffffffffffffffff";
        const std::string wchan = readFile(task + "/wchan");
        // An empty wchan also covers a read of the file that failed.
        return number == "0" &&
               (wchan.find("pipe") != std::string::npos || wchan.empty() || wchan == "0");
      },
      timeout, Millis(10));
}

bool OlvaneProcess::waitUntilSoundStarted(Millis timeout) const {
  const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
  return testsupport::pollUntil(
      [&] {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
          std::ifstream comm(task.path() / "comm");
          std::string name;
          // A thread named audio-start still being present means sound has not finished starting.
          if (std::getline(comm, name) && name == "audio-start") return false;
        }
        // Succeeds on the first poll whose listing worked and found no such thread; if the process
        // is gone, the listing fails and polling continues until the timeout.
        return !error;
      },
      timeout, Millis(10));
}

}  // namespace olvanetest
