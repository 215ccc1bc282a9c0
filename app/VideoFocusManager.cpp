/*
 * Tracks whether the display shows the projection and forwards each accepted mode to the sink. The
 * flags are atomics because the phone side runs on the reader thread.
 */
#include "VideoFocusManager.h"

#include "Log.h"
#include "VideoSink.h"
#include "protos.pb.h"

bool VideoFocusManager::isProjectedMode(int mode) {
  return mode == ovra::VIDEO_FOCUS_PROJECTED || mode == ovra::VIDEO_FOCUS_PROJECTED_NO_INPUT_FOCUS;
}

void VideoFocusManager::Init(VideoSink* videoSink, bool startProjected) {
  sink = videoSink;
  projected.store(startProjected);
}

void VideoFocusManager::setVideoFocus(int mode) {
  const bool toProjection = isProjectedMode(mode);
  projected.store(toProjection);
  native.store(!toProjection);
  if (sink != nullptr) {
    sink->setVideoFocus(mode, true);
  }
}

// Only the user side sets native, so the lock refuses projection only after the user chose native
// content.
void VideoFocusManager::onOvraRequestedVideoFocus(int mode) {
  const bool toProjection = isProjectedMode(mode);
  if (toProjection && locked.load() && native.load()) {
    utils::Log::W("Ignoring video focus request while locked.");
    return;
  }
  projected.store(toProjection);
  if (sink != nullptr) {
    sink->setVideoFocus(mode, false);
  }
}
