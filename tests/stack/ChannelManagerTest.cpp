// The channel table, the round-robin writer and the ways the writer stops.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "SslWrapper.h"
#include "StackHarness.h"
#include "protos.pb.h"

namespace stacktest {
namespace {

// getEncodedFrame returns false when there is nothing to send in two cases: a manager that was
// never initialised, and one whose shutdown is prepared while its queue is empty.
TEST(ChannelManager, WriterStopsAtOnceWithoutWork) {
  ChannelManager fresh;
  IoBuffer out;
  EXPECT_FALSE(fresh.getEncodedFrame(&out));  // before init

  StackHarness stack;
  // Shutdown is prepared before anything is queued, so the writer finds channel 0 empty and
  // returns instead of waiting.
  stack.manager.prepareShutdown();
  EXPECT_FALSE(stack.manager.getEncodedFrame(&out));  // nothing on channel 0
}

TEST(ChannelManager, BlockedWriterIsReleasedByPrepareShutdown) {
  StackHarness stack;
  // This starts true, so only the writer's own return value can make it false.
  bool result = true;
  // The writer blocks in getEncodedFrame on an empty queue. prepareShutdown from the test thread
  // must wake it, or join below never returns.
  std::thread writer([&] {
    IoBuffer out;
    result = stack.manager.getEncodedFrame(&out);
  });
  stack.manager.prepareShutdown();
  writer.join();
  EXPECT_FALSE(result);
}

TEST(ChannelManager, ChannelTableStatuses) {
  StackHarness stack;
  unsigned char byte = 1;
  struct Case {
    const char* what;
    int status;
    int expected;
  };
  // Each status is computed while the braced list is built, left to right, on one manager. So the
  // second register meets the slot the first one took, and the second unregister meets the slot
  // the first one freed.
  const std::vector<Case> cases = {
      {"register a free slot", stack.manager.registerChannel(3, 0), 0},
      {"register it twice", stack.manager.registerChannel(3, 0), -5},
      {"unregister it", stack.manager.unregisterChannel(3), 0},
      {"unregister an empty slot", stack.manager.unregisterChannel(3), -5},
      {"send on a channel not registered", stack.manager.queueOutgoing(3, false, &byte, 1), -5},
      {"send on a channel out of range", stack.manager.queueOutgoing(300, false, &byte, 1), -5},
      {"send an empty message", stack.manager.queueOutgoing(0, false, &byte, 0), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, c.status) << c.what;
  // Every refused call, and the zero-length one, left the queue without a frame.
  EXPECT_TRUE(stack.drain().empty());  // the empty message made no frame

  // Both values fit 127 minus the constructor's second argument: -128 gives 255 and 0 gives 127.
  EXPECT_EQ(255, Channel(0, -128).priority());
  EXPECT_EQ(127, Channel(3, 0).priority());
}

TEST(ChannelManager, RoundRobinAcrossChannels) {
  struct Case {
    std::string name;
    uint8_t lastServed;
    std::vector<std::pair<uint8_t, size_t>> messages;  // channel, size, queued in order
    std::vector<uint8_t> order;                         // channels of the frames sent
  };
  // The writer serves the next registered channel above the one served last, one frame per turn,
  // and wraps from 255 to 0. With 3 served last, channels 0, 3 and 5 go out as 5, 0, 3. The
  // 40000-byte message on 2 is three fragments, and channel 4's single frame slips in after the
  // first. From 250, the second message on 251 waits a full round.
  const std::vector<Case> cases = {
      {"three channels, 3 served last", 3, {{0, 10}, {3, 10}, {5, 10}}, {5, 0, 3}},
      {"long message interleaved", 1, {{2, 40000}, {4, 10}}, {2, 4, 2, 2}},
      {"wrap-around", 250, {{0, 10}, {251, 10}, {9, 10}, {251, 10}}, {251, 0, 9, 251}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StackHarness stack;
    // Every channel the cases use is registered before anything is queued, so no queueOutgoing is
    // refused.
    for (int id : {1, 2, 3, 4, 5, 9, 250, 251}) stack.manager.registerChannel(id, 0);
    unsigned char byte = 0;
    // One byte is sent on lastServed and drained, so the round-robin position starts right after
    // that channel.
    stack.manager.queueOutgoing(c.lastServed, false, &byte, 1);
    ASSERT_EQ(1u, stack.drain().size());
    for (const auto& m : c.messages) {
      Bytes body = pattern(m.second);
      ASSERT_EQ(0, stack.manager.queueOutgoing(m.first, false, body.data(), body.size()));
    }
    std::vector<uint8_t> order;
    for (const auto& frame : stack.drain()) order.push_back(frame.channel);
    EXPECT_EQ(c.order, order);
  }
}

TEST(ChannelManager, AfterFramingErrorOnlyChannelZeroIsSent) {
  StackHarness stack;
  stack.manager.registerChannel(3, 0);
  // Channel 0 holds a ping and then a 20000-byte message, which goes out as a first and a last
  // fragment. Channel 3 holds five bytes.
  Bytes a = typed(ovra::MESSAGE_PING_REQUEST, pattern(3)), b = pattern(20000), c = pattern(5);
  stack.manager.queueOutgoing(3, false, c.data(), c.size());
  stack.manager.queueOutgoing(0, false, a.data(), a.size());
  stack.manager.queueOutgoing(0, false, b.data(), b.size());

  testing::internal::CaptureStderr();
  // Two bytes cannot form a four-byte header, so feed reports a framing error. The notice is
  // queued behind what channel 0 already holds.
  EXPECT_EQ(ovra::STATUS_FRAMING_ERROR, stack.feed(Bytes{0x00, 0x03}));
  // This capture only keeps the error log out of the test output.
  testing::internal::GetCapturedStderr();

  std::vector<WireFrame> sent;
  IoBuffer out;
  while (stack.manager.getEncodedFrame(&out)) sent.push_back(parseWire(out));
  // Four frames leave: the ping, the two fragments of the long message and the notice. Channel 3's
  // message never leaves after the error.
  ASSERT_EQ(4u, sent.size());
  for (const auto& frame : sent) EXPECT_EQ(0, frame.channel);
  EXPECT_EQ(a, sent[0].payload);
  EXPECT_EQ(1, sent[1].kind());
  EXPECT_EQ(2, sent[2].kind());
  EXPECT_EQ((Bytes{0xFF, 0xFF}), sent[3].payload);
  EXPECT_EQ(0x03, sent[3].flags);
  // Once the notice has gone, the writer stops.
  EXPECT_FALSE(stack.manager.getEncodedFrame(&out));
}

TEST(ChannelManager, FlushStopsAtTheSentinel) {
  StackHarness stack;
  stack.manager.registerChannel(3, 0);
  Bytes a = pattern(4, 1), b = pattern(4, 2), late = pattern(4, 3);
  stack.manager.queueOutgoing(0, false, a.data(), a.size());
  stack.manager.queueOutgoing(3, false, b.data(), b.size());
  // The flush places a sentinel. Messages queued before it still go out, and anything queued
  // afterwards is dropped with a log line.
  stack.manager.flushControllerChannelQueue();

  testing::internal::CaptureStderr();
  // A dropped message still returns 0, so callers cannot tell from the status that it was lost.
  EXPECT_EQ(0, stack.manager.queueOutgoing(3, false, late.data(), late.size()));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, log.find("Outgoing queue is stopping, dropping message"));

  IoBuffer out;
  ASSERT_TRUE(stack.manager.getEncodedFrame(&out));
  EXPECT_EQ(a, parseWire(out).payload);
  ASSERT_TRUE(stack.manager.getEncodedFrame(&out));
  EXPECT_EQ(b, parseWire(out).payload);
  testing::internal::CaptureStderr();
  // Reaching the sentinel ends the writer, after the two messages queued in front of it.
  EXPECT_FALSE(stack.manager.getEncodedFrame(&out));
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, log.find("End of controller queue reached."));
}

TEST(ChannelManager, FailedEncryptionStopsSending) {
  StackHarness stack;
  SslWrapper broken;  // never initialised: every encryption fails
  // Swapping in an uninitialised wrapper makes the encrypted message at the head of channel 0 fail
  // to encrypt.
  stack.manager.mSslWrapper = &broken;
  Bytes a = pattern(100, 1), b = pattern(100, 2);
  stack.manager.queueOutgoing(0, false, a.data(), a.size());
  stack.manager.queueOutgoingUnencrypted(0, false, b.data(), b.size());

  IoBuffer out;
  testing::internal::CaptureStderr();
  // The failure returns false, leaves the output buffer empty, and reports exactly one framing
  // error to the controller.
  EXPECT_FALSE(stack.manager.getEncodedFrame(&out));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, log.find("Failed to write data to mState->mSsl!"));
  EXPECT_EQ(out.start, out.end);
  EXPECT_EQ(std::vector<int>{ovra::STATUS_FRAMING_ERROR}, stack.controller.errors);

  // Nothing further leaves, not even the plain frame queued behind it, and
  // the writer is not held up waiting.
  EXPECT_FALSE(stack.manager.getEncodedFrame(&out));
  testing::internal::CaptureStderr();
  // After the failure the queue is stopping, so new messages are dropped with the same log line as
  // after a flush.
  stack.manager.queueOutgoing(0, false, a.data(), a.size());
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, log.find("Outgoing queue is stopping, dropping message"));
  // The dropped send does not report a second error.
  EXPECT_EQ(1u, stack.controller.errors.size());
}

TEST(ChannelManager, ConcurrentSendersKeepEachMessageWhole) {
  StackHarness stack;
  const int kChannels = 4, kSendersPerChannel = 2, kMessages = 25;
  // 40000 bytes split at 16128 gives 16128 + 16128 + 7744, so each message takes three frames.
  const size_t kSize = 40000;  // three fragments each
  for (int c = 1; c <= kChannels; ++c) stack.manager.registerChannel(c, 0);

  // That is 4 × 2 × 25 × 3 = 600 frames in all.
  const size_t expectedFrames = size_t(kChannels) * kSendersPerChannel * kMessages * 3;
  std::vector<WireFrame> sent;
  std::thread writer([&] {
    IoBuffer out;
    // The writer stops at the expected count, because getEncodedFrame would otherwise block
    // waiting for more work.
    while (sent.size() < expectedFrames && stack.manager.getEncodedFrame(&out)) {
      sent.push_back(parseWire(out));
    }
  });
  std::vector<std::thread> senders;
  for (int c = 1; c <= kChannels; ++c) {
    for (int s = 0; s < kSendersPerChannel; ++s) {
      senders.emplace_back([&, c, s] {
        for (int m = 0; m < kMessages; ++m) {
          // Two senders share each channel. The check below therefore fails if fragments of their
          // messages interleave on the same channel.
          Bytes body = pattern(kSize, static_cast<uint8_t>(c * 16 + s * 8 + m));
          stack.manager.queueOutgoing(c, false, body.data(), body.size());
        }
      });
    }
  }
  for (auto& t : senders) t.join();
  writer.join();
  ASSERT_EQ(expectedFrames, sent.size());

  std::map<int, Bytes> inProgress;
  std::map<int, int> complete;
  for (const auto& frame : sent) {
    // Reassembly is per channel: a first fragment must find nothing pending, and a last fragment
    // must close exactly kSize bytes.
    Bytes& message = inProgress[frame.channel];
    if (frame.kind() == 1) {
      ASSERT_TRUE(message.empty());
    }
    message.insert(message.end(), frame.payload.begin(), frame.payload.end());
    if (frame.kind() == 2) {
      ASSERT_EQ(kSize, message.size());
      // Each message is the pattern of its first byte's seed, whole.
      EXPECT_EQ(pattern(kSize, message[0]), message);
      ++complete[frame.channel];
      message.clear();
    }
  }
  // Each channel must end with 2 × 25 = 50 complete messages.
  for (int c = 1; c <= kChannels; ++c) EXPECT_EQ(kSendersPerChannel * kMessages, complete[c]);
}

}  // namespace
}  // namespace stacktest
