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

  // Started and joined by start and stop, which the owner calls under its
  // control mutex (or from its destructor, when no other thread calls it).
  SDL_Thread* mThread = nullptr;
  // Created by init before the connection starts; initialised by start and
  // undone by stop (control mutex), used by the decoding thread in between.
  ISVCDecoder* mDecoder = nullptr;
  // Decoding thread.
  SBufferInfo mBufferInfo;
  uint8_t* mPlanes[3] = {nullptr, nullptr, nullptr};
  // Set by start and stop, read by the decoding thread (atomic).
  SDL_atomic_t mRunning;
  // The codec holds an initialisation that stop() must undo. Under the
  // owner's control mutex.
  bool mInitialized = false;
};
