// The media playback status window: an optional desktop window that shows,
// as plain text, the playback status and the metadata of the current item
// that the phone sends on the media playback status service. It creates and
// registers that service's endpoint, formats each report into text under
// its mutex on the transport reader thread and asks the main loop for a
// redraw; the main thread draws the text. It never sends anything to the
// phone.
//
// Calling order: constructed in SdlApp::init; drawScreen and the window
// operations on the main thread; the callbacks on the reader thread;
// destroyed by SdlApp::shutdown after the connection has stopped.
#pragma once

#include <SDL.h>

#include <memory>
#include <mutex>
#include <string>

#include "IMediaPlaybackStatusCallbacks.h"
#include "Window.h"

class MediaPlaybackStatusEndpoint;
class Ovra;
class PlaybackStatusCallbacks;
class SdlApp;

class PlaybackStatus : public IMediaPlaybackStatusCallbacks, public Window {
 public:
  static constexpr const char* kWindowTitle = "Media Playback Status";
  static constexpr const char* kStoppedState = "STOPPED";
  static constexpr const char* kPlayingState = "PLAYING";
  static constexpr const char* kPausedState = "PAUSED";
  static constexpr const char* kErrorState = "<UNKNOWN>";
  static constexpr int kWidth = 400;
  static constexpr int kHeight = 250;
  // Bytes a line of the text keeps at most (cut at a character boundary).
  static constexpr size_t kLineLimit = 199;

  PlaybackStatus(SdlApp* app, Ovra* connection);
  ~PlaybackStatus() override;
  PlaybackStatus(const PlaybackStatus&) = delete;
  PlaybackStatus& operator=(const PlaybackStatus&) = delete;

  // IMediaPlaybackStatusCallbacks, reader thread.
  void mediaPlaybackStatusCallback(const MediaPlaybackStatusStruct& status) override;
  void mediaPlaybackMetadataCallback(const MediaPlaybackMetadataStruct& metadata) override;

  // Window, main thread. drawScreen draws the text when it changed.
  void drawScreen() override;
  int getWindowID() override;
  void getWindowSize(int* width, int* height) const override;
  void setWindowPosition(int x, int y) override;

  // False when the endpoint could not be registered with the stack.
  bool isRegistered() const { return mRegistered; }
  MediaPlaybackStatusEndpoint* endpoint() const { return mEndpoint.get(); }

  // The two texts as the window draws them, status first. Any thread.
  std::string statusText() const;
  std::string metadataText() const;
  // The whole text the window draws: the status text, a line break, the
  // metadata text.
  std::string text() const;

  static const char* stateToString(unsigned state);
  static std::string secondsToString(unsigned seconds);
  static const char* boolToString(bool value);
  static std::string formatStatus(const MediaPlaybackStatusStruct& status);
  static std::string formatMetadata(const MediaPlaybackMetadataStruct& metadata);

 private:
  // Reader thread: puts text into *field under mMutex, then asks the main
  // loop for one redraw unless one is already pending.
  void storeText(std::string* field, std::string text);

  SdlApp* const mApp;  // not owned; source of the font
  // Main thread.
  SDL_Window* mWindow = nullptr;
  SDL_Renderer* mRenderer = nullptr;
  // Fixed at construction.
  Uint32 mWindowId = 0;
  bool mRegistered = true;

  // Guards the two texts and the two flags.
  SDL_mutex* mMutex = nullptr;
  std::string mStatusText;
  std::string mMetadataText;
  bool mNeedsRedraw = true;
  // A redraw has been asked of the main loop and not yet drawn.
  bool mRedrawPosted = false;

  // The adapter the endpoint holds; detached when the window goes.
  std::shared_ptr<PlaybackStatusCallbacks> mCallbacks;
  std::unique_ptr<MediaPlaybackStatusEndpoint> mEndpoint;
};

// What the endpoint holds as its callbacks: it forwards every call to the
// window while the window exists. The window detaches it when it goes,
// under the adapter's lock, so a call that arrives later reaches nothing.
class PlaybackStatusCallbacks : public IMediaPlaybackStatusCallbacks {
 public:
  explicit PlaybackStatusCallbacks(PlaybackStatus* window) : mWindow(window) {}
  // Waits for a call in progress, then forwards nothing more.
  void detach();

  void mediaPlaybackStatusCallback(const MediaPlaybackStatusStruct& status) override;
  void mediaPlaybackMetadataCallback(const MediaPlaybackMetadataStruct& metadata) override;

 private:
  std::mutex mLock;
  PlaybackStatus* mWindow;  // guarded by mLock; null once detached
};
