// A display stand-in for the decoder: records every acknowledgement
// request, picture and focus change, and lets a test wait for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "H264Clip.h"
#include "IVideoOutput.h"

namespace videotest {

// Each callback appends a record under lock_ and notifies changed_, so the wait methods wake on
// any new record. The getters return copies, which a test can read while the decoder thread keeps
// calling.
class RecordingOutput : public IVideoOutput {
 public:
  struct Got {
    uint32_t session;
    uint64_t timestamp;
    std::string uiConfig;  // ShortDebugString
  };
  struct Picture {
    int width;
    int height;
    std::string i420;  // packed without padding
  };

  // Stored as the three values {width, height, dpi}.
  void ChangeConfiguration(int width, int height, int dpi) override {
    std::lock_guard<std::mutex> lock(lock_);
    configurations_.push_back({width, height, dpi});
    changed_.notify_all();
  }
  void GotFrame(uint32_t session, uint64_t timestamp, const ovra::UiConfig& uiConfig) override {
    std::lock_guard<std::mutex> lock(lock_);
    got_.push_back({session, timestamp, uiConfig.ShortDebugString()});
    changed_.notify_all();
  }
  // The pixels are packed before the lock is taken, so copying them does not hold up waiters.
  // keepPixels is read here on the caller's thread.
  void DrawFrame(int width, int height, int* strides, const uint8_t** planes) override {
    Picture picture{width, height, keepPixels ? packI420(width, height, strides, planes) : ""};
    std::lock_guard<std::mutex> lock(lock_);
    pictures_.push_back(std::move(picture));
    changed_.notify_all();
  }
  void OnVideoFocusChange(int mode) override {
    std::lock_guard<std::mutex> lock(lock_);
    focus_.push_back(mode);
    changed_.notify_all();
  }

  // Waits until at least `n` pictures have arrived.
  bool waitForPictures(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(lock_);
    // The predicate is checked before any waiting, so records that have already arrived return
    // true at once. False means fewer than n had arrived when the timeout ran out.
    return changed_.wait_for(lock, timeout, [&] { return pictures_.size() >= n; });
  }
  bool waitForGot(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, timeout, [&] { return got_.size() >= n; });
  }

  std::vector<Got> got() {
    std::lock_guard<std::mutex> lock(lock_);
    return got_;
  }
  std::vector<Picture> pictures() {
    std::lock_guard<std::mutex> lock(lock_);
    return pictures_;
  }
  std::vector<int> focus() {
    std::lock_guard<std::mutex> lock(lock_);
    return focus_;
  }
  std::vector<std::vector<int>> configurations() {
    std::lock_guard<std::mutex> lock(lock_);
    return configurations_;
  }

  // When false, pictures keep only their sizes and an empty i420.
  bool keepPixels = true;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Got> got_;
  std::vector<Picture> pictures_;
  std::vector<int> focus_;
  std::vector<std::vector<int>> configurations_;
};

}  // namespace videotest
