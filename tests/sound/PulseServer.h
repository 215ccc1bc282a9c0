// A private PulseAudio server for the sound tests: its own runtime folder,
// no autospawn, two null sinks ("speaker" for what the program plays,
// "micfeed" whose monitor is the default source the program records), and
// the environment that points a client's ALSA (through the ALSA PulseAudio
// plugin) and PulseAudio's own tools at it. The server dies with the test
// process and is stopped when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace soundtest {

using Environment = std::vector<std::pair<std::string, std::string>>;

class PulseServer {
 public:
  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Starts the server and waits until it answers; false with the reason in
  // error() otherwise.
  bool start();
  const std::string& error() const { return mError; }

  // Variables for a client: the server's socket, the runtime folder and a
  // client configuration without autospawn.
  const Environment& clientEnvironment() const { return mEnvironment; }
  // The ALSA configuration that makes the default device this server's.
  static const char* asoundrc();
  const std::string& folder() const { return mFolder; }

  // Runs a PulseAudio tool with the client environment and waits for it;
  // its exit status, or -1.
  int runTool(const std::vector<std::string>& args, std::string* output = nullptr);
  // Starts a tool in the background with standard output to a file; its
  // process id, or -1. stopTool ends it (SIGINT, then SIGKILL) and waits.
  pid_t startTool(const std::vector<std::string>& args, const std::string& outputPath);
  static void stopTool(pid_t pid);

 private:
  std::string mFolder;
  pid_t mServer = -1;
  Environment mEnvironment;
  std::string mError;
};

}  // namespace soundtest
