// What the application implements to receive a display's video stream. The
// interface keeps the index of the configuration in use and the current UI
// configuration itself: its default operations bring that state up to date
// before the implementer's operations are called, so that every frame
// arrives at the four-argument dataAvailableCallback with mUiConfig current.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "IoBuffer.h"
#include "protos.pb.h"

class IVideoSinkCallbacks {
 public:
  virtual ~IVideoSinkCallbacks();

  // One encoded frame of the current session. Does nothing by default.
  virtual void dataAvailableCallback(int sessionId, uint64_t timestamp, uint8_t* data,
                                     size_t length);
  // The frame with the UI configuration it is to be shown with; by default
  // passes the first four arguments on.
  virtual void dataAvailableCallback(int sessionId, uint64_t timestamp, uint8_t* data,
                                     size_t length, const ovra::UiConfig& uiConfig);
  // What the sink calls for each frame; `data` points into `buffer`. By
  // default passes the frame on with mUiConfig.
  virtual void dataAvailableCallback(int sessionId, uint64_t timestamp,
                                     const std::shared_ptr<IoBuffer>& buffer, uint8_t* data,
                                     size_t length);
  // Codec-configuration bytes; the result is ignored.
  virtual int codecConfigCallback(uint8_t* data, size_t length) = 0;
  // 0 accepts the codec (an ovra::MediaCodecType value), anything else refuses it.
  virtual int setupCallback(int codecType) = 0;
  // What the sink calls on a setup: forgets the configuration in use, so
  // that the next start takes its UI configuration again, then asks
  // setupCallback.
  virtual int setupCallbackAndResetUiConfig(int codecType);
  virtual void playbackStartCallback(int sessionId) = 0;
  virtual void playbackStopCallback(int sessionId) = 0;
  // The configuration index the phone started.
  virtual void sourceVideoConfigCallback(int index) = 0;
  // What the sink calls on an accepted start: when the index changes,
  // mUiConfig becomes the configuration's UI configuration (empty when it
  // has none); then the form above is called.
  virtual void sourceVideoConfigCallback(int index, const ovra::VideoConfiguration& configuration);
  // The phone asks for a video focus mode (ovra::VideoFocusMode) for a
  // reason (ovra::VideoFocusReason, 0 when none is given).
  virtual void videoFocusCallback(int mode, int reason) = 0;
  // The UI configuration the phone applied: merged into mUiConfig.
  virtual void updateUiConfigReplyCallback(const ovra::UiConfig& uiConfig);

  // Configuration index last passed to sourceVideoConfigCallback; -1 until
  // the first start and again after every setup.
  int32_t mCurrentConfigurationIndex = -1;
  // UI configuration of the configuration in use, with the phone's replies
  // merged in. Read and written on the transport's reader thread only.
  ovra::UiConfig mUiConfig;
};
