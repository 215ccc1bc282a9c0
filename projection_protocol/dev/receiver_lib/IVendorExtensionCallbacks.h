// Receives the messages of a vendor extension's channel: opaque bytes that
// the extension and a matching phone application define between themselves.
#pragma once

#include <cstddef>
#include <cstdint>

class IVendorExtensionCallbacks {
 public:
  virtual ~IVendorExtensionCallbacks() = default;
  // One whole message from the phone, exactly as it arrived (no type is
  // stripped). Runs on the transport's reader thread; `data` is valid only
  // during the call. The result is the routing result: STATUS_SUCCESS, or
  // STATUS_UNEXPECTED_MESSAGE to have the router send its notice.
  virtual int dataAvailable(uint8_t* data, size_t length) = 0;
};
