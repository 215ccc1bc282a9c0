// One logical channel: its outgoing frames waiting for the writer and the
// fragments of the incoming message in progress, each queue with its own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "Frame.h"
#include "FrameQueue.h"

class Channel {
 public:
  // `priority` is the requested priority; the channel stores it plus 127.
  Channel(unsigned char id, signed char priority);

  unsigned char id() const { return mId; }
  unsigned char priority() const { return mPriority; }

  void enqueueOutgoing(const std::shared_ptr<Frame>& frame);
  std::shared_ptr<Frame> dequeueOutgoing();
  bool hasOutgoing();

  void enqueueIncoming(const std::shared_ptr<Frame>& frame);
  std::shared_ptr<Frame> dequeueIncoming();
  bool hasIncoming();
  std::shared_ptr<Frame> peekLastIncoming();

  // Payload bytes of the fragments now in the incoming queue.
  uint64_t incomingBytes();
  // Total length announced by the first fragment of the incoming queue
  // (0 when the queue is empty).
  uint32_t incomingMessageLength();

 private:
  const unsigned char mId;
  const unsigned char mPriority;
  FrameQueue mOutgoing;
  std::mutex mOutgoingLock;
  FrameQueue mIncoming;
  uint64_t mIncomingBytes = 0;
  std::mutex mIncomingLock;
};
