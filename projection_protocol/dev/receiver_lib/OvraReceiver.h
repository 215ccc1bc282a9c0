// The root object of the head unit's protocol stack: it owns the message
// router, the channel manager and the control channel's controller, wires
// them together, and offers what the application's connection object and its
// transport threads call.
//
// Calling order: init, Controller::setClientCreds and the identity fields of
// mController, registerService for every endpoint, start; then one reader
// thread calls queueIncoming (one whole frame per call) and one writer thread
// calls getEncodedFrame until it returns false; at the end prepareShutdown,
// the transport threads are joined, then shutdown.
#pragma once

#include <cstddef>
#include <memory>

#include "ChannelManager.h"
#include "Controller.h"
#include "IConnectionConfigurationCallbacks.h"
#include "IConnectionConfigurationListener.h"
#include "IControllerCallbacks.h"
#include "IoBuffer.h"
#include "MessageRouter.h"
#include "ProtocolEndpointBase.h"

class OvraReceiver {
 private:
  MessageRouter mMessageRouter;
  ChannelManager mChannelManager;

 public:
  // The control-channel endpoint, service 0 on channel 0. The application
  // writes its identity fields directly.
  Controller mController;

  OvraReceiver();
  ~OvraReceiver();
  OvraReceiver(const OvraReceiver&) = delete;
  OvraReceiver& operator=(const OvraReceiver&) = delete;

  bool init(const std::shared_ptr<IControllerCallbacks>& callbacks);
  // The router that every service endpoint is constructed with.
  MessageRouter* router() { return &mMessageRouter; }
  // The endpoint stays owned by the caller and must outlive the stack's use
  // of it. false when its service id is 255 or already taken.
  bool registerService(ProtocolEndpointBase* endpoint);
  // Replaces the endpoint registered under the same service id and announces
  // it to the phone again.
  bool updateService(ProtocolEndpointBase* endpoint);
  // Queues the version request; the link then proceeds as the phone answers.
  void start();

  // One complete wire frame: 0 when taken, -251 (STATUS_FRAMING_ERROR) when
  // the stream is broken and the link must end.
  int queueIncoming(void* data, size_t length);
  int queueIncoming(const std::shared_ptr<IoBuffer>& frame);
  // From the first 4 bytes of a frame: how many bytes of it follow them.
  size_t getAdditionalBytesToRead(unsigned char* header);
  std::shared_ptr<IoBuffer> allocateBuffer(size_t size);

  // Blocks until a frame is ready and writes it in wire form into `out`;
  // false tells the writer to stop.
  bool getEncodedFrame(IoBuffer* out);
  // Whether a frame waits to go out: getEncodedFrame then returns without
  // waiting (with the frame, or false once the stack has stopped).
  bool hasEncodedFrame();
  // Ends the running state and releases a writer blocked in getEncodedFrame.
  void prepareShutdown();
  void flushControllerChannelQueue();
  // Once only: lets a transport take part in the connection configuration.
  bool setTransportConfigurationListener(
      std::shared_ptr<IConnectionConfigurationCallbacks> callbacks);
  // Joins the ping thread and releases the TLS state; detaches the router
  // and the channel manager. Only after the transport threads have ended.
  void shutdown();

 private:
  std::shared_ptr<IConnectionConfigurationListener> mTransportListener;
};
