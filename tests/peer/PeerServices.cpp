/*
 * Generic helpers for optional services: a predicate search over the discovered services, and
 * untyped messages on a raw channel.
 */
#include "PeerServices.h"

namespace phonepeer {

std::optional<ovra::Service> findService(
    const ovra::ServiceDiscoveryResponse& response,
    const std::function<bool(const ovra::Service&)>& matches) {
  for (const ovra::Service& service : response.services()) {
    if (matches(service)) return service;
  }
  return std::nullopt;
}

bool sendEmptyMessage(PhonePeer& peer, uint8_t channel) {
  WireFrame frame;
  frame.channel = channel;
  // One frame carries the whole empty message; FlagOnly marks it encrypted while the payload stays
  // empty.
  frame.flags = makeFlags(FragKind::Unfragmented);
  return peer.sendFrame(frame, Protection::FlagOnly);
}

std::optional<std::string> readRawMessage(PhonePeer& peer, uint8_t channel, Millis timeout) {
  auto message = peer.nextMessageOn(channel, timeout);
  // Any message on the channel is returned whatever its type, with its payload bytes as they are.
  if (!message) return std::nullopt;
  return message->payload;
}

}  // namespace phonepeer
