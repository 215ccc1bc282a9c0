#include "OvraReceiver.h"

#include <cstring>
#include <utility>

#include "ConnectionConfigurationCallbacksAdapter.h"
#include "FrameCodec.h"
#include "protos.pb.h"

OvraReceiver::OvraReceiver() : mController(&mMessageRouter, &mChannelManager) {}

OvraReceiver::~OvraReceiver() {
  // The router keeps a plain pointer to the transport listener.
  if (mTransportListener) {
    mMessageRouter.unregisterConnectionConfigurationListener(mTransportListener.get());
    mTransportListener.reset();
  }
}

bool OvraReceiver::init(const std::shared_ptr<IControllerCallbacks>& callbacks) {
  const bool managerOk = mChannelManager.init(&mMessageRouter);
  const bool routerOk = mMessageRouter.init(&mChannelManager);
  const bool controllerOk = mMessageRouter.registerService(&mController);
  mMessageRouter.setupMapping(0, 0);
  mChannelManager.registerChannel(0, -128);
  mController.setCallbacks(callbacks);
  mController.onChannelOpened(0);
  return managerOk || routerOk || controllerOk;
}

bool OvraReceiver::registerService(ProtocolEndpointBase* endpoint) {
  return mMessageRouter.registerService(endpoint);
}

bool OvraReceiver::updateService(ProtocolEndpointBase* endpoint) {
  if (!mMessageRouter.updateService(endpoint)) return false;
  mController.sendServiceDiscoveryUpdate(endpoint);
  return true;
}

void OvraReceiver::start() { mController.start(); }

int OvraReceiver::queueIncoming(void* data, size_t length) {
  // The copy shares one allocation with its record.
  std::shared_ptr<IoBuffer> buffer = IoBuffer::makeShared(length);
  if (!buffer) return mChannelManager.sendFramingError();
  if (length > 0) memcpy(buffer->data, data, length);
  return queueIncoming(buffer);
}

int OvraReceiver::queueIncoming(const std::shared_ptr<IoBuffer>& frame) {
  const Controller::AuthState auth = mController.authState();
  // After a failed authentication nothing more from the phone is acted on.
  if (auth == Controller::AuthState::kFailed) return ovra::STATUS_SUCCESS;

  if (auth == Controller::AuthState::kPending && frame && mChannelManager.isRunning()) {
    const size_t size = frame->size();
    const unsigned char* bytes = frame->begin();
    // Only a frame that is whole is judged here; any other is left to the
    // channel manager, which reports it as a framing error.
    if (size >= FrameCodec::kHeaderSize &&
        size == FrameCodec::kHeaderSize + FrameCodec::additionalBytesToRead(bytes)) {
      const uint8_t flags = bytes[1];
      // Nothing can be encrypted before encryption is on.
      if (flags & FrameCodec::kFlagEncrypted) return mChannelManager.sendFramingError();
      // Channels are opened and closed only for an authenticated phone.
      if (flags & FrameCodec::kFlagChannelControl) {
        mMessageRouter.sendUnexpectedMessage(bytes[0]);
        return ovra::STATUS_SUCCESS;
      }
    }
  }
  return mChannelManager.queueIncoming(frame);
}

size_t OvraReceiver::getAdditionalBytesToRead(unsigned char* header) {
  return ChannelManager::getAdditionalBytesToRead(header);
}

std::shared_ptr<IoBuffer> OvraReceiver::allocateBuffer(size_t size) {
  auto buffer = std::make_shared<IoBuffer>();
  buffer->allocate(size);
  return buffer;
}

bool OvraReceiver::getEncodedFrame(IoBuffer* out) { return mChannelManager.getEncodedFrame(out); }

bool OvraReceiver::hasEncodedFrame() { return mChannelManager.hasOutgoingFrames(); }

void OvraReceiver::prepareShutdown() { mChannelManager.prepareShutdown(); }

void OvraReceiver::flushControllerChannelQueue() { mChannelManager.flushControllerChannelQueue(); }

bool OvraReceiver::setTransportConfigurationListener(
    std::shared_ptr<IConnectionConfigurationCallbacks> callbacks) {
  if (mTransportListener) return false;
  mTransportListener = std::make_shared<ConnectionConfigurationCallbacksAdapter>(std::move(callbacks));
  mMessageRouter.registerConnectionConfigurationListener(mTransportListener.get());
  return true;
}

void OvraReceiver::shutdown() {
  // No frame may reach the TLS state once it is released.
  mChannelManager.mSslWrapper = nullptr;
  mController.shutdown();
  mMessageRouter.shutdown();
  mChannelManager.shutdown();
}
