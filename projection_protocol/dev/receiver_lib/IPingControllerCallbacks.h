// The face that the control-channel controller shows to its ping service.
// The message router also reaches the controller through it to report an
// unrecoverable error.
#pragma once

#include <vector>

#include "protos.pb.h"

namespace OvraService {

class IPingControllerCallbacks {
 public:
  virtual ~IPingControllerCallbacks() = default;
  virtual void sendPingRequest(long long timestamp, bool bugReport) = 0;
  virtual void unrecoverableError(ovra::MessageStatus status) = 0;
  virtual void highLatencyCallback(std::vector<int> latencies) = 0;
  virtual void latencyBackToNormalCallback(std::vector<int> latencies) = 0;
};

}  // namespace OvraService
