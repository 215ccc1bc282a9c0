// The base of endpoints that exchange opaque bytes with a phone application
// over a raw channel of their own: no 16-bit type, no protocol-buffer
// framing. Every message from the phone goes whole to the callbacks, and
// sendData sends bytes unchanged. A concrete extension supplies its service
// description (addDiscoveryInfo).
#pragma once

#include <cstddef>
#include <memory>

#include "IVendorExtensionCallbacks.h"
#include "ProtocolEndpointBase.h"

class MessageRouter;

class VendorExtension : public ProtocolEndpointBase {
 public:
  VendorExtension(unsigned char serviceId, MessageRouter* router);
  ~VendorExtension() override;

  // Hands the message's bytes to mCallbacks and returns their result.
  int handleRawMessage(unsigned char channel, const std::shared_ptr<IoBuffer>& message) override;

  // Queues `length` bytes as one message on the channel, encrypted, while
  // the channel is open; otherwise does nothing. An empty message puts
  // nothing on the wire (a frame cannot carry it). Any thread.
  void sendData(void* data, size_t length);

  // Set by the concrete extension before it is registered; written on the
  // main thread before the connection starts and only read afterwards
  // (reader thread).
  std::shared_ptr<IVendorExtensionCallbacks> mCallbacks;
};
