// The phone's side of the status services: it finds the navigation, phone
// and playback status services in a discovery response, opens their
// channels and sends what a phone's navigation, telephony and media player
// report, and it makes the PNG turn images a phone renders (and broken or
// oversized ones).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "PhonePeer.h"
#include "protos.pb.h"

namespace phonepeer {

// The service ids of the status services a discovery response announces.
struct StatusServices {
  std::optional<int32_t> navigation;
  std::optional<int32_t> phone;
  std::optional<int32_t> playback;
};
StatusServices findStatusServices(const ovra::ServiceDiscoveryResponse& response);

class StatusPhone {
 public:
  // The channels the phone opens for the three services.
  static constexpr uint8_t kNavigationChannel = 10;
  static constexpr uint8_t kPhoneChannel = 11;
  static constexpr uint8_t kPlaybackChannel = 12;

  explicit StatusPhone(PhonePeer& peer) : peer_(peer) {}

  // Opens the channel of every announced status service; false (with the
  // peer's lastError) when one is refused or unanswered.
  bool openChannels(const StatusServices& services);

  bool sendNavigationStatus(int status);
  bool sendNextTurn(const ovra::NavigationNextTurnEvent& event);
  bool sendTurnDistance(const ovra::NavigationNextTurnDistanceEvent& event);
  bool sendNavigationState(const ovra::NavigationState& state);
  bool sendCurrentPosition(const ovra::NavigationCurrentPosition& position);
  bool sendPhoneStatus(const ovra::PhoneStatus& status);
  bool sendPlaybackStatus(const ovra::MediaPlaybackStatus& status);
  bool sendPlaybackMetadata(const ovra::MediaPlaybackMetadata& metadata);

  PhonePeer& peer() { return peer_; }

 private:
  PhonePeer& peer_;
};

// A phone call as PhoneStatus carries it.
ovra::PhoneStatus_Call makeCall(ovra::PhoneStatus_State state, uint32_t durationSeconds,
                                const std::string& number, const std::string& callerId,
                                const std::string& numberType);

// An 8-bit RGB PNG of the size, every pixel of the colour.
std::string makePng(uint32_t width, uint32_t height, uint8_t red, uint8_t green, uint8_t blue);

}  // namespace phonepeer
