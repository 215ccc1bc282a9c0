/*
 * Implements the control channel's callbacks by handing each event to one of two collaborators or
 * to an output line. Service discovery and the phone's bye-bye request go to the SdlApp, and focus
 * and voice-session events go to the AudioFocusManager. Latency reports are printed to standard
 * output rather than through the logger; the other events are logged or dropped. Both collaborator
 * pointers are used without a null check, so they must be valid while callbacks can arrive.
 */
#include "ControllerCallbacks.h"

#include <cstdio>

#include "AudioFocusManager.h"
#include "Log.h"
#include "SdlApp.h"

namespace {

// One line on standard output: the title, then "<latency>, " for each.
void printLatencies(const char* title, const std::vector<int>& latencies) {
  // fputs keeps the title from being read as a format; every value gets ", " after it, the last
  // included, so {12, 40} prints "High latency detected: 12, 40, ", and an empty list prints only
  // the title.
  std::fputs(title, stdout);
  for (int latency : latencies) {
    std::printf("%d, ", latency);
  }
  std::fputc('\n', stdout);
  // Flushing makes the report appear at once even when standard output is a pipe or a file.
  std::fflush(stdout);
}

}  // namespace

ControllerCallbacks::ControllerCallbacks(AudioFocusManager* audioFocusManager, SdlApp* app)
    : audioFocusManager(audioFocusManager), app(app) {}

void ControllerCallbacks::serviceDiscoveryRequestCallback(const std::string&, const std::string&,
                                                          const std::string&, const std::string&,
                                                          const std::string&,
                                                          const std::string&) {
  // The icons, label, device name and instance id are all ignored; the request only tells the app
  // that discovery happened.
  app->onServiceDiscovery();
}

void ControllerCallbacks::unrecoverableErrorCallback(ovra::MessageStatus status) {
  // A ping timeout is only a warning; any other status is logged as an error with its numeric
  // value, and neither case ends the session here.
  if (status == ovra::STATUS_PING_TIMEOUT) {
    utils::Log::W("Ping timeout");
  } else {
    utils::Log::E("Unrecoverable error %d", static_cast<int>(status));
  }
}

void ControllerCallbacks::bugreportRequestCallback(long long timestamp) {
  utils::Log::I("Bugreport requested %lld", timestamp);
}

void ControllerCallbacks::navigationFocusCallback(ovra::NavFocusType type) {
  audioFocusManager->onOvraRequestedNavigationFocus(type);
}

void ControllerCallbacks::byeByeRequestCallback(ovra::ByeByeReason reason) {
  utils::Log::I("Received ByeBye %d from phone.", static_cast<int>(reason));
  // The reason is only logged; any bye-bye from the phone makes the app quit.
  app->requestQuit();
}

void ControllerCallbacks::byeByeResponseCallback() {}

void ControllerCallbacks::voiceSessionNotificationCallback(ovra::VoiceSessionStatus status) {
  audioFocusManager->SetVoiceSessionStatus(status);
}

void ControllerCallbacks::audioFocusRequestCallback(ovra::AudioFocusRequestType request) {
  audioFocusManager->onOvraRequestedAudioFocus(request);
}

// Connected-device requests, user switches and battery notices are accepted and dropped; the
// battery level, remaining time and critical flag are not used.
void ControllerCallbacks::carConnectedDevicesRequestCallback() {}

void ControllerCallbacks::userSwitchRequestCallback(const ConnectedDeviceStruct&) {}

void ControllerCallbacks::batteryStatusNotificationCallback(int, int, bool) {}

// The latencies arrive by value because the interface declares them that way.
void ControllerCallbacks::highLatencyCallback(std::vector<int> latencies) {
  printLatencies("High latency detected: ", latencies);
}

void ControllerCallbacks::latencyBackToNormalCallback(std::vector<int> latencies) {
  printLatencies("Latency back to normal detected: ", latencies);
}
