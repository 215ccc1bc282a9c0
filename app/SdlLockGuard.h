// Holds an SDL mutex for the scope of the guard.
#pragma once

#include <SDL.h>

class SdlLockGuard {
 public:
  explicit SdlLockGuard(SDL_mutex* mutex) : mMutex(mutex) { SDL_LockMutex(mMutex); }
  ~SdlLockGuard() { SDL_UnlockMutex(mMutex); }
  SdlLockGuard(const SdlLockGuard&) = delete;
  SdlLockGuard& operator=(const SdlLockGuard&) = delete;

 private:
  SDL_mutex* const mMutex;
};
