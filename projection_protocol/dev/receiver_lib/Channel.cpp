/*
 * Holds one channel's state: a locked queue of outgoing frames for the writer, and one fragmented
 * incoming message being rebuilt in a single block. The caller checks the fragment order and size
 * against lastIncomingKind, incomingBytes, incomingWireBytes and incomingMessageLength, then calls
 * addIncoming, then takeIncoming, which hands over the block and clears the state. The outgoing
 * and incoming sides have separate mutexes, so the reader and the writer threads do not wait on
 * each other.
 */
#include "Channel.h"

#include <algorithm>
#include <cstring>

#include "protos.pb.h"

Channel::Channel(unsigned char id, signed char priority)
    : mId(id), mPriority(static_cast<unsigned char>(priority + 127)) {}

void Channel::enqueueOutgoing(const std::shared_ptr<Frame>& frame) {
  std::lock_guard<std::mutex> lock(mOutgoingLock);
  mOutgoing.push(frame);
}

std::shared_ptr<Frame> Channel::dequeueOutgoing() {
  std::lock_guard<std::mutex> lock(mOutgoingLock);
  return mOutgoing.pop();
}

bool Channel::hasOutgoing() {
  std::lock_guard<std::mutex> lock(mOutgoingLock);
  return !mOutgoing.empty();
}

bool Channel::addIncoming(const Frame& frame) {
  std::lock_guard<std::mutex> lock(mIncomingLock);
  const int kind = frame.fragInfo();
  if (kind == ovra::FRAG_FIRST) {
    mIncomingAssembled = std::make_shared<IoBuffer>();
    mIncomingTotal = frame.totalLength;
    mIncomingWireBytes = 0;
    // For an announced total of 1 MiB and a 16 KiB first fragment, room is 256 KiB; for a total of
    // 100 bytes it is 100.
    const size_t room = std::min<size_t>(
        mIncomingTotal, std::max<size_t>(frame.length, kInitialReassemblyRoom));
    if (!mIncomingAssembled->allocate(room)) {
      mIncomingAssembled.reset();
      mIncomingKind = -1;
      return false;
    }
    mIncomingAssembled->end = 0;
  }
  // A continuation with no message in progress, or an unfragmented frame, is refused and leaves
  // the state untouched.
  if (!mIncomingAssembled || kind == ovra::FRAG_UNFRAGMENTED) return false;

  IoBuffer& block = *mIncomingAssembled;
  const size_t needed = block.end + frame.length;
  if (needed > mIncomingTotal) return false;
  // The block doubles, capped at the total: at 256 KiB capacity and 272 KiB needed, it reserves
  // 512 KiB or the total if smaller.
  if (needed > block.capacity &&
      !block.reserve(std::min<size_t>(mIncomingTotal, std::max(needed, block.capacity * 2)))) {
    return false;
  }
  if (frame.length > 0) memcpy(block.data + block.end, frame.payload, frame.length);
  block.end = needed;
  mIncomingKind = kind;
  mIncomingWireBytes += frame.buffer ? frame.buffer->size() : 0;
  return true;
}

bool Channel::hasIncoming() {
  std::lock_guard<std::mutex> lock(mIncomingLock);
  return mIncomingKind != -1;
}

int Channel::lastIncomingKind() {
  std::lock_guard<std::mutex> lock(mIncomingLock);
  return mIncomingKind;
}

uint64_t Channel::incomingBytes() {
  std::lock_guard<std::mutex> lock(mIncomingLock);
  return mIncomingAssembled ? mIncomingAssembled->end : 0;
}

uint64_t Channel::incomingWireBytes() {
  std::lock_guard<std::mutex> lock(mIncomingLock);
  return mIncomingKind == -1 ? 0 : mIncomingWireBytes;
}

uint32_t Channel::incomingMessageLength() {
  std::lock_guard<std::mutex> lock(mIncomingLock);
  return mIncomingAssembled ? mIncomingTotal : 0;
}

Channel::IncomingMessage Channel::takeIncoming() {
  std::lock_guard<std::mutex> lock(mIncomingLock);
  IncomingMessage message;
  message.assembled = std::move(mIncomingAssembled);
  message.totalLength = message.assembled ? mIncomingTotal : 0;
  mIncomingAssembled.reset();
  mIncomingKind = -1;
  mIncomingTotal = 0;
  mIncomingWireBytes = 0;
  return message;
}
