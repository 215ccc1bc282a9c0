// Desktop input of the projected screen: mouse buttons, motion and wheel,
// injected taps, keys and rotary steps, sent through the display's input
// source.
#include <algorithm>

#include "DisplayConfiguration.h"
#include "InputSource.h"
#include "Screen.h"
#include "SdlMutexGuard.h"
#include "protos.pb.h"
#include "util.h"

namespace {

// ovra::KeyCode values.
constexpr uint32_t kKeycodeDpadCenter = 23;
constexpr uint32_t kKeycodeRotaryController = 65536;

enum MouseAction { kPress = 0, kRelease = 1, kMotion = 2 };

int32_t clampToInt32(uint32_t value) {
  return static_cast<int32_t>(std::min<uint32_t>(value, 0x7FFFFFFF));
}

}  // namespace

void Screen::dispatchMouseButtonEvent(const SDL_MouseButtonEvent& event, bool* redraw) {
  if (event.button != SDL_BUTTON_LEFT && event.button != SDL_BUTTON_MIDDLE &&
      event.button != SDL_BUTTON_RIGHT) {
    return;
  }
  SdlMutexGuard guard(mMouseMutex);
  bool* held = event.button == SDL_BUTTON_LEFT     ? &leftHeld_
               : event.button == SDL_BUTTON_MIDDLE ? &middleHeld_
                                                   : &rightHeld_;
  if (event.state == SDL_PRESSED) {
    if (!leftHeld_ && !middleHeld_ && !rightHeld_ && window_ != nullptr) {
      SDL_SetWindowGrab(window_, SDL_TRUE);
    }
    *held = true;
    handleMouseEventLocked(event.x, event.y, kPress);
    return;
  }
  handleMouseEventLocked(event.x, event.y, kRelease);
  *held = false;
  *redraw = true;
  if (!leftHeld_ && !middleHeld_ && !rightHeld_ && window_ != nullptr) {
    SDL_SetWindowGrab(window_, SDL_FALSE);
  }
}

void Screen::dispatchMouseMotionEvent(const SDL_MouseMotionEvent& event, bool* redraw) {
  SdlMutexGuard guard(mMouseMutex);
  if (!leftHeld_ && !rightHeld_) {
    return;
  }
  handleMouseEventLocked(event.x, event.y, kMotion);
  *redraw = true;
}

void Screen::dispatchMouseWheelEvent(const SDL_MouseWheelEvent& event, bool* redraw) {
  if (displayConfiguration_ == nullptr || !displayConfiguration_->HasRotaryController() ||
      event.y == 0) {
    return;
  }
  sendRotaryEvent(event.direction == SDL_MOUSEWHEEL_FLIPPED ? event.y : -event.y);
  *redraw = true;
}

void Screen::handleMouseEvent(uint32_t x, uint32_t y, int action) {
  SdlMutexGuard guard(mMouseMutex);
  handleMouseEventLocked(clampToInt32(x), clampToInt32(y), action);
}

void Screen::injectMouseEvent(uint32_t x, uint32_t y, int action) {
  SdlMutexGuard guard(mMouseMutex);
  if (action == kPress) {
    leftHeld_ = true;
    handleMouseEventLocked(clampToInt32(x), clampToInt32(y), action);
  } else {
    handleMouseEventLocked(clampToInt32(x), clampToInt32(y), action);
    leftHeld_ = false;
  }
}

void Screen::handleMouseEventLocked(int32_t x, int32_t y, int action) {
  if (displayConfiguration_ == nullptr || inputSource_ == nullptr) {
    return;
  }
  // The middle button alone is the rotary controller's centre press.
  if (action == kRelease && middleHeld_ && !leftHeld_ && !rightHeld_) {
    if (displayConfiguration_->HasRotaryController() &&
        displayConfiguration_->IsKeycodeEnabled(kKeycodeDpadCenter)) {
      inputSource_->reportKey(getCurrentNanos(), kKeycodeDpadCenter, true, 0);
      inputSource_->reportKey(getCurrentNanos(), kKeycodeDpadCenter, false, 0);
    }
    return;
  }
  if (!hasTouch_) {
    return;
  }
  if (leftHeld_) {
    if (rightHeld_ || middleHeld_) {
      return;
    }
    const int64_t xs[1] = {x};
    const int64_t ys[1] = {y};
    uint32_t scaledX[1];
    uint32_t scaledY[1];
    scalePoints(xs, ys, scaledX, scaledY, 1);
    const uint32_t ids[1] = {0};
    inputSource_->reportTouch(getCurrentNanos(), 1, ids, scaledX, scaledY, action, 0);
    return;
  }
  if (!rightHeld_ || middleHeld_) {
    return;
  }
  // Two fingers: the first right click places A, the next right press puts
  // B down with it, motion moves B (A mirrors it about their midpoint, or
  // follows it with left shift), the release lifts both.
  if (action == kRelease && pointCount_ == 0) {
    pointAX_ = x;
    pointAY_ = y;
    pointCount_ = 1;
  } else if (action == kPress && pointCount_ == 1) {
    pointBX_ = x;
    pointBY_ = y;
    pointCount_ = 2;
    reportTwoFingers(ovra::ACTION_DOWN, 0);
    reportTwoFingers(ovra::ACTION_POINTER_DOWN, 1);
  } else if (action == kMotion && pointCount_ == 2) {
    const Uint8* keys = SDL_GetKeyboardState(nullptr);
    const bool follow = keys != nullptr && keys[SDL_SCANCODE_LSHIFT] != 0;
    // In 64 bits: the stored points stay window coordinates that may lie
    // outside the window; scaling clamps them into the picture.
    int64_t ax = pointAX_;
    int64_t ay = pointAY_;
    if (follow) {
      ax += static_cast<int64_t>(x) - pointBX_;
      ay += static_cast<int64_t>(y) - pointBY_;
    } else {
      ax = ((ax + pointBX_) & ~static_cast<int64_t>(1)) - x;
      ay = ((ay + pointBY_) & ~static_cast<int64_t>(1)) - y;
    }
    pointAX_ = static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, ax)));
    pointAY_ = static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, ay)));
    pointBX_ = x;
    pointBY_ = y;
    reportTwoFingers(ovra::ACTION_MOVED, 0);
    reportTwoFingers(ovra::ACTION_MOVED, 1);
  } else if (action == kRelease && pointCount_ == 2) {
    pointCount_ = 0;
    reportTwoFingers(ovra::ACTION_UP, 0);
    reportTwoFingers(ovra::ACTION_POINTER_UP, 1);
  }
}

void Screen::reportTwoFingers(int action, int actionIndex) {
  if (inputSource_ == nullptr) {
    return;
  }
  const int64_t xs[2] = {pointAX_, pointBX_};
  const int64_t ys[2] = {pointAY_, pointBY_};
  uint32_t scaledX[2];
  uint32_t scaledY[2];
  scalePoints(xs, ys, scaledX, scaledY, 2);
  const uint32_t ids[2] = {0, 1};
  inputSource_->reportTouch(getCurrentNanos(), 2, ids, scaledX, scaledY, action, actionIndex);
}

void Screen::reportMultiTouch(int firstAction, int secondAction) {
  SdlMutexGuard guard(mMouseMutex);
  reportTwoFingers(firstAction, 0);
  reportTwoFingers(secondAction, 1);
}

void Screen::scaleMouseCoordinates(uint32_t* xs, uint32_t* ys, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const int64_t x = xs[i];
    const int64_t y = ys[i];
    scalePoints(&x, &y, &xs[i], &ys[i], 1);
  }
}

void Screen::scalePoints(const int64_t* xs, const int64_t* ys, uint32_t* outX, uint32_t* outY,
                         size_t count) {
  int64_t frameWidth = 0;
  int64_t frameHeight = 0;
  int64_t windowWidth = 0;
  int64_t windowHeight = 0;
  int64_t left = 0;
  int64_t right = 0;
  int64_t top = 0;
  int64_t bottom = 0;
  {
    SdlMutexGuard guard(drawingMutex_);
    frameWidth = frameWidth_;
    frameHeight = frameHeight_;
    windowWidth = windowWidth_;
    windowHeight = windowHeight_;
    const ovra::Insets& margins = currentUiConfig_.margins();
    left = margins.left();
    right = margins.right();
    top = margins.top();
    bottom = margins.bottom();
  }
  // Before the first picture, the configured video size.
  if (frameWidth <= 0 || frameHeight <= 0) {
    frameWidth = offeredSizes_.empty() ? 0 : offeredSizes_.front().first;
    frameHeight = offeredSizes_.empty() ? 0 : offeredSizes_.front().second;
  }
  const bool cropped =
      displayConfiguration_ != nullptr && displayConfiguration_->HasCroppedMargins();
  // The phone's picture without its margins; touches land inside it.
  const int64_t contentWidth = std::max<int64_t>(0, frameWidth - left - right);
  const int64_t contentHeight = std::max<int64_t>(0, frameHeight - top - bottom);
  auto scale = [cropped](int64_t value, int64_t window, int64_t frame, int64_t content,
                         int64_t before) -> uint32_t {
    if (window <= 0 || content <= 0) {
      return 0;  // nothing to map onto
    }
    value = std::max<int64_t>(0, std::min(value, window));
    const int64_t scaled = cropped ? content * value / window : value * frame / window - before;
    return static_cast<uint32_t>(std::max<int64_t>(0, std::min(scaled, content - 1)));
  };
  for (size_t i = 0; i < count; ++i) {
    outX[i] = scale(xs[i], windowWidth, frameWidth, contentWidth, left);
    outY[i] = scale(ys[i], windowHeight, frameHeight, contentHeight, top);
  }
}

void Screen::sendKeyEvent(uint32_t keycode, bool down) {
  if (displayConfiguration_ == nullptr || inputSource_ == nullptr ||
      !displayConfiguration_->IsKeycodeEnabled(static_cast<int>(keycode))) {
    return;
  }
  inputSource_->reportKey(getCurrentNanos(), keycode, down, 0);
}

void Screen::sendRotaryEvent(int delta) {
  if (displayConfiguration_ == nullptr || inputSource_ == nullptr ||
      !displayConfiguration_->HasRotaryController()) {
    return;
  }
  inputSource_->reportRelative(getCurrentNanos(), kKeycodeRotaryController, delta);
}
