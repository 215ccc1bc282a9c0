#include "VendorExtension.h"

#include "protos.pb.h"

VendorExtension::VendorExtension(unsigned char serviceId, MessageRouter* router)
    : ProtocolEndpointBase(serviceId, true, router) {}

VendorExtension::~VendorExtension() = default;

int VendorExtension::handleRawMessage(unsigned char /*channel*/,
                                      const std::shared_ptr<IoBuffer>& message) {
  // An extension registered without callbacks answers like an endpoint
  // that expects nothing.
  if (!mCallbacks) return ovra::STATUS_UNEXPECTED_MESSAGE;
  return mCallbacks->dataAvailable(message->begin(), message->size());
}

void VendorExtension::sendData(void* data, size_t length) {
  if (length == 0) return;
  queueOutgoing(data, length);
}
