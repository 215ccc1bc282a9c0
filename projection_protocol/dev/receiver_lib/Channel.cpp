#include "Channel.h"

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

void Channel::enqueueIncoming(const std::shared_ptr<Frame>& frame) {
  std::lock_guard<std::mutex> lock(mIncomingLock);
  mIncoming.push(frame);
  mIncomingBytes += frame->length;
}

std::shared_ptr<Frame> Channel::dequeueIncoming() {
  std::lock_guard<std::mutex> lock(mIncomingLock);
  std::shared_ptr<Frame> frame = mIncoming.pop();
  mIncomingBytes = mIncoming.empty() ? 0 : mIncomingBytes - frame->length;
  return frame;
}

bool Channel::hasIncoming() {
  std::lock_guard<std::mutex> lock(mIncomingLock);
  return !mIncoming.empty();
}

std::shared_ptr<Frame> Channel::peekLastIncoming() {
  std::lock_guard<std::mutex> lock(mIncomingLock);
  return mIncoming.back();
}

uint64_t Channel::incomingBytes() {
  std::lock_guard<std::mutex> lock(mIncomingLock);
  return mIncomingBytes;
}

uint32_t Channel::incomingMessageLength() {
  std::lock_guard<std::mutex> lock(mIncomingLock);
  return mIncoming.empty() ? 0 : mIncoming.front()->totalLength;
}
