// The message router: dispatch by channel and type, the unexpected-message
// notice, channel opening and closing, discovery and connection settings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConnectionConfigurationCallbacksAdapter.h"
#include "PollUntil.h"
#include "TestTime.h"
#include "StackHarness.h"
#include "protos.pb.h"

namespace stacktest {
namespace {

// Builds a channel-open request payload: the two-byte type prefix from typed, then the serialized
// proto. Priority defaults to 0, the value StackHarness::open also sends.
Bytes openRequest(int serviceId, int priority = 0) {
  ovra::ChannelOpenRequest request;
  request.set_service_id(serviceId);
  request.set_priority(priority);
  return typed(ovra::MESSAGE_CHANNEL_OPEN_REQUEST, serialized(request));
}

// The int is cast to MessageStatus so that steps can expect negative statuses, such as -5 or -254,
// to be echoed inside the response proto.
Bytes openResponse(int status) {
  ovra::ChannelOpenResponse response;
  response.set_status(static_cast<ovra::MessageStatus>(status));
  return typed(ovra::MESSAGE_CHANNEL_OPEN_RESPONSE, serialized(response));
}

// A close notification is only a type prefix with no body.
const Bytes kClose = typed(ovra::MESSAGE_CHANNEL_CLOSE_NOTIFICATION);
// The payload expected back whenever a message is answered as unexpected, both from an endpoint
// status and from an unknown control type.
const Bytes kNotice = {0x00, 0xFF};

// Buffers go straight to routeMessage without framing. The third constructor argument makes
// rawEndpoint take whole payloads through handleRawMessage, which records type 0.
TEST(MessageRouter, RouteMessageStatuses) {
  StackHarness stack;
  RecordingEndpoint typedEndpoint(1, &stack.router), rawEndpoint(2, &stack.router, true);
  stack.open(typedEndpoint, 3);
  stack.open(rawEndpoint, 4);
  stack.router.setupMapping(9, 6);  // a channel bound to a service without endpoint
  // These entries make RecordingEndpoint::routeMessage return the given status for that type;
  // every other type returns 0.
  typedEndpoint.statusByType[0x8005] = ovra::STATUS_UNEXPECTED_MESSAGE;
  typedEndpoint.statusByType[0x8006] = ovra::STATUS_MEDIA_CONFIG_MISMATCH;

  struct Case {
    std::string name;
    uint8_t channel;
    Bytes message;
    int status;
    RecordingEndpoint* receiver;  // null: nobody
    uint16_t type;
    Bytes notice;  // expected payload sent back, empty: none
  };
  // Example: a single byte cannot hold the two-byte type, so on typed channel 3 routing fails with
  // -251 and nothing is delivered, while raw channel 4 takes the same byte whole with status 0.
  const std::vector<Case> cases = {
      {"typed message", 3, typed(0x8001, pattern(5)), 0, &typedEndpoint, 0x8001, {}},
      {"type only", 3, typed(0x0001), 0, &typedEndpoint, 0x0001, {}},
      {"one byte to a typed endpoint", 3, Bytes{0x80}, -251, nullptr, 0, {}},
      {"raw payload, whole", 4, pattern(7), 0, &rawEndpoint, 0, {}},
      {"one byte to a raw endpoint", 4, Bytes{0x80}, 0, &rawEndpoint, 0, {}},
      {"unmapped channel", 5, typed(0x8001), -5, nullptr, 0, {}},
      {"service without endpoint", 6, typed(0x8001), -4, nullptr, 0, {}},
      {"endpoint status passed back", 3, typed(0x8006), -8, &typedEndpoint, 0x8006, {}},
      {"unexpected message answered", 3, typed(0x8005), 0, &typedEndpoint, 0x8005, kNotice},
  };
  // Both endpoints are shared by all cases, so their recordings are cleared first; stderr is
  // captured because the notice case checks the log.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    typedEndpoint.messages.clear();
    rawEndpoint.messages.clear();
    auto buffer = std::make_shared<IoBuffer>();
    // The buffer is sized exactly to the message so that the router sees its true length,
    // including the one-byte case.
    buffer->allocate(c.message.size());
    std::copy(c.message.begin(), c.message.end(), buffer->data);
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.status, stack.router.routeMessage(c.channel, buffer));
    std::string log = testing::internal::GetCapturedStderr();
    size_t deliveries = typedEndpoint.messages.size() + rawEndpoint.messages.size();
    // At most one delivery across both endpoints is allowed per case.
    EXPECT_EQ(c.receiver ? 1u : 0u, deliveries);
    if (c.receiver) {
      ASSERT_EQ(1u, c.receiver->messages.size());
      EXPECT_EQ(c.type, c.receiver->messages[0].type);
      // The receiver gets the whole buffer, type prefix included, not just the body.
      EXPECT_EQ(c.message, c.receiver->messages[0].bytes);
    }
    // Only the unexpected-message case may leave a frame queued; every other case must queue
    // nothing.
    std::vector<WireFrame> sent = stack.drain();
    if (c.notice.empty()) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(1u, sent.size());
      EXPECT_EQ(c.channel, sent[0].channel);
      EXPECT_EQ(0x0B, sent[0].flags);  // encrypted, no channel-control bit
      EXPECT_EQ(c.notice, sent[0].payload);
      // Only the notice case runs on channel 3 with a non-empty notice, so the channel number in
      // the expected log line is fixed.
      EXPECT_NE(std::string::npos, log.find("Sending unexpected message on channel 3"));
    }
  }
}

TEST(MessageRouter, UnexpectedMessageEndToEnd) {
  StackHarness stack;
  RecordingEndpoint endpoint(1, &stack.router);
  stack.open(endpoint, 3);
  endpoint.statusByType[0x8005] = ovra::STATUS_UNEXPECTED_MESSAGE;
  testing::internal::CaptureStderr();
  // Flags 0x0B put the same unexpected type through the full incoming path, so the notice must
  // also come back when the frame is parsed by the manager.
  EXPECT_EQ(0, stack.feed(makeFrame(3, 0x0B, typed(0x8005, pattern(4)))));
  // The captured output is dropped; capturing only keeps the log quiet.
  testing::internal::GetCapturedStderr();
  std::vector<WireFrame> sent = stack.drain();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(3, sent[0].channel);
  EXPECT_EQ(kNotice, sent[0].payload);
}

// The steps share one stack and run in order, so earlier openings and closings decide the status
// of later steps. Both services are registered but not opened.
TEST(MessageRouter, ChannelOpenAndClose) {
  StackHarness stack;
  RecordingEndpoint one(1, &stack.router), two(2, &stack.router);
  stack.router.registerService(&one);
  stack.router.registerService(&two);

  struct Reply {
    uint8_t channel;
    uint8_t flags;
    Bytes payload;
  };
  struct Step {
    std::string name;
    Bytes frame;
    int status;
    std::vector<Reply> replies;
  };
  // Requests go out with flags 0x07, and replies come back with 0x0F, which adds the 0x08 bit that
  // the 0x0B comment above marks as encrypted.
  auto control = [](uint8_t channel, const Bytes& payload) {
    return makeFrame(channel, 0x07, payload);
  };
  // Example: the step named for service 256 expects that id to act as service 0, which the harness
  // opened on channel 0, so it is refused with -254 like service 1 on channel 4. The fragmented
  // frame uses flags 0x05, whose low bits are 01, so makeFrame adds a four-byte total of 20.
  const std::vector<Step> steps = {
      {"open service 1 on channel 3", control(3, openRequest(1)), 0, {{3, 0x0F, openResponse(0)}}},
      {"open again on channel 3", control(3, openRequest(2)), -5, {{3, 0x0F, openResponse(-5)}}},
      {"service 1 already open elsewhere", control(4, openRequest(1)), -254,
       {{4, 0x0F, openResponse(-254)}}},
      {"service 256 is service 0, already open", control(5, openRequest(256)), -254,
       {{5, 0x0F, openResponse(-254)}}},
      {"open on channel 0", control(0, openRequest(2)), -5, {{0, 0x0F, openResponse(-5)}}},
      {"no such service", control(6, openRequest(9)), -4, {{6, 0x0F, openResponse(-4)}}},
      {"service id 255", control(6, openRequest(255)), -4, {{6, 0x0F, openResponse(-4)}}},
      {"open request that does not parse", control(7, typed(7, Bytes{0xFF})), -5, {}},
      {"open service 2 on channel 4", control(4, openRequest(2, -3)), 0,
       {{4, 0x0F, openResponse(0)}}},
      {"close an unmapped channel", control(8, kClose), -5, {}},
      {"close channel 3", control(3, kClose), 0, {}},
      {"close channel 3 again", control(3, kClose), -5, {}},
      {"other control type", control(4, typed(11)), 0, {{4, 0x0B, kNotice}}},
      {"fragmented control frame", makeFrame(4, 0x05, openRequest(1), 20), -251, {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    testing::internal::CaptureStderr();
    EXPECT_EQ(step.status, stack.feed(step.frame));
    std::string log = testing::internal::GetCapturedStderr();
    std::vector<WireFrame> sent = stack.drain();
    // ASSERT stops the step on a count mismatch, since the loop below indexes both vectors by the
    // same position.
    ASSERT_EQ(step.replies.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(step.replies[i].channel, sent[i].channel);
      EXPECT_EQ(step.replies[i].flags, sent[i].flags);
      EXPECT_EQ(step.replies[i].payload, sent[i].payload);
    }
    // Only the unparsable request must log the parse failure; its status is -5 and it gets no
    // reply.
    if (step.name == "open request that does not parse") {
      EXPECT_NE(std::string::npos,
                log.find("Failed to parse proto at projection_protocol/dev/receiver_lib/"
                         "MessageRouter.cpp:"))
          << log;
    }
  }
  // A fragmented control frame is refused without the framing-error sequence.
  EXPECT_TRUE(stack.manager.isRunning());
  // Unlike MalformedControlPayloadIsAFramingError, the -251 from the fragmented control frame must
  // not reach the controller's error list.
  EXPECT_TRUE(stack.controller.errors.empty());

  // End state: channel 3 was closed, so service 1 is closed, while service 2 stays open on channel
  // 4 with the priority -3 it asked for.
  EXPECT_FALSE(one.isChannelOpen());
  EXPECT_TRUE(two.isChannelOpen());
  EXPECT_EQ(4, two.channelId());
  unsigned char byte = 0;
  // Closing also unregisters the channel from the manager, so sends on 3 are refused with -5 while
  // channel 4 still accepts them.
  EXPECT_EQ(-5, stack.manager.queueOutgoing(3, false, &byte, 1));  // unregistered on close
  EXPECT_EQ(0, stack.manager.queueOutgoing(4, false, &byte, 1));
}

TEST(MessageRouter, ClosingChannelZeroClosesTheController) {
  StackHarness stack;
  // The harness opened channel 0 for the controller, so closing it must close the controller,
  // unmap channel 0 and unregister it from the manager.
  EXPECT_EQ(0, stack.feed(makeFrame(0, 0x07, kClose)));
  EXPECT_FALSE(stack.controller.isChannelOpen());
  EXPECT_EQ(MessageRouter::kUnmapped, stack.router.serviceForChannel(0));
  unsigned char byte = 0;
  EXPECT_EQ(-5, stack.manager.queueOutgoing(0, false, &byte, 1));
}

TEST(MessageRouter, MalformedControlPayloadIsAFramingError) {
  StackHarness stack;
  testing::internal::CaptureStderr();
  // A one-byte control payload is too short for a type. It fails with -251, logs the framing-error
  // line and hands that status to the controller, unlike the fragmented control frame.
  EXPECT_EQ(-251, stack.feed(makeFrame(4, 0x07, Bytes{0x00})));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, log.find("Sending Framing Error notification!"));
  EXPECT_EQ(std::vector<int>{-251}, stack.controller.errors);
}

// Registration is in the order 3, 1, 2, but discovery must list ids 1, 2, 3. Id 255 and a second
// id 2 are rejected.
TEST(MessageRouter, RegistrationAndDiscoveryOrder) {
  StackHarness stack;
  RecordingEndpoint three(3, &stack.router), one(1, &stack.router), two(2, &stack.router);
  RecordingEndpoint none(255, &stack.router), duplicate(2, &stack.router);
  EXPECT_TRUE(stack.router.registerService(&three));
  EXPECT_TRUE(stack.router.registerService(&one));
  EXPECT_TRUE(stack.router.registerService(&two));
  EXPECT_FALSE(stack.router.registerService(&none));
  EXPECT_FALSE(stack.router.registerService(&duplicate));
  // updateService replaces an endpoint only for an id that is already registered, so it succeeds
  // for id 2 and fails for 7 and 255.
  EXPECT_TRUE(stack.router.updateService(&duplicate));
  EXPECT_EQ(&duplicate, stack.router.endpointForService(2));
  RecordingEndpoint absent(7, &stack.router);
  EXPECT_FALSE(stack.router.updateService(&absent));
  EXPECT_FALSE(stack.router.updateService(&none));

  ovra::ServiceDiscoveryResponse response;
  stack.router.populateServiceDiscoveryResponse(&response);
  ASSERT_EQ(3, response.services_size());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(i + 1, response.services(i).id());
}

// The application may replace an endpoint while the reader thread routes
// messages to its service: every message reaches one of the two endpoints
// (the tables are shared between the threads; ThreadSanitizer watches them).
TEST(MessageRouter, ServiceUpdatedWhileMessagesAreRouted) {
  StackHarness stack;
  // Both endpoints carry service id 1, so either one can stand behind channel 3.
  RecordingEndpoint first(1, &stack.router), second(1, &stack.router);
  stack.open(first, 3);
  const int kMessages = 20000;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    for (int i = 0; i < kMessages; ++i) {
      Bytes bytes = typed(0x8001, pattern(4));
      auto message = std::make_shared<IoBuffer>();
      message->allocate(bytes.size());
      memcpy(message->data, bytes.data(), bytes.size());
      // The status is ignored; only the count of deliveries is checked below.
      stack.router.routeMessage(3, message);
    }
    done = true;
  });
  int updates = 0;
  while (!done) {
    // Alternates the endpoint for service 1 as often as possible until the reader has finished.
    EXPECT_TRUE(stack.router.updateService(updates % 2 ? &first : &second));
    ++updates;
  }
  reader.join();
  // The sum must equal kMessages: a message lost or delivered twice during a swap changes the
  // total.
  EXPECT_EQ(static_cast<size_t>(kMessages), first.messages.size() + second.messages.size());
  EXPECT_GT(updates, 0);
}

TEST(MessageRouter, SendsOnlyWhileOpenAndUntilShutdown) {
  StackHarness stack;
  RecordingEndpoint endpoint(1, &stack.router);
  stack.router.registerService(&endpoint);
  ovra::ChannelCloseNotification empty;
  // While the channel is closed, the send returns 0 but queues nothing.
  EXPECT_EQ(0, endpoint.sendProto(0x8001, empty));  // closed: dropped
  EXPECT_TRUE(stack.drain().empty());

  stack.open(endpoint, 3);
  EXPECT_EQ(0, endpoint.sendProto(0x8001, empty));
  std::vector<WireFrame> sent = stack.drain();
  ASSERT_EQ(1u, sent.size());
  // The empty proto serializes to zero bytes, so the frame is only the type prefix.
  EXPECT_EQ((Bytes{0x80, 0x01}), sent[0].payload);

  stack.router.shutdown();
  // After shutdown the same send is refused with -5.
  EXPECT_EQ(-5, endpoint.sendProto(0x8001, empty));
}

// An endpoint whose open notification keeps the reader thread until the
// test lets it go: the reader stays between the open response and the rest
// of the opening for as long as the test needs.
class HeldOpenEndpoint : public RecordingEndpoint {
 public:
  using RecordingEndpoint::RecordingEndpoint;
  // Blocks the thread delivering the open notification until release, then records the opening
  // through the base class.
  void onChannelOpened(unsigned char channel) override {
    {
      std::unique_lock<std::mutex> lock(mMutex);
      // Far above anything the test needs; only a failing test waits it out.
      mWake.wait_for(lock, testsupport::deadline(), [this] { return mReleased; });
    }
    RecordingEndpoint::onChannelOpened(channel);
  }
  // Sets the flag under the mutex before notifying, so a waiter cannot check the flag between the
  // set and the wake.
  void release() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mReleased = true;
    }
    mWake.notify_all();
  }

 private:
  std::mutex mMutex;  // guards mReleased
  // Wakes the thread held in onChannelOpened.
  std::condition_variable mWake;
  bool mReleased = false;
};

// A report sent from another thread as soon as the open response is out
// reaches the phone, even while the reader is still busy with the opening.
TEST(MessageRouter, ReportSentOnceTheOpenResponseIsOutIsDelivered) {
  StackHarness stack;
  HeldOpenEndpoint endpoint(1, &stack.router);
  stack.router.registerService(&endpoint);
  // This thread sends the open response and then stays inside onChannelOpened until release.
  std::thread reader([&] { stack.feed(makeFrame(3, 0x07, openRequest(1))); });
  struct LetGo {
    HeldOpenEndpoint& endpoint;
    std::thread& reader;
    // Runs even when an ASSERT returns early, so the held reader is freed and joined before the
    // endpoint is destroyed. A second release only sets the flag again.
    ~LetGo() {
      endpoint.release();
      if (reader.joinable()) reader.join();
    }
  } letGo{endpoint, reader};

  // A queued frame shows that the reader is past sending the response and is now held in
  // onChannelOpened.
  ASSERT_TRUE(testsupport::pollUntil([&] { return stack.manager.hasOutgoingFrames(); },
                                     testsupport::deadline()));
  std::vector<WireFrame> sent = stack.drain();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(openResponse(0), sent[0].payload);
  ovra::ChannelCloseNotification empty;
  // The report is sent while the opening is still unfinished and must return 0.
  EXPECT_EQ(0, endpoint.sendProto(0x8001, empty));

  endpoint.release();
  reader.join();
  // After the reader is freed, the report must appear as the only remaining frame, on channel 3.
  sent = stack.drain();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(3, sent[0].channel);
  EXPECT_EQ((Bytes{0x80, 0x01}), sent[0].payload);
}

// While another thread sends reports, the channel is opened and closed
// again and again: each time, the open response is the first frame of the
// channel, and the reports follow it.
TEST(MessageRouter, NoReportOvertakesTheOpenResponse) {
  StackHarness stack;
  RecordingEndpoint endpoint(1, &stack.router);
  stack.router.registerService(&endpoint);
  std::atomic<bool> stop{false};
  // Counts the openings; the sender tries without pause while the channel is
  // closed, and rests from its first report on an open channel to the next
  // opening, so that it neither floods the queue nor misses an opening.
  std::atomic<int> opening{0};
  // The sender keeps count of which opening it has served. While the channel is closed it keeps
  // trying; after one report on an open channel it waits for the next opening.
  std::thread sender([&] {
    ovra::ChannelCloseNotification empty;
    int served = -1;
    while (!stop) {
      const int current = opening.load();
      if (current == served) {
        std::this_thread::yield();
        continue;
      }
      // The open state is read before the send, so an opening counts as served only when a report
      // was sent while the channel looked open.
      const bool open = endpoint.isChannelOpen();
      endpoint.sendProto(0x8001, empty);
      if (open) served = current;
    }
  });
  struct Stop {
    std::atomic<bool>& stop;
    std::thread& sender;
    // Stops and joins the sender even when an ASSERT ends the test early.
    ~Stop() {
      stop = true;
      sender.join();
    }
  } stopSender{stop, sender};
  const int kOpenings = 500;
  int overtaken = 0;
  int reportsAfterResponse = 0;
  IoBuffer out;
  for (int attempt = 0; attempt < kOpenings; ++attempt) {
    // Each attempt opens, checks that the first frame is the response, takes one more frame, then
    // closes.
    ASSERT_EQ(0, stack.feed(makeFrame(3, 0x07, openRequest(1))));
    // Only channel 3 carries frames, and the response is queued by now.
    ASSERT_TRUE(stack.manager.getEncodedFrame(&out));
    WireFrame first = parseWire(out);
    if (first.payload != openResponse(0)) ++overtaken;
    // The sender is racing: its reports come through while the channel is open.
    ASSERT_TRUE(testsupport::pollUntil([&] { return stack.manager.hasOutgoingFrames(); },
                                       testsupport::deadline(), std::chrono::milliseconds(0)));
    ASSERT_TRUE(stack.manager.getEncodedFrame(&out));
    // A second frame is counted only if it is the report's bare type prefix.
    if (parseWire(out).payload == Bytes({0x80, 0x01})) ++reportsAfterResponse;
    ASSERT_EQ(0, stack.feed(makeFrame(3, 0x07, kClose)));
    // Incremented only after the close, so the sender serves the next opening and not this one
    // again.
    ++opening;
  }
  EXPECT_EQ(0, overtaken) << "of " << kOpenings << " openings";
  // Every opening whose first frame was the response must also show a report as its second frame.
  EXPECT_EQ(kOpenings - overtaken, reportsAfterResponse);
}

TEST(MessageRouter, MarshallProto) {
  ovra::ChannelOpenRequest request;
  request.set_priority(-1);
  request.set_service_id(4);
  IoBuffer out;
  out.allocate(3);
  // The output grows beyond the three bytes allocated: priority -1 serializes as a 10-byte varint,
  // so the body takes 12 bytes and the whole payload 14.
  MessageRouter::marshallProto(0x8003, request, &out);
  EXPECT_EQ(typed(0x8003, serialized(request)), Bytes(out.begin(), out.begin() + out.size()));
  // extractType reads back the two-byte prefix that marshallProto wrote.
  EXPECT_EQ(0x8003, MessageRouter::extractType(out.begin()));

  ovra::ChannelOpenRequest missingRequired;  // no required-field check
  // The same buffer is reused; for an empty message it shrinks to just the two type bytes.
  MessageRouter::marshallProto(0x0007, missingRequired, &out);
  EXPECT_EQ((Bytes{0x00, 0x07}), Bytes(out.begin(), out.begin() + out.size()));
}

TEST(MessageRouter, UnrecoverableErrorReachesTheController) {
  StackHarness stack;
  stack.router.unrecoverableError(ovra::STATUS_PING_TIMEOUT);
  EXPECT_EQ(std::vector<int>{ovra::STATUS_PING_TIMEOUT}, stack.controller.errors);
}

class FakeTransportSettings : public IConnectionConfigurationCallbacks {
 public:
  // Getters report the stored values, and setters record each call in order so the test can check
  // what was applied.
  int getSocketReceiveBufferSizeKb() override { return receive; }
  int getSocketReadTimeoutMs() override { return timeout; }
  int getSocketSendBufferSizeKb() override { return send; }
  void setSocketReadTimeoutMs(int v) override { calls.push_back("timeout=" + std::to_string(v)); }
  void setSocketSendBufferSizeKb(int v) override { calls.push_back("send=" + std::to_string(v)); }
  void setSocketReceiveBufferSizeKb(int v) override {
    calls.push_back("receive=" + std::to_string(v));
  }
  // A timeout of -1 must be left out of the merged configuration, as checked below.
  int receive = 64, timeout = -1, send = 32;
  std::vector<std::string> calls;
};

class PingSettings : public IConnectionConfigurationListener {
 public:
  // Records only the ping interval of each configuration applied.
  void applyConnectionConfiguration(const ovra::ConnectionConfiguration& c) override {
    applied.push_back(c.ping_configuration().interval_ms());
  }
  ovra::ConnectionConfiguration getConnectionConfiguration() override {
    ovra::ConnectionConfiguration c;
    c.mutable_ping_configuration()->set_interval_ms(1000);
    return c;
  }
  std::vector<uint32_t> applied;
};

TEST(MessageRouter, ConnectionConfiguration) {
  StackHarness stack;
  auto settings = std::make_shared<FakeTransportSettings>();
  ConnectionConfigurationCallbacksAdapter adapter(settings);
  PingSettings ping;
  stack.router.registerConnectionConfigurationListener(&ping);
  stack.router.registerConnectionConfigurationListener(&adapter);

  // The merge takes the ping part from PingSettings and the TCP part from the adapter reading
  // FakeTransportSettings.
  ovra::ConnectionConfiguration merged = stack.router.getConnectionConfiguration();
  EXPECT_EQ(1000u, merged.ping_configuration().interval_ms());
  ASSERT_TRUE(merged.has_wireless_tcp_configuration());
  EXPECT_EQ(64u, merged.wireless_tcp_configuration().socket_receive_buffer_size_kb());
  EXPECT_EQ(32u, merged.wireless_tcp_configuration().socket_send_buffer_size_kb());
  EXPECT_FALSE(merged.wireless_tcp_configuration().has_socket_read_timeout_ms());

  ovra::ConnectionConfiguration incoming;
  incoming.mutable_ping_configuration()->set_interval_ms(500);
  auto* tcp = incoming.mutable_wireless_tcp_configuration();
  tcp->set_socket_send_buffer_size_kb(8);
  tcp->set_socket_receive_buffer_size_kb(16);
  tcp->set_socket_read_timeout_ms(250);
  stack.router.applyConnectionConfiguration(incoming);
  EXPECT_EQ(std::vector<uint32_t>{500}, ping.applied);
  // The adapter applies the incoming TCP settings in the order timeout, receive, send.
  EXPECT_EQ((std::vector<std::string>{"timeout=250", "receive=16", "send=8"}), settings->calls);

  stack.router.unregisterConnectionConfigurationListener(&ping);
  // Once unregistered, PingSettings no longer adds a ping section to the merge.
  EXPECT_FALSE(stack.router.getConnectionConfiguration().has_ping_configuration());
}

}  // namespace
}  // namespace stacktest
