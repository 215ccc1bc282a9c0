// The video decoding pipeline of one projected display. The video sink
// hands it every encoded H.264 frame and the codec configuration on the
// transport reader thread; it keeps them in a bounded queue. A decoder
// back end runs its own thread that takes the frames in order, has each one
// acknowledged to the phone, decodes it and hands every picture to the
// display (IVideoOutput). A configurable number of frames is always held
// back in the queue, to behave like a decoder with that much pipeline depth.
//
// A phone that ignores its acknowledgement window cannot grow the queue
// without bound: beyond kMaxQueuedFrames frames (past the emulated depth) or
// kMaxQueuedBytes bytes the queued pictures are dropped and acknowledged,
// with one log line, and decoding resumes at the next IDR picture.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "IVideoOutput.h"
#include "IVideoSinkCallbacks.h"

class VideoDecoder;

// A decoder back end: runs the decoding thread between start and stop.
class DecoderImpl {
 public:
  explicit DecoderImpl(VideoDecoder* owner);
  virtual ~DecoderImpl();
  DecoderImpl(const DecoderImpl&) = delete;
  DecoderImpl& operator=(const DecoderImpl&) = delete;

  // Creates the codec; false when it cannot be had.
  virtual bool init() = 0;
  // Prepares the codec and starts the decoding thread; false when either fails.
  virtual bool start() = 0;
  // Ends the decoding thread and waits for it; nothing when none runs.
  virtual void stop() = 0;

  // For the decoding thread: takes the next frame due for decoding, has it
  // acknowledged and its UI configuration applied by the display, and moves
  // its bytes into `data`. False when no frame is due.
  bool dequeueEncodedFrame(std::vector<uint8_t>* data);
  // Waits until a frame is due for decoding or *running is 0. Whoever sets
  // *running to 0 calls wakeDecodingThread afterwards.
  void waitForEncodedFrame(const SDL_atomic_t* running);
  // Ends a waitForEncodedFrame whose running flag was cleared.
  void wakeDecodingThread();
  // Hands a decoded I420 picture to the display.
  void postDecodedFrame(int width, int height, int* strides, const uint8_t** planes);
  // Tells the display the picture size and density the back end decodes for.
  void startedDecoding();

  // Picture size and density the back end decodes for; set on every restart,
  // under the owner's control mutex while no decoding thread runs, and read
  // by the decoding thread it then starts.
  int mWidth = 0;
  int mHeight = 0;
  int mDpi = 0;

 protected:
  // Set at construction.
  VideoDecoder* const mOwner;
};

class VideoDecoder : public IVideoSinkCallbacks {
 public:
  // One encoded frame waiting in the queue.
  struct VideoFrame {
    int32_t session = 0;
    uint64_t timestamp = 0;  // as the phone sent it
    uint64_t arrival = 0;    // getCurrentNanos() when queued
    std::vector<uint8_t> data;
    ovra::UiConfig uiConfig;  // the UI configuration in use when queued
    bool codecConfig = false;  // the codec configuration, not a picture
  };

  // Bounds of the queue.
  static constexpr size_t kMaxQueuedFrames = 64;  // beyond the emulated depth
  static constexpr size_t kMaxQueuedBytes = 32 * 1024 * 1024;

  using BackEndFactory = std::unique_ptr<DecoderImpl> (*)(VideoDecoder* owner);

  // Decodes with OpenH264 and hands pictures to `output` (not owned).
  explicit VideoDecoder(IVideoOutput* output);
  // Decodes with the back end that `factory` makes.
  VideoDecoder(IVideoOutput* output, BackEndFactory factory);
  ~VideoDecoder() override;
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // Creates the codec; false when it cannot be had.
  bool init();
  // Starts decoding now. The phone's choice of a video configuration starts
  // it otherwise.
  bool start();
  // Ends decoding for good: the thread is joined, queued frames are
  // dropped, and later frames and configuration choices are ignored.
  void stop();

  // Frames always held back in the queue; a negative depth counts as 0.
  void SetEmulatedAdditionalDepth(int depth);
  // Takes the oldest frame into `out` when more frames than the emulated
  // depth are queued.
  bool DequeueVideoFrame(VideoFrame* out);
  // Waits until more frames than the emulated depth are queued or *running
  // is 0; returns at once when either holds. Both are read under the queue
  // mutex, so a WakeVideoFrameWaiters after clearing *running is never lost.
  void WaitForVideoFrame(const SDL_atomic_t* running);
  // Wakes the waits of WaitForVideoFrame to look at their flag again.
  void WakeVideoFrameWaiters();

  IVideoOutput* output() const { return mOutput; }
  // Frames waiting in the queue, and their bytes.
  size_t queuedFrames();
  size_t queuedBytes();

  // The video sink's callbacks (transport reader thread).
  using IVideoSinkCallbacks::dataAvailableCallback;
  using IVideoSinkCallbacks::sourceVideoConfigCallback;
  void dataAvailableCallback(int sessionId, uint64_t timestamp, uint8_t* data,
                             size_t length) override;
  // The codec configuration enters the queue as a frame of session 0, so
  // that it reaches the codec in its place among the frames.
  int codecConfigCallback(uint8_t* data, size_t length) override;
  int setupCallback(int codecType) override;
  void playbackStartCallback(int sessionId) override;
  void playbackStopCallback(int sessionId) override;
  // Restarts decoding with an empty queue.
  void sourceVideoConfigCallback(int index) override;
  void videoFocusCallback(int mode, int reason) override;

 private:
  void clearQueue();
  // Queues a frame, or drops it (and on overflow the queued pictures) and
  // has what was dropped acknowledged.
  void queueFrame(VideoFrame frame);

  // Not owned; set at construction.
  IVideoOutput* const mOutput;
  // Guards the queue and the fields that say so.
  SDL_mutex* mQueueMutex;
  // Signalled, under the queue mutex, whenever a frame is queued and by
  // WakeVideoFrameWaiters.
  SDL_cond* mFrameQueued;
  // Under the queue mutex.
  std::list<VideoFrame> mQueue;
  // Made at construction; started and stopped under the control mutex.
  std::unique_ptr<DecoderImpl> mBackEnd;
  // Set on the main thread before the connection starts (Screen::Register),
  // read by the reader and decoding threads after that.
  int mEmulatedAdditionalDepth = 0;

  // Serialises starting and stopping the back end: the reader thread
  // restarts it while the main thread may be stopping it.
  SDL_mutex* mControlMutex;
  // Under the queue mutex: no back end runs that would take frames, either
  // because it could not be started or because decoding was stopped for
  // good; frames that arrive then are dropped instead of piling up.
  bool mAcceptingFrames = true;
  // Under the control mutex: stop() was called; nothing starts again.
  bool mStopped = false;
  // Under the queue mutex: bytes of the queued frames.
  size_t mQueuedBytes = 0;
  // Under the queue mutex: pictures were dropped; later pictures are dropped
  // too until one holds an IDR picture, from which decoding can resume.
  bool mAwaitingIdr = false;
};
