/*
 * Runs a private pulseaudio process inside a temporary folder and starts its client tools with an
 * environment that points them at that server. The constructor creates the folder. start() writes
 * the client configuration, fills mEnvironment, forks the server through spawn, then polls with
 * `pactl info` until the server answers or exits, and finally picks the default sink and source.
 * runTool, startTool and stopTool reuse spawn with mEnvironment, which stays empty until start()
 * has filled it. The destructor sends SIGTERM, escalates to SIGKILL after three seconds, and
 * removes the folder with everything in it.
 */
#include "PulseServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "PollUntil.h"
#include "TestTime.h"

namespace soundtest {

namespace {


// Forks a child that dies with the test process, runs `args` with the extra
// variables, standard input from /dev/null and standard output and error to
// the files (or /dev/null).
pid_t spawn(const std::vector<std::string>& args, const Environment& environment,
            const std::string& outputPath, const std::string& errorPath) {
  // The parent's id is read before fork so that the child can later tell whether it has already
  // been orphaned.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  // The parent returns here with the child's id, or with -1 when fork fails; callers test for a
  // negative value.
  if (pid != 0) return pid;
  // PR_SET_PDEATHSIG only covers a parent that dies after this call. If the parent died between
  // fork and here, getppid no longer matches, and the child leaves with 127 instead of running
  // unowned.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  // Overwrite is set, so these values replace inherited ones; they change only the child's
  // environment.
  for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
  const int in = open("/dev/null", O_RDONLY);
  // Standard output is truncated on each spawn, while the error file below is opened for
  // appending, so several tools can share one log.
  const int out = open(outputPath.empty() ? "/dev/null" : outputPath.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open(errorPath.empty() ? "/dev/null" : errorPath.c_str(),
                       O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Descriptors 0, 1 and 2 are replaced, so the program reads end-of-file at once and writes only
  // into the chosen files.
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  std::vector<char*> argv;
  // execvp does not modify its arguments, so the const_cast only adapts the type. The strings live
  // in args for the whole call.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // execvp searches PATH for argv[0] and returns only on failure. _exit(127) then ends the child
  // without running the parent's atexit handlers.
  execvp(argv[0], argv.data());
  _exit(127);
}

// Waits for the child at most the timeout; its status, or nothing.
bool waitChild(pid_t pid, std::chrono::milliseconds timeout, int* status) {
  pid_t done = 0;
  // With WNOHANG, waitpid gives 0 while the child runs, its id once it is reaped, and -1 on error.
  // Polling every 5 ms stops on any nonzero value, so only a result equal to pid counts as
  // success.
  testsupport::pollUntil([&] { return (done = waitpid(pid, status, WNOHANG)) != 0; }, timeout,
                         std::chrono::milliseconds(5));
  return done == pid;
}

std::string readFile(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

PulseServer::PulseServer() {
  // mkdtemp fills in the six X's in place. On failure mFolder stays empty, and start() reports "no
  // temporary folder".
  char folder[] = "/tmp/olvane-pulse-XXXXXX";
  if (mkdtemp(folder) != nullptr) mFolder = folder;
}

PulseServer::~PulseServer() {
  // mServer is -1 before start and after a server that ended during start, so only a live child is
  // signalled.
  if (mServer > 0) {
    kill(mServer, SIGTERM);
    int status = 0;
    // A server that ignores SIGTERM for three seconds is killed and then reaped, so no zombie
    // remains.
    if (!waitChild(mServer, std::chrono::milliseconds(3000), &status)) {
      kill(mServer, SIGKILL);
      waitpid(mServer, &status, 0);
    }
  }
  if (!mFolder.empty()) {
    // Removing the folder through the shell also takes away server.log, tool.out, tools.log and
    // any recordings written there.
    const std::string command = "rm -rf '" + mFolder + "'";
    if (std::system(command.c_str()) != 0) {
      // Nothing more to do: the folder is below /tmp.
    }
  }
}

const char* PulseServer::asoundrc() {
  return "pcm.!default { type pulse }\nctl.!default { type pulse }\n";
}

bool PulseServer::start() {
  if (mFolder.empty()) {
    mError = "no temporary folder";
    return false;
  }
  const std::string socket = mFolder + "/native";
  {
    // The inner scope closes the file before any process that reads PULSE_CLIENTCONFIG is started.
    std::ofstream client(mFolder + "/client.conf");
    client << "autospawn = no\n";
  }
  mkdir((mFolder + "/pulse").c_str(), 0700);
  mEnvironment = {
      {"XDG_RUNTIME_DIR", mFolder},
      {"PULSE_RUNTIME_PATH", mFolder + "/pulse"},
      {"PULSE_STATE_PATH", mFolder + "/pulse"},
      {"PULSE_SERVER", "unix:" + socket},
      {"PULSE_CLIENTCONFIG", mFolder + "/client.conf"},
  };
  // HOME is set for the server only, so the files it keeps under HOME also land in the temporary
  // folder. Clients get mEnvironment alone.
  Environment serverEnvironment = mEnvironment;
  serverEnvironment.push_back({"HOME", mFolder});
  // As root the server needs --system=false to run for this user only; it
  // then warns that it is running as root, which is harmless here.
  const std::vector<std::string> args = {
      "pulseaudio",
      "--daemonize=no",
      "--system=false",
      "-n",
      "--exit-idle-time=-1",
      "--disallow-exit",
      "--use-pid-file=no",
      "--log-target=stderr",
      "--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
      "--load=module-null-sink sink_name=speaker rate=48000 channels=2",
      "--load=module-null-sink sink_name=micfeed rate=16000 channels=1",
  };
  // The server's standard output is discarded. Its errors go to server.log, which every failure
  // message below quotes.
  mServer = spawn(args, serverEnvironment, "", mFolder + "/server.log");
  if (mServer < 0) {
    mError = "cannot fork";
    return false;
  }
  bool ended = false;
  // Each poll first reaps a server that has exited, and otherwise asks it with pactl info. It
  // repeats every 20 ms until the test deadline.
  const bool answers = testsupport::pollUntil(
      [&] {
        int status = 0;
        ended = waitpid(mServer, &status, WNOHANG) == mServer;
        return ended || runTool({"pactl", "info"}) == 0;
      },
      testsupport::deadline(), std::chrono::milliseconds(20));
  // This is checked before answers because an exited server also makes the poll return true.
  // mServer is cleared so the destructor never signals an id that has already been reaped.
  if (ended) {
    mServer = -1;
    mError = "pulseaudio ended at start:\n" + readFile(mFolder + "/server.log");
    return false;
  }
  if (!answers) {
    mError = "pulseaudio does not answer:\n" + readFile(mFolder + "/server.log");
    return false;
  }
  // Both names are the null sinks loaded in args: clients play into speaker and record from
  // micfeed's monitor.
  if (runTool({"pactl", "set-default-sink", "speaker"}) != 0 ||
      runTool({"pactl", "set-default-source", "micfeed.monitor"}) != 0) {
    mError = "cannot choose the default devices:\n" + readFile(mFolder + "/server.log");
    return false;
  }
  return true;
}

int PulseServer::runTool(const std::vector<std::string>& args, std::string* output) {
  // Every runTool call writes the same file, truncated by spawn, so the output read back belongs
  // to this call only.
  const std::string path = mFolder + "/tool.out";
  const pid_t pid = spawn(args, mEnvironment, path, "");
  if (pid < 0) return -1;
  int status = 0;
  // A tool still running at the deadline is killed and reaped, and the call reports -1.
  if (!waitChild(pid, testsupport::deadline(), &status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  if (output != nullptr) *output = readFile(path);
  // A tool ended by a signal is also reported as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t PulseServer::startTool(const std::vector<std::string>& args, const std::string& outputPath) {
  // All background tools append their standard error to the single tools.log.
  return spawn(args, mEnvironment, outputPath, mFolder + "/tools.log");
}

void PulseServer::stopTool(pid_t pid) {
  // The -1 from a failed startTool is ignored here; kill with 0 or a negative id would signal a
  // whole process group.
  if (pid <= 0) return;
  // SIGINT is sent first so the tool can end by itself. SIGKILL follows only after three seconds
  // without exit.
  kill(pid, SIGINT);
  int status = 0;
  if (!waitChild(pid, std::chrono::milliseconds(3000), &status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}

}  // namespace soundtest
