/*
 * Helpers for the router tests build and read wire frames: channel byte, flags byte, 16-bit
 * big-endian length and, when the low two flag bits are 01, a 32-bit total, followed by a payload
 * that starts with a two-byte big-endian type. StackHarness links the manager and the router to
 * each other, then opens channel 0 for the controller. Tests push frames in through feed, which
 * goes through queueIncoming, and collect the encoded replies with drain. RecordingEndpoint and
 * FakeController keep every delivered message for later checks.
 */
#include "StackHarness.h"

#include <google/protobuf/message_lite.h>

#include <cstring>

namespace stacktest {

Bytes makeFrame(uint8_t channel, uint8_t flags, const Bytes& payload, uint32_t total) {
  // The length field holds the payload size cut to 16 bits.
  Bytes wire = {channel, flags, static_cast<uint8_t>(payload.size() >> 8),
                static_cast<uint8_t>(payload.size())};
  // Low flag bits 01 add a four-byte total after the header; for example, flags 0x05 with total 20
  // give an eight-byte header.
  if ((flags & 0x03) == 1) {
    for (int shift = 24; shift >= 0; shift -= 8) wire.push_back(static_cast<uint8_t>(total >> shift));
  }
  wire.insert(wire.end(), payload.begin(), payload.end());
  return wire;
}

Bytes typed(uint16_t type, const Bytes& body) {
  // Example: type 0x8001 becomes the bytes 0x80, 0x01.
  Bytes out = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes pattern(size_t n, uint8_t seed) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 8));
  return out;
}

Bytes serialized(const google::protobuf::MessageLite& message) {
  // The partial form skips the required-field check, so incomplete messages still serialize.
  std::string text = message.SerializePartialAsString();
  return Bytes(text.begin(), text.end());
}

WireFrame parseWire(const IoBuffer& buffer) {
  WireFrame frame;
  const uint8_t* p = buffer.begin();
  frame.channel = p[0];
  frame.flags = p[1];
  frame.length = static_cast<uint16_t>((p[2] << 8) | p[3]);
  size_t header = 4;
  if ((frame.flags & 0x03) == 1) {
    frame.total = (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
    header = 8;
  }
  // The payload runs to the end of the buffer; the length field is read but not used to cut it.
  frame.payload.assign(p + header, p + buffer.size());
  return frame;
}

static Received record(unsigned char channel, unsigned short type,
                       const std::shared_ptr<IoBuffer>& message) {
  return Received{channel, type, Bytes(message->begin(), message->begin() + message->size())};
}

int FakeController::routeMessage(unsigned char channel, unsigned short type,
                                 const std::shared_ptr<IoBuffer>& message) {
  messages.push_back(record(channel, type, message));
  return ovra::STATUS_SUCCESS;
}

int RecordingEndpoint::routeMessage(unsigned char channel, unsigned short type,
                                    const std::shared_ptr<IoBuffer>& message) {
  messages.push_back(record(channel, type, message));
  auto found = statusByType.find(type);
  // Returns the status set in statusByType for this type, or 0 when none is set.
  return found == statusByType.end() ? 0 : found->second;
}

int RecordingEndpoint::handleRawMessage(unsigned char channel,
                                        const std::shared_ptr<IoBuffer>& message) {
  // Raw payloads have no type prefix, so they are recorded with type 0.
  messages.push_back(record(channel, 0, message));
  return ovra::STATUS_SUCCESS;
}

void RecordingEndpoint::addDiscoveryInfo(ovra::ServiceDiscoveryResponse* response) {
  response->add_services()->set_id(serviceId());
}

// The order gives a running stack whose channel 0 is already mapped, registered with priority -128
// and marked open for the controller, with no open handshake.
StackHarness::StackHarness() {
  manager.init(&router);
  router.init(&manager);
  router.registerService(&controller);
  router.setupMapping(0, 0);
  manager.registerChannel(0, -128);
  controller.onChannelOpened(0);
}

StackHarness::~StackHarness() {
  manager.prepareShutdown();
  router.shutdown();
  manager.shutdown();
}

int StackHarness::feed(const Bytes& wire) { return feed(wire.data(), wire.size()); }

int StackHarness::feed(const uint8_t* wire, size_t length) {
  // As the root object's copying entry copies a frame.
  std::shared_ptr<IoBuffer> buffer = IoBuffer::makeShared(length);
  // The copy is skipped for an empty frame.
  if (length > 0) memcpy(buffer->data, wire, length);
  return manager.queueIncoming(buffer);
}

std::vector<WireFrame> StackHarness::drain() {
  std::vector<WireFrame> frames;
  IoBuffer out;
  // Collects frames until the manager reports none are left.
  while (manager.hasOutgoingFrames() && manager.getEncodedFrame(&out)) {
    frames.push_back(parseWire(out));
  }
  return frames;
}

Bytes StackHarness::controlFrame(uint8_t channel, uint16_t type,
                                 const google::protobuf::MessageLite& message, bool encrypted) {
  // Flags 0x04 | 0x03 make 0x07; the encrypted bit raises this to 0x0F.
  return makeFrame(channel, 0x04 | 0x03 | (encrypted ? 0x08 : 0), typed(type, serialized(message)));
}

void StackHarness::open(ProtocolEndpointBase& endpoint, uint8_t channel) {
  router.registerService(&endpoint);
  ovra::ChannelOpenRequest request;
  request.set_priority(0);
  request.set_service_id(endpoint.serviceId());
  feed(controlFrame(channel, ovra::MESSAGE_CHANNEL_OPEN_REQUEST, request));
  // The open response is dropped, so each test starts with an empty outgoing queue.
  drain();
}

}  // namespace stacktest
