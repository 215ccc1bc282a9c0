// The endpoint of the phone status service: the phone reports its calls and
// signal strength; the head unit can report a press of a cluster control
// that concerns a call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "IPhoneStatusCallbacks.h"
#include "ProtocolEndpointBase.h"
#include "protos.pb.h"

class MessageRouter;

class PhoneStatusEndpoint : public ProtocolEndpointBase {
 public:
  PhoneStatusEndpoint(unsigned char serviceId, MessageRouter* router,
                      std::shared_ptr<IPhoneStatusCallbacks> callbacks);
  ~PhoneStatusEndpoint() override;

  int routeMessage(unsigned char channel, unsigned short type,
                   const std::shared_ptr<IoBuffer>& message) override;
  void addDiscoveryInfo(ovra::ServiceDiscoveryResponse* response) override;

  // Builds the record and hands it to the callbacks (when set).
  void handlePhoneStatus(const ovra::PhoneStatus& status);

  // Sends a PhoneStatusInput with the action (an
  // ovra::InstrumentClusterInput_InstrumentClusterAction value) and the
  // call's number and caller id, each only when not empty.
  // STATUS_INVALID_INPUT, sending nothing, for an undeclared action;
  // otherwise STATUS_SUCCESS, also when the channel is closed. Any thread.
  int reportAction(const std::string& callerNumber, const std::string& callerId,
                   uint32_t action);

  // Set at construction, before registration; read on the reader thread.
  std::shared_ptr<IPhoneStatusCallbacks> mCallbacks;
};
