// The application's side of the control channel. The controller calls these
// on the thread that feeds incoming bytes, except where noted; the ping
// service calls unrecoverableErrorCallback and the two latency reports from
// its timer thread, and a frame encryption failure is reported from the
// writer thread.
#pragma once

#include <string>
#include <vector>

#include "ConnectedDeviceStruct.h"
#include "protos.pb.h"

class IControllerCallbacks {
 public:
  virtual ~IControllerCallbacks() = default;

  // The phone asked for service discovery; the response follows at once.
  virtual void serviceDiscoveryRequestCallback(const std::string& smallIcon,
                                               const std::string& mediumIcon,
                                               const std::string& largeIcon,
                                               const std::string& labelText,
                                               const std::string& deviceName,
                                               const std::string& instanceId) = 0;
  // Authentication failure, framing error, frame encryption failure or ping
  // timeout.
  virtual void unrecoverableErrorCallback(ovra::MessageStatus status) = 0;
  // A ping from the phone asked for a bug report.
  virtual void bugreportRequestCallback(long long timestamp) = 0;
  virtual void navigationFocusCallback(ovra::NavFocusType type) = 0;
  virtual void byeByeRequestCallback(ovra::ByeByeReason reason) = 0;
  virtual void byeByeResponseCallback() = 0;
  virtual void voiceSessionNotificationCallback(ovra::VoiceSessionStatus status) = 0;
  virtual void audioFocusRequestCallback(ovra::AudioFocusRequestType request) = 0;
  virtual void carConnectedDevicesRequestCallback() = 0;
  virtual void userSwitchRequestCallback(const ConnectedDeviceStruct& device) = 0;
  virtual void batteryStatusNotificationCallback(int batteryLevel, int timeRemainingSeconds,
                                                 bool criticalBattery) = 0;
  // The latest round-trip times are all at or above the threshold.
  virtual void highLatencyCallback(std::vector<int> latencies) = 0;
  // The latest round-trip times are all below the threshold again.
  virtual void latencyBackToNormalCallback(std::vector<int> latencies) = 0;
};
