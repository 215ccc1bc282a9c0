// What the application implements for each audio configuration of an audio
// sink: it receives the stream of the configuration the phone selected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "IoBuffer.h"

class IAudioSinkCallbacks {
 public:
  virtual ~IAudioSinkCallbacks() = default;

  // One media frame of the current session.
  virtual void dataAvailableCallback(int sessionId, uint64_t timestamp, uint8_t* data,
                                     size_t length) = 0;
  // What the sink calls for each frame; `data` points into `buffer`, which
  // keeps the bytes alive for as long as the callee holds it. By default the
  // buffer is dropped and the frame goes to the form above.
  virtual void dataAvailableCallback(int sessionId, uint64_t timestamp,
                                     const std::shared_ptr<IoBuffer>& buffer, uint8_t* data,
                                     size_t length);
  // Codec-configuration bytes; the result is ignored.
  virtual int codecConfigCallback(uint8_t* data, size_t length) = 0;
  // 0 accepts the codec (an ovra::MediaCodecType value), anything else refuses it.
  virtual int setupCallback(int codecType) = 0;
  virtual void playbackStartCallback(int sessionId) = 0;
  virtual void playbackStopCallback(int sessionId) = 0;
};
