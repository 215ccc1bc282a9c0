#include "VideoDecoder.h"

#include <utility>

#include "Log.h"
#include "OpenH264Decoder.h"
#include "SdlMutexGuard.h"
#include "util.h"

namespace {

std::unique_ptr<DecoderImpl> makeOpenH264Decoder(VideoDecoder* owner) {
  return std::make_unique<OpenH264Decoder>(owner);
}

// Frames beyond the emulated depth above which the queue counts as backed up.
constexpr size_t kBacklogWarning = 5;

}  // namespace

// ---------------------------------------------------------------------------
// DecoderImpl

DecoderImpl::DecoderImpl(VideoDecoder* owner) : owner_(owner) {}

DecoderImpl::~DecoderImpl() = default;

bool DecoderImpl::dequeueEncodedFrame(std::vector<uint8_t>* data) {
  VideoDecoder::VideoFrame frame;
  if (!owner_->DequeueVideoFrame(&frame)) return false;
  owner_->output()->GotFrame(static_cast<uint32_t>(frame.session), frame.timestamp, frame.uiConfig);
  data->swap(frame.data);
  return true;
}

void DecoderImpl::waitForEncodedFrame(const SDL_atomic_t* running) {
  owner_->WaitForVideoFrame(running);
}

void DecoderImpl::wakeDecodingThread() { owner_->WakeVideoFrameWaiters(); }

void DecoderImpl::postDecodedFrame(int width, int height, int* strides, const uint8_t** planes) {
  owner_->output()->DrawFrame(width, height, strides, planes);
}

void DecoderImpl::startedDecoding() {
  owner_->output()->ChangeConfiguration(width_, height_, dpi_);
}

// ---------------------------------------------------------------------------
// VideoDecoder

VideoDecoder::VideoDecoder(IVideoOutput* output) : VideoDecoder(output, &makeOpenH264Decoder) {}

VideoDecoder::VideoDecoder(IVideoOutput* output, BackEndFactory factory)
    : output_(output),
      queueMutex_(SDL_CreateMutex()),
      frameQueued_(SDL_CreateCond()),
      backEnd_(factory(this)),
      controlMutex_(SDL_CreateMutex()) {}

VideoDecoder::~VideoDecoder() {
  // The thread must not outlive the queue it reads.
  if (backEnd_) backEnd_->stop();
  backEnd_.reset();
  queue_.clear();
  SDL_DestroyMutex(controlMutex_);
  SDL_DestroyCond(frameQueued_);
  SDL_DestroyMutex(queueMutex_);
}

bool VideoDecoder::init() { return backEnd_->init(); }

bool VideoDecoder::start() {
  SDL_LockMutex(controlMutex_);
  stopped_ = false;
  bool started = backEnd_->start();
  SDL_LockMutex(queueMutex_);
  acceptingFrames_ = started;
  SDL_UnlockMutex(queueMutex_);
  SDL_UnlockMutex(controlMutex_);
  return started;
}

void VideoDecoder::stop() {
  SDL_LockMutex(controlMutex_);
  stopped_ = true;
  backEnd_->stop();
  SDL_LockMutex(queueMutex_);
  acceptingFrames_ = false;
  queue_.clear();
  SDL_UnlockMutex(queueMutex_);
  SDL_UnlockMutex(controlMutex_);
}

void VideoDecoder::SetEmulatedAdditionalDepth(int depth) {
  emulatedAdditionalDepth_ = depth < 0 ? 0 : depth;
}

bool VideoDecoder::DequeueVideoFrame(VideoFrame* out) {
  const size_t depth = static_cast<size_t>(emulatedAdditionalDepth_);
  bool taken = false;
  size_t remaining = 0;
  SDL_LockMutex(queueMutex_);
  if (queue_.size() > depth) {
    *out = std::move(queue_.front());
    queue_.pop_front();
    taken = true;
  }
  remaining = queue_.size();
  SDL_UnlockMutex(queueMutex_);

  if (taken && remaining > depth + kBacklogWarning) {
    uint64_t now = getCurrentNanos();
    uint64_t ageMs = now > out->arrival ? (now - out->arrival) / 1000000 : 0;
    utils::Log::E("!!!!  we have %d frames backlog! delay is %d", static_cast<int>(remaining),
                  static_cast<int>(ageMs));
  }
  return taken;
}

void VideoDecoder::WaitForVideoFrame(const SDL_atomic_t* running) {
  const size_t depth = static_cast<size_t>(emulatedAdditionalDepth_);
  SdlMutexGuard guard(queueMutex_);
  while (queue_.size() <= depth && SDL_AtomicGet(const_cast<SDL_atomic_t*>(running)) != 0) {
    SDL_CondWait(frameQueued_, queueMutex_);
  }
}

void VideoDecoder::WakeVideoFrameWaiters() {
  SdlMutexGuard guard(queueMutex_);
  SDL_CondBroadcast(frameQueued_);
}

size_t VideoDecoder::queuedFrames() {
  SDL_LockMutex(queueMutex_);
  size_t count = queue_.size();
  SDL_UnlockMutex(queueMutex_);
  return count;
}

void VideoDecoder::clearQueue() {
  SDL_LockMutex(queueMutex_);
  queue_.clear();
  SDL_UnlockMutex(queueMutex_);
}

void VideoDecoder::dataAvailableCallback(int sessionId, uint64_t timestamp, uint8_t* data,
                                         size_t length) {
  VideoFrame frame;
  frame.session = sessionId;
  frame.timestamp = timestamp;
  frame.arrival = getCurrentNanos();
  if (length > 0) frame.data.assign(data, data + length);
  frame.uiConfig.CopyFrom(mUiConfig);

  SDL_LockMutex(queueMutex_);
  if (acceptingFrames_) {
    queue_.push_back(std::move(frame));
    SDL_CondSignal(frameQueued_);
  }
  SDL_UnlockMutex(queueMutex_);
}

int VideoDecoder::codecConfigCallback(uint8_t* data, size_t length) {
  dataAvailableCallback(0, 0, data, length);
  return 0;
}

int VideoDecoder::setupCallback(int /*codecType*/) { return 0; }

void VideoDecoder::playbackStartCallback(int /*sessionId*/) {}

void VideoDecoder::playbackStopCallback(int /*sessionId*/) {}

void VideoDecoder::sourceVideoConfigCallback(int /*index*/) {
  SDL_LockMutex(controlMutex_);
  if (stopped_) {
    // Shutting down: the transport still delivers, but nothing restarts.
    SDL_UnlockMutex(controlMutex_);
    return;
  }
  backEnd_->stop();
  clearQueue();
  backEnd_->width_ = 800;
  backEnd_->height_ = 480;
  backEnd_->dpi_ = 160;
  bool started = backEnd_->start();
  if (!started) {
    utils::Log::E("Can't start decoder");
  }
  SDL_LockMutex(queueMutex_);
  // Without a decoding thread nothing would ever take the frames.
  acceptingFrames_ = started;
  SDL_UnlockMutex(queueMutex_);
  SDL_UnlockMutex(controlMutex_);
}

void VideoDecoder::videoFocusCallback(int mode, int /*reason*/) {
  output_->OnVideoFocusChange(mode);
}
