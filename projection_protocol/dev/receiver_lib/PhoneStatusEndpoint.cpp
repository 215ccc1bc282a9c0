/*
 * Turns the phone's PhoneStatus messages into a PhoneStatusStruct for the application's callbacks,
 * and sends cluster-control presses back as PhoneStatusInput. Incoming data goes from
 * routeMessage, which parses the protobuf behind the two type bytes, to handlePhoneStatus.
 * reportAction checks the action before sending through the base's sendProto, which drops the
 * message while the channel is closed.
 */
#include "PhoneStatusEndpoint.h"

#include <utility>

#include "MessageRouter.h"
#include "StackLog.h"

PhoneStatusEndpoint::PhoneStatusEndpoint(unsigned char serviceId, MessageRouter* router,
                                         std::shared_ptr<IPhoneStatusCallbacks> callbacks)
    : ProtocolEndpointBase(serviceId, false, router), mCallbacks(std::move(callbacks)) {}

PhoneStatusEndpoint::~PhoneStatusEndpoint() = default;

int PhoneStatusEndpoint::routeMessage(unsigned char /*channel*/, unsigned short type,
                                      const std::shared_ptr<IoBuffer>& message) {
  if (type != ovra::PHONE_STATUS) return ovra::STATUS_UNEXPECTED_MESSAGE;
  ovra::PhoneStatus status;
  // Skips the two type bytes that still lead the message.
  if (!status.ParseFromArray(message->begin() + 2, static_cast<int>(message->size() - 2))) {
    STACK_LOG_PARSE_FAILURE();
    return ovra::STATUS_UNEXPECTED_MESSAGE;
  }
  handlePhoneStatus(status);
  return ovra::STATUS_SUCCESS;
}

void PhoneStatusEndpoint::handlePhoneStatus(const ovra::PhoneStatus& status) {
  // Without callbacks the status is parsed and then dropped.
  if (!mCallbacks) return;
  PhoneStatusStruct record;
  record.calls.reserve(static_cast<size_t>(status.calls_size()));
  for (const ovra::PhoneStatus_Call& call : status.calls()) {
    PhoneCallStruct entry;
    entry.state = call.phone_state();
    entry.callerNumber = call.caller_number();
    entry.callerId = call.caller_id();
    entry.callerNumberType = call.caller_number_type();
    entry.callDurationSeconds = call.call_duration_seconds();
    entry.callerThumbnail = call.caller_thumbnail();
    record.calls.push_back(std::move(entry));
  }
  // Always equals record.calls.size(), since every call is copied above.
  record.numCalls = status.calls_size();
  // -1 marks an absent strength, so a reported 0 stays distinguishable.
  record.signalStrength =
      status.has_signal_strength() ? static_cast<int64_t>(status.signal_strength()) : -1;
  mCallbacks->phoneStatusCallback(record);
}

int PhoneStatusEndpoint::reportAction(const std::string& callerNumber,
                                      const std::string& callerId, uint32_t action) {
  // The range test comes first so the cast to int keeps the value; 0x80000000 would otherwise turn
  // negative.
  if (action > static_cast<uint32_t>(INT32_MAX) ||
      !ovra::InstrumentClusterInput_InstrumentClusterAction_IsValid(static_cast<int>(action))) {
    return ovra::STATUS_INVALID_INPUT;
  }
  ovra::PhoneStatusInput input;
  input.mutable_input()->set_action(
      static_cast<ovra::InstrumentClusterInput_InstrumentClusterAction>(action));
  // Empty strings leave the fields unset rather than sending them empty.
  if (!callerNumber.empty()) input.set_caller_number(callerNumber);
  if (!callerId.empty()) input.set_caller_id(callerId);
  // The send's result is not passed on, so a dropped send still reports success.
  sendProto(ovra::PHONE_STATUS_INPUT, input);
  return ovra::STATUS_SUCCESS;
}

void PhoneStatusEndpoint::addDiscoveryInfo(ovra::ServiceDiscoveryResponse* response) {
  ovra::Service* service = response->add_services();
  service->set_id(mServiceId);
  // The empty phone_status_service marks the entry's kind; it carries no settings.
  service->mutable_phone_status_service();
}
