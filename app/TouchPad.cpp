/*
 * Turns mouse and key input from the touchpad's own window, and pointer lists passed in from
 * elsewhere, into touchpad and button reports on the main display's input source. The constructor
 * writes the pad's description into that source and, when windowed, creates the window. Mouse
 * finger input goes through reportFinger, which clamps the position and hands a single pointer to
 * dispatchRawTouchPadEvent; that method stamps the current time and forwards it. Button presses
 * bypass it and are reported directly as absolute values 1 and 0.
 */
#include "TouchPad.h"

#include <algorithm>

#include "InputSource.h"
#include "util.h"

namespace {

// The touchpad's three buttons, reported as absolute events.
constexpr uint32_t kPrimaryButton = ovra::KEYCODE_PRIMARY_BUTTON;
constexpr uint32_t kSecondaryButton = ovra::KEYCODE_SECONDARY_BUTTON;
constexpr uint32_t kTertiaryButton = ovra::KEYCODE_TERTIARY_BUTTON;

}  // namespace

// Works in 64 bits so the subtraction and comparisons cannot overflow; with size 800, -5 gives 0
// and 900 gives 799, and a size of 0 or less makes every value 0.
uint32_t TouchPad::clampToPad(int64_t value, int size) {
  const int64_t last = std::max<int64_t>(0, static_cast<int64_t>(size) - 1);
  return static_cast<uint32_t>(std::max<int64_t>(0, std::min(value, last)));
}

TouchPad::TouchPad(InputSource* source, bool uiNavigation, bool windowed, int width,
                   int height, int physicalWidth, int physicalHeight, bool uiAbsolute,
                   bool tapAsSelect)
    : mInputSource(source), mWindowed(windowed), mWidth(width), mHeight(height) {
  if (mWindowed) {
    if (SDL_CreateWindowAndRenderer(width, height, 0, &mWindow, &mRenderer) == 0) {
      SDL_SetWindowTitle(mWindow, "TouchPad");
    } else {
      // Resetting both pointers lets the destructor and the drawing and window methods treat a
      // failed window as absent.
      mWindow = nullptr;
      mRenderer = nullptr;
    }
  }
  mInputSource->mTouchPadWidth = width;
  mInputSource->mTouchPadHeight = height;
  mInputSource->mTouchPadUiNavigation = uiNavigation;
  mInputSource->mTouchPadPhysicalWidth = physicalWidth;
  mInputSource->mTouchPadPhysicalHeight = physicalHeight;
  mInputSource->mTouchPadUiAbsolute = uiAbsolute;
  mInputSource->mTouchPadTapAsSelect = tapAsSelect;
  // The sensitivity is fixed here; no constructor argument sets it.
  mInputSource->mTouchPadSensitivity = 5;
  mInputSource->mHasTouchPad = true;
}

TouchPad::~TouchPad() {
  if (mRenderer != nullptr) SDL_DestroyRenderer(mRenderer);
  if (mWindow != nullptr) SDL_DestroyWindow(mWindow);
}

void TouchPad::drawScreen() {
  if (mRenderer == nullptr) return;
  SDL_RenderClear(mRenderer);
  SDL_RenderPresent(mRenderer);
}

int TouchPad::getWindowID() {
  // A windowed touchpad whose window could not be created returns 0 instead, so the two cases stay
  // distinct.
  if (!mWindowed) return -1;
  return mWindow != nullptr ? static_cast<int>(SDL_GetWindowID(mWindow)) : 0;
}

void TouchPad::getWindowSize(int* width, int* height) const {
  *width = 0;
  *height = 0;
  if (mWindow != nullptr) SDL_GetWindowSize(mWindow, width, height);
}

void TouchPad::setWindowPosition(int x, int y) {
  if (mWindow != nullptr) SDL_SetWindowPosition(mWindow, x, y);
}

void TouchPad::reportFinger(int x, int y, int action) {
  // While the button is held the mouse may leave the window, so positions
  // outside it are clamped onto its edge rather than wrapped.
  uint32_t id = 0;
  // The mouse is one finger: pointer id 0, so the action index passed below is 0.
  uint32_t xs = clampToPad(x, mWidth);
  uint32_t ys = clampToPad(y, mHeight);
  dispatchRawTouchPadEvent(1, &id, &xs, &ys, action, 0);
}

void TouchPad::dispatchMouseButtonEvent(const SDL_MouseButtonEvent& event) {
  const bool pressed = event.type == SDL_MOUSEBUTTONDOWN;
  if (event.button == SDL_BUTTON_LEFT) {
    reportFinger(event.x, event.y, pressed ? ovra::ACTION_DOWN : ovra::ACTION_UP);
  } else if (event.button == SDL_BUTTON_RIGHT) {
    // Buttons other than left and right are ignored.
    mInputSource->reportAbsolute(getCurrentNanos(), kPrimaryButton, pressed ? 1 : 0);
  }
}

void TouchPad::dispatchMouseMotionEvent(const SDL_MouseMotionEvent& event) {
  // Motion without the left button held reports nothing, so a hovering mouse never moves the
  // finger.
  if ((event.state & SDL_BUTTON_LMASK) != 0) {
    reportFinger(event.x, event.y, ovra::ACTION_MOVED);
  }
}

bool TouchPad::dispatchKeyboardEvent(const SDL_KeyboardEvent& event) {
  uint32_t keycode;
  switch (event.keysym.sym) {
    case SDLK_1:
      keycode = kPrimaryButton;
      break;
    case SDLK_2:
      keycode = kSecondaryButton;
      break;
    case SDLK_3:
      keycode = kTertiaryButton;
      break;
    default:
      return false;
  }
  // Key repeats are dropped, yet the key still counts as handled.
  if (event.repeat == 0) {
    mInputSource->reportAbsolute(getCurrentNanos(), keycode, event.type == SDL_KEYDOWN ? 1 : 0);
  }
  return true;
}

void TouchPad::dispatchWindowEvent(const SDL_WindowEvent& /*event*/) {}

void TouchPad::dispatchRawTouchPadEvent(int count, uint32_t* ids, uint32_t* xs, uint32_t* ys,
                                        int action, int actionIndex) {
  mInputSource->reportTouchPad(getCurrentNanos(), count, ids, xs, ys, action, actionIndex);
}
