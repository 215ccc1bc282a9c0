// A USB transport that never connects: it holds its settings and refuses
// every read and write. Nothing in the program constructs it.
#pragma once

#include <cstdint>
#include <string>

#include "Transport.h"

class Configuration;

class UsbTransport : public Transport {
 public:
  UsbTransport(const std::string& device, bool accessoryMode, uint16_t accessoryPort,
               const Configuration* configuration);
  ~UsbTransport() override;

  bool init() override;
  void stop() override;
  void prepareToStop() override;
  bool read(uint8_t* buffer, int length, int* received, int timeoutMs) override;
  bool write(const uint8_t* data, int length, int* sent, int timeoutMs) override;
  bool detachOnShutdown() override;

 private:
  void* context = nullptr;
  void* handle = nullptr;
  uint32_t flags = 0;
  std::string device;
  bool accessoryMode;
  uint16_t accessoryPort;
  const Configuration* configuration;
};
