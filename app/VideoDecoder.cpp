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

DecoderImpl::DecoderImpl(VideoDecoder* owner) : mOwner(owner) {}

DecoderImpl::~DecoderImpl() = default;

bool DecoderImpl::dequeueEncodedFrame(std::vector<uint8_t>* data) {
  VideoDecoder::VideoFrame frame;
  if (!mOwner->DequeueVideoFrame(&frame)) return false;
  mOwner->output()->GotFrame(static_cast<uint32_t>(frame.session), frame.timestamp, frame.uiConfig);
  data->swap(frame.data);
  return true;
}

void DecoderImpl::waitForEncodedFrame(const SDL_atomic_t* running) {
  mOwner->WaitForVideoFrame(running);
}

void DecoderImpl::wakeDecodingThread() { mOwner->WakeVideoFrameWaiters(); }

void DecoderImpl::postDecodedFrame(int width, int height, int* strides, const uint8_t** planes) {
  mOwner->output()->DrawFrame(width, height, strides, planes);
}

void DecoderImpl::startedDecoding() {
  mOwner->output()->ChangeConfiguration(mWidth, mHeight, mDpi);
}

// ---------------------------------------------------------------------------
// VideoDecoder

VideoDecoder::VideoDecoder(IVideoOutput* output) : VideoDecoder(output, &makeOpenH264Decoder) {}

VideoDecoder::VideoDecoder(IVideoOutput* output, BackEndFactory factory)
    : mOutput(output),
      mQueueMutex(SDL_CreateMutex()),
      mFrameQueued(SDL_CreateCond()),
      mBackEnd(factory(this)),
      mControlMutex(SDL_CreateMutex()) {}

VideoDecoder::~VideoDecoder() {
  // The thread must not outlive the queue it reads.
  if (mBackEnd) mBackEnd->stop();
  mBackEnd.reset();
  mQueue.clear();
  SDL_DestroyMutex(mControlMutex);
  SDL_DestroyCond(mFrameQueued);
  SDL_DestroyMutex(mQueueMutex);
}

bool VideoDecoder::init() { return mBackEnd->init(); }

bool VideoDecoder::start() {
  SdlMutexGuard control(mControlMutex);
  mStopped = false;
  bool started = mBackEnd->start();
  SdlMutexGuard queue(mQueueMutex);
  mAcceptingFrames = started;
  return started;
}

void VideoDecoder::stop() {
  SdlMutexGuard control(mControlMutex);
  mStopped = true;
  mBackEnd->stop();
  SdlMutexGuard queue(mQueueMutex);
  mAcceptingFrames = false;
  mQueue.clear();
  mQueuedBytes = 0;
  mAwaitingIdr = false;
}

void VideoDecoder::SetEmulatedAdditionalDepth(int depth) {
  mEmulatedAdditionalDepth = depth < 0 ? 0 : depth;
}

bool VideoDecoder::DequeueVideoFrame(VideoFrame* out) {
  const size_t depth = static_cast<size_t>(mEmulatedAdditionalDepth);
  bool taken = false;
  size_t remaining = 0;
  {
    SdlMutexGuard lock(mQueueMutex);
    if (mQueue.size() > depth) {
      *out = std::move(mQueue.front());
      mQueue.pop_front();
      mQueuedBytes -= out->data.size();
      taken = true;
    }
    remaining = mQueue.size();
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
  const size_t depth = static_cast<size_t>(mEmulatedAdditionalDepth);
  SdlMutexGuard guard(mQueueMutex);
  while (mQueue.size() <= depth && SDL_AtomicGet(const_cast<SDL_atomic_t*>(running)) != 0) {
    SDL_CondWait(mFrameQueued, mQueueMutex);
  }
}

void VideoDecoder::WakeVideoFrameWaiters() {
  SdlMutexGuard guard(mQueueMutex);
  SDL_CondBroadcast(mFrameQueued);
}

size_t VideoDecoder::queuedFrames() {
  SdlMutexGuard lock(mQueueMutex);
  return mQueue.size();
}

size_t VideoDecoder::queuedBytes() {
  SdlMutexGuard lock(mQueueMutex);
  return mQueuedBytes;
}

void VideoDecoder::clearQueue() {
  SdlMutexGuard lock(mQueueMutex);
  mQueue.clear();
  mQueuedBytes = 0;
  mAwaitingIdr = false;
}

void VideoDecoder::queueFrame(VideoFrame frame) {
  const size_t depth = static_cast<size_t>(mEmulatedAdditionalDepth);
  std::vector<VideoFrame> dropped;
  bool overflow = false;
  size_t framesBefore = 0;
  size_t bytesBefore = 0;
  {
    SdlMutexGuard lock(mQueueMutex);
    if (!mAcceptingFrames) return;
    const bool picture = !frame.codecConfig;
    const bool full = mQueue.size() >= depth + kMaxQueuedFrames ||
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
        framesBefore = mQueue.size();
        bytesBefore = mQueuedBytes;
        auto keep = mQueue.end();
        if (!frame.codecConfig) {
          for (auto it = mQueue.begin(); it != mQueue.end(); ++it) {
            if (it->codecConfig) keep = it;
          }
        }
        std::list<VideoFrame> kept;
        if (keep != mQueue.end()) kept.splice(kept.end(), mQueue, keep);
        for (VideoFrame& waiting : mQueue) dropped.push_back(std::move(waiting));
        mQueue.swap(kept);
        mQueuedBytes = mQueue.empty() ? 0 : mQueue.front().data.size();
        mAwaitingIdr = !idr;
        if (picture && !idr) dropped.push_back(std::move(frame));
      }
      if (!(overflow && picture && !idr)) {
        mQueuedBytes += frame.data.size();
        mQueue.push_back(std::move(frame));
        SDL_CondSignal(mFrameQueued);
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
    mOutput->GotFrame(static_cast<uint32_t>(gone.session), gone.timestamp, gone.uiConfig);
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
  SdlMutexGuard control(mControlMutex);
  // Shutting down: the transport still delivers, but nothing restarts.
  if (mStopped) return;
  mBackEnd->stop();
  clearQueue();
  mBackEnd->mWidth = 800;
  mBackEnd->mHeight = 480;
  mBackEnd->mDpi = 160;
  bool started = mBackEnd->start();
  if (!started) {
    utils::Log::E("Can't start decoder");
  }
  SdlMutexGuard queue(mQueueMutex);
  // Without a decoding thread nothing would ever take the frames.
  mAcceptingFrames = started;
}

void VideoDecoder::videoFocusCallback(int mode, int /*reason*/) {
  mOutput->OnVideoFocusChange(mode);
}
