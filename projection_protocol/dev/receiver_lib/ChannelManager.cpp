#include "ChannelManager.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "FrameCodec.h"
#include "MessageRouter.h"
#include "SslWrapper.h"
#include "StackLog.h"
#include "TailAllocator.h"
#include "protos.pb.h"

namespace internal {
const uint32_t END_OF_QUEUE_PAYLOAD_VALUE = 0xDEADBEEF;
}  // namespace internal

namespace {

unsigned char* endOfQueuePayload() {
  return reinterpret_cast<unsigned char*>(
      const_cast<uint32_t*>(&internal::END_OF_QUEUE_PAYLOAD_VALUE));
}

// One outgoing message: its single copy and the frames cut from it, held in
// one allocation (see TailAllocator): the frames and then the bytes follow
// the record. The queued frame pointers share this block, which keeps the
// copy alive as long as any of its frames is queued. The frames' `buffer`
// stays empty: their payload lives in the block, not in an IoBuffer.
struct OutgoingMessage {
  // `tail` points to where the allocator put the tail; it is read here,
  // after the allocation.
  OutgoingMessage(unsigned char* const* tail, size_t count)
      : frames(reinterpret_cast<Frame*>(*tail)), count(count) {
    for (size_t i = 0; i < count; ++i) new (&frames[i]) Frame();
  }
  ~OutgoingMessage() {
    for (size_t i = 0; i < count; ++i) frames[i].~Frame();
  }
  OutgoingMessage(const OutgoingMessage&) = delete;
  OutgoingMessage& operator=(const OutgoingMessage&) = delete;

  // The message's bytes, right after the frames.
  unsigned char* bytes() { return reinterpret_cast<unsigned char*>(frames + count); }

  Frame* const frames;
  const size_t count;
};

// Writes the frame in wire form into `out`, encrypting its payload through
// `ssl` when one is given and the frame asks for it. The writer's block is
// kept when it is large enough, so that a running link does not allocate an
// output block per frame. false when the payload could not be encrypted or
// no block could be had.
bool writeWireFrame(SslWrapper* ssl, const Frame& frame, IoBuffer* out) {
  const bool encrypt = ssl != nullptr && frame.isEncrypted();
  size_t wireLength = frame.length;
  if (encrypt) {
    int waiting = ssl->encryptionPipelineEnqueue(frame.payload, frame.length);
    if (waiting < 0 || waiting > 0xFFFF) return false;
    wireLength = static_cast<size_t>(waiting);
  }
  const size_t headerSize =
      frame.totalLength != 0 ? FrameCodec::kFirstHeaderSize : FrameCodec::kHeaderSize;
  const size_t size = headerSize + wireLength;
  if (out->data != nullptr && out->capacity >= size) {
    out->start = 0;
    out->end = size;
  } else if (!out->allocate(size)) {
    return false;
  }
  FrameCodec::writeHeader(out->data, frame.channel, frame.flags,
                          static_cast<uint16_t>(wireLength), frame.totalLength);
  if (encrypt) {
    return ssl->encryptionPipelineDequeue(out->data + headerSize, wireLength) ==
           static_cast<int>(wireLength);
  }
  if (wireLength > 0) memcpy(out->data + headerSize, frame.payload, wireLength);
  return true;
}

// The reassembly's size complaint: `received` bytes against the announced total.
void logMessageSizeMismatch(uint64_t expected, uint64_t received) {
  stackLog("Framing error: expected FRAG_FIRST->message_size=%d, received=%d",
           static_cast<int>(expected), static_cast<int>(received));
}

}  // namespace

uint64_t ChannelManager::maxIncomingWireBytes(uint32_t totalLength) {
  return 2 * static_cast<uint64_t>(totalLength) + kIncomingWireAllowance;
}

ChannelManager::ChannelManager() = default;

ChannelManager::~ChannelManager() = default;

bool ChannelManager::init(MessageRouter* router) {
  std::lock_guard<std::mutex> lock(mLock);
  mRouter = router;
  mRunning = true;
  mOutgoingFailed = false;
  mSslWrapper = nullptr;
  for (auto& slot : mChannels) slot.reset();
  mRegisteredIds.clear();
  mLastServedChannel = 255;
  return true;
}

int ChannelManager::registerChannel(unsigned char id, signed char priority) {
  std::lock_guard<std::mutex> lock(mLock);
  if (mChannels[id]) return ovra::STATUS_INVALID_CHANNEL;
  mChannels[id] = std::make_shared<Channel>(id, priority);
  mRegisteredIds.insert(std::upper_bound(mRegisteredIds.begin(), mRegisteredIds.end(), id), id);
  return ovra::STATUS_SUCCESS;
}

int ChannelManager::unregisterChannel(unsigned char id) {
  std::lock_guard<std::mutex> lock(mLock);
  if (!mChannels[id]) return ovra::STATUS_INVALID_CHANNEL;
  mChannels[id].reset();
  mRegisteredIds.erase(std::find(mRegisteredIds.begin(), mRegisteredIds.end(), id));
  return ovra::STATUS_SUCCESS;
}

std::shared_ptr<Channel> ChannelManager::channelAt(int id) {
  if (id < 0 || id > 255) return nullptr;
  std::lock_guard<std::mutex> lock(mLock);
  return mChannels[id];
}

int ChannelManager::queueOutgoing(int channel, bool control, void* data, size_t length,
                                  bool encrypted) {
  std::shared_ptr<Channel> target = channelAt(channel);
  if (!target) return ovra::STATUS_INVALID_CHANNEL;
  messageToFrames(channel, control, data, length, target, encrypted);
  return ovra::STATUS_SUCCESS;
}

int ChannelManager::queueOutgoing(int channel, bool control, void* data, size_t length) {
  return queueOutgoing(channel, control, data, length, true);
}

int ChannelManager::queueOutgoingUnencrypted(int channel, bool control, void* data,
                                             size_t length) {
  return queueOutgoing(channel, control, data, length, false);
}

int ChannelManager::queueReply(int channel, bool control, void* data, size_t length,
                               bool encrypted) {
  if (channel < 0 || channel > 255) return ovra::STATUS_INVALID_CHANNEL;
  std::shared_ptr<Channel> target = channelAt(channel);
  if (!target) target = channelAt(0);
  if (!target) return ovra::STATUS_INVALID_CHANNEL;
  messageToFrames(channel, control, data, length, target, encrypted);
  return ovra::STATUS_SUCCESS;
}

void ChannelManager::messageToFrames(int channelId, bool control, void* data, size_t length,
                                     const std::shared_ptr<Channel>& channel, bool encrypted) {
  if (mStopping) {
    stackLog("Outgoing queue is stopping, dropping message");
    return;
  }
  if (length == 0) return;
  // The first fragment announces the whole length in 32 bits.
  if (length > UINT32_MAX) {
    stackLog("Out of memory, dropping outgoing message of %zu bytes", length);
    return;
  }

  const size_t fragment = FrameCodec::kFragmentSize;
  const size_t count = (length + fragment - 1) / fragment;
  // The frames, then the copy, behind the record.
  unsigned char* tail = nullptr;
  std::shared_ptr<OutgoingMessage> message;
  try {
    message = std::allocate_shared<OutgoingMessage>(
        TailAllocator<OutgoingMessage>(count * sizeof(Frame) + length, &tail), &tail, count);
  } catch (const std::bad_alloc&) {
    stackLog("Out of memory, dropping outgoing message of %zu bytes", length);
    return;
  }
  unsigned char* copy = message->bytes();
  memcpy(copy, data, length);

  size_t offset = 0;
  for (size_t i = 0; i < count; ++i) {
    Frame& frame = message->frames[i];
    const size_t remaining = length - offset;
    const size_t step = remaining < fragment ? remaining : fragment;
    uint8_t kind;
    if (i == 0) {
      kind = length <= fragment ? ovra::FRAG_UNFRAGMENTED : ovra::FRAG_FIRST;
    } else {
      kind = remaining <= fragment ? ovra::FRAG_LAST : ovra::FRAG_CONTINUATION;
    }
    frame.channel = static_cast<uint8_t>(channelId);
    frame.flags = kind;
    if (encrypted) frame.flags |= FrameCodec::kFlagEncrypted;
    if (control) frame.flags |= FrameCodec::kFlagChannelControl;
    frame.length = static_cast<uint16_t>(step);
    frame.totalLength = kind == ovra::FRAG_FIRST ? static_cast<uint32_t>(length) : 0;
    frame.payload = copy + offset;
    offset += step;
  }

  std::lock_guard<std::mutex> lock(mLock);
  for (size_t i = 0; i < count; ++i) {
    channel->enqueueOutgoing(std::shared_ptr<Frame>(message, &message->frames[i]));
    mWriterWakeup.notify_one();
  }
}

bool ChannelManager::encodeFrame(const std::shared_ptr<Frame>& frame, IoBuffer* out) {
  if (writeWireFrame(mSslWrapper.load(), *frame, out)) return true;

  // A frame that cannot be sent leaves a gap in the TLS stream that the
  // phone cannot get over: nothing more is sent, and the error is reported.
  out->start = out->end;
  {
    std::lock_guard<std::mutex> lock(mLock);
    mOutgoingFailed = true;
    mStopping = true;
  }
  mWriterWakeup.notify_all();
  reportUnrecoverable(ovra::STATUS_FRAMING_ERROR);
  return false;
}

int ChannelManager::decodeFrame(Frame* frame, const std::shared_ptr<IoBuffer>& encoded) {
  const size_t size = encoded->end - encoded->start;
  if (size < FrameCodec::kHeaderSize) {
    stackLog("Framing error: encoded_size=%zu", size);
    return ovra::STATUS_FRAMING_ERROR;
  }
  unsigned char* bytes = encoded->data + encoded->start;
  frame->channel = bytes[0];
  frame->flags = bytes[1];
  frame->length = FrameCodec::readBe16(bytes + 2);
  size_t headerSize = FrameCodec::kHeaderSize;
  if (frame->fragInfo() == ovra::FRAG_FIRST) {
    if (size < FrameCodec::kFirstHeaderSize) {
      stackLog("Framing error: FRAG_FIRST encoded_size=%zu", size);
      return ovra::STATUS_FRAMING_ERROR;
    }
    frame->totalLength = FrameCodec::readBe32(bytes + 4);
    headerSize = FrameCodec::kFirstHeaderSize;
  } else {
    frame->totalLength = 0;
  }
  if (headerSize + frame->length != size) {
    stackLog("Framing error: len=%zu framelen=%d", size, static_cast<int>(frame->length));
    return ovra::STATUS_FRAMING_ERROR;
  }
  frame->payload = bytes + headerSize;
  frame->buffer = encoded;

  SslWrapper* ssl = mSslWrapper.load();
  if (ssl == nullptr || !frame->isEncrypted()) return ovra::STATUS_SUCCESS;

  // Decrypt in place: the plaintext is never longer than the ciphertext.
  const size_t cipherLength = frame->length;
  if (!ssl->decryptionPipelineEnqueue(frame->payload, cipherLength)) {
    stackLog("Failed to enqueue into decryption pipeline!");
    return ovra::STATUS_FRAMING_ERROR;
  }
  size_t plain = 0;
  frame->length = 0;
  for (;;) {
    int read = ssl->decryptionPipelineDequeue(frame->payload + plain, cipherLength - plain);
    if (read < 0) {
      stackLog("Failed to dequeue from decryption pipeline!");
      return ovra::STATUS_FRAMING_ERROR;
    }
    if (read == 0) return ovra::STATUS_SUCCESS;
    plain += static_cast<size_t>(read);
    frame->length = static_cast<uint16_t>(plain);
    if (plain >= cipherLength) {
      stackLog("Somehow, the decrypted data is larger than the ciphertext!");
      return ovra::STATUS_FRAMING_ERROR;
    }
  }
}

int ChannelManager::checkFragment(const Frame& frame, std::shared_ptr<Channel>* channelOut,
                                  bool* sequenceOk, bool* complete) {
  *sequenceOk = false;
  *complete = false;
  std::shared_ptr<Channel> channel = channelAt(frame.channel);
  if (!channel) return ovra::STATUS_FRAMING_ERROR;

  const int kind = frame.fragInfo();
  bool ok = false;
  bool done = false;
  const int last = channel->lastIncomingKind();
  if (last == -1) {
    if (kind == ovra::FRAG_UNFRAGMENTED) {
      ok = true;
      done = true;
    } else if (kind == ovra::FRAG_FIRST) {
      ok = true;
    }
  } else if (last == ovra::FRAG_FIRST || last == ovra::FRAG_CONTINUATION) {
    if (kind == ovra::FRAG_CONTINUATION) {
      ok = true;
    } else if (kind == ovra::FRAG_LAST) {
      ok = true;
      done = true;
    }
  }
  if (!ok) return ovra::STATUS_FRAMING_ERROR;

  // The announced length is bounded, and every fragment is checked against
  // it on arrival, so that neither the reassembly block nor the bytes taken
  // for the message can grow beyond it.
  if (kind == ovra::FRAG_FIRST) {
    if (frame.totalLength == 0) {
      // A fragmented message has at least one byte; nothing can follow.
      logMessageSizeMismatch(0, frame.length);
      return ovra::STATUS_FRAMING_ERROR;
    }
    if (frame.totalLength > kMaxIncomingMessageLength) {
      stackLog("Framing error: FRAG_FIRST->message_size=%u exceeds the limit of %u",
               frame.totalLength, kMaxIncomingMessageLength);
      return ovra::STATUS_FRAMING_ERROR;
    }
    if (frame.length > frame.totalLength) {
      logMessageSizeMismatch(frame.totalLength, frame.length);
      return ovra::STATUS_FRAMING_ERROR;
    }
  } else if (kind == ovra::FRAG_CONTINUATION || kind == ovra::FRAG_LAST) {
    const uint64_t received = channel->incomingBytes() + frame.length;
    const uint32_t expected = channel->incomingMessageLength();
    if (received > expected) {
      logMessageSizeMismatch(expected, received);
      return ovra::STATUS_FRAMING_ERROR;
    }
    // Fragments that carry little or nothing (a fragment may hold only part
    // of a TLS record, and decrypt to nothing) are paid for by their bytes
    // on the wire: a flood of them ends the link instead of going on for
    // ever.
    const uint64_t wire = channel->incomingWireBytes() + frame.buffer->size();
    if (wire > maxIncomingWireBytes(expected)) {
      stackLog("Framing error: message_size=%u takes more than %llu bytes on the wire",
               expected, static_cast<unsigned long long>(maxIncomingWireBytes(expected)));
      return ovra::STATUS_FRAMING_ERROR;
    }
  }

  // Unencrypted frames are taken only on the control channel, and only
  // until encryption is in place.
  if (!frame.isEncrypted() && !(frame.channel == 0 && mSslWrapper.load() == nullptr)) {
    return ovra::STATUS_AUTHENTICATION_FAILURE;
  }
  *sequenceOk = true;
  *complete = done;
  *channelOut = channel;
  return ovra::STATUS_SUCCESS;
}

std::shared_ptr<IoBuffer> ChannelManager::framesToMessage(const std::shared_ptr<Channel>& channel,
                                                          bool* failed) {
  *failed = true;
  Channel::IncomingMessage taken = channel->takeIncoming();
  // The fragments were checked against the announced length as they came;
  // the message is complete only when they fill it exactly.
  if (!taken.assembled || taken.assembled->size() != taken.totalLength) {
    logMessageSizeMismatch(taken.totalLength, taken.assembled ? taken.assembled->size() : 0);
    return nullptr;
  }
  *failed = false;
  return taken.assembled;
}

int ChannelManager::queueIncoming(const std::shared_ptr<IoBuffer>& frameBytes) {
  if (!mRunning || !frameBytes) return sendFramingError();
  Frame frame;
  if (decodeFrame(&frame, frameBytes) != ovra::STATUS_SUCCESS) return sendFramingError();
  if (frame.isChannelControl()) {
    return handleChannelControl(std::make_shared<Frame>(std::move(frame)), frameBytes);
  }

  std::shared_ptr<Channel> channel;
  bool sequenceOk = false;
  bool complete = false;
  checkFragment(frame, &channel, &sequenceOk, &complete);
  if (!sequenceOk) return sendFramingError();
  const uint8_t channelId = frame.channel;
  std::shared_ptr<IoBuffer> message;
  if (frame.fragInfo() == ovra::FRAG_UNFRAGMENTED) {
    // A whole message, and none of the channel's is pending (checked
    // above): it is handed on in the buffer it came in.
    message = frameBytes;
    message->start = static_cast<size_t>(frame.payload - message->data);
    message->end = message->start + frame.length;
  } else {
    if (!channel->addIncoming(frame)) {
      stackLog("Framing error: IoBuffer init failed, messageLength %d",
               static_cast<int>(channel->incomingMessageLength()));
      channel->takeIncoming();
      return sendFramingError();
    }
    if (!complete) return ovra::STATUS_SUCCESS;
    bool failed = true;
    message = framesToMessage(channel, &failed);
    if (failed) return sendFramingError();
  }
  // What the router or an endpoint answers does not concern the transport.
  if (MessageRouter* router = mRouter.load()) router->routeMessage(channelId, message);
  return ovra::STATUS_SUCCESS;
}

int ChannelManager::handleChannelControl(const std::shared_ptr<Frame>& frame,
                                         const std::shared_ptr<IoBuffer>& /*frameBytes*/) {
  if (frame->fragInfo() != ovra::FRAG_UNFRAGMENTED) return ovra::STATUS_FRAMING_ERROR;
  MessageRouter* router = mRouter.load();
  int status = router ? router->routeChannelControlMsg(frame, frame->payload, frame->length)
                      : static_cast<int>(ovra::STATUS_FRAMING_ERROR);
  if (status == ovra::STATUS_FRAMING_ERROR) return sendFramingError();
  return status;
}

int ChannelManager::sendFramingError() {
  stackLog("Sending Framing Error notification!");
  unsigned char notice[2] = {0xFF, 0xFF};  // MESSAGE_FRAMING_ERROR, no body
  queueOutgoingUnencrypted(0, false, notice, sizeof(notice));
  {
    std::lock_guard<std::mutex> lock(mLock);
    mRunning = false;
  }
  mWriterWakeup.notify_all();
  reportUnrecoverable(ovra::STATUS_FRAMING_ERROR);
  return ovra::STATUS_FRAMING_ERROR;
}

void ChannelManager::reportUnrecoverable(int status) {
  if (MessageRouter* router = mRouter.load()) {
    router->unrecoverableError(static_cast<ovra::MessageStatus>(status));
  }
}

bool ChannelManager::getEncodedFrame(IoBuffer* out) {
  std::shared_ptr<Channel> chosen;
  {
    std::unique_lock<std::mutex> lock(mLock);
    for (;;) {
      if (mOutgoingFailed) return false;
      if (mRunning) {
        chosen = findNextChannelWithOutgoingLocked();
      } else {
        if (!mChannels[0] || !mChannels[0]->hasOutgoing()) return false;
        chosen = mChannels[0];
      }
      if (chosen) break;
      mWriterWakeup.wait(lock);
    }
  }
  std::shared_ptr<Frame> frame = chosen->dequeueOutgoing();
  if (frame->payload == endOfQueuePayload()) {
    stackLog("End of controller queue reached.");
    return false;
  }
  return encodeFrame(frame, out);
}

std::shared_ptr<Channel> ChannelManager::findNextChannelWithOutgoingLocked() {
  // The registered channels in turn, from the one after the channel served
  // last, with wrap-around: the same order as a walk over all 256 slots.
  const size_t count = mRegisteredIds.size();
  const size_t first = static_cast<size_t>(
      std::upper_bound(mRegisteredIds.begin(), mRegisteredIds.end(), mLastServedChannel) -
      mRegisteredIds.begin());
  for (size_t step = 0; step < count; ++step) {
    const uint8_t id = mRegisteredIds[(first + step) % count];
    const std::shared_ptr<Channel>& channel = mChannels[id];
    if (channel->hasOutgoing()) {
      mLastServedChannel = id;
      return channel;
    }
  }
  return nullptr;
}

bool ChannelManager::hasOutgoingFrames() {
  std::lock_guard<std::mutex> lock(mLock);
  for (uint8_t id : mRegisteredIds) {
    if (mChannels[id]->hasOutgoing()) return true;
  }
  return false;
}

void ChannelManager::prepareShutdown() {
  {
    std::lock_guard<std::mutex> lock(mLock);
    mRunning = false;
  }
  mWriterWakeup.notify_all();
}

void ChannelManager::flushControllerChannelQueue() {
  {
    std::lock_guard<std::mutex> lock(mLock);
    mStopping = true;
    if (mChannels[0]) {
      auto sentinel = std::make_shared<Frame>();
      sentinel->payload = endOfQueuePayload();
      mChannels[0]->enqueueOutgoing(sentinel);
    }
  }
  mWriterWakeup.notify_one();
}

void ChannelManager::shutdown() {
  mRouter = nullptr;
  std::lock_guard<std::mutex> lock(mLock);
  for (auto& slot : mChannels) slot.reset();
  mRegisteredIds.clear();
}

size_t ChannelManager::getAdditionalBytesToRead(const unsigned char* header) {
  return FrameCodec::additionalBytesToRead(header);
}
