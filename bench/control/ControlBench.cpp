// Prints how long the head unit's stack takes over loopback TCP:
//   - from the first byte of the link to an accepted service discovery
//     response (version exchange and TLS handshake included, both sides'
//     work counted), per session;
//   - the round trip of a phone's ping through the stack, next to the round
//     trip of the same bytes through a bare loopback echo, so that the
//     stack's own share shows.
//
//   control_bench [sessions] [pings]     (defaults 40 and 5000)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HeadUnitHarness.h"
#include "PhonePeer.h"

namespace {

using Clock = std::chrono::steady_clock;
using controltest::HeadUnitHarness;
using controltest::HeadUnitOptions;

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

struct Summary {
  double median, p90, p99, min;
};

Summary summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  auto at = [&](double q) {
    return values[std::min(values.size() - 1, static_cast<size_t>(q * (values.size() - 1) + 0.5))];
  };
  return {at(0.5), at(0.9), at(0.99), values.front()};
}

void print(const char* what, const Summary& s, const char* unit) {
  std::printf("%-44s median %9.1f  p90 %9.1f  p99 %9.1f  min %9.1f %s\n", what, s.median, s.p90,
              s.p99, s.min, unit);
}

HeadUnitOptions benchHeadUnit() {
  HeadUnitOptions options;
  options.services = {controltest::describeSensorSource({ovra::SENSOR_SPEED}),
                      controltest::describeAudioSink(ovra::AUDIO_STREAM_MEDIA),
                      controltest::describeInputSource(1280, 720)};
  return options;
}

// One session: the clock starts when the head unit starts its link.
bool timeSetUp(double* setUpMicros) {
  HeadUnitHarness headUnit(benchHeadUnit());
  if (!headUnit.ready()) return false;
  auto listener = phonepeer::TcpListener::open();
  if (!listener) return false;
  auto headUnitEnd = phonepeer::TcpTransport::connect(listener->port(), controltest::kWait);
  auto phoneEnd = listener ? listener->accept(controltest::kWait) : nullptr;
  if (!headUnitEnd || !phoneEnd) return false;
  phonepeer::PhonePeer phone(std::move(phoneEnd), controltest::acceptedPhoneOptions());

  const auto start = Clock::now();
  headUnit.start(std::move(headUnitEnd));
  if (!phone.establish()) return false;
  auto response = phone.discover();
  const auto end = Clock::now();
  if (!response) return false;
  *setUpMicros = micros(end - start);
  headUnit.stop();
  return true;
}

// The phone's pings through the stack, one at a time.
bool timePings(int count, std::vector<double>* rtts, size_t* wireBytes) {
  auto session = controltest::openTcpSession(benchHeadUnit());
  if (!session || !session->phone->establish() || !session->phone->discover()) return false;
  phonepeer::PhonePeer& phone = *session->phone;
  const std::string data(16, 'p');
  for (int i = 0; i < count; ++i) {
    const uint64_t sentBefore = session->phoneStream->bytesWritten();
    const auto start = Clock::now();
    if (!phone.sendPingRequest(i, false, data)) return false;
    auto response = phone.readPingResponse();
    const auto end = Clock::now();
    if (!response || response->timestamp() != i) return false;
    rtts->push_back(micros(end - start));
    *wireBytes = session->phoneStream->bytesWritten() - sentBefore;
  }
  return true;
}

// The same number of bytes each way through a bare loopback echo.
bool timeEcho(int count, size_t bytes, std::vector<double>* rtts) {
  auto listener = phonepeer::TcpListener::open();
  if (!listener) return false;
  auto client = phonepeer::TcpTransport::connect(listener->port(), controltest::kWait);
  auto server = listener->accept(controltest::kWait);
  if (!client || !server) return false;
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    std::vector<char> buffer(64 * 1024);
    while (!stop) {
      size_t got = 0;
      auto status = server->read(buffer.data(), buffer.size(), &got, controltest::Millis(50));
      if (status == phonepeer::ReadStatus::Timeout) continue;
      if (status != phonepeer::ReadStatus::Data || !server->write(buffer.data(), got)) break;
    }
  });
  const std::string message(bytes, 'e');
  std::vector<char> buffer(64 * 1024);
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    const auto start = Clock::now();
    ok = client->write(message.data(), message.size());
    size_t received = 0;
    while (ok && received < bytes) {
      size_t got = 0;
      ok = client->read(buffer.data(), buffer.size(), &got, controltest::kWait) ==
           phonepeer::ReadStatus::Data;
      received += got;
    }
    rtts->push_back(micros(Clock::now() - start));
  }
  stop = true;
  client->close();
  echo.join();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int sessions = argc > 1 ? std::atoi(argv[1]) : 40;
  const int pings = argc > 2 ? std::atoi(argv[2]) : 5000;
  // The stack's log lines would time the terminal, not the stack.
  std::fflush(stderr);
  if (!freopen("/dev/null", "w", stderr)) return 1;

  std::vector<double> setUps;
  for (int i = 0; i < sessions; ++i) {
    double value = 0;
    if (!timeSetUp(&value)) {
      std::printf("set-up %d failed\n", i);
      return 1;
    }
    setUps.push_back(value);
  }

  std::vector<double> stackRtts;
  size_t pingBytes = 0;
  if (!timePings(pings, &stackRtts, &pingBytes)) {
    std::printf("ping run failed\n");
    return 1;
  }
  std::vector<double> echoRtts;
  if (!timeEcho(pings, pingBytes, &echoRtts)) {
    std::printf("echo run failed\n");
    return 1;
  }

  std::printf("control channel over loopback TCP (%d sessions, %d pings of %zu wire bytes)\n",
              sessions, pings, pingBytes);
  print("first byte to accepted discovery response", summarise(setUps), "us");
  const Summary stack = summarise(stackRtts);
  const Summary echo = summarise(echoRtts);
  print("phone ping round trip through the stack", stack, "us");
  print("same bytes through a bare loopback echo", echo, "us");
  std::printf("%-44s median %9.1f us\n", "stack's share of a ping round trip",
              stack.median - echo.median);
  return 0;
}
