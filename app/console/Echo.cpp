/*
 * Defines the echo extension's service and package names, its service-discovery entry, the
 * callback that logs each message and sends it back, and the holder that builds the extension and
 * registers it on a connection.
 */
#include "Echo.h"

#include <memory>

#include "Log.h"
#include "Ovra.h"

const char EchoVendorExtension::kServiceName[] =
    "com.example.tarsin.projection.protocol.EchoVendorExtension";
const char EchoVendorExtension::kPackageName[] = "com.example.echovendor";

EchoVendorExtension::EchoVendorExtension(unsigned char serviceId, MessageRouter* router)
    : VendorExtension(serviceId, router) {}

EchoVendorExtension::~EchoVendorExtension() = default;

void EchoVendorExtension::addDiscoveryInfo(ovra::ServiceDiscoveryResponse* response) {
  ovra::Service* service = response->add_services();
  service->set_id(serviceId());
  ovra::VendorExtensionService* description = service->mutable_vendor_extension_service();
  description->set_service_name(kServiceName);
  description->add_package_white_list(kPackageName);
}

EchoCallbacks::EchoCallbacks(EchoVendorExtension& extension) : mExtension(extension) {}

EchoCallbacks::~EchoCallbacks() = default;

// Example: the bytes 'h', 'i', 0x0a give "hi\x0a". Printing stops at the first zero byte, so 'a',
// 0, 'b' gives "a".
std::string EchoCallbacks::printableText(const uint8_t* data, size_t length) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < length && data[i] != 0; ++i) {
    const uint8_t byte = data[i];
    if (byte >= 0x20 && byte < 0x7f) {
      text += static_cast<char>(byte);
    } else {
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 0x0f];
    }
  }
  return text;
}

int EchoCallbacks::dataAvailable(uint8_t* data, size_t length) {
  const std::string text = printableText(data, length);
  // The logged length is the full message length, even when the text stopped at a zero byte.
  utils::Log::IO("EchoVendor: %zu '%s'", length, text.c_str());
  mExtension.sendData(data, length);
  return ovra::STATUS_SUCCESS;
}

// The connection's next id is taken and then advanced, and it is narrowed to unsigned char.
Echo::Echo(Ovra* connection)
    : mExtension(new EchoVendorExtension(static_cast<unsigned char>(connection->nextServiceId++),
                                         connection->router())) {
  // The callbacks are attached before registration, so the extension is complete when the
  // connection first sees it. A failed registration is only logged; the extension is still deleted
  // by the destructor.
  mExtension->mCallbacks = std::make_shared<EchoCallbacks>(*mExtension);
  if (!connection->registerService(mExtension)) {
    utils::Log::E("Failed to register the echo vendor extension service (service id %d).",
                  static_cast<int>(mExtension->serviceId()));
  }
}

Echo::~Echo() { delete mExtension; }
