/*
 * Runs a beat function on its own thread. run loops on wait, which sleeps on mCondition until the
 * deadline, and stop clears mRunning and notifies to cut the sleep short.
 */
#include "IntervalTimer.h"

#include <chrono>
#include <utility>

namespace OvraUtil {

IntervalTimer::IntervalTimer(std::function<void()> beat, int intervalMs)
    : mBeat(std::move(beat)), mIntervalMs(intervalMs) {}

IntervalTimer::~IntervalTimer() { stop(); }

void IntervalTimer::start() {
  std::lock_guard<std::mutex> lock(mMutex);
  // A start while the timer is running does nothing.
  if (mRunning) return;
  mRunning = true;
  // A thread of an earlier run, already stopped, is reaped before the new one.
  if (mThread.joinable()) mThread.join();
  mThread = std::thread(&IntervalTimer::run, this);
}

void IntervalTimer::stop() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mRunning = false;
  }
  mCondition.notify_all();
  // The self-check keeps a stop made from the beat function from joining its own thread.
  if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id()) {
    mThread.join();
  }
}

void IntervalTimer::updateIntervalMs(int intervalMs) { mIntervalMs.store(intervalMs); }

void IntervalTimer::run() {
  // The interval is read again before each wait, so updating it to 0 ends the thread after the
  // current beat.
  while (wait(mIntervalMs.load())) {
    if (mBeat) mBeat();
  }
}

bool IntervalTimer::wait(int intervalMs) {
  if (intervalMs <= 0) return false;
  std::unique_lock<std::mutex> lock(mMutex);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(intervalMs);
  while (mRunning) {
    // A spurious wakeup or a notify loops back and waits again toward the same deadline.
    if (mCondition.wait_until(lock, deadline) == std::cv_status::timeout) {
      // mRunning is read again under the lock, because stop may have run just as the deadline
      // passed.
      return mRunning;
    }
  }
  return false;
}

}  // namespace OvraUtil
