// The table of open channels and the two roads of frames through the stack.
//
// Incoming: one complete wire frame at a time from the transport's reader
// thread is decoded, checked, decrypted and reassembled per channel, and each
// complete message goes to the message router. Outgoing: messages from any
// thread are cut into frames on their channel's queue; the transport's writer
// thread takes one encoded frame at a time, the channels in turn.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Channel.h"
#include "Frame.h"
#include "IoBuffer.h"

class MessageRouter;
class SslWrapper;

namespace internal {
// The end-of-queue sentinel frame points at this value; it is recognised by
// the address, never by the content.
extern const uint32_t END_OF_QUEUE_PAYLOAD_VALUE;
}  // namespace internal

class ChannelManager {
 public:
  // Largest message that a first fragment may announce. Larger announcements
  // are framing errors, so a hostile length never drives the allocation.
  static constexpr uint32_t kMaxIncomingMessageLength = 8u * 1024 * 1024;
  // The wire bytes (headers included) that the fragments of one incoming
  // message may take: twice its announced length plus this allowance, room
  // for the TLS records' overhead and for records split across fragments.
  static constexpr uint64_t kIncomingWireAllowance = 64 * 1024;
  static uint64_t maxIncomingWireBytes(uint32_t totalLength);

  ChannelManager();
  ~ChannelManager();
  ChannelManager(const ChannelManager&) = delete;
  ChannelManager& operator=(const ChannelManager&) = delete;

  bool init(MessageRouter* router);
  int registerChannel(unsigned char id, signed char priority);
  int unregisterChannel(unsigned char id);

  // Queues a message on a registered channel (-5 otherwise). The bytes are
  // copied; the caller keeps its buffer.
  int queueOutgoing(int channel, bool control, void* data, size_t length, bool encrypted);
  int queueOutgoing(int channel, bool control, void* data, size_t length);
  int queueOutgoingUnencrypted(int channel, bool control, void* data, size_t length);
  // For the router's replies to the phone's control messages, which may
  // concern a channel that is not registered (a refused open request, an
  // unknown control type): queued like queueOutgoing on a registered
  // channel; otherwise the frames, still addressed to `channel`, wait in the
  // control channel's queue. -5 when neither channel is registered.
  int queueReply(int channel, bool control, void* data, size_t length, bool encrypted);

  // Takes one complete wire frame (the buffer's valid range holds exactly one).
  int queueIncoming(const std::shared_ptr<IoBuffer>& frameBytes);
  int handleChannelControl(const std::shared_ptr<Frame>& frame,
                           const std::shared_ptr<IoBuffer>& frameBytes);

  // Blocks until a frame can be handed out and writes it in wire form into
  // `out` (the valid range is the frame); false when the writer is to stop.
  bool getEncodedFrame(IoBuffer* out);
  std::shared_ptr<Channel> findNextChannelWithOutgoingLocked();

  void prepareShutdown();
  void flushControllerChannelQueue();
  int sendFramingError();
  void shutdown();

  static size_t getAdditionalBytesToRead(const unsigned char* header);

  // Frame-level steps of the two roads.
  void messageToFrames(int channelId, bool control, void* data, size_t length,
                       const std::shared_ptr<Channel>& channel, bool encrypted);
  // Returns false when the payload could not be encrypted.
  bool encodeFrame(const std::shared_ptr<Frame>& frame, IoBuffer* out);
  int decodeFrame(Frame* frame, const std::shared_ptr<IoBuffer>& encoded);
  int checkFragment(const Frame& frame, std::shared_ptr<Channel>* channelOut, bool* sequenceOk,
                    bool* complete);
  std::shared_ptr<IoBuffer> framesToMessage(const std::shared_ptr<Channel>& channel, bool* failed);

  bool isRunning() const { return mRunning.load(); }
  // Whether a frame waits on any registered channel.
  bool hasOutgoingFrames();

  // The TLS wrapper; null means encryption is off in both directions. The
  // controller stores it once, when authentication has succeeded.
  std::atomic<SslWrapper*> mSslWrapper{nullptr};

 private:
  std::shared_ptr<Channel> channelAt(int id);
  void reportUnrecoverable(int status);

  std::shared_ptr<Channel> mChannels[256];
  // Ids of the registered channels in increasing order, so that the
  // writer's search visits only those.
  std::vector<uint8_t> mRegisteredIds;
  std::atomic<MessageRouter*> mRouter{nullptr};
  std::atomic<bool> mRunning{false};
  std::atomic<bool> mStopping{false};
  // Set when an outgoing frame could not be encrypted: nothing more is sent.
  std::atomic<bool> mOutgoingFailed{false};
  int mLastServedChannel = 255;
  std::mutex mLock;
  std::condition_variable mWriterWakeup;
};
