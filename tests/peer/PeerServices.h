// Phone-side steps for the head unit's optional services: finding a service
// in the discovery response and the bare messages of a vendor extension's
// raw channel.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "PhonePeer.h"
#include "protos.pb.h"

namespace phonepeer {

// The first service of the response for which `matches` is true.
std::optional<ovra::Service> findService(const ovra::ServiceDiscoveryResponse& response,
                                         const std::function<bool(const ovra::Service&)>& matches);

// A message without a single byte: one unfragmented frame with an empty
// payload and the encrypted bit set (the plaintext of nothing is nothing).
bool sendEmptyMessage(PhonePeer& peer, uint8_t channel);

// The bare bytes of the next message on a raw channel.
std::optional<std::string> readRawMessage(PhonePeer& peer, uint8_t channel,
                                          Millis timeout = PhonePeer::kUseDefault);

}  // namespace phonepeer
