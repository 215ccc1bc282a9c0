// What the application implements for the microphone endpoint: the phone's
// open and close requests and its acknowledgements of sent audio.
#pragma once

#include <cstdint>

class IAudioSourceCallbacks {
 public:
  virtual ~IAudioSourceCallbacks() = default;

  // An acknowledgement of `ack` buffers of a session; the result is ignored.
  virtual void ackCallback(int sessionId, uint32_t ack) = 0;
  // A microphone request. For a close request the flags are false and
  // maxUnacked 0. Returns the session id of the stream (0 or greater) when
  // the request is carried out, or a negative status when it is refused.
  virtual int microphoneRequestCallback(bool open, bool ancEnabled, bool ecEnabled,
                                        int maxUnacked) = 0;
};
