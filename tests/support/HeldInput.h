// For tests that run the head unit's main loop in-process: the console reads
// standard input, and an input that ends at once (ctest's) would end the
// program. While a HeldInput lives, standard input is a pipe held open.
#pragma once

#include <unistd.h>

class HeldInput {
 public:
  HeldInput() {
    if (pipe(mPipe) != 0) return;
    mSaved = dup(0);
    dup2(mPipe[0], 0);
  }
  ~HeldInput() {
    if (mSaved >= 0) {
      dup2(mSaved, 0);
      close(mSaved);
    }
    if (mPipe[0] >= 0) close(mPipe[0]);
    if (mPipe[1] >= 0) close(mPipe[1]);
  }
  HeldInput(const HeldInput&) = delete;
  HeldInput& operator=(const HeldInput&) = delete;

 private:
  int mPipe[2] = {-1, -1};
  int mSaved = -1;
};
