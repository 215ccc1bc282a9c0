// What the application implements to receive the phone's turn-by-turn
// navigation for an instrument cluster.
#pragma once

#include <string>

#include "protos.pb.h"

class INavigationStatusCallbacks {
 public:
  virtual ~INavigationStatusCallbacks() = default;

  // Every operation runs on the transport reader thread.
  // An ovra::NavigationStatus_NavigationStatusEnum value.
  virtual void navigationStatusCallback(int status) = 0;
  // The next turn: turnSide is 0 when the phone gave none, image the PNG
  // bytes (empty when none), turnAngle and turnNumber -1 when absent.
  virtual void navigationNextTurnCallback(const std::string& road, int turnSide, int event,
                                          const std::string& image, int turnAngle,
                                          int turnNumber) = 0;
  // Distance and time to the next turn; displayDistanceE3 is 0 when absent.
  virtual void navigationNextTurnDistanceCallback(
      int distanceMeters, int timeToTurnSeconds, int displayDistanceE3,
      ovra::NavigationNextTurnDistanceEvent_DistanceUnits displayUnit) = 0;
  // The route ahead and the position on it; valid only during the call.
  virtual void navigationStateCallback(const ovra::NavigationState& state) = 0;
  virtual void navigationCurrentPositionCallback(
      const ovra::NavigationCurrentPosition& position) = 0;
};
