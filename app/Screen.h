// One projected display of the head unit: a desktop window that shows the
// phone's H.264 video, with the display's two protocol endpoints (its video
// sink and input source) and its video decoder. The decoder thread hands
// the decoded pictures over through IVideoOutput; the main thread draws
// the window.
//
// Calling order: constructor, init, Register, initScreen; then run and
// drawScreen on the main thread and GotFrame/DrawFrame on the decoder
// thread until stop; the destructor last.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "IVideoOutput.h"
#include "VideoFocusManager.h"
#include "Window.h"
#include "protos.pb.h"

class DisplayConfiguration;
class InputSource;
class Ovra;
class SdlApp;
class VideoDecoder;
class VideoSink;

class Screen : public IVideoOutput, public Window {
 public:
  // Creates the decoder and the frame buffer's lock, and looks the display's
  // configuration up by name ("" is the main display).
  Screen(SdlApp* app, int displayId, std::string name);
  ~Screen() override;
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // IVideoOutput, decoder thread (focus changes: transport reader thread).
  void ChangeConfiguration(int width, int height, int dpi) override;
  void GotFrame(uint32_t session, uint64_t timestamp, const ovra::UiConfig& uiConfig) override;
  void DrawFrame(int width, int height, int* strides, const uint8_t** planes) override;
  void OnVideoFocusChange(int mode) override;

  // Window, main thread.
  void drawScreen() override;
  int getWindowID() override;
  void getWindowSize(int* width, int* height) const override;
  void setWindowPosition(int x, int y) override;
  void getWindowPosition(int* x, int* y);

  // Takes the display's switches and creates the codec; false (logged) when
  // the codec cannot be had.
  bool init();
  // Builds and registers the display's video sink and input source; false
  // (logged) on a bad videoconfig setting or a failed registration.
  bool Register();
  // Creates the window at the display's configured screen size.
  bool initScreen(bool hidden);
  // Creates the window for a picture of width x height; a window of that
  // size that exists already is kept.
  bool initScreen(int width, int height, bool hidden);
  // Ends decoding; the decoder thread is joined.
  void stop();
  // Frame-rate sampling, every main-loop turn.
  void run(uint64_t nowNanos);
  // Nanoseconds until run has a sample to take (0: due now); the largest
  // value when the figure cannot change, no picture having come since a
  // sample of 0.
  uint64_t nanosUntilSample(uint64_t nowNanos) const;

  // Draws a status text centred in the window.
  void drawMessage(const char* text);
  // Scales a rectangle from window points to drawable pixels.
  void scaleRectForHDPI(SDL_Rect* rect);
  void showFrameRate(bool show);
  // The pictures per second measured by the last sample.
  int getFramesPerSecond() const { return mFramesPerSecond; }

  VideoFocusManager* getVideoFocusManager() { return &mVideoFocusManager; }
  Ovra* getOvra();
  VideoSink* getVideoSink() { return mVideoSink; }
  InputSource* getInputSource() { return mInputSource; }
  int getDisplayId() const { return mDisplayId; }
  // The display's settings; null when the configuration has none.
  const DisplayConfiguration* getDisplayConfiguration() const { return mDisplayConfiguration; }

  // Window events of the screen's window.
  void dispatchWindowEvent(const SDL_WindowEvent& event);
  // The window's input focus changes only.
  void setInputFocus(const SDL_WindowEvent& event);

  // Numbered UI configurations that the display configuration offers, and
  // the one last sent.
  int getMaxUiConfig() const { return mUiConfigVariantCount; }
  int getCurrentUiConfig() const { return mCurrentUiConfigVariant; }
  // Asks the phone to apply UI configuration variant n.
  void setUiConfig(int variant);
  // Asks the phone to apply new content insets.
  void updateContentInsets(const ovra::Insets& insets);

  // ---- Input (main thread for SDL events; commands from any thread) ----
  // The screen window's mouse events: the left button is one finger, the
  // right button places two fingers (pinch and rotate), the middle button
  // is the rotary controller's centre and the wheel turns it.
  void dispatchMouseButtonEvent(const SDL_MouseButtonEvent& event, bool* redraw);
  void dispatchMouseMotionEvent(const SDL_MouseMotionEvent& event, bool* redraw);
  void dispatchMouseWheelEvent(const SDL_MouseWheelEvent& event, bool* redraw);
  // The button state machine: action 0 press, 1 release, 2 motion, at
  // window coordinates.
  void handleMouseEvent(uint32_t x, uint32_t y, int action);
  // A synthetic left-button press (action 0) or release (other actions) at
  // window coordinates, for the tap command.
  void injectMouseEvent(uint32_t x, uint32_t y, int action);
  // Window coordinates to picture coordinates, in place; points outside the
  // picture are clamped to its edge.
  void scaleMouseCoordinates(uint32_t* xs, uint32_t* ys, size_t count);
  // Reports the two fingers, scaled: first with firstAction (index 0), then
  // with secondAction (index 1).
  void reportMultiTouch(int firstAction, int secondAction);
  // A key press or release, when the display enables the key code.
  void sendKeyEvent(uint32_t keycode, bool down);
  // Rotary steps, when the display has a rotary controller.
  void sendRotaryEvent(int delta);

  // ---- Overlays and screenshot ----
  // The grid over the picture, main thread, with the drawing mutex held.
  void drawGrid(SDL_Renderer* renderer);
  // Writes the last picture as a PNG file; false (logged) when there is no
  // picture, no video focus, or the file cannot be written. An existing file
  // at the path is replaced only by a completely written one.
  bool screenshot(const std::string& path);

 private:
  struct CachedText {
    SDL_Texture* texture;
    std::pair<int, int> size;
  };

  // A status text rendered once and kept; null without a font.
  SDL_Texture* getCachedMessageTexture(const char* text, int* width, int* height);
  void destroyWindowResources();
  void fillMarker(SDL_Texture* texture, uint32_t colour);
  // True when a picture of this size fits one of the offered video
  // configurations and its planes fit the frame buffer.
  bool fitsFrameBuffer(int width, int height, const int* strides) const;
  void drawPicture();
  void drawFrameRate();
  void pushUserEvent(Sint32 code, intptr_t data1, intptr_t data2);

  // Not owned; set at construction.
  SdlApp* const mApp;
  // Main thread: the window and what its renderer made, created and replaced
  // (initScreen) with the drawing mutex held.
  SDL_Window* mWindow = nullptr;
  SDL_Renderer* mRenderer = nullptr;
  SDL_Texture* mVideoTexture = nullptr;
  SDL_Texture* mFirstMarker = nullptr;
  SDL_Texture* mSecondMarker = nullptr;
  // Set on the main thread before the connection starts (constructor,
  // Register), read from any thread after that, deleted by the destructor.
  VideoSink* mVideoSink = nullptr;
  VideoDecoder* mDecoder = nullptr;
  InputSource* mInputSource = nullptr;
  std::shared_ptr<VideoDecoder> mSharedDecoder;

  // Guards the frame buffer, the frame fields, the window size and the
  // current UiConfig.
  SDL_mutex* mDrawingMutex = nullptr;
  // The last decoded I420 picture: Y plane, then U, then V.
  std::vector<uint8_t> mFrameBuffer;
  int32_t mYStride = 0;
  int32_t mUvStride = 0;
  int32_t mFrameWidth = 0;
  int32_t mFrameHeight = 0;
  int32_t mWindowWidth = 0;
  int32_t mWindowHeight = 0;
  int32_t mDrawableWidth = 0;
  int32_t mDrawableHeight = 0;
  bool mHasFrame = false;
  // Pictures drawn since the last sample: decoder thread adds, main thread
  // takes (atomic).
  SDL_atomic_t mFrameCounter;
  // Main thread: the frame-rate sample and its display.
  int32_t mFramesPerSecond = 0;
  bool mShowFrameRate = false;
  uint64_t mLastSampleTime = 0;

  // The mouse state machine without locking; mMouseMutex is held. x and y
  // may lie outside the window.
  void handleMouseEventLocked(int32_t x, int32_t y, int action);
  // Window coordinates to picture coordinates, clamped into the picture.
  void scalePoints(const int64_t* xs, const int64_t* ys, uint32_t* outX, uint32_t* outY,
                   size_t count);
  // Both fingers scaled, with the action and action index; mMouseMutex held.
  void reportTwoFingers(int action, int actionIndex);
  // The overlays painted into a fresh picture, decoder thread, with the
  // drawing mutex held.
  void shadeContentInsets();
  void outlineStableInsets();

  // Guards the mouse state below (buttons and fingers) for the whole of one
  // event's handling: SDL events on the main thread, injected taps and keys
  // from the console thread. Taken before the drawing mutex, never after.
  SDL_mutex* mMouseMutex = nullptr;
  // Mouse state: buttons held and the two emulated fingers.
  bool mLeftHeld = false;
  bool mMiddleHeld = false;
  bool mRightHeld = false;
  int32_t mPointAX = 0;
  int32_t mPointBX = 0;
  int32_t mPointAY = 0;
  int32_t mPointBY = 0;
  int32_t mPointCount = 0;

  // Set on the main thread before the connection starts (init), read-only
  // after that.
  bool mHasTouch = false;
  // Main thread.
  std::map<std::string, CachedText> mMessageCache;
  // Any thread: its state is atomic.
  VideoFocusManager mVideoFocusManager;
  // Set at construction, read-only after that.
  const DisplayConfiguration* mDisplayConfiguration = nullptr;
  int32_t mDisplayId;
  bool mUnnamed;
  std::string mDisplayName;
  // Set on the main thread before the connection starts (init), read by the
  // decoder thread after that.
  bool mShowContentInsets = true;
  bool mShowStableContentInsets = true;
  // Guarded by the drawing mutex: Register sets it, the decoder thread
  // merges each picture's, the drawing, overlays and mouse scaling read it.
  ovra::UiConfig mCurrentUiConfig;
  // Set on the main thread before the connection starts (Register),
  // read-only after that.
  int32_t mUiConfigVariantCount = 0;
  // Main thread (setUiConfig).
  int32_t mCurrentUiConfigVariant = 0;

  // Picture sizes of the offered video configurations; pictures larger
  // than all of them are not shown. Set on the main thread before the
  // connection starts (Register), read from any thread after that.
  std::vector<std::pair<int, int>> mOfferedSizes;
  // The window's id for the redraw events of the decoder thread: the main
  // thread sets it, any thread reads it (atomic).
  SDL_atomic_t mWindowId;
  // Size of the video texture; it follows the pictures' size. Main thread.
  int mTextureWidth = 0;
  int mTextureHeight = 0;
  // The last picture size refused, so that a stream of them is logged once.
  // Decoder thread, with the drawing mutex held.
  int mRefusedWidth = 0;
  int mRefusedHeight = 0;
};

// Writes a 32-bit picture (blue, green, red, alpha bytes in memory) as an
// RGBA PNG to the stream. False, with the reason in *error, when libpng
// fails or the stream takes fewer bytes than given.
bool saveArgbAsPng(const uint8_t* pixels, int width, int height, int stride, SDL_RWops* out,
                   std::string* error);
