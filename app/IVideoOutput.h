// What a display offers the video decoder: the decoder thread has each
// frame acknowledged and its UI configuration applied before decoding it,
// then hands every decoded picture over; focus requests and size changes go
// the same way.
#pragma once

#include <cstdint>

#include "protos.pb.h"

class IVideoOutput {
 public:
  // Asks the display to take a new picture size and density (all three non-zero).
  virtual void ChangeConfiguration(int width, int height, int dpi) = 0;
  // An encoded frame is about to be decoded: acknowledge it to the phone and
  // take its UI configuration. Decoder thread.
  virtual void GotFrame(uint32_t session, uint64_t timestamp, const ovra::UiConfig& uiConfig) = 0;
  // A decoded I420 picture: planes[0] with strides[0], planes[1] and
  // planes[2] with strides[1]. The planes are valid only during the call.
  // Decoder thread.
  virtual void DrawFrame(int width, int height, int* strides, const uint8_t** planes) = 0;
  // The phone asks for a video focus mode (an ovra::VideoFocusMode value).
  virtual void OnVideoFocusChange(int mode) = 0;
  virtual ~IVideoOutput() = default;
};
