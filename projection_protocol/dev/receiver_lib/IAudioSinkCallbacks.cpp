/*
 * Default buffer form of the frame callback: the buffer is dropped and the frame goes to the
 * four-argument form.
 */
#include "IAudioSinkCallbacks.h"

void IAudioSinkCallbacks::dataAvailableCallback(int sessionId, uint64_t timestamp,
                                                const std::shared_ptr<IoBuffer>& /*buffer*/,
                                                uint8_t* data, size_t length) {
  dataAvailableCallback(sessionId, timestamp, data, length);
}
