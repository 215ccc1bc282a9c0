// First-in first-out queue of shared frames on a ring of slots. The ring
// grows when full and never shrinks, so a queue in steady use does not
// allocate per frame.
#pragma once

#include <memory>
#include <vector>

#include "Frame.h"

class FrameQueue {
 public:
  FrameQueue() = default;

  void push(const std::shared_ptr<Frame>& frame);
  // Removes and returns the oldest frame; only called on a non-empty queue.
  std::shared_ptr<Frame> pop();
  const std::shared_ptr<Frame>& front() const;
  const std::shared_ptr<Frame>& back() const;
  bool empty() const { return mCount == 0; }

 private:
  void grow();

  std::vector<std::shared_ptr<Frame>> mSlots;
  size_t mHead = 0;
  size_t mCount = 0;
};
