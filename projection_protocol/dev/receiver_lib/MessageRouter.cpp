/*
 * Routes the stack's traffic through two tables: a channel-to-service map and an endpoint table
 * indexed by service id. Incoming messages are looked up by channel, their two-byte type is read,
 * and they are handed to the endpoint; an endpoint's STATUS_UNEXPECTED_MESSAGE becomes a notice to
 * the phone. Channel-control frames open a channel by mapping it, registering it with the manager
 * and answering. They close it by asking the endpoint, unmapping and unregistering. Sends go to
 * the channel manager set by init and fail with STATUS_INVALID_CHANNEL once shutdown clears it.
 */
#include "MessageRouter.h"

#include <google/protobuf/message_lite.h>

#include <algorithm>

#include "ChannelManager.h"
#include "FrameCodec.h"
#include "IPingControllerCallbacks.h"
#include "ProtocolEndpointBase.h"
#include "StackLog.h"

MessageRouter::MessageRouter() {
  std::fill(std::begin(mChannelMap), std::end(mChannelMap), kUnmapped);
  std::fill(std::begin(mServices), std::end(mServices), nullptr);
}

MessageRouter::~MessageRouter() = default;

bool MessageRouter::init(ChannelManager* channelManager) {
  mChannelManager = channelManager;
  // init empties both tables again, so a router reused after shutdown starts with no channels
  // mapped and no services registered.
  std::fill(std::begin(mChannelMap), std::end(mChannelMap), kUnmapped);
  std::fill(std::begin(mServices), std::end(mServices), nullptr);
  return true;
}

void MessageRouter::shutdown() {
  // With the manager cleared, every later send or reply returns STATUS_INVALID_CHANNEL instead of
  // reaching a manager.
  mChannelManager = nullptr;
  mListeners.clear();
}

int MessageRouter::queueOutgoing(unsigned char channel, void* data, size_t length) {
  ChannelManager* manager = mChannelManager.load();
  if (manager == nullptr) return ovra::STATUS_INVALID_CHANNEL;
  return manager->queueOutgoing(channel, false, data, length);
}

int MessageRouter::queueOutgoingUnencrypted(unsigned char channel, void* data, size_t length) {
  ChannelManager* manager = mChannelManager.load();
  if (manager == nullptr) return ovra::STATUS_INVALID_CHANNEL;
  return manager->queueOutgoingUnencrypted(channel, false, data, length);
}

void MessageRouter::applyConnectionConfiguration(
    const ovra::ConnectionConfiguration& configuration) {
  for (IConnectionConfigurationListener* listener : mListeners) {
    listener->applyConnectionConfiguration(configuration);
  }
}

ovra::ConnectionConfiguration MessageRouter::getConnectionConfiguration() {
  ovra::ConnectionConfiguration merged;
  for (IConnectionConfigurationListener* listener : mListeners) {
    merged.MergeFrom(listener->getConnectionConfiguration());
  }
  return merged;
}

void MessageRouter::setupMapping(unsigned char serviceId, unsigned char channel) {
  // The mapping is written without checking that the channel is free or that the service is
  // registered.
  mChannelMap[channel] = serviceId;
}

bool MessageRouter::registerService(ProtocolEndpointBase* endpoint) {
  if (endpoint == nullptr) return false;
  const unsigned char id = endpoint->serviceId();
  if (id == ProtocolEndpointBase::kNoService) return false;
  ProtocolEndpointBase* empty = nullptr;
  // Succeeds only on an empty slot, so a second endpoint with the same id is refused and the first
  // one is kept.
  return mServices[id].compare_exchange_strong(empty, endpoint);
}

bool MessageRouter::updateService(ProtocolEndpointBase* endpoint) {
  if (endpoint == nullptr) return false;
  const unsigned char id = endpoint->serviceId();
  if (id == ProtocolEndpointBase::kNoService) return false;
  ProtocolEndpointBase* current = mServices[id].load();
  // Replaces only a registered endpoint, even against a concurrent update.
  while (current != nullptr) {
    // On failure compare_exchange_weak reloads current, so the loop retries against the newer
    // endpoint. It stops with false only when the slot is found empty.
    if (mServices[id].compare_exchange_weak(current, endpoint)) return true;
  }
  return false;
}

void MessageRouter::registerConnectionConfigurationListener(
    IConnectionConfigurationListener* listener) {
  mListeners.push_back(listener);
}

void MessageRouter::unregisterConnectionConfigurationListener(
    IConnectionConfigurationListener* listener) {
  auto found = std::find(mListeners.begin(), mListeners.end(), listener);
  if (found != mListeners.end()) mListeners.erase(found);
}

ProtocolEndpointBase* MessageRouter::endpointForService(unsigned char serviceId) const {
  // The endpoint table has 255 entries, so id 255, the kUnmapped value, always yields null.
  return serviceId < 255 ? mServices[serviceId].load() : nullptr;
}

int MessageRouter::routeMessage(unsigned char channel, const std::shared_ptr<IoBuffer>& message) {
  const unsigned char serviceId = mChannelMap[channel];
  if (serviceId == kUnmapped) return ovra::STATUS_INVALID_CHANNEL;
  ProtocolEndpointBase* endpoint = mServices[serviceId];
  if (endpoint == nullptr) return ovra::STATUS_INVALID_SERVICE;

  int status;
  // Raw endpoints get the whole buffer; typed ones need its first two bytes as the type.
  if (endpoint->isRaw()) {
    status = endpoint->handleRawMessage(channel, message);
  } else {
    if (message->size() < 2) return ovra::STATUS_FRAMING_ERROR;
    status = endpoint->routeMessage(channel, extractType(message->begin()), message);
  }
  // The endpoint's refusal is replaced by the status of queuing the notice, so the caller sees
  // success once the notice is queued.
  if (status == ovra::STATUS_UNEXPECTED_MESSAGE) return sendUnexpectedMessage(channel);
  return status;
}

int MessageRouter::routeChannelControlMsg(const std::shared_ptr<Frame>& frame, void* payload,
                                          size_t length) {
  // Both control messages need the two type bytes; a shorter payload is a framing error.
  if (length < 2) return ovra::STATUS_FRAMING_ERROR;
  const unsigned char channel = frame->channel;
  const unsigned char* bytes = static_cast<const unsigned char*>(payload);
  const unsigned short type = extractType(bytes);
  const unsigned char* body = bytes + 2;
  const int bodyLength = static_cast<int>(length - 2);

  if (type == ovra::MESSAGE_CHANNEL_CLOSE_NOTIFICATION) {
    ovra::ChannelCloseNotification notification;
    if (!notification.ParseFromArray(body, bodyLength)) {
      STACK_LOG_PARSE_FAILURE();
      // An unparsable control message is reported as STATUS_INVALID_CHANNEL. No unexpected-message
      // notice is sent for it.
      return ovra::STATUS_INVALID_CHANNEL;
    }
    return handleChannelCloseNotif(channel, notification);
  }

  if (type == ovra::MESSAGE_CHANNEL_OPEN_REQUEST) {
    ovra::ChannelOpenRequest request;
    if (!request.ParseFromArray(body, bodyLength)) {
      STACK_LOG_PARSE_FAILURE();
      return ovra::STATUS_INVALID_CHANNEL;
    }
    int status = handleChannelOpenReq(channel, request);
    if (status == ovra::STATUS_SUCCESS) {
      ChannelManager* manager = mChannelManager.load();
      // Only the low byte of the priority is kept, so 0x105 registers as 5.
      status = manager ? manager->registerChannel(
                             channel, static_cast<signed char>(request.priority() & 0xFF))
                       : static_cast<int>(ovra::STATUS_INVALID_CHANNEL);
    }
    ProtocolEndpointBase* endpoint =
        status == ovra::STATUS_SUCCESS ? endpointForService(mChannelMap[channel]) : nullptr;
    // Without an endpoint, or on any failure, the response is sent directly. The open is reported
    // to the endpoint only on success, after the response.
    if (endpoint == nullptr) {
      sendChannelOpenResp(channel, status);
      if (status == ovra::STATUS_SUCCESS) notifyChannelOpened(channel, request);
      return status;
    }
    // The response is queued and the endpoint's channel marked open in one
    // step: a report that another thread sends meanwhile is neither lost
    // after the phone has seen the channel open nor sent ahead of the
    // response.
    endpoint->openChannel(channel, [&] { sendChannelOpenResp(channel, status); });
    return status;
  }

  // Any other control type gets the unexpected-message notice on the same channel.
  return sendUnexpectedMessage(channel);
}

int MessageRouter::handleChannelOpenReq(unsigned char channel,
                                        const ovra::ChannelOpenRequest& request) {
  // A channel that is already mapped cannot be opened again; the phone gets
  // STATUS_INVALID_CHANNEL.
  if (mChannelMap[channel] != kUnmapped) return ovra::STATUS_INVALID_CHANNEL;
  // Only the low byte of the requested id is used, so 0x103 names service 3.
  const unsigned char serviceId = static_cast<unsigned char>(request.service_id() & 0xFF);
  ProtocolEndpointBase* endpoint =
      serviceId == ProtocolEndpointBase::kNoService ? nullptr : mServices[serviceId].load();
  if (endpoint == nullptr) {
    return ovra::STATUS_INVALID_SERVICE;
  }
  // When the endpoint takes no more channels, the channel stays unmapped and the phone gets
  // STATUS_BUSY.
  if (!endpoint->mayOpenChannel(channel)) return ovra::STATUS_BUSY;
  // The channel is mapped here, before the manager registers it, so the endpoint lookup after
  // registration finds it.
  mChannelMap[channel] = serviceId;
  return ovra::STATUS_SUCCESS;
}

void MessageRouter::notifyChannelOpened(unsigned char channel,
                                        const ovra::ChannelOpenRequest& request) {
  const unsigned char serviceId = static_cast<unsigned char>(request.service_id() & 0xFF);
  // Looks up the endpoint by the request's id, which handleChannelOpenReq has just mapped to this
  // channel.
  ProtocolEndpointBase* endpoint = endpointForService(serviceId);
  if (endpoint == nullptr) {
    stackLog("Failed to notify channel open channel:%d service:%d", channel, serviceId);
    return;
  }
  endpoint->onChannelOpened(channel);
}

int MessageRouter::sendChannelOpenResp(unsigned char channel, int status) {
  ChannelManager* manager = mChannelManager.load();
  if (manager == nullptr) return ovra::STATUS_INVALID_CHANNEL;
  ovra::ChannelOpenResponse response;
  response.set_status(static_cast<ovra::MessageStatus>(status));
  // The marshalled bytes live in this local buffer, whose block is released when it leaves scope
  // after queueReply.
  IoBuffer payload;
  marshallProto(ovra::MESSAGE_CHANNEL_OPEN_RESPONSE, response, &payload);
  return manager->queueReply(channel, true, payload.begin(), payload.size(), true);
}

int MessageRouter::handleChannelCloseNotif(unsigned char channel,
                                           const ovra::ChannelCloseNotification& /*notification*/) {
  const unsigned char serviceId = mChannelMap[channel];
  if (serviceId == kUnmapped) return ovra::STATUS_INVALID_CHANNEL;
  ProtocolEndpointBase* endpoint = mServices[serviceId];
  if (endpoint == nullptr) return ovra::STATUS_INVALID_SERVICE;
  // If the endpoint refuses, the channel stays mapped and registered, and the close is reported as
  // an internal error.
  if (!endpoint->onChannelClosed(channel)) return ovra::STATUS_INTERNAL_ERROR;
  mChannelMap[channel] = kUnmapped;
  ChannelManager* manager = mChannelManager.load();
  return manager ? manager->unregisterChannel(channel)
                 : static_cast<int>(ovra::STATUS_INVALID_CHANNEL);
}

int MessageRouter::sendUnexpectedMessage(unsigned char channel) {
  stackLog("Sending unexpected message on channel %d", channel);
  ChannelManager* manager = mChannelManager.load();
  if (manager == nullptr) return ovra::STATUS_INVALID_CHANNEL;
  unsigned char notice[2] = {0x00, 0xFF};  // MESSAGE_UNEXPECTED_MESSAGE, no body
  return manager->queueReply(channel, false, notice, sizeof(notice), true);
}

bool MessageRouter::closeChannel(unsigned char channel) {
  // Only a mapped channel is closed; false means nothing was sent.
  if (mChannelMap[channel] == kUnmapped) return false;
  ChannelManager* manager = mChannelManager.load();
  if (manager != nullptr) {
    ovra::ChannelCloseNotification notification;
    IoBuffer payload;
    marshallProto(ovra::MESSAGE_CHANNEL_CLOSE_NOTIFICATION, notification, &payload);
    manager->queueOutgoing(channel, true, payload.begin(), payload.size());
  }
  // The mapping is cleared even without a manager. Unlike a close from the phone, the endpoint is
  // not told and the manager does not unregister the channel.
  mChannelMap[channel] = kUnmapped;
  return true;
}

void MessageRouter::populateServiceDiscoveryResponse(ovra::ServiceDiscoveryResponse* response) {
  // Ids are walked in ascending order, so services are described in id order and empty slots are
  // skipped.
  for (int id = 0; id < 255; ++id) {
    if (ProtocolEndpointBase* endpoint = mServices[id].load()) endpoint->addDiscoveryInfo(response);
  }
}

void MessageRouter::unrecoverableError(ovra::MessageStatus status) {
  // Service 0 receives the error only if its endpoint implements the ping controller callbacks;
  // otherwise the error is dropped.
  auto* controller = dynamic_cast<OvraService::IPingControllerCallbacks*>(mServices[0].load());
  if (controller != nullptr) controller->unrecoverableError(status);
}

void MessageRouter::marshallProto(unsigned short type, const google::protobuf::MessageLite& message,
                                  IoBuffer* out) {
  // ByteSizeLong also caches the size that SerializeWithCachedSizesToArray relies on, so it must
  // run first. For example, a 5-byte message with type 0x8001 yields 7 bytes: 0x80, 0x01, then the
  // message.
  const size_t size = message.ByteSizeLong() + 2;
  // On allocation failure the buffer is left empty and nothing is written into it.
  if (!out->allocate(size)) return;
  FrameCodec::writeBe16(out->data, type);
  message.SerializeWithCachedSizesToArray(out->data + 2);
}

unsigned short MessageRouter::extractType(const unsigned char* bytes) {
  return FrameCodec::readBe16(bytes);
}
