// The vendor extension endpoint: its raw channel delivers every message whole
// to the callbacks and sends bytes unchanged; driven through the router.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EndpointHarness.h"
#include "VendorExtension.h"
#include "protos.pb.h"

namespace eptest {
namespace {

// Channel on which each fixture opens the extension and to which the tests route.
constexpr uint8_t kChannel = 7;

// Copies each delivered message and returns result, which a test sets to make the endpoint refuse
// a message.
class RecordingCallbacks : public IVendorExtensionCallbacks {
 public:
  int dataAvailable(uint8_t* data, size_t length) override {
    messages.emplace_back(reinterpret_cast<const char*>(data), length);
    return result;
  }
  std::vector<std::string> messages;
  int result = ovra::STATUS_SUCCESS;
};

// Writes a descriptor with the endpoint's own service id and the service name test.
class TestExtension : public VendorExtension {
 public:
  using VendorExtension::VendorExtension;
  void addDiscoveryInfo(ovra::ServiceDiscoveryResponse* response) override {
    ovra::Service* service = response->add_services();
    service->set_id(serviceId());
    service->mutable_vendor_extension_service()->set_service_name("test");
  }
};

struct ExtensionFixture {
  ExtensionFixture() : extension(9, &harness.router) {
    // Callbacks are set before the channel opens, so the first routed message already reaches
    // them.
    extension.mCallbacks = callbacks;
    EXPECT_EQ(harness.open(extension, kChannel), ovra::STATUS_SUCCESS);
  }
  EndpointHarness harness;
  TestExtension extension;
  std::shared_ptr<RecordingCallbacks> callbacks = std::make_shared<RecordingCallbacks>();
};

TEST(VendorExtension, MessagesArriveWholeWithoutAType) {
  ExtensionFixture f;
  // The first two bytes would be a type on a typed channel; here they are data.
  const std::string messages[] = {"hello", std::string("\x80\x01\x00\x02", 4), "x"};
  for (const std::string& message : messages) {
    EXPECT_EQ(f.harness.route(kChannel, message), ovra::STATUS_SUCCESS);
  }
  // All three messages arrive in order and byte for byte, including the embedded zero byte.
  EXPECT_EQ(f.callbacks->messages, std::vector<std::string>(std::begin(messages),
                                                             std::end(messages)));
  // Accepted messages get no reply.
  EXPECT_TRUE(f.harness.drain().empty());
}

TEST(VendorExtension, RefusedMessageIsAnsweredWithTheNotice) {
  ExtensionFixture f;
  // When the callback returns STATUS_UNEXPECTED_MESSAGE, the endpoint answers with the notice on
  // the same channel.
  f.callbacks->result = ovra::STATUS_UNEXPECTED_MESSAGE;
  f.harness.route(kChannel, "abc");
  const auto sent = f.harness.drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].channel, kChannel);
  EXPECT_TRUE(sent[0].isUnexpectedMessageNotice());
}

TEST(VendorExtension, SendDataQueuesTheBytesOnlyWhileTheChannelIsOpen) {
  ExtensionFixture f;
  char bytes[] = {'\x00', 'a', '\xff'};
  f.extension.sendData(bytes, sizeof(bytes));
  auto sent = f.harness.drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].channel, kChannel);
  EXPECT_EQ(sent[0].payload, std::string(bytes, sizeof(bytes)));

  // Nothing to frame.
  f.extension.sendData(bytes, 0);
  EXPECT_TRUE(f.harness.drain().empty());

  // After the close, sendData queues nothing.
  f.harness.close(kChannel);
  f.extension.sendData(bytes, sizeof(bytes));
  EXPECT_TRUE(f.harness.drain().empty());
}

TEST(VendorExtension, WithoutCallbacksAMessageIsUnexpected) {
  EndpointHarness harness;
  TestExtension extension(9, &harness.router);
  // No callbacks are set, so a routed message is answered like a refused one.
  ASSERT_EQ(harness.open(extension, kChannel), ovra::STATUS_SUCCESS);
  harness.route(kChannel, "abc");
  const auto sent = harness.drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].isUnexpectedMessageNotice());
}

}  // namespace
}  // namespace eptest
