/*
 * Tracks whether an endpoint's channel is open and its id, and funnels sends to the router. Each
 * send checks openness and queues its message under mSendLock, the same lock that guards opening
 * and closing. The default routeMessage and handleRawMessage reject with STATUS_INVALID_SERVICE,
 * so subclasses override the one matching their raw flag.
 */
#include "ProtocolEndpointBase.h"

#include "MessageRouter.h"

ProtocolEndpointBase::ProtocolEndpointBase(unsigned char serviceId, bool raw,
                                           MessageRouter* router)
    : mRouter(router), mServiceId(serviceId), mRaw(raw) {}

ProtocolEndpointBase::~ProtocolEndpointBase() = default;

bool ProtocolEndpointBase::onChannelClosed(unsigned char /*channel*/) {
  std::lock_guard<std::mutex> lock(mSendLock);
  // Closing an already closed channel returns false and changes nothing.
  if (!mChannelOpen) return false;
  mChannelOpen = false;
  return true;
}

// Reads the flag without the lock.
bool ProtocolEndpointBase::mayOpenChannel(unsigned char /*channel*/) { return !mChannelOpen; }

void ProtocolEndpointBase::onChannelOpened(unsigned char channel) {
  std::lock_guard<std::mutex> lock(mSendLock);
  mChannelId = channel;
  mChannelOpen = true;
}

void ProtocolEndpointBase::openChannel(unsigned char channel,
                                       const std::function<void()>& queueResponse) {
  {
    std::lock_guard<std::mutex> lock(mSendLock);
    // The response is queued while the lock is held and before the channel is marked open. A
    // concurrent send therefore waits and then queues behind it.
    queueResponse();
    mChannelId = channel;
    mChannelOpen = true;
  }
  // onChannelOpened is virtual, so a subclass's own work runs here. The base version only sets the
  // same values again.
  onChannelOpened(channel);
}

int ProtocolEndpointBase::routeMessage(unsigned char /*channel*/, unsigned short /*type*/,
                                       const std::shared_ptr<IoBuffer>& /*message*/) {
  return ovra::STATUS_INVALID_SERVICE;
}

int ProtocolEndpointBase::handleRawMessage(unsigned char /*channel*/,
                                           const std::shared_ptr<IoBuffer>& /*message*/) {
  return ovra::STATUS_INVALID_SERVICE;
}

int ProtocolEndpointBase::queueOutgoing(void* data, size_t length) {
  std::lock_guard<std::mutex> lock(mSendLock);
  // No router or a closed channel drops the data and still reports success.
  if (!mChannelOpen || mRouter == nullptr) return ovra::STATUS_SUCCESS;
  return mRouter->queueOutgoing(mChannelId, data, length);
}

int ProtocolEndpointBase::queueOutgoingUnencrypted(void* data, size_t length) {
  std::lock_guard<std::mutex> lock(mSendLock);
  if (!mChannelOpen || mRouter == nullptr) return ovra::STATUS_SUCCESS;
  return mRouter->queueOutgoingUnencrypted(mChannelId, data, length);
}

int ProtocolEndpointBase::sendProto(unsigned short type,
                                    const google::protobuf::MessageLite& message) {
  if (mRouter == nullptr) return ovra::STATUS_SUCCESS;
  // Serialised before the lock is taken, and sent only if the channel is
  // open once it is held.
  IoBuffer payload;
  // Serialising before taking the lock keeps the time the lock is held short. The payload starts
  // with the 16-bit type.
  MessageRouter::marshallProto(type, message, &payload);
  std::lock_guard<std::mutex> lock(mSendLock);
  if (!mChannelOpen) return ovra::STATUS_SUCCESS;
  return mRouter->queueOutgoing(mChannelId, payload.begin(), payload.size());
}
