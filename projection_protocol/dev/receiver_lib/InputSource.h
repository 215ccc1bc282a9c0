// The endpoint through which the head unit sends user input to the phone:
// keys, long presses, absolute and relative controls, touch-screen and
// touchpad gestures. It advertises the car's key codes, its touch screen and
// touchpad, its display and the feedback events it renders; the phone binds
// the key codes it wants, and only bound codes are reported.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "IInputFeedbackCallbacks.h"
#include "ProtocolEndpointBase.h"
#include "protos.pb.h"

class MessageRouter;

class InputSource : public ProtocolEndpointBase {
 public:
  InputSource(unsigned char serviceId, MessageRouter* router);
  ~InputSource() override;

  int routeMessage(unsigned char channel, unsigned short type,
                   const std::shared_ptr<IoBuffer>& message) override;
  void addDiscoveryInfo(ovra::ServiceDiscoveryResponse* response) override;

  // Report operations. Each returns 0 when the report was sent, or dropped
  // because the channel is closed, and a negative status when refused:
  // STATUS_KEYCODE_NOT_BOUND for a key code the phone has not bound,
  // STATUS_INVALID_INPUT for touch input without a described touch screen
  // or touchpad. Callable from any thread.
  int reportKey(uint64_t timestamp, uint32_t keycode, bool down, uint32_t metastate);
  int reportKeyLongPress(uint64_t timestamp, uint32_t keycode, uint32_t metastate);
  int sendKey(uint64_t timestamp, uint32_t keycode, bool down, bool longpress,
              uint32_t metastate);
  int reportAbsolute(uint64_t timestamp, uint32_t keycode, int32_t value);
  int reportRelative(uint64_t timestamp, uint32_t keycode, int32_t delta);
  // Pointers are sent in the order given; action is an ovra::PointerAction
  // value and actionIndex the position of the changed pointer.
  int reportTouch(uint64_t timestamp, int pointerCount, const uint32_t* pointerIds,
                  const uint32_t* xs, const uint32_t* ys, int action, int actionIndex);
  int reportTouchPad(uint64_t timestamp, int pointerCount, const uint32_t* pointerIds,
                     const uint32_t* xs, const uint32_t* ys, int action, int actionIndex);
  // Sets the touchpad's sensitivity (1 to 10, with a described touchpad).
  int updateTouchPadUiSensitivity(int sensitivity);

  // Stamps a report and sends it.
  int sendInputReport(uint64_t timestamp, ovra::InputReport* report);
  void populateTouchEvent(ovra::TouchEvent* event, uint64_t timestamp, int pointerCount,
                          const uint32_t* pointerIds, const uint32_t* xs, const uint32_t* ys,
                          int action, int actionIndex);
  bool isBound(int keycode);
  int handleKeyBindingRequest(const ovra::KeyBindingRequest& request);
  int handleInputFeedback(const ovra::InputFeedback& feedback);

  // The description, written by the application before registration.
  bool mHasTouchScreen = false;
  int32_t mTouchScreenWidth = 0;
  int32_t mTouchScreenHeight = 0;
  int32_t mTouchScreenType = 0;  // ovra::TouchScreenType
  bool mTouchScreenIsSecondary = false;
  bool mHasTouchPad = false;
  int32_t mTouchPadWidth = 0;
  int32_t mTouchPadHeight = 0;
  bool mTouchPadUiNavigation = false;
  int32_t mTouchPadPhysicalWidth = 0;
  int32_t mTouchPadPhysicalHeight = 0;
  bool mTouchPadUiAbsolute = false;
  bool mTouchPadTapAsSelect = false;
  int32_t mTouchPadSensitivity = 0;
  bool mHasDisplayId = false;
  int32_t mDisplayId = 0;
  // Key codes the car supports.
  std::set<int32_t> mKeycodes;
  // Key codes the phone bound; guarded by mBindingLock, since the reader
  // thread rebinds while other threads report.
  std::set<int32_t> mBoundKeycodes;
  // Feedback events the car renders; when not empty, mFeedbackCallbacks
  // must be set.
  std::set<ovra::FeedbackEvent> mFeedbackEvents;
  std::shared_ptr<IInputFeedbackCallbacks> mFeedbackCallbacks;

 private:
  std::mutex mBindingLock;
};
