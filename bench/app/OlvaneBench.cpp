// Runs olvane against the phone-side test peer on loopback and prints two
// figures over several runs:
// - the time from starting the program to the peer holding the service
//   discovery response (connect, version exchange, TLS handshake, discovery);
// - the CPU time the program uses per second of wall time while connected to
//   a silent phone (one that only answers the head unit's pings), for the
//   main thread (the main loop) and for the whole process.
//
// Usage: bench_olvane [runs] [idle seconds]   (defaults: 5 runs, 3 seconds)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "OlvaneProcess.h"
#include "PhonePeer.h"
#include "PeerTransport.h"
#include "protos.pb.h"

namespace {

using Clock = std::chrono::steady_clock;

// Time a thread has run on a CPU, in seconds (schedstat counts nanoseconds).
double threadCpu(const std::string& pid, const std::string& tid) {
  std::ifstream file("/proc/" + pid + "/task/" + tid + "/schedstat");
  unsigned long long nanos = 0;
  file >> nanos;
  return static_cast<double>(nanos) / 1e9;
}

// The same, summed over every thread of the process.
double processCpu(const std::string& pid) {
  double total = 0;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + pid + "/task", error)) {
    total += threadCpu(pid, entry.path().filename().string());
  }
  return total;
}

struct RunFigures {
  double discoveryMs = 0;
  double mainThreadCpuMsPerSecond = 0;
  double processCpuMsPerSecond = 0;
};

bool runOnce(double idleSeconds, RunFigures* figures) {
  olvanetest::OlvaneProcess olvane;
  auto listener = phonepeer::TcpListener::open();
  if (!listener) return false;
  const std::string config = olvane.writeConfig("headunit.ini");
  const auto started = Clock::now();
  if (!olvane.start({"-c", config, "-a", "127.0.0.1:" + std::to_string(listener->port())})) {
    return false;
  }
  phonepeer::PhonePeerOptions options;
  options.headUnitPings = phonepeer::PingPolicy::Answer;
  auto phone = phonepeer::PhonePeer::accept(*listener, options);
  if (!phone || !phone->establish() || !phone->discover()) {
    std::fprintf(stderr, "session failed: %s\n%s", phone ? phone->lastError().c_str() : "",
                 olvane.err().c_str());
    return false;
  }
  figures->discoveryMs =
      std::chrono::duration<double, std::milli>(Clock::now() - started).count();

  // Let the start-up settle, then measure a silent stretch.
  const std::string pid = std::to_string(olvane.pid());
  phone->expectSilence(olvanetest::Millis(500));
  const auto idleStart = Clock::now();
  const double mainBefore = threadCpu(pid, pid);
  const double processBefore = processCpu(pid);
  // The peer answers the head unit's pings as they come.
  phone->expectSilence(olvanetest::Millis(static_cast<long>(idleSeconds * 1000)));
  const double mainAfter = threadCpu(pid, pid);
  const double processAfter = processCpu(pid);
  const double wall = std::chrono::duration<double>(Clock::now() - idleStart).count();
  figures->mainThreadCpuMsPerSecond = (mainAfter - mainBefore) * 1000.0 / wall;
  figures->processCpuMsPerSecond = (processAfter - processBefore) * 1000.0 / wall;

  phone->sendByeByeRequest(ovra::USER_SELECTION);
  const auto status = olvane.waitExit();
  if (!status || *status != 0) {
    std::fprintf(stderr, "olvane did not end cleanly\n%s", olvane.err().c_str());
    return false;
  }
  return true;
}

void printSeries(const char* title, const char* unit, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::printf("%-58s median %8.2f %s   (min %.2f, max %.2f, %zu runs)\n", title,
              values[values.size() / 2], unit, values.front(), values.back(), values.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const double idleSeconds = argc > 2 ? std::max(0.5, std::atof(argv[2])) : 3.0;
  std::vector<double> discovery, mainCpu, processCpu;
  for (int i = 0; i < runs; ++i) {
    RunFigures figures;
    if (!runOnce(idleSeconds, &figures)) {
      std::fprintf(stderr, "run %d failed\n", i + 1);
      return 1;
    }
    discovery.push_back(figures.discoveryMs);
    mainCpu.push_back(figures.mainThreadCpuMsPerSecond);
    processCpu.push_back(figures.processCpuMsPerSecond);
  }
  std::printf("olvane on loopback against the phone-side test peer\n");
  printSeries("start to accepted service discovery", "ms", discovery);
  printSeries("idle CPU, main thread (main loop), silent phone", "ms/s", mainCpu);
  printSeries("idle CPU, whole process, silent phone", "ms/s", processCpu);
  return 0;
}
