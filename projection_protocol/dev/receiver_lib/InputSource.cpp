/*
 * Serves the phone's key binding requests and input feedback on the reader thread, and builds and
 * sends input reports for the application's threads. A binding request is checked against
 * mKeycodes and, when every code is supported, replaces mBoundKeycodes under mBindingLock. Every
 * key, absolute and relative report is checked against that set before it is built. Touch reports
 * need the matching description flag. addDiscoveryInfo turns the description fields into the
 * service entry the phone reads at discovery.
 */
#include "InputSource.h"

#include "MessageRouter.h"
#include "StackLog.h"

InputSource::InputSource(unsigned char serviceId, MessageRouter* router)
    : ProtocolEndpointBase(serviceId, false, router) {}

InputSource::~InputSource() = default;

int InputSource::routeMessage(unsigned char /*channel*/, unsigned short type,
                              const std::shared_ptr<IoBuffer>& message) {
  // The first two bytes of the message come before the protobuf payload, and the payload is the
  // rest.
  const unsigned char* payload = message->begin() + 2;
  const int payloadLength = static_cast<int>(message->size() - 2);

  switch (type) {
    case ovra::INPUT_MESSAGE_KEY_BINDING_REQUEST: {
      ovra::KeyBindingRequest request;
      // A message that does not parse gets no binding response; the router sees an unexpected
      // message.
      if (!request.ParseFromArray(payload, payloadLength)) {
        STACK_LOG_PARSE_FAILURE();
        return ovra::STATUS_UNEXPECTED_MESSAGE;
      }
      // The status of the binding goes to the phone in the response, so routing reports success
      // even when the binding was refused.
      handleKeyBindingRequest(request);
      return ovra::STATUS_SUCCESS;
    }
    case ovra::INPUT_MESSAGE_INPUT_FEEDBACK: {
      ovra::InputFeedback feedback;
      if (!feedback.ParseFromArray(payload, payloadLength)) {
        STACK_LOG_PARSE_FAILURE();
        return ovra::STATUS_UNEXPECTED_MESSAGE;
      }
      return handleInputFeedback(feedback);
    }
    default:
      return ovra::STATUS_UNEXPECTED_MESSAGE;
  }
}

int InputSource::handleKeyBindingRequest(const ovra::KeyBindingRequest& request) {
  int status = ovra::STATUS_SUCCESS;
  // A single unsupported code refuses the whole request and leaves the old binding in place. For
  // example, with mKeycodes {1, 2}, a request for {1, 3} gives STATUS_KEYCODE_NOT_BOUND. An empty
  // request succeeds and unbinds every code.
  for (int32_t keycode : request.keycodes()) {
    if (mKeycodes.count(keycode) == 0) {
      status = ovra::STATUS_KEYCODE_NOT_BOUND;
      break;
    }
  }
  if (status == ovra::STATUS_SUCCESS) {
    // The whole set is replaced at once, so a report never sees a half
    // applied binding.
    std::set<int32_t> bound(request.keycodes().begin(), request.keycodes().end());
    // The lock is declared after `bound`, so it is released first. The old set, swapped into
    // `bound`, is then freed outside the lock.
    std::lock_guard<std::mutex> lock(mBindingLock);
    mBoundKeycodes.swap(bound);
  }
  ovra::KeyBindingResponse response;
  response.set_status(status);
  // A response is sent whether the binding was applied or refused.
  sendProto(ovra::INPUT_MESSAGE_KEY_BINDING_RESPONSE, response);
  return status;
}

int InputSource::handleInputFeedback(const ovra::InputFeedback& feedback) {
  // An absent event reads as FEEDBACK_SELECT.
  if (mFeedbackEvents.count(feedback.event()) == 0) return ovra::STATUS_UNEXPECTED_MESSAGE;
  // The callback's result is ignored; routing reports success either way.
  if (mFeedbackCallbacks) mFeedbackCallbacks->inputFeedbackCallback(feedback);
  return ovra::STATUS_SUCCESS;
}

bool InputSource::isBound(int keycode) {
  std::lock_guard<std::mutex> lock(mBindingLock);
  return mBoundKeycodes.count(keycode) != 0;
}

// The timestamp set here overwrites any timestamp already in the report. The result does not
// depend on whether sendProto delivered anything.
int InputSource::sendInputReport(uint64_t timestamp, ovra::InputReport* report) {
  report->set_timestamp(timestamp);
  sendProto(ovra::INPUT_MESSAGE_INPUT_REPORT, *report);
  return ovra::STATUS_SUCCESS;
}

int InputSource::sendKey(uint64_t timestamp, uint32_t keycode, bool down, bool longpress,
                         uint32_t metastate) {
  // The binding is checked before anything is built, so an unbound code costs no message.
  if (!isBound(static_cast<int>(keycode))) return ovra::STATUS_KEYCODE_NOT_BOUND;
  ovra::InputReport report;
  // Each key report carries exactly one key.
  ovra::KeyEvent_Key* key = report.mutable_key_event()->add_keys();
  key->set_keycode(keycode);
  key->set_down(down);
  key->set_metastate(metastate);
  key->set_longpress(longpress);
  return sendInputReport(timestamp, &report);
}

int InputSource::reportKey(uint64_t timestamp, uint32_t keycode, bool down, uint32_t metastate) {
  // A plain key report is never marked as a long press.
  return sendKey(timestamp, keycode, down, false, metastate);
}

int InputSource::reportKeyLongPress(uint64_t timestamp, uint32_t keycode, uint32_t metastate) {
  // A long press is always reported as a key going down.
  return sendKey(timestamp, keycode, true, true, metastate);
}

int InputSource::reportAbsolute(uint64_t timestamp, uint32_t keycode, int32_t value) {
  // Absolute and relative controls use the same bound-code check as keys.
  if (!isBound(static_cast<int>(keycode))) return ovra::STATUS_KEYCODE_NOT_BOUND;
  ovra::InputReport report;
  ovra::AbsoluteEvent_Abs* entry = report.mutable_absolute_event()->add_data();
  entry->set_keycode(keycode);
  entry->set_value(value);
  return sendInputReport(timestamp, &report);
}

int InputSource::reportRelative(uint64_t timestamp, uint32_t keycode, int32_t delta) {
  if (!isBound(static_cast<int>(keycode))) return ovra::STATUS_KEYCODE_NOT_BOUND;
  ovra::InputReport report;
  ovra::RelativeEvent_Rel* entry = report.mutable_relative_event()->add_data();
  entry->set_keycode(keycode);
  entry->set_delta(delta);
  return sendInputReport(timestamp, &report);
}

// Each of the three arrays must hold pointerCount entries. A count of 0 or less adds no pointers.
// The timestamp parameter is not used here, because sendInputReport stamps the report.
void InputSource::populateTouchEvent(ovra::TouchEvent* event, uint64_t /*timestamp*/,
                                     int pointerCount, const uint32_t* pointerIds,
                                     const uint32_t* xs, const uint32_t* ys, int action,
                                     int actionIndex) {
  for (int i = 0; i < pointerCount; ++i) {
    ovra::TouchEvent_Pointer* pointer = event->add_pointer_data();
    pointer->set_x(xs[i]);
    pointer->set_y(ys[i]);
    pointer->set_pointer_id(pointerIds[i]);
  }
  event->set_action_index(static_cast<uint32_t>(actionIndex));
  event->set_action(static_cast<ovra::PointerAction>(action));
}

int InputSource::reportTouch(uint64_t timestamp, int pointerCount, const uint32_t* pointerIds,
                             const uint32_t* xs, const uint32_t* ys, int action,
                             int actionIndex) {
  // Touch reports need mHasTouchScreen, which the application sets in the description.
  if (!mHasTouchScreen) return ovra::STATUS_INVALID_INPUT;
  ovra::InputReport report;
  populateTouchEvent(report.mutable_touch_event(), timestamp, pointerCount, pointerIds, xs, ys,
                     action, actionIndex);
  return sendInputReport(timestamp, &report);
}

int InputSource::reportTouchPad(uint64_t timestamp, int pointerCount,
                                const uint32_t* pointerIds, const uint32_t* xs,
                                const uint32_t* ys, int action, int actionIndex) {
  // Touchpad reports need mHasTouchPad, in the same way as reportTouch.
  if (!mHasTouchPad) return ovra::STATUS_INVALID_INPUT;
  ovra::InputReport report;
  populateTouchEvent(report.mutable_touchpad_event(), timestamp, pointerCount, pointerIds, xs,
                     ys, action, actionIndex);
  return sendInputReport(timestamp, &report);
}

int InputSource::updateTouchPadUiSensitivity(int sensitivity) {
  // Only 1 to 10 is accepted; 0 or 11 is refused, and so is any value without a described
  // touchpad. The stored value is read only by addDiscoveryInfo, so it reaches the phone with the
  // next discovery response.
  if (sensitivity <= 0 || sensitivity > 10 || !mHasTouchPad) return ovra::STATUS_INVALID_INPUT;
  mTouchPadSensitivity = sensitivity;
  return ovra::STATUS_SUCCESS;
}

void InputSource::addDiscoveryInfo(ovra::ServiceDiscoveryResponse* response) {
  ovra::Service* service = response->add_services();
  service->set_id(mServiceId);
  ovra::InputSourceService* input = service->mutable_input_source_service();
  // A std::set is iterated in ascending order, so key codes are advertised sorted and without
  // duplicates.
  for (int32_t keycode : mKeycodes) input->add_keycodes_supported(keycode);
  if (mHasTouchScreen) {
    ovra::InputSourceService_TouchScreen* screen = input->add_touchscreen();
    screen->set_width(mTouchScreenWidth);
    screen->set_height(mTouchScreenHeight);
    screen->set_type(static_cast<ovra::TouchScreenType>(mTouchScreenType));
    screen->set_is_secondary(mTouchScreenIsSecondary);
  }
  if (mHasTouchPad) {
    ovra::InputSourceService_TouchPad* pad = input->add_touchpad();
    pad->set_width(mTouchPadWidth);
    pad->set_height(mTouchPadHeight);
    pad->set_ui_navigation(mTouchPadUiNavigation);
    pad->set_physical_width(mTouchPadPhysicalWidth);
    pad->set_physical_height(mTouchPadPhysicalHeight);
    pad->set_ui_absolute(mTouchPadUiAbsolute);
    pad->set_tap_as_select(mTouchPadTapAsSelect);
    pad->set_sensitivity(mTouchPadSensitivity);
  }
  // The display id is sent only when mHasDisplayId is set, so a display id of 0 can still be
  // advertised.
  if (mHasDisplayId) input->set_display_id(static_cast<uint32_t>(mDisplayId));
  // Feedback events are advertised in ascending enum order; these are the events
  // handleInputFeedback accepts.
  for (ovra::FeedbackEvent event : mFeedbackEvents) input->add_feedback_events_supported(event);
}
