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

// Whether an access unit of an H.264 stream in Annex B form is an IDR
// picture, from which decoding can start afresh: its first slice NAL unit
// has nal_unit_type 5 (1 is a slice of another picture); the parameter sets
// and other units before it are passed over.
bool containsIdrPicture(const uint8_t* data, size_t length) {
  for (size_t i = 0; i + 3 < length; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      const int type = data[i + 3] & 0x1F;
      if (type == 5) return true;
      if (type == 1) return false;
      i += 2;
    }
  }
  return false;
}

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
  SdlMutexGuard control(controlMutex_);
  stopped_ = false;
  bool started = backEnd_->start();
  SdlMutexGuard queue(queueMutex_);
  acceptingFrames_ = started;
  return started;
}

void VideoDecoder::stop() {
  SdlMutexGuard control(controlMutex_);
  stopped_ = true;
  backEnd_->stop();
  SdlMutexGuard queue(queueMutex_);
  acceptingFrames_ = false;
  queue_.clear();
  mQueuedBytes = 0;
  mAwaitingIdr = false;
}

void VideoDecoder::SetEmulatedAdditionalDepth(int depth) {
  emulatedAdditionalDepth_ = depth < 0 ? 0 : depth;
}

bool VideoDecoder::DequeueVideoFrame(VideoFrame* out) {
  const size_t depth = static_cast<size_t>(emulatedAdditionalDepth_);
  bool taken = false;
  size_t remaining = 0;
  {
    SdlMutexGuard lock(queueMutex_);
    if (queue_.size() > depth) {
      *out = std::move(queue_.front());
      queue_.pop_front();
      mQueuedBytes -= out->data.size();
      taken = true;
    }
    remaining = queue_.size();
  }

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
  SdlMutexGuard lock(queueMutex_);
  return queue_.size();
}

size_t VideoDecoder::queuedBytes() {
  SdlMutexGuard lock(queueMutex_);
  return mQueuedBytes;
}

void VideoDecoder::clearQueue() {
  SdlMutexGuard lock(queueMutex_);
  queue_.clear();
  mQueuedBytes = 0;
  mAwaitingIdr = false;
}

void VideoDecoder::queueFrame(VideoFrame frame) {
  const size_t depth = static_cast<size_t>(emulatedAdditionalDepth_);
  std::vector<VideoFrame> dropped;
  bool overflow = false;
  size_t framesBefore = 0;
  size_t bytesBefore = 0;
  {
    SdlMutexGuard lock(queueMutex_);
    if (!acceptingFrames_) return;
    const bool picture = !frame.codecConfig;
    const bool full = queue_.size() >= depth + kMaxQueuedFrames ||
                      mQueuedBytes + frame.data.size() > kMaxQueuedBytes;
    // Only a gap in the pictures makes it matter whether this one is an IDR
    // picture.
    const bool idr = picture && (mAwaitingIdr || full) &&
                     containsIdrPicture(frame.data.data(), frame.data.size());
    if (picture && mAwaitingIdr && !idr) {
      dropped.push_back(std::move(frame));
    } else {
      if (idr) mAwaitingIdr = false;
      if (full) {
        // The phone sends faster than it lets the decoder acknowledge. What
        // waits is dropped; of the codec configurations only the latest is
        // kept, since the pictures still to come need it.
        overflow = true;
        framesBefore = queue_.size();
        bytesBefore = mQueuedBytes;
        auto keep = queue_.end();
        if (!frame.codecConfig) {
          for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (it->codecConfig) keep = it;
          }
        }
        std::list<VideoFrame> kept;
        if (keep != queue_.end()) kept.splice(kept.end(), queue_, keep);
        for (VideoFrame& waiting : queue_) dropped.push_back(std::move(waiting));
        queue_.swap(kept);
        mQueuedBytes = queue_.empty() ? 0 : queue_.front().data.size();
        mAwaitingIdr = !idr;
        if (picture && !idr) dropped.push_back(std::move(frame));
      }
      if (!(overflow && picture && !idr)) {
        mQueuedBytes += frame.data.size();
        queue_.push_back(std::move(frame));
        SDL_CondSignal(frameQueued_);
      }
    }
  }

  if (overflow) {
    utils::Log::W("Video queue full (%zu frames, %zu bytes): dropped %zu frames; decoding resumes "
                  "at the next IDR picture",
                  framesBefore, bytesBefore, dropped.size());
  }
  // The phone counts what it may still send by the acknowledgements: what
  // is dropped is acknowledged as if it had been decoded.
  for (const VideoFrame& gone : dropped) {
    output_->GotFrame(static_cast<uint32_t>(gone.session), gone.timestamp, gone.uiConfig);
  }
}

void VideoDecoder::dataAvailableCallback(int sessionId, uint64_t timestamp, uint8_t* data,
                                         size_t length) {
  VideoFrame frame;
  frame.session = sessionId;
  frame.timestamp = timestamp;
  frame.arrival = getCurrentNanos();
  if (length > 0) frame.data.assign(data, data + length);
  frame.uiConfig.CopyFrom(mUiConfig);
  queueFrame(std::move(frame));
}

int VideoDecoder::codecConfigCallback(uint8_t* data, size_t length) {
  VideoFrame frame;
  frame.arrival = getCurrentNanos();
  if (length > 0) frame.data.assign(data, data + length);
  frame.uiConfig.CopyFrom(mUiConfig);
  frame.codecConfig = true;
  queueFrame(std::move(frame));
  return 0;
}

int VideoDecoder::setupCallback(int /*codecType*/) { return 0; }

void VideoDecoder::playbackStartCallback(int /*sessionId*/) {}

void VideoDecoder::playbackStopCallback(int /*sessionId*/) {}

void VideoDecoder::sourceVideoConfigCallback(int /*index*/) {
  SdlMutexGuard control(controlMutex_);
  // Shutting down: the transport still delivers, but nothing restarts.
  if (stopped_) return;
  backEnd_->stop();
  clearQueue();
  backEnd_->width_ = 800;
  backEnd_->height_ = 480;
  backEnd_->dpi_ = 160;
  bool started = backEnd_->start();
  if (!started) {
    utils::Log::E("Can't start decoder");
  }
  SdlMutexGuard queue(queueMutex_);
  // Without a decoding thread nothing would ever take the frames.
  acceptingFrames_ = started;
}

void VideoDecoder::videoFocusCallback(int mode, int /*reason*/) {
  output_->OnVideoFocusChange(mode);
}
