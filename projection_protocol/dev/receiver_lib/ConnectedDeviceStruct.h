// One device connected to the car, as the control channel exchanges it.
#pragma once

#include <string>

struct ConnectedDeviceStruct {
  std::string deviceName;
  int deviceId = 0;
};
