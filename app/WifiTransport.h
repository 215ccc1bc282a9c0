// A Wi-Fi transport that never connects: it holds its host text and refuses
// every read and write. Nothing in the program constructs it.
#pragma once

#include <string>

#include "Transport.h"

class WifiTransport : public Transport {
 public:
  explicit WifiTransport(const std::string& host);
  ~WifiTransport() override;

  bool init() override;
  void stop() override;
  void prepareToStop() override;
  bool read(uint8_t* buffer, int length, int* received, int timeoutMs) override;
  bool write(const uint8_t* data, int length, int* sent, int timeoutMs) override;

 private:
  std::string host;
  int socketFd = -1;
};
