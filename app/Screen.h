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
  int getFramesPerSecond() const { return framesPerSecond_; }

  VideoFocusManager* getVideoFocusManager() { return &videoFocusManager_; }
  Ovra* getOvra();
  VideoSink* getVideoSink() { return videoSink_; }
  InputSource* getInputSource() { return inputSource_; }
  int getDisplayId() const { return displayId_; }
  // The display's settings; null when the configuration has none.
  const DisplayConfiguration* getDisplayConfiguration() const { return displayConfiguration_; }

  // Window events of the screen's window.
  void dispatchWindowEvent(const SDL_WindowEvent& event);
  // The window's input focus changes only.
  void setInputFocus(const SDL_WindowEvent& event);

  // Numbered UI configurations that the display configuration offers, and
  // the one last sent.
  int getMaxUiConfig() const { return uiConfigVariantCount_; }
  int getCurrentUiConfig() const { return currentUiConfigVariant_; }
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

  SdlApp* const app_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* videoTexture_ = nullptr;
  SDL_Texture* firstMarker_ = nullptr;
  SDL_Texture* secondMarker_ = nullptr;
  VideoSink* videoSink_ = nullptr;
  VideoDecoder* decoder_ = nullptr;
  InputSource* inputSource_ = nullptr;
  std::shared_ptr<VideoDecoder> sharedDecoder_;

  // Guards the frame buffer, the frame fields, the window size and the
  // current UiConfig.
  SDL_mutex* drawingMutex_ = nullptr;
  // The last decoded I420 picture: Y plane, then U, then V.
  std::vector<uint8_t> frameBuffer_;
  int32_t yStride_ = 0;
  int32_t uvStride_ = 0;
  int32_t frameWidth_ = 0;
  int32_t frameHeight_ = 0;
  int32_t windowWidth_ = 0;
  int32_t windowHeight_ = 0;
  int32_t drawableWidth_ = 0;
  int32_t drawableHeight_ = 0;
  bool hasFrame_ = false;
  SDL_atomic_t frameCounter_;
  int32_t framesPerSecond_ = 0;
  bool showFrameRate_ = false;
  uint64_t lastSampleTime_ = 0;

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
  bool leftHeld_ = false;
  bool middleHeld_ = false;
  bool rightHeld_ = false;
  int32_t pointAX_ = 0;
  int32_t pointBX_ = 0;
  int32_t pointAY_ = 0;
  int32_t pointBY_ = 0;
  int32_t pointCount_ = 0;

  bool hasTouch_ = false;
  std::map<std::string, CachedText> messageCache_;
  VideoFocusManager videoFocusManager_;
  const DisplayConfiguration* displayConfiguration_ = nullptr;
  int32_t displayId_;
  bool unnamed_;
  std::string displayName_;
  bool showContentInsets_ = true;
  bool showStableContentInsets_ = true;
  ovra::UiConfig currentUiConfig_;
  int32_t uiConfigVariantCount_ = 0;
  int32_t currentUiConfigVariant_ = 0;

  // Picture sizes of the offered video configurations; pictures larger
  // than all of them are not shown.
  std::vector<std::pair<int, int>> offeredSizes_;
  // The window's id for the redraw events of the decoder thread.
  SDL_atomic_t windowId_;
  // Size of the video texture; it follows the pictures' size.
  int textureWidth_ = 0;
  int textureHeight_ = 0;
  // The last picture size refused, so that a stream of them is logged once.
  int refusedWidth_ = 0;
  int refusedHeight_ = 0;
};

// Writes a 32-bit picture (blue, green, red, alpha bytes in memory) as an
// RGBA PNG to the stream. False, with the reason in *error, when libpng
// fails or the stream takes fewer bytes than given.
bool saveArgbAsPng(const uint8_t* pixels, int width, int height, int stride, SDL_RWops* out,
                   std::string* error);
