#include "OpenH264Decoder.h"

#include <cstring>
#include <vector>

#include "Log.h"

OpenH264Decoder::OpenH264Decoder(VideoDecoder* owner) : DecoderImpl(owner) {
  std::memset(&bufferInfo_, 0, sizeof(bufferInfo_));
  SDL_AtomicSet(&running_, 0);
}

OpenH264Decoder::~OpenH264Decoder() {
  stop();
  if (decoder_ != nullptr) {
    WelsDestroyDecoder(decoder_);
    decoder_ = nullptr;
  }
}

bool OpenH264Decoder::init() {
  if (decoder_ != nullptr) return true;
  return WelsCreateDecoder(&decoder_) == 0 && decoder_ != nullptr;
}

bool OpenH264Decoder::start() {
  if (thread_ != nullptr) return true;
  if (decoder_ == nullptr) {
    utils::Log::E("Decoder was not created");
    return false;
  }
  SDecodingParam params;
  std::memset(&params, 0, sizeof(params));
  params.sVideoProperty.size = sizeof(params.sVideoProperty);
  params.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_SVC;
  long result = decoder_->Initialize(&params);
  if (result != 0) {
    utils::Log::E("Decoder initialization failed: %ld", result);
    return false;
  }
  initialized_ = true;

  SDL_AtomicSet(&running_, 1);
  thread_ = SDL_CreateThread(&OpenH264Decoder::threadMain, "OpenH264Decoder-decoding-thread", this);
  if (thread_ == nullptr) {
    utils::Log::E("Can't create decoding thread: %s", SDL_GetError());
    SDL_AtomicSet(&running_, 0);
    decoder_->Uninitialize();
    initialized_ = false;
    return false;
  }
  return true;
}

void OpenH264Decoder::stop() {
  if (thread_ == nullptr) return;
  SDL_AtomicSet(&running_, 0);
  wakeDecodingThread();
  SDL_WaitThread(thread_, nullptr);
  thread_ = nullptr;
  if (initialized_) {
    decoder_->Uninitialize();
    initialized_ = false;
  }
}

int OpenH264Decoder::threadMain(void* self) {
  static_cast<OpenH264Decoder*>(self)->decodeLoop();
  return 0;
}

void OpenH264Decoder::decodeLoop() {
  std::vector<uint8_t> data;
  while (SDL_AtomicGet(&running_) != 0) {
    if (!dequeueEncodedFrame(&data)) {
      // Wakes as soon as a frame is queued or stop clears the running flag.
      waitForEncodedFrame(&running_);
      continue;
    }
    // An empty frame has been acknowledged and has nothing to decode.
    if (data.empty()) continue;
    std::memset(&bufferInfo_, 0, sizeof(bufferInfo_));
    planes_[0] = planes_[1] = planes_[2] = nullptr;
    if (decoder_->DecodeFrame2(data.data(), static_cast<int>(data.size()), planes_, &bufferInfo_) !=
        0) {
      utils::Log::E("Decoding error");
    }
    // Takes the picture out at once instead of waiting for the next frame.
    if (decoder_->DecodeFrame2(nullptr, 0, planes_, &bufferInfo_) != 0) {
      utils::Log::E("No-delay decoding error");
    }
    if (bufferInfo_.iBufferStatus == 1) {
      const uint8_t* planes[3] = {planes_[0], planes_[1], planes_[2]};
      postDecodedFrame(bufferInfo_.UsrData.sSystemBuffer.iWidth,
                       bufferInfo_.UsrData.sSystemBuffer.iHeight,
                       bufferInfo_.UsrData.sSystemBuffer.iStride, planes);
    }
  }
}
