// One logical channel: its outgoing frames waiting for the writer and the
// incoming message in progress, each with its own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "Frame.h"
#include "FrameQueue.h"
#include "IoBuffer.h"

class Channel {
 public:
  // `priority` is the requested priority; the channel stores it plus 127.
  Channel(unsigned char id, signed char priority);

  unsigned char id() const { return mId; }
  unsigned char priority() const { return mPriority; }

  void enqueueOutgoing(const std::shared_ptr<Frame>& frame);
  std::shared_ptr<Frame> dequeueOutgoing();
  bool hasOutgoing();

  // The fragmented message in progress (reader thread): the fragments are
  // copied one after the other into a single block as they arrive, so that
  // what the channel holds never exceeds the message's announced length,
  // whatever the number of fragments. A first fragment starts a message;
  // the others continue it. False when the block cannot be had or the
  // fragment would overrun the announced length.
  bool addIncoming(const Frame& frame);
  // Whether a message is in progress, and the kind of its last fragment
  // (an ovra::FragInfo value; -1 when none is in progress).
  bool hasIncoming();
  int lastIncomingKind();
  // Payload bytes of the message in progress so far.
  uint64_t incomingBytes();
  // Wire bytes (headers included) of the fragments taken so far.
  uint64_t incomingWireBytes();
  // Total length announced by the first fragment (0 when none is in progress).
  uint32_t incomingMessageLength();

  // The message taken off the channel; the channel has none in progress
  // afterwards.
  struct IncomingMessage {
    std::shared_ptr<IoBuffer> assembled;  // the fragments' bytes so far; null for none
    uint32_t totalLength = 0;             // announced by the first fragment
  };
  IncomingMessage takeIncoming();

  // Room the reassembly block starts with, at most the announced length;
  // beyond it the block doubles as the bytes arrive.
  static constexpr size_t kInitialReassemblyRoom = 256 * 1024;

 private:
  const unsigned char mId;
  const unsigned char mPriority;
  FrameQueue mOutgoing;
  std::mutex mOutgoingLock;
  // The message in progress; all guarded by mIncomingLock.
  int mIncomingKind = -1;
  std::shared_ptr<IoBuffer> mIncomingAssembled;
  uint32_t mIncomingTotal = 0;
  uint64_t mIncomingWireBytes = 0;
  std::mutex mIncomingLock;
};
