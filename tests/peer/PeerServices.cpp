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

std::optional<int> bindKeys(PhonePeer& peer, uint8_t channel,
                            const std::vector<int32_t>& keycodes) {
  ovra::KeyBindingRequest request;
  for (int32_t keycode : keycodes) request.add_keycodes(keycode);
  if (!peer.sendMessage(channel, ovra::INPUT_MESSAGE_KEY_BINDING_REQUEST, request)) {
    return std::nullopt;
  }
  auto response = peer.expectProto<ovra::KeyBindingResponse>(
      channel, ovra::INPUT_MESSAGE_KEY_BINDING_RESPONSE);
  if (!response) return std::nullopt;
  return static_cast<int>(response->status());
}

bool sendEmptyMessage(PhonePeer& peer, uint8_t channel) {
  WireFrame frame;
  frame.channel = channel;
  frame.flags = makeFlags(FragKind::Unfragmented);
  return peer.sendFrame(frame, Protection::FlagOnly);
}

std::optional<std::string> readRawMessage(PhonePeer& peer, uint8_t channel, Millis timeout) {
  auto message = peer.nextMessageOn(channel, timeout);
  if (!message) return std::nullopt;
  return message->payload;
}

}  // namespace phonepeer
