// The echo vendor extension: an optional service through which a phone
// application can test the vendor-extension channel. Every message the phone
// sends on it is printed on standard output and sent back unchanged.
//
// Ownership: SdlApp owns the Echo holder, which owns the extension; the
// extension holds its callbacks under shared ownership, and the callbacks
// refer back to the extension by a plain reference. The stack keeps the
// registered extension and calls it on the transport's reader thread, so
// the holder is deleted only after the connection has been shut down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "IVendorExtensionCallbacks.h"
#include "VendorExtension.h"
#include "protos.pb.h"

class MessageRouter;
class Ovra;

class EchoVendorExtension : public VendorExtension {
 public:
  static const char kServiceName[];
  static const char kPackageName[];

  EchoVendorExtension(unsigned char serviceId, MessageRouter* router);
  ~EchoVendorExtension() override;

  // The service's description: its name and the one admitted package.
  void addDiscoveryInfo(ovra::ServiceDiscoveryResponse* response) override;
};

class EchoCallbacks : public IVendorExtensionCallbacks {
 public:
  explicit EchoCallbacks(EchoVendorExtension& extension);
  ~EchoCallbacks() override;

  // Prints the line "EchoVendor: <length> '<text>'" and sends the bytes
  // back. Reader thread. Returns STATUS_SUCCESS.
  int dataAvailable(uint8_t* data, size_t length) override;

  // The quoted text of the line: the bytes up to the first zero byte (at
  // most `length`), printable ASCII unchanged and every other byte written
  // as \xNN, so that nothing the phone sends reaches the terminal raw.
  static std::string printableText(const uint8_t* data, size_t length);

 private:
  EchoVendorExtension& mExtension;
};

class Echo {
 public:
  // Builds the extension with the connection's next service id and
  // registers it. Main thread, before the connection starts.
  explicit Echo(Ovra* connection);
  ~Echo();
  Echo(const Echo&) = delete;
  Echo& operator=(const Echo&) = delete;

  EchoVendorExtension* extension() const { return mExtension; }

 private:
  // Owned.
  EchoVendorExtension* mExtension;
};
