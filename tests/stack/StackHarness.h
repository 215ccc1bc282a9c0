// A receiver stack core wired as the root object wires it: router, channel
// manager and a stand-in controller on service 0, channel 0; plus helpers
// that build wire frames and read back what the writer sends.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "ChannelManager.h"
#include "IPingControllerCallbacks.h"
#include "IoBuffer.h"
#include "MessageRouter.h"
#include "ProtocolEndpointBase.h"

namespace stacktest {

using Bytes = std::vector<uint8_t>;

// A frame as the writer put it on the wire.
struct WireFrame {
  uint8_t channel = 0;
  uint8_t flags = 0;
  uint16_t length = 0;
  uint32_t total = 0;
  Bytes payload;
  int kind() const { return flags & 0x03; }
};

struct Received {
  uint8_t channel;
  uint16_t type;
  Bytes bytes;  // the whole message as delivered
};

// Wire bytes of a frame; the total length is written for a first fragment.
Bytes makeFrame(uint8_t channel, uint8_t flags, const Bytes& payload, uint32_t total = 0);
// A payload: 16-bit big-endian type followed by the body.
Bytes typed(uint16_t type, const Bytes& body = {});
// `n` bytes of a recognisable pattern.
Bytes pattern(size_t n, uint8_t seed = 1);
Bytes serialized(const google::protobuf::MessageLite& message);
WireFrame parseWire(const IoBuffer& buffer);

// Service 0: records what reaches it, including unrecoverable errors.
class FakeController : public ProtocolEndpointBase, public OvraService::IPingControllerCallbacks {
 public:
  explicit FakeController(MessageRouter* router) : ProtocolEndpointBase(0, false, router) {}
  int routeMessage(unsigned char channel, unsigned short type,
                   const std::shared_ptr<IoBuffer>& message) override;
  void addDiscoveryInfo(ovra::ServiceDiscoveryResponse*) override {}
  void sendPingRequest(long long, bool) override {}
  void unrecoverableError(ovra::MessageStatus status) override { errors.push_back(status); }
  void highLatencyCallback(std::vector<int>) override {}
  void latencyBackToNormalCallback(std::vector<int>) override {}

  std::vector<int> errors;
  std::vector<Received> messages;
};

// A service endpoint that records its messages and answers each type with
// a chosen status (0 by default).
class RecordingEndpoint : public ProtocolEndpointBase {
 public:
  RecordingEndpoint(unsigned char serviceId, MessageRouter* router, bool raw = false)
      : ProtocolEndpointBase(serviceId, raw, router) {}
  int routeMessage(unsigned char channel, unsigned short type,
                   const std::shared_ptr<IoBuffer>& message) override;
  int handleRawMessage(unsigned char channel, const std::shared_ptr<IoBuffer>& message) override;
  void addDiscoveryInfo(ovra::ServiceDiscoveryResponse* response) override;

  using ProtocolEndpointBase::queueOutgoing;
  using ProtocolEndpointBase::queueOutgoingUnencrypted;
  using ProtocolEndpointBase::sendProto;

  std::map<uint16_t, int> statusByType;
  std::vector<Received> messages;
};

class StackHarness {
 public:
  StackHarness();
  ~StackHarness();

  // Offers one wire frame to the incoming road, copied into a new buffer
  // as the root object's copying entry does.
  int feed(const Bytes& wire);
  int feed(const uint8_t* wire, size_t length);
  // Every frame the writer hands out while frames wait (never blocks).
  std::vector<WireFrame> drain();
  // Registers the endpoint and opens `channel` for it through the phone's
  // channel-open request; the open response is drained.
  void open(ProtocolEndpointBase& endpoint, uint8_t channel);
  // A channel-control frame carrying `type` and `message`.
  static Bytes controlFrame(uint8_t channel, uint16_t type,
                            const google::protobuf::MessageLite& message, bool encrypted = false);

  MessageRouter router;
  ChannelManager manager;
  FakeController controller{&router};
};

}  // namespace stacktest
