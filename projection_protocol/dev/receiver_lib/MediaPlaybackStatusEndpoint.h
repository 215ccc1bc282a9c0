// The endpoint of the media playback status service: the phone reports what
// its media player does and what it plays; the head unit can report a press
// of a cluster control.
#pragma once

#include <cstdint>
#include <memory>

#include "IMediaPlaybackStatusCallbacks.h"
#include "ProtocolEndpointBase.h"
#include "protos.pb.h"

class MessageRouter;

class MediaPlaybackStatusEndpoint : public ProtocolEndpointBase {
 public:
  MediaPlaybackStatusEndpoint(unsigned char serviceId, MessageRouter* router,
                              std::shared_ptr<IMediaPlaybackStatusCallbacks> callbacks);
  ~MediaPlaybackStatusEndpoint() override;

  int routeMessage(unsigned char channel, unsigned short type,
                   const std::shared_ptr<IoBuffer>& message) override;
  void addDiscoveryInfo(ovra::ServiceDiscoveryResponse* response) override;

  // Build the record and hand it to the callbacks (when set).
  void handleMediaPlaybackStatus(const ovra::MediaPlaybackStatus& status);
  void handleMediaPlaybackMetadata(const ovra::MediaPlaybackMetadata& metadata);

  // Sends an InstrumentClusterInput with the action (an
  // ovra::InstrumentClusterInput_InstrumentClusterAction value).
  // STATUS_INVALID_INPUT, sending nothing, for an undeclared action;
  // otherwise STATUS_SUCCESS, also when the channel is closed. Any thread.
  int reportAction(uint32_t action);

  // Set at construction, before registration; read on the reader thread.
  std::shared_ptr<IMediaPlaybackStatusCallbacks> mCallbacks;
};
