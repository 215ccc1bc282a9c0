// What the application implements to receive the phone's calls and signal
// strength, with the records they arrive in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One call; absent texts are empty.
struct PhoneCallStruct {
  int32_t state = 0;  // ovra::PhoneStatus_State
  std::string callerNumber;
  std::string callerId;
  std::string callerNumberType;
  uint32_t callDurationSeconds = 0;
  std::string callerThumbnail;  // image bytes
};

// One phone status report. Lives only for the duration of the callback.
struct PhoneStatusStruct {
  std::vector<PhoneCallStruct> calls;  // in the order the phone sent them
  int32_t numCalls = 0;                // entries of calls
  // The phone's uint32 signal strength in full; -1 when it sent none.
  int64_t signalStrength = -1;
};

class IPhoneStatusCallbacks {
 public:
  virtual ~IPhoneStatusCallbacks() = default;
  // Transport reader thread.
  virtual void phoneStatusCallback(const PhoneStatusStruct& status) = 0;
};
