/*
 * Drives a router and channel manager pair for endpoint tests. Payloads are either wrapped in wire
 * frames and queued on the manager, or handed straight to the router. Whatever the manager encodes
 * for sending is decoded and reassembled back into whole Outgoing messages. Because open reads its
 * answer out of a drain, each open also consumes everything that was waiting to be sent. The
 * describe helpers turn messages into comparable text and check the channel of each one.
 */
#include "EndpointHarness.h"

#include <cstring>

#include "PeerCodec.h"
#include "protos.pb.h"

namespace eptest {

// When payloadType yields no type, the sentinel 0xFFFF is returned instead of failing.
uint16_t Outgoing::type() const { return phonepeer::payloadType(payload).value_or(0xFFFF); }

std::string Outgoing::body() const { return phonepeer::payloadBody(payload); }

std::string typed(uint16_t type, const google::protobuf::MessageLite& message) {
  return phonepeer::makePayload(type, message);
}

std::string typed(uint16_t type, const std::string& body) {
  return phonepeer::makePayload(type, body);
}

std::string describeMessage(const Outgoing& message, TypeDescriber describeType) {
  // The notice is tested first, so a describer is never asked to parse it.
  if (message.isUnexpectedMessageNotice()) return kNotice;
  std::string text = describeType(message);
  if (!text.empty()) return text;
  return "type " + std::to_string(message.type()) + " " + phonepeer::toHex(message.payload);
}

std::vector<std::string> describeMessages(const std::vector<Outgoing>& messages, uint8_t channel,
                                          TypeDescriber describeType) {
  std::vector<std::string> out;
  for (const auto& message : messages) {
    // A wrong channel is reported with the message's text, but the message is still added, so the
    // list comparison that follows shows it too.
    EXPECT_EQ(message.channel, channel) << describeMessage(message, describeType);
    out.push_back(describeMessage(message, describeType));
  }
  return out;
}

// Both members are already built here; the two are cross-wired before any open, route or feed can
// run.
EndpointHarness::EndpointHarness() {
  manager.init(&router);
  router.init(&manager);
}

EndpointHarness::~EndpointHarness() {
  manager.prepareShutdown();
  router.shutdown();
  manager.shutdown();
}

int EndpointHarness::open(ProtocolEndpointBase& endpoint, uint8_t channel) {
  router.registerService(&endpoint);
  ovra::ChannelOpenRequest request;
  request.set_priority(0);
  request.set_service_id(endpoint.serviceId());
  phonepeer::WireFrame frame;
  frame.channel = channel;
  frame.flags = phonepeer::makeFlags(phonepeer::FragKind::Unfragmented, true, true);
  frame.payload = typed(ovra::MESSAGE_CHANNEL_OPEN_REQUEST, request);
  auto wire = phonepeer::encodeFrame(frame);
  auto buffer = std::make_shared<IoBuffer>();
  buffer->allocate(wire.size());
  memcpy(buffer->data, wire.data(), wire.size());
  manager.queueIncoming(buffer);
  // Stays 1 when no open response for this channel is among the drained messages. Every other
  // drained message is discarded.
  int status = 1;
  for (const Outgoing& message : drain()) {
    if (message.channel == channel && message.type() == ovra::MESSAGE_CHANNEL_OPEN_RESPONSE) {
      status = parseBody<ovra::ChannelOpenResponse>(message).status();
    }
  }
  return status;
}

void EndpointHarness::close(uint8_t channel) {
  phonepeer::WireFrame frame;
  frame.channel = channel;
  frame.flags = phonepeer::makeFlags(phonepeer::FragKind::Unfragmented, true, true);
  frame.payload = typed(ovra::MESSAGE_CHANNEL_CLOSE_NOTIFICATION,
                        ovra::ChannelCloseNotification());
  auto wire = phonepeer::encodeFrame(frame);
  auto buffer = std::make_shared<IoBuffer>();
  buffer->allocate(wire.size());
  memcpy(buffer->data, wire.data(), wire.size());
  // No drain follows, so any reply stays queued for the test's next drain. The queueing status is
  // dropped.
  manager.queueIncoming(buffer);
}

int EndpointHarness::route(uint8_t channel, const std::string& payload) {
  auto buffer = std::make_shared<IoBuffer>();
  buffer->allocate(payload.size());
  // memcpy is skipped for an empty payload, whose buffer has no bytes to fill.
  if (!payload.empty()) memcpy(buffer->data, payload.data(), payload.size());
  return router.routeMessage(channel, buffer);
}

int EndpointHarness::feed(uint8_t channel, const std::string& payload) {
  int status = 0;
  for (const auto& frame : phonepeer::fragmentMessage(channel, payload,
                                                      phonepeer::kFlagEncrypted)) {
    auto wire = phonepeer::encodeFrame(frame);
    auto buffer = std::make_shared<IoBuffer>();
    buffer->allocate(wire.size());
    memcpy(buffer->data, wire.data(), wire.size());
    status = manager.queueIncoming(buffer);
    // Returns the status of the first fragment the manager does not accept. It returns 0 when
    // every fragment is taken, or when fragmentMessage yields none.
    if (status != 0) break;
  }
  return status;
}

std::vector<Outgoing> EndpointHarness::drain() {
  std::vector<Outgoing> messages;
  // A fresh reassembler on each call means fragments are joined only within one drain. A message
  // still incomplete when the loop ends is dropped.
  phonepeer::Reassembler reassembler;
  IoBuffer out;
  while (manager.hasOutgoingFrames() && manager.getEncodedFrame(&out)) {
    std::string bytes(reinterpret_cast<const char*>(out.begin()), out.size());
    auto frame = phonepeer::decodeFrame(bytes);
    if (!frame) {
      // An undecodable frame fails the test and ends the drain, keeping the messages gathered so
      // far.
      ADD_FAILURE_AT(__FILE__, __LINE__);
      break;
    }
    std::string message;
    if (reassembler.add(*frame, &message) == phonepeer::Reassembler::Status::Complete) {
      // Channel and flags are taken from the frame that completed the message.
      messages.push_back(Outgoing{frame->channel, frame->flags, message});
    }
  }
  return messages;
}

}  // namespace eptest
