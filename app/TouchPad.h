// The head unit's touchpad: a touch surface without a display, offered to
// the phone besides the touch screen. It describes itself in the main
// display's input source and turns input into touchpad reports. Windowed,
// it is a small desktop window titled "TouchPad" that takes mouse and key
// input on the main thread; windowless, it reports what the touchpad proxy
// (TouchPadProxy) relays from a touchpad application.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "Window.h"

class InputSource;

class TouchPad : public Window {
 public:
  // Writes the touchpad's description into `source` (which must not be
  // registered with a running connection yet); when windowed, also creates
  // a window of width x height (a failure leaves the touchpad without one).
  TouchPad(InputSource* source, bool uiNavigation, bool windowed, int width, int height,
           int physicalWidth, int physicalHeight, bool uiAbsolute, bool tapAsSelect);
  ~TouchPad() override;
  TouchPad(const TouchPad&) = delete;
  TouchPad& operator=(const TouchPad&) = delete;

  // Window. Windowless: nothing is drawn, the id is 0xFFFFFFFF (-1), the
  // size 0 x 0.
  void drawScreen() override;
  int getWindowID() override;
  void getWindowSize(int* width, int* height) const override;
  void setWindowPosition(int x, int y) override;

  bool isWindowed() const { return mWindowed; }

  // A coordinate on a pad of `size` units, clamped into 0 .. size - 1 so
  // that a position off the pad is reported on its edge, never wrapped.
  static uint32_t clampToPad(int64_t value, int size);

  // Events of the touchpad's window, main thread. The left button is the
  // finger; the right button and the keys 1, 2 and 3 are the touchpad's
  // three buttons. dispatchKeyboardEvent returns true for those keys.
  void dispatchMouseButtonEvent(const SDL_MouseButtonEvent& event);
  void dispatchMouseMotionEvent(const SDL_MouseMotionEvent& event);
  bool dispatchKeyboardEvent(const SDL_KeyboardEvent& event);
  void dispatchWindowEvent(const SDL_WindowEvent& event);

  // Reports pointers to the phone as a touchpad event. Any thread (the
  // proxy calls it on its own thread).
  void dispatchRawTouchPadEvent(int count, uint32_t* ids, uint32_t* xs, uint32_t* ys,
                                int action, int actionIndex);

 private:
  void reportFinger(int x, int y, int action);

  // The main display's, not owned; it outlives the touchpad.
  InputSource* const mInputSource;
  const bool mWindowed;
  // The pad's size in touchpad coordinates.
  const int mWidth;
  const int mHeight;
  // Main thread only.
  SDL_Window* mWindow = nullptr;
  SDL_Renderer* mRenderer = nullptr;
};
