// The base of every service endpoint: its service id, the channel it was
// opened on, and the routing of that channel's messages to it.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "IoBuffer.h"
#include "protos.pb.h"

class MessageRouter;

class ProtocolEndpointBase {
 public:
  static constexpr unsigned char kNoService = 255;

  // `raw` endpoints get their channel's messages whole, without a type.
  ProtocolEndpointBase(unsigned char serviceId, bool raw, MessageRouter* router);
  virtual ~ProtocolEndpointBase();

  ProtocolEndpointBase(const ProtocolEndpointBase&) = delete;
  ProtocolEndpointBase& operator=(const ProtocolEndpointBase&) = delete;

  // false if the channel is not open; otherwise marks it closed.
  virtual bool onChannelClosed(unsigned char channel);
  // true exactly when the endpoint's channel is not open.
  virtual bool mayOpenChannel(unsigned char channel);
  // Stores the channel id and marks the channel open.
  virtual void onChannelOpened(unsigned char channel);
  // The router's granting of an open request: `queueResponse` queues the
  // open response, and the channel is marked open together with it under
  // the send lock. A message sent from another thread is thus either
  // dropped before the response is queued or queued behind it, never lost
  // once the phone can see the channel open. onChannelOpened follows,
  // without the lock.
  void openChannel(unsigned char channel, const std::function<void()>& queueResponse);
  // A typed message; `message` still begins with its two type bytes.
  virtual int routeMessage(unsigned char channel, unsigned short type,
                           const std::shared_ptr<IoBuffer>& message);
  // A message of a raw endpoint, whole.
  virtual int handleRawMessage(unsigned char channel, const std::shared_ptr<IoBuffer>& message);
  // Appends the endpoint's one ovra::Service description.
  virtual void addDiscoveryInfo(ovra::ServiceDiscoveryResponse* response) = 0;

  unsigned char serviceId() const { return mServiceId; }
  unsigned char channelId() const { return mChannelId.load(); }
  bool isChannelOpen() const { return mChannelOpen.load(); }
  bool isRaw() const { return mRaw; }
  MessageRouter* router() const { return mRouter; }

 protected:
  // Sending on the endpoint's channel, encrypted or not. While the channel
  // is closed the payload is dropped and STATUS_SUCCESS returned.
  int queueOutgoing(void* data, size_t length);
  int queueOutgoingUnencrypted(void* data, size_t length);
  // Sends `message` behind its 16-bit type, encrypted.
  int sendProto(unsigned short type, const google::protobuf::MessageLite& message);

  // Changed on the reader thread (or before the link starts), read by any
  // thread; each change happens under mSendLock.
  std::atomic<bool> mChannelOpen{false};
  std::atomic<unsigned char> mChannelId{0};
  // Held by every send from the check of mChannelOpen to the queueing of the
  // message, and by the changes of the channel's state: a send never sees
  // the channel open before its open response is queued.
  std::mutex mSendLock;
  MessageRouter* const mRouter;
  const unsigned char mServiceId;
  const bool mRaw;
};
