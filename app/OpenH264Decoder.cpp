/*
 * Runs OpenH264 decoding on its own SDL thread. init creates the codec once. start initialises it
 * and launches the thread. stop clears the running flag, wakes and joins the thread, and only then
 * undoes the initialisation. The thread takes encoded frames from the owner's queue, sleeps while
 * the queue is empty, decodes each frame and flushes its picture at once, then posts the picture's
 * planes back to the owner.
 */
#include "OpenH264Decoder.h"

#include <cstring>
#include <vector>

#include "Log.h"

OpenH264Decoder::OpenH264Decoder(VideoDecoder* owner) : DecoderImpl(owner) {
  std::memset(&mBufferInfo, 0, sizeof(mBufferInfo));
  SDL_AtomicSet(&mRunning, 0);
}

OpenH264Decoder::~OpenH264Decoder() {
  stop();
  if (mDecoder != nullptr) {
    WelsDestroyDecoder(mDecoder);
    mDecoder = nullptr;
  }
}

bool OpenH264Decoder::init() {
  // A second call keeps the existing codec.
  if (mDecoder != nullptr) return true;
  return WelsCreateDecoder(&mDecoder) == 0 && mDecoder != nullptr;
}

bool OpenH264Decoder::start() {
  if (mThread != nullptr) return true;
  if (mDecoder == nullptr) {
    utils::Log::E("Decoder was not created");
    return false;
  }
  SDecodingParam params;
  // Every field other than the property size and the SVC bitstream type is left zero.
  std::memset(&params, 0, sizeof(params));
  params.sVideoProperty.size = sizeof(params.sVideoProperty);
  params.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_SVC;
  long result = mDecoder->Initialize(&params);
  if (result != 0) {
    utils::Log::E("Decoder initialization failed: %ld", result);
    return false;
  }
  mInitialized = true;

  SDL_AtomicSet(&mRunning, 1);
  mThread = SDL_CreateThread(&OpenH264Decoder::threadMain, "OpenH264Decoder-decoding-thread", this);
  // The codec's initialisation is undone here so that a later start begins from the created but
  // uninitialised state.
  if (mThread == nullptr) {
    utils::Log::E("Can't create decoding thread: %s", SDL_GetError());
    SDL_AtomicSet(&mRunning, 0);
    mDecoder->Uninitialize();
    mInitialized = false;
    return false;
  }
  return true;
}

void OpenH264Decoder::stop() {
  if (mThread == nullptr) return;
  // The flag is cleared and the thread woken before the join, and the codec is uninitialised only
  // after it, because the decoding thread uses the codec until it exits.
  SDL_AtomicSet(&mRunning, 0);
  wakeDecodingThread();
  SDL_WaitThread(mThread, nullptr);
  mThread = nullptr;
  if (mInitialized) {
    mDecoder->Uninitialize();
    mInitialized = false;
  }
}

int OpenH264Decoder::threadMain(void* self) {
  static_cast<OpenH264Decoder*>(self)->decodeLoop();
  return 0;
}

void OpenH264Decoder::decodeLoop() {
  std::vector<uint8_t> data;
  while (SDL_AtomicGet(&mRunning) != 0) {
    if (!dequeueEncodedFrame(&data)) {
      // Wakes as soon as a frame is queued or stop clears the running flag.
      waitForEncodedFrame(&mRunning);
      continue;
    }
    // An empty frame has been acknowledged and has nothing to decode.
    if (data.empty()) continue;
    // Output state is cleared for each frame, so a failed decode cannot post the planes of the
    // previous picture.
    std::memset(&mBufferInfo, 0, sizeof(mBufferInfo));
    mPlanes[0] = mPlanes[1] = mPlanes[2] = nullptr;
    if (mDecoder->DecodeFrame2(data.data(), static_cast<int>(data.size()), mPlanes, &mBufferInfo) !=
        0) {
      utils::Log::E("Decoding error");
    }
    // Takes the picture out at once instead of waiting for the next frame.
    if (mDecoder->DecodeFrame2(nullptr, 0, mPlanes, &mBufferInfo) != 0) {
      utils::Log::E("No-delay decoding error");
    }
    // A status of 1 means this frame produced a picture. Its three plane pointers go out with the
    // width, height and strides from the buffer info.
    if (mBufferInfo.iBufferStatus == 1) {
      const uint8_t* planes[3] = {mPlanes[0], mPlanes[1], mPlanes[2]};
      postDecodedFrame(mBufferInfo.UsrData.sSystemBuffer.iWidth,
                       mBufferInfo.UsrData.sSystemBuffer.iHeight,
                       mBufferInfo.UsrData.sSystemBuffer.iStride, planes);
    }
  }
}
