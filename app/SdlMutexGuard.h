// A scoped lock of an SDL mutex: locks in the constructor, unlocks in the
// destructor when the lock was taken.
#pragma once

#include <SDL.h>

class SdlMutexGuard {
 public:
  explicit SdlMutexGuard(SDL_mutex* mutex)
      : mMutex(mutex), mLocked(mutex != nullptr && SDL_LockMutex(mutex) == 0) {}
  ~SdlMutexGuard() {
    if (mLocked) SDL_UnlockMutex(mMutex);
  }
  SdlMutexGuard(const SdlMutexGuard&) = delete;
  SdlMutexGuard& operator=(const SdlMutexGuard&) = delete;

  // False when the mutex could not be locked (or was null).
  bool locked() const { return mLocked; }

 private:
  SDL_mutex* mMutex;
  bool mLocked;
};
