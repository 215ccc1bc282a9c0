// A TCP connection to the port that the Lopa debug bridge forwards to the
// phone (whose projection client runs its "Head Unit Server").
#pragma once

#include <atomic>
#include <string>

#include "Transport.h"

class LopaTransport : public Transport {
 public:
  static constexpr const char* kDefaultHost = "localhost";
  static constexpr const char* kDefaultPort = "5277";

  // `hostAndPort` is the command line's text, possibly empty: "host:port",
  // "host:", ":port", "port" or "".
  explicit LopaTransport(const std::string& hostAndPort);
  ~LopaTransport() override;

  // Splits the text at its first ':'; a missing host is "localhost", a
  // missing port "5277".
  static void splitHostAndPort(const std::string& text, std::string* host, std::string* port);
  // Empty when the text can name a phone, else a one-line description of
  // the problem: a port written as a number must be from 1 to 65535 (the
  // resolver would otherwise cut it to 16 bits). A port that is not a
  // number is a service name for the resolver.
  static std::string validate(const std::string& hostAndPort);

  bool init() override;
  void stop() override;
  void prepareToStop() override;
  bool read(uint8_t* buffer, int length, int* received, int timeoutMs) override;
  bool write(const uint8_t* data, int length, int* sent, int timeoutMs) override;

 private:
  // Waits up to timeoutMs (negative: without limit) until the socket has
  // one of `events` or prepareToStop was called.
  void waitFor(short events, int timeoutMs);

  std::string hostAndPort;
  // Read by both transport threads; opened and closed only while neither
  // runs.
  int socketFd = -1;
  std::atomic<bool> socketShutDown{false};
  // Made readable by prepareToStop, which ends the threads' waits. Created by
  // init and closed by stop, while neither thread runs; -1 when none.
  int mWakeFd = -1;
};
