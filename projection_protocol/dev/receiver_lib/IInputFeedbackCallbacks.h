// Receives the phone's input feedback for the feedback events the input
// source advertises.
#pragma once

#include "protos.pb.h"

class IInputFeedbackCallbacks {
 public:
  virtual ~IInputFeedbackCallbacks() = default;
  // The result is ignored.
  virtual int inputFeedbackCallback(const ovra::InputFeedback& feedback) = 0;
};
