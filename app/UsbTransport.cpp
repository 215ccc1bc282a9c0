/*
 * A USB transport that keeps its device, accessory settings and configuration but never connects:
 * init, read and write each return false, while stop and prepareToStop do nothing.
 */
#include "UsbTransport.h"

UsbTransport::UsbTransport(const std::string& device, bool accessoryMode,
                           uint16_t accessoryPort, const Configuration* configuration)
    : device(device),
      accessoryMode(accessoryMode),
      accessoryPort(accessoryPort),
      configuration(configuration) {}

UsbTransport::~UsbTransport() = default;

bool UsbTransport::init() { return false; }

void UsbTransport::stop() {}

void UsbTransport::prepareToStop() {}

bool UsbTransport::read(uint8_t* /*buffer*/, int /*length*/, int* /*received*/,
                        int /*timeoutMs*/) {
  return false;
}

bool UsbTransport::write(const uint8_t* /*data*/, int /*length*/, int* /*sent*/,
                         int /*timeoutMs*/) {
  return false;
}

// The only call of this transport that answers true.
bool UsbTransport::detachOnShutdown() { return true; }
