// The endpoint of the navigation status service: the phone's turn-by-turn
// guidance for the instrument cluster. It advertises how the cluster wants
// turns shown and passes the phone's navigation messages on.
#pragma once

#include <cstdint>
#include <memory>

#include "INavigationStatusCallbacks.h"
#include "ProtocolEndpointBase.h"
#include "protos.pb.h"

class MessageRouter;

class NavigationStatusEndpoint : public ProtocolEndpointBase {
 public:
  // clusterType is an ovra::NavigationStatusService_InstrumentClusterType
  // value; the image settings are advertised only for IMAGE.
  NavigationStatusEndpoint(unsigned char serviceId, MessageRouter* router,
                           int32_t minimumIntervalMs, int32_t clusterType, int32_t imageHeight,
                           int32_t imageWidth, int32_t colourDepthBits,
                           std::shared_ptr<INavigationStatusCallbacks> callbacks);
  ~NavigationStatusEndpoint() override;

  int routeMessage(unsigned char channel, unsigned short type,
                   const std::shared_ptr<IoBuffer>& message) override;
  void addDiscoveryInfo(ovra::ServiceDiscoveryResponse* response) override;

  // The steps of the dispatch: each passes its message on to the callbacks
  // (when set) when it carries something to show.
  void handleNavigationStatus(const ovra::NavigationStatus& status);
  void handleNavigationNextTurnEvent(const ovra::NavigationNextTurnEvent& event);
  void handleNavigationDistanceEvent(const ovra::NavigationNextTurnDistanceEvent& event);
  void handleNavigationState(const ovra::NavigationState& state);
  void handleNavigationCurrentPosition(const ovra::NavigationCurrentPosition& position);

  // Ask the phone to start or stop sending navigation status. Any thread.
  int start();
  int stop();

  // The description, set at construction before registration.
  int32_t mMinimumIntervalMs;
  int32_t mImageHeight;
  int32_t mImageWidth;
  int32_t mColourDepthBits;
  int32_t mClusterType;
  // Set at construction, before registration; read on the reader thread.
  std::shared_ptr<INavigationStatusCallbacks> mCallbacks;
};
