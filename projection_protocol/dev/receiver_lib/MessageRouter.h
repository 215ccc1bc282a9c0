// Delivers every complete incoming message to the endpoint of its channel,
// answers messages an endpoint does not expect, handles the phone's
// channel-open and channel-close requests, collects the service
// descriptions for discovery and distributes the connection configuration.
//
// Payload form: bytes 0-1 the message type (16-bit big-endian), then the
// serialised message. Raw endpoints exchange bare bytes without a type.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "Frame.h"
#include "IConnectionConfigurationListener.h"
#include "IoBuffer.h"
#include "protos.pb.h"

class ChannelManager;
class ProtocolEndpointBase;

class MessageRouter {
 public:
  static constexpr unsigned char kUnmapped = 255;

  MessageRouter();
  virtual ~MessageRouter();
  MessageRouter(const MessageRouter&) = delete;
  MessageRouter& operator=(const MessageRouter&) = delete;

  // Queues a payload on a channel, encrypted once encryption is in place.
  virtual int queueOutgoing(unsigned char channel, void* data, size_t length);
  // Queues a payload on a channel, never encrypted.
  virtual int queueOutgoingUnencrypted(unsigned char channel, void* data, size_t length);
  // Passes the configuration to every listener in registration order.
  virtual void applyConnectionConfiguration(const ovra::ConnectionConfiguration& configuration);
  // The merge of every listener's contribution, in registration order.
  virtual ovra::ConnectionConfiguration getConnectionConfiguration();

  bool init(ChannelManager* channelManager);
  void shutdown();

  void setupMapping(unsigned char serviceId, unsigned char channel);
  bool registerService(ProtocolEndpointBase* endpoint);
  bool updateService(ProtocolEndpointBase* endpoint);
  void registerConnectionConfigurationListener(IConnectionConfigurationListener* listener);
  void unregisterConnectionConfigurationListener(IConnectionConfigurationListener* listener);

  // A complete incoming message for `channel` (the buffer's valid range).
  int routeMessage(unsigned char channel, const std::shared_ptr<IoBuffer>& message);
  // A frame with the channel-control bit, payload already decrypted.
  int routeChannelControlMsg(const std::shared_ptr<Frame>& frame, void* payload, size_t length);

  int handleChannelOpenReq(unsigned char channel, const ovra::ChannelOpenRequest& request);
  void notifyChannelOpened(unsigned char channel, const ovra::ChannelOpenRequest& request);
  int sendChannelOpenResp(unsigned char channel, int status);
  int handleChannelCloseNotif(unsigned char channel,
                              const ovra::ChannelCloseNotification& notification);
  int sendUnexpectedMessage(unsigned char channel);
  bool closeChannel(unsigned char channel);

  void populateServiceDiscoveryResponse(ovra::ServiceDiscoveryResponse* response);
  // Reports an error the stack cannot recover from to the controller
  // (the endpoint registered as service 0).
  void unrecoverableError(ovra::MessageStatus status);

  // Replaces the buffer's content with the type, high byte first, followed
  // by the serialised message.
  static void marshallProto(unsigned short type, const google::protobuf::MessageLite& message,
                            IoBuffer* out);
  static unsigned short extractType(const unsigned char* bytes);

  // The service mapped to a channel (kUnmapped for none), and the endpoint
  // registered under a service id (null for none).
  unsigned char serviceForChannel(unsigned char channel) const { return mChannelMap[channel]; }
  ProtocolEndpointBase* endpointForService(unsigned char serviceId) const;

 private:
  // The channel and service tables are read on the transport's reader thread
  // while the application may update a service (updateService) from any
  // thread: each entry is atomic. Channels are mapped and unmapped on the
  // reader thread only.
  std::atomic<unsigned char> mChannelMap[256];
  std::atomic<ProtocolEndpointBase*> mServices[255];
  std::atomic<ChannelManager*> mChannelManager{nullptr};
  std::vector<IConnectionConfigurationListener*> mListeners;
};
