// The head unit's side of one display's video focus. The user side switches
// the display between the projection and native content and tells the phone
// unsolicited; the phone side answers the phone's requests, refusing a
// projected mode while the user has locked native content on the display.
#pragma once

#include <atomic>

class VideoSink;

class VideoFocusManager {
 public:
  VideoFocusManager() = default;
  VideoFocusManager(const VideoFocusManager&) = delete;
  VideoFocusManager& operator=(const VideoFocusManager&) = delete;

  // Once, when the display registers its sink: the sink that sends the
  // notifications and whether the display starts with the projection.
  void Init(VideoSink* sink, bool projected);

  // User side: an ovra::VideoFocusMode value, sent unsolicited.
  void setVideoFocus(int mode);
  // Phone side (transport reader thread): the mode the phone asks for.
  void onOvraRequestedVideoFocus(int mode);

  bool isProjected() const { return projected.load(); }
  bool isLocked() const { return locked.load(); }
  bool isNative() const { return native.load(); }
  void setLocked(bool value) { locked.store(value); }

  // VIDEO_FOCUS_PROJECTED and VIDEO_FOCUS_PROJECTED_NO_INPUT_FOCUS show the
  // projection; the other modes show native content.
  static bool isProjectedMode(int mode);

 private:
  VideoSink* sink = nullptr;
  std::atomic<bool> projected{false};
  std::atomic<bool> locked{false};
  std::atomic<bool> native{false};
};
