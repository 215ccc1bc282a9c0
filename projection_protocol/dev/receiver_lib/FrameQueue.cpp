/*
 * A growable ring of frames: push appends at head plus count, pop takes from head, and grow
 * doubles the slots, starting at 16, copying the oldest frame to index 0.
 */
#include "FrameQueue.h"

#include <utility>

void FrameQueue::push(const std::shared_ptr<Frame>& frame) {
  if (mCount == mSlots.size()) grow();
  mSlots[(mHead + mCount) % mSlots.size()] = frame;
  ++mCount;
}

std::shared_ptr<Frame> FrameQueue::pop() {
  std::shared_ptr<Frame> frame = std::move(mSlots[mHead]);
  mHead = (mHead + 1) % mSlots.size();
  --mCount;
  // Resetting head on empty makes the next run start from slot 0.
  if (mCount == 0) mHead = 0;
  return frame;
}

const std::shared_ptr<Frame>& FrameQueue::front() const { return mSlots[mHead]; }

const std::shared_ptr<Frame>& FrameQueue::back() const {
  return mSlots[(mHead + mCount - 1) % mSlots.size()];
}

void FrameQueue::grow() {
  std::vector<std::shared_ptr<Frame>> slots(mSlots.empty() ? 16 : mSlots.size() * 2);
  for (size_t i = 0; i < mCount; ++i) slots[i] = std::move(mSlots[(mHead + i) % mSlots.size()]);
  mSlots.swap(slots);
  mHead = 0;
}
