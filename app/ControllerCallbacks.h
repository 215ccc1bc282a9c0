// The application's answers to the control channel's events: errors and
// latency reports are logged, the phone's bye-bye request ends the program,
// focus requests and voice-session notices go to the audio focus manager.
#pragma once

#include <string>
#include <vector>

#include "IControllerCallbacks.h"

// Forward declarations are enough because only pointers are stored; the source file includes the
// full types.
class AudioFocusManager;
class SdlApp;

// Each method overrides IControllerCallbacks, so a signature change in that interface becomes a
// compile error here.
class ControllerCallbacks : public IControllerCallbacks {
 public:
  // Neither pointer is owned or deleted; both must be non-null and outlive this object, because
  // the callbacks dereference them directly.
  ControllerCallbacks(AudioFocusManager* audioFocusManager, SdlApp* app);

  void serviceDiscoveryRequestCallback(const std::string& smallIcon,
                                       const std::string& mediumIcon,
                                       const std::string& largeIcon,
                                       const std::string& labelText,
                                       const std::string& deviceName,
                                       const std::string& instanceId) override;
  void unrecoverableErrorCallback(ovra::MessageStatus status) override;
  void bugreportRequestCallback(long long timestamp) override;
  void navigationFocusCallback(ovra::NavFocusType type) override;
  void byeByeRequestCallback(ovra::ByeByeReason reason) override;
  void byeByeResponseCallback() override;
  void voiceSessionNotificationCallback(ovra::VoiceSessionStatus status) override;
  void audioFocusRequestCallback(ovra::AudioFocusRequestType request) override;
  void carConnectedDevicesRequestCallback() override;
  void userSwitchRequestCallback(const ConnectedDeviceStruct& device) override;
  void batteryStatusNotificationCallback(int batteryLevel, int timeRemainingSeconds,
                                         bool criticalBattery) override;
  void highLatencyCallback(std::vector<int> latencies) override;
  void latencyBackToNormalCallback(std::vector<int> latencies) override;

 private:
  // Borrowed; it receives navigation focus, audio focus and voice-session events.
  AudioFocusManager* audioFocusManager;
  // Borrowed; it receives service discovery and the quit request.
  SdlApp* app;
};
