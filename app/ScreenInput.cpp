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

// For a single finger these values go to reportTouch unchanged as its action; in the two-finger
// path they only pick a step of the gesture.
enum MouseAction { kPress = 0, kRelease = 1, kMotion = 2 };

// Values above INT32_MAX saturate instead of wrapping negative in the cast: 0x80000005 becomes
// 2147483647, and scalePoints later clamps it to the window edge.
int32_t clampToInt32(uint32_t value) {
  return static_cast<int32_t>(std::min<uint32_t>(value, 0x7FFFFFFF));
}

}  // namespace

// Only the left, middle and right buttons count. The window grab is taken on the first press while
// none is held and dropped when the last one is released, so a drag that leaves the window keeps
// sending events to it.
void Screen::dispatchMouseButtonEvent(const SDL_MouseButtonEvent& event, bool* redraw) {
  if (event.button != SDL_BUTTON_LEFT && event.button != SDL_BUTTON_MIDDLE &&
      event.button != SDL_BUTTON_RIGHT) {
    return;
  }
  SdlMutexGuard guard(mMouseMutex);
  bool* held = event.button == SDL_BUTTON_LEFT     ? &mLeftHeld
               : event.button == SDL_BUTTON_MIDDLE ? &mMiddleHeld
                                                   : &mRightHeld;
  // On a press the held flag is set before the handler runs; on a release it is cleared after, so
  // the handler always sees the button that changed as held. The middle-button centre press
  // depends on this.
  if (event.state == SDL_PRESSED) {
    if (!mLeftHeld && !mMiddleHeld && !mRightHeld && mWindow != nullptr) {
      SDL_SetWindowGrab(mWindow, SDL_TRUE);
    }
    *held = true;
    handleMouseEventLocked(event.x, event.y, kPress);
    return;
  }
  handleMouseEventLocked(event.x, event.y, kRelease);
  *held = false;
  *redraw = true;
  if (!mLeftHeld && !mMiddleHeld && !mRightHeld && mWindow != nullptr) {
    SDL_SetWindowGrab(mWindow, SDL_FALSE);
  }
}

// Motion is ignored unless the left or right button is held; a middle-button drag sends nothing.
void Screen::dispatchMouseMotionEvent(const SDL_MouseMotionEvent& event, bool* redraw) {
  SdlMutexGuard guard(mMouseMutex);
  if (!mLeftHeld && !mRightHeld) {
    return;
  }
  handleMouseEventLocked(event.x, event.y, kMotion);
  *redraw = true;
}

// Without SDL_MOUSEWHEEL_FLIPPED the step is negated: a wheel y of 1 sends a rotary delta of -1.
void Screen::dispatchMouseWheelEvent(const SDL_MouseWheelEvent& event, bool* redraw) {
  if (mDisplayConfiguration == nullptr || !mDisplayConfiguration->HasRotaryController() ||
      event.y == 0) {
    return;
  }
  sendRotaryEvent(event.direction == SDL_MOUSEWHEEL_FLIPPED ? event.y : -event.y);
  *redraw = true;
}

// The held flags are left as they are, so which path handleMouseEventLocked takes depends on the
// buttons currently held.
void Screen::handleMouseEvent(uint32_t x, uint32_t y, int action) {
  SdlMutexGuard guard(mMouseMutex);
  handleMouseEventLocked(clampToInt32(x), clampToInt32(y), action);
}

// Acts as the left button: only a press leaves mLeftHeld set. Every other action is reported first
// and then clears it.
void Screen::injectMouseEvent(uint32_t x, uint32_t y, int action) {
  SdlMutexGuard guard(mMouseMutex);
  if (action == kPress) {
    mLeftHeld = true;
    handleMouseEventLocked(clampToInt32(x), clampToInt32(y), action);
  } else {
    handleMouseEventLocked(clampToInt32(x), clampToInt32(y), action);
    mLeftHeld = false;
  }
}

// The caller holds mMouseMutex. The cases are tried in order: middle release alone, then left (one
// finger), then right (two fingers).
void Screen::handleMouseEventLocked(int32_t x, int32_t y, int action) {
  if (mDisplayConfiguration == nullptr || mInputSource == nullptr) {
    return;
  }
  // The middle button alone is the rotary controller's centre press.
  if (action == kRelease && mMiddleHeld && !mLeftHeld && !mRightHeld) {
    if (mDisplayConfiguration->HasRotaryController() &&
        mDisplayConfiguration->IsKeycodeEnabled(kKeycodeDpadCenter)) {
      mInputSource->reportKey(getCurrentNanos(), kKeycodeDpadCenter, true, 0);
      mInputSource->reportKey(getCurrentNanos(), kKeycodeDpadCenter, false, 0);
    }
    // A middle-only release ends here even without a rotary controller, so it never becomes a
    // touch.
    return;
  }
  // Without touch, the centre press above is the only mouse input that is sent.
  if (!mHasTouch) {
    return;
  }
  if (mLeftHeld) {
    // While another button is also held, left-button actions, including the release, are not
    // reported.
    if (mRightHeld || mMiddleHeld) {
      return;
    }
    const int64_t xs[1] = {x};
    const int64_t ys[1] = {y};
    uint32_t scaledX[1];
    uint32_t scaledY[1];
    scalePoints(xs, ys, scaledX, scaledY, 1);
    const uint32_t ids[1] = {0};
    mInputSource->reportTouch(getCurrentNanos(), 1, ids, scaledX, scaledY, action, 0);
    return;
  }
  if (!mRightHeld || mMiddleHeld) {
    return;
  }
  // Two fingers: the first right click places A, the next right press puts
  // B down with it, motion moves B (A mirrors it about their midpoint, or
  // follows it with left shift), the release lifts both.
  if (action == kRelease && mPointCount == 0) {
    // A press with no point yet does nothing; the first right release stores A. A motion before B
    // exists is ignored.
    mPointAX = x;
    mPointAY = y;
    mPointCount = 1;
  } else if (action == kPress && mPointCount == 1) {
    mPointBX = x;
    mPointBY = y;
    mPointCount = 2;
    // Both reports carry both points. The action index names the pointer that changed: 0 goes down
    // first, then 1.
    reportTwoFingers(ovra::ACTION_DOWN, 0);
    reportTwoFingers(ovra::ACTION_POINTER_DOWN, 1);
  } else if (action == kMotion && mPointCount == 2) {
    const Uint8* keys = SDL_GetKeyboardState(nullptr);
    const bool follow = keys != nullptr && keys[SDL_SCANCODE_LSHIFT] != 0;
    // In 64 bits: the stored points stay window coordinates that may lie
    // outside the window; scaling clamps them into the picture.
    int64_t ax = mPointAX;
    int64_t ay = mPointAY;
    if (follow) {
      ax += static_cast<int64_t>(x) - mPointBX;
      ay += static_cast<int64_t>(y) - mPointBY;
    } else {
      // A is mirrored through the midpoint; the sum is rounded down to even. For A=100, B=300 and
      // a new x of 250, the sum is 400 and A becomes 150, keeping the midpoint at 200. A sum of
      // 401 also gives 150. In follow mode, A instead moves by B's change: 300 to 250 moves A from
      // 100 to 50.
      ax = ((ax + mPointBX) & ~static_cast<int64_t>(1)) - x;
      ay = ((ay + mPointBY) & ~static_cast<int64_t>(1)) - y;
    }
    // Saturated to the int32 range before it is stored back.
    mPointAX = static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, ax)));
    mPointAY = static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, ay)));
    mPointBX = x;
    mPointBY = y;
    reportTwoFingers(ovra::ACTION_MOVED, 0);
    reportTwoFingers(ovra::ACTION_MOVED, 1);
  } else if (action == kRelease && mPointCount == 2) {
    // The count is reset before reporting; reportTwoFingers uses only the stored points.
    mPointCount = 0;
    reportTwoFingers(ovra::ACTION_UP, 0);
    reportTwoFingers(ovra::ACTION_POINTER_UP, 1);
  }
}

// Takes no lock itself; both callers shown hold mMouseMutex. Finger ids are always 0 for A and 1
// for B.
void Screen::reportTwoFingers(int action, int actionIndex) {
  if (mInputSource == nullptr) {
    return;
  }
  const int64_t xs[2] = {mPointAX, mPointBX};
  const int64_t ys[2] = {mPointAY, mPointBY};
  uint32_t scaledX[2];
  uint32_t scaledY[2];
  scalePoints(xs, ys, scaledX, scaledY, 2);
  const uint32_t ids[2] = {0, 1};
  mInputSource->reportTouch(getCurrentNanos(), 2, ids, scaledX, scaledY, action, actionIndex);
}

// Sends a pair of actions for the stored points under the mouse lock, pointer 0 first.
void Screen::reportMultiTouch(int firstAction, int secondAction) {
  SdlMutexGuard guard(mMouseMutex);
  reportTwoFingers(firstAction, 0);
  reportTwoFingers(secondAction, 1);
}

// Rewrites the arrays in place; each value is copied to int64 first because scalePoints writes
// into the same slots.
void Screen::scaleMouseCoordinates(uint32_t* xs, uint32_t* ys, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const int64_t x = xs[i];
    const int64_t y = ys[i];
    scalePoints(&x, &y, &xs[i], &ys[i], 1);
  }
}

// The sizes and margins are read under mDrawingMutex, which is taken here inside mMouseMutex on
// the mouse paths, and the scaling runs after that lock is released.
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
    SdlMutexGuard guard(mDrawingMutex);
    frameWidth = mFrameWidth;
    frameHeight = mFrameHeight;
    windowWidth = mWindowWidth;
    windowHeight = mWindowHeight;
    const ovra::Insets& margins = mCurrentUiConfig.margins();
    left = margins.left();
    right = margins.right();
    top = margins.top();
    bottom = margins.bottom();
  }
  // Before the first picture, the configured video size.
  if (frameWidth <= 0 || frameHeight <= 0) {
    // With no offered size the frame stays 0, the content is 0, and every point maps to 0.
    frameWidth = mOfferedSizes.empty() ? 0 : mOfferedSizes.front().first;
    frameHeight = mOfferedSizes.empty() ? 0 : mOfferedSizes.front().second;
  }
  const bool cropped =
      mDisplayConfiguration != nullptr && mDisplayConfiguration->HasCroppedMargins();
  // The phone's picture without its margins; touches land inside it.
  const int64_t contentWidth = std::max<int64_t>(0, frameWidth - left - right);
  const int64_t contentHeight = std::max<int64_t>(0, frameHeight - top - bottom);
  auto scale = [cropped](int64_t value, int64_t window, int64_t frame, int64_t content,
                         int64_t before) -> uint32_t {
    if (window <= 0 || content <= 0) {
      return 0;  // nothing to map onto
    }
    value = std::max<int64_t>(0, std::min(value, window));
    // When cropped, the window shows only the content; otherwise it shows the whole frame and the
    // left or top margin is subtracted. Example: window 800, frame 1600, margins 100 and 100,
    // content 1400. A value of 400 gives 400*1600/800-100 = 700, and 700 when cropped too. A value
    // of 800 gives 1500, which is clamped to 1399.
    const int64_t scaled = cropped ? content * value / window : value * frame / window - before;
    return static_cast<uint32_t>(std::max<int64_t>(0, std::min(scaled, content - 1)));
  };
  for (size_t i = 0; i < count; ++i) {
    outX[i] = scale(xs[i], windowWidth, frameWidth, contentWidth, left);
    outY[i] = scale(ys[i], windowHeight, frameHeight, contentHeight, top);
  }
}

// Sends one event per call, so the caller sends the down and the up. Keycodes the display does not
// enable are dropped.
void Screen::sendKeyEvent(uint32_t keycode, bool down) {
  if (mDisplayConfiguration == nullptr || mInputSource == nullptr ||
      !mDisplayConfiguration->IsKeycodeEnabled(static_cast<int>(keycode))) {
    return;
  }
  mInputSource->reportKey(getCurrentNanos(), keycode, down, 0);
}

// The delta passes through with its sign and size unchanged.
void Screen::sendRotaryEvent(int delta) {
  if (mDisplayConfiguration == nullptr || mInputSource == nullptr ||
      !mDisplayConfiguration->HasRotaryController()) {
    return;
  }
  mInputSource->reportRelative(getCurrentNanos(), kKeycodeRotaryController, delta);
}
