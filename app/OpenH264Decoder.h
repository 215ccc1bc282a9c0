// The OpenH264 back end of the video decoder: a named SDL thread that takes
// the queued frames, decodes each at once and hands out every picture.
#pragma once

#include <SDL.h>
#include <wels/codec_api.h>

#include <cstdint>

#include "VideoDecoder.h"

class OpenH264Decoder : public DecoderImpl {
 public:
  explicit OpenH264Decoder(VideoDecoder* owner);
  ~OpenH264Decoder() override;

  bool init() override;
  bool start() override;
  void stop() override;

 private:
  static int threadMain(void* self);
  void decodeLoop();

  SDL_Thread* thread_ = nullptr;
  ISVCDecoder* decoder_ = nullptr;
  SBufferInfo bufferInfo_;
  uint8_t* planes_[3] = {nullptr, nullptr, nullptr};
  SDL_atomic_t running_;
  // The codec holds an initialisation that stop() must undo.
  bool initialized_ = false;
};
