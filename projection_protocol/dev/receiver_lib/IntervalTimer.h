// A beat on a thread of its own: calls the beat function once per interval
// until stopped, or until the interval is found to be 0 or negative.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace OvraUtil {

class IntervalTimer {
 public:
  explicit IntervalTimer(std::function<void()> beat, int intervalMs = 1000);
  virtual ~IntervalTimer();

  IntervalTimer(const IntervalTimer&) = delete;
  IntervalTimer& operator=(const IntervalTimer&) = delete;

  // Starts the timer thread; only the first call has an effect.
  void start();
  // Stops the timer and joins its thread. Must not be called on the timer
  // thread itself (from the beat function).
  void stop();
  // The new interval applies from the next wait on; a wait in progress keeps
  // its deadline.
  void updateIntervalMs(int intervalMs);
  int getIntervalMs() const { return mIntervalMs.load(); }

  // Waits one interval. Returns false at once for an interval of 0 or less,
  // and as soon as the timer is found stopped; true when the interval has
  // passed while running.
  virtual bool wait(int intervalMs);
  // The timer thread's loop: wait one interval, beat, until a wait fails.
  void run();

 private:

  bool mRunning = false;
  std::function<void()> mBeat;
  std::atomic<int> mIntervalMs;
  std::thread mThread;
  std::condition_variable mCondition;
  std::mutex mMutex;
};

}  // namespace OvraUtil
