// A scoped lock of an SDL mutex: locked for the guard's lifetime.
#pragma once

#include <SDL.h>

class SdlMutexGuard {
 public:
  explicit SdlMutexGuard(SDL_mutex* mutex) : mMutex(mutex) { SDL_LockMutex(mMutex); }
  ~SdlMutexGuard() { SDL_UnlockMutex(mMutex); }
  SdlMutexGuard(const SdlMutexGuard&) = delete;
  SdlMutexGuard& operator=(const SdlMutexGuard&) = delete;

 private:
  SDL_mutex* const mMutex;
};
