// The stack core wired as the root object wires it (router and channel
// manager), for driving one endpoint at a time: the phone's messages go in
// as real payloads through the router, channels are opened and closed with
// the phone's channel-control frames, and what the endpoints send is read
// back from the writer and decoded with the phone peer's own codec.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/message_lite.h>
#include <gtest/gtest.h>

#include "ChannelManager.h"
#include "MessageRouter.h"
#include "ProtocolEndpointBase.h"

namespace eptest {

// One whole message the head unit sent.
struct Outgoing {
  uint8_t channel = 0;
  uint8_t flags = 0;
  std::string payload;  // type + body

  uint16_t type() const;
  std::string body() const;
  bool isUnexpectedMessageNotice() const { return payload == std::string("\x00\xff", 2); }
};

// A typed payload: 16-bit big-endian type, then the serialised message.
std::string typed(uint16_t type, const google::protobuf::MessageLite& message);
std::string typed(uint16_t type, const std::string& body = std::string());

// Full parse (required fields checked) of a sent message's body; the test
// fails when it does not parse.
template <class Proto>
Proto parseBody(const Outgoing& message) {
  Proto proto;
  if (!proto.ParseFromString(message.body())) {
    ADD_FAILURE() << "cannot parse " << proto.GetTypeName() << " on channel "
                  << int(message.channel);
  }
  return proto;
}

// The unexpected-message notice, as describeMessage writes it.
inline const std::string kNotice = "unexpected";

// Text of the message types a test knows ("Name {fields}"); empty for others.
using TypeDescriber = std::string (*)(const Outgoing&);

// A sent message as text, for comparing with expected lists: kNotice for the
// unexpected-message notice, `describeType`'s text for a known type, and
// "type N <hex of the payload>" for any other.
std::string describeMessage(const Outgoing& message, TypeDescriber describeType);
// Every message described; the test fails for one not sent on `channel`.
std::vector<std::string> describeMessages(const std::vector<Outgoing>& messages, uint8_t channel,
                                          TypeDescriber describeType);

class EndpointHarness {
 public:
  EndpointHarness();
  ~EndpointHarness();

  // Registers the endpoint and opens `channel` to it with the phone's
  // channel-open request; returns the status of the open response.
  int open(ProtocolEndpointBase& endpoint, uint8_t channel);
  // The phone's channel-close notification for `channel`.
  void close(uint8_t channel);
  // Routes one received message through the router and returns its status.
  // The bytes sit at the very end of their heap block, so reading past them
  // is a heap overflow that the sanitizers report.
  int route(uint8_t channel, const std::string& payload);
  // Offers one message to the incoming road as wire frames (encrypted bit
  // set, as the channel demands before TLS is in place).
  int feed(uint8_t channel, const std::string& payload);
  // Every message the writer hands out while messages wait (never blocks).
  std::vector<Outgoing> drain();

  MessageRouter router;
  ChannelManager manager;
};

}  // namespace eptest
