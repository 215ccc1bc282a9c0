/*
 * A Wi-Fi transport that keeps its host text but never connects: init, read and write return
 * false, and stop and prepareToStop do nothing.
 */
#include "WifiTransport.h"

WifiTransport::WifiTransport(const std::string& host) : host(host) {}

WifiTransport::~WifiTransport() = default;

bool WifiTransport::init() { return false; }

void WifiTransport::stop() {}

void WifiTransport::prepareToStop() {}

bool WifiTransport::read(uint8_t* /*buffer*/, int /*length*/, int* /*received*/,
                         int /*timeoutMs*/) {
  return false;
}

bool WifiTransport::write(const uint8_t* /*data*/, int /*length*/, int* /*sent*/,
                          int /*timeoutMs*/) {
  return false;
}
